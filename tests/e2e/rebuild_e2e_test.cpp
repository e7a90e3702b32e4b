// The built `vellix rebuild` on a copy of tests/fixtures/rebuild/basic: the exact standard-error
// sequence, the stored artifacts (decodable, digests as recorded, no secret in any of them), reuse
// and its gates, the --output copy, the build-inputs check, the fatal failures and --emit-docs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/process.hpp"
#include "e2e/rebuild_fixture_copy.hpp"
#include "e2e/snapshot_payloads.hpp"
#include "fulltext/index.hpp"
#include "support/git_repo.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/checks/index_check.hpp"
#include "vellix_core/commands/commands.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace rebuild_e2e_test {

namespace fs = std::filesystem;
namespace os = vellix::os;
namespace vxb = vellix::vxb;
using vellix::testing::drop_time_stamps;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// The two secrets of the fixture (in the doc comment and in the guide); the rule's own pattern in
// vellix.toml starts the same way but is not one.
bool holds_secret(std::string_view text) {
  return text.find("sk_live_AbCdEfGh12345678") != std::string_view::npos ||
         text.find("sk_live_ZyXwVuTs98765432") != std::string_view::npos;
}

std::string read(const std::string& path) { return os::read_file(path, std::size_t{1} << 30).value_or(""); }

// Every regular file below `dir` outside `.vellix/`, with its content.
std::map<std::string, std::string> files_outside_vellix(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    if (rel == ".vellix") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[rel] = read(it->path().string());
  }
  return files;
}

class RebuildE2e : public ::testing::Test {
 public:
  RebuildE2e() : root_(os::canonicalize(dir_.path()).value_or(dir_.path()) + "/ws") {
    fs::copy(std::string(VELLIX_FIXTURES_DIR) + "/rebuild/basic", root_, fs::copy_options::recursive);
  }

  ProgramRun rebuild(std::vector<std::string> words = {}) const {
    words.insert(words.begin(), "rebuild");
    return vellix::testing::run_vellix(words, root_);
  }
  std::string current_dir() const {
    auto pointer = vellix::platform::writer::read_current_pointer(root_);
    EXPECT_TRUE(pointer.ok() && pointer.value().has_value());
    if (!pointer.ok() || !pointer.value()) return "";
    return vellix::platform::writer::snapshot_dir(root_, pointer.value()->snapshot_id);
  }
  std::string lock_path() const { return vellix::platform::writer::writer_lock_path(root_); }
  size_t snapshot_count() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(root_ + "/.vellix/snapshots"))
      if (e.is_directory() && e.path().filename() != "sessions") ++n;
    return n;
  }
  size_t trend_containers() const {
    const std::string log = read(root_ + "/.vellix/trends/trends.log");
    size_t n = 0;
    for (size_t at = log.find("VXB1"); at != std::string::npos; at = log.find("VXB1", at + 4)) ++n;
    return n;
  }

  TempDir dir_;
  std::string root_;
};

// The snapshot id named by the "Staging snapshot {id} at {dir}" line.
std::string staged_id(const std::string& err) {
  const std::string marker = "Staging snapshot ";
  const size_t at = err.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = at + marker.size();
  return err.substr(start, err.find(' ', start) - start);
}

const char* const kGraphSummary =
    "Cargo packages: 1 (1 members, 0 from crates/tools/apps, 0 path dependencies; 0 left out: outside the workspace "
    "or excluded)\n"
    "Graph built: 13 nodes, 22 edges\n"
    "  Crate: 1\n"
    "  DesignDoc: 2\n"
    "  DocSection: 5\n"
    "  File: 1\n"
    "  Function: 1\n"
    "  Module: 2\n"
    "  TestFunction: 1\n";

