// The corpus assembly and its cache over the Rust sources of the Debian `rust-src` package
// (/usr/src/rustc-*/) with the graph of the Rust passes: build_corpus, the cache manifest write
// and the inputs fingerprint that the reuse check recomputes (its cost apart from reading two
// artifacts): wall time and peak resident set. The target for the reuse check is under 2 s on
// one core with memory independent of file sizes; for build_corpus minus the code root (see
// BM_CodeRootRustSrc) under 3 s. Also a hub entity with 10^6 relations, whose links must cost
// linear work. The rust-src cases skip with a message when the package is absent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "bench_support.hpp"
#include "rust_src_graph.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/corpus/corpus.hpp"
#include "vellix_core/corpus/corpus_cache.hpp"

namespace {

using vellix::bench::peak_rss_mb;
using vellix::bench::rust_src_graph;
using vellix::bench::rust_src_root;
using namespace vellix;

template <class F>
void run_over_rust_src(benchmark::State& state, F&& body) {
  const std::string root = rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to build");
    return;
  }
  const graph::EntityGraph& g = *rust_src_graph(root);
  state.counters["entities"] = static_cast<double>(g.node_count());
  state.counters["relations"] = static_cast<double>(g.edge_count());
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    body(g, root);
    state.counters["run_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["peak_rss_mb"] = peak_rss_mb();
  }
}

void BM_BuildCorpusRustSrc(benchmark::State& state) {
  run_over_rust_src(state, [&](const graph::EntityGraph& g, const std::string& root) {
    auto [doc, stats] = doc_tree::build_corpus(g, root, doc_tree::feature_analyzer_tag_rules());
    benchmark::DoNotOptimize(doc);
    state.counters["code_nodes"] = static_cast<double>(stats.code_nodes);
  });
}
BENCHMARK(BM_BuildCorpusRustSrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The corpus as a first rebuild builds it: with the declaration lines of the analysis, so only the
// Rust files it did not parse are parsed again. Target on 8 cores: under 1 s.
void BM_BuildCorpusRustSrcWithAnalysisLines(benchmark::State& state) {
  run_over_rust_src(state, [&](const graph::EntityGraph& g, const std::string& root) {
    auto [doc, stats] = doc_tree::build_corpus(g, root, doc_tree::feature_analyzer_tag_rules(), nullptr, nullptr,
                                               &vellix::bench::rust_src_declaration_lines());
    benchmark::DoNotOptimize(doc);
    state.counters["code_nodes"] = static_cast<double>(stats.code_nodes);
  });
}
BENCHMARK(BM_BuildCorpusRustSrcWithAnalysisLines)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WriteCacheManifestRustSrc(benchmark::State& state) {
  auto dir = os::make_temp_dir("vellix-bench-");
  if (!dir) {
    state.SkipWithError("no temporary directory");
    return;
  }
  run_over_rust_src(state, [&](const graph::EntityGraph& g, const std::string& root) {
    auto st = doc_tree::write_cache_manifest(g, root, {}, *dir + "/doc_tree-cache.vx");
    benchmark::DoNotOptimize(st);
  });
  (void)os::remove_tree(*dir);
}
BENCHMARK(BM_WriteCacheManifestRustSrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ReuseFingerprintRustSrc(benchmark::State& state) {
  run_over_rust_src(state, [&](const graph::EntityGraph& g, const std::string& root) {
    benchmark::DoNotOptimize(doc_tree::compute_cache_fingerprint(g, root));
  });
}
BENCHMARK(BM_ReuseFingerprintRustSrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One hub calling 10^6 functions: the hub keeps 24 links, the callees one each.
void BM_CorpusHubOfMillionRelations(benchmark::State& state) {
  graph::EntityGraph g;
  std::vector<graph::model::Entity> entities(1'000'001);
  entities[0].id = "hub";
  entities[0].kind = graph::model::EntityKind::Function;
  std::vector<graph::model::Relation> relations;
  relations.reserve(1'000'000);
  for (size_t i = 1; i < entities.size(); ++i) {
    entities[i].id = "callee_" + std::to_string(i);
    entities[i].kind = graph::model::EntityKind::Function;
    relations.push_back({"hub", entities[i].id, graph::model::RelationKind::Calls});
  }
  (void)g.add_nodes(entities);
  (void)g.add_relations(relations);
  auto dir = os::make_temp_dir("vellix-bench-");
  if (!dir) {
    state.SkipWithError("no temporary directory");
    return;
  }
  for (auto _ : state) {
    auto [doc, stats] = doc_tree::build_corpus(g, *dir, doc_tree::feature_analyzer_tag_rules());
    benchmark::DoNotOptimize(doc);
    benchmark::DoNotOptimize(doc_tree::compute_cache_fingerprint(g, *dir));
    state.counters["peak_rss_mb"] = peak_rss_mb();
  }
  (void)os::remove_tree(*dir);
}
BENCHMARK(BM_CorpusHubOfMillionRelations)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
