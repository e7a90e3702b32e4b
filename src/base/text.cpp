/*
 * Decodes, checks, cuts, classifies and rewrites UTF-8 text held in string views. decode_utf8() is
 * the base: the iterator, validation, lossy repair, counting, trimming and word splitting step
 * through text by the length it reports, which is at least 1 before the end, so they move forward
 * on malformed bytes too. Character properties are answered directly for ASCII in several tests
 * and by ICU otherwise, and full case mapping goes through ICU only when a non-ASCII byte is
 * present. Functions that return views point into the caller's text, which must outlive them.
 */
#include "base/text.hpp"

#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellix::text {

namespace {

// Continuation bytes have the form 10xxxxxx, that is 0x80 to 0xBF.
inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// The accepted range of the second byte of a sequence depends on the lead byte; this is
// what makes overlong forms, surrogates and code points above U+10FFFF invalid.
struct LeadInfo {
  int len;  // total sequence length, 0 for a byte that cannot start a sequence
  unsigned char lo, hi;
};

inline LeadInfo lead_info(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms of
  // ASCII.
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  // After 0xE0 a second byte below 0xA0 would encode a value under U+0800, which fits in two
  // bytes; after 0xED one above 0x9F would give a surrogate. Both tests must come before the
  // general three-byte case.
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

Decoded decode_utf8(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {0, 0, false};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  std::size_t avail = s.size() - pos;
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  LeadInfo li = lead_info(b0);
  if (li.len == 0) return {kReplacementChar, 1, false};
  // Only the lead byte is consumed here, because the byte that did not fit may itself start a
  // valid sequence.
  if (avail < 2 || p[1] < li.lo || p[1] > li.hi) return {kReplacementChar, 1, false};
  // The mask keeps the payload bits of the lead byte. For E2 82 AC the length is 3, the mask 0x0F
  // and cp starts as 0x2; the two continuation bytes then make it 0x82 and 0x20AC.
  char32_t cp = b0 & (0xFF >> (li.len + 1));
  cp = (cp << 6) | (p[1] & 0x3F);
  for (int i = 2; i < li.len; ++i) {
    // The i bytes accepted so far form one invalid unit. E2 82 followed by 'A' reports length 2,
    // so 'A' is decoded on its own next.
    if (std::size_t(i) >= avail || !is_cont(p[i])) return {kReplacementChar, std::size_t(i), false};
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return {cp, std::size_t(li.len), true};
}

bool Utf8Iterator::next(Decoded& out) {
  if (pos_ >= s_.size()) return false;
  out = decode_utf8(s_, pos_);
  pos_ += out.len;
  return true;
}

// Skips ASCII in the widest blocks that still fit and decodes one sequence whenever it meets a
// high byte. i always stands at the start of a character, so it can be returned as it is when
// decoding fails.
std::size_t valid_up_to(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
#if defined(__SSE2__)
    // Sixty-four ASCII bytes at a time, the bulk of any long output; a block with another byte
    // goes on sixteen at a time up to it.
    while (s.size() - i >= 64) {
      const auto* q = reinterpret_cast<const __m128i*>(s.data() + i);
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                       _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
      // The mask gathers the top bit of each byte, and after the ORs one set bit means a non-ASCII
      // byte somewhere in the 64. i stays at the block's start, since the position is not known
      // yet.
      if (_mm_movemask_epi8(any) != 0) break;
      i += 64;
    }
    // Without this exit the code below would read s[i] one past the end.
    if (i == s.size()) break;  // the text ended on a whole block
    if (s.size() - i >= 16) {
      const unsigned high =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i))));
      if (high == 0) {
        i += 16;
        continue;
      }
      // Bit k of the mask belongs to byte k, so the lowest set bit is the distance to the first
      // non-ASCII byte: a mask of 0x0008 moves i on by 3.
      i += static_cast<std::size_t>(std::countr_zero(high));
    }