TEST_F(RebuildE2e, FirstUnchangedAndForcedRebuild) {
  const auto before = files_outside_vellix(root_);

  // First rebuild: every line in order, both redaction lines.
  const ProgramRun first = rebuild();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  const std::string id = staged_id(first.err);
  const std::string dir = root_ + "/.vellix/snapshots/" + id;
  EXPECT_EQ(first.err, "Analyzing workspace: " + root_ + "\nProfile: default\n" + kGraphSummary + "Staging snapshot " +
                           id + " at " + dir + "\nGraph saved to: " + dir +
                           "/graph.vx\nFeature catalog written to: " + dir +
                           "/feature-catalog.vx (0 features, 0 tags)\n"
                           "Redaction applied to DocTree (in-memory): 5 substitution(s)\n"
                           "Search data rebuilt at " +
                           dir +
                           "/search.vx: 12 entities + 5 file chunks + 0 markdown DocTree nodes\n"
                           "DocTree corpus rebuilt at " +
                           dir +
                           "/doc_tree.vx: 13 code nodes + 0 feature nodes + 7 doc nodes\n"
                           "Incremental manifest written to " +
                           dir +
                           "/incremental-manifest.vx: 6 slices, 0 reused, 6 rebuilt\n"
                           "Quality dashboard written to " +
                           dir +
                           "/quality-dashboard.vx\n"
                           "Redaction applied: 1 substitution(s) across artifacts\n"
                           "Snapshot activated: " +
                           id + "\n");
  EXPECT_FALSE(os::exists(lock_path()));
  EXPECT_EQ(current_dir(), dir);
  EXPECT_EQ(files_outside_vellix(root_), before);
  EXPECT_EQ(trend_containers(), 1u);

  // The seven artifacts and the manifest decode; each digest is that of its file.
  auto manifest = vxb::read_snapshot_manifest_artifact(dir + "/manifest.vx");
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  EXPECT_EQ(manifest->artifacts.size(), 7u);
  for (const auto& [name, entry] : manifest->artifacts) {
    EXPECT_EQ(entry.sha256, vellix::platform::writer::sha256_hex(read(dir + "/" + entry.path))) << name;
  }
  const std::pair<const char*, vxb::ArtifactKind> structured[] = {
      {"graph.vx", vxb::ArtifactKind::Graph},
      {"feature-catalog.vx", vxb::ArtifactKind::FeatureCatalog},
      {"doc_tree.vx", vxb::ArtifactKind::DocTree},
      {"doc_tree-cache.vx", vxb::ArtifactKind::DocTreeCache},
      {"incremental-manifest.vx", vxb::ArtifactKind::IncrementalManifest},
      {"quality-dashboard.vx", vxb::ArtifactKind::QualityDashboard},
  };
  for (const auto& [file, kind] : structured) {
    auto inspected = vxb::inspect_artifact_file(dir + "/" + file);
    ASSERT_TRUE(inspected.ok()) << file;
    const std::string text = vellix::commands::to_pretty_json(inspected.value());
    EXPECT_FALSE(holds_secret(text)) << file;
    const uint32_t schema =
        kind == vxb::ArtifactKind::FeatureCatalog || kind == vxb::ArtifactKind::IncrementalManifest ? 1 : 4;
    EXPECT_TRUE(vxb::read_json_value_artifact_file(dir + "/" + file, kind, schema).ok()) << file;
  }
  EXPECT_TRUE(vxb::read_doc_tree_document_artifact(dir + "/doc_tree.vx").ok());
  // The search index's stored documents hold no secret either.
  auto index = vellix::search::load_search_artifact(dir + "/search.vx");
  ASSERT_TRUE(index.ok());
  auto hits = index->search(vellix::fulltext::Query::all(), index->num_docs());
  ASSERT_TRUE(hits.ok());
  EXPECT_GT(hits->size(), 0u);
  for (const auto& hit : hits.value()) {
    auto stored = index->doc(hit.address);
    ASSERT_TRUE(stored.ok());
    for (const auto& value : stored->values()) {
      if (const auto* text = std::get_if<std::string>(&value.value)) {
        EXPECT_FALSE(holds_secret(*text));
      }
    }
  }
  const auto check = vellix::index_check::run_index_check(root_, /*strict=*/true);
  EXPECT_TRUE(check.clean) << vellix::index_check::write_index_check_report_json(check);

  // Unchanged second rebuild: both reuse lines, a byte copy of the search data, nothing rebuilt.
  const ProgramRun second = rebuild();
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string id2 = staged_id(second.err);
  const std::string dir2 = root_ + "/.vellix/snapshots/" + id2;
  EXPECT_NE(second.err.find("Search data reused from previous snapshot at " + dir + "/search.vx\n"), std::string::npos);
  EXPECT_NE(second.err.find("DocTree corpus reused from previous snapshot: 13 code nodes + 0 feature nodes + 7 doc "
                            "nodes\n"),
            std::string::npos);
  EXPECT_EQ(second.err.find("Redaction applied to DocTree"), std::string::npos);
  EXPECT_NE(second.err.find("6 slices, 6 reused, 0 rebuilt\n"), std::string::npos);
  EXPECT_EQ(read(dir2 + "/search.vx"), read(dir + "/search.vx"));
  auto manifest2 = vxb::read_snapshot_manifest_artifact(dir2 + "/manifest.vx");
  ASSERT_TRUE(manifest2.ok());
  EXPECT_EQ(manifest2->parent_snapshot_id, std::optional<std::string>(id));
  EXPECT_EQ(trend_containers(), 2u);

  // --force rebuilds both and marks the slices, without claiming changed build inputs.
  const ProgramRun forced = rebuild({"--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.err.find("Force rebuild: all reusable slices and generated corpora will be rebuilt\n"),
            std::string::npos);
  EXPECT_NE(forced.err.find("Search data rebuilt at "), std::string::npos);
  EXPECT_NE(forced.err.find("DocTree corpus rebuilt at "), std::string::npos);
  EXPECT_EQ(forced.err.find("Build inputs changed"), std::string::npos);
  auto slices = vxb::inspect_artifact_file(current_dir() + "/incremental-manifest.vx");
  ASSERT_TRUE(slices.ok());
  EXPECT_NE(vellix::commands::to_pretty_json(slices.value()).find("forced_rebuild"), std::string::npos);
}

// The snapshot names the commit the workspace stood at, whether the analysis ran again or was
// taken from the record of the previous one (git is then asked at another point of the rebuild).
TEST_F(RebuildE2e, SnapshotNamesTheHeadCommit) {
  if (!os::find_program("git")) GTEST_SKIP() << "git is not installed";
  const auto head = [&] {
    os::SpawnOptions options;
    options.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    auto r = os::run_process({"git", "-C", root_, "rev-parse", "HEAD"}, options);
    EXPECT_TRUE(r.ok() && r->success());
    std::string out = r.ok() ? r->out : std::string();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  const auto built_against = [&] {
    auto manifest = vxb::read_snapshot_manifest_artifact(current_dir() + "/manifest.vx");
    EXPECT_TRUE(manifest.ok());
    return manifest.ok() ? manifest->built_against_commit : std::string("unreadable");
  };
  vellix::testing::run_git(root_, {"init", "-q"});
  vellix::testing::run_git(root_, {"add", "-A"});
  vellix::testing::run_git(root_, {"commit", "-q", "-m", "first"});
  ASSERT_EQ(rebuild().status, 0);
  const std::string first = head();
  ASSERT_EQ(first.size(), 40u);
  EXPECT_EQ(built_against(), first);
  const ProgramRun unchanged = rebuild();  // the analysis of the first is taken over
  ASSERT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_EQ(built_against(), first);
  vellix::testing::run_git(root_, {"commit", "-q", "--allow-empty", "-m", "second"});
  ASSERT_EQ(rebuild().status, 0);
  EXPECT_NE(head(), first);
  EXPECT_EQ(built_against(), head());
}

TEST_F(RebuildE2e, OutputCopy) {
  const ProgramRun r = rebuild({"-o", "out/g.vx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(root_ + "/out/g.vx"), read(current_dir() + "/graph.vx"));
  auto copied = vxb::inspect_artifact_file(root_ + "/out/g.vx");
  ASSERT_TRUE(copied.ok());
  EXPECT_FALSE(holds_secret(vellix::commands::to_pretty_json(copied.value())));

  // A directory where the copy should go: a warning, and the rebuild still succeeds.
  ASSERT_TRUE(os::create_dirs(root_ + "/taken/g.vx").ok());
  const ProgramRun blocked = rebuild({"--output", "taken/g.vx"});
  EXPECT_EQ(blocked.status, 0);
  EXPECT_NE(blocked.err.find("Warning: failed to copy graph to --output " + root_ + "/taken/g.vx: "), std::string::npos)
      << blocked.err;
}

// The search index does not depend on how many processors the machine has: a forced rebuild
// confined to one processor writes the same search.vx as one that may use them all.
TEST_F(RebuildE2e, SearchIndexIsTheSameOnOneProcessor) {
  const std::optional<std::string> taskset = os::find_program("taskset");
  if (!taskset) GTEST_SKIP() << "taskset is not installed";
  const auto first = rebuild();
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string wide = read(current_dir() + "/search.vx");
  ASSERT_FALSE(wide.empty());
  const auto narrow =
      vellix::testing::run_program({*taskset, "-c", "0", VELLIX_BIN_PATH, "rebuild", "--force"}, "", root_);
  ASSERT_EQ(narrow.exit_code, std::optional<int>(0)) << narrow.err;
  EXPECT_TRUE(read(current_dir() + "/search.vx") == wide);
}

TEST_F(RebuildE2e, TimingsGoToTheNamedFileOnly) {
  const std::string timings = dir_ / "timings.json";
  vellix::testing::RunOptions options;
  options.env = {{"VELLIX_REBUILD_TIMINGS", timings}};
  const auto plain = rebuild();
  ASSERT_EQ(plain.status, 0);
  const auto timed = vellix::testing::run_program({VELLIX_BIN_PATH, "rebuild"}, "", root_, options);
  ASSERT_EQ(timed.exit_code, std::optional<int>(0)) << timed.err;
  // Nothing about the timings on standard error: the same last line as ever.
  EXPECT_EQ(timed.err.find("timing"), std::string::npos);
  EXPECT_EQ(timed.err.find(timings), std::string::npos);
  EXPECT_TRUE(timed.err.ends_with("Snapshot activated: " + staged_id(timed.err) + "\n")) << timed.err;
  auto parsed = vellix::json::parse(read(timings));
  ASSERT_TRUE(parsed.ok());
  const auto* steps = parsed->find("steps");
  ASSERT_TRUE(steps != nullptr && steps->is_array());
  std::vector<std::string> names;
  for (const auto& step : steps->as_array()) names.push_back(step.find("step")->as_string());
  EXPECT_EQ(names.front(), "settings");
  EXPECT_EQ(names.back(), "trend_record");
  EXPECT_NE(std::find(names.begin(), names.end(), "analysis"), names.end());
  EXPECT_TRUE(parsed->find("total_seconds") != nullptr);
  // The search laps are there when the search index was built, and only then.
  for (const bool forced : {false, true}) {
    const auto run =
        forced ? vellix::testing::run_program({VELLIX_BIN_PATH, "rebuild", "--force"}, "", root_, options) : timed;
    ASSERT_EQ(run.exit_code, std::optional<int>(0)) << run.err;
    auto again = vellix::json::parse(read(timings));
    ASSERT_TRUE(again.ok());
    const bool built = run.err.find("Search data rebuilt at ") != std::string::npos;
    EXPECT_EQ(built, forced) << run.err;
    const auto* laps = again->find("laps");
    EXPECT_EQ(laps != nullptr && laps->find("search") != nullptr, built) << read(timings);
    if (built && laps != nullptr) {
      EXPECT_TRUE(laps->find("search")->find("indexing") != nullptr) << read(timings);
    }
  }

  // A device or FIFO named there stays what it is (a renamed temporary would have replaced it),
  // and the rebuild neither blocks on it nor fails.
  const std::string fifo = dir_ / "timings.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  options.env = {{"VELLIX_REBUILD_TIMINGS", fifo}};
  const auto into_fifo = vellix::testing::run_program({VELLIX_BIN_PATH, "rebuild"}, "", root_, options);
  ASSERT_EQ(into_fifo.exit_code, std::optional<int>(0)) << into_fifo.err;
  struct stat after {};
  ASSERT_EQ(::lstat(fifo.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));
}

TEST_F(RebuildE2e, GraphCopyNeverReplacesADeviceOrFifo) {
  const std::string fifo = dir_ / "graph.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto into_fifo = vellix::testing::run_program({VELLIX_BIN_PATH, "rebuild", "--output", fifo}, "", root_);
  ASSERT_EQ(into_fifo.exit_code, std::optional<int>(0)) << into_fifo.err;
  EXPECT_NE(into_fifo.err.find("Warning: failed to copy graph to --output " + fifo + ": not a regular file\n"),
            std::string::npos)
      << into_fifo.err;
  struct stat after {};
  ASSERT_EQ(::lstat(fifo.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));

  // A regular file named there gets the graph file's bytes.
  const std::string copy = dir_ / "graph-copy.vx";
  const auto into_file = vellix::testing::run_program({VELLIX_BIN_PATH, "rebuild", "--output", copy}, "", root_);
  ASSERT_EQ(into_file.exit_code, std::optional<int>(0)) << into_file.err;
  EXPECT_EQ(into_file.err.find("failed to copy graph"), std::string::npos) << into_file.err;
  EXPECT_TRUE(vellix::os::is_regular_file(copy));
}

TEST_F(RebuildE2e, BuildInputsAndProfiles) {
  const std::string changed = "Build inputs changed: forcing generated corpus and slice rebuild\n";
  struct Step {
    std::vector<std::string> words;
    bool build_inputs_line;
  };
  const Step steps[] = {
      {{}, false},
      {{"--profile", "ci"}, true},
      {{}, true},
      {{"--profile", "mcp-low-token"}, false},
  };
  for (const Step& step : steps) {
    const ProgramRun r = rebuild(step.words);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(changed) != std::string::npos, step.build_inputs_line) << r.err;
  }
  ASSERT_TRUE(os::write_atomic(root_ + "/.gitignore", "target/\n").ok());
  const ProgramRun edited = rebuild();
  EXPECT_NE(edited.err.find(changed), std::string::npos) << edited.err;

  const ProgramRun nonsense = rebuild({"--profile", "nonsense"});
  EXPECT_EQ(nonsense.status, 0);
  EXPECT_NE(nonsense.err.find("Warning: unknown profile `nonsense`; using default\nProfile: default\n"),
            std::string::npos)
      << nonsense.err;
}

// What the Rust parser left out is summed up after the graph's counts, with the files that gave
// no module and why; a workspace whose Rust all parses gets no such line (the test above).
TEST_F(RebuildE2e, SaysWhatTheRustParserLeftOut) {
  const std::string src = root_ + "/crates/app/src/";
  ASSERT_TRUE(os::write_atomic(src + "partly.rs", "pub fn kept() {}\nfn broken() where (): Send {}\n").ok());
  ASSERT_TRUE(os::write_atomic(src + "fragment.rs", "store.register(1, 2)\n").ok());
  ASSERT_TRUE(os::write_atomic(src + "broken.rs", "fn f( {\n").ok());
  const ProgramRun r = rebuild();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("  TestFunction: 1\n"
                       "Rust parser: 1 files partly analysed (1 items left out), 2 files without their module\n"
                       "  without module: crates/app/src/broken.rs: does not parse\n"
                       "  without module: crates/app/src/fragment.rs: a fragment of statements (for `include!`), "
                       "not a module\n"
                       "Staging snapshot "),
            std::string::npos)
      << r.err;
}

// Entities that lose their id to an earlier one are counted after the graph's counts, with the
// first five; the repeats the analyzers make on purpose are not. Here `src/util.rs` and
// `src/util/mod.rs` both give the module `app::util`, and `tools/b.py` defines a class and a
// function `Job`. Not counted: `tools/a.py` defines `x` twice (one id by design), both Python files
// import `os`, the library and binary roots share the crate's id, and the build script is a crate of
// its own, whose `main` does not take the binary's.
TEST_F(RebuildE2e, SaysWhichEntitiesLostTheirId) {
  const std::string app = root_ + "/crates/app/";
  ASSERT_TRUE(os::write_atomic(app + "build.rs", "fn main() {}\n").ok());
  ASSERT_TRUE(os::write_atomic(app + "src/main.rs", "fn main() {\n    app::greet(\"x\");\n}\n").ok());
  ASSERT_TRUE(os::write_atomic(app + "src/util.rs", "pub fn a() {}\n").ok());
  ASSERT_TRUE(os::create_dirs(app + "src/util").ok());
  ASSERT_TRUE(os::write_atomic(app + "src/util/mod.rs", "pub fn b() {}\n").ok());
  ASSERT_TRUE(os::create_dirs(root_ + "/tools").ok());
  ASSERT_TRUE(os::write_atomic(root_ + "/tools/a.py",
                               "import os\ndef _x():\n    pass\ndef x():\n    _x()\ndef x():\n    pass\n")
                  .ok());
  ASSERT_TRUE(os::write_atomic(root_ + "/tools/b.py", "import os\nclass Job:\n    pass\ndef Job():\n    pass\n").ok());
  const ProgramRun r = rebuild();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: 2 entities dropped because their id was taken:\n"
                       "  example: app::util: Module at crates/app/src/util.rs:1 lost to Module at "
                       "crates/app/src/util/mod.rs:1\n"
                       "  example: py::tools::b::Job: Function at tools/b.py:4 lost to Struct at tools/b.py:2\n"
                       "Staging snapshot "),
            std::string::npos)
      << r.err;

  // Each `main` answers with its own file; `_x` and `x` are two; each file defines what it kept.
  auto graph = vellix::graph::EntityGraph::load_from_artifact(current_dir() + "/graph.vx");
  ASSERT_TRUE(graph.ok());
  const struct {
    const char* id;
    const char* file;
  } kept[] = {{"app::main", "crates/app/src/main.rs"},
              {"app::build-script", "crates/app/build.rs"},
              {"app::build-script::main", "crates/app/build.rs"},
              {"app::util::a", "crates/app/src/util.rs"},
              {"app::util::b", "crates/app/src/util/mod.rs"},
              {"py::tools::a::_x", "tools/a.py"},
              {"py::tools::a::x", "tools/a.py"}};
  for (const auto& k : kept) {
    const auto* e = graph.value().find_entity(k.id);
    ASSERT_NE(e, nullptr) << k.id;
    EXPECT_EQ(e->file_path, k.file) << k.id;
  }
  const auto defines = vellix::graph::RelationKind::FileDefines;
  EXPECT_TRUE(graph.value().relation_provenance("file::crates/app/src/main.rs", "app::main", defines).has_value());
  EXPECT_TRUE(
      graph.value().relation_provenance("file::crates/app/build.rs", "app::build-script::main", defines).has_value());
  EXPECT_FALSE(graph.value().relation_provenance("file::crates/app/build.rs", "app::main", defines).has_value());
  EXPECT_TRUE(graph.value().relation_provenance("file::crates/app/src/lib.rs", "app::greet", defines).has_value());
  // The module's file that lost the id is not said to define the kept one.
  EXPECT_FALSE(graph.value().relation_provenance("file::crates/app/src/util.rs", "app::util", defines).has_value());
}

