// `vellix rebuild` as a whole command on a scratch copy of the Rust toolchain's sources, timed
// against `ctags -R` (universal-ctags, single-threaded) on the same copy in the same run. Each
// rebuild runs in a fresh process: a first one, an unchanged second one and a `--force` one.
// Counters: wall and CPU seconds, peak RSS in MiB (wait4), each time as a ratio to ctags, the
// graph and artifact sizes and the steps of VELLIX_REBUILD_TIMINGS. Targets: first rebuild at
// most 3x ctags with at most 1024 MiB peak RSS, unchanged second rebuild at most 0.5x ctags.
// Skipped when rust-src or ctags is not installed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "base/os/process.hpp"
#include "bench_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunFigures {
  int status = -1;
  double wall = 0;
  double cpu = 0;
  double rss_mb = 0;
};

// Runs argv with both output streams sent to /dev/null and extra environment entries.
RunFigures run_measured(std::vector<std::string> argv, const std::vector<std::string>& extra_env = {}) {
  RunFigures f;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> c_args, c_env;
  for (auto& a : argv) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  for (auto& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, c_args[0], &fa, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return f;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  f.rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

std::uint64_t tree_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  return total;
}

void BM_RebuildRustSrc(benchmark::State& state) {
  const std::string source = vellix::bench::rust_src_root();
  if (source.empty() || !vellix::os::find_program("ctags")) {
    state.SkipWithError("rust-src or universal-ctags is not installed");
    return;
  }
  const auto scratch = vellix::os::make_temp_dir("vellix-bench-rebuild-");
  if (!scratch) {
    state.SkipWithError("cannot create a scratch directory");
    return;
  }
  const std::string workspace = scratch.value() + "/ws";
  const std::string timings = scratch.value() + "/timings.json";
  fs::copy(source, workspace, fs::copy_options::recursive);

  for (auto _ : state) {
    const RunFigures ctags = run_measured({"ctags", "-R", "-f", scratch.value() + "/tags", workspace});
    const RunFigures first =
        run_measured({VELLIX_BIN_PATH, "--workspace", workspace, "rebuild"}, {"VELLIX_REBUILD_TIMINGS=" + timings});
    const std::string first_timings = vellix::os::read_file(timings, 1 << 20).value_or("");
    const RunFigures second = run_measured({VELLIX_BIN_PATH, "--workspace", workspace, "rebuild"});
    const RunFigures forced = run_measured({VELLIX_BIN_PATH, "--workspace", workspace, "rebuild", "--force"});
    if (first.status != 0 || second.status != 0 || forced.status != 0) {
      state.SkipWithError("a rebuild failed");
      break;
    }
    state.counters["ctags_wall_s"] = ctags.wall;
    const std::pair<const char*, const RunFigures*> runs[] = {
        {"first", &first}, {"second", &second}, {"force", &forced}};
    for (const auto& [name, run] : runs) {
      const std::string n(name);
      state.counters[n + "_wall_s"] = run->wall;
      state.counters[n + "_cpu_s"] = run->cpu;
      state.counters[n + "_rss_mb"] = run->rss_mb;
      state.counters[n + "_x_ctags"] = ctags.wall > 0 ? run->wall / ctags.wall : 0;
    }
    const fs::path current = fs::path(workspace) / ".vellix" / "snapshots";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(current, ec)) {
      if (!e.is_directory()) continue;
      const auto graph = e.path() / "graph.vx";
      if (fs::exists(graph, ec)) state.counters["graph_vx_mb"] = static_cast<double>(fs::file_size(graph, ec)) / 1e6;
      state.counters["snapshot_mb"] = static_cast<double>(tree_bytes(e.path())) / 1e6;
    }
    if (auto parsed = vellix::json::parse(first_timings); parsed.ok()) {
      if (const auto* steps = parsed->find("steps"); steps && steps->is_array()) {
        for (const auto& step : steps->as_array()) {
          const auto* name = step.find("step");
          const auto* secs = step.find("seconds");
          if (name && secs && name->is_string()) state.counters["step_" + name->as_string()] = secs->as_f64();
        }
      }
    }
  }
  (void)vellix::os::remove_tree(scratch.value());
}
BENCHMARK(BM_RebuildRustSrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
