// The built `vellix` program's `workflow-bench` command: the suite checks before any graph is
// read, the format check after the run, the whole built-in suite on a rebuilt Cargo workspace laid
// out as the suite expects and on a directory that was never rebuilt, the JSON report, and the
// failure path with --strict through the handler over another suite text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "e2e/artifact_workspace.hpp"
#include "support/git_repo.hpp"
#include "vellix_core/checks/workflow_bench.hpp"
#include "vellix_core/commands/workflow_bench.hpp"

namespace workflow_bench_e2e_test {

using vellix::testing::ArtifactWorkspace;
using vellix::testing::ProgramRun;

const std::string kAllPass = "prescriptive suite: 6 passed, 0 failed of 6\n";

// Two crates named as the suite's files name them, a usage document, a rebuilt graph, and a Git
// repository holding all of it.
void lay_out_suite_workspace(const ArtifactWorkspace& ws) {
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"crates/vellix_core\", \"crates/vellix_mcp_core\"]\n");
  ws.write("crates/vellix_core/Cargo.toml", "[package]\nname = \"vellix_core\"\nversion = \"0.1.0\"\n");
  ws.write("crates/vellix_core/src/lib.rs",
           "/// Prints the graph as JSON.\npub fn print_json() -> String { String::new() }\n\n"
           "#[cfg(test)]\nmod tests {\n    #[test]\n    fn prints() { super::print_json(); }\n}\n");
  ws.write("crates/vellix_mcp_core/Cargo.toml",
           "[package]\nname = \"vellix_mcp_core\"\nversion = \"0.1.0\"\n\n[dependencies]\n"
           "vellix_core = { path = \"../vellix_core\" }\n");
  ws.write("crates/vellix_mcp_core/src/lib.rs",
           "/// Answers one tool call.\npub fn handle_tool_call() -> String { vellix_core::print_json() }\n");
  ws.write("docs/usage.md", "# Usage\n\nRun `vellix rebuild`, then `vellix stats`.\n");
  const ProgramRun rebuilt = ws.run({"rebuild"});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  ws.write(".gitignore", ".vellix/\n");
  vellix::testing::run_git(ws.root(), {"init", "-q"});
  vellix::testing::run_git(ws.root(), {"add", "."});
  vellix::testing::run_git(ws.root(), {"commit", "-q", "-m", "start"});
}

TEST(WorkflowBenchE2e, UsageAndFormatErrors) {
  ArtifactWorkspace ws;
  // A graph that cannot be read would show up as an error if the suite checks came after it.
  ws.write(".vellix/graph.vx", "not a graph");
  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {{"workflow-bench"}, "", "workflow-bench: specify --suite prescriptive (or --replay in dev-tools builds)\n", 2},
      {{"workflow-bench", "--suite", "Prescriptive"},
       "",
       "workflow-bench: unknown suite `Prescriptive` (expected: prescriptive)\n",
       2},
      {{"workflow-bench", "--suite", "", "--format", "yaml"},
       "",
       "workflow-bench: unknown suite `` (expected: prescriptive)\n",
       2},
      {{"workflow-bench", "--suite", "prescriptive", "--format", "yaml"},
       "",
       "Error: unknown output format `yaml`\nValid formats: text, json\n",
       2},
  };
  for (const Case& c : cases) {
    const ProgramRun r = ws.run(c.words);
    EXPECT_EQ(r.out, c.out) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
    EXPECT_EQ(r.status, c.status) << c.words.back();
  }
}

