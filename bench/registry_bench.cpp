// The ADR registry verbs on a large registry: a dry-run `add` (load, allocate, append, encode,
// compare and render the diff) and the listing, over 10,000 records with 2 KiB bodies. The add
// should stay within 250 ms and the listing within 100 ms on one core. The invariant check of
// 10,000 records against 10^5 call sites and 10^5 test functions (the scan excluded) should stay
// within 1 s, a dry-run invariant `add` on 10,000 records within 100 ms.
//
// The landmine registry of 10,000 records, 5 paths each: a dry-run `add` within 100 ms and the
// registry check (every path looked up in the workspace) within 0.5 s; and `manage status` on a
// workspace where all six surfaces are configured within 200 ms.
//
// The layer registry: a dry-run `layers init --from-current-graph` over a workspace of 10^4
// crates whose graph has 10^5 `CrateDependsOn` edges within 200 ms, and a dry-run `layers move` on
// a registry of 10^3 layers within 50 ms. The init includes the discovery of the 10^4 Cargo
// manifests (ignore rules and manifest reads), measured alone by the single-layer case.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "base/os/fs.hpp"
#include "vellix_core/checks/manage/layers.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/invariants.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace {

namespace adr = vellix::manage::adr;
namespace lm = vellix::manage::landmines;
namespace os = vellix::os;

constexpr size_t kRecords = 10000;
constexpr size_t kBodyBytes = 2048;

// A workspace whose managed ADR registry holds kRecords records; removed when done.
struct BigAdrWorkspace {
  std::string root = os::make_temp_dir("registry-bench-").value();
  BigAdrWorkspace() {
    adr::AdrRegistry r;
    r.schema_version = 1;
    for (size_t i = 0; i < kRecords; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "ADR-%04zu", i + 1);
      std::string body = "# " + std::string(id) + "\n\n";
      while (body.size() < kBodyBytes) body += "Context line " + std::to_string(body.size()) + " of the decision.\n";
      r.adr.push_back({id, "decision " + std::to_string(i), i % 3 ? "accepted" : "proposed", std::nullopt,
                       "2024-05-01T09:30:00Z", std::move(body)});
    }
    (void)adr::save_adr_registry(root, std::move(r), false);
  }
  ~BigAdrWorkspace() { (void)os::remove_tree(root); }
};

void BM_AdrAddDryRun(benchmark::State& state) {
  const BigAdrWorkspace ws;
  const auto clock = [] { return std::string("2025-01-31T08:00:00Z"); };
  for (auto _ : state) {
    auto added = adr::add_adr(ws.root, "A new decision", "proposed", clock, true);
    if (!added.ok()) state.SkipWithError(added.error().c_str());
    benchmark::DoNotOptimize(added);
  }
}
BENCHMARK(BM_AdrAddDryRun)->Unit(benchmark::kMillisecond);

void BM_AdrList(benchmark::State& state) {
  const BigAdrWorkspace ws;
  for (auto _ : state) {
    auto listed = adr::list_adrs(ws.root);
    if (listed.size() != kRecords) state.SkipWithError("wrong record count");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_AdrList)->Unit(benchmark::kMillisecond);

// A workspace whose managed landmine registry holds kRecords records of 5 paths, half of which
// exist; removed when done.
struct BigLandmineWorkspace {
  std::string root = os::make_temp_dir("registry-bench-").value();
  BigLandmineWorkspace() {
    (void)os::write_atomic(root + "/present.rs", "");
    lm::LandmineRegistry r;
    r.schema_version = 1;
    for (size_t i = 0; i < kRecords; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "LM-%04zu", i + 1);
      lm::Landmine l;
      l.id = id;
      l.title = "trap " + std::to_string(i);
      l.severity = "high";
      l.status = "active";
      for (int p = 0; p < 5; ++p)
        l.paths.push_back(p % 2 ? "present.rs" : "crates/c" + std::to_string(i % 50) + "/src/gone" + std::to_string(p));
      l.created_at = "2024-05-01T09:30:00Z";
      r.landmine.push_back(std::move(l));
    }
    (void)lm::save_landmine_registry(root, std::move(r), false);
  }
  ~BigLandmineWorkspace() { (void)os::remove_tree(root); }
};

