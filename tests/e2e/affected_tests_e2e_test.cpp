// The built `vellix` program's `affected-tests` command on a graph artifact the test writes into a
// workspace: exact text and JSON output, the order of its checks (format, graph, files) and the
// quoting of test names in the combined command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace affected_tests_e2e_test {

namespace g = vellix::graph;
using g::EntityKind;
using g::RelationKind;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;
using vellix::testing::TempDir;

// core::f in src/f.rs is tested directly by three tests (one named with a quote, one without a
// module path) and reached through core::g by a fourth.
g::EntityGraph tests_graph() {
  g::EntityGraph graph = make_graph(
      {graph_entity("core::f", EntityKind::Function, "", "src/f.rs"), graph_entity("core::g", EntityKind::Function),
       graph_entity("core::tests::t_f", EntityKind::TestFunction),
       graph_entity("core::tests::t_g", EntityKind::TestFunction), graph_entity("odd::it's", EntityKind::TestFunction),
       graph_entity("smoke", EntityKind::TestFunction), graph_entity("lone", EntityKind::Struct, "", "src/lone.rs")},
      {{"core::g", "core::f", RelationKind::Calls},
       {"core::tests::t_g", "core::g", RelationKind::Calls},
       {"odd::it's", "core::f", RelationKind::Tests},
       {"smoke", "core::f", RelationKind::Tests}});
  const g::model::RelationProvenance recorded{"rust-tests", "src/tests.rs", 40, "high", false, std::nullopt};
  EXPECT_TRUE(graph.add_relation({"core::tests::t_f", "core::f", RelationKind::Tests}, recorded).ok());
  return graph;
}

struct Case {
  std::vector<std::string> words;
  std::string out;
  std::string err;
  int status;
};

TEST(AffectedTestsE2e, CommandTable) {
  TempDir ws;
  TempDir elsewhere;
  ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(ws / "g.vx", tests_graph().to_snapshot()).ok());
  const std::string text_all =
      "# 4 test(s) affected by 1 changed file(s) (with selection reason):\n"
      "#   core::tests::t_f \u2014 directly tests a changed entity (distance 1)\n"
      "#   odd::it's \u2014 directly tests a changed entity (distance 1)\n"
      "#   smoke \u2014 directly tests a changed entity (distance 1)\n"
      "#   core::tests::t_g \u2014 reached via a 2-hop likely impact path\n"
      "\n"
      "cargo test --workspace -- t_f 'it'\\''s' smoke t_g\n";
  // A cut list says so, and keeps the nearest tests.
  const std::string text_two =
      "# 2 of 4 test(s) affected by 1 changed file(s) (with selection reason):\n"
      "#   core::tests::t_f \u2014 directly tests a changed entity (distance 1)\n"
      "#   odd::it's \u2014 directly tests a changed entity (distance 1)\n"
      "\n"
      "cargo test --workspace -- t_f 'it'\\''s'\n";
  const std::string json_one =
      "[\n"
      "  {\n"
      "    \"id\": \"core::tests::t_f\",\n"
      "    \"command\": \"cargo test --workspace -- t_f\",\n"
      "    \"rationale\": {\n"
      "      \"reason\": \"directly tests a changed entity (distance 1)\",\n"
      "      \"confidence\": \"high\",\n"
      "      \"selection_kind\": \"direct_test_edge\",\n"
      "      \"impact_path\": [\n"
      "        \"core::f\",\n"
      "        \"core::tests::t_f\"\n"
      "      ],\n"
      "      \"evidence_edge\": {\n"
      "        \"analyzer\": \"rust-tests\",\n"
      "        \"file_path\": \"src/tests.rs\",\n"
      "        \"line\": 40,\n"
      "        \"confidence\": \"high\",\n"
      "        \"fallback\": false\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "]\n";
  const std::string required = "affected-tests: --files <a.rs,b.rs> required\n";
  const std::vector<Case> cases = {
      {{"--files", "src/f.rs"}, text_all, "", 0},
      {{"--files", "src/f.rs", "--max-items", "2"}, text_two, "", 0},
      {{"--files", "src/f.rs", "--format", "json", "--max-items", "1"}, json_one, "", 0},
      // A limit of 0 keeps one test, like 1.
      {{"--files", "src/f.rs", "--format", "json", "--max-items", "0"}, json_one, "", 0},
      // A path in another style matches nothing, and the text says so.
      {{"--files", "src/lone.rs,src\\f.rs,src\\f.rs"},
       "# no tests affected by 3 file(s)\n"
       "# `src\\f.rs` is not a file of the graph (paths are workspace-relative, with `/`)\n",
       "",
       0},
      {{"--files", "src/none.rs", "--format", "json"}, "[]\n", "", 0},
      {{}, "", required, 2},
      {{"--format", "json"}, "", required, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"--workspace", ws.path(), "affected-tests", "--graph", "g.vx"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const auto r = vellix::testing::run_vellix(argv, elsewhere.path());
    std::string joined;
    for (const std::string& w : c.words) joined += w + " ";
    EXPECT_EQ(r.out, c.out) << joined;
    EXPECT_EQ(r.err, c.err) << joined;
    EXPECT_EQ(r.status, c.status) << joined;
  }
}

TEST(AffectedTestsE2e, ChecksTheFormatFirstThenTheGraphThenTheFiles) {
  TempDir ws;
  const auto run = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"--workspace", ws.path(), "affected-tests"});
    return vellix::testing::run_vellix(words, ws.path());
  };
  const auto bad_format = run({"--graph", "missing.vx", "--format", "yaml"});
  EXPECT_EQ(bad_format.status, 2);
  EXPECT_EQ(bad_format.out, "");
  EXPECT_EQ(bad_format.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");

  // Without files and without a graph the graph error comes first: status 1, not 2.
  const auto no_graph = run({"--graph", "missing.vx"});
  EXPECT_EQ(no_graph.status, 1);
  EXPECT_EQ(no_graph.out, "");
  EXPECT_EQ(no_graph.err.rfind("Error loading graph from ", 0), 0u) << no_graph.err;
  EXPECT_EQ(no_graph.err.find("--files"), std::string::npos) << no_graph.err;
}

}  // namespace affected_tests_e2e_test
