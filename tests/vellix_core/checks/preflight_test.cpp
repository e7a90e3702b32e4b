// The preflight report in process: the gate's checks and verdict, when the contract check runs,
// the capped public surfaces, and the exact text report of hand-made reports.
#include "vellix_core/checks/preflight.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/graph/public_surface.hpp"
#include "vellix_core/store/incremental_manifest.hpp"

namespace vellix::commands {
namespace {

using git_changes::ChangeSource;
using graph::model::EntityKind;
using graph::model::RelationKind;
using reports::GateCheck;
using reports::GateState;
using testing::graph_entity;
using testing::make_graph;
using testing::TempDir;

// core::f in src/f.rs is tested by core::tests::t_f; src/config.rs defines two configuration keys.
graph::EntityGraph fixture_graph() {
  // The relation runs from the test to the function it tests. A change to src/f.rs therefore
  // reaches `t_f` by following that edge backwards.
  return make_graph({graph_entity("core::f", EntityKind::Function, "", "src/f.rs"),
                     graph_entity("core::tests::t_f", EntityKind::TestFunction, "", "src/tests.rs"),
                     graph_entity("config::alpha", EntityKind::ConfigKey, "", "src/config.rs"),
                     graph_entity("config::beta", EntityKind::ConfigKey, "", "src/config.rs")},
                    {{"core::tests::t_f", "core::f", RelationKind::Tests}});
}

class PreflightBuild : public ::testing::Test {
 protected:
  TempDir ws;
  graph::EntityGraph graph = fixture_graph();

