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
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
  std::int64_t ctime_seconds = 0;  // status change: set by the kernel on every write or rename
  std::uint32_t ctime_nanos = 0;
  friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

// stat(2) (follow_symlinks) or lstat(2).
Result<FileInfo, Error> stat(const std::string& path, bool follow_symlinks = false);
bool exists(const std::string& path);  // lstat succeeds (a dangling link exists)
bool is_regular_file(const std::string& path, bool follow_symlinks = false);
bool is_directory(const std::string& path, bool follow_symlinks = false);
bool is_symlink(const std::string& path);
// Whether the path (links followed) can be opened for reading: a file's content or a directory's
// listing. Opened without blocking (a FIFO answers at once) and closed again; nothing is read.
bool can_open_for_reading(const std::string& path);

struct ReadOptions {
  bool follow_symlinks = true;  // false: a symbolic link is refused as NotRegular
  // Streaming reads only: a file of more bytes gives Kind::TooLarge, found from its size before
  // anything is read, or as soon as a growing file passes the cap (read_file takes its own cap).
  std::uint64_t max_bytes = UINT64_MAX;
};

// Reads a whole regular file of at most max_bytes bytes. A bigger file gives Kind::TooLarge
// (message "file is N bytes, above the M byte limit"); a FIFO, socket, device or directory
// gives Kind::NotRegular without reading or blocking.
Result<std::string, Error> read_file(const std::string& path, std::size_t max_bytes, ReadOptions options = {});

// A read that also gives what it takes to know the same bytes later from the file's status
// alone: the status of the file as opened, the FNV-1a 64 of its bytes and the second it was read
// at. Noted in the access log as read_file is.
struct KnownRead {
  std::string bytes;
  FileInfo info;
  std::uint64_t digest = 0;
  std::int64_t read_at = 0;
};
Result<KnownRead, Error> read_file_known(const std::string& path, std::size_t max_bytes, ReadOptions options = {});
// Whether a file read at `read_at` with status `info` cannot have changed since without its
// status changing too: it had last been modified two seconds or more before the read. A write in
// the same clock tick as the read, or as an earlier write, may leave the times as they were.
bool settled_at_read(const FileInfo& info, std::int64_t read_at);
// The status of `path`, not noted in the access log: for a caller that, finding the status of
// an earlier settled read unchanged, notes that read (note_known_read) in place of reading again,
// and otherwise reads the file.
Result<FileInfo, Error> stat_unnoted(const std::string& path, bool follow_symlinks = false);
// Notes in the access log, while a recording is alive, the read of `length` bytes of FNV-1a
// `digest` at `read_at` of the file at `path` with status `info`, as read_file would have.
void note_known_read(const std::string& path, bool follow_symlinks, const FileInfo& info, std::uint64_t length,
                     std::uint64_t digest, std::int64_t read_at);

// Streaming reads, for files of any size: the content goes to `sink` one piece at a time, each
// at most `buffer.size()` bytes and read into `buffer`, so a read costs that buffer and no more.
// The same refusals as read_file (a FIFO, device or directory is NotRegular, found without
// reading or blocking), and its TooLarge past options.max_bytes. Returns the number of bytes read.
// An empty buffer is InvalidInput.
using ChunkSink = std::function<void(std::string_view)>;
Result<std::uint64_t, Error> read_file_chunked(const std::string& path, std::span<char> buffer, const ChunkSink& sink,
                                               ReadOptions options = {});

// openat2 of `rel` (empty: the directory itself) below the directory `dirfd`, links inside
// followed and no magic links, retried on EINTR: the new descriptor, or -1 with errno set. The one
// beneath-resolution RootDir and BeneathDir both open through.
long openat2_beneath(int dirfd, std::string_view rel, std::uint64_t flags);

