// Change impact over hand-built graphs: test rationales by rule, affected-test entries, contract
// entities, capped lists, the combined test command, repeated and foreign-style paths, and the
// written form of the report's paths and changed-file statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/graph/impact.hpp"
#include "vellix_core/graph/preflight_report.hpp"
#include "vellix_core/search/llm.hpp"

namespace change_impact_test {

namespace g = vellix::graph;
namespace q = vellix::graph::query;
namespace impact = vellix::graph::impact;
namespace reports = vellix::reports;
using g::EntityKind;
using g::RelationKind;
using g::model::Visibility;
using reports::SelectionKind;
using vellix::record_enums::Confidence;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;

g::model::Entity entity(std::string id, EntityKind kind, std::string file = "", uint64_t line = 1,
                        Visibility visibility = Visibility::Private) {
  g::model::Entity e = graph_entity(std::move(id), kind, "", std::move(file));
  e.line = line;
  e.visibility = visibility;
  return e;
}

// Returns a pointer into the report, so the report has to outlive it, or nullptr when the entity
// was not reached.
const q::ImpactPath* path_to(const q::BlastRadiusReport& report, const std::string& id) {
  for (const q::ImpactPath& p : report.impact_paths)
    if (p.entity_id == id) return &p;
  return nullptr;
}

// Everything reached from m::f: tests at several distances, through a ConfigKey, by a Tests step
// or by calls only.
g::EntityGraph rationale_graph() {
  // Relations point from the dependent to what it uses, and the blast radius follows them
  // backwards. From m::f that puts t1, tu, g1 and cfg::k at distance 1, g2, t2 and tc at 2, g3 and
  // t3 at 3, and t4 and tb at 4.
  return make_graph(
      {
          entity("m::f", EntityKind::Function),
          entity("m::g1", EntityKind::Function),
          entity("m::g2", EntityKind::Function),
          entity("m::g3", EntityKind::Function),
          entity("cfg::k", EntityKind::ConfigKey),
          entity("m::t1", EntityKind::TestFunction),
          entity("m::tu", EntityKind::TestFunction),
          entity("m::t2", EntityKind::TestFunction),
          entity("m::t3", EntityKind::TestFunction),
          entity("m::t4", EntityKind::TestFunction),
          entity("m::tb", EntityKind::TestFunction),
          entity("m::tc", EntityKind::TestFunction),
      },
      {
          {"m::t1", "m::f", RelationKind::Tests},
          {"m::tu", "m::f", RelationKind::Uses},
          {"m::g1", "m::f", RelationKind::Calls},
          {"m::g2", "m::g1", RelationKind::Calls},
          {"m::g3", "m::g2", RelationKind::Calls},
          {"m::t2", "m::g1", RelationKind::Calls},
          {"m::t3", "m::g2", RelationKind::Uses},
          {"m::t4", "m::g3", RelationKind::Tests},
          {"m::tb", "m::g3", RelationKind::Calls},
          {"cfg::k", "m::f", RelationKind::Uses},
          {"m::tc", "cfg::k", RelationKind::Tests},
      });
}

TEST(TestRationale, WithAPathTheFirstMatchingRuleWins) {
  const g::EntityGraph graph = rationale_graph();
  // Kept in a named variable because the paths looked up below point into it.
  const q::BlastRadiusReport report = q::blast_radius_for_entity(graph, "m::f");
  // The impact_path column lists the ids from the changed entity to the test, both included, so
  // its length is the distance plus one.
  struct Case {
    const char* test;
    const char* reason;
    Confidence confidence;
    SelectionKind kind;
    std::vector<std::string> impact_path;
  };
  // Without a surface on the way the distance decides: 1 is direct and High, 2 and 3 are "likely"
  // and Medium, 4 is "broad" and Low. The kind of the last relation does not change this, as the
  // pairs t1/tu and t4/tb show.
  const std::vector<Case> cases = {
      {"m::t1",
       "directly tests a changed entity (distance 1)",
       Confidence::High,
       SelectionKind::DirectTestEdge,
       {"m::f", "m::t1"}},
      // One step, but no Tests relation: still a direct edge.
      {"m::tu",
       "directly tests a changed entity (distance 1)",
       Confidence::High,
       SelectionKind::DirectTestEdge,
       {"m::f", "m::tu"}},
      {"m::t2",
       "reached via a 2-hop likely impact path",
       Confidence::Medium,
       SelectionKind::ImpactPath,
       {"m::f", "m::g1", "m::t2"}},
      {"m::t3",
       "reached via a 3-hop likely impact path",
       Confidence::Medium,
       SelectionKind::ImpactPath,
       {"m::f", "m::g1", "m::g2", "m::t3"}},
      // A Tests step four hops out tests another entity than the changed one.
      {"m::t4",
       "reached via a 4-hop broad impact path",
       Confidence::Low,
       SelectionKind::ImpactPath,
       {"m::f", "m::g1", "m::g2", "m::g3", "m::t4"}},
      {"m::tb",
       "reached via a 4-hop broad impact path",
       Confidence::Low,
       SelectionKind::ImpactPath,
       {"m::f", "m::g1", "m::g2", "m::g3", "m::tb"}},
      // The ConfigKey on the path beats the Tests step.
      {"m::tc",
       "exercises a public surface on the impact path",
       Confidence::High,
       SelectionKind::SurfaceContract,
       {"m::f", "cfg::k", "m::tc"}},
  };
  for (const Case& c : cases) {
    const q::ImpactPath* path = path_to(report, c.test);
    // Checked before use, as a test that was not reached would give a null path and turn the case
    // into a fallback.
    ASSERT_NE(path, nullptr) << c.test;
    const reports::TestRationale r = impact::test_rationale(graph, c.test, path);
    EXPECT_EQ(r.reason, c.reason) << c.test;
    EXPECT_EQ(r.confidence, c.confidence) << c.test;
    EXPECT_EQ(r.selection_kind, c.kind) << c.test;
    EXPECT_EQ(r.impact_path, c.impact_path) << c.test;
    ASSERT_TRUE(r.evidence_edge.has_value()) << c.test;
    // The evidence is the edge next to the changed entity, not the one next to the test. For m::t4
    // it belongs to the step from m::f to m::g1, although the Tests relation is three steps
    // further on.
    EXPECT_EQ(r.evidence_edge, path->steps().front().provenance) << c.test;
  }
}

TEST(TestRationale, SurfaceIdsMissingFromTheGraphDoNotCount) {
  // A path copied out of another graph: its ConfigKey is unknown here, so it is a plain 2-hop path.
  const g::EntityGraph graph = rationale_graph();
  const q::BlastRadiusReport report = q::blast_radius_for_entity(graph, "m::f");
  const q::ImpactPath* path = path_to(report, "m::tc");
  ASSERT_NE(path, nullptr);
  // Holds the changed function and nothing else, so neither cfg::k nor the test can be looked up
  // in it.
  const g::EntityGraph other = make_graph({entity("m::f", EntityKind::Function)});
  // Entity kinds on the path are looked up in the graph that is passed in. An id it does not know
  // cannot count as a surface, and the path falls to the distance rule: two steps, so "likely".
  const reports::TestRationale r = impact::test_rationale(other, "m::tc", path);
  EXPECT_EQ(r.selection_kind, SelectionKind::ImpactPath);
  EXPECT_EQ(r.reason, "reached via a 2-hop likely impact path");
}

TEST(TestRationale, WithoutAPathAFallback) {
  const g::EntityGraph graph;
  // With no path the id is the one thing left to judge by. The letters "doc" anywhere in it, in
  // any case, pick the docs fallback, so DOCTOR matches too; "d_o_c" does not, because the letters
  // have to be adjacent.
  const std::pair<const char*, SelectionKind> cases[] = {
      {"crate::docs::renders", SelectionKind::DocsFallback},
      {"crate::tests::DoC_links", SelectionKind::DocsFallback},
      {"crate::DOCTOR", SelectionKind::DocsFallback},
      {"unit::check_parse", SelectionKind::CrateFallback},
      {"d_o_c", SelectionKind::CrateFallback},
      {"", SelectionKind::CrateFallback},
  };
  for (const auto& [id, kind] : cases) {
    const reports::TestRationale r = impact::test_rationale(graph, id, nullptr);
    EXPECT_EQ(r.selection_kind, kind) << id;
    // Both fallbacks are guesses by name or by area, hence the lowest confidence.
    EXPECT_EQ(r.confidence, Confidence::Low) << id;
    EXPECT_EQ(r.reason, kind == SelectionKind::DocsFallback
                            ? "doc-related test in an impacted area"
                            : "affected test in an impacted crate (no explicit path recorded)")
        << id;
    EXPECT_TRUE(r.impact_path.empty()) << id;
    // Evidence is an edge of the path, so without a path there is none to give.
    EXPECT_FALSE(r.evidence_edge.has_value()) << id;
  }
}

TEST(TestRationale, APathWithoutStepsIsATestOfAChangedFile) {
  const g::EntityGraph graph;
  // Distance 0 and no steps: the test is itself one of the changed entities. The rule for this
  // must come before anything that reads the first or last step, since the list is empty.
  const q::ImpactPath bare{"t", EntityKind::TestFunction, 0, q::ImpactCategory::Direct, {}, std::nullopt};
  const reports::TestRationale r = impact::test_rationale(graph, "t", &bare);
  EXPECT_EQ(r.reason, "defined in a changed file");
  EXPECT_EQ(r.selection_kind, SelectionKind::DirectTestEdge);
  EXPECT_EQ(r.confidence, Confidence::High);
  // The path is still not empty: it holds the test's own id, as start and end are the same entity.
  EXPECT_EQ(r.impact_path, std::vector<std::string>{"t"});
  EXPECT_FALSE(r.evidence_edge.has_value());
}

TEST(CombinedTestCommand, QuotesNamesAsTheSingleCommandDoes) {
  // Each id is cut to the part after its last "::". Names with shell characters are put in single
  // quotes, and a quote inside closes the string, adds an escaped quote and opens it again, so
  // it's becomes 'it'\''s'. Equal names are kept, which gives "t t", and an empty list leaves the
  // command with its trailing blank.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"a::b::t1", "a::t2"}, "cargo test --workspace -- t1 t2"},
      {{"plain"}, "cargo test --workspace -- plain"},
      {{"x::it's", "y::ok"}, "cargo test --workspace -- 'it'\\''s' ok"},
      {{"a::t", "b::t"}, "cargo test --workspace -- t t"},
      {{"m::$(id)"}, "cargo test --workspace -- '$(id)'"},
      {{}, "cargo test --workspace -- "},
  };
  for (const auto& [ids, want] : cases) EXPECT_EQ(impact::combined_test_command(ids), want);
}

