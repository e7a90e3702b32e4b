// Readers of attributes, doc comments and macro arguments. None of them fails: whatever does not
// fit the grammar a reader expects gives its empty answer (false, nothing, or what was read before
// the misfit).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellix_core/analyze/syntax/paths.hpp"
#include "vellix_core/analyze/syntax/tokens.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::analyze::syntax {

using graph::model::StmtField;
using graph::model::Visibility;

// The entity visibility a written visibility gives: `pub` → Public; `pub(crate)` and `pub(in crate)`
// → PublicCrate; every other restricted form and none (a null node) → Private.
Visibility visibility_of(const Node& visibility_modifier);

// The attribute's path; a doc comment's path is the single identifier `doc`.
struct AttributePath {
  bool leading_colon = false;
  std::vector<std::string_view> segments;
  bool is_ident(std::string_view name) const { return !leading_colon && segments.size() == 1 && segments[0] == name; }
  std::string joined() const;  // segments joined by "::", without a leading "::"
};
AttributePath attribute_path(const Attribute& attr);

// The argument list of a list attribute (`#[a(...)]`, any bracket kind), or a null node.
Node attribute_arguments(const Attribute& attr);
// The decoded string value of a name-value attribute whose path is the single identifier `name`
// and whose value is a string literal (doc comments are `doc` attributes).
std::optional<std::string> name_value_string(const Attribute& attr, std::string_view name);

// Does the list attribute name `name` as the last segment of one of its paths?
bool derive_list_names(const Attribute& attr, std::string_view name);
// The last segment of the first path in a list attribute.
std::optional<std::string> first_nested_meta_name(const Attribute& attr);
// Exactly one ordinary or raw string literal, decoded.
std::optional<std::string> single_string_argument(const TokenStream& tokens);
// The same over an attribute's argument list (nothing without one).
std::optional<std::string> single_string_argument(const Attribute& attr);
// The statement fields (`pub`, named) with their `@ast-unused(...)` reasons, in declaration order.
std::vector<StmtField> stmt_field_annotations(const std::vector<Element>& fields);

// (first non-"spec:" doc line, trimmed; spec ids in order of first occurrence).
std::pair<std::string, std::vector<std::string>> doc_and_spec_ids(const std::vector<Attribute>& attrs);
// `#[test]` (not `#[::test]`) or a path spelling `tokio::test`, with or without arguments.
bool has_test_attribute(const std::vector<Attribute>& attrs);
// The token text of a function's signature, qualifiers to where clause, white space runs folded.
std::string signature_text(const Node& function);
// `module_path` when one of its segments but the last is longer than 2 bytes and occurs in `text`.
std::optional<std::string> path_if_segment_in(std::string_view text, std::string_view module_path);

}  // namespace vellix::analyze::syntax
