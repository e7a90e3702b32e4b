#include "base/json/read.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json/write.hpp"

namespace vellix::json {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";

// The keys of the object being read, as positions into the reader's member stack (which may move
// while nested values are read, so no key is held by address): an open-addressing table kept at
// most half full, whose slots hold a position plus one.
class MemberKeys {
 public:
  // False when `key` is already a member at or after `mark`; otherwise records it as the member
  // about to be pushed.
  bool insert(std::string_view key, const std::vector<Member>& members, size_t mark) {
    if ((count_ + 1) * 2 > slots_.size()) grow(members, mark);
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(key)&mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = static_cast<uint32_t>(members.size() - mark + 1);
        ++count_;
        return true;
      }
      if (members[mark + slots_[i] - 1].key == key) return false;
    }
  }

 private:
  void grow(const std::vector<Member>& members, size_t mark) {
    std::vector<uint32_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
    const size_t mask = slots_.size() - 1;
    for (uint32_t slot : old) {
      if (slot == 0) continue;
      size_t i = std::hash<std::string_view>{}(members[mark + slot - 1].key) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<uint32_t> slots_;
  size_t count_ = 0;
};
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kControl = "control character (\\u0000-\\u001F) found while parsing a string";

constexpr uint64_t kByteOnes = 0x0101010101010101ull;
constexpr uint64_t kByteHigh = 0x8080808080808080ull;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The first byte at or after p that is not whitespace. The indentation of pretty-printed text,
// a line feed and the run of spaces after it, goes sixteen bytes at a time (eight without SSE2)
// straight to its first other byte.
const char* past_whitespace(const char* p, const char* end) {
  // Most calls find no white space or the one space after a colon: those cost a byte or two.
  auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  if (p == end || !is_space(*p)) return p;
  if (*p == ' ' && (end - p < 2 || !is_space(p[1]))) return p + 1;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), lf = _mm_set1_epi8('\n'), tab = _mm_set1_epi8('\t'),
                cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, lf)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, cr)));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
    if (other != 0) return p + std::countr_zero(other);
    p += 16;
  }
#endif
  constexpr uint64_t kSpaces = 0x2020202020202020ull;
  while (p < end) {
    const char c = *p;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++p;
    if (c != '\n') continue;
    uint64_t w = 0;
    while (end - p >= 8 && (std::memcpy(&w, p, 8), w == kSpaces)) p += 8;
    if (kLittleEndian && end - p >= 8) {
      p += std::countr_zero(w ^ kSpaces) / 8;
      continue;
    }
  }
  return p;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence starting at s[0] (a byte >= 0x80), or 0.
