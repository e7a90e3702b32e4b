// fulltext::tokenizer: how text becomes terms, for indexing and for queries alike.
//
// "default": the text is split into maximal runs of Unicode letters and digits (Alphabetic or
// numeric code points; invalid UTF-8 counts as a separator); each run is lower-cased with full
// case mapping (an ASCII run takes a fast path) and gets the next position. A token longer than
// 40 bytes after lower-casing is dropped but keeps its position, so no phrase bridges it.
// "raw": the whole value is one term, unchanged; an empty value gives no term.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "fulltext/schema.hpp"

namespace vellix::fulltext {

inline constexpr std::size_t kMaxTokenBytes = 40;

struct Token {
  std::string text;
  std::uint32_t position = 0;
  friend bool operator==(const Token&, const Token&) = default;
};

// Calls emit(term, position) for every kept token of the default tokenizer and returns the
// number of positions used (kept and dropped tokens). The term is only valid during the call.
template <typename Emit>
std::uint32_t for_each_default_token(std::string_view text, Emit&& emit);
std::uint32_t tokenize_default(std::string_view text,
                               const std::function<void(std::string_view term, std::uint32_t position)>& emit);
std::vector<Token> default_tokens(std::string_view text);
// The tokens of a field's tokenizer (raw: the whole non-empty value at position 0).
std::vector<Token> tokens_for(Indexing indexing, std::string_view text);

namespace tokenizer_detail {
// ASCII letters and digits.
inline constexpr auto kAsciiWord = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 128; ++c) t[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return t;
}();
// Whether the code point at `pos` (not ASCII) is a letter or digit; its length goes to `len`.
bool word_code_point_at(std::string_view text, std::size_t pos, std::size_t& len);
}  // namespace tokenizer_detail

template <typename Emit>
std::uint32_t for_each_default_token(std::string_view text, Emit&& emit) {
  using tokenizer_detail::kAsciiWord;
  std::uint32_t position = 0;
  std::string lowered;
  char buffer[kMaxTokenBytes];
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Skip separators.
    std::size_t start = i;
    std::size_t len = 0;
    while (start < n) {
      const auto c = static_cast<unsigned char>(text[start]);
      if (c < 0x80) {
        if (kAsciiWord[c]) break;
        ++start;
        continue;
      }
      if (tokenizer_detail::word_code_point_at(text, start, len)) break;
      start += len;
    }
    if (start >= n) break;
    std::size_t end = start;
    bool ascii = true;
    bool upper = false;
    while (end < n) {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c < 0x80) {
        if (!kAsciiWord[c]) break;
        upper |= c >= 'A' && c <= 'Z';
        ++end;
        continue;
      }
      if (!tokenizer_detail::word_code_point_at(text, end, len)) break;
      ascii = false;
      end += len;
    }
    const std::string_view run = text.substr(start, end - start);
    if (ascii) {
      if (run.size() <= kMaxTokenBytes) {
        if (!upper) {
          emit(run, position);
        } else {
          for (std::size_t k = 0; k < run.size(); ++k) {
            const char ch = run[k];
            buffer[k] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
          }
          emit(std::string_view(buffer, run.size()), position);
        }
      }
    } else {
      lowered = text::to_lower(run);
      if (lowered.size() <= kMaxTokenBytes) emit(std::string_view(lowered), position);
    }
    ++position;
    i = end;
  }
  return position;
}

}  // namespace vellix::fulltext
