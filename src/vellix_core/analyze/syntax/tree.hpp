// The Rust syntax tree as the analyzers see it: a parsed file (tree-sitter underneath), a thin node
// handle over it, the item lists of files and inline modules with their attributes attached, and the
// element lists (fields, variants, parameters, generic parameters) that carry attributes of their own.
//
// tree-sitter keeps attributes and doc comments as *preceding siblings* of what they annotate and
// accepts some text at item level that a Rust parser rejects; this layer hides both facts. The
// grammar also refuses some valid Rust (newer stable forms, nightly syntax), so a tree with errors is
// still used: every item whose subtree holds no error or missing node is kept, an item that holds
// one is left out (a module, impl, trait or extern block with an error only among its members keeps
// its clean members; a root that is itself an error node gives the clean items among its children).
// A file "does not parse" when it has errors and no clean item, or when an item list holds something that is not an
// item (see `parse`). Every Rust analyzer goes through `parse`, except that the file driver asks
// `parse_module`, which also keeps a file whose items all hold errors as the module it still is.
//
// One parser per thread (`parse` uses a thread-local one); a `SourceFile` owns its tree and frees it
// when it goes away, so callers drop it as soon as the file is done.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "base/tree_sitter_languages.hpp"

namespace vellix::analyze::syntax {

// The node kinds this layer and its users look at, resolved once to the grammar's symbols.
struct Kinds {
  TSSymbol source_file, declaration_list, line_comment, block_comment, attribute_item, inner_attribute_item, attribute,
      token_tree, token_repetition, identifier, type_identifier, field_identifier, primitive_type, self, super_, crate,
      metavariable, scoped_identifier, scoped_type_identifier, generic_type, generic_type_with_turbofish,
      generic_function, bracketed_type, qualified_type, function_type, type_arguments, lifetime, string_literal,
      raw_string_literal, char_literal, integer_literal, float_literal, boolean_literal, const_item, enum_item,
      extern_crate_declaration, foreign_mod_item, function_item, function_signature_item, impl_item, macro_invocation,
      macro_definition, mod_item, static_item, struct_item, trait_item, type_item, union_item, use_declaration,
      associated_type, let_declaration, expression_statement, empty_statement, shebang, visibility_modifier,
      field_declaration_list, field_declaration, ordered_field_declaration_list, enum_variant_list, enum_variant,
      parameters, parameter, self_parameter, variadic_parameter, type_parameters, type_parameter, lifetime_parameter,
      const_parameter, where_clause, where_predicate, function_modifiers, extern_modifier, call_expression,
      field_expression, parenthesized_expression, reference_expression, closure_expression, block, use_list,
      scoped_use_list, use_as_clause, use_wildcard, trait_bounds, use_bounds, higher_ranked_trait_bound,
      removed_trait_bound, type_binding, struct_expression, let_condition, match_arm, closure_parameters, label,
      shorthand_field_identifier, field_initializer, shorthand_field_initializer, doc_comment, string_content,
      escape_sequence, mutable_specifier;
};
const Kinds& kinds();
// The Rust grammar's id of a field name; 0 for a name it does not have. Looked up in a table made
// once, where tree-sitter compares the name with each field's in turn.
TSFieldId rust_field_id(std::string_view name);

// A node of a parsed file together with the file's text. Cheap to copy; valid while its
// `SourceFile` lives.
class Node {
 public:
  Node() : node_{} {}
  Node(TSNode node, const char* source) : node_(node), source_(source) {}

  bool null() const { return ts_node_is_null(node_); }
  explicit operator bool() const { return !null(); }
  TSNode raw() const { return node_; }
  const char* source() const { return source_; }

  TSSymbol symbol() const { return ts_node_symbol(node_); }
  bool is(TSSymbol s) const { return !null() && symbol() == s; }
  std::string_view kind() const { return ts_node_type(node_); }
  bool named() const { return ts_node_is_named(node_); }
  bool extra() const { return ts_node_is_extra(node_); }

