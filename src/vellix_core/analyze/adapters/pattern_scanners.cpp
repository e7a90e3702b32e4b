// analyze::adapters — the line-pattern scanners (one file of the adapters module; see pattern_scanners.hpp).
#include "vellix_core/analyze/adapters/pattern_scanners.hpp"

#include <algorithm>
#include <utility>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/adapters/tree_sitter_symbols.hpp"

namespace vellix::analyze::adapters {
namespace {

// Recognises declarations and imports by matching regular expressions against single lines,
// without building a syntax tree. The symbol scanners try their patterns in a fixed order, take at
// most one symbol from a line and build it through one shared helper. Only the Python scan carries
// state from line to line, a stack of open classes that gives functions their parent. The import
// scan collects specifiers in order of appearance and sorts them at the end.
std::string trimmed(std::string_view line) { return std::string(text::trim(line)); }

}  // namespace

// Name and description are copied into the symbol, so it doesn't depend on the scanned text
// staying alive.
ExtractedSymbol line_symbol(std::string_view name, EntityKind kind, std::optional<std::string> parent, uint64_t line,
                            std::optional<std::string> signature, std::string_view description) {
  ExtractedSymbol symbol;
  symbol.name = std::string(name);
  symbol.kind = kind;
  symbol.parent = std::move(parent);
  symbol.line = line;
  symbol.signature = std::move(signature);
  symbol.description = std::string(description);
  return symbol;
}

void sort_unique(std::vector<std::string>& items) {
  // Sorting must come first, since `unique` drops only neighbouring repeats: b, a, b becomes a, b,
  // b and then a, b.
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

// Nesting is judged by indentation alone. With `class A` at width 0, a `def` at width 4 gets
// parent A, and a later `def` at width 0 closes A and gets none. Functions are not stacked, so a
// `def` nested in a method still has the class as its parent.
std::vector<ExtractedSymbol> scan_python_symbols(std::string_view text, std::string_view path) {
  static const auto class_re = regex::Regex::must_compile(R"(^\s*class\s+([A-Za-z_][A-Za-z0-9_]*))");
  static const auto def_re = regex::Regex::must_compile(R"(^\s*(?:async\s+)?def\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::vector<ExtractedSymbol> symbols;
  // Open classes as indent width and name, innermost last. Widths strictly increase towards the
  // back, because entries of equal or greater width are popped before a push.
  std::vector<std::pair<std::size_t, std::string>> classes;
  uint64_t n = 0;
  for (std::string_view line : text::lines(text)) {
    ++n;
    // A blank line inside a class body says nothing about where the class ends.
    if (text::trim(line).empty()) continue;
    // A line indented no deeper than a class ends that class, so this must be settled before the
    // line itself is matched.
    std::size_t width = indent_width(line);
    while (!classes.empty() && classes.back().first >= width) classes.pop_back();
    if (auto caps = class_re.captures(line)) {
      classes.emplace_back(width, std::string(caps->str(1)));
      // A nested class is recorded without a parent; only functions get one.
      symbols.push_back(line_symbol(caps->str(1), EntityKind::Struct, std::nullopt, n, std::nullopt, "Python class"));
    } else if (auto def = def_re.captures(line)) {
      std::string_view name = def->str(1);
      bool test = is_python_test(name, path);
      // `def fit(self, x):` gives the signature `def fit(self, x)`.
      std::string_view sig = text::trim(line);
      while (sig.ends_with(':')) sig.remove_suffix(1);
      std::optional<std::string> parent;
      // Copied, not moved, because later methods of the same class need the name too.
      if (!classes.empty()) parent = classes.back().second;
      symbols.push_back(line_symbol(name, test ? EntityKind::TestFunction : EntityKind::Function, std::move(parent), n,
                                    std::string(sig), test ? "Python test function" : "Python function"));
    }
  }
  return symbols;
}

// The first pattern that matches decides the kind. In JavaScript mode the interface and alias
// tests yield nothing, so such lines fall through to the remaining patterns. Symbols never get a
// parent here, and the signature is the whole trimmed line, with any opening brace kept.
std::vector<ExtractedSymbol> scan_script_symbols(std::string_view text, std::string_view path, ScriptMode mode) {
  static const auto function_re =
      regex::Regex::must_compile(R"(^\s*(?:export\s+)?(?:async\s+)?function\s+([A-Za-z_$][A-Za-z0-9_$]*))");
  static const auto class_re = regex::Regex::must_compile(R"(^\s*(?:export\s+)?class\s+([A-Za-z_$][A-Za-z0-9_$]*))");
  static const auto binding_re =
      regex::Regex::must_compile(R"(^\s*(?:export\s+)?(?:const|let|var)\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*=)");
  static const auto interface_re =
      regex::Regex::must_compile(R"(^\s*(?:export\s+)?interface\s+([A-Za-z_$][A-Za-z0-9_$]*))");
  static const auto alias_re = regex::Regex::must_compile(R"(^\s*(?:export\s+)?type\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*=)");
  bool ts = mode == ScriptMode::TypeScript;
  std::vector<ExtractedSymbol> symbols;
  uint64_t n = 0;
  for (std::string_view line : text::lines(text)) {
    ++n;
    if (auto c = class_re.captures(line)) {
      symbols.push_back(line_symbol(c->str(1), EntityKind::Struct, std::nullopt, n, trimmed(line),
                                    ts ? "TypeScript class" : "JavaScript class"));
    } else if (auto i = ts ? interface_re.captures(line) : std::nullopt) {
      symbols.push_back(
          line_symbol(i->str(1), EntityKind::Trait, std::nullopt, n, trimmed(line), "TypeScript interface"));
    } else if (auto a = ts ? alias_re.captures(line) : std::nullopt) {
      symbols.push_back(
          line_symbol(a->str(1), EntityKind::TypeAlias, std::nullopt, n, trimmed(line), "TypeScript type alias"));
    } else if (auto f = function_re.captures(line)) {
      // A test changes only the kind; the description stays that of a plain function.
      bool test = is_script_test(f->str(1), path);
      symbols.push_back(line_symbol(f->str(1), test ? EntityKind::TestFunction : EntityKind::Function, std::nullopt, n,
                                    trimmed(line), ts ? "TypeScript function" : "JavaScript function"));
    } else if (auto b = binding_re.captures(line)) {
      // Decided by text anywhere on the line: `const add = (a, b) => a + b` is a function, `const
      // limit = 10` a constant.
      bool callable = line.find("=>") != std::string_view::npos || line.find("function") != std::string_view::npos;
      symbols.push_back(
          line_symbol(b->str(1), callable ? EntityKind::Function : EntityKind::Constant, std::nullopt, n, trimmed(line),
                      callable ? "JavaScript/TypeScript callable binding" : "JavaScript/TypeScript binding"));
    }
  }
  return symbols;
}

// An import statement gives at most one specifier per line, while every `require` call on the line
// is looked for separately: `const a = require('x'), b = require('y')` adds both x and y.
std::vector<std::string> scan_script_imports(std::string_view text) {
  static const auto from_re = regex::Regex::must_compile(R"re(^\s*import\s+.*?\s+from\s+['"]([^'"]+)['"])re");
  static const auto bare_re = regex::Regex::must_compile(R"re(^\s*import\s+['"]([^'"]+)['"])re");
  static const auto require_re = regex::Regex::must_compile(R"re(require\s*\(\s*['"]([^'"]+)['"]\s*\))re");
  std::vector<std::string> imports;
  for (std::string_view line : text::lines(text)) {
    if (auto c = from_re.captures(line)) {
      imports.emplace_back(c->str(1));
    } else if (auto b = bare_re.captures(line)) {
      imports.emplace_back(b->str(1));
    }
    require_re.for_each_captures(line, [&](const regex::Captures& c) {
      imports.emplace_back(c.str(1));
      return true;
    });
  }
  // A module named on several lines is listed once, and the order of appearance is lost.
  sort_unique(imports);
  return imports;
}

}  // namespace vellix::analyze::adapters
