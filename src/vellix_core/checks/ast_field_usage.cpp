/*
 * Finds statement struct fields that the function handling the struct never reads. It walks the
 * graph's DispatchesTo edges, compares the struct's fields with the handler's recorded reads, and
 * adds a finding for each pair with something left unread. A handler recorded as reading the whole
 * struct is counted but gives no finding, since its reads can't be told apart by field.
 */
#include "vellix_core/checks/ast_field_usage.hpp"

#include <algorithm>
#include <unordered_set>

namespace vellix::ast_field_usage {

namespace {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::RelationKind;

constexpr std::string_view kWholeStruct = "*";

// The "*" entry may stand anywhere among the read names, so the whole list is searched.
bool reads_whole_struct(const Entity& handler) {
  return std::find(handler.read_fields.begin(), handler.read_fields.end(), kWholeStruct) != handler.read_fields.end();
}

std::vector<std::string> unread_fields(const Entity& stmt, const Entity& handler) {
  // A handler reads a handful of names; a set keeps a pathological one linear all the same.
  const std::unordered_set<std::string_view> read(handler.read_fields.begin(), handler.read_fields.end());
  // Filled in the struct's own field order, so the result does not depend on the set's hashing.
  std::vector<std::string> unread;
  for (const graph::model::StmtField& field : stmt.stmt_fields) {
    // An exemption counts even when its reason text is empty.
    if (field.allow_unused_reason || read.contains(field.name)) continue;
    unread.push_back(field.name);
  }
  return unread;
}

}  // namespace

std::string_view short_name(std::string_view id) {
  // The last separator counts: "a::b::C" has it at 4, and the text from 6 is "C". An id without
  // one is returned whole. The result is a view into `id`, so callers copy it to keep it.
  const std::size_t at = id.rfind("::");
  return at == std::string_view::npos ? id : id.substr(at + 2);
}

StmtFieldUsageReport check_stmt_field_usage(const graph::EntityGraph& graph) {
  StmtFieldUsageReport report;
  for (graph::EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    const graph::EntityGraph::EdgeView edge = graph.edge(e);
    if (edge.kind != RelationKind::DispatchesTo) continue;
    const Entity& stmt = graph.entity(edge.source);
    const Entity& handler = graph.entity(edge.target);
    if (stmt.kind != EntityKind::Struct || stmt.stmt_fields.empty() || handler.kind != EntityKind::Function) continue;
    // Counted before the whole-struct test, so `inspected` includes the `over_approximated` pairs.
    ++report.inspected;
    if (reads_whole_struct(handler)) {
      ++report.over_approximated;
      continue;
    }
    std::vector<std::string> unread = unread_fields(stmt, handler);
    if (unread.empty()) continue;
    report.findings.push_back({
        .struct_id = stmt.id,
        .struct_name = std::string(short_name(stmt.id)),
        .struct_file = stmt.file_path,
        .struct_line = stmt.line,
        .handler_id = handler.id,
        .handler_name = std::string(short_name(handler.id)),
        .handler_file = handler.file_path,
        .handler_line = handler.line,
        .unread_fields = std::move(unread),
    });
  }
  // Findings arrive in edge order; the stable sort groups them by struct and keeps that order
  // among handlers of the same struct.
  std::stable_sort(
      report.findings.begin(), report.findings.end(),
      [](const StmtFieldUsageFinding& a, const StmtFieldUsageFinding& b) { return a.struct_id < b.struct_id; });
  return report;
}

}  // namespace vellix::ast_field_usage
