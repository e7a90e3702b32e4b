#include "base/os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/os/fs.hpp"

extern char** environ;

namespace vellix::os {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> child_environment(const SpawnOptions& o) {
  std::vector<std::string> env;
  auto removed = [&](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& r : o.env_remove)
      if (name == r) return true;
    for (const auto& [k, v] : o.env_set)
      if (name == k) return true;
    return false;
  };
  if (!o.clear_env)
    for (char** e = environ; e && *e; ++e)
      if (!removed(*e)) env.emplace_back(*e);
  for (const auto& [k, v] : o.env_set) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  void close_write() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

// Owns the spawn attribute objects so that every return path destroys them.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

// Waits until the child has exited without reaping it: the pid stays taken (a zombie) until
// wait_child, so a signal handler that kills the pid it read cannot hit an unrelated process.
void wait_exited(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

constexpr std::size_t kChildPipeBytes = std::size_t(1) << 20;

}  // namespace

void widen_pipe(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && static_cast<std::size_t>(size) < kChildPipeBytes)
    (void)::fcntl(fd, F_SETPIPE_SZ, int(kChildPipeBytes));
}

namespace {

// Holds back the termination signals on this thread while a child is started and published.
class TerminationSignalsHeld {
 public:
  explicit TerminationSignalsHeld(bool hold) : held_(hold) {
    if (!held_) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~TerminationSignalsHeld() {
    if (held_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  bool held_;
  sigset_t saved_{};
};

// Faults in the pages of a stream's reserved room a little ahead of what has been kept, on a
// thread of its own. A fresh page costs the thread that first writes it a fault and the zeroing of
// the page; when that thread is the one draining the pipe, a child writing much output waits on
// those faults. Only the room is touched, never the bytes kept, so what the stream holds is the
// same with or without it; where the system cannot populate pages, the reader faults them in itself.
class RoomWarmer {
 public:
  RoomWarmer(char* room, std::size_t room_bytes) {
    const std::size_t page = page_ = page_size();
    const auto from = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t first = (from + page - 1) / page * page;
    const std::uintptr_t last = (from + room_bytes) / page * page;
    if (last <= first) return;
    begin_ = reinterpret_cast<char*>(first);
    span_ = last - first;
    skipped_ = first - from;
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
    }
  }
  ~RoomWarmer() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  RoomWarmer(const RoomWarmer&) = delete;
  RoomWarmer& operator=(const RoomWarmer&) = delete;

  // The stream now holds `kept` bytes of its room.
  void kept(std::size_t kept) {
    if (!thread_.joinable()) return;
    const std::size_t at = kept > skipped_ ? kept - skipped_ : 0;
    // Whole pages: each step starts on a page boundary.
    const std::size_t target = std::min(span_, (at + kAhead) / page_ * page_);
    {
      const std::lock_guard lock(mutex_);
      // Woken a step at a time, not on every read.
      if (target < wanted_ + kStep && target != span_) return;
      if (target <= wanted_) return;
      wanted_ = target;
    }
    wake_.notify_one();
  }

 private:
  static constexpr std::size_t kAhead = std::size_t(8) << 20;
  static constexpr std::size_t kStep = std::size_t(1) << 20;

  static std::size_t page_size() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
  }

  void loop() {
    std::size_t warmed = 0;
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return stop_ || wanted_ > warmed; });
      if (stop_) return;
      const std::size_t chunk = std::min(wanted_ - warmed, kStep);
      lock.unlock();
      int rc;
      do rc = ::madvise(begin_ + warmed, chunk, MADV_POPULATE_WRITE);
      while (rc != 0 && errno == EINTR);
      lock.lock();
      if (rc != 0) return;
      warmed += chunk;
    }
  }

  char* begin_ = nullptr;
  std::size_t page_ = 4096;
  std::size_t span_ = 0;
  std::size_t skipped_ = 0;  // the bytes of the room before its first whole page
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t wanted_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// One stream of a child's output. A large cap gets its whole room reserved at the start: the
// memory is only taken as it is written, and the bytes never move as the output grows, so that
// nothing is left to copy once the child has exited.
class ChildStreamSink {
 public:
  // `watched`: the room is reserved whatever the cap, so that what a watcher was shown stays where
  // it is until the run ends.
  ChildStreamSink(std::size_t cap, bool watched = false) : cap_(cap) {
    if (cap_ < kChildSinkReserveFrom && !watched) return;
    try {
      // Never less than a string holds in place: the bytes move with it otherwise.
      bytes_.reserve(std::max(cap_, kHeldInPlace));
    } catch (const std::exception&) {
      // Without the room up front the string grows as it goes.
      return;
    }
    // The room is left in ordinary pages: asking for huge ones makes a loaded machine compact
    // its memory inside the page faults of the thread that reads the pipe, which then stalls
    // the child for far longer than the few faults it saves.
    reserved_ = true;
  }
  // Keeps `got` bytes of `data`; false, keeping none, when they would take the stream past its cap.
  bool keep(const char* data, std::size_t got) {
    if (bytes_.size() + got > cap_) return false;
    bytes_.append(data, got);
    warm();
    return true;
  }
  // Reads what the pipe `fd` holds straight into the reserved room, without passing it through
  // a buffer: the bytes are copied once, by the kernel. The result is what read(2) gave, or
  // nullopt when this cannot be done (no room reserved, nothing reported waiting, the cap
  // reached), and the caller reads through its buffer as before, which also sees the end of the
  // stream and the cap.
  std::optional<ssize_t> read_in_place(int fd) {
    if (!reserved_) return std::nullopt;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) return std::nullopt;
    const std::size_t want = std::min({static_cast<std::size_t>(waiting), kChildPipeBytes, cap_ - bytes_.size()});
    if (want == 0) return std::nullopt;
    const std::size_t at = bytes_.size();
    // Within the reserved capacity: the bytes already kept do not move.
    bytes_.resize(at + want);
    const ssize_t got = ::read(fd, bytes_.data() + at, want);
    bytes_.resize(at + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got > 0) warm();
    return got;
  }
  std::string_view kept() const { return bytes_; }
  std::string take() {
    warmer_.reset();
    return std::move(bytes_);
  }
  // Whether the whole room was reserved: the bytes kept never move then.
  bool reserved() const { return reserved_; }

 private:
  void warm() {
    // A stream that stays small never starts the warmer.
    if (reserved_ && bytes_.size() >= kWarmFrom) {
      if (!warmer_) warmer_.emplace(bytes_.data(), bytes_.capacity());
      warmer_->kept(bytes_.size());
    }
  }

  static constexpr std::size_t kChildSinkReserveFrom = std::size_t(1) << 20;
  static constexpr std::size_t kHeldInPlace = 64;
  static constexpr std::size_t kWarmFrom = std::size_t(1) << 20;
  std::size_t cap_;
  std::string bytes_;
  bool reserved_ = false;
  // Declared after the bytes, so stopped before their room goes.
  std::optional<RoomWarmer> warmer_;
};

