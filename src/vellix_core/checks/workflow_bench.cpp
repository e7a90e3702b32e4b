/*
 * Runs fixtures against the task brief and the change summary and scores the structure of their
 * JSON responses. A suite text is read through the record tables; run_suite hands its fixtures one
 * by one to evaluate_fixture, which calls the tool in process, checks the response against the
 * fixture's expectations and fills a FixtureResult. make_bench_report counts the results, and the
 * two writers turn the report into JSON or short text. A failing tool becomes a failed case, so
 * the fixtures after it still run.
 */
#include "vellix_core/checks/workflow_bench.hpp"

#include <fmt/format.h>

#include <sstream>

#include "base/json/write.hpp"
#include "vellix_core/checks/preflight.hpp"
#include "vellix_core/graph/change_summary.hpp"
#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/search/task_brief.hpp"

namespace vellix::workflow_bench {

namespace r = records::read;
using Strings = r::List<r::Str>;

// The pointer parameter has no name and is not read: its type alone selects the overload. The
// table is a function-local static, built on the first call, so the returned reference stays valid
// for later callers.
const r::Table& record_table(const FixtureInput*) {
  using R = FixtureInput;
  static const r::Table t("FixtureInput", {
                                              r::required<&R::tool, r::Str>("tool"),
                                              r::required<&R::arguments, r::AnyValue>("arguments"),
                                          });
  return t;
}

// An expectation that is left out reads as its empty default, and evaluate_fixture then has
// nothing to check for it. Writing omits the same empty values, so a sparse fixture stays sparse
// after a round trip.
const r::Table& record_table(const FixtureExpect*) {
  using R = FixtureExpect;
  using r::Omit;
  static const r::Table t(
      "FixtureExpect", {
                           r::defaulted<&R::selected_recipe, r::Opt<r::Str>>("selected_recipe", Omit::WhenAbsent),
                           r::defaulted<&R::required_fields, Strings>("required_fields", Omit::WhenEmpty),
                           r::defaulted<&R::recommended_commands, Strings>("recommended_commands", Omit::WhenEmpty),
                           r::defaulted<&R::recommended_tools, Strings>("recommended_tools", Omit::WhenEmpty),
                           r::defaulted<&R::disallowed_commands, Strings>("disallowed_commands", Omit::WhenEmpty),
                           r::defaulted<&R::max_response_bytes, r::Opt<r::U64>>("max_response_bytes", Omit::WhenAbsent),
                       });
  return t;
}

// Both `input` and `expect` must be present, even though the members of `expect` may each be left
// out: a fixture without expectations still has to say `{}` or `[]`.
const r::Table& record_table(const Fixture*) {
  using R = Fixture;
  static const r::Table t("Fixture", {
                                         r::required<&R::id, r::Str>("id"),
                                         r::required<&R::input, r::Rec<FixtureInput>>("input"),
                                         r::required<&R::expect, r::Rec<FixtureExpect>>("expect"),
                                     });
  return t;
}

const r::Table& record_table(const PrescriptiveSuite*) {
  using R = PrescriptiveSuite;
  static const r::Table t("PrescriptiveSuite", {
                                                   r::required<&R::schema_version, r::U32>("schema_version"),
                                                   r::required<&R::fixtures, r::List<r::Rec<Fixture>>>("fixtures"),
                                               });
  return t;
}

// The two `_ok` flags and the byte count are written for a failed run too, where they hold false,
// false and 0. A reader has to look at `error` first to tell a tool that gave no response from a
// response that broke its budget.
const r::Table& record_table(const FixtureResult*) {
  using R = FixtureResult;
  using r::Omit;
  static const r::Table t("FixtureResult",
                          {
                              r::required<&R::id, r::Str>("id"),
                              r::required<&R::tool, r::Str>("tool"),
                              r::required<&R::passed, r::Bool>("passed"),
                              r::defaulted<&R::recipe_mismatch, r::Opt<r::Str>>("recipe_mismatch", Omit::WhenAbsent),
                              r::defaulted<&R::missing_fields, Strings>("missing_fields", Omit::WhenEmpty),
                              r::defaulted<&R::missing_commands, Strings>("missing_commands", Omit::WhenEmpty),
                              r::defaulted<&R::missing_tools, Strings>("missing_tools", Omit::WhenEmpty),
                              r::defaulted<&R::unexpected_commands, Strings>("unexpected_commands", Omit::WhenEmpty),
                              r::required<&R::response_bytes, r::U64>("response_bytes"),
                              r::required<&R::size_budget_ok, r::Bool>("size_budget_ok"),
                              r::required<&R::schema_compat_ok, r::Bool>("schema_compat_ok"),
                              r::defaulted<&R::error, r::Opt<r::Str>>("error", Omit::WhenAbsent),
                          });
  return t;
}

const r::Table& record_table(const WorkflowBenchReport*) {
  using R = WorkflowBenchReport;
  static const r::Table t("WorkflowBenchReport",
                          {
                              r::required<&R::schema_version, r::U32>("schema_version"),
                              r::required<&R::suite_schema_version, r::U32>("suite_schema_version"),
                              r::required<&R::total, r::U64>("total"),
                              r::required<&R::passed, r::U64>("passed"),
                              r::required<&R::failed, r::U64>("failed"),
                              r::required<&R::cases, r::List<r::Rec<FixtureResult>>>("cases"),
                          });
  return t;
}

r::ReadResult<PrescriptiveSuite> prescriptive_suite_from_json(std::string_view text) {
  return records::text::from_json_text<PrescriptiveSuite>(text);
}
// Unlike the suite reader above, this one and the next two take a shared source and read the value
// at its current position, so they can be called in the middle of a larger text.
r::ReadResult<Fixture> fixture_from_json(records::text::TextSource& s) {
  return records::text::read_with<r::Rec<Fixture>>(s);
}
r::ReadResult<FixtureInput> fixture_input_from_json(records::text::TextSource& s) {
  return records::text::read_with<r::Rec<FixtureInput>>(s);
}
r::ReadResult<FixtureExpect> fixture_expect_from_json(records::text::TextSource& s) {
  return records::text::read_with<r::Rec<FixtureExpect>>(s);
}

// Alternates between asking the source for another element and reading a fixture at the position
// this leaves. The first error ends the loop and drops the fixtures gathered so far, so a caller
// gets the whole list or none of it.
r::ReadResult<std::vector<Fixture>> deserialize_fixture_list_from_json_text(records::text::TextSource& s) {
  std::vector<Fixture> out;
  for (;;) {
    auto more = s.next_element();
    if (!more) return Err(std::move(more).error());
    // A successful `false` marks the end of the array and is a different outcome from the error
    // handled above; an empty array returns here on the first pass with an empty list.
    if (!*more) return out;
    auto f = fixture_from_json(s);
    if (!f) return Err(std::move(f).error());
    out.push_back(std::move(f).value());
  }
}

// ---- The built-in suite ------------------------------------------------------------------------

namespace {

// Three routings of goals by the task brief, then three change summaries. No fixture sets its own
// response budget.
constexpr std::string_view kPrescriptiveSuite = R"json({
  "schema_version": 1,
  "fixtures": [
    {
      "id": "route-mcp-surface-change",
      "input": {"tool": "task-brief", "arguments": {"goal": "change MCP tool output"}},
      "expect": {
        "selected_recipe": "mcp_surface_change",
        "required_fields": ["first_steps", "expected_tests", "confidence", "reasons"],
        "recommended_commands": ["workflow_guide"],
        "recommended_tools": ["vellix_context"],
        "disallowed_commands": ["git commit", "git push"]
      }
    },
    {
      "id": "route-cli-output-change",
      "input": {
        "tool": "task-brief",
        "arguments": {"goal": "change CLI json output", "file": "crates/vellix_core/src/lib.rs"}
      },
      "expect": {
        "selected_recipe": "cli_output_change",
        "required_fields": ["first_steps", "affected_public_surfaces"],
        "recommended_tools": ["vellix_context", "vellix_impact"]
      }
    },
    {
      "id": "route-ambiguous-needs-more-info",
      "input": {"tool": "task-brief", "arguments": {"goal": "make it better"}},
      "expect": {
        "selected_recipe": "pre_edit",
        "required_fields": ["needs_more_info", "reasons", "confidence"],
        "disallowed_commands": ["git commit", "git push", "cargo build --release"]
      }
    },
    {
      "id": "change-summary-mcp-surfaces",
      "input": {"tool": "change-summary", "arguments": {"files": ["crates/vellix_mcp_core/src/lib.rs"]}},
      "expect": {
        "required_fields": [
          "summary.behavior_change",
          "summary.affected_public_surfaces",
          "summary.recommended_tests",
          "summary.recommended_commands",
          "summary.staleness",
          "summary.gate_status",
          "summary.schema_version"
        ],
        "recommended_commands": ["preflight"],
        "disallowed_commands": ["git commit", "git push", "tests passed"]
      }
    },
    {
      "id": "change-summary-docs-only",
      "input": {"tool": "change-summary", "arguments": {"files": ["docs/usage.md"]}},
      "expect": {
        "required_fields": ["summary.affected_docs", "summary.behavior_change", "summary.schema_version"],
        "disallowed_commands": ["tests passed", "git commit", "cargo build --release"]
      }
    },
    {
      "id": "change-summary-staleness-and-gate",
      "input": {"tool": "change-summary", "arguments": {"files": ["crates/vellix_core/src/lib.rs"]}},
      "expect": {
        "required_fields": ["summary.staleness", "summary.gate_status", "summary.risks", "summary.recommended_commands"],
        "recommended_commands": ["preflight", "--gate"],
        "disallowed_commands": ["git commit"]
      }
    }
  ]
}
)json";

