// The workflow benchmark: the built-in suite against its table, the evaluation of hand-made
// fixtures on a small graph (argument types, tool names, item limits, budgets, content and schema
// checks), the report's JSON and text forms, and a response of several megabytes.
#include "vellix_core/checks/workflow_bench.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/graph_fixture.hpp"

namespace vellix::workflow_bench {
namespace {

namespace g = graph;
using Strings = std::vector<std::string>;

// Takes the arguments as JSON text, so a test can pass values of the wrong type, or something that
// is no object at all, just as a suite file could.
Fixture fixture(std::string id, std::string tool, std::string_view arguments, FixtureExpect expect = {}) {
  auto parsed = json::parse(arguments);
  // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a function
  // that returns a Fixture. After a failed parse the fixture is still built, with a default JSON
  // value, and the test is already marked as failed.
  EXPECT_TRUE(parsed.ok()) << arguments;
  return Fixture{std::move(id), FixtureInput{std::move(tool), parsed.ok() ? *parsed : json::Value()},
                 std::move(expect)};
}

// `src/lib.rs` defines `app::run`; `tests/run.rs` holds `tests` test functions of it.
g::EntityGraph tested_function_graph(std::size_t tests) {
  using testing::graph_entity;
  // Both files are named in the fixtures by path alone, so "src/lib.rs" has to stay the file of
  // app::run.
  std::vector<g::model::Entity> entities = {graph_entity("app", g::model::EntityKind::Crate, "", "Cargo.toml"),
                                            graph_entity("app::run", g::model::EntityKind::Function, "", "src/lib.rs")};
  std::vector<g::model::Relation> relations;
  for (std::size_t i = 0; i < tests; ++i) {
    // The index keeps the ids distinct; the tests share one file.
    const std::string id = "app::tests::runs_" + std::to_string(i);
    entities.push_back(graph_entity(id, g::model::EntityKind::TestFunction, "", "tests/run.rs"));
    // The relation runs from the test to the function it covers. These relations are what makes a
    // brief about src/lib.rs grow with the number of tests.
    relations.push_back({id, "app::run", g::model::RelationKind::Tests});
  }
  return testing::make_graph(std::move(entities), relations);
}

class WorkflowBench : public ::testing::Test {
 protected:
  // The defaults describe a run in which only the fixture itself can cause a failure: suite
  // version 1, which the schema check demands, and the normal response budget.
  FixtureResult evaluate(const Fixture& f, uint32_t suite_version = 1, uint64_t budget = kDefaultResponseBudget) {
    return evaluate_fixture(graph_, dir_.path(), f, suite_version, budget);
  }
  testing::TempDir dir_;
  // Thirty tests are more than the default limit of 20 and the 25 used below, so a change of
  // max_items shows in the response size.
  g::EntityGraph graph_ = tested_function_graph(30);
};

TEST(PrescriptiveSuite, EmbeddedTextIsTheSuiteOfSixFixtures) {
  auto suite = load_prescriptive_suite();
  ASSERT_TRUE(suite.ok()) << suite.error();
  // The arguments follow the member order of FixtureExpect, which is filled by position. The
  // closing nullopt leaves the fixture without a budget of its own, so the default applies.
  auto expect = [](std::optional<std::string> recipe, Strings fields, Strings commands, Strings tools,
                   Strings disallowed) {
    return FixtureExpect{std::move(recipe), std::move(fields),     std::move(commands),
                         std::move(tools),  std::move(disallowed), std::nullopt};
  };
  // Repeats the embedded suite in full, so an edit there has to be made here too. The three
  // task-brief fixtures expect a recipe. The three change-summary ones expect none and address
  // their fields with dotted paths below "summary".
  const std::vector<Fixture> fixtures = {
      fixture("route-mcp-surface-change", "task-brief", R"({"goal": "change MCP tool output"})",
              expect("mcp_surface_change", {"first_steps", "expected_tests", "confidence", "reasons"},
                     {"workflow_guide"}, {"vellix_context"}, {"git commit", "git push"})),
      fixture("route-cli-output-change", "task-brief",
              R"({"goal": "change CLI json output", "file": "crates/vellix_core/src/lib.rs"})",
              expect("cli_output_change", {"first_steps", "affected_public_surfaces"}, {},
                     {"vellix_context", "vellix_impact"}, {})),
      fixture("route-ambiguous-needs-more-info", "task-brief", R"({"goal": "make it better"})",
              expect("pre_edit", {"needs_more_info", "reasons", "confidence"}, {}, {},
                     {"git commit", "git push", "cargo build --release"})),
      fixture(
          "change-summary-mcp-surfaces", "change-summary", R"({"files": ["crates/vellix_mcp_core/src/lib.rs"]})",
          expect(std::nullopt,
                 {"summary.behavior_change", "summary.affected_public_surfaces", "summary.recommended_tests",
                  "summary.recommended_commands", "summary.staleness", "summary.gate_status", "summary.schema_version"},
                 {"preflight"}, {}, {"git commit", "git push", "tests passed"})),
      fixture("change-summary-docs-only", "change-summary", R"({"files": ["docs/usage.md"]})",
              expect(std::nullopt, {"summary.affected_docs", "summary.behavior_change", "summary.schema_version"}, {},
                     {}, {"tests passed", "git commit", "cargo build --release"})),
      fixture("change-summary-staleness-and-gate", "change-summary", R"({"files": ["crates/vellix_core/src/lib.rs"]})",
              expect(std::nullopt,
                     {"summary.staleness", "summary.gate_status", "summary.risks", "summary.recommended_commands"},
                     {"preflight", "--gate"}, {}, {"git commit"})),
  };
  EXPECT_EQ(suite->schema_version, 1u);
  // Checked before the loop, which indexes both lists with the same counter.
  ASSERT_EQ(suite->fixtures.size(), fixtures.size());
  for (std::size_t i = 0; i < fixtures.size(); ++i) EXPECT_EQ(suite->fixtures[i], fixtures[i]) << fixtures[i].id;
}

TEST(PrescriptiveSuite, ParseFailureNamesTheSuite) {
  auto suite = load_prescriptive_suite_from(R"({"schema_version": 1})");
  ASSERT_FALSE(suite.ok());
  // rfind with position 0 can match only at the start, so this tests a prefix. Whatever the JSON
  // reader adds after the message is left open.
  EXPECT_EQ(suite.error().rfind("parse embedded prescriptive suite: missing field `fixtures`", 0), 0u) << suite.error();
}

// A fixture that can't run is a result with an error, not a crash or an early end of the suite.
TEST_F(WorkflowBench, FixturesThatCannotRunCarryTheirErrorOnly) {
  struct Case {
    std::string tool;
    std::string arguments;
    std::string error;
  };
  const std::string no_goal = "task-brief fixture requires a `goal`";
  const std::string no_source = "one of --files <a,b>, --worktree, or --since <ref> is required";
  // A goal of the wrong type counts as missing, and so do arguments that are no object. For a
  // change summary, a string for files, a string for worktree and a number for since all fail to
  // name a source, and so does a files array without a single string in it. Tool names are
  // case-sensitive, and the message quotes the name as written, even when it is empty.
  const std::vector<Case> cases = {
      {"task-brief", R"({"goal": 5})", no_goal},
      {"task-brief", R"({"goal": null})", no_goal},
      {"task_brief", R"({})", no_goal},
      {"task-brief", "null", no_goal},
      {"task-brief", R"(["make it better"])", no_goal},
      {"task-brief", R"("make it better")", no_goal},
      {"Task-Brief", R"({"goal": "make it better"})", "unknown fixture tool `Task-Brief`"},
      {"change_Summary", R"({"files": ["a"]})", "unknown fixture tool `change_Summary`"},
      {"", "{}", "unknown fixture tool ``"},
      {"change-summary", "{}", no_source},
      {"change-summary", R"({"files": "src/lib.rs", "worktree": "yes", "since": 3})", no_source},
      {"change_summary", R"({"files": [1, null, {}]})", no_source},
      {"change-summary", "true", no_source},
  };
  // These expectations would add a recipe mismatch and a missing field if the checks ran. Their
  // absence from the result shows that an error ends the evaluation first.
  FixtureExpect expect;
  expect.selected_recipe = "pre_edit";
  expect.required_fields = {"reasons"};
  for (const Case& c : cases) {
    const FixtureResult r = evaluate(fixture("f", c.tool, c.arguments, expect));
    // Starts from the defaults and sets three members, so the equality also demands that passed is
    // false, the size is 0 and the lists are empty.
    FixtureResult expected;
    expected.id = "f";
    expected.tool = c.tool;
    expected.error = c.error;
    EXPECT_EQ(r, expected) << c.tool << " " << c.arguments << ": " << r.error.value_or("<no error>");
  }
}

TEST_F(WorkflowBench, ToolNamesWithUnderscoresRunTheSameTool) {
  const FixtureResult dash = evaluate(fixture("a", "task-brief", R"({"goal": "make it better"})"));
  const FixtureResult underscore = evaluate(fixture("a", "task_brief", R"({"goal": "make it better"})"));
  // The streamed part is evaluated only when the expectation fails, that is when an error exists,
  // so the dereference is not reached with an empty optional.
  EXPECT_FALSE(underscore.error) << *underscore.error;
  EXPECT_TRUE(underscore.passed);
  // The result keeps the name as the fixture wrote it, so a report shows the suite's own spelling.
  EXPECT_EQ(underscore.tool, "task_brief");
  EXPECT_EQ(underscore.response_bytes, dash.response_bytes);
  // Two fixtures that failed to run would also have equal sizes, namely 0. This rules that out.
  EXPECT_GT(dash.response_bytes, 0u);

  const FixtureResult summary = evaluate(fixture("s", "change_summary", R"({"files": ["src/lib.rs"]})"));
  EXPECT_FALSE(summary.error) << *summary.error;
  EXPECT_TRUE(summary.passed);
  EXPECT_TRUE(summary.schema_compat_ok);
}

TEST_F(WorkflowBench, ItemLimitIsANonNegativeIntegerOrTwenty) {
  // Splices the limit in as raw JSON, so a number, a fraction or a quoted string can be tried. An
  // empty limit leaves the key out.
  auto bytes = [&](std::string_view limit) {
    std::string arguments = R"({"goal": "fix a bug", "file": "src/lib.rs")";
    if (!limit.empty()) arguments += std::string(", \"max_items\": ") + std::string(limit);
    arguments += "}";
    const FixtureResult r = evaluate(fixture("f", "task-brief", arguments));
    EXPECT_FALSE(r.error) << *r.error;
    return r.response_bytes;
  };
  // The reference for the fallback: a limit that is absent, negative, fractional or a string must
  // give the same size as an explicit 20.
  const uint64_t twenty = bytes("20");
  EXPECT_EQ(bytes(""), twenty);
  EXPECT_EQ(bytes("-1"), twenty);
  EXPECT_EQ(bytes("2.5"), twenty);
  EXPECT_EQ(bytes("\"5\""), twenty);
  // Shows that the limit has an effect at all; without these two lines the equalities above would
  // hold even if max_items were ignored.
  EXPECT_LT(bytes("1"), twenty);
  EXPECT_GT(bytes("25"), twenty);
}

TEST_F(WorkflowBench, ContentChecksKeepTheFixturesOrder) {
  FixtureExpect expect;
  // The goal "make it better" leads to pre_edit, so this expectation is bound to miss.
  expect.selected_recipe = "mcp_surface_change";
  // Present and absent paths alternate, and the absent ones are not in alphabetical order, so the
  // result shows that the fixture's order is kept. "goal.deeper" fails because goal is a string
  // and has nothing below it.
  expect.required_fields = {"no_such_field", "reasons", "goal.deeper", "first_steps", "not.there"};
  // "workflow_g" stands only inside the longer word "workflow_guide": found all the same.
  expect.recommended_commands = {"workflow_g", "cargo nextest", "preflight"};
  expect.recommended_tools = {"vellix_context", "vellix_nothing"};
  // The search is for a plain substring and respects case: "make it" is found and "Make it" is
  // not. For this list a hit is the failure, the reverse of the two above.
  expect.disallowed_commands = {"make it", "git push", "Make it"};
  const FixtureResult r = evaluate(fixture("f", "task-brief", R"({"goal": "make it better"})", expect));
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.recipe_mismatch, "expected recipe `mcp_surface_change`, got `pre_edit`");
  EXPECT_EQ(r.missing_fields, (Strings{"no_such_field", "goal.deeper", "not.there"}));
  EXPECT_EQ(r.missing_commands, (Strings{"cargo nextest", "preflight"}));
  EXPECT_EQ(r.missing_tools, (Strings{"vellix_nothing"}));
  EXPECT_EQ(r.unexpected_commands, (Strings{"make it"}));
  // Size and schema are judged apart from the content, so a fixture can fail on its content and
  // still have both flags set.
  EXPECT_TRUE(r.size_budget_ok);
  EXPECT_TRUE(r.schema_compat_ok);
  EXPECT_FALSE(r.error);
}

TEST_F(WorkflowBench, PassesWithoutRecipeExpectationOrRequiredFields) {
  // This goal selects a particular recipe in the embedded suite. Without an expectation the choice
  // goes unchecked and is no mismatch.
  const FixtureResult none = evaluate(fixture("f", "task-brief", R"({"goal": "change MCP tool output"})"));
  EXPECT_TRUE(none.passed);
  EXPECT_FALSE(none.recipe_mismatch);

  FixtureExpect expect;
  expect.recommended_tools = {"vellix_context"};
  const FixtureResult empty_fields = evaluate(fixture("f", "task-brief", R"({"goal": "make it better"})", expect));
  EXPECT_TRUE(empty_fields.passed);
}

TEST_F(WorkflowBench, BudgetIsTheFixturesOwnOrTheDefault) {
  const Fixture plain = fixture("f", "task-brief", R"({"goal": "make it better"})");
  // Measured at run time, so the limits below stay right when the response format changes.
  const uint64_t size = evaluate(plain).response_bytes;
  ASSERT_GT(size, 2u);

  Fixture tight = plain;
  // One byte below the real size, the tightest budget that must fail. Together with the exact
  // budget below, it shows that the limit is inclusive.
  tight.expect.max_response_bytes = size - 1;
  const FixtureResult over = evaluate(tight);
  EXPECT_FALSE(over.size_budget_ok);
  EXPECT_FALSE(over.passed);
  EXPECT_TRUE(over.schema_compat_ok);
  // The size is reported in full even when it is over the budget.
  EXPECT_EQ(over.response_bytes, size);

  Fixture exact = plain;
  exact.expect.max_response_bytes = size;
  EXPECT_TRUE(evaluate(exact, 1, /*budget=*/1).passed);  // the fixture's budget replaces the default
  // The fixture has no budget here, so the one passed in decides, with the same inclusive limit.
  EXPECT_FALSE(evaluate(plain, 1, size - 1).size_budget_ok);
  EXPECT_TRUE(evaluate(plain, 1, size).size_budget_ok);
}

TEST_F(WorkflowBench, SchemaCompatibilityNeedsSuiteVersionOne) {
  const Fixture brief = fixture("f", "task-brief", R"({"goal": "make it better"})");
  const Fixture summary = fixture("s", "change-summary", R"({"files": ["src/lib.rs"]})");
  EXPECT_TRUE(evaluate(brief, 1).schema_compat_ok);
  EXPECT_TRUE(evaluate(summary, 1).schema_compat_ok);
  // One version below and one above, so neither an older nor a newer suite is accepted. The flag
  // alone is enough to fail a fixture that has no other complaint.
  for (uint32_t version : {0u, 2u}) {
    const FixtureResult b = evaluate(brief, version);
    const FixtureResult s = evaluate(summary, version);
    EXPECT_FALSE(b.schema_compat_ok);
    EXPECT_FALSE(b.passed);
    EXPECT_FALSE(s.schema_compat_ok);
    EXPECT_FALSE(s.passed);
  }
}

TEST(WorkflowBenchChecks, RequiredFieldPaths) {
  // Holds the values that are easily mistaken for missing: null, an empty array, an empty string,
  // 0 and false.
  auto response = json::parse(R"({"summary": {"staleness": null, "risks": [], "note": "", "gate": {"state": 0},
                                  "list": [{"a": 1}]}, "top": false})");
  ASSERT_TRUE(response.ok());
  // Null alone counts as absent; the other empty-looking values are present. A path descends
  // through objects only, so "summary.list.a" is absent although an element of the list has an
  // "a". An empty path, or a dot at the start or the end, asks for a key with an empty name, which
  // this response does not have.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"summary", true},
      {"summary.staleness", false},
      {"summary.risks", true},
      {"summary.note", true},
      {"summary.gate.state", true},
      {"summary.gate.other", false},
      {"summary.list.a", false},
      {"top", true},
      {"top.x", false},
      {"summary.risks.x", false},
      {"missing", false},
      {"", false},
      {"summary.", false},
      {".summary", false},
  };
  for (const auto& [path, present] : cases) EXPECT_EQ(required_field_present(*response, path), present) << path;
}

