// doc_tree (core side): the small text functions of the corpus: character-bounded shortening
// with an ellipsis, the first non-blank line of a text, and the one-line summary and inferred
// heading of a graph entity. The corpus search records, the documentation root and the
// search-index builder all use these one copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vellix_core/graph/model.hpp"

namespace vellix::doc_tree {

// At most `max_chars` Unicode characters: the text itself when it is short enough, else its
// first max_chars - 3 characters and "...". (Callers pass 96 and more.)
std::string truncate_with_ellipsis(std::string_view text, size_t max_chars);

// Lines split at "\n" (a "\r" before it dropped), each trimmed of Unicode white space: the first
// one that is not empty, or none.
std::optional<std::string> first_nonempty_line(std::string_view text);

// One line for an entity: the first line of its signature, else of its description, else its
// id, trimmed and stripped of a leading "#", "-" and "*" run (in that order, no trim between),
// shortened to 96 characters; the id itself when nothing is left.
std::string entity_summary_line(const graph::model::Entity& entity);

// The heading a signature's first line reads as: an ATX heading ("## Title"), "Page …",
// "Chapter …" (level 1) or "Section …" (level 2), or a dotted number ("1.2 Scope", level = parts,
// at most 6). The title is shortened to 96 characters.
std::optional<std::pair<uint8_t, std::string>> infer_heading(const graph::model::Entity& entity);

}  // namespace vellix::doc_tree