// ---- Evaluation ------------------------------------------------------------------------------------

std::optional<std::string> text_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.find(key);
  // A value of another type counts as absent. A fixture with `"goal": 5` is therefore told that a
  // goal is required, while a numeric `file` is passed over without an error.
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

// `max_items` when it is a non-negative integer, else 20.
uint64_t item_limit(const json::Value& arguments) {
  const json::Value* v = arguments.find("max_items");
  // An explicit 0 is kept and passed on as 0; the fallback of 20 covers a missing, negative or
  // non-integer value.
  if (v && v->is_u64()) return v->as_u64();
  return 20;
}

// The goal is the one argument that must be there. The file, entity and kind stay empty optionals
// when absent, so the brief can tell a hint that was not given from an empty one.
Result<json::Value, std::string> run_task_brief(const graph::EntityGraph& graph, const json::Value& arguments) {
  std::optional<std::string> goal = text_argument(arguments, "goal");
  if (!goal) return Err(std::string("task-brief fixture requires a `goal`"));
  task_brief::TaskBriefRequest request;
  request.goal = std::move(*goal);
  request.file = text_argument(arguments, "file");
  request.entity = text_argument(arguments, "entity");
  request.kind = text_argument(arguments, "kind");
  // The request holds a size_t. Where that is narrower than 64 bits the minimum stops a large
  // limit from wrapping round to a small one; where both are 64 bits wide it changes nothing.
  request.max_items = static_cast<std::size_t>(std::min<uint64_t>(item_limit(arguments), SIZE_MAX));
  return task_brief::task_brief_to_json_value(task_brief::build_task_brief(graph, request));
}

