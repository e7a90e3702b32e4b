// The change plan: direct dependents sorted into their lists, the evidence of stored provenances,
// the risk ladder, the migration steps per kind, the not-found plan and the JSON form.
#include "vellix_core/graph/change_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellix_core/graph/graph_fixture.hpp"

namespace vellix::platform::change_plan {
namespace {

using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using testing::graph_entity;
using testing::make_graph;

// Expected rationale whenever the plan finds no contract, endpoint, feature or test among the
// dependents. It goes with Medium risk, and the JSON test splices the same text into its expected
// output.
const std::string kNoTests = "no test exercises the affected entity; add coverage before merging";

// Builds a plan with an empty hint. The JSON test relies on that, because the hint member is left
// out only while the string is empty.
ChangePlanReport plan_for(const graph::EntityGraph& graph, std::string target, ChangeKind kind = ChangeKind::EditFile) {
  return build_change_plan(graph, ChangeRequest{kind, std::move(target), ""});
}

// The target "lib::f" in src/lib.rs and the given dependents, each calling it.
graph::EntityGraph target_with(std::vector<graph::model::Entity> dependents) {
  // The relations are built before the target joins the vector and before the vector is moved
  // away. Otherwise the loop would also give "lib::f" a call to itself, or read ids from a
  // moved-from vector.
  std::vector<Relation> calls;
  for (const graph::model::Entity& d : dependents) calls.push_back(Relation{d.id, "lib::f", RelationKind::Calls});
  dependents.push_back(graph_entity("lib::f", EntityKind::Function, "", "src/lib.rs"));
  return make_graph(std::move(dependents), calls);
}

// A target that exists but has no dependents still puts its own file in the files list. Its risk
// is Medium, not Low, because Low has to be earned by a covering test.
TEST(ChangePlan, NoDependents) {
  const ChangePlanReport r = plan_for(target_with({}), "lib::f");
  // The positional lists are files, tests, docs, features, contracts and endpoints, in that order.
  // The table of cases further down depends on the same order.
  EXPECT_EQ(r.affected, (PlanAffected{{"src/lib.rs"}, {}, {}, {}, {}, {}}));
  EXPECT_TRUE(r.evidence.empty());
  EXPECT_EQ(r.risk, (PlanRisk{RiskLevel::Medium, kNoTests}));
  EXPECT_EQ(r.migration_steps, (std::vector<std::string>{"Re-run the affected tests"}));
  EXPECT_EQ(r.schema_version, 1u);
}

// The callers are given as b then a and expected as a then b, so the lists are sorted and do not
// follow graph order. The target's file is sorted in with the callers' files.
TEST(ChangePlan, TwoTestCallers) {
  const ChangePlanReport r =
      plan_for(target_with({graph_entity("tests::b", EntityKind::TestFunction, "", "tests/b.rs"),
                            graph_entity("tests::a", EntityKind::TestFunction, "", "tests/a.rs")}),
               "lib::f");
  EXPECT_EQ(r.affected.tests, (std::vector<std::string>{"tests::a", "tests::b"}));
  EXPECT_EQ(r.affected.files, (std::vector<std::string>{"src/lib.rs", "tests/a.rs", "tests/b.rs"}));
  EXPECT_EQ(r.risk, (PlanRisk{RiskLevel::Low, "2 test(s) cover the affected entity"}));
}

// The ladder is checked from the top: a contract or endpoint gives High, then a feature gives
// Medium, then a test gives Low, and nothing at all gives Medium with the no-tests rationale. The
// first rung that matches also supplies the rationale, so the test beside "feature::x" is listed
// but does not lower the risk.
TEST(ChangePlan, DependentKindsAndTheRiskLadder) {
  struct Case {
    std::string name;
    std::vector<graph::model::Entity> dependents;
    PlanAffected affected;
    PlanRisk risk;
  };
  // An endpoint is counted in two lists, hence "1 contract surface(s) and 1 endpoint(s)" for one
  // entity. In the last case the dependent without a path adds an empty string, which sorts first
  // in files, and the two docs sharing design/d.md add that file once. Its four contracts are the
  // config key, command, variable and schema field; the docs do not enter the count.
  const std::vector<Case> cases = {
      {"an endpoint is a contract and an endpoint",
       {graph_entity("api::get", EntityKind::ApiEndpoint, "", "src/api.rs")},
       {{"src/api.rs", "src/lib.rs"}, {}, {}, {}, {"api::get"}, {"api::get"}},
       {RiskLevel::High, "touches 1 contract surface(s) and 1 endpoint(s); user-facing stability at risk"}},
      {"a frontend surface adds only its file",
       {graph_entity("web::page", EntityKind::FrontendSurface, "", "web/page.tsx")},
       {{"src/lib.rs", "web/page.tsx"}, {}, {}, {}, {}, {}},
       {RiskLevel::Medium, kNoTests}},
      {"a feature outranks a test",
       {graph_entity("feature::x", EntityKind::Feature, "", "docs/x.md"),
        graph_entity("tests::t", EntityKind::TestFunction, "", "tests/t.rs")},
       {{"docs/x.md", "src/lib.rs", "tests/t.rs"}, {"tests::t"}, {}, {"feature::x"}, {}, {}},
       {RiskLevel::Medium, "touches 1 feature claim(s); update feature truth"}},
      {"contracts of every kind, docs, and a dependent without a file",
       {graph_entity("cfg::port", EntityKind::ConfigKey, "", "cfg.toml"),
        graph_entity("cli::run", EntityKind::CliCommand, "", "src/cli.rs"),
        graph_entity("env::HOME", EntityKind::EnvVar), graph_entity("schema::f", EntityKind::SchemaField, "", "s.rs"),
        graph_entity("doc::d", EntityKind::DesignDoc, "", "design/d.md"),
        graph_entity("doc::d::s", EntityKind::DocSection, "", "design/d.md")},
       {{"", "cfg.toml", "design/d.md", "s.rs", "src/cli.rs", "src/lib.rs"},
        {},
        {"doc::d", "doc::d::s"},
        {},
        {"cfg::port", "cli::run", "env::HOME", "schema::f"},
        {}},
       {RiskLevel::High, "touches 4 contract surface(s) and 0 endpoint(s); user-facing stability at risk"}},
  };
  for (const Case& c : cases) {
    const ChangePlanReport r = plan_for(target_with(c.dependents), "lib::f");
    EXPECT_EQ(r.affected, c.affected) << c.name;
    EXPECT_EQ(r.risk, c.risk) << c.name;
  }
}

// The target exists here, so the counts hold only the steps of the kind itself, without the extra
// not-found line.
TEST(ChangePlan, StepsPerKind) {
  const graph::EntityGraph g = target_with({});
  const std::vector<std::pair<ChangeKind, size_t>> counts = {{ChangeKind::EditFile, 1},
                                                             {ChangeKind::RemoveSymbol, 3},
                                                             {ChangeKind::RenameSymbol, 2},
                                                             {ChangeKind::AddField, 1},
                                                             {ChangeKind::RemoveField, 2}};
  for (const auto& [kind, count] : counts)
    EXPECT_EQ(plan_for(g, "lib::f", kind).migration_steps.size(), count) << change_kind_name(kind);
  // One kind is compared in full, which also fixes the order of its steps: check the consumers
  // first, then bump the version.
  EXPECT_EQ(plan_for(g, "lib::f", ChangeKind::RemoveField).migration_steps,
            (std::vector<std::string>{"Confirm no downstream consumer reads the field",
                                      "Bump schema_version on affected artifact contract"}));
}

TEST(ChangePlan, ExactTargetOnly) {
  // "f" is the suffix of exactly one id, but the plan never resolves suffixes.
  const graph::EntityGraph g = target_with({graph_entity("tests::t", EntityKind::TestFunction, "", "tests/t.rs")});
  // The not-found message comes first and the usual rename steps still follow it, so an unknown
  // target gives 1 + 2 = 3 lines here.
  const ChangePlanReport r = plan_for(g, "f", ChangeKind::RenameSymbol);
  EXPECT_EQ(r.migration_steps,
            (std::vector<std::string>{"target `f` not found in active graph; verify the entity ID before acting",
                                      "Mechanical rename across affected files",
                                      "Add a deprecation alias for one minor version"}));
  // "tests::t" does call "lib::f", yet every list stays empty, files included, since there is no
  // entity "f" whose file could be added.
  EXPECT_EQ(r.affected, PlanAffected{});
  EXPECT_TRUE(r.evidence.empty());
  EXPECT_EQ(r.risk, (PlanRisk{RiskLevel::Medium, kNoTests}));
  // A graph with no entities takes the same path: one not-found line plus the single EditFile step
  // makes 2.
  EXPECT_EQ(plan_for(graph::EntityGraph{}, "lib::f").migration_steps.size(), 2u);
}

// Evidence has one entry per relation, while the affected lists have one per entity. "tests::t"
// reaches the target through Tests and Calls, so it gives two evidence entries but appears once in
// tests.
TEST(ChangePlan, EvidenceOnePerIncomingRelationNewestFirst) {
  graph::EntityGraph g = make_graph({graph_entity("lib::f", EntityKind::Function, "", "src/lib.rs"),
                                     graph_entity("tests::t", EntityKind::TestFunction, "", "tests/t.rs"),
                                     graph_entity("lib::g", EntityKind::Function, "", "src/lib.rs")});
  graph::model::RelationProvenance p;
  p.analyzer = "rust_syntax";
  p.confidence = "exact";
  ASSERT_TRUE(g.add_relation(Relation{"tests::t", "lib::f", RelationKind::Tests}, p).ok());
  ASSERT_TRUE(g.add_relation(Relation{"tests::t", "lib::f", RelationKind::Calls}, p).ok());
  // Added last and without a provenance, this relation must still produce evidence, and it must
  // come first. Only its source and kind are checked below.
  ASSERT_TRUE(g.add_relation(Relation{"lib::g", "lib::f", RelationKind::Calls}).ok());
  const ChangePlanReport r = plan_for(g, "lib::f");
  // Stops the test on a wrong count, so that the indexing below cannot run past the end.
  ASSERT_EQ(r.evidence.size(), 3u);
  EXPECT_EQ(r.evidence[0].from, "lib::g");
  EXPECT_EQ(r.evidence[0].kind, "Calls");
  EXPECT_EQ(r.evidence[1], (PlanEvidence{"tests::t", "lib::f", "Calls", "rust_syntax", "exact"}));
  EXPECT_EQ(r.evidence[2], (PlanEvidence{"tests::t", "lib::f", "Tests", "rust_syntax", "exact"}));
  EXPECT_EQ(r.affected.tests, (std::vector<std::string>{"tests::t"}));
  // src/lib.rs belongs to both the target and "lib::g" and is listed once.
  EXPECT_EQ(r.affected.files, (std::vector<std::string>{"src/lib.rs", "tests/t.rs"}));
}

// Hyphens and underscores are interchangeable between the words, but the match is otherwise exact:
// upper case, inner or trailing spaces, an empty string and a trailing underscore all give
// nullopt.
TEST(ChangePlan, KindNamesAndTheirHyphenForms) {
  const std::vector<std::pair<std::string, std::optional<ChangeKind>>> cases = {
      {"edit_file", ChangeKind::EditFile},
      {"edit-file", ChangeKind::EditFile},
      {"remove_symbol", ChangeKind::RemoveSymbol},
      {"rename-symbol", ChangeKind::RenameSymbol},
      {"add-field", ChangeKind::AddField},
      {"remove_field", ChangeKind::RemoveField},
      {"Rename_Symbol", std::nullopt},
      {"rename symbol", std::nullopt},
      {"rename_symbol ", std::nullopt},
      {"", std::nullopt},
      {"rename-symbol_", std::nullopt},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(parse_change_kind(text), kind) << text;
}

// The report is not const because a hint is set on it later, which lets one report cover both the
// absent and the present form.
TEST(ChangePlanJson, HintLeftOutWhenEmptyAndEveryListWritten) {
  ChangePlanReport r = plan_for(target_with({}), "lib::f", ChangeKind::AddField);
  // The whole text is compared, so member order, two-space indentation, empty lists written as []
  // and the missing final newline are all fixed.
  EXPECT_EQ(write_change_plan_json(r),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"change\": {\n"
            "    \"kind\": \"add_field\",\n"
            "    \"target\": \"lib::f\"\n"
            "  },\n"
            "  \"affected\": {\n"
            "    \"files\": [\n"
            "      \"src/lib.rs\"\n"
            "    ],\n"
            "    \"tests\": [],\n"
            "    \"docs\": [],\n"
            "    \"features\": [],\n"
            "    \"contracts\": [],\n"
            "    \"endpoints\": []\n"
            "  },\n"
            "  \"evidence\": [],\n"
            "  \"risk\": {\n"
            "    \"level\": \"medium\",\n"
            "    \"rationale\": \"" +
                kNoTests +
                "\"\n"
                "  },\n"
                "  \"migration_steps\": [\n"
                "    \"Default-initialize the field for downstream consumers\"\n"
                "  ]\n"
                "}");
  r.change.hint = "keep old name";
  const json::Value value = change_plan_report_to_json_value(r);
  EXPECT_EQ(value.as_object().find("change")->as_object().find("hint")->as_string(), "keep old name");
  // Reading the value back must give an equal report, so a new field has to be handled in both the
  // writer and the reader.
  EXPECT_EQ(deserialize_change_plan_report_from_json_value(value).value(), r);
}

}  // namespace
}  // namespace vellix::platform::change_plan
