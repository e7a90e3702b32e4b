// The `check-tags` and `findings-baseline status` front ends on a synthetic workspace of 10^5
// source files (1 % of them tagged, 0.1 % with a typo tag) and a graph of 10^5 entities with 10^3
// explicit features, run through their handlers as the dispatcher calls them. Targets on a warm
// cache: `check-tags` within 1 s, `findings-baseline status` within 1.5 s.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/os/fs.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace {

using namespace vellix;

constexpr std::size_t kFiles = 100'000;
constexpr std::size_t kFilesPerDir = 100;
constexpr std::size_t kKnownTags = 1000;
constexpr std::size_t kEntities = 100'000;

class Fixture {
 public:
  Fixture() {
    root_ = os::make_temp_dir("vellix-bench-tag-scan-").value();
    for (std::size_t d = 0; d < kFiles / kFilesPerDir; ++d) (void)os::create_dirs(root_ + "/src/m" + std::to_string(d));
    for (std::size_t i = 0; i < kFiles; ++i) {
      // Plain writes: the fixture needs no durability, and 10^5 fsyncs would dominate the setup.
      std::ofstream out(root_ + "/src/m" + std::to_string(i / kFilesPerDir) + "/f" + std::to_string(i) + ".rs");
      out << "pub fn f" << i << "() -> u32 {\n    " << i << "\n}\n";
      if (i % 100 == 0) out << "// @feature(core::f" << (i / 100) % kKnownTags << ")\n";
      if (i % 1000 == 7) out << "// @feature(core::fx" << (i / 1000) << ")\n";
    }
    graph::EntityGraph g;
    for (std::size_t i = 0; i < kKnownTags; ++i) {
      graph::Entity e;
      e.id = "feature::core::f" + std::to_string(i);
      e.kind = graph::EntityKind::Feature;
      e.description = "F" + std::to_string(i) + " [0/1]";
      e.file_path = "design/checklist.md";
      (void)g.add_node(std::move(e));
    }
    for (std::size_t i = kKnownTags; i < kEntities; ++i) {
      graph::Entity e;
      e.id = "crate::m" + std::to_string(i % 1000) + "::f" + std::to_string(i);
      e.kind = graph::EntityKind::Function;
      e.file_path = "src/m" + std::to_string(i % 1000) + "/f" + std::to_string(i) + ".rs";
      (void)g.add_node(std::move(e));
    }
    (void)os::create_dirs(root_ + "/.vellix");
    (void)vxb::write_graph_snapshot_artifact(root_ + "/.vellix/graph.vx", g.to_snapshot());
  }
  ~Fixture() { (void)os::remove_tree(root_); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_CheckTags(benchmark::State& state) {
  const Fixture& f = fixture();
  cli::cmd::CheckTags command;
  command.graph = ".vellix/graph.vx";
  command.format = "json";
  for (auto _ : state) {
    std::ostringstream out, err;
    commands::Io io{out, err};
    benchmark::DoNotOptimize(commands::run_check_tags(io, f.root(), command));
  }
}
BENCHMARK(BM_CheckTags)->Unit(benchmark::kMillisecond);

void BM_FindingsBaselineStatus(benchmark::State& state) {
  const Fixture& f = fixture();
  cli::cmd::FindingsBaseline command;
  command.command = cli::FindingsBaselineCommand(cli::FindingsBaselineCommand::Status{"text"});
  for (auto _ : state) {
    std::ostringstream out, err;
    commands::Io io{out, err};
    benchmark::DoNotOptimize(commands::run_findings_baseline(io, f.root(), command));
  }
}
BENCHMARK(BM_FindingsBaselineStatus)->Unit(benchmark::kMillisecond);

}  // namespace
