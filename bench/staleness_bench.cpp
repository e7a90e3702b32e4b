// The workspace staleness check over a copy of the Debian `rust-src` tree (/usr/src/rustc-*/,
// about 22,000 `.rs` files and 255 MB, copied so the package itself is never touched), with the
// incremental manifest a rebuild stores for the graph the analysis pipeline builds (the files of
// the workspace members, about 2,700). Each run hashes every slice file and walks the whole tree,
// as every search, context-pack, preflight and trust does. Target: under 0.5 s with a warm cache
// on one core. The reference tool, `rg --files` (ripgrep's walk of the same copy), is timed in
// the same run: `ratio_to_rg` is the check's time over its time. Skips with a message when the
// package is absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "base/os/fs.hpp"
#include "base/os/process.hpp"
#include "bench_support.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/staleness.hpp"

namespace {

using vellix::bench::peak_rss_mb;

namespace fs = std::filesystem;
using namespace vellix;

// The copied tree with its stored manifest, made once for every run.
struct StaleWorkspace {
  std::string root;  // empty when rust-src is absent
  bool ready = false;
  size_t slices = 0;

  StaleWorkspace() {
    root = vellix::bench::copy_rust_src_to_temp("vellix-bench-staleness-");
    if (root.empty()) return;
    const graph::EntityGraph graph = vellix::bench::analysed_graph(root);
    const auto manifest = incremental_manifest::build_manifest(root, graph, nullptr, false);
    slices = manifest.slices.size();
    ready = incremental_manifest::write_manifest(root, manifest).ok();
  }
  ~StaleWorkspace() {
    if (!root.empty()) (void)os::remove_tree(fs::path(root).parent_path().string());
  }
};

StaleWorkspace& stale_workspace() {
  static StaleWorkspace ws;
  return ws;
}

// Arg: hashing workers (0: the check's own small pool). The walk is always on the caller.
void BM_CheckStalenessRustSrc(benchmark::State& state) {
  StaleWorkspace& ws = stale_workspace();
  if (!ws.ready) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src) or its copy failed; nothing to check");
    return;
  }
  const auto threads = static_cast<size_t>(state.range(0));
  benchmark::DoNotOptimize(staleness::check_staleness(ws.root, 20, threads));  // warm the cache
  // The reference: `rg --files` lists the same tree (its walk, with its ignore rules), in this run.
  double rg_seconds = 0;
  if (const auto rg = os::find_program("rg")) {
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(os::run_process({*rg, "--files", ws.root}));
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      rg_seconds = i == 0 ? took : std::min(rg_seconds, took);
    }
  }
  staleness::Staleness last;
  double checked_seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    last = staleness::check_staleness(ws.root, 20, threads);
    checked_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(last);
  }
  if (rg_seconds > 0 && state.iterations() > 0) {
    state.counters["rg_files_ms"] = rg_seconds * 1000;
    state.counters["ratio_to_rg"] = checked_seconds / static_cast<double>(state.iterations()) / rg_seconds;
  }
  state.counters["slices"] = static_cast<double>(ws.slices);
  state.counters["modified"] = static_cast<double>(last.modified.total);
  state.counters["deleted"] = static_cast<double>(last.deleted.total);
  state.counters["unrepresented"] = static_cast<double>(last.unrepresented.total);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_CheckStalenessRustSrc)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
