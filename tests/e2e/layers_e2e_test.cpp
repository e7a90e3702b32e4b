// The built `vellix` program's `layers` and `check-layers` commands on the layer fixture workspace
// and on small ones: starter policies, listing, the legacy tables moving into the managed file,
// sync suggestions, removal, concurrent writers, and the check report with its exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/checks/manage/layers.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace layers_e2e_test {

namespace fs = std::filesystem;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

const std::string kHeader = "Architectural Layering Check\n============================\n";
// Names two of the fixture's four crates. `core-util` and `tools` are left out so that `sync` has
// something to report.
const std::string kLegacyPolicy =
    "[package]\nname = \"ws\"\n\n"
    "[[layer]]\nname = \"api\"\nlevel = 0\ncrates = [\"api_server\"]\n\n"
    "[[layer]]\nname = \"core\"\nlevel = 1\ncrates = [\"core_model\"]\nallowed_deps = [\"api\"]\n";

// A private directory, empty or filled from a fixture, so that the program can write to it without
// changing the fixture itself. Tests change it through the program and look at the result through
// its output, through raw file contents, or through `layer_lines`, which uses the library's own
// loader.
class Workspace {
 public:
  explicit Workspace(const std::string& fixture = "") {
    // A recursive copy into an existing directory puts the fixture's contents directly under it,
    // with no extra level. This overload throws if the copy fails.
    if (!fixture.empty())
      fs::copy(std::string(VELLIX_FIXTURES_DIR) + "/registries/" + fixture, dir_.path(), fs::copy_options::recursive);
    root_ = vellix::os::canonicalize(dir_.path()).value_or(dir_.path());
  }
  const std::string& root() const { return root_; }
  std::string registry() const { return root_ + "/.vellix/registries/layers.vx"; }
  bool has(const std::string& rel) const { return vellix::os::stat(root_ + "/" + rel).ok(); }
  void write(const std::string& rel, const std::string& text) const { dir_.write(rel, text); }
  std::string read(const std::string& rel) const {
    // A file that cannot be read yields an empty string, so compare the result with text that is
    // not empty.
    return vellix::os::read_file(root_ + "/" + rel, 1 << 20).value_or("");
  }
  ProgramRun vellix(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }
  // Gives one string per layer, in registry order: the name, a colon, then each crate after a
  // space. A layer without crates is just `core:`, with no trailing space.
  std::vector<std::string> layer_lines() const {
    auto layers = vellix::manage::layers::load_layer_registry(root_);
    // `ASSERT_TRUE` cannot be used in a function that returns a value. The test therefore goes on
    // after a failure, and the loop below must check `ok()` again before it dereferences the
    // result.
    EXPECT_TRUE(layers.ok());
    std::vector<std::string> out;
    for (const auto& l : layers.ok() ? *layers : std::vector<vellix::manage::layers::LayerSpec>{}) {
      std::string line = l.name + ":";
      for (const std::string& c : l.crates) line += " " + c;
      out.push_back(line);
    }
    return out;
  }
  // The graph a rebuild makes of the workspace's Cargo packages, at the default place.
  void write_cargo_graph() const {
    // A failed assertion below returns from this helper alone. The calling test carries on,
    // possibly without a snapshot, and its later checks then fail as well.
    vellix::analyze::cargo::CargoAnalysis cargo = vellix::analyze::cargo::analyze_cargo_workspace(root_);
    vellix::graph::EntityGraph graph;
    ASSERT_TRUE(graph.add_nodes(cargo.entities).ok());
    ASSERT_TRUE(graph.add_relations(cargo.relations).ok());
    // Needed in a workspace where no command has created `.vellix` yet.
    ASSERT_TRUE(vellix::os::create_dirs(root_ + "/.vellix").ok());
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(root_ + "/.vellix/graph.vx", graph.to_snapshot()).ok());
  }

 private:
  TempDir dir_;
  std::string root_;
};

