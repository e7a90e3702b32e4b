// The built `vellix` program's `task-brief` and `adapters` commands: the format check of each
// command and verb, a brief in a workspace that was never rebuilt, the text and JSON briefs of a
// small graph, and the adapter list and diagnosis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/analyze/adapters/capabilities.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace task_brief_e2e_test {

namespace g = vellix::graph;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// Checks how a goal, a file or an entity is routed to a workflow recipe, and how file extensions
// are matched to adapters, by running the built program in a temporary workspace. Each test makes
// its own workspace and, where the brief needs one, stores a small graph in it before the run.
// Brief outputs are compared with literal text, while most adapter outputs are built from the
// library's own capability table. The graph's relations all point at one CLI command, so every
// related item in a brief is reached through it.
class Workspace {
 public:
  // Files are staged under this path and the program is run with it, so both use the canonical
  // form, or the raw path if it cannot be resolved.
  Workspace() { root_ = vellix::os::canonicalize(dir_.path()).value_or(dir_.path()); }
  ProgramRun vellix(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }
  const std::string& root() const { return root_; }
  // A command in src/cli.rs, the test that calls it, and the page, the endpoint and the design
  // document that use it.
  void write_graph() const {
    // The graph is built in memory and only its snapshot reaches the disk, which is why the method
    // can be const.
    g::EntityGraph graph;
    // Adds one node with just an id, a kind and a file; other fields keep their defaults. A failed
    // ASSERT in here leaves only the lambda, and `write_graph` goes on.
    auto entity = [&](std::string id, g::model::EntityKind kind, std::string file) {
      g::model::Entity e;
      e.id = std::move(id);
      e.kind = kind;
      e.file_path = std::move(file);
      ASSERT_TRUE(graph.add_node(std::move(e)).ok());
    };
    // The crate node is what the JSON brief lists under `affected_crates`.
    entity("app", g::model::EntityKind::Crate, "Cargo.toml");
    // The target of every relation below. Its kind makes the brief report it as the public surface
    // `cli_help::app::cli::rebuild`.
    entity("app::cli::rebuild", g::model::EntityKind::CliCommand, "src/cli.rs");
    entity("app::tests::rebuild_runs", g::model::EntityKind::TestFunction, "tests/cli.rs");
    entity("doc::docs/cli.md", g::model::EntityKind::DesignDoc, "docs/cli.md");
    // The source comes first and the target second: the test points at the command. The JSON brief
    // prints this edge as `app::tests::rebuild_runs --Tests--> app::cli::rebuild`.
    ASSERT_TRUE(
        graph.add_relation({"app::tests::rebuild_runs", "app::cli::rebuild", g::model::RelationKind::Tests}).ok());
    entity("web::RebuildButton", g::model::EntityKind::FrontendSurface, "web/rebuild.tsx");
    entity("api::POST /rebuild", g::model::EntityKind::ApiEndpoint, "src/api.rs");
    // A design document that uses the command ends up under the docs to check, not among the
    // likely targets.
    ASSERT_TRUE(graph.add_relation({"doc::docs/cli.md", "app::cli::rebuild", g::model::RelationKind::Uses}).ok());
    // The page, and the endpoint below, come back as likely targets, because both depend on the
    // command.
    ASSERT_TRUE(graph.add_relation({"web::RebuildButton", "app::cli::rebuild", g::model::RelationKind::Uses}).ok());
    ASSERT_TRUE(
        graph.add_relation({"api::POST /rebuild", "app::cli::rebuild", g::model::RelationKind::EndpointHandler}).ok());
    // The folder has to exist before the artifact is written into it. The graph goes directly into
    // `.vellix`, with no snapshot folder and no current pointer.
    ASSERT_TRUE(vellix::os::create_dirs(root_ + "/.vellix").ok());
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(root_ + "/.vellix/graph.vx", graph.to_snapshot()).ok());
  }

 private:
  TempDir dir_;
  std::string root_;
};

TEST(TaskBriefCommand, UnknownFormatIsAUsageError) {
  // The workspace stays empty: there is no graph and no `src/main.rs`, yet the format is the only
  // thing complained about.
  const Workspace ws;
  const std::vector<std::vector<std::string>> commands = {
      {"task-brief", "--goal", "plan", "--format", "yaml"},
      {"adapters", "list", "--format", "yaml"},
      {"adapters", "diagnose", "--path", "src/main.rs", "--format", "yaml"},
  };
  // Both verbs of `adapters` are listed because each takes its own `--format`.
  for (const auto& words : commands) {
    const ProgramRun run = ws.vellix(words);
    EXPECT_EQ(run.status, 2) << words[0];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");
  }
}

