#include "base/os/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/temp_dir.hpp"

namespace vellix::os {
namespace {

using vellix::testing::TempDir;

Result<ProcessOutput, Error> sh(const std::string& script, const SpawnOptions& o = {}) {
  return run_process({"sh", "-c", script}, o);
}

// What tells a lock holder that runs from one that has gone: this process runs, with a start
// time; a child that exited runs no more, whether or not it has been reaped yet.
TEST(OsProcessFacts, RunningExitedAndReapedProcesses) {
  const std::uint32_t self = vellix::os::current_process_id();
  EXPECT_TRUE(vellix::os::process_exists(self));
  EXPECT_TRUE(vellix::os::process_start_time(self).has_value());
  EXPECT_EQ(vellix::os::process_start_time(self), vellix::os::process_start_time(self));
  EXPECT_FALSE(vellix::os::host_name().empty());
  EXPECT_FALSE(vellix::os::process_exists(0));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Until it is reaped the child is a zombie: it has exited.
  for (int i = 0; i < 500 && vellix::os::process_exists(static_cast<std::uint32_t>(child)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(vellix::os::process_exists(static_cast<std::uint32_t>(child)));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(vellix::os::process_exists(static_cast<std::uint32_t>(child)));
}

TEST(OsProcess, ExitStatusSignalAndBothStreams) {
  auto r = sh("echo out; echo err >&2; exit 3");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->signal.has_value());
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");

  auto killed = sh("kill -9 $$");
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->signal, SIGKILL);
  EXPECT_FALSE(killed->exit_code.has_value());

  // stdin is /dev/null: a reader sees end of input at once instead of waiting.
  auto cat = run_process({"cat"});
  ASSERT_TRUE(cat.ok());
  EXPECT_TRUE(cat->success());
  EXPECT_EQ(cat->out, "");
}

TEST(OsProcess, AnArgumentHoldingNulIsRefusedNotCut) {
  TempDir dir;
  const std::string marker = os::join_path(dir.path(), "ran");
  for (const std::vector<std::string>& argv :
       std::vector<std::vector<std::string>>{{"sh", "-c", "touch " + marker, std::string("a\0b", 3)},
                                             {"sh", "-c", std::string("touch ", 6) + marker + std::string("\0x", 2)},
                                             {std::string("sh\0", 3), "-c", "touch " + marker}}) {
    auto r = run_process(argv);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Error::Kind::InvalidInput);
    EXPECT_EQ(r.error().message, "process argument contains a NUL byte");
  }
  EXPECT_FALSE(os::exists(marker));  // nothing was started
}

TEST(OsProcess, WidenPipeGrowsAPipeAndLeavesAnythingElse) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_LT(::fcntl(ends[1], F_GETPIPE_SZ), 1 << 20);
  vellix::os::widen_pipe(ends[1]);
  EXPECT_EQ(::fcntl(ends[0], F_GETPIPE_SZ), 1 << 20);
  // A pipe that is wider already is not narrowed.
  vellix::os::widen_pipe(ends[0]);
  EXPECT_EQ(::fcntl(ends[1], F_GETPIPE_SZ), 1 << 20);
  ::close(ends[0]);
  ::close(ends[1]);
  TempDir dir;
  const int file = ::open((dir.path() + "/f").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(file, 0);
  vellix::os::widen_pipe(file);  // not a pipe: nothing happens
  vellix::os::widen_pipe(-1);    // no descriptor: nothing happens
  EXPECT_EQ(::write(file, "x", 1), 1);
  ::close(file);
}

TEST(OsProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
  // stderr is filled first: a reader that waited for stdout's end before reading stderr would hang.
  auto r = sh("head -c 1000000 /dev/zero >&2; head -c 700000 /dev/zero");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->err.size(), 1000000u);
  EXPECT_EQ(r->out.size(), 700000u);
}

TEST(OsProcess, OutputCapEndsARunawayChild) {
  SpawnOptions o;
  o.max_output = 4096;
  auto r = run_process({"yes"}, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Error::Kind::OutputLimit);
  EXPECT_TRUE(sh("head -c 4096 /dev/zero", o).ok());
}

// Numbered lines, cut to `bytes`: output whose every byte is in its place only when nothing
// was lost, doubled or moved as it was gathered.
std::string numbered_lines(std::size_t bytes) {
  std::string text;
  for (int i = 1; text.size() < bytes; ++i) text += std::to_string(i) + "\n";
  text.resize(bytes);
  return text;
}

