// The built `vellix` program's snapshot commands `index-snapshot`, `index-rollback`,
// `index-diff` and `index-prune` over snapshots staged with the store: their text and JSON, the
// store's failures, ids that try to leave the snapshot folder, and the format check that comes
// before the store is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/version.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/store/snapshots.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace snapshot_commands_e2e_test {

namespace g = vellix::graph;
namespace os = vellix::os;
namespace w = vellix::platform::writer;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// Runs the built program against a throwaway workspace and compares its exit status, output and
// error text with exact strings. gtest makes a new fixture, and so a new workspace, for each test.
// A test stages snapshots by writing their artifacts straight through the store's writers, makes
// one active in a separate step if it needs that, and then runs a command. Afterwards it looks at
// the folders or the current pointer to see what the command changed on disk.
class SnapshotCommandsE2e : public ::testing::Test {
 protected:
  // The listing prints the workspace path and the tests compare it verbatim, so the temporary path
  // is made canonical once here; if that fails, the path is used as it is.
  SnapshotCommandsE2e() : root_(os::canonicalize(dir_.path()).value_or(dir_.path())) {}

  // A committed snapshot in `dir` with a graph of `node_count` functions.
  static void stage_in(const std::string& dir, const std::string& id, const std::string& created_at,
                       int node_count = 1) {
    // Ids run from `crate::f0` upwards, so a larger snapshot holds every id of a smaller one. With
    // counts 1 and 3, only f1 and f2 differ, and a diff from small to large shows additions only.
    std::vector<g::Entity> nodes;
    for (int i = 0; i < node_count; ++i)
      nodes.push_back(vellix::testing::graph_entity("crate::f" + std::to_string(i), g::EntityKind::Function));
    const g::EntityGraph graph = vellix::testing::make_graph(std::move(nodes));
    // ASSERT macros need a void function, and a failure returns from this helper alone: the
    // calling test carries on with its next line.
    ASSERT_TRUE(os::create_dirs(dir).ok());
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(dir + "/graph.vx", graph.to_snapshot()).ok());
    w::SnapshotManifest m;
    m.schema_version = 1;
    m.snapshot_id = id;
    m.created_at = created_at;
    m.built_at = created_at;
    // The listing prints this as `version=`, so expected texts are built from the same constant
    // and survive a version change.
    m.vellix_version = vellix::kVersion;
    m.workspace_fingerprint = "f";
    // This single entry is what the listing counts as `artifacts=1`.
    m.artifacts["graph"] = w::ArtifactEntry{"graph.vx", "00", 4};
    ASSERT_TRUE(vellix::vxb::write_snapshot_manifest_artifact(dir + "/manifest.vx", m).ok());
  }
  // Puts the snapshot in the folder the store derives from its id. The current pointer is left
  // alone, so a staged snapshot is not active until `activate` or a rollback names it.
  void stage(const std::string& id, const std::string& created_at, int node_count = 1) const {
    stage_in(w::snapshot_dir(root_, id), id, created_at, node_count);
  }
  void activate(const std::string& id) const { ASSERT_TRUE(w::write_current_pointer(root_, id).ok()); }
  // A pointer that cannot be read and a pointer that is not there both give "(none)", so this
  // cannot tell the two apart.
  std::string active() const {
    auto p = w::read_current_pointer(root_);
    return p.ok() && p.value() ? p.value()->snapshot_id : std::string("(none)");
  }
  // Asks the store for the size because it depends on how the artifacts are encoded. An id that is
  // not listed gives 0, so a test must call this before a prune removes the snapshot.
  uint64_t bytes_of(const std::string& id) const {
    auto list = vellix::snapshots::list_snapshots(root_);
    for (const auto& s : list.value().snapshots)
      if (s.snapshot_id == id) return s.bytes;
    return 0;
  }
  ProgramRun run(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }

  // Must stay declared before `root_`: members are initialised in declaration order, and the
  // initialiser of `root_` reads this one's path.
  TempDir dir_;
  std::string root_;
};

