// graph::diff: what changed between two stored graph artifacts.
//
// The two graphs are compared as stored snapshots (no EntityGraph is built): the node and edge
// totals and the per-kind counts are copied from each artifact's stored stats, never recounted,
// and the added and removed nodes and edges come from the stored lists. A node is its id; an edge
// is the key text "{from}\t{kind}\t{to}", its provenance playing no part; within one snapshot the
// last of several entries with one identity is the one used. Nothing else is compared, so a node
// that moved to another file or an edge re-analysed by another analyzer is no change. Every list
// is capped and keeps its full length in `total`, so truncation is always visible.
//
// The comparison runs over sorted vectors of views into the two snapshots, so two graphs of a
// million entities and relations each diff in one sort and one merge apiece.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/reports.hpp"

namespace vellix::graph::diff {

struct KindDelta {
  std::string kind;  // the name as the stats map stores it
  uint64_t old = 0;
  uint64_t new_ = 0;
  int64_t delta = 0;  // new_ - old, clamped to the signed range
  friend bool operator==(const KindDelta&, const KindDelta&) = default;
};

struct DiffNode {
  std::string id;
  std::string kind;  // the EntityKind variant name
  std::string file_path;
  uint64_t line = 0;
  friend bool operator==(const DiffNode&, const DiffNode&) = default;
};

struct DiffEdge {
  std::string from;
  RelationKind relation = RelationKind::CrateDependsOn;
  std::string to;
  RelationProvenance provenance;
  friend bool operator==(const DiffEdge&, const DiffEdge&) = default;
};

struct GraphDiff {
  std::string old_path;
  std::string new_path;
  uint64_t old_nodes = 0;
  uint64_t new_nodes = 0;
  uint64_t old_edges = 0;
  uint64_t new_edges = 0;
  std::vector<KindDelta> node_kind_deltas;  // changed kinds only, by name in byte order
  std::vector<KindDelta> edge_kind_deltas;
  reports::LimitedList<DiffNode> added_nodes;  // by id in byte order
  reports::LimitedList<DiffNode> removed_nodes;
  reports::LimitedList<DiffEdge> added_edges;  // by key text in byte order
  reports::LimitedList<DiffEdge> removed_edges;
  friend bool operator==(const GraphDiff&, const GraphDiff&) = default;
};

// `after` - `before`, clamped to [INT64_MIN, INT64_MAX]: the counts come from files.
int64_t signed_delta(uint64_t before, uint64_t after);

// Reads both graph artifacts (kind graph, schema version 4), the old one first, and diffs them
// with `max_items` (0 counts as 1) per list. A file that cannot be read or decoded gives
// "failed to read {path}: {error}"; when the old one fails the new one is not read.
Result<GraphDiff, std::string> diff_graph_files(const std::string& old_path, const std::string& new_path,
                                                uint64_t max_items);

// The diff of two decoded snapshots; `max_items` is the effective cap (0 still counts as 1).
GraphDiff diff_snapshots(const GraphSnapshot& old_snapshot, const GraphSnapshot& new_snapshot,
                         const std::string& old_path, const std::string& new_path, uint64_t max_items);

// Text sections, appended to `out`: nothing for an empty list; otherwise
// "{title} (showing {shown}/{total}):", one line per kept entry —
// "  - [{kind}] {id} ({file_path}:{line})" or "  - {from} --{relation}--> {to} [{analyzer}:{confidence}]" —
// and an empty line.
void write_node_list_section(std::string_view title, const reports::LimitedList<DiffNode>& list, std::string& out);
void write_edge_list_section(std::string_view title, const reports::LimitedList<DiffEdge>& list, std::string& out);

// JSON. The element writers give value trees (members in declaration order; an edge always
// carries its provenance); write_graph_diff_json appends the whole diff as pretty (two-space
// indent) or compact text, without a newline at the end.
json::Value write_kind_delta_json(const KindDelta& delta);
json::Value write_diff_node_json(const DiffNode& node);
json::Value write_diff_edge_json(const DiffEdge& edge);
json::Value write_node_list_json(const reports::LimitedList<DiffNode>& list);
json::Value write_edge_list_json(const reports::LimitedList<DiffEdge>& list);
json::Value graph_diff_to_json_value(const GraphDiff& diff);
void write_graph_diff_json(std::string& out, const GraphDiff& diff, bool pretty = true);

}  // namespace vellix::graph::diff
