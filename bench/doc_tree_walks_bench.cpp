// The whole-tree passes that end every corpus build, over the rust-src corpus (built once per
// process from the graph of the Rust passes): the node ids, the link target index and the link
// targets apart, and the one pass that gives both. The tree keeps its ids and targets from one run to the next, as most
// of an edit's tree does when its file nodes come from the earlier build. Wall time per pass; the rust-src cases skip
// with a message when the package is absent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include "bench_support.hpp"
#include "rust_src_graph.hpp"
#include "vellix_core/corpus/corpus.hpp"

namespace {

using namespace vellix;

doc_tree::DocTreeDocument* rust_src_corpus() {
  static std::optional<doc_tree::DocTreeDocument> doc;
  if (!doc) {
    const std::string root = bench::rust_src_root();
    if (root.empty()) return nullptr;
    doc = doc_tree::build_corpus(*bench::rust_src_graph(root), root, doc_tree::feature_analyzer_tag_rules()).first;
  }
  return &*doc;
}

template <class F>
void over_corpus(benchmark::State& state, F&& pass) {
  doc_tree::DocTreeDocument* doc = rust_src_corpus();
  if (doc == nullptr) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); no corpus to walk");
    return;
  }
  state.counters["nodes"] = static_cast<double>(doc->preorder_nodes().size());
  for (auto _ : state) pass(*doc);
}

void BM_CorpusNodeIdsRustSrc(benchmark::State& state) {
  over_corpus(state, [](doc_tree::DocTreeDocument& doc) { doc.assign_node_ids(); });
}
BENCHMARK(BM_CorpusNodeIdsRustSrc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CorpusLinkTargetIndexRustSrc(benchmark::State& state) {
  over_corpus(state, [](doc_tree::DocTreeDocument& doc) {
    doc_tree::LinkTargetIndex index;
    doc_tree::index_link_targets(doc.structure, index);
    benchmark::DoNotOptimize(index);
  });
}
BENCHMARK(BM_CorpusLinkTargetIndexRustSrc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CorpusLinkTargetsRustSrc(benchmark::State& state) {
  doc_tree::LinkTargetIndex index;
  bool indexed = false;
  over_corpus(state, [&](doc_tree::DocTreeDocument& doc) {
    if (!indexed) {
      doc_tree::index_link_targets(doc.structure, index);
      indexed = true;
    }
    doc_tree::resolve_link_targets(doc.structure, index);
  });
}
BENCHMARK(BM_CorpusLinkTargetsRustSrc)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same three as one: ids and link targets in two walks shared out by subtree.
void BM_CorpusIdsAndLinkTargetsRustSrc(benchmark::State& state) {
  over_corpus(state, [](doc_tree::DocTreeDocument& doc) { doc_tree::assign_node_ids_and_link_targets(doc.structure); });
}
BENCHMARK(BM_CorpusIdsAndLinkTargetsRustSrc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
