// The quality gates: kind drops against a baseline and the two structural endpoint rules.
#include "vellix_core/graph/quality.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vellix_core/graph/graph_fixture.hpp"

namespace vellix::graph::quality {
namespace {

using model::EntityKind;
using model::RelationKind;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;
using Counts = std::map<std::string, uint64_t>;

// Each row gives kind_drops a map of minimums and a map of current counts. A kind is reported only
// when its minimum is strictly greater than its count: 12 against 12 passes, 13 against 12 drops.
TEST(KindDrops, ReportsOnlyMinimumsAboveTheCurrentCount) {
  struct Case {
    const char* name;
    Counts minimums;
    Counts current;
    // Each expected drop reads kind, minimum, current count, so {"Function", 13, 12} is one short.
    // The vectors are compared element by element, so the order counts too: std::map sorts its
    // keys bytewise, which puts "C" before "a" and "b".
    std::vector<KindDrop> expected;
  };
  const std::vector<Case> cases = {
      {"equal count passes", {{"Function", 12}}, {{"Function", 12}}, {}},
      {"one short drops", {{"Function", 13}}, {{"Function", 12}}, {{"Function", 13, 12}}},
      {"absent kind counts as zero", {{"SchemaField", 4}}, {{"Function", 3}}, {{"SchemaField", 4, 0}}},
      {"kind only in the graph is ignored", {{"Function", 1}}, {{"Function", 1}, {"Feature", 9}}, {}},
      {"increase passes", {{"Calls", 2}}, {{"Calls", 7}}, {}},
      {"unknown names compare like any other",
       {{"Crate", 2}, {"Nonsense", 1}},
       {{"Crate", 1}},
       {{"Crate", 2, 1}, {"Nonsense", 1, 0}}},
      {"key order of the minimums", {{"b", 5}, {"a", 5}, {"C", 5}}, {}, {{"C", 5, 0}, {"a", 5, 0}, {"b", 5, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_drops(c.minimums, c.current), c.expected) << c.name;
}

// Four endpoints cover the handler rule: one handler, two handlers, an outgoing relation of
// another kind, and a handler relation pointing the wrong way. The three surfaces make four
// endpoint calls, of which only the one into api::b_ok lands on an endpoint.
graph::EntityGraph endpoint_graph() {
  return make_graph(
      {
          graph_entity("api::b_ok", EntityKind::ApiEndpoint),
          graph_entity("api::a_twice", EntityKind::ApiEndpoint),
          graph_entity("api::z_other_only", EntityKind::ApiEndpoint),
          graph_entity("api::m_bare", EntityKind::ApiEndpoint),
          graph_entity("h::one", EntityKind::Function),
          graph_entity("h::two", EntityKind::Function),
          graph_entity("web::call_a", EntityKind::FrontendSurface),
          graph_entity("web::call_b", EntityKind::FrontendSurface),
          graph_entity("web::call_c", EntityKind::FrontendSurface),
      },
      {
          {"api::b_ok", "h::one", RelationKind::EndpointHandler},
          {"api::a_twice", "h::one", RelationKind::EndpointHandler},
          {"api::a_twice", "h::two", RelationKind::EndpointHandler},
          {"api::z_other_only", "h::two", RelationKind::Calls},
          {"h::one", "api::m_bare", RelationKind::EndpointHandler},  // incoming only: still bare
          {"web::call_a", "h::two", RelationKind::CallsEndpoint},
          {"web::call_b", "h::two", RelationKind::CallsEndpoint},
          {"web::call_c", "h::one", RelationKind::CallsEndpoint},
          {"web::call_c", "api::b_ok", RelationKind::CallsEndpoint},
      });
}

TEST(CheckQuality, StructuralRulesWithoutBaseline) {
  const graph::EntityGraph g = endpoint_graph();
  const QualityGateReport report = check_quality(g, std::nullopt, std::nullopt);
  // api::z_other_only has an outgoing relation, but it is Calls, which does not count as a
  // handler. The ids come back sorted, although the fixture adds z_other_only before m_bare.
  EXPECT_EQ(report.endpoints_without_handlers, (std::vector<std::string>{"api::m_bare", "api::z_other_only"}));
  // One entry per relation: two calls into h::two keep it twice, and the list is byte-sorted.
  EXPECT_EQ(report.non_endpoint_call_targets, (std::vector<std::string>{"h::one", "h::two", "h::two"}));
  // With no baseline there are no minimums to compare against, so both drop lists stay empty
  // whatever the graph holds.
  EXPECT_TRUE(report.node_kind_drops.empty());
  EXPECT_TRUE(report.edge_kind_drops.empty());
  EXPECT_FALSE(report.baseline.has_value());
  // Four endpoints, two functions and three surfaces make nine nodes; the nine relations count
  // whatever their kind.
  EXPECT_EQ(report.total_nodes, 9u);
  EXPECT_EQ(report.total_edges, 9u);
  // The structural findings alone fail the report, since there are no drops here.
  EXPECT_FALSE(report.passed());
}

TEST(CheckQuality, DropsOnlyWithABaselineAndKeepsItsLabel) {
  std::vector<model::Entity> entities;
  for (int i = 0; i < 12; ++i) entities.push_back(graph_entity("f" + std::to_string(i), EntityKind::Function));
  entities.push_back(graph_entity("m", EntityKind::Module));
  const graph::EntityGraph g = make_graph(std::move(entities), {{"f0", "f1", RelationKind::Calls}});

  QualityBaseline baseline;
  // Against 12 functions and one module, Function is one short, Module just meets its minimum and
  // SchemaField is missing altogether, so two of the three are reported.
  baseline.min_nodes_by_kind = {{"Function", 13}, {"Module", 1}, {"SchemaField", 4}};
  // The single Calls relation meets its minimum; Tests has none, so it drops from 2 to 0.
  baseline.min_edges_by_kind = {{"Calls", 1}, {"Tests", 2}};
  const QualityGateReport with = check_quality(g, std::string("q.json"), baseline);
  EXPECT_EQ(with.node_kind_drops, (std::vector<KindDrop>{{"Function", 13, 12}, {"SchemaField", 4, 0}}));
  EXPECT_EQ(with.edge_kind_drops, (std::vector<KindDrop>{{"Tests", 2, 0}}));
  EXPECT_EQ(with.baseline, std::optional<std::string>("q.json"));
  // Only the drops can cause this failure, as the same graph passes below once the baseline is
  // left out.
  EXPECT_FALSE(with.passed());

  // The same graph passes without a baseline: it has no endpoints and no endpoint calls.
  const QualityGateReport without = check_quality(g, std::nullopt, std::nullopt);
  EXPECT_TRUE(without.passed());
  EXPECT_EQ(without.total_nodes, 13u);
  EXPECT_EQ(without.total_edges, 1u);
}

// A default baseline reports no drops even at zero nodes, and the label is still carried into a
// passing report.
TEST(CheckQuality, EmptyGraphPasses) {
  const graph::EntityGraph g;
  const QualityGateReport report = check_quality(g, std::string("label"), QualityBaseline{});
  EXPECT_TRUE(report.passed());
  EXPECT_EQ(report.total_nodes, 0u);
  EXPECT_EQ(report.baseline, std::optional<std::string>("label"));
}

}  // namespace
}  // namespace vellix::graph::quality
