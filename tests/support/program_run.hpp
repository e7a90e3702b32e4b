// Runs a built program with given bytes on its standard input and captures both output streams,
// for end-to-end tests of the programs. The input and outputs go through files in a private
// temporary directory, so inputs of any size and outputs that are read only at the end cannot
// block the child on a pipe.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace vellix::testing {

struct ProgramResult {
  std::optional<int> exit_code;  // set when the program exited
  std::optional<int> signal;     // set when a signal ended it
  std::string out;
  std::string err;
};

struct RunOptions {
  // Changes to the test process's environment: a value sets the variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env{};
  // When non-zero, a program still running after this many seconds is killed (SIGKILL), so a
  // hang fails the test instead of stalling the suite.
  int timeout_seconds = 0;
};

// The environment of the test process with `changes` applied.
inline std::vector<std::string> changed_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& change : changes) changed = changed || change.first == name;
    if (!changed) env.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// Runs argv (argv[0] is a path) in `cwd` (the current directory when empty) with the environment
// of the test process, changed as `options` says.
inline ProgramResult run_program(const std::vector<std::string>& argv, std::string_view input,
                                 const std::string& cwd = "", const RunOptions& options = {}) {
  ProgramResult r;
  TempDir io;
  const std::string in_path = io / "stdin", out_path = io / "stdout", err_path = io / "stderr";
  io.write("stdin", input);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<std::string> args = argv;
  std::vector<char*> c_args;
  for (std::string& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  std::vector<std::string> env = changed_environment(options.env);
  std::vector<char*> c_env;
  for (std::string& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, c_args[0], &fa, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
  if (rc != 0) return r;
  int status = 0;
  if (options.timeout_seconds > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << argv[0] << " still running after " << options.timeout_seconds << " s";
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      usleep(10000);
    }
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  constexpr std::size_t kMaxCapture = std::size_t(1) << 30;
  r.out = os::read_file(out_path, kMaxCapture).value_or("");
  r.err = os::read_file(err_path, kMaxCapture).value_or("");
  return r;
}

// What run_vellix keeps of a run.
struct ProgramRun {
  int status = -1;  // the exit status; -1 when the program could not run or a signal ended it
  std::string out;
  std::string err;
};

// Runs the built `vellix` with `words` after the program path, in `cwd`, with empty input.
inline ProgramRun run_vellix(const std::vector<std::string>& words, const std::string& cwd) {
  std::vector<std::string> argv = {VELLIX_BIN_PATH};
  argv.insert(argv.end(), words.begin(), words.end());
  ProgramResult r = run_program(argv, "", cwd);
  return {r.exit_code.value_or(-1), std::move(r.out), std::move(r.err)};
}

}  // namespace vellix::testing
