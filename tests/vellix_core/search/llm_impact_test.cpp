// The impact helpers of the llm module: the blast-radius accumulator (set routing and the linear
// merge of sorted path runs, held against a full stable sort), explicit changed files, entity
// summaries and the test selection for changed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/write.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/search/llm.hpp"

namespace {

namespace g = vellix::graph;
namespace q = vellix::graph::query;
namespace llm = vellix::llm;
using g::EntityKind;
using g::RelationKind;
using q::ImpactCategory;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;

// The one-letter id "a" + k, a view of text that outlives every report of the tests (a report's
// ids are views).
std::string_view letter(unsigned k) {
  // The literal has static storage, so the returned view never dangles. k = 0 gives "a". The tests
  // stay at or below 7 (5 + rng() % 3); 26 would give an empty id and a larger k would make substr
  // throw.
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
  return kLetters.substr(k, 1);
}

// A path without steps; the trail's link serves as a tag that tells equal paths apart.
q::ImpactPath tagged_path(std::string_view id, uint64_t distance, uint32_t tag) {
  // The category is derived from the distance, so a path can't carry a pair that disagrees with
  // the sort order. The expected values further down show distance 1 in category 0, distance 3 in
  // 1 and distance 5 in 2. The id stays a view, so callers pass literals or letter().
  return q::ImpactPath{
      id, EntityKind::Function, distance, q::impact_category(distance), q::ImpactTrail{nullptr, tag}, std::nullopt};
}

using PathKey = std::tuple<int, uint64_t, std::string, uint32_t>;

// Flattens paths into tuples that gtest can compare and print. The tag is part of the key, so two
// lists match only if the same one of several equal paths survived, not merely an equal one.
std::vector<PathKey> keys(const std::vector<q::ImpactPath>& paths) {
  std::vector<PathKey> out;
  for (const q::ImpactPath& p : paths)
    out.emplace_back(static_cast<int>(p.category), p.distance, p.entity_id, p.trail.link);
  return out;
}

// The other fields keep their defaults, so merging such a report can change nothing but the
// accumulator's paths.
q::BlastRadiusReport report_with_paths(std::vector<q::ImpactPath> paths) {
  q::BlastRadiusReport report;
  report.impact_paths = std::move(paths);
  return report;
}

// Both doc kinds must land in affected_docs, and surfaces, config keys, commands and environment
// variables together in affected_interfaces. Tests and endpoints come from the report's own lists:
// the two by_kind_only ids must appear in none of the sets.
TEST(ImpactAccumulator, RoutesKindsToTheirSets) {
  q::BlastRadiusReport report;
  report.affected_crates = {"a", "b"};
  report.affected_tests = {"a::t"};
  report.affected_endpoints = {"api::x"};
  report.affected_by_kind = {
      {EntityKind::Feature, {"feature::f"}},
      {EntityKind::DesignDoc, {"doc::d"}},
      {EntityKind::DocSection, {"doc::d#s"}},
      {EntityKind::FrontendSurface, {"web::page"}},
      {EntityKind::ConfigKey, {"cfg::k"}},
      {EntityKind::CliCommand, {"cli::run"}},
      {EntityKind::EnvVar, {"env::HOME"}},
      // Collected elsewhere or not at all.
      {EntityKind::ApiEndpoint, {"api::by_kind_only"}},
      {EntityKind::Function, {"a::f"}},
      {EntityKind::SchemaField, {"schema::s"}},
      {EntityKind::TestFunction, {"a::by_kind_only"}},
  };
  llm::ImpactAccumulator acc;
  llm::merge_blast_radius(acc, report);
  // Overlaps the first report in "b" and "env::HOME" and adds ids that sort before those already
  // held, so the merge has to join the sets without repeats and not just append.
  q::BlastRadiusReport second;
  second.affected_crates = {"0first", "b"};
  second.affected_by_kind = {{EntityKind::EnvVar, {"env::A", "env::HOME"}}};
  llm::merge_blast_radius(acc, second);

  using Set = std::set<std::string>;
  EXPECT_EQ(acc.affected_crates, (Set{"0first", "a", "b"}));
  EXPECT_EQ(acc.affected_tests, (Set{"a::t"}));
  EXPECT_EQ(acc.affected_endpoints, (Set{"api::x"}));
  EXPECT_EQ(acc.affected_features, (Set{"feature::f"}));
  EXPECT_EQ(acc.affected_docs, (Set{"doc::d", "doc::d#s"}));
  EXPECT_EQ(acc.affected_interfaces, (Set{"cfg::k", "cli::run", "env::A", "env::HOME", "web::page"}));
}

// Paths order by category, then distance, then id. The tag takes no part in the order, so x at
// distance 1 with tag 3 equals the one with tag 1 and is dropped.
TEST(ImpactAccumulator, KeepsDistinctDistancesAndCollapsesEqualPathsToTheFirst) {
  llm::ImpactAccumulator acc;
  llm::merge_blast_radius(acc, report_with_paths({tagged_path("x", 1, 1), tagged_path("y", 1, 2)}));
  llm::merge_blast_radius(acc, report_with_paths({tagged_path("x", 1, 3), tagged_path("x", 3, 4)}));
  // This run arrives out of order, distance 5 before distance 3, and the merged list must still
  // come out sorted. Its x at distance 3 loses to tag 4 from the report before.
  llm::merge_blast_radius(acc, report_with_paths({tagged_path("a", 5, 5), tagged_path("x", 3, 6)}));
  const std::vector<PathKey> want = {
      {0, 1, "x", 1},  // the accumulator's path wins over the equal one merged later
      {0, 1, "y", 2},
      {1, 3, "x", 4},  // the same entity at another distance stays
      {2, 5, "a", 5},
  };
  EXPECT_EQ(keys(acc.impact_paths), want);
}

// Four ids and six distances allow 24 different paths, so up to five reports of up to 11 paths
// each repeat one another often. Tags grow in creation order and show which copy was kept.
TEST(ImpactAccumulator, LinearMergeEqualsAFullStableSort) {
  // A constant seed makes the engine yield the same numbers on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(20261217);
  for (int round = 0; round < 300; ++round) {
    llm::ImpactAccumulator acc;
    std::vector<q::ImpactPath> all;
    uint32_t tag = 0;
    const int reports = 1 + static_cast<int>(rng() % 5);
    for (int r = 0; r < reports; ++r) {
      std::vector<q::ImpactPath> paths;
      const int count = static_cast<int>(rng() % 12);
      for (int i = 0; i < count; ++i) {
        const std::string_view id = letter(rng() % 4);
        paths.push_back(tagged_path(id, rng() % 6, tag++));
      }
      // Every other round the run comes sorted, as a report's always does; otherwise as it is.
      if (round % 2 == 0) std::stable_sort(paths.begin(), paths.end(), q::impact_order);
      // Collects the runs in merge order, each as it was handed over. The stable sort below then
      // leaves the earliest merged of several equal paths in front.
      all.insert(all.end(), paths.begin(), paths.end());
      llm::merge_blast_radius(acc, report_with_paths(paths));

      // Sorts a copy, because the collected list must stay in arrival order for the next report.
      // Checking after each merge catches a wrong intermediate state that a later merge could
      // hide.
      std::vector<q::ImpactPath> expected = all;
      std::stable_sort(expected.begin(), expected.end(), q::impact_order);
      expected.erase(std::unique(expected.begin(), expected.end(),
                                 [](const q::ImpactPath& a, const q::ImpactPath& b) {
                                   // Two paths are equal when neither sorts before the other.
                                   // std::unique keeps the first of such a group, which after the
                                   // stable sort is the one merged first.
                                   return !q::impact_order(a, b) && !q::impact_order(b, a);
                                 }),
                     expected.end());
      ASSERT_EQ(keys(acc.impact_paths), keys(expected)) << "round " << round << " report " << r;
    }
  }
}

// The count may be 0, so merging an empty list must leave the accumulator as it was. Three ids and
// five distances give just 15 different paths, which makes equal paths across reports common.
TEST(ImpactAccumulator, MergingManyReportsAtOnceEqualsMergingThemInTurn) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<q::BlastRadiusReport> reports;
    uint32_t tag = 0;
    const int count = static_cast<int>(rng() % 9);
    for (int r = 0; r < count; ++r) {
      std::vector<q::ImpactPath> paths;
      const int n = static_cast<int>(rng() % 10);
      for (int i = 0; i < n; ++i) paths.push_back(tagged_path(letter(rng() % 3), rng() % 5, tag++));
      std::stable_sort(paths.begin(), paths.end(), q::impact_order);
      q::BlastRadiusReport report = report_with_paths(std::move(paths));
      report.affected_tests = {letter(rng() % 5)};
      // Features draw from f to h and the tests above from a to e, so the two sets never share an
      // id.
      report.affected_by_kind = {{EntityKind::Feature, {letter(5 + rng() % 3)}}};
      reports.push_back(std::move(report));
    }
    llm::ImpactAccumulator one_by_one;
    // Both accumulators start with the same path, copied after the seeding merge. Report tags stay
    // below 72 (eight reports of nine paths), so 999 marks the seed, which must win over any later
    // b at distance 2.
    llm::merge_blast_radius(one_by_one, report_with_paths({tagged_path("b", 2, 999)}));
    llm::ImpactAccumulator at_once = one_by_one;
    for (const q::BlastRadiusReport& report : reports) llm::merge_blast_radius(one_by_one, report);
    llm::merge_blast_radii(at_once, reports);
    ASSERT_EQ(keys(at_once.impact_paths), keys(one_by_one.impact_paths)) << "round " << round;
    EXPECT_EQ(at_once.affected_tests, one_by_one.affected_tests);
    EXPECT_EQ(at_once.affected_features, one_by_one.affected_features);
  }
}

