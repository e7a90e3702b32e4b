// The graph quality gates at scale: `check-quality`'s work after the graph load — the gates
// against a full baseline and the report text — over 10^6 entities and 3 * 10^6 relations, a
// tenth of the entities API endpoints (most with a handler) and a tenth of the relations endpoint
// calls (some to functions). Target: 0.2 s on one core. Beside it the baseline status and diff
// of `quality-baseline` over the same graph, and the taken baseline.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "vellix_core/commands/quality_output.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/quality.hpp"
#include "vellix_core/registries/quality_registry.hpp"

namespace {

namespace g = vellix::graph;
namespace gq = vellix::graph::quality;
namespace os = vellix::os;

constexpr size_t kNodes = 1'000'000;

std::string id_of(size_t i) { return "crate_" + std::to_string(i % 97) + "::item_" + std::to_string(i); }

const g::EntityGraph& gate_graph() {
  static g::EntityGraph graph = [] {
    static const g::EntityKind kinds[] = {
        g::EntityKind::Function, g::EntityKind::Struct,          g::EntityKind::Function, g::EntityKind::TestFunction,
        g::EntityKind::Function, g::EntityKind::FrontendSurface, g::EntityKind::Trait,    g::EntityKind::Function,
        g::EntityKind::Module,   g::EntityKind::ApiEndpoint};
    g::EntityGraph built;
    built.reserve(kNodes, kNodes * 3);
    std::vector<g::model::Entity> entities(kNodes);
    for (size_t i = 0; i < kNodes; ++i) {
      entities[i].id = id_of(i);
      entities[i].kind = kinds[i % std::size(kinds)];
      entities[i].line = i % 1000;
    }
    (void)built.adopt_nodes(std::move(entities));
    std::vector<g::model::Relation> relations;
    relations.reserve(kNodes * 3);
    for (size_t r = 0; r < kNodes * 3; ++r) {
      const size_t from = r % kNodes;
      size_t to = (r * 7919 + 13) % kNodes;
      g::RelationKind kind = r % 3 ? g::RelationKind::Calls : g::RelationKind::Uses;
      if (from % 10 == 9 && r < kNodes && from % 100 != 99) {
        kind = g::RelationKind::EndpointHandler;  // most endpoints are handled
      } else if (r % 10 == 5) {
        kind = g::RelationKind::CallsEndpoint;  // mostly to endpoints, some to functions
        if (r % 70 != 5) to = to - to % 10 + 9;
      }
      if (to == from) to = (to + 1) % kNodes;
      relations.push_back({id_of(from), id_of(to), kind});
    }
    (void)built.add_relations(relations);
    return built;
  }();
  return graph;
}

void BM_CheckQualityAfterLoad(benchmark::State& state) {
  const g::EntityGraph& graph = gate_graph();
  gq::QualityBaseline baseline;
  for (std::string_view k : gq::kTrackedNodeKinds) baseline.min_nodes_by_kind.emplace(k, 150'000);
  for (std::string_view k : gq::kTrackedRelationKinds) baseline.min_edges_by_kind.emplace(k, 500'000);
  size_t bytes = 0;
  for (auto _ : state) {
    const gq::QualityGateReport report = gq::check_quality(graph, std::string("bench"), baseline);
    std::string text = vellix::commands::render_check_quality_text(report);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["report_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CheckQualityAfterLoad)->Unit(benchmark::kMillisecond);

// The gates alone, without the report text.
void BM_CheckQualityGatesOnly(benchmark::State& state) {
  const g::EntityGraph& graph = gate_graph();
  const gq::QualityBaseline baseline = gq::baseline_from_graph(graph);
  for (auto _ : state) {
    gq::QualityGateReport report = gq::check_quality(graph, std::string("bench"), baseline);
    state.counters["endpoints_without_handlers"] = static_cast<double>(report.endpoints_without_handlers.size());
    state.counters["non_endpoint_call_targets"] = static_cast<double>(report.non_endpoint_call_targets.size());
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_CheckQualityGatesOnly)->Unit(benchmark::kMillisecond);

struct Workspace {
  std::string root = os::make_temp_dir("quality-gate-bench-").value();
  ~Workspace() { (void)os::remove_tree(root); }
};

void BM_QualityBaselineStatus(benchmark::State& state) {
  const g::EntityGraph& graph = gate_graph();
  const Workspace ws;
  (void)gq::accept_baseline(
      ws.root, graph, "seed", "bench", [] { return std::string("T"); }, false);
  for (auto _ : state) {
    auto status = gq::baseline_status(ws.root, graph);
    if (!status.ok()) state.SkipWithError(status.error().c_str());
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_QualityBaselineStatus)->Unit(benchmark::kMillisecond);

void BM_BaselineFromGraph(benchmark::State& state) {
  const g::EntityGraph& graph = gate_graph();
  for (auto _ : state) benchmark::DoNotOptimize(gq::baseline_from_graph(graph));
}
BENCHMARK(BM_BaselineFromGraph)->Unit(benchmark::kMillisecond);

}  // namespace
