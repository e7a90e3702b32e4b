// Stored graph snapshots written entry by entry, for the graph diff tests: the node and edge
// lists exactly as given (duplicates and foreign orders included) and stats counted from them
// unless a test sets its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::graph::testing {

inline Entity snapshot_node(std::string id, EntityKind kind = EntityKind::Function, std::string file = "src/lib.rs",
                            uint64_t line = 1) {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  e.line = line;
  return e;
}

inline RelationRecord snapshot_edge(std::string from, RelationKind kind, std::string to,
                                    std::string analyzer = "rust") {
  RelationRecord r;
  r.from = std::move(from);
  r.kind = kind;
  r.to = std::move(to);
  r.provenance.analyzer = std::move(analyzer);
  r.provenance.confidence = "high";
  r.provenance.file_path = "src/lib.rs";
  r.provenance.line = 3;
  return r;
}

// Stats counted from the lists as they stand.
inline GraphSnapshot counted(GraphSnapshot s) {
  s.stats = GraphStats{};
  s.stats.total_nodes = s.nodes.size();
  s.stats.total_edges = s.edges.size();
  for (const Entity& e : s.nodes) ++s.stats.nodes_by_kind[std::string(model::entity_kind_name(e.kind))];
  for (const RelationRecord& r : s.edges) ++s.stats.edges_by_kind[std::string(model::relation_kind_name(r.kind))];
  return s;
}

inline void write_snapshot(const std::string& path, const GraphSnapshot& s) {
  ASSERT_TRUE(vxb::write_graph_snapshot_artifact(path, s).ok()) << path;
}

}  // namespace vellix::graph::testing
