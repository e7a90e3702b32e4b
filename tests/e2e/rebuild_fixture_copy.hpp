// A copy of tests/fixtures/rebuild/basic for tests that rebuild it again and again and compare
// what the snapshots hold.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "e2e/snapshot_payloads.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace vellix::testing {

// The fixture copied to "ws" in a directory of its own, the path canonical (so that the paths the
// program prints are the ones the test builds), without its settings file (vellix.toml, which
// holds a redaction rule) unless `with_settings`.
class RebuildFixtureCopy {
 public:
  explicit RebuildFixtureCopy(bool with_settings = false)
      : root_(os::canonicalize(dir_.path()).value_or(dir_.path()) + "/ws") {
    std::filesystem::copy(std::string(VELLIX_FIXTURES_DIR) + "/rebuild/basic", root_,
                          std::filesystem::copy_options::recursive);
    if (!with_settings) {
      EXPECT_TRUE(os::remove_file(root_ + "/vellix.toml").ok());
    }
  }

  const std::string& root() const { return root_; }
  // `vellix rebuild` with `words` after it, run in the copy; it is expected to succeed.
  ProgramRun rebuild(std::vector<std::string> words = {}) const {
    words.insert(words.begin(), "rebuild");
    ProgramRun r = run_vellix(words, root_);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  std::string active_snapshot() const { return active_snapshot_dir(root_); }

 private:
  TempDir dir_;
  std::string root_;
};

}  // namespace vellix::testing
