// analyze::syntax — the declaration lines of a parsed Rust file, where the corpus may cut it into
// chunks (one file of the layer). They come from the items alone, so the analysis, which parses
// every member file anyway, can hand them to the corpus and spare it a second parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellix_core/analyze/syntax/tree.hpp"

namespace vellix::analyze::syntax {

// The first line of the item (its first outer attribute or doc comment) and the line after its
// last; for an enum the same for each variant, for an impl or trait for each of its items, for an
// inline module recursively for its items (at most 256 modules deep). Function bodies are never
// looked into. Lines are appended unsorted, possibly repeated.
void item_declaration_lines(const Item& item, std::vector<uint64_t>& out, int depth = 0);

// The lines of every item of a file that parsed without an error, in item order; none for a file
// with an error or missing node (such a file gives the corpus no declaration lines).
std::optional<std::vector<uint64_t>> file_declaration_lines(const SourceFile& file);

// The same over the text, parsing it: what the corpus does for a file nobody parsed before.
std::optional<std::vector<uint64_t>> text_declaration_lines(std::string_view text);

// What an earlier parse of a file found: the length and FNV-1a 64 of the text it parsed, and
// file_declaration_lines of that parse (none when the text did not parse cleanly).
struct KnownDeclarationLines {
  uint64_t text_size = 0;
  uint64_t text_digest = 0;
  std::optional<std::vector<uint64_t>> lines;
};
// By workspace-relative path ("/" separators).
using DeclarationLineTable = std::unordered_map<std::string, KnownDeclarationLines>;

// The entry for `path` when it was found in `text` itself (same length and digest); else null.
const KnownDeclarationLines* find_declaration_lines(const DeclarationLineTable& table, const std::string& path,
                                                    std::string_view text);

}  // namespace vellix::analyze::syntax
