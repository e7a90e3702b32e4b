// os::beneath: a directory reached below a root without leaving it, as RootDir reaches files
// (openat2 with RESOLVE_BENEATH, links inside followed, no magic links), kept open so that many
// status queries of its own entries cost one call each instead of one resolution of the whole
// path each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // The directory that is this one's own entry `name` (one component, one lookup); fails when the
  // entry is a link or no directory.
  Result<BeneathDir, Error> open_child(std::string_view name) const;

 private:
  explicit BeneathDir(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The directories along one path below a top directory, held open while a pass over paths in
// walk order moves through them: reaching the next path's directory opens only the components it
// does not share with the last one, each by one lookup relative to the one before, where
// BeneathDir::open_dir resolves the whole path every time. A component that is a link is not
// followed: such a directory is not reached this way (open_dir still reaches it).
class BeneathDirChain {
 public:
  explicit BeneathDirChain(const BeneathDir& top) : top_(top) {}
  // The directory `rel` ('/'-separated components; empty for the top itself), or null when a
  // component is a link, missing, unreadable, empty, "." or "..". Valid until the next call.
  const BeneathDir* reach(std::string_view rel);

 private:
  const BeneathDir& top_;
  std::vector<std::pair<std::string, BeneathDir>> chain_;  // each the one before's child
  std::string unreached_;                                  // the last path that could not be reached
  bool has_unreached_ = false;
};

}  // namespace vellix::os