size_t utf8_sequence(const unsigned char* s, size_t avail) {
  unsigned char c = s[0];
  if (c >= 0xC2 && c <= 0xDF) {
    return avail >= 2 && (s[1] & 0xC0) == 0x80 ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && s[1] >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) {
      return 0;
    }
    if (c == 0xF0 && s[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && s[1] >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Decimal magnitude sign of a float lexeme whose conversion was out of range: true when it is
// too large (overflow), false when too small (underflow to zero).
bool lexeme_overflows(std::string_view lex) {
  size_t i = 0;
  if (i < lex.size() && lex[i] == '-') ++i;
  int64_t int_digits = 0;
  bool leading = true;
  for (; i < lex.size() && is_digit(lex[i]); ++i) {
    if (leading && lex[i] == '0') continue;
    leading = false;
    ++int_digits;
  }
  int64_t frac_zeros = 0;
  if (i < lex.size() && lex[i] == '.') {
    ++i;
    for (; i < lex.size() && is_digit(lex[i]); ++i) {
      if (int_digits == 0 && leading && lex[i] == '0') {
        ++frac_zeros;
      } else {
        leading = false;
      }
    }
  }
  int64_t exp = 0;
  if (i < lex.size() && (lex[i] == 'e' || lex[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < lex.size() && (lex[i] == '+' || lex[i] == '-')) neg = lex[i++] == '-';
    for (; i < lex.size(); ++i) {
      if (exp < 1'000'000'000) exp = exp * 10 + (lex[i] - '0');
    }
    if (neg) exp = -exp;
  }
  int64_t magnitude = int_digits > 0 ? int_digits + exp : exp - frac_zeros;
  return magnitude > 0;
}

// Rust-style debug escaping of a string, used when a string value is shown in a message.
void append_debug_string(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out.append("\\\""); continue;
        case '\\': out.append("\\\\"); continue;
        case '\0': out.append("\\0"); continue;
        case '\t': out.append("\\t"); continue;
        case '\n': out.append("\\n"); continue;
        case '\r': out.append("\\r"); continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7F) {
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
        out.append("\\u{").append(buf, r.ptr).push_back('}');
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
    if (n == 0) {  // not reachable for parsed text; shown as the replacement character
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    uint32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    int8_t cat = u_charType(static_cast<UChar32>(cp));
    bool printable =
        !(cat == U_CONTROL_CHAR || cat == U_FORMAT_CHAR || cat == U_UNASSIGNED || cat == U_PRIVATE_USE_CHAR ||
          cat == U_SURROGATE || cat == U_LINE_SEPARATOR || cat == U_PARAGRAPH_SEPARATOR || cat == U_SPACE_SEPARATOR);
    if (printable) {
      out.append(s.substr(i, n));
    } else {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
      out.append("\\u{").append(buf, r.ptr).push_back('}');
    }
    i += n;
  }
  out.push_back('"');
}

const char* kind_expected(Kind k) {
  switch (k) {
    case Kind::Null: return "unit";
    case Kind::Bool: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "a sequence";
    case Kind::Object: return "a map";
  }
  return "";
}

}  // namespace

std::string ParseError::to_string() const {
  std::string out = message;
  out.append(" at line ").append(std::to_string(line)).append(" column ").append(std::to_string(column));
  return out;
}

Position position_at(std::string_view text, size_t end) {
  if (end > text.size()) end = text.size();
  Position p;
  size_t line_start = 0;
  const char* base = text.data();
  const char* cur = base;
  const char* stop = base + end;
  while (cur < stop) {
    const void* nl = std::memchr(cur, '\n', static_cast<size_t>(stop - cur));
    if (!nl) break;
    ++p.line;
    cur = static_cast<const char*>(nl) + 1;
    line_start = static_cast<size_t>(cur - base);
  }
  p.column = end - line_start;
  return p;
}

Value Number::to_value() const {
  switch (type) {
    case Type::U64: return Value(static_cast<unsigned long long>(u));
    case Type::I64: return Value(static_cast<long long>(i));
    default: return Value(f);
  }
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Type::Null: return "null";
    case Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::U64: return "integer `" + std::to_string(v.as_u64()) + "`";
    case Type::I64: return "integer `" + std::to_string(v.as_i64()) + "`";
    case Type::F64:
      return "floating point `" + (v.is_f32() ? format_f32(static_cast<float>(v.as_f64())) : format_f64(v.as_f64())) +
             "`";
    case Type::String: {
      std::string out = "string ";
      append_debug_string(out, v.as_string());
      return out;
    }
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "";
}

Reader::Reader(std::string_view text, ReadOptions options)
    : text_(text), options_(options), max_depth_(kMaxDepth - std::min(options.outer_depth, kMaxDepth)) {}

void Reader::jump_to(size_t offset) {
  // A jump back or past the end would read bytes twice or none at all.
  if (offset > pos_) pos_ = std::min(offset, text_.size());
}

bool Reader::fail(const char* message, size_t end) {
  if (end > text_.size()) end = text_.size();
  error_ = error_at(message, end);
  return false;
}

bool Reader::fail_peek(const char* message) { return fail(message, pos_ + 1); }

ParseError Reader::take_error() {
  ParseError e = std::move(*error_);
  error_.reset();
  return e;
}

ParseError Reader::error_here(std::string message) const { return error_at(std::move(message), pos_); }

ParseError Reader::error_at(std::string message, size_t end) const {
  if (end > text_.size()) end = text_.size();
  Position p = position_at(text_, end);
  return ParseError{std::move(message), p.line, p.column, end};
}

void Reader::skip_ws() {
  pos_ = static_cast<size_t>(past_whitespace(text_.data() + pos_, text_.data() + text_.size()) - text_.data());
}

bool Reader::peek_kind(Kind& kind) {
  skip_ws();
  value_start_ = pos_;
  if (pos_ >= text_.size()) return fail(kEofValue, pos_);
  switch (text_[pos_]) {
    case 'n': kind = Kind::Null; return true;
    case 't':
    case 'f': kind = Kind::Bool; return true;
    case '"': kind = Kind::String; return true;
    case '[': kind = Kind::Array; return true;
    case '{': kind = Kind::Object; return true;
    case '-': kind = Kind::Number; return true;
    default:
      if (is_digit(text_[pos_])) {
        kind = Kind::Number;
        return true;
      }
      return fail_peek(kExpectedValue);
  }
}

bool Reader::open(uint8_t kind) {
  if (depth_ >= max_depth_) return fail_peek("recursion limit exceeded");
  stack_[depth_++] = static_cast<uint8_t>(kind | kFirst);
  ++pos_;
  return true;
}

bool Reader::parse_ident(const char* word, size_t len) {
  // pos_ is at the first letter, which the caller has matched.
  for (size_t k = 1; k < len; ++k) {
    size_t at = pos_ + k;
    if (at >= text_.size()) return fail(kEofValue, text_.size());
    if (text_[at] != word[k]) return fail("expected ident", at + 1);
  }
  pos_ += len;
  return true;
}

bool Reader::parse_string(std::string_view& out, bool keep) {
  const char* base = text_.data();
  const size_t n = text_.size();
  size_t i = pos_ + 1;
  size_t run = i;
  bool escaped = false;
  if (keep) scratch_.clear();
  for (;;) {
    // Eight bytes at a time while none of them is a quote, backslash, control or non-ASCII byte.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, base + i, 8);
      uint64_t q = w ^ (kOnes * '"');
      uint64_t b = w ^ (kOnes * '\\');
      uint64_t special = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w) | w;
      if (special & kHigh) break;
      i += 8;
    }
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(base[i]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i;
    }
    if (i >= n) return fail(kEofString, n);
    unsigned char c = static_cast<unsigned char>(base[i]);
    if (c == '"') {
      if (escaped) {
        if (keep) scratch_.append(base + run, i - run);
        out = scratch_;
      } else {
        out = std::string_view(base + pos_ + 1, i - pos_ - 1);
      }
      pos_ = i + 1;
      return true;
    }
    if (c < 0x20) return fail(kControl, i + 1);
    if (c >= 0x80) {
      size_t len = utf8_sequence(reinterpret_cast<const unsigned char*>(base) + i, n - i);
      if (len == 0) return fail("invalid unicode code point", i + 1);
      i += len;
      continue;
    }
    // Backslash escape.
    if (keep) scratch_.append(base + run, i - run);
    escaped = true;
    if (i + 1 >= n) return fail(kEofString, n);
    char e = base[i + 1];
    i += 2;
    switch (e) {
      case '"':
        if (keep) scratch_.push_back('"');
        break;
      case '\\':
        if (keep) scratch_.push_back('\\');
        break;
      case '/':
        if (keep) scratch_.push_back('/');
        break;
      case 'b':
        if (keep) scratch_.push_back('\b');
        break;
      case 'f':
        if (keep) scratch_.push_back('\f');
        break;
      case 'n':
        if (keep) scratch_.push_back('\n');
        break;
      case 'r':
        if (keep) scratch_.push_back('\r');
        break;
      case 't':
        if (keep) scratch_.push_back('\t');
        break;
      case 'u': {
        auto hex4 = [&](uint32_t& v) {
          v = 0;
          for (int k = 0; k < 4; ++k) {
            if (i >= n) return fail(kEofString, n);
            int h = hex_value(base[i]);
            if (h < 0) return fail("invalid escape", i + 1);
            v = (v << 4) | static_cast<uint32_t>(h);
            ++i;
          }
          return true;
        };
        uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape", i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i >= n) return fail(kEofString, n);
          if (base[i] != '\\') return fail("unexpected end of hex escape", i + 1);
          if (i + 1 >= n) return fail(kEofString, n);
          if (base[i + 1] != 'u') return fail("unexpected end of hex escape", i + 2);
          i += 2;
          uint32_t lo;
          if (!hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape", i);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        if (keep) append_utf8(scratch_, cp);
        break;
      }
      default: return fail("invalid escape", i);
    }
    run = i;
  }
}

bool Reader::parse_number(Number& out, bool classify) {
  const char* base = text_.data();
  const size_t n = text_.size();
  size_t start = pos_;
  size_t i = pos_;
  bool neg = false;
  if (base[i] == '-') {
    neg = true;
    ++i;
  }
  if (i >= n) return fail(kEofValue, n);
  if (base[i] == '0') {
    ++i;
    if (i < n && is_digit(base[i])) return fail(kInvalidNumber, i + 1);
  } else if (is_digit(base[i])) {
    while (i < n && is_digit(base[i])) ++i;
  } else {
    return fail(kInvalidNumber, i + 1);
  }
  bool is_float = false;
  if (i < n && base[i] == '.') {
    is_float = true;
    ++i;
    if (i >= n) return fail(kEofValue, n);
    if (!is_digit(base[i])) return fail(kInvalidNumber, i + 1);
    while (i < n && is_digit(base[i])) ++i;
  }
  if (i < n && (base[i] == 'e' || base[i] == 'E')) {
    is_float = true;
    ++i;
    if (i < n && (base[i] == '+' || base[i] == '-')) ++i;
    if (i >= n) return fail(kEofValue, n);
    if (!is_digit(base[i])) return fail(kInvalidNumber, i + 1);
    while (i < n && is_digit(base[i])) ++i;
  }
  out.lexeme = std::string_view(base + start, i - start);
  pos_ = i;
  // A skipped integer of up to 20 characters always reads (as u64, i64 or a float far from
  // overflow): only its syntax needed checking, which is what skipping costs on dense arrays.
  if (!classify && !is_float && out.lexeme.size() <= 20) return true;
  const char* first = base + start;
  const char* last = base + i;
  if (!is_float) {
    if (!neg) {
      auto r = std::from_chars(first, last, out.u);
      if (r.ec == std::errc()) {
        out.type = Type::U64;
        return true;
      }
    } else {
      auto r = std::from_chars(first, last, out.i);
      if (r.ec == std::errc()) {
        if (out.i == 0) {  // "-0": a non-negative integer is always unsigned
          out.type = Type::U64;
          out.u = 0;
        } else {
          out.type = Type::I64;
        }
        return true;
      }
    }
  }
  out.type = Type::F64;
  auto r = std::from_chars(first, last, out.f);
  if (r.ec == std::errc::result_out_of_range) {
    if (lexeme_overflows(out.lexeme)) return fail("number out of range", i);
    out.f = neg ? -0.0 : 0.0;
  }
  return true;
}

bool Reader::key(std::string_view& out, bool& end) {
  uint8_t& top = stack_[depth_ - 1];
  skip_ws();
  if (pos_ >= text_.size()) return fail(kEofObject, pos_);
  char c = text_[pos_];
  if (top & kFirst) {
    top = static_cast<uint8_t>(top & ~kFirst);
    if (c == '}') {
      ++pos_;
      --depth_;
      end = true;
      return true;
    }
  } else {
    if (c == '}') {
      ++pos_;
      --depth_;
      end = true;
      return true;
    }
    if (c != ',') return fail_peek("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return fail(kEofValue, pos_);
    c = text_[pos_];
    if (c == '}') return fail_peek("trailing comma");
  }
  if (c != '"') return fail_peek("key must be a string");
  if (!parse_string(out, true)) return false;
  skip_ws();
  if (pos_ >= text_.size()) return fail(kEofObject, pos_);
  if (text_[pos_] != ':') return fail_peek("expected `:`");
  ++pos_;
  end = false;
  return true;
}

bool Reader::element(bool& more) {
  uint8_t& top = stack_[depth_ - 1];
  skip_ws();
  if (pos_ >= text_.size()) return fail(kEofList, pos_);
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  if (top & kFirst) {
    top = static_cast<uint8_t>(top & ~kFirst);
  } else {
    if (c != ',') return fail_peek("expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') return fail_peek("trailing comma");
  }
  more = true;
  return true;
}

bool Reader::parse_value(Value& out) {
  Kind kind;
  if (!peek_kind(kind)) return false;
  if (options_.max_values != 0 && ++values_built_ > options_.max_values) {
    error_ = error_at(std::string(VALUE_BUDGET_EXCEEDED), value_start_ + 1);
    return false;
  }
  switch (kind) {
    case Kind::Null:
      if (!parse_ident("null", 4)) return false;
      out = Value();
      return true;
    case Kind::Bool:
      if (text_[pos_] == 't') {
        if (!parse_ident("true", 4)) return false;
        out = Value(true);
      } else {
        if (!parse_ident("false", 5)) return false;
        out = Value(false);
      }
      return true;
    case Kind::Number: {
      Number num;
      if (!parse_number(num)) return false;
      if (options_.keep_float_lexemes && num.type == Type::F64) {
        out = Value::float_with_lexeme(num.f, std::string(num.lexeme));
      } else if (options_.keep_negative_zero && num.type == Type::U64 && num.lexeme == "-0") {
        out = Value::float_with_lexeme(-0.0, std::string(num.lexeme));
      } else {
        out = num.to_value();
      }
      return true;
    }
    case Kind::String: {
      std::string_view s;
      if (!parse_string(s, true)) return false;
      out = Value(std::string(s));
      return true;
    }
    case Kind::Array: {
      if (!open(kArray)) return false;
      const size_t mark = elements_.size();
      for (;;) {
        bool more;
        if (!element(more)) return false;
        if (!more) break;
        elements_.emplace_back();
        Value v;
        if (!parse_value(v)) return false;
        elements_.back() = std::move(v);
      }
      Array arr;
      arr.reserve(elements_.size() - mark);
      for (size_t k = mark; k < elements_.size(); ++k) arr.push_back(std::move(elements_[k]));
      elements_.resize(mark);
      out = Value(std::move(arr));
      return true;
    }
    case Kind::Object: {
      if (!open(kObject)) return false;
      const size_t mark = members_.size();
      // When repeats are refused, the keys of this object seen so far: one probe per key keeps
      // an object of many keys linear.
      MemberKeys seen_keys;
      for (;;) {
        std::string_view k;
        bool end;
        if (!key(k, end)) return false;
        if (end) break;
        if (options_.reject_duplicate_keys && !seen_keys.insert(k, members_, mark)) {
          error_ = error_here("duplicate field `" + std::string(k) + "`");
          return false;
        }
        members_.push_back(Member{std::string(k), Value()});
        Value v;
        if (!parse_value(v)) return false;
        members_.back().value = std::move(v);
      }
      Object obj;
      obj.reserve(members_.size() - mark);
      for (size_t k = mark; k < members_.size(); ++k) {
        Member& m = members_[k];
        if (options_.reject_duplicate_keys) {  // the keys are known to be distinct
          obj.append_absent(std::move(m.key)) = std::move(m.value);
        } else if (Value* seen = obj.find(m.key)) {
          *seen = std::move(m.value);
        } else {
          obj.append_absent(std::move(m.key)) = std::move(m.value);
        }
      }
      members_.resize(mark);
      out = Value(std::move(obj));
      return true;
    }
  }
  return false;
}

bool Reader::skip() {
  Kind kind;
  if (!peek_kind(kind)) return false;
  switch (kind) {
    case Kind::Null: return parse_ident("null", 4);
    case Kind::Bool: return text_[pos_] == 't' ? parse_ident("true", 4) : parse_ident("false", 5);
    case Kind::Number: {
      Number num;
      return parse_number(num, false);
    }
    case Kind::String: {
      std::string_view s;
      return parse_string(s, false);
    }
    case Kind::Array: {
      if (!open(kArray)) return false;
      for (;;) {
        bool more;
        if (!element(more)) return false;
        if (!more) return true;
        if (!skip()) return false;
      }
    }
    case Kind::Object: {
      if (!open(kObject)) return false;
      for (;;) {
        std::string_view k;
        bool end;
        if (!key(k, end)) return false;
        if (end) return true;
        if (!skip()) return false;
      }
    }
  }
  return false;
}

bool Reader::expect_kind(Kind want) {
  Kind k;
  if (!peek_kind(k)) return false;
  if (k == want) return true;
  size_t start = value_start_;
  Value found;
  if (!parse_value(found)) return false;
  error_ = error_at("invalid type: " + describe(found) + ", expected " + kind_expected(want), start + 1);
  value_start_ = start;
  return false;
}

Result<Kind, ParseError> Reader::peek() {
  Kind k;
  if (!peek_kind(k)) return Err(take_error());
  return k;
}

Status<ParseError> Reader::read_null() {
  if (!expect_kind(Kind::Null) || !parse_ident("null", 4)) return Err(take_error());
  return ok_unit();
}

Result<bool, ParseError> Reader::read_bool() {
  if (!expect_kind(Kind::Bool)) return Err(take_error());
  bool t = text_[pos_] == 't';
  if (!(t ? parse_ident("true", 4) : parse_ident("false", 5))) return Err(take_error());
  return t;
}

Result<Number, ParseError> Reader::read_number() {
  Number num;
  if (!expect_kind(Kind::Number) || !parse_number(num)) return Err(take_error());
  return num;
}

Result<std::string_view, ParseError> Reader::read_string() {
  std::string_view s;
  if (!expect_kind(Kind::String) || !parse_string(s, true)) return Err(take_error());
  return s;
}

Status<ParseError> Reader::begin_object() {
  if (!expect_kind(Kind::Object) || !open(kObject)) return Err(take_error());
  return ok_unit();
}

Result<std::optional<std::string_view>, ParseError> Reader::next_key() {
  if (depth_ == 0 || !(stack_[depth_ - 1] & kObject)) {
    return Err(error_here("next_key called outside an object"));
  }
  std::string_view k;
  bool end;
  if (!key(k, end)) return Err(take_error());
  if (end) return std::optional<std::string_view>();
  return std::optional<std::string_view>(k);
}

Status<ParseError> Reader::begin_array() {
  if (!expect_kind(Kind::Array) || !open(kArray)) return Err(take_error());
  return ok_unit();
}

Result<bool, ParseError> Reader::next_element() {
  if (depth_ == 0 || !(stack_[depth_ - 1] & kArray)) {
    return Err(error_here("next_element called outside an array"));
  }
  bool more;
  if (!element(more)) return Err(take_error());
  return more;
}

namespace {

// p at the opening quote of a string of printable ASCII without escapes: the byte after its
// closing quote; nullptr for any other string (or none).
const char* past_plain_string(const char* p, const char* end) {
  ++p;
#if defined(__SSE2__)
  // A signed compare below 0x20 flags the control bytes and every byte from 0x80 at once.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) {
      p += std::countr_zero(mask);
      return *p == '"' ? p + 1 : nullptr;
    }
    p += 16;
  }
#endif
  constexpr uint64_t kOnes = kByteOnes;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t q = w ^ (kOnes * '"');
    uint64_t b = w ^ (kOnes * '\\');
    // The lowest byte flagged is the first special one (a borrow only flags bytes above it).
    const uint64_t special = (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w) | w) & kByteHigh;
    if (special != 0) {
      if (kLittleEndian) p += std::countr_zero(special) / 8;
      break;
    }
    p += 8;
  }
  for (; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c == '\\' || c < 0x20 || c >= 0x80) return nullptr;
  }
  return nullptr;
}

// `segment` is [seg, p): the whole copies of it that follow from p, as far as `end`, are passed
// over; the result is p plus those copies. The run is found by comparing the text with itself
// one period back, in blocks that double, so that a long run costs a few memcmp calls.
const char* past_repeats(const char* seg, const char* p, const char* end) {
  const size_t period = static_cast<size_t>(p - seg);
  const size_t avail = static_cast<size_t>(end - p);
  if (avail < period || *p != *seg || std::memcmp(p, seg, period) != 0) return p;
  size_t matched = period;  // bytes from p that equal those one period back
  size_t block = std::max<size_t>(period, 64);
  while (matched < avail) {
    const size_t n = std::min(block, avail - matched);
    if (std::memcmp(p + matched, seg + matched, n) == 0) {
      matched += n;
      block = std::min<size_t>(block * 2, size_t(1) << 20);
      continue;
    }
    while (p[matched] == seg[matched]) ++matched;
    break;
  }
  return p + matched / period * period;
}

}  // namespace