TEST(WorkflowBenchE2e, SuiteWorkspacePassesAllSix) {
  ArtifactWorkspace ws;
  lay_out_suite_workspace(ws);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"workflow-bench", "--suite", "prescriptive", "--format", "text"},
        std::vector<std::string>{"workflow-bench", "--suite", "prescriptive", "--format", "text", "--strict"}}) {
    const ProgramRun r = ws.run(words);
    EXPECT_EQ(r.out, kAllPass);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }

  // The default format is JSON; its counts agree with the text.
  const ProgramRun json = ws.run({"workflow-bench", "--suite", "prescriptive"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  ASSERT_FALSE(json.out.empty());
  EXPECT_EQ(json.out.back(), '\n');
  auto report = vellix::json::parse(json.out);
  ASSERT_TRUE(report.ok()) << json.out;
  EXPECT_EQ(report->find("schema_version")->as_u64(), 1u);
  EXPECT_EQ(report->find("suite_schema_version")->as_u64(), 1u);
  EXPECT_EQ(report->find("total")->as_u64(), 6u);
  EXPECT_EQ(report->find("passed")->as_u64(), 6u);
  EXPECT_EQ(report->find("failed")->as_u64(), 0u);
  const auto& cases = report->find("cases")->as_array();
  ASSERT_EQ(cases.size(), 6u);
  EXPECT_EQ(cases[0].find("id")->as_string(), "route-mcp-surface-change");
  EXPECT_EQ(cases[5].find("id")->as_string(), "change-summary-staleness-and-gate");
  for (const auto& c : cases) {
    EXPECT_TRUE(c.find("passed")->as_bool()) << vellix::json::to_compact(c);
    EXPECT_EQ(c.find("error"), nullptr);
    EXPECT_GT(c.find("response_bytes")->as_u64(), 0u);
  }
}

// A change after the rebuild makes the data stale; the fixtures still say nothing on standard
// error, where the change summary alone would warn.
TEST(WorkflowBenchE2e, StaleWorkspacePrintsOnlyTheReport) {
  ArtifactWorkspace ws;
  lay_out_suite_workspace(ws);
  ws.write("crates/vellix_core/src/lib.rs", "pub fn print_json() -> String { String::from(\"{}\") }\n");
  const ProgramRun summary = ws.run({"change-summary", "--files", "crates/vellix_core/src/lib.rs"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  ASSERT_NE(summary.err, "") << "the workspace should be stale";

  const ProgramRun r = ws.run({"workflow-bench", "--suite", "prescriptive", "--format", "text"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("prescriptive suite: ", 0), 0u) << r.out;
}

// Never rebuilt: no graph, no .vellix, no Git. Every fixture runs and none has an error.
TEST(WorkflowBenchE2e, NeverRebuiltDirectoryRunsEveryFixture) {
  ArtifactWorkspace ws;
  const ProgramRun text = ws.run({"workflow-bench", "--suite", "prescriptive", "--format", "text"});
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 0);
  std::cout << "never-rebuilt workspace: " << text.out;

  const ProgramRun json = ws.run({"workflow-bench", "--suite", "prescriptive"});
  auto report = vellix::json::parse(json.out);
  ASSERT_TRUE(report.ok()) << json.out;
  for (const auto& c : report->find("cases")->as_array())
    EXPECT_EQ(c.find("error"), nullptr) << vellix::json::to_compact(c);
  const std::string counts = "prescriptive suite: " + std::to_string(report->find("passed")->as_u64()) + " passed, " +
                             std::to_string(report->find("failed")->as_u64()) + " failed of 6\n";
  EXPECT_EQ(text.out.substr(0, counts.size()), counts);

  const ProgramRun strict = ws.run({"workflow-bench", "--suite", "prescriptive", "--format", "text", "--strict"});
  EXPECT_EQ(strict.out, text.out);
  EXPECT_EQ(strict.status, report->find("failed")->as_u64() > 0 ? 1 : 0);
}

// The built-in suite with the first fixture's recipe replaced by one no goal routes to.
TEST(WorkflowBenchE2e, FailedFixtureFailsOnlyUnderStrict) {
  ArtifactWorkspace ws;
  lay_out_suite_workspace(ws);
  std::string suite(vellix::workflow_bench::embedded_prescriptive_suite_text());
  const std::string recipe = "\"selected_recipe\": \"mcp_surface_change\"";
  const auto at = suite.find(recipe);
  ASSERT_NE(at, std::string::npos);
  suite.replace(at, recipe.size(), "\"selected_recipe\": \"no_such_recipe\"");

  std::string first_out;
  for (const bool strict : {false, true}) {
    std::ostringstream out;
    std::ostringstream err;
    vellix::commands::Io io{out, err};
    vellix::cli::cmd::WorkflowBench command;
    command.suite = "prescriptive";
    command.strict = strict;
    command.format = "text";
    const int status = vellix::commands::run_workflow_bench_with_suite(io, ws.root(), command, suite);
    EXPECT_EQ(out.str(), "prescriptive suite: 5 passed, 1 failed of 6\n  FAIL route-mcp-surface-change (task-brief)\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(status, strict ? 1 : 0);
  }

  // A suite text that does not parse fails the command before anything runs.
  std::ostringstream out;
  std::ostringstream err;
  vellix::commands::Io io{out, err};
  vellix::cli::cmd::WorkflowBench command;
  command.suite = "prescriptive";
  command.format = "yaml";
  EXPECT_EQ(vellix::commands::run_workflow_bench_with_suite(io, ws.root(), command, "{"), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str().rfind("workflow-bench: parse embedded prescriptive suite: ", 0), 0u) << err.str();
}

// A `since` that looks like an option reaches Git as a revision and fails there.
TEST(WorkflowBenchE2e, SinceIsNeverAGitOption) {
  ArtifactWorkspace ws;
  lay_out_suite_workspace(ws);
  vellix::workflow_bench::Fixture f;
  f.id = "since";
  f.input.tool = "change-summary";
  vellix::json::Object arguments;
  arguments.set("since", "--output=" + (ws / "written"));
  f.input.arguments = vellix::json::Value(std::move(arguments));
  const auto r = vellix::workflow_bench::evaluate_fixture(vellix::graph::EntityGraph(), ws.root(), f, 1, 65536);
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.passed);
  EXPECT_FALSE(vellix::os::exists(ws / "written"));
}

}  // namespace workflow_bench_e2e_test
