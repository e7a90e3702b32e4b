// cbor: the byte form of a json::Value inside artifact and registry payloads (namespace
// vellix::cbor).
//
// Encoding is deterministic, so equal values always give equal bytes:
//   null/false/true -> simple values 22/20/21; integers >= 0 -> major 0; negative -> major 1;
//   floats -> the narrowest of half, single and double that holds the value exactly;
//   strings -> definite text strings; arrays and objects -> definite arrays and maps, objects in
//   insertion order with text keys. Every head uses the shortest argument form.
//
// Decoding accepts exactly that data model (any head width, any float width, so foreign but
// well-formed encodings of it read too) and refuses the rest with a DecodeError: tags, byte
// strings, indefinite lengths, simple values other than false/true/null, non-text map keys,
// negative integers below the i64 range, invalid UTF-8 in text, more than 256 nested arrays and
// maps, and anything after the top-level item. A length is never trusted beyond the bytes that
// remain, so hostile lengths cannot make it allocate. A map that repeats a key keeps the key's
// first position and its later value, like the JSON reader.
//
// Decoder is the cursor underneath decode(); record readers can use it to read payloads
// without building a tree. Besides its checked operations (which say what is wrong and where)
// it has unchecked try_* forms for readers that redo any failed read through the checked ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vellix::cbor {

struct DecodeError {
  std::string message;  // includes the byte offset of the fault
  size_t offset = 0;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

inline constexpr size_t kMaxDepth = 256;

std::string encode(const json::Value& v);
void encode_to(std::string& out, const json::Value& v);

// Wire-level pieces of the codec, for readers and writers of the same bytes outside the value
// tree (json::Document): a shortest head, the narrowest exact float, the value of a float head
// (additional information 25, 26 or 27 with its argument bits), and the UTF-8 check of text.
void append_head(std::string& out, uint8_t major, uint64_t arg);
void append_float(std::string& out, double d);
double float_from_head(uint8_t info, uint64_t arg);
bool is_valid_text(std::string_view s);
// The argument of a head whose additional information is 24 to 27: the 1, 2, 4 or 8 bytes at p
// (after the initial byte), which the caller has checked are there.
inline uint64_t long_head_argument(const unsigned char* p, unsigned info) {
  switch (info) {
    case 24: return p[0];
    case 25: return static_cast<uint64_t>(p[0]) << 8 | p[1];
    case 26: {
      uint32_t w;
      std::memcpy(&w, p, 4);
      return __builtin_bswap32(w);
    }
    default: {
      uint64_t w;
      std::memcpy(&w, p, 8);
      return __builtin_bswap64(w);
    }
  }
}
// Why a head with additional information 28 to 31 is refused, in the decoder's words.
const char* refused_head_reason(unsigned major, unsigned info);
// Whether every byte is ASCII (most keys and values are): every byte ORed together, the high
// bits tested once.
inline bool ascii_only(const char* s, size_t n) {
  uint64_t acc = 0;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t w;
    std::memcpy(&w, s + k, 8);
    acc |= w;
  }
  for (; k < n; ++k) acc |= static_cast<uint8_t>(s[k]);
  return (acc & 0x8080808080808080ull) == 0;
}

// One whole payload: exactly one item, nothing after it.
Result<json::Value, DecodeError> decode(std::string_view bytes);

