#include "vellix_core/analyze/adapters/code_adapters.hpp"

#include <algorithm>

#include "vellix_core/analyze/adapters/pattern_scanners.hpp"
#include "vellix_core/regex.hpp"
#include "vellix_core/text.hpp"

namespace vellix::analyze::adapters {

bool CodeAdapter::supports(const AdapterInput& input) const {
  return std::find(language_.extensions.begin(), language_.extensions.end(), input.extension) !=
         language_.extensions.end();
}

AdapterOutput CodeAdapter::analyze(const AdapterContext&, const AdapterInput& input) const {
  auto text = read_source_text(input.path);
  if (!text) return unreadable_file_output(input, language_.id, language_.unreadable_description);
  return analyze_text(input, *text);
}

AdapterOutput CodeAdapter::analyze_text(const AdapterInput& input, std::string_view text) const {
  std::optional<std::vector<ExtractedSymbol>> symbols;
  if (language_.grammar != nullptr) {
    if (auto grammar = language_.grammar(input.extension))
      symbols = extract_tree_sitter_symbols(*grammar, text, input.relative_path);
  }
  if (!symbols) symbols = language_.scan_symbols(text, input.relative_path);
  std::vector<std::string> imports = language_.scan_imports(text);
  sort_unique(imports);
  return assemble_code_output(input, language_.language_tag, language_.module_description, text, *symbols, imports);
}

std::vector<std::string> scan_python_imports(std::string_view text) {
  static const auto import_re = regex::Regex::must_compile(R"(^\s*import\s+([A-Za-z_][A-Za-z0-9_.]*))");
  static const auto from_re = regex::Regex::must_compile(R"(^\s*from\s+([A-Za-z_][A-Za-z0-9_.]*)\s+import\s+)");
  std::vector<std::string> imports;
  for (std::string_view line : text::lines(text)) {
    if (auto c = import_re.captures(line)) imports.emplace_back(c->str(1));
    if (auto c = from_re.captures(line)) imports.emplace_back(c->str(1));
  }
  sort_unique(imports);
  return imports;
}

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

std::vector<ExtractedSymbol> scan_go_symbols(std::string_view text, std::string_view path) {
  static const auto type_re = regex::Regex::must_compile(R"(^\s*type\s+([A-Za-z_][A-Za-z0-9_]*)\s+(struct|interface)\b)");
  static const auto func_re =
      regex::Regex::must_compile(R"(^\s*func\s+(?:\(([^)]*)\)\s*)?([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::vector<ExtractedSymbol> symbols;
  uint64_t n = 0;
  bool test_file = path.ends_with("_test.go");
  for (std::string_view line : text::lines(text)) {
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

std::vector<ExtractedSymbol> scan_typescript(std::string_view text, std::string_view path) {
  return scan_script_symbols(text, path, ScriptMode::TypeScript);
}
std::vector<ExtractedSymbol> scan_javascript(std::string_view text, std::string_view path) {
  return scan_script_symbols(text, path, ScriptMode::JavaScript);
}

constexpr std::string_view kPythonExtensions[] = {"py", "pyw"};
constexpr std::string_view kGoExtensions[] = {"go"};
constexpr std::string_view kTypeScriptExtensions[] = {"ts", "tsx"};
constexpr std::string_view kJavaScriptExtensions[] = {"js", "jsx", "mjs", "cjs"};

}  // namespace

const CodeLanguage& python_language() {
  static constexpr CodeLanguage language{
      "python", kPythonExtensions, "py", "Python module", "Python source (unreadable as UTF-8)",
      [](std::string_view) -> std::optional<TreeSitterGrammar> { return TreeSitterGrammar::Python; },
      scan_python_symbols, scan_python_imports};
  return language;
}

const CodeLanguage& go_language() {
  static constexpr CodeLanguage language{
      "go", kGoExtensions, "go", "Go package source", "Go source (unreadable as UTF-8)",
      [](std::string_view) -> std::optional<TreeSitterGrammar> { return TreeSitterGrammar::Go; }, scan_go_symbols,
      scan_go_imports};
  return language;
}

const CodeLanguage& typescript_language() {
  static constexpr CodeLanguage language{
      "typescript", kTypeScriptExtensions, "ts", "TypeScript module", "TypeScript source (unreadable as UTF-8)",
      [](std::string_view ext) -> std::optional<TreeSitterGrammar> {
        return ext == "tsx" ? TreeSitterGrammar::Tsx : TreeSitterGrammar::TypeScript;
      },
      scan_typescript, scan_script_imports};
  return language;
}

const CodeLanguage& javascript_language() {
  static constexpr CodeLanguage language{
      "javascript", kJavaScriptExtensions, "js", "JavaScript module", "JavaScript source (unreadable as UTF-8)",
      [](std::string_view) -> std::optional<TreeSitterGrammar> { return TreeSitterGrammar::JavaScript; },
      scan_javascript, scan_script_imports};
  return language;
}

}  // namespace vellix::analyze::adapters
