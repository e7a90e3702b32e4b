// The built `vellix` program's `change-plan` command on a small graph: the option checks and
// their order, the text and JSON plans, an unknown target and a missing graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace change_plan_e2e_test {

namespace g = vellix::graph;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// Stores a small hand-built graph in a temporary workspace and compares what `change-plan` prints
// for it, mostly as whole strings. `write_graph` puts the artifact where the command looks for it,
// and `vellix` then runs the program from the same root. A test that skips `write_graph` therefore
// exercises the missing-graph path. The plans follow from the four entities and three relations
// stored here, so a change to any of them changes the expected text and JSON below.
class Workspace {
 public:
  // Falls back to the path as given when it can't be made canonical, so `root_` is set either way.
  Workspace() { root_ = vellix::os::canonicalize(dir_.path()).value_or(dir_.path()); }
  ProgramRun vellix(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }
  // lib::parse in src/lib.rs, called by a test and an endpoint, used by a frontend page. The
  // stored graph keeps edges by (from, kind, to), so a loaded graph walks them in reverse of that.
  void write_graph() const {
    g::EntityGraph graph;
    // The lambda has to return void, since ASSERT_TRUE leaves the enclosing function with a plain
    // return.
    auto entity = [&](std::string id, g::model::EntityKind kind, std::string file) {
      g::model::Entity e;
      e.id = std::move(id);
      e.kind = kind;
      e.file_path = std::move(file);
      ASSERT_TRUE(graph.add_node(std::move(e)).ok());
    };
    entity("lib::parse", g::model::EntityKind::Function, "src/lib.rs");
    entity("tests::parses_empty", g::model::EntityKind::TestFunction, "tests/parse.rs");
    entity("api::POST /parse", g::model::EntityKind::ApiEndpoint, "src/api.rs");
    entity("web::ParsePage", g::model::EntityKind::FrontendSurface, "web/parse.tsx");
    g::model::RelationProvenance p;
    p.analyzer = "rust_calls";
    p.file_path = "tests/parse.rs";
    p.line = 3;
    p.confidence = "exact";
    // Relations point from the user to what it uses, so the impact of changing `lib::parse` is
    // found by following edges backwards from it.
    ASSERT_TRUE(graph.add_relation({"tests::parses_empty", "lib::parse", g::model::RelationKind::Calls}, p).ok());
    p.analyzer = "routes";
    p.file_path = "src/api.rs";
    ASSERT_TRUE(
        graph.add_relation({"api::POST /parse", "lib::parse", g::model::RelationKind::EndpointHandler}, p).ok());
    // This edge keeps the provenance set for the endpoint, which is why the JSON plan shows
    // `routes` as the analyzer of the `Uses` edge too.
    ASSERT_TRUE(graph.add_relation({"web::ParsePage", "lib::parse", g::model::RelationKind::Uses}, p).ok());
    // The directory must exist before the artifact is written into it.
    ASSERT_TRUE(vellix::os::create_dirs(root_ + "/.vellix").ok());
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(root_ + "/.vellix/graph.vx", graph.to_snapshot()).ok());
  }

 private:
  TempDir dir_;
  std::string root_;
};

