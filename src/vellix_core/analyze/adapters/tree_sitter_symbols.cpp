// analyze::adapters — tree-sitter symbol extraction (one file of the module; see tree_sitter_symbols.hpp).
#include "vellix_core/analyze/adapters/tree_sitter_symbols.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <tree_sitter/api.h>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "base/tree_sitter_languages.hpp"
#include "base/tree_sitter_store.hpp"

namespace vellix::analyze::adapters {
namespace {

enum class Family { Python, Go, Java, CFamily, TypeScript, JavaScript };

struct GrammarInfo {
  std::string_view language;
  Family family;
};

GrammarInfo grammar_info(TreeSitterGrammar grammar) {
  switch (grammar) {
    case TreeSitterGrammar::Python: return {"python", Family::Python};
    case TreeSitterGrammar::Go: return {"go", Family::Go};
    case TreeSitterGrammar::Java: return {"java", Family::Java};
    case TreeSitterGrammar::C: return {"c", Family::CFamily};
    case TreeSitterGrammar::Cpp: return {"cpp", Family::CFamily};
    case TreeSitterGrammar::TypeScript: return {"typescript", Family::TypeScript};
    case TreeSitterGrammar::Tsx: return {"tsx", Family::TypeScript};
    case TreeSitterGrammar::JavaScript: return {"javascript", Family::JavaScript};
  }
  return {"", Family::Python};
}

// A parser of the thread's tree-sitter store, made for one file: with the store its making costs
// little, and the store's blocks must not stay in a parser's pools past the file. Its tree goes
// with the store, not node by node.
struct StoreParser {
  TSParser* parser = ts_parser_new();
  ~StoreParser() { ts_parser_delete(parser); }
};

// The node kinds each walk acts on, by a grammar's symbol number: a walk then looks up a small
// integer per node rather than comparing its kind's name with a list of names. A node's public
// symbol has the very name its kind has, so a table made from the names answers as they would.
constexpr std::string_view kWalkedKinds[] = {
    "class_declaration",
    "class_definition",
    "class_specifier",
    "constructor_declaration",
    "enum_declaration",
    "enum_specifier",
    "function_declaration",
    "function_definition",
    "generator_function_declaration",
    "interface_declaration",
    "lexical_declaration",
    "method_declaration",
    "method_definition",
    "struct_specifier",
    "type_alias_declaration",
    "type_spec",
    "variable_declaration",
};

constexpr std::string_view kDeclarationKinds[] = {
    "arrow_function",
    "class_declaration",
    "class_definition",
    "class_specifier",
    "decorated_definition",
    "enum_declaration",
    "enum_specifier",
    "field_declaration",
    "function_declaration",
    "function_declarator",
    "function_definition",
    "function_item",
    "generator_function_declaration",
    "interface_declaration",
    "lexical_declaration",
    "method_declaration",
    "method_definition",
    "method_elem",
    "method_spec",
    "struct_specifier",
    "type_alias_declaration",
    "type_declaration",
    "type_spec",
    "variable_declaration",
};

// Python nodes that cannot hold a definition: a `def` or `class` is a statement, and statements
// stand only in the module and in blocks, which none of these holds (no statement inside an
// expression, a lambda is no definition). Walks do not enter them when they are free of errors.
constexpr std::string_view kPythonOpaqueKinds[] = {
    "argument_list",
    "as_pattern",
    "assert_statement",
    "attribute",
    "await",
    "binary_operator",
    "boolean_operator",
    "break_statement",
    "call",
    "case_pattern",
    "comment",
    "comparison_operator",
    "concatenated_string",
    "conditional_expression",
    "continue_statement",
    "decorator",
    "delete_statement",
    "dictionary",
    "dictionary_comprehension",
    "exec_statement",
    "expression_list",
    "expression_statement",
    "future_import_statement",
    "generator_expression",
    "global_statement",
    "import_from_statement",
    "import_statement",
    "keyword_argument",
    "lambda",
    "lambda_parameters",
    "list",
    "list_comprehension",
    "nonlocal_statement",
    "not_operator",
    "parameters",
    "parenthesized_expression",
    "pass_statement",
    "pattern_list",
    "print_statement",
    "raise_statement",
    "return_statement",
    "set",
    "set_comprehension",
    "string",
    "subscript",
    "tuple",
    "type",
    "type_alias_statement",
    "with_clause",
};

enum KindBits : uint8_t { kWalked = 1, kDeclaration = 2, kOpaque = 4 };

class KindTable {
 public:
  explicit KindTable(const TSLanguage* language) : bits_(ts_language_symbol_count(language), 0) {
    const bool python = language == tree_sitter_languages::language("python");
    for (TSSymbol symbol = 0; symbol < bits_.size(); ++symbol) {
      const char* name = ts_language_symbol_name(language, symbol);
      if (name == nullptr) continue;
      std::string_view kind(name);
      auto listed = [&](const auto& kinds) {
        return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
      };
      if (listed(kWalkedKinds)) bits_[symbol] |= kWalked;
      if (listed(kDeclarationKinds)) bits_[symbol] |= kDeclaration;
      if (python && listed(kPythonOpaqueKinds)) bits_[symbol] |= kOpaque;
    }
  }
  // The error symbol is past the table: no list names it.
  bool has(TSNode node, KindBits bit) const {
    TSSymbol symbol = ts_node_symbol(node);
    return symbol < bits_.size() && (bits_[symbol] & bit) != 0;
  }
  // Whether nothing below `node` is of a kind any walk acts on.
  bool closed(TSNode node) const { return has(node, kOpaque) && !ts_node_has_error(node); }