TEST(TaskBriefCommand, NeverRebuiltWorkspaceRoutesOnTheGoal) {
  const Workspace ws;
  // No word of this goal points to a recipe, so the brief falls back to `pre_edit` with low
  // confidence and asks for more detail.
  const ProgramRun run = ws.vellix({"task-brief", "--goal", "make it better"});
  EXPECT_EQ(run.status, 0) << run.err;
  // A workspace without a graph is an ordinary case here: nothing may be written to the error
  // stream.
  EXPECT_EQ(run.err, "");
  // Sections with nothing to show, such as likely targets and expected tests, are left out rather
  // than printed empty.
  EXPECT_EQ(run.out,
            "Vellix Task Brief\n"
            "====================\n"
            "Goal: make it better\n"
            "Selected recipe: pre_edit (low confidence)\n"
            "Needs more info: yes \u2014 add --file, --entity, or --kind to disambiguate.\n"
            "\n"
            "Why:\n"
            "  - goal `make it better` did not match a specific workflow recipe; start with the pre-edit planning "
            "recipe and add --file, --entity, or --kind to disambiguate\n"
            "\n"
            "First steps:\n"
            "  - vellix_context {\"action\":\"workflow_guide\",\"topic\":\"pre_edit\"}\n"
            "    Open the `pre_edit` workflow recipe before editing.\n");
  // A target file the missing graph cannot know still gives a brief.
  const ProgramRun file = ws.vellix({"task-brief", "--goal", "", "--file", "docs/x.md", "--format", "json"});
  // The goal is empty, so the recipe can come only from the path `docs/x.md`, which is not on disk
  // either.
  EXPECT_EQ(file.status, 0) << file.err;
  auto value = vellix::json::parse(file.out);
  ASSERT_TRUE(value.ok()) << file.out;
  // The member is compared in its serialised form, hence the quotes inside the expected string.
  EXPECT_EQ(vellix::json::to_compact(*value->find("selected_recipe")), "\"docs_only_change\"");
}

