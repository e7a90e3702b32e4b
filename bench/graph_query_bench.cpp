// The graph queries over the shared generated workload (graph_workload.hpp): N entities and 3N
// relations of the impact kinds, the first N-1 of them a tree of Calls towards entity 0, the hub,
// so that the hub reaches every entity. Every 1000th entity is an ApiEndpoint (10^3 entry points
// at N = 10^6), and 500 entities share one file.
//
// Targets on one core at N = 10^6: impact_search and transitive_dependencies under 0.5 s each;
// blast_radius_for_entity (search, report and sort) under 1.5 s with under 500 MB beyond the
// loaded graph (extra_mb); the 500-seed file within 1.5x of the hub; reachability of an
// unreachable target under 1 s; a 10^5-entity chain's blast radius under 0.2 s and 100 MB.
// The sizes run from 10^4 to 10^6 with Complexity(oN); the impact walks' ns_per_relation should
// grow at most 1.2x per decade, the first query of a freshly loaded graph (BM_First*) counted. The packed layout places
// the nodes in the order of a walk from entity 0, so the hub's walks read the graph in order; BM_ImpactSearchOther
// walks from an entity half way along instead, which on this random graph reaches nearly the same entities in an order
// the layout does not follow (the cost of a walk the layout does not favour).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/os/memory.hpp"
#include "bench_support.hpp"
#include "graph_workload.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/query.hpp"

namespace {

namespace q = vellix::graph::query;
using vellix::bench::Entity;
using vellix::bench::EntityKind;
using vellix::bench::id_of;
using vellix::bench::Relation;
using vellix::bench::RelationKind;
using vellix::graph::EntityGraph;

constexpr const char* kSeedFile = "seeds/five_hundred.rs";

double current_rss_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// One graph per size, built once and kept for the whole run.
const EntityGraph& workload_graph(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<EntityGraph>> graphs;
  auto& slot = graphs[n];
  if (slot) return *slot;
  vellix::bench::Workload w = vellix::bench::make_workload(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 1000 == 0) w.entities[i].kind = EntityKind::ApiEndpoint;
    if (i >= n / 2 && i < n / 2 + 500) w.entities[i].file_path = kSeedFile;
  }
  for (std::size_t i = 1; i < n; ++i) w.relations[i - 1] = Relation{id_of(i), id_of((i - 1) / 2), RelationKind::Calls};
  Entity island;
  island.id = "island::unreached";
  island.kind = EntityKind::Function;
  w.entities.push_back(island);
  slot = std::make_unique<EntityGraph>();
  slot->reserve(w.entities.size(), w.relations.size());
  (void)slot->add_nodes(w.entities);
  (void)slot->add_relations(w.relations);
  slot->pack_adjacency();  // as a graph loaded from its image is
  return *slot;
}

void finish(benchmark::State& state, const EntityGraph& graph, double rss_before) {
  state.SetComplexityN(static_cast<int64_t>(state.range(0)));
  state.counters["ns_per_relation"] =
      benchmark::Counter(static_cast<double>(graph.edge_count()) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["extra_mb"] = vellix::bench::peak_rss_mb() - rss_before;
}

void BM_ImpactSearchHub(benchmark::State& state) {
  const EntityGraph& graph = workload_graph(static_cast<std::size_t>(state.range(0)));
  const double before = current_rss_mb();
  for (auto _ : state) benchmark::DoNotOptimize(q::impact_search(graph, id_of(0)));
  finish(state, graph, before);
}

void BM_ImpactSearchOther(benchmark::State& state) {
  const EntityGraph& graph = workload_graph(static_cast<std::size_t>(state.range(0)));
  const double before = current_rss_mb();
  const std::string source = id_of(static_cast<std::size_t>(state.range(0)) / 2 + 1);
  for (auto _ : state) benchmark::DoNotOptimize(q::impact_search(graph, source));
  finish(state, graph, before);
}

void BM_TransitiveDependenciesHub(benchmark::State& state) {
  const EntityGraph& graph = workload_graph(static_cast<std::size_t>(state.range(0)));
  const double before = current_rss_mb();
  for (auto _ : state)
    benchmark::DoNotOptimize(q::transitive_dependencies(graph, id_of(0), q::EdgeDirection::Incoming));
  finish(state, graph, before);
}

void BM_BlastRadiusForEntityHub(benchmark::State& state) {
  const EntityGraph& graph = workload_graph(static_cast<std::size_t>(state.range(0)));
  const double before = current_rss_mb();
  for (auto _ : state) benchmark::DoNotOptimize(q::blast_radius_for_entity(graph, id_of(0)));
  finish(state, graph, before);
}

// The image of a size's graph, made once: a graph read from it is what a command loads.
const std::string& workload_image(std::size_t n) {
  static std::map<std::size_t, std::string> images;
  std::string& image = images[n];
  if (image.empty()) image = workload_graph(n).to_image().value_or(std::string());
  return image;
}

// The processor time of every thread of the process so far.
std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The minor page faults of every thread of the process so far: each is a first write to fresh
// memory, which the machine's processor counters (absent in a virtual machine) would not show.
uint64_t process_minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_minflt);
}