 private:
  std::vector<uint8_t> bits_;
};

// One table per grammar for the process, made on first use.
const KindTable& kind_table(const TSLanguage* language) {
  thread_local const TSLanguage* last_language = nullptr;
  thread_local const KindTable* last_table = nullptr;
  if (language == last_language) return *last_table;
  static std::mutex mutex;
  static std::map<const TSLanguage*, std::unique_ptr<KindTable>> tables;
  std::lock_guard lock(mutex);
  std::unique_ptr<KindTable>& table = tables[language];
  if (!table) table = std::make_unique<KindTable>(language);
  last_language = language;
  last_table = table.get();
  return *table;
}

// What a visit's `enter` asks for a node: `leave` when its subtree is done, and whether to go below
// it at all.
enum Visit : uint8_t { kDescend = 0, kLeaveOwed = 1, kSkipChildren = 2 };

// Pre-order over `root` and everything below it with a cursor (no per-child search from the
// first child, any depth): `enter` is called on arrival and answers with `Visit` bits.
template <class Enter, class Leave>
void visit_preorder(TSNode root, Enter&& enter, Leave&& leave) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::vector<uint8_t> owed;
  uint8_t visit = enter(root);
  owed.push_back(visit & kLeaveOwed);
  while (true) {
    if ((visit & kSkipChildren) == 0 && ts_tree_cursor_goto_first_child(&cursor)) {
      visit = enter(ts_tree_cursor_current_node(&cursor));
      owed.push_back(visit & kLeaveOwed);
      continue;
    }
    while (true) {
      if (owed.back() != 0) leave();
      owed.pop_back();
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        visit = enter(ts_tree_cursor_current_node(&cursor));
        owed.push_back(visit & kLeaveOwed);
        break;
      }
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return;
      }
    }
  }
}

void add_declaration_lines(TSNode n, std::vector<uint64_t>& out) {
  auto after = [](uint64_t row) { return row > UINT64_MAX - 2 ? UINT64_MAX : row + 2; };
  uint64_t start_row = ts_node_start_point(n).row;
  uint64_t end_row = ts_node_end_point(n).row;
  out.push_back(start_row + 1);
  if (end_row > start_row) out.push_back(after(end_row));
}

bool kind_is(TSNode node, std::string_view kind) { return std::string_view(ts_node_type(node)) == kind; }

bool kind_in(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::optional<std::string> field_text(TSNode node, const char* field, std::string_view source) {
  TSNode child = ts_node_child_by_field_name(node, field, static_cast<uint32_t>(std::char_traits<char>::length(field)));
  if (ts_node_is_null(child)) return std::nullopt;
  return node_text_trimmed(child, source);
}

// Pre-order search for the first node of one of the kinds that has a text; a matching node
// without text is skipped together with its subtree. Iterative: hostile files nest deeply.
std::optional<std::string> first_descendant_text(TSNode root, std::initializer_list<std::string_view> kinds,
                                                 std::string_view source) {
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    TSNode node = stack.back();
    stack.pop_back();
    if (kind_in(ts_node_type(node), kinds)) {
      if (auto text = node_text_trimmed(node, source)) return text;
      continue;
    }
    for (uint32_t i = ts_node_child_count(node); i > 0; --i) stack.push_back(ts_node_child(node, i - 1));
  }
  return std::nullopt;
}

std::optional<std::string> name_of(TSNode node, std::initializer_list<std::string_view> fallback_kinds,
                                   std::string_view source) {
  if (auto name = field_text(node, "name", source)) return name;
  if (fallback_kinds.size() == 0) return std::nullopt;
  return first_descendant_text(node, fallback_kinds, source);
}

