// The layer registry and its verbs: where the policy is loaded from and its error texts, the
// legacy `[[layer]]` shapes, the normal form, the save and its preview, the starter strategies of
// `init` with the dependency depths, every verb's preconditions and messages, `sync`, and the
// registry view of the policy check.
#include "vellix_core/checks/manage/layers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/registries/manage/registry_fixture.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::layers {
namespace {

using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using registry_io::RegistryCheckState;
using registry_io::RegistryWriteStatus;
using testing::TempDir;

// "{name}@{level}[crates][allowed]" per layer, in list order.
std::vector<std::string> shape(const std::vector<LayerSpec>& layers) {
  // An empty list still prints its brackets, so a layer `a` at level 0 with no crates and `z`
  // allowed becomes `a@0[][z]`. The first bracket pair holds crates and the second holds allowed
  // layers.
  std::vector<std::string> out;
  for (const LayerSpec& l : layers) {
    std::string s = l.name + "@" + std::to_string(l.level) + "[";
    for (size_t i = 0; i < l.crates.size(); ++i) s += (i ? "," : "") + l.crates[i];
    s += "][";
    for (size_t i = 0; i < l.allowed_deps.size(); ++i) s += (i ? "," : "") + l.allowed_deps[i];
    out.push_back(s + "]");
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own directory
// and no policy. The helpers go through the public load and save functions, so an expected state
// is what a later load returns, not what a verb claims to have done.
class Layers : public ::testing::Test {
 protected:
  // The path is built from the workspace root, which is how the load errors spell it; the check
  // report uses the relative form instead.
  std::string managed() const { return registry_io::managed_registry_path(ws_.path(), "layers").string(); }
  void crates(const std::vector<std::string>& names) const {
    for (const std::string& n : names) ws_.write("crates/" + n + "/Cargo.toml", "[package]\nname = \"" + n + "\"\n");
  }
  // This is a real save, so it replaces whatever policy the test had before. A fatal assertion in
  // here returns from this helper and not from the calling test.
  void put(std::vector<LayerSpec> layers) const {
    auto saved = save_layer_registry(ws_.path(), std::move(layers), false);
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
  // A failed load records the error text and returns a marker that matches no expected list, so
  // the comparison in the caller fails too and the failed result is not dereferenced.
  std::vector<std::string> loaded() const {
    auto l = load_layer_registry(ws_.path());
    EXPECT_TRUE(l.ok()) << l.error();
    return l.ok() ? shape(*l) : std::vector<std::string>{"<error>"};
  }
  // The marker covers a call that succeeded by surprise: the caller's comparison with the message
  // then fails as well, instead of asking a good result for its error.
  std::string error_of(const Result<registry_io::RegistryWritePreview, std::string>& r) const {
    EXPECT_FALSE(r.ok());
    return r.ok() ? "<ok>" : r.error();
  }
  TempDir ws_;
};

// ---- The registry ---------------------------------------------------------------------------

TEST_F(Layers, NoPolicyIsAnEmptyList) {
  EXPECT_EQ(loaded(), std::vector<std::string>{});
  // The count is absent rather than zero when there is no policy to count.
  EXPECT_EQ(count_layer_records(ws_.path()), std::nullopt);
}

TEST_F(Layers, LegacyShapes) {
  struct Case {
    std::string name;
    std::string toml;
    std::vector<std::string> layers;
  };
  // The last case traces the normal form. The crates b, a, b are sorted and deduplicated to a,b,
  // and `z, core, z` becomes core,z. Layers go by level and then by name, so `core`, written first
  // but at level 1, ends up behind `a` and `z` at level 0.
  const std::vector<Case> cases = {
      {"no layer key", "[package]\nname = \"x\"\n", {}},
      {"names: empty, number, absent are skipped",
       "[[layer]]\nname = \"\"\n[[layer]]\nname = 3\n[[layer]]\nlevel = 1\n[[layer]]\nname = \"ok\"\n",
       {"ok@0[][]"}},
      {"a string level gives 0", "[[layer]]\nname = \"a\"\nlevel = \"2\"\n", {"a@0[][]"}},
      {"string elements only",
       "[[layer]]\nname = \"a\"\nlevel = -3\ncrates = [\"a\", 3, \"b\"]\nallowed_deps = \"x\"\n",
       {"a@-3[a,b][]"}},
      {"an inline array of inline tables is not read", "layer = [{name = \"a\", level = 0}]\n", {}},
      {"a plain value is not read", "layer = \"a\"\n", {}},
      {"other keys are ignored",
       "[[layer]]\nname = \"a\"\nextra = 1\ncrates = [\"c\"]\n[other]\nk = 1\n",
       {"a@0[c][]"}},
      {"normal form: lists and layer order",
       "[[layer]]\nname = \"core\"\nlevel = 1\ncrates = [\"b\", \"a\", \"b\"]\n"
       "[[layer]]\nname = \"z\"\nlevel = 0\n[[layer]]\nname = \"a\"\nlevel = 0\nallowed_deps = [\"z\", \"core\", "
       "\"z\"]\n",
       {"a@0[][core,z]", "z@0[][]", "core@1[a,b][]"}},
  };
  // No managed registry is saved in this test, so each load falls back to the legacy file that the
  // loop has just overwritten.
  for (const Case& c : cases) {
    ws_.write("vellix.toml", c.toml);
    EXPECT_EQ(loaded(), c.layers) << c.name;
  }
  // Names are compared as given: blanks and non-ASCII text pass unchanged.
  ws_.write("vellix.toml", "[[layer]]\nname = \" caf\xc3\xa9 \"\ncrates = [\" x\"]\n");
  EXPECT_EQ(loaded(), std::vector<std::string>{" caf\xc3\xa9 @0[ x][]"});
}

TEST_F(Layers, LoadErrorsAndTheManagedFileAlwaysWins) {
  // The table header lacks its second closing bracket. The test fixes the prefix with the full
  // path and leaves the rest of the message to the parser.
  ws_.write("vellix.toml", "[[layer]\nname = \"a\"\n");
  auto unparsable = load_layer_registry(ws_.path());
  ASSERT_FALSE(unparsable.ok());
  EXPECT_TRUE(unparsable.error().starts_with("parse " + ws_ / "vellix.toml" + ": ")) << unparsable.error();

  ws_.write("vellix.toml", "[[layer]]\nname = \"legacy\"\n");
  put({});
  EXPECT_EQ(loaded(), std::vector<std::string>{}) << "an empty managed list hides the legacy tables";
  // A saved but empty list counts as absent too, the same answer as for no policy at all.
  EXPECT_EQ(count_layer_records(ws_.path()), std::nullopt);

  // The envelope itself is well formed but belongs to another registry, so the name inside it has
  // to be compared with the expected one. Trusting the file name would let it through.
  testing::put_managed_envelope(ws_, "layers", R"({"registry": "adr", "schema_version": 1, "payload": {"adr": []}})");
  auto other = load_layer_registry(ws_.path());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "registry " + managed() + " contains `adr`, expected `layers`");

  ws_.write(".vellix/registries/layers.vx", "not a container");
  // The legacy table from above is still in vellix.toml, yet the result is an error. An unreadable
  // managed file does not bring back the legacy policy.
  auto garbage = load_layer_registry(ws_.path());
  ASSERT_FALSE(garbage.ok());
  EXPECT_TRUE(garbage.error().starts_with("read " + managed() + ": ")) << garbage.error();
  // The count has no error channel, so an unreadable file also gives an absent value.
  EXPECT_EQ(count_layer_records(ws_.path()), std::nullopt);
}

TEST_F(Layers, SaveNormalisesPreviewsAndSkipsUnchangedFiles) {
  // An empty list is still a savable policy: with no file on disk the preview says Created and not
  // Unchanged.
  auto dry = save_layer_registry(ws_.path(), {}, true);
  ASSERT_TRUE(dry.ok()) << dry.error();
  EXPECT_EQ(dry->status, RegistryWriteStatus::Created);
  // The text is compared byte for byte, with the two-space indent and the final newline. The
  // schema version appears twice, once for the envelope and once inside the payload.
  EXPECT_EQ(dry->new_json,
            "{\n  \"registry\": \"layers\",\n  \"schema_version\": 1,\n  \"payload\": {\n    \"schema_version\": 1,\n"
            "    \"layer\": []\n  }\n}\n");
  EXPECT_FALSE(os::exists(ws_ / ".vellix")) << "a dry run creates nothing";

  // The list is handed over unsorted and with a duplicate crate, so the order and the lists read
  // back below show the normal form.
  put({LayerSpec{"core", 1, {"b", "a", "b"}, {}}, LayerSpec{"z", 0, {}, {}}, LayerSpec{"a", 0, {}, {"z"}}});
  EXPECT_EQ(loaded(), (std::vector<std::string>{"a@0[][z]", "z@0[][]", "core@1[a,b][]"}));
  EXPECT_EQ(count_layer_records(ws_.path()), 3u);
  const std::string stamp = testing::file_stamp(managed());
  // The loaded list is already in normal form, so saving it produces the content that is on disk.
  // Status and file stamp together show that nothing was rewritten.
  auto again = save_layer_registry(ws_.path(), *load_layer_registry(ws_.path()), false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, RegistryWriteStatus::Unchanged);
  EXPECT_EQ(testing::file_stamp(managed()), stamp);
}

// ---- init -----------------------------------------------------------------------------------

TEST_F(Layers, InitRefusesAnExistingPolicyThenAWorkspaceWithoutCrates) {
  EXPECT_EQ(error_of(init_layers(ws_.path(), SingleLayer{"all"}, false)),
            "no workspace crates discovered to assign to layers");
  // There are still no crates here, so both preconditions fail at once. Getting the policy message
  // shows that the existing policy is tested before the crates, and that legacy tables count as a
  // policy.
  ws_.write("vellix.toml", "[[layer]]\nname = \"legacy\"\n");
  EXPECT_EQ(error_of(init_layers(ws_.path(), FromCratePrefixes{}, false)),
            "layer registry already declares entries \u2014 edit them with `layers add/move/allow`, not `init`");
  // Both refused calls were real runs and not dry ones, so the missing directory shows that a
  // refusal comes before anything is created.
  EXPECT_FALSE(os::exists(ws_ / ".vellix"));
}

TEST_F(Layers, InitStrategies) {
  struct Case {
    std::string name;
    std::vector<std::string> crates;
    LayerInitStrategy strategy;
    std::vector<std::string> layers;
  };
  // The strategy holds a pointer to the graph, so this object has to outlive the case table and
  // the loop that uses it.
  const graph::EntityGraph none;
  // Prefixes end at `-` or `_` and become layers in sorted order, each allowed to use the named
  // layers before it: api is 0, core is 1 with api, tools is 2 with api and core. The empty prefix
  // of `_tool` sorts first and takes level 0, but its empty name is left out of the allowed list
  // of `api`. Within a layer `a-y` precedes `a_x` because `-` is the smaller byte.
  const std::vector<Case> cases = {
      {"single layer", {"b", "a"}, SingleLayer{"all"}, {"all@0[a,b][]"}},
      {"single layer with an empty name", {"a"}, SingleLayer{""}, {"@0[a][]"}},
      {"prefixes", {"a_x", "a-y", "b"}, FromCratePrefixes{}, {"a@0[a-y,a_x][]", "b@1[b][a]"}},
      {"a leading underscore is the empty prefix",
       {"_tool", "api"},
       FromCratePrefixes{},
       {"@0[_tool][]", "api@1[api][]"}},
      {"the fixture's prefixes",
       {"api_server", "core_model", "core-util", "tools"},
       FromCratePrefixes{},
       {"api@0[api_server][]", "core@1[core-util,core_model][api]", "tools@2[tools][api,core]"}},
      {"a graph without edges", {"b", "a"}, FromCurrentGraph{&none}, {"layer-0@0[a,b][]"}},
  };
  for (const Case& c : cases) {
    // Each case needs its own workspace, since `init` refuses one that already has a policy.
    TempDir ws;
    for (const std::string& n : c.crates) ws.write("crates/" + n + "/Cargo.toml", "[package]\nname = \"" + n + "\"\n");
    // The dry run comes first on purpose: had it left a policy behind, the real run after it would
    // be refused.
    auto planned = init_layers(ws.path(), c.strategy, true);
    ASSERT_TRUE(planned.ok()) << c.name << ": " << planned.error();
    EXPECT_EQ(planned->status, RegistryWriteStatus::Created) << c.name;
    EXPECT_FALSE(os::exists(ws / ".vellix")) << c.name;
    ASSERT_TRUE(init_layers(ws.path(), c.strategy, false).ok()) << c.name;
    auto written = load_layer_registry(ws.path());
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(shape(*written), c.layers) << c.name;
  }
}

TEST_F(Layers, InitFromTheCurrentGraph) {
  crates({"a", "b", "c"});
  // b -> a, c -> b, plus an edge to a crate outside the workspace, an edge of another kind and a
  // "crate::"-less id that still names a workspace crate.
  const graph::EntityGraph g = testing::make_graph(
      {testing::graph_entity("crate::a", EntityKind::Crate), testing::graph_entity("crate::b", EntityKind::Crate),
       testing::graph_entity("c", EntityKind::Crate), testing::graph_entity("crate::serde", EntityKind::Crate)},
      {Relation{"crate::b", "crate::a", RelationKind::CrateDependsOn},
       Relation{"c", "crate::b", RelationKind::CrateDependsOn},
       Relation{"crate::a", "crate::serde", RelationKind::CrateDependsOn},
       Relation{"crate::a", "c", RelationKind::Uses}});
  // The extra edges would change the result if they counted. With serde as a dependency `a` would
  // move up to depth 1, and the `Uses` edge from `a` to `c` would close a cycle through all three
  // crates.
  auto planned = init_layers(ws_.path(), FromCurrentGraph{&g}, true);
  ASSERT_TRUE(planned.ok()) << planned.error();
  ASSERT_TRUE(init_layers(ws_.path(), FromCurrentGraph{&g}, false).ok());
  // Crates are grouped by depth, so a is 0, b is 1 and c is 2. Each layer may use all lower ones
  // and not just its neighbour: `layer-2` allows `layer-0` although `c` depends directly on `b`
  // alone.
  EXPECT_EQ(loaded(),
            (std::vector<std::string>{"layer-0@0[a][]", "layer-1@1[b][layer-0]", "layer-2@2[c][layer-0,layer-1]"}));
}

TEST(LayerDepth, CyclesFollowTheVisitingOrderAndLongChainsNeedNoStack) {
  DependencyMap deps{{"a", {"b"}}, {"b", {"a"}}, {"c", {}}};
  DepthMemo memo;
  std::vector<uint64_t> depths;
  // The memo is shared by all the calls while the visiting set is new for each. Starting at `a`,
  // the walk reaches `b`, which meets `a` again while it is still being visited. That back edge
  // counts as 0, so `b` gets 1 and `a` gets 2. The later call for `b` returns the remembered 1 and
  // does not walk the cycle again from its own side.
  for (const auto& [crate, _] : deps) {
    VisitingSet visiting;
    depths.push_back(dependency_depth(crate, deps, memo, visiting));
  }
  EXPECT_EQ(depths, (std::vector<uint64_t>{2, 1, 0}));
  VisitingSet visiting;
  // A name without an entry in the map has depth 0 and is no error.
  EXPECT_EQ(dependency_depth("unknown", deps, memo, visiting), 0u);

  // A chain k0 -> k1 -> ... -> k99999, far deeper than a recursive walk could go.
  DependencyMap chain;
  constexpr uint64_t kLength = 100000;
  // The last link gets an empty set, so k99999 has depth 0 and each step back adds one, which
  // gives k0 a depth of 99999.
  for (uint64_t i = 0; i < kLength; ++i)
    chain["k" + std::to_string(i)] =
        i + 1 < kLength ? std::set<std::string>{"k" + std::to_string(i + 1)} : std::set<std::string>{};
  DepthMemo chain_memo;
  VisitingSet chain_visiting;
  EXPECT_EQ(dependency_depth("k0", chain, chain_memo, chain_visiting), kLength - 1);
  // The walk takes out each name it put in, so the set is empty again when the call returns.
  EXPECT_TRUE(chain_visiting.empty());
  // One call fills the memo for the links on the way as well: k50000 has 99999 - 50000 = 49999
  // links below it.
  EXPECT_EQ(chain_memo.at("k50000"), kLength - 1 - 50000);
}

// ---- The editing verbs ----------------------------------------------------------------------

TEST_F(Layers, VerbMessages) {
  put({LayerSpec{"api", 0, {"x"}, {}}, LayerSpec{"core", 1, {}, {"api"}}});
  const auto& root = ws_.path();
  // Where two preconditions fail together, the message shows which is tested first: with both
  // layers unknown, `allow_dependency` names the dependency `ghost` and not `nope`. The direction
  // matters as well: `core` allows `api`, but disallowing `core` for `api` is an error.
  const std::vector<std::pair<Result<registry_io::RegistryWritePreview, std::string>, std::string>> cases = {
      {add_layer(root, "api", 3, {}, false), "layer `api` already exists"},
      {move_crate(root, "x", "ghost", false), "target layer `ghost` does not exist"},
      {allow_dependency(root, "nope", "ghost", false), "dependency layer `ghost` does not exist"},
      {allow_dependency(root, "nope", "api", false), "layer `nope` does not exist"},
      {disallow_dependency(root, "nope", "api", false), "layer `nope` does not exist"},
      {disallow_dependency(root, "api", "core", false), "layer `api` does not declare a dependency on `core`"},
      {unassign_crate(root, "y", false), "crate `y` is not assigned to any layer"},
      {remove_layer(root, "ghost", false, false), "layer `ghost` does not exist"},
      {remove_layer(root, "api", false, false),
       "layer `api` still has 1 crate(s) assigned; `unassign` them first or pass --force"},
  };
  const std::string stamp = testing::file_stamp(managed());
  for (const auto& [result, message] : cases) EXPECT_EQ(error_of(result), message);
  EXPECT_EQ(testing::file_stamp(managed()), stamp) << "a failed verb leaves the file untouched";
}

TEST_F(Layers, EditingVerbs) {
  // The same crate sits in two layers here. Saving accepts that, and it is the policy check that
  // reports it.
  put({LayerSpec{"api", 0, {"shared"}, {}}, LayerSpec{"core", 1, {"shared"}, {"api"}}, LayerSpec{"ui", 2, {}, {}}});
  const auto& root = ws_.path();
  // Moving takes the crate out of each layer that lists it before adding it to the target, so both
  // `api` and `core` lose `shared`.
  ASSERT_TRUE(move_crate(root, "shared", "ui", false).ok());
  EXPECT_EQ(loaded(), (std::vector<std::string>{"api@0[][]", "core@1[][api]", "ui@2[shared][]"}));
  // A move to the layer that already holds the crate succeeds and reports Unchanged; it is not an
  // error.
  auto same = move_crate(root, "shared", "ui", false);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->status, RegistryWriteStatus::Unchanged);

  // Unlike a move, adding a layer leaves the other layers alone, so `shared` is now in both
  // `tools` and `ui`. The negative level sorts `tools` to the front.
  ASSERT_TRUE(add_layer(root, "tools", -1, {"shared", "t"}, false).ok());
  ASSERT_TRUE(allow_dependency(root, "ui", "core", false).ok());
  auto again = allow_dependency(root, "ui", "core", false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, RegistryWriteStatus::Unchanged);
  ASSERT_TRUE(allow_dependency(root, "api", "api", false).ok()) << "a layer may be allowed to depend on itself";
  // This takes the self-dependency out again, so `api` is back to an empty allowed list in the
  // comparison below.
  ASSERT_TRUE(disallow_dependency(root, "api", "api", false).ok());
  EXPECT_EQ(loaded(),
            (std::vector<std::string>{"tools@-1[shared,t][]", "api@0[][]", "core@1[][api]", "ui@2[shared][core]"}));

  // Removing a layer also drops its name from the allowed lists of the others, which is why `core`
  // ends with an empty list below. Otherwise it would refer to an unknown layer and fail the
  // check.
  ASSERT_TRUE(remove_layer(root, "api", false, false).ok()) << "a layer without crates needs no force";
  // Unassigning clears the crate from both layers that hold it, `tools` and `ui`.
  ASSERT_TRUE(unassign_crate(root, "shared", false).ok());
  // The layer still holds crate `t`, so the removal needs the force flag.
  ASSERT_TRUE(remove_layer(root, "tools", true, false).ok());
  EXPECT_EQ(loaded(), (std::vector<std::string>{"core@1[][]", "ui@2[][core]"}));
}

TEST_F(Layers, VerbsActOnTheFirstLayerOfAName) {
  ws_.write("vellix.toml", "[[layer]]\nname = \"dup\"\nlevel = 5\n[[layer]]\nname = \"dup\"\nlevel = 1\n");
  const std::string before = *testing::file_bytes(ws_ / "vellix.toml");
  // First means first in normal order and not in the file: the load sorts by level, so the layer
  // at level 1 gets the crate although the one at level 5 is written first. The crate `c` has no
  // manifest in this workspace, and the move does not ask for one.
  ASSERT_TRUE(move_crate(ws_.path(), "c", "dup", false).ok());
  EXPECT_EQ(loaded(), (std::vector<std::string>{"dup@1[c][]", "dup@5[][]"}));
  EXPECT_EQ(*testing::file_bytes(ws_ / "vellix.toml"), before) << "vellix.toml is never written";
}

TEST_F(Layers, Sync) {
  crates({"a", "b", "c"});
  const auto& root = ws_.path();
  put({LayerSpec{"base", 0, {"a", "b", "c"}, {}}});
  // The unknown fallback is harmless here because no crate is left to place; the same name is an
  // error further down, once two crates are unassigned.
  auto all = sync_unassigned_crates(root, std::string("ghost"), false);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->kind, LayerSyncOutcome::Kind::AllAssigned) << "the fallback is not examined";

  ASSERT_TRUE(unassign_crate(root, "b", false).ok());
  ASSERT_TRUE(unassign_crate(root, "c", false).ok());
  const std::string stamp = testing::file_stamp(managed());
  // Without a fallback the call has no target, so it lists the crates and leaves the file alone,
  // even though this is not a dry run.
  auto suggested = sync_unassigned_crates(root, std::nullopt, false);
  ASSERT_TRUE(suggested.ok());
  EXPECT_EQ(suggested->kind, LayerSyncOutcome::Kind::Suggested);
  EXPECT_EQ(suggested->unassigned, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(testing::file_stamp(managed()), stamp);

  auto missing = sync_unassigned_crates(root, std::string("ghost"), false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "fallback layer `ghost` does not exist");

  // A dry run reports the kind Written as well. What tells it apart is the unchanged file stamp,
  // while the preview status says what a real run would do.
  auto dry = sync_unassigned_crates(root, std::string("base"), true);
  ASSERT_TRUE(dry.ok());
  EXPECT_EQ(dry->kind, LayerSyncOutcome::Kind::Written);
  EXPECT_EQ(dry->preview->status, RegistryWriteStatus::Updated);
  EXPECT_EQ(testing::file_stamp(managed()), stamp);
  ASSERT_TRUE(sync_unassigned_crates(root, std::string("base"), false).ok());
  EXPECT_EQ(loaded(), std::vector<std::string>{"base@0[a,b,c][]"});
}

// ---- check ----------------------------------------------------------------------------------

TEST_F(Layers, CheckReportsFindingsInOrderAndUnknownCratesAsNotes) {
  // The check takes its workspace crates from this graph; no manifests are written in this test.
  const graph::EntityGraph g = testing::make_graph(
      {testing::graph_entity("crate::a", EntityKind::Crate), testing::graph_entity("crate::b", EntityKind::Crate),
       testing::graph_entity("crate::stray", EntityKind::Crate)},
      {Relation{"crate::a", "crate::b", RelationKind::CrateDependsOn}});
  // Crate `a` sits in both layers, which makes its edge to `b` ambiguous. Seen from `low` it
  // reaches up into `high`, which `low` does not allow, while seen from `high` it stays within one
  // layer and gives no finding.
  put({LayerSpec{"low", 0, {"a", "ghost"}, {}}, LayerSpec{"high", 1, {"a", "b"}, {}}});
  const registry_io::RegistryCheckReport report = check_layer_registry(ws_.path(), g);
  EXPECT_EQ(report.surface, "layers");
  EXPECT_EQ(report.state, RegistryCheckState::Failed);
  EXPECT_EQ(report.source, registry_io::RegistrySource::managed(".vellix/registries/layers.vx"));
  EXPECT_EQ(report.findings, (std::vector<std::string>{"crate `stray` is not assigned to any layer",
                                                       "crate `a` assigned to multiple layers: low, high",
                                                       "forbidden dependency a [low] -> b [high]"}));
  EXPECT_EQ(report.notes, std::vector<std::string>{"layer lists crate `ghost` not found in the workspace"});
  // Crate `a` counts once despite its two layers and `ghost` does not count, which leaves a and b.
  // The single edge also counts once.
  EXPECT_EQ(report.summary, "2 crate(s) assigned, 1 edge(s) checked");

  // With all crates in one layer nothing is forbidden, and the unknown crate alone does not fail
  // the check.
  put({LayerSpec{"all", 0, {"a", "b", "stray", "ghost"}, {}}});
  const registry_io::RegistryCheckReport notes_only = check_layer_registry(ws_.path(), g);
  EXPECT_EQ(notes_only.state, RegistryCheckState::Ok);
  EXPECT_TRUE(notes_only.findings.empty());
  EXPECT_EQ(notes_only.notes.size(), 1u);
}

TEST_F(Layers, CheckWithoutAPolicyOrWithABrokenOne) {
  const graph::EntityGraph g;
  const registry_io::RegistryCheckReport skipped = check_layer_registry(ws_.path(), g);
  EXPECT_EQ(skipped.state, RegistryCheckState::Skipped);
  EXPECT_EQ(skipped.summary, registry_io::skipped_registry_check_report(registry_io::ManagedSurface::Layers).summary);

  // The save does not test references between layers, so this policy is stored and the unknown
  // name comes to light in the check.
  put({LayerSpec{"a", 0, {}, {"ghost"}}});
  const registry_io::RegistryCheckReport unknown = check_layer_registry(ws_.path(), g);
  EXPECT_EQ(unknown.state, RegistryCheckState::Failed);
  EXPECT_EQ(unknown.findings, std::vector<std::string>{"layer 'a' references unknown layer 'ghost' in allowed_deps"});
  EXPECT_EQ(unknown.summary, "layer policy is invalid");

  ws_.write(".vellix/registries/layers.vx", "garbage");
  const registry_io::RegistryCheckReport broken = check_layer_registry(ws_.path(), g);
  EXPECT_EQ(broken.state, RegistryCheckState::Failed);
  // A fatal assertion is needed here, since the next line indexes the list.
  ASSERT_EQ(broken.findings.size(), 1u);
  EXPECT_TRUE(broken.findings[0].starts_with("read " + managed())) << broken.findings[0];
  EXPECT_TRUE(broken.notes.empty());
}

}  // namespace
}  // namespace vellix::manage::layers
