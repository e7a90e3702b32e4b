/*
 * Reads, maps, lists, creates and replaces files and directories through Linux system calls and
 * turns their failures into Error values. File reads open without blocking, check the open
 * descriptor with fstat and only then read. While a recording is alive, queries such as stat,
 * read_file and list_dir also note their question and answer in the access log, whereas helpers
 * such as stat_unlogged and list_dir_impl leave that to their callers. Atomic writes fill a
 * temporary in the target's own directory and rename it over the target, so a reader finds either
 * the old content or the new.
 */
#include "base/os/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/os/access_hooks.hpp"
#include "base/os/mapped_guard.hpp"
#include "base/os/path.hpp"

namespace vellix::os {

namespace {

FileKind kind_of_mode(mode_t m) {
  if (S_ISREG(m)) return FileKind::File;
  if (S_ISDIR(m)) return FileKind::Dir;
  if (S_ISLNK(m)) return FileKind::Symlink;
  return FileKind::Other;
}

// Closes a descriptor on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Gives the descriptor up to the caller, who must close it from then on; the destructor then
  // sees -1 and does nothing.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Adds O_CLOEXEC to each open, so that a child program does not inherit the descriptor, and starts
// again when a signal interrupts the call. On failure it returns a negative value with errno still
// set for last_os_error().
int retry_open(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

Status<Error> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error());
    }
    // write may take fewer bytes than it was given, so the loop goes on with the rest. After a
    // failure, the part already written stays in the file.
    data.remove_prefix(std::size_t(n));
  }
  return ok_unit();
}

// Splits at the last slash: "a/b" gives "a" and "b", "b" gives "." and "b", "/b" gives "/" and
// "b". A path that ends in a slash gives an empty name, which callers test for.
std::pair<std::string, std::string> split_parent(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

void fill_walk_entry(WalkEntry& entry, const std::string& dir_path, const std::string& rel, const DirEntry& e,
                     std::size_t depth) {
  entry.path = join(dir_path, e.name);
  entry.rel = rel.empty() ? e.name : rel + "/" + e.name;
  // The name is a view into this entry's own rel, so it has to be set after rel and stands only as
  // long as rel is unchanged.
  entry.name = std::string_view(entry.rel).substr(entry.rel.size() - e.name.size());
  entry.kind = e.kind;
  entry.depth = depth;
}

namespace {

FileInfo file_info_of(const struct stat& st) {
  // The values are matched to the fields by position, so their order must follow FileInfo's
  // declaration; device and inode have the same type here, and swapping them would still compile.
  return FileInfo{kind_of_mode(st.st_mode),
                  std::uint64_t(st.st_size),
                  std::int64_t(st.st_mtim.tv_sec),
                  std::uint32_t(st.st_mtim.tv_nsec),
                  st.st_mode,
                  std::uint64_t(st.st_dev),
                  std::uint64_t(st.st_ino),
                  std::int64_t(st.st_ctim.tv_sec),
                  std::uint32_t(st.st_ctim.tv_nsec)};
}

// ---- What the access log notes (see access_log.hpp) ----

int noted_error(const Error& e) { return e.code != 0 ? e.code : -1; }

// A file modified this recently before it was read may have changed within the same tick.
constexpr std::int64_t kRacySeconds = 2;

void note_status(const std::string& path, bool follow, const Result<FileInfo, Error>& answer) {
  // Success is noted with error 0. A refusal that carries no errno is therefore noted as -1 by
  // noted_error, or it would look like a success.
  access_log::detail::note(answer.ok()
                               ? access_log::status_answer(path, follow, 0, static_cast<std::uint8_t>(answer->kind),
                                                           answer->size, answer->mode)
                               : access_log::status_answer(path, follow, noted_error(answer.error()), 0, 0, 0));
}

void note_listing(const std::string& path, bool follow, const Result<std::vector<DirEntry>, Error>& answer) {
  access_log::ListingDigest digest;
  if (answer.ok()) {
    // Feeds the entries in the order of the listing, which list_dir_impl has sorted by name. A
    // failed listing adds no entries and is told apart by its error.
    for (const DirEntry& e : *answer) digest.add(e.name, static_cast<std::uint8_t>(e.kind));
  }
  access_log::detail::note(digest.answer(path, follow, answer.ok() ? 0 : noted_error(answer.error())));
}

// Notes a successful read: length and digest describe the bytes, and the remaining fields the file
// as it was when opened. Those times and the device and inode are what a later check can compare
// without reading the file again. Without a read_at argument, the time of this call is used.
void note_read(const std::string& path, bool follow, const FileInfo& opened, std::uint64_t length, std::uint64_t digest,
               std::int64_t read_at = static_cast<std::int64_t>(std::time(nullptr))) {
  access_log::Access a;
  a.query = access_log::Query::Read;
  a.follow = follow;
  a.subject = path;
  a.length = length;
  a.digest = digest;
  a.mtime_seconds = opened.mtime_seconds;
  a.mtime_nanos = opened.mtime_nanos;
  a.ctime_seconds = opened.ctime_seconds;
  a.ctime_nanos = opened.ctime_nanos;
  a.device = opened.device;
  a.inode = opened.inode;
  a.read_at = read_at;
  access_log::detail::note(std::move(a));
}

// Asks without noting, for callers that note the answer themselves or must leave the log alone.
Result<FileInfo, Error> stat_unlogged(const std::string& path, bool follow_symlinks) {
  struct stat st {};
  int rc = follow_symlinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return Err(last_os_error());
  return file_info_of(st);
}

}  // namespace

Result<FileInfo, Error> stat(const std::string& path, bool follow_symlinks) {
  Result<FileInfo, Error> answer = stat_unlogged(path, follow_symlinks);
  if (access_log::recording()) note_status(path, follow_symlinks, answer);
  return answer;
}

// Does not follow links, so a dangling link exists. Any failure counts as absence, also one such
// as EACCES, where the path may well be there.
bool exists(const std::string& path) { return stat(path, false).ok(); }

bool is_regular_file(const std::string& path, bool follow_symlinks) {
  auto s = stat(path, follow_symlinks);
  return s.ok() && s->kind == FileKind::File;
}

bool is_directory(const std::string& path, bool follow_symlinks) {
  auto s = stat(path, follow_symlinks);
  return s.ok() && s->kind == FileKind::Dir;
}

// A yes means only that open(2) succeeded, which it also does for a readable directory. The log
// has no form for such a probe, so a recording that meets one is marked as unsupported.
bool can_open_for_reading(const std::string& path) {
  if (access_log::recording()) access_log::detail::note_unsupported();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool is_symlink(const std::string& path) {
  auto s = stat(path, false);
  return s.ok() && s->kind == FileKind::Symlink;
}

namespace {

// Opens a file for reading and checks that it is a regular file. O_NONBLOCK keeps open(2) from
// waiting for a writer on a FIFO; the type check then refuses it before any read.
Result<int, Error> open_regular(const std::string& path, bool follow_symlinks, struct stat& st) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (follow_symlinks ? 0 : O_NOFOLLOW);
  // The guard closes the descriptor on each refusal below; only the successful return releases it
  // to the caller.
  Fd fd(retry_open(path.c_str(), flags));
  if (fd.fd < 0) {
    if (errno == ELOOP && !follow_symlinks) return Err(refusal(Error::Kind::NotRegular, "is a symbolic link"));
    return Err(last_os_error());
  }
  // Asks the open descriptor and not the path, so the type and size belong to the very file that
  // will be read, even if the path is replaced meanwhile.
  if (::fstat(fd.fd, &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(refusal(Error::Kind::NotRegular, "not a regular file"));
  return fd.release();
}

Error too_large_error(std::uint64_t size, std::uint64_t max_bytes) {
  Error e = refusal(Error::Kind::TooLarge, fmt::format("file is {} bytes, above the {} byte limit", size, max_bytes));
  // Gives the refusal an errno as well, so the log notes EFBIG for it and not -1. The kind stays
  // TooLarge, so the errno tests of Error, such as not_found(), do not match it.
  e.code = EFBIG;
  e.size = size;
  e.limit = max_bytes;
  return e;
}

// Reads to the end of the file, or fails once more than max_bytes have been read; the sink only
// ever sees bytes within the cap.
Result<std::uint64_t, Error> stream_fd(int fd, std::span<char> buffer, const ChunkSink& sink,
                                       std::uint64_t max_bytes = UINT64_MAX) {
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error());
    }
    if (n == 0) return total;
    // total never exceeds max_bytes, so the subtraction cannot wrap, whereas total + n could. With
    // a cap of 10 and chunks of 4, 4 and 3, the third is refused since 3 > 10 - 8; the error then
    // reports 11 bytes and the sink has seen 8.
    if (std::uint64_t(n) > max_bytes - total) return Err(too_large_error(total + std::uint64_t(n), max_bytes));
    sink(std::string_view(buffer.data(), std::size_t(n)));
    total += std::uint64_t(n);
  }
}

Error empty_buffer() { return refusal(Error::Kind::InvalidInput, "read buffer is empty"); }

}  // namespace