TEST_F(RebuildE2e, EmptyWorkspaceWithChangedInputsWarnsOfStaleData) {
  fs::remove_all(root_);
  fs::create_directory(root_);
  ASSERT_EQ(rebuild().status, 0);
  const ProgramRun r = rebuild({"--profile", "ci"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Graph built: 0 nodes, 0 edges\n"), std::string::npos);
  EXPECT_NE(r.err.find("Warning: build inputs changed but no slices were rebuilt; use `vellix --workspace . rebuild "
                       "--force` if generated data looks stale\n"),
            std::string::npos)
      << r.err;
}

TEST_F(RebuildE2e, ReuseNeedsTheSameRulesAndAnIntactSearchFile) {
  ASSERT_EQ(rebuild().status, 0);
  // A changed rule alone: DocTree and search are rebuilt.
  ASSERT_TRUE(os::write_atomic(root_ + "/vellix.toml",
                               "[[indexing.redaction.patterns]]\nname = \"token\"\nregex = "
                               "\"sk_live_[A-Za-z0-9]{16}\"\nreplacement = \"<token>\"\n")
                  .ok());
  const ProgramRun changed = rebuild();
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_NE(changed.err.find("DocTree corpus rebuilt at "), std::string::npos) << changed.err;
  EXPECT_NE(changed.err.find("Search data rebuilt at "), std::string::npos);

  // A damaged previous search file is not copied.
  const std::string previous = current_dir() + "/search.vx";
  std::string bytes = read(previous);
  ASSERT_GT(bytes.size(), 100u);
  bytes[bytes.size() - 10] = static_cast<char>(bytes[bytes.size() - 10] ^ 0x5a);
  ASSERT_TRUE(os::write_atomic(previous, bytes).ok());
  const ProgramRun damaged = rebuild();
  ASSERT_EQ(damaged.status, 0) << damaged.err;
  const size_t warning = damaged.err.find("Warning: search data copy from previous failed: ");
  ASSERT_NE(warning, std::string::npos) << damaged.err;
  EXPECT_NE(damaged.err.find("; rebuilding\n", warning), std::string::npos);
  EXPECT_NE(damaged.err.find("Search data rebuilt at ", warning), std::string::npos);
}

// ---- Reuse gives what a forced rebuild gives ----------------------------------------------------

// The decoded payloads of the artifacts a reuse may carry over, time stamps aside: the search
// archive as its bytes, the others as JSON text. The incremental manifest and the dashboard are
// left out: they tell which slices were reused, which a forced rebuild reports otherwise.
std::map<std::string, std::string> reusable_payloads(const std::string& dir) {
  return vellix::testing::snapshot_payloads(dir);
}

TEST_F(RebuildE2e, EveryReuseGivesTheArtifactsOfAForcedRebuild) {
  struct Case {
    const char* name;
    bool rules;  // keep the fixture's redaction rule (vellix.toml)
    void (*change)(const std::string& root);
    void (*before)(const std::string& root) = nullptr;  // before the first rebuild
  };
  // A second source file, so that a change to one leaves the other's DocTree nodes to be reused.
  auto second_file = [](const std::string& root) {
    ASSERT_TRUE(os::write_atomic(root + "/crates/app/src/extra.rs",
                                 "/// Extra work.\npub fn extra() -> u32 {\n    7\n}\n\n\npub fn more() {}\n")
                    .ok());
    const std::string lib = root + "/crates/app/src/lib.rs";
    ASSERT_TRUE(os::write_atomic(lib, "pub mod extra;\n" + read(lib)).ok());
  };
  const Case cases[] = {
      {"no change", false, [](const std::string&) {}},
      {"no change, with a rule", true, [](const std::string&) {}},
      {"touch", false,
       [](const std::string& root) {
         const std::string lib = root + "/crates/app/src/lib.rs";
         fs::last_write_time(lib, fs::last_write_time(lib) + std::chrono::seconds(5));
       }},
      {"edit", false,
       [](const std::string& root) {
         const std::string lib = root + "/crates/app/src/lib.rs";
         ASSERT_TRUE(os::write_atomic(lib, read(lib) + "\n/// A new doc line.\npub fn added() {}\n").ok());
       }},
      {"documentation edit", false,
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/docs/guide.md", read(root + "/docs/guide.md") + "\n## More\n").ok());
       }},
      {"added file", false,
       [](const std::string& root) { ASSERT_TRUE(os::write_atomic(root + "/docs/new.md", "# New\n\nText.\n").ok()); }},
      {"added source file that no module names", false,
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/crates/app/src/stray.rs", "pub fn stray() {}\n").ok());
       }},
      {"added directory of design documents", false,
       [](const std::string& root) {
         ASSERT_TRUE(
             os::write_atomic(root + "/design/notes/n.md", "# Note\n\nSee `app::greet`.\n", {.create_parents = true})
                 .ok());
       }},
      {"deleted file", false,
       [](const std::string& root) { ASSERT_TRUE(os::remove_file(root + "/docs/guide.md").ok()); }},
      {"renamed source file", false,
       [](const std::string& root) {
         fs::rename(root + "/crates/app/src/extra.rs", root + "/crates/app/src/renamed.rs");
         const std::string lib = root + "/crates/app/src/lib.rs";
         std::string text = read(lib);
         text.replace(text.find("pub mod extra;"), 14, "pub mod renamed;");
         ASSERT_TRUE(os::write_atomic(lib, text).ok());
       },
       second_file},
      {"edit of one of two source files", false,
       [](const std::string& root) {
         const std::string extra = root + "/crates/app/src/extra.rs";
         ASSERT_TRUE(os::write_atomic(extra, read(extra) + "// a comment\n").ok());
       },
       second_file},
      {"an edit inside a function body of one of two source files", false,
       [](const std::string& root) {
         const std::string extra = root + "/crates/app/src/extra.rs";
         std::string text = read(extra);
         text.replace(text.find("    7\n"), 6, "    let n = 7;\n    n + more_of()\n");
         ASSERT_TRUE(os::write_atomic(extra, text + "fn more_of() -> u32 { 1 }\n").ok());
       },
       second_file},
      {"an item removed from one of two source files", false,
       [](const std::string& root) {
         const std::string extra = root + "/crates/app/src/extra.rs";
         std::string text = read(extra);
         text.erase(text.find("pub fn more() {}\n"), 17);
         ASSERT_TRUE(os::write_atomic(extra, text).ok());
       },
       second_file},
      {"a `mod` line added with its new file", false,
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/crates/app/src/added.rs", "/// Added work.\npub fn added() {}\n").ok());
         const std::string lib = root + "/crates/app/src/lib.rs";
         ASSERT_TRUE(os::write_atomic(lib, "pub mod added;\n" + read(lib)).ok());
       },
       second_file},
      {"deleted one of two source files", false,
       [](const std::string& root) { ASSERT_TRUE(os::remove_file(root + "/crates/app/src/extra.rs").ok()); },
       second_file},
      {"a function a document names renamed", false,
       [](const std::string& root) {
         const std::string lib = root + "/crates/app/src/lib.rs";
         std::string text = read(lib);
         for (std::size_t at = text.find("greet("); at != std::string::npos; at = text.find("greet(", at))
           text.replace(at, 5, "welcome");
         ASSERT_TRUE(os::write_atomic(lib, text).ok());
       },
       second_file},
      {"a source file added and another deleted", false,
       [](const std::string& root) {
         ASSERT_TRUE(os::remove_file(root + "/crates/app/src/extra.rs").ok());
         ASSERT_TRUE(os::write_atomic(root + "/crates/app/src/other.rs", "/// Other work.\npub fn other() {}\n").ok());
         const std::string lib = root + "/crates/app/src/lib.rs";
         std::string text = read(lib);
         text.replace(text.find("pub mod extra;"), 14, "pub mod other;");
         ASSERT_TRUE(os::write_atomic(lib, text).ok());
       },
       second_file},
      {"edit of the file a document names, beside another source file", false,
       [](const std::string& root) {
         const std::string lib = root + "/crates/app/src/lib.rs";
         ASSERT_TRUE(os::write_atomic(lib, read(lib) + "\n/// Said once more.\npub fn again() {}\n").ok());
       },
       second_file},
      {"lines inserted at the top of one of two source files, moving its chunk cuts", false,
       [](const std::string& root) {
         const std::string extra = root + "/crates/app/src/extra.rs";
         ASSERT_TRUE(os::write_atomic(extra, "// one\n// two\n\n// three\n" + read(extra)).ok());
       },
       second_file},
      {"an edit of one of two source files that keeps its length", false,
       [](const std::string& root) {
         const std::string extra = root + "/crates/app/src/extra.rs";
         std::string text = read(extra);
         text.replace(text.find('7'), 1, "8");
         ASSERT_TRUE(os::write_atomic(extra, text).ok());
       },
       second_file},
      {"edit of one of two source files, with a damaged input status memo and cache manifest", false,
       [](const std::string& root) {
         const std::string extra = root + "/crates/app/src/extra.rs";
         ASSERT_TRUE(os::write_atomic(extra, read(extra) + "// a comment\n").ok());
         std::vector<std::string> damaged = {root + "/.vellix/cache/doc-tree-inputs.bin"};
         for (const auto& snapshot : fs::directory_iterator(root + "/.vellix/snapshots"))
           if (fs::exists(snapshot.path() / "doc_tree-cache.vx"))
             damaged.push_back((snapshot.path() / "doc_tree-cache.vx").string());
         ASSERT_EQ(damaged.size(), 2u);
         for (const std::string& path : damaged) {
           std::string bytes = read(path);
           ASSERT_FALSE(bytes.empty()) << path;
           bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
           ASSERT_TRUE(os::write_atomic(path, bytes).ok());
         }
       },
       second_file},
      {"edit, with a rule that redacts the DocTree", true,
       [](const std::string& root) {
         const std::string lib = root + "/crates/app/src/lib.rs";
         ASSERT_TRUE(os::write_atomic(lib, read(lib) + "// a comment\n").ok());
       },
       second_file},
      {"damaged derived caches", false,
       [](const std::string& root) {
         for (const char* entry : {"chunk-health.bin", "search-scan.bin", "analysis-graph.img", "doc-tree-files.bin",
                                   "analysis-files.bin", "doc-tree-inputs.bin"}) {
           const std::string path = root + "/.vellix/cache/" + entry;
           std::string bytes = read(path);
           ASSERT_FALSE(bytes.empty()) << entry;
           bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
           ASSERT_TRUE(os::write_atomic(path, bytes).ok());
         }
       }},
      {"edit of one of two source files, with a damaged analysis memo", false,
       [](const std::string& root) {
         const std::string extra = root + "/crates/app/src/extra.rs";
         ASSERT_TRUE(os::write_atomic(extra, read(extra) + "// a comment\n").ok());
         const std::string memo = root + "/.vellix/cache/analysis-files.bin";
         std::string bytes = read(memo);
         ASSERT_FALSE(bytes.empty());
         for (std::size_t at = 0; at < bytes.size(); at += 16) bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
         ASSERT_TRUE(os::write_atomic(memo, bytes).ok());
       },
       second_file},
      {"Cargo.toml edit", false,
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/crates/app/Cargo.toml",
                                      read(root + "/crates/app/Cargo.toml") + "\n[features]\nextra = []\n")
                         .ok());
       }},
      {"vellix.toml change", false,
       [](const std::string& root) { ASSERT_TRUE(os::write_atomic(root + "/vellix.toml", "[indexing]\n").ok()); }},
      {"new redaction rule", false,
       [](const std::string& root) {
         ASSERT_TRUE(os::write_atomic(root + "/vellix.toml",
                                      "[[indexing.redaction.patterns]]\nname = \"fn\"\nregex = \"pub fn\"\n")
                         .ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vellix::testing::RebuildFixtureCopy copy(/*with_settings=*/c.rules);
    const std::string& root = copy.root();
    if (c.before) c.before(root);
    auto run = [&copy](std::vector<std::string> words) { return copy.rebuild(std::move(words)); };
    auto active = [&copy] { return copy.active_snapshot(); };
    run({});
    c.change(root);
    run({});
    const auto reused = reusable_payloads(active());
    run({"--force"});
    const auto forced = reusable_payloads(active());
    ASSERT_EQ(reused.size(), 5u);
    for (const auto& [file, payload] : forced) EXPECT_TRUE(reused.at(file) == payload) << file;
  }
}

// Standard error with the snapshot ids (and so the snapshot paths) masked.
std::string without_snapshot_ids(const std::string& err) {
  static const std::regex id("[0-9]{8}T[0-9]{6}Z-[0-9a-f]{8}(_[0-9]{3})?");
  return std::regex_replace(err, id, "<id>");
}

// A rebuild that takes the analysis from its record says what the analysis said, line for line:
// the analyzers' own warnings, the package line, the graph summary and the parser report.
TEST_F(RebuildE2e, ReusedAnalysisSaysWhatTheAnalysisSays) {
  ASSERT_TRUE(os::remove_file(root_ + "/vellix.toml").ok());
  ASSERT_TRUE(os::write_atomic(root_ + "/crates/app/src/broken.rs", "pub fn broken( {\n").ok());
  ASSERT_TRUE(os::write_atomic(root_ + "/notes.ipynb", "{ not a notebook").ok());
  ASSERT_EQ(rebuild().status, 0);
  const std::string record = root_ + "/.vellix/cache/analysis-record.bin";
  ASSERT_TRUE(os::exists(record));
  const ProgramRun reused = rebuild();
  ASSERT_EQ(reused.status, 0) << reused.err;
  ASSERT_TRUE(os::remove_file(record).ok());
  const ProgramRun analysed = rebuild();
  ASSERT_EQ(analysed.status, 0) << analysed.err;
  EXPECT_NE(analysed.err.find("Rust parser: "), std::string::npos) << analysed.err;
  EXPECT_EQ(without_snapshot_ids(reused.err), without_snapshot_ids(analysed.err));
}

// A file the analysis read is taken as unchanged only while its whole status is what it was:
// rewritten in place with its size and modification time put back, it still counts as changed
// (its status change time moved), and the new text reaches the graph.
TEST_F(RebuildE2e, ARewriteInPlaceThatPutsItsTimeBackIsAnalysedAgain) {
  ASSERT_TRUE(os::remove_file(root_ + "/vellix.toml").ok());
  const std::string lib = root_ + "/crates/app/src/lib.rs";
  fs::last_write_time(lib, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_EQ(rebuild().status, 0);
  const auto written = fs::last_write_time(lib);
  std::string text = read(lib);
  const std::size_t at = text.find("pub fn greet(");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 13, "pub fn grelt(");
  ASSERT_TRUE(os::write_in_place(lib, text).ok());
  fs::last_write_time(lib, written);
  auto graph_has = [&](const std::string& id) {
    auto graph = vellix::graph::EntityGraph::load_from_artifact(current_dir() + "/graph.vx");
    return graph.ok() && graph.value().find_entity(id) != nullptr;
  };
  ASSERT_EQ(rebuild().status, 0);
  EXPECT_TRUE(graph_has("app::grelt"));
  EXPECT_FALSE(graph_has("app::greet"));
}

// One damage done to a stored file's bytes.
struct Damage {
  const char* name;
  void (*apply)(std::string& bytes);
};

// For each damage: a rebuild (`intact`), the damage done to the active snapshot's `file`, a
// rebuild after it (`after`, judged by `check`), and the payload that rebuild left for `file`
// compared with a forced rebuild's.
template <typename Check>
void rebuild_after_each_damage(const RebuildE2e& test, const std::string& file, std::span<const Damage> damages,
                               const Check& check) {
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const ProgramRun intact = test.rebuild();
    ASSERT_EQ(intact.status, 0) << intact.err;
    const std::string previous = test.current_dir() + "/" + file;
    std::string bytes = read(previous);
    ASSERT_GT(bytes.size(), 100u);
    d.apply(bytes);
    ASSERT_TRUE(os::write_atomic(previous, bytes).ok());
    const ProgramRun after = test.rebuild();
    ASSERT_EQ(after.status, 0) << after.err;
    check(intact, after);
    const auto payloads = reusable_payloads(test.current_dir());
    ASSERT_EQ(test.rebuild({"--force"}).status, 0);
    EXPECT_TRUE(payloads.at(file) == reusable_payloads(test.current_dir()).at(file));
  }
}

