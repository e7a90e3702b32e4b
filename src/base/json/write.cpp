/*
 * Turns strings and floats into JSON text by appending to a caller's buffer, and hands whole
 * values to tree_writers. Floats take one path: append_float deals with the non-finite ones,
 * std::to_chars picks the digits, and layout_scientific rearranges them. quoted_size predicts the
 * length write_string will produce, so the two must agree on every escape.
 */
#include "base/json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/json/tree_writers.hpp"

namespace vellix::json {

namespace {

// Lays out a shortest scientific rendering ("d.ddde[+-]xx" from to_chars) in our notation.
void layout_scientific(std::string& out, const char* s, size_t n) {
  // Splits the text into sign, bare digits and exponent, then places the point by the exponent.
  // "1.25e+02" becomes digits 125 with exponent 2 and gives "125.0"; "1.5e-05" gives "0.000015".
  // Zero arrives as "0e+00" and gives "0.0".
  size_t i = 0;
  if (i < n && s[i] == '-') {
    out.push_back('-');
    ++i;
  }
  char digits[32];
  size_t nd = 0;
  for (; i < n && s[i] != 'e'; ++i) {
    if (s[i] != '.') digits[nd++] = s[i];
  }
  int exp = 0;
  if (i < n) {
    ++i;  // 'e'
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    for (; i < n; ++i) exp = exp * 10 + (s[i] - '0');
    if (neg) exp = -exp;
  }
  // Both bounds belong to the notation: exponent 15 and -5 stay fixed, 16 and -6 do not.
  if (exp >= 16 || exp < -5) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, nd - 1);
    }
    out.push_back('e');
    char eb[8];
    // Integer to_chars writes neither a plus sign nor leading zeros, so "1.5e-07" ends as
    // "1.5e-7".
    auto r = std::to_chars(eb, eb + sizeof eb, exp);
    out.append(eb, r.ptr);
    return;
  }
  if (exp >= 0) {
    size_t int_len = static_cast<size_t>(exp) + 1;
    if (nd <= int_len) {
      out.append(digits, nd);
      out.append(int_len - nd, '0');
      out.append(".0");
    } else {
      out.append(digits, int_len);
      out.push_back('.');
      out.append(digits + int_len, nd - int_len);
    }
    return;
  }
  out.append("0.");
  out.append(static_cast<size_t>(-exp - 1), '0');
  out.append(digits, nd);
}

template <typename F>
void append_float(std::string& out, F f) {
  if (std::isnan(f)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(f)) {
    out.append(f < 0 ? "-inf" : "inf");
    return;
  }
  char buf[64];
  // Without a precision argument to_chars finds the shortest digits for F itself, so 0.1f yields
  // "1e-01" and not the longer digits of its double value.
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  layout_scientific(out, buf, static_cast<size_t>(r.ptr - buf));
}

// The unsigned parameter keeps UTF-8 bytes from comparing as negative and being taken for control
// characters.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
    // Unescaped stretches are copied whole; the switch below sees only bytes that needs_escape
    // accepted.
    out.append(run, p);
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.push_back('"');
}

size_t quoted_size(std::string_view s, bool* non_ascii) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  size_t n = 2;
  bool high = false;
  size_t at = 0;
  for (; at + 8 <= s.size(); at += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + at, 8);
    // A byte below 0x20, a quote or a backslash sets its byte's high bit here, as does a byte at
    // or above 0x80 itself.
    const std::uint64_t control = (w - 0x20 * kOnes) & ~w;
    const std::uint64_t quote = ((w ^ ('"' * kOnes)) - kOnes) & ~(w ^ ('"' * kOnes));
    const std::uint64_t backslash = ((w ^ ('\\' * kOnes)) - kOnes) & ~(w ^ ('\\' * kOnes));
    // A borrow can reach a neighbouring byte only from a byte that is itself flagged, so a clean
    // word is never stopped here. After the break the byte loop counts from this word to the end;
    // skipped words held no high byte, so `high` misses nothing.
    if (((control | quote | backslash | w) & kHighs) != 0) break;
    n += 8;
  }
  for (; at < s.size(); ++at) {
    const auto c = static_cast<unsigned char>(s[at]);
    // These sizes mirror write_string: a, line feed and 0x01 take 1 + 2 + 6, plus 2 quotes, 11 in
    // all.
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
      n += 2;
    else if (c < 0x20)
      n += 6;  // \u00xx
    else
      n += 1;
    high |= c >= 0x80;
  }
  if (non_ascii) *non_ascii = high;
  return n;
}

std::string quote(std::string_view s) {
  std::string out;
  // Exact when nothing is escaped; otherwise the string grows as needed.
  out.reserve(s.size() + 2);
  write_string(out, s);
  return out;
}

void append_f64(std::string& out, double d) { append_float(out, d); }
void append_f32(std::string& out, float f) { append_float(out, f); }

std::string format_f64(double d) {
  std::string out;
  append_float(out, d);
  return out;
}

std::string format_f32(float f) {
  std::string out;
  append_float(out, f);
  return out;
}

void write_pretty(std::string& out, const Value& v) { tree_writers::pretty(out, v, 0); }
void write_pretty(std::string& out, const Value& v, size_t depth) { tree_writers::pretty(out, v, depth); }
void write_compact(std::string& out, const Value& v) { tree_writers::compact(out, v); }

std::string to_pretty(const Value& v) {
  std::string out;
  write_pretty(out, v);
  return out;
}

std::string to_compact(const Value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

}  // namespace vellix::json