namespace {

// Reads the whole file into a string and leaves the status as opened in st. On success st is
// filled and can be noted with the bytes; after a failed open it may hold nothing of use.
Result<std::string, Error> read_file_unlogged(const std::string& path, std::size_t max_bytes, ReadOptions options,
                                              struct stat& st) {
  auto opened = open_regular(path, options.follow_symlinks, st);
  if (!opened) return Err(std::move(opened).error());
  Fd fd(*opened);
  auto too_large = [&](std::uint64_t size) { return Err(too_large_error(size, max_bytes)); };
  // Refuses by the reported size before allocating anything. The checks inside and after the loop
  // are still needed for files that hold more than fstat said.
  if (std::uint64_t(st.st_size) > max_bytes) return too_large(std::uint64_t(st.st_size));
  std::string out;
  // One byte more than the reported size leaves room for the read that finds the end: for a
  // 100-byte file the buffer has 101, the first read fills 100 and the second returns 0, with no
  // need to grow.
  out.resize(std::min<std::uint64_t>(std::uint64_t(st.st_size), max_bytes) + 1);
  std::size_t used = 0;
  for (;;) {
    // The buffer is full before the end was seen, so the file is longer than its reported size, as
    // files under /proc are, which report 0. The buffer at least doubles, starting from 4096, up
    // to one byte past the cap; that byte is what shows the cap was passed.
    if (used == out.size()) {
      if (used > max_bytes) return too_large(used);
      out.resize(std::min(max_bytes + 1, std::max<std::size_t>(used * 2, 4096)));
    }
    ssize_t n = ::read(fd.fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error());
    }
    if (n == 0) break;
    used += std::size_t(n);
  }
  if (used > max_bytes) return too_large(used);  // the file grew while being read
  out.resize(used);
  return out;
}

