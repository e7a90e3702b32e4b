// fulltext::tokenizer: how text becomes terms, for indexing and for queries alike.
//
// "default": the text is split into maximal runs of Unicode letters and digits (Alphabetic or
// numeric code points; invalid UTF-8 counts as a separator); each run is lower-cased with full
// case mapping (an ASCII run takes a fast path) and gets the next position. A token longer than
// 40 bytes after lower-casing is dropped but keeps its position, so no phrase bridges it.
// "raw": the whole value is one term, unchanged; an empty value gives no term.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fulltext/schema.hpp"

namespace vellix::fulltext {

inline constexpr std::size_t kMaxTokenBytes = 40;

struct Token {
  std::string text;
  std::uint32_t position = 0;
  friend bool operator==(const Token&, const Token&) = default;
};

// Calls emit(term, position) for every kept token of the default tokenizer and returns the
// number of positions used (kept and dropped tokens).
std::uint32_t tokenize_default(std::string_view text,
                               const std::function<void(std::string_view term, std::uint32_t position)>& emit);
std::vector<Token> default_tokens(std::string_view text);
// The tokens of a field's tokenizer (raw: the whole non-empty value at position 0).
std::vector<Token> tokens_for(Indexing indexing, std::string_view text);

}  // namespace vellix::fulltext