TEST(ContractEntity, PublicCodeItemsAndEverySurface) {
  struct Case {
    EntityKind kind;
    Visibility visibility;
    bool contract;
  };
  // Code items count when they are fully public; crate-public is not enough. Modules, crates,
  // tests and features never count in this table, even when public. Environment variables,
  // endpoints and schema fields count whatever their visibility, since they are used from outside
  // the code.
  const Case cases[] = {
      {EntityKind::Function, Visibility::Public, true},         {EntityKind::Function, Visibility::PublicCrate, false},
      {EntityKind::Function, Visibility::Private, false},       {EntityKind::Trait, Visibility::Public, true},
      {EntityKind::EnumVariant, Visibility::Public, true},      {EntityKind::ReExport, Visibility::Public, true},
      {EntityKind::TraitImpl, Visibility::Public, true},        {EntityKind::Module, Visibility::Public, false},
      {EntityKind::Crate, Visibility::Public, false},           {EntityKind::TestFunction, Visibility::Public, false},
      {EntityKind::Feature, Visibility::Public, false},         {EntityKind::EnvVar, Visibility::Private, true},
      {EntityKind::ApiEndpoint, Visibility::PublicCrate, true}, {EntityKind::SchemaField, Visibility::Private, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(impact::is_contract_entity(entity("x", c.kind, "", 1, c.visibility)), c.contract)
        << g::model::entity_kind_name(c.kind) << " " << g::model::visibility_name(c.visibility);
  }
}

// src/a.rs defines a public function, a crate-public one and a private struct; the blast radius
// reaches tests, an endpoint, a feature, a document and interface entities.
g::EntityGraph change_graph() {
  // The order of the entities matters: they become nodes 0, 1, 2 and so on, and the test of
  // entities_of_files names those numbers. Insert new entities at the end. api::orphan has no
  // relation on purpose, and web::call leads to a function and not to an endpoint; these two feed
  // the quality counters.
  return make_graph(
      {
          entity("core::a::pub_fn", EntityKind::Function, "src/a.rs", 5, Visibility::Public),
          entity("core::a::crate_fn", EntityKind::Function, "src/a.rs", 2, Visibility::PublicCrate),
          entity("core::a::Thing", EntityKind::Struct, "src/a.rs", 5),
          entity("core::b::helper", EntityKind::Function, "src/b.rs", 1),
          entity("core::tests::t_direct", EntityKind::TestFunction, "src/tests.rs", 1),
          entity("core::tests::t_two", EntityKind::TestFunction, "src/tests.rs", 9),
          entity("core::tests::t_cfg", EntityKind::TestFunction, "src/tests.rs", 20),
          entity("env::HOME", EntityKind::EnvVar),
          entity("cfg::timeout", EntityKind::ConfigKey),
          entity("feature::x", EntityKind::Feature),
          entity("doc::design", EntityKind::DesignDoc),
          entity("api::get", EntityKind::ApiEndpoint),
          entity("api::orphan", EntityKind::ApiEndpoint),
          entity("web::call", EntityKind::FrontendSurface, "web/src/call.ts"),
          entity("crate::core", EntityKind::Crate, "Cargo.toml"),
          entity("crate::web", EntityKind::Crate, "web/Cargo.toml"),
      },
      {
          {"core::tests::t_direct", "core::a::pub_fn", RelationKind::Tests},
          {"core::b::helper", "core::a::pub_fn", RelationKind::Calls},
          {"core::tests::t_two", "core::b::helper", RelationKind::Calls},
          {"env::HOME", "core::a::crate_fn", RelationKind::Uses},
          {"cfg::timeout", "core::a::Thing", RelationKind::Uses},
          {"core::tests::t_cfg", "cfg::timeout", RelationKind::Tests},
          {"feature::x", "core::a::pub_fn", RelationKind::Uses},
          {"doc::design", "core::a::pub_fn", RelationKind::DocumentDescribes},
          {"api::get", "core::a::pub_fn", RelationKind::EndpointHandler},
          {"web::call", "core::b::helper", RelationKind::CallsEndpoint},
      });
}

// Reduces summaries to their ids, in order, so lists can be compared without spelling out the
// other fields.
std::vector<std::string> ids(const std::vector<reports::EntitySummary>& summaries) {
  std::vector<std::string> out;
  for (const auto& s : summaries) out.push_back(s.id);
  return out;
}

TEST(AnalyzeChangedFiles, OneFileFillsEveryMember) {
  const g::EntityGraph graph = change_graph();
  // The limit of 20 is above the size of every list here, so nothing is cut and the checks see
  // complete results.
  const vellix::commands::PreflightReport r = impact::analyze_changed_files(graph, {"src/a.rs"}, 20);
  using Ids = std::vector<std::string>;
  EXPECT_EQ(r.change_source, "files");
  ASSERT_EQ(r.changed_files.size(), 1u);
  EXPECT_EQ(r.changed_files[0].file, "src/a.rs");
  // By line, then id: the two at line 5 in byte order.
  EXPECT_EQ(ids(r.changed_files[0].defined_entities.items),
            (Ids{"core::a::crate_fn", "core::a::Thing", "core::a::pub_fn"}));
  // The entities defined in the file are not counted. One step away are t_direct, helper, HOME,
  // timeout, feature::x, doc::design and api::get; two steps away are t_two, t_cfg and web::call:
  // seven and three make ten.
  EXPECT_EQ(r.changed_files[0].total_affected, 10u);

  // The packages holding the reached entities' files; entities without a file add none.
  EXPECT_EQ(r.affected_crates.items, (Ids{"core", "web"}));
  // Nearest first, then by id.
  EXPECT_EQ(r.affected_tests.items, (Ids{"core::tests::t_direct", "core::tests::t_cfg", "core::tests::t_two"}));
  // api::orphan is in the graph but cannot be reached from the file, so it is missing here and
  // shows up in the quality counters below.
  EXPECT_EQ(r.affected_endpoints.items, (Ids{"api::get"}));
  EXPECT_EQ(r.affected_features.items, (Ids{"feature::x"}));
  EXPECT_EQ(r.affected_docs.items, (Ids{"doc::design"}));
  // Endpoints have their own list and are not repeated among the interfaces.
  EXPECT_EQ(r.affected_interfaces.items, (Ids{"cfg::timeout", "env::HOME", "web::call"}));
  // The public function even though nothing depends on it through a contract; not the
  // crate-public one nor the private struct; the surfaces reached whatever their visibility.
  EXPECT_EQ(r.affected_contracts.items, (Ids{"api::get", "cfg::timeout", "core::a::pub_fn", "env::HOME", "web::call"}));
  EXPECT_TRUE(r.contract_deltas.empty());
  // One path for each affected entity, which is why this agrees with total_affected for a single
  // file.
  EXPECT_EQ(r.impact_paths.total, 10u);
  EXPECT_EQ(r.impact_paths.shown, 10u);

  // Names follow the order of affected_tests, nearest first, and not the order of the graph.
  EXPECT_EQ(r.cargo_test_command, std::optional<std::string>("cargo test --workspace -- t_direct t_cfg t_two"));
  ASSERT_EQ(r.affected_test_details.items.size(), 3u);
  EXPECT_EQ(r.affected_test_details.total, 3u);
  EXPECT_EQ(r.affected_test_details.items[0].rationale.reason, "directly tests a changed entity (distance 1)");
  // t_cfg is reached over cfg::timeout, so the surface rule applies, while t_two at the same
  // distance goes through a plain function and gets the 2-hop text.
  EXPECT_EQ(r.affected_test_details.items[1].rationale.selection_kind, SelectionKind::SurfaceContract);
  EXPECT_EQ(r.affected_test_details.items[2].rationale.reason, "reached via a 2-hop likely impact path");

  // These counters look at the whole graph: api::orphan has no handler, and web::call, though it
  // carries a CallsEndpoint relation, ends at a function.
  EXPECT_EQ(r.quality.endpoints_without_handlers, 1u);
  EXPECT_EQ(r.quality.calls_without_endpoint, 1u);
  // This analysis leaves the optional parts of the report unset.
  EXPECT_FALSE(r.staleness || r.gate_status || r.affected_public_surfaces || r.next_recommended_action);
}

TEST(AnalyzeChangedFiles, WrittenMembersAreTheBytesOfTheirOwnWriters) {
  const g::EntityGraph graph = change_graph();
  // The second path is written with a backslash and matches no entity, so the impact comes from
  // src/a.rs alone. That is what allows the comparison with an accumulator fed from that one file.
  const vellix::commands::PreflightReport r = impact::analyze_changed_files(graph, {"src/a.rs", "src\\b.rs"}, 20);
  vellix::llm::ImpactAccumulator acc;
  // Builds the expected paths by the route that works on the structures directly, independent of
  // the report.
  vellix::llm::merge_blast_radius(acc, q::blast_radius_for_file(graph, "src/a.rs"));
  ASSERT_EQ(r.impact_paths.items.size(), acc.impact_paths.size());
  for (std::size_t i = 0; i < acc.impact_paths.size(); ++i) {
    std::string want;
    // The depth has to be the same as in the write_pretty call below, because it sets the
    // indentation and the texts are compared byte for byte.
    q::write_impact_path_json(acc.impact_paths[i], q::JsonText{want, 2});
    std::string got;
    vellix::json::write_pretty(got, r.impact_paths.items[i], 2);
    EXPECT_EQ(got, want) << i;
  }
  // In the whole report each path stands three containers deep (report, list, items).
  const std::string whole = vellix::commands::write_preflight_report_json(r);
  for (const q::ImpactPath& path : acc.impact_paths) {
    // Searched as a substring, so the indentation must be the one the path has inside the full
    // report, one level more than in the loop above.
    std::string want;
    q::write_impact_path_json(path, q::JsonText{want, 3});
    EXPECT_NE(whole.find(want), std::string::npos) << path.entity_id;
  }
  ASSERT_EQ(r.changed_file_statuses.size(), 2u);
  // A path that matches nothing still gets a status entry, in the order given, with the content
  // explicit_changed_file makes for it.
  EXPECT_EQ(vellix::json::to_pretty(r.changed_file_statuses[1]),
            vellix::json::to_pretty(
                vellix::git_changes::changed_file_to_json(vellix::llm::explicit_changed_file("src\\b.rs"))));
}

TEST(AnalyzeChangedFiles, CapsEveryListAndCountsLimitZeroAsOne) {
  std::vector<g::model::Entity> entities = {entity("x::f", EntityKind::Function, "src/x.rs", 3)};
  std::vector<g::model::Relation> relations;
  // Five tests directly on x::f, at the same distance, so their order is decided by id. The last
  // has no "::", which checks that its full name is used in the command.
  for (const char* t : {"a::b::t1", "a::t2", "c::t3", "c::t4", "t5"}) {
    entities.push_back(entity(t, EntityKind::TestFunction));
    relations.push_back({t, "x::f", RelationKind::Tests});
  }
  entities.push_back(entity("x::g", EntityKind::Function, "src/x.rs", 1, Visibility::Public));
  const g::EntityGraph graph = make_graph(std::move(entities), relations);

  const vellix::commands::PreflightReport two = impact::analyze_changed_files(graph, {"src/x.rs"}, 2);
  // The total is taken before the list is cut and shown after it, so a reader can tell that three
  // tests were left out.
  EXPECT_EQ(two.affected_tests.total, 5u);
  EXPECT_EQ(two.affected_tests.shown, 2u);
  EXPECT_EQ(two.affected_tests.items, (std::vector<std::string>{"a::b::t1", "a::t2"}));
  // Two, not five: the details are built from the list that has already been cut, so their total
  // counts the entries made and not the tests found.
  EXPECT_EQ(two.affected_test_details.total, 2u);
  EXPECT_EQ(two.affected_test_details.shown, 2u);
  ASSERT_EQ(two.affected_test_details.items.size(), 2u);
  EXPECT_EQ(two.affected_test_details.items[0].command, "cargo test --workspace -- t1");
  // The combined command runs the tests that are shown. Those beyond the limit are not part of it,
  // so a small limit also means a smaller test run.
  EXPECT_EQ(two.cargo_test_command, std::optional<std::string>("cargo test --workspace -- t1 t2"));
  EXPECT_EQ(two.changed_files[0].defined_entities.total, 2u);
  EXPECT_EQ(two.changed_files[0].defined_entities.shown, 2u);
  EXPECT_EQ(two.impact_paths.total, 5u);
  EXPECT_EQ(two.impact_paths.shown, 2u);

  const vellix::commands::PreflightReport all = impact::analyze_changed_files(graph, {"src/x.rs"}, 10);
  // With room for all five, the command names each of them.
  EXPECT_EQ(all.cargo_test_command, std::optional<std::string>("cargo test --workspace -- t1 t2 t3 t4 t5"));
  EXPECT_EQ(all.affected_test_details.items.back().command, "cargo test --workspace -- t5");

  const vellix::commands::PreflightReport zero = impact::analyze_changed_files(graph, {"src/x.rs"}, 0);
  // Comparing whole reports shows that the limit is raised to one for every list, not just for the
  // tests.
  EXPECT_EQ(zero, impact::analyze_changed_files(graph, {"src/x.rs"}, 1));
  EXPECT_EQ(zero.affected_tests.shown, 1u);
  EXPECT_EQ(zero.changed_files[0].defined_entities.items[0].id, "x::g");  // line 1 first
}

TEST(AnalyzeChangedFiles, RepeatedPathsCountTwiceAndForeignStylesMatchNothing) {
  const g::EntityGraph graph = change_graph();
  const vellix::commands::PreflightReport once = impact::analyze_changed_files(graph, {"src/a.rs"}, 20);
  vellix::commands::PreflightReport twice = impact::analyze_changed_files(graph, {"src/a.rs", "src/a.rs"}, 20);
  ASSERT_EQ(twice.changed_files.size(), 2u);
  ASSERT_EQ(twice.changed_file_statuses.size(), 2u);
  // Both entries are complete; the second is not marked or emptied as a repeat.
  EXPECT_EQ(twice.changed_files[0], twice.changed_files[1]);
  twice.changed_files.pop_back();
  twice.changed_file_statuses.pop_back();
  // After the extra entry is taken from the two per-path lists, nothing else differs. The repeated
  // path therefore does not double tests, contracts, paths or totals.
  EXPECT_EQ(twice, once);

  // Paths are compared as they are, without normalizing separators, letter case, a leading "./" or
  // "..". Each of these spellings could mean the same file on some system, yet none matches
  // "src/a.rs". Callers have to pass paths in the form the graph stores.
  for (const char* foreign : {"src\\a.rs", "./src/a.rs", "SRC/A.RS", "/src/a.rs", "src/../src/a.rs"}) {
    const vellix::commands::PreflightReport r = impact::analyze_changed_files(graph, {foreign}, 20);
    ASSERT_EQ(r.changed_files.size(), 1u) << foreign;
    // The path is reported just as it was given, so the caller can find its own input again.
    EXPECT_EQ(r.changed_files[0].file, foreign);
    EXPECT_EQ(r.changed_files[0].defined_entities.total, 0u) << foreign;
    EXPECT_EQ(r.changed_files[0].total_affected, 0u) << foreign;
    // The totals are unsigned, so a zero sum means that each of the four is zero.
    EXPECT_EQ(r.affected_tests.total + r.affected_crates.total + r.affected_contracts.total + r.impact_paths.total, 0u)
        << foreign;
    EXPECT_FALSE(r.cargo_test_command.has_value()) << foreign;
    // Without tests the key is written as null and not left out, which keeps the set of keys the
    // same for readers.
    EXPECT_NE(vellix::commands::write_preflight_report_json(r).find("\"cargo_test_command\": null"), std::string::npos);
  }
}

// Quality describes the graph and not the change, so the two counters are the same as for
// src/a.rs, although there is nothing to analyze.
TEST(AnalyzeChangedFiles, NoPathsStillChecksQuality) {
  const g::EntityGraph graph = change_graph();
  const vellix::commands::PreflightReport r = impact::analyze_changed_files(graph, {}, 5);
  EXPECT_TRUE(r.changed_files.empty());
  EXPECT_EQ(r.affected_tests.total, 0u);
  EXPECT_TRUE(r.affected_test_details.items.empty());
  EXPECT_FALSE(r.cargo_test_command.has_value());
  EXPECT_EQ(r.quality.endpoints_without_handlers, 1u);
  EXPECT_EQ(r.quality.calls_without_endpoint, 1u);
}

TEST(AnalyzeChangedFiles, TheShortestPathExplainsATest) {
  // near.rs reaches t::both at distance 1 and far.rs at distance 5: the nearer path explains the
  // test, whichever file comes first.
  const g::EntityGraph graph = make_graph(
      {
          entity("n::f", EntityKind::Function, "src/near.rs"),
          entity("z::f0", EntityKind::Function, "src/far.rs"),
          entity("z::f1", EntityKind::Function),
          entity("z::f2", EntityKind::Function),
          entity("z::f3", EntityKind::Function),
          entity("z::f4", EntityKind::Function),
          entity("t::both", EntityKind::TestFunction),
      },
      {
          {"t::both", "n::f", RelationKind::Tests},
          {"z::f1", "z::f0", RelationKind::Calls},
          {"z::f2", "z::f1", RelationKind::Calls},
          {"z::f3", "z::f2", RelationKind::Calls},
          {"z::f4", "z::f3", RelationKind::Calls},
          {"t::both", "z::f4", RelationKind::Calls},
      });
  // Running both orders shows that the distances are compared. An implementation that kept the
  // first path it met, or the last, would fail one of the two.
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{"src/near.rs", "src/far.rs"}, std::vector<std::string>{"src/far.rs", "src/near.rs"}}) {
    const vellix::commands::PreflightReport r = impact::analyze_changed_files(graph, files, 20);
    // The test is reached from both files but listed once.
    ASSERT_EQ(r.affected_test_details.items.size(), 1u);
    EXPECT_EQ(r.affected_test_details.items[0].rationale.reason, "directly tests a changed entity (distance 1)");
  }
}

