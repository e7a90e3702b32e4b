// os::beneath: paths resolved below a directory without leaving it (openat2 with RESOLVE_BENEATH,
// links inside followed, no magic links), shared by RootDir and BeneathDir.
//
// A BeneathDir is a directory reached that way, kept open so that many status queries of its own
// entries cost one call each instead of one resolution of the whole path each.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/os/error.hpp"
#include "base/os/fs.hpp"
#include "base/result.hpp"

namespace vellix::os {

// openat2 of `rel` below the directory `dirfd`: no step out of it and no magic links. `fallback`
// when the kernel cannot answer that way: EXDEV, the path would leave the root or meets an
// absolute link, which confine() resolves and may still find inside; the others, no openat2 here
// (an old kernel, a filter). `error` is the errno of a failed open.
struct BeneathOpen {
  long fd = -1;
  bool fallback = false;
  int error = 0;
};
BeneathOpen open_beneath(int dirfd, std::string_view rel, std::uint64_t flags);

// The FileInfo of a stat(2) result.
FileInfo file_info_of(const struct stat& st);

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
