// workflow_bench: a structural regression check of the prescriptive layer (the task brief's
// routing of goals and the change summary of a change set). A suite of fixtures is compiled into
// the program as one JSON text; each fixture names a tool, its arguments and what the response
// must and must not contain, its size budget and its schema version. evaluate_fixture runs one
// fixture in process against a graph and a workspace and never fails: whatever goes wrong is the
// result's `error`. The report is written as JSON or as a short text. Nothing here prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "base/records/text.hpp"
#include "base/result.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::workflow_bench {

struct FixtureInput {
  std::string tool;
  json::Value arguments;  // kept whole, null included
  friend bool operator==(const FixtureInput&, const FixtureInput&) = default;
};

// Every field may be absent: `[]` and `{}` read the same.
struct FixtureExpect {
  std::optional<std::string> selected_recipe;
  std::vector<std::string> required_fields;
  std::vector<std::string> recommended_commands;
  std::vector<std::string> recommended_tools;
  std::vector<std::string> disallowed_commands;
  std::optional<uint64_t> max_response_bytes;
  friend bool operator==(const FixtureExpect&, const FixtureExpect&) = default;
};

struct Fixture {
  std::string id;
  FixtureInput input;
  FixtureExpect expect;
  friend bool operator==(const Fixture&, const Fixture&) = default;
};

struct PrescriptiveSuite {
  uint32_t schema_version = 0;
  std::vector<Fixture> fixtures;
  friend bool operator==(const PrescriptiveSuite&, const PrescriptiveSuite&) = default;
};

const records::read::Table& record_table(const FixtureInput*);
const records::read::Table& record_table(const FixtureExpect*);
const records::read::Table& record_table(const Fixture*);
const records::read::Table& record_table(const PrescriptiveSuite*);

VELLIX_RECORD_READERS(PrescriptiveSuite, prescriptive_suite)
VELLIX_RECORD_READERS(Fixture, fixture)

// The outcome of one fixture. The lists keep the order of the fixture's lists.
struct FixtureResult {
  std::string id;
  std::string tool;  // as written in the fixture
  bool passed = false;
  std::optional<std::string> recipe_mismatch;
  std::vector<std::string> missing_fields;
  std::vector<std::string> missing_commands;
  std::vector<std::string> missing_tools;
  std::vector<std::string> unexpected_commands;
  uint64_t response_bytes = 0;  // 0 after an error
  bool size_budget_ok = false;
  bool schema_compat_ok = false;
  std::optional<std::string> error;
  friend bool operator==(const FixtureResult&, const FixtureResult&) = default;
};

struct WorkflowBenchReport {
  uint32_t schema_version = 1;
  uint32_t suite_schema_version = 0;
  uint64_t total = 0;
  uint64_t passed = 0;
  uint64_t failed = 0;
  std::vector<FixtureResult> cases;  // in suite order
  friend bool operator==(const WorkflowBenchReport&, const WorkflowBenchReport&) = default;
};

const records::read::Table& record_table(const FixtureResult*);
const records::read::Table& record_table(const WorkflowBenchReport*);

// The response budget of a fixture that sets none.
inline constexpr uint64_t kDefaultResponseBudget = 65536;

// The suite compiled into the program, as JSON text.
std::string_view embedded_prescriptive_suite_text();
// The built-in suite, or "parse embedded prescriptive suite: {reader message}".
Result<PrescriptiveSuite, std::string> load_prescriptive_suite();
// The same for any suite text (the built-in one goes through here too).
Result<PrescriptiveSuite, std::string> load_prescriptive_suite_from(std::string_view text);

// One fixture against `graph` and the workspace at `root`. Change-summary fixtures build the
// preflight report with the gate on, the contract check not strict and the stale-data warning
// suppressed; nothing reaches any output stream.
FixtureResult evaluate_fixture(const graph::EntityGraph& graph, const std::string& root, const Fixture& fixture,
                               uint32_t suite_schema_version, uint64_t default_budget);

// A required field: member names joined by "." and walked object by object from the response's
// root. Absent when a member is missing, a value on the way is not an object, or the last value
// is null; an empty list or text is present.
bool required_field_present(const json::Value& response, std::string_view path);
// A change summary's schema check: `summary.schema_version` is the integer 1.
bool summary_schema_version_is_one(const json::Value& response);

// The report of `cases`, with its counts.
WorkflowBenchReport make_bench_report(uint32_t suite_schema_version, std::vector<FixtureResult> cases);
// Every fixture of `suite` in order, with the default budget.
WorkflowBenchReport run_suite(const graph::EntityGraph& graph, const std::string& root, const PrescriptiveSuite& suite,
                              uint64_t default_budget = kDefaultResponseBudget);

// The report as one pretty JSON object (two-space indentation, no final line break) appended to
// `out`: `recipe_mismatch`, `error` and the four lists only when set or not empty.
void write_bench_report_json(const WorkflowBenchReport& report, std::string& out);
// "prescriptive suite: {passed} passed, {failed} failed of {total}\n", then "  FAIL {id} ({tool})\n"
// for each failed case in suite order.
std::string render_bench_report_text(const WorkflowBenchReport& report);

// The whole suite text; errors carry " at line {} column {}".
records::read::ReadResult<PrescriptiveSuite> prescriptive_suite_from_json(std::string_view text);
// The value at the source's position, inside a suite being read.
records::read::ReadResult<Fixture> fixture_from_json(records::text::TextSource& s);
records::read::ReadResult<FixtureInput> fixture_input_from_json(records::text::TextSource& s);
records::read::ReadResult<FixtureExpect> fixture_expect_from_json(records::text::TextSource& s);
// The fixtures of the array whose opening bracket the source has just passed, in text order.
records::read::ReadResult<std::vector<Fixture>> deserialize_fixture_list_from_json_text(records::text::TextSource& s);

}  // namespace vellix::workflow_bench
