// os::fs: files and directories as the rest of the system may touch them.
//
// The workspace being analysed is untrusted, so this layer makes the safe choice the default:
//   - reads are bounded (a size cap is part of every whole-file read) and only regular files are
//     read: a FIFO or device is refused without blocking on it, symbolic links are not followed
//     unless asked;
//   - directory walks never follow symbolic links and list entries sorted by name bytes, so every
//     run sees the same order; callers prune directories from a callback;
//   - writes are atomic: a uniquely named temporary sibling (O_CREAT|O_EXCL|O_NOFOLLOW) is
//     written, fsync'ed and renamed over the target, then the directory is fsync'ed; the
//     temporary is removed on every failure. Callers choose the temporary's name, whether its
//     path is named in errors, and how a busy target's rename is retried;
//   - lock files are created exclusively; "already exists" is its own answer (Error::already_exists).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/error.hpp"
#include "base/result.hpp"

namespace vellix::os {

enum class FileKind { File, Dir, Symlink, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
  mode_t mode = 0;
  std::uint64_t device = 0;  // with inode, names the file itself whatever path reached it
  std::uint64_t inode = 0;
};

// stat(2) (follow_symlinks) or lstat(2).
Result<FileInfo, Error> stat(const std::string& path, bool follow_symlinks = false);
bool exists(const std::string& path);  // lstat succeeds (a dangling link exists)
bool is_regular_file(const std::string& path, bool follow_symlinks = false);
bool is_directory(const std::string& path, bool follow_symlinks = false);
bool is_symlink(const std::string& path);

struct ReadOptions {
  bool follow_symlinks = true;  // false: a symbolic link is refused as NotRegular
};

// Reads a whole regular file of at most max_bytes bytes. A bigger file gives Kind::TooLarge
// (message "file is N bytes, above the M byte limit"); a FIFO, socket, device or directory
// gives Kind::NotRegular without reading or blocking.
Result<std::string, Error> read_file(const std::string& path, std::size_t max_bytes, ReadOptions options = {});

struct DirEntry {
  std::string name;
  FileKind kind = FileKind::Other;  // of the entry itself (a link is Symlink)
};

// The entries of one directory except "." and "..", sorted by name bytes.
Result<std::vector<DirEntry>, Error> list_dir(const std::string& path);

struct WalkEntry {
  std::string path;       // root joined with rel
  std::string rel;        // relative to the root, '/'-separated
  std::string_view name;  // last component of rel
  FileKind kind = FileKind::Other;
  std::size_t depth = 0;  // 1 for the root's own entries
};

enum class WalkAction {
  Continue,  // for a directory: descend into it
  Skip,      // for a directory: do not descend (prune); for anything else the same as Continue
  Stop,      // end the walk
};

struct WalkOptions {
  // Called for every entry below the root in sorted, depth-first pre-order.
  std::function<WalkAction(const WalkEntry&)> visit{};
  // Called for a directory below the root that cannot be listed; the walk goes on. When
  // unset, such directories are skipped silently.
  std::function<void(const WalkEntry&, const Error&)> on_error{};
  std::size_t max_depth = SIZE_MAX;
};

// Walks the tree below root without following symbolic links (the root itself is opened as
// given). Fails only when the root cannot be listed.
Status<Error> walk(const std::string& root, const WalkOptions& options);

// How the temporary sibling of an atomic write is named.
enum class TempNaming {
  RandomHex,    // "{temp_prefix}.{16 random hex digits}", created exclusively
  RandomAlnum,  // "{temp_prefix}{6 random ASCII letters or digits}", created exclusively
  Fixed,        // "{temp_prefix}" itself, created or truncated: only for a writer that holds a lock
                // keeping every other writer of the directory out
};

// The rename that publishes the content and the wait between its tries; tests replace both.
struct RenameHooks {
  std::function<Status<Error>(const std::string& from, const std::string& to)> rename{};  // unset: rename(2)
  std::function<void(std::uint32_t millis)> sleep{};  // unset: the calling thread sleeps
};

struct AtomicWriteOptions {
  // Temporary names live in the target's directory. "{name}" in the prefix stands for the
  // target's file name; the default prefix is ".{name}.tmp".
  std::string temp_prefix{};
  TempNaming temp_naming = TempNaming::RandomHex;
  // Random names tried before giving up; when all are taken the error is EEXIST with the text
  // "too many temporary files exist".
  std::size_t temp_attempts = 16;
  // Failures while writing, syncing or closing the temporary end in ` at path "{temporary}"`.
  bool temp_path_in_errors = false;
  bool create_parents = false;  // create missing parent directories first
  mode_t mode = 0666;           // before the umask
  // A rename refused because the target is busy or access is denied (EBUSY, ETXTBSY, EACCES,
  // EPERM) is tried again, up to rename_attempts tries in all, after waits that start at
  // rename_first_wait_ms and double each time. Any other refusal ends the write at once.
  int rename_attempts = 1;
  std::uint32_t rename_first_wait_ms = 40;
  RenameHooks rename_hooks{};
};

// Streams the content through `produce`, which calls the given sink for each piece; a sink or
// produce failure aborts the write. Nothing but the complete content ever appears at `path`.
using ByteSink = std::function<Status<Error>(std::string_view)>;
Status<Error> write_atomic_with(const std::string& path, const std::function<Status<Error>(const ByteSink&)>& produce,
                                const AtomicWriteOptions& options = {});
Status<Error> write_atomic(const std::string& path, std::string_view content, const AtomicWriteOptions& options = {});

// Creates `path` with O_CREAT|O_EXCL|O_NOFOLLOW and writes `content` (fsync'ed). When the file
// exists, the error has already_exists(); it is never replaced or broken. If writing fails the
// new file is removed again.
Status<Error> create_exclusive(const std::string& path, std::string_view content, mode_t mode = 0644);

// An advisory flock(2) lock, held until the object is destroyed.
class FileLock {
 public:
  enum class Mode { Shared, Exclusive };
  // Locks a file or directory. With wait == false a lock held elsewhere gives would_block().
  // With create, a missing file is created (not for directories).
  static Result<FileLock, Error> acquire(const std::string& path, Mode mode, bool wait, bool create = false);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// mkdir(2) of one directory: an existing entry of that name has already_exists().
Status<Error> create_dir(const std::string& path, mode_t mode = 0777);
// mkdir -p; existing directories are fine, an existing non-directory is ENOTDIR.
Status<Error> create_dirs(const std::string& path, mode_t mode = 0777);
Status<Error> remove_file(const std::string& path);
// Removes a tree without following symbolic links inside it (links are unlinked, not entered).
// A missing path is not an error.
Status<Error> remove_tree(const std::string& path);
// A new private directory "{TMPDIR or /tmp}/{prefix}XXXXXX".
Result<std::string, Error> make_temp_dir(std::string_view prefix);

// Bytes from the system random source.
Status<Error> random_bytes(void* out, std::size_t n);

}  // namespace vellix::os
