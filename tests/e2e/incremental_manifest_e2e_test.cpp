// The built `vellix` program's `incremental-manifest` and `partial-rebuild-plan` commands on a
// small workspace, with and without an active snapshot: the stored manifest and the digest the
// snapshot records for it, the plan against it, and the failures of loading and storing.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "e2e/artifact_workspace.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/writer.hpp"

namespace incremental_manifest_e2e_test {

namespace w = vellix::platform::writer;
using vellix::graph::EntityKind;
using vellix::testing::ArtifactWorkspace;
using vellix::testing::entity;
using vellix::testing::ProgramRun;

// The fixed start of the command's text output, ending just before the timestamp, which changes
// from run to run. It is compared as a prefix, and its length is the offset from which
// after_generated_at searches.
const std::string kManifestHeading = "Incremental Manifest\n====================\ngenerated_at: ";

// The line after "generated_at: …".
std::string after_generated_at(const std::string& out) {
  // The search starts past the heading's own newlines, so the first one found ends the timestamp
  // line. An output shorter than the heading gives npos, and then an empty string that matches
  // none of the expected texts.
  const std::size_t at = out.find('\n', kManifestHeading.size());
  return at == std::string::npos ? std::string() : out.substr(at + 1);
}

// GoogleTest builds a new fixture for each test, so no manifest or snapshot carries over. The
// constructor writes source files only; a test chooses whether the artifacts go straight into
// .vellix or into an active snapshot.
class IncrementalManifestE2e : public ::testing::Test {
 protected:
  IncrementalManifestE2e() {
    ws_.write("src/lib.rs", "pub fn run() {}\n");
    ws_.write("docs/a.md", "# A\n");
    ws_.write("docs/guide.md", "# Guide\n");
  }
  // dir_rel is relative to the workspace root. The graph has no entity for docs/guide.md, so in
  // the expected listing that slice has entities=0 and the single DocTree node.
  void write_inputs(const std::string& dir_rel) const {
    ws_.write_graph(dir_rel + "/graph.vx", {entity("app::run", EntityKind::Function, "src/lib.rs"),
                                            entity("docs::a", EntityKind::DesignDoc, "docs/a.md")});
    ws_.write_doc_tree(dir_rel + "/doc_tree.vx", "# Guide\nWords.\n");
  }
  // An active snapshot holding the graph and the DocTree, recorded in its manifest.vx.
  std::string make_snapshot() const {
    auto b = w::SnapshotBuilder::begin(ws_.root(), std::string(64, 'a'));
    EXPECT_TRUE(b.ok());
    // ASSERT macros return void and cannot be used in a function that returns a string. An empty
    // result stands for failure instead, and callers must assert that it is not empty.
    if (!b.ok()) return {};
    // The write helpers take paths relative to the root, while snapshot_dir() begins with it.
    // Skipping the root's length plus one also drops the slash: with root /t/w, /t/w/x/y becomes
    // x/y.
    const std::string rel = b->snapshot_dir().substr(ws_.root().size() + 1);
    write_inputs(rel);
    EXPECT_TRUE(b->record_artifact("graph", "graph.vx", 4).ok());
    EXPECT_TRUE(b->record_artifact("doc_tree", "doc_tree.vx", 4).ok());
    EXPECT_TRUE(b->commit([](std::string_view) {}).ok());
    return b->snapshot_dir();
  }
  ArtifactWorkspace ws_;
};

TEST_F(IncrementalManifestE2e, WriteThenPlanOnAnUnchangedWorkspace) {
  const std::string snapshot = make_snapshot();
  // Stopping here matters because the paths below are built by appending to snapshot; an empty one
  // would point at the top of the file system.
  ASSERT_FALSE(snapshot.empty());

  ProgramRun r = ws_.run({"incremental-manifest", "--write"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can match only at the start of the string, so this is a prefix test.
  EXPECT_EQ(r.out.rfind(kManifestHeading, 0), 0u) << r.out;
  // The slices come in path order. No manifest was stored before this run, so nothing can be
  // reused and all three count as new_slice: 0 reused + 3 rebuilt = 3.
  EXPECT_EQ(after_generated_at(r.out),
            "slices: 3 reused=0 rebuilt=3 missing=0\n"
            "- Rebuilt docs/a.md: new_slice (entities=1 doc_tree_nodes=0)\n"
            "- Rebuilt docs/guide.md: new_slice (entities=0 doc_tree_nodes=1)\n"
            "- Rebuilt src/lib.rs: new_slice (entities=1 doc_tree_nodes=0)\n");

  // The snapshot's manifest records the rewritten file's digest; the other entries stay.
  const std::string file = snapshot + "/incremental-manifest.vx";
  const auto bytes = vellix::os::read_file(file, 1 << 20);
  ASSERT_TRUE(bytes.ok());
  const auto recorded = vellix::vxb::read_snapshot_manifest_artifact(snapshot + "/manifest.vx");
  ASSERT_TRUE(recorded.ok());
  ASSERT_TRUE(recorded->artifacts.contains("incremental_manifest"));
  const w::ArtifactEntry& entry = recorded->artifacts.at("incremental_manifest");
  // The expected digest is computed from the bytes now on disk, so an entry recorded before the
  // file got its final content would not match.
  EXPECT_EQ(entry.sha256, w::sha256_hex(*bytes));
  EXPECT_EQ(entry.path, "incremental-manifest.vx");
  EXPECT_EQ(entry.schema_version, 1u);
  EXPECT_TRUE(recorded->artifacts.contains("graph"));
  // With an active snapshot the manifest belongs inside it; the path directly under .vellix is
  // used when there is no snapshot, as a later test shows.
  EXPECT_FALSE(vellix::os::exists(ws_ / ".vellix/incremental-manifest.vx"));

  r = ws_.run({"partial-rebuild-plan"});
  EXPECT_EQ(r.status, 0) << r.err;
  // No source changed since the write, so the plan finds all three slices in the stored manifest.
  // Reused slices get no line of their own.
  EXPECT_EQ(r.out, "partial-rebuild plan: reused=3 rebuilt=0 invalidated=0 deleted=0 widened_scope=false\n");

  // Every slice reused: the heading, generated_at and the counts, nothing else.
  r = ws_.run({"incremental-manifest"});
  EXPECT_EQ(after_generated_at(r.out), "slices: 3 reused=3 rebuilt=0 missing=0\n");

  // A second write replaces the file and records its digest again; a change after it is planned.
  r = ws_.run({"incremental-manifest", "--write", "--format", "json"});
  EXPECT_EQ(r.status, 0);
  // The snapshot's manifest has to be read again, since `recorded` is a parsed copy from before
  // the second write.
  const auto again = vellix::vxb::read_snapshot_manifest_artifact(snapshot + "/manifest.vx");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->artifacts.at("incremental_manifest").sha256,
            w::sha256_hex(vellix::os::read_file(file, 1 << 20).value_or("")));
  // Only this source differs from the stored manifest, so of three slices one is rebuilt and 3 - 1
  // = 2 are reused.
  ws_.write("src/lib.rs", "pub fn run() { changed() }\n");
  r = ws_.run({"partial-rebuild-plan"});
  EXPECT_EQ(r.out,
            "partial-rebuild plan: reused=2 rebuilt=1 invalidated=0 deleted=0 widened_scope=false\n"
            "  [Rebuilt] src/lib.rs (content_or_metadata_changed)\n");
}

TEST_F(IncrementalManifestE2e, PlanWithoutAStoredManifest) {
  write_inputs(".vellix");
  ProgramRun r = ws_.run({"partial-rebuild-plan"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The prefix stops at widened_scope= on purpose, leaving its value open. With nothing stored to
  // compare against, all three slices are rebuilt.
  EXPECT_EQ(r.out.rfind("partial-rebuild plan: reused=0 rebuilt=3 invalidated=0 deleted=0 widened_scope=", 0), 0u)
      << r.out;
  // The leading newline ties the match to the start of a line, and the reason after the
  // parenthesis is left open.
  EXPECT_NE(r.out.find("\n  [Rebuilt] src/lib.rs ("), std::string::npos) << r.out;
  r = ws_.run({"partial-rebuild-plan", "--format", "json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("{\n  \"schema_version\": 1,\n  \"slices\": [\n", 0), 0u) << r.out;
  EXPECT_FALSE(vellix::os::exists(ws_ / ".vellix/incremental-manifest.vx")) << "the plan never stores";
}

TEST_F(IncrementalManifestE2e, WriteWithoutASnapshotPrintsTheStoredManifest) {
  write_inputs(".vellix");
  const ProgramRun r = ws_.run({"incremental-manifest", "--write", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto stored = vellix::vxb::read_incremental_manifest_artifact(ws_ / ".vellix/incremental-manifest.vx");
  ASSERT_TRUE(stored.ok());
  // Rendering the stored manifest again gives the expected text with its timestamp included, so
  // the whole output can be compared without knowing the time. The command adds the final newline.
  EXPECT_EQ(r.out, vellix::incremental_manifest::write_incremental_manifest_json(*stored) + "\n");
  EXPECT_FALSE(vellix::os::exists(ws_ / ".vellix/snapshots"));
}

TEST_F(IncrementalManifestE2e, FailuresAndTheirStatuses) {
  // No graph: the graph loader's two lines, status 1, for both commands.
  for (const char* command : {"incremental-manifest", "partial-rebuild-plan"}) {
    // This loop must run before write_inputs, while the workspace holds sources but no graph.
    const ProgramRun r = ws_.run({command});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, "Error loading graph from " + (ws_ / ".vellix/graph.vx") +
                         ": No such file or directory\nRun `vellix rebuild` first to generate the graph.\n")
        << command;
  }

  // The manifest cannot be stored: a directory stands in its place.
  write_inputs(".vellix");
  ASSERT_TRUE(vellix::os::create_dirs(ws_ / ".vellix/incremental-manifest.vx").ok());
  ProgramRun r = ws_.run({"incremental-manifest", "--write"});
  // A failure to store gives status 2, unlike the status 1 of a graph that cannot be loaded, and
  // the manifest is not printed.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("incremental-manifest: ", 0), 0u) << r.err;
}

TEST_F(IncrementalManifestE2e, AnUnreadableSnapshotManifestFailsTheWriteBeforeIt) {
  const std::string snapshot = make_snapshot();
  ASSERT_FALSE(snapshot.empty());
  // The damage comes after the commit, so the snapshot is still the active one but its manifest
  // can no longer be decoded.
  ws_.write(snapshot.substr(ws_.root().size() + 1) + "/manifest.vx", "damaged");
  const ProgramRun r = ws_.run({"incremental-manifest", "--write"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("incremental-manifest: ", 0), 0u) << r.err;
  // The snapshot's manifest has to be read before the new file is put in place. The other order
  // would leave a file whose digest could not be recorded.
  EXPECT_FALSE(vellix::os::exists(snapshot + "/incremental-manifest.vx")) << "nothing replaced";
}

}  // namespace incremental_manifest_e2e_test