// Goes through three stages: the arguments name a change source, the source gives a preflight
// report, and the report gives the summary. An error in either of the first two is returned as it
// is, and evaluate_fixture stores it in the result. The source is needed again in the last stage,
// so it is passed by reference and not moved.
Result<json::Value, std::string> run_change_summary(const graph::EntityGraph& graph, const std::string& root,
                                                    const json::Value& arguments) {
  // Elements that are not strings are skipped, and a `files` value that is not an array leaves the
  // list empty. Whether the list, the worktree flag and the ref together name a usable source is
  // left to resolve_change_source.
  std::vector<std::string> files;
  if (const json::Value* v = arguments.find("files"); v && v->is_array())
    for (const json::Value& element : v->as_array())
      if (element.is_string()) files.push_back(element.as_string());
  bool worktree = false;
  if (const json::Value* v = arguments.find("worktree"); v && v->is_bool()) worktree = v->as_bool();
  const std::optional<std::string> since = text_argument(arguments, "since");
  const uint64_t limit = item_limit(arguments);

  auto source = git_changes::resolve_change_source(files, worktree, since);
  if (!source.ok()) return Err(std::move(source.error()));
  // The warning is suppressed; anything else the report would say goes nowhere, so that the
  // benchmark's own report is all a caller prints.
  std::ostringstream discarded;
  auto report = commands::build_preflight_report(root, graph, *source, limit, /*gate=*/true, /*strict=*/false,
                                                 /*no_stale_warning=*/true, discarded);
  if (!report.ok()) return Err(std::move(report.error()));
  const change_summary::ChangeSummaryEnvelope envelope{change_summary::build_change_summary(*report, limit, *source)};
  return change_summary::change_summary_envelope_to_json_value(envelope);
}