// The kinds of item the decoder accepts.
enum class ItemKind : uint8_t { Null, Bool, Unsigned, Negative, Float, Text, Array, Map };

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : data_(bytes) {}

  // The kind of the next item without consuming it; unsupported items fail here.
  Result<ItemKind, DecodeError> peek();

  Result<bool, DecodeError> read_bool();
  Status<DecodeError> read_null();
  // Integers and floats as a json number value (u64, i64 or f64).
  Result<json::Value, DecodeError> read_number();
  // A view into the input.
  Result<std::string_view, DecodeError> read_text();
  // Consume the head of an array or map and return its element or member count. The caller
  // then reads that many items (for a map: key text, then value), and calls end_container()
  // after the last one so that the nesting count stays right.
  Result<uint64_t, DecodeError> begin_array();
  Result<uint64_t, DecodeError> begin_map();
  void end_container() { --depth_; }

  Status<DecodeError> skip();
  Result<json::Value, DecodeError> read_value();

  // Nothing may follow the top-level item.
  Status<DecodeError> finish() const;

  size_t offset() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }

  // ---- Unchecked fast path ---------------------------------------------------------------
  // Each try_* consumes one item of exactly the kind it names and returns true, or returns
  // false when the next item is of another kind, malformed, or refused by the checked reads
  // (so a true here always means the checked read would have succeeded with the same value).
  // After false, the cursor and the recorded error are unspecified: the caller abandons its
  // read and, for a message, reads again from the start with the checked operations.

  // The major type of the next item (0-7) without consuming it, or 8 at the end of the input.
  unsigned next_major() const { return pos_ < data_.size() ? static_cast<uint8_t>(data_[pos_]) >> 5 : 8u; }
  bool next_is_null() const { return pos_ < data_.size() && static_cast<uint8_t>(data_[pos_]) == 0xF6; }
  bool try_null() {
    if (!next_is_null()) return false;
    ++pos_;
    return true;
  }
  bool try_bool(bool& out) {
    if (pos_ >= data_.size()) return false;
    const uint8_t b = static_cast<uint8_t>(data_[pos_]);
    if (b != 0xF4 && b != 0xF5) return false;
    out = b == 0xF5;
    ++pos_;
    return true;
  }
  // An integer: major 0 gives `negative` false and `u`; major 1 gives `negative` true and `i`.
  bool try_integer(bool& negative, uint64_t& u, int64_t& i) {
    uint64_t arg;
    const unsigned major = next_major();
    if (major > 1 || !try_head(arg)) return false;
    negative = major == 1;
    if (!negative) {
      u = arg;
      return true;
    }
    if (arg > static_cast<uint64_t>(INT64_MAX)) return false;
    i = -1 - static_cast<int64_t>(arg);
    return true;
  }
  bool try_unsigned(uint64_t& out) { return next_major() == 0 && try_head(out); }
  // Any number as a double (integers converted).
  bool try_number(double& out);
  bool try_text(std::string_view& out) {
    uint64_t n;
    if (next_major() != 3 || !try_head(n) || n > data_.size() - pos_) return false;
    const char* s = data_.data() + pos_;
    if (!ascii_only(s, static_cast<size_t>(n)) && !is_valid_text(std::string_view(s, static_cast<size_t>(n))))
      return false;
    out = std::string_view(s, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }
  // Container heads, with the checks (and nesting count) of begin_array()/begin_map().
  bool try_begin_array(uint64_t& n) {
    if (next_major() != 4 || !try_head(n) || n > data_.size() - pos_ || depth_ >= kMaxDepth) return false;
    ++depth_;
    return true;
  }
  bool try_begin_map(uint64_t& n) {
    if (next_major() != 5 || !try_head(n) || n > (data_.size() - pos_) / 2 || depth_ >= kMaxDepth) return false;
    ++depth_;
    return true;
  }
  bool try_skip() { return skip_item(); }

 private:
  // The head at the cursor, whatever its major type: its argument, and the cursor moved past it.
  // Additional information 28-31 (reserved, indefinite lengths, break) and a truncated argument
  // give false without moving.
  bool try_head(uint64_t& arg) {
    const size_t left = data_.size() - pos_;
    if (left == 0) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data_.data()) + pos_;
    const unsigned info = p[0] & 31u;
    if (info < 24) {
      arg = info;
      pos_ += 1;
      return true;
    }
    if (info > 27) return false;
    const size_t n = size_t{1} << (info - 24);
    if (left <= n) return false;
    arg = long_head_argument(p + 1, info);
    pos_ += 1 + n;
    return true;
  }

  struct Head {
    uint8_t major;
    uint8_t info;
    uint64_t arg;
  };
  bool fail(std::string message, size_t at);
  bool read_head(Head& h);
  bool check_item(const Head& h, size_t at);
  // Reads a head that `match` accepts; otherwise leaves it unread and fails with "expected <what>".
  bool expect(Head& h, bool (*match)(const Head&), const char* what);
  bool value(json::Value& out);
  bool skip_item();
  bool text(const Head& h, std::string_view& out);
  bool map_key(std::string_view& key);
  bool enter(size_t at);
  DecodeError take();

  std::string_view data_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  DecodeError error_;
};

}  // namespace vellix::cbor
