// The built `vellix` program end to end: exit statuses that the process entry and the
// dispatcher decide, with both streams flushed before the process ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace dispatch_e2e_test {

using vellix::testing::ProgramRun;

ProgramRun vellix(const std::vector<std::string>& words, const std::string& cwd) {
  return vellix::testing::run_vellix(words, cwd);
}

TEST(VellixProgram, ExitStatuses) {
  vellix::testing::TempDir empty;
  const ProgramRun help = vellix({"--help"}, empty.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Standalone dependency graph analyzer\n", 0), 0u);
  const ProgramRun version = vellix({"--version"}, empty.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vellix ", 0), 0u);

  const ProgramRun bare = vellix({}, empty.path());
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, help.out);
  const ProgramRun bogus = vellix({"bogus"}, empty.path());
  EXPECT_EQ(bogus.status, 2);
  EXPECT_EQ(bogus.out, "");
  EXPECT_FALSE(bogus.err.empty());

  const ProgramRun unresolved = vellix({"--workspace", "/no/such/dir", "stats"}, empty.path());
  EXPECT_EQ(unresolved.status, 1);
  EXPECT_EQ(unresolved.out, "");
  EXPECT_EQ(unresolved.err, "Error: cannot resolve workspace path: No such file or directory\n");

  // A workspace that names a file passes the dispatcher; the handler decides what it means.
  empty.write("afile", "x");
  const ProgramRun file_root = vellix({"--workspace", "afile", "update", "--dry-run"}, empty.path());
  EXPECT_EQ(file_root.err.find("cannot resolve workspace path"), std::string::npos);
}

}  // namespace dispatch_e2e_test
