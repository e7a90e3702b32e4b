// Markdown heading tree: any text as a Markdown file, then the section merge and text strip that
// the DocTree builder applies.
#include "doc_tree/markdown.hpp"
#include "fuzz_check.hpp"

using namespace vellix;

namespace {

void check_lines(const std::vector<doc_tree::IndexNode>& nodes, size_t depth) {
  fuzz::check(depth < 16, "headings nest deeper than six levels");
  for (const auto& n : nodes) check_lines(n.nodes, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::bytes(data, size);
  auto nodes = doc_tree::markdown::build_section_tree(text, std::string_view("docs/a.md"), 120);
  if (!text.empty()) fuzz::check(!nodes.empty(), "a non-empty text gave no section");
  check_lines(nodes, 0);
  (void)doc_tree::markdown::section_summary(text, 40);
  nodes = doc_tree::markdown::merge_small_sections(std::move(nodes), 200);
  doc_tree::markdown::strip_section_text(nodes);
  return 0;
}
