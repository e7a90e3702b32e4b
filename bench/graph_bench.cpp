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

#include "vellix_core/graph/graph.hpp"

namespace {

using vellix::graph::EntityGraph;
using vellix::graph::model::Entity;
using vellix::graph::model::EntityKind;
using vellix::graph::model::Relation;
using vellix::graph::model::RelationKind;

struct Workload {
  std::vector<Entity> entities;
  std::vector<Relation> relations;
};

// Every 100th entity shares its last name with one other entity (the ambiguous ones).
std::string id_of(std::size_t i) {
  const std::string prefix = "crate" + std::to_string(i % 40) + "::m" + std::to_string(i % 997) + "::";
  if (i % 100 == 0) return prefix + "dup" + std::to_string(i / 200);
  return prefix + "item" + std::to_string(i);
}

Workload make_workload(std::size_t n, bool short_names) {
  Workload w;
  w.entities.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Entity e;
    e.id = id_of(i);
    e.kind = i % 7 == 0 ? EntityKind::Struct : EntityKind::Function;
    e.file_path = "crates/c" + std::to_string(i % 40) + "/src/m" + std::to_string(i % 997) + ".rs";
    e.line = i % 5000 + 1;
    e.description = "generated entity";
    w.entities.push_back(std::move(e));
  }
  std::mt19937_64 rng(42);
  auto pick = [&] { return static_cast<std::size_t>(rng() % n); };
  auto endpoint = [&](std::size_t i) {
    const unsigned roll = static_cast<unsigned>(rng() % 100);
    if (!short_names || roll >= 11) return id_of(i);
    if (roll == 0) {
      const std::size_t dup = (i / 100) * 100;  // one of the shared names
      return "dup" + std::to_string(dup / 200);
    }
    if (i % 100 == 0) return id_of(i);
    return roll % 2 ? "item" + std::to_string(i) : "m" + std::to_string(i % 997) + "::item" + std::to_string(i);
  };
  const RelationKind kinds[] = {RelationKind::Calls, RelationKind::Uses, RelationKind::ModuleContains,
                                RelationKind::Tests};
  w.relations.reserve(3 * n);
  for (std::size_t r = 0; r < 3 * n; ++r) {
    std::size_t a = pick(), b = pick();
    if (a == b) b = (b + 1) % n;
    w.relations.push_back(Relation{endpoint(a), endpoint(b), kinds[r % 4]});
  }
  return w;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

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