// Each tool is known by a hyphen and an underscore spelling. evaluate_fixture uses the
// change-summary test again for its schema check, so a new spelling added here takes effect in
// both places.
bool is_task_brief_tool(std::string_view tool) { return tool == "task-brief" || tool == "task_brief"; }
bool is_change_summary_tool(std::string_view tool) { return tool == "change-summary" || tool == "change_summary"; }

// The response of the fixture's tool, or why there is none.
Result<json::Value, std::string> run_tool(const graph::EntityGraph& graph, const std::string& root,
                                          std::string_view tool, const json::Value& arguments) {
  if (is_task_brief_tool(tool)) return run_task_brief(graph, arguments);
  if (is_change_summary_tool(tool)) return run_change_summary(graph, root, arguments);
  // An unknown tool name is reported as the error of its own fixture and does not stop the suite.
  return Err(fmt::format("unknown fixture tool `{}`", tool));
}

}  // namespace

std::string_view embedded_prescriptive_suite_text() { return kPrescriptiveSuite; }

// Takes one name off the front of the path per round. For `summary.risks` the dot is at 7, so
// `summary` is looked up, eight characters are removed and `risks` remains; no dot is left in it,
// and the round that finds it decides the answer.
bool required_field_present(const json::Value& response, std::string_view path) {
  const json::Value* at = &response;
  for (;;) {
    const std::size_t dot = path.find('.');
    // Without a dot the position is npos, and `substr(0, npos)` then gives the whole remaining
    // path, so the last name needs no case of its own.
    at = at->find(path.substr(0, dot));  // nullptr for a value that is not an object too
    if (!at) return false;
    // Null counts as absent only for the last name. A null on the way fails in the next round,
    // when a member is looked up in it.
    if (dot == std::string_view::npos) return !at->is_null();
    path.remove_prefix(dot + 1);
  }
}

// The text "1" does not pass, because the value has to be an unsigned integer. A response without
// `summary`, or with one that is not an object, gives false as well.
bool summary_schema_version_is_one(const json::Value& response) {
  const json::Value* summary = response.find("summary");
  const json::Value* version = summary ? summary->find("schema_version") : nullptr;
  return version && version->is_u64() && version->as_u64() == 1;
}

// Checks the form of the text but not its `schema_version`. A suite with another version loads,
// and its fixtures then fail their schema check in evaluate_fixture.
Result<PrescriptiveSuite, std::string> load_prescriptive_suite_from(std::string_view text) {
  auto suite = prescriptive_suite_from_json(text);
  if (!suite.ok()) return Err("parse embedded prescriptive suite: " + suite.error().message);
  return std::move(suite).value();
}

Result<PrescriptiveSuite, std::string> load_prescriptive_suite() {
  return load_prescriptive_suite_from(kPrescriptiveSuite);
}