Result<std::uint64_t, Error> read_file_chunked_unlogged(const std::string& path, std::span<char> buffer,
                                                        const ChunkSink& sink, ReadOptions options, struct stat& st) {
  auto opened = open_regular(path, options.follow_symlinks, st);
  if (!opened) return Err(std::move(opened).error());
  Fd fd(*opened);
  // A file already over the cap is refused before the sink sees anything; one that grows past it
  // while being read fails in stream_fd, after the sink has taken some chunks.
  if (std::uint64_t(st.st_size) > options.max_bytes)
    return Err(too_large_error(std::uint64_t(st.st_size), options.max_bytes));
  return stream_fd(fd.fd, buffer, sink, options.max_bytes);
}

}  // namespace

Result<std::string, Error> read_file(const std::string& path, std::size_t max_bytes, ReadOptions options) {
  struct stat st {};
  Result<std::string, Error> read = read_file_unlogged(path, max_bytes, options, st);
  if (access_log::recording()) {
    if (read.ok()) {
      note_read(path, options.follow_symlinks, file_info_of(st), read->size(), hash::fnv1a64(*read));
    } else {
      // A failed read is noted as a status question, asked anew: the log then holds the kind, size
      // and mode of the path, or the errno that stat gives, and not the read's own error.
      note_status(path, options.follow_symlinks, stat_unlogged(path, options.follow_symlinks));
    }
  }
  return read;
}

// Like read_file, but also returns the status as opened, the digest and the clock, whether or not
// a recording is alive. With these a caller can later judge the bytes by settled_at_read and note
// them again through note_known_read.
Result<KnownRead, Error> read_file_known(const std::string& path, std::size_t max_bytes, ReadOptions options) {
  struct stat st {};
  // The clock is read before the file is opened: a write between the two then counts as after it.
  const auto read_at = static_cast<std::int64_t>(std::time(nullptr));
  Result<std::string, Error> read = read_file_unlogged(path, max_bytes, options, st);
  if (!read.ok()) {
    if (access_log::recording())
      note_status(path, options.follow_symlinks, stat_unlogged(path, options.follow_symlinks));
    return Err(std::move(read).error());
  }
  KnownRead known{std::move(*read), file_info_of(st), 0, read_at};
  // Hashed from known.bytes, since the string has been moved out of read by now.
  known.digest = hash::fnv1a64(known.bytes);
  if (access_log::recording())
    note_read(path, options.follow_symlinks, known.info, known.bytes.size(), known.digest, read_at);
  return known;
}

bool settled_at_read(const FileInfo& info, std::int64_t read_at) {
  // With 2 racy seconds, a file modified at 100 is settled for a read at 103 but not for one at
  // 102. The sum is made in 128 bits because a file may carry any modification time, and one near
  // the 64-bit limit would overflow.
  return static_cast<__int128>(info.mtime_seconds) + kRacySeconds < read_at;
}

Result<FileInfo, Error> stat_unnoted(const std::string& path, bool follow_symlinks) {
  return stat_unlogged(path, follow_symlinks);
}

// Notes a read that took place earlier, with the status and clock of that time. The clock must be
// the one of the real read: a later one would make a recently modified file look settled.
void note_known_read(const std::string& path, bool follow_symlinks, const FileInfo& info, std::uint64_t length,
                     std::uint64_t digest, std::int64_t read_at) {
  if (access_log::recording()) note_read(path, follow_symlinks, info, length, digest, read_at);
}

Result<std::uint64_t, Error> read_file_chunked(const std::string& path, std::span<char> buffer, const ChunkSink& sink,
                                               ReadOptions options) {
  // read(2) into an empty buffer returns 0, which stream_fd would take for the end of the file and
  // report as an empty success.
  if (buffer.empty()) return Err(empty_buffer());
  struct stat st {};
  // Without a recording no digest is needed, so the sink is passed on directly and the hashing is
  // saved.
  if (!access_log::recording()) return read_file_chunked_unlogged(path, buffer, sink, options, st);
  hash::Fnv1a64 digest;
  // The digest is built from the same chunks the sink receives, in the same order, so it describes
  // what the caller saw without a second read. The buffer holds one chunk at a time: a sink that
  // needs the bytes later has to copy them.
  auto read = read_file_chunked_unlogged(
      path, buffer,
      [&](std::string_view chunk) {
        digest.update(chunk);
        sink(chunk);
      },
      options, st);
  if (read.ok()) {
    note_read(path, options.follow_symlinks, file_info_of(st), *read, digest.value());
  } else {
    note_status(path, options.follow_symlinks, stat_unlogged(path, options.follow_symlinks));
  }
  return read;
}

Result<RootDir, Error> RootDir::open(const std::string& path) {
  int fd = retry_open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Err(last_os_error());
  // The path is kept beside the descriptor because the fallback of read_file_chunked and stat_file
  // hands it to confine().
  return RootDir(fd, path);
}

