// commands (dispatch): the spine of `vellix` — the worker thread every command runs on, and the
// dispatcher that parses the command line, fixes the workspace root and calls exactly one
// handler with the parsed struct of its subcommand.
//
// The dispatcher holds no command policy: it checks no option value, resolves no graph path and
// sets no failure status of its own beyond the parse and the workspace root. Every status travels
// back as a return value to `main`, which flushes the streams and exits with it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "vellix_core/cli/cli.hpp"
#include "vellix_core/commands/commands.hpp"

namespace vellix::commands {

inline constexpr std::size_t kCliStackSize = std::size_t(8) << 20;  // 8 MiB for deep recursion
inline constexpr const char* kCliThreadName = "vellix-cli";

// Parses `args` (args[0] is the program path) and runs the chosen command. Help and version
// requests print on `out` with status 0; usage errors print on `err` with status 2. Then the
// workspace is canonicalised ("Error: cannot resolve workspace path: {error}", status 1) and the
// handler's status is returned.
ExitStatus run_cli(const std::vector<std::string>& args, Io& io);

// Calls the handler of the parsed command with the canonical workspace `root`.
ExitStatus dispatch(Io& io, const std::string& root, const cli::Cli& cli);

// Runs `body` on a new thread named "vellix-cli" with `stack_size` bytes of stack, waits for it
// and returns its status. A thread that cannot be started, and a body that ends with an
// exception, write their fatal report to `err` and give kExitFatal.
ExitStatus run_on_cli_thread(const std::function<ExitStatus()>& body, std::ostream& err,
                             std::size_t stack_size = kCliStackSize);

// Everything `main` does short of flushing and exiting: `run_cli` on the worker thread.
ExitStatus run_main(const std::vector<std::string>& args, Io& io);

// Makes a broken invariant that aborts (a failed assertion, std::terminate) end the process with
// the fatal report "fatal: vellix CLI thread panicked" and kExitFatal instead of a bare signal.
// Whatever the streams still buffer is lost: nothing more is safe inside the signal handler.
void report_aborts_as_fatal();

}  // namespace vellix::commands
