// The built `vellix` program's `feature-catalog` (the export and the registry verbs, with the
// checklist prefix scan) and `features` commands on small workspaces: exact messages and
// statuses, the registry file they leave, the text report layouts and the JSON forms.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace feature_catalog_e2e_test {

namespace g = vellix::graph;
namespace fc = vellix::feature_catalog;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// The source position is the same for each entity, so the tests vary just the id, the kind and the
// description text.
g::model::Entity entity(std::string id, g::EntityKind kind, std::string description = "") {
  g::model::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.description = std::move(description);
  e.file_path = "design/checklist.md";
  e.line = 1;
  return e;
}
// A feature carries its data as text. The id `feature::phase-1::alpha` gives the phase and the tag
// `phase-1::alpha`, and the description `Alpha [1/2]` gives the name and one of two tasks done.
g::model::Entity feature(std::string id, std::string description) {
  return entity(std::move(id), g::EntityKind::Feature, std::move(description));
}

// Gives each test a workspace of its own in a temporary directory. The helpers write the input
// files, run the program there and read the registry back, and all of them build their paths from
// root_.
class FeatureCommandsE2e : public ::testing::Test {
 protected:
  // The expected messages hold absolute paths, so the root is resolved first: a temporary
  // directory reached through a symbolic link would otherwise differ from the path the program
  // prints. If that fails, the unresolved path is used.
  FeatureCommandsE2e() : root_(vellix::os::canonicalize(dir_.path()).value_or(dir_.path())) {}

  // Nodes go in before relations so that the endpoints exist when an edge is added. The default
  // path is the one the commands read when no --graph is given. An ASSERT here ends this helper
  // but not the calling test, which goes on with a recorded failure.
  void write_graph(const std::vector<g::model::Entity>& entities, const std::vector<g::model::Relation>& relations = {},
                   const std::string& rel = ".vellix/graph.vx") const {
    g::EntityGraph graph;
    for (const auto& e : entities) ASSERT_TRUE(graph.add_node(e).ok());
    for (const auto& r : relations) ASSERT_TRUE(graph.add_relation(r).ok());
    const std::string path = root_ + "/" + rel;
    ASSERT_TRUE(vellix::os::create_dirs(std::string(vellix::os::parent_path(path))).ok());
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(path, graph.to_snapshot()).ok());
  }
  // Writes a file relative to the workspace root and creates its parent directory first, so a test
  // can name nested paths directly.
  void write(const std::string& rel, const std::string& text) const {
    const std::string path = root_ + "/" + rel;
    ASSERT_TRUE(vellix::os::create_dirs(std::string(vellix::os::parent_path(path))).ok());
    ASSERT_TRUE(vellix::os::write_atomic(path, text).ok());
  }
  // Runs with the workspace as the current directory, so the words need no --workspace option. The
  // vector is taken by value because the command name is inserted at its front.
  ProgramRun catalog(std::vector<std::string> words) const {
    words.insert(words.begin(), "feature-catalog");
    return vellix::testing::run_vellix(words, root_);
  }
  // An empty cwd stands for the workspace root.
  ProgramRun features(std::vector<std::string> words, const std::string& cwd = "") const {
    words.insert(words.begin(), "features");
    return vellix::testing::run_vellix(words, cwd.empty() ? root_ : cwd);
  }
  std::string registry() const { return root_ + "/.vellix/registries/features.vx"; }
  // Reads the registry through the library rather than through the program's output, so the tests
  // check what was really stored. A missing or unreadable file records a failure and gives an
  // empty catalog, so check the size before indexing `features`.
  fc::DeclaredFeatureCatalog load_registry() const {
    auto loaded = fc::load_declared_catalog(registry());
    EXPECT_TRUE(loaded.ok() && loaded->has_value());
    return loaded.ok() && loaded->has_value() ? **loaded : fc::DeclaredFeatureCatalog{};
  }

  // Must stay declared before root_: members are initialized in declaration order, and root_ is
  // computed from this directory's path.
  TempDir dir_;
  std::string root_;
};

// ---- Registry verbs ----