// The first query of a freshly loaded graph, as every command process runs it: whatever the
// graph builds for its walks on first use is counted, and so are the page faults of the answer's
// fresh memory and freeing the answer. The load itself is not (BM_LoadGraphImage), nor is
// freeing the graph. The graph was just written by its load, so what of it fits the caches is
// there, as in a command that loads its graph and then queries it. The heap's free pages go back
// to the system between iterations: a command's answer lies in memory the process never wrote
// before, while without this an answer small enough for the heap (under the library's mapping
// threshold) would reuse the last iteration's pages, and only the largest sizes would pay for
// their first writes.
template <typename Query>
void first_query(benchmark::State& state, Query&& query) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::string& image = workload_image(n);
  const double before = current_rss_mb();
  uint64_t relations = 0;
  // The walks hand parts of their work to the pool, whose threads the benchmark's own CPU time
  // (ns_per_relation: the calling thread's) leaves out: the wall time of the query and the
  // processor time of all threads (cpu_ns_per_relation) are counted beside it, and so are the
  // page faults of the memory the query writes for the first time (faults_per_relation).
  std::chrono::steady_clock::duration wall{};
  std::chrono::nanoseconds cpu{};
  uint64_t faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<EntityGraph>(EntityGraph::from_image(image).value());
    relations = graph->edge_count();
    state.ResumeTiming();
    const auto began = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds cpu_began = process_cpu_time();
    const uint64_t faults_began = process_minor_faults();
    benchmark::DoNotOptimize(query(*graph));
    faults += process_minor_faults() - faults_began;
    cpu += process_cpu_time() - cpu_began;
    wall += std::chrono::steady_clock::now() - began;
    state.PauseTiming();
    graph.reset();
    vellix::os::release_free_heap();
    state.ResumeTiming();
  }
  state.SetComplexityN(static_cast<int64_t>(n));
  state.counters["ns_per_relation"] =
      benchmark::Counter(static_cast<double>(relations) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["wall_ns_per_relation"] =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()) /
      (static_cast<double>(state.iterations()) * static_cast<double>(std::max<uint64_t>(relations, 1)));
  state.counters["cpu_ns_per_relation"] =
      static_cast<double>(cpu.count()) /
      (static_cast<double>(state.iterations()) * static_cast<double>(std::max<uint64_t>(relations, 1)));
  state.counters["faults_per_relation"] =
      static_cast<double>(faults) /
      (static_cast<double>(state.iterations()) * static_cast<double>(std::max<uint64_t>(relations, 1)));
  state.counters["extra_mb"] = vellix::bench::peak_rss_mb() - before;
}

void BM_FirstImpactSearchHub(benchmark::State& state) {
  first_query(state, [](const EntityGraph& graph) { return q::impact_search(graph, id_of(0)); });
}

void BM_FirstBlastRadiusForEntityHub(benchmark::State& state) {
  first_query(state, [](const EntityGraph& graph) { return q::blast_radius_for_entity(graph, id_of(0)); });
}

