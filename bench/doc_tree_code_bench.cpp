// The code side of the DocTree corpus: cutting a long generated file into chunk ranges, and the
// whole code root over the Rust sources of the Debian `rust-src` package (/usr/src/rustc-*/)
// with the entities of the Rust passes: wall time, peak resident set and the node count. Skips
// the latter with a message when the package is absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/corpus/chunks.hpp"
#include "vellix_core/corpus/code_root.hpp"

namespace {

using vellix::bench::peak_rss_mb;
using vellix::bench::rust_src_root;

namespace fs = std::filesystem;
using namespace vellix;

// 10^6 lines with a paragraph boundary every 5 lines.
void BM_ChunkMillionLines(benchmark::State& state) {
  std::string text;
  text.reserve(30'000'000);
  for (int i = 0; i < 1'000'000; ++i) text += i % 5 == 4 ? "\n" : "    let value = compute(x, y);\n";
  for (auto _ : state) {
    doc_tree::FileChunker chunker("gen.txt", text);
    auto ranges = chunker.chunk_line_ranges(1, 1'000'000, {});
    benchmark::DoNotOptimize(ranges);
    state.counters["ranges"] = static_cast<double>(ranges.size());
  }
}
BENCHMARK(BM_ChunkMillionLines)->Unit(benchmark::kMillisecond);

void BM_CodeRootRustSrc(benchmark::State& state) {
  const std::string root = rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to build");
    return;
  }
  auto ignore = analyze::cargo::load_ignore_quietly(root);
  auto crates = analyze::cargo::discover_workspace_crates(root, ignore);
  auto files = analyze::collect_rust_source_files(root, crates, ignore);
  analyze::WorkspaceAnalysis analysis;
  analyze::analyze_rust_sources(root, crates, files, analysis);
  state.counters["entities"] = static_cast<double>(analysis.entities.size());
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    doc_tree::DocTreeStats stats;
    auto code = doc_tree::build_code_root(analysis.entities, root, {}, {}, stats);
    benchmark::DoNotOptimize(code);
    state.counters["build_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["code_nodes"] = static_cast<double>(stats.code_nodes);
    state.counters["peak_rss_mb"] = peak_rss_mb();
  }
}
BENCHMARK(BM_CodeRootRustSrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
