// os::process: running other programs (git, mostly) without a shell.
//
// A child is started with posix_spawn and an argv vector; no shell ever parses anything. Its
// stdin is /dev/null, and its stdout and stderr are drained together with poll(2) so that a
// child filling one pipe cannot block on it while we wait on the other. Programs are looked
// up on the absolute entries of PATH only: an empty or relative entry (which would mean "the
// current directory", possibly the untrusted workspace) is skipped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os/error.hpp"
#include "base/result.hpp"

namespace vellix::os {

// The id of this process.
std::uint32_t current_process_id();

// What tells one process apart from a later one with the same id, for lock files that must not
// outlive their holder. Each answer is empty when the system does not tell.
std::string host_name();  // gethostname(2)
std::string boot_id();    // the kernel's random id of the current boot
// Whether a process with this id runs now: false only when the system says there is none, or
// that it has exited and waits to be reaped (a zombie).
bool process_exists(std::uint32_t pid);
// The start time of a process, in clock ticks since boot (field 22 of /proc/<pid>/stat).
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

// Lets the pipe behind descriptor `fd` hold a mebibyte, when `fd` is the end of a pipe that holds
// less: a writer of much output then waits on its reader a sixteenth as often as with the default
// 64 KiB. Nothing happens for anything else, or when the system refuses (a per-user pipe quota).
void widen_pipe(int fd);

struct SpawnOptions {
  std::optional<std::string> cwd{};                            // working directory of the child
  std::vector<std::pair<std::string, std::string>> env_set{};  // added or replaced variables
  std::vector<std::string> env_remove{};                       // removed variables
  bool clear_env = false;                                      // start from an empty environment
  // Cap on the bytes kept of each stream. A child that writes more is killed and the run
  // fails with Kind::OutputLimit.
  std::size_t max_output = std::size_t(256) << 20;
  // When set, holds the child's pid from the moment it is started until it has exited (it is
  // reset to 0 just before the exited child is reaped, so the pid it holds is never one the
  // system could have handed to another process). A signal handler may read it to kill the
  // child; SIGTERM, SIGINT and SIGHUP are held back while the child starts, so no such signal
  // can arrive after the child exists but before its pid is stored.
  std::atomic<pid_t>* running_pid = nullptr;
  // When set, called on the calling thread each time more standard output has been kept, with
  // all of it kept so far (each call's text extends the last one's), so that a caller can work
  // through the output while the child goes on writing. Bytes past the cap are never shown.
  // What a call shows stays in place, unchanged, until on_stdout_end has been called (the room
  // for the cap is reserved up front; where it cannot be, the watcher is never called), so a
  // caller may go on reading it on another thread while the output grows.
  std::function<void(std::string_view)> on_stdout{};
  // When set, called on the calling thread just before run_process returns, whichever way it
  // returns: after it nothing on_stdout showed may be read any more.
  std::function<void()> on_stdout_end{};
};

struct ProcessOutput {
  std::optional<int> exit_code;  // set when the child exited
  std::optional<int> signal;     // set when a signal ended it
  std::string out;
  std::string err;
  bool success() const { return exit_code && *exit_code == 0; }
};

// Runs argv[0] (looked up with find_program unless it contains a '/') to completion. Fails
// when the program cannot be found or started (ENOENT, EACCES, ...), or on OutputLimit; an
// argument holding a NUL byte is refused (InvalidInput) before anything is started.
Result<ProcessOutput, Error> run_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The first absolute PATH entry holding an executable regular file `name`.
std::optional<std::string> find_program(const std::string& name);
std::optional<std::string> find_program_in(const std::string& name, const std::string& path_value);

}  // namespace vellix::os
