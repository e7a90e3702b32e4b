// The built `vellix` program on a small Cargo workspace: a package reached only as a path
// dependency is analysed like a member, and an integration test whose function shares its name
// with a library function is an entity of its own that the graph questions find.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace cargo_workspace_e2e_test {

using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// Builds a small two-package Cargo tree on disk, runs the real program in it and checks the
// printed text. The constructor writes the manifests and sources before the test body starts, and
// `vellix` runs each command with that tree as its working directory. The rebuild has to come
// first, because the list, affected-tests and blast-radius commands after it ask about the graph
// of these sources.
class CargoWorkspaceE2e : public ::testing::Test {
 protected:
  CargoWorkspaceE2e() {
    // Only crates/app is a member, so libs/util can come in through nothing but the path in app's
    // manifest.
    ws_.write("Cargo.toml", "[workspace]\nmembers = [\"crates/app\"]\n");
    ws_.write("crates/app/Cargo.toml",
              "[package]\nname = \"app\"\n[dependencies]\nutil = { path = \"../../libs/util\" }\n");
    ws_.write("crates/app/src/lib.rs", "pub fn run() -> u32 {\n    util::helper()\n}\n");
    ws_.write("crates/app/tests/it.rs", "#[test]\nfn run() {\n    let v = app::run();\n    assert_eq!(v, 1);\n}\n");
    ws_.write("libs/util/Cargo.toml", "[package]\nname = \"util\"\n");
    ws_.write("libs/util/src/lib.rs", "pub fn helper() -> u32 {\n    1\n}\n");
  }
  ProgramRun vellix(const std::vector<std::string>& words) const {
    return vellix::testing::run_vellix(words, ws_.path());
  }

  TempDir ws_;
};

TEST_F(CargoWorkspaceE2e, PathDependencyAndIntegrationTestAreInTheGraph) {
  const ProgramRun rebuild = vellix({"rebuild"});
  ASSERT_EQ(rebuild.status, 0) << rebuild.err;
  // The total of 2 is the 1 member (app) plus the 1 path dependency (util).
  EXPECT_NE(rebuild.err.find("\nCargo packages: 2 (1 members, 0 from crates/tools/apps, 1 path dependencies; 0 left "
                             "out: outside the workspace or excluded)\n"),
            std::string::npos)
      << rebuild.err;

  const ProgramRun tests = vellix({"list", "--kind", "test", "--no-stale-warning"});
  EXPECT_EQ(tests.status, 0) << tests.err;
  // The `test-it` part of the id keeps this function apart from the library's `app::run`, which
  // the function list must still hold.
  EXPECT_NE(tests.out.find("  app::test-it::run\n    crates/app/tests/it.rs:2\n"), std::string::npos) << tests.out;
  const ProgramRun functions = vellix({"list", "--kind", "function", "--no-stale-warning"});
  EXPECT_NE(functions.out.find("  app::run\n"), std::string::npos) << functions.out;
  EXPECT_NE(functions.out.find("  util::helper\n"), std::string::npos) << functions.out;

  const ProgramRun affected = vellix({"affected-tests", "--files", "crates/app/src/lib.rs", "--no-stale-warning"});
  EXPECT_EQ(affected.status, 0) << affected.err;
  EXPECT_NE(affected.out.find("app::test-it::run"), std::string::npos) << affected.out;

  // The only caller of `util::helper` is in the other package, so finding `app::run` needs a call
  // edge that crosses packages.
  const ProgramRun blast = vellix({"blast-radius", "util::helper", "--no-stale-warning"});
  EXPECT_EQ(blast.status, 0) << blast.err;
  EXPECT_NE(blast.out.find("app::run"), std::string::npos) << blast.out;
}

}  // namespace cargo_workspace_e2e_test