int wait_child(pid_t pid, int& status) {
  int rc;
  do rc = ::waitpid(pid, &status, 0);
  while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::optional<std::string> find_program_in(const std::string& name, const std::string& path_value) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t colon = path_value.find(':', start);
    if (colon == std::string::npos) colon = path_value.size();
    std::string dir = path_value.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty() || dir.front() != '/') continue;  // never the current directory
    std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  return find_program_in(name, path ? path : "");
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

namespace {

// A small file of /proc, read whole; empty when it cannot be read.
std::string read_proc_text(const std::string& path) {
  auto text = read_file(path, 4096);
  return text.ok() ? std::move(text).value() : std::string();
}

}  // namespace

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string boot_id() {
  std::string id = read_proc_text("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

bool process_exists(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // A process that has exited but was not yet reaped by its parent (a zombie) still answers
  // kill(2); it runs no more.
  const std::string stat = read_proc_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close != std::string::npos && close + 2 < stat.size()) {
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X') return false;
  }
  return true;
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  const std::string stat = read_proc_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name in field 2 may hold blanks and parentheses: fields are counted after its
  // last ")"; the start time is the 20th field after it.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  for (int field = 0; field < 20; ++field) {
    at = stat.find_first_not_of(' ', at);
    if (at == std::string::npos) return std::nullopt;
    if (field == 19) break;
    at = stat.find(' ', at);
    if (at == std::string::npos) return std::nullopt;
  }
  std::uint64_t ticks = 0;
  const auto [end, ec] = std::from_chars(stat.data() + at, stat.data() + stat.size(), ticks);
  if (ec != std::errc() || end == stat.data() + at) return std::nullopt;
  return ticks;
}

