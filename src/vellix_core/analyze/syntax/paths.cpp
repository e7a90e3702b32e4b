// analyze::syntax — the path model built from tree-sitter nodes (one file of the layer; see paths.hpp).
// Building the path model from tree-sitter nodes.
#include "vellix_core/analyze/syntax/paths.hpp"

#include <algorithm>

namespace vellix::analyze::syntax {

namespace {

// Flattens the nested tree-sitter shapes of a Rust path into an ordered segment list and spells
// such lists as text for types and macros. is_path_node decides which outer nodes qualify, path_of
// peels one layer per turn, and the text helpers only join what it found. The two must agree on
// kinds: one accepted by the test but without a branch in the loop ends as nullopt. Identifiers
// are kept as string views, so the text behind the nodes must outlive a Path.
bool is_simple_segment(const Node& n) {
  const Kinds& k = kinds();
  return n.is(k.identifier) || n.is(k.type_identifier) || n.is(k.primitive_type) || n.is(k.self) || n.is(k.super_) ||
         n.is(k.crate) || n.is(k.metavariable) || n.is(k.field_identifier);
}

}  // namespace

bool is_path_node(const Node& n) {
  const Kinds& k = kinds();
  if (is_simple_segment(n) || n.is(k.scoped_identifier) || n.is(k.scoped_type_identifier) || n.is(k.generic_type) ||
      n.is(k.generic_type_with_turbofish)) {
    return true;
  }
  // A turbofish on a method call, `x.parse::<T>`, has a field access as its function and is no
  // path; `parse::<T>` is one.
  if (n.is(k.generic_function)) return !n.field("function").is(k.field_expression);
  // `Fn(A) -> B` names a trait and counts as a path, while the pointer type `fn(A) -> B` has no
  // trait field.
  if (n.is(k.function_type)) return !n.field("trait").null();
  return false;
}

std::optional<Path> path_of(const Node& node) {
  if (!node || !is_path_node(node)) return std::nullopt;
  const Kinds& k = kinds();
  Path path;
  path.node = node;
  // Walks from the outermost node down the `path` fields; segments come out last first.
  // Iterative: the depth of the chain is the number of segments the input wrote.
  PathSegment pending;  // arguments waiting for the next segment found (the one they belong to)
  // For `a::b::<T>::c` the loop pushes `c`, stores `<T>` in pending, pushes `b` with it, then `a`;
  // the reversal at the end restores source order.
  Node cur = node;
  while (cur) {
    if (cur.is(k.generic_type) || cur.is(k.generic_type_with_turbofish)) {
      pending.generic_args = cur.field("type_arguments");
      cur = cur.field("type");
    } else if (cur.is(k.generic_function)) {
      pending.generic_args = cur.field("type_arguments");
      cur = cur.field("function");
    } else if (cur.is(k.function_type)) {
      pending.fn_inputs = cur.field("parameters");
      pending.fn_output = cur.field("return_type");
      cur = cur.field("trait");
    } else if (cur.is(k.scoped_identifier) || cur.is(k.scoped_type_identifier)) {
      Node name = cur.field("name");
      if (!name) return std::nullopt;
      pending.ident = name.text();
      pending.ident_node = name;
      path.segments.push_back(pending);
      // Without this reset the arguments of one segment would also stick to the segment before it.
      pending = PathSegment{};
      Node prefix = cur.field("path");
      if (!prefix) {
        path.leading_colon = true;
        break;
      }
      // `<T as Tr>::X` has pushed `X` by now; `T` becomes qself and the walk goes on into `Tr`,
      // giving the segments `Tr`, `X`. `<T>::X` has nothing further to walk and keeps only `X`.
      if (prefix.is(k.bracketed_type)) {
        Node inner = prefix.first_named_child();
        if (inner.is(k.qualified_type)) {
          path.qself = inner.field("type");
          cur = inner.field("alias");
        } else {
          path.qself = inner;
          break;
        }
      } else {
        cur = prefix;
      }
    } else if (is_simple_segment(cur)) {
      pending.ident = cur.text();
      pending.ident_node = cur;
      path.segments.push_back(pending);
      break;
    } else {
      return std::nullopt;
    }
  }
  std::reverse(path.segments.begin(), path.segments.end());
  return path;
}

std::string path_text(const Path& path) {
  std::string out;
  for (const PathSegment& s : path.segments) {
    if (!out.empty()) out += "::";
    out += s.ident;
  }
  return out;
}

std::string path_text(const Node& node) {
  std::optional<Path> p = path_of(node);
  return p ? path_text(*p) : std::string();
}

// Accepts fewer kinds than is_path_node: a macro metavariable, for one, is a path there but
// "Unknown" here.
std::string type_path_text(const Node& type) {
  const Kinds& k = kinds();
  bool path_type = type.is(k.type_identifier) || type.is(k.scoped_type_identifier) || type.is(k.generic_type) ||
                   type.is(k.primitive_type) || (type.is(k.function_type) && type.field("trait"));
  if (!path_type) return "Unknown";
  std::optional<Path> p = path_of(type);
  return p ? path_text(*p) : std::string("Unknown");
}

std::string macro_path_text(const Item& item) {
  if (item.node.is(kinds().macro_definition)) return "macro_rules";
  if (!item.node.is(kinds().macro_invocation)) return std::string();
  return path_text(item.node.field("macro"));
}

Node macro_arguments(const Item& item) {
  if (!item.node.is(kinds().macro_invocation)) return Node();
  return item.node.child_of_kind(kinds().token_tree);
}

std::optional<std::string_view> macro_rules_name(const Item& item) {
  if (!item.node.is(kinds().macro_definition)) return std::nullopt;
  Node name = item.node.field("name");
  if (!name) return std::nullopt;
  return name.text();
}

}  // namespace vellix::analyze::syntax
