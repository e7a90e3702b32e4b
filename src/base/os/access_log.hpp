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

#include <cstddef>
#include <string>
#include <string_view>

#include "base/os/access_hooks.hpp"

namespace vellix::os::access_log {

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
};

// While alive, the questions this thread asks are no part of any recording (nor are the ones it
// cannot describe): for work that runs beside a recorded stretch without being part of it, such
// as reading the program's own stored files, whose later rewrite would otherwise make the record
// stand for nothing. Threads this one starts are recorded as usual. Scopes nest.
class Unrecorded {
 public:
  Unrecorded() { ++detail::unrecorded_depth; }
  ~Unrecorded() { --detail::unrecorded_depth; }
  Unrecorded(const Unrecorded&) = delete;
  Unrecorded& operator=(const Unrecorded&) = delete;
};

// Asks every question again (on up to `threads` workers, 0: one per processor); true when each
// answer equals the recorded one and the log is complete.
bool unchanged(const Log& log, std::size_t threads = 0);

// The stored form of a log, and back; `ok` false (and an incomplete, empty log) for bytes that
// are not a whole log.
std::string encode(const Log& log);
Log decode(std::string_view bytes, bool& ok);

}  // namespace vellix::os::access_log
