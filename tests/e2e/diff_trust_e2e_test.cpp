// `vellix diff` and `vellix trust` end to end over fixture workspaces whose artifacts are written
// here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/json/read.hpp"
#include "base/os/process.hpp"
#include "base/version.hpp"
#include "support/git_repo.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/checks/index_check_fixture.hpp"
#include "vellix_core/graph/snapshot_fixture.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix {
namespace {

using graph::testing::counted;
using graph::testing::snapshot_edge;
using graph::testing::snapshot_node;
using graph::testing::write_snapshot;
using testing::run_vellix;
using testing::TempDir;

// The baseline graph that the diff tests share: two Function nodes, one Struct and one Calls edge.
// Tests depend on the order, since one of them removes app::a by position. The expected reports
// depend on the totals of 3 nodes and 1 edge, so a node added here changes several exact strings
// below.
graph::GraphSnapshot small_graph() {
  graph::GraphSnapshot s;
  s.nodes = {snapshot_node("app::a"), snapshot_node("app::b"), snapshot_node("app::c", graph::EntityKind::Struct)};
  s.edges = {snapshot_edge("app::a", graph::RelationKind::Calls, "app::b")};
  return counted(std::move(s));
}

// ---- diff ----

class DiffCommand : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so each gets its own directory and names such
  // as old.vx can be reused without clashing.
  TempDir t;
  // Takes the words by value so that the global option and the subcommand can be put in front of
  // them. The process runs from "/", so a relative artifact path can only resolve through
  // --workspace.
  testing::ProgramRun diff(std::vector<std::string> words) {
    words.insert(words.begin(), {"--workspace", t.path(), "diff"});
    return run_vellix(words, "/");
  }
};

// Compares the whole output, which proves that sections with nothing to show are left out rather
// than printed with an empty list.
TEST_F(DiffCommand, AFileWithItselfHasZeroDeltasAndNoSections) {
  write_snapshot(t / "g.vx", small_graph());
  const auto r = diff({"--old", "g.vx", "--new", "g.vx"});  // relative to the workspace, not the cwd
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Vellix Diff\n"
            "=============\n"
            "Old: " +
                (t / "g.vx") +
                "\n"
                "New: " +
                (t / "g.vx") +
                "\n"
                "Nodes: 3 -> 3 (+0)\n"
                "Edges: 1 -> 1 (+0)\n"
                "\n");
}

// The totals cancel out on purpose: 3 nodes minus app::a plus app::t is 3 again, and one edge
// replaces another. Only the kind deltas and the lists reveal the change. Struct stays at 1 on
// both sides and so has no delta line.
TEST_F(DiffCommand, KindDeltasAndListsInTheirSections) {
  write_snapshot(t / "old.vx", small_graph());
  graph::GraphSnapshot b = small_graph();
  b.nodes.erase(b.nodes.begin());  // app::a and its call go
  b.edges.clear();
  b.nodes.push_back(snapshot_node("app::t", graph::EntityKind::Trait, "src/t.rs", 4));
  // The last argument comes back in the report as the first half of the bracketed tag,
  // [impls:high], while the edge from small_graph shows the default, [rust:high].
  b.edges.push_back(snapshot_edge("app::c", graph::RelationKind::Implements, "app::t", "impls"));
  // Goes through counted again because both lists have changed since small_graph did so.
  write_snapshot(t / "new.vx", counted(b));
  const auto r = diff({"--old", "old.vx", "--graph", "new.vx"});  // no --new: --graph is the new side
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Vellix Diff\n"
            "=============\n"
            "Old: " +
                (t / "old.vx") +
                "\n"
                "New: " +
                (t / "new.vx") +
                "\n"
                "Nodes: 3 -> 3 (+0)\n"
                "Edges: 1 -> 1 (+0)\n"
                "\n"
                "Node kind deltas:\n"
                "  - Function: 2 -> 1 (-1)\n"
                "  - Trait: 0 -> 1 (+1)\n"
                "\n"
                "Edge kind deltas:\n"
                "  - Calls: 1 -> 0 (-1)\n"
                "  - Implements: 0 -> 1 (+1)\n"
                "\n"
                "Added nodes (showing 1/1):\n"
                "  - [Trait] app::t (src/t.rs:4)\n"
                "\n"
                "Removed nodes (showing 1/1):\n"
                "  - [Function] app::a (src/lib.rs:1)\n"
                "\n"
                "Added edges (showing 1/1):\n"
                "  - app::c --Implements--> app::t [impls:high]\n"
                "\n"
                "Removed edges (showing 1/1):\n"
                "  - app::a --Calls--> app::b [rust:high]\n"
                "\n");
  // The same pair of files, now with --new in place of --graph.
  const auto json = diff({"--old", "old.vx", "--new", "new.vx", "--format", "json"});
  ASSERT_EQ(json.status, 0);
  auto doc = json::parse(json.out);
  ASSERT_TRUE(doc.ok()) << json.out;
  std::vector<std::string> keys;
  for (const auto& m : doc->as_object()) keys.push_back(m.key);
  // Comparing vectors pins the order of the keys as well as their names, so moving a field in the
  // JSON output fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"old_path", "new_path", "old_nodes", "new_nodes", "old_edges", "new_edges",
                                            "node_kind_deltas", "edge_kind_deltas", "added_nodes", "removed_nodes",
                                            "added_edges", "removed_edges"}));
}