  // Each call builds a new report over the same workspace and graph, so tests can compare runs
  // that differ in one flag. It uses a non-fatal expectation because a fatal one cannot be used in
  // a function that returns a value; on failure the caller gets an empty report.
  PreflightReport build(std::vector<std::string> files, bool gate, bool strict, uint64_t limit = 10) {
    std::ostringstream err;
    auto report = build_preflight_report(ws.path(), graph, ChangeSource::from_files(std::move(files)), limit, gate,
                                         strict, false, err);
    EXPECT_TRUE(report.ok());
    // The text is kept before the result is examined, so a test can read what went to the error
    // stream for the latest call.
    stderr_text = err.str();
    return report.ok() ? *report : PreflightReport{};
  }
  // An incremental manifest without slices: every source file on disk is unindexed.
  void make_stale() {
    // The file has to exist on disk and be unknown to the manifest. That is the single unindexed
    // file that the tests expect.
    ASSERT_TRUE(os::write_atomic(ws / "src/lib.rs", "fn a() {}", {.create_parents = true}).ok());
    incremental_manifest::IncrementalManifest manifest;
    manifest.schema_version = 1;
    ASSERT_TRUE(incremental_manifest::write_manifest(ws.path(), manifest).ok());
  }
  std::string stderr_text;
};

std::vector<std::pair<std::string, GateState>> states(const reports::GateStatus& gate) {
  std::vector<std::pair<std::string, GateState>> out;
  // Details and commands are dropped here, so a test can compare the order and states of the
  // checks without their texts.
  for (const GateCheck& c : gate.checks) out.emplace_back(c.name, c.state);
  return out;
}

TEST_F(PreflightBuild, WithoutTheGateTheContractCheckNeverRuns) {
  // The counter is compared with its value at the start and not with fixed numbers, since other
  // tests in the same process run the check too.
  const uint64_t before = preflight_contract_check_runs();
  const PreflightReport report = build({"src/f.rs"}, false, false);
  EXPECT_EQ(preflight_contract_check_runs(), before);
  EXPECT_EQ(report.gate_status, std::nullopt);
  // Staleness and public surfaces are filled in even without the gate; the gate status alone is
  // absent.
  ASSERT_TRUE(report.staleness.has_value());
  ASSERT_TRUE(report.affected_public_surfaces.has_value());
  EXPECT_EQ(render_preflight_text(report).find("Gate:"), std::string::npos);

  const PreflightReport gated = build({"src/f.rs"}, true, false);
  // One gated build runs the contract check exactly once.
  EXPECT_EQ(preflight_contract_check_runs(), before + 1);
  ASSERT_TRUE(gated.gate_status.has_value());
}

TEST_F(PreflightBuild, GateChecksInOrderWithDetailsAndReruns) {
  const PreflightReport report = build({"src/f.rs"}, true, false);
  ASSERT_TRUE(report.gate_status.has_value());
  // The workspace has no incremental manifest, and that counts as zero stale files, not as a
  // warning. The changed file defines `core::f`, which gives one contract, and its test gives the
  // command, filtered by the last part of the test's name, `t_f`.
  const std::vector<GateCheck> expected = {
      {"preflight", GateState::Passed, std::nullopt, "change source: files, 1 changed file(s)"},
      {"staleness", GateState::Passed, std::nullopt, "0 modified, 0 deleted, 0 unindexed"},
      {"affected_surfaces", GateState::Passed, std::nullopt, "1 contract(s), 0 public surface(s) affected"},
      {"affected_tests", GateState::Passed, "cargo test --workspace -- t_f", "1 affected test(s)"},
      {"contract_check", GateState::Passed, "vellix --workspace . contract-check --format json --strict",
       "0 finding(s)"},
  };
  EXPECT_EQ(report.gate_status->checks, expected);
  EXPECT_EQ(report.gate_status->state, GateState::Passed);
  EXPECT_EQ(report.gate_status->blocking_findings, 0u);
  EXPECT_EQ(report.gate_status->warnings, 0u);
  EXPECT_FALSE(report.gate_status->strict);
}

TEST_F(PreflightBuild, StaleDataWarnsTheGateAndFailsItUnderStrict) {
  make_stale();
  struct Case {
    bool strict;
    GateState staleness;
    GateState verdict;
    uint64_t blocking;
    uint64_t warnings;
  };
  // The strict flag turns the same finding from a warning into a failure, and it moves from one
  // counter to the other: it is never counted in both.
  const std::vector<Case> cases = {
      {false, GateState::Warning, GateState::Warning, 0, 1},
      {true, GateState::Failed, GateState::Failed, 1, 0},
  };
  for (const Case& c : cases) {
    // The graph knows nothing in src/none.rs, so there are no tests to run. That check is Skipped,
    // which neither counts as a warning nor changes the verdict.
    const PreflightReport report = build({"src/none.rs"}, true, c.strict);
    ASSERT_TRUE(report.gate_status.has_value());
    const auto& gate = *report.gate_status;
    const std::vector<std::pair<std::string, GateState>> expected = {{"preflight", GateState::Passed},
                                                                     {"staleness", c.staleness},
                                                                     {"affected_surfaces", GateState::Passed},
                                                                     {"affected_tests", GateState::Skipped},
                                                                     {"contract_check", GateState::Passed}};
    EXPECT_EQ(states(gate), expected) << c.strict;
    // The positions 1 and 3 are those of the list compared just above, so a new check placed
    // before them shifts these lines as well.
    EXPECT_EQ(gate.checks[1].detail, "0 modified, 0 deleted, 1 unindexed");
    EXPECT_EQ(gate.checks[1].rerun_command, "vellix --workspace . rebuild");
    EXPECT_EQ(gate.checks[3].detail, "no affected tests");
    EXPECT_EQ(gate.state, c.verdict);
    EXPECT_EQ(gate.blocking_findings, c.blocking);
    EXPECT_EQ(gate.warnings, c.warnings);
    EXPECT_EQ(gate.strict, c.strict);
    // The warning went to the error stream.
    EXPECT_EQ(stderr_text.rfind("warning: vellix data may be stale: 0 modified, 0 deleted, 1 unindexed", 0), 0u)
        << stderr_text;
  }
}

TEST_F(PreflightBuild, SurfacesAreCappedAtOneForALimitOfZeroWithTheFullTotal) {
  const PreflightReport report = build({"src/config.rs"}, false, false, 0);
  ASSERT_TRUE(report.affected_public_surfaces.has_value());
  // The file defines two configuration keys. A limit of 0 is raised to 1 for the items shown,
  // while the total still counts both.
  EXPECT_EQ(report.affected_public_surfaces->total, 2u);
  EXPECT_EQ(report.affected_public_surfaces->shown, 1u);
  EXPECT_EQ(report.affected_public_surfaces->items.size(), 1u);
}

TEST(PreflightGit, AGitFailureIsTheError) {
  TempDir not_a_repo;
  std::ostringstream err;
  auto report = build_preflight_report(not_a_repo.path(), graph::EntityGraph{}, ChangeSource::git(std::nullopt), 10,
                                       true, false, false, err);
  ASSERT_FALSE(report.ok());
  EXPECT_FALSE(report.error().empty());
  // The failure is returned and not printed; no staleness warning comes before it either.
  EXPECT_EQ(err.str(), "");
}

// ---- Text ----

json::Value status_json(std::string path, git_changes::ChangeStatus status,
                        std::optional<std::string> old_path = std::nullopt) {
  // Deleted files are marked as not included, in line with the `(not analyzed)` note in the text
  // report.
  const bool included = status != git_changes::ChangeStatus::Deleted;
  return git_changes::changed_file_to_json(
      git_changes::ChangedFile{std::move(path), status, std::move(old_path), included, "git_worktree"});
}

TEST(PreflightText, EveryBlockInOrder) {
  using git_changes::ChangeStatus;
  // The report is filled by hand and need not be consistent, so each number in the text can be
  // traced to its field. `Changed files: 3` comes from the three status entries, although there is
  // just one impact entry.
  PreflightReport report;
  report.change_source = "worktree";
  report.changed_file_statuses = {status_json("src/f.rs", ChangeStatus::Modified),
                                  status_json("src/old.rs", ChangeStatus::Deleted),
                                  status_json("src/new.rs", ChangeStatus::Renamed, "src/was.rs")};
  ChangedFileImpact file;
  file.file = "src/f.rs";
  file.total_affected = 3;
  file.defined_entities.total = 4;
  file.defined_entities.shown = 2;
  report.changed_files = {file};
  // The two numbers are the total and then the shown count, so {2, 1} prints as `showing 1/2`. The
  // renderer prints them as given and does not count the items.
  report.affected_crates = {2, 1, {"core"}};
  report.affected_endpoints = {1, 1, {"api::get"}};
  report.affected_contracts = {1, 1, {"core::f"}};
  reports::AffectedTest test{"core::tests::t_f", "cargo test --workspace -- t_f", {}};
  test.rationale.reason = "directly tests a changed entity (distance 1)";
  report.affected_test_details = {1, 1, {test}};
  report.cargo_test_command = "cargo test --workspace -- t_f";
  // Impact paths are untyped JSON, so the renderer finds these fields by their key names. The
  // category `Likely` is printed in lower case, while the entity kind keeps its spelling.
  json::Object path;
  path.set("entity_id", json::Value("core::g"));
  path.set("entity_kind", json::Value("Function"));
  path.set("distance", json::Value(uint64_t{2}));
  path.set("category", json::Value("Likely"));
  report.impact_paths = {5, 1, {json::Value(std::move(path))}};
  // The first number is the endpoints without handlers and the second the bad call targets;
  // different values would reveal a swap.
  report.quality = {1, 2};
  const platform::public_surface::PublicSurface surface{
      "config_key::a", platform::public_surface::PublicSurfaceKind::ConfigKey, std::nullopt, "defines config key a",
      record_enums::Confidence::Medium};
  report.affected_public_surfaces =
      LimitedList<json::Value>{3, 1, {platform::public_surface::public_surface_to_json_value(surface)}};
  reports::GateStatus gate;
  gate.state = GateState::Failed;
  gate.strict = true;
  gate.blocking_findings = 1;
  // The checks cover the layout rules. The failed one prints its rerun command, the passed
  // `affected_tests` has a command but prints none, and the skipped one has no detail and so takes
  // a single line.
  gate.checks = {{"preflight", GateState::Passed, std::nullopt, "change source: worktree, 3 changed file(s)"},
                 {"staleness", GateState::Failed, "vellix --workspace . rebuild", "1 modified, 0 deleted, 0 unindexed"},
                 {"affected_tests", GateState::Passed, "cargo test --workspace -- t_f", "1 affected test(s)"},
                 {"contract_check", GateState::Skipped, std::nullopt, std::nullopt}};
  report.gate_status = gate;
  json::Object args;
  // The arguments are printed as compact JSON on the same line as the action's name and reason.
  args.set("topic", json::Value("cli_json_output"));
  report.next_recommended_action = reports::RecommendedAction{
      "vellix_workflow_guide", json::Value(std::move(args)), "CLI JSON output touched", record_enums::Confidence::High};

  const std::string expected =
      "Vellix Preflight\n"
      "==================\n"
      "Change source: worktree\n"
      "Changed files: 3\n"
      "Quality notes: 1 endpoint(s) without handlers, 2 bad CallsEndpoint target(s)\n"
      "\n"
      "Changed files by status:\n"
      "- [modified] src/f.rs\n"
      "- [deleted] src/old.rs (not analyzed)\n"
      "- [renamed] src/new.rs (from src/was.rs)\n"
      "\n"
      "- src/f.rs: 3 affected, 2 defined entities shown of 4\n"
      "\n"
      "Affected crates (showing 1/2):\n"
      "  - core\n"
      "\n"
      "Affected tests (1 of 1 shown):\n"
      "- core::tests::t_f \u2014 directly tests a changed entity (distance 1)\n"
      "Affected endpoints (showing 1/1):\n"
      "  - api::get\n"
      "\n"
      "Affected contracts (showing 1/1):\n"
      "  - core::f\n"
      "\n"
      "Affected public surfaces (1 of 3 shown):\n"
      "- [config_key] config_key::a (Medium) \u2014 defines config key a\n"
      "\n"
      "Suggested test command for shown tests:\n"
      "cargo test --workspace -- t_f\n"
      "Impact paths (showing 1/5):\n"
      "  - [likely d=2] [Function] core::g\n"
      "\n"
      "Gate: failed (1 blocking, 0 warning), strict\n"
      "  [PASS] preflight\n"
      "         change source: worktree, 3 changed file(s)\n"
      "  [FAIL] staleness\n"
      "         1 modified, 0 deleted, 0 unindexed\n"
      "         rerun: vellix --workspace . rebuild\n"
      "  [PASS] affected_tests\n"
      "         1 affected test(s)\n"
      "  [SKIP] contract_check\n"
      "Next recommended action: vellix_workflow_guide {\"topic\":\"cli_json_output\"} \u2014 CLI JSON output touched\n";
  // The whole text is compared at once because the blank lines are part of the format and not
  // uniform: the tests block and the suggested command run straight into the next heading.
  EXPECT_EQ(render_preflight_text(report), expected);
}

TEST(PreflightText, AnEmptyReportKeepsItsFixedBlocks) {
  PreflightReport report;
  report.change_source = "files";
  // Blocks without data leave out their headings too, and absent gate and surfaces print nothing.
  // The heading, the two counts and the quality line remain, followed by two blank lines.
  EXPECT_EQ(render_preflight_text(report),
            "Vellix Preflight\n==================\nChange source: files\nChanged files: 0\n"
            "Quality notes: 0 endpoint(s) without handlers, 0 bad CallsEndpoint target(s)\n\n\n");
}

TEST(PreflightText, StatusLinesStopAtFifty) {
  // The counts lie on the limit, just above it and far above it, so an error of one at the
  // boundary shows up.
  for (const std::size_t count : {50u, 51u, 120u}) {
    PreflightReport report;
    for (std::size_t i = 0; i < count; ++i)
      report.changed_file_statuses.push_back(
          status_json("f" + std::to_string(i) + ".rs", git_changes::ChangeStatus::Modified));
    const std::string text = render_preflight_text(report);
    std::size_t lines = 0;
    // The search text starts with a line break, so it matches at the start of a line only. The
    // first entry is found as well, because the heading line comes before it.
    for (std::size_t pos = text.find("\n- [modified] "); pos != std::string::npos;
         pos = text.find("\n- [modified] ", pos + 1))
      ++lines;
    EXPECT_EQ(lines, 50u) << count;
    // For 50 files this builds the line `and 0 more`, which must not appear; for 51 it says 1 and
    // for 120 it says 70.
    const std::string more = "- ... and " + std::to_string(count - 50) + " more\n";
    EXPECT_EQ(text.find(more) != std::string::npos, count > 50) << count;
  }
}

}  // namespace
}  // namespace vellix::commands
