// Small hand-built graphs: entities by id, kind and description, relations by their ids.
#pragma once

#include <gtest/gtest.h>

#include <string>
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

}  // namespace vellix::testing
