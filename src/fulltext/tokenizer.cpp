/*
 * Gives the header's scanning loop its compiled entry points: one forwards to it, the others
 * collect its tokens by value, and the loop calls back here to classify non-ASCII code points.
 */
#include "fulltext/tokenizer.hpp"

#include "base/text.hpp"

namespace vellix::fulltext {

namespace tokenizer_detail {

bool word_code_point_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const text::Decoded d = text::decode_utf8(text, pos);
  // Set even when the result is false: the caller skips a separator by this length, so a zero here
  // would loop forever.
  len = d.len;
  return d.valid && text::is_alphanumeric(d.cp);
}

}  // namespace tokenizer_detail

std::uint32_t tokenize_default(std::string_view text,
                               const std::function<void(std::string_view, std::uint32_t)>& emit) {
  return for_each_default_token(text, emit);
}

std::vector<Token> default_tokens(std::string_view text) {
  std::vector<Token> out;
  // The view may point into a buffer reused for the next token, so the text is copied. Positions
  // can have gaps: "a", a 41-letter word and "b" give positions 0 and 2.
  tokenize_default(text, [&](std::string_view t, std::uint32_t p) { out.push_back(Token{std::string(t), p}); });
  return out;
}

std::vector<Token> tokens_for(Indexing indexing, std::string_view text) {
  switch (indexing) {
    case Indexing::Default: return default_tokens(text);
    case Indexing::Raw:
      if (text.empty()) return {};
      return {Token{std::string(text), 0}};
    case Indexing::None: break;
  }
  return {};
}

}  // namespace vellix::fulltext
