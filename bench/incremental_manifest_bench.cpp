// The incremental manifest over a copy of the Debian `rust-src` tree (/usr/src/rustc-*/, about
// 36,700 files and 255 MB) with the graph the analysis pipeline builds for it and a DocTree that
// names every file: wall time, MB/s and peak resident set per build, on one worker and on all.
// Also the partial-rebuild plan at 10^5 slices, 10^6 relation keys and 1,000 changed paths.
// The manifest build skips with a message when the package is absent.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/incremental_manifest.hpp"

namespace {

using vellix::bench::peak_rss_mb;

namespace fs = std::filesystem;
using namespace vellix;

// The copied workspace with its graph and DocTree, made once for every benchmark run.
struct RustSrcCopy {
  std::string root;  // empty when rust-src is absent
  graph::EntityGraph graph;
  doc_tree::DocTreeDocument doc;
  double setup_rss_mb = 0;

  RustSrcCopy() {
    root = vellix::bench::copy_rust_src_to_temp("vellix-bench-manifest-");
    if (root.empty()) return;
    graph = vellix::bench::analysed_graph(root);

    os::WalkOptions options;
    options.visit = [&](const os::WalkEntry& e) {
      if (e.kind == os::FileKind::File) {
        doc_tree::IndexNode n;
        n.title = e.rel;
        n.node_id = "node-" + std::to_string(doc.structure.size());
        n.source_path = e.rel;
        doc.structure.push_back(std::move(n));
      }
      return os::WalkAction::Continue;
    };
    (void)os::walk(root, options);
    setup_rss_mb = peak_rss_mb();
  }
  ~RustSrcCopy() {
    if (!root.empty()) (void)os::remove_tree(fs::path(root).parent_path().string());
  }
};

RustSrcCopy& rust_src_copy() {
  static RustSrcCopy copy;
  return copy;
}

// Arg: worker threads (0: one per processor). A stored manifest is in place, so each build also
// loads it and marks every unchanged slice reused, as a second rebuild does.
void BM_BuildManifestRustSrc(benchmark::State& state) {
  RustSrcCopy& ws = rust_src_copy();
  if (ws.root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to build over");
    return;
  }
  const auto threads = static_cast<size_t>(state.range(0));
  auto first = incremental_manifest::build_manifest(ws.root, ws.graph, &ws.doc, false, threads);
  (void)incremental_manifest::write_manifest(ws.root, first);
  uint64_t bytes = 0;
  incremental_manifest::IncrementalTotals totals;
  for (auto _ : state) {
    auto m = incremental_manifest::build_manifest(ws.root, ws.graph, &ws.doc, false, threads);
    bytes += m.totals.bytes;
    totals = m.totals;
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["slices"] = static_cast<double>(totals.slices);
  state.counters["reused"] = static_cast<double>(totals.reused_slices);
  state.counters["entities"] = static_cast<double>(totals.entities);
  state.counters["edges"] = static_cast<double>(totals.edges);
  state.counters["setup_rss_mb"] = ws.setup_rss_mb;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_BuildManifestRustSrc)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loading the stored manifest of the tree, the first step of every build.
void BM_LoadManifestRustSrc(benchmark::State& state) {
  RustSrcCopy& ws = rust_src_copy();
  if (ws.root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to build over");
    return;
  }
  (void)incremental_manifest::write_manifest(ws.root,
                                             incremental_manifest::build_manifest(ws.root, ws.graph, &ws.doc, false));
  for (auto _ : state) benchmark::DoNotOptimize(incremental_manifest::load_manifest(ws.root));
}
BENCHMARK(BM_LoadManifestRustSrc)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10^5 slices of 10 relation keys each, 1,000 of them changed; keys name ids shaped like real ones.
void BM_PlanPartialRebuild(benchmark::State& state) {
  constexpr size_t kSlices = 100'000, kKeysPerSlice = 10, kChanged = 1'000;
  incremental_manifest::IncrementalManifest previous, current;
  for (size_t i = 0; i < kSlices; ++i) {
    incremental_manifest::IncrementalSlice s;
    s.path = "crates/c" + std::to_string(i % 97) + "/src/module_" + std::to_string(i) + ".rs";
    s.fingerprint = "00000000000" + std::to_string(10000 + i % 10000);
    s.parser_version = "tree-sitter-rust";
    s.adapter_version = "vellix-core-v3";
    s.reason = "fingerprint_unchanged";
    previous.slices.push_back(s);
    for (size_t k = 0; k < kKeysPerSlice; ++k) {
      size_t other = (i * 7919 + k * 104729) % kSlices;
      s.graph_edges.push_back("crate_" + std::to_string(i % 97) + "::module_" + std::to_string(i) + "::item_" +
                              std::to_string(k) + " --Calls--> crate_" + std::to_string(other % 97) + "::module_" +
                              std::to_string(other) + "::item_" + std::to_string(k));
    }
    if (i % (kSlices / kChanged) == 0) s.fingerprint = "changed";
    current.slices.push_back(std::move(s));
  }
  std::sort(current.slices.begin(), current.slices.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  incremental_manifest::PartialRebuildTotals totals;
  for (auto _ : state) {
    auto plan = incremental_manifest::plan_partial_rebuild(current, &previous);
    totals = plan.totals;
    benchmark::DoNotOptimize(plan);
  }
  state.counters["rebuilt"] = static_cast<double>(totals.rebuilt);
  state.counters["invalidated"] = static_cast<double>(totals.invalidated);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_PlanPartialRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
