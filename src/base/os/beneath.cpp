// os::beneath — resolution below a directory (see beneath.hpp).
#include "base/os/beneath.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/os/path.hpp"

namespace vellix::os {

namespace {

// Judges the entry itself, since stat_entry does not follow links: a link comes out as Symlink,
// and a socket, FIFO or device as Other.
FileKind kind_of_entry(mode_t m) {
  if (S_ISREG(m)) return FileKind::File;
  if (S_ISDIR(m)) return FileKind::Dir;
  if (S_ISLNK(m)) return FileKind::Symlink;
  return FileKind::Other;
}

}  // namespace

Result<BeneathDir, Error> BeneathDir::open_root(const std::string& path) {
  // O_PATH needs no read permission on the directory; the descriptor serves only as a base for
  // lookups and status queries.
  int fd;
  do fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(last_os_error());
  return BeneathDir(fd);
}

BeneathDir& BeneathDir::operator=(BeneathDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

BeneathDir::~BeneathDir() {
  if (fd_ >= 0) ::close(fd_);
}

Result<BeneathDir, Error> BeneathDir::open_dir(std::string_view rel) const {
  if (rel.find('\0') != std::string_view::npos || !check_relative_path(rel))
    return Err(refusal(Error::Kind::InvalidInput, "not a relative path below the directory"));
  // There is no second way here when openat2 cannot resolve the path: its errno goes straight to
  // the caller.
  const long fd = openat2_beneath(fd_, rel, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(last_os_error());
  return BeneathDir(static_cast<int>(fd));
}

Result<FileInfo, Error> BeneathDir::stat_entry(std::string_view name) const {
  // A slash or ".." would lead the lookup out of this directory, and a NUL byte would cut the name
  // short in c_str().
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return Err(refusal(Error::Kind::InvalidInput, "not a directory entry name"));
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(last_os_error());
  FileInfo info;
  info.kind = kind_of_entry(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  info.mtime_nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  info.mode = st.st_mode;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.ctime_seconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  info.ctime_nanos = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  return info;
}

Result<BeneathDir, Error> BeneathDir::open_child(std::string_view name) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return Err(refusal(Error::Kind::InvalidInput, "not a directory entry name"));
  const std::string entry(name);
  int fd;
  // O_DIRECTORY with O_NOFOLLOW refuses a link itself (ENOTDIR) rather than opening it.
  do fd = ::openat(fd_, entry.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(last_os_error());
  return BeneathDir(fd);
}

// Walks from the deepest held directory that still fits. With "a" and "a/b" held, "a/c" drops
// "a/b" and opens only "c" below "a".
const BeneathDir* BeneathDirChain::reach(std::string_view rel) {
  if (rel.empty()) return &top_;
  // Only the latest failure is remembered, and it is not tried again, even if the directory has
  // appeared since.
  if (has_unreached_ && rel == unreached_) return nullptr;
  // Keep the held directories that are `rel` or lie above it.
  while (!chain_.empty()) {
    const std::string& held = chain_.back().first;
    // The '/' test keeps a held "a" from passing as a parent of "ab".
    if (rel == held || (rel.size() > held.size() && rel.starts_with(held) && rel[held.size()] == '/')) break;
    chain_.pop_back();
  }
  if (!chain_.empty() && chain_.back().first.size() == rel.size()) return &chain_.back().second;
  std::size_t at = chain_.empty() ? 0 : chain_.back().first.size() + 1;
  // With <=, a trailing slash still gives a last, empty component: "a/" reaches at = 2, and
  // open_child refuses the empty name.
  while (at <= rel.size()) {
    std::size_t slash = rel.find('/', at);
    if (slash == std::string_view::npos) slash = rel.size();
    // Taken afresh in each round, because emplace_back below may move the held directories.
    const BeneathDir& from = chain_.empty() ? top_ : chain_.back().second;
    auto child = from.open_child(rel.substr(at, slash - at));
    // Directories opened before the failing component stay held and can serve the next path.
    if (!child) {
      unreached_.assign(rel);
      has_unreached_ = true;
      return nullptr;
    }
    chain_.emplace_back(std::string(rel.substr(0, slash)), std::move(child).value());
    at = slash + 1;
  }
  return &chain_.back().second;
}

}  // namespace vellix::os
