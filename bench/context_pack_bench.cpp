// The context pack builder on the graph workload of graph_bench (graph_workload.hpp) in a
// temporary workspace:
//   - an entity pack of a hub with 10^5 incoming relations (target: under 1 s at 10^6 entities,
//     one core);
//   - a file pack of a 50 MB source file holding 10^4 entities, with 10^3 invariants and 10^3
//     landmines linked to it (target: under 1 s);
//   - peak heap growth of each call (target: under 300 MB beyond the loaded graph).
//   - on the graph of the rust-src tree, the entity pack of its most depended-on entity, read
//     against the tree itself (target: under 1 s, as the command runs it once the graph is loaded).
// The default size is 10^5 entities; VELLIX_BENCH_FULL=1 adds the 10^6 run the targets are for.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "bench_support.hpp"
#include "graph_workload.hpp"
#include "rust_src_graph.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/search/llm.hpp"

namespace {

using vellix::graph::EntityGraph;
namespace model = vellix::graph::model;

// With the default n of 100,000 this gives each workload entity one call to the hub. A larger n
// leaves the number of callers unchanged, so results at two sizes differ by the surrounding graph
// and not by the hub.
constexpr std::size_t kHubDependents = 100000;
constexpr std::size_t kFileEntities = 10000;
// 52,428,800 bytes, which divides evenly into 655,360 lines of 80 bytes.
constexpr std::size_t kFileBytes = 50u * 1024 * 1024;
constexpr std::size_t kRecords = 1000;
constexpr const char* kHub = "bench::hub";
// Relative to the workspace root. The file on disk, the entities, the registry records and the
// pack request share this one constant, so they all refer to the same file.
constexpr const char* kBigFile = "src/big.rs";

// Owns one temporary workspace and the graph that goes with it. A null graph marks a workspace
// that could not be created, and the benchmarks test for that before they use anything else. An
// empty root means there is no directory to remove.
struct Fixture {
  std::string root;
  std::unique_ptr<EntityGraph> graph;
  Fixture() = default;
  // Clearing the source's root is what hands over the directory: a moved-from string has no
  // guaranteed content, and if the old path stayed there, the source's destructor would delete the
  // workspace still in use by the new object. Declaring this constructor also rules out copies,
  // which would delete the directory twice.
  Fixture(Fixture&& other) noexcept : root(std::move(other.root)), graph(std::move(other.graph)) { other.root.clear(); }
  Fixture& operator=(Fixture&&) = delete;
  ~Fixture() {
    if (!root.empty()) (void)vellix::os::remove_tree(root);  // the 50 MB file goes with it
  }
};

void write_workspace(const std::string& root) {
  // 50 MB of 80-byte lines; the entities of the file sit every few hundred lines.
  std::string line(79, 'x');
  line.push_back('\n');
  std::string content;
  // The spare line leaves room for the last append to pass the target, so the buffer is not
  // reallocated and copied while it grows.
  content.reserve(kFileBytes + line.size());
  while (content.size() < kFileBytes) content += line;
  (void)vellix::os::write_atomic(root + "/" + kBigFile, content, {.create_parents = true});
  (void)vellix::os::write_atomic(root + "/src/hub.rs", "pub fn hub() {}\n", {.create_parents = true});

  namespace inv = vellix::manage::invariants;
  namespace mines = vellix::manage::landmines;
  inv::InvariantRegistry invariants;
  mines::LandmineRegistry landmines;
  // Each record points at the big file, so a file pack has 1,000 invariants and 1,000 landmines to
  // link. The ids are numbered to keep the records distinct.
  for (std::size_t i = 0; i < kRecords; ++i) {
    inv::Invariant v;
    v.id = "INV-" + std::to_string(i);
    v.statement = "the generated invariant holds";
    v.status = "active";
    v.sites = {kBigFile};
    v.tests = {"tests::t" + std::to_string(i)};
    v.created_at = "2026-01-01T00:00:00Z";
    invariants.invariant.push_back(std::move(v));
    mines::Landmine m;
    m.id = "LM-" + std::to_string(i);
    m.title = "generated landmine";
    m.severity = "high";
    m.status = "active";
    m.paths = {kBigFile};
    m.created_at = "2026-01-01T00:00:00Z";
    landmines.landmine.push_back(std::move(m));
  }
  (void)inv::save_invariant_registry(root, std::move(invariants), false);
  (void)mines::save_landmine_registry(root, std::move(landmines), false);
}

// Builds the workspace and graph for a size on first request and returns the stored one
// afterwards. Google Benchmark may call a function several times to settle on an iteration count,
// and the benchmarks of one size share this fixture, so the costly setup runs once and outside the
// timed loops. References stay valid when another size is added, because std::map does not move
// its elements. A failed directory is stored too, as an empty fixture, so later calls skip without
// trying again.
const Fixture& fixture_of(std::size_t n) {
  static std::map<std::size_t, Fixture> built;
  auto it = built.find(n);
  if (it != built.end()) return it->second;
  Fixture f;
  auto dir = vellix::os::make_temp_dir("vellix-context-pack-bench");
  if (!dir) return built.emplace(n, Fixture{}).first->second;
  f.root = vellix::os::canonicalize(*dir).value_or(*dir);
  write_workspace(f.root);

  vellix::bench::Workload w = vellix::bench::make_workload(n, false);
  const std::size_t lines = kFileBytes / 80;
  for (std::size_t i = 0; i < kFileEntities; ++i) {
    model::Entity e;
    e.id = "big::item" + std::to_string(i);
    e.kind = model::EntityKind::Function;
    e.file_path = kBigFile;
    e.line = 1 + i * (lines / kFileEntities);
    e.description = "an entity of the big file";
    w.entities.push_back(std::move(e));
  }
  model::Entity hub;
  hub.id = kHub;
  hub.kind = model::EntityKind::Function;
  // Matches the one-line source written by write_workspace, so the hub's location exists on disk.
  hub.file_path = "src/hub.rs";
  hub.line = 1;
  w.entities.push_back(std::move(hub));
  // The modulo keeps the caller ids within the workload when n is smaller than the number of
  // dependents; callers would then repeat.
  for (std::size_t i = 0; i < kHubDependents; ++i)
    w.relations.push_back({vellix::bench::id_of(i % n), kHub, model::RelationKind::Calls});

  // Created after the workspace has been written, so a non-null graph tells the benchmarks that
  // the setup got this far.
  f.graph = std::make_unique<EntityGraph>();
  f.graph->reserve(w.entities.size(), w.relations.size());
  (void)f.graph->add_nodes(w.entities);
  (void)f.graph->add_relations(w.relations);
  // Moving passes the directory to the map entry; the local fixture is left with an empty root and
  // removes nothing when it goes out of scope.
  return built.emplace(n, std::move(f)).first->second;
}

void BM_EntityPackOfHub(benchmark::State& state) {
  // Taken before the timed loop, so building the graph and writing the 50 MB file do not count.
  const Fixture& f = fixture_of(static_cast<std::size_t>(state.range(0)));
  if (!f.graph) {
    state.SkipWithError("no temporary workspace");
    return;
  }
  uint64_t reverse = 0;
  double peak = 0;
  for (auto _ : state) {
    // The pack is built and destroyed inside the measured call. Each iteration overwrites the
    // peak, so the counter shows the last iteration and not a maximum over the run.
    peak = vellix::bench::peak_heap_mb_during([&] {
      const vellix::llm::ContextPack pack = vellix::llm::context_pack_for_entity(*f.graph, f.root, kHub, 12);
      reverse = pack.direct_reverse_dependencies.total;
      benchmark::DoNotOptimize(pack.snippets.items.data());
    });
  }
  state.counters["reverse_dependencies"] = static_cast<double>(reverse);
  state.counters["peak_heap_mb"] = peak;
}

// The blast radius the hub's pack starts from, for reference: what the pack adds is the difference.
void BM_BlastRadiusOfHub(benchmark::State& state) {
  // The same fixture as the pack benchmark of this size, which is what makes the two times
  // comparable.
  const Fixture& f = fixture_of(static_cast<std::size_t>(state.range(0)));
  if (!f.graph) {
    state.SkipWithError("no temporary workspace");
    return;
  }
  uint64_t reached = 0;
  for (auto _ : state) {
    const auto report = vellix::graph::query::blast_radius_for_entity(*f.graph, kHub);
    reached = report.total_affected;
    benchmark::DoNotOptimize(report.impact_paths.data());
  }
  state.counters["reached"] = static_cast<double>(reached);
}

void BM_FilePackOfLargeFile(benchmark::State& state) {
  const Fixture& f = fixture_of(static_cast<std::size_t>(state.range(0)));
  if (!f.graph) {
    state.SkipWithError("no temporary workspace");
    return;
  }
  uint64_t snippets = 0;
  uint64_t invariants = 0;
  double peak = 0;
  for (auto _ : state) {
    peak = vellix::bench::peak_heap_mb_during([&] {
      const vellix::llm::ContextPack pack = vellix::llm::context_pack_for_file(*f.graph, f.root, kBigFile, 12);
      // The totals are copied out because the pack itself ends with the lambda.
      snippets = pack.snippets.total;
      invariants = pack.linked_invariants.total;
      benchmark::DoNotOptimize(pack.snippets.items.data());
    });
  }
  state.counters["snippets"] = static_cast<double>(snippets);
  state.counters["linked_invariants"] = static_cast<double>(invariants);
  state.counters["peak_heap_mb"] = peak;
}

void BM_RustSrcEntityPack(benchmark::State& state) {
  const std::string root = vellix::bench::rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to read");
    return;
  }
  const EntityGraph& g = *vellix::bench::rust_src_graph(root);
  std::string hub;
  std::size_t most = 0;
  // Finds the entity with the most incoming relations by walking each node's list, before timing
  // starts. The strict comparison keeps the lowest node index on a tie.
  for (vellix::graph::NodeIndex n = 0; n < g.node_count(); ++n) {
    std::size_t count = 0;
    for (auto e = g.incoming(n).begin(); e != g.incoming(n).end(); ++e) ++count;
    if (count > most) {
      most = count;
      hub = g.entity(n).id;
    }
  }
  uint64_t affected = 0;
  for (auto _ : state) {
    const vellix::llm::ContextPack pack = vellix::llm::context_pack_for_entity(g, root, hub, 12);
    affected = pack.total_affected;
    benchmark::DoNotOptimize(pack.snippets.items.data());
  }
  state.counters["dependents"] = static_cast<double>(most);
  state.counters["total_affected"] = static_cast<double>(affected);
}

// Registers at run time instead of through the BENCHMARK macro, because the list of sizes depends
// on the environment.
void register_all() {
  benchmark::RegisterBenchmark("BM_RustSrcEntityPack", BM_RustSrcEntityPack)->Unit(benchmark::kMillisecond);
  std::vector<int64_t> sizes = {100000};
  // The null check has to come first, since a std::string cannot be built from a null pointer.
  // Values other than exactly "1" leave the large run out.
  if (const char* full = std::getenv("VELLIX_BENCH_FULL"); full != nullptr && std::string(full) == "1")
    sizes.push_back(1000000);
  // With both sizes enabled, both fixtures stay in memory and on disk until the process exits, as
  // they live in a static map.
  for (const int64_t n : sizes) {
    benchmark::RegisterBenchmark("BM_BlastRadiusOfHub", BM_BlastRadiusOfHub)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_EntityPackOfHub", BM_EntityPackOfHub)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FilePackOfLargeFile", BM_FilePackOfLargeFile)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
  }
}

// The comma expression runs register_all while the program's static objects are initialised, so
// the benchmarks are known before main starts running them.
const bool registered = (register_all(), true);

}  // namespace
