#include "fulltext/tokenizer.hpp"

#include "base/text.hpp"

namespace vellix::fulltext {

std::uint32_t tokenize_default(std::string_view text,
                               const std::function<void(std::string_view, std::uint32_t)>& emit) {
  std::uint32_t position = 0;
  std::string lowered;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Skip separators.
    std::size_t start = i;
    bool ascii = true;
    while (start < n) {
      const auto c = static_cast<unsigned char>(text[start]);
      if (c < 0x80) {
        if (text::is_ascii_alphanumeric(static_cast<char>(c))) break;
        ++start;
        continue;
      }
      const text::Decoded d = text::decode_utf8(text, start);
      if (d.valid && text::is_alphanumeric(d.cp)) break;
      start += d.len;
    }
    if (start >= n) break;
    std::size_t end = start;
    while (end < n) {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c < 0x80) {
        if (!text::is_ascii_alphanumeric(static_cast<char>(c))) break;
        ++end;
        continue;
      }
      const text::Decoded d = text::decode_utf8(text, end);
      if (!d.valid || !text::is_alphanumeric(d.cp)) break;
      ascii = false;
      end += d.len;
    }
    const std::string_view run = text.substr(start, end - start);
    if (ascii) {
      if (run.size() <= kMaxTokenBytes) {
        lowered.assign(run);
        for (char& ch : lowered) ch = text::ascii_lower(ch);
        emit(lowered, position);
      }
    } else {
      lowered = text::to_lower(run);
      if (lowered.size() <= kMaxTokenBytes) emit(lowered, position);
    }
    ++position;
    i = end;
  }
  return position;
}

std::vector<Token> default_tokens(std::string_view text) {
  std::vector<Token> out;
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
