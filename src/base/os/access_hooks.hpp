// os::access_log (hooks): the answers the os functions note while a recording is alive, kept
// apart from the log itself so that those functions need nothing but this (see access_log.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellix::os::access_log {

enum class Query : std::uint8_t { Read = 1, Status = 2, Listing = 3, Canonical = 4, Env = 5 };

// One question and its answer, reduced to what could change the work that asked it.
struct Access {
  Query query = Query::Read;
  bool follow = false;       // Read, Status, Listing: symbolic links followed
  std::string subject;       // the path, or the variable's name
  int error = 0;             // errno of a failed answer (-1: unset variable, or a refusal), 0 on success
  std::uint64_t length = 0;  // Read: bytes read; Status: size; Listing: entries
  std::uint64_t digest = 0;  // Read, Listing, Canonical, Env: FNV-1a of the answer; Status: kind and mode
  // Read: the status of the file as opened (its status change time too: a rewrite in place that
  // puts the modification time back still moves it), and the second it was opened at.
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
  std::int64_t ctime_seconds = 0;
  std::uint32_t ctime_nanos = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t read_at = 0;
  friend bool operator==(const Access&, const Access&) = default;
};

struct Log {
  std::vector<Access> accesses;  // sorted, repeats of one answer kept once
  bool complete = true;
};

// The answers, made one way for the recording and for the check that asks again.
Access status_answer(std::string path, bool follow, int error, std::uint8_t kind, std::uint64_t size,
                     std::uint32_t mode);
Access canonical_answer(std::string path, int error, std::string_view answer);
Access env_answer(std::string name, const char* value);
// The digest of a listing: each entry's name and kind, in the listed order.
class ListingDigest {
 public:
  void add(std::string_view name, std::uint8_t kind);
  Access answer(std::string path, bool follow, int error) const;

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
  std::uint64_t count_ = 0;
};

namespace detail {
extern std::atomic<bool> recording;
// How many Unrecorded scopes are alive on this thread (access_log.hpp).
inline thread_local int unrecorded_depth = 0;
// Starts a recording; false when one is already running.
bool begin();
Log end();
void note(Access access);
void note_unsupported();
}  // namespace detail

// Cheap when nothing records. False on a thread inside an Unrecorded scope.
inline bool recording() { return detail::recording.load(std::memory_order_relaxed) && detail::unrecorded_depth == 0; }

}  // namespace vellix::os::access_log