// A directory held open, below which relative paths are read without ever leaving it: the
// refusals of confine() (absolute paths, ".." components, links leading out of the root) apply,
// checked by the kernel while it opens the file (openat2 with RESOLVE_BENEATH) and by confine()
// itself where the kernel cannot decide (an absolute link that may still point inside, or a
// kernel without openat2). Links inside the root are followed. A path with a NUL byte is
// InvalidInput. Read-only; one object may serve many reads in turn or from several threads.
class RootDir {
 public:
  static Result<RootDir, Error> open(const std::string& path);
  RootDir(RootDir&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  RootDir& operator=(RootDir&& other) noexcept;
  RootDir(const RootDir&) = delete;
  RootDir& operator=(const RootDir&) = delete;
  ~RootDir();

  const std::string& path() const { return path_; }
  // read_file_chunked for the regular file `rel` below the root.
  Result<std::uint64_t, Error> read_file_chunked(std::string_view rel, std::span<char> buffer,
                                                 const ChunkSink& sink) const;
  // The status of `rel` below the root (links inside followed), with the same refusals; nothing
  // is opened for reading, so a FIFO answers at once.
  Result<FileInfo, Error> stat_file(std::string_view rel) const;

 private:
  RootDir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The status of the regular file at `path` (links followed) and its last `n` bytes (all of them
// when it is shorter), read from one open of it; a FIFO, device or directory is NotRegular.
Result<std::pair<FileInfo, std::string>, Error> read_file_tail(const std::string& path, std::size_t n);

// A regular file mapped read-only. Opened without following a final link and without blocking
// (a FIFO, device or directory is NotRegular); a file above max_bytes is TooLarge. The mapping
// stays valid for the object's life; `info` is the status of the file that was mapped.
//
// The mapping is guarded (mapped_guard.hpp): when the file shrinks while it is mapped, a read
// past its new end sees zeros instead of ending the process, and intact() turns false for good.
// A reader checks intact() after it has used the bytes and before it trusts what it made of them.
// When no guard slot is left, open fails (EMFILE) rather than map unguarded.
class MappedFile {
 public:
  static Result<MappedFile, Error> open(const std::string& path, std::uint64_t max_bytes);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
  const FileInfo& info() const { return info_; }
  // The bytes of `part` (a part of bytes()) read from the mapped file by position into `out`,
  // without mapping them in; false on a read error or when the file no longer holds them all.
  bool read_part(std::string_view part, std::string& out) const;
  // Whether every byte read so far came from the file: no read of the mapping fell past a shrunken
  // end, and no read_part found the file shorter than the mapping.
  bool intact() const noexcept;

 private:
  MappedFile(void* data, std::size_t size, FileInfo info, int fd, int guard)
      : data_(data), size_(size), info_(info), fd_(fd), guard_(guard) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
  FileInfo info_{};
  int fd_ = -1;  // kept open for read_part
  int guard_ = -1;
};

struct DirEntry {
  std::string name;
  FileKind kind = FileKind::Other;  // of the entry itself (a link is Symlink)
};

// The entries of one directory except "." and "..", sorted by name bytes.
Result<std::vector<DirEntry>, Error> list_dir(const std::string& path);
// The same for a directory met in a walk: a symbolic link in its place is not followed, and the
// answer is not noted in an access log (the walk that takes it from DirectoryListings notes it).
Result<std::vector<DirEntry>, Error> list_dir_unfollowed(const std::string& path);

// Directory listings taken earlier (list_dir_unfollowed answers), by the path a walk joins for the
// directory: a walk given them lists only what they lack.
using DirectoryListings = std::unordered_map<std::string, Result<std::vector<DirEntry>, Error>>;

struct WalkEntry {
  std::string path;       // root joined with rel
  std::string rel;        // relative to the root, '/'-separated
  std::string_view name;  // last component of rel
  FileKind kind = FileKind::Other;
  std::size_t depth = 0;  // 1 for the root's own entries
};

// Fills `entry` for `e`, listed in the directory at `dir_path` (`rel` from the walk's root, empty
// for the root itself) at `depth`. In place, since `name` views the entry's own `rel`.
void fill_walk_entry(WalkEntry& entry, const std::string& dir_path, const std::string& rel, const DirEntry& e,
                     std::size_t depth);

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
  // Listings to take a directory below the root from instead of listing it again (the root
  // itself is always listed); each use is noted as a listing would be.
  const DirectoryListings* listings = nullptr;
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
  // The temporary gets exactly `mode`, whatever the umask (fchmod): for a rewrite that must keep
  // the permission bits of the file it replaces.
  bool exact_mode = false;
  // False: neither the temporary nor the directory is flushed to stable storage. Readers still
  // see the old content or the new, never a part; for a file that speaks only for a process
  // still running, which a crash of the machine ends anyway.
  bool durable = true;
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

// Whether a path a user named may be replaced by an atomic write: a missing path or a regular file
// (through symbolic links) may; anything else (a device such as /dev/null, a FIFO, a directory)
// would be swapped for a plain file by the rename, so it is refused (NotRegular, "not a regular
// file").
Status<Error> replaceable_by_atomic_write(const std::string& path);

// The temporary of that write once `produce` is done: bytes already written may be replaced and
// read back by position, and more appended at the end, before it is synced and renamed. For
// content whose first bytes are known only once the rest is written (a length in a header, a
// digest over what follows it).
class WrittenTemporary {
 public:
  explicit WrittenTemporary(int fd) : fd_(fd) {}
  Status<Error> write_at(std::uint64_t offset, std::string_view bytes) const;
  // Fills `out` from `offset`; an error when the file ends before it is full.
  Status<Error> read_at(std::uint64_t offset, std::span<char> out) const;

 private:
  int fd_;
};
Status<Error> write_atomic_finished(const std::string& path,
                                    const std::function<Status<Error>(const ByteSink&)>& produce,
                                    const std::function<Status<Error>(const WrittenTemporary&)>& finish,
                                    const AtomicWriteOptions& options = {});

// Creates `path` with O_CREAT|O_EXCL|O_NOFOLLOW and writes `content` (fsync'ed). When the file
// exists, the error has already_exists(); it is never replaced or broken. If writing fails the
// new file is removed again.
Status<Error> create_exclusive(const std::string& path, std::string_view content, mode_t mode = 0644);
// The same, with the permission bits exactly `mode` whatever the umask (fchmod before writing).
Status<Error> create_exclusive_with_mode(const std::string& path, std::string_view content, mode_t mode);
// The same as create_exclusive without the fsync, for scratch files that are read back and
// removed before anything depends on them.
Status<Error> create_exclusive_unsynced(const std::string& path, std::string_view content);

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

// Appends `bytes` to a file with one O_APPEND write (repeated only for what a short write left),
// creating the file when missing. The target is never followed through a symbolic link (ELOOP),
// so a link planted at the path cannot send the bytes elsewhere. With sync the data is flushed
// to stable storage (fsync) before the file is closed.
struct AppendOptions {
  bool sync = false;
  mode_t mode = 0666;  // of a new file, before the umask
};
Status<Error> append_file(const std::string& path, std::string_view bytes, const AppendOptions& options = {});

// Writes `content` over the file at `path` in place, creating it (mode before the umask) or
// truncating it; no temporary, so a reader may see it half written. Only a regular file is
// written: a symbolic link at the path is refused (NotRegular, "is a symbolic link"), a FIFO
// without a reader fails at once (ENXIO) instead of blocking, and any other non-regular file is
// refused (NotRegular) before a byte is written. For the few files the design asks to be
// replaced in place.
Status<Error> write_in_place(const std::string& path, std::string_view content, mode_t mode = 0644);

// rename(2).
Status<Error> rename_file(const std::string& from, const std::string& to);
// link(2): a second name for an existing file; an existing `link_path` has already_exists().
Status<Error> hard_link(const std::string& existing, const std::string& link_path);
// fsync(2) of a directory, so that the renames and links made in it are on stable storage.
Status<Error> sync_dir(const std::string& path);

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
// A new private directory "{parent}/{prefix}XXXXXX" (mkdtemp: six random ASCII letters or
// digits); the parent must exist. An empty parent means the current directory.
Result<std::string, Error> make_temp_dir_in(std::string_view parent, std::string_view prefix);

// Bytes from the system random source.
Status<Error> random_bytes(void* out, std::size_t n);

}  // namespace vellix::os
