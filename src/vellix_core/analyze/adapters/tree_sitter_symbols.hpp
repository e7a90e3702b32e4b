// analyze::adapters tree-sitter symbol extraction for the code adapters that have a grammar.
//
// `extract_tree_sitter_symbols` parses a whole file and walks the tree once with a stack of
// enclosing class names. A tree with errors gives the symbols of its error-free top-level nodes;
// only a file with none of those, or one over the parse limits of
// `tree_sitter_languages` (size, line length), is left to the adapter's line scanner. The result is sorted by line,
// parent and name, without repeats, and absent when nothing was found. Each thread keeps one parser of its own; nothing
// else is shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "vellix_core/analyze/adapters/code_output.hpp"
#include "vellix_core/analyze/analysis.hpp"

namespace vellix::analyze::adapters {

enum class TreeSitterGrammar : uint8_t {
  Python = 0,
  Go = 1,
  Java = 2,
  C = 3,
  Cpp = 4,
  TypeScript = 5,
  Tsx = 6,
  JavaScript = 7
};

// The entry for `path` when it was found in `text` itself with the grammar named `grammar`; else
// null.
const TreeDeclarationLines* find_tree_declaration_lines(const TreeDeclarationLineTable& table, const std::string& path,
                                                        std::string_view grammar, std::string_view text);

// Every declaration node below and at `node` (24 node kinds over the grammars) adds its first line
// and, when it ends on a later row, the line after its last; unsorted, possibly repeated. Walks
// with a cursor: any depth.
void tree_declaration_lines(TSNode node, std::vector<uint64_t>& out);

// `path` is the workspace-relative path; only the test-function rules look at it. With
// `declaration_lines`, a file that was parsed leaves there what its tree gives the corpus; one
// refused before its parse (unknown grammar, parse limits) leaves it unset.
std::optional<std::vector<ExtractedSymbol>> extract_tree_sitter_symbols(
    TreeSitterGrammar grammar, std::string_view source, std::string_view path,
    std::optional<TreeDeclarationLines>* declaration_lines = nullptr);

// The Python test-function rule, shared with the Python line scanner: the name begins with
// "test_", or the path contains "/tests/", or the file name begins with "test_".
bool is_python_test(std::string_view name, std::string_view path);

// The JavaScript/TypeScript test-function rule: the path contains "/test", or the name is at
// least 4 bytes long and ends with "Test".
bool is_script_test(std::string_view name, std::string_view path);

// Lines of a text by number (1-based; "\r\n" endings dropped), found without rescanning.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    if (text.empty()) return;
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n' && i + 1 < text.size()) starts_.push_back(i + 1);
  }
  std::optional<std::string_view> line(uint64_t n) const {
    if (n == 0 || n > starts_.size()) return std::nullopt;
    std::size_t begin = starts_[n - 1];
    std::size_t end = text_.find('\n', begin);
    if (end == std::string_view::npos)
      end = text_.size();
    else if (end > begin && text_[end - 1] == '\r')
      --end;
    return text_.substr(begin, end - begin);
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// The trimmed line with every trailing "{" and then every trailing ":" removed, trimmed again.
std::string tidy_signature(std::string_view line);

}  // namespace vellix::analyze::adapters
