// The reports built after the analysis, on generated inputs.
//   - The feature-truth report and the feature index on a graph of 10^5 features and 10^6
//     relations (FeatureTaggedBy to code and documents, FeatureImplementedBy to crates, and Calls),
//     times the argument (1 and 2), so twice the input shows how the time grows. Target: each under
//     1 s on one core, twice the input at most 2.2 times the time.
//   - The per-crate ZUDODA.md writer for 10^3 layered crates and 10^4 landmines: the first run
//     writes every file, the second writes nothing. Target: each run under 1 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "vellix_core/features/crate_context.hpp"
#include "vellix_core/features/export.hpp"
#include "vellix_core/features/feature_truth.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace {

using namespace vellix;
namespace gm = graph::model;

// Feature 31 becomes "feature::phase-1::f31".
std::string feature_id(size_t i) { return "feature::phase-" + std::to_string(i % 30) + "::f" + std::to_string(i); }

// Rotates through four description shapes by i % 4, so that the reports meet each of them equally
// often. Feature 4 reads "Feature 4 (FR-4) [0/3]", and feature 5 has an inferred form whose tag
// names f4. The subtraction in that case cannot wrap below zero, because i is at least 1 there.
std::string feature_description(size_t i) {
  const std::string n = std::to_string(i);
  switch (i % 4) {
    case 0: return "Feature " + n + " (FR-" + std::to_string(i % 90) + ") [" + std::to_string(i % 4) + "/3]";
    case 1:
      return "Feature " + n + " [inferred:medium:docs+paths] tag=phase-1::f" + std::to_string(i - 1) +
             "; evidence_count=2; evidence=seen";
    case 2: return "Feature " + n + " [catalog:core] tasks=0/0; tags=x";
    // Only values of i that leave 3 when divided by 4 arrive here, which gives 250 different
    // names. At scale 1, 25000 features share them, 100 to a name.
    default: return "feature " + std::to_string(i % 1000) + " [2/2]";  // many shared display names
  }
}

// Lays the nodes out as features, crates, functions and sections, and addresses them by position
// when it makes the relations. At scale 1 the functions start at 101000 and the sections at
// 301000. The crate count stays at 1000 for both scales, so the relations per crate double with
// the argument.
graph::EntityGraph make_graph(size_t scale) {
  const size_t features = 100000 * scale, functions = 200000 * scale, sections = 10000 * scale, crates = 1000;
  std::vector<gm::Entity> nodes;
  nodes.reserve(features + functions + sections + crates);
  auto add = [&](std::string id, gm::EntityKind kind, std::string description, std::string file) {
    gm::Entity e;
    e.id = std::move(id);
    e.kind = kind;
    e.description = std::move(description);
    e.file_path = std::move(file);
    e.line = 1;
    nodes.push_back(std::move(e));
  };
  // One feature in 50 is placed under design/archived, 2000 of them at scale 1.
  for (size_t i = 0; i < features; ++i)
    add(feature_id(i), gm::EntityKind::Feature, feature_description(i),
        i % 50 == 0 ? "design/archived/p.md" : "design/checklist/p.md");
  for (size_t i = 0; i < crates; ++i) add("crate::c" + std::to_string(i), gm::EntityKind::Crate, "", "");
  const size_t first_function = nodes.size();
  for (size_t i = 0; i < functions; ++i)
    add("c" + std::to_string(i % crates) + "::m::f" + std::to_string(i), gm::EntityKind::Function, "", "src/a.rs");
  const size_t first_section = nodes.size();
  for (size_t i = 0; i < sections; ++i)
    add("doc-section::design/d" + std::to_string(i) + ".md#a", gm::EntityKind::DocSection, "", "design/d.md");

  std::vector<gm::Relation> relations;
  const size_t total = 1000000 * scale;
  relations.reserve(total);
  // The factor 7 shares no divisor with the feature count, so a full round of i visits each
  // feature once, in scattered order. Four rounds give each feature four of these entries. The
  // factors 13 and 3 below work the same way, with one round each.
  for (size_t i = 0; i < 400000 * scale; ++i)
    relations.push_back(
        {nodes[(i * 7) % features].id, nodes[first_function + i % functions].id, gm::RelationKind::FeatureTaggedBy});
  for (size_t i = 0; i < 100000 * scale; ++i)
    relations.push_back(
        {nodes[(i * 13) % features].id, nodes[first_section + i % sections].id, gm::RelationKind::FeatureTaggedBy});
  for (size_t i = 0; i < 100000 * scale; ++i)
    relations.push_back({nodes[(i * 3) % features].id, "crate::c" + std::to_string(i % crates),
                         gm::RelationKind::FeatureImplementedBy});
  // Fills up with calls to the exact total, 400000 of them at scale 1. Testing the vector's size
  // and not i keeps the total right even if a pair is dropped for having equal ends.
  for (size_t i = 0; relations.size() < total; ++i) {
    const size_t a = first_function + i % functions, b = first_function + (i * 7919 + 1) % functions;
    if (a != b) relations.push_back({nodes[a].id, nodes[b].id, gm::RelationKind::Calls});
  }
  graph::EntityGraph g;
  g.reserve(nodes.size(), relations.size());
  (void)g.add_nodes(nodes);
  (void)g.add_relations(relations);
  return g;
}

