// Runs `git` on a test's temporary repository with a fixed identity and no outside configuration
// (no system or global config, no signing), failing the test when git cannot run or fails.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/process.hpp"

namespace vellix::testing {

inline void run_git(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{
      "git", "-c", "user.name=t", "-c", "user.email=t@example.invalid", "-c", "commit.gpgsign=false", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  os::SpawnOptions options;
  options.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  auto r = os::run_process(argv, options);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->success()) << r->err;
}

}  // namespace vellix::testing