  uint32_t start_byte() const { return ts_node_start_byte(node_); }
  uint32_t end_byte() const { return ts_node_end_byte(node_); }
  std::string_view text() const { return {source_ + start_byte(), static_cast<size_t>(end_byte() - start_byte())}; }
  // 1-based line of the first byte, and of the last byte (the line the node ends on).
  uint32_t line() const { return ts_node_start_point(node_).row + 1; }
  uint32_t end_line() const;

  Node field(std::string_view name) const {
    const TSFieldId id = rust_field_id(name);
    return id == 0 ? Node() : wrap(ts_node_child_by_field_id(node_, id));
  }
  Node parent() const { return wrap(ts_node_parent(node_)); }
  uint32_t child_count() const { return ts_node_child_count(node_); }
  // Every child (named, anonymous and comments) in order.
  std::vector<Node> children() const;
  std::vector<Node> named_children() const;
  Node first_named_child() const { return wrap(ts_node_named_child(node_, 0)); }
  // The first child of the given kind, or a null node.
  Node child_of_kind(TSSymbol s) const;

  friend bool operator==(const Node& a, const Node& b) { return ts_node_eq(a.node_, b.node_); }

 private:
  Node wrap(TSNode n) const { return Node(n, source_); }
  TSNode node_;
  const char* source_ = nullptr;
};

// Visits each child of `node` in order with a tree cursor (linear, unlike repeated child lookups).
template <typename F>
void for_each_child(const Node& node, F&& f) {
  TSTreeCursor cursor = ts_tree_cursor_new(node.raw());
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      f(Node(ts_tree_cursor_current_node(&cursor), node.source()));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

// One attribute: `#[...]` / `#![...]`, or a doc comment, which stands for `#[doc = "..."]`.
struct Attribute {
  Node node;           // attribute_item / inner_attribute_item, or the comment
  Node meta;           // the `attribute` node inside the brackets; null for doc comments
  bool inner = false;  // `#![...]`, `//!`, `/*! */`
  bool doc_comment = false;
  std::string doc;  // a doc comment's value: its text after the marker, final newline removed
};

// The value of a doc comment node as the attribute it stands for; nullopt for plain comments.
std::optional<Attribute> doc_comment_attribute(const Node& comment);
bool is_comment(const Node& node);

enum class ItemKind {
  Const,
  Enum,
  ExternCrate,
  ForeignMod,
  Fn,
  Impl,
  Macro,
  Mod,
  Static,
  Struct,
  Trait,
  Type,
  Union,
  Use,
  Verbatim,  // accepted at item level but unclassified (a body-less `fn` or a `type X;` in a module)
};

struct Item {
  ItemKind kind;
  Node node;                     // the item node (for an item macro written `m!(..);` at file level, the invocation)
  std::vector<Attribute> attrs;  // outer attributes and doc comments, in source order
};

// Whether an item-level node is kept: it holds no error or missing node, or it is a module, impl,
// trait or extern block whose errors all lie among the members of its body.
bool item_is_clean(const Node& node);

// The items of a `source_file` or a `declaration_list` (module, impl, trait or extern body), each with
// its outer attributes; inner attributes are skipped (see `inner_attributes`). Items that are not
// clean (`item_is_clean`) are left out together with the attributes in front of them.
std::vector<Item> items_of(const Node& list);
// An item macro's path text ("macro_rules" for a `macro_rules!` definition) and its argument token
// tree (null for a definition); `macro_rules_name` gives a definition's name.
std::string macro_path_text(const Item& item);
Node macro_arguments(const Item& item);
std::optional<std::string_view> macro_rules_name(const Item& item);
// The inner attributes (`#![...]`, `//!`) at the head of a `source_file` or `declaration_list`.
std::vector<Attribute> inner_attributes(const Node& list);

// An element of a list that carries its own attributes: a named or tuple field, an enum variant,
// a parameter or a generic parameter.
struct Element {
  Node node;        // field_declaration / enum_variant / parameter / ...; for a tuple field, its type
  Node visibility;  // the field's visibility_modifier, or null
  std::vector<Attribute> attrs;
};
// Fields of a field_declaration_list or ordered_field_declaration_list.
std::vector<Element> fields_of(const Node& body);
std::vector<Element> variants_of(const Node& enum_variant_list);
std::vector<Element> parameters_of(const Node& parameters);
std::vector<Element> generic_params_of(const Node& type_parameters);
// The attributes in front of `node` among its siblings (linear in the number of siblings).
std::vector<Attribute> attributes_of(const Node& node);

// A parsed Rust file. Owns its text (the byte-order mark removed) and its tree.
class SourceFile {
 public:
  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  std::string_view text() const { return text_; }
  Node root() const;
  std::vector<Item> items() const { return items_of(root()); }
  // Whether the tree had syntax errors, so that some items were left out (`items_left_out` of them
  // at item level, counted in the file and in every module, impl, trait and extern body).
  bool has_errors() const { return has_errors_; }
  uint32_t items_left_out() const { return items_left_out_; }

 private:
  friend std::optional<SourceFile> parse_module(std::string_view text);
  SourceFile(std::string text, TSTree* tree) : text_(std::move(text)), tree_(tree) {}
  std::string text_;
  TSTree* tree_ = nullptr;
  bool has_errors_ = false;
  uint32_t items_left_out_ = 0;
  std::unique_ptr<tree_sitter_languages::ParseLease> lease_;  // the parse budget the tree holds
};

// Texts longer than this, or with a line over the shared line limit of `tree_sitter_languages`, are
// not parsed: tree-sitter's tree takes tens of times the text's size, so a larger file would hold
// gigabytes. (The largest real Rust files, generated intrinsics bindings, are about 2.5 MB.)
inline constexpr size_t kMaxParsedRustBytes = 4u << 20;
bool within_rust_parse_limits(std::string_view text);

// Parses a whole Rust file. nullopt when the file does not parse: it is over the limits above,
// the tree has errors and no clean item is left, or an item list holds a
// node that is not an item (a `let`, an expression, a stray `;`, an attribute with nothing after it,
// an inner attribute after the first item). When the tree has errors, the text is parsed once more
// with `unsafe` blanked out of `unsafe extern "ABI" {` blocks and `safe` out of their items (same byte
// length, so lines and columns stay), which the grammar does not know yet; the retry is used when it
// is free of errors.
std::optional<SourceFile> parse(std::string_view text);
// As `parse`, but a file whose top level is still a list of items, each of them holding a syntax
// error, gives its `SourceFile` too (no items, `has_errors`): it is a module whose every item is
// left out (one function using box patterns or type ascription, say). The file driver parses with
// this, so that such a file keeps its `Module` entity; an error node, a statement or a truncated
// item at the top level still makes the file not parse.
std::optional<SourceFile> parse_module(std::string_view text);
// Whether the text is a fragment of statements rather than a module: what `include!` splices into
// a function body (`match name { ... }`, `store.register(..)`, a block). Its top level holds
// statements and no item, and its one syntax error, if any, is the `;` missing after the last
// expression. Such a file does not parse as a module; this only names the reason.
bool is_statement_fragment(std::string_view text);
// Whether the text parses as a whole, with no item left out.
bool parses_cleanly(std::string_view text);

// The text with `unsafe`/`safe` blanked as the retry above does; exposed for tests.
std::string blank_unsafe_extern_qualifiers(std::string_view text);

// `"..."` and `r#"..."#` literals decoded as Rust does; nullopt for byte and C strings, anything that
// is not a string literal, and malformed escapes. Accepts the literal's source text.
std::optional<std::string> decode_string_literal(std::string_view literal);
// Whether the node is an ordinary or raw string literal (not `b"..."`/`c"..."`).
bool is_str_literal(const Node& node);

}  // namespace vellix::analyze::syntax
