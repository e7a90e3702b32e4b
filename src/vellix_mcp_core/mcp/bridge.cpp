#include "vellix_mcp_core/mcp/bridge.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/os/env.hpp"
#include "base/os/path.hpp"
#include "base/os/process.hpp"
#include "base/text.hpp"

namespace vellix::mcp::bridge {

namespace {

constexpr const char* kProgramName = "vellix";

// Checks a growing text for valid UTF-8 as it grows, so that only its last few bytes are left to
// look at once it is complete. An incomplete sequence at the end of a part is looked at again
// with the bytes that follow it.
class Utf8Watch {
 public:
  void extend(std::string_view so_far) {
    if (invalid_) return;
    checked_ += text::valid_up_to(so_far.substr(checked_));
    // A sequence cut off by the end of what has arrived is at most three bytes long.
    if (so_far.size() - checked_ > 3) invalid_ = true;
  }
  bool valid(std::string_view whole) {
    extend(whole);
    return !invalid_ && checked_ == whole.size();
  }

 private:
  std::size_t checked_ = 0;
  bool invalid_ = false;
};

// Shows a watcher the output on a thread of its own once the output is long, so that the pipe is
// read on, and the child goes on writing, while the watcher works through what came before. Each
// time the watcher is free it is shown the latest of what has arrived, and last of all the whole
// output; a view it was shown stays valid until the run ends (SpawnOptions::on_stdout), and
// `finish` waits for it to be done with it. A short output, the usual answer, is shown on the
// reading thread as it arrives: a thread started and ended for it costs more than the watcher's
// work, and its exit makes the process's later unmappings interrupt every core it ran on. When no
// thread can be started the watcher is called on the reading thread throughout.
class WatchThread {
 public:
  explicit WatchThread(const OutputWatch& watch) : watch_(watch) {}
  ~WatchThread() { finish(); }
  WatchThread(const WatchThread&) = delete;
  WatchThread& operator=(const WatchThread&) = delete;

  void offer(std::string_view so_far) {
    if (!thread_.joinable() && !start_for(so_far.size())) return watch_(so_far);
    {
      const std::lock_guard lock(mutex_);
      latest_ = so_far;
      fresh_ = true;
    }
    offered_.notify_one();
  }
  // Waits until the watcher has been shown the latest view offered and is done with it.
  void finish() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    offered_.notify_one();
    thread_.join();
  }

 private:
  static constexpr std::size_t kThreadFrom = std::size_t(256) << 10;

  // Starts the thread the first time the output reaches kThreadFrom bytes; every view shown before
  // was shown on the calling thread and is done with.
  bool start_for(std::size_t size) {
    if (tried_ || size < kThreadFrom) return false;
    tried_ = true;
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
    }
    return thread_.joinable();
  }

  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      offered_.wait(lock, [&] { return fresh_ || done_; });
      // The last view offered is shown even when the end came before the watcher was free, so
      // the watcher has always seen the whole output once `finish` returns.
      if (!fresh_) return;
      const std::string_view view = latest_;
      fresh_ = false;
      lock.unlock();
      watch_(view);
      lock.lock();
    }
  }

  const OutputWatch& watch_;
  std::mutex mutex_;
  std::condition_variable offered_;
  std::string_view latest_;
  bool fresh_ = false;
  bool done_ = false;
  bool tried_ = false;
  std::thread thread_;
};

}  // namespace

std::atomic<pid_t>& running_child_pid() {
  static std::atomic<pid_t> pid{0};
  return pid;
}

ProgramSearch process_program_search() {
  ProgramSearch search;
  if (auto exe = os::current_exe()) search.exe_path = std::move(*exe);
  search.path_env = os::get_env("PATH");
  return search;
}

std::optional<std::string> find_vellix(const ProgramSearch& search) {
  if (search.exe_path) {
    // The executable's directory as a one-entry search path: absolute, checked the same way.
    const std::string dir(os::parent_path(*search.exe_path));
    if (auto beside = os::find_program_in(kProgramName, dir)) return beside;
  }
  if (search.path_env) return os::find_program_in(kProgramName, *search.path_env);
  return std::nullopt;
}