TEST(OsProcess, OutputAtTheCapIsKeptWholeAndOneByteMoreFails) {
  struct Case {
    std::size_t cap;
    std::size_t bytes;
    bool on_stderr;
    bool fits;
  };
  // Caps below and above the size whose room is set aside up front, on either stream.
  const Case cases[] = {
      {4096, 4096, false, true},
      {4096, 4097, false, false},
      {4096, 4096, true, true},
      {4096, 4097, true, false},
      {3u << 20, 3u << 20, false, true},
      {3u << 20, (3u << 20) + 1, false, false},
      {3u << 20, 3u << 20, true, true},
      {3u << 20, (3u << 20) + 1, true, false},
      {3u << 20, 2500000, false, true},
      // Far past the pages made ready ahead of the output, which must never disturb what it holds.
      {std::size_t(256) << 20, 20u << 20, false, true},
      {std::size_t(256) << 20, 20u << 20, true, true},
      {0, 0, false, true},
      {0, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cap " << c.cap << ", " << c.bytes << " bytes"
                                      << (c.on_stderr ? " on stderr" : ""));
    SpawnOptions o;
    o.max_output = c.cap;
    const std::string script = "seq 1 5000000 | head -c " + std::to_string(c.bytes) + (c.on_stderr ? " >&2" : "");
    auto r = sh(script, o);
    if (!c.fits) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, Error::Kind::OutputLimit);
      EXPECT_EQ(r.error().message, "child output above the " + std::to_string(c.cap) + " byte limit");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->success());
    EXPECT_EQ(c.on_stderr ? r->err : r->out, numbered_lines(c.bytes));
    EXPECT_EQ(c.on_stderr ? r->out : r->err, "");
  }
}

TEST(OsProcess, AChildKilledWhileWritingKeepsWhatItWrote) {
  // The child dies between two large writes, with the pipe possibly still full: the run ends
  // with its signal, and every byte written before is kept.
  auto r = sh("seq 1 1000000 | head -c 2000000; kill -9 $$; echo never");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_FALSE(r->exit_code.has_value());
  EXPECT_EQ(r->out, numbered_lines(2000000));
}

// A watcher of standard output sees it grow: every text it is shown extends the one before, the
// last is all of the output, and nothing past the cap is ever shown; stderr is not shown to it.
// What it was shown stays in place until the end is called, once, whether the run fits or not.
TEST(OsProcess, AStdoutWatcherSeesTheOutputGrowUpToTheCap) {
  struct Case {
    const char* script;
    std::size_t cap;
    bool fits;
  };
  const Case cases[] = {
      {"seq 1 1000000 | head -c 3000000; echo err >&2", std::size_t(256) << 20, true},
      {"printf a; sleep 0.05; printf b; sleep 0.05; printf c", std::size_t(256) << 20, true},
      {"seq 1 1000000 | head -c 3000000", 2500000, false},
      {"printf abc; sleep 0.05; printf def", 4, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    // Every view shown, kept as a view: each must still hold its bytes when the end is called,
    // which is when a watcher on another thread may last read them.
    std::vector<std::string_view> views;
    int ends = 0;
    bool views_held = true;
    SpawnOptions o;
    o.max_output = c.cap;
    o.on_stdout = [&](std::string_view so_far) {
      seen.emplace_back(so_far);
      views.push_back(so_far);
    };
    o.on_stdout_end = [&] {
      ++ends;
      for (std::size_t i = 0; i < views.size(); ++i) views_held = views_held && views[i] == seen[i];
    };
    auto r = sh(c.script, o);
    ASSERT_EQ(r.ok(), c.fits) << c.script;
    EXPECT_EQ(ends, 1) << c.script;
    EXPECT_TRUE(views_held) << c.script;
    ASSERT_FALSE(seen.empty()) << c.script;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_GT(seen[i].size(), seen[i - 1].size()) << c.script;
      EXPECT_TRUE(seen[i].starts_with(seen[i - 1])) << c.script;
      EXPECT_EQ(views[i].data(), views[0].data()) << c.script;  // the bytes never moved
    }
    EXPECT_LE(seen.back().size(), c.cap) << c.script;
    if (c.fits) {
      EXPECT_EQ(seen.back(), r->out) << c.script;
      EXPECT_EQ(r->out.data(), views[0].data()) << c.script;  // handed back where they were
    }
  }
}