bool contains(const std::optional<std::string>& text, std::string_view needle) {
  return text && text->find(needle) != std::string::npos;
}

bool is_go_test(std::string_view name, std::string_view path) {
  if (!path.ends_with("_test.go") || name.size() < 4) return false;
  return name.starts_with("Test") || name.starts_with("Fuzz") || (name.size() >= 9 && name.starts_with("Benchmark"));
}

bool is_java_test(TSNode node, std::string_view name, std::string_view path, std::string_view source) {
  return contains(node_text_trimmed(node, source), "@Test") || path.find("/test/") != std::string_view::npos ||
         (name.size() >= 4 && name.starts_with("test"));
}

std::optional<std::string> go_receiver(TSNode node, std::string_view source) {
  auto text = field_text(node, "receiver", source);
  if (!text) return std::nullopt;
  std::string_view inner = *text;
  if (inner.starts_with('(')) inner.remove_prefix(1);
  if (inner.ends_with(')')) inner.remove_suffix(1);
  return receiver_type_name(inner);
}

#define VELLIX_NAME_KINDS \
  { "identifier", "field_identifier", "property_identifier", "type_identifier" }

class Walker {
 public:
  Walker(Family family, bool typescript_only, std::string_view source, std::string_view path, const KindTable& kinds)
      : family_(family), ts_only_(typescript_only), source_(source), path_(path), lines_(source), kinds_(kinds) {}

  // With `declarations`, the declaration lines of the same nodes are gathered on the way.
  void walk(TSNode root, std::vector<uint64_t>* declarations = nullptr) {
    // Most nodes are of no kind any family acts on: only the others are looked at by name.
    visit_preorder(
        root,
        [&](TSNode node) -> uint8_t {
          if (declarations && kinds_.has(node, kDeclaration)) add_declaration_lines(node, *declarations);
          if (kinds_.closed(node)) return kSkipChildren;
          return kinds_.has(node, kWalked) && enter(node) ? kLeaveOwed : kDescend;
        },
        [this] { scope_.pop_back(); });
  }

  std::vector<ExtractedSymbol> take() { return std::move(symbols_); }

 private:
  // Yields the node's symbols; returns whether it pushed a scope.
  bool enter(TSNode node) {
    std::string_view kind = ts_node_type(node);
    if (kind == "export_statement" || kind == "decorated_definition") return false;
    symbols_for(node, kind);
    if (opens_scope(kind)) {
      if (auto name = field_text(node, "name", source_)) {
        scope_.push_back(std::move(*name));
        return true;
      }
    }
    return false;
  }

  bool opens_scope(std::string_view kind) const {
    switch (family_) {
      case Family::Python: return kind == "class_definition";
      case Family::Java: return kind_in(kind, {"class_declaration", "enum_declaration", "interface_declaration"});
      case Family::TypeScript:
      case Family::JavaScript: return kind == "class_declaration";
      default: return false;
    }
  }

  std::optional<std::string> scope_top() const {
    if (scope_.empty()) return std::nullopt;
    return scope_.back();
  }

  void add(TSNode node, std::optional<std::string> name, EntityKind kind, std::string_view label,
           std::optional<std::string> parent) {
    if (!name) return;
    ExtractedSymbol symbol;
    symbol.name = std::move(*name);
    symbol.kind = kind;
    symbol.parent = std::move(parent);
    symbol.line = uint64_t{ts_node_start_point(node).row} + 1;
    symbol.end_line = std::max<uint64_t>(uint64_t{ts_node_end_point(node).row} + 1, symbol.line);
    if (auto line = lines_.line(symbol.line)) symbol.signature = tidy_signature(*line);
    symbol.description = std::string(label) + " (tree-sitter)";
    symbols_.push_back(std::move(symbol));
  }

