/*
 * Maps language names to the grammars linked in and bounds the memory of parsing: a text is
 * checked against the size and line limits, a lease takes its size from the one shared budget, and
 * the end of a large lease trims the heap.
 */
#include "base/tree_sitter_languages.hpp"

#include <malloc.h>

extern "C" {
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
}

namespace vellix::tree_sitter_languages {

const TSLanguage* language(std::string_view name) {
  if (name == "rust") return tree_sitter_rust();
  if (name == "c") return tree_sitter_c();
  if (name == "cpp") return tree_sitter_cpp();
  if (name == "go") return tree_sitter_go();
  if (name == "java") return tree_sitter_java();
  if (name == "javascript") return tree_sitter_javascript();
  if (name == "python") return tree_sitter_python();
  if (name == "typescript") return tree_sitter_typescript();
  if (name == "tsx") return tree_sitter_tsx();
  return nullptr;
}

bool lines_within(std::string_view text, std::size_t max_line) {
  std::size_t start = 0;
  // An empty text passes, and the line feed itself is not counted: with a limit of 3, "abc\nab"
  // passes and "abcd" fails.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > max_line) return false;
    start = end + 1;
  }
  return true;
}

bool within_parse_limits(std::string_view text) {
  return text.size() <= kMaxParsedBytes && lines_within(text, kMaxParsedLineBytes);
}

os::ByteBudget& parse_budget() {
  static os::ByteBudget budget(kParseBudgetBytes);
  return budget;
}

ParseLease::~ParseLease() {
  // The body runs before `lease_` is destroyed, so the heap is trimmed before these bytes return
  // to the budget.
  if (bytes_ >= kTrimAfterParseBytes) malloc_trim(0);
}

}  // namespace vellix::tree_sitter_languages
