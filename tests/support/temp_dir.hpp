// A fresh temporary directory per test, removed (without following links) afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/os/fs.hpp"

namespace vellix::testing {

class TempDir {
 public:
  TempDir() {
    auto d = os::make_temp_dir("vellix-test-");
    if (!d) ADD_FAILURE() << "cannot create a temporary directory: " << d.error().message;
    path_ = d.value_or("");
  }
  ~TempDir() {
    if (!path_.empty()) (void)os::remove_tree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
  // Writes a file (creating parent directories); fails the test on error.
  void write(std::string_view rel, std::string_view content) const {
    auto r = os::write_atomic(*this / rel, content, {.create_parents = true});
    if (!r) ADD_FAILURE() << "cannot write " << rel << ": " << r.error().message;
  }

 private:
  std::string path_;
};

}  // namespace vellix::testing