  void symbols_for(TSNode node, std::string_view kind) {
    switch (family_) {
      case Family::Python:
        if (kind == "function_definition") {
          auto name = name_of(node, {}, source_);
          bool test = name && is_python_test(*name, path_);
          add(node, std::move(name), test ? EntityKind::TestFunction : EntityKind::Function,
              test ? "Python test function" : "Python function", scope_top());
        } else if (kind == "class_definition") {
          add(node, name_of(node, {}, source_), EntityKind::Struct, "Python class", std::nullopt);
        }
        return;
      case Family::Go:
        if (kind == "function_declaration" || kind == "method_declaration") {
          auto name = name_of(node, {}, source_);
          bool test = name && is_go_test(*name, path_);
          add(node, std::move(name), test ? EntityKind::TestFunction : EntityKind::Function,
              test ? "Go test function" : "Go function", go_receiver(node, source_));
        } else if (kind == "type_spec") {
          bool interface = contains(node_text_trimmed(node, source_), "interface");
          add(node, name_of(node, {}, source_), interface ? EntityKind::Trait : EntityKind::Struct,
              interface ? "Go interface" : "Go type", std::nullopt);
        }
        return;
      case Family::Java:
        if (kind == "class_declaration") {
          add(node, name_of(node, {}, source_), EntityKind::Struct, "Java class", std::nullopt);
        } else if (kind == "enum_declaration") {
          add(node, name_of(node, {}, source_), EntityKind::Enum, "Java enum", std::nullopt);
        } else if (kind == "interface_declaration") {
          add(node, name_of(node, {}, source_), EntityKind::Trait, "Java interface", std::nullopt);
        } else if (kind == "method_declaration" || kind == "constructor_declaration") {
          auto name = name_of(node, {}, source_);
          bool test = name && is_java_test(node, *name, path_, source_);
          add(node, std::move(name), test ? EntityKind::TestFunction : EntityKind::Function,
              test ? "Java test method" : "Java method", scope_top());
        }
        return;
      case Family::CFamily:
        if (kind == "function_definition") {
          // An operator or destructor is named by its declarator, which comes before the parameter
          // types that would otherwise name it (`bool operator==(A a, A b)` is not `A`).
          add(node,
              name_of(node,
                      {"operator_name", "destructor_name", "identifier", "field_identifier", "property_identifier",
                       "type_identifier"},
                      source_),
              EntityKind::Function, "C/C++ function", std::nullopt);
        } else if (kind == "struct_specifier" || kind == "class_specifier") {
          add(node, name_of(node, {"type_identifier", "identifier"}, source_), EntityKind::Struct, "C/C++ type",
              std::nullopt);
        } else if (kind == "enum_specifier") {
          add(node, name_of(node, {"type_identifier", "identifier"}, source_), EntityKind::Enum, "C/C++ enum",
              std::nullopt);
        }
        return;
      case Family::TypeScript:
      case Family::JavaScript: script_symbols(node, kind); return;
    }
  }

  void script_symbols(TSNode node, std::string_view kind) {
    bool ts = family_ == Family::TypeScript;
    if (kind == "class_declaration") {
      add(node, name_of(node, {}, source_), EntityKind::Struct, ts ? "TypeScript class" : "JavaScript class",
          std::nullopt);
    } else if (kind == "method_definition") {
      add(node, name_of(node, {"property_identifier", "identifier"}, source_), EntityKind::Function,
          ts ? "TypeScript method" : "JavaScript method", scope_top());
    } else if (kind == "function_declaration" || kind == "generator_function_declaration") {
      auto name = name_of(node, {}, source_);
      bool test = name && is_script_test(*name, path_);
      add(node, std::move(name), test ? EntityKind::TestFunction : EntityKind::Function,
          ts ? "TypeScript function" : "JavaScript function", scope_top());
    } else if (ts && ts_only_ && kind == "interface_declaration") {
      add(node, name_of(node, {}, source_), EntityKind::Trait, "TypeScript interface", std::nullopt);
    } else if (ts && ts_only_ && kind == "type_alias_declaration") {
      add(node, name_of(node, {}, source_), EntityKind::TypeAlias, "TypeScript type alias", std::nullopt);
    } else if (kind == "lexical_declaration" || kind == "variable_declaration") {
      for (uint32_t i = 0, n = ts_node_child_count(node); i < n; ++i) {
        TSNode child = ts_node_child(node, i);
        if (!kind_is(child, "variable_declarator")) continue;
        bool callable = contains(node_text_trimmed(child, source_), "=>") ||
                        contains(node_text_trimmed(child, source_), "function");
        add(child, name_of(child, VELLIX_NAME_KINDS, source_), callable ? EntityKind::Function : EntityKind::Constant,
            callable ? "JavaScript/TypeScript callable binding" : "JavaScript/TypeScript binding", scope_top());
      }
    }
  }

  Family family_;
  bool ts_only_;
  std::string_view source_;
  std::string_view path_;
  LineIndex lines_;
  const KindTable& kinds_;
  std::vector<std::string> scope_;
  std::vector<ExtractedSymbol> symbols_;
};

bool symbol_order(const ExtractedSymbol& a, const ExtractedSymbol& b) {
  if (a.line != b.line) return a.line < b.line;
  if (a.parent.has_value() != b.parent.has_value()) return !a.parent.has_value();
  if (a.parent && *a.parent != *b.parent) return *a.parent < *b.parent;
  return a.name < b.name;
}

