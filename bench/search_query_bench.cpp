// search::search_index on a synthetic artifact of 10^5 records (scaffolding: synthetic until the
// search-records benchmark can build the rust-src artifact from the assembled DocTree corpus),
// warm page cache, limits 10 and 50, with and without a filter and explain. The artifact load
// (read, SHA-256, inflate, open) is measured on its own, and each query reports the time left
// after the load. Targets: search_index under 60 ms at limit 10, under 20 ms of it after the
// load; 1,500 candidates (limit 50 with a filter) re-ranked with snippets under 25 ms after it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/search/build.hpp"
#include "vellix_core/search/execution.hpp"

namespace vellix::search {
namespace {

constexpr std::size_t kRecords = 100'000;

std::string record_text(std::size_t i) {
  static const char* kWords[] = {"parse", "Config", "index",  "search", "HttpServer", "read_file", "token",
                                 "graph", "Node",   "query",  "result", "Error",      "unwrap",    "iter",
                                 "load",  "store",  "buffer", "stream", "widget",     "handler"};
  std::string out;
  std::size_t x = i * 2654435761u + 7;
  while (out.size() < 1000) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    out += kWords[(x >> 33) % 20];
    out += (x >> 40) % 7 == 0 ? "\n" : " ";
  }
  return out;
}

// The artifact, built once per process in a temporary directory.
const std::string& artifact() {
  static const std::string path = [] {
    auto dir = os::make_temp_dir("vellix-search-query-bench-");
    if (!dir) return std::string();
    graph::EntityGraph g;
    std::vector<doc_tree::IndexNode> nodes;
    for (std::size_t i = 0; i < kRecords; ++i) {
      graph::Entity e;
      e.id = "app::m" + std::to_string(i % 1000) + "::item" + std::to_string(i);
      e.kind = i % 3 == 0 ? graph::EntityKind::Struct : graph::EntityKind::Function;
      e.file_path = (i % 2 ? "src/m" : "docs/m") + std::to_string(i % 1000) + ".rs";
      e.line = 1 + i;
      e.signature = "pub fn item" + std::to_string(i) + "()";
      doc_tree::IndexNode n;
      n.title = e.id;
      n.text = record_text(i);
      n.metadata = {{"entity_id", e.id}, {"chunk_role", i % 2 ? "symbol" : "summary"}};
      nodes.push_back(std::move(n));
      (void)g.add_node(std::move(e));
    }
    const auto doc = doc_tree::DocTreeDocument::make("b", "B", doc_tree::DocTreeCorpusKind::Code, std::move(nodes));
    const std::string p = *dir + "/search.vx";
    if (!build_search_index(g, p, doc)) return std::string();
    return p;
  }();
  return path;
}

double load_seconds() {
  const auto start = std::chrono::steady_clock::now();
  auto index = load_search_artifact(artifact());
  benchmark::DoNotOptimize(index);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SearchArtifactLoad(benchmark::State& state) {
  if (artifact().empty()) {
    state.SkipWithError("cannot build the artifact");
    return;
  }
  for (auto _ : state) {
    auto index = load_search_artifact(artifact());
    if (!index) state.SkipWithError(index.error().message().c_str());
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_SearchArtifactLoad)->Unit(benchmark::kMillisecond);

// Arguments: limit, filter (0/1), explain (0/1).
void BM_SearchIndex(benchmark::State& state) {
  if (artifact().empty()) {
    state.SkipWithError("cannot build the artifact");
    return;
  }
  SearchOptions o;
  o.limit = static_cast<std::uint64_t>(state.range(0));
  if (state.range(1)) o.chunk_role = "symbol";
  o.explain = state.range(2) != 0;
  o.raw_query = "parse config handler";
  const std::string query = expand_query(*o.raw_query, SearchIntent::General);
  double total = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = search_index(artifact(), query, o);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    hits = r->size();
  }
  const double per_query = total / static_cast<double>(state.iterations());
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["after_load_ms"] = (per_query - load_seconds()) * 1e3;
}
BENCHMARK(BM_SearchIndex)
    ->Args({10, 0, 0})
    ->Args({10, 1, 0})
    ->Args({10, 0, 1})
    ->Args({50, 0, 0})
    ->Args({50, 1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellix::search
