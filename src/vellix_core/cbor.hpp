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
// without building a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vellix_core/json/value.hpp"
#include "vellix_core/result.hpp"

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

 private:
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
