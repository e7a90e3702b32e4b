// The interface analyzer: over the Rust sources of the Debian `rust-src` package (skipped with a
// message when absent), and over synthetic workspaces that grow the document and entity counts
// separately, so that a documents × entities scan in the mention pass would show as a product.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "vellix_core/analyze/interfaces.hpp"

namespace {

using vellix::bench::rust_src_root;

namespace fs = std::filesystem;
using namespace vellix;
using analyze::interfaces::Entity;
using graph::model::EntityKind;

void BM_InterfacesRustSrc(benchmark::State& state) {
  std::string root = rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to analyse");
    return;
  }
  size_t entities = 0, relations = 0;
  for (auto _ : state) {
    analyze::interfaces::InterfaceAnalysis a = analyze::interfaces::analyze_interfaces(root, {});
    entities = a.entities.size();
    relations = a.relations.size();
  }
  state.counters["entities"] = static_cast<double>(entities);
  state.counters["relations"] = static_cast<double>(relations);
}
BENCHMARK(BM_InterfacesRustSrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A workspace with `docs` documents of ~4 KB each and a crate reading `vars` environment variables;
// every document mentions a few of them.
struct Synthetic {
  std::string root;
  std::vector<Entity> input;
  Synthetic(size_t docs, size_t vars) {
    root = *os::make_temp_dir("vellix-interfaces-bench");
    auto write = [&](const std::string& rel, const std::string& content) {
      fs::path p = fs::path(root) / rel;
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << content;
    };
    write("Cargo.toml", "[workspace]\nmembers = [\"app\"]\n");
    write("app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
    std::string lib = "pub fn reads() {\n";
    for (size_t i = 0; i < vars; ++i) lib += "    let _ = std::env::var(\"VAR_" + std::to_string(i) + "_X\");\n";
    write("app/src/lib.rs", lib + "}\n");
    std::string filler;
    while (filler.size() < 4000) filler += "Some prose about the system and its settings. ";
    for (size_t d = 0; d < docs; ++d) {
      std::string rel = "docs/d" + std::to_string(d) + ".md";
      write(rel, filler + "\nSee VAR_" + std::to_string(d % vars) + "_X.\n" + filler);
      Entity e;
      e.id = "doc::" + rel;
      e.kind = EntityKind::DesignDoc;
      input.push_back(std::move(e));
    }
  }
  ~Synthetic() { (void)os::remove_tree(root); }
};

void BM_InterfacesMentions(benchmark::State& state) {
  Synthetic ws(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(analyze::interfaces::analyze_interfaces(ws.root, ws.input));
}
BENCHMARK(BM_InterfacesMentions)
    ->Args({100, 1000})
    ->Args({1000, 1000})
    ->Args({100, 10000})
    ->Args({1000, 10000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
