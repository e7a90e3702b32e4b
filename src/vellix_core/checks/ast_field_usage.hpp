// ast_field_usage: the statement field usage check. A statement struct of the analysed query
// language (`Struct` with `stmt_fields`) is dispatched to its executor handler (`DispatchesTo` to a
// `Function` with `read_fields`); a field the parser fills but the handler never reads is reported,
// unless the field carries an `@ast-unused(...)` reason. A handler that reads "*" passes the whole
// statement on and counts as reading everything. Works on the graph alone and cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/graph/graph.hpp"

namespace vellix::ast_field_usage {

// One statement struct and handler pair with unread fields.
struct StmtFieldUsageFinding {
  std::string struct_id;
  std::string struct_name;  // struct_id after its last "::"
  std::string struct_file;
  uint64_t struct_line = 0;
  std::string handler_id;
  std::string handler_name;  // handler_id after its last "::"
  std::string handler_file;
  uint64_t handler_line = 0;
  std::vector<std::string> unread_fields;  // in the struct's `stmt_fields` order
  friend bool operator==(const StmtFieldUsageFinding&, const StmtFieldUsageFinding&) = default;
};

struct StmtFieldUsageReport {
  // By struct_id (byte order); pairs of one struct keep their relation order.
  std::vector<StmtFieldUsageFinding> findings;
  uint64_t inspected = 0;          // struct-with-fields -> function pairs, over-approximated ones included
  uint64_t over_approximated = 0;  // of those, the pairs whose handler reads "*"
  friend bool operator==(const StmtFieldUsageReport&, const StmtFieldUsageReport&) = default;
};

// The part of an entity id after its last "::" (the whole id when there is none).
std::string_view short_name(std::string_view id);

// Every `DispatchesTo` relation of the graph in relation order; any pair that does not lead from
// a struct with statement fields to a function is passed over without being counted.
StmtFieldUsageReport check_stmt_field_usage(const graph::EntityGraph& graph);

}  // namespace vellix::ast_field_usage