// The path is taken as given: the backslash isn't turned into a slash and the space stays.
TEST(ExplicitChangedFile, IsAModifiedIncludedFileNamedByTheUser) {
  const vellix::git_changes::ChangedFile file = llm::explicit_changed_file("src\\odd path.rs");
  EXPECT_EQ(file.path, "src\\odd path.rs");
  EXPECT_EQ(file.status, vellix::git_changes::ChangeStatus::Modified);
  EXPECT_FALSE(file.old_path.has_value());
  EXPECT_TRUE(file.included_in_analysis);
  EXPECT_EQ(file.reason, "explicit_files");
  // Inside the raw string the two backslashes are JSON's escape for the single one in the path.
  // The absent old_path leaves no key behind rather than a null.
  EXPECT_EQ(vellix::json::to_compact(vellix::git_changes::changed_file_to_json(file)),
            R"({"path":"src\\odd path.rs","status":"modified","included_in_analysis":true,"reason":"explicit_files"})");
}

TEST(EntitySummary, BothNamesCopyTheFiveFields) {
  g::model::Entity e = graph_entity("c::m::f", EntityKind::Function, "does f", "src/m.rs");
  e.line = 7;
  // Set although the expected summary has no place for it; the five copied fields are id, kind,
  // file path, line and summary text.
  e.signature = "fn f()";
  const vellix::reports::EntitySummary want{"c::m::f", EntityKind::Function, "src/m.rs", 7, "does f"};
  EXPECT_EQ(llm::context_entity_from_entity(e), want);
  EXPECT_EQ(llm::entity_summary(e), want);
}

