/*
 * Pins the table of file-type capabilities that the adapters publish, so that a change to a row
 * shows up as a failed test. The first test compares the whole table, row by row, with a
 * hand-written copy and then checks rules that span rows. The second sends paths through the
 * lookup by extension, which must return a row of that same table or nothing. The third takes one
 * row found by that lookup and fixes its JSON form down to the byte.
 */
#include "vellix_core/analyze/adapters/capabilities.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/json/write.hpp"

namespace vellix::analyze::adapters {
namespace {

TEST(AdapterCapabilities, RowsInTableOrder) {
  // The expected row leaves out the two resolution texts and the external tooling, which are
  // compared separately below. Field order matters, since the rows are filled by position.
  struct Row {
    std::string_view id;
    std::vector<std::string> extensions;
    std::string_view source_kind;
    std::string_view tier;
    bool structural;
    bool parser;
    std::array<std::string_view, 2> diagnostics;
  };
  const Row want[] = {
      {"rust", {"rs"}, "code", "T3 semantic", true, true, {"unresolved imports", "skipped generated files"}},
      {"python",
       {"py", "pyw"},
       "code",
       "T2 AST plus import surface",
       true,
       true,
       {"parser fallback", "unreadable utf-8"}},
      {"go", {"go"}, "code", "T2 AST plus package/import surface", true, true, {"parser fallback", "unreadable utf-8"}},
      {"java",
       {"java"},
       "code",
       "T2 AST plus package/import surface",
       true,
       true,
       {"parser fallback", "unreadable utf-8"}},
      {"typescript",
       {"ts", "tsx"},
       "code",
       "T2 AST plus import/export surface",
       true,
       true,
       {"parser fallback", "unreadable utf-8"}},
      {"javascript",
       {"js", "jsx", "mjs", "cjs"},
       "code",
       "T2 AST plus import/export surface",
       true,
       true,
       {"parser fallback", "unreadable utf-8"}},
      {"c-family",
       {"c", "h", "cc", "cpp", "cxx", "hh", "hpp", "hxx"},
       "code",
       "T2 AST plus include surface",
       true,
       true,
       {"parser fallback", "unreadable utf-8"}},
      {"zig", {"zig"}, "code", "T1 structural", true, false, {"regex fallback", "unreadable utf-8"}},
      {"clojure",
       {"clj", "cljs", "cljc", "bb"},
       "code",
       "T1 structural",
       true,
       false,
       {"lexical fallback", "unreadable utf-8"}},
      {"notebook",
       {"ipynb"},
       "mixed document/code",
       "T2 document cells plus Python structural extraction",
       true,
       false,
       {"json parse failure", "mixed-language cells"}},
      {"pdf",
       {"pdf"},
       "document",
       "T1 lossy text extraction",
       false,
       false,
       {"no extractable text", "page extraction failure"}},
      {"word",
       {"docx", "doc"},
       "document",
       "T1 paragraph/table text extraction",
       false,
       false,
       {"missing document.xml", "legacy .doc unsupported"}},
      {"text",
       {"txt", "text", "rst", "adoc", "log"},
       "document",
       "T1 section chunking",
       false,
       false,
       {"unreadable file", "chunk truncation"}},
  };
  auto rows = adapter_capabilities();
  // This has to stop the test on a mismatch, because the loop uses the index of `rows` to read
  // `want` as well.
  ASSERT_EQ(rows.size(), std::size(want));
  std::set<std::string> ids, extensions;
  std::size_t extension_count = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(r.id, want[i].id);
    EXPECT_EQ(r.extensions, want[i].extensions) << r.id;
    EXPECT_EQ(r.source_kind, want[i].source_kind) << r.id;
    EXPECT_EQ(r.support_tier, want[i].tier) << r.id;
    EXPECT_EQ(r.structural_symbols, want[i].structural) << r.id;
    EXPECT_EQ(r.parser_backed, want[i].parser) << r.id;
    // This value is the same for the whole table, so it is not repeated in `want`.
    EXPECT_EQ(r.external_tooling, "none") << r.id;
    EXPECT_EQ(r.diagnostics,
              (std::vector<std::string>{std::string(want[i].diagnostics[0]), std::string(want[i].diagnostics[1])}))
        << r.id;
    ids.insert(r.id);
    // The sum counts repeats while the set drops them. The 13 rows list 33 extensions; if "h" were
    // also added to a second row, the sum would be 34 and the set would stay at 33.
    extension_count += r.extensions.size();
    extensions.insert(r.extensions.begin(), r.extensions.end());
  }
  EXPECT_EQ(ids.size(), rows.size());
  EXPECT_EQ(extensions.size(), extension_count);  // pairwise disjoint
  // The three rows are picked by position: 0 is rust, 6 is c-family and 9 is notebook. Inserting a
  // row before one of them means changing these indexes too.
  EXPECT_EQ(rows[0].import_resolution, "workspace module/use/re-export resolution");
  EXPECT_EQ(rows[6].call_resolution, "best-effort local call edges from parser spans; build-aware tooling optional");
  EXPECT_EQ(rows[9].import_resolution, "Python cell imports captured by fallback extractor");
}

TEST(AdapterCapabilities, CapabilityForPath) {
  // Letter case is ignored, so "App.TSX" finds typescript. The extension comes from the file name,
  // not from a directory: "a.b/x.h" gives "h". A name that is only a dot and a word (".py"), one
  // that ends in a dot, and one without a dot have no extension. "archive.tar.gz" is looked up as
  // "gz", which no row lists.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"web/App.TSX", "typescript"}, {"src/Lib.Rs", "rust"},           {"report.DOC", "word"},
      {"data.ipynb", "notebook"},    {"logs/build.log", "text"},       {"a.b/x.h", "c-family"},
      {"notes.md", std::nullopt},    {"Makefile", std::nullopt},       {".py", std::nullopt},
      {"ends.", std::nullopt},       {"archive.tar.gz", std::nullopt}, {"py", std::nullopt},
  };
  for (const auto& [path, id] : cases) {
    auto row = capability_for_path(path);
    EXPECT_EQ(row.has_value(), id.has_value()) << path;
    // Both sides must hold a value before they are read; a mismatch in presence has already been
    // reported above.
    if (row && id) {
      EXPECT_EQ(row->id, *id) << path;
    }
  }
}

TEST(AdapterCapabilities, JsonFormHasTheTenKeysInOrder) {
  auto pdf = capability_for_path("x.pdf");
  ASSERT_TRUE(pdf);
  json::Value v = adapter_capability_to_json_value(*pdf);
  std::vector<std::string> keys;
  // The keys are collected in stored order, so a reordered key fails here with a clearer message
  // than the long string comparison below.
  for (const auto& m : v.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "extensions", "source_kind", "support_tier", "structural_symbols",
                                            "parser_backed", "import_resolution", "call_resolution", "external_tooling",
                                            "diagnostics"}));
  // The pdf row suits a full text comparison because it covers strings, arrays and false flags,
  // and its resolution fields hold "n/a" instead of being left out.
  EXPECT_EQ(json::to_compact(v),
            R"({"id":"pdf","extensions":["pdf"],"source_kind":"document","support_tier":"T1 lossy text extraction",)"
            R"("structural_symbols":false,"parser_backed":false,"import_resolution":"n/a","call_resolution":"n/a",)"
            R"("external_tooling":"none","diagnostics":["no extractable text","page extraction failure"]})");
}

}  // namespace
}  // namespace vellix::analyze::adapters