// One pass over a value made only of the forms dense machine-written JSON is made of: containers,
// strings of printable ASCII without escapes, integers of up to 18 digits, true, false and null.
// It accepts nothing skip() would refuse and ends where skip() ends; on anything else (an escape, a
// non-ASCII byte, a fraction or exponent, a malformed byte, nesting near the limit) it consumes
// nothing and returns false, and skip() then checks the value and gives the exact error. No
// recursion and no calls per value; the copies of an array element that repeat the one before
// (ten million empty objects, say) are passed over by comparing bytes.
bool Reader::skip_plain() {
  const char* const base = text_.data();
  const char* const end = base + text_.size();
  const char* p = base + pos_;
  char open_at[kMaxDepth + 1];
  // For each open array: where its current element began (just after the "[" or ",").
  const char* element_at[kMaxDepth + 1];
  size_t d = 0;
  auto ws = [&] { p = past_whitespace(p, end); };
  auto plain_string = [&] {  // p at the opening quote
    p = past_plain_string(p, end);
    return p != nullptr;
  };
  auto key_and_colon = [&] {
    ws();
    if (p >= end || *p != '"' || !plain_string()) return false;
    ws();
    if (p >= end || *p != ':') return false;
    ++p;
    return true;
  };
  ws();
  const size_t first = static_cast<size_t>(p - base);
  bool need_value = true;
  for (;;) {
    if (need_value) {
      ws();
      if (p >= end) return false;
      const char c = *p;
      if (c == '{' || c == '[') {
        if (depth_ + d + 1 >= max_depth_) return false;
        open_at[d] = c;
        element_at[d++] = ++p;
        ws();
        if (p < end && *p == (c == '{' ? '}' : ']')) {
          ++p;
          --d;
          need_value = false;
        } else if (c == '{' && !key_and_colon()) {
          return false;
        }
        continue;
      }
      if (c == '"') {
        if (!plain_string()) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const char* digits = c == '-' ? p + 1 : p;
        const char* q = digits;
        while (q < end && *q >= '0' && *q <= '9') ++q;
        const size_t n = static_cast<size_t>(q - digits);
        if (n == 0 || n > 18 || (n > 1 && *digits == '0')) return false;
        if (q < end && (*q == '.' || *q == 'e' || *q == 'E')) return false;
        p = q;
      } else if (c == 't' && end - p >= 4 && std::memcmp(p, "true", 4) == 0) {
        p += 4;
      } else if (c == 'f' && end - p >= 5 && std::memcmp(p, "false", 5) == 0) {
        p += 5;
      } else if (c == 'n' && end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
        p += 4;
      } else {
        return false;
      }
      need_value = false;
    }
    // After a value: the end of the whole one, a separator, or the close of its container.
    if (d == 0) {
      value_start_ = first;
      pos_ = static_cast<size_t>(p - base);
      return true;
    }
    ws();
    if (p >= end) return false;
    const char top = open_at[d - 1];
    if (*p == ',') {
      ++p;
      if (top == '{' && !key_and_colon()) return false;
      if (top == '[') {
        // The bytes of the element just checked, with its comma, read from the same state as
        // they were: every whole copy of them that follows is as well-formed, and is passed
        // over by comparing bytes.
        p = past_repeats(element_at[d - 1], p, end);
        element_at[d - 1] = p;
      }
      need_value = true;
    } else if (*p == (top == '{' ? '}' : ']')) {
      ++p;
      --d;
    } else {
      return false;
    }
  }
}

