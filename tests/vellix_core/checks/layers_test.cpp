// The layer policy check over fake policy loaders: skip reasons and the policy file shown, claims
// and duplicates, the level and allowed-deps rules, what is counted, the unknown-layer error, the
// grouped findings with their fix advice, and the JSON of the report.
#include "vellix_core/checks/layers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/registries/manage/invariants.hpp"

namespace vellix::graph::layers {
namespace {

using model::EntityKind;
using model::Relation;
using model::RelationKind;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;

// With allowed left out, the layer permits no dependency on another layer, so most cases name only
// the crates and the level.
LayerSpec layer(std::string name, int64_t level, std::vector<std::string> crates,
                std::vector<std::string> allowed = {}) {
  return LayerSpec{std::move(name), level, std::move(crates), std::move(allowed)};
}

// Stands in for reading a policy from disk: the path is ignored and the same layers come back on
// each call. The lambda is not mutable, so its captured vector is const and the return copies it,
// which leaves the loader usable more than once.
LayerPolicyLoader fixed(std::vector<LayerSpec> layers) {
  return [layers = std::move(layers)](const std::filesystem::path&) -> Result<std::vector<LayerSpec>, std::string> {
    return layers;
  };
}

// Crates by id and CrateDependsOn edges by (from id, to id).
EntityGraph crate_graph(const std::vector<std::string>& ids,
                        const std::vector<std::pair<std::string, std::string>>& deps,
                        const std::vector<Relation>& others = {}) {
  std::vector<model::Entity> entities;
  for (const std::string& id : ids) entities.push_back(graph_entity(id, EntityKind::Crate));
  // The extra relations go in ahead of the dependency edges, so a test can mix in other relation
  // kinds without touching deps.
  std::vector<Relation> relations = others;
  for (const auto& [from, to] : deps) relations.push_back(Relation{from, to, RelationKind::CrateDependsOn});
  return make_graph(std::move(entities), relations);
}

// GoogleTest builds a new fixture object for each TEST_F, so each test starts with its own TempDir
// and policy files written by one test cannot change the skip reason seen by another.
class LayerCheck : public ::testing::Test {
 protected:
  // For policies that are expected to load and validate. It uses EXPECT because ASSERT needs a
  // function returning void; on an error the test is marked failed and goes on with a default
  // result. The error text is only evaluated when the expectation fails. Tests that expect an
  // error call check_layers directly instead.
  LayerCheckResult check(const EntityGraph& graph, std::vector<LayerSpec> layers) const {
    auto result = check_layers(dir_.path(), graph, fixed(std::move(layers)));
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? *std::move(result) : LayerCheckResult{};
  }
  vellix::testing::TempDir dir_;
};

TEST_F(LayerCheck, SkipReasonsAndThePolicyFileShown) {
  const EntityGraph graph = crate_graph({"crate::a"}, {});
  // The loader yields no layers in all three stages of this test; only the files present in dir_
  // differ, and they alone decide the reason and the path reported.
  const LayerCheckResult none = check(graph, {});
  EXPECT_TRUE(none.skipped);
  EXPECT_EQ(none.skipped_reason, "no layer policy configured");
  EXPECT_EQ(none.layers_file, dir_ / "vellix.toml");
  EXPECT_TRUE(none.unassigned_crates.empty());
  // The graph does hold one crate, so the zero shows that a skipped check reports no counts, just
  // as it lists no unassigned crate above.
  EXPECT_EQ(none.total_crates_in_graph, 0u);
  const LayerReport report = layer_findings(none);
  EXPECT_TRUE(report.clean);
  EXPECT_TRUE(report.findings.empty());

  // The content has no layers in it and is not what the fake loader returns; the file existing is
  // enough to change the reason from "not configured" to "no entries".
  dir_.write("vellix.toml", "[package]\n");
  const LayerCheckResult legacy = check(graph, {});
  EXPECT_EQ(legacy.skipped_reason, "layer policy has no entries");
  EXPECT_EQ(legacy.layers_file, dir_ / "vellix.toml");

  // vellix.toml is still there from the previous step, so this also pins precedence: with both
  // files present, the managed registry is the one shown.
  dir_.write(".vellix/registries/layers.vx", "");
  const LayerCheckResult managed = check(graph, {});
  EXPECT_EQ(managed.skipped_reason, "layer policy has no entries");
  EXPECT_EQ(managed.layers_file, dir_ / ".vellix/registries/layers.vx");
  EXPECT_TRUE(layer_findings(managed).clean);
}

TEST_F(LayerCheck, LoaderErrorsPassThroughUnchanged) {
  const EntityGraph graph;
  const LayerPolicyLoader failing = [](const std::filesystem::path&) -> Result<std::vector<LayerSpec>, std::string> {
    return Err(std::string("registry layers: invalid payload: missing field `layer`"));
  };
  auto result = check_layers(dir_.path(), graph, failing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "registry layers: invalid payload: missing field `layer`");
}

TEST_F(LayerCheck, UnknownAllowedLayerIsTheFirstOneInLayerThenListOrder) {
  const EntityGraph graph = crate_graph({"a"}, {});
  // Three names are unknown here: ghost, zz and nope. Only ghost is reported, being first in the
  // first layer's list. The graph has no edges, so the names are validated even when no dependency
  // would use them.
  auto result =
      check_layers(dir_.path(), graph, fixed({layer("core", 0, {"a"}, {"ghost", "zz"}), layer("ui", 1, {}, {"nope"})}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "layer 'core' references unknown layer 'ghost' in allowed_deps");
}

TEST_F(LayerCheck, FirstClaimKeepsADuplicateCrate) {
  // x is claimed by A (level 0) and B (level 1); as a crate of A its edge to b (in B) goes upward.
  const EntityGraph graph = crate_graph({"x", "b"}, {{"x", "b"}});
  // B lists x after b, yet the claimants are reported in layer order, A then B.
  const LayerCheckResult r = check(graph, {layer("A", 0, {"x"}), layer("B", 1, {"b", "x"})});
  ASSERT_EQ(r.duplicate_assignments.size(), 1u);
  EXPECT_EQ(r.duplicate_assignments[0], (DuplicateAssignment{"x", {"A", "B"}}));
  EXPECT_TRUE(r.unassigned_crates.empty());
  // This is what proves the first claim wins: had x gone to B, the edge would stay inside one
  // layer and nothing would be forbidden.
  EXPECT_EQ(r.forbidden_edges, (std::vector<ForbiddenEdge>{{"x", "A", "b", "B", true}}));
  // x counts once in spite of its two claims, so x and b give 2.
  EXPECT_EQ(r.total_crates_assigned, 2u);
  const LayerReport report = layer_findings(r);
  ASSERT_EQ(report.findings.size(), 2u);
  EXPECT_EQ(report.findings[0].category, "duplicate_assignment");
  EXPECT_EQ(report.findings[0].message, "crate `x` is assigned to multiple layers: [\"A\", \"B\"]");
  EXPECT_EQ(report.findings[0].remediation_block.example_fix, "Assign the crate to exactly one layer.");
}

// The last field of each expected ForbiddenEdge is true when the edge points to a higher level and
// false when the target is merely absent from allowed_deps. Crate names appear there without the
// "crate::" prefix that the graph ids carry.
struct EdgeCase {
  std::string name;
  std::vector<LayerSpec> layers;
  std::vector<ForbiddenEdge> forbidden;
};

TEST_F(LayerCheck, LevelsAndAllowedDeps) {
  // One edge, core crate a -> ui crate b, under different policies.
  const EntityGraph graph = crate_graph({"crate::a", "crate::b"}, {{"crate::a", "crate::b"}});
  // An upward edge is forbidden whatever allowed_deps says, while a downward or same-level edge
  // between different layers needs the target listed. In the negative case, -5 to 3 is upward;
  // compared as unsigned, -5 would be the larger value and the flag would come out false.
  const std::vector<EdgeCase> cases = {
      {"upward even when allowed",
       {layer("core", 0, {"a"}, {"ui"}), layer("ui", 1, {"b"})},
       {{"a", "core", "b", "ui", true}}},
      {"downward without allowed_deps",
       {layer("ui", 0, {"b"}), layer("app", 1, {"a"})},
       {{"a", "app", "b", "ui", false}}},
      {"downward through allowed_deps", {layer("ui", 0, {"b"}), layer("app", 1, {"a"}, {"ui"})}, {}},
      {"equal levels without allowed_deps",
       {layer("left", 0, {"a"}), layer("right", 0, {"b"})},
       {{"a", "left", "b", "right", false}}},
      {"equal levels through allowed_deps", {layer("left", 0, {"a"}, {"right"}), layer("right", 0, {"b"})}, {}},
      {"negative levels compare signed",
       {layer("low", -5, {"a"}), layer("high", 3, {"b"})},
       {{"a", "low", "b", "high", true}}},
      {"one layer", {layer("all", 0, {"a", "b"})}, {}},
  };
  for (const EdgeCase& c : cases) {
    const LayerCheckResult r = check(graph, c.layers);
    EXPECT_EQ(r.forbidden_edges, c.forbidden) << c.name;
    // The edge is counted whether or not it ends up forbidden.
    EXPECT_EQ(r.total_edges_checked, 1u) << c.name;
    EXPECT_EQ(r.total_crates_in_graph, 2u) << c.name;
    EXPECT_EQ(r.total_crates_assigned, 2u) << c.name;
    EXPECT_FALSE(r.skipped) << c.name;
    // Both crates are claimed exactly once and no policy crate is missing from the graph, so a
    // forbidden edge is the only thing that can make these reports unclean.
    EXPECT_EQ(layer_findings(r).clean, c.forbidden.empty()) << c.name;
  }
}

TEST_F(LayerCheck, LaterLayerOfTheSameNameIsTheOneAllowed) {
  // Two layers named "base": allowed_deps "base" means the later one, so the edge to the earlier
  // one's crate is forbidden and the edge to the later one's is allowed.
  const EntityGraph graph = crate_graph({"early", "late", "app"}, {{"app", "early"}, {"app", "late"}});
  // Both targets sit below level 2, so neither edge is upward and the outcome rests only on which
  // "base" the name resolves to.
  const LayerCheckResult r =
      check(graph, {layer("base", 0, {"early"}), layer("base", 1, {"late"}), layer("top", 2, {"app"}, {"base"})});
  EXPECT_EQ(r.forbidden_edges, (std::vector<ForbiddenEdge>{{"app", "top", "early", "base", false}}));
}

TEST_F(LayerCheck, WhatIsCheckedAndCounted) {
  // a -> b inside one layer (counted, allowed), a -> stray (unclaimed: neither), a Uses edge to b
  // (ignored), and the policy's ghost crate that the graph lacks.
  const EntityGraph graph =
      crate_graph({"crate::a", "crate::b", "crate::stray"}, {{"crate::a", "crate::b"}, {"crate::a", "crate::stray"}},
                  {Relation{"crate::b", "crate::a", RelationKind::Uses}});
  const LayerCheckResult r = check(graph, {layer("core", 0, {"a", "b", "ghost"})});
  EXPECT_EQ(r.total_edges_checked, 1u);
  EXPECT_TRUE(r.forbidden_edges.empty());
  EXPECT_EQ(r.unassigned_crates, (std::vector<std::string>{"stray"}));
  EXPECT_EQ(r.unknown_crates, (std::vector<std::string>{"ghost"}));
  // The two totals differ by stray: it is in the graph but has no layer. The ghost crate adds to
  // neither, since assigned crates are counted only when the graph has them.
  EXPECT_EQ(r.total_crates_in_graph, 3u);
  EXPECT_EQ(r.total_crates_assigned, 2u);
}

TEST(LayerCrateNames, OnlyCratesWithThePrefixRemoved) {
  const EntityGraph graph =
      make_graph({graph_entity("crate::a", EntityKind::Crate), graph_entity("b", EntityKind::Crate),
                  graph_entity("crate::crate::c", EntityKind::Crate), graph_entity("crate::m", EntityKind::Module)});
  // The prefix is stripped once, so "crate::crate::c" becomes "crate::c", and an id without it,
  // such as "b", is kept whole. The module is dropped by its kind even though its id has the
  // prefix.
  const auto names = collect_graph_crate_names(graph.entities());
  EXPECT_EQ(names, (std::unordered_set<std::string>{"a", "b", "crate::c"}));
}

TEST_F(LayerCheck, FindingsComeGroupedAndSortedWhateverTheHashOrder) {
  // Enough crates that hash order cannot happen to be sorted order.
  std::vector<std::string> ids;
  std::vector<std::string> claimed;
  // Counting down makes the insertion order differ from the sorted order too, so output that
  // merely kept graph order would fail.
  for (int i = 29; i >= 0; --i) {
    ids.push_back("u" + std::to_string(i));
    claimed.push_back("k" + std::to_string(i));
  }
  ids.push_back("z");
  ids.push_back("y");
  // This is text order, so k10 comes before k2; the checks below expect the same ordering from the
  // result.
  std::sort(claimed.begin(), claimed.end());
  const EntityGraph graph = crate_graph(ids, {{"z", "y"}});
  const LayerCheckResult r = check(
      graph, {layer("a", 0, {"dup1", "dup2", "y"}), layer("b", 1, claimed), layer("c", 2, {"dup1", "dup2", "z"})});
  EXPECT_TRUE(std::is_sorted(r.unassigned_crates.begin(), r.unassigned_crates.end()));
  EXPECT_EQ(r.unassigned_crates.size(), 30u);
  EXPECT_TRUE(std::is_sorted(r.unknown_crates.begin(), r.unknown_crates.end()));
  // The 30 k names plus dup1 and dup2, each listed once although two layers claim them. y and z
  // are in the graph and so are not unknown.
  EXPECT_EQ(r.unknown_crates.size(), 32u);
  ASSERT_EQ(r.duplicate_assignments.size(), 2u);
  EXPECT_EQ(r.duplicate_assignments[0].crate_name, "dup1");
  EXPECT_EQ(r.duplicate_assignments[1].crate_name, "dup2");

  const LayerReport report = layer_findings(r);
  // Collapses each run of equal categories to one entry. A category that came back after another
  // had started would show up twice and fail the comparison.
  std::vector<std::string> categories;
  for (const LayerFinding& f : report.findings)
    if (categories.empty() || categories.back() != f.category) categories.push_back(f.category);
  EXPECT_EQ(categories,
            (std::vector<std::string>{"unassigned_crate", "unknown_crate", "duplicate_assignment", "forbidden_edge"}));
  EXPECT_EQ(report.findings.front().message, "crate `u0` is in the graph but unassigned to any layer");
  // Indexes 0 to 29 hold the unassigned crates, so 30 is the first unknown one, and "dup1" sorts
  // ahead of the k names.
  EXPECT_EQ(report.findings[30].message, "layer policy references unknown crate `dup1`");
  EXPECT_EQ(report.findings.back().message, "z (c) -> y (a): target layer not in allowed_deps");
  EXPECT_FALSE(report.clean);
}

TEST_F(LayerCheck, ForbiddenEdgesSortByCratesAndKeepEdgeOrderForEqualPairs) {
  const EntityGraph graph = crate_graph({"b", "a", "c"}, {{"b", "c"}, {"a", "c"}, {"b", "a"}});
  // Each edge goes down (b at 2, a at 1, c at 0) and no layer has allowed_deps, so all three are
  // forbidden and only their order is under test. They are added as b>c, a>c, b>a, and must come
  // back sorted by source, then target.
  const LayerCheckResult r = check(graph, {layer("l0", 0, {"c"}), layer("l1", 1, {"a"}), layer("l2", 2, {"b"})});
  std::vector<std::string> pairs;
  for (const ForbiddenEdge& f : r.forbidden_edges) pairs.push_back(f.from_crate + ">" + f.to_crate);
  EXPECT_EQ(pairs, (std::vector<std::string>{"a>c", "b>a", "b>c"}));
}

TEST(LayerReportJson, ReportAndFindingForms) {
  // The result is filled in by hand, without running the check, so the expected JSON depends only
  // on layer_findings and the writers.
  LayerCheckResult result;
  result.layers_file = "/w/.vellix/registries/layers.vx";
  result.unassigned_crates = {"stray"};
  result.forbidden_edges = {{"a", "core", "b", "ui", true}};
  result.total_crates_in_graph = 3;
  result.total_crates_assigned = 2;
  result.total_edges_checked = 1;
  const LayerReport report = layer_findings(result);
  // The file under likely_files is relative to the workspace, while the report's own layers_file
  // keeps the full path given above.
  const std::string finding =
      "{\n"
      "  \"category\": \"forbidden_edge\",\n"
      "  \"message\": \"a (core) -> b (ui): edge points to a higher-level layer\",\n"
      "  \"remediation_block\": {\n"
      "    \"rule\": \"forbidden_edge\",\n"
      "    \"likely_files\": [\n"
      "      \".vellix/registries/layers.vx\"\n"
      "    ],\n"
      "    \"example_fix\": \"Remove the disallowed dependency, or add the target layer to the source layer's "
      "allowed_deps.\",\n"
      "    \"rerun_command\": \"vellix --workspace . check-layers --format json\",\n"
      "    \"confidence\": \"high\"\n"
      "  }\n"
      "}";
  ASSERT_EQ(report.findings.size(), 2u);
  // The unassigned crate comes first in the group order, so the forbidden edge is at index 1.
  EXPECT_EQ(write_layer_finding_json(report.findings[1]), finding);
  const std::string json = write_layer_report_json(report);
  // Only the beginning is compared, which fixes the order of the header fields and the deeper
  // indent of nested findings; the whole JSON is printed on a mismatch.
  EXPECT_TRUE(
      json.starts_with("{\n"
                       "  \"layers_file\": \"/w/.vellix/registries/layers.vx\",\n"
                       "  \"skipped\": false,\n"
                       "  \"clean\": false,\n"
                       "  \"total_crates_in_graph\": 3,\n"
                       "  \"total_crates_assigned\": 2,\n"
                       "  \"total_edges_checked\": 1,\n"
                       "  \"findings\": [\n"
                       "    {\n"
                       "      \"category\": \"unassigned_crate\",\n"))
      << json;
  EXPECT_EQ(report.findings[0].remediation_block.example_fix,
            "Assign the crate to a layer in the managed layer registry (`vellix layers ...`).");
  // The round trip through a JSON value covers the rest of the report, as far as LayerReport's
  // equality compares it.
  EXPECT_EQ(deserialize_layer_report_from_json_value(layer_report_to_json_value(report)).value(), report);
}

TEST(LayerDuplicateList, QuotesAndEscapesEachName) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "[]"},
      {{"A"}, "[\"A\"]"},
      {{"A", "B"}, "[\"A\", \"B\"]"},
      {{"say \"hi\"", "back\\slash"}, "[\"say \\\"hi\\\"\", \"back\\\\slash\"]"},
      {{"tab\there", "cr\r", "lf\n"}, "[\"tab\\there\", \"cr\\r\", \"lf\\n\"]"},
      {{std::string("\x01\x1f\x7f", 3)}, "[\"\\u{1}\\u{1f}\\u{7f}\"]"},
      {{"caf\xc3\xa9"}, "[\"caf\xc3\xa9\"]"},
  };
  for (const auto& [names, expected] : cases) EXPECT_EQ(manage::invariants::debug_list(names), expected) << expected;
}

}  // namespace
}  // namespace vellix::graph::layers
