// doc_tree::markdown: one Markdown file as a tree of heading sections.
//
// Deliberately not a CommonMark parser: it knows ATX headings ("#" to "######") and fenced code
// blocks (any line starting with ``` or ~~~ toggles the fence, whatever opened it) and nothing
// else, so that section boundaries stay predictable on the half-formed Markdown found in real
// repositories. Setext headings, indented code, HTML and quotes are plain section text, and
// indentation does not stop a heading. Every step is a single pass over the lines.
//
// Lines split at line feeds; a carriage return before a line feed is dropped and a final line
// feed starts no further line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc_tree/doc_tree.hpp"

namespace vellix::doc_tree::markdown {

// A heading's title is kept to this many bytes (cut at a character boundary). Every section
// below a heading repeats its title in its breadcrumb, so one huge heading over many sections
// would otherwise cost its size once per section.
inline constexpr std::size_t kMaxTitleBytes = 256;
// A trimmed title as kept: cut to kMaxTitleBytes at a character boundary, then trimmed again at
// its end when it was cut. Document titles taken from a first line are cut the same way.
std::string_view cut_title(std::string_view title);

// The top-level sections; a text without headings gives one "Document" node (never empty for a
// non-empty text). Titles are cut as cut_title does. Section nodes carry kind Markdown, line
// range, trimmed text and summary.
std::vector<IndexNode> build_section_tree(std::string_view markdown, std::optional<std::string_view> source_path,
                                          uint64_t summary_max_chars);
// The first non-empty line not starting with "#" (else the first non-empty line without its
// leading "#"s), trimmed, cut to `limit` characters with "..." at the end; possibly empty.
std::string section_summary(std::string_view text, uint64_t limit);
// Folds every section that has sub-sections but less than `min_chars` characters of text into
// the sibling before it (text appended after a blank line, children appended).
std::vector<IndexNode> merge_small_sections(std::vector<IndexNode> nodes, uint64_t min_chars);
// Drops `text` from every node of the trees.
void strip_section_text(std::vector<IndexNode>& nodes);

}  // namespace vellix::doc_tree::markdown
