// The graph diff of two synthetic graph artifacts of 10^6 entities and 10^6 relations each that
// differ in 1 % (5,000 entities and 5,000 relations removed, as many added), both files read
// inside the timed loop as the `diff` command reads them. Target: under 3 s including both reads,
// on one core. The artifacts are written once, in a temporary directory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "vellix_core/store/diff.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace {

using vellix::bench::peak_rss_mb;
using namespace vellix;

constexpr size_t kEntities = 1'000'000;
constexpr size_t kChanged = kEntities / 200;  // removed, and as many added: 1 % of the entries

std::string id_of(size_t i) {
  return "crate_" + std::to_string(i % 97) + "::module_" + std::to_string(i / 97) + "::item";
}

// Entities [first, first + n) with one Calls relation each to the next entity, in stored order.
graph::GraphSnapshot synthetic(size_t first) {
  graph::GraphSnapshot s;
  s.nodes.reserve(kEntities);
  s.edges.reserve(kEntities);
  for (size_t i = first; i < first + kEntities; ++i) {
    graph::Entity e;
    e.id = id_of(i);
    e.kind = i % 3 == 0 ? graph::EntityKind::Struct : graph::EntityKind::Function;
    e.file_path = "crates/c" + std::to_string(i % 97) + "/src/m" + std::to_string(i / 97) + ".rs";
    e.line = i % 400 + 1;
    s.nodes.push_back(std::move(e));
  }
  std::sort(s.nodes.begin(), s.nodes.end(), [](const graph::Entity& a, const graph::Entity& b) { return a.id < b.id; });
  for (size_t i = first; i < first + kEntities; ++i) {
    graph::RelationRecord r;
    r.from = id_of(i);
    r.to = id_of(i + 1);
    r.kind = graph::RelationKind::Calls;
    r.provenance = graph::model::legacy_provenance();
    s.edges.push_back(std::move(r));
  }
  std::sort(s.edges.begin(), s.edges.end(), [](const graph::RelationRecord& a, const graph::RelationRecord& b) {
    return a.from != b.from ? a.from < b.from : a.to < b.to;
  });
  s.stats.total_nodes = s.nodes.size();
  s.stats.total_edges = s.edges.size();
  for (const graph::Entity& e : s.nodes) ++s.stats.nodes_by_kind[std::string(graph::model::entity_kind_name(e.kind))];
  s.stats.edges_by_kind["Calls"] = s.edges.size();
  return s;
}

struct DiffPair {
  std::string dir, old_path, new_path;
  DiffPair() {
    auto d = os::make_temp_dir("vellix-bench-diff-");
    if (!d) return;
    dir = *d;
    old_path = dir + "/old.vx";
    new_path = dir + "/new.vx";
    if (!vxb::write_graph_snapshot_artifact(old_path, synthetic(0)) ||
        !vxb::write_graph_snapshot_artifact(new_path, synthetic(kChanged)))
      dir.clear();
  }
  ~DiffPair() {
    if (!dir.empty()) (void)os::remove_tree(dir);
  }
};

void BM_DiffGraphFiles(benchmark::State& state) {
  static DiffPair pair;
  if (pair.dir.empty()) {
    state.SkipWithError("cannot write the synthetic artifacts");
    return;
  }
  graph::diff::GraphDiff last;
  for (auto _ : state) {
    auto d = graph::diff::diff_graph_files(pair.old_path, pair.new_path, 20);
    if (!d) {
      state.SkipWithError(d.error().c_str());
      return;
    }
    last = std::move(d).value();
  }
  state.counters["added_nodes"] = static_cast<double>(last.added_nodes.total);
  state.counters["removed_edges"] = static_cast<double>(last.removed_edges.total);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_DiffGraphFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The comparison alone over the two decoded snapshots.
void BM_DiffSnapshots(benchmark::State& state) {
  static const graph::GraphSnapshot a = synthetic(0), b = synthetic(kChanged);
  for (auto _ : state) benchmark::DoNotOptimize(graph::diff::diff_snapshots(a, b, "old", "new", 20));
}
BENCHMARK(BM_DiffSnapshots)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
