// `vellix rebuild` with its standard error on a terminal: the program tells the handler that
// its error stream is the process's own, and the step lines then erase themselves, unless the
// terminal says it cannot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct TerminalRun {
  std::optional<int> exit_code;
  std::string err;  // what the terminal showed
};

// Runs `vellix rebuild` in `cwd` with standard error on a new pseudo-terminal and TERM as given,
// and reads the terminal until the program has closed it. Killed after 120 seconds.
TerminalRun rebuild_on_terminal(const std::string& cwd, const std::string& term) {
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    if (master >= 0) ::close(master);
    return run;
  }
  const std::string slave_path = ::ptsname(master);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, slave_path.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  const std::vector<std::string> env_text = vellix::testing::changed_environment({{"TERM", term}});
  std::vector<char*> env;
  for (const std::string& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  std::string program = VELLIX_BIN_PATH, word = "rebuild";
  char* argv[] = {program.data(), word.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    ::close(master);
    return run;
  }
  // The terminal reports EIO once the last descriptor of its other side is closed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        run.exit_code = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
        pid = 0;
        break;
      }
      continue;
    }
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    run.err.append(buf, static_cast<std::size_t>(n));
  }
  if (pid > 0) {
    if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  }
  ::close(master);
  return run;
}

TEST(RebuildProgressE2e, StepLinesEraseThemselvesOnlyOnATerminalThatCan) {
  const struct {
    const char* term;
    bool progress;
  } cases[] = {
      {"xterm", true},
      {"dumb", false},
  };
  for (const auto& c : cases) {
    vellix::testing::TempDir dir;
    const std::string root = dir.path() + "/ws";
    fs::copy(std::string(VELLIX_FIXTURES_DIR) + "/rebuild/basic", root, fs::copy_options::recursive);
    const TerminalRun run = rebuild_on_terminal(root, c.term);
    EXPECT_EQ(run.exit_code, 0) << "TERM=" << c.term << "\n" << run.err;
    EXPECT_EQ(run.err.find("\r\033[Krebuild: analyzing workspace (step 9 of 30)") != std::string::npos, c.progress)
        << "TERM=" << c.term << "\n"
        << run.err;
  }
}

}  // namespace