// A damaged previous graph is never taken for the analysis: the rebuild analyses again, gives
// what a forced rebuild gives and says what the analysis says.
TEST_F(RebuildE2e, DamagedPreviousGraphIsNotReused) {
  ASSERT_TRUE(os::remove_file(root_ + "/vellix.toml").ok());
  ASSERT_EQ(rebuild().status, 0);
  const Damage damages[] = {
      {"byte flip in the payload", [](std::string& b) { b[b.size() - 5] = static_cast<char>(b[b.size() - 5] ^ 0x21); }},
      {"byte flip in the header", [](std::string& b) { b[9] = static_cast<char>(b[9] ^ 0x01); }},
      {"truncated", [](std::string& b) { b.resize(b.size() / 2); }},
  };
  rebuild_after_each_damage(*this, "graph.vx", damages, [](const ProgramRun& intact, const ProgramRun& after) {
    ASSERT_NE(after.err.find("Graph built: "), std::string::npos) << after.err;
    EXPECT_EQ(without_snapshot_ids(after.err.substr(0, after.err.find("Staging snapshot"))),
              without_snapshot_ids(intact.err.substr(0, intact.err.find("Staging snapshot"))));
  });
}

// A previous search file that is damaged anywhere, or cut short, is never copied: the rebuild
// says why and builds it, giving a forced rebuild's search data.
TEST_F(RebuildE2e, DamagedPreviousSearchIsRebuilt) {
  ASSERT_TRUE(os::remove_file(root_ + "/vellix.toml").ok());
  ASSERT_EQ(rebuild().status, 0);
  const Damage damages[] = {
      {"byte flip in the payload", [](std::string& b) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x21); }},
      {"byte flip in the header", [](std::string& b) { b[12] = static_cast<char>(b[12] ^ 0x01); }},
      {"byte flip in the trailer", [](std::string& b) { b[b.size() - 1] = static_cast<char>(b[b.size() - 1] ^ 0x80); }},
      {"truncated", [](std::string& b) { b.resize(b.size() - 1); }},
  };
  rebuild_after_each_damage(*this, "search.vx", damages, [](const ProgramRun&, const ProgramRun& after) {
    const size_t warning = after.err.find("Warning: search data copy from previous failed: ");
    ASSERT_NE(warning, std::string::npos) << after.err;
    EXPECT_NE(after.err.find("Search data rebuilt at ", warning), std::string::npos);
  });
}

