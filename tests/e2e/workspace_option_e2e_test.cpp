// The built `vellix` run from a directory without generated data, with `--workspace` naming a
// rebuilt copy of tests/fixtures/rebuild/basic: every default artifact path of the grammar
// (`--graph`, `--index`, `--index-dir`, `--catalog`, `--baseline`) means the workspace's data,
// while a typed relative `--graph` is still taken from the current directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace workspace_option_e2e_test {

namespace fs = std::filesystem;
using vellix::testing::ProgramRun;
using vellix::testing::run_vellix;
using vellix::testing::TempDir;

class WorkspaceOptionE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string base = vellix::os::canonicalize(dir_->path()).value_or(dir_->path());
    root_ = base + "/ws";
    elsewhere_ = base + "/elsewhere";
    fs::copy(std::string(VELLIX_FIXTURES_DIR) + "/rebuild/basic", root_, fs::copy_options::recursive);
    fs::create_directories(elsewhere_);
    for (const std::vector<std::string>& setup : std::vector<std::vector<std::string>>{
             {"rebuild"}, {"feature-catalog", "init"}, {"check-quality", "--write-baseline"}}) {
      const ProgramRun r = in_elsewhere(setup);
      ASSERT_EQ(r.status, 0) << setup.front() << ": " << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static ProgramRun in_elsewhere(std::vector<std::string> words) {
    words.insert(words.begin(), {"--workspace", root_});
    return run_vellix(words, elsewhere_);
  }

  static TempDir* dir_;
  static std::string root_;
  static std::string elsewhere_;
};

TempDir* WorkspaceOptionE2e::dir_ = nullptr;
std::string WorkspaceOptionE2e::root_;
std::string WorkspaceOptionE2e::elsewhere_;

TEST_F(WorkspaceOptionE2e, DefaultArtifactPathsMeanTheWorkspace) {
  struct Case {
    std::vector<std::string> words;
    std::string in_output;  // a line that only the workspace's data gives
  };
  const std::vector<Case> cases = {
      // --graph, the six reads that once took it from the current directory
      {{"stats"}, "Total nodes: 13\n"},
      {{"deps", "app"}, "  [ fn] app::greet\n"},
      {{"rdeps", "app::greet"}, "Reverse dependencies of app::greet"},
      {{"list", "--kind", "crate"}, "  crate::app\n"},
      {{"export", "--format", "markdown"}, "crate::app"},
      {{"features"}, "Feature Status Report\n"},
      // --graph of the handlers that always joined it to the workspace
      {{"reachability", "app::greet"}, "app::greet"},
      {{"layers", "init", "--single-layer", "all", "--dry-run"}, "crate"},
      // --index-dir, --index
      {{"search", "guide"}, "docs/guide.md"},
      {{"context-pack", "--query", "guide"}, "Subject: query guide\n"},
      {{"chunk-health"}, "Chunk Health\n"},
      {{"doc-tree", "search", "guide"}, "docs/guide.md"},
      // --catalog, --baseline
      {{"feature-catalog", "check"}, root_ + "/.vellix/registries/features.vx"},
      {{"check-quality"}, "Baseline: .vellix/registries/quality-baseline.vx\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = in_elsewhere(c.words);
    EXPECT_EQ(r.status, 0) << c.words.front() << ": " << r.err;
    EXPECT_NE(r.out.find(c.in_output), std::string::npos) << c.words.front() << ":\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("No such file"), std::string::npos) << c.words.front() << ": " << r.err;
  }
}

TEST_F(WorkspaceOptionE2e, TypedGraphIsTakenFromTheCurrentDirectory) {
  const ProgramRun r = in_elsewhere({"stats", "--graph", "other/graph.vx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error loading graph from other/graph.vx: No such file or directory\n"
            "Run `vellix rebuild` first to generate the graph.\n");
}

}  // namespace workspace_option_e2e_test
