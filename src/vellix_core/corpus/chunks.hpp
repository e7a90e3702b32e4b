// doc_tree (core side): cutting a stretch of a source file into chunk ranges, consecutive and
// slightly overlapping line ranges of at most 6000 bytes and, as a rule, at most 64 lines, whose
// cuts fall where an entity starts or ends, where a declaration starts or ends, or where a new
// paragraph of source starts. Declarations come from the Rust syntax layer for ".rs" paths, from
// tree-sitter for eight other grammars, and from a per-language line test otherwise.
//
// A FileChunker holds one file's text with a line index and works out the boundaries that depend
// only on the text (declarations, paragraphs and keyword lines) once, on first need, so a file
// with many long entities is parsed at most once. Each call adds its own preferred boundaries and
// range filter; the answers are those of cutting every range afresh. Searches in the boundary
// lists are binary, so cutting a long file is linear in its size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/source_chunks.hpp"
#include "vellix_core/analyze/syntax/declarations.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"

namespace vellix::doc_tree {

using source_chunks::LineRange;

// The text after the last "." of the whole path ('src/build.d/Makefile' gives 'd/Makefile');
// none without a ".".
std::optional<std::string_view> path_extension(std::string_view path);

class FileChunker {
 public:
  // Both views must outlive the chunker, and `known` and `tree_known` too when given: the
  // declaration lines of a ".rs" file are taken from `known`, those of a file with a tree-sitter
  // grammar from `tree_known`, when it holds them for this very text (and grammar), in place of
  // a parse.
  FileChunker(std::string_view path, std::string_view content,
              const analyze::syntax::DeclarationLineTable* known = nullptr,
              const analyze::TreeDeclarationLineTable* tree_known = nullptr);

  // The ranges into which lines start..end are cut, ascending, never empty. `preferred` are
  // boundary lines that win over all others (entity starts and the lines after entity ends).
  std::vector<LineRange> chunk_line_ranges(uint64_t start, uint64_t end, std::span<const uint64_t> preferred);

  // source_chunks::line_range_text and fit_line_range_to_chunk_limit of this text, without
  // scanning it from the start.
  std::string line_range_text(uint64_t start, uint64_t end) const;
  uint64_t fit_to_chunk_limit(uint64_t start, uint64_t end) const;
  // Lines as source_chunks counts them (a final line break starts no line).
  uint64_t line_count() const { return starts_.size(); }
  std::string_view line(uint64_t number) const;  // 1-based; "" past the end
  std::string_view content() const { return content_; }

  // The sorted declaration, paragraph and keyword boundaries of the whole text.
  const std::vector<uint64_t>& content_boundaries();

 private:
  std::string_view tail_from(uint64_t line) const;  // the text from that line's start on
  std::string_view path_;
  std::string_view content_;
  const analyze::syntax::DeclarationLineTable* known_ = nullptr;
  const analyze::TreeDeclarationLineTable* tree_known_ = nullptr;
  std::vector<size_t> starts_;  // byte offset of every line
  std::optional<std::vector<uint64_t>> boundaries_;
};

// One call over a file's text: FileChunker(path, content).chunk_line_ranges(start, end, preferred).
std::vector<LineRange> chunk_line_ranges(std::string_view path, std::string_view content, uint64_t start, uint64_t end,
                                         std::span<const uint64_t> preferred);

// analyze::syntax::item_declaration_lines.
void rust_item_boundaries(const analyze::syntax::Item& item, std::vector<uint64_t>& out, int depth = 0);

// analyze::adapters::tree_declaration_lines: every declaration node of the tree (24 node kinds)
// adds its first line and, when it ends on a later row, the line after its last.
void syntax_declaration_boundaries(TSNode node, std::vector<uint64_t>& out);

// index + 1 when the line opens a declaration in a file of that extension; none otherwise.
std::optional<uint64_t> heuristic_declaration_line(std::string_view extension, uint64_t index, std::string_view line);

// Whether the ranges, clipped to start..end and merged, cover at least 80 % of its lines.
bool range_mostly_covered(uint64_t start, uint64_t end, std::span<const LineRange> ranges);

}  // namespace vellix::doc_tree