#endif
    // Eight ASCII bytes at a time: the common case of source and documentation text.
    if (s.size() - i >= 8) {
      std::uint64_t word;
      // memcpy allows a read at any alignment; the size test above guarantees the eight bytes.
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode_utf8(s, i);
    if (!d.valid) return i;
    i += d.len;
  }
  return s.size();
}

bool is_valid_utf8(std::string_view s) { return valid_up_to(s) == s.size(); }

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them first keeps the output
  // valid whatever the caller passes.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC takes this branch: 0x2 goes into E2, 0x02 into 82 and 0x2C into AC.
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// Copies the valid prefix in one piece and goes through single sequences only from the first
// invalid one on, so valid text costs one scan and one copy.
std::string from_utf8_lossy(std::string_view s) {
  std::size_t good = valid_up_to(s);
  if (good == s.size()) return std::string(s);
  std::string out(s.substr(0, good));
  // U+FFFD takes three bytes and may replace a single one, so the result can outgrow the input;
  // the reserve is only a starting size.
  out.reserve(s.size() + 8);
  std::size_t i = good;
  while (i < s.size()) {
    Decoded d = decode_utf8(s, i);
    if (d.valid)
      out.append(s.substr(i, d.len));
    else
      append_utf8(out, kReplacementChar);
    i += d.len;
  }
  return out;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII, eight bytes at a time: each byte is one scalar value.
    uint64_t word;
    if (s.size() - i >= 8 && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
      n += 8;
      i += 8;
      continue;
    }
    i += decode_utf8(s, i).len;
    ++n;
  }
  return n;
}

bool is_char_boundary(std::string_view s, std::size_t pos) {
  // The end has to be accepted before s[pos] is read below, as there is no byte at s.size().
  if (pos == 0 || pos == s.size()) return true;
  if (pos > s.size()) return false;
  return !is_cont(static_cast<unsigned char>(s[pos]));
}

// Steps back over continuation bytes, so a cut inside a character drops that character whole: for
// the two bytes of "é" and a limit of 1 the result is 0.
std::size_t floor_char_boundary(std::string_view s, std::size_t max_bytes) {
  if (max_bytes >= s.size()) return s.size();
  std::size_t n = max_bytes;
  while (n > 0 && !is_char_boundary(s, n)) --n;
  return n;
}

std::size_t ceil_char_boundary(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  while (pos < s.size() && !is_char_boundary(s, pos)) ++pos;
  return pos;
}

std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes) {
  return s.substr(0, floor_char_boundary(s, max_bytes));
}

std::string_view first_scalars(std::string_view s, std::size_t n) {
  Utf8Iterator it(s);
  Decoded d;
  for (std::size_t i = 0; i < n && it.next(d); ++i) {
  }
  // The iterator stands just past the last character taken, or at the end of s if the text ran out
  // first.
  return s.substr(0, it.pos());
}