// A previous DocTree that is damaged is decoded and checked before reuse, never copied, and none
// of its file nodes is taken after an edit elsewhere.
TEST_F(RebuildE2e, DamagedPreviousDocTreeIsRebuilt) {
  ASSERT_TRUE(os::remove_file(root_ + "/vellix.toml").ok());
  ASSERT_EQ(rebuild().status, 0);
  const ProgramRun reused = rebuild();
  ASSERT_NE(reused.err.find("DocTree corpus reused from previous snapshot"), std::string::npos) << reused.err;
  struct Damage {
    const char* name;
    void (*apply)(std::string& bytes);
  };
  const Damage damages[] = {
      {"byte flip in the payload", [](std::string& b) { b[b.size() - 5] = static_cast<char>(b[b.size() - 5] ^ 0x21); }},
      {"byte flip in the header", [](std::string& b) { b[9] = static_cast<char>(b[9] ^ 0x01); }},
      {"truncated", [](std::string& b) { b.resize(b.size() / 2); }},
  };
  for (const Damage& d : damages)
    for (const bool edit : {false, true}) {
      SCOPED_TRACE(std::string(d.name) + (edit ? ", with a documentation edit" : ""));
      const std::string previous = current_dir() + "/doc_tree.vx";
      std::string bytes = read(previous);
      ASSERT_GT(bytes.size(), 16u);
      d.apply(bytes);
      ASSERT_TRUE(os::write_atomic(previous, bytes).ok());
      if (edit) {
        ASSERT_TRUE(os::write_atomic(root_ + "/docs/guide.md", read(root_ + "/docs/guide.md") + "\nMore.\n").ok());
      }
      const ProgramRun after = rebuild();
      ASSERT_EQ(after.status, 0) << after.err;
      EXPECT_NE(after.err.find("DocTree corpus rebuilt at "), std::string::npos) << after.err;
      EXPECT_EQ(after.err.find("DocTree corpus reused"), std::string::npos);
      const auto payloads = reusable_payloads(current_dir());
      ASSERT_EQ(rebuild({"--force"}).status, 0);
      EXPECT_TRUE(payloads == reusable_payloads(current_dir()));
    }
}

