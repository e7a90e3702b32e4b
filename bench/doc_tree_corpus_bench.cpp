// The reading side of a large DocTree corpus: the index-free search with one and with five terms,
// the outline and a node view, over a generated corpus of 10^5 nodes and about 200 MB of text
// (100 top-level nodes of 1000 children, each child about 2 KB of source-like lines).
#include <benchmark/benchmark.h>

#include <string>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/corpus/search.hpp"
#include "vellix_core/corpus/views.hpp"

namespace {

using namespace vellix;

// Generates the document once, in a lambda that initialises a function-local static, and hands the
// same read-only document to later callers. The benchmarks call it before their timing loops, so
// the generation stays out of the measured time.
const doc_tree::DocTreeDocument& corpus() {
  static const doc_tree::DocTreeDocument doc = [] {
    static const char* const words[] = {"parser", "table", "route", "index", "cache", "graph", "token", "query",
                                        "node",   "entry", "store", "build", "chunk", "range", "field", "value"};
    std::vector<doc_tree::IndexNode> tops;
    uint64_t seed = 1;
    // A linear congruential generator with a fixed seed, so the text does not change from run to
    // run. The product wraps modulo 2^64 by design, and the shift keeps the upper 31 bits because
    // the low bits of such a generator repeat after short periods.
    auto next = [&] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return seed >> 33;
    };
    for (int t = 0; t < 100; ++t) {
      doc_tree::IndexNode top;
      top.title = "crate::c" + std::to_string(t);
      top.summary = "Crate number " + std::to_string(t);
      for (int c = 0; c < 1000; ++c) {
        doc_tree::IndexNode n;
        n.title = top.title + "::item_" + std::to_string(c);
        n.source_path = "crates/c" + std::to_string(t) + "/src/m" + std::to_string(c % 50) + ".rs";
        n.line_num = static_cast<uint64_t>(c) * 10 + 1;
        n.summary = std::string("fn ") + words[next() % 16] + "_" + words[next() % 16] + "()";
        n.metadata = {{"chunk_role", "symbol"}, {"entity_kind", "Function"}};
        std::string text;
        // The loop stops at the first line that reaches 2000 bytes. A line has at most 38 bytes,
        // so the text ends at 2037 or less and never outgrows this reserve.
        text.reserve(2100);
        while (text.size() < 2000) {
          text += "    let ";
          text += words[next() % 16];
          text += " = ";
          text += words[next() % 16];
          text += "::new(";
          text += words[next() % 16];
          text += ");\n";
        }
        n.text = std::move(text);
        top.nodes.push_back(std::move(n));
      }
      tops.push_back(std::move(top));
    }
    return doc_tree::DocTreeDocument::make("corpus", "Corpus", doc_tree::DocTreeCorpusKind::Corpus, std::move(tops));
  }();
  return doc;
}

void BM_CorpusSearch(benchmark::State& state, const char* query) {
  const auto& doc = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(doc_tree::search_nodes(doc, query, 10));
}
BENCHMARK_CAPTURE(BM_CorpusSearch, one_term, "parser")->Unit(benchmark::kMillisecond);
// The first four terms come from the word table above. "zebra" occurs nowhere in the corpus, so
// the query also carries a term without a match.
BENCHMARK_CAPTURE(BM_CorpusSearch, five_terms, "parser table route cache zebra")->Unit(benchmark::kMillisecond);

void BM_CorpusOutline(benchmark::State& state) {
  const auto& doc = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(doc_tree::build_outline(doc, 50));
}
BENCHMARK(BM_CorpusOutline)->Unit(benchmark::kMicrosecond);

void BM_CorpusNodeView(benchmark::State& state) {
  const auto& doc = corpus();
  // The id is read from the finished document, since the generator sets none on the nodes it
  // builds. Entry 50 is a top-level node with 1000 children.
  const std::string id = doc.structure[50].node_id;
  for (auto _ : state) benchmark::DoNotOptimize(doc_tree::node_view(doc, id));
}
BENCHMARK(BM_CorpusNodeView)->Unit(benchmark::kMicrosecond);

}  // namespace
