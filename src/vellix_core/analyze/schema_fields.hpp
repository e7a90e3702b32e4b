// analyze::schema_fields: computed and materialized fields of the graph database's labels.
//
// The workspace declares them with `ALTER LABEL L ADD COMPUTED|MATERIALIZED FIELD 'f' AS expr ...`
// statements written inside its Rust test sources (files below a nested `tests/` directory). Each
// declared field becomes a `SchemaField` entity, and everything it depends on (write triggers, or
// the properties its expression reads) another `SchemaField` entity with a `FieldDependsOn`
// relation to it. Nothing here fails or prints: unreadable files are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::analyze::schema_fields {

struct EdgeTrigger {
  std::string edge_label;
  friend bool operator==(const EdgeTrigger&, const EdgeTrigger&) = default;
};
struct PropertyTrigger {
  std::string label;
  std::string property;
  friend bool operator==(const PropertyTrigger&, const PropertyTrigger&) = default;
};
struct NodeLabelTrigger {
  std::string label;
  friend bool operator==(const NodeLabelTrigger&, const NodeLabelTrigger&) = default;
};
using WriteTrigger = std::variant<EdgeTrigger, PropertyTrigger, NodeLabelTrigger>;

struct SchemaFieldDecl {
  std::string label;
  std::string field;
  std::string expression;  // without the trailing clauses, trimmed
  std::vector<WriteTrigger> triggers;
  std::optional<std::string> refresh;  // lower case
  uint64_t line = 1;                   // in the text as read
  bool materialized = false;
  bool infer_dependencies = false;
  friend bool operator==(const SchemaFieldDecl&, const SchemaFieldDecl&) = default;
};

// Bytes before a quoted field name in which its label must appear for that occurrence to give
// the declaration's line.
inline constexpr std::size_t kLabelWindowBytes = 120;

WorkspaceAnalysis analyze_schema_fields(const std::string& root);
// The same with the workspace's ignore rules already loaded.
WorkspaceAnalysis analyze_schema_fields(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore);
// The same over the run's listing of the workspace under those rules.
WorkspaceAnalysis analyze_schema_fields(const workspace_ignore::WorkspaceIgnore& ignore, const WorkspaceFiles& listing);

// The declarations of one file's text, in statement order.
std::vector<SchemaFieldDecl> parse_schema_field_decls(std::string_view text);
// Whether a text can declare a field at all: every declaration holds the statement's first
// keyword, in capitals, as it stands in the text (joining continued lines and white space runs
// keeps a word that has neither whole).
bool text_may_declare_fields(std::string_view text);

// Offset of the first occurrence of `needle` (already upper case) in the ASCII-upper-cased
// haystack; the offset is valid in the haystack itself.
std::optional<std::size_t> find_ignore_ascii_case(std::string_view haystack, std::string_view needle);

}  // namespace vellix::analyze::schema_fields