// Nothing is staged, and the command still succeeds, printing its headings with no rows under
// them.
TEST_F(SnapshotCommandsE2e, ListWithoutSnapshots) {
  const ProgramRun r = run({"index-snapshot"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Workspace: " + root_ + "\nActive   : (none)\nSnapshots:\n");
}

TEST_F(SnapshotCommandsE2e, ListMarksTheActiveSnapshot) {
  stage("s-old", "2026-01-01T00:00:00Z");
  stage("s-new", "2026-01-02T00:00:00Z");
  // The older snapshot is made active, so the star has to follow the pointer and not the newest
  // date.
  activate("s-old");
  ProgramRun r = run({"index-snapshot"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string v = vellix::kVersion;
  // The newer snapshot comes first. The mark takes the place of the last of four leading spaces,
  // which keeps the ids in one column.
  EXPECT_EQ(r.out, "Workspace: " + root_ + "\nActive   : s-old\nSnapshots:\n" +
                       "    s-new created_at=2026-01-02T00:00:00Z version=" + v +
                       " bytes=" + std::to_string(bytes_of("s-new")) + " artifacts=1\n" +
                       "   *s-old created_at=2026-01-01T00:00:00Z version=" + v +
                       " bytes=" + std::to_string(bytes_of("s-old")) + " artifacts=1\n");
  r = run({"index-snapshot", "--format", "json"});
  EXPECT_EQ(r.status, 0);
  // `rfind` with position 0 can match only at the start, so this is a prefix test; the snapshot
  // rows after the prefix are not compared.
  EXPECT_EQ(
      r.out.rfind("{\n  \"schema_version\": 1,\n  \"workspace\": \"" + root_ + "\",\n  \"active\": \"s-old\",\n", 0),
      0u)
      << r.out;
}

TEST_F(SnapshotCommandsE2e, Rollback) {
  stage("a", "2026-01-01T00:00:00Z");
  stage("b", "2026-01-02T00:00:00Z");
  // Staging left no pointer, so the previous snapshot is reported as "none".
  ProgramRun r = run({"index-rollback", "--snapshot", "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Activated snapshot a (was none)\n");
  // Rolling back to the snapshot that is already active is accepted and names it as its own
  // predecessor.
  r = run({"index-rollback", "--snapshot", "a"});
  EXPECT_EQ(r.out, "Activated snapshot a (was a)\n");
  r = run({"index-rollback", "--snapshot", "b", "--format", "json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            std::string("{\n  \"schema_version\": 1,\n  \"previous_active\": \"a\",\n  \"new_active\": \"b\",\n") +
                "  \"vellix_version\": \"" + vellix::kVersion + "\"\n}\n");
  r = run({"index-rollback", "--snapshot", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "index-rollback failed: snapshot `nope` not found\n");
  // The failed rollback must leave the pointer where the last successful one put it.
  EXPECT_EQ(active(), "b");
}

TEST_F(SnapshotCommandsE2e, IdsThatLeaveTheSnapshotFolderAreUnknown) {
  stage("a", "2026-01-01T00:00:00Z");
  activate("a");
  // Real snapshots where a joined path would lead: .vellix/x and .vellix/snapshots/a/b.
  stage_in(w::vellix_dir(root_) + "/x", "x", "2026-01-03T00:00:00Z");
  // Both decoys have a graph and a manifest, so a "not found" for them cannot come from a missing
  // folder or file.
  stage_in(w::snapshot_dir(root_, "a") + "/b", "b", "2026-01-03T00:00:00Z");
  // A valid partner for the diffs below: only the other id can make them fail, once as `--from`
  // and once as `--to`.
  stage("c", "2026-01-04T00:00:00Z");
  ProgramRun r = run({"index-rollback", "--snapshot", "../x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "index-rollback failed: snapshot `../x` not found\n");
  EXPECT_EQ(active(), "a");
  r = run({"index-diff", "--from", "a/b", "--to", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "index-diff failed: snapshot `a/b` not found\n");
  r = run({"index-diff", "--from", "c", "--to", "../x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "index-diff failed: snapshot `../x` not found\n");
  EXPECT_TRUE(os::exists(w::vellix_dir(root_) + "/x/manifest.vx"));
}

TEST_F(SnapshotCommandsE2e, DiffTotalsAndPaging) {
  stage("a", "2026-01-01T00:00:00Z", 1);
  stage("b", "2026-01-02T00:00:00Z", 3);
  const std::string line =
      "a \u2192 b: 2 added nodes, 0 removed nodes, 0 changed nodes, 0 added edges, 0 removed edges\n";
  ProgramRun r = run({"index-diff", "--from", "a", "--to", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, line);
  // A cursor that is not a number gives the first page, the same as no cursor, and not an error.
  r = run({"index-diff", "--from", "a", "--to", "b", "--cursor", "soon"});
  EXPECT_EQ(r.out, line);
  r = run({"index-diff", "--from", "a", "--to", "b", "--format", "json"});
  EXPECT_EQ(r.status, 0);
  // Both added nodes fit on one page, so the JSON leaves the member out altogether.
  EXPECT_EQ(r.out.find("next_cursor"), std::string::npos);
  EXPECT_NE(r.out.find("  \"totals\": {\n    \"added_nodes\": 2,\n"), std::string::npos) << r.out;

  // Enough added nodes for more than one page: the totals still count all of them.
  stage("big", "2026-01-03T00:00:00Z", 20000);
  // One of the 20000 nodes, f0, is also in `a`, which leaves 19999 added. The hint offers 1
  // because the run without a cursor showed page 0.
  r = run({"index-diff", "--from", "a", "--to", "big"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "a \u2192 big: 19999 added nodes, 0 removed nodes, 0 changed nodes, 0 added edges, 0 removed edges\n"
            "(more available; pass --cursor 1)\n");
  // A leading plus sign is accepted: "+1" is read as page 1, so the hint moves on to 2. The total
  // is still that of the whole diff.
  r = run({"index-diff", "--from", "a", "--to", "big", "--cursor", "+1"});
  EXPECT_EQ(r.out.rfind("a \u2192 big: 19999 added nodes", 0), 0u);
  EXPECT_NE(r.out.find("(more available; pass --cursor 2)\n"), std::string::npos) << r.out;
}

TEST_F(SnapshotCommandsE2e, DiffFailures) {
  stage("a", "2026-01-01T00:00:00Z");
  const ProgramRun r = run({"index-diff", "--from", "a", "--to", "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "index-diff failed: snapshot `missing` not found\n");
}

TEST_F(SnapshotCommandsE2e, DryRunPruneDeletesNothing) {
  stage("old1", "2020-01-01T00:00:00Z");
  stage("old2", "2020-01-02T00:00:00Z");
  const uint64_t bytes = bytes_of("old1") + bytes_of("old2");
  // Keeping zero by count and one day by age leaves neither rule to save snapshots dated 2020, so
  // both are listed for pruning, newest first.
  const ProgramRun r = run({"index-prune", "--keep", "0", "--keep-days", "1", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A dry run reports the bytes that pruning would free, here the sum of both snapshots.
  EXPECT_EQ(r.out, "dry_run=true\nkept (0):\npruned (2):\n  old2\n  old1\nbytes_freed=" + std::to_string(bytes) + "\n");
  EXPECT_TRUE(os::exists(w::snapshot_dir(root_, "old1")));
  EXPECT_TRUE(os::exists(w::snapshot_dir(root_, "old2")));
}

TEST_F(SnapshotCommandsE2e, PruneKeepsTheActiveAndPinnedSnapshots) {
  stage("old1", "2020-01-01T00:00:00Z");
  stage("old2", "2020-01-02T00:00:00Z");
  stage("old3", "2020-01-03T00:00:00Z");
  activate("old1");
  // A session file naming `old3` is what pins it. The sessions folder does not exist yet, hence
  // `create_parents`.
  ASSERT_TRUE(
      os::write_atomic(w::sessions_dir(root_) + "/s1.json", "{\"snapshot_id\":\"old3\"}", {.create_parents = true})
          .ok());
  // Read before the run, since `old2` is gone afterwards and would count as 0.
  const uint64_t bytes = bytes_of("old2");
  // The flags alone would prune all three: `old1` stays as the active one and `old3` through its
  // session, which leaves `old2`.
  ProgramRun r = run({"index-prune", "--keep", "0", "--keep-days", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "dry_run=false\nkept (2):\n  old3\n  old1\npruned (1):\n  old2\nskipped (active): old1\n"
            "skipped (pinned by sessions):\n  old3\nbytes_freed=" +
                std::to_string(bytes) + "\n");
  EXPECT_FALSE(os::exists(w::snapshot_dir(root_, "old2")));
  EXPECT_TRUE(os::exists(w::snapshot_dir(root_, "old1")));

  // Without flags the command is a real prune, not a dry run; only the start of its JSON is
  // compared.
  r = run({"index-prune", "--format", "json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("{\n  \"schema_version\": 1,\n  \"dry_run\": false,\n  \"kept\": [\n", 0), 0u) << r.out;
}

TEST_F(SnapshotCommandsE2e, HugeKeepDaysKeepsEverything) {
  stage("old1", "2020-01-01T00:00:00Z");
  // 213503982334602 days are 2^64 + 61184 seconds: wrapped, a maximum age of 17 hours.
  const ProgramRun r = run({"index-prune", "--keep", "0", "--keep-days", "213503982334602"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "dry_run=false\nkept (1):\n  old1\npruned (0):\nbytes_freed=0\n");
  EXPECT_TRUE(os::exists(w::snapshot_dir(root_, "old1")));
}

TEST_F(SnapshotCommandsE2e, BadFormatComesBeforeTheStore) {
  stage("old1", "2020-01-01T00:00:00Z");
  // Each command would do something visible if it went on: the rollback would activate `old1`, the
  // diff would fail on `missing` with status 1, and the prune would delete `old1`. The checks
  // after the loop look for those traces.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"index-snapshot", "--format", "yaml"},
                                             {"index-rollback", "--snapshot", "old1", "--format", "yaml"},
                                             {"index-diff", "--from", "old1", "--to", "missing", "--format", "yaml"},
                                             {"index-prune", "--keep", "0", "--keep-days", "0", "--format", "yaml"}}) {
    const ProgramRun r = run(words);
    // Status 2 marks a usage error, as opposed to the 1 that store failures give.
    EXPECT_EQ(r.status, 2) << words[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: unknown output format `yaml`\nValid formats: text, json\n") << words[0];
  }
  EXPECT_TRUE(os::exists(w::snapshot_dir(root_, "old1")));
  EXPECT_EQ(active(), "(none)");
}

}  // namespace snapshot_commands_e2e_test
