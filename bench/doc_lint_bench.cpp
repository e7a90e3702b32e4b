// The documentation symbol lint and the index it classifies against.
//
// - BM_BuildSymbolIndex: the index over a graph of 1,000,000 code entities in four workspace
//   crates (ids three to five segments deep, sharing their module paths as real crates do);
//   target at most 1 s.
// - BM_ClassifyReference: one reference against that index, cycling through resolved paths,
//   lenient leaf matches, unknown leaves, unknown crates, generics and skipped paths; target at
//   most 2 us per reference.
// - BM_LintRustSrcDocs: lint_doc_symbols over a workspace whose docs/ holds the .md files of the
//   rust-src package (about 1,900, hard-linked), with a warm page cache; target at most 0.5 s.
// - BM_LintHostileDocs: docs/ holding one 15 MB line of 1,000,000 unresolved backtick spans, an
//   unterminated fence over 15 MB, a 60 MB one-line file (skipped by the size cap) and a file
//   that is not UTF-8; with an allowlist of 100,000 lines. Linear in the input: the run reports
//   the 1,000,000 violations and `peak_rss_mb`.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/registries/doc_lint.hpp"
#include "vellix_core/registries/doc_symbols.hpp"

namespace {

namespace fs = std::filesystem;
namespace os = vellix::os;
namespace ds = vellix::doc_symbols;
namespace g = vellix::graph;

constexpr size_t kEntities = 1'000'000;

// Four crates, 200 modules each with 25 submodules, items spread over them.
const g::EntityGraph& big_graph() {
  static const g::EntityGraph graph = [] {
    static constexpr const char* kCrates[] = {"vellix", "qdb_core", "qdb_store", "pellan_ql"};
    static constexpr g::model::EntityKind kKinds[] = {g::model::EntityKind::Function, g::model::EntityKind::Struct,
                                                      g::model::EntityKind::Enum, g::model::EntityKind::Constant,
                                                      g::model::EntityKind::TestFunction};
    std::vector<g::model::Entity> entities;
    entities.reserve(kEntities);
    for (size_t i = 0; i < kEntities; ++i) {
      g::model::Entity e;
      const size_t module = (i / 7) % 200;
      e.id = std::string(kCrates[i % 4]) + "::module_" + std::to_string(module);
      if (i % 3 != 0) e.id += "::sub_" + std::to_string((i / 11) % 25);
      e.id += "::Item" + std::to_string(i);
      e.kind = kKinds[i % 5];
      e.file_path = "crates/x/src/lib.rs";
      entities.push_back(std::move(e));
    }
    g::EntityGraph out;
    (void)out.add_nodes(entities);
    return out;
  }();
  return graph;
}

void BM_BuildSymbolIndex(benchmark::State& state) {
  const g::EntityGraph& graph = big_graph();
  size_t paths = 0;
  for (auto _ : state) {
    const ds::DocSymbolIndex index = ds::build_symbol_index(graph);
    paths = index.paths.size();
  }
  state.counters["entities"] = static_cast<double>(graph.entities().size());
  state.counters["paths"] = static_cast<double>(paths);
}
BENCHMARK(BM_BuildSymbolIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ClassifyReference(benchmark::State& state) {
  static const ds::DocSymbolIndex index = ds::build_symbol_index(big_graph());
  const std::vector<std::string> references = {
      "vellix::module_3::sub_4::Item12345",
      "qdb_core::module_9::Item7777",
      "qdb_store::elsewhere::Item42",
      "vellix::module_1::NoSuchItem",
      "qdb_gone::Thing",
      "pellan_ql::module_2::Item2<T>",
      "vellix::module_5::sub_1::Item999()",
      "std::collections::HashMap",
      "self::local::thing",
      "  qdb_core::module_199::sub_24  ",
      "other_crate::spawn",
      "pellan_ql::module_0::sub_0::Missing",
  };
  size_t i = 0;
  size_t unresolved = 0;
  for (auto _ : state) {
    const ds::DocSymbolClass cls = ds::classify_reference(references[i++ % references.size()], index);
    unresolved += cls.index() >= 2;
    benchmark::DoNotOptimize(cls);
  }
  state.counters["unresolved"] = static_cast<double>(unresolved);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ClassifyReference)->Unit(benchmark::kNanosecond);

// A temporary workspace, removed with the process's benchmarks.
class TempWorkspace {
 public:
  TempWorkspace() { root_ = os::make_temp_dir("doc-lint-bench-").value_or(""); }
  ~TempWorkspace() {
    if (!root_.empty()) (void)os::remove_tree(root_);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// docs/ holds every .md file of rust-src under its own relative path; empty root when the
// package is missing.
const TempWorkspace& rust_src_docs(size_t& files) {
  static size_t count = 0;
  static const TempWorkspace ws = [] {
    TempWorkspace w;
    const std::string src = vellix::bench::rust_src_root();
    if (src.empty() || w.root().empty()) return w;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->path().extension() != ".md") continue;
      const fs::path target = fs::path(w.root()) / "docs" / fs::relative(it->path(), src, ec);
      fs::create_directories(target.parent_path(), ec);
      fs::create_hard_link(it->path(), target, ec);
      if (ec) fs::copy_file(it->path(), target, ec);
      ++count;
    }
    return w;
  }();
  files = count;
  return ws;
}

void BM_LintRustSrcDocs(benchmark::State& state) {
  size_t files = 0;
  const TempWorkspace& ws = rust_src_docs(files);
  if (files == 0) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to lint");
    return;
  }
  static const ds::DocSymbolIndex index = ds::build_symbol_index(big_graph());
  size_t violations = 0;
  for (auto _ : state) violations = vellix::doc_lint::lint_doc_symbols(ws.root(), index).size();
  state.counters["files"] = static_cast<double>(files);
  state.counters["violations"] = static_cast<double>(violations);
}
BENCHMARK(BM_LintRustSrcDocs)->Unit(benchmark::kMillisecond);

void BM_LintHostileDocs(benchmark::State& state) {
  static const TempWorkspace ws = [] {
    TempWorkspace w;
    std::string spans;
    spans.reserve(15'000'000);
    for (size_t i = 0; i < 1'000'000; ++i) spans += "`qdb_a::X1` ";
    spans += '\n';
    (void)os::write_atomic(w.root() + "/docs/spans.md", spans, {.create_parents = true});
    std::string fence = "```\n";
    for (size_t i = 0; i < 500'000; ++i) fence += "`qdb_b::Hidden` in an open fence\n";
    (void)os::write_atomic(w.root() + "/docs/fence.md", fence, {});
    (void)os::write_atomic(w.root() + "/docs/huge.md", std::string(60'000'000, 'a'), {});
    (void)os::write_atomic(w.root() + "/docs/binary.md", std::string("\xff\xfe`qdb_c::X`\n"), {});
    std::string allow;
    for (size_t i = 0; i < 100'000; ++i) allow += "qdb_z::Allowed" + std::to_string(i) + "  # reason\n";
    (void)os::write_atomic(w.root() + "/docs/.symbol-allowlist.txt", allow, {});
    return w;
  }();
  const ds::DocSymbolIndex index;
  size_t violations = 0;
  for (auto _ : state) violations = vellix::doc_lint::run_doc_lint(ws.root(), index).violations.size();
  state.counters["violations"] = static_cast<double>(violations);
  state.counters["peak_rss_mb"] = vellix::bench::peak_rss_mb();
}
BENCHMARK(BM_LintHostileDocs)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