TEST(BuildAffectedTests, WithoutPathsEveryTestFallsBack) {
  const g::EntityGraph graph;
  const std::vector<std::string> tests = {"a::docs::t", "a::t", "b::t"};
  // The empty third argument means no recorded paths, so each test is explained by its id alone.
  // The limit of 2 cuts the three tests to the first two.
  const auto entries = impact::build_affected_tests(graph, tests, {}, 2);
  ASSERT_EQ(entries.size(), 2u);
  // "a::docs::t" contains "doc" and "a::t" does not, which gives the two fallbacks side by side.
  EXPECT_EQ(entries[0].rationale.selection_kind, SelectionKind::DocsFallback);
  EXPECT_EQ(entries[1].rationale.selection_kind, SelectionKind::CrateFallback);
  EXPECT_EQ(entries[1].command, "cargo test --workspace -- t");
}

TEST(EntitiesOfFiles, OneListPerGivenPathInNodeOrder) {
  const g::EntityGraph graph = change_graph();
  // Results match the arguments by position: an unknown path gives an empty list instead of being
  // skipped, and a repeated path is answered again.
  const auto lists = impact::entities_of_files(graph, {"src/tests.rs", "none", "src/a.rs", "src/tests.rs"});
  ASSERT_EQ(lists.size(), 4u);
  // These are positions in the entity list of change_graph, counted from 0: the three tests follow
  // the three items of src/a.rs and the helper in src/b.rs.
  EXPECT_EQ(lists[0], (std::vector<g::NodeIndex>{4, 5, 6}));
  EXPECT_TRUE(lists[1].empty());
  EXPECT_EQ(lists[2], (std::vector<g::NodeIndex>{0, 1, 2}));
  EXPECT_EQ(lists[3], lists[0]);
}

}  // namespace change_impact_test