std::optional<size_t> Reader::skip_plain_compact() {
  constexpr size_t kDeepest = 16;
  constexpr size_t kKeys = 8;
  const char* const base = text_.data();
  const char* const end = base + text_.size();
  const char* p = base + pos_;
  // Left unset until used: the measure is called once per list item, and a table of views would
  // be cleared on every call.
  struct Key {
    const char* data;
    size_t size;
  };
  Key keys[kDeepest][kKeys];
  size_t key_count[kDeepest];
  size_t d = 0;
  size_t size = 0;
  auto plain_string = [&] {  // p at the opening quote
    p = past_plain_string(p, end);
    return p != nullptr;
  };
  // A string value: an escape-free ASCII one is written as it is read; any other is checked and
  // decoded by the general reader and measured as the writer escapes it.
  auto any_string = [&] {  // p at the opening quote
    const char* start = p;
    if (plain_string()) {
      size += static_cast<size_t>(p - start);
      return true;
    }
    const size_t saved = pos_;
    pos_ = static_cast<size_t>(start - base);
    std::string_view decoded;
    const bool read = parse_string(decoded, true);
    p = base + pos_;
    pos_ = saved;
    if (!read) {
      error_.reset();
      return false;
    }
    size += 2;
    for (const char ch : decoded) {
      const auto u = static_cast<unsigned char>(ch);
      if (u == '"' || u == '\\' || u == '\b' || u == '\f' || u == '\n' || u == '\r' || u == '\t')
        size += 2;
      else if (u < 0x20)
        size += 6;  // \u00xx
      else
        size += 1;
    }
    return true;
  };
  // A number that is not a short integer: read and classified by the general reader, measured
  // as the writer prints its value.
  auto any_number = [&] {
    const size_t saved = pos_;
    pos_ = static_cast<size_t>(p - base);
    Number num;
    const bool read = parse_number(num);
    p = base + pos_;
    pos_ = saved;
    if (!read) {
      error_.reset();
      return false;
    }
    scratch_.clear();
    write_compact(scratch_, num.to_value());
    size += scratch_.size();
    return true;
  };
  // A key of the innermost object, its colon and what they add; false on a repeated key (the tree
  // keeps one member of the name) or a ninth key.
  auto key_and_colon = [&] {
    p = past_whitespace(p, end);
    if (p >= end || *p != '"') return false;
    const char* start = p;
    if (!plain_string()) return false;
    const std::string_view k(start + 1, static_cast<size_t>(p - start) - 2);
    size_t& n = key_count[d - 1];
    for (size_t i = 0; i < n; ++i)
      if (std::string_view(keys[d - 1][i].data, keys[d - 1][i].size) == k) return false;
    if (n == kKeys) return false;
    keys[d - 1][n++] = Key{k.data(), k.size()};
    size += static_cast<size_t>(p - start) + 1;
    p = past_whitespace(p, end);
    if (p >= end || *p != ':') return false;
    ++p;
    return true;
  };
  p = past_whitespace(p, end);
  const size_t first = static_cast<size_t>(p - base);
  bool need_value = true;
  for (;;) {
    if (need_value) {
      p = past_whitespace(p, end);
      if (p >= end) return std::nullopt;
      const char c = *p;
      if (c == '{') {
        if (depth_ + d + 1 >= max_depth_ || d == kDeepest) return std::nullopt;
        key_count[d++] = 0;
        ++p;
        ++size;
        p = past_whitespace(p, end);
        if (p < end && *p == '}') {
          ++p;
          ++size;
          --d;
          need_value = false;
        } else if (!key_and_colon()) {
          return std::nullopt;
        }
        continue;
      }
      if (c == '"') {
        if (!any_string()) return std::nullopt;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const char* digits = c == '-' ? p + 1 : p;
        const char* q = digits;
        while (q < end && *q >= '0' && *q <= '9') ++q;
        const size_t n = static_cast<size_t>(q - digits);
        if (n == 0 || n > 18 || (n > 1 && *digits == '0') || (q < end && (*q == '.' || *q == 'e' || *q == 'E'))) {
          if (!any_number()) return std::nullopt;
        } else {
          size += static_cast<size_t>(q - p);
          if (c == '-' && n == 1 && *digits == '0') --size;  // "-0" is the integer 0
          p = q;
        }
      } else if (c == 't' && end - p >= 4 && std::memcmp(p, "true", 4) == 0) {
        p += 4;
        size += 4;
      } else if (c == 'f' && end - p >= 5 && std::memcmp(p, "false", 5) == 0) {
        p += 5;
        size += 5;
      } else if (c == 'n' && end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
        p += 4;
        size += 4;
      } else {
        return std::nullopt;
      }
      need_value = false;
    }
    if (d == 0) {
      value_start_ = first;
      pos_ = static_cast<size_t>(p - base);
      return size;
    }
    p = past_whitespace(p, end);
    if (p >= end) return std::nullopt;
    if (*p == ',') {
      ++p;
      ++size;
      if (!key_and_colon()) return std::nullopt;
      need_value = true;
    } else if (*p == '}') {
      ++p;
      ++size;
      --d;
    } else {
      return std::nullopt;
    }
  }
}

Status<ParseError> Reader::skip_value() {
  if (skip_plain() || skip()) return ok_unit();
  return Err(take_error());
}

Result<Value, ParseError> Reader::read_value() {
  Value v;
  if (!parse_value(v)) return Err(take_error());
  return v;
}

Status<ParseError> Reader::finish() {
  skip_ws();
  if (pos_ < text_.size()) return Err(error_at("trailing characters", pos_ + 1));
  return ok_unit();
}

Result<Value, ParseError> parse(std::string_view text, ReadOptions options) {
  Reader r(text, options);
  auto v = r.read_value();
  if (!v) return v;
  auto done = r.finish();
  if (!done) return Err(std::move(done).error());
  return v;
}

}  // namespace vellix::json
