// Building the entity graph the way a rebuild does: room for everything reserved, N entities,
// then 3N relations without provenance in one batch (the single-call form is measured beside it). The exact case names
// every endpoint by its full id; the mixed case writes 10% of the endpoints as unique short names (suffix resolution)
// and 1% as names with two owners. The suffix case should stay within twice the exact case: short names go through a
// precomputed index, not a scan of all ids.
//
// The default size is 10^5 entities; VELLIX_BENCH_FULL=1 adds the 10^6 run (target: under 3 s
// and under 2 GB on one core for the mixed case; peak_rss_mb reports the process peak).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "graph_workload.hpp"
#include "vellix_core/graph/graph.hpp"

namespace {

using vellix::bench::make_workload;
using vellix::bench::peak_rss_mb;
using vellix::bench::Workload;

using vellix::graph::EntityGraph;
using vellix::graph::model::Entity;
using vellix::graph::model::EntityKind;
using vellix::graph::model::Relation;
using vellix::graph::model::RelationKind;

double current_rss_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void build_graph(benchmark::State& state, bool short_names, bool batch = true) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Workload w = make_workload(n, short_names);
  uint64_t added = 0;
  uint64_t refused = 0;
  double graph_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = current_rss_mb();
    std::vector<Entity> entities = w.entities;
    state.ResumeTiming();
    EntityGraph g;
    if (batch) {
      g.reserve(entities.size(), w.relations.size());
      benchmark::DoNotOptimize(g.add_nodes(entities));
    } else {
      for (auto& e : entities) benchmark::DoNotOptimize(g.add_node(std::move(e)));
    }
    added = refused = 0;
    if (batch) {
      added = g.add_relations(w.relations, [&](std::size_t, vellix::graph::AddRelationOutcome) { ++refused; }).value();
    } else {
      for (const auto& r : w.relations) {
        auto outcome = g.add_relation(r);
        if (outcome.ok() && outcome->added())
          ++added;
        else
          ++refused;
      }
    }
    benchmark::DoNotOptimize(g.edge_count());
    state.PauseTiming();
    graph_mb = current_rss_mb() - before;  // the graph with its entities
    { EntityGraph drop = std::move(g); }   // freeing is not part of the build
    state.ResumeTiming();
  }
  state.counters["added"] = static_cast<double>(added);
  state.counters["refused"] = static_cast<double>(refused);
  state.counters["graph_mb"] = graph_mb;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_EntityGraphBuildExact(benchmark::State& state) { build_graph(state, false); }
void BM_EntityGraphBuildSuffix(benchmark::State& state) { build_graph(state, true); }
void BM_EntityGraphBuildSuffixSingleCalls(benchmark::State& state) { build_graph(state, true, false); }

void BM_EntityGraphSnapshot(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Workload w = make_workload(n, false);
  EntityGraph g;
  for (auto& e : w.entities) benchmark::DoNotOptimize(g.add_node(std::move(e)));
  for (const auto& r : w.relations) benchmark::DoNotOptimize(g.add_relation(r));
  for (auto _ : state) benchmark::DoNotOptimize(g.to_snapshot());
}

void register_all() {
  std::vector<int64_t> sizes = {100000};
  if (const char* full = std::getenv("VELLIX_BENCH_FULL"); full != nullptr && std::string(full) == "1") {
    sizes.push_back(1000000);
  }
  for (const int64_t n : sizes) {
    benchmark::RegisterBenchmark("BM_EntityGraphBuildExact", BM_EntityGraphBuildExact)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(n > 100000 ? 1 : 3);
    benchmark::RegisterBenchmark("BM_EntityGraphBuildSuffix", BM_EntityGraphBuildSuffix)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(n > 100000 ? 1 : 3);
    benchmark::RegisterBenchmark("BM_EntityGraphBuildSuffixSingleCalls", BM_EntityGraphBuildSuffixSingleCalls)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_EntityGraphSnapshot", BM_EntityGraphSnapshot)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
}

const bool registered = (register_all(), true);

}  // namespace
