// Reading large artifact payloads into records: straight from CBOR through the shared field
// tables, and (for comparison) through a decoded value tree.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/cbor.hpp"
#include "base/records/cbor_source.hpp"
#include "bench_support.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace {

using namespace vellix;

// Heap accounting for the peak-memory counters: every allocation of the program goes through
// the replaced operator new below, but only a measuring window counts, so that the other
// benchmarks of the program pay one relaxed load per allocation and nothing more. Inside a
// window every allocation and every free counts (frees of older blocks too), exactly as if
// counting ran all the time with the window's start as the base.
std::atomic<bool> g_heap_counting{false};
std::atomic<int64_t> g_heap_now{0};
std::atomic<int64_t> g_heap_peak{0};

void note_alloc(void* p) {
  if (!p || !g_heap_counting.load(std::memory_order_relaxed)) return;
  int64_t now =
      g_heap_now.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) + static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
}

void note_free(void* p) {
  if (!g_heap_counting.load(std::memory_order_relaxed)) return;
  g_heap_now.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

const std::string& catalog_bytes() {
  static const std::string bytes = [] {
    feature_catalog::FeatureCatalog c;
    c.schema_version = 1;
    c.generated_at = "2026-01-01T00:00:00Z";
    c.source = "declared_catalog";
    for (int i = 0; i < 100000; ++i) {
      feature_catalog::FeatureCatalogFeature f;
      f.id = "feature::tag-" + std::to_string(i);
      f.tag = "tag-" + std::to_string(i);
      f.display_name = "Feature number " + std::to_string(i);
      f.phase = "P" + std::to_string(i % 7);
      f.phase_name = "Phase";
      f.source = "declared_catalog";
      f.status = "in_progress";
      f.confidence = "high";
      f.file_path = "docs/features.md";
      f.line = static_cast<uint64_t>(i);
      f.done = 1;
      f.total = 3;
      f.crates = {"vellix_core"};
      f.catalog_tags = {f.tag};
      f.tag_usage_count = 2;
      f.evidence_count = 1;
      f.evidence_summary = "seen in code";
      c.features.push_back(std::move(f));
    }
    return cbor::encode(feature_catalog::feature_catalog_to_json_value(c));
  }();
  return bytes;
}

const std::string& graph_bytes() {
  static const std::string bytes = [] {
    graph::GraphSnapshot s;
    s.generated_at = "2026-01-01T00:00:00Z";
    const int n = 1000000;
    s.nodes.reserve(n);
    for (int i = 0; i < n; ++i) {
      graph::model::Entity e;
      e.id = "crate::module::item_" + std::to_string(i);
      e.kind = graph::model::EntityKind::Function;
      e.file_path = "src/module.rs";
      e.line = static_cast<uint64_t>(i % 5000);
      e.end_line = e.line + 3;
      e.description = "does a thing";
      e.visibility = graph::model::Visibility::Public;
      e.signature = "fn item()";
      s.nodes.push_back(std::move(e));
    }
    s.edges.reserve(n);
    for (int i = 0; i + 1 < n; ++i) {
      s.edges.push_back(
          {s.nodes[i].id, s.nodes[i + 1].id, graph::model::RelationKind::Calls, graph::model::legacy_provenance()});
    }
    s.stats.total_nodes = n;
    s.stats.total_edges = s.edges.size();
    // The table writer: the payload without the derived metadata keys.
    return cbor::encode(records::read::write_record(records::read::table_of<graph::GraphSnapshot>(), &s));
  }();
  return bytes;
}

template <class R>
void stream_read(benchmark::State& state, const std::string& bytes) {
  double peak = 0;
  for (auto _ : state) {
    peak = vellix::bench::peak_heap_mb_during([&] {
      auto r = records::cbor_source::from_cbor<R>(bytes);
      if (!r.ok()) state.SkipWithError(r.error().message.c_str());
      benchmark::DoNotOptimize(r);
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["peak_heap_mb"] = peak;
  state.counters["payload_mb"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
}

template <class R>
void tree_read(benchmark::State& state, const std::string& bytes) {
  double peak = 0;
  for (auto _ : state) {
    peak = vellix::bench::peak_heap_mb_during([&] {
      auto v = cbor::decode(bytes);
      auto r = records::read::from_value<R>(std::move(v).value());
      if (!r.ok()) state.SkipWithError(r.error().message.c_str());
      benchmark::DoNotOptimize(r);
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["peak_heap_mb"] = peak;
}

void BM_FeatureCatalog100kFromCbor(benchmark::State& state) {
  stream_read<feature_catalog::FeatureCatalog>(state, catalog_bytes());
}
void BM_FeatureCatalog100kViaTree(benchmark::State& state) {
  tree_read<feature_catalog::FeatureCatalog>(state, catalog_bytes());
}
void BM_GraphSnapshot1MFromCbor(benchmark::State& state) { stream_read<graph::GraphSnapshot>(state, graph_bytes()); }
void BM_GraphSnapshot1MViaTree(benchmark::State& state) { tree_read<graph::GraphSnapshot>(state, graph_bytes()); }

BENCHMARK(BM_FeatureCatalog100kFromCbor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphSnapshot1MFromCbor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FeatureCatalog100kViaTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphSnapshot1MViaTree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The counting window of bench_support.hpp, over the replaced allocation functions below.
double vellix::bench::peak_heap_mb_during(const std::function<void()>& run) {
  g_heap_now.store(0);
  g_heap_peak.store(0);
  g_heap_counting.store(true);
  run();
  g_heap_counting.store(false);
  return static_cast<double>(g_heap_peak.load()) / (1024.0 * 1024.0);
}

// Counting replacements of the global allocation functions (this benchmark program only). They
// pair malloc with free by design, which GCC's new/delete matching cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (!p) return;
  note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop
