// os::beneath — resolution below a directory (see beneath.hpp).
#include "base/os/beneath.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "base/os/path.hpp"

namespace vellix::os {

BeneathOpen open_beneath(int dirfd, std::string_view rel, std::uint64_t flags) {
  const std::string name = rel.empty() ? std::string(".") : std::string(rel);
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return {fd, false, 0};
  const int e = errno;
  return {fd, e == EXDEV || e == ENOSYS || e == EPERM || e == EINVAL || e == E2BIG, e};
}

Result<BeneathDir, Error> BeneathDir::open_root(const std::string& path) {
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
  const BeneathOpen opened = open_beneath(fd_, rel, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (opened.fd < 0) {
    errno = opened.error;
    return Err(last_os_error());
  }
  return BeneathDir(static_cast<int>(opened.fd));
}

Result<FileInfo, Error> BeneathDir::stat_entry(std::string_view name) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return Err(refusal(Error::Kind::InvalidInput, "not a directory entry name"));
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(last_os_error());
  return file_info_of(st);
}

}  // namespace vellix::os