// An unchanged rebuild may leave the stored DocTree undecoded, taking what the manifest and the
// dashboard need of it from what was kept for that file; kept entries that are damaged or gone only
// send it back to decoding. Either way it writes the same manifest and dashboard and says the same.
TEST_F(RebuildE2e, UnchangedRebuildWritesTheSameReportsWhateverWasKept) {
  ASSERT_TRUE(os::remove_file(root_ + "/vellix.toml").ok());
  const std::string cache = root_ + "/.vellix/cache/";
  const char* const kept[] = {"doc-tree-attribution.bin", "doc-tree-check.bin", "chunk-health.bin", "search-scan.bin"};
  auto reports = [&] {
    std::map<std::string, std::string> out;
    for (const auto& [file, kind, schema] :
         {std::tuple{"incremental-manifest.vx", vxb::ArtifactKind::IncrementalManifest, 1},
          std::tuple{"quality-dashboard.vx", vxb::ArtifactKind::QualityDashboard, 4}}) {
      auto value = vxb::decode_value(read(current_dir() + "/" + file), kind, static_cast<uint32_t>(schema));
      EXPECT_TRUE(value.ok()) << file;
      if (!value.ok()) continue;
      drop_time_stamps(value.value());
      // The graph file's size follows the compression of its time stamp.
      if (kind == vxb::ArtifactKind::QualityDashboard) value.value().as_object().set("graph", vellix::json::Value());
      out[file] = vellix::commands::to_pretty_json(value.value());
    }
    return out;
  };
  ASSERT_EQ(rebuild().status, 0);
  for (const char* entry : kept) ASSERT_TRUE(os::exists(cache + entry)) << entry;
  // Nothing kept: the DocTree is decoded and checked.
  for (const char* entry : kept) ASSERT_TRUE(os::remove_file(cache + entry).ok());
  const ProgramRun decoded = rebuild();
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  ASSERT_NE(decoded.err.find("DocTree corpus reused from previous snapshot"), std::string::npos) << decoded.err;
  const auto expected = reports();
  const struct {
    const char* name;
    const char* entry;  // damaged, or removed with `remove`
    bool remove;
  } cases[] = {
      {"everything kept", nullptr, false},
      {"the attribution damaged", "doc-tree-attribution.bin", false},
      {"the DocTree check damaged", "doc-tree-check.bin", false},
      {"the DocTree check gone", "doc-tree-check.bin", true},
      {"the chunk health gone", "chunk-health.bin", true},
      {"the search scan gone", "search-scan.bin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.entry != nullptr && c.remove) {
      ASSERT_TRUE(os::remove_file(cache + c.entry).ok());
    } else if (c.entry != nullptr) {
      std::string bytes = read(cache + c.entry);
      ASSERT_GT(bytes.size(), 8u);
      bytes[bytes.size() - 5] = static_cast<char>(bytes[bytes.size() - 5] ^ 0x04);
      ASSERT_TRUE(os::write_atomic(cache + c.entry, bytes).ok());
    }
    const ProgramRun r = rebuild();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_snapshot_ids(r.err), without_snapshot_ids(decoded.err));
    EXPECT_EQ(reports(), expected);
  }
}

