// Small hand-built graphs: entities by id, kind and description, relations by their ids.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/graph/graph.hpp"

namespace vellix::testing {

inline graph::model::Entity graph_entity(std::string id, graph::model::EntityKind kind, std::string description = "",
                                         std::string file = "") {
  graph::model::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.description = std::move(description);
  e.file_path = std::move(file);
  e.line = 1;
  return e;
}

inline graph::model::Entity feature_entity(std::string id, std::string description, std::string file = "") {
  return graph_entity(std::move(id), graph::model::EntityKind::Feature, std::move(description), std::move(file));
}

// Every entity and relation must be added; a refused one fails the test.
inline graph::EntityGraph make_graph(std::vector<graph::model::Entity> entities,
                                     const std::vector<graph::model::Relation>& relations = {}) {
  graph::EntityGraph g;
  for (graph::model::Entity& e : entities) EXPECT_TRUE(g.add_node(std::move(e)).ok());
  for (const graph::model::Relation& r : relations) {
    auto added = g.add_relation(r);
    EXPECT_TRUE(added.ok() && added->added()) << r.from << " -> " << r.to;
  }
  return g;
}

// The layouts a query must answer the same over: the edge lists; packed as a small graph is
// (places in node order); in walk order, as a large graph is; in orders no walk would give (the
// nodes reversed, shuffled). Lists first: a packed graph stays packed.
enum class GraphLayout { Lists, Packed, PackedWalkOrder, PackedReversed, PackedShuffled };
inline constexpr GraphLayout kGraphLayouts[] = {GraphLayout::Lists, GraphLayout::Packed, GraphLayout::PackedWalkOrder,
                                                GraphLayout::PackedReversed, GraphLayout::PackedShuffled};

inline std::string_view layout_name(GraphLayout layout) {
  switch (layout) {
    case GraphLayout::Lists: return "lists";
    case GraphLayout::Packed: return "packed";
    case GraphLayout::PackedWalkOrder: return "packed in walk order";
    case GraphLayout::PackedReversed: return "packed reversed";
    case GraphLayout::PackedShuffled: return "packed shuffled";
  }
  return "?";
}

inline void lay_out(graph::EntityGraph& g, GraphLayout layout) {
  std::vector<graph::NodeIndex> places(static_cast<std::size_t>(g.node_count()));
  std::iota(places.begin(), places.end(), graph::NodeIndex{0});
  switch (layout) {
    case GraphLayout::Lists: ASSERT_FALSE(g.adjacency_packed()) << "lists must come first"; return;
    case GraphLayout::Packed: g.pack_adjacency(); return;
    case GraphLayout::PackedWalkOrder: g.pack_adjacency_in_walk_order(); return;
    case GraphLayout::PackedReversed: std::reverse(places.begin(), places.end()); break;
    case GraphLayout::PackedShuffled: std::shuffle(places.begin(), places.end(), std::mt19937(places.size())); break;
  }
  g.pack_adjacency(places);
  ASSERT_TRUE(g.adjacency_packed());
}

}  // namespace vellix::testing
