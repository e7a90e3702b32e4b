// The built `vellix` program's `affected-tests` command on a graph artifact the test writes into a
// workspace: exact text and JSON output, the order of its checks (format, graph, files) and the
// quoting of test names in the combined command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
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

// A workspace of three packages: model (a library with unit tests in its own file and an
// integration test), cli (a binary that calls model, with a unit test of its own) and util, whose
// call chain reaches model from five hops away. money.rs's File entity comes first, as the
// rebuild adds it, and defines the file's items. model's root declares two modules out of line:
// ledger, an API that also holds a test, and ledger declares its test module (`mod tests;`, in
// ledger/tests.rs) with a private helper, a test that calls nothing the analysis links, and an
// in-line module of one more test.
g::EntityGraph workspace_graph() {
  const auto in = [](std::string id, EntityKind kind, std::string file) {
    return graph_entity(std::move(id), kind, "", std::move(file));
  };
  const auto private_in = [&](std::string id, EntityKind kind, std::string file) {
    g::model::Entity e = in(std::move(id), kind, std::move(file));
    e.visibility = g::model::Visibility::Private;
    return e;
  };
  const std::string lib = "crates/model/src/lib.rs";
  const std::string ledger = "crates/model/src/ledger.rs";
  const std::string ledger_tests = "crates/model/src/ledger/tests.rs";
  const std::string money = "crates/model/src/money.rs";
  const std::string main_rs = "crates/cli/src/main.rs";
  const std::string util = "crates/util/src/lib.rs";
  return make_graph(
      {in("file::" + money, EntityKind::File, money),
       in("model::money::parse_money", EntityKind::Function, money),
       in("model::money::format_money", EntityKind::Function, money),
       in("model::money::tests::parses_money", EntityKind::TestFunction, money),
       in("model::money::tests::formats_money", EntityKind::TestFunction, money),
       in("model::it::rounds", EntityKind::TestFunction, "crates/model/tests/it.rs"),
       in("cli::report", EntityKind::Function, main_rs),
       in("cli::main", EntityKind::Function, main_rs),
       in("cli::tests::reports_totals", EntityKind::TestFunction, main_rs),
       in("util::a1", EntityKind::Function, util),
       in("util::a2", EntityKind::Function, util),
       in("util::a3", EntityKind::Function, util),
       in("util::a4", EntityKind::Function, util),
       in("util::tests::far", EntityKind::TestFunction, util),
       in("crate::model", EntityKind::Crate, "crates/model/Cargo.toml"),
       in("crate::cli", EntityKind::Crate, "crates/cli/Cargo.toml"),
       in("crate::util", EntityKind::Crate, "crates/util/Cargo.toml"),
       in("model", EntityKind::Module, lib),
       in("model::ledger", EntityKind::Module, ledger),
       in("model::ledger::post", EntityKind::Function, ledger),
       private_in("model::ledger::posts_once", EntityKind::TestFunction, ledger),
       in("model::ledger::tests", EntityKind::Module, ledger_tests),
       private_in("model::ledger::tests::sample", EntityKind::Function, ledger_tests),
       private_in("model::ledger::tests::posts_sample", EntityKind::TestFunction, ledger_tests),
       private_in("model::ledger::tests::rounding", EntityKind::Module, ledger_tests),
       private_in("model::ledger::tests::rounding::rounds_down", EntityKind::TestFunction, ledger_tests)},
      {{"file::" + money, "model::money::parse_money", RelationKind::FileDefines},
       {"file::" + money, "model::money::format_money", RelationKind::FileDefines},
       {"file::" + money, "model::money::tests::parses_money", RelationKind::FileDefines},
       {"file::" + money, "model::money::tests::formats_money", RelationKind::FileDefines},
       {"model::money::tests::formats_money", "model::money::format_money", RelationKind::Tests},
       {"model::it::rounds", "model::money::parse_money", RelationKind::Calls},
       {"cli::report", "model::money::parse_money", RelationKind::Calls},
       {"cli::main", "cli::report", RelationKind::Calls},
       {"cli::tests::reports_totals", "cli::report", RelationKind::Calls},
       {"util::a1", "model::money::parse_money", RelationKind::Calls},
       {"util::a2", "util::a1", RelationKind::Calls},
       {"util::a3", "util::a2", RelationKind::Calls},
       {"util::a4", "util::a3", RelationKind::Calls},
       {"util::tests::far", "util::a4", RelationKind::Tests},
       {"crate::cli", "crate::model", RelationKind::CrateDependsOn},
       {"model", "model::ledger", RelationKind::ModuleContains},
       {"model::ledger", "model::ledger::post", RelationKind::ModuleContains},
       {"model::ledger", "model::ledger::posts_once", RelationKind::ModuleContains},
       {"model::ledger::posts_once", "model::ledger::post", RelationKind::Tests},
       {"model::ledger", "model::ledger::tests", RelationKind::ModuleContains},
       {"model::ledger::tests", "model::ledger::tests::sample", RelationKind::ModuleContains},
       {"model::ledger::tests", "model::ledger::tests::posts_sample", RelationKind::ModuleContains},
       {"model::ledger::tests", "model::ledger::tests::rounding", RelationKind::ModuleContains},
       {"model::ledger::tests::rounding", "model::ledger::tests::rounding::rounds_down", RelationKind::ModuleContains},
       {"model::ledger::tests::rounding::rounds_down", "model::ledger::tests::sample", RelationKind::Calls}});
}

