// The workspace adapter run over a generated tree: the walk with its ignore and exclusion rules,
// the sorted work list, and the parallel analysis with per-file result slots. The adapters are
// stand-ins that read their file and run the shared code-file assembly on a few symbols, so the
// figure shows the framework's own cost and how it scales with threads.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

#include "base/os/fs.hpp"
#include "vellix_core/analyze/adapters/adapters.hpp"
#include "vellix_core/analyze/adapters/code_output.hpp"
#include "vellix_core/analyze/adapters/document_output.hpp"
#include "vellix_core/analyze/source_chunks.hpp"

namespace {

using namespace vellix;
using namespace vellix::analyze::adapters;

constexpr int kDirs = 40;
constexpr int kFilesPerDir = 100;

// A tree of 4000 source files plus an ignored cache and a node_modules tree that the walk
// must prune; built once per process.
struct GeneratedTree {
  std::string root;
  ~GeneratedTree() { (void)os::remove_tree(root); }
};

const std::string& generated_tree() {
  static const GeneratedTree tree{[] {
    std::string dir = os::make_temp_dir("vellix-adapters-bench-").value_or("/tmp");
    std::string body;
    for (int f = 0; f < 12; ++f) body += fmt::format("def f{}(x):\n    return f{}(x)\n\n", f, (f + 1) % 12);
    for (int d = 0; d < kDirs; ++d) {
      std::string sub = fmt::format("{}/pkg{:02}/src", dir, d);
      (void)os::create_dirs(sub);
      for (int i = 0; i < kFilesPerDir; ++i) std::ofstream(fmt::format("{}/m{:03}.py", sub, i)) << body;
      (void)os::create_dirs(fmt::format("{}/pkg{:02}/node_modules/dep", dir, d));
      for (int i = 0; i < 20; ++i) std::ofstream(fmt::format("{}/pkg{:02}/node_modules/dep/x{}.js", dir, d, i)) << "x";
    }
    (void)os::create_dirs(dir + "/build-cache");
    for (int i = 0; i < 500; ++i) std::ofstream(fmt::format("{}/build-cache/o{}.py", dir, i)) << "x";
    std::ofstream(dir + "/.gitignore") << "build-cache/\n";
    return dir;
  }()};
  return tree.root;
}

class StandInAdapter : public Adapter {
 public:
  std::string_view id() const override { return "stand-in"; }
  bool supports(const AdapterInput& input) const override { return input.extension == "py"; }
  AdapterOutput analyze(const AdapterContext&, const AdapterInput& input) const override {
    auto text = read_source_text(input.path);
    if (!text) return unreadable_file_output(input, id(), "unreadable");
    std::vector<ExtractedSymbol> symbols;
    for (uint64_t f = 0; f < 12; ++f)
      symbols.push_back({fmt::format("f{}", f), EntityKind::Function, std::nullopt, 1 + 3 * f, std::nullopt,
                         std::nullopt, "stand-in function"});
    return assemble_code_output(input, "py", "Python module", *text, symbols, {"os"});
  }
};

void BM_CollectAdapterInputs(benchmark::State& state) {
  const std::string& root = generated_tree();
  for (auto _ : state) benchmark::DoNotOptimize(collect_adapter_inputs(root));
  state.SetItemsProcessed(state.iterations() * kDirs * kFilesPerDir);
}
BENCHMARK(BM_CollectAdapterInputs)->Unit(benchmark::kMillisecond);

void BM_RunWorkspaceAdapters(benchmark::State& state) {
  const std::string& root = generated_tree();
  AdapterList adapters;
  adapters.push_back(std::make_unique<StandInAdapter>());
  RunOptions options;
  options.threads = static_cast<std::size_t>(state.range(0));
  options.warn = [](std::string_view) {};
  for (auto _ : state) benchmark::DoNotOptimize(run_workspace_adapters(root, {}, adapters, options));
  state.SetItemsProcessed(state.iterations() * kDirs * kFilesPerDir);
}
BENCHMARK(BM_RunWorkspaceAdapters)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListWorkspaceSourceFiles(benchmark::State& state) {
  const std::string& root = generated_tree();
  for (auto _ : state) benchmark::DoNotOptimize(source_chunks::list_workspace_source_files(root));
}
BENCHMARK(BM_ListWorkspaceSourceFiles)->Unit(benchmark::kMillisecond);

void BM_SplitTextSections(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += i % 50 == 0 ? fmt::format("## Part {}\n", i) : "some words of prose here\n";
  for (auto _ : state) benchmark::DoNotOptimize(split_text_sections(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitTextSections);

}  // namespace
