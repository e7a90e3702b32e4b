// Dependency closures over small graphs: order, each entity once, the start never listed, both
// directions, unknown ids; and a long cycle, walked without recursion.
#include "vellix_core/graph/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellix_core/graph/graph_fixture.hpp"

namespace {

namespace g = vellix::graph;
using g::EntityKind;
using g::RelationKind;
using g::query::EdgeDirection;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;

std::vector<std::string> ids(const std::vector<const g::Entity*>& found) {
  std::vector<std::string> out;
  for (const g::Entity* e : found) out.push_back(e->id);
  return out;
}

TEST(TransitiveDependencies, Table) {
  // a -> b, a -> c (added later, so walked first), b -> d, c -> d, d -> a (cycle back to the start),
  // d -> e twice over two kinds; x is alone.
  std::vector<g::model::Entity> entities;
  for (const char* id : {"a", "b", "c", "d", "e", "x"}) entities.push_back(graph_entity(id, EntityKind::Function));
  g::EntityGraph graph = make_graph(std::move(entities), {{"a", "b", RelationKind::Calls},
                                                          {"a", "c", RelationKind::Uses},
                                                          {"b", "d", RelationKind::Calls},
                                                          {"c", "d", RelationKind::Calls},
                                                          {"d", "a", RelationKind::Calls},
                                                          {"d", "e", RelationKind::Calls},
                                                          {"d", "e", RelationKind::Uses}});
  struct Case {
    std::string id;
    EdgeDirection direction;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a", EdgeDirection::Outgoing, {"c", "b", "d", "e"}},
      {"d", EdgeDirection::Outgoing, {"e", "a", "c", "b"}},
      {"e", EdgeDirection::Outgoing, {}},
      {"e", EdgeDirection::Incoming, {"d", "c", "b", "a"}},
      {"a", EdgeDirection::Incoming, {"d", "c", "b"}},
      {"x", EdgeDirection::Incoming, {}},
      // Exact ids only: a suffix or a missing id finds nothing.
      {"::a", EdgeDirection::Outgoing, {}},
      {"zz", EdgeDirection::Outgoing, {}},
  };
  // Along the edge lists, then over packed layouts of the same graph.
  for (const vellix::testing::GraphLayout layout : vellix::testing::kGraphLayouts) {
    vellix::testing::lay_out(graph, layout);
    for (const Case& c : cases) {
      EXPECT_EQ(ids(g::query::transitive_dependencies(graph, c.id, c.direction)), c.expected)
          << c.id << (c.direction == EdgeDirection::Outgoing ? " out" : " in") << " "
          << vellix::testing::layout_name(layout);
    }
  }
}

TEST(TransitiveDependencies, LongCycleAndHub) {
  constexpr int kN = 300000;
  std::vector<g::model::Entity> entities;
  std::vector<g::model::Relation> relations;
  for (int i = 0; i < kN; ++i) {
    entities.push_back(graph_entity("n" + std::to_string(i), EntityKind::Function));
    relations.push_back({"n" + std::to_string(i), "n" + std::to_string((i + 1) % kN), RelationKind::Calls});
  }
  relations.push_back({"hub", "n5", RelationKind::Uses});
  entities.push_back(graph_entity("hub", EntityKind::Module));
  const g::EntityGraph graph = make_graph(std::move(entities), relations);
  const auto around = g::query::transitive_dependencies(graph, "n0", EdgeDirection::Outgoing);
  ASSERT_EQ(around.size(), static_cast<size_t>(kN - 1));
  EXPECT_EQ(around.front()->id, "n1");
  EXPECT_EQ(around.back()->id, "n" + std::to_string(kN - 1));
  EXPECT_EQ(g::query::transitive_dependencies(graph, "hub", EdgeDirection::Outgoing).size(), static_cast<size_t>(kN));
  const auto back = g::query::transitive_dependencies(graph, "n5", EdgeDirection::Incoming);
  ASSERT_EQ(back.size(), static_cast<size_t>(kN));  // the whole ring but n5, and the hub
  EXPECT_EQ(back.front()->id, "hub");
}

}  // namespace