Result<ProcessOutput, Error> run_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return Err(os_error(EINVAL));
  // The child gets C strings: a NUL would silently cut the word there.
  for (const std::string& word : argv)
    if (word.find('\0') != std::string::npos)
      return Err(refusal(Error::Kind::InvalidInput, "process argument contains a NUL byte"));
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    auto found = find_program(program);
    if (!found) return Err(os_error(ENOENT));
    program = *found;
  }
  std::vector<std::string> args(argv.begin(), argv.end());
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> c_args = c_strings(args), c_env = c_strings(env);

  Pipe out, err;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err(last_os_error());
  out.r = fds[0], out.w = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err(last_os_error());
  err.r = fds[0], err.w = fds[1];

  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.fa, out.w, 1);
  posix_spawn_file_actions_adddup2(&s.fa, err.w, 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&s.fa, options.cwd->c_str());
  // The child starts with default signal handling and no blocked signals, whatever this
  // process has set up for itself (an ignored SIGPIPE, say).
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  posix_spawnattr_setsigmask(&s.attr, &empty);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  {
    TerminationSignalsHeld held(options.running_pid != nullptr);
    int rc = ::posix_spawn(&pid, program.c_str(), &s.fa, &s.attr, c_args.data(), c_env.data());
    if (rc != 0) return Err(os_error(rc));
    if (options.running_pid) options.running_pid->store(pid);
  }
  // Reaps the child; a published pid is cleared once the child has exited, just before.
  auto reap = [&](int& status) {
    if (options.running_pid) {
      wait_exited(pid);
      options.running_pid->store(0);
    }
    return wait_child(pid, status);
  };
  out.close_write();
  err.close_write();

  // A larger pipe lets a child that writes a great deal go on with fewer waits for this reader.
  if (options.max_output > kChildPipeBytes) ::fcntl(out.r, F_SETPIPE_SZ, int(kChildPipeBytes));

  bool over_limit = false;
  struct pollfd pfd[2] = {{out.r, POLLIN, 0}, {err.r, POLLIN, 0}};
  ChildStreamSink out_sink(options.max_output, bool(options.on_stdout)), err_sink(options.max_output);
  // A watcher is shown only output whose bytes stay in place (see SpawnOptions::on_stdout).
  const bool watch_stdout = options.on_stdout && out_sink.reserved();
  // Made after the sinks, so ended before them on every way out.
  struct WatchEnd {
    const std::function<void()>& end;
    ~WatchEnd() {
      if (end) end();
    }
  } watch_end{options.on_stdout_end};
  ChildStreamSink* sinks[2] = {&out_sink, &err_sink};
  // Left unfilled: a zeroed mebibyte is 256 fresh pages written before the first read, while a
  // short answer, the usual case, only ever touches the first page or two of it.
  const std::unique_ptr<char[]> buffer(new char[kChildPipeBytes]);
  char* const buf = buffer.get();
  int open_streams = 2;
  while (open_streams > 0 && !over_limit) {
    int n = ::poll(pfd, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = last_os_error();
      ::kill(pid, SIGKILL);
      int st;
      reap(st);
      return Err(std::move(e));
    }
    for (int i = 0; i < 2; ++i) {
      if (pfd[i].fd < 0 || pfd[i].revents == 0) continue;
      const std::optional<ssize_t> in_place = sinks[i]->read_in_place(pfd[i].fd);
      ssize_t got = in_place ? *in_place : ::read(pfd[i].fd, buf, kChildPipeBytes);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        pfd[i].fd = -1;
        --open_streams;
        continue;
      }
      if (!in_place && !sinks[i]->keep(buf, std::size_t(got))) {
        over_limit = true;
        break;
      }
      if (i == 0 && watch_stdout) options.on_stdout(out_sink.kept());
    }
  }
  if (over_limit) ::kill(pid, SIGKILL);
  int status = 0;
  if (reap(status) < 0) return Err(last_os_error());
  if (over_limit)
    return Err(
        refusal(Error::Kind::OutputLimit, fmt::format("child output above the {} byte limit", options.max_output)));
  ProcessOutput result;
  result.out = out_sink.take();
  result.err = err_sink.take();
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace vellix::os
