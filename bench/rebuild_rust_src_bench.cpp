// `vellix rebuild` as a whole command on a scratch copy of the Rust toolchain's sources and of the
// Python 3.11 standard library, timed against `ctags -R` (universal-ctags, single-threaded) on
// the same copy in the same run, on every processor and pinned to one (`taskset -c 0`). Each
// rebuild runs in a fresh process: a first one, an unchanged one, one after `touch` of a file,
// one after a comment appended to it (library/std/src/env.rs, os.py) and a `--force` one.
// Counters: wall and CPU seconds, peak RSS in MiB (wait4), each time as a ratio to ctags, the
// graph and artifact sizes and the steps of VELLIX_REBUILD_TIMINGS per rebuild. Targets on 8
// processors: first rebuild at most 3x ctags with at most 1024 MiB peak RSS, unchanged at most
// 0.5x, one-file edit at most 1x; the Python library's first rebuild at most 3x. Of the steps, the
// rust-src DocTree corpus (doc_tree_corpus) at most 0.15 s on the edit and 0.6 s on the first
// rebuild. Skipped when a corpus or ctags is not installed.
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

using RunFigures = vellix::bench::ProcessFigures;

// Runs argv with both output streams sent to /dev/null and extra environment entries.
RunFigures run_measured(std::vector<std::string> argv, const std::vector<std::string>& extra_env = {}) {
  return vellix::bench::run_measured(std::move(argv), {.cwd = {}, .input = {}, .extra_env = extra_env});
}

std::uint64_t tree_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  return total;
}

// One timed step of the sequence: its figures, and the steps of VELLIX_REBUILD_TIMINGS.
void report(benchmark::State& state, const std::string& name, const RunFigures& run, double ctags_wall,
            const std::string& timings_path) {
  state.counters[name + "_wall_s"] = run.wall;
  state.counters[name + "_cpu_s"] = run.cpu;
  state.counters[name + "_rss_mb"] = run.rss_mb;
  state.counters[name + "_x_ctags"] = ctags_wall > 0 ? run.wall / ctags_wall : 0;
  const std::string timings = vellix::os::read_file(timings_path, 1 << 20).value_or("");
  if (auto parsed = vellix::json::parse(timings); parsed.ok()) {
    if (const auto* steps = parsed->find("steps"); steps && steps->is_array()) {
      for (const auto& step : steps->as_array()) {
        const auto* step_name = step.find("step");
        const auto* secs = step.find("seconds");
        if (step_name && secs && step_name->is_string())
          state.counters[name + "_step_" + step_name->as_string()] = secs->as_f64();
      }
    }
  }
}

// The Debian Python 3.11 standard library, when installed.
std::string python_stdlib_root() {
  for (const char* dir : {"/usr/lib/python3.11"})
    if (fs::is_directory(dir)) return dir;
  return "";
}

// The command with `taskset -c 0` in front when state.range(0) is 1 (one processor), as is
// otherwise.
std::vector<std::string> pinned(const benchmark::State& state, std::vector<std::string> argv) {
  if (state.range(0) == 1) argv.insert(argv.begin(), {"taskset", "-c", "0"});
  return argv;
}

// ctags over a copy of `source`, then the rebuild sequence on the same copy: a first rebuild, an
// unchanged one, `touch` of `edited`, a comment appended to it, and `--force`. Each rebuild is a
// fresh process. Without an edited file only first, unchanged and force run.
void rebuild_sequence(benchmark::State& state, const std::string& source, const std::string& edited) {
  if (source.empty() || !vellix::os::find_program("ctags")) {
    state.SkipWithError("the corpus or universal-ctags is not installed");
    return;
  }
  if (state.range(0) == 1 && !vellix::os::find_program("taskset")) {
    state.SkipWithError("taskset is not installed");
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
  const std::vector<std::string> timing_env = {"VELLIX_REBUILD_TIMINGS=" + timings};
  const std::vector<std::string> rebuild = {VELLIX_BIN_PATH, "--workspace", workspace, "rebuild"};

  for (auto _ : state) {
    const RunFigures ctags = run_measured(pinned(state, {"ctags", "-R", "-f", scratch.value() + "/tags", workspace}));
    state.counters["ctags_wall_s"] = ctags.wall;
    state.counters["ctags_rss_mb"] = ctags.rss_mb;
    struct Step {
      const char* name;
      bool force;
      void (*prepare)(const std::string& file);
    };
    const Step steps[] = {
        {"first", false, nullptr},
        {"unchanged", false, nullptr},
        {"touch", false, [](const std::string& file) { fs::last_write_time(file, fs::file_time_type::clock::now()); }},
        {"edit", false,
         [](const std::string& file) {
           const std::string text = vellix::os::read_file(file, 1 << 24).value_or("");
           (void)vellix::os::write_atomic(file, text + "\n// an edit between two rebuilds\n");
         }},
        {"force", true, nullptr},
    };
    bool failed = false;
    for (const Step& step : steps) {
      if (step.prepare) {
        if (edited.empty()) continue;
        step.prepare(workspace + "/" + edited);
      }
      std::vector<std::string> argv = rebuild;
      if (step.force) argv.emplace_back("--force");
      const RunFigures run = run_measured(pinned(state, argv), timing_env);
      if (run.status != 0) {
        failed = true;
        break;
      }
      report(state, step.name, run, ctags.wall, timings);
    }
    if (failed) {
      state.SkipWithError("a rebuild failed");
      break;
    }
    const fs::path current = fs::path(workspace) / ".vellix" / "snapshots";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(current, ec)) {
      if (!e.is_directory()) continue;
      const auto graph = e.path() / "graph.vx";
      if (fs::exists(graph, ec)) state.counters["graph_vx_mb"] = static_cast<double>(fs::file_size(graph, ec)) / 1e6;
      state.counters["snapshot_mb"] = static_cast<double>(tree_bytes(e.path())) / 1e6;
    }
  }
  (void)vellix::os::remove_tree(scratch.value());
}

// Argument: 1 = pinned to one processor, 0 = every processor of the machine.
void BM_RebuildRustSrc(benchmark::State& state) {
  rebuild_sequence(state, vellix::bench::rust_src_root(), "library/std/src/env.rs");
}
BENCHMARK(BM_RebuildRustSrc)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_RebuildPythonStdlib(benchmark::State& state) { rebuild_sequence(state, python_stdlib_root(), "os.py"); }
BENCHMARK(BM_RebuildPythonStdlib)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
