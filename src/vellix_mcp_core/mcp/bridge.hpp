// mcp::bridge: runs the `vellix` program for the tool calls the server does not answer itself.
//
// The program is the `vellix` executable beside the server's own, else the first one on an
// absolute PATH entry. Nothing from the workspace is ever run: there is no fallback that builds
// or runs the checkout's own code, and empty or relative PATH entries (the current directory,
// which is the analysed workspace) are skipped. The child gets "--workspace <canonical current
// directory>" before the caller's words, /dev/null as stdin, an environment without the server's
// configuration variables (BRIDGE_REMOVED_ENV), and both output pipes drained together, so it can
// neither wait for input nor block on a full pipe. There is no time limit; while a child runs,
// its pid is in running_child_pid() so that the server's termination handler can kill it.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "vellix_core/commands/graph_output.hpp"

namespace vellix::mcp::bridge {

// The captured outcome of a `vellix` run that was started.
struct CliRun {
  std::string stdout_text;  // standard output, invalid UTF-8 replaced by U+FFFD
  std::string stderr_text;  // standard error, likewise; of use only when `success` is false (below)
  bool success = false;     // the child exited with code 0 (death by a signal is no success)
};

// Removed from the child's environment, in this order; the rest is passed on unchanged. The
// server itself reads none of them.
inline constexpr std::array<std::string_view, 10> BRIDGE_REMOVED_ENV = {
    "VELLIX_BIN",
    "VELLIX_MANIFEST_PATH",
    "VELLIX_MCP_CONTEXT_INDEX_MAX_BYTES",
    "VELLIX_MCP_CONTEXT_INDEX_MAX_ENTRIES",
    "VELLIX_MCP_LEGACY_TOOLS",
    "VELLIX_PROFILE",
    "VELLIX_WORKSPACE",
    "QDB_VELLIX_BIN",
    "QDB_VELLIX_MCP_LEGACY_TOOLS",
    "QDB_WORKSPACE",
};

// Where the program is looked for: the server's executable path and the value of PATH.
struct ProgramSearch {
  std::optional<std::string> exe_path;
  std::optional<std::string> path_env;
};

// The search of this process: os::current_exe() and the PATH variable.
ProgramSearch process_program_search();

// `vellix` in the directory of exe_path when that is an executable regular file; otherwise the
// first absolute path_env entry (':'-separated) holding one; nullopt when there is none.
std::optional<std::string> find_vellix(const ProgramSearch& search);

// Runs `vellix --workspace <current_workspace()> args...` to completion. Error texts:
//   the workspace errors of current_workspace();
//   "failed to spawn 'vellix': no vellix executable beside vellix-mcp or on PATH";
//   "failed to spawn '{program}': {system error}";
//   "vellix output exceeded {cap} bytes; run stopped" (a stream over 256 MiB; the child is killed).
// `on_stdout`, when set, is shown the child's standard output while it arrives, all of it so far
// each time (os::SpawnOptions::on_stdout): the raw bytes, before any replacement of invalid UTF-8.
// It is called one call at a time: on the reading thread with each part while the output is short,
// then, once it is long, on a thread of its own, each time with the latest of what has arrived (so
// the child never waits for it); the last time with the whole output, and it has returned for the
// last time when run_vellix returns. It must not throw.
//
// `measured`, when set, is put in the child's environment as commands::BRIDGE_ANSWER_ENV: a
// `blast-radius` child then writes the measured answer the server keeps in place of its whole
// JSON (output::measured_answer_result reads it). It is the bridge's own channel: every other
// child runs with the variable removed, whatever the server's own environment holds.
//
// Every child gets commands::BRIDGE_STDERR_ON_FAILURE_ENV set to "1": the server reads standard
// error only from a run that fails, so a command that succeeds may leave out what it would write
// there only as a warning (`search` its stale-data warning). A failed run's standard error is
// what the command writes without the variable.
using OutputWatch = std::function<void(std::string_view)>;
using MeasuredAnswer = std::optional<commands::BridgeAnswerRequest>;
Result<CliRun, std::string> run_vellix(const std::vector<std::string>& args, OutputWatch on_stdout = {},
                                       MeasuredAnswer measured = std::nullopt);
Result<CliRun, std::string> run_vellix(const std::vector<std::string>& args, const ProgramSearch& search,
                                       OutputWatch on_stdout = {}, MeasuredAnswer measured = std::nullopt);

// The canonical absolute path of the current directory. Error texts "cannot read current
// directory: {}" and "cannot resolve current workspace path {}: {}".
Result<std::string, std::string> current_workspace();

// The pid of the `vellix` child while one runs, else 0. Safe to read in a signal handler.
std::atomic<pid_t>& running_child_pid();

}  // namespace vellix::mcp::bridge
