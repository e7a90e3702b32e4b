// The read-only commands over generated artifacts, run in process through their handlers on a
// workspace whose .vellix/ holds the artifacts, so that each run includes reading and decoding
// what it reads: index-health, doc_tree outline (text and JSON) and chunk-health on a DocTree of
// 10^5 nodes, and doc_tree search through the search index of the rust-src corpus (the corpus
// and the index built once, as a rebuild would build them). Targets: each of the first three
// at most 1 s, the search at most 0.3 s, on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "doc_tree/doc_tree.hpp"
#include "rust_src_graph.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/corpus/corpus.hpp"
#include "vellix_core/search/build.hpp"
#include "vellix_core/search/execution.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace {

using namespace vellix;

constexpr std::size_t kFiles = 1'000;
constexpr std::size_t kNodesPerFile = 100;  // one file node and 99 chunks below it: 10^5 nodes

std::string chunk_text(std::size_t file, std::size_t chunk) {
  std::string text;
  for (int line = 0; line < 8; ++line)
    text += "fn item_" + std::to_string(file) + "_" + std::to_string(chunk) + "_" + std::to_string(line) +
            "(input: &str) -> Result<Value, Error> { parse(input) }\n";
  return text;
}

// A temporary workspace with a .vellix/ directory, removed when the process ends; empty when
// it cannot be made.
struct BenchWorkspace {
  std::string root;
  explicit BenchWorkspace(const char* prefix) {
    auto dir = os::make_temp_dir(prefix);
    if (dir && os::create_dirs(*dir + "/.vellix").ok()) root = *dir;
  }
  ~BenchWorkspace() {
    if (!root.empty()) (void)os::remove_tree(root);
  }
};

// A workspace with a DocTree of 10^5 nodes at .vellix/doc_tree.vx, built once.
const std::string& large_doc_tree_workspace() {
  static const BenchWorkspace ws("vellix-artifact-commands-bench-");
  static const std::string root = [] {
    const std::string* dir = &ws.root;
    if (dir->empty()) return std::string();
    std::vector<doc_tree::IndexNode> files;
    files.reserve(kFiles);
    for (std::size_t f = 0; f < kFiles; ++f) {
      const std::string path = "src/module_" + std::to_string(f) + ".rs";
      std::vector<doc_tree::IndexNode> chunks;
      chunks.reserve(kNodesPerFile - 1);
      for (std::size_t c = 1; c < kNodesPerFile; ++c) {
        doc_tree::IndexNode n;
        n.title = "item_" + std::to_string(f) + "_" + std::to_string(c);
        n.source_path = path;
        n.text = chunk_text(f, c);
        n = std::move(n).with_line_range(c * 10, c * 10 + 8).with_summary("One generated chunk of a module.");
        n = std::move(n).with_metadata("chunk_role", "symbol");
        chunks.push_back(std::move(n));
      }
      doc_tree::IndexNode file;
      file.title = path;
      file.source_path = path;
      file = std::move(file).with_summary("A generated module.").with_nodes(std::move(chunks));
      files.push_back(std::move(file));
    }
    const auto doc =
        doc_tree::DocTreeDocument::make("bench", "Bench", doc_tree::DocTreeCorpusKind::Code, std::move(files));
    if (!vxb::write_doc_tree_document_artifact(*dir + "/.vellix/doc_tree.vx", doc).ok()) return std::string();
    return *dir;
  }();
  return root;
}

// Runs a handler on the workspace, its output kept in memory, and reports the status.
template <typename Run>
void run_handler(benchmark::State& state, const std::string& root, Run&& run) {
  if (root.empty()) {
    state.SkipWithError("cannot build the workspace");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out, err;
    commands::Io io{out, err};
    const commands::ExitStatus status = run(io, root);
    if (status != commands::kExitSuccess) {
      state.SkipWithError(("status " + std::to_string(status) + ": " + err.str()).c_str());
      break;
    }
    bytes = out.str().size();
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}

void BM_IndexHealthLargeDocTree(benchmark::State& state) {
  run_handler(state, large_doc_tree_workspace(), [](commands::Io& io, const std::string& root) {
    return commands::run_index_health(io, root, cli::cmd::IndexHealth{"text"});
  });
}
BENCHMARK(BM_IndexHealthLargeDocTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: 0 text (the default 80 items), 1 JSON.
void BM_DocTreeOutlineLargeDocTree(benchmark::State& state) {
  const std::string format = state.range(0) ? "json" : "text";
  run_handler(state, large_doc_tree_workspace(), [&](commands::Io& io, const std::string& root) {
    cli::cmd::DocTree command;
    command.command = cli::doc_tree_verbs::Outline{80, format, std::nullopt};
    return commands::run_doc_tree(io, root, command);
  });
}
BENCHMARK(BM_DocTreeOutlineLargeDocTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChunkHealthLargeDocTree(benchmark::State& state) {
  run_handler(state, large_doc_tree_workspace(), [](commands::Io& io, const std::string& root) {
    return commands::run_chunk_health(io, root, cli::cmd::ChunkHealth{"text", std::nullopt, false});
  });
}
BENCHMARK(BM_ChunkHealthLargeDocTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// A workspace with the rust-src corpus and its search index under .vellix/; empty when rust-src
// is not installed or a step fails.
const std::string& rust_src_snapshot_workspace() {
  static const BenchWorkspace ws("vellix-doc-tree-search-bench-");
  static const std::string root = [] {
    const std::string src = bench::rust_src_root();
    const std::string* dir = &ws.root;
    if (src.empty() || dir->empty()) return std::string();
    const graph::EntityGraph& g = *bench::rust_src_graph(src);
    auto [doc, stats] = doc_tree::build_corpus(g, src, doc_tree::feature_analyzer_tag_rules());
    if (!vxb::write_doc_tree_document_artifact(*dir + "/.vellix/doc_tree.vx", doc).ok()) return std::string();
    if (!search::build_search_index(g, *dir + "/.vellix/search.vx", doc).ok()) return std::string();
    return *dir;
  }();
  return root;
}

void BM_DocTreeSearchIndexRustSrc(benchmark::State& state) {
  if (bench::rust_src_root().empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src)");
    return;
  }
  run_handler(state, rust_src_snapshot_workspace(), [](commands::Io& io, const std::string& root) {
    cli::cmd::DocTree command;
    command.command = cli::doc_tree_verbs::Search{{"parse", "config"}, 10, "text", std::nullopt};
    return commands::run_doc_tree(io, root, command);
  });
}
BENCHMARK(BM_DocTreeSearchIndexRustSrc)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves of that search: reading the corpus, and the index search given the corpus.
void BM_DocTreeSearchHalvesRustSrc(benchmark::State& state) {
  const std::string& root = rust_src_snapshot_workspace();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed or the snapshot cannot be built");
    return;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = vxb::read_doc_tree_document_artifact(root + "/.vellix/doc_tree.vx");
    const auto t1 = std::chrono::steady_clock::now();
    if (!doc.ok()) {
      state.SkipWithError(doc.error().message.c_str());
      break;
    }
    auto hits = search::search_doc_tree_via_index(root + "/.vellix/search.vx", *doc, "parse config", 10);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hits);
    state.counters["corpus_load_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    state.counters["index_search_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
    state.counters["nodes"] = static_cast<double>(doc->preorder_nodes().size());
  }
  state.counters["corpus_bytes"] = static_cast<double>(os::stat(root + "/.vellix/doc_tree.vx", true).value_or({}).size);
}
BENCHMARK(BM_DocTreeSearchHalvesRustSrc)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
