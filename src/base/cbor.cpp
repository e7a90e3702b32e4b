/*
 * Converts between json values and CBOR bytes: small helpers write heads and floats and check
 * UTF-8, and the Decoder methods read through one cursor. A checked read takes a head with
 * read_head(), lets check_item() or a match function accept it, and then reads the content;
 * value() and skip_item() recurse into containers. Cursor, nesting count and last error are shared
 * state: a failing step records its message through fail(), false travels up the chain, and the
 * public method hands the error out with take(). Code that opens containers with begin_array() or
 * begin_map() must close them with end_container(), because the same count limits value() and
 * skip_item().
 */
#include "base/cbor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/json/tree_writers.hpp"

namespace vellix::cbor {

namespace {

// Containers reserve at most this many slots up front and grow past it as items arrive, so a
// claimed length (already checked against the bytes left) never reserves much ahead of content.
constexpr uint64_t kReserveCap = 4096;

// Picks the shortest form by the size of arg, then writes the argument big-endian. Major 3 with
// arg 500 takes the two-byte branch: 0x60 | 25 gives 0x79, followed by 0x01 0xF4.
void put_head(std::string& out, uint8_t major, uint64_t arg) {
  char buf[9];
  uint8_t m = static_cast<uint8_t>(major << 5);
  if (arg < 24) {
    out.push_back(static_cast<char>(m | arg));
    return;
  }
  size_t n;
  if (arg <= 0xFF) {
    buf[0] = static_cast<char>(m | 24);
    n = 1;
  } else if (arg <= 0xFFFF) {
    buf[0] = static_cast<char>(m | 25);
    n = 2;
  } else if (arg <= 0xFFFFFFFFull) {
    buf[0] = static_cast<char>(m | 26);
    n = 4;
  } else {
    buf[0] = static_cast<char>(m | 27);
    n = 8;
  }
  for (size_t k = 0; k < n; ++k) buf[1 + k] = static_cast<char>(arg >> (8 * (n - 1 - k)));
  out.append(buf, n + 1);
}

// The half-precision bits of `d` when it converts exactly, else -1.
int32_t exact_half(double d) {
  uint32_t sign = std::signbit(d) ? 0x8000u : 0u;
  double a = std::fabs(d);
  // Sign and payload of a NaN are dropped, so every NaN gets the same bytes and encoding stays
  // deterministic.
  if (std::isnan(d)) return 0x7E00;
  if (std::isinf(d)) return static_cast<int32_t>(sign | 0x7C00);
  if (a == 0) return static_cast<int32_t>(sign);
  int e;
  std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
  int exp = e - 1;    // a = 1.f * 2^exp
  // The largest exponent of a finite half is 15, so 65536 (exp 16) already needs a wider form.
  if (exp > 15) return -1;
  if (exp >= -14) {
    // Normal range: the fraction must fit in ten bits with nothing left over. For 1.5, exp is 0,
    // mant 0.5 and bits 512, giving 0x3C00 | 0x200 = 0x3E00. For 0.1 the scaled fraction is about
    // 614.4, not whole, so the answer is -1.
    double mant = std::ldexp(a, -exp) - 1.0;  // in [0, 1)
    double bits = std::ldexp(mant, 10);
    if (bits != std::floor(bits)) return -1;
    return static_cast<int32_t>(sign | (static_cast<uint32_t>(exp + 15) << 10) | static_cast<uint32_t>(bits));
  }
  double bits = std::ldexp(a, 24);  // subnormal: a = f * 2^-24
  if (bits != std::floor(bits) || bits >= 1024) return -1;
  return static_cast<int32_t>(sign | static_cast<uint32_t>(bits));
}

void put_float(std::string& out, double d) {
  // A negative half sets bit 15 of a 32-bit integer, which is still positive, so -1 cannot be
  // confused with a real bit pattern. NaN and the infinities leave here as halves and do not reach
  // the comparison below, where a NaN would never equal itself.
  int32_t half = exact_half(d);
  if (half >= 0) {
    out.push_back(static_cast<char>(0xF9));
    out.push_back(static_cast<char>(half >> 8));
    out.push_back(static_cast<char>(half & 0xFF));
    return;
  }
  float f = static_cast<float>(d);
  // The round trip through float decides the width: 100000.0 survives it and becomes FA 47 C3 50
  // 00, while 0.1 does not and takes the nine-byte form.
  if (static_cast<double>(f) == d) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    char buf[5] = {static_cast<char>(0xFA), static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
                   static_cast<char>(bits >> 8), static_cast<char>(bits)};
    out.append(buf, 5);
    return;
  }
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  char buf[9];
  buf[0] = static_cast<char>(0xFB);
  for (int k = 0; k < 8; ++k) buf[1 + k] = static_cast<char>(bits >> (8 * (7 - k)));
  out.append(buf, 9);
}

// Inverse of exact_half(). Exponent 0 means zero or a subnormal without the implicit leading bit;
// otherwise 1024 puts that bit back and the exponent is lowered by 15 + 10. 0x3E00 has exp 15 and
// mant 512, so 1536 * 2^-10 = 1.5.
double half_to_double(uint16_t h) {
  int exp = (h >> 10) & 0x1F;
  int mant = h & 0x3FF;
  double v;
  if (exp == 0) {
    v = std::ldexp(static_cast<double>(mant), -24);
  } else if (exp == 31) {
    v = mant == 0 ? INFINITY : NAN;
  } else {
    v = std::ldexp(static_cast<double>(mant + 1024), exp - 25);
  }
  return (h & 0x8000) ? -v : v;
}

// The argument is already a host integer, so its bits are copied with no byte swap. Anything but
// 25 or 26 is read as a double, so callers must have limited info to 25, 26 or 27.
double float_arg(const uint8_t info, uint64_t arg) {
  if (info == 25) return half_to_double(static_cast<uint16_t>(arg));
  if (info == 26) {
    uint32_t bits = static_cast<uint32_t>(arg);
    float f;
    std::memcpy(&f, &bits, 4);
    return static_cast<double>(f);
  }
  double d;
  std::memcpy(&d, &arg, 8);
  return d;
}

bool valid_utf8(const unsigned char* s, size_t n) {
  if (ascii_only(reinterpret_cast<const char*>(s), n)) return true;
  size_t i = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    // The word loop stops at a word holding a high bit or when fewer than eight bytes remain, so
    // this byte may still be ASCII.
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t avail = n - i;
    // Lead bytes C0 and C1 could only begin overlong forms and are refused by the final else, as
    // are stray continuation bytes and F5 to FF. In each branch the avail test comes first, so a
    // sequence cut off at the end is not read past.
    if (c >= 0xC2 && c <= 0xDF) {
      if (avail < 2 || (s[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (avail < 3 || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) return false;
      // A second byte below A0 after E0 would be an overlong form; A0 or above after ED would
      // encode a surrogate (U+D800 to U+DFFF).
      if (c == 0xE0 && s[i + 1] < 0xA0) return false;
      if (c == 0xED && s[i + 1] >= 0xA0) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (avail < 4 || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80 || (s[i + 3] & 0xC0) != 0x80) {
        return false;
      }
      // The same idea for four bytes: F0 needs at least 90 to avoid an overlong form, and F4 must
      // stay below 90 to remain within U+10FFFF.
      if (c == 0xF0 && s[i + 1] < 0x90) return false;
      if (c == 0xF4 && s[i + 1] >= 0x90) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool Decoder::try_number(double& out) {
  const unsigned major = next_major();
  if (major <= 1) {
    bool negative;
    uint64_t u;
    int64_t i;
    if (!try_integer(negative, u, i)) return false;
    // Integers beyond 2^53 may be rounded here; read_number() keeps them exact.
    out = negative ? static_cast<double>(i) : static_cast<double>(u);
    return true;
  }
  if (major != 7 || pos_ >= data_.size()) return false;
  const unsigned info = static_cast<uint8_t>(data_[pos_]) & 31u;
  uint64_t arg;
  // The info test runs before try_head(), which would otherwise accept false, true and null as
  // heads and hand their argument to float_arg().
  if (info < 25 || info > 27 || !try_head(arg)) return false;
  out = float_arg(static_cast<uint8_t>(info), arg);
  return true;
}

void append_head(std::string& out, uint8_t major, uint64_t arg) { put_head(out, major, arg); }
void append_float(std::string& out, double d) { put_float(out, d); }
bool is_valid_text(std::string_view s) {
  return valid_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

void encode_to(std::string& out, const json::Value& v) { json::tree_writers::encode_cbor(out, v); }

std::string encode(const json::Value& v) {
  std::string out;
  encode_to(out, v);
  return out;
}

// Always returns false, so a failing step can record its error and leave in one statement. The
// offset goes into both the message and its own field.
bool Decoder::fail(std::string message, size_t at) {
  error_.message = std::move(message) + " at byte " + std::to_string(at);
  error_.offset = at;
  return false;
}

DecodeError Decoder::take() { return std::move(error_); }

bool Decoder::read_head(Head& h) {
  size_t at = pos_;
  if (pos_ >= data_.size()) [[unlikely]]
    return fail("unexpected end of input", at);
  uint8_t ib = static_cast<uint8_t>(data_[pos_++]);
  h.major = ib >> 5;
  h.info = ib & 31;
  if (h.info < 24) [[likely]] {
    h.arg = h.info;
    return true;
  }
  if (h.info > 27) return fail(refused_head_reason(h.major, h.info), at);
  // Info 24, 25, 26 and 27 mean 1, 2, 4 and 8 argument bytes. The cursor is already past the
  // initial byte, so a failure here does not leave it where the head began.
  size_t n = size_t{1} << (h.info - 24);
  if (data_.size() - pos_ < n) return fail("unexpected end of input", at);
  h.arg = long_head_argument(reinterpret_cast<const unsigned char*>(data_.data()) + pos_, h.info);
  pos_ += n;
  return true;
}

// Info 31 is a break for major 7 and an indefinite length for majors 2 to 5; majors 0, 1 and 6
// have no such form.
const char* refused_head_reason(unsigned major, unsigned info) {
  if (info != 31) return "invalid additional information";
  if (major == 7) return "unexpected break";
  if (major == 0 || major == 1 || major == 6) return "invalid additional information";
  return "indefinite-length items are not supported";
}

// Refuses the items outside the data model; the head is already read.
bool Decoder::check_item(const Head& h, size_t at) {
  switch (h.major) {
    case 1:
      // The encoded value is -1 - arg, so INT64_MAX is the last argument that fits and gives
      // INT64_MIN. The conversions in value() and read_number() rely on this bound to avoid signed
      // overflow.
      if (h.arg > static_cast<uint64_t>(INT64_MAX)) return fail("negative integer out of range", at);
      return true;
    case 2: return fail("byte strings are not supported", at);
    case 6: return fail("tags are not supported", at);
    case 7:
      // The test is on info, not on the argument, so the two-byte form F8 14 is refused although
      // its argument is 20.
      if (h.info >= 20 && h.info <= 22) return true;
      if (h.info >= 25 && h.info <= 27) return true;
      return fail("unsupported simple value", at);
    default: return true;
  }
}

// Bounds the recursion of value() and skip_item() as well as containers opened by the caller. The
// count is lowered only when a container completes, so after a failure inside one it stays raised.
bool Decoder::enter(size_t at) {
  if (depth_ >= kMaxDepth) return fail("nesting limit exceeded", at);
  ++depth_;
  return true;
}

bool Decoder::text(const Head& h, std::string_view& out) {
  // The length is compared as 64 bits before it is narrowed to size_t, and by subtraction, so a
  // huge claim cannot wrap. Errors here give the offset of the text content, not of its head.
  if (h.arg > data_.size() - pos_) return fail("text length beyond the end of input", pos_);
  size_t n = static_cast<size_t>(h.arg);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(data_.data()) + pos_;
  if (!valid_utf8(s, n)) return fail("invalid UTF-8 in text string", pos_);
  out = data_.substr(pos_, n);
  pos_ += n;
  return true;
}

double float_from_head(uint8_t info, uint64_t arg) { return float_arg(info, arg); }

bool Decoder::map_key(std::string_view& key) {
  size_t at = pos_;
  Head h;
  if (!read_head(h)) return false;
  if (h.major != 3) return fail("map key is not a text string", at);
  return text(h, key);
}

bool Decoder::value(json::Value& out) {
  size_t at = pos_;
  Head h;
  if (!read_head(h) || !check_item(h, at)) return false;
  switch (h.major) {
    case 0: out = json::Value(static_cast<unsigned long long>(h.arg)); return true;
    case 1: out = json::Value(static_cast<long long>(-1 - static_cast<int64_t>(h.arg))); return true;
    case 3: {
      std::string_view s;
      if (!text(h, s)) return false;
      out = json::Value(std::string(s));
      return true;
    }
    case 4: {
      if (!enter(at)) return false;
      // every element takes at least one byte, which bounds what a claimed length may reserve
      if (h.arg > data_.size() - pos_) return fail("array length beyond the end of input", at);
      json::Array arr;
      arr.reserve(static_cast<size_t>(std::min<uint64_t>(h.arg, kReserveCap)));
      for (uint64_t k = 0; k < h.arg; ++k) {
        // The element is decoded in place in the new slot; on failure the partly filled array is
        // discarded and out is left alone.
        arr.emplace_back();
        if (!value(arr.back())) return false;
      }
      --depth_;
      out = json::Value(std::move(arr));
      return true;
    }
    case 5: {
      if (!enter(at)) return false;
      // A member needs at least one byte for its key and one for its value. Halving the bytes left
      // avoids doubling h.arg, which could overflow.
      if (h.arg > (data_.size() - pos_) / 2) return fail("map length beyond the end of input", at);
      json::Object obj;
      obj.reserve(static_cast<size_t>(std::min<uint64_t>(h.arg, kReserveCap)));
      for (uint64_t k = 0; k < h.arg; ++k) {
        std::string_view key;
        if (!map_key(key)) return false;
        // For a:1, b:2, a:3 the result is a:3, b:2.
        if (json::Value* seen = obj.find(key)) {  // a repeated key: later value, first position
          json::Value v;
          if (!value(v)) return false;
          *seen = std::move(v);
        } else if (!value(obj.append_absent(std::string(key)))) {
          return false;
        }
      }
      --depth_;
      out = json::Value(std::move(obj));
      return true;
    }
    case 7:
      if (h.info == 20 || h.info == 21) {
        out = json::Value(h.info == 21);
      } else if (h.info == 22) {
        out = json::Value();
      } else {
        out = json::Value(float_arg(h.info, h.arg));
      }
      return true;
  }
  return fail("unsupported item", at);
}

// Takes the same path as value() but builds nothing; texts and keys are still checked for length
// and UTF-8.
bool Decoder::skip_item() {
  size_t at = pos_;
  Head h;
  if (!read_head(h) || !check_item(h, at)) return false;
  switch (h.major) {
    case 3: {
      std::string_view s;
      return text(h, s);
    }
    case 4:
    case 5: {
      if (!enter(at)) return false;
      // The bounds and texts of value(), so that a skipped payload is refused exactly as a decoded one.
      uint64_t items = h.arg;
      if (h.major == 4 && items > data_.size() - pos_) return fail("array length beyond the end of input", at);
      if (h.major == 5 && items > (data_.size() - pos_) / 2) return fail("map length beyond the end of input", at);
      for (uint64_t k = 0; k < items; ++k) {
        std::string_view key;
        if (h.major == 5 && !map_key(key)) return false;
        // A one-byte item (a small integer, false, true or null) is always well formed.
        if (pos_ < data_.size()) {
          const uint8_t b = static_cast<uint8_t>(data_[pos_]);
          // Steps over such items without a recursive call, which matters for long arrays of small
          // numbers. The ranges are 00 to 17, 20 to 37 and F4 to F6.
          if (((b >> 5) <= 1 && (b & 31) < 24) || (b >= 0xF4 && b <= 0xF6)) {
            ++pos_;
            continue;
          }
        }
        if (!skip_item()) return false;
      }
      --depth_;
      return true;
    }
    // Numbers, booleans and null are complete once their head has been read.
    default: return true;
  }
}

Result<ItemKind, DecodeError> Decoder::peek() {
  size_t at = pos_;
  Head h;
  bool ok = read_head(h) && check_item(h, at);
  // The cursor goes back on success and failure alike. Only the head has been checked, so a text
  // or container reported here can still fail when it is read.
  pos_ = at;
  if (!ok) return Err(take());
  switch (h.major) {
    case 0: return ItemKind::Unsigned;
    case 1: return ItemKind::Negative;
    case 3: return ItemKind::Text;
    case 4: return ItemKind::Array;
    case 5: return ItemKind::Map;
    default:
      if (h.info == 22) return ItemKind::Null;
      if (h.info == 20 || h.info == 21) return ItemKind::Bool;
      return ItemKind::Float;
  }
}

// Because check_item() is not called, an unsupported item is reported as a mismatch: a tag met by
// read_bool() gives "expected a boolean". A mismatch rewinds the cursor to the head, but a failure
// of read_head() does not.
bool Decoder::expect(Head& h, bool (*match)(const Head&), const char* what) {
  size_t at = pos_;
  if (!read_head(h)) return false;
  if (!match(h)) {
    pos_ = at;
    return fail(std::string("expected ") + what, at);
  }
  return true;
}

Result<bool, DecodeError> Decoder::read_bool() {
  Head h;
  if (!expect(
          h, [](const Head& x) { return x.major == 7 && (x.info == 20 || x.info == 21); }, "a boolean"))
    return Err(take());
  return h.info == 21;
}

Status<DecodeError> Decoder::read_null() {
  Head h;
  if (!expect(
          h, [](const Head& x) { return x.major == 7 && x.info == 22; }, "null"))
    return Err(take());
  return ok_unit();
}

Result<json::Value, DecodeError> Decoder::read_number() {
  size_t at = pos_;
  Head h;
  if (!read_head(h) || !check_item(h, at)) return Err(take());
  if (h.major == 0) return json::Value(static_cast<unsigned long long>(h.arg));
  if (h.major == 1) return json::Value(static_cast<long long>(-1 - static_cast<int64_t>(h.arg)));
  // After check_item(), info of 25 or more can only be a float width; false, true and null fall
  // through to the rewind and the error.
  if (h.major == 7 && h.info >= 25) return json::Value(float_arg(h.info, h.arg));
  pos_ = at;
  fail("expected a number", at);
  return Err(take());
}

Result<std::string_view, DecodeError> Decoder::read_text() {
  Head h;
  std::string_view s;
  if (!expect(
          h, [](const Head& x) { return x.major == 3; }, "a text string") ||
      !text(h, s))
    return Err(take());
  return s;
}

Result<uint64_t, DecodeError> Decoder::begin_array() {
  size_t at = pos_;
  Head h;
  if (!expect(
          h, [](const Head& x) { return x.major == 4; }, "an array"))
    return Err(take());
  // Checked before enter(), so a refused length does not raise the nesting count.
  if (h.arg > data_.size() - pos_) {
    fail("array length beyond the end of input", at);
    return Err(take());
  }
  if (!enter(at)) return Err(take());
  return h.arg;
}

Result<uint64_t, DecodeError> Decoder::begin_map() {
  size_t at = pos_;
  Head h;
  if (!expect(
          h, [](const Head& x) { return x.major == 5; }, "a map"))
    return Err(take());
  if (h.arg > (data_.size() - pos_) / 2) {
    fail("map length beyond the end of input", at);
    return Err(take());
  }
  if (!enter(at)) return Err(take());
  return h.arg;
}

Status<DecodeError> Decoder::skip() {
  if (!skip_item()) return Err(take());
  return ok_unit();
}

Result<json::Value, DecodeError> Decoder::read_value() {
  json::Value v;
  if (!value(v)) return Err(take());
  return v;
}

// Being const, it cannot record through fail() and builds its error directly. It changes nothing
// and can be called again.
Status<DecodeError> Decoder::finish() const {
  if (pos_ != data_.size()) {
    return Err(DecodeError{"trailing data after the payload item at byte " + std::to_string(pos_), pos_});
  }
  return ok_unit();
}

// The bytes 01 02 read as the number 1 and then fail in finish() with offset 1, so a valid first
// item is not returned when more follows.
Result<json::Value, DecodeError> decode(std::string_view bytes) {
  Decoder d(bytes);
  auto v = d.read_value();
  if (!v) return v;
  auto done = d.finish();
  if (!done) return Err(std::move(done).error());
  return v;
}

}  // namespace vellix::cbor