// Times only the call to run, so callers do their setup before it and pass results out through
// captured variables. Objects local to run are destroyed before the clock is read, so their
// release is part of run_s, the mean over the iterations.
template <class F>
void time_runs(benchmark::State& state, F&& run) {
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["run_s"] = seconds / static_cast<double>(state.iterations());
}

void BM_FeatureTruthReport(benchmark::State& state) {
  const graph::EntityGraph g = make_graph(static_cast<size_t>(state.range(0)));
  size_t findings = 0;
  time_runs(state, [&] {
    const feature_truth::FeatureTruthReport r = feature_truth::build_feature_truth_report(g, false);
    // The report dies with the lambda, so only the number of findings is carried out for the
    // counter.
    findings = r.findings.size();
    benchmark::DoNotOptimize(r.counts);
  });
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_FeatureTruthReport)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderFeatureIndex(benchmark::State& state) {
  const graph::EntityGraph g = make_graph(static_cast<size_t>(state.range(0)));
  const feature_catalog::ExportConfig config = feature_catalog::default_export_config();
  size_t bytes = 0;
  time_runs(state, [&] {
    // The timestamp is a constant, so the clock has no part in the size reported as bytes.
    const std::string doc = graph::export_::render_feature_index(g, "2026-03-01T12:00:00Z", config);
    bytes = doc.size();
  });
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderFeatureIndex)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0: the first run over a fresh workspace; 1: the run after it, which writes nothing.
void BM_WriteCrateContextFiles(benchmark::State& state) {
  // Ten landmines fall to each crate: c3 gets LM-3, LM-1003 and so on up to LM-9003.
  const size_t crates = 1000, landmines = 10000;
  const std::string root = *os::make_temp_dir("vellix-crate-context-bench");
  std::string layers = "[[layer]]\nname = 'core'\ncrates = [";
  // Adds each crate to the single layer and creates its directory in one of three parents by i %
  // 3: c0 under crates/, c1 under tools/, c2 under apps/. The separator goes before every name but
  // the first, which gives ['c0', 'c1', ...].
  for (size_t i = 0; i < crates; ++i) {
    const std::string name = "c" + std::to_string(i);
    layers += (i ? ", '" : "'") + name + "'";
    (void)os::create_dirs(root + "/" + (i % 3 == 0 ? "crates/" : i % 3 == 1 ? "tools/" : "apps/") + name);
  }
  layers += "]\n";
  (void)os::write_atomic(root + "/vellix.toml", layers);
  (void)os::write_atomic(root + "/design/crate-standards-map.toml",
                         "[[layer]]\nname = 'core'\nstandards = ['10-errors.md', '20-async.md']\n",
                         {.create_parents = true});
  std::string registry;
  for (size_t i = 0; i < landmines; ++i) {
    const std::string crate = "c" + std::to_string(i % crates);
    registry += "[[landmine]]\nid = 'LM-" + std::to_string(i) + "'\ntitle = 'Trap " + std::to_string(i) +
                "'\nseverity = 'high'\nstatus = 'active'\npaths = ['crates/" + crate + "/src/a.rs', 'tools/" + crate +
                "/b.rs']\ncreated_at = '2026-01-01T00:00:00Z'\n";
  }
  (void)os::write_atomic(root + "/vellix.landmines.toml", registry);
  auto quiet = [](std::string_view) {};
  // For argument 1 an untimed run writes the files first, so the timed run finds them in place.
  if (state.range(0) == 1) (void)crate_context::write_crate_context_files(root, quiet);
  crate_context::CrateContextCounts counts;
  // Assigns rather than adds, so the counters below describe the last timed run alone.
  time_runs(state, [&] { counts = crate_context::write_crate_context_files(root, quiet); });
  (void)os::remove_tree(root);
  state.counters["written"] = static_cast<double>(counts.written);
  state.counters["skipped"] = static_cast<double>(counts.skipped);
}
// One iteration is part of the meaning of argument 0: a second pass would find the files of the
// first and no longer measure a fresh workspace.
BENCHMARK(BM_WriteCrateContextFiles)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
