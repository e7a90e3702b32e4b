// The built `vellix` program's `contract-graph` command: the count by kind, the JSON document,
// the format check before the graph is read, and a missing graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace contract_graph_e2e_test {

namespace g = vellix::graph;
using vellix::testing::graph_entity;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// Gives each test its own temporary workspace. Graphs are stored at `.vellix/graph.vx`, where the
// command finds them without an option, and a test that never calls write_graph runs without a
// graph.
class ContractGraphE2e : public ::testing::Test {
 protected:
  // Resolves symbolic links in the root and falls back to the plain path if that fails. It reads
  // `dir_`, which therefore has to be declared before `root_`.
  ContractGraphE2e() : root_(vellix::os::canonicalize(dir_.path()).value_or(dir_.path())) {}

  // A failed ASSERT ends only this helper, not the test that called it.
  void write_graph(std::vector<g::Entity> entities, const std::vector<g::Relation>& relations = {}) const {
    const g::EntityGraph graph = vellix::testing::make_graph(std::move(entities), relations);
    ASSERT_TRUE(vellix::os::create_dirs(root_ + "/.vellix").ok());
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(root_ + "/.vellix/graph.vx", graph.to_snapshot()).ok());
  }
  ProgramRun run(std::vector<std::string> words) const {
    words.insert(words.begin(), "contract-graph");
    return vellix::testing::run_vellix(words, root_);
  }

  TempDir dir_;
  std::string root_;
};

// The five tool schemas do not come from the graph, so every count in this file includes them.
TEST_F(ContractGraphE2e, EmptyGraphHasTheFiveMcpTools) {
  write_graph({});
  const ProgramRun r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "contract-graph: 5 contract node(s)\n  McpToolSchema: 5\n");
}

TEST_F(ContractGraphE2e, CountsByLabelInByteOrder) {
  // Six of these seven entities become nodes, the plain function does not; with the five tools
  // that makes 11.
  write_graph({graph_entity("route::get", g::EntityKind::ApiEndpoint),
               graph_entity("cli::a", g::EntityKind::CliCommand), graph_entity("cli::b", g::EntityKind::CliCommand),
               graph_entity("f::x", g::EntityKind::Feature), graph_entity("fn::y", g::EntityKind::Function),
               graph_entity("env::HOME", g::EntityKind::EnvVar), graph_entity("s::f", g::EntityKind::SchemaField)});
  const ProgramRun r = run({"--format", "text"});
  EXPECT_EQ(r.status, 0) << r.err;
  // EnvVar is printed before FeaturePromise although it was added later: the labels set the order.
  EXPECT_EQ(r.out,
            "contract-graph: 11 contract node(s)\n  ApiRoute: 1\n  CliJsonOutput: 2\n  EnvVar: 1\n"
            "  FeaturePromise: 1\n  McpToolSchema: 5\n  SchemaField: 1\n");
}

TEST_F(ContractGraphE2e, JsonDocument) {
  write_graph({graph_entity("route::get", g::EntityKind::ApiEndpoint, "", "src/api.rs"),
               graph_entity("tests::get", g::EntityKind::TestFunction)},
              {{"tests::get", "route::get", g::RelationKind::Tests}});
  const ProgramRun r = run({"--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Fixes the start of the document, with a tool schema as the first node; the search below fixes
  // its end.
  EXPECT_EQ(r.out.rfind(
                "{\n  \"schema_version\": 1,\n  \"nodes\": [\n    {\n      \"id\": \"mcp_tool::vellix_context\",\n", 0),
            0u)
      << r.out;
  // The pattern runs to the closing brace, so the route must be the last node. Its `tested_by`
  // comes from the Tests edge.
  EXPECT_NE(r.out.find("      \"id\": \"route::get\",\n      \"kind\": \"api_route\",\n      \"version\": \"1\",\n"
                       "      \"tested_by\": [\n        \"tests::get\"\n      ],\n      \"fields\": {\n"
                       "        \"file_path\": \"src/api.rs\"\n      }\n    }\n  ]\n}\n"),
            std::string::npos)
      << r.out;
}

// No graph is written, so both mistakes are present in the first run and the format error has to
// win.
TEST_F(ContractGraphE2e, FormatFirstThenTheGraph) {
  ProgramRun r = run({"--format", "yaml"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");
  r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Run `vellix rebuild` first to generate the graph."), std::string::npos) << r.err;
}

}  // namespace contract_graph_e2e_test