RootDir& RootDir::operator=(RootDir&& other) noexcept {
  if (this != &other) {
    // The directory held so far is closed first, or its descriptor would leak; the self-assignment
    // test above keeps this from closing the one about to be kept.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

long openat2_beneath(int dirfd, std::string_view rel, std::uint64_t flags) {
  // An empty rel means the directory itself, which the kernel wants spelled ".". The copy also
  // supplies the terminating NUL a string_view lacks.
  const std::string name = rel.empty() ? std::string(".") : std::string(rel);
  // Zeroed as a whole because openat2, unlike open, checks its arguments strictly: a mode other
  // than 0 without O_CREAT, or an unknown flag, fails with EINVAL.
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

// openat2 of `rel` below the directory `dirfd`: no step out of it and no magic links. `fallback`
// when the kernel cannot answer that way: EXDEV, the path would leave the root or meets an
// absolute link, which confine() resolves and may still find inside; the others, no openat2 here
// (an old kernel, a filter). `error` is the errno of a failed open.
struct BeneathOpen {
  long fd = -1;
  bool fallback = false;
  int error = 0;
};

BeneathOpen open_beneath(int dirfd, std::string_view rel, std::uint64_t flags) {
  const long fd = openat2_beneath(dirfd, rel, flags);
  if (fd >= 0) return {fd, false, 0};
  // Saved at once, since any later call may overwrite errno; the callers put it back before they
  // build the error.
  const int e = errno;
  return {fd, e == EXDEV || e == ENOSYS || e == EPERM || e == EINVAL || e == E2BIG, e};
}

}  // namespace

RootDir::~RootDir() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t, Error> RootDir::read_file_chunked(std::string_view rel, std::span<char> buffer,
                                                        const ChunkSink& sink) const {
  // Marked before any check, so even a refused path leaves the recording incomplete.
  if (access_log::recording()) access_log::detail::note_unsupported();
  if (buffer.empty()) return Err(empty_buffer());
  if (rel.find('\0') != std::string_view::npos)
    return Err(refusal(Error::Kind::InvalidInput, "path contains a NUL byte"));
  if (auto refused = check_relative_path(rel); !refused) return Err(std::move(refused).error());
  const BeneathOpen opened = open_beneath(fd_, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened.fd < 0) {
    if (opened.fallback) {
      // The path-based way: confine() yields a path that is inside the root or refuses, and the
      // ordinary read then opens it by name.
      auto joined = confine(path_, rel);
      if (!joined) return Err(std::move(joined).error());
      return os::read_file_chunked(*joined, buffer, sink);
    }
    errno = opened.error;
    return Err(last_os_error());
  }
  Fd owned(static_cast<int>(opened.fd));
  struct stat st {};
  if (::fstat(owned.fd, &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(refusal(Error::Kind::NotRegular, "not a regular file"));
  return stream_fd(owned.fd, buffer, sink);
}

Result<FileInfo, Error> RootDir::stat_file(std::string_view rel) const {
  if (access_log::recording()) access_log::detail::note_unsupported();
  if (rel.find('\0') != std::string_view::npos)
    return Err(refusal(Error::Kind::InvalidInput, "path contains a NUL byte"));
  if (auto refused = check_relative_path(rel); !refused) return Err(std::move(refused).error());
  // O_PATH opens the file without asking for read permission and without waiting on a FIFO; fstat
  // works on such a descriptor. Links were already resolved by openat2, so the status is that of
  // the target.
  const BeneathOpen opened = open_beneath(fd_, rel, O_PATH | O_CLOEXEC);
  if (opened.fd < 0) {
    if (opened.fallback) {
      auto joined = confine(path_, rel);
      if (!joined) return Err(std::move(joined).error());
      return os::stat(*joined, true);
    }
    errno = opened.error;
    return Err(last_os_error());
  }
  Fd owned(static_cast<int>(opened.fd));
  struct stat st {};
  if (::fstat(owned.fd, &st) != 0) return Err(last_os_error());
  return file_info_of(st);
}

Result<std::pair<FileInfo, std::string>, Error> read_file_tail(const std::string& path, std::size_t n) {
  if (access_log::recording()) access_log::detail::note_unsupported();
  Fd fd(retry_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) return Err(last_os_error());
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(refusal(Error::Kind::NotRegular, "not a regular file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The tail is placed by the size at opening: for 100 bytes and n = 10 it starts at offset 90. A
  // file shorter than n is returned whole, and bytes appended after the fstat are not included.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, n));
  std::string tail(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    const ssize_t r = ::pread(fd.fd, tail.data() + got, want - got, static_cast<off_t>(size - want + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Err(last_os_error());
    // The file shrank after the fstat, so the tail comes back shorter than asked and not as an
    // error.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  tail.resize(got);
  return std::pair<FileInfo, std::string>(file_info_of(st), std::move(tail));
}

namespace {

// Notes a mapping that has already been made or refused and passes it through unchanged. Links are
// not followed, as in MappedFile::open.
Result<MappedFile, Error> map_logged(Result<MappedFile, Error> mapped, const std::string& path) {
  if (!access_log::recording()) return mapped;
  if (mapped.ok()) {
    // Hashing touches each page, so while a recording is alive a mapping costs a read of the whole
    // file, however little of it the caller uses.
    note_read(path, false, mapped->info(), mapped->bytes().size(), hash::fnv1a64(mapped->bytes()));
  } else {
    note_status(path, false, stat_unlogged(path, false));
  }
  return mapped;
}

}  // namespace

Result<MappedFile, Error> MappedFile::open(const std::string& path, std::uint64_t max_bytes) {
  return map_logged(
      [&]() -> Result<MappedFile, Error> {
        Fd fd(retry_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.fd < 0) return Err(last_os_error());
        struct stat st {};
        if (::fstat(fd.fd, &st) != 0) return Err(last_os_error());
        if (!S_ISREG(st.st_mode)) return Err(refusal(Error::Kind::NotRegular, "not a regular file"));
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // The second test matters where size_t is narrower than 64 bits: the cast for mmap would
        // otherwise cut the size down.
        if (size > max_bytes || size > SIZE_MAX)
          return Err(refusal(Error::Kind::TooLarge,
                             fmt::format("file is {} bytes, above the {} byte limit", size, max_bytes)));
        // mmap refuses a length of 0, so an empty file becomes an object without mapping,
        // descriptor or guard.
        if (size == 0) return MappedFile(nullptr, 0, file_info_of(st), -1, -1);
        // Pages come in as they are read: a large mapping that is only partly read costs only that part.
        void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd.fd, 0);
        if (data == MAP_FAILED) return Err(last_os_error());
        const int guard = guard_region(data, static_cast<std::size_t>(size));
        if (guard < 0) {
          ::munmap(data, static_cast<std::size_t>(size));
          // Set by hand after munmap, so the caller gets a definite code for the failed guard and
          // not whatever errno was left behind.
          errno = EMFILE;
          return Err(last_os_error());
        }
        // The descriptor stays open for the life of the mapping, because read_part reads through
        // it.
        return MappedFile(data, static_cast<std::size_t>(size), file_info_of(st), fd.release(), guard);
      }(),
      path);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), info_(other.info_), fd_(other.fd_), guard_(other.guard_) {
  // The moved-from object is left without mapping, descriptor and guard, so its destructor cannot
  // take down what now belongs to this one.
  other.data_ = nullptr;
  other.size_ = 0;
  other.fd_ = -1;
  other.guard_ = -1;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The guard goes before the mapping: once munmap has run, the kernel may give the same
    // addresses to another mapping. The destructor keeps the same order.
    unguard_region(guard_);
    if (data_ != nullptr) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::exchange(other.fd_, -1);
    info_ = other.info_;
    guard_ = std::exchange(other.guard_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() {
  unguard_region(guard_);
  if (data_ != nullptr) ::munmap(data_, size_);
  if (fd_ >= 0) ::close(fd_);
}

// Copies a part of the mapping by reading the file itself. A file cut short then shows as a failed
// read, where touching the mapped page past the new end would raise SIGBUS. On false, out is
// empty.
bool MappedFile::read_part(std::string_view part, std::string& out) const {
  out.clear();
  const auto base = reinterpret_cast<std::uintptr_t>(data_);
  const auto at = reinterpret_cast<std::uintptr_t>(part.data());
  if (part.empty()) return true;
  // The part must be a view into this mapping. The subtractions are ordered so that none can wrap:
  // in a mapping of 100 bytes, 10 bytes at offset 90 pass and 11 are refused.
  if (fd_ < 0 || at < base || at - base > size_ || part.size() > size_ - (at - base)) return false;
  out.resize(part.size());
  std::size_t done = 0;
  while (done < out.size()) {
    const ::ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at - base + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The file no longer holds what was mapped: to its readers, the same as a read of the
      // mapping past its new end.
      mark_region_damaged(guard_);
      out.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool MappedFile::intact() const noexcept { return region_intact(guard_); }

namespace {

// Lists one directory, sorted by name and without "." and "..". It notes nothing, so a caller
// whose listing belongs in the log has to note it.
Result<std::vector<DirEntry>, Error> list_dir_impl(const std::string& path, bool follow) {
  Fd fd(retry_open(path.c_str(), O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW)));
  if (fd.fd < 0) return Err(last_os_error());
  DIR* dir = ::fdopendir(fd.fd);
  if (!dir) return Err(last_os_error());
  // From here the DIR owns the descriptor and closedir closes it; without the release it would be
  // closed twice.
  fd.release();
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure, and only a changed errno tells them
    // apart, so it is cleared before each call.
    errno = 0;
    struct dirent* de = ::readdir(dir);
    if (!de) {
      if (errno != 0) {
        // Taken before closedir, which may change errno.
        Error e = last_os_error();
        ::closedir(dir);
        return Err(std::move(e));
      }
      break;
    }
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind = FileKind::Other;
    switch (de->d_type) {
      case DT_REG: kind = FileKind::File; break;
      case DT_DIR: kind = FileKind::Dir; break;
      case DT_LNK: kind = FileKind::Symlink; break;
      // Some filesystems do not give the type in the entry, so it is asked for separately. An
      // entry that cannot be asked about, for instance because it was just removed, stays listed
      // as Other.
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kind_of_mode(st.st_mode);
        break;
      }
      default: break;
    }
    out.push_back(DirEntry{std::string(name), kind});
  }
  ::closedir(dir);
  // readdir gives the order of the filesystem; sorting by bytes makes walks and listings
  // repeatable.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Returns false when the walk was stopped.
bool walk_dir(const std::string& dir_path, const std::string& rel, std::size_t depth, const WalkOptions& o,
              const std::vector<DirEntry>& entries) {
  for (const auto& e : entries) {
    WalkEntry we;
    fill_walk_entry(we, dir_path, rel, e, depth);
    WalkAction a = o.visit ? o.visit(we) : WalkAction::Continue;
    if (a == WalkAction::Stop) return false;
    // Skip keeps the walk out of a directory but goes on with its siblings. Links to directories
    // have the kind Symlink and are not entered.
    if (e.kind != FileKind::Dir || a == WalkAction::Skip || depth >= o.max_depth) continue;
    // Opened without following: a directory swapped for a link since the listing is refused.
    const auto given = o.listings ? o.listings->find(we.path) : DirectoryListings::const_iterator{};
    // A listing supplied by the caller is taken as it stands, a failure included, and only a
    // missing one is read here. The lookup goes by the exact path, so the keys must be joined from
    // the root as this walk joins them.
    std::optional<Result<std::vector<DirEntry>, Error>> listed;
    if (!o.listings || given == o.listings->end()) listed.emplace(list_dir_impl(we.path, false));
    const Result<std::vector<DirEntry>, Error>& sub = listed ? *listed : given->second;
    // A refusal is noted too: a directory that can be listed later would show what this walk
    // did not see.
    if (access_log::recording()) note_listing(we.path, false, sub);
    // A directory that cannot be listed is reported and passed over; the walk goes on with the
    // next entry.
    if (!sub) {
      if (o.on_error) o.on_error(we, sub.error());
      continue;
    }
    // A stop deeper down has to end each level above it, hence the early return.
    if (!walk_dir(we.path, we.rel, depth + 1, o, *sub)) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<DirEntry>, Error> list_dir(const std::string& path) {
  Result<std::vector<DirEntry>, Error> listed = list_dir_impl(path, true);
  if (access_log::recording()) note_listing(path, true, listed);
  return listed;
}

Result<std::vector<DirEntry>, Error> list_dir_unfollowed(const std::string& path) { return list_dir_impl(path, false); }

// Fails only when the root itself cannot be listed; a stop by the visitor still counts as success.
// The root may be a link, directories below it may not.
Status<Error> walk(const std::string& root, const WalkOptions& options) {
  auto entries = list_dir(root);
  if (!entries) return Err(std::move(entries).error());
  // Entries of the root have depth 1, so a limit of 1 visits just these, and 0 visits nothing but
  // still reports a root that cannot be listed.
  if (options.max_depth == 0) return ok_unit();
  walk_dir(root, "", 1, options, *entries);
  return ok_unit();
}

Status<Error> random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error());
    }
    // getrandom may give fewer bytes than asked, for instance when a signal interrupts a large
    // request, so the loop goes on until all are there.
    p += got;
    n -= std::size_t(got);
  }
  return ok_unit();
}

Status<Error> create_dir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return Err(last_os_error());
  return ok_unit();
}

// Creates missing parents first, by recursion: for "a/b" with nothing there, "." is found, then
// "a" and "a/b" are made. An empty path is a success with nothing to do, and an existing path that
// is no directory gives ENOTDIR.
Status<Error> create_dirs(const std::string& path, mode_t mode) {
  if (path.empty()) return ok_unit();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok_unit();
    return Err(os_error(ENOTDIR));
  }
  auto [parent, name] = split_parent(path);
  if (parent != path && !name.empty()) {
    auto p = create_dirs(parent, mode);
    if (!p) return p;
  }
  // EEXIST is accepted because another process may have created the directory since the stat
  // above.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Err(last_os_error());
  return ok_unit();
}

namespace {

constexpr std::string_view kNamePlaceholder = "{name}";
constexpr std::string_view kTempAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

Result<std::string, Error> temp_name(const std::string& prefix, TempNaming naming) {
  switch (naming) {
    case TempNaming::Fixed: return prefix;
    case TempNaming::RandomAlnum: {
      unsigned char raw[6];
      if (auto r = random_bytes(raw, sizeof raw); !r) return Err(std::move(r).error());
      std::string name = prefix;
      // Six such characters follow the prefix, each taken from one random byte.
      for (unsigned char b : raw) name.push_back(kTempAlphabet[b % kTempAlphabet.size()]);
      return name;
    }
    case TempNaming::RandomHex: break;
  }
  std::uint64_t r = 0;
  if (auto rb = random_bytes(&r, sizeof r); !rb) return Err(std::move(rb).error());
  // The hex form adds a dot and 64 random bits.
  return prefix + "." + hash::hex16(r);
}

// Opens the temporary for writing and stores its path in `temp`.
Result<int, Error> open_temp(const std::string& dir, const std::string& prefix, const AtomicWriteOptions& options,
                             std::string& temp) {
  // A fixed name is reused: what an earlier run left there is truncated, and two writers of the
  // same target would share the file. The random names below are created with O_EXCL and belong to
  // one writer.
  if (options.temp_naming == TempNaming::Fixed) {
    temp = join(dir, prefix);
    int fd = retry_open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, options.mode);
    if (fd < 0) return Err(last_os_error());
    return fd;
  }
  for (std::size_t attempt = 0; attempt < options.temp_attempts; ++attempt) {
    auto name = temp_name(prefix, options.temp_naming);
    if (!name) return Err(std::move(name).error());
    temp = join(dir, *name);
    // Opened for reading too, so that a finish step can read back what was written. O_EXCL makes a
    // taken name fail with EEXIST, the one error that leads to another name.
    int fd = retry_open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, options.mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return Err(last_os_error());
  }
  // The code stays EEXIST, so already_exists() holds, but the text tells this case from an
  // existing target.
  Error e = os_error(EEXIST);
  e.message = "too many temporary files exist";
  return Err(std::move(e));
}

// These codes can come from another process holding the file for a moment, so waiting may help.
// Others, such as ENOENT or EXDEV, are returned at once.
bool rename_is_retried(const Error& e) {
  return e.kind == Error::Kind::Os && (e.code == EBUSY || e.code == ETXTBSY || e.code == EACCES || e.code == EPERM);
}

void thread_sleep(std::uint32_t millis) { std::this_thread::sleep_for(std::chrono::milliseconds(millis)); }

// Renames with the retry of the options; the last refusal is returned.
Status<Error> publish(const std::string& temp, const std::string& path, const AtomicWriteOptions& options) {
  // The hooks replace the real rename and sleep when they are set, so the retry can be run without
  // a filesystem or real waiting.
  const auto& rename = options.rename_hooks.rename ? options.rename_hooks.rename : rename_file;
  const auto& sleep = options.rename_hooks.sleep ? options.rename_hooks.sleep : thread_sleep;
  std::uint32_t wait_ms = options.rename_first_wait_ms;
  for (int attempt = 1;; ++attempt) {
    auto renamed = rename(temp, path);
    // With 4 attempts and a first wait of 10 ms, the waits are 10, 20 and 40 ms, and the fourth
    // refusal is returned without a further wait. A limit of 1 or less still tries once.
    if (renamed || attempt >= options.rename_attempts || !rename_is_retried(renamed.error())) return renamed;
    sleep(wait_ms);
    wait_ms *= 2;
  }
}

}  // namespace

// Writes at a given place through pwrite, which leaves the file position alone, so a finish step
// can fill in a header without disturbing the sequential output.
Status<Error> WrittenTemporary::write_at(std::uint64_t offset, std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error());
    // No progress and no errno: reported as EIO, since going on could loop for ever.
    if (n == 0) return Err(os_error(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return ok_unit();
}

Status<Error> WrittenTemporary::read_at(std::uint64_t offset, std::span<char> out) const {
  while (!out.empty()) {
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error());
    // The caller asked for bytes past what was written. The span is filled completely or the call
    // fails.
    if (n == 0) return Err(invalid_data("the temporary file ends early"));
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return ok_unit();
}

Status<Error> write_atomic_with(const std::string& path, const std::function<Status<Error>(const ByteSink&)>& produce,
                                const AtomicWriteOptions& options) {
  // An empty finish function makes write_atomic_finished skip that step.
  return write_atomic_finished(path, produce, nullptr, options);
}

// Runs in a fixed order: temporary, produce, finish, fsync, close, rename, directory sync. Until
// the rename the target is untouched, and each failure after the temporary is open removes it
// again.
Status<Error> write_atomic_finished(const std::string& path,
                                    const std::function<Status<Error>(const ByteSink&)>& produce,
                                    const std::function<Status<Error>(const WrittenTemporary&)>& finish,
                                    const AtomicWriteOptions& options) {
  auto [dir, name] = split_parent(path);
  // The path ends in a slash or is empty, so it names no file to replace.
  if (name.empty()) return Err(os_error(EISDIR));
  if (options.create_parents) {
    auto made = create_dirs(dir);
    if (!made) return made;
  }
  // The default for "/d/a.txt" is ".a.txt.tmp" in "/d". Staying in the target's directory keeps
  // both names on one filesystem, which rename requires.
  std::string prefix = options.temp_prefix.empty() ? ".{name}.tmp" : options.temp_prefix;
  // The search goes on behind the inserted name, so a target whose own name contains "{name}" is
  // not expanded again and again.
  for (std::size_t at = prefix.find(kNamePlaceholder); at != std::string::npos;
       at = prefix.find(kNamePlaceholder, at + name.size()))
    prefix.replace(at, kNamePlaceholder.size(), name);
  std::string temp;
  auto opened = open_temp(dir, prefix, options, temp);
  if (!opened) return Err(std::move(opened).error());
  Fd fd(*opened);
  auto fail = [&](Error e) {
    ::unlink(temp.c_str());
    return Err(std::move(e));
  };
  auto fail_on_temp = [&](Error e) {
    if (options.temp_path_in_errors) e.message += " at path \"" + temp + "\"";
    return fail(std::move(e));
  };
  // The mode given to open is reduced by the umask; fchmod sets it exactly, and does so before any
  // content is written.
  if (options.exact_mode && ::fchmod(fd.fd, options.mode) != 0) return fail_on_temp(last_os_error());
  ByteSink sink = [&](std::string_view piece) { return write_all(fd.fd, piece); };
  auto produced = produce(sink);
  if (!produced) return fail_on_temp(std::move(produced).error());
  if (finish) {
    if (auto finished = finish(WrittenTemporary(fd.fd)); !finished) return fail_on_temp(std::move(finished).error());
  }
  // Before the rename, so that after a crash the new name cannot stand for content that never
  // reached the disk.
  if (options.durable && ::fsync(fd.fd) != 0) return fail_on_temp(last_os_error());
  // Closing by hand lets a late write error, as network filesystems report it, stop the rename.
  // The release keeps the guard from closing the same number again, which another thread may have
  // been given by then.
  if (::close(fd.release()) != 0) return fail_on_temp(last_os_error());
  // Goes through fail and not fail_on_temp: the temporary is removed, but its path is not added to
  // the message.
  if (auto renamed = publish(temp, path, options); !renamed) return fail(std::move(renamed).error());
  if (!options.durable) return ok_unit();
  // The content is in place now; syncing the directory makes the rename itself durable. A
  // failure here cannot be undone and does not change what readers see, so it is not reported.
  Fd dfd(retry_open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (dfd.fd >= 0) (void)::fsync(dfd.fd);
  return ok_unit();
}

Status<Error> write_atomic(const std::string& path, std::string_view content, const AtomicWriteOptions& options) {
  return write_atomic_with(
      path, [content](const ByteSink& sink) { return sink(content); }, options);
}

namespace {
// O_EXCL makes this fail with EEXIST when anything is there already, a dangling link included, so
// existing content is not overwritten.
Status<Error> create_exclusive_file(const std::string& path, std::string_view content, mode_t mode, bool sync) {
  Fd fd(retry_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  if (fd.fd < 0) return Err(last_os_error());
  auto w = write_all(fd.fd, content);
  if (w && sync && ::fsync(fd.fd) != 0) w = Err(last_os_error());
  // O_EXCL proved that this call created the file, so removing the partial one cannot take away
  // somebody else's.
  if (!w) {
    ::unlink(path.c_str());
    return w;
  }
  return ok_unit();
}
}  // namespace

Status<Error> create_exclusive(const std::string& path, std::string_view content, mode_t mode) {
  return create_exclusive_file(path, content, mode, true);
}

// Without the fsync, the file may be empty or partial after a crash of the system although this
// call succeeded.
Status<Error> create_exclusive_unsynced(const std::string& path, std::string_view content) {
  return create_exclusive_file(path, content, 0644, false);
}

Status<Error> create_exclusive_with_mode(const std::string& path, std::string_view content, mode_t mode) {
  Fd fd(retry_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  if (fd.fd < 0) return Err(last_os_error());
  Status<Error> w = ok_unit();
  // Sets the exact mode regardless of the umask, while the file is still empty; if that fails, no
  // content is written.
  if (::fchmod(fd.fd, mode) != 0) w = Err(last_os_error());
  if (w) w = write_all(fd.fd, content);
  if (w && ::fsync(fd.fd) != 0) w = Err(last_os_error());
  if (!w) {
    ::unlink(path.c_str());
    return w;
  }
  return ok_unit();
}

// Takes a whole-file flock, which binds only programs that also ask for it. With wait false, a
// lock held elsewhere fails with EWOULDBLOCK, which would_block() recognises. Without create, a
// missing file is an error.
Result<FileLock, Error> FileLock::acquire(const std::string& path, Mode mode, bool wait, bool create) {
  int flags = create ? (O_RDWR | O_CREAT) : O_RDONLY;
  Fd fd(retry_open(path.c_str(), flags, 0644));
  if (fd.fd < 0) return Err(last_os_error());
  int op = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int rc;
  do rc = ::flock(fd.fd, op);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return Err(last_os_error());
  return FileLock(fd.release());
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Gives up the lock held so far before taking over the other one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

Status<Error> append_file(const std::string& path, std::string_view bytes, const AppendOptions& options) {
  // O_APPEND places each write at the current end, also with several writers. When write_all needs
  // more than one write, the bytes of others may fall between them.
  Fd fd(retry_open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY, options.mode));
  if (fd.fd < 0) return Err(last_os_error());
  if (auto w = write_all(fd.fd, bytes); !w) return w;
  if (options.sync && ::fsync(fd.fd) != 0) return Err(last_os_error());
  if (::close(fd.release()) != 0) return Err(last_os_error());
  return ok_unit();
}

Status<Error> replaceable_by_atomic_write(const std::string& path) {
  struct stat st {};
  // Follows links, so a link is judged by its target. Nothing there is fine, since the write will
  // create the file.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ok_unit();
    return Err(last_os_error());
  }
  if (!S_ISREG(st.st_mode)) return Err(refusal(Error::Kind::NotRegular, "not a regular file"));
  return ok_unit();
}

// Overwrites the existing file, keeping its inode and with it its hard links and mode, unlike an
// atomic write. The old content is gone once the open succeeds, so a failure later leaves a
// partial file, and readers may see one meanwhile.
Status<Error> write_in_place(const std::string& path, std::string_view content, mode_t mode) {
  Fd fd(retry_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode));
  if (fd.fd < 0) {
    if (errno == ELOOP) return Err(refusal(Error::Kind::NotRegular, "is a symbolic link"));
    return Err(last_os_error());
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(refusal(Error::Kind::NotRegular, "not a regular file"));
  if (auto w = write_all(fd.fd, content); !w) return w;
  if (::close(fd.release()) != 0) return Err(last_os_error());
  return ok_unit();
}

// An existing file at the new name is replaced in one step. Both names must lie on one filesystem,
// or the call fails with EXDEV.
Status<Error> rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Err(last_os_error());
  return ok_unit();
}

// Unlike rename_file, this does not replace anything: a taken name fails with EEXIST.
Status<Error> hard_link(const std::string& existing, const std::string& link_path) {
  if (::link(existing.c_str(), link_path.c_str()) != 0) return Err(last_os_error());
  return ok_unit();
}

// Makes created, renamed and removed names in the directory durable; the content of the files
// needs its own fsync.
Status<Error> sync_dir(const std::string& path) {
  Fd fd(retry_open(path.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.fd < 0) return Err(last_os_error());
  if (::fsync(fd.fd) != 0) return Err(last_os_error());
  return ok_unit();
}

Status<Error> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Err(last_os_error());
  return ok_unit();
}

// Removes children before their directory. A path that is missing, or vanishes on the way, counts
// as removed; any other failure stops at once and leaves the rest in place.
Status<Error> remove_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ok_unit();
    return Err(last_os_error());
  }
  // lstat does not follow, so a link is removed itself and its target is left alone.
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(last_os_error());
    return ok_unit();
  }
  auto entries = list_dir_impl(path, false);
  if (!entries) return Err(std::move(entries).error());
  for (const auto& e : *entries) {
    auto r = remove_tree(join(path, e.name));
    if (!r) return r;
  }
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return Err(last_os_error());
  return ok_unit();
}

Result<std::string, Error> make_temp_dir(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is ignored in favour of /tmp, so the result does not depend on the
  // working directory.
  return make_temp_dir_in(tmp && *tmp == '/' ? tmp : "/tmp", prefix);
}

Result<std::string, Error> make_temp_dir_in(std::string_view parent, std::string_view prefix) {
  // A slash in the prefix would place the directory elsewhere than in parent, and a NUL byte would
  // hide the XXXXXX ending from mkdtemp.
  if (prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos ||
      parent.find('\0') != std::string_view::npos)
    return Err(refusal(Error::Kind::InvalidInput, "temporary directory prefix or parent is not a plain name"));
  std::string templ = join(parent.empty() ? std::string(".") : std::string(parent), std::string(prefix) + "XXXXXX");
  // mkdtemp replaces the six X in the string itself, so templ then holds the real path. The
  // directory is created with mode 0700.
  if (!::mkdtemp(templ.data())) return Err(last_os_error());
  return templ;
}

}  // namespace vellix::os
