// Chunk health over a large DocTree (10^6 nodes, one in ten a duplicate), and the stale-knowledge
// scan over the Markdown files of the Debian `rust-src` package (skipped with a message when
// absent), each file a DesignDoc entity of the graph. Targets: chunk health within 1.5 s on one
// core; the scan within 0.5 s with the files in the page cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vellix_core/analyze/stale_knowledge.hpp"
#include "vellix_core/checks/chunk_health.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vellix;
using vellix::bench::rust_src_root;

// `count` leaf nodes under 1,000 file groups; every tenth repeats an earlier text. Each text has
// `words` words.
doc_tree::DocTreeDocument large_document(std::size_t count, std::size_t words) {
  doc_tree::DocTreeDocument doc;
  doc.doc_id = "bench";
  const std::size_t groups = 1000;
  doc.structure.resize(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    doc.structure[g].title = "group";
    doc.structure[g].text = "source file number " + std::to_string(g);
    doc.structure[g].kind = doc_tree::DocTreeCorpusKind::Code;
  }
  for (std::size_t i = 0; i < count; ++i) {
    doc_tree::IndexNode n;
    n.title = "node";
    const std::size_t seed = i % 10 == 9 ? i - 9 : i;
    std::string text;
    for (std::size_t w = 0; w < words; ++w) text += "word" + std::to_string((seed * 31 + w) % 100003) + " ";
    n.text = std::move(text);
    n.source_path = "src/file" + std::to_string(i % groups) + ".rs";
    n.line_num = (i / groups) * 10 + 1;
    n.end_line = *n.line_num + 12;
    doc.structure[i % groups].nodes.push_back(std::move(n));
  }
  return doc;
}

void BM_ChunkHealth(benchmark::State& state) {
  const auto doc = large_document(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  uint8_t score = 0;
  for (auto _ : state) {
    const chunk_health::ChunkHealthReport r = chunk_health::compute_chunk_health(doc);
    score = r.score;
    benchmark::DoNotOptimize(r.totals.duplicate_text_ratio);
  }
  state.counters["score"] = score;
}
// 10^6 nodes of 20 words; then chunks of 200 and of 2,000 words at 10^5 nodes: past the 200-word
// cut only the size counts grow with the text, so the second costs little more than the first.
BENCHMARK(BM_ChunkHealth)->Args({1'000'000, 20})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChunkHealth)->Args({100'000, 200})->Args({100'000, 2000})->Unit(benchmark::kMillisecond);

void BM_StaleKnowledgeRustSrc(benchmark::State& state) {
  const std::string root = rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to scan");
    return;
  }
  graph::EntityGraph graph;
  std::error_code ec;
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".md")
      files.push_back(fs::relative(it->path(), root, ec).generic_string());
  std::sort(files.begin(), files.end());
  for (const std::string& rel : files) {
    graph::model::Entity e;
    e.id = "doc::" + rel;
    e.kind = graph::model::EntityKind::DesignDoc;
    e.file_path = rel;
    (void)graph.add_node(std::move(e));
  }
  platform::stale_knowledge::StaleTotals totals;
  (void)platform::stale_knowledge::scan_stale_knowledge(graph, root);  // warm the page cache
  for (auto _ : state) totals = platform::stale_knowledge::scan_stale_knowledge(graph, root);
  state.counters["documents"] = static_cast<double>(files.size());
  state.counters["dead_rust_example"] = static_cast<double>(totals.dead_rust_example);
  state.counters["stale_adr_link"] = static_cast<double>(totals.stale_adr_link);
}
BENCHMARK(BM_StaleKnowledgeRustSrc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
