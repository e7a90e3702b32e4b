// text: the one owner of Unicode handling (over ICU).
//
// Everything the system calls "white space", "alphanumeric", "lower case" or "a character" in
// the Unicode sense goes through here: White_Space trimming and splitting, full case mapping,
// scalar counting, cutting at character boundaries, and UTF-8 validation / lossy decoding
// (U+FFFD per maximal invalid subsequence). The ascii_* helpers are for the places where the
// behaviour is deliberately ASCII-only; they never touch non-ASCII bytes.
//
// Inputs are UTF-8 `std::string_view`s. Functions that interpret characters treat invalid
// bytes the way from_utf8_lossy does (each maximal invalid subsequence is one U+FFFD), so no
// function here fails or reads out of bounds on arbitrary bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vellix::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoding step. `len` is at least 1 whenever the input at `pos` is not empty; for an
// invalid sequence `valid` is false, `cp` is U+FFFD and `len` covers the maximal subpart.
struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;
  bool valid = false;
};

// Decodes the code point starting at byte `pos` (pos < s.size()).
Decoded decode_utf8(std::string_view s, std::size_t pos = 0);

// Iterates code points of a byte string: `while (it.next(d)) ...`.
class Utf8Iterator {
 public:
  explicit Utf8Iterator(std::string_view s) : s_(s) {}
  // Byte offset of the next code point to be returned.
  std::size_t pos() const { return pos_; }
  bool next(Decoded& out);

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

bool is_valid_utf8(std::string_view s);
// Byte offset of the first invalid sequence, or s.size() when the whole text is valid.
std::size_t valid_up_to(std::string_view s);
// Valid input is returned unchanged; every maximal invalid subsequence becomes U+FFFD.
std::string from_utf8_lossy(std::string_view s);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(char32_t cp);

// Number of Unicode scalar values (invalid subsequences count as one each, as when decoded lossily).
std::size_t scalar_count(std::string_view s);
// True at 0, at s.size(), and before every byte that is not a UTF-8 continuation byte.
bool is_char_boundary(std::string_view s, std::size_t pos);
// Largest n <= max_bytes such that s[0, n) ends on a character boundary.
std::size_t floor_char_boundary(std::string_view s, std::size_t max_bytes);
// Smallest n >= pos (capped at s.size()) that is a character boundary.
std::size_t ceil_char_boundary(std::string_view s, std::size_t pos);
// Longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes);
// The first n scalar values (the whole text when it has fewer).
std::string_view first_scalars(std::string_view s, std::size_t n);

// Unicode properties of one code point.
bool is_whitespace(char32_t cp);    // White_Space
bool is_alphabetic(char32_t cp);    // Alphabetic
bool is_numeric(char32_t cp);       // general category Nd, Nl or No
bool is_alphanumeric(char32_t cp);  // is_alphabetic || is_numeric
bool is_lowercase(char32_t cp);     // Lowercase
bool is_uppercase(char32_t cp);     // Uppercase
// A word character as the regex \w class counts it: letters, marks, Nd and Pc.
bool is_word_char(char32_t cp);
// Whether byte offset pos (a character boundary) is a Unicode word boundary: exactly one of
// the characters before and after it is a word character. For callers of regex \b, which is
// ASCII-only, where a non-ASCII neighbour would change the result.
bool is_word_boundary(std::string_view s, std::size_t pos);

// White_Space trimming and splitting (splitting drops empty pieces).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::vector<std::string_view> split_whitespace(std::string_view s);
// Lines split at "\n", each without its "\n" or "\r\n" ending; a final line ending does not
// start another (empty) line, so "a\n" is one line and "" none.
std::vector<std::string_view> lines(std::string_view s);

// Full, language-neutral case mapping: "ß" upper-cases to "SS", "İ" lower-cases to "i̇",
// and a final capital sigma lower-cases to "ς". Invalid input bytes become U+FFFD first.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// ASCII-only helpers: bytes outside A-Z / a-z are left as they are.
inline constexpr bool is_ascii_whitespace(char c) {
  // Space, tab, line feed, form feed and carriage return (not vertical tab).
  return c == ' ' || c == '\t' || c == '\n' || c == '\x0C' || c == '\r';
}
inline constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline constexpr bool is_ascii_hexdigit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
// Whether two strings have the same bytes. For the short strings of term and token tables, a loop
// inline beats a call to memcmp (those tables compare once per term of every text).
inline bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix);
// Byte offset of the first ASCII-case-insensitive occurrence of needle, or npos.
std::size_t find_ignore_ascii_case(std::string_view haystack, std::string_view needle);
std::string_view trim_ascii(std::string_view s);

// Whether `s` holds a character that breaks a one-line field: U+0000-U+001F except tab, or U+007F.
bool has_control_character(std::string_view s);
// `s` with each of those characters written as \u00XX (lowercase hex), so that a name, title or
// heading printed in a line-oriented text output stays on its one line.
std::string escape_control_characters(std::string_view s);

// `s` in single quotes for a POSIX shell: every byte stays literal, and a quote inside is closed,
// escaped and reopened ('it'\''s'). Callers decide which words need it.
std::string shell_single_quote(std::string_view s);

}  // namespace vellix::text