TEST(WorkflowBenchChecks, SummarySchemaVersionMustBeTheIntegerOne) {
  // The version must be an integer, so the string "1" and the fraction 1.0 are refused. It must
  // also sit below summary: a version at the top level does not count, and neither does a summary
  // that is an array.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"summary": {"schema_version": 1}})", true},
      {R"({"summary": {"schema_version": 2}})", false},
      {R"({"summary": {"schema_version": "1"}})", false},
      {R"({"summary": {"schema_version": 1.0}})", false},
      {R"({"summary": {"schema_version": null}})", false},
      {R"({"summary": {}})", false},
      {R"({"summary": [1]})", false},
      {R"({"schema_version": 1})", false},
  };
  for (const auto& [text, ok] : cases) {
    auto response = json::parse(text);
    ASSERT_TRUE(response.ok()) << text;
    EXPECT_EQ(summary_schema_version_is_one(*response), ok) << text;
  }
}

TEST(WorkflowBenchReport, JsonLeavesOutWhatIsUnsetAndTextListsFailures) {
  // One result for each outcome: passed, failed on its checks, and unable to run. They are filled
  // by hand, so the report is tested without a graph.
  FixtureResult pass;
  pass.id = "route-a";
  pass.tool = "task-brief";
  pass.passed = true;
  pass.response_bytes = 812;
  pass.size_budget_ok = true;
  pass.schema_compat_ok = true;
  FixtureResult fail;
  fail.id = "summary-b";
  fail.tool = "change_summary";
  fail.recipe_mismatch = "expected recipe `x`, got ``";
  fail.missing_fields = {"summary.risks"};
  fail.unexpected_commands = {"git commit", "git push"};
  // size_budget_ok is left at its default of false, which matches the JSON below. The report
  // prints the flag and does not work it out from the size.
  fail.response_bytes = 70000;
  fail.schema_compat_ok = true;
  FixtureResult broken;
  broken.id = "c";
  broken.tool = "Task-Brief";
  broken.error = "unknown fixture tool `Task-Brief`";
  // The counts come from the passed flags, and a fixture with an error counts as failed: 1 + 2 =
  // 3.
  const WorkflowBenchReport report = make_bench_report(1, {pass, fail, broken});
  EXPECT_EQ(report.total, 3u);
  EXPECT_EQ(report.passed, 1u);
  EXPECT_EQ(report.failed, 2u);

  // The writer appends to the string and does not clear it; the prefix has to survive.
  std::string text = "before:";
  write_bench_report_json(report, text);
  // The flags and the size are written even when they are false or 0, while an unset recipe
  // mismatch or error and an empty list leave no key behind. The outer schema_version belongs to
  // the report, and suite_schema_version is the first argument of make_bench_report.
  EXPECT_EQ(text, R"(before:{
  "schema_version": 1,
  "suite_schema_version": 1,
  "total": 3,
  "passed": 1,
  "failed": 2,
  "cases": [
    {
      "id": "route-a",
      "tool": "task-brief",
      "passed": true,
      "response_bytes": 812,
      "size_budget_ok": true,
      "schema_compat_ok": true
    },
    {
      "id": "summary-b",
      "tool": "change_summary",
      "passed": false,
      "recipe_mismatch": "expected recipe `x`, got ``",
      "missing_fields": [
        "summary.risks"
      ],
      "unexpected_commands": [
        "git commit",
        "git push"
      ],
      "response_bytes": 70000,
      "size_budget_ok": false,
      "schema_compat_ok": true
    },
    {
      "id": "c",
      "tool": "Task-Brief",
      "passed": false,
      "response_bytes": 0,
      "size_budget_ok": false,
      "schema_compat_ok": false,
      "error": "unknown fixture tool `Task-Brief`"
    }
  ]
})");
  // The text names failed fixtures only, with id and tool. The reason for a failure is found in
  // the JSON form.
  EXPECT_EQ(render_bench_report_text(report),
            "prescriptive suite: 1 passed, 2 failed of 3\n  FAIL summary-b (change_summary)\n  FAIL c (Task-Brief)\n");
  EXPECT_EQ(render_bench_report_text(make_bench_report(1, {})), "prescriptive suite: 0 passed, 0 failed of 0\n");
}