void BM_LandmineAddDryRun(benchmark::State& state) {
  const BigLandmineWorkspace ws;
  const auto clock = [] { return std::string("2025-01-31T08:00:00Z"); };
  lm::NewLandmine n;
  n.title = "A new trap";
  n.severity = "high";
  n.status = "active";
  n.references.paths = {"src/a.rs"};
  for (auto _ : state) {
    auto added = lm::add_landmine(ws.root, n, clock, true);
    if (!added.ok()) state.SkipWithError(added.error().c_str());
    benchmark::DoNotOptimize(added);
  }
}
BENCHMARK(BM_LandmineAddDryRun)->Unit(benchmark::kMillisecond);

void BM_LandmineCheck(benchmark::State& state) {
  const BigLandmineWorkspace ws;
  const vellix::graph::EntityGraph graph;
  for (auto _ : state) {
    auto report = lm::check_landmine_registry(ws.root, graph);
    if (report.findings.size() != 3 * kRecords) state.SkipWithError("wrong finding count");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_LandmineCheck)->Unit(benchmark::kMillisecond);

void BM_ManageStatus(benchmark::State& state) {
  const BigLandmineWorkspace ws;
  {
    adr::AdrRegistry r;
    for (size_t i = 0; i < 100; ++i)
      r.adr.push_back({"ADR-" + std::to_string(1000 + i), "d", "accepted", std::nullopt, "2024-05-01", ""});
    (void)adr::save_adr_registry(ws.root, std::move(r), false);
  }
  (void)os::write_atomic(ws.root + "/vellix.toml", "[[layer]]\nname = 'core'\ncrates = ['a']\n");
  (void)os::create_dirs(ws.root + "/docs");
  (void)os::write_atomic(ws.root + "/docs/.symbol-allowlist.txt", "a\nb\n");
  (void)os::write_atomic(ws.root + "/.vellix/quality-baseline.json", "{}");
  (void)os::create_dirs(ws.root + "/design");
  (void)os::write_atomic(ws.root + "/design/invariants.toml", "");
  vellix::cli::cmd::Manage command;
  command.command = vellix::cli::ManageCommand(vellix::cli::manage_verbs::Status{"text"});
  for (auto _ : state) {
    std::ostringstream out, err;
    vellix::commands::Io io{out, err};
    const int status = vellix::commands::run_manage(io, ws.root, command);
    if (status != 0 || out.str().find("6/6") == std::string::npos) state.SkipWithError("status failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ManageStatus)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

namespace inv = vellix::manage::invariants;

// A workspace with a managed invariant registry of kRecords records (two sites each, one test
// entry), 10^5 call sites and a graph of 10^5 test functions; record i's test matches name i.
struct BigInvariantWorkspace {
  static constexpr size_t kCallSites = 100000;
  static constexpr size_t kTests = 100000;
  std::string root = os::make_temp_dir("registry-bench-").value();
  std::vector<vellix::invariants::CallSite> sites;
  vellix::graph::EntityGraph graph;
  BigInvariantWorkspace() {
    inv::InvariantRegistry r{1, {}};
    (void)os::write_atomic(root + "/lib.rs", "");
    for (size_t i = 0; i < kRecords; ++i) {
      char id[24];
      std::snprintf(id, sizeof id, "VX-INV-%05zu", i + 1);
      r.invariant.push_back({id,
                             "statement " + std::to_string(i),
                             std::nullopt,
                             "active",
                             {"lib.rs", "lib.rs"},
                             {},
                             {"case_" + std::to_string(i) + "_"},
                             {},
                             std::nullopt,
                             "2024-05-01T09:30:00Z"});
    }
    for (size_t i = 0; i < kCallSites; ++i) {
      char id[24];
      std::snprintf(id, sizeof id, "VX-INV-%05zu", i % (kRecords + 100) + 1);
      sites.push_back({id, "crates/a/src/lib.rs", i + 1});
    }
    for (size_t i = 0; i < kTests; ++i) {
      vellix::graph::model::Entity e;
      e.id = "crate::tests::case_" + std::to_string(i) + "_works";
      e.kind = vellix::graph::model::EntityKind::TestFunction;
      (void)graph.add_node(std::move(e));
    }
    (void)inv::save_invariant_registry(root, std::move(r), false);
  }
  ~BigInvariantWorkspace() { (void)os::remove_tree(root); }
};

void BM_InvariantCheck(benchmark::State& state) {
  const BigInvariantWorkspace ws;
  auto loaded = inv::load_invariant_registry(ws.root);
  if (!loaded.ok() || !loaded->has_value()) return state.SkipWithError("no registry");
  for (auto _ : state) {
    vellix::manage::registry_io::RegistryCheckReport report;
    inv::check_invariant_records(report, ws.root, (*loaded)->invariant, ws.sites, ws.graph);
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_InvariantCheck)->Unit(benchmark::kMillisecond);

void BM_InvariantAddDryRun(benchmark::State& state) {
  const BigInvariantWorkspace ws;
  const auto clock = [] { return std::string("2025-01-31T08:00:00Z"); };
  inv::NewInvariant fields;
  fields.statement = "A new invariant";
  fields.status = "active";
  for (auto _ : state) {
    auto added = inv::add_invariant(ws.root, fields, clock, true);
    if (!added.ok()) state.SkipWithError(added.error().c_str());
    benchmark::DoNotOptimize(added);
  }
}
BENCHMARK(BM_InvariantAddDryRun)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

namespace ly = vellix::manage::layers;

// A workspace of 10^4 crates (crates/k{i}) without a layer policy, and a graph of their crates
// with 10^5 dependency edges from higher to lower numbers (chains deep enough to matter).
struct BigLayerWorkspace {
  static constexpr size_t kCrates = 10000;
  static constexpr size_t kEdges = 100000;
  std::string root = os::make_temp_dir("registry-bench-").value();
  vellix::graph::EntityGraph graph;
  BigLayerWorkspace() {
    std::vector<vellix::graph::model::Entity> crates;
    for (size_t i = 0; i < kCrates; ++i) {
      const std::string name = "k" + std::to_string(i);
      (void)os::write_atomic(root + "/crates/" + name + "/Cargo.toml", "[package]\nname = \"" + name + "\"\n",
                             {.create_parents = true});
      vellix::graph::model::Entity e;
      e.id = "crate::" + name;
      e.kind = vellix::graph::model::EntityKind::Crate;
      crates.push_back(std::move(e));
    }
    (void)graph.add_nodes(crates);
    std::vector<vellix::graph::model::Relation> edges;
    uint64_t x = 88172645463325252ull;
    for (size_t e = 0; e < kEdges; ++e) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const size_t a = 1 + x % (kCrates - 1);
      const size_t b = (x >> 20) % a;
      edges.push_back({"crate::k" + std::to_string(a), "crate::k" + std::to_string(b),
                       vellix::graph::model::RelationKind::CrateDependsOn});
    }
    (void)graph.add_relations(edges);
  }
  ~BigLayerWorkspace() { (void)os::remove_tree(root); }
};

void BM_LayersInitFromGraphDryRun(benchmark::State& state) {
  const BigLayerWorkspace ws;
  size_t layers = 0;
  for (auto _ : state) {
    auto planned = ly::init_layers(ws.root, ly::FromCurrentGraph{&ws.graph}, true);
    if (!planned.ok()) return state.SkipWithError(planned.error().c_str());
    layers = planned->new_json.size();
    benchmark::DoNotOptimize(planned);
  }
  state.counters["json_bytes"] = static_cast<double>(layers);
}
BENCHMARK(BM_LayersInitFromGraphDryRun)->Unit(benchmark::kMillisecond);

// The same workspace with one layer: crate discovery and the save alone, so that the difference
// to the graph strategy is the dependency depths and the level layers.
void BM_LayersInitSingleLayerDryRun(benchmark::State& state) {
  const BigLayerWorkspace ws;
  for (auto _ : state) {
    auto planned = ly::init_layers(ws.root, ly::SingleLayer{"all"}, true);
    if (!planned.ok()) return state.SkipWithError(planned.error().c_str());
    benchmark::DoNotOptimize(planned);
  }
}
BENCHMARK(BM_LayersInitSingleLayerDryRun)->Unit(benchmark::kMillisecond);

void BM_LayersMoveDryRun(benchmark::State& state) {
  const std::string root = os::make_temp_dir("registry-bench-").value();
  std::vector<ly::LayerSpec> layers;
  for (size_t l = 0; l < 1000; ++l) {
    ly::LayerSpec spec{"layer" + std::to_string(l), static_cast<int64_t>(l), {}, {}};
    for (size_t c = 0; c < 10; ++c) spec.crates.push_back("c" + std::to_string(l * 10 + c));
    if (l > 0) spec.allowed_deps.push_back("layer" + std::to_string(l - 1));
    layers.push_back(std::move(spec));
  }
  (void)ly::save_layer_registry(root, std::move(layers), false);
  for (auto _ : state) {
    auto moved = ly::move_crate(root, "c5", "layer500", true);
    if (!moved.ok()) state.SkipWithError(moved.error().c_str());
    benchmark::DoNotOptimize(moved);
  }
  (void)os::remove_tree(root);
}
BENCHMARK(BM_LayersMoveDryRun)->Unit(benchmark::kMillisecond);

}  // namespace
