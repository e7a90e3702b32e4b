// The workspace staleness check over a copy of the Debian `rust-src` tree (/usr/src/rustc-*/,
// about 22,000 `.rs` files and 255 MB, copied so the package itself is never touched), with the
// incremental manifest a rebuild stores for the graph the analysis pipeline builds (the files of
// the workspace members, about 2,700). Each run hashes every slice file and walks the whole tree,
// as every search, context-pack, preflight and trust does. Target: under 0.5 s with a warm cache
// on one core. Skips with a message when the package is absent.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/os/fs.hpp"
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
  staleness::Staleness last;
  for (auto _ : state) {
    last = staleness::check_staleness(ws.root, 20, threads);
    benchmark::DoNotOptimize(last);
  }
  state.counters["slices"] = static_cast<double>(ws.slices);
  state.counters["modified"] = static_cast<double>(last.modified.total);
  state.counters["deleted"] = static_cast<double>(last.deleted.total);
  state.counters["unrepresented"] = static_cast<double>(last.unrepresented.total);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_CheckStalenessRustSrc)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
