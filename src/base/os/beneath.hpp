// os::beneath: a directory reached below a root without leaving it, as RootDir reaches files
// (openat2 with RESOLVE_BENEATH, links inside followed, no magic links), kept open so that many
// status queries of its own entries cost one call each instead of one resolution of the whole
// path each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/os/error.hpp"
#include "base/os/fs.hpp"
#include "base/result.hpp"

namespace vellix::os {

class BeneathDir {
 public:
  // The directory at `path` itself, as the root that later directories are reached below.
  static Result<BeneathDir, Error> open_root(const std::string& path);
  BeneathDir(BeneathDir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  BeneathDir& operator=(BeneathDir&& other) noexcept;
  BeneathDir(const BeneathDir&) = delete;
  BeneathDir& operator=(const BeneathDir&) = delete;
  ~BeneathDir();

  // The directory `rel` below this one, reached as RootDir::stat_file reaches a file. Fails where
  // the kernel cannot resolve the path beneath by itself (RootDir::stat_file still answers then).
  Result<BeneathDir, Error> open_dir(std::string_view rel) const;
  // The status of this directory's own entry `name` (one component; a link is not followed).
  Result<FileInfo, Error> stat_entry(std::string_view name) const;

 private:
  explicit BeneathDir(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vellix::os