// Gathers every mismatch before deciding, so one run shows all the reasons a fixture fails. The
// tool runs first, since the checks below need its response.
FixtureResult evaluate_fixture(const graph::EntityGraph& graph, const std::string& root, const Fixture& fixture,
                               uint32_t suite_schema_version, uint64_t default_budget) {
  FixtureResult result;
  result.id = fixture.id;
  result.tool = fixture.input.tool;
  const std::string& tool = fixture.input.tool;
  const json::Value& arguments = fixture.input.arguments;

  Result<json::Value, std::string> response = run_tool(graph, root, tool, arguments);
  if (!response.ok()) {
    result.error = std::move(response.error());
    // Leaves `passed` and both `_ok` flags at their false defaults, so make_bench_report counts
    // the case as failed with no special handling.
    return result;
  }

  const FixtureExpect& expect = fixture.expect;
  // The compact text serves both the byte count and the substring searches below. The budget
  // therefore measures the unindented form, and a search also sees member names and JSON escapes.
  const std::string text = json::to_compact(*response);
  result.response_bytes = text.size();
  // The limit is inclusive: under a budget of 65536 a response of 65536 bytes passes and one of
  // 65537 fails. A budget in the fixture replaces the default, whether larger or smaller.
  result.size_budget_ok = result.response_bytes <= expect.max_response_bytes.value_or(default_budget);

  if (expect.selected_recipe) {
    // A recipe that is missing or not a string is compared as empty text, so the mismatch message
    // shows empty backquotes after `got`.
    const json::Value* recipe = response->find("selected_recipe");
    const std::string actual = recipe && recipe->is_string() ? recipe->as_string() : std::string();
    if (actual != *expect.selected_recipe)
      result.recipe_mismatch = fmt::format("expected recipe `{}`, got `{}`", *expect.selected_recipe, actual);
  }
  for (const std::string& field : expect.required_fields)
    if (!required_field_present(*response, field)) result.missing_fields.push_back(field);
  // Commands and tools are matched as plain substrings anywhere in the response, not as members of
  // one list. `--gate`, for example, is found inside a longer command line.
  for (const std::string& command : expect.recommended_commands)
    if (text.find(command) == std::string::npos) result.missing_commands.push_back(command);
  for (const std::string& name : expect.recommended_tools)
    if (text.find(name) == std::string::npos) result.missing_tools.push_back(name);
  // The test is reversed here: a hit is the failure. Since this is a substring match too, `git
  // commit` is also reported when it occurs within an explanatory sentence.
  for (const std::string& command : expect.disallowed_commands)
    if (text.find(command) != std::string::npos) result.unexpected_commands.push_back(command);

  // The suite's own version applies to all its fixtures: with version 2 none can pass, whatever
  // the responses hold. Change summaries must carry a matching version of their own as well.
  result.schema_compat_ok = suite_schema_version == 1;
  if (is_change_summary_tool(tool))
    result.schema_compat_ok = result.schema_compat_ok && summary_schema_version_is_one(*response);

  // Has to come last, because it sums up the checks above. A check added to this function needs a
  // term here, or its failure would be recorded without failing the case.
  result.passed = !result.recipe_mismatch && result.missing_fields.empty() && result.missing_commands.empty() &&
                  result.missing_tools.empty() && result.unexpected_commands.empty() && result.schema_compat_ok &&
                  result.size_budget_ok;
  return result;
}

WorkflowBenchReport make_bench_report(uint32_t suite_schema_version, std::vector<FixtureResult> cases) {
  WorkflowBenchReport report;
  report.suite_schema_version = suite_schema_version;
  report.total = cases.size();
  // Counts before `cases` is moved into the report. `failed` is then the rest, so the two counts
  // add up to `total`: 6 cases with 4 passed give 2 failed.
  for (const FixtureResult& c : cases) report.passed += c.passed ? 1 : 0;
  report.failed = report.total - report.passed;
  report.cases = std::move(cases);
  return report;
}

WorkflowBenchReport run_suite(const graph::EntityGraph& graph, const std::string& root, const PrescriptiveSuite& suite,
                              uint64_t default_budget) {
  std::vector<FixtureResult> cases;
  cases.reserve(suite.fixtures.size());
  // One case is added per fixture, in suite order, also for a tool that returned an error. The
  // total therefore equals the number of fixtures, and an empty suite gives a report of zeros.
  for (const Fixture& fixture : suite.fixtures)
    cases.push_back(evaluate_fixture(graph, root, fixture, suite.schema_version, default_budget));
  return make_bench_report(suite.schema_version, std::move(cases));
}

void write_bench_report_json(const WorkflowBenchReport& report, std::string& out) {
  out += json::to_pretty(r::write_record(r::table_of<WorkflowBenchReport>(), &report));
}

std::string render_bench_report_text(const WorkflowBenchReport& report) {
  std::string out =
      fmt::format("prescriptive suite: {} passed, {} failed of {}\n", report.passed, report.failed, report.total);
  // Names the failed cases but not their reasons; mismatches, missing entries and errors appear in
  // the JSON form.
  for (const FixtureResult& c : report.cases)
    if (!c.passed) out += fmt::format("  FAIL {} ({})\n", c.id, c.tool);
  return out;
}

}  // namespace vellix::workflow_bench
