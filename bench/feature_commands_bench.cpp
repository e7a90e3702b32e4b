// The `features` and `feature-catalog check` front ends on synthetic workspaces, run through
// their handlers as the dispatcher calls them. Targets on one core, warm cache:
// - `features --format json` on a graph of 10^5 features and 10^6 relations: at most 0.5 s beyond
//   the graph load (BM_GraphLoad measures that load alone);
// - `feature-catalog check` over a `design/` tree of 10^4 checklist documents: at most 1 s.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "base/os/fs.hpp"
#include "vellix_core/commands/commands.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace {

using namespace vellix;

constexpr std::size_t kFeatures = 100'000;
// Ten relations for each of the 10^5 features make the 10^6 of the target.
constexpr std::size_t kRelationsPerFeature = 10;
constexpr std::size_t kChecklists = 10'000;

// Owns a temporary workspace on disk, because the handlers under test take paths and not objects
// in memory. The constructor writes all of it and the destructor deletes the tree.
class Fixture {
 public:
  Fixture() {
    root_ = os::make_temp_dir("vellix-bench-feature-commands-").value();
    (void)os::create_dirs(root_ + "/.vellix/registries");
    // Runs after root_ is set and the .vellix directory is created, since graph() builds its path
    // from the one and points into the other.
    write_graph();
    (void)os::write_atomic(root_ + "/vellix.features.toml",
                           "schema_version = 1\n[[features]]\ntag = \"core::a\"\nname = \"A\"\n");
    for (std::size_t i = 0; i < kChecklists; ++i) {
      // Spreads the documents over 100 area directories with 100 in each: document 1234 goes to
      // design/area34/d1234.
      const std::string dir = root_ + "/design/area" + std::to_string(i % 100) + "/d" + std::to_string(i);
      std::string text = "<!-- feature_prefix: core -->\n# Checklist\n";
      for (int line = 0; line < 20; ++line)
        text += "- [ ] task " + std::to_string(line) + " @feature(" + (line % 7 == 0 ? "other" : "core") + "::t" +
                std::to_string(line) + ")\n";
      (void)os::write_atomic(dir + "/checklist.md", text, {.create_parents = true});
    }
  }
  ~Fixture() { (void)os::remove_tree(root_); }
  const std::string& root() const { return root_; }
  std::string graph() const { return root_ + "/.vellix/graph.vx"; }

 private:
  // Adds the crates before the features, so both ends of a relation are in the graph when it is
  // added.
  void write_graph() const {
    graph::EntityGraph g;
    const std::size_t crates = 100;
    for (std::size_t c = 0; c < crates; ++c) {
      graph::Entity e;
      e.id = "crate::c" + std::to_string(c);
      e.kind = graph::EntityKind::Crate;
      (void)g.add_node(std::move(e));
    }
    for (std::size_t i = 0; i < kFeatures; ++i) {
      graph::Entity e;
      e.id = "feature::phase-" + std::to_string(i % 20) + "::f" + std::to_string(i);
      e.kind = graph::EntityKind::Feature;
      e.description =
          "Feature " + std::to_string(i) + " (FR-" + std::to_string(i % 9) + ") [" + std::to_string(i % 5) + "/4]";
      e.file_path = "design/checklist.md";
      // Copied before the move below, which leaves e.id unusable while the relations still need
      // it.
      const std::string from = e.id;
      (void)g.add_node(std::move(e));
      // Ten consecutive crates, wrapping at 100, so no crate repeats within a feature: feature 98
      // gets crates 98, 99 and 0 to 7. The two kinds alternate, five relations of each.
      for (std::size_t r = 0; r < kRelationsPerFeature; ++r) {
        const auto kind = r % 2 == 0 ? graph::RelationKind::FeatureImplementedBy : graph::RelationKind::FeatureTaggedBy;
        (void)g.add_relation({from, "crate::c" + std::to_string((i + r) % crates), kind});
      }
    }
    (void)vxb::write_graph_snapshot_artifact(graph(), g.to_snapshot());
  }

  std::string root_;
};

// Built on first use and shared by the benchmarks here, so the workspace is written once per
// process. As a static it is destroyed at normal exit, which removes the directory.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// The baseline to subtract from BM_FeaturesJson, which gets the same graph path. The result is
// destroyed inside the loop body, so its release counts towards the time.
void BM_GraphLoad(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    std::ostringstream err;
    auto g = commands::load_graph_or_exit(f.graph(), err);
    benchmark::DoNotOptimize(g.ok());
  }
}
BENCHMARK(BM_GraphLoad)->Unit(benchmark::kMillisecond);

void BM_FeaturesJson(benchmark::State& state) {
  const Fixture& f = fixture();
  cli::cmd::Features command;
  command.graph = f.graph();
  command.format = "json";
  for (auto _ : state) {
    // New streams for each pass keep the output of earlier passes from piling up in memory.
    std::ostringstream out, err;
    commands::Io io{out, err};
    benchmark::DoNotOptimize(commands::run_features(io, f.root(), command));
  }
}
BENCHMARK(BM_FeaturesJson)->Unit(benchmark::kMillisecond);

// Each pass faces 10^4 documents of 20 tasks, 200000 task lines in all, of which 30000 carry the
// foreign prefix.
void BM_FeatureCatalogCheck(benchmark::State& state) {
  const Fixture& f = fixture();
  cli::cmd::FeatureCatalog command;
  command.command = cli::FeatureCatalogCommand(cli::FeatureCatalogCommand::Check{".vellix/registries/features.vx"});
  for (auto _ : state) {
    std::ostringstream out, err;
    commands::Io io{out, err};
    benchmark::DoNotOptimize(commands::run_feature_catalog(io, f.root(), command));
  }
}
BENCHMARK(BM_FeatureCatalogCheck)->Unit(benchmark::kMillisecond);

}  // namespace
