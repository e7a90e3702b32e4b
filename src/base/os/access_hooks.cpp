/*
 * Collects, in one process-wide recorder, the answers given while a recording runs. The builders
 * reduce an answer to an Access, note() appends it under the mutex, and end() hands the list over.
 * The atomic flag outside the mutex lets callers skip that work cheaply when nothing records.
 */
#include "base/os/access_hooks.hpp"

#include <mutex>
#include <utility>

#include "base/hash.hpp"

namespace vellix::os::access_log {

namespace detail {
std::atomic<bool> recording{false};
}  // namespace detail

namespace {

// The one recorder of the process: the flag and the answers change only under the mutex.
struct Recorder {
  std::mutex mutex;
  bool active = false;
  std::vector<Access> accesses;
  bool complete = true;
};

Recorder& the_recorder() {
  static Recorder recorder;
  return recorder;
}

}  // namespace

Access status_answer(std::string path, bool follow, int error, std::uint8_t kind, std::uint64_t size,
                     std::uint32_t mode) {
  Access a;
  a.query = Query::Status;
  a.follow = follow;
  a.subject = std::move(path);
  a.error = error;
  if (error == 0) {
    a.length = size;
    // Kind sits above the 32 mode bits, so neither can alter the other: kind 1 with mode 0x1a4
    // gives 0x1000001a4.
    a.digest = (static_cast<std::uint64_t>(kind) << 32) | mode;
  }
  return a;
}

Access canonical_answer(std::string path, int error, std::string_view answer) {
  Access a;
  a.query = Query::Canonical;
  a.subject = std::move(path);
  a.error = error;
  if (error == 0) {
    a.length = answer.size();
    a.digest = hash::fnv1a64(answer);
  }
  return a;
}

Access env_answer(std::string name, const char* value) {
  Access a;
  a.query = Query::Env;
  a.subject = std::move(name);
  if (value) {
    // A variable set to the empty string has length 0 and error 0, which keeps it distinct from an
    // unset one with error -1.
    const std::string_view v(value);
    a.length = v.size();
    a.digest = hash::fnv1a64(v);
  } else {
    a.error = -1;
  }
  return a;
}

void ListingDigest::add(std::string_view name, std::uint8_t kind) {
  state_ = hash::fnv1a64(name, state_);
  // The zero byte ends the name, so name and kind cannot run together; chaining through state_
  // makes the digest depend on entry order.
  const char tail[2] = {'\0', static_cast<char>(kind)};
  state_ = hash::fnv1a64(std::string_view(tail, 2), state_);
  ++count_;
}

Access ListingDigest::answer(std::string path, bool follow, int error) const {
  Access a;
  a.query = Query::Listing;
  a.follow = follow;
  a.subject = std::move(path);
  a.error = error;
  if (error == 0) {
    a.length = count_;
    a.digest = state_;
  }
  return a;
}

namespace detail {

bool begin() {
  Recorder& r = the_recorder();
  std::lock_guard lock(r.mutex);
  // A second begin() leaves the running recording untouched, and its caller must not call end().
  if (r.active) return false;
  r.active = true;
  r.accesses.clear();
  r.complete = true;
  recording.store(true, std::memory_order_release);
  return true;
}

Log end() {
  Recorder& r = the_recorder();
  std::lock_guard lock(r.mutex);
  r.active = false;
  recording.store(false, std::memory_order_release);
  Log log;
  // Accesses leave in the order they were noted; Recording::finish sorts them and drops repeats.
  log.accesses = std::exchange(r.accesses, {});
  log.complete = r.complete;
  return log;
}

void note(Access access) {
  if (unrecorded_depth != 0) return;
  Recorder& r = the_recorder();
  std::lock_guard lock(r.mutex);
  // The recording may have ended after the caller saw the flag, so `active` is tested again under
  // the lock.
  if (r.active) r.accesses.push_back(std::move(access));
}

void note_unsupported() {
  if (unrecorded_depth != 0) return;
  Recorder& r = the_recorder();
  std::lock_guard lock(r.mutex);
  // Stays false until the next begin(); unchanged() rejects such a log outright.
  if (r.active) r.complete = false;
}

}  // namespace detail

}  // namespace vellix::os::access_log
