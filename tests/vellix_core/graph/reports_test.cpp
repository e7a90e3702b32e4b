// Report shapes: exact output of the writers (golden texts) and their omission rules.
#include "vellix_core/graph/reports.hpp"

#include <gtest/gtest.h>

#include "base/json/write.hpp"
#include "vellix_core/checks/quality/missing_links.hpp"
#include "vellix_core/checks/quality/trends.hpp"
#include "vellix_core/graph/preflight_report.hpp"
#include "vellix_core/search/llm.hpp"

namespace vellix {
namespace {

using graph::model::EntityKind;
using graph::model::RelationKind;
using record_enums::GateState;
using reports::make_limited_list;

// Pins the JSON text of the report writers, down to key order and indentation, because a changed
// space or key is a changed output. Small shapes come first, then the context pack, the preflight
// report and the findings reports that are built from them. Lists cut by make_limited_list carry
// the full count beside the items shown. Required lists are written even when empty, while most
// unset optional members leave no key behind. The larger reports are also turned into a JSON
// value, read back and compared with the original.
TEST(ReportShapes, LimitedListAndGate) {
  // A limit of 0 still shows one item: three strings give total 3 and shown 1. The total is the
  // length before cutting, so a reader can tell that two are held back.
  auto l = make_limited_list(std::vector<std::string>{"a", "b", "c"}, 0);
  EXPECT_EQ(json::to_pretty(reports::limited_list_to_json_value(l)),
            "{\n  \"total\": 3,\n  \"shown\": 1,\n  \"items\": [\n    \"a\"\n  ]\n}");
  // The minimum of one applies only where there is an item to show. An empty list stays at shown 0
  // whatever the limit.
  EXPECT_EQ(json::to_compact(reports::limited_list_to_json_value(make_limited_list(std::vector<std::string>{}, 5))),
            R"({"total":0,"shown":0,"items":[]})");
  // Cutting keeps the front of the list in its given order, here 1 and 2 out of three.
  EXPECT_EQ(make_limited_list(std::vector<int>{1, 2, 3}, 2).items, (std::vector<int>{1, 2}));

  reports::GateStatus gate;
  gate.state = GateState::Skipped;
  // The first check has neither a rerun command nor a detail, and its object below ends after the
  // state. The second has both, which fixes their order.
  gate.checks = {{"preflight", GateState::Skipped, std::nullopt, std::nullopt},
                 {"staleness", GateState::Warning, "vellix rebuild", "stale"}};
  // Counters left at zero are still written. The warnings count stays 0 although one check is in
  // the warning state, so the writer prints the stored number and does not count the checks.
  EXPECT_EQ(reports::write_gate_status_json(gate),
            "{\n"
            "  \"state\": \"skipped\",\n"
            "  \"strict\": false,\n"
            "  \"blocking_findings\": 0,\n"
            "  \"warnings\": 0,\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"name\": \"preflight\",\n"
            "      \"state\": \"skipped\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"staleness\",\n"
            "      \"state\": \"warning\",\n"
            "      \"rerun_command\": \"vellix rebuild\",\n"
            "      \"detail\": \"stale\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The value form holds the same text.
  EXPECT_EQ(*reports::gate_status_to_json_value(gate).find("state"), json::Value("skipped"));
}

TEST(ReportShapes, AffectedTests) {
  // The last two members of the rationale, the impact path and the evidence edge, start out empty
  // and absent. Neither key appears in the text below.
  reports::AffectedTest t{
      "crate::tests::it_works",
      "cargo test -p crate it_works",
      {"direct test edge", record_enums::Confidence::Medium, reports::SelectionKind::CrateFallback, {}, std::nullopt}};
  const std::string text =
      "{\n"
      "  \"id\": \"crate::tests::it_works\",\n"
      "  \"command\": \"cargo test -p crate it_works\",\n"
      "  \"rationale\": {\n"
      "    \"reason\": \"direct test edge\",\n"
      "    \"confidence\": \"medium\",\n"
      "    \"selection_kind\": \"crate_fallback\"\n"
      "  }\n"
      "}";
  EXPECT_EQ(reports::write_affected_test_json(t), text);
  // The direct writer and the value form are separate routes to the same text. Holding both
  // against one string keeps them from drifting apart.
  EXPECT_EQ(json::to_pretty(reports::affected_test_to_json_value(t)), text);
  EXPECT_EQ(reports::write_affected_test_list_json({}), "[]");
  // Once filled, the two members follow selection_kind in this order. The legacy provenance has no
  // detail, so that key is left out, while fallback is written even when false.
  t.rationale.impact_path = {"a", "b"};
  t.rationale.evidence_edge = graph::model::legacy_provenance();
  EXPECT_EQ(json::to_compact(*reports::affected_test_to_json_value(t).find("rationale")),
            R"({"reason":"direct test edge","confidence":"medium","selection_kind":"crate_fallback",)"
            R"("impact_path":["a","b"],"evidence_edge":{"analyzer":"legacy","file_path":"","line":0,)"
            R"("confidence":"derived","fallback":false}})");
}

// Sets nothing but the subject, so every other member keeps its default. The full pack test starts
// from the same value and replaces the subject.
llm::ContextPack minimal_pack() {
  llm::ContextPack p;
  p.subject = {"query", "parse config"};
  return p;
}

TEST(ReportShapes, MinimalContextPack) {
  // The closing brace is indented by two spaces because the lists sit one level below the root.
  // The same text would not match a list nested deeper.
  const std::string empty_list = "{\n    \"total\": 0,\n    \"shown\": 0,\n    \"items\": []\n  }";
  std::string expected = "{\n  \"subject\": {\n    \"kind\": \"query\",\n    \"value\": \"parse config\"\n  }";
  // The order of these names is the order of the output, so moving a member in the writer means
  // moving it here. Each of the thirteen lists is written although it is empty.
  for (const char* key : {"entry_entities", "search_hits", "doc_tree_hits", "direct_dependencies",
                          "direct_reverse_dependencies", "affected_crates", "affected_tests", "affected_endpoints",
                          "affected_features", "affected_docs", "affected_interfaces", "impact_paths", "snippets"}) {
    expected += ",\n  \"" + std::string(key) + "\": " + empty_list;
  }
  // The pack ends with this number when the optional sections, such as linked_invariants and
  // staleness, are unset.
  expected += ",\n  \"total_affected\": 0\n}";
  EXPECT_EQ(llm::write_context_pack_json(minimal_pack()), expected);
}

TEST(ReportShapes, FullContextPack) {
  llm::ContextPack p = minimal_pack();
  p.subject = {"entity", "crate::config::parse"};
  p.entry_entities = make_limited_list(
      std::vector<reports::EntitySummary>{{"crate::config::parse", EntityKind::Function, "src/config.rs", 10, ""}}, 5);
  // Used twice, as the provenance of the dependency and as the evidence edge of its explanation,
  // so the expected text holds the same five keys at two depths. Its absent detail is written in
  // neither place.
  graph::model::RelationProvenance prov{"rust", "src/config.rs", 12, "exact", false, std::nullopt};
  llm::RelatedEntity dep;
  dep.relation = RelationKind::Calls;
  dep.provenance = prov;
  dep.entity = {"crate::fs::read", EntityKind::Function, "src/fs.rs", 3, "Reads a file"};
  // The first flag picks the direction, "from selected entity" when true, and the second tells
  // whether a provenance was recorded. The opposite pair of flags is checked near the end of this
  // test.
  dep.explanation =
      llm::SelectionExplanation{"direct_dependencies", llm::selection_reason(RelationKind::Calls, true, true), prov};
  // This relation has no provenance and no explanation, and its entity has an empty description.
  // All three keys must be missing from its output.
  llm::RelatedEntity rev;
  rev.relation = RelationKind::Tests;
  rev.entity = {"crate::tests::t", EntityKind::TestFunction, "tests/t.rs", 1, ""};
  p.direct_dependencies = make_limited_list(std::vector<llm::RelatedEntity>{dep}, 10);
  p.direct_reverse_dependencies = make_limited_list(std::vector<llm::RelatedEntity>{rev}, 10);
  p.snippets = make_limited_list(std::vector<llm::ContextSnippet>{{"crate::config::parse", EntityKind::Function,
                                                                   "src/config.rs", 10, 8, 14, "fn parse() {}"}},
                                 3);
  // Written as given: the affected lists are empty here, yet the output says 2.
  p.total_affected = 2;
  p.linked_invariants = make_limited_list(std::vector<std::string>{"INV-1"}, 5);
  // The optional has to hold a JSON object before the next line can reach into it and set a key.
  p.staleness = json::Value(json::Object{});
  p.staleness->as_object().set("stale", json::Value(false));
  const std::string text = llm::write_context_pack_json(p);
  // Only this section is compared, by searching for it in the whole text. The leading spaces are
  // part of the match, so the nesting depth is checked along with the keys.
  const std::string deps =
      "  \"direct_dependencies\": {\n"
      "    \"total\": 1,\n"
      "    \"shown\": 1,\n"
      "    \"items\": [\n"
      "      {\n"
      "        \"relation\": \"Calls\",\n"
      "        \"provenance\": {\n"
      "          \"analyzer\": \"rust\",\n"
      "          \"file_path\": \"src/config.rs\",\n"
      "          \"line\": 12,\n"
      "          \"confidence\": \"exact\",\n"
      "          \"fallback\": false\n"
      "        },\n"
      "        \"entity\": {\n"
      "          \"id\": \"crate::fs::read\",\n"
      "          \"kind\": \"Function\",\n"
      "          \"file_path\": \"src/fs.rs\",\n"
      "          \"line\": 3,\n"
      "          \"description\": \"Reads a file\"\n"
      "        },\n"
      "        \"explanation\": {\n"
      "          \"budget_bucket\": \"direct_dependencies\",\n"
      "          \"selection_reason\": \"Calls edge from selected entity (provenance available)\",\n"
      "          \"evidence_edge\": {\n"
      "            \"analyzer\": \"rust\",\n"
      "            \"file_path\": \"src/config.rs\",\n"
      "            \"line\": 12,\n"
      "            \"confidence\": \"exact\",\n"
      "            \"fallback\": false\n"
      "          }\n"
      "        }\n"
      "      }\n"
      "    ]\n"
      "  },\n";
  EXPECT_NE(text.find(deps), std::string::npos) << text;
  const std::string rev_text =
      "      {\n"
      "        \"relation\": \"Tests\",\n"
      "        \"entity\": {\n"
      "          \"id\": \"crate::tests::t\",\n"
      "          \"kind\": \"TestFunction\",\n"
      "          \"file_path\": \"tests/t.rs\",\n"
      "          \"line\": 1\n"
      "        }\n"
      "      }\n";
  EXPECT_NE(text.find(rev_text), std::string::npos) << text;
  // The optional sections come after total_affected, with the invariants ahead of the staleness.
  // Comparing the end of the text also shows that nothing follows them.
  const std::string tail =
      "  \"total_affected\": 2,\n"
      "  \"linked_invariants\": {\n"
      "    \"total\": 1,\n"
      "    \"shown\": 1,\n"
      "    \"items\": [\n"
      "      \"INV-1\"\n"
      "    ]\n"
      "  },\n"
      "  \"staleness\": {\n"
      "    \"stale\": false\n"
      "  }\n"
      "}";
  // If the text were shorter than the tail, the unsigned subtraction below would wrap round and
  // substr would throw. Stopping here gives a plain test failure instead.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // This list was not set, and unlike the required lists it is left out rather than written as
  // empty.
  EXPECT_EQ(text.find("linked_adrs"), std::string::npos);
  // The entity's own line, 10, is written apart from the range of the excerpt, which runs from 8
  // to 14.
  EXPECT_NE(text.find("\"snippets\": {\n    \"total\": 1,\n    \"shown\": 1,\n    \"items\": [\n      {\n"
                      "        \"entity_id\": \"crate::config::parse\",\n        \"kind\": \"Function\",\n"
                      "        \"file_path\": \"src/config.rs\",\n        \"line\": 10,\n        \"start_line\": 8,\n"
                      "        \"end_line\": 14,\n        \"text\": \"fn parse() {}\"\n      }\n    ]\n  },\n"),
            std::string::npos);
  EXPECT_EQ(llm::selection_reason(RelationKind::Uses, false, false),
            "Uses edge to selected entity (no provenance recorded)");
  // The pack reads back as it was written.
  auto back = llm::deserialize_context_pack_from_json_value(llm::context_pack_to_json_value(p));
  // Reading *back is only valid when there is a value, so a failed read must end the test here and
  // show its message.
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, p);
}

TEST(ReportShapes, PreflightReportWithoutTestCommand) {
  commands::PreflightReport r;
  r.change_source = "worktree";
  // A changed file without any defined entities still gets its own entry, with an empty list and a
  // zero count.
  r.changed_files = {{"src/a.rs", make_limited_list(std::vector<reports::EntitySummary>{}, 5), 0}};
  const std::string text = commands::write_preflight_report_json(r);
  const std::string empty = "{\n    \"total\": 0,\n    \"shown\": 0,\n    \"items\": []\n  }";
  std::string expected =
      "{\n  \"change_source\": \"worktree\",\n  \"changed_files\": [\n    {\n      \"file\": \"src/a.rs\",\n"
      "      \"defined_entities\": {\n        \"total\": 0,\n        \"shown\": 0,\n        \"items\": []\n      },\n"
      "      \"total_affected\": 0\n    }\n  ],\n  \"changed_file_statuses\": []";
  for (const char* key : {"affected_crates", "affected_tests", "affected_endpoints", "affected_features",
                          "affected_docs", "affected_interfaces", "affected_contracts"}) {
    expected += ",\n  \"" + std::string(key) + "\": " + empty;
  }
  // An absent test command is written as null, in contrast to the optional members checked further
  // down, which are dropped. The contract deltas are a bare array without total and shown.
  expected += ",\n  \"contract_deltas\": [],\n  \"impact_paths\": " + empty +
              ",\n  \"cargo_test_command\": null,\n  \"affected_test_details\": " + empty +
              ",\n  \"quality\": {\n    \"endpoints_without_handlers\": 0,\n    \"calls_without_endpoint\": 0\n  }\n}";
  EXPECT_EQ(text, expected);
  r.cargo_test_command = "cargo test";
  r.gate_status = reports::GateStatus{};
  r.next_recommended_action =
      reports::RecommendedAction{"task-brief", json::Value(json::Object{}), "why", record_enums::Confidence::Low};
  const std::string full = commands::write_preflight_report_json(r);
  EXPECT_NE(full.find("\"cargo_test_command\": \"cargo test\""), std::string::npos);
  // This searches the whole text, so it relies on no other part holding the word. A gate check
  // named staleness in the default gate status would break it.
  EXPECT_EQ(full.find("staleness"), std::string::npos);
  EXPECT_EQ(full.find("affected_public_surfaces"), std::string::npos);
  // The final brace in the pattern closes the report itself, which makes this the last key. Empty
  // arguments are written as an empty object.
  EXPECT_NE(full.find("\"next_recommended_action\": {\n    \"tool\": \"task-brief\",\n    \"arguments\": {},\n"
                      "    \"reason\": \"why\",\n    \"confidence\": \"low\"\n  }\n}"),
            std::string::npos);
  // Run after the optional members have been set, so the reader is tried with a command, a gate
  // status and a recommended action present.
  auto back = commands::deserialize_preflight_report_from_json_value(commands::preflight_report_to_json_value(r));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, r);
}

TEST(ReportShapes, FindingsReports) {
  // With no findings the three summaries come out as empty objects and the categories as an empty
  // array, none of them left out.
  quality::missing_links::MissingLinksReport empty;
  empty.caveat = "Heuristic.";
  EXPECT_EQ(quality::missing_links::write_missing_links_report_json(empty),
            "{\n  \"caveat\": \"Heuristic.\",\n  \"total_findings\": 0,\n  \"strict_findings\": 0,\n"
            "  \"summary\": {},\n  \"severity_summary\": {},\n  \"action_area_summary\": {},\n  \"categories\": []\n}");
  quality::trends::QualityTrendsReport t;
  t.min_severity = record_enums::Severity::Medium;
  // Given out of order on purpose. The output is sorted by name, high, low, medium, which is
  // alphabetical and not a ranking by severity.
  t.severity_summary = {{"medium", 1}, {"low", 2}, {"high", 3}};
  // The members are filled by position, and severity and confidence share one type, so swapping
  // them would still compile. They differ here, High and Low, so that the expected text catches
  // it.
  quality::missing_links::LinkFinding f{"F-1",
                                        "docs",
                                        "docs",
                                        record_enums::Severity::High,
                                        record_enums::Severity::Low,
                                        "a::b",
                                        EntityKind::Module,
                                        "m.rs",
                                        2,
                                        "d",
                                        "s"};
  // The finding in the last member is what appears under examples in the output.
  t.category_summary = {{"docs", 1, 1, {{"high", 1}}, {{"low", 1}}, {{"docs", 1}}, {f}}};
  t.recommendation = "Look.";
  const std::string text = quality::trends::write_quality_trends_report_json(t);
  EXPECT_NE(text.find("\"severity_summary\": {\n    \"high\": 3,\n    \"low\": 2,\n    \"medium\": 1\n  }"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"min_severity\": \"medium\""), std::string::npos);
  EXPECT_NE(
      text.find("\"examples\": [\n        {\n          \"finding_id\": \"F-1\",\n          \"category\": \"docs\",\n"
                "          \"action_area\": \"docs\",\n          \"severity\": \"high\",\n"
                "          \"confidence\": \"low\",\n          \"id\": \"a::b\",\n          \"kind\": \"Module\",\n"
                "          \"file_path\": \"m.rs\",\n          \"line\": 2,\n          \"detail\": \"d\",\n"
                "          \"suggestion\": \"s\"\n        }\n      ]"),
      std::string::npos)
      << text;
  auto back = quality::trends::deserialize_quality_trends_report_from_json_value(
      quality::trends::quality_trends_report_to_json_value(t));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, t);
}

}  // namespace
}  // namespace vellix
