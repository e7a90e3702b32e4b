// os::access_log: what a stretch of work asked of the system, and whether the answers still hold.
//
// While a Recording is alive, the os functions that look at the outside note each question and
// the answer they got, from any thread: the files read (their length and FNV-1a, and their
// status as opened), the status asked of a path (kind, size, mode or the error), the
// directories listed (names and kinds), the paths made canonical and the environment variables
// read. Asking every question again and getting the same answers means the work would see what
// it saw: unchanged() does that. A file read is taken as unchanged without reading it only when
// its status (size, modification time, device, inode) equals the one it was opened with, and it
// had not been modified in the two seconds before that read (a later write in the same clock
// tick would not show in the time).
//
// Questions this log cannot describe (reads through a directory handle, tails of files, open
// probes) make the recording incomplete; an incomplete recording is never called unchanged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/fs.hpp"

namespace vellix::os::access_log {

enum class Query : std::uint8_t { Read = 1, Status = 2, Listing = 3, Canonical = 4, Env = 5 };

struct Access {
  Query query = Query::Read;
  bool follow = false;       // Read, Status, Listing: symbolic links followed
  std::string subject;       // the path, or the variable's name
  int error = 0;             // errno of a failed answer (-1: unset variable, or a refusal), 0 on success
  std::uint64_t length = 0;  // Read: bytes read; Status: size
  std::uint64_t digest = 0;  // Read, Listing, Canonical, Env: FNV-1a of the answer; Status: kind and mode
  // Read: the status of the file as opened, and the second it was opened at.
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t read_at = 0;
  friend bool operator==(const Access&, const Access&) = default;
};

struct Log {
  std::vector<Access> accesses;  // sorted, repeats of one answer kept once
  bool complete = true;
};

// One recording at a time in the process; a second one started while one is alive records
// nothing and is incomplete.
class Recording {
 public:
  Recording();
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  // Ends the recording and gives what it saw.
  Log finish();

 private:
  bool owner_ = false;
  bool finished_ = false;
};

// Asks every question again (on up to `threads` workers, 0: one per processor); true when each
// answer equals the recorded one and the log is complete.
bool unchanged(const Log& log, std::size_t threads = 0);

// The stored form of a log, and back; nullopt-like `complete = false` with no accesses for
// bytes that are not a whole log.
std::string encode(const Log& log);
Log decode(std::string_view bytes, bool& ok);

// The hooks of the os functions. Cheap when nothing records.
namespace detail {
extern std::atomic<bool> recording;
void note_read(const std::string& path, bool follow, const FileInfo& opened, std::uint64_t length,
               std::uint64_t digest);
void note_failed_read(const std::string& path, bool follow);
void note_status(const std::string& path, bool follow, const Result<FileInfo, Error>& answer);
void note_listing(const std::string& path, bool follow, const Result<std::vector<DirEntry>, Error>& answer);
void note_canonical(const std::string& path, const Result<std::string, Error>& answer);
void note_env(const std::string& name, const char* value);
void note_unsupported();
}  // namespace detail

inline bool recording() { return detail::recording.load(std::memory_order_relaxed); }

}  // namespace vellix::os::access_log
