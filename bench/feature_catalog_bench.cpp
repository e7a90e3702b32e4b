// The feature catalog build on a generated graph: 10^6 entities of which 10^5 are features,
// 2×10^6 relations (2×10^5 FeatureTaggedBy, 10^5 FeatureImplementedBy) and a registry of 10^4
// declared features, times the argument (1 and 2), so twice the graph shows how the time grows.
// Targets: the build under 1 s on one core; build, value form and artifact write under 2 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace {

using namespace vellix;
namespace fc = feature_catalog;
namespace gm = graph::model;

// The inputs of one catalog build, kept together so that they are generated once, before the
// timing starts.
struct Workload {
  graph::EntityGraph graph;
  fc::DeclaredFeatureCatalog registry;
};

// Fills the node vector in a fixed order that the relation loops rely on: features first, then
// crates, then functions. At scale 1 the features take indices 0 to 99999, the crates 100000 to
// 100999 and the functions the rest. A change to this order must also change the index arithmetic
// below.
Workload make_workload(size_t scale) {
  const size_t entities = 1000000 * scale, features = 100000 * scale, crates = 1000;
  Workload w;
  std::vector<gm::Entity> nodes;
  nodes.reserve(entities);
  // The id depends on i alone, so the relation loops can form it again without a lookup: 41 gives
  // "feature::phase-1::f41".
  auto feature_id = [](size_t i) { return "feature::phase-" + std::to_string(i % 40) + "::f" + std::to_string(i); };
  for (size_t i = 0; i < features; ++i) {
    gm::Entity e;
    e.id = feature_id(i);
    e.kind = gm::EntityKind::Feature;
    e.file_path = "design/checklist/phase-" + std::to_string(i % 40) + ".md";
    e.line = i % 500 + 1;
    e.description =
        "Feature " + std::to_string(i) + " (FR" + std::to_string(i % 90) + ") [" + std::to_string(i % 3) + "/3]";
    nodes.push_back(std::move(e));
  }
  for (size_t i = 0; i < crates; ++i) {
    gm::Entity e;
    e.id = "crate::c" + std::to_string(i);
    e.kind = gm::EntityKind::Crate;
    nodes.push_back(std::move(e));
  }
  // Starting at nodes.size() makes the features and crates count towards the total, which leaves
  // 899000 functions at scale 1.
  for (size_t i = nodes.size(); i < entities; ++i) {
    gm::Entity e;
    e.id = "c" + std::to_string(i % crates) + "::m::item" + std::to_string(i);
    e.kind = gm::EntityKind::Function;
    nodes.push_back(std::move(e));
  }
  std::vector<gm::Relation> relations;
  relations.reserve(2000000 * scale);
  // The index wraps round the features twice, so each feature is tagged by two functions. The
  // offset features + crates skips to the first function.
  for (size_t i = 0; i < 200000 * scale; ++i)
    relations.push_back({feature_id(i % features), nodes[features + crates + i % (entities - features - crates)].id,
                         gm::RelationKind::FeatureTaggedBy});
  for (size_t i = 0; i < 100000 * scale; ++i)
    relations.push_back(
        {feature_id(i % features), "crate::c" + std::to_string(i % crates), gm::RelationKind::FeatureImplementedBy});
  // The bound is the size of the vector, not i, so a skipped self-call would be made up by a later
  // pair and the total stays exact. The multiplier spreads the callees: i = 2 calls function 15839
  // from function 2.
  for (size_t i = 0; relations.size() < 2000000 * scale; ++i) {
    const size_t a = features + crates + i % (entities - features - crates);
    const size_t b = features + crates + (i * 7919 + 1) % (entities - features - crates);
    if (a != b) relations.push_back({nodes[a].id, nodes[b].id, gm::RelationKind::Calls});
  }
  w.graph.reserve(nodes.size(), relations.size());
  (void)w.graph.add_nodes(nodes);
  (void)w.graph.add_relations(relations);
  // The registry keeps its 10^4 entries at both scales, so between the two arguments only the
  // graph grows.
  for (size_t i = 0; i < 10000; ++i) {
    fc::DeclaredFeature d;
    d.tag = "phase-" + std::to_string(i % 40) + "::f" + std::to_string(i * 13);  // about half match a graph feature
    d.name = "Declared " + std::to_string(i);
    d.status = "active";
    d.aliases = {"alias::a" + std::to_string(i)};
    // Crates are named here without the "crate::" prefix that their graph ids carry.
    d.crates = {"c" + std::to_string(i % crates)};
    w.registry.features.push_back(std::move(d));
  }
  return w;
}

void BM_BuildFeatureCatalog(benchmark::State& state) {
  const Workload w = make_workload(static_cast<size_t>(state.range(0)));
  const fc::ExportConfig config = fc::default_export_config();
  const std::string dir = *os::make_temp_dir("vellix-catalog-bench");
  double build_seconds = 0, total_seconds = 0;
  size_t rows = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // The fixed timestamp keeps the clock out of the catalog's input.
    fc::FeatureCatalog c = fc::build_feature_catalog(w.graph, "2026-01-31T09:15:00Z", config, w.registry,
                                                     std::string(fc::kDefaultRegistryPath));
    auto t1 = std::chrono::steady_clock::now();
    // SkipWithError does not leave the loop body: the rest of this pass still runs, and the loop
    // ends after it.
    if (!vxb::write_feature_catalog_artifact(dir + "/feature-catalog.vx", c).ok()) state.SkipWithError("write failed");
    auto t2 = std::chrono::steady_clock::now();
    build_seconds += std::chrono::duration<double>(t1 - t0).count();
    // Counted from t0, so this sum includes the build. A build of 0.6 s and a write of 0.5 s give
    // 0.6 and 1.1.
    total_seconds += std::chrono::duration<double>(t2 - t0).count();
    rows = c.features.size();
  }
  (void)os::remove_tree(dir);
  const double runs = static_cast<double>(state.iterations());
  state.counters["build_s"] = build_seconds / runs;
  state.counters["build_and_write_s"] = total_seconds / runs;
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BuildFeatureCatalog)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