TEST(TaskBriefCommand, TextBriefOfAGraph) {
  const Workspace ws;
  ws.write_graph();
  // Goal and file point to the same recipe. The goal matches once as the phrase "json output" and
  // again by single words, with "CLI" matched regardless of case; the file adds the surface it
  // defines.
  const ProgramRun run = ws.vellix({"task-brief", "--goal", "change CLI json output", "--file", "src/cli.rs"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The likely targets begin with the file that was passed in, followed by the page and the
  // endpoint that use its command. The test and the document appear only in their own sections.
  // The test's command is filtered by the last part of its id, `rebuild_runs`.
  EXPECT_EQ(run.out,
            "Vellix Task Brief\n"
            "====================\n"
            "Goal: change CLI json output\n"
            "Selected recipe: cli_output_change (high confidence)\n"
            "\n"
            "Why:\n"
            "  - goal mentions \"json output\"\n"
            "  - goal references \"cli\"\n"
            "  - goal references \"output\"\n"
            "  - goal references \"json\"\n"
            "  - changed file exposes a cli_help surface\n"
            "\n"
            "First steps:\n"
            "  - vellix_context {\"action\":\"workflow_guide\",\"topic\":\"cli_output_change\"}\n"
            "    Open the `cli_output_change` workflow recipe before editing.\n"
            "  - vellix_impact {\"action\":\"preflight\",\"files\":[\"src/cli.rs\"],\"gate\":true}\n"
            "    Validate the edited files against the pre-commit gate.\n"
            "\n"
            "Likely targets:\n"
            "  - src/cli.rs\n"
            "  - web::RebuildButton\n"
            "  - api::POST /rebuild\n"
            "\n"
            "Expected tests:\n"
            "  - cargo test --workspace -- rebuild_runs (exercises a public surface on the impact path)\n"
            "\n"
            "Affected public surfaces:\n"
            "  - cli_help::app::cli::rebuild [high]\n"
            "\n"
            "Docs to check:\n"
            "  - doc::docs/cli.md\n");
}

TEST(TaskBriefCommand, JsonBriefOfAGraph) {
  const Workspace ws;
  ws.write_graph();
  // The comma and the double space are deliberate: the goal must be echoed unchanged, while
  // "Plan," still counts as the word "plan" and "before editing" as a phrase. Only an entity is
  // given, so `src/cli.rs` in the preflight step has to come from that entity's node in the graph.
  const ProgramRun run =
      ws.vellix({"task-brief", "--goal", "Plan,  before editing", "--entity", "app::cli::rebuild", "--format", "json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Both candidates score 6, and the one named by the target entity is selected and listed first,
  // with medium confidence. The top-level reasons are those of the selected recipe; what spoke for
  // `pre_edit` shows only under `candidates`. The impact path runs from the command to the test,
  // against the direction of the `Tests` edge. The evidence takes its file from the test's node,
  // and its line is 0 because the fixture sets none.
  EXPECT_EQ(run.out,
            "{\n"
            "  \"goal\": \"Plan,  before editing\",\n"
            "  \"selected_recipe\": \"cli_output_change\",\n"
            "  \"confidence\": \"medium\",\n"
            "  \"needs_more_info\": false,\n"
            "  \"reasons\": [\n"
            "    \"target entity is a cli_help surface\"\n"
            "  ],\n"
            "  \"likely_targets\": [\n"
            "    \"app::cli::rebuild\",\n"
            "    \"web::RebuildButton\",\n"
            "    \"api::POST /rebuild\"\n"
            "  ],\n"
            "  \"first_steps\": [\n"
            "    {\n"
            "      \"tool\": \"vellix_context\",\n"
            "      \"arguments\": {\n"
            "        \"action\": \"workflow_guide\",\n"
            "        \"topic\": \"cli_output_change\"\n"
            "      },\n"
            "      \"why\": \"Open the `cli_output_change` workflow recipe before editing.\"\n"
            "    },\n"
            "    {\n"
            "      \"tool\": \"vellix_impact\",\n"
            "      \"arguments\": {\n"
            "        \"action\": \"preflight\",\n"
            "        \"files\": [\n"
            "          \"src/cli.rs\"\n"
            "        ],\n"
            "        \"gate\": true\n"
            "      },\n"
            "      \"why\": \"Validate the edited files against the pre-commit gate.\"\n"
            "    }\n"
            "  ],\n"
            "  \"context\": {\n"
            "    \"affected_crates\": [\n"
            "      \"app\"\n"
            "    ]\n"
            "  },\n"
            "  \"expected_tests\": [\n"
            "    {\n"
            "      \"id\": \"app::tests::rebuild_runs\",\n"
            "      \"command\": \"cargo test --workspace -- rebuild_runs\",\n"
            "      \"rationale\": {\n"
            "        \"reason\": \"exercises a public surface on the impact path\",\n"
            "        \"confidence\": \"high\",\n"
            "        \"selection_kind\": \"surface_contract\",\n"
            "        \"impact_path\": [\n"
            "          \"app::cli::rebuild\",\n"
            "          \"app::tests::rebuild_runs\"\n"
            "        ],\n"
            "        \"evidence_edge\": {\n"
            "          \"analyzer\": \"syntax\",\n"
            "          \"file_path\": \"tests/cli.rs\",\n"
            "          \"line\": 0,\n"
            "          \"confidence\": \"medium\",\n"
            "          \"fallback\": false,\n"
            "          \"detail\": \"app::tests::rebuild_runs --Tests--> app::cli::rebuild\"\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"affected_public_surfaces\": [\n"
            "    {\n"
            "      \"id\": \"cli_help::app::cli::rebuild\",\n"
            "      \"kind\": \"cli_help\",\n"
            "      \"path\": \"src/cli.rs\",\n"
            "      \"evidence\": \"public surface defined in a changed file\",\n"
            "      \"confidence\": \"high\"\n"
            "    }\n"
            "  ],\n"
            "  \"docs_to_check\": [\n"
            "    \"doc::docs/cli.md\"\n"
            "  ],\n"
            "  \"candidates\": [\n"
            "    {\n"
            "      \"recipe\": \"cli_output_change\",\n"
            "      \"score\": 6,\n"
            "      \"reasons\": [\n"
            "        \"target entity is a cli_help surface\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"recipe\": \"pre_edit\",\n"
            "      \"score\": 6,\n"
            "      \"reasons\": [\n"
            "        \"goal mentions \\\"before editing\\\"\",\n"
            "        \"goal references \\\"plan\\\"\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(AdaptersCommand, ListsTheCapabilityTable) {
  const Workspace ws;
  // The expected listing is derived from the same table the program prints, so a new adapter needs
  // no change in the loops below.
  const auto rows = vellix::analyze::adapters::adapter_capabilities();
  const ProgramRun text = ws.vellix({"adapters", "list"});
  EXPECT_EQ(text.status, 0) << text.err;
  std::string want = "Adapters\n========\n";
  for (const auto& row : rows) {
    std::string extensions;
    // The separator is empty while nothing has been joined yet, so two extensions `a` and `b` give
    // `a,b` with no leading comma.
    for (const std::string& e : row.extensions) extensions += (extensions.empty() ? "" : ",") + e;
    want += "- " + row.id + " [" + row.support_tier + "] extensions=" + extensions +
            " imports=" + row.import_resolution + " calls=" + row.call_resolution + "\n";
  }
  EXPECT_EQ(text.out, want);
  // Pins the first row literally, since the comparison above would follow any change in the table.
  // The two heading lines take 18 characters, with line breaks at 8 and 17, so a search from 20
  // finds the end of the first row; adding 1 keeps that line break in the cut.
  EXPECT_EQ(text.out.substr(0, text.out.find('\n', 20) + 1),
            "Adapters\n========\n- rust [T3 semantic] extensions=rs imports=workspace module/use/re-export "
            "resolution calls=intra-workspace function, method, dispatch, and test edges\n");

  const ProgramRun json = ws.vellix({"adapters", "list", "--format", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // Rows are converted one by one in table order, so the order of the JSON array is checked as
  // well.
  vellix::json::Array array;
  for (const auto& row : rows) array.push_back(vellix::analyze::adapters::adapter_capability_to_json_value(row));
  // The program ends its JSON with a line break that `to_pretty` does not add.
  EXPECT_EQ(json.out, vellix::json::to_pretty(vellix::json::Value(std::move(array))) + "\n");
}

TEST(AdaptersCommand, DiagnoseByTheLowerCasedExtensionWithoutOpeningThePath) {
  const Workspace ws;
  ASSERT_TRUE(vellix::os::create_dirs(ws.root() + "/src").ok());
  // The content contradicts the extension on purpose: an answer of "rust" shows that the name
  // decided and not the text.
  ASSERT_TRUE(vellix::os::write_atomic(ws.root() + "/src/Main.RS", "not rust at all").ok());
  struct Case {
    std::string path;
    std::string out;
  };
  // The answer repeats the path as typed, capitals included, while the extension is matched in
  // lower case: `RS` counts as `rs`. A name without a dot has no extension, and the leading dot of
  // `.env` does not start one, so these are unsupported whether or not the file exists.
  const std::vector<Case> cases = {
      {"src/Main.RS",
       "src/Main.RS: rust (T3 semantic)\nimports: workspace module/use/re-export resolution\n"
       "calls: intra-workspace function, method, dispatch, and test edges\n"},
      // The same answer for a path that does not exist.
      {"gone/Other.RS",
       "gone/Other.RS: rust (T3 semantic)\nimports: workspace module/use/re-export resolution\n"
       "calls: intra-workspace function, method, dispatch, and test edges\n"},
      {"NOTES.TXT", "NOTES.TXT: text (T1 section chunking)\nimports: n/a\ncalls: n/a\n"},
      // Markdown is read by the design-document analysis, not by an adapter.
      {"README.MD", "README.MD: unsupported\n"},
      {"Makefile", "Makefile: unsupported\n"},
      {"missing/Makefile", "missing/Makefile: unsupported\n"},
      {".env", ".env: unsupported\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = ws.vellix({"adapters", "diagnose", "--path", c.path});
    // An unsupported path is an answer, not a failure, so the status is 0 for every case.
    EXPECT_EQ(run.status, 0) << c.path << run.err;
    EXPECT_EQ(run.out, c.out) << c.path;
  }

  // For an unsupported path the JSON keeps the `capability` member and sets it to null, so the
  // object has the same members in both outcomes.
  const ProgramRun unsupported = ws.vellix({"adapters", "diagnose", "--path", "Makefile", "--format", "json"});
  EXPECT_EQ(unsupported.status, 0);
  EXPECT_EQ(unsupported.out,
            "{\n  \"path\": \"Makefile\",\n  \"supported\": false,\n  \"capability\": null,\n"
            "  \"external_tooling_default\": \"disabled\"\n}\n");
  // Directory and capitals differ from the `b.py` used for the expected capability below: only the
  // lower-cased extension may matter, while `path` must come back as typed.
  const ProgramRun supported = ws.vellix({"adapters", "diagnose", "--path", "a/B.PY", "--format", "json"});
  EXPECT_EQ(supported.status, 0);
  auto value = vellix::json::parse(supported.out);
  ASSERT_TRUE(value.ok()) << supported.out;
  vellix::json::Object want;
  want.set("path", "a/B.PY");
  want.set("supported", true);
  // The lookup result is dereferenced without a check, so this relies on the table having an
  // adapter for `py`.
  want.set("capability", vellix::analyze::adapters::adapter_capability_to_json_value(
                             *vellix::analyze::adapters::capability_for_path("b.py")));
  want.set("external_tooling_default", "disabled");
  // Parsed values are compared here, not text, so layout plays no part; the unsupported case above
  // already pins the printed form.
  EXPECT_EQ(*value, vellix::json::Value(std::move(want)));
}

}  // namespace task_brief_e2e_test