// The dashboard embeds the incremental manifest the rebuild wrote beside the search build, kept in
// memory from that write: on a first rebuild, on an edit and on a rebuild that changes nothing it
// is the stored file's payload (a small manifest, stored as one piece, is embedded whole).
TEST_F(RebuildE2e, DashboardEmbedsTheManifestAsStored) {
  ASSERT_TRUE(os::remove_file(root_ + "/vellix.toml").ok());
  auto decoded = [&](const char* file, vxb::ArtifactKind kind, uint32_t schema) {
    auto value = vxb::decode_value(read(current_dir() + "/" + file), kind, schema);
    EXPECT_TRUE(value.ok()) << file;
    if (!value.ok()) return vellix::json::Value();
    drop_time_stamps(value.value());
    return std::move(value).value();
  };
  const struct {
    const char* name;
    void (*change)(const std::string& root);
  } cases[] = {
      {"first rebuild", [](const std::string&) {}},
      {"edit",
       [](const std::string& root) {
         const std::string lib = root + "/crates/app/src/lib.rs";
         ASSERT_TRUE(os::write_atomic(lib, read(lib) + "\n/// Another doc line.\npub fn later() {}\n").ok());
       }},
      {"unchanged", [](const std::string&) {}},
      {"unchanged again", [](const std::string&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(root_);
    const ProgramRun r = rebuild();
    ASSERT_EQ(r.status, 0) << r.err;
    const vellix::json::Value manifest = decoded("incremental-manifest.vx", vxb::ArtifactKind::IncrementalManifest, 1);
    const vellix::json::Value dashboard = decoded("quality-dashboard.vx", vxb::ArtifactKind::QualityDashboard, 4);
    ASSERT_TRUE(dashboard.is_object());
    const vellix::json::Value* embedded = dashboard.as_object().find("incremental_manifest");
    ASSERT_NE(embedded, nullptr);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_FALSE(manifest.as_object().empty());
    EXPECT_EQ(vellix::commands::to_pretty_json(*embedded), vellix::commands::to_pretty_json(manifest));
  }
}

TEST_F(RebuildE2e, HeldLockIsReportedAndKept) {
  const std::string lock = "{\"pid\":1,\"created_at\":\"2026-01-01T00:00:00Z\"}\n";
  ASSERT_TRUE(os::write_atomic(lock_path(), lock, {.create_parents = true}).ok());
  const ProgramRun r = rebuild();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Analyzing workspace: " + root_ +
                       "\nProfile: default\nError: failed to acquire workspace writer lock: another writer holds the "
                       "workspace lock: lock file at " +
                       lock_path() + " already exists (" + lock.substr(0, lock.size() - 1) +
                       "). If a previous writer crashed, delete the file manually.\n");
  EXPECT_EQ(read(lock_path()), lock);
  EXPECT_EQ(snapshot_count(), 0u);
}

TEST_F(RebuildE2e, GarbageFeatureRegistryIsFatal) {
  ASSERT_EQ(rebuild().status, 0);
  const std::string previous = current_dir();
  ASSERT_TRUE(os::write_atomic(root_ + "/.vellix/registries/features.vx", "garbage", {.create_parents = true}).ok());
  const ProgramRun r = rebuild();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error loading feature registry " + root_ + "/.vellix/registries/features.vx: "),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(os::exists(lock_path()));
  EXPECT_TRUE(os::is_directory(root_ + "/.vellix/snapshots/" + staged_id(r.err)));
  EXPECT_EQ(current_dir(), previous);
}

// The graph file is written while the later steps go on: a fatal failure of one of those still
// comes after the graph's own lines (its --output warning included) and ends the rebuild there,
// with the previous snapshot active.
TEST_F(RebuildE2e, FatalStepBesideTheGraphWriteKeepsItsPlace) {
  ASSERT_EQ(rebuild().status, 0);
  const std::string previous = current_dir();
  ASSERT_TRUE(os::write_atomic(root_ + "/.vellix/registries/features.vx", "garbage", {.create_parents = true}).ok());
  ASSERT_TRUE(os::create_dirs(root_ + "/taken/g.vx").ok());
  struct Case {
    std::vector<std::string> words;
    std::string between;  // what the graph step says after "Graph saved to"
  };
  const Case cases[] = {
      {{}, ""},
      {{"--output", "taken/g.vx"}, "Warning: failed to copy graph to --output " + root_ + "/taken/g.vx: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    const ProgramRun r = rebuild(c.words);
    EXPECT_EQ(r.status, 1);
    const std::string dir = root_ + "/.vellix/snapshots/" + staged_id(r.err);
    const size_t saved = r.err.find("\nGraph saved to: " + dir + "/graph.vx\n");
    ASSERT_NE(saved, std::string::npos) << r.err;
    std::string rest = r.err.substr(saved + 1);
    rest.erase(0, rest.find('\n') + 1);
    if (!c.between.empty()) {
      EXPECT_TRUE(rest.starts_with(c.between)) << r.err;
      rest.erase(0, rest.find('\n') + 1);
    }
    EXPECT_TRUE(rest.starts_with("Error loading feature registry " + root_ + "/.vellix/registries/features.vx: "))
        << r.err;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(rest.ends_with("\n")) << r.err;
    EXPECT_TRUE(os::exists(lock_path()));
    EXPECT_EQ(current_dir(), previous);
    ASSERT_TRUE(os::remove_file(lock_path()).ok());
  }
}

TEST_F(RebuildE2e, DirectoryAtThePointerFailsActivation) {
  ASSERT_TRUE(os::create_dirs(root_ + "/.vellix/snapshots/current.vx").ok());
  const ProgramRun r = rebuild();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: failed to activate snapshot: "), std::string::npos) << r.err;
  EXPECT_TRUE(os::exists(lock_path()));
}

TEST_F(RebuildE2e, InvalidRuleFailsUnderCiAndWarnsOtherwise) {
  ASSERT_TRUE(os::write_atomic(root_ + "/vellix.toml",
                               "[[indexing.redaction.patterns]]\nname = \"bad\"\nregex = \"(unclosed\"\n"
                               "[[indexing.redaction.patterns]]\nname = \"\"\nregex = \"x\"\n")
                  .ok());
  const std::string toml = root_ + "/vellix.toml";
  const ProgramRun strict = rebuild({"--profile", "ci"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("Error: redaction rule 2 in " + toml +
                            " is malformed: `name` and `regex` must be non-empty strings\n"),
            std::string::npos)
      << strict.err;
  EXPECT_NE(strict.err.find("Error: redaction rule `bad` is disabled: "), std::string::npos) << strict.err;
  EXPECT_FALSE(os::exists(root_ + "/.vellix"));

  const ProgramRun lenient = rebuild();
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_NE(lenient.err.find("Warning: redaction rule 2 in " + toml), std::string::npos);
  EXPECT_NE(lenient.err.find("Warning: redaction rule `bad` is disabled: "), std::string::npos);

  ASSERT_TRUE(os::write_atomic(toml, "[indexing.redaction]\npatterns = \"sk_live\"\n").ok());
  EXPECT_NE(rebuild().err.find("Warning: `indexing.redaction.patterns` in " + toml + " is not an array\n"),
            std::string::npos);
  ASSERT_TRUE(os::write_atomic(toml, "[indexing\n").ok());
  EXPECT_NE(rebuild().err.find("Warning: cannot read redaction rules from " + toml + ": "), std::string::npos);
}

TEST_F(RebuildE2e, EmitDocsWritesTheAdrIndex) {
  const ProgramRun r = rebuild({"--emit-docs"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string index_path = root_ + "/docs/adr-index.md";
  EXPECT_NE(r.err.find("ADR index written to: " + index_path + " (1 ADRs)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Feature index written to: " + root_ + "/docs/feature-index.md\n"), std::string::npos);
  const std::string expected =
      "<!-- AUTO-GENERATED by `vellix rebuild` \u2014 DO NOT EDIT -->\n"
      "# Architecture Decision Records\n\n"
      "This index lists every ADR managed by vellix with its current status. The source of truth is "
      "`.vellix/registries/adr.vx`; use `vellix adr list` and `vellix adr check` for lifecycle and validation. "
      "Code that depends on a given decision should cite it inline via `// ADR-NNNN: <one-line summary>`.\n\n"
      "| ID | Title | Status | Source |\n"
      "|----|-------|--------|------|\n"
      "| `ADR-0001` | Use X | accepted | [`design/adr/0001-use-x.md`](../design/adr/0001-use-x.md) |\n";
  EXPECT_EQ(read(index_path), expected);
  ASSERT_EQ(rebuild({"--emit-docs"}).status, 0);
  EXPECT_EQ(read(index_path), expected);

  fs::remove_all(root_ + "/design");
  const ProgramRun none = rebuild({"--emit-docs"});
  EXPECT_NE(none.err.find("ADR index written to: " + index_path + " (0 ADRs)\n"), std::string::npos);
  EXPECT_NE(read(index_path).find("_No ADRs yet. Use `vellix adr add --title \"...\"` to add one._\n"),
            std::string::npos);
}

TEST_F(RebuildE2e, DocsLinkLeadingOutIsRefused) {
  TempDir outside;
  fs::remove_all(root_ + "/docs");
  fs::create_directory_symlink(outside.path(), root_ + "/docs");
  const ProgramRun r = rebuild({"--emit-docs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Error writing feature index: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Warning: failed to write ADR index: "), std::string::npos);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace rebuild_e2e_test
