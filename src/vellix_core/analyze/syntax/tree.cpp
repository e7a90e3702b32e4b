// analyze::syntax — parsing, item and element lists, string literals (one file of the layer; see tree.hpp).
// Parsing, the does-not-parse rule, item and element lists with their attributes, string literals.
#include "vellix_core/analyze/syntax/tree.hpp"

#include <cstring>
#include <unordered_map>

#include "base/text.hpp"
#include "base/tree_sitter_languages.hpp"

namespace vellix::analyze::syntax {

namespace {

// The function-local static looks the grammar up on the first call and reuses the pointer
// afterwards. C++ makes that initialisation thread-safe, which matters because each thread builds
// its own parser from this same pointer.
const TSLanguage* rust_language() {
  static const TSLanguage* lang = tree_sitter_languages::language("rust");
  return lang;
}

// The final `true` asks for the named symbol. Words such as `self`, `super` and `crate` are also
// plain keyword tokens, and an anonymous symbol with the same spelling would not match the nodes
// compared here. A name the grammar does not know yields 0 without any error, so a kind added to
// the table must be spelled exactly as the grammar spells it.
TSSymbol named_symbol(const char* name) {
  return ts_language_symbol_for_name(rust_language(), name, static_cast<uint32_t>(std::strlen(name)), true);
}

// The local macro turns each table row into one lookup stored in the member of that name. Member
// and grammar name are separate arguments because they can differ: `super` is a C++ keyword, so
// its member is `super_`.
Kinds resolve_kinds() {
  Kinds k{};
#define VELLIX_KIND(member, name) k.member = named_symbol(name);
  VELLIX_KIND(source_file, "source_file")
  VELLIX_KIND(declaration_list, "declaration_list")
  VELLIX_KIND(line_comment, "line_comment")
  VELLIX_KIND(block_comment, "block_comment")
  VELLIX_KIND(attribute_item, "attribute_item")
  VELLIX_KIND(inner_attribute_item, "inner_attribute_item")
  VELLIX_KIND(attribute, "attribute")
  VELLIX_KIND(token_tree, "token_tree")
  VELLIX_KIND(token_repetition, "token_repetition")
  VELLIX_KIND(identifier, "identifier")
  VELLIX_KIND(type_identifier, "type_identifier")
  VELLIX_KIND(field_identifier, "field_identifier")
  VELLIX_KIND(primitive_type, "primitive_type")
  VELLIX_KIND(self, "self")
  VELLIX_KIND(super_, "super")
  VELLIX_KIND(crate, "crate")
  VELLIX_KIND(metavariable, "metavariable")
  VELLIX_KIND(scoped_identifier, "scoped_identifier")
  VELLIX_KIND(scoped_type_identifier, "scoped_type_identifier")
  VELLIX_KIND(generic_type, "generic_type")
  VELLIX_KIND(generic_type_with_turbofish, "generic_type_with_turbofish")
  VELLIX_KIND(generic_function, "generic_function")
  VELLIX_KIND(bracketed_type, "bracketed_type")
  VELLIX_KIND(qualified_type, "qualified_type")
  VELLIX_KIND(function_type, "function_type")
  VELLIX_KIND(type_arguments, "type_arguments")
  VELLIX_KIND(lifetime, "lifetime")
  VELLIX_KIND(string_literal, "string_literal")
  VELLIX_KIND(raw_string_literal, "raw_string_literal")
  VELLIX_KIND(char_literal, "char_literal")
  VELLIX_KIND(integer_literal, "integer_literal")
  VELLIX_KIND(float_literal, "float_literal")
  VELLIX_KIND(boolean_literal, "boolean_literal")
  VELLIX_KIND(const_item, "const_item")
  VELLIX_KIND(enum_item, "enum_item")
  VELLIX_KIND(extern_crate_declaration, "extern_crate_declaration")
  VELLIX_KIND(foreign_mod_item, "foreign_mod_item")
  VELLIX_KIND(function_item, "function_item")
  VELLIX_KIND(function_signature_item, "function_signature_item")
  VELLIX_KIND(impl_item, "impl_item")
  VELLIX_KIND(macro_invocation, "macro_invocation")
  VELLIX_KIND(macro_definition, "macro_definition")
  VELLIX_KIND(mod_item, "mod_item")
  VELLIX_KIND(static_item, "static_item")
  VELLIX_KIND(struct_item, "struct_item")
  VELLIX_KIND(trait_item, "trait_item")
  VELLIX_KIND(type_item, "type_item")
  VELLIX_KIND(union_item, "union_item")
  VELLIX_KIND(use_declaration, "use_declaration")
  VELLIX_KIND(associated_type, "associated_type")
  VELLIX_KIND(let_declaration, "let_declaration")
  VELLIX_KIND(expression_statement, "expression_statement")
  VELLIX_KIND(empty_statement, "empty_statement")
  VELLIX_KIND(shebang, "shebang")
  VELLIX_KIND(visibility_modifier, "visibility_modifier")
  VELLIX_KIND(field_declaration_list, "field_declaration_list")
  VELLIX_KIND(field_declaration, "field_declaration")
  VELLIX_KIND(ordered_field_declaration_list, "ordered_field_declaration_list")
  VELLIX_KIND(enum_variant_list, "enum_variant_list")
  VELLIX_KIND(enum_variant, "enum_variant")
  VELLIX_KIND(parameters, "parameters")
  VELLIX_KIND(parameter, "parameter")
  VELLIX_KIND(self_parameter, "self_parameter")
  VELLIX_KIND(variadic_parameter, "variadic_parameter")
  VELLIX_KIND(type_parameters, "type_parameters")
  VELLIX_KIND(type_parameter, "type_parameter")
  VELLIX_KIND(lifetime_parameter, "lifetime_parameter")
  VELLIX_KIND(const_parameter, "const_parameter")
  VELLIX_KIND(where_clause, "where_clause")
  VELLIX_KIND(where_predicate, "where_predicate")
  VELLIX_KIND(function_modifiers, "function_modifiers")
  VELLIX_KIND(extern_modifier, "extern_modifier")
  VELLIX_KIND(call_expression, "call_expression")
  VELLIX_KIND(field_expression, "field_expression")
  VELLIX_KIND(parenthesized_expression, "parenthesized_expression")
  VELLIX_KIND(reference_expression, "reference_expression")
  VELLIX_KIND(closure_expression, "closure_expression")
  VELLIX_KIND(block, "block")
  VELLIX_KIND(use_list, "use_list")
  VELLIX_KIND(scoped_use_list, "scoped_use_list")
  VELLIX_KIND(use_as_clause, "use_as_clause")
  VELLIX_KIND(use_wildcard, "use_wildcard")
  VELLIX_KIND(trait_bounds, "trait_bounds")
  VELLIX_KIND(use_bounds, "use_bounds")
  VELLIX_KIND(higher_ranked_trait_bound, "higher_ranked_trait_bound")
  VELLIX_KIND(removed_trait_bound, "removed_trait_bound")
  VELLIX_KIND(type_binding, "type_binding")
  VELLIX_KIND(struct_expression, "struct_expression")
  VELLIX_KIND(let_condition, "let_condition")
  VELLIX_KIND(match_arm, "match_arm")
  VELLIX_KIND(closure_parameters, "closure_parameters")
  VELLIX_KIND(label, "label")
  VELLIX_KIND(shorthand_field_identifier, "shorthand_field_identifier")
  VELLIX_KIND(field_initializer, "field_initializer")
  VELLIX_KIND(shorthand_field_initializer, "shorthand_field_initializer")
  VELLIX_KIND(doc_comment, "doc_comment")
  VELLIX_KIND(string_content, "string_content")
  VELLIX_KIND(escape_sequence, "escape_sequence")
  VELLIX_KIND(mutable_specifier, "mutable_specifier")
#undef VELLIX_KIND
  return k;
}

// The parser of the calling thread; tree-sitter parsers must not be shared between threads.
struct ThreadParser {
  // Owned by this struct and freed in its destructor; the copy operations are deleted because a
  // copy would delete the same parser twice.
  TSParser* parser;
  ThreadParser() : parser(ts_parser_new()) { ts_parser_set_language(parser, rust_language()); }
  ~ThreadParser() { ts_parser_delete(parser); }
  ThreadParser(const ThreadParser&) = delete;
  ThreadParser& operator=(const ThreadParser&) = delete;
};

// The thread_local object creates the parser on a thread's first call and frees it when that
// thread ends. The caller only borrows the pointer: it must not delete it or hand it to another
// thread.
TSParser* thread_parser() {
  thread_local ThreadParser tp;
  return tp.parser;
}

// Covers written attributes and doc comments alike, so list walkers can treat `/// text` and
// `#[doc = "text"]` the same way. `*inner` is written only when the result is true, so callers
// initialise it themselves. A comment with neither an `outer` nor an `inner` marker is an ordinary
// one and gives false.
bool is_attribute_like(const Node& n, bool* inner) {
  const Kinds& k = kinds();
  if (n.is(k.attribute_item)) {
    *inner = false;
    return true;
  }
  if (n.is(k.inner_attribute_item)) {
    *inner = true;
    return true;
  }
  if (n.is(k.line_comment) || n.is(k.block_comment)) {
    if (n.field("outer")) {
      *inner = false;
      return true;
    }
    if (n.field("inner")) {
      *inner = true;
      return true;
    }
  }
  return false;
}

// Expects a node that is_attribute_like accepted. Doc comments are tried first because they have
// no `attribute` child to serve as `meta`; anything else is taken as a written attribute whose
// `meta` is that child.
Attribute make_attribute(const Node& n) {
  if (auto doc = doc_comment_attribute(n)) return std::move(*doc);
  Attribute a;
  a.node = n;
  a.inner = n.is(kinds().inner_attribute_item);
  a.meta = n.child_of_kind(kinds().attribute);
  return a;
}

// Compares grammar symbols and returns nullopt for anything that is no item, which the callers use
// as their item test. An expression_statement gives nullopt too, so `m!(..);` has to go through
// statement_macro first. A function signature without a body and an associated type map to
// Verbatim.
std::optional<ItemKind> item_kind(const Node& n) {
  const Kinds& k = kinds();
  TSSymbol s = n.symbol();
  if (s == k.const_item) return ItemKind::Const;
  if (s == k.enum_item) return ItemKind::Enum;
  if (s == k.extern_crate_declaration) return ItemKind::ExternCrate;
  if (s == k.foreign_mod_item) return ItemKind::ForeignMod;
  if (s == k.function_item) return ItemKind::Fn;
  if (s == k.impl_item) return ItemKind::Impl;
  if (s == k.macro_invocation || s == k.macro_definition) return ItemKind::Macro;
  if (s == k.mod_item) return ItemKind::Mod;
  if (s == k.static_item) return ItemKind::Static;
  if (s == k.struct_item) return ItemKind::Struct;
  if (s == k.trait_item) return ItemKind::Trait;
  if (s == k.type_item) return ItemKind::Type;
  if (s == k.union_item) return ItemKind::Union;
  if (s == k.use_declaration) return ItemKind::Use;
  if (s == k.function_signature_item || s == k.associated_type) return ItemKind::Verbatim;
  return std::nullopt;
}

// The item kinds whose body is an item list of its own: with an error only inside that list they
// stay, with the clean members of the list.
bool has_item_body(const Node& n) {
  const Kinds& k = kinds();
  return n.is(k.mod_item) || n.is(k.impl_item) || n.is(k.trait_item) || n.is(k.foreign_mod_item);
}

}  // namespace

// Decides whether a node can be kept in a tree with errors. A node without errors passes at once.
// Otherwise it must be a module, impl, trait or extern block whose errors all lie inside its body:
// `mod a { fn ok() {} <error> }` stays and its list is filtered later, while a function with an
// error in its block is refused whole.
bool item_is_clean(const Node& n) {
  if (!ts_node_has_error(n.raw())) return true;
  // An error node or a missing node is refused before its fields are looked at; for other kinds an
  // error anywhere inside spoils the whole item.
  if (ts_node_is_error(n.raw()) || ts_node_is_missing(n.raw()) || !has_item_body(n)) return false;
  Node body = n.field("body");
  if (!body || !body.is(kinds().declaration_list) || ts_node_is_missing(body.raw())) return false;
  bool clean = true;
  for_each_child(n, [&](const Node& c) {
    // An error in any child other than the body, for example in the name or the generics, makes
    // the item itself unreadable.
    if (!(c == body) && ts_node_has_error(c.raw())) clean = false;
  });
  // The braces of the list itself must be real: a list cut short by the end of the file is no body.
  for_each_child(body, [&](const Node& c) {
    if (!c.named() && ts_node_is_missing(c.raw())) clean = false;
  });
  return clean;
}

namespace {

// A paren- or bracket-delimited item macro needs a `;` after it; a braced one takes none.
bool macro_needs_semicolon(const Node& invocation) {
  // Looks at the first byte of the argument token tree: `m!(a)` and `m![a]` give true, `m!{a}`
  // gives false. Without arguments, or with an empty text, the answer is false.
  Node args = invocation.child_of_kind(kinds().token_tree);
  if (!args || args.child_count() == 0) return false;
  char open = args.text().empty() ? '\0' : args.text()[0];
  return open == '(' || open == '[';
}

// The macro inside a file-level `m!(..);` statement, or null when the statement is anything else.
Node statement_macro(const Node& stmt) {
  // Three facts are gathered over the children: the macro call, the count of named children that
  // are not comments, and a `;` token. The count must be exactly one, so a statement holding
  // anything besides the call is refused, and a braced call is refused by macro_needs_semicolon.
  Node m;
  bool semicolon = false;
  int named = 0;
  for_each_child(stmt, [&](const Node& c) {
    if (c.is(kinds().macro_invocation)) m = c;
    if (c.named() && !is_comment(c)) ++named;
    if (!c.named() && c.text() == ";") semicolon = true;
  });
  if (!m || named != 1 || !semicolon || !macro_needs_semicolon(m)) return Node();
  return m;
}

// Checks one item list; pushes the bodies of its modules, impls, traits and extern blocks. A node
// with a syntax error (an error node, or an item that holds one) is left out, and each run of such
// nodes counts once in `left_out` (the grammar often splits one refused item into an error node and
// a stray block); it ends whatever the list was expecting (a `;`, the item of pending attributes). In a
// tree with errors (`lenient`), a node that is no item is taken for a piece of the construct the
// grammar refused and is left out the same way, instead of failing the list.
bool validate_list(const Node& list, std::vector<Node>& pending, bool lenient, uint32_t& left_out) {
  const Kinds& k = kinds();
  // State carried along the list: whether an item has been seen (inner attributes are then too
  // late), whether outer attributes wait for their item, and whether a macro call still waits for
  // its `;`.
  bool items_started = false, outer_pending = false, needs_semicolon = false;
  bool ok = true, in_left_out_run = false;
  auto leave_out = [&](const Node& c) {
    // Counts on entering a run only. An error node followed by a stray block adds 1 to `left_out`,
    // not 2; a later good item ends the run, so the next refused node counts again. Clean
    // punctuation tokens do not count.
    if ((c.named() || ts_node_is_error(c.raw())) && !in_left_out_run) ++left_out;
    in_left_out_run = true;
    items_started = true;
    // What was left out may have been the awaited item or `;`, so both expectations are dropped;
    // otherwise the check at the end of the list would reject a list that was merely damaged.
    outer_pending = needs_semicolon = false;
  };
  // Used for nodes that may be debris of a refused construct. The places that set `ok` to false
  // directly reject the list even in a tree with errors.
  auto fail = [&](const Node& c) {
    if (lenient) {
      leave_out(c);
    } else {
      ok = false;
    }
  };
  for_each_child(list, [&](const Node& c) {
    // The child walk is not stopped early, so once the list has failed the remaining children are
    // skipped here.
    if (!ok) return;
    // This comes before every other test, so a damaged attribute or macro is left out as well and
    // never reaches the state below.
    if (!item_is_clean(c)) {
      leave_out(c);
      return;
    }
    bool inner = false;
    if (is_attribute_like(c, &inner)) {
      if (needs_semicolon) {
        ok = false;
        return;
      }
      if (inner) {
        // Inner attributes belong to the enclosing list and must come before its items and before
        // any outer attribute: `#![a] fn f() {}` passes, `fn f() {} #![a]` does not.
        if (items_started || outer_pending) ok = false;
      } else {
        outer_pending = true;
      }
      return;
    }
    if (is_comment(c)) return;
    if (!c.named()) return;  // the braces of a declaration_list
    if (c.is(k.shebang)) return;
    if (c.is(k.empty_statement)) {
      // A lone `;` is accepted just once, directly after a paren or bracket macro call. A second
      // one, or one after a function, goes to `fail`.
      if (needs_semicolon && !outer_pending) {
        needs_semicolon = false;
      } else {
        fail(c);
      }
      return;
    }
    // A further item while a macro still waits for its `;`, as in `m!(x) fn f() {}`, rejects the
    // list.
    if (needs_semicolon) {
      ok = false;
      return;
    }
    items_started = true;
    outer_pending = false;
    // `m!(..);` arrives as a statement that already contains its `;`, so needs_semicolon stays
    // false here. Any other statement is no item.
    if (c.is(k.expression_statement)) {
      if (in_left_out_run && lenient && !statement_macro(c)) return;  // the rest of the refused item
      in_left_out_run = false;
      if (!statement_macro(c)) fail(c);
      return;
    }
    if (!item_kind(c)) {
      fail(c);
      return;
    }
    in_left_out_run = false;
    if (c.is(k.macro_invocation)) {
      needs_semicolon = macro_needs_semicolon(c);
      return;
    }
    if (c.is(k.mod_item) || c.is(k.impl_item) || c.is(k.trait_item) || c.is(k.foreign_mod_item)) {
      // The body is queued, not visited here, so deep nesting costs memory in the work list and
      // not call stack. An item without a body, such as `mod a;`, adds nothing.
      if (Node body = c.field("body")) pending.push_back(body);
    }
  });
  // The list must not end with attributes that have no item after them, nor with a macro call
  // still lacking its `;`.
  return ok && !outer_pending && !needs_semicolon;
}

// Item lists are checked with a work list, not recursion: module nesting depth is the input's.
// Items declared inside function bodies are not visited.
bool items_are_valid(const Node& root, uint32_t& left_out) {
  // Taken from the root once and applied to every nested list, so a clean module in a damaged file
  // is checked leniently too. `left_out` adds up over all lists, and the work list's last-in order
  // does not affect the sum.
  const bool lenient = ts_node_has_error(root.raw());
  std::vector<Node> pending{root};
  while (!pending.empty()) {
    Node list = pending.back();
    pending.pop_back();
    if (!validate_list(list, pending, lenient, left_out)) return false;
  }
  return true;
}

// Bytes from 0x80 up count as identifier bytes, so a non-ASCII name in UTF-8 is read as one word.
// The parameter is unsigned because a plain char may be negative and would fail that comparison.
bool is_ident_byte(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// Returns 0 to 15, or -1 for a byte that is no hex digit; callers must test the sign before using
// the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips white space and comments from `i`; returns the index of the next token byte.
size_t skip_trivia(std::string_view t, size_t i) {
  while (i < t.size()) {
    char c = t[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      while (i < t.size() && t[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t depth = 1;
      i += 2;
      while (i < t.size() && depth > 0) {
        if (t[i] == '/' && i + 1 < t.size() && t[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (t[i] == '*' && i + 1 < t.size() && t[i + 1] == '/') {
          --depth;
          i += 2;
        } else
          ++i;
      }
    } else {
      break;
    }
  }
  return i;
}

// Index just past a string, raw string or char literal starting at `i` (prefix letters included),
// or `i` itself when none starts there.
size_t skip_literal(std::string_view t, size_t i) {
  // At most one prefix letter is stepped over, so `b"x"`, `c"x"` and `br"x"` are all recognised.
  // `j` then stands on the `r` or the quote, while `i` stays put as the answer for no match.
  size_t j = i;
  while (j < t.size() && (t[j] == 'b' || t[j] == 'c') && j - i < 1) ++j;
  if (j < t.size() && t[j] == 'r' && j + 1 < t.size() && (t[j + 1] == '"' || t[j + 1] == '#')) {
    size_t k = j + 1, hashes = 0;
    while (k < t.size() && t[k] == '#') {
      ++hashes;
      ++k;
    }
    // A raw identifier such as `r#type` also starts with `r#`. With no quote after the hashes it
    // is not a string, and the caller reads on as if it were a word.
    if (k >= t.size() || t[k] != '"') return i;
    ++k;
    while (k < t.size()) {
      if (t[k] == '"') {
        size_t h = 0;
        while (h < hashes && k + 1 + h < t.size() && t[k + 1 + h] == '#') ++h;
        // A quote closes the string only when as many hashes follow it as opened it. In
        // `br#"a"b"#` one hash opens; the quote at index 5 is followed by `b` and is content, the
        // one at 7 is followed by `#`, so the result is 7 + 1 + 1 = 9.
        if (h == hashes) return k + 1 + hashes;
      }
      ++k;
    }
    return t.size();
  }
  if (j < t.size() && t[j] == '"') {
    size_t k = j + 1;
    while (k < t.size() && t[k] != '"') k += (t[k] == '\\') ? 2 : 1;
    return k < t.size() ? k + 1 : t.size();
  }
  return i;
}

// The byte after the word must not continue an identifier, so `externs` does not match `extern`.
// `i` may equal the size of the text, giving false, but must not exceed it, since substr would
// throw.
bool word_at(std::string_view t, size_t i, std::string_view w) {
  return t.substr(i, w.size()) == w && (i + w.size() >= t.size() || !is_ident_byte(t[i + w.size()]));
}

}  // namespace

// Builds the name-to-id map once. Tree-sitter numbers fields from 1 up to and including the count,
// hence the `<=`, and 0 is free to mean an unknown name. The keys are views of names that belong
// to the grammar, so nothing is copied.
TSFieldId rust_field_id(std::string_view name) {
  static const std::unordered_map<std::string_view, TSFieldId> ids = [] {
    std::unordered_map<std::string_view, TSFieldId> m;
    const TSLanguage* language = rust_language();
    for (TSFieldId id = 1; id <= ts_language_field_count(language); ++id)
      if (const char* field = ts_language_field_name_for_id(language, id)) m.emplace(field, id);
    return m;
  }();
  auto it = ids.find(name);
  return it == ids.end() ? 0 : it->second;
}

// Resolved on the first call and shared by reference for the rest of the program, so the kind
// tests cost an integer comparison and no name lookup.
const Kinds& kinds() {
  static const Kinds k = resolve_kinds();
  return k;
}

uint32_t Node::end_line() const {
  TSPoint end = ts_node_end_point(node_);
  if (end.column == 0 && end_byte() > start_byte()) return end.row;
  return end.row + 1;
}

std::vector<Node> Node::children() const {
  std::vector<Node> out;
  for_each_child(*this, [&](const Node& c) { out.push_back(c); });
  return out;
}

std::vector<Node> Node::named_children() const {
  std::vector<Node> out;
  for_each_child(*this, [&](const Node& c) {
    if (c.named()) out.push_back(c);
  });
  return out;
}

// Returns the first direct child of that kind, named or not, or a null node. The search leaves the
// loop with `break` so that the cursor is deleted on both outcomes; returning from inside would
// leak it.
Node Node::child_of_kind(TSSymbol s) const {
  Node found;
  TSTreeCursor cursor = ts_tree_cursor_new(node_);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode c = ts_tree_cursor_current_node(&cursor);
      if (ts_node_symbol(c) == s) {
        found = Node(c, source_);
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

bool is_comment(const Node& node) { return node.is(kinds().line_comment) || node.is(kinds().block_comment); }

// Turns a doc comment into the attribute it stands for, and gives nullopt for ordinary comments
// and other nodes. Without a `doc` child the text is left unset.
std::optional<Attribute> doc_comment_attribute(const Node& comment) {
  if (!is_comment(comment)) return std::nullopt;
  bool outer = !comment.field("outer").null();
  bool inner = !comment.field("inner").null();
  if (!outer && !inner) return std::nullopt;
  Attribute a;
  a.node = comment;
  a.inner = inner;
  a.doc_comment = true;
  if (Node doc = comment.field("doc")) {
    std::string_view v = doc.text();
    if (comment.is(kinds().line_comment)) {
      // The text of a line doc comment can include its line break. Removing `\n` first and then
      // `\r` handles both endings: `/// hi` before a CRLF gives ` hi`, with the leading space
      // kept. Block comments keep their text unchanged.
      if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
      if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    }
    a.doc = std::string(v);
  }
  return a;
}

// Walks the list in source order, collecting outer attributes until the item they precede. Applies
// the same item_is_clean test as validate_list, so what was counted as left out does not show up
// here. Nested lists are not entered; a caller passes their bodies in turn.
std::vector<Item> items_of(const Node& list) {
  std::vector<Item> items;
  std::vector<Attribute> pending;
  for_each_child(list, [&](const Node& c) {
    bool inner = false;
    if (is_attribute_like(c, &inner)) {
      if (!inner) pending.push_back(make_attribute(c));
      return;
    }
    if (!c.named() || is_comment(c)) return;
    if (!item_is_clean(c)) {  // left out with the attributes in front of it
      pending.clear();
      return;
    }
    Node node = c;
    std::optional<ItemKind> kind;
    if (c.is(kinds().expression_statement)) {
      // The item's node becomes the macro call inside the statement, so `m!(..);` and `m!{..}`
      // both give a macro_invocation node. The attributes were siblings of the statement and are
      // still in `pending`.
      node = statement_macro(c);
      if (node) kind = ItemKind::Macro;
    } else {
      kind = item_kind(c);
    }
    if (!kind) return;  // `;` after an item macro, the shebang line
    items.push_back(Item{*kind, node, std::move(pending)});
    // A moved-from vector has an unspecified content, so it is cleared before it collects the
    // attributes of the next item.
    pending.clear();
  });
  return items;
}

// Collects the inner attributes and inner doc comments at the head of a list. Ordinary comments,
// the shebang and unnamed tokens such as the opening brace are passed over; the first outer
// attribute or other named node ends the head. For `#![a] use x; #![b]` the result holds `a`
// alone.
std::vector<Attribute> inner_attributes(const Node& list) {
  std::vector<Attribute> out;
  bool stop = false;
  for_each_child(list, [&](const Node& c) {
    if (stop) return;
    bool inner = false;
    if (is_attribute_like(c, &inner)) {
      if (inner)
        out.push_back(make_attribute(c));
      else
        stop = true;
      return;
    }
    if (is_comment(c) || !c.named() || c.is(kinds().shebang)) return;
    stop = true;
  });
  return out;
}

namespace {

// Collects the elements of a list whose attributes precede them as siblings. `is_element` says which
// children are elements; a visibility modifier between the attributes and a tuple field's type
// belongs to that field.
template <typename Pred>
std::vector<Element> collect_elements(const Node& list, Pred&& is_element) {
  std::vector<Element> out;
  if (!list) return out;
  std::vector<Attribute> pending;
  Node visibility;
  TSTreeCursor cursor = ts_tree_cursor_new(list.raw());
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      Node c(ts_tree_cursor_current_node(&cursor), list.source());
      // The field name of a child is known to the cursor through its parent, which is why this
      // loop uses a cursor and passes the name to the predicate.
      const char* field = ts_tree_cursor_current_field_name(&cursor);
      bool inner = false;
      if (is_attribute_like(c, &inner)) {
        if (!inner) pending.push_back(make_attribute(c));
        // In a do-while loop `continue` jumps to the condition, so it still advances to the next
        // sibling.
        continue;
      }
      if (is_comment(c) || !c.named()) continue;
      if (c.is(kinds().visibility_modifier)) {
        visibility = c;
        continue;
      }
      if (!is_element(c, field)) continue;
      // A named field or a variant holds its visibility as a child, a tuple field has it as a
      // preceding sibling. For `(#[a] pub u8, u16)` the first element is `u8` with `pub` and `a`;
      // both are reset after it, so `u16` gets neither.
      if (!visibility) visibility = c.child_of_kind(kinds().visibility_modifier);
      out.push_back(Element{c, visibility, std::move(pending)});
      pending.clear();
      visibility = Node();
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

}  // namespace

// The two struct body forms need different tests. Braced fields have a node of their own, whereas
// a tuple field is just its type, known by the field name `type`. Any other body gives an empty
// list.
std::vector<Element> fields_of(const Node& body) {
  if (body.is(kinds().field_declaration_list)) {
    return collect_elements(body, [](const Node& c, const char*) { return c.is(kinds().field_declaration); });
  }
  if (body.is(kinds().ordered_field_declaration_list)) {
    return collect_elements(
        body, [](const Node&, const char* field) { return field != nullptr && std::strcmp(field, "type") == 0; });
  }
  return {};
}

std::vector<Element> variants_of(const Node& list) {
  return collect_elements(list, [](const Node& c, const char*) { return c.is(kinds().enum_variant); });
}

// Every named child that is no attribute, comment or visibility modifier counts, so `self` and
// variadic parameters are included along with the ordinary ones.
std::vector<Element> parameters_of(const Node& params) {
  return collect_elements(params, [](const Node&, const char*) { return true; });
}

std::vector<Element> generic_params_of(const Node& params) {
  return collect_elements(params, [](const Node& c, const char*) {
    const Kinds& k = kinds();
    return c.is(k.lifetime_parameter) || c.is(k.type_parameter) || c.is(k.const_parameter) || c.is(k.metavariable);
  });
}

// Finds a node's outer attributes by walking its parent's children from the start. Any sibling
// other than an attribute, comment or visibility modifier clears what was gathered, commas
// included: in `(#[a] x: u8, #[b] y: u8)` the answer for `y` is `b` alone. A node without a parent
// has none. Each call costs a walk over the siblings, so items_of suits whole lists better.
std::vector<Attribute> attributes_of(const Node& node) {
  std::vector<Attribute> pending;
  Node parent = node.parent();
  if (!parent) return pending;
  bool done = false;
  for_each_child(parent, [&](const Node& c) {
    if (done) return;
    if (c == node) {
      done = true;
      return;
    }
    bool inner = false;
    if (is_attribute_like(c, &inner)) {
      if (!inner) pending.push_back(make_attribute(c));
      return;
    }
    if (is_comment(c) || c.is(kinds().visibility_modifier)) return;
    pending.clear();
  });
  if (!done) pending.clear();
  return pending;
}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : text_(std::move(other.text_)),
      tree_(other.tree_),
      has_errors_(other.has_errors_),
      items_left_out_(other.items_left_out_),
      lease_(std::move(other.lease_)) {
  // The tree has one owner; with the pointer nulled, the destructor of the moved-from object does
  // not delete it.
  other.tree_ = nullptr;
}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  if (this != &other) {
    // The old tree is deleted while its lease is still held; the lease is replaced last, keeping
    // the order the destructor uses.
    if (tree_) ts_tree_delete(tree_);
    text_ = std::move(other.text_);
    tree_ = other.tree_;
    has_errors_ = other.has_errors_;
    items_left_out_ = other.items_left_out_;
    other.tree_ = nullptr;
    lease_ = std::move(other.lease_);
  }
  return *this;
}

SourceFile::~SourceFile() {
  if (tree_) ts_tree_delete(tree_);
  lease_.reset();  // after the tree is gone
}

// The node refers to this object's tree and to the address of its text, so it must not be used
// after the file is gone.
Node SourceFile::root() const { return Node(ts_tree_root_node(tree_), text_.data()); }

// Overwrites `unsafe` before an `extern` block, and `safe` before `fn` or `static` directly inside
// it, with spaces, so that a grammar that refuses these words can parse the rest. `unsafe extern
// "C" { safe fn f(); }` keeps its length and all offsets. Comments and strings are skipped, so the
// same words there stay as they are.
std::string blank_unsafe_extern_qualifiers(std::string_view t) {
  std::string out(t);
  size_t i = 0;
  // Depth of the `unsafe extern {` block we are in (0: none), counted in braces.
  size_t block_depth = 0, depth = 0;
  while (i < t.size()) {
    size_t j = skip_trivia(t, i);
    if (j != i) {
      i = j;
      continue;
    }
    size_t lit = skip_literal(t, i);
    if (lit != i) {
      i = lit;
      continue;
    }
    char c = t[i];
    if (c == '\'') {  // char literal or lifetime
      if (i + 2 < t.size() && t[i + 1] == '\\') {
        size_t k = i + 2;
        while (k < t.size() && t[k] != '\'' && t[k] != '\n') ++k;
        i = k + 1;
      } else if (i + 2 < t.size() && t[i + 2] == '\'') {
        // A character literal such as `'{'` is skipped whole, three bytes, so that its brace is
        // not counted. Otherwise the apostrophe is taken as the start of a lifetime and the name
        // after it is read as a word.
        i += 3;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '{') {
      ++depth;
      ++i;
      continue;
    }
    if (c == '}') {
      if (depth > 0) --depth;
      // The block ends when the depth falls below that of its contents. A stray `}` at depth 0 is
      // ignored, since the unsigned counter would wrap.
      if (block_depth != 0 && depth < block_depth) block_depth = 0;
      ++i;
      continue;
    }
    if (is_ident_byte(static_cast<unsigned char>(c)) && !(c >= '0' && c <= '9')) {
      size_t end = i;
      while (end < t.size() && is_ident_byte(static_cast<unsigned char>(t[end]))) ++end;
      std::string_view word = t.substr(i, end - i);
      if (word == "unsafe" && block_depth == 0) {
        size_t k = skip_trivia(t, end);
        if (word_at(t, k, "extern")) {
          k = skip_trivia(t, k + 6);
          size_t abi = skip_literal(t, k);
          if (abi != k) k = skip_trivia(t, abi);
          // The brace decides: `unsafe extern "C" fn f()` has `f` here and keeps its `unsafe`,
          // which is valid on a function.
          if (k < t.size() && t[k] == '{') {
            out.replace(i, 6, 6, ' ');
            // The `{` has not been read yet, so the contents will be at depth + 1. At file level
            // that is 1; a `safe` inside a deeper brace pair has depth 2 and is left alone.
            block_depth = depth + 1;
          }
        }
      } else if (word == "safe" && block_depth != 0 && depth == block_depth) {
        size_t k = skip_trivia(t, end);
        if (word_at(t, k, "fn") || word_at(t, k, "static")) out.replace(i, 4, 4, ' ');
      }
      i = end;
      continue;
    }
    ++i;
  }
  return out;
}

bool within_rust_parse_limits(std::string_view text) {
  return text.size() <= kMaxParsedRustBytes &&
         tree_sitter_languages::lines_within(text, tree_sitter_languages::kMaxParsedLineBytes);
}

namespace {

// The last token under `node` (its last child, repeatedly).
TSNode last_token(TSNode node) {
  while (ts_node_child_count(node) > 0) node = ts_node_child(node, ts_node_child_count(node) - 1);
  return node;
}

// Whether the top level of a tree with errors is still a list of items, every error inside one of
// them: no error node, no statement and no `;` of its own among them, and no item cut short (its last
// token missing, as at the end of a truncated file). Such a file is a module whose items could not
// be read; text that is not Rust at all, or is a fragment of statements, has no such list.
bool item_list_intact(const Node& root) {
  // Only asked for a file from which no item could be kept. `struct A { <error> }` alone passes:
  // its one top-level node is an item and the error is inside it. An error node or a loose
  // statement at the top level fails, as does a list without any item.
  const Kinds& k = kinds();
  if (!root.is(k.source_file)) return false;
  bool intact = true, any_item = false, after_macro = false;
  for_each_child(root, [&](const Node& c) {
    if (!intact) return;
    bool inner = false;
    if (is_attribute_like(c, &inner) || is_comment(c) || c.is(k.shebang) || !c.named()) return;
    // A `;` is accepted once after a macro call; any other reaches the item test below and fails
    // it.
    if (c.is(k.empty_statement) && after_macro) {
      after_macro = false;
      return;
    }
    const bool item = item_kind(c).has_value() || (c.is(k.expression_statement) && statement_macro(c));
    if (!item || ts_node_is_error(c.raw()) || ts_node_is_missing(c.raw()) || ts_node_is_missing(last_token(c.raw()))) {
      intact = false;
      return;
    }
    any_item = true;
    after_macro = c.is(k.macro_invocation);
  });
  return intact && any_item;
}

}  // namespace

// Parses a file and keeps what can be read. Gives nullopt when the text exceeds the limits, when
// the parser yields no tree, when an item list breaks the rules, or when errors leave neither an
// item nor an intact list. A byte order mark is cut off first, so offsets count from the byte
// after it.
std::optional<SourceFile> parse_module(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!within_rust_parse_limits(text)) return std::nullopt;
  // Held by the file while its tree lives.
  auto lease = std::make_unique<tree_sitter_languages::ParseLease>(text.size());
  TSParser* parser = thread_parser();
  auto length = static_cast<uint32_t>(text.size());
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), length);
  if (tree == nullptr) return std::nullopt;
  if (ts_node_has_error(ts_tree_root_node(tree))) {
    std::string blanked = blank_unsafe_extern_qualifiers(text);
    // With nothing blanked a second parse would give the same tree, so it is skipped.
    if (blanked != text) {
      if (TSTree* retry = ts_parser_parse_string(parser, nullptr, blanked.data(), length)) {
        // The retry's offsets index the original text too: it only overwrote bytes in place.
        if (!ts_node_has_error(ts_tree_root_node(retry))) {
          ts_tree_delete(tree);
          tree = retry;
        } else {
          ts_tree_delete(retry);
        }
      }
    }
  }
  // From here the file owns the tree, so the early returns below free it through the destructor.
  SourceFile file(std::string(text), tree);
  file.lease_ = std::move(lease);
  Node root = file.root();
  // A root that is itself an error node still holds the items the grammar did take, as its children.
  if (!items_are_valid(root, file.items_left_out_)) return std::nullopt;
  file.has_errors_ = ts_node_has_error(root.raw());
  if (file.has_errors_ && file.items().empty() && !item_list_intact(root)) return std::nullopt;
  return file;
}

// Tells whether a text is a run of statements and not a module, such as `let a = 1; a + 1`. Each
// top-level node must be a `let` or an expression statement, apart from comments, attributes, the
// shebang and stray `;`. A `m!(..);` counts as an item and makes the answer false, and so does a
// text with no statement.
bool is_statement_fragment(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!within_rust_parse_limits(text)) return false;
  tree_sitter_languages::ParseLease lease(text.size());
  TSTree* tree = ts_parser_parse_string(thread_parser(), nullptr, text.data(), static_cast<uint32_t>(text.size()));
  if (tree == nullptr) return false;
  const Kinds& k = kinds();
  Node root(ts_tree_root_node(tree), text.data());
  std::vector<Node> statements;
  bool other = !root.is(k.source_file);
  for_each_child(root, [&](const Node& c) {
    bool inner = false;
    if (is_comment(c) || is_attribute_like(c, &inner) || c.is(k.shebang) || c.is(k.empty_statement)) return;
    if ((c.is(k.expression_statement) || c.is(k.let_declaration)) && !statement_macro(c))
      statements.push_back(c);
    else
      other = true;
  });
  bool fragment = !other && !statements.empty();
  // Only the last statement may hold an error, and only the `;` missing after its expression: an
  // included expression has none.
  for (size_t i = 0; fragment && i < statements.size(); ++i) {
    const Node& s = statements[i];
    if (!ts_node_has_error(s.raw())) continue;
    const uint32_t n = s.child_count();
    const TSNode last = ts_node_child(s.raw(), n == 0 ? 0 : n - 1);
    // All conditions must hold: it is the last statement, something stands before the missing
    // token, and that token is punctuation. The loop after it then requires the earlier children
    // to be free of errors.
    fragment = i + 1 == statements.size() && n >= 2 && ts_node_is_missing(last) && !ts_node_is_named(last);
    for (uint32_t c = 0; fragment && c + 1 < n; ++c) fragment = !ts_node_has_error(ts_node_child(s.raw(), c));
  }
  // The nodes above point into this tree, so it is deleted after their last use; the lease, a
  // local, is released later, on return.
  ts_tree_delete(tree);
  return fragment;
}

// Stricter than parse_module: a file with errors and no readable item is refused even when its top
// level is an intact item list. An empty file without errors is accepted.
std::optional<SourceFile> parse(std::string_view text) {
  std::optional<SourceFile> file = parse_module(text);
  if (file && file->has_errors() && file->items().empty()) return std::nullopt;
  return file;
}

bool parses_cleanly(std::string_view text) {
  std::optional<SourceFile> file = parse(text);
  return file && !file->has_errors();
}

// Byte and C strings can share these node kinds, so the first byte decides: `"a"` and `r#"a"#`
// pass, `b"a"` and `c"a"` do not.
bool is_str_literal(const Node& node) {
  if (!node.is(kinds().string_literal) && !node.is(kinds().raw_string_literal)) return false;
  std::string_view t = node.text();
  return !t.empty() && (t[0] == '"' || t[0] == 'r');
}

// Returns the value of a plain or raw string literal, given with its quotes. Prefixes other than
// `r`, unknown escapes and a missing closing quote give nullopt. Raw strings return the bytes
// between the delimiters with no escape handling.
std::optional<std::string> decode_string_literal(std::string_view lit) {
  if (lit.empty()) return std::nullopt;
  if (lit[0] == 'r') {
    size_t k = 1, hashes = 0;
    while (k < lit.size() && lit[k] == '#') {
      ++hashes;
      ++k;
    }
    if (k >= lit.size() || lit[k] != '"') return std::nullopt;
    size_t start = k + 1;
    for (size_t e = start; e < lit.size(); ++e) {
      if (lit[e] != '"') continue;
      size_t h = 0;
      while (h < hashes && e + 1 + h < lit.size() && lit[e + 1 + h] == '#') ++h;
      if (h == hashes) return std::string(lit.substr(start, e - start));
    }
    return std::nullopt;
  }
  if (lit[0] != '"') return std::nullopt;
  std::string out;
  size_t i = 1;
  while (i < lit.size()) {
    char c = lit[i];
    if (c == '"') return out;  // anything after the quote is a suffix
    if (c == '\r' && i + 1 < lit.size() && lit[i + 1] == '\n') {
      out += '\n';
      i += 2;
      continue;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= lit.size()) return std::nullopt;
    char e = lit[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '0': out += '\0'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'x': {
        if (i + 2 > lit.size()) return std::nullopt;
        int hi = hex_value(lit[i]), lo = hex_value(lit[i + 1]);
        // `\x` takes exactly two digits and at most 7F, as a larger value would not be one ASCII
        // byte. `\x41` gives 4 * 16 + 1 = 65, the letter A.
        if (hi < 0 || lo < 0 || hi > 7) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      case 'u': {
        if (i >= lit.size() || lit[i] != '{') return std::nullopt;
        ++i;
        uint32_t cp = 0;
        int digits = 0;
        while (i < lit.size() && lit[i] != '}') {
          if (lit[i] == '_' && digits > 0) {
            ++i;
            continue;
          }
          int v = hex_value(lit[i]);
          // Six digits at most, which also keeps `cp` within 0xFFFFFF, far from overflowing 32
          // bits.
          if (v < 0 || ++digits > 6) return std::nullopt;
          cp = cp * 16 + static_cast<uint32_t>(v);
          ++i;
        }
        if (i >= lit.size() || digits == 0) return std::nullopt;
        ++i;
        // Surrogates and values above 10FFFF are not Unicode scalar values and have no valid UTF-8
        // form.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        text::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      case '\n':
      case '\r': {
        // A backslash at the end of a line drops the line break and the next line's indentation.
        if (e == '\r' && (i >= lit.size() || lit[i] != '\n')) return std::nullopt;
        // Blank lines are swallowed as well, since line breaks are in the skipped set; the text
        // resumes at the next byte that is none of these four.
        while (i < lit.size() && (lit[i] == ' ' || lit[i] == '\t' || lit[i] == '\n' || lit[i] == '\r')) {
          ++i;
        }
        break;
      }
      default: return std::nullopt;
    }
  }
  // The text ended before a closing quote was found.
  return std::nullopt;
}

}  // namespace vellix::analyze::syntax
