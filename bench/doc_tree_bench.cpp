// The Markdown heading tree and the node walks over a large generated document: a design
// document of the size the documentation loader meets in big workspaces, with nested headings,
// fenced code and long paragraphs.
#include <benchmark/benchmark.h>

#include <string>

#include "doc_tree/doc_tree.hpp"
#include "doc_tree/markdown.hpp"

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

}  // namespace
