// The missing-link finder and the findings baseline at scale: the uncapped finder over 10^6
// entities and 3 * 10^6 relations where every rule fires (target: 1 s on one core), the JSON of
// a report with 10^5 findings (0.3 s), and a dry-run `accept` of 10^4 live ids on a baseline of
// 10^4 accepted ids (100 ms).
#include <benchmark/benchmark.h>

#include <limits>
#include <string>

#include "base/os/fs.hpp"
#include "vellix_core/checks/quality/missing_links.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/findings_baseline.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace {

namespace g = vellix::graph;
namespace ml = vellix::quality::missing_links;
namespace fb = vellix::findings_baseline;
namespace os = vellix::os;

// Kinds that have rules, with paths that make their rules fire; relations are Uses edges, which
// no rule looks for, so every node's edge lists are walked and every rule still fires.
const g::EntityGraph& big_graph(size_t nodes) {
  static g::EntityGraph graph = [nodes] {
    static const g::EntityKind kinds[] = {g::EntityKind::Function,    g::EntityKind::TestFunction,
                                          g::EntityKind::ApiEndpoint, g::EntityKind::EnvVar,
                                          g::EntityKind::DesignDoc,   g::EntityKind::Feature,
                                          g::EntityKind::Struct,      g::EntityKind::FrontendSurface};
    g::EntityGraph built;
    built.reserve(nodes, nodes * 3);
    std::vector<g::model::Entity> entities(nodes);
    for (size_t i = 0; i < nodes; ++i) {
      entities[i].id = "crate_" + std::to_string(i % 97) + "::item_" + std::to_string(i);
      entities[i].kind = kinds[i % std::size(kinds)];
      entities[i].file_path = "crates/c" + std::to_string(i % 97) + "/src/lib.rs";
      entities[i].line = i % 1000;
    }
    (void)built.adopt_nodes(std::move(entities));
    std::vector<g::model::Relation> relations;
    relations.reserve(nodes * 3);
    for (size_t i = 0; i < nodes * 3; ++i) {
      const size_t from = i % nodes, to = (i * 7919 + 13) % nodes;
      relations.push_back({built.entity(static_cast<g::NodeIndex>(from)).id,
                           built.entity(static_cast<g::NodeIndex>(to)).id, g::RelationKind::Uses});
    }
    (void)built.add_relations(relations);
    return built;
  }();
  return graph;
}

void BM_FindMissingLinksUncapped(benchmark::State& state) {
  const g::EntityGraph& graph = big_graph(1'000'000);
  for (auto _ : state) {
    auto report = ml::find_missing_links(graph, std::numeric_limits<uint64_t>::max(),
                                         vellix::record_enums::Severity::Low, std::nullopt);
    benchmark::DoNotOptimize(report);
    state.counters["findings"] = static_cast<double>(report.total_findings);
  }
}
BENCHMARK(BM_FindMissingLinksUncapped)->Unit(benchmark::kMillisecond)->Iterations(3);

// The walk alone: a filter that matches no category keeps nothing.
void BM_FindMissingLinksWalkOnly(benchmark::State& state) {
  const g::EntityGraph& graph = big_graph(1'000'000);
  for (auto _ : state) {
    auto report = ml::find_missing_links(graph, 1, vellix::record_enums::Severity::Low, "no-such-category");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_FindMissingLinksWalkOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteMissingLinksReportJson(benchmark::State& state) {
  const g::EntityGraph& graph = big_graph(1'000'000);
  // About 10^5 findings: the endpoint rule's category alone, uncapped.
  const ml::MissingLinksReport report = ml::find_missing_links(
      graph, std::numeric_limits<uint64_t>::max(), vellix::record_enums::Severity::Low, "endpoint_without_handler");
  for (auto _ : state) {
    std::string json = ml::write_missing_links_report_json(report);
    benchmark::DoNotOptimize(json);
  }
  state.counters["findings"] = static_cast<double>(report.total_findings);
}
BENCHMARK(BM_WriteMissingLinksReportJson)->Unit(benchmark::kMillisecond);

struct BaselineWorkspace {
  std::string root = os::make_temp_dir("quality-bench-").value();
  BaselineWorkspace() {
    fb::CommittedFindingsBaseline b{1, "2025-01-01T00:00:00Z", "bench", "seed", {}};
    for (size_t i = 0; i < 10'000; ++i)
      b.accepted.emplace("finding-" + std::to_string(i * 2), fb::AcceptanceMeta{"t", "b", "r"});
    (void)vellix::manage::registry_io::write_managed_findings_baseline(root, b, false);
  }
  ~BaselineWorkspace() { (void)os::remove_tree(root); }
};

void BM_FindingsBaselineAcceptDryRun(benchmark::State& state) {
  const BaselineWorkspace ws;
  fb::FindingIds live;
  for (size_t i = 0; i < 10'000; ++i) live.insert("finding-" + std::to_string(i * 3));
  const fb::Timestamp clock = [] { return std::string("2025-01-31T08:00:00Z"); };
  for (auto _ : state) {
    auto accepted = fb::accept(ws.root, live, "reviewed", "bench", clock, true);
    if (!accepted.ok()) state.SkipWithError(accepted.error().c_str());
    benchmark::DoNotOptimize(accepted);
  }
}
BENCHMARK(BM_FindingsBaselineAcceptDryRun)->Unit(benchmark::kMillisecond);

}  // namespace