// near.rs reaches t::both in one Tests step; far.rs reaches it at distance 5 through a call chain.
g::EntityGraph two_file_graph() {
  // Edges name the dependent first, so impact runs against them: z::f0 to z::f1 is distance 1,
  // z::f4 is 4 and t::both is 5.
  return make_graph(
      {
          graph_entity("n::f", EntityKind::Function, "", "src/near.rs"),
          graph_entity("z::f0", EntityKind::Function, "", "src/far.rs"),
          graph_entity("z::f1", EntityKind::Function),
          graph_entity("z::f2", EntityKind::Function),
          graph_entity("z::f3", EntityKind::Function),
          graph_entity("z::f4", EntityKind::Function),
          graph_entity("t::both", EntityKind::TestFunction),
          graph_entity("t::near_only", EntityKind::TestFunction),
      },
      {
          {"t::both", "n::f", RelationKind::Tests},
          {"t::near_only", "n::f", RelationKind::Tests},
          {"z::f1", "z::f0", RelationKind::Calls},
          {"z::f2", "z::f1", RelationKind::Calls},
          {"z::f3", "z::f2", RelationKind::Calls},
          {"z::f4", "z::f3", RelationKind::Calls},
          {"t::both", "z::f4", RelationKind::Calls},
      });
}

// t::both is reachable at distance 1 from near.rs and at 5 from far.rs. Both file orders must
// report distance 1, so the result can't depend on which file is walked first.
TEST(AffectedTestsForFiles, TheNearestPathExplainsATest) {
  const g::EntityGraph graph = two_file_graph();
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{"src/near.rs", "src/far.rs"}, std::vector<std::string>{"src/far.rs", "src/near.rs"}}) {
    const llm::AffectedTestSelection selected = llm::affected_tests_for_files(graph, files, 10);
    ASSERT_EQ(selected.tests.size(), 2u);
    EXPECT_EQ(selected.total, 2u);
    EXPECT_EQ(selected.tests[0].id, "t::both");
    EXPECT_EQ(selected.tests[0].command, "cargo test --workspace -- both");
    EXPECT_EQ(selected.tests[0].rationale.reason, "directly tests a changed entity (distance 1)");
    EXPECT_EQ(selected.tests[1].id, "t::near_only");
  }
  const auto far_only = llm::affected_tests_for_files(graph, {"src/far.rs"}, 10).tests;
  ASSERT_EQ(far_only.size(), 1u);
  EXPECT_EQ(far_only[0].rationale.reason, "reached via a 5-hop broad impact path");
}