// The old side is an empty graph, so all 120 nodes are additions and the cap is the only thing
// that shortens the list.
TEST_F(DiffCommand, ACapOfFiftyShowsFiftyOfAHundredAndTwenty) {
  write_snapshot(t / "old.vx", graph::GraphSnapshot{});
  graph::GraphSnapshot b;
  // Zero padding makes text order match numeric order, so the first 50 entries are n000 to n049
  // even when sorted as strings. Without it n10 would sort before n2.
  for (int i = 0; i < 120; ++i) b.nodes.push_back(snapshot_node(fmt::format("n{:03}", i)));
  write_snapshot(t / "new.vx", counted(b));
  const auto r = diff({"--old", "old.vx", "--new", "new.vx", "--max-items", "50"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("Added nodes (showing 50/120):\n");
  // Must be fatal: substr with npos as its start would throw.
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string section = r.out.substr(at);
  // Counting to the end of the output works because this section is the last one: nothing was
  // removed and neither graph has edges.
  EXPECT_EQ(std::count(section.begin(), section.end(), '\n'), 52);  // title, 50 entries, blank line
  EXPECT_NE(section.find("  - [Function] n049 "), std::string::npos);
  EXPECT_EQ(section.find("n050"), std::string::npos);
}

TEST_F(DiffCommand, UnreadableArtifactsAreUsageErrorsNamingTheOldFileFirst) {
  // Both files are missing, so the exact message shows that the old side is reported and the new
  // one is not mentioned.
  auto r = diff({"--old", "missing-old.vx", "--new", "missing-new.vx"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "diff: failed to read " + (t / "missing-old.vx") + ": No such file or directory\n");

  write_snapshot(t / "good.vx", small_graph());
  t.write("notes.vx", "just text\n");
  // The old side is readable here, so the error has to come from the new one.
  r = diff({"--old", "good.vx", "--new", "notes.vx"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 is a starts-with test. It pins the path and leaves the wording of the
  // reason open.
  EXPECT_EQ(r.err.rfind("diff: failed to read " + (t / "notes.vx") + ": ", 0), 0u) << r.err;

  // A truncated artifact is refused whole.
  auto bytes = os::read_file(t / "good.vx", 1 << 20);
  ASSERT_TRUE(bytes.ok());
  t.write("cut.vx", bytes->substr(0, bytes->size() - 7));
  // The damaged file is now on the old side. Even with --format json, stdout stays empty and the
  // error is plain text on stderr.
  r = diff({"--old", "cut.vx", "--new", "good.vx", "--format", "json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("diff: failed to read " + (t / "cut.vx") + ": ", 0), 0u) << r.err;
}

// After a rebuild the graph lives in the active snapshot only: the default --graph follows it.
TEST_F(DiffCommand, TheDefaultGraphIsTheActiveSnapshots) {
  const std::string id = "20260101T000000Z-00000000";
  ASSERT_TRUE(os::create_dirs(platform::writer::snapshot_dir(t.path(), id)).ok());
  write_snapshot(platform::writer::snapshot_dir(t.path(), id) + "/graph.vx", small_graph());
  // The pointer is what makes the snapshot active, and it must carry the same id as the directory
  // written above.
  ASSERT_TRUE(platform::writer::write_current_pointer(t.path(), id).ok());
  write_snapshot(t / "old.vx", graph::GraphSnapshot{});
  // Neither --new nor --graph is given, so the new side comes from the default.
  const auto r = diff({"--old", "old.vx"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The header prints the resolved path, which proves which file was read and not merely that some
  // graph was found.
  EXPECT_NE(r.out.find("New: " + platform::writer::snapshot_dir(t.path(), id) + "/graph.vx\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Nodes: 0 -> 3 (+3)\n"), std::string::npos);
}

// ---- trust ----

class TrustCommand : public ::testing::Test {
 protected:
  static void git(const std::string& dir, const std::vector<std::string>& args) { testing::run_git(dir, args); }

  // The index-check fixture's agreeing artifacts moved into an active snapshot with a manifest
  // built against `commit`.
  static void activate(index_check::testing::Workspace& w, const std::string& commit) {
    w.write_all();
    const std::string id = "20260101T000000Z-0000abcd";
    const std::string dir = platform::writer::snapshot_dir(w.root(), id);
    ASSERT_TRUE(os::create_dirs(dir).ok());
    // The files are renamed, not copied, so none of them remains directly under .vellix and the
    // command has to reach them through the snapshot.
    for (const char* f : {"graph.vx", "doc_tree.vx", "feature-catalog.vx", "doc_tree-cache.vx", "search.vx"})
      ASSERT_TRUE(os::rename_file(w.path(std::string(".vellix/") + f), dir + "/" + f).ok()) << f;
    platform::writer::SnapshotManifest m;
    m.schema_version = 1;
    m.snapshot_id = id;
    m.created_at = "2026-01-01T00:00:00Z";
    m.vellix_version = kVersion;
    m.built_against_commit = commit;
    ASSERT_TRUE(vxb::write_snapshot_manifest_artifact(dir + "/manifest.vx", m).ok());
    // Written last, so the pointer never names a snapshot whose artifacts or manifest are still to
    // come.
    ASSERT_TRUE(platform::writer::write_current_pointer(w.root(), id).ok());
  }
};

// With no snapshot there is nothing to call stale, so fresh is true while the verdict is still
// inconsistent.
TEST_F(TrustCommand, WithoutASnapshotNothingIsKnown) {
  TempDir t;
  const auto r = run_vellix({"--workspace", t.path(), "trust"}, t.path());
  EXPECT_EQ(r.status, 1);  // no artifacts: the index check fails
  // Cuts the output before the consistent line, so the number of index findings is not pinned. If
  // that line vanished, find would give npos, the whole output would be compared and the check
  // would fail.
  EXPECT_EQ(r.out.substr(0, r.out.find("consistent:")),
            "Trust\n=====\ntrust: inconsistent\nfresh: true (snapshot=none, built_at=, commit=unknown)\n");
  EXPECT_NE(r.out.find("\ndrift: ok (0 feature-truth finding(s))\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

// Staleness alone changes the verdict but not the exit status, which stays 0. An inconsistent
// index gives 1 in the other trust tests.
TEST_F(TrustCommand, AnotherCommitWithACleanTreeIsStale) {
  if (!os::find_program("git")) GTEST_SKIP() << "git is not installed";
  index_check::testing::Workspace w;
  git(w.root(), {"init", "-q"});
  git(w.root(), {"add", "-A"});
  git(w.root(), {"commit", "-q", "-m", "init"});
  // A made-up hash that HEAD will not match. The commit is made first, so the snapshot's files are
  // not part of it.
  activate(w, "0123456789012345678901234567890123456789");
  const auto r = run_vellix({"--workspace", w.root(), "trust"}, w.root());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "Trust\n=====\ntrust: stale\n"
            "fresh: false (snapshot=20260101T000000Z-0000abcd, built_at=2026-01-01T00:00:00Z, "
            "commit=0123456789012345678901234567890123456789)\n"
            "consistent: true (0 artifact finding(s))\n"
            "drift: ok (0 feature-truth finding(s))\n");

  // Without git on PATH the current commit is unknown, which says nothing against freshness.
  TempDir empty;
  testing::RunOptions no_git;
  // PATH points at an empty directory, so a search for git finds nothing. The program itself is
  // started through VELLIX_BIN_PATH.
  no_git.env = {{"PATH", empty.path()}};
  const auto ok = testing::run_program({VELLIX_BIN_PATH, "--workspace", w.root(), "trust", "--format", "json"}, "",
                                       w.root(), no_git);
  EXPECT_EQ(ok.exit_code, 0);
  auto doc = json::parse(ok.out);
  ASSERT_TRUE(doc.ok()) << ok.out;
  const json::Object& fresh = doc->as_object().find("fresh")->as_object();
  // The snapshot that was stale a moment ago is now ok, with an empty current_commit and nothing
  // on stderr: a missing git is not reported as an error.
  EXPECT_EQ(*doc->as_object().find("trust"), json::Value("ok"));
  EXPECT_EQ(*fresh.find("ok"), json::Value(true));
  EXPECT_EQ(*fresh.find("current_commit"), json::Value(""));
  EXPECT_EQ(ok.err, "");
}

// Both kinds of problem are present at once, and the verdict is inconsistent. The exit status is
// 1, yet the JSON is still complete and parses.
TEST_F(TrustCommand, IndexFindingsWithDriftAreInconsistentAfterTheFullJson) {
  index_check::testing::Workspace w;
  // A feature declared complete that nothing implements is drift; a graph entity whose file is
  // gone is an index-check finding.
  graph::Entity feature = index_check::testing::entity("feature::search", graph::EntityKind::Feature, "");
  // The [3/3] in the description is the claim of completeness that leads to the drift finding.
  feature.description = "Search [3/3]";
  w.graph.nodes.push_back(feature);
  w.graph.nodes.push_back(index_check::testing::entity("app::gone", graph::EntityKind::Function, "src/gone.rs"));
  // Keeps the stored total equal to the list after the two additions, so the graph does not also
  // disagree with its own count.
  w.graph.stats.total_nodes = w.graph.nodes.size();
  activate(w, "");
  const auto r = run_vellix({"--workspace", w.root(), "trust", "--format", "json"}, w.root());
  EXPECT_EQ(r.status, 1);
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc.ok()) << r.out;
  const json::Object& o = doc->as_object();
  std::vector<std::string> keys;
  for (const auto& m : o) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "trust", "fresh", "consistent", "drift"}));
  EXPECT_EQ(*o.find("trust"), json::Value("inconsistent"));
  keys.clear();
  for (const auto& m : o.find("fresh")->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "snapshot_id", "built_at", "built_against_commit", "current_commit",
                                            "staleness"}));
  const json::Object& consistent = o.find("consistent")->as_object();
  EXPECT_EQ(*consistent.find("ok"), json::Value(false));
  // The count is read from the output rather than fixed, so further index checks may add findings.
  // It only has to be above zero and agree with the summary text. Drift, by contrast, is pinned to
  // exactly one.
  const uint64_t n = *consistent.find("findings")->to_u64();
  EXPECT_GT(n, 0u);
  EXPECT_EQ(*consistent.find("summary"), json::Value(fmt::format("{} artifact finding(s)", n)));
  const json::Object& drift = o.find("drift")->as_object();
  EXPECT_EQ(*drift.find("ok"), json::Value(false));
  EXPECT_EQ(*drift.find("summary"), json::Value("1 feature-truth finding(s)"));
  // Runs the text format on the same workspace, to show that both formats reach the same verdict
  // and exit status.
  const auto text = run_vellix({"--workspace", w.root(), "trust"}, w.root());
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("trust: inconsistent\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\ndrift: found (1 feature-truth finding(s))\n"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace vellix
