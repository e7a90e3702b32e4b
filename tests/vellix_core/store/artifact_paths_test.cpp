// Which artifact file a command means: explicit path, active snapshot, or the .vellix fallback.
#include "vellix_core/store/artifact_paths.hpp"

#include <gtest/gtest.h>

#include "base/os/fs.hpp"
#include "vellix_core/store/writer.hpp"

namespace {

namespace ap = vellix::artifact_paths;
namespace os = vellix::os;
namespace w = vellix::platform::writer;
using ap::ArtifactFile;

// Gives each test a fresh workspace directory, with helpers that place files and the snapshot
// pointer under it.
class ArtifactPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = os::make_temp_dir("artifact-paths-");
    ASSERT_TRUE(d.ok());
    ws_ = d.value();
  }
  void TearDown() override { (void)os::remove_tree(ws_); }
  // The content is not a real artifact, so resolving has to work from paths and existence.
  void touch(const std::string& rel) {
    ASSERT_TRUE(os::write_atomic(ws_ + "/" + rel, "x", {.create_parents = true}).ok());
  }
  // With make_dir false, the pointer names a snapshot whose directory is missing.
  void activate(const std::string& id, bool make_dir) {
    if (make_dir) {
      ASSERT_TRUE(os::create_dirs(w::snapshot_dir(ws_, id)).ok());
    }
    ASSERT_TRUE(w::write_current_pointer(ws_, id).ok());
  }
  std::string ws_;
};

TEST_F(ArtifactPaths, FileNamesAndDefaults) {
  EXPECT_EQ(ap::default_relative_path(ArtifactFile::DocTreeCache), ".vellix/doc_tree-cache.vx");
  EXPECT_EQ(ap::file_name(ArtifactFile::QualityDashboard), "quality-dashboard.vx");
  // Doubled slashes and an inner "." drop out of the comparison, but a leading "." counts and an
  // absolute path stays different from a relative one.
  EXPECT_TRUE(ap::same_path_components(".vellix/graph.vx", ".vellix//graph.vx"));
  EXPECT_TRUE(ap::same_path_components(".vellix/./graph.vx", ".vellix/graph.vx"));
  EXPECT_FALSE(ap::same_path_components("./.vellix/graph.vx", ".vellix/graph.vx"));
  EXPECT_FALSE(ap::same_path_components("/ws/.vellix/graph.vx", ".vellix/graph.vx"));
}

TEST_F(ArtifactPaths, NoPointerFallsBackEvenWhenMissing) {
  // The workspace is empty, so the returned path names a file that does not exist; finding that
  // out is left to whoever opens it.
  EXPECT_EQ(ap::resolve_artifact_path(ws_, ArtifactFile::Graph), ws_ + "/.vellix/graph.vx");
  EXPECT_FALSE(ap::current_snapshot_dir(ws_).has_value());
}

TEST_F(ArtifactPaths, ActiveSnapshotWins) {
  activate("s1", true);
  // No search.vx was written there: an existing snapshot directory is enough.
  EXPECT_EQ(ap::resolve_artifact_path(ws_, ArtifactFile::Search), w::snapshot_dir(ws_, "s1") + "/search.vx");
  // The default relative path given explicitly resolves like no explicit path.
  touch(".vellix/graph.vx");
  EXPECT_EQ(ap::resolve_artifact_path(ws_, ArtifactFile::Graph, ".vellix/graph.vx"),
            w::snapshot_dir(ws_, "s1") + "/graph.vx");
  // An absolute path to the same file is not the default path and is returned as given.
  EXPECT_EQ(ap::resolve_artifact_path(ws_, ArtifactFile::Graph, ws_ + "/.vellix/graph.vx"), ws_ + "/.vellix/graph.vx");
}

TEST_F(ArtifactPaths, DeletedSnapshotOrDamagedPointerFallsBack) {
  activate("gone", false);
  EXPECT_EQ(ap::resolve_artifact_path(ws_, ArtifactFile::Search), ws_ + "/.vellix/search.vx");
  activate("s1", true);
  auto bytes = os::read_file(w::current_pointer_path(ws_), 4096).value();
  // The directory of s1 exists here, so the fallback comes from the flipped bit in the pointer and
  // not from a missing snapshot.
  bytes.back() ^= 1;
  ASSERT_TRUE(os::write_atomic(w::current_pointer_path(ws_), bytes).ok());
  EXPECT_EQ(ap::resolve_artifact_path(ws_, ArtifactFile::Search), ws_ + "/.vellix/search.vx");
}

TEST_F(ArtifactPaths, ExplicitRelativePathThatExistsWins) {
  activate("s1", true);
  touch("other/graph.vx");
  // A relative path is taken from the workspace, not from the process's working directory.
  EXPECT_EQ(ap::resolve_artifact_path(ws_, ArtifactFile::Graph, "other/graph.vx"), ws_ + "/other/graph.vx");
  // An explicit path that does not exist is dropped in favour of the active snapshot.
  EXPECT_EQ(ap::resolve_artifact_path(ws_, ArtifactFile::Graph, "missing/graph.vx"),
            w::snapshot_dir(ws_, "s1") + "/graph.vx");
}

}  // namespace
