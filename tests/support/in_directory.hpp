// Runs a test body in another current directory and returns to where it was, for code that reads
// the process's current directory (the MCP server's workspace).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "base/os/env.hpp"

namespace vellix::testing {

class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : saved_(os::current_dir().value_or("/")) {
    EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
  }
  ~InDirectory() { EXPECT_EQ(::chdir(saved_.c_str()), 0); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string saved_;
};

}  // namespace vellix::testing
