// The dispatcher and the worker thread: what ends before any handler runs (help, version, usage
// errors, an unusable workspace), and the thread every command runs on (its name, its 8 MiB of
// stack, and the fatal reports of a failed start or an escaping exception).
#include "vellix_core/commands/dispatch.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/os/thread.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/cli/cli.hpp"

namespace dispatch_test {

namespace cmd = vellix::commands;

struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};

Captured run(std::vector<std::string> words) {
  words.insert(words.begin(), "vellix");
  std::ostringstream out;
  std::ostringstream err;
  cmd::Io io{out, err};
  Captured c;
  c.status = cmd::run_cli(words, io);
  c.out = out.str();
  c.err = err.str();
  return c;
}

TEST(RunCli, OutcomesDecidedBeforeAnyHandler) {
  const std::string unresolved = "Error: cannot resolve workspace path: No such file or directory\n";
  struct Case {
    std::vector<std::string> words;
    int status;
    bool out_empty;
    std::string err;  // exact, or "*" for any non-empty text
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, false, ""},
      {{"--help"}, 0, false, ""},
      {{}, 2, true, "*"},
      {{"bogus"}, 2, true, "*"},
      // Help and usage errors come before the workspace, which is never looked at for them.
      {{"--workspace", "/no/such/dir", "stats", "--help"}, 0, false, ""},
      {{"--workspace", "/no/such/dir", "bogus"}, 2, true, "*"},
      {{"--workspace", "/no/such/dir", "stats", "--format", "json"}, 2, true, "*"},
      // Every subcommand needs a resolvable workspace, also those that never use it.
      {{"--workspace", "/no/such/dir", "stats"}, 1, true, unresolved},
      {{"--workspace", "/no/such/dir", "update", "--dry-run"}, 1, true, unresolved},
      {{"--workspace", "/no/such/dir", "inspect", "x.vx"}, 1, true, unresolved},
      {{"--no-stale-warning", "--workspace", "/no/such/dir", "search", "q"}, 1, true, unresolved},
  };
  for (const Case& c : cases) {
    const Captured r = run(c.words);
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    EXPECT_EQ(r.status, c.status) << line;
    EXPECT_EQ(r.out.empty(), c.out_empty) << line << r.out;
    if (c.err == "*") {
      EXPECT_FALSE(r.err.empty()) << line;
    } else {
      EXPECT_EQ(r.err, c.err) << line;
    }
  }
}

TEST(RunCli, UsageErrorTextIsTheGrammarsOwn) {
  const Captured r = run({"bogus"});
  EXPECT_EQ(r.err.rfind("error: unrecognized subcommand 'bogus'", 0), 0u) << r.err;
}

// The last command to get its own handler reaches it through the whole command line, global
// flag included: its own usage line, before any graph is read.
TEST(Dispatch, WorkflowBenchReachesItsHandler) {
  vellix::testing::TempDir dir;
  const Captured r = run({"--workspace", dir.path(), "--no-stale-warning", "workflow-bench"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "workflow-bench: specify --suite prescriptive (or --replay in dev-tools builds)\n");
}

TEST(CliThread, BodyRunsOnTheNamedThreadWithEightMebibytesOfStack) {
  std::ostringstream err;
  std::string name;
  std::size_t stack = 0;
  const int status = cmd::run_on_cli_thread(
      [&] {
        name = vellix::os::current_thread_name();
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &stack);
          pthread_attr_destroy(&attr);
        }
        return 7;
      },
      err);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(name, "vellix-cli");
  EXPECT_GE(stack, std::size_t(8388608));
  EXPECT_EQ(err.str(), "");
}

// Recursion that needs several MiB of stack, more than the usual 1-2 MiB secondary-thread
// default of other platforms and far more than a small stack would hold.
int deep(int depth) {
  volatile char frame[16 * 1024];
  frame[0] = static_cast<char>(depth);
  frame[sizeof frame - 1] = 1;
  if (depth == 0) return frame[0];
  return deep(depth - 1) + frame[sizeof frame - 1];
}

TEST(CliThread, DeepRecursionFitsTheWorkerStack) {
  std::ostringstream err;
  // About 6 MiB of frames.
  EXPECT_EQ(cmd::run_on_cli_thread([] { return deep(384) == 384 ? 0 : 1; }, err), 0);
}

TEST(CliThread, FatalReports) {
  std::ostringstream err;
  EXPECT_EQ(cmd::run_on_cli_thread([]() -> int { throw std::runtime_error("invariant broken"); }, err),
            cmd::kExitFatal);
  EXPECT_EQ(err.str(), "thread 'vellix-cli' panicked: invariant broken\nfatal: vellix CLI thread panicked\n");

  // A stack larger than the address space cannot be mapped, so the thread never starts.
  std::ostringstream spawn_err;
  bool ran = false;
  const std::size_t impossible = (std::numeric_limits<std::size_t>::max() / 2) & ~std::size_t(0xFFFF);
  EXPECT_EQ(cmd::run_on_cli_thread(
                [&] {
                  ran = true;
                  return 0;
                },
                spawn_err, impossible),
            cmd::kExitFatal);
  EXPECT_FALSE(ran);
  EXPECT_EQ(spawn_err.str().rfind("fatal: spawn vellix CLI thread: ", 0), 0u) << spawn_err.str();
}

TEST(CliThreadDeathTest, AbortEndsWithTheFatalStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cmd::report_aborts_as_fatal();
        (void)cmd::run_on_cli_thread([]() -> int { std::abort(); }, std::cerr);
      },
      ::testing::ExitedWithCode(cmd::kExitFatal), "fatal: vellix CLI thread panicked\n");
}

}  // namespace dispatch_test
