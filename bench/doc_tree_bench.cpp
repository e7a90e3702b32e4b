// The Markdown heading tree and the node walks over a large generated document: a design
// document of the size the documentation loader meets in big workspaces, with nested headings,
// fenced code and long paragraphs. And the scoped DocTree of a blast radius over a generated
// workspace of 10^4 Rust files, against the plain corpus build of the same workspace.
// Target: the scoped build, at path limits 120 and 1,000, costs at most 1.5x the plain build.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "base/os/fs.hpp"
#include "doc_tree/doc_tree.hpp"
#include "doc_tree/markdown.hpp"
#include "scoped_workspace.hpp"
#include "vellix_core/corpus/corpus.hpp"
#include "vellix_core/corpus/scoped.hpp"
#include "vellix_core/graph/query.hpp"

namespace {

using namespace vellix;

std::string generated_markdown(int sections) {
  std::string md;
  md.reserve(static_cast<size_t>(sections) * 400);
  for (int i = 0; i < sections; ++i) {
    md += std::string(1 + i % 4, '#') + " Section " + std::to_string(i) + "\n\n";
    md += "The first paragraph of section " + std::to_string(i) + " explains what it is about, in one line.\n";
    md += "  A second, indented line that continues the paragraph with some more words.\n\n";
    if (i % 5 == 0) md += "```rust\n# not a heading\nfn f() {}\n```\n\n";
    md += "- a list item\n- another list item with `code`\n\n";
  }
  return md;
}

void BM_FromMarkdown(benchmark::State& state) {
  const std::string md = generated_markdown(static_cast<int>(state.range(0)));
  const doc_tree::MarkdownTreeOptions options{std::nullopt, 220, true};
  for (auto _ : state) {
    auto doc = doc_tree::DocTreeDocument::from_markdown("doc", "Doc", "docs/big.md", md, options);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(md.size()));
}
BENCHMARK(BM_FromMarkdown)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_FindNodeMiss(benchmark::State& state) {
  auto doc = doc_tree::DocTreeDocument::from_markdown("doc", "Doc", "docs/big.md", generated_markdown(20000),
                                                      doc_tree::MarkdownTreeOptions{});
  for (auto _ : state) benchmark::DoNotOptimize(doc->find_node("node-missing"));
}
BENCHMARK(BM_FindNodeMiss)->Unit(benchmark::kMicrosecond);

using bench::scoped_workspace;
using bench::ScopedWorkspace;

void BM_PlainCorpusBuild(benchmark::State& state) {
  const ScopedWorkspace& w = scoped_workspace();
  if (w.root.empty()) {
    state.SkipWithError("cannot write the fixture");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(doc_tree::build_corpus(w.graph, w.root));
}
BENCHMARK(BM_PlainCorpusBuild)->Unit(benchmark::kMillisecond);

void BM_ScopedBlastRadiusBuild(benchmark::State& state) {
  const ScopedWorkspace& w = scoped_workspace();
  if (w.root.empty()) {
    state.SkipWithError("cannot write the fixture");
    return;
  }
  doc_tree::ScopedDocTreeOptions options;
  options.path_limit = static_cast<uint64_t>(state.range(0));
  size_t pages = 0;
  for (auto _ : state) {
    doc_tree::ScopedDocTree scoped = doc_tree::build_blast_radius_context(
        w.graph, w.root, w.report, graph::query::BlastRadiusMode::Conservative, options);
    pages = scoped.reasons.size();
    benchmark::DoNotOptimize(scoped);
  }
  state.counters["impact_paths"] = static_cast<double>(w.report.impact_paths.size());
  state.counters["pages_with_reasons"] = static_cast<double>(pages);
}
BENCHMARK(BM_ScopedBlastRadiusBuild)->Arg(120)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
