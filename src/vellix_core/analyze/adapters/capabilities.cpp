// analyze::adapters — the capability table (one file of the adapters module; see capabilities.hpp).
#include "vellix_core/analyze/adapters/capabilities.hpp"

#include <array>

#include "vellix_core/analyze/adapters/adapters.hpp"

namespace vellix::analyze::adapters {
namespace {

// Holds the fixed capability table and hands it out as copies that own their strings. One accessor
// converts the whole table in row order. The other takes a path's extension and converts the
// single row that lists it. Both read the same lazily built rows and share one conversion routine,
// so a listed row and a looked-up row have equal contents. A separate function turns such a copy
// into a JSON object and does not touch the table.
struct Row {
  std::string_view id;
  std::vector<std::string_view> extensions;
  std::string_view source_kind;
  std::string_view support_tier;
  bool structural_symbols;
  bool parser_backed;
  std::string_view import_resolution;
  std::string_view call_resolution;
  std::string_view external_tooling;
  std::array<std::string_view, 2> diagnostics;
};

// Shared by the python, go, java, typescript and javascript rows, so an edit here changes the
// reported call resolution of those five together. The c-family row has its own wording because it
// also mentions build-aware tooling.
constexpr std::string_view kParserCalls =
    "best-effort local call/test edges from parser spans; external semantics optional";
// Used by the six parser-backed rows from python to c-family in the table. The rows name both
// elements one by one because a C array cannot initialise the std::array field directly.
constexpr std::string_view kParserDiagnostics[2] = {"parser fallback", "unreadable utf-8"};

// The table is a function-local static, so it is built on the first call, once even when several
// threads arrive together, and does not depend on the initialisation order of other source files.
// Row order matters to callers: it is the order in which adapter_capabilities lists the rows.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"rust",
       {"rs"},
       "code",
       "T3 semantic",
       true,
       true,
       "workspace module/use/re-export resolution",
       "intra-workspace function, method, dispatch, and test edges",
       "none",
       {"unresolved imports", "skipped generated files"}},
      {"python",
       {"py", "pyw"},
       "code",
       "T2 AST plus import surface",
       true,
       true,
       "imports captured as module uses; local package binding is best-effort",
       kParserCalls,
       "none",
       {kParserDiagnostics[0], kParserDiagnostics[1]}},
      {"go",
       {"go"},
       "code",
       "T2 AST plus package/import surface",
       true,
       true,
       "imports captured as package uses",
       kParserCalls,
       "none",
       {kParserDiagnostics[0], kParserDiagnostics[1]}},
      {"java",
       {"java"},
       "code",
       "T2 AST plus package/import surface",
       true,
       true,
       "imports captured as package/class uses",
       kParserCalls,
       "none",
       {kParserDiagnostics[0], kParserDiagnostics[1]}},
      {"typescript",
       {"ts", "tsx"},
       "code",
       "T2 AST plus import/export surface",
       true,
       true,
       "imports captured with relative path normalization",
       kParserCalls,
       "none",
       {kParserDiagnostics[0], kParserDiagnostics[1]}},
      {"javascript",
       {"js", "jsx", "mjs", "cjs"},
       "code",
       "T2 AST plus import/export surface",
       true,
       true,
       "imports captured with relative path normalization",
       kParserCalls,
       "none",
       {kParserDiagnostics[0], kParserDiagnostics[1]}},
      {"c-family",
       {"c", "h", "cc", "cpp", "cxx", "hh", "hpp", "hxx"},
       "code",
       "T2 AST plus include surface",
       true,
       true,
       "includes captured; compile database is optional future input",
       "best-effort local call edges from parser spans; build-aware tooling optional",
       "none",
       {kParserDiagnostics[0], kParserDiagnostics[1]}},
      {"zig",
       {"zig"},
       "code",
       "T1 structural",
       true,
       false,
       "@import captures",
       "best-effort local call edges from structural spans",
       "none",
       {"regex fallback", "unreadable utf-8"}},
      {"clojure",
       {"clj", "cljs", "cljc", "bb"},
       "code",
       "T1 structural",
       true,
       false,
       "ns require/use/import captures",
       "best-effort local call edges from structural spans",
       "none",
       {"lexical fallback", "unreadable utf-8"}},
      {"notebook",
       {"ipynb"},
       "mixed document/code",
       "T2 document cells plus Python structural extraction",
       true,
       false,
       "Python cell imports captured by fallback extractor",
       "best-effort Python cell-local call edges",
       "none",
       {"json parse failure", "mixed-language cells"}},
      {"pdf",
       {"pdf"},
       "document",
       "T1 lossy text extraction",
       false,
       false,
       "n/a",
       "n/a",
       "none",
       {"no extractable text", "page extraction failure"}},
      {"word",
       {"docx", "doc"},
       "document",
       "T1 paragraph/table text extraction",
       false,
       false,
       "n/a",
       "n/a",
       "none",
       {"missing document.xml", "legacy .doc unsupported"}},
      {"text",
       {"txt", "text", "rst", "adoc", "log"},
       "document",
       "T1 section chunking",
       false,
       false,
       "n/a",
       "n/a",
       "none",
       {"unreadable file", "chunk truncation"}},
  };
  // The reference stays valid until the program's statics are destroyed, and the const type keeps
  // callers from altering the shared rows.
  return table;
}