TEST(ChangePlanCommand, OptionChecksComeFirstAndInOrder) {
  const Workspace ws;  // no graph: the checks fail before it is looked for
  const ProgramRun kind = ws.vellix({"change-plan", "--kind", "Rename_Symbol", "--target", "x"});
  EXPECT_EQ(kind.status, 2);
  EXPECT_EQ(kind.err, "change-plan: unknown kind `Rename_Symbol`\n");
  EXPECT_EQ(kind.out, "");
  // Both the kind and the format are wrong here and only the format is reported, so the format is
  // checked before the kind.
  const ProgramRun format = ws.vellix({"change-plan", "--kind", "Rename_Symbol", "--target", "x", "--format", "yaml"});
  EXPECT_EQ(format.status, 2);
  EXPECT_EQ(format.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");
  // With valid options the command gets as far as the graph. Its absence gives status 1, as
  // opposed to the 2 used for bad options.
  const ProgramRun missing = ws.vellix({"change-plan", "--kind", "rename-symbol", "--target", "x"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Run `vellix rebuild` first to generate the graph."), std::string::npos) << missing.err;
}

TEST(ChangePlanCommand, TextPlan) {
  const Workspace ws;
  ws.write_graph();
  const ProgramRun run = ws.vellix({"change-plan", "--kind", "rename-symbol", "--target", "lib::parse"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The single endpoint `api::POST /parse` counts both as a contract surface and as an endpoint,
  // which gives the two ones in the risk line. The four files are the target's own plus one for
  // each of its three users, in path order. The web page shows up only through its file, as it is
  // neither a test nor a contract.
  EXPECT_EQ(run.out,
            "change-plan for lib::parse\n"
            "  risk: High (touches 1 contract surface(s) and 1 endpoint(s); user-facing stability at risk)\n"
            "  affected files (4):\n"
            "    src/api.rs\n"
            "    src/lib.rs\n"
            "    tests/parse.rs\n"
            "    web/parse.tsx\n"
            "  affected tests (1):\n"
            "    tests::parses_empty\n"
            "  affected contracts (1):\n"
            "    api::POST /parse\n"
            "  migration steps:\n"
            "    - Mechanical rename across affected files\n"
            "    - Add a deprecation alias for one minor version\n");
}

TEST(ChangePlanCommand, UnknownTargetIsAPlan) {
  const Workspace ws;
  ws.write_graph();
  // `parse` is only the last part of `lib::parse`, and a target must be the full entity id, so
  // nothing matches. That is reported inside the plan with status 0, not as an error. With no
  // entity found there is no test either, which gives the Medium risk.
  const ProgramRun run = ws.vellix({"change-plan", "--target", "parse"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "change-plan for parse\n"
            "  risk: Medium (no test exercises the affected entity; add coverage before merging)\n"
            "  migration steps:\n"
            "    - target `parse` not found in active graph; verify the entity ID before acting\n"
            "    - Re-run the affected tests\n");
}

TEST(ChangePlanCommand, JsonPlan) {
  const Workspace ws;
  ws.write_graph();
  // The kind is spelled with an underscore here and with a hyphen in the text test
  // (`rename-symbol`); the command takes both forms.
  const ProgramRun run = ws.vellix(
      {"change-plan", "--kind", "remove_field", "--target", "lib::parse", "--hint", "drop it", "--format", "json"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Comparing the whole output pins the key order, the indentation, the final newline and the
  // printing of empty lists as `[]`. The evidence runs web, tests, api: the stored order by `from`
  // is api, tests, web, and the walk goes through it backwards. The endpoint is listed under both
  // `contracts` and `endpoints`.
  EXPECT_EQ(run.out,
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"change\": {\n"
            "    \"kind\": \"remove_field\",\n"
            "    \"target\": \"lib::parse\",\n"
            "    \"hint\": \"drop it\"\n"
            "  },\n"
            "  \"affected\": {\n"
            "    \"files\": [\n"
            "      \"src/api.rs\",\n"
            "      \"src/lib.rs\",\n"
            "      \"tests/parse.rs\",\n"
            "      \"web/parse.tsx\"\n"
            "    ],\n"
            "    \"tests\": [\n"
            "      \"tests::parses_empty\"\n"
            "    ],\n"
            "    \"docs\": [],\n"
            "    \"features\": [],\n"
            "    \"contracts\": [\n"
            "      \"api::POST /parse\"\n"
            "    ],\n"
            "    \"endpoints\": [\n"
            "      \"api::POST /parse\"\n"
            "    ]\n"
            "  },\n"
            "  \"evidence\": [\n"
            "    {\n"
            "      \"from\": \"web::ParsePage\",\n"
            "      \"to\": \"lib::parse\",\n"
            "      \"kind\": \"Uses\",\n"
            "      \"provenance_analyzer\": \"routes\",\n"
            "      \"confidence\": \"exact\"\n"
            "    },\n"
            "    {\n"
            "      \"from\": \"tests::parses_empty\",\n"
            "      \"to\": \"lib::parse\",\n"
            "      \"kind\": \"Calls\",\n"
            "      \"provenance_analyzer\": \"rust_calls\",\n"
            "      \"confidence\": \"exact\"\n"
            "    },\n"
            "    {\n"
            "      \"from\": \"api::POST /parse\",\n"
            "      \"to\": \"lib::parse\",\n"
            "      \"kind\": \"EndpointHandler\",\n"
            "      \"provenance_analyzer\": \"routes\",\n"
            "      \"confidence\": \"exact\"\n"
            "    }\n"
            "  ],\n"
            "  \"risk\": {\n"
            "    \"level\": \"high\",\n"
            "    \"rationale\": \"touches 1 contract surface(s) and 1 endpoint(s); user-facing stability at risk\"\n"
            "  },\n"
            "  \"migration_steps\": [\n"
            "    \"Confirm no downstream consumer reads the field\",\n"
            "    \"Bump schema_version on affected artifact contract\"\n"
            "  ]\n"
            "}\n");
}

}  // namespace change_plan_e2e_test