TEST(LayersCommand, InitFromCratePrefixesOnTheFixture) {
  const Workspace ws("layers");
  // The starting point has to be chosen by exactly one flag: none is refused here, and two are
  // refused just below.
  const ProgramRun none = ws.vellix({"layers", "init"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err,
            "Error: exactly one of --single-layer, --from-crate-prefixes, --from-current-graph is required\n");
  EXPECT_EQ(ws.vellix({"layers", "init", "--single-layer", "x", "--from-crate-prefixes"}).status, 2);

  const ProgramRun dry = ws.vellix({"layers", "init", "--from-crate-prefixes", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with("layers init: would create " + ws.registry() + "\n+ {\n")) << dry.out;
  // Fragments of the previewed JSON, each line marked with `+`. A layer may depend on the layers
  // with lower levels: `api` at 0 on nothing, `core` at 1 on `api`, `tools` at 2 on both.
  for (const std::string_view held :
       {"+         \"name\": \"api\",\n+         \"level\": 0,\n+         \"crates\": [\n+           \"api_server\"\n"
        "+         ],\n+         \"allowed_deps\": []\n",
        "+         \"name\": \"core\",\n+         \"level\": 1,\n",
        "+         \"allowed_deps\": [\n+           \"api\"\n+         ]\n",
        "+         \"name\": \"tools\",\n+         \"level\": 2,\n",
        "+         \"allowed_deps\": [\n+           \"api\",\n+           \"core\"\n+         ]\n"})
    EXPECT_NE(dry.out.find(held), std::string::npos) << held;
  EXPECT_FALSE(ws.has(".vellix"));

  const ProgramRun real = ws.vellix({"layers", "init", "--from-crate-prefixes"});
  EXPECT_EQ(real.out, "layers init: created " + ws.registry() + "\n");
  // A different flag is used on purpose: what blocks `init` is that entries exist, however they
  // were made.
  const ProgramRun again = ws.vellix({"layers", "init", "--single-layer", "all"});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(
      again.err,
      "Error: layer registry already declares entries \u2014 edit them with `layers add/move/allow`, not `init`\n");

  const ProgramRun list = ws.vellix({"layers", "list"});
  EXPECT_EQ(list.status, 0);
  // The prefix ends at `-` or `_`, so `core-util` and `core_model` share the layer `core`, and
  // `tools`, which has neither, forms its own. `core-util` is listed first because `-` sorts
  // before `_`.
  EXPECT_EQ(list.out,
            "api (level 0)  crates=[api_server]  allowed_deps=[]\n"
            "core (level 1)  crates=[core-util, core_model]  allowed_deps=[api]\n"
            "tools (level 2)  crates=[tools]  allowed_deps=[api, core]\n");
  const ProgramRun status = ws.vellix({"manage", "status"});
  EXPECT_NE(status.out.find("  layers               3 record(s)  [managed (.vellix/registries/layers.vx)]\n"),
            std::string::npos)
      << status.out;
}

TEST(LayersCommand, ListFormats) {
  const Workspace ws;
  EXPECT_EQ(ws.vellix({"layers", "list"}).out,
            "No layer policy in .vellix/registries/layers.vx or legacy vellix.toml.\n");
  // Without a policy, JSON output is still an array, so a reader needs no special case for the
  // text message.
  EXPECT_EQ(ws.vellix({"layers", "list", "--format", "json"}).out, "[]\n");
  // Leaves out `crates` and `allowed_deps`, which must be listed as empty and not rejected. With
  // no managed registry present, the legacy file is what gets listed.
  ws.write("vellix.toml", "[[layer]]\nname = \"solo\"\nlevel = 4\n");
  EXPECT_EQ(ws.vellix({"layers", "list"}).out, "solo (level 4)  crates=[]  allowed_deps=[]\n");
  EXPECT_EQ(
      ws.vellix({"layers", "list", "--format", "json"}).out,
      "[\n  {\n    \"name\": \"solo\",\n    \"level\": 4,\n    \"crates\": [],\n    \"allowed_deps\": []\n  }\n]\n");
  const ProgramRun yaml = ws.vellix({"layers", "list", "--format", "yaml"});
  EXPECT_EQ(yaml.status, 2);
  EXPECT_EQ(yaml.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");
  // The unbalanced bracket makes the file invalid TOML. The check below pins the path in the
  // message and leaves the parser's own wording open.
  ws.write("vellix.toml", "[[layer]\n");
  const ProgramRun broken = ws.vellix({"layers", "list"});
  EXPECT_EQ(broken.status, 2);
  EXPECT_TRUE(broken.err.starts_with("Error: parse " + ws.root() + "/vellix.toml: ")) << broken.err;
}

TEST(LayersCommand, LegacyPolicyMovesIntoTheManagedFile) {
  const Workspace ws("layers");
  ws.write("vellix.toml", kLegacyPolicy);
  // The first edit under a legacy policy carries all its layers into a new managed file, hence
  // "created", and leaves `vellix.toml` byte for byte as it was.
  const ProgramRun move = ws.vellix({"layers", "move", "core_model", "--to", "api"});
  EXPECT_EQ(move.status, 0) << move.err;
  EXPECT_EQ(move.out, "layers move: created " + ws.registry() + "\n");
  EXPECT_EQ(ws.read("vellix.toml"), kLegacyPolicy);
  // `core` stays in the policy although its one crate has moved away.
  EXPECT_EQ(ws.layer_lines(), (std::vector<std::string>{"api: api_server core_model", "core:"}));

  // Without `--fallback` this is a report that still exits with 0. The four fixture crates less
  // `api_server` and `core_model` leave two, and the layers read afterwards show that nothing was
  // assigned.
  const ProgramRun sync = ws.vellix({"layers", "sync"});
  EXPECT_EQ(sync.status, 0);
  EXPECT_EQ(sync.out,
            "layers sync: 2 unassigned crate(s) \u2014 pass --fallback <layer> to assign:\n  - core-util\n  - tools\n");
  EXPECT_EQ(ws.layer_lines(), (std::vector<std::string>{"api: api_server core_model", "core:"}));

  const ProgramRun refused = ws.vellix({"layers", "remove", "api"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "Error: layer `api` still has 2 crate(s) assigned; `unassign` them first or pass --force\n");
  // `--force` drops the layer together with its assignments, so all four fixture crates are now
  // unassigned and the fallback below has to take them all.
  const ProgramRun forced = ws.vellix({"layers", "remove", "api", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "layers remove: updated " + ws.registry() + "\n");
  EXPECT_EQ(ws.layer_lines(), (std::vector<std::string>{"core:"}));

  const ProgramRun fallback = ws.vellix({"layers", "sync", "--fallback", "core", "--dry-run"});
  EXPECT_TRUE(fallback.out.starts_with("layers sync: would update " + ws.registry() + "\n")) << fallback.out;
  ASSERT_EQ(ws.vellix({"layers", "sync", "--fallback", "core"}).status, 0);
  EXPECT_EQ(ws.vellix({"layers", "sync"}).out, "layers sync: all crates already assigned\n");
}

// Several processes edit one registry at the same time. If two of them read the same contents and
// each wrote back its own version, one move would be lost although both runs reported success. The
// final contents are therefore checked as well as the statuses.
TEST(LayersCommand, ConcurrentMovesAllSurvive) {
  const Workspace ws("layers");
  ASSERT_EQ(ws.vellix({"layers", "init", "--single-layer", "base"}).status, 0);
  ASSERT_EQ(ws.vellix({"layers", "add", "target", "--level", "1"}).status, 0);
  constexpr int kWriters = 6;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<ProgramRun> runs(kWriters);
  std::vector<std::thread> threads;
  // `i` is captured by value because the loop changes it while the threads run. The rest is
  // captured by reference and outlives them, since they are joined below.
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      runs[i] = ws.vellix({"layers", "move", "c" + std::to_string(i), "--to", "target"});
    });
  for (std::thread& t : threads) t.join();
  for (const ProgramRun& r : runs) EXPECT_EQ(r.status, 0) << r.err;
  // The writers finish in no fixed order, so this exact text also requires the crates to be kept
  // sorted. `c0` to `c5` are not fixture crates, and `move` accepts them all the same.
  EXPECT_EQ(ws.layer_lines(),
            (std::vector<std::string>{"base: api_server core-util core_model tools", "target: c0 c1 c2 c3 c4 c5"}));
}

TEST(LayersCommand, InitFromTheCurrentGraph) {
  const Workspace ws("layers");
  // A dry run, so that no registry exists when the real `init` comes; entries already present
  // would make it refuse.
  const ProgramRun blind = ws.vellix({"layers", "init", "--from-current-graph", "--dry-run"});
  EXPECT_EQ(blind.status, 0) << blind.err;
  EXPECT_TRUE(blind.err.starts_with("warning: no graph loaded from ")) << blind.err;
  EXPECT_TRUE(blind.err.ends_with("; --from-current-graph sees no crate dependencies\n")) << blind.err;
  EXPECT_NE(blind.out.find("\"layer-0\""), std::string::npos);
  // With no dependencies known, nothing separates the crates into levels, and a single layer is
  // proposed.
  EXPECT_EQ(blind.out.find("\"layer-1\""), std::string::npos);

  ws.write_cargo_graph();
  const ProgramRun seen = ws.vellix({"layers", "init", "--from-current-graph"});
  EXPECT_EQ(seen.status, 0) << seen.err;
  EXPECT_EQ(seen.err, "");
  // Levels follow dependency depth: `api_server` depends on `core_model`, so it is placed one
  // level above it, and each layer may use all the lower ones.
  EXPECT_EQ(ws.vellix({"layers", "list"}).out,
            "layer-0 (level 0)  crates=[core-util]  allowed_deps=[]\n"
            "layer-1 (level 1)  crates=[core_model]  allowed_deps=[layer-0]\n"
            "layer-2 (level 2)  crates=[api_server]  allowed_deps=[layer-0, layer-1]\n"
            "layer-3 (level 3)  crates=[tools]  allowed_deps=[layer-0, layer-1, layer-2]\n");
  // The policy was derived from this same graph, so the check must find nothing to report.
  const ProgramRun check = ws.vellix({"check-layers"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_TRUE(check.out.ends_with("OK: all crate dependencies respect the declared layers.\n")) << check.out;
}

TEST(CheckLayersCommand, WithoutAnyPolicy) {
  const Workspace ws;
  const ProgramRun run = ws.vellix({"check-layers"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The legacy path is printed even though no such file exists. Without a policy no graph is
  // needed either, so nothing appears on standard error.
  EXPECT_EQ(run.out, kHeader + "Config file: " + ws.root() + "/vellix.toml\n\nSKIPPED: no layer policy configured\n");
  EXPECT_EQ(run.err, "");
  const ProgramRun json = ws.vellix({"check-layers", "--format", "json"});
  EXPECT_EQ(json.status, 0);
  // A skipped check also says `"clean": true`. A reader has to look at `skipped` to tell it from a
  // check that really ran.
  EXPECT_EQ(json.out, "{\n  \"layers_file\": \"" + ws.root() +
                          "/vellix.toml\",\n  \"skipped\": true,\n  \"clean\": true,\n  \"total_crates_in_graph\": 0,\n"
                          "  \"total_crates_assigned\": 0,\n  \"total_edges_checked\": 0,\n  \"findings\": []\n}\n");
  const ProgramRun yaml = ws.vellix({"check-layers", "--format", "yaml"});
  EXPECT_EQ(yaml.status, 2);
  EXPECT_EQ(yaml.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");

  const ProgramRun registry = ws.vellix({"layers", "check"});
  EXPECT_EQ(registry.status, 0);
}

TEST(CheckLayersCommand, APolicyFileNeedsTheGraph) {
  const Workspace ws;
  // The file has no layer table, but its presence is enough to end the skipping, and now the
  // missing graph is an error.
  ws.write("vellix.toml", "[package]\nname = \"x\"\n");
  const ProgramRun run = ws.vellix({"check-layers"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error loading graph from " + ws.root() +
                "/.vellix/graph.vx: No such file or directory\nRun `vellix rebuild` first to generate the graph.\n");
  ws.write("vellix.toml", "[[layer]\n");
  // With a graph in place, the broken policy is the one fault left. It gives status 2, where the
  // missing graph gave 1.
  ws.write_cargo_graph();
  const ProgramRun broken = ws.vellix({"check-layers"});
  EXPECT_EQ(broken.status, 2);
  EXPECT_TRUE(broken.err.starts_with("check-layers: parse " + ws.root() + "/vellix.toml: ")) << broken.err;
  EXPECT_EQ(broken.out, "");
}

TEST(CheckLayersCommand, ViolationsOnTheRebuiltFixture) {
  const Workspace ws("layers");
  ASSERT_EQ(ws.vellix({"layers", "init", "--from-crate-prefixes"}).status, 0);
  // `add` accepts both a crate that does not exist and one that already has a layer. The conflicts
  // come to light in the check.
  ASSERT_EQ(ws.vellix({"layers", "add", "extra", "--level", "5", "--crate", "ghost", "--crate", "tools"}).status, 0);
  ws.write_cargo_graph();
  const ProgramRun run = ws.vellix({"check-layers"});
  EXPECT_EQ(run.status, 1) << run.err;
  // The assigned count is 4 because `ghost` is not in the graph and `tools`, though in two layers,
  // counts once. The forbidden edge runs from level 0 to level 1, and `api` has no allowed
  // dependencies.
  EXPECT_EQ(run.out, kHeader + "Config file: " + ws.registry() +
                         "\n"
                         "Crates in graph: 4  |  assigned: 4  |  edges checked: 3\n"
                         "\n"
                         "WARNING: 1 crate(s) listed in the layer registry but not found in the workspace:\n"
                         "  - ghost\n"
                         "\n"
                         "ERROR: 1 crate(s) assigned to multiple layers:\n"
                         "  - tools -> tools, extra\n"
                         "\n"
                         "ERROR: 1 forbidden dependency edge(s):\n"
                         "  - api_server [api] -> core_model [core]  (upward edge (higher-level layer))\n"
                         "\n"
                         "FAILED: layering check reported errors.\n");

  const ProgramRun json = ws.vellix({"check-layers", "--format", "json"});
  EXPECT_EQ(json.status, 1);
  // The message holds quoted layer names, so their quotes appear escaped in the JSON text.
  EXPECT_NE(
      json.out.find("\"message\": \"crate `tools` is assigned to multiple layers: [\\\"tools\\\", \\\"extra\\\"]\""),
      std::string::npos)
      << json.out;

  const ProgramRun registry = ws.vellix({"layers", "check"});
  EXPECT_EQ(registry.status, 1);
  EXPECT_NE(registry.out.find("forbidden dependency api_server [api] -> core_model [core]"), std::string::npos)
      << registry.out;
}

TEST(CheckLayersCommand, UnassignedCratesAndTheRegistryViewOfUnknownOnes) {
  const Workspace ws("layers");
  // Covers three of the four crates, which leaves `tools` as the one finding. The layer also gives
  // no level, and the policy is still accepted.
  ws.write("vellix.toml", "[[layer]]\nname = \"all\"\ncrates = [\"api_server\", \"core_model\", \"core-util\"]\n");
  ws.write_cargo_graph();
  const ProgramRun run = ws.vellix({"check-layers"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("ERROR: 1 crate(s) in the workspace are not assigned to any layer:\n  - tools\n"
                         "  Hint: assign each crate with `vellix layers move` or `vellix layers sync`\n\n"),
            std::string::npos)
      << run.out;

  // Now all four crates are assigned, and `gone`, which the workspace does not have, is the one
  // thing left to report.
  ws.write(
      "vellix.toml",
      "[[layer]]\nname = \"all\"\ncrates = [\"api_server\", \"core_model\", \"core-util\", \"tools\", \"gone\"]\n");
  // The two commands judge this policy differently: `layers check` mentions the unknown crate and
  // passes, while `check-layers` exits with 1.
  const ProgramRun registry = ws.vellix({"layers", "check"});
  EXPECT_EQ(registry.status, 0) << registry.out;
  EXPECT_NE(registry.out.find("layer lists crate `gone` not found in the workspace"), std::string::npos);
  EXPECT_EQ(ws.vellix({"check-layers"}).status, 1) << "the enforcement report fails on the same policy";
}

}  // namespace layers_e2e_test