bool is_whitespace(char32_t cp) {
  // The ASCII range 0x09 to 0x0D includes vertical tab, which is_ascii_whitespace() leaves out, so
  // trim() and trim_ascii() differ on it.
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(UChar32(cp), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_hasBinaryProperty(UChar32(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  int8_t t = u_charType(UChar32(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }
bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(UChar32(cp), UCHAR_LOWERCASE); }
bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(UChar32(cp), UCHAR_UPPERCASE); }

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  // The mask has a single bit set, the one for the character's general category, so one AND tests
  // all accepted categories together.
  uint32_t mask = U_GET_GC_MASK(UChar32(cp));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// Decodes the character on each side of pos. A side with no character, or with an invalid
// sequence, counts as not a word character, so an empty text has no boundary.
bool is_word_boundary(std::string_view s, std::size_t pos) {
  bool before = false, after = false;
  if (pos > 0 && pos <= s.size()) {
    // Walks back to the lead byte, looking at no more than four bytes, the longest UTF-8 sequence.
    std::size_t start = pos - 1;
    while (start > 0 && is_cont(static_cast<unsigned char>(s[start])) && pos - start < 4) --start;
    Decoded d = decode_utf8(s, start);
    // The decoded character must end exactly at pos; otherwise the bytes before pos are stray
    // continuation bytes or pos lies inside a character.
    before = d.valid && start + d.len == pos && is_word_char(d.cp);
  }
  if (pos < s.size()) {
    Decoded d = decode_utf8(s, pos);
    after = d.valid && is_word_char(d.cp);
  }
  return before != after;
}

std::string_view trim_start(std::string_view s) {
  Utf8Iterator it(s);
  Decoded d;
  std::size_t start = 0;
  while (it.next(d)) {
    if (!d.valid || !is_whitespace(d.cp)) break;
    // Moves only after a whitespace character, so the character that stops the loop stays in the
    // result.
    start = it.pos();
  }
  return s.substr(start);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && is_cont(static_cast<unsigned char>(s[start])) && end - start < 4) --start;
    Decoded d = decode_utf8(s, start);
    // Invalid bytes count as content and stop the trimming, as does a stray continuation byte left
    // after a complete character.
    if (!d.valid || start + d.len != end || !is_whitespace(d.cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t word_start = std::string_view::npos;
  Utf8Iterator it(s);
  Decoded d;
  // Offset of the character being looked at; it.pos() is already past it after next(). In "a  b"
  // the first space closes the word [0, 1), the second finds no open word and adds nothing, and
  // 'b' opens one at 3.
  std::size_t pos = 0;
  while (it.next(d)) {
    bool ws = d.valid && is_whitespace(d.cp);
    if (ws && word_start != std::string_view::npos) {
      out.push_back(s.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!ws && word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos = it.pos();
  }
  // A word that runs to the end of the text has no whitespace after it to close it.
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    // The test nl > start keeps the look at the previous byte inside this line, which also covers
    // a newline at offset 0. "a\r\n\nb" gives "a", "" and "b".
    std::size_t end = nl > start && s[nl - 1] == '\r' ? nl - 1 : nl;
    out.push_back(s.substr(start, end - start));
    start = nl + 1;
  }
  return out;
}

namespace {

template <typename Map>
std::string icu_case_map(std::string_view s, Map map) {
  // Repairing first means ICU is given valid UTF-8 and invalid bytes show up in the result as
  // U+FFFD.
  std::string lossy = from_utf8_lossy(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(lossy.data(), int32_t(lossy.size())));
  // map changes u in place and may change its length, so the result is encoded into a fresh
  // string.
  map(u);
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower(std::string_view s) {
  if (all_ascii(s)) return ascii_lower(s);
  // The root locale keeps the result independent of the process's default locale; under Turkish
  // rules 'I' would become a dotless i.
  return icu_case_map(s, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string to_upper(std::string_view s) {
  if (all_ascii(s)) return ascii_upper(s);
  return icu_case_map(s, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The char argument selects the single-character overload from the header, so this is not a
  // recursive call.
  for (char& c : out) c = ascii_lower(c);
  return out;
}

namespace {
// Bytes from 0x80 up are not counted, so the parts of multi-byte characters pass through
// untouched.
bool is_line_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }
}  // namespace

bool has_control_character(std::string_view s) {
  for (const char c : s)
    if (is_line_control(static_cast<unsigned char>(c))) return true;
  return false;
}

std::string escape_control_characters(std::string_view s) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!is_line_control(c)) {
      out.push_back(ch);
      continue;
    }
    const char esc[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
    out.append(esc, 6);
  }
  return out;
}

std::string shell_single_quote(std::string_view s) {
  // The quotes are added even around an empty s, so it still reaches the shell as one, empty,
  // word.
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix) {
  // The length test comes first so that the substring is as long as the prefix.
  return s.size() >= prefix.size() && eq_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

// Compares at each offset in turn, so the time can grow with the product of both lengths. An empty
// needle is found at 0, even in an empty haystack.
std::size_t find_ignore_ascii_case(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (eq_ignore_ascii_case(haystack.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

std::string_view trim_ascii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_ascii_whitespace(s[b])) ++b;
  while (e > b && is_ascii_whitespace(s[e - 1])) --e;
  // For text that is all whitespace b has reached e, and the result is an empty view.
  return s.substr(b, e - b);
}

}  // namespace vellix::text