#undef VELLIX_NAME_KINDS

}  // namespace

bool is_python_test(std::string_view name, std::string_view path) {
  if (name.starts_with("test_") || path.find("/tests/") != std::string_view::npos) return true;
  std::size_t slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return file.starts_with("test_");
}

bool is_script_test(std::string_view name, std::string_view path) {
  return path.find("/test") != std::string_view::npos || (name.size() >= 4 && name.ends_with("Test"));
}

std::string tidy_signature(std::string_view line) {
  std::string_view s = text::trim(line);
  while (s.ends_with('{')) s.remove_suffix(1);
  while (s.ends_with(':')) s.remove_suffix(1);
  return std::string(text::trim(s));
}

const TreeDeclarationLines* find_tree_declaration_lines(const TreeDeclarationLineTable& table, const std::string& path,
                                                        std::string_view grammar, std::string_view text) {
  auto it = table.find(path);
  if (it == table.end()) return nullptr;
  const TreeDeclarationLines& found = it->second;
  if (found.grammar != grammar || found.text_size != text.size() || found.text_digest != hash::fnv1a64(text))
    return nullptr;
  return &found;
}

void tree_declaration_lines(TSNode node, std::vector<uint64_t>& out) {
  const KindTable& kinds = kind_table(ts_node_language(node));
  visit_preorder(
      node,
      [&](TSNode n) -> uint8_t {
        if (kinds.has(n, kDeclaration)) add_declaration_lines(n, out);
        return kinds.closed(n) ? kSkipChildren : kDescend;
      },
      [] {});
}

std::optional<std::vector<ExtractedSymbol>> extract_tree_sitter_symbols(
    TreeSitterGrammar grammar, std::string_view source, std::string_view path,
    std::optional<TreeDeclarationLines>* declaration_lines) {
  GrammarInfo info = grammar_info(grammar);
  const TSLanguage* language = tree_sitter_languages::language(info.language);
  if (language == nullptr) return std::nullopt;
  uint32_t abi = ts_language_abi_version(language);
  if (abi < 13 || abi > 15) return std::nullopt;
  if (!tree_sitter_languages::within_parse_limits(source)) return std::nullopt;
  tree_sitter_languages::ParseLease lease(source.size());
  // Everything tree-sitter makes below lives in the store until the function returns.
  tree_sitter_store::Scope store;
  StoreParser parser;
  if (parser.parser == nullptr || !ts_parser_set_language(parser.parser, language)) return std::nullopt;
  TSTree* tree = ts_parser_parse_string(parser.parser, nullptr, source.data(), static_cast<uint32_t>(source.size()));
  if (tree == nullptr) return std::nullopt;
  TSNode root = ts_tree_root_node(tree);
  bool typescript_only = grammar == TreeSitterGrammar::TypeScript || grammar == TreeSitterGrammar::Tsx;
  Walker walker(info.family, typescript_only, source, path, kind_table(language));
  const bool clean = !ts_node_has_error(root);
  // The corpus cuts this very text at the declarations of this very tree: what it would parse
  // again for itself is handed over, with what identifies the text. A clean tree gives them in
  // the symbol walk's one pass.
  if (declaration_lines) {
    TreeDeclarationLines& found = declaration_lines->emplace();
    found.grammar = info.language;
    found.text_size = source.size();
    found.text_digest = hash::fnv1a64(source);
    if (clean) {
      std::vector<uint64_t> lines;
      walker.walk(root, &lines);
      if (!lines.empty()) found.lines = std::move(lines);
    }
  }

  if (clean) {
    if (!declaration_lines) walker.walk(root);
  } else {
    // The grammar refused part of the file (attribute macros such as `__THROW` in C headers, newer
    // syntax): the top-level definitions free of errors still give their symbols (also when the
    // root itself is an error node, whose children are what the grammar did take).
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    for (bool more = ts_tree_cursor_goto_first_child(&cursor); more; more = ts_tree_cursor_goto_next_sibling(&cursor)) {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      if (!ts_node_has_error(child)) walker.walk(child);
    }
    ts_tree_cursor_delete(&cursor);
  }
  std::vector<ExtractedSymbol> symbols = walker.take();
  std::stable_sort(symbols.begin(), symbols.end(), symbol_order);
  auto same = [](const ExtractedSymbol& a, const ExtractedSymbol& b) {
    return a.line == b.line && a.parent == b.parent && a.name == b.name;
  };
  symbols.erase(std::unique(symbols.begin(), symbols.end(), same), symbols.end());
  if (symbols.empty()) return std::nullopt;
  return symbols;
}

}  // namespace vellix::analyze::adapters