// Ranks the ids of a graph loaded from the workload's image, after `change` (untimed) has had it.
template <typename Change>
void rank_loaded(benchmark::State& state, Change&& change) {
  const std::string& image = workload_image(static_cast<std::size_t>(state.range(0)));
  uint64_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<EntityGraph>(EntityGraph::from_image(image).value());
    change(*graph);
    nodes = graph->node_count();
    state.ResumeTiming();
    graph->rank_ids();
    benchmark::DoNotOptimize(graph->id_rank(0));
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(static_cast<int64_t>(state.range(0)));
  state.counters["ns_per_node"] = benchmark::Counter(
      static_cast<double>(nodes) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The id ranking alone, as the first report of a freshly loaded graph pays for it: the image
// keeps each node's id rank, so what is left is taking the ranks to the places of a layout made
// already. Per node, it should grow no more than the first queries that include it.
void BM_FirstRankIds(benchmark::State& state) {
  rank_loaded(state, [](EntityGraph&) {});
}

// Ranking every id, which the image's maker pays for: the nodes of the workload are not in id
// order, and a graph changed since its load (one node added) has its ranks no longer.
void BM_RankIds(benchmark::State& state) {
  rank_loaded(state, [](EntityGraph& graph) {
    Entity late;
    late.id = "late::added";
    late.kind = EntityKind::Function;
    (void)graph.add_node(std::move(late));
  });
}

void BM_LoadGraphImage(benchmark::State& state) {
  const std::string& image = workload_image(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(EntityGraph::from_image(image));
  state.SetComplexityN(static_cast<int64_t>(state.range(0)));
}

// One walk from all 500 seeds at distance 0; `farthest` is the largest distance of a hit, which
// is a seed's shortest distance, not a path through an earlier seed.
void BM_BlastRadiusForFileOf500Seeds(benchmark::State& state) {
  const EntityGraph& graph = workload_graph(static_cast<std::size_t>(state.range(0)));
  const double before = current_rss_mb();
  uint64_t farthest = 0;
  for (auto _ : state) {
    const q::BlastRadiusReport report = q::blast_radius_for_file(graph, kSeedFile);
    farthest = report.impact_paths.empty() ? 0 : report.impact_paths.back().distance;
    benchmark::DoNotOptimize(report);
  }
  state.counters["farthest"] = static_cast<double>(farthest);
  finish(state, graph, before);
}

void BM_ReachabilityUnreached(benchmark::State& state) {
  const EntityGraph& graph = workload_graph(static_cast<std::size_t>(state.range(0)));
  const double before = current_rss_mb();
  for (auto _ : state) benchmark::DoNotOptimize(q::reachability(graph, "island::unreached"));
  finish(state, graph, before);
}

void BM_BlastRadiusChain(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  EntityGraph graph;
  graph.reserve(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    Entity e;
    e.id = "chain::n" + std::to_string(i);
    e.kind = EntityKind::Function;
    (void)graph.add_node(std::move(e));
  }
  for (std::size_t i = 1; i < n; ++i)
    (void)graph.add_relation({"chain::n" + std::to_string(i), "chain::n" + std::to_string(i - 1), RelationKind::Calls});
  const double before = current_rss_mb();
  for (auto _ : state) benchmark::DoNotOptimize(q::blast_radius_for_entity(graph, "chain::n0"));
  state.counters["extra_mb"] = vellix::bench::peak_rss_mb() - before;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(BM_ImpactSearchHub)->Apply(sizes);
BENCHMARK(BM_ImpactSearchOther)->Apply(sizes);
BENCHMARK(BM_TransitiveDependenciesHub)->Apply(sizes);
BENCHMARK(BM_BlastRadiusForEntityHub)->Apply(sizes);
BENCHMARK(BM_FirstImpactSearchHub)->Apply(sizes);
BENCHMARK(BM_FirstBlastRadiusForEntityHub)->Apply(sizes);
// Next to nothing is left of it: a fixed count of iterations keeps the untimed loads from
// taking the run over.
BENCHMARK(BM_FirstRankIds)->Apply(sizes)->Iterations(20);
BENCHMARK(BM_RankIds)->Apply(sizes);
BENCHMARK(BM_LoadGraphImage)->Apply(sizes);
BENCHMARK(BM_BlastRadiusForFileOf500Seeds)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReachabilityUnreached)->Apply(sizes);
BENCHMARK(BM_BlastRadiusChain)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