TEST(OsProcess, EnvironmentAndWorkingDirectory) {
  TempDir t;
  set_env("VELLIX_TEST_KEEP", "kept");
  set_env("VELLIX_TEST_DROP", "dropped");
  SpawnOptions o;
  o.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"VELLIX_TEST_KEEP", "replaced"}};
  o.env_remove = {"VELLIX_TEST_DROP"};
  o.cwd = t.path();
  auto r = sh("echo \"$GIT_TERMINAL_PROMPT ${VELLIX_TEST_KEEP} ${VELLIX_TEST_DROP-unset}\"; pwd -P", o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "0 replaced unset\n" + *canonicalize(t.path()) + "\n");
  EXPECT_EQ(get_env("VELLIX_TEST_DROP"), "dropped");  // our own environment is untouched
  unset_env("VELLIX_TEST_DROP");
  EXPECT_FALSE(get_env("VELLIX_TEST_DROP").has_value());
  unset_env("VELLIX_TEST_KEEP");

  SpawnOptions bad_cwd;
  bad_cwd.cwd = t / "missing";
  EXPECT_TRUE(sh("true", bad_cwd).error().not_found());
}

TEST(OsProcess, ProgramLookupUsesAbsolutePathEntriesOnly) {
  TempDir t;
  t.write("bin/tool", "#!/bin/sh\necho tool\n");
  t.write("bin/plain", "not executable");
  ASSERT_EQ(::chmod((t / "bin/tool").c_str(), 0755), 0);
  EXPECT_EQ(find_program_in("tool", "/nonexistent:" + t / "bin"), t / "bin/tool");
  EXPECT_FALSE(find_program_in("plain", t / "bin").has_value());
  EXPECT_FALSE(find_program_in("bin/tool", t.path()).has_value());
  // A relative entry would name the current directory's "bin": it is skipped.
  auto cwd = current_dir();
  ASSERT_TRUE(cwd.ok());
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  auto relative = find_program_in("tool", "bin::.");
  ASSERT_EQ(::chdir(cwd->c_str()), 0);
  EXPECT_FALSE(relative.has_value());

  EXPECT_TRUE(run_process({"vellix-no-such-program"}).error().not_found());
  EXPECT_TRUE(run_process({t / "bin/plain"}).error().permission_denied());
  EXPECT_EQ(run_process({t / "bin/tool"})->out, "tool\n");
}

TEST(OsProcess, CurrentProcessIdIsTheParentOfAStartedChild) {
  auto r = sh("echo $PPID");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->out, std::to_string(current_process_id()) + "\n");
}

TEST(OsProcess, RunningPidIsPublishedWhileTheChildRunsAndClearedAfter) {
  // A watcher (standing in for a signal handler) sees the pid while the child sleeps, checks it
  // against the pid the child reports, and kills the child through it; the slot is empty again
  // once the run has returned.
  TempDir t;
  const std::string pid_file = t / "pid";
  std::atomic<pid_t> running{0};
  SpawnOptions o;
  o.running_pid = &running;
  pid_t seen = 0;
  std::string reported;
  std::thread watcher([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      // The child can write its pid before the spawning thread has stored it: wait for both.
      auto content = read_file(pid_file, 64);
      if (content && !content->empty() && content->back() == '\n' && running.load() != 0) {
        seen = running.load();
        reported = *content;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (seen != 0) ::kill(seen, SIGKILL);
  });
  auto r = sh("echo $$ > '" + pid_file + ".tmp' && mv '" + pid_file + ".tmp' '" + pid_file + "'; exec sleep 30", o);
  watcher.join();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_EQ(reported, std::to_string(seen) + "\n");
  EXPECT_EQ(running.load(), 0);

  // A child that cannot be started leaves the slot empty.
  EXPECT_FALSE(run_process({"/nonexistent/vellix-no-such-program"}, o).ok());
  EXPECT_EQ(running.load(), 0);
}

TEST(OsEnv, CurrentExecutable) {
  auto exe = current_exe();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(file_name(*exe), "vellix_base_tests");
  EXPECT_EQ(exe->front(), '/');
}

}  // namespace
}  // namespace vellix::os
