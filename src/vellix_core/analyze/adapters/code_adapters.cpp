// analyze::adapters — the source-code language adapters (one file of the adapters module; see code_adapters.hpp).
#include "vellix_core/analyze/adapters/code_adapters.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/adapters/clojure.hpp"
#include "vellix_core/analyze/adapters/pattern_scanners.hpp"

namespace vellix::analyze::adapters {

// Runs a source file through a table of data and function pointers for its language: `analyze`
// reads the text, and `analyze_text` gets symbols from a grammar or a scanner, scans the imports
// and hands both to `assemble_code_output`. The symbol scanners written here go line by line with
// regexes, count lines from 1 and see just the part of a declaration that stands on one line. The
// language functions at the end bind extensions, labels, grammar and scanners into static
// constexpr objects, so an adapter can hold its language by reference. Apart from regexes compiled
// once into function statics, nothing is kept between calls.
bool CodeAdapter::supports(const AdapterInput& input) const {
  return std::find(language_.extensions.begin(), language_.extensions.end(), input.extension) !=
         language_.extensions.end();
}

// A failed stat, a file above the size limit and bad UTF-8 all end in the same output: the message
// of the `ReadError` is dropped and the language's fixed description takes its place.
AdapterOutput CodeAdapter::analyze(const AdapterContext&, const AdapterInput& input) const {
  auto text = read_source_text(input.path);
  if (!text) return unreadable_output(input);
  return analyze_text(input, *text);
}

// The same read as in `analyze`, but nullopt stands for any read error; a caller that wants the
// File entity and the diagnostic has to ask `unreadable_output` for them.
std::optional<std::string> CodeAdapter::read_text(const AdapterInput& input) const {
  auto text = read_source_text(input.path);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

AdapterOutput CodeAdapter::unreadable_output(const AdapterInput& input) const {
  return unreadable_file_output(input, language_.id, language_.unreadable_description);
}

AdapterOutput CodeAdapter::analyze_text(const AdapterInput& input, std::string_view text) const {
  std::optional<TreeDeclarationLines> unused;
  return analyze_text(input, text, unused);
}

AdapterOutput CodeAdapter::analyze_text(const AdapterInput& input, std::string_view text,
                                        std::optional<TreeDeclarationLines>& declaration_lines) const {
  // Emptied first, so that a value left from an earlier file can't pass for this one. From here on
  // only the tree extraction can fill it; it stays empty for a language that uses its scanner
  // alone.
  declaration_lines.reset();
  std::optional<std::vector<ExtractedSymbol>> symbols;
  // Two ways to have no grammar: a null pointer, as Zig and Clojure set it, and a function that
  // returns nullopt for this extension. The pointer has to be tested before it is called.
  if (language_.grammar != nullptr) {
    if (auto grammar = language_.grammar(input.extension))
      symbols = extract_tree_sitter_symbols(*grammar, text, input.relative_path, &declaration_lines);
  }
  // An absent list calls the scanner, not an empty one: when the extraction returns a list without
  // symbols, that counts as the answer and the scanner stays out.
  if (!symbols) symbols = language_.scan_symbols(text, input.relative_path);
  std::vector<std::string> imports = language_.scan_imports(text);
  // The type of `scan_imports` promises no order, so the list is put in order here for every
  // language, whatever its scanner has already done.
  sort_unique(imports);
  return assemble_code_output(input, language_.language_tag, language_.module_description, text, *symbols, imports);
}

// `from a.b import c` gives `a.b` and `import os.path` gives `os.path`. A relative `from . import
// x` gives nothing, since a name has to start with a letter or an underscore. The two patterns
// want different first words, so a line adds one entry at most.
std::vector<std::string> scan_python_imports(std::string_view text) {
  static const auto import_re = regex::Regex::must_compile(R"(^\s*import\s+([A-Za-z_][A-Za-z0-9_.]*))");
  static const auto from_re = regex::Regex::must_compile(R"(^\s*from\s+([A-Za-z_][A-Za-z0-9_.]*)\s+import\s+)");
  std::vector<std::string> imports;
  for (std::string_view line : text::lines(text)) {
    // Both patterns spell out "import": most lines are left without running either.
    if (line.find("import") == std::string_view::npos) continue;
    if (auto c = import_re.captures(line)) imports.emplace_back(c->str(1));
    if (auto c = from_re.captures(line)) imports.emplace_back(c->str(1));
  }
  sort_unique(imports);
  return imports;
}

// Works in two states. Outside a block a line needs `import` and a quoted path; inside one, a
// quoted path with an optional alias is enough, so `f "fmt"` gives `fmt`. The block pattern is
// anchored at the line start, which keeps a commented-out path from matching.
std::vector<std::string> scan_go_imports(std::string_view text) {
  static const auto block_re = regex::Regex::must_compile(R"re(^\s*(?:[A-Za-z_][A-Za-z0-9_]*\s+)?"([^"]+)")re");
  static const auto single_re =
      regex::Regex::must_compile(R"re(^\s*import\s+(?:[A-Za-z_][A-Za-z0-9_]*\s+)?"([^"]+)")re");
  std::vector<std::string> imports;
  bool in_block = false;
  for (std::string_view raw : text::lines(text)) {
    std::string_view line = text::trim(raw);
    if (line.starts_with("import (")) {
      in_block = true;
    } else if (in_block) {
      // Tested before the path pattern and just inside a block, so a `)` that starts a line
      // elsewhere in the file changes no state.
      if (line.starts_with(')')) {
        in_block = false;
      } else if (auto c = block_re.captures(line)) {
        imports.emplace_back(c->str(1));
      }
    } else if (auto c = single_re.captures(line)) {
      imports.emplace_back(c->str(1));
    }
  }
  sort_unique(imports);
  return imports;
}

// Yields one symbol per matching line at most, with the trimmed line as its signature. `func (s
// *Server) Run(` gives the name `Run` and the parent `Server`: group 1 holds `s *Server`, and
// `receiver_type_name` takes the type out of it.
std::vector<ExtractedSymbol> scan_go_symbols(std::string_view text, std::string_view path) {
  static const auto type_re =
      regex::Regex::must_compile(R"(^\s*type\s+([A-Za-z_][A-Za-z0-9_]*)\s+(struct|interface)\b)");
  static const auto func_re =
      regex::Regex::must_compile(R"(^\s*func\s+(?:\(([^)]*)\)\s*)?([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::vector<ExtractedSymbol> symbols;
  uint64_t n = 0;
  // Go's own test tool looks for tests in `_test.go` files, so `TestMode` in `mode.go` stays a
  // plain function here.
  bool test_file = path.ends_with("_test.go");
  for (std::string_view line : text::lines(text)) {
    // Counted before any match or `continue`, so the number stays right after lines that give no
    // symbol.
    ++n;
    ExtractedSymbol symbol;
    symbol.line = n;
    symbol.signature = std::string(text::trim(line));
    if (auto t = type_re.captures(line)) {
      bool interface = t->str(2) == "interface";
      symbol.name = std::string(t->str(1));
      symbol.kind = interface ? EntityKind::Trait : EntityKind::Struct;
      symbol.description = interface ? "Go interface" : "Go struct";
    } else if (auto f = func_re.captures(line)) {
      std::string_view name = f->str(2);
      symbol.name = std::string(name);
      // The group takes part in the match only when a receiver is written; a plain function is
      // left without a parent.
      if (f->get(1)) symbol.parent = receiver_type_name(f->str(1));
      bool test = test_file && (name.starts_with("Test") || name.starts_with("Benchmark") || name.starts_with("Fuzz"));
      symbol.kind = test ? EntityKind::TestFunction : EntityKind::Function;
      symbol.description = "Go function";
    } else {
      continue;
    }
    symbols.push_back(std::move(symbol));
  }
  return symbols;
}

namespace {

// Strips the run of `{` at the end, then trims again for the blank before it: `int run() {`
// becomes `int run()`. A brace that doesn't end the line stays, so `int one() { return 1; }` is
// kept whole.
std::string trimmed_without_braces(std::string_view line) {
  std::string_view s = text::trim(line);
  while (s.ends_with('{')) s.remove_suffix(1);
  return std::string(text::trim(s));
}

// Group 1 of the first match of `pattern` in every line.
std::vector<std::string> line_imports(std::string_view text, const regex::Regex& pattern) {
  std::vector<std::string> imports;
  for (std::string_view line : text::lines(text))
    if (auto c = pattern.captures(line)) imports.emplace_back(c->str(1));
  sort_unique(imports);
  return imports;
}

}  // namespace

// `import static java.util.Map.*;` gives `java.util.Map.*`: `static` is dropped and the star is
// kept. The closing `;` has to be on the same line.
std::vector<std::string> scan_java_imports(std::string_view text) {
  static const auto re = regex::Regex::must_compile(R"(^\s*import\s+(?:static\s+)?([A-Za-z_][A-Za-z0-9_.*]*);)");
  return line_imports(text, re);
}

// Both quoting forms give the bare path, so `<a/b.h>` and `"a/b.h"` in one file end up as a single
// entry.
std::vector<std::string> scan_c_includes(std::string_view text) {
  static const auto re = regex::Regex::must_compile(R"re(^\s*#\s*include\s*[<"]([^>"]+)[>"])re");
  return line_imports(text, re);
}

// Searches the whole text rather than using `line_imports`, which takes one match per line:
// `@import` is an expression, so a line may hold two of them, and the white space inside the call
// may contain a line break.
std::vector<std::string> scan_zig_imports(std::string_view text) {
  static const auto re = regex::Regex::must_compile(R"re(@import\s*\(\s*"([^"]+)")re");
  std::vector<std::string> imports;
  re.for_each_captures(text, [&](const regex::Captures& c) {
    imports.emplace_back(c.str(1));
    return true;
  });
  sort_unique(imports);
  return imports;
}

// Nesting is judged by indentation. `scopes` is a stack of header width and type name, with widths
// that grow strictly towards the top. With class `A` at width 0 and class `B` at 4, a method at 8
// gets the parent `B`; a later method at 4 pops `B` and gets `A`.
std::vector<ExtractedSymbol> scan_java_symbols(std::string_view text, std::string_view) {
  static const auto type_re = regex::Regex::must_compile(R"(\b(class|interface|enum)\s+([A-Za-z_][A-Za-z0-9_]*))");
  static const auto method_re = regex::Regex::must_compile(
      R"(^\s*(?:public|protected|private|static|final|native|synchronized|abstract|\s)+[A-Za-z_][A-Za-z0-9_<>\[\], ?]*\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::vector<ExtractedSymbol> symbols;
  std::vector<std::pair<std::size_t, std::string>> scopes;
  uint64_t n = 0;
  for (std::string_view line : text::lines(text)) {
    ++n;
    // A blank line between two methods is not the end of their class.
    if (text::trim(line).empty()) continue;
    // Popping comes before matching, so any line that isn't blank, even a lone `}` or a comment,
    // closes the types at its own width or deeper. A type thus owns just the lines indented
    // further than its header.
    std::size_t width = indent_width(line);
    while (!scopes.empty() && scopes.back().first >= width) scopes.pop_back();
    if (auto t = type_re.captures(line)) {
      std::string_view word = t->str(1);
      EntityKind kind = word == "enum"        ? EntityKind::Enum
                        : word == "interface" ? EntityKind::Trait
                                              : EntityKind::Struct;
      scopes.emplace_back(width, std::string(t->str(2)));
      symbols.push_back(
          line_symbol(t->str(2), kind, std::nullopt, n, std::string(text::trim(line)), fmt::format("Java {}", word)));
    } else if (auto m = method_re.captures(line)) {
      std::string_view name = m->str(1);
      // The modifier group also accepts bare white space, so that package-private methods match.
      // An indented `else if (` then fits too, with `else` as the return type and `if` as the
      // name; this check drops it.
      if (is_control_keyword(name)) continue;
      bool test = line.find("@Test") != std::string_view::npos || (name.size() >= 4 && name.starts_with("test"));
      auto symbol = line_symbol(name, test ? EntityKind::TestFunction : EntityKind::Function, std::nullopt, n,
                                trimmed_without_braces(line), "Java method");
      // The top of the stack is the innermost type still open at this indentation.
      if (!scopes.empty()) symbol.parent = scopes.back().second;
      symbols.push_back(std::move(symbol));
    }
  }
  return symbols;
}

// A function needs a return type before its name, its parameter list closed on the same line, and
// then `{` or the line's end. `int run(int a) {` matches, while the prototype `int run(int a);`
// doesn't, because of the `;`.
std::vector<ExtractedSymbol> scan_c_family_symbols(std::string_view text, std::string_view) {
  static const auto type_re =
      regex::Regex::must_compile(R"(^\s*(?:template\s*<[^>]+>\s*)?(class|struct|enum)\s+([A-Za-z_][A-Za-z0-9_]*))");
  static const auto function_re = regex::Regex::must_compile(
      R"(^\s*(?:template\s*<[^>]+>\s*)?(?:[A-Za-z_][A-Za-z0-9_:<>\*&,\s]+\s+)+([A-Za-z_~][A-Za-z0-9_]*)\s*\([^;]*\)\s*(?:const\s*)?(?:\{|$))");
  std::vector<ExtractedSymbol> symbols;
  uint64_t n = 0;
  for (std::string_view line : text::lines(text)) {
    ++n;
    if (auto t = type_re.captures(line)) {
      std::string_view word = t->str(1);
      symbols.push_back(line_symbol(t->str(2), word == "enum" ? EntityKind::Enum : EntityKind::Struct, std::nullopt, n,
                                    std::string(text::trim(line)), fmt::format("C/C++ {}", word)));
    } else if (auto f = function_re.captures(line)) {
      // `else if (a) {` has the shape of a function named `if` that returns `else`.
      if (is_control_keyword(f->str(1))) continue;
      symbols.push_back(line_symbol(f->str(1), EntityKind::Function, std::nullopt, n, trimmed_without_braces(line),
                                    "C/C++ function"));
    }
  }
  return symbols;
}

// Zig binds types to constants, so `pub const Point = struct {` is what declares `Point`. The
// pattern stops at the first keyword: `union(enum)` counts as a union and becomes a Struct.
std::vector<ExtractedSymbol> scan_zig_symbols(std::string_view text, std::string_view) {
  static const auto type_re =
      regex::Regex::must_compile(R"(^\s*(?:pub\s+)?const\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(struct|enum|union)\b)");
  static const auto fn_re = regex::Regex::must_compile(R"(^\s*(?:pub\s+)?fn\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  static const auto test_re = regex::Regex::must_compile(R"re(^\s*test\s+"([^"]+)")re");
  std::vector<ExtractedSymbol> symbols;
  uint64_t n = 0;
  for (std::string_view line : text::lines(text)) {
    ++n;
    // Three branches move from this string, but one at most runs per line, so none of them finds
    // it already emptied.
    std::string signature(text::trim(line));
    if (auto t = type_re.captures(line)) {
      std::string_view word = t->str(2);
      symbols.push_back(line_symbol(t->str(1), word == "enum" ? EntityKind::Enum : EntityKind::Struct, std::nullopt, n,
                                    std::move(signature), fmt::format("Zig {}", word)));
    } else if (auto f = fn_re.captures(line)) {
      symbols.push_back(
          line_symbol(f->str(1), EntityKind::Function, std::nullopt, n, std::move(signature), "Zig function"));
    } else if (auto z = test_re.captures(line)) {
      // The name as written: the assembly slugs it, and keeps it apart from a function it slugs to.
      symbols.push_back(line_symbol(z->str(1), EntityKind::TestFunction, std::nullopt, n, std::move(signature),
                                    fmt::format("Zig test `{}`", z->str(1))));
    }
  }
  return symbols;
}

namespace {

// This wrapper and the next fix the mode, which gives `scan_script_symbols` the two-parameter
// shape that `CodeLanguage::scan_symbols` asks for.
std::vector<ExtractedSymbol> scan_typescript(std::string_view text, std::string_view path) {
  return scan_script_symbols(text, path, ScriptMode::TypeScript);
}
std::vector<ExtractedSymbol> scan_javascript(std::string_view text, std::string_view path) {
  return scan_script_symbols(text, path, ScriptMode::JavaScript);
}

// These arrays have static storage because `CodeLanguage` keeps a span, not a copy; a constexpr
// language object also needs their addresses as constants. `supports` compares the entries
// exactly, so they are written without a dot.
constexpr std::string_view kPythonExtensions[] = {"py", "pyw"};
constexpr std::string_view kGoExtensions[] = {"go"};
constexpr std::string_view kJavaExtensions[] = {"java"};
constexpr std::string_view kCFamilyExtensions[] = {"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"};
constexpr std::string_view kZigExtensions[] = {"zig"};
constexpr std::string_view kClojureExtensions[] = {"clj", "cljs", "cljc", "bb"};
constexpr std::string_view kTypeScriptExtensions[] = {"ts", "tsx"};
constexpr std::string_view kJavaScriptExtensions[] = {"js", "jsx", "mjs", "cjs"};

}  // namespace

// Static, since `CodeAdapter` stores the returned reference and it has to stay valid as long as
// any adapter does. The initialisers follow the field order of `CodeLanguage`; five of them can be
// built from plain string views or arrays of them, so swapping two descriptions would still
// compile.
const CodeLanguage& python_language() {
  static constexpr CodeLanguage language{
      "python",
      kPythonExtensions,
      "py",
      "Python module",
      "Python source (unreadable as UTF-8)",
      [](std::string_view) -> std::optional<TreeSitterGrammar> { return TreeSitterGrammar::Python; },
      scan_python_symbols,
      scan_python_imports};
  return language;
}

const CodeLanguage& go_language() {
  static constexpr CodeLanguage language{
      "go",
      kGoExtensions,
      "go",
      "Go package source",
      "Go source (unreadable as UTF-8)",
      [](std::string_view) -> std::optional<TreeSitterGrammar> { return TreeSitterGrammar::Go; },
      scan_go_symbols,
      scan_go_imports};
  return language;
}

const CodeLanguage& java_language() {
  static constexpr CodeLanguage language{
      "java",
      kJavaExtensions,
      "java",
      "Java compilation unit",
      "Java source (unreadable as UTF-8)",
      [](std::string_view) -> std::optional<TreeSitterGrammar> { return TreeSitterGrammar::Java; },
      scan_java_symbols,
      scan_java_imports};
  return language;
}

// One tag serves both languages, so `src/a.c` and `src/a.h` both lead to the module id
// `cpp::src::a`.
const CodeLanguage& c_family_language() {
  static constexpr CodeLanguage language{"c-family",
                                         kCFamilyExtensions,
                                         "cpp",
                                         "C/C++ translation unit",
                                         "C/C++ source or header (unreadable as UTF-8)",
                                         [](std::string_view ext) -> std::optional<TreeSitterGrammar> {
                                           // The extension alone decides, not the content: `c` and
                                           // `h` take the C grammar, the six others the C++ one.
                                           return ext == "c" || ext == "h" ? TreeSitterGrammar::C
                                                                           : TreeSitterGrammar::Cpp;
                                         },
                                         scan_c_family_symbols,
                                         scan_c_includes};
  return language;
}

const CodeLanguage& zig_language() {
  static constexpr CodeLanguage language{
      "zig",   kZigExtensions,   "zig",           "Zig source", "Zig source (unreadable as UTF-8)",
      nullptr, scan_zig_symbols, scan_zig_imports};
  return language;
}

// `scan_clojure` finds symbols and imports together, while the table wants a function for each.
// Both lambdas run the full scan and keep their half, so a file is scanned twice.
const CodeLanguage& clojure_language() {
  static constexpr CodeLanguage language{
      "clojure",
      kClojureExtensions,
      "clj",
      "Clojure namespace source",
      "Clojure source (unreadable as UTF-8)",
      nullptr,
      [](std::string_view text, std::string_view) { return scan_clojure(text).symbols; },
      [](std::string_view text) { return scan_clojure(text).imports; }};
  return language;
}

const CodeLanguage& typescript_language() {
  static constexpr CodeLanguage language{"typescript",
                                         kTypeScriptExtensions,
                                         "ts",
                                         "TypeScript module",
                                         "TypeScript source (unreadable as UTF-8)",
                                         [](std::string_view ext) -> std::optional<TreeSitterGrammar> {
                                           // `.tsx` needs its own grammar because the two syntaxes
                                           // clash: `<T>x` is a type assertion in a `.ts` file,
                                           // but opens a JSX element in a `.tsx` file.
                                           return ext == "tsx" ? TreeSitterGrammar::Tsx : TreeSitterGrammar::TypeScript;
                                         },
                                         scan_typescript,
                                         scan_script_imports};
  return language;
}

// One grammar serves all four extensions, since the JavaScript grammar of tree-sitter reads JSX as
// well. The import scan is the one TypeScript uses.
const CodeLanguage& javascript_language() {
  static constexpr CodeLanguage language{
      "javascript",
      kJavaScriptExtensions,
      "js",
      "JavaScript module",
      "JavaScript source (unreadable as UTF-8)",
      [](std::string_view) -> std::optional<TreeSitterGrammar> { return TreeSitterGrammar::JavaScript; },
      scan_javascript,
      scan_script_imports};
  return language;
}

}  // namespace vellix::analyze::adapters