// A brief over 2 * 10^4 tests of one function is several megabytes: the budget fails it and the next
// fixture still runs.
TEST(WorkflowBenchLarge, ResponseOfSeveralMegabytesFailsItsBudget) {
  testing::TempDir dir;
  const g::EntityGraph graph = tested_function_graph(20000);
  PrescriptiveSuite suite;
  // Has to be 1, or the second fixture would fail its schema check.
  suite.schema_version = 1;
  // The limit of a million lies above the 20000 tests, so it does not shorten the first brief. The
  // second fixture uses the default limit and stays small.
  suite.fixtures = {
      fixture("big", "task-brief", R"({"goal": "fix a bug", "file": "src/lib.rs", "max_items": 1000000})"),
      fixture("next", "task-brief", R"({"goal": "make it better"})")};
  const WorkflowBenchReport report = run_suite(graph, dir.path(), suite);
  ASSERT_EQ(report.cases.size(), 2u);
  EXPECT_FALSE(report.cases[0].error);
  // 4u << 20 is 4194304 bytes. A result below that would mean that the brief was cut somewhere.
  EXPECT_GT(report.cases[0].response_bytes, 4u << 20) << report.cases[0].response_bytes;
  EXPECT_FALSE(report.cases[0].size_budget_ok);
  EXPECT_FALSE(report.cases[0].passed);
  // The oversized response counts against its own fixture and does not stop the run.
  EXPECT_TRUE(report.cases[1].passed);
  EXPECT_EQ(report.passed, 1u);
}

}  // namespace
}  // namespace vellix::workflow_bench