Result<std::string, std::string> current_workspace() {
  auto dir = os::current_dir();
  if (!dir) return Err(fmt::format("cannot read current directory: {}", dir.error().message));
  auto canonical = os::canonicalize(*dir);
  if (!canonical)
    return Err(fmt::format("cannot resolve current workspace path {}: {}", text::from_utf8_lossy(*dir),
                           canonical.error().message));
  return std::move(*canonical);
}

Result<CliRun, std::string> run_vellix(const std::vector<std::string>& args, OutputWatch on_stdout,
                                       MeasuredAnswer measured) {
  return run_vellix(args, process_program_search(), std::move(on_stdout), std::move(measured));
}

Result<CliRun, std::string> run_vellix(const std::vector<std::string>& args, const ProgramSearch& search,
                                       OutputWatch on_stdout, MeasuredAnswer measured) {
  std::optional<std::string> program = find_vellix(search);
  if (!program)
    return Err(fmt::format("failed to spawn '{}': no vellix executable beside vellix-mcp or on PATH", kProgramName));
  auto workspace = current_workspace();
  if (!workspace) return Err(std::move(workspace).error());

  std::vector<std::string> argv;
  argv.reserve(args.size() + 3);
  argv.push_back(*program);
  argv.push_back("--workspace");
  // The path's own bytes: a lossily decoded path would name another directory.
  argv.push_back(std::move(*workspace));
  argv.insert(argv.end(), args.begin(), args.end());

  os::SpawnOptions options;
  options.env_remove.assign(BRIDGE_REMOVED_ENV.begin(), BRIDGE_REMOVED_ENV.end());
  // The measured-answer request is the bridge's alone: set when asked for, else removed.
  if (measured) {
    options.env_set.emplace_back(commands::BRIDGE_ANSWER_ENV, commands::bridge_answer_request_text(*measured));
  } else {
    options.env_remove.emplace_back(commands::BRIDGE_ANSWER_ENV);
  }
  // A child's standard error is read only from a run that fails (the failure text): a command
  // may leave out warnings it would make only for standard error when it succeeds.
  options.env_set.emplace_back(commands::BRIDGE_STDERR_ON_FAILURE_ENV, "1");
  options.running_pid = &running_child_pid();
  Utf8Watch stdout_utf8;
  // With a watcher, the output is checked for UTF-8 on the watcher's thread, just before the
  // watcher sees it: the reading thread only drains the pipe, and the child, which waits on it
  // whenever the pipe is full, is held up less. The watcher thread is joined before the check is
  // read below.
  const OutputWatch checked_watch = [&](std::string_view so_far) {
    stdout_utf8.extend(so_far);
    on_stdout(so_far);
  };
  std::optional<WatchThread> watch_thread;
  if (on_stdout) {
    watch_thread.emplace(checked_watch);
    options.on_stdout_end = [&] { watch_thread->finish(); };
  }
  options.on_stdout = [&](std::string_view so_far) {
    if (watch_thread) {
      watch_thread->offer(so_far);
    } else {
      stdout_utf8.extend(so_far);
    }
  };
  auto run = os::run_process(argv, options);
  if (!run) {
    if (run.error().kind == os::Error::Kind::OutputLimit)
      return Err(fmt::format("vellix output exceeded {} bytes; run stopped", options.max_output));
    return Err(fmt::format("failed to spawn '{}': {}", text::from_utf8_lossy(*program), run.error().message));
  }
  CliRun out;
  // Output that is valid UTF-8 already, as it nearly always is, is taken as it is, not copied;
  // standard output was checked while it arrived.
  auto lossy = [](std::string& bytes, bool valid) { return valid ? std::move(bytes) : text::from_utf8_lossy(bytes); };
  out.stdout_text = lossy(run->out, stdout_utf8.valid(run->out));
  out.stderr_text = lossy(run->err, text::is_valid_utf8(run->err));
  out.success = run->success();
  return out;
}

}  // namespace vellix::mcp::bridge