std::string field(const vellix::json::Value& test, std::string_view key) {
  const vellix::json::Value* value = test.find("rationale")->find(key);
  return value ? vellix::json::to_compact(*value) : "";
}

TEST(AffectedTestsE2e, AWorkspaceOfThreePackages) {
  TempDir ws;
  TempDir elsewhere;
  ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(ws / "g.vx", workspace_graph().to_snapshot()).ok());
  const auto run = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"--workspace", ws.path(), "affected-tests", "--graph", "g.vx"});
    return vellix::testing::run_vellix(words, elsewhere.path());
  };
  struct Selected {
    std::string id;
    std::string reason;  // the distance is in it
    std::string confidence;
    std::string kind;
    std::string impact_path;  // compact JSON
  };
  struct Case {
    std::string file;
    std::vector<Selected> tests;
    std::string header;      // without a cap
    std::string cut_header;  // with --max-items 2
  };
  const std::string d0 = "defined in a changed file";
  const std::string own_module = "defined in a test module of a changed file";
  const std::string ledger = "crates/model/src/ledger.rs";
  const std::string lib = "crates/model/src/lib.rs";
  const std::vector<Case> cases = {
      {"crates/model/src/money.rs",
       {
           // The file's own tests first, also the one that calls nothing the analysis links.
           {"model::money::tests::formats_money", d0, R"("high")", R"("direct_test_edge")",
            R"(["model::money::tests::formats_money"])"},
           {"model::money::tests::parses_money", d0, R"("high")", R"("direct_test_edge")",
            R"(["model::money::tests::parses_money"])"},
           // One step from the changed function, not two through the file.
           {"model::it::rounds", "directly tests a changed entity (distance 1)", R"("high")", R"("direct_test_edge")",
            R"(["model::money::parse_money","model::it::rounds"])"},
           {"cli::tests::reports_totals", "reached via a 2-hop likely impact path", R"("medium")", R"("impact_path")",
            R"(["model::money::parse_money","cli::report","cli::tests::reports_totals"])"},
           // A Tests relation five hops out is no direct test.
           {"util::tests::far", "reached via a 5-hop broad impact path", R"("low")", R"("impact_path")",
            R"(["model::money::parse_money","util::a1","util::a2","util::a3","util::a4","util::tests::far"])"},
       },
       "# 5 test(s) affected by 1 changed file(s) (with selection reason):\n",
       "# 2 of 5 test(s) affected by 1 changed file(s) (with selection reason):\n"},
      // The binary's own test, though nothing reaches it from another file.
      {"crates/cli/src/main.rs",
       {{"cli::tests::reports_totals", d0, R"("high")", R"("direct_test_edge")", R"(["cli::tests::reports_totals"])"}},
       "# 1 test(s) affected by 1 changed file(s) (with selection reason):\n",
       "# 1 test(s) affected by 1 changed file(s) (with selection reason):\n"},
      // The test module the file declares is its own test code: all of its tests, the in-line
      // module's too, one step away, ahead of the longer paths.
      {ledger,
       {
           {"model::ledger::posts_once", d0, R"("high")", R"("direct_test_edge")", R"(["model::ledger::posts_once"])"},
           {"model::ledger::tests::posts_sample", own_module, R"("high")", R"("direct_test_edge")",
            R"(["model::ledger","model::ledger::tests","model::ledger::tests::posts_sample"])"},
           {"model::ledger::tests::rounding::rounds_down", own_module, R"("high")", R"("direct_test_edge")",
            R"(["model::ledger","model::ledger::tests","model::ledger::tests::rounding::rounds_down"])"},
       },
       "# 3 test(s) affected by 1 changed file(s) (with selection reason):\n",
       "# 2 of 3 test(s) affected by 1 changed file(s) (with selection reason):\n"},
      // The crate root declares ledger, whose pub item makes it no test module: its test is only
      // reached through it, and nothing of ledger's test module is the root's own.
      {lib,
       {
           {"model::ledger::posts_once", "reached via a 2-hop likely impact path", R"("medium")", R"("impact_path")",
            R"(["model","model::ledger","model::ledger::posts_once"])"},
           {"model::ledger::tests::posts_sample", "reached via a 3-hop likely impact path", R"("medium")",
            R"("impact_path")",
            R"(["model","model::ledger","model::ledger::tests","model::ledger::tests::posts_sample"])"},
           {"model::ledger::tests::rounding::rounds_down", "reached via a 4-hop broad impact path", R"("low")",
            R"("impact_path")",
            R"(["model","model::ledger","model::ledger::tests","model::ledger::tests::sample",)"
            R"("model::ledger::tests::rounding::rounds_down"])"},
       },
       "# 3 test(s) affected by 1 changed file(s) (with selection reason):\n",
       "# 2 of 3 test(s) affected by 1 changed file(s) (with selection reason):\n"},
  };
  for (const Case& c : cases) {
    const auto json = run({"--files", c.file, "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto parsed = vellix::json::parse(json.out);
    ASSERT_TRUE(parsed.ok()) << json.out;
    const auto& list = parsed->as_array();
    ASSERT_EQ(list.size(), c.tests.size()) << c.file;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Selected& want = c.tests[i];
      EXPECT_EQ(list[i].find("id")->as_string(), want.id) << c.file << " #" << i;
      EXPECT_EQ(field(list[i], "reason"), "\"" + want.reason + "\"") << want.id;
      EXPECT_EQ(field(list[i], "confidence"), want.confidence) << want.id;
      EXPECT_EQ(field(list[i], "selection_kind"), want.kind) << want.id;
      EXPECT_EQ(field(list[i], "impact_path"), want.impact_path) << want.id;
    }
    EXPECT_EQ(run({"--files", c.file}).out.rfind(c.header, 0), 0u) << c.file;
    const auto cut = run({"--files", c.file, "--max-items", "2"});
    EXPECT_EQ(cut.out.rfind(c.cut_header, 0), 0u) << cut.out;
    // The cut keeps the nearest tests.
    EXPECT_NE(cut.out.find("#   " + c.tests[0].id + " \u2014 "), std::string::npos) << cut.out;
  }

  // The affected crates are the packages of the reached entities' files.
  const auto preflight =
      vellix::testing::run_vellix({"--workspace", ws.path(), "--no-stale-warning", "preflight", "--graph", "g.vx",
                                   "--files", "crates/model/src/money.rs", "--format", "json"},
                                  elsewhere.path());
  auto report = vellix::json::parse(preflight.out);
  ASSERT_TRUE(report.ok()) << preflight.out << preflight.err;
  EXPECT_EQ(vellix::json::to_compact(*report->find("affected_crates")->find("items")), R"(["cli","model","util"])");
  EXPECT_EQ(vellix::json::to_compact(*report->find("affected_tests")->find("items")),
            R"(["model::money::tests::formats_money","model::money::tests::parses_money","model::it::rounds",)"
            R"("cli::tests::reports_totals","util::tests::far"])");
}

}  // namespace affected_tests_e2e_test