TEST_F(FeatureCommandsE2e, RegistryVerbsInAnEmptyWorkspace) {
  // The first add needs no `init`: it creates the registry file. The crates are given as b, a, b
  // to show that they are stored sorted and without duplicates, as a, b.
  ProgramRun r =
      catalog({"add", "--tag", "core::search", "--name", "Search", "--crate", "b", "--crate", "a", "--crate", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Feature `core::search` added to " + registry() + "\n");
  fc::DeclaredFeatureCatalog reg = load_registry();
  ASSERT_EQ(reg.features.size(), 1u);
  EXPECT_EQ(reg.schema_version, 1u);
  EXPECT_EQ(reg.features[0].crates, (std::vector<std::string>{"a", "b"}));
  // No --status or --phase was passed, so these are the defaults: a planned feature with no phase.
  EXPECT_EQ(reg.features[0].status, "planned");
  EXPECT_EQ(reg.features[0].phase, std::nullopt);

  // A refused verb exits with 1, leaves standard output empty and explains itself on standard
  // error.
  r = catalog({"add", "--tag", "core::search", "--name", "Search"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error adding feature: tag `core::search` is already declared\n");

  r = catalog({"add", "--tag", "bad", "--name", "Bad"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error adding feature: tag `bad` must use `prefix::slug` syntax\n");

  // This alias is used by the steps below: it blocks an add, is not accepted by `update`, and is
  // accepted by `remove`.
  r = catalog({"tag", "--feature", "core::search", "--tag", "core::find"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Feature tag `core::find` added to `core::search`\n");

  // An alias is declared too.
  r = catalog({"add", "--tag", "core::find", "--name", "Find"});
  EXPECT_EQ(r.err, "Error adding feature: tag `core::find` is already declared\n");

  r = catalog({"update", "--tag", "core::search", "--name", "Search all", "--status", "done"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Feature `core::search` updated in " + registry() + "\n");
  reg = load_registry();
  EXPECT_EQ(reg.features[0].name, "Search all");
  // The update above passed a name and a status, and the crates stored by the first add must
  // survive it.
  EXPECT_EQ(reg.features[0].crates, (std::vector<std::string>{"a", "b"}));  // no --crate keeps them

  // `update` looks features up by their main tag, so an alias counts as not declared here, unlike
  // in `remove` below.
  r = catalog({"update", "--tag", "core::find", "--name", "X"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error updating feature: feature `core::find` is not declared\n");

  // The feature exists but the alias does not, so the message names both tags.
  r = catalog({"untag", "--feature", "core::search", "--tag", "core::nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error removing feature tag: feature `core::search` has no alias tag `core::nope`\n");

  r = catalog({"remove", "core::missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error removing feature: feature `core::missing` is not declared\n");
  // Still one feature, so the refused removal took nothing out of the file.
  EXPECT_EQ(load_registry().features.size(), 1u);

  r = catalog({"remove", "core::find"});  // the alias removes its owner
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Feature `core::find` removed from " + registry() + "\n");
  // The alias and its owner were one entry, so removing by the alias leaves no feature behind.
  EXPECT_TRUE(load_registry().features.empty());

  // A registry file with no features is valid. A registry file that does not exist is an error, as
  // VerbsThatNeedARegistry shows.
  r = catalog({"check"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Feature registry is valid: " + registry() + " (0 features)\n");
}

TEST_F(FeatureCommandsE2e, ConcurrentAddsKeepEveryFeature) {
  // Each run holds the registry lock from its load to its write, so no add overwrites another.
  constexpr int kRuns = 6;
  std::vector<std::thread> runs;
  // Starts at -1 so that a slot no thread filled cannot pass for success. The vector has its full
  // size before the threads start, and each thread writes its own element, so no mutex is needed.
  std::vector<int> statuses(kRuns, -1);
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] {
      // The index is captured by value because the loop goes on changing it while the threads run.
      // It also makes each tag distinct, so no add is refused as a duplicate.
      const std::string tag = "core::f" + std::to_string(i);
      statuses[i] = catalog({"add", "--tag", tag, "--name", "F"}).status;
    });
  // The joins must come before the statuses are read, and before the vectors the threads use go
  // out of scope.
  for (std::thread& t : runs) t.join();
  for (int s : statuses) EXPECT_EQ(s, 0);
  // The exit statuses alone would not show a lost update: an add that was overwritten later would
  // still have exited with 0. The stored count shows it.
  EXPECT_EQ(load_registry().features.size(), static_cast<std::size_t>(kRuns));
}

// Unlike `add` and `init`, these verbs work on an existing registry, so in an empty workspace they
// fail with the same message.
TEST_F(FeatureCommandsE2e, VerbsThatNeedARegistry) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"update", "--tag", "core::x"},
           {"tag", "--feature", "core::x", "--tag", "core::y"},
           {"untag", "--feature", "core::x", "--tag", "core::y"},
           {"remove", "core::x"},
           {"check"},
       }) {
    const ProgramRun r = catalog(words);
    EXPECT_EQ(r.status, 1) << words[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Feature registry not found at " + registry() + "\n") << words[0];
  }
  // The failed verbs must not create the file as a side effect.
  EXPECT_FALSE(vellix::os::exists(registry()));
}

TEST_F(FeatureCommandsE2e, UnreadableRegistries) {
  // A directory where the registry should be, and a file that is no registry.
  ASSERT_TRUE(vellix::os::create_dirs(registry()).ok());
  ProgramRun r = catalog({"check"});
  EXPECT_EQ(r.status, 1);
  // `rfind(text, 0) == 0` tests that the message starts with the text. The reason after the colon
  // is left unchecked.
  EXPECT_EQ(r.err.rfind("Error loading feature registry " + registry() + ": ", 0), 0u) << r.err;
  // `add` creates a registry that is missing, but one that exists and cannot be loaded stops it.
  r = catalog({"add", "--tag", "core::a", "--name", "A"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error loading feature registry " + registry() + ": ", 0), 0u) << r.err;

  write(".vellix/registries/other.vx", "not a registry");
  // --catalog selects another registry file. It is given here as a relative path and reported as
  // an absolute one.
  r = catalog({"update", "--tag", "core::a", "--catalog", ".vellix/registries/other.vx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error loading feature registry " + root_ + "/.vellix/registries/other.vx: ", 0), 0u) << r.err;
  // The refused update must leave the file's bytes as they were.
  EXPECT_EQ(vellix::os::read_file(root_ + "/.vellix/registries/other.vx", 1024).value_or(""), "not a registry");
}

TEST_F(FeatureCommandsE2e, InitFromTheGraph) {
  write_graph({feature("feature::core::parser", "Parser [1/2]"), feature("feature::core::lexer", "Lexer [0/1]")});
  // With no --from, the features come from the graph, hence two.
  ProgramRun r = catalog({"init"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Feature registry initialized at " + registry() + " (2 features)\n");
  // Kept to prove below that the refused second `init` did not touch the file.
  const std::string before = vellix::os::read_file(registry(), 1 << 20).value_or("");

  r = catalog({"init", "--from", "checklists"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Feature registry already exists at " + registry() + ". Use --force to overwrite.\n");
  EXPECT_EQ(vellix::os::read_file(registry(), 1 << 20).value_or(""), before);

  // --force replaces the existing registry. The workspace has no checklist, so the count drops to
  // 0 although the graph still holds two features, which shows that --from chose the source.
  r = catalog({"init", "--force", "--from", "checklists"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Feature registry initialized at " + registry() + " (0 features)\n");

  // A .toml path is refused by the write, after the graph loaded.
  r = catalog({"init", "--catalog", "features.toml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing feature registry " + root_ +
                       "/features.toml: managed feature registry writes "
                       "require a .vx path, got " +
                       root_ + "/features.toml\n");
  // The refusal must leave no file behind at the rejected path.
  EXPECT_FALSE(vellix::os::exists(root_ + "/features.toml"));

  // The existence check comes before the graph is read.
  ASSERT_TRUE(vellix::os::remove_file(root_ + "/.vellix/graph.vx").ok());
  r = catalog({"init"});
  EXPECT_EQ(r.err, "Feature registry already exists at " + registry() + ". Use --force to overwrite.\n");
  // --force gets past the existence check, so this run reaches the missing graph and fails there
  // with the advice to rebuild.
  r = catalog({"init", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Run `vellix rebuild` first"), std::string::npos) << r.err;
}

TEST_F(FeatureCommandsE2e, CheckScansChecklistPrefixes) {
  // `check` fails without a registry, so one is created before the scan can be tested.
  ASSERT_EQ(catalog({"add", "--tag", "core::search", "--name", "Search"}).status, 0);
  // The prefix `search` differs from the declared `core` and occurs three times, twice inside a
  // code fence, yet the report below has one line for it. `core::ok` agrees with the declared
  // prefix and is not reported.
  const std::string body =
      "<!-- feature_prefix: core -->\n# Core\n- [ ] @feature(search::ranking)\n"
      "```\n@feature(search::index) @feature(core::ok) @feature(search::ranking)\n```\n";
  write("design/core/checklist.md", body);
  // The file is called a.md, but it lies in a directory named `checklist`, which is enough for it
  // to be scanned.
  write("design/other/checklist/a.md", "<!-- feature_prefix: ui -->\n@feature(api::x)\n");
  // Never scanned: outside design/, not named like a checklist, ignored, without a marker.
  write("docs/core/checklist.md", body);
  write("design/core/notes.md", body);
  write("design/skip/checklist.md", body);
  write(".vellixignore", "design/skip/\n");
  write("design/plain/checklist.md", "# Plain\n@feature(search::x)\n");
  const ProgramRun r = catalog({"check"});
  EXPECT_EQ(r.status, 1);
  // The issues are the result of the command, so they go to standard output even though the status
  // is 1.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Feature registry issues:\n"
            "  - design/core/checklist.md: feature_prefix `core` does not match documented @feature prefix `search`\n"
            "  - design/other/checklist/a.md: feature_prefix `ui` does not match documented @feature prefix `api`\n");
}

// ---- Export ----

class FeatureCatalogExport : public FeatureCommandsE2e {
 protected:
  // Three features in two phases, of which alpha alone has a tag edge, so the export counts one
  // use. The crate and the function are not features and must not be counted as such.
  void SetUp() override {
    write_graph({feature("feature::phase-1::alpha", "Alpha [1/2]"), feature("feature::phase-1::beta", "Beta [0/1]"),
                 feature("feature::phase-2::gamma", "Gamma [2/2]"), entity("crate::a", g::EntityKind::Crate),
                 entity("a::f", g::EntityKind::Function)},
                {{"feature::phase-1::alpha", "a::f", g::RelationKind::FeatureTaggedBy}});
  }
};

TEST_F(FeatureCatalogExport, TextGroupsTagsByPhase) {
  const ProgramRun r = catalog({});
  EXPECT_EQ(r.status, 0) << r.err;
  // The time differs from run to run. Its line is found, its length is compared with that of a
  // sample, and it is then replaced by `T` so that the rest can be compared exactly.
  const std::size_t stamp = r.out.find("generated_at: ");
  ASSERT_NE(stamp, std::string::npos);
  const std::size_t stamp_end = r.out.find('\n', stamp);
  EXPECT_EQ(stamp_end - stamp, std::string("generated_at: 2025-03-01T09:30:00Z").size());
  std::string out = r.out;
  out.replace(stamp, stamp_end - stamp, "generated_at: T");
  EXPECT_EQ(out,
            "Feature Catalog\n===============\n\ngenerated_at: T\n"
            "features: 3 explicit, 0 inferred (3 total)\n"
            "authoritative tags: 3 | tag usages: 1\n"
            "\n"
            "phase-1: Phase 1\n"
            "  valid      phase-1::alpha                             Alpha (1 use(s))\n"
            "  valid      phase-1::beta                              Beta (0 use(s))\n"
            "\n"
            "phase-2: Phase 2\n"
            "  valid      phase-2::gamma                             Gamma (0 use(s))\n");
}

TEST_F(FeatureCatalogExport, JsonAndTheRegistryPath) {
  ProgramRun r = catalog({"--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto parsed = vellix::json::parse(r.out);
  ASSERT_TRUE(parsed.ok()) << r.out;
  // Without a registry the key is left out, not written as null.
  EXPECT_FALSE(parsed->as_object().contains("declared_catalog_path"));
  EXPECT_EQ(r.out.back(), '\n');

  // A TOML registry in the workspace root is picked up when there is no managed one. The JSON
  // gives its path relative to the workspace.
  write("vellix.features.toml", "schema_version = 1\n[[features]]\ntag = \"phase-1::alpha\"\nname = \"Alpha\"\n");
  r = catalog({"--format", "json"});
  parsed = vellix::json::parse(r.out);
  ASSERT_TRUE(parsed.ok()) << r.out << r.err;
  EXPECT_EQ(parsed->as_object().find("declared_catalog_path")->as_string(), "vellix.features.toml");

  // This add creates the managed registry, and from then on the export names that file instead of
  // the TOML one.
  ASSERT_EQ(catalog({"add", "--tag", "phase-2::gamma", "--name", "Gamma"}).status, 0);
  r = catalog({"--format", "json"});
  parsed = vellix::json::parse(r.out);
  ASSERT_TRUE(parsed.ok()) << r.out << r.err;
  EXPECT_EQ(parsed->as_object().find("declared_catalog_path")->as_string(), ".vellix/registries/features.vx");
}

TEST_F(FeatureCatalogExport, ErrorsBeforeAndAfterTheGraph) {
  // With the graph gone, an error about the format and a status of 2 prove that the format is
  // checked before the graph is loaded. `JSON` in the list shows that format names are
  // case-sensitive.
  ASSERT_TRUE(vellix::os::remove_file(root_ + "/.vellix/graph.vx").ok());
  for (const std::string format : {"yaml", "JSON"}) {
    const ProgramRun r = catalog({"--format", format});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: unknown output format `" + format + "`\nValid formats: text, json\n");
  }
  // A verb ignores the format.
  ProgramRun r = catalog({"--format", "yaml", "add", "--tag", "core::a", "--name", "A"});
  EXPECT_EQ(r.status, 0) << r.err;

  // Restores the graph removed above, so that the failure below can come from the registry alone.
  SetUp();
  // The add above left a file at this path, and a directory cannot be created until it is gone.
  ASSERT_TRUE(vellix::os::remove_file(registry()).ok());
  ASSERT_TRUE(vellix::os::create_dirs(registry()).ok());
  r = catalog({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error loading feature registry " + registry() + ": ", 0), 0u) << r.err;
}

// ---- features ----

TEST_F(FeatureCommandsE2e, FeatureStatusReport) {
  // Longer than the 48-character name column, to force the name to be cut.
  const std::string long_name(60, 'n');
  write_graph({feature("feature::phase-100::late", "Late [0/0]"), feature("feature::phase-12::mid", "Mid [3/4]"),
               feature("feature::phase-2::early", "Early (FR-1, FR-2) [2/2]"),
               feature("feature::release::r", long_name + " [0/1]"),
               feature("feature::inferred::auth::login", "Login [inferred:high:docs+tags] evidence_count=2"),
               entity("crate::store", g::EntityKind::Crate), entity("crate::api", g::EntityKind::Crate),
               entity("store::f", g::EntityKind::Function)},
              {{"feature::phase-12::mid", "crate::store", g::RelationKind::FeatureImplementedBy},
               {"feature::phase-12::mid", "crate::api", g::RelationKind::FeatureImplementedBy},
               {"feature::phase-12::mid", "store::f", g::RelationKind::FeatureTaggedBy}});
  // The names in the expected text take 5 characters, with spaces added to `Mid` and `Late`, and
  // the padding fills the column up to 48. The `[inferred:high]` label stands outside that width.
  const std::string name_pad(48 - 5, ' ');
  ProgramRun r = features({});
  EXPECT_EQ(r.status, 0) << r.err;
  // 45 characters and three dots fill the 48-character column exactly.
  const std::string cut = std::string(45, 'n') + "...";
  // Phases sort by number, 2, 12, 100, where text order would put 100 first; `auth` and the empty
  // phase of `release::r` follow. A feature with 0/0 tasks shows 0% and is not complete, so one of
  // five is. The tasks done are 2 + 3 = 5 and the tasks in total 2 + 4 + 1 = 7.
  EXPECT_EQ(r.out,
            "Feature Status Report\n=====================\n\n"
            "Phase 2: 2/2\n"
            "  [100%] Early" +
                name_pad +
                "    2/2    --            0 tags (FR-1, FR-2)\n"
                "\n"
                "Phase 12: 3/4\n"
                "  [ 75%] Mid  " +
                name_pad +
                "    3/4    api, store    1 tags\n"
                "\n"
                "Phase 100: 0/0\n"
                "  [  0%] Late " +
                name_pad +
                "    0/0    --            0 tags\n"
                "\n"
                "Phase auth: 0/0\n"
                "  [  0%] [inferred:high] Login" +
                name_pad +
                "    0/0    --            0 tags\n"
                "\n"
                "Phase : 0/1\n"
                "  [  0%] " +
                cut +
                "    0/1    --            0 tags\n"
                "\n"
                "Summary: 1/5 features complete | 5/7 tasks done\n");
}

TEST_F(FeatureCommandsE2e, FeatureFiltersJsonAndPaths) {
  write_graph({feature("feature::phase-3::a", "A [1/1]"), feature("feature::phase-3::b", "B [0/0]"),
               feature("feature::phase-4::c", "C [0/2]")},
              {}, "graphs/g.vx");
  // A relative --graph is found from the current directory, not the workspace.
  ProgramRun r = vellix::testing::run_vellix({"--workspace", root_, "features", "--graph", "g.vx", "--phase", "3"},
                                             root_ + "/graphs");
  EXPECT_EQ(r.status, 0) << r.err;
  // The phase line sums its features: 1/1 and 0/0 give 1/1.
  EXPECT_NE(r.out.find("Phase 3: 1/1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("C "), std::string::npos);
  // The same name is now looked up from the workspace root, where there is no g.vx, so the run
  // fails.
  r = features({"--graph", "g.vx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");

  // The filter takes the bare phase, `3`. `phase-3` matches nothing, which gives an empty report
  // and status 0, not an error.
  r = features({"--graph", "graphs/g.vx", "--phase", "phase-3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Summary: 0/0 features complete | 0/0 tasks done\n"), std::string::npos) << r.out;

  // A is complete and drops out. B has no tasks and still counts as incomplete, so B and C remain,
  // and the totals cover these filtered rows.
  r = features({"--graph", "graphs/g.vx", "--incomplete", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto parsed = vellix::json::parse(r.out);
  ASSERT_TRUE(parsed.ok()) << r.out;
  const auto& report = parsed->as_object();
  EXPECT_EQ(report.find("total_features")->as_u64(), 2u);
  EXPECT_EQ(report.find("complete_features")->as_u64(), 0u);
  const auto& rows = report.find("rows")->as_array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].as_object().find("id")->as_string(), "feature::phase-3::b");
  // An explicit feature has neither value, but its row still carries both keys, set to null.
  EXPECT_TRUE(rows[0].as_object().find("confidence")->is_null());
  EXPECT_TRUE(rows[0].as_object().find("original_tag")->is_null());
  // The order of the keys is part of the output format: `id` comes first and `tags` thirteenth.
  EXPECT_EQ(rows[0].as_object().at_index(0).key, "id");
  EXPECT_EQ(rows[0].as_object().at_index(12).key, "tags");

  // This workspace has no graph at the default path, so status 2 shows that the format is checked
  // first here too.
  r = features({"--format", "yaml"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");
}

// A graph without features is not an error. Both formats print a complete report with zero totals,
// and the JSON is compared byte for byte, indentation included.
TEST_F(FeatureCommandsE2e, NoFeatures) {
  write_graph({});
  ProgramRun r = features({});
  EXPECT_EQ(r.out,
            "Feature Status Report\n=====================\n\n\nSummary: 0/0 features complete | 0/0 tasks done\n");
  r = features({"--format", "json"});
  EXPECT_EQ(r.out,
            "{\n  \"total_features\": 0,\n  \"complete_features\": 0,\n  \"total_tasks_done\": 0,\n"
            "  \"total_tasks\": 0,\n  \"rows\": []\n}\n");
}

}  // namespace feature_catalog_e2e_test