// Copies each view into a string of its own, so a caller may change or keep the result without
// affecting the table. A field added to Row has to be copied here too, or the result silently
// keeps its default.
AdapterCapability to_capability(const Row& row) {
  AdapterCapability c;
  c.id = row.id;
  // The element is built in place because std::string converts from a string_view only explicitly;
  // push_back(e) would not compile.
  for (std::string_view e : row.extensions) c.extensions.emplace_back(e);
  c.source_kind = row.source_kind;
  c.support_tier = row.support_tier;
  c.structural_symbols = row.structural_symbols;
  c.parser_backed = row.parser_backed;
  c.import_resolution = row.import_resolution;
  c.call_resolution = row.call_resolution;
  c.external_tooling = row.external_tooling;
  for (std::string_view d : row.diagnostics) c.diagnostics.emplace_back(d);
  return c;
}

}  // namespace

std::vector<AdapterCapability> adapter_capabilities() {
  std::vector<AdapterCapability> out;
  for (const Row& row : rows()) out.push_back(to_capability(row));
  return out;
}

// The table's extensions are lower case and path_extension lowers ASCII letters, so plain equality
// is enough: "src/App.TSX" gives "tsx", which finds the typescript row.
std::optional<AdapterCapability> capability_for_path(std::string_view path) {
  std::string ext = path_extension(path);
  // Names such as "Makefile" or ".env" have no extension and leave here without building or
  // searching the table.
  if (ext.empty()) return std::nullopt;
  // No extension is listed in two rows, so the order of the search does not affect the answer. If
  // one were added twice, the earlier row would win.
  for (const Row& row : rows())
    for (std::string_view e : row.extensions)
      if (e == ext) return to_capability(row);
  return std::nullopt;
}

// Keys are set unconditionally, so a false flag or an "n/a" text is written out like any other
// value and readers need not handle absent keys.
json::Value adapter_capability_to_json_value(const AdapterCapability& c) {
  json::Object o;
  o.set("id", c.id);
  o.set("extensions", json::string_array(c.extensions));
  o.set("source_kind", c.source_kind);
  o.set("support_tier", c.support_tier);
  o.set("structural_symbols", c.structural_symbols);
  o.set("parser_backed", c.parser_backed);
  o.set("import_resolution", c.import_resolution);
  o.set("call_resolution", c.call_resolution);
  o.set("external_tooling", c.external_tooling);
  o.set("diagnostics", json::string_array(c.diagnostics));
  return json::Value(std::move(o));
}

}  // namespace vellix::analyze::adapters
