// The one path model of the Rust layer: a path written in the source (`a::b::<T>::c`, `::std::x`,
// `<T as Tr>::X`, `Fn(A) -> B`) as a list of segments, built from the several tree-sitter shapes
// (identifiers, scoped identifiers, generic types and functions, bracketed qualified types).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/syntax/tree.hpp"

namespace vellix::analyze::syntax {

struct PathSegment {
  std::string_view ident;  // as written; a raw identifier keeps its `r#`
  Node ident_node;
  Node generic_args;  // the segment's type_arguments (`<...>`), or null
  Node fn_inputs;     // `Fn(A, B) -> C` sugar: the parameters node, or null
  Node fn_output;     // ... and the return type, or null
};

struct Path {
  Node node;
  bool leading_colon = false;
  std::vector<PathSegment> segments;
  Node qself;  // `T` of `<T as Tr>::X` or `<T>::X`; the trait's segments are part of `segments`
};

// Whether `node` is (the outermost node of) a path.
bool is_path_node(const Node& node);
// The path `node` spells, or nullopt when it is not a path (a method name, a field access, ...).
std::optional<Path> path_of(const Node& node);

// The segments' identifiers joined by "::": no generic arguments, no leading "::".
std::string path_text(const Path& path);
// As above; the empty text when `node` is not a path.
std::string path_text(const Node& node);
// The name of the type an impl block is for: a path type's segments (without generic arguments;
// for `<A as B>::C` the segments of the path part) or "Unknown" for every other kind of type.
std::string type_path_text(const Node& type);

}  // namespace vellix::analyze::syntax