TEST(AffectedTestsForFiles, LimitsAndFallbacks) {
  const g::EntityGraph graph = two_file_graph();
  // max_items 0 counts as 1: the smallest id only.
  const auto one = llm::affected_tests_for_files(graph, {"src/near.rs"}, 0).tests;
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, "t::both");
  // File paths are compared as written: a backslash or a leading "./" names the same file to a
  // reader but matches no entity here.
  EXPECT_TRUE(llm::affected_tests_for_files(graph, {"src/none.rs", "src\\near.rs", "./src/near.rs"}, 5).tests.empty());
  EXPECT_TRUE(llm::affected_tests_for_files(graph, {}, 5).tests.empty());
}

// By id a::uses_parse would sort first, and it has a real edge at distance 1; being defined in the
// changed file still outranks both.
TEST(AffectedTestsForFiles, AChangedFilesOwnTestsComeFirst) {
  // The file's unit test calls nothing the analysis links; a test elsewhere calls the function.
  const g::EntityGraph graph = make_graph(
      {
          graph_entity("m::money::parse", EntityKind::Function, "", "src/money.rs"),
          graph_entity("m::money::tests::parses", EntityKind::TestFunction, "", "src/money.rs"),
          graph_entity("a::uses_parse", EntityKind::TestFunction, "", "src/other.rs"),
      },
      {{"a::uses_parse", "m::money::parse", RelationKind::Calls}});
  const llm::AffectedTestSelection selected = llm::affected_tests_for_files(graph, {"src/money.rs"}, 10);
  ASSERT_EQ(selected.tests.size(), 2u);
  EXPECT_EQ(selected.tests[0].id, "m::money::tests::parses");
  EXPECT_EQ(selected.tests[0].rationale.reason, "defined in a changed file");
  // Reported as a direct test edge although the graph holds no edge for this test.
  EXPECT_EQ(selected.tests[0].rationale.selection_kind, vellix::reports::SelectionKind::DirectTestEdge);
  EXPECT_EQ(selected.tests[1].id, "a::uses_parse");
  EXPECT_EQ(selected.tests[1].rationale.reason, "directly tests a changed entity (distance 1)");
  // With a cap of one, the file's own test stays and the total counts both.
  const llm::AffectedTestSelection one = llm::affected_tests_for_files(graph, {"src/money.rs"}, 1);
  ASSERT_EQ(one.tests.size(), 1u);
  EXPECT_EQ(one.tests[0].id, "m::money::tests::parses");
  // The total is counted before the cap is applied, so a caller can tell that tests were left out.
  EXPECT_EQ(one.total, 2u);
}

}  // namespace
