// records::read: the one declarative framework behind every stored-record reader and writer.
//
// A record type R declares ONE field table (key, alias, presence, value codec, default, write rule)
// through `record_table(const R*)`, found by argument-dependent lookup in R's own namespace. From
// that table the framework derives:
//   - the keyed (object) form and the positional (array) form of the reader, and the dispatcher
//     that picks one by the kind of value found;
//   - list readers, enumeration readers (string or one-key object, checked in the fixed order
//     member count, then name, then value) and maps held ordered by key bytes;
//   - the writer (`records::write`), which walks the same table, so key names and key order of
//     written records cannot drift from what the readers accept; and its CBOR form for large
//     records (`encode_record_cbor`), which writes chosen lists element by element.
//
// Readers never see bytes or positions themselves: they pull from a `Source`, a cursor over one
// value. `ValueSource` walks a json::Value tree (moving strings and arrays out of it); a JSON-text
// or CBOR stream source implements the same interface and then drives the same tables without an
// intermediate tree. A source decides only what its input can know: how a repeated key behaves,
// what a too-long array reports, and whether messages carry " at line {} column {}".
//
// CBOR payloads also have a fast path (`read_record_cbor` and each codec's `fast_cbor`): the
// same tables walked straight over the decoder's unchecked reads, with no Source, no Scalar and
// no error texts. It accepts only the plain case (every key at most once, every value of the
// expected kind) and gives up on anything else; cbor_source::from_cbor then reads the payload
// again through CborSource, which alone decides errors and repeated keys. So the fast path must
// never succeed where the checked read would fail or would produce another record.
//
// Reusing the presence logic and messages for another tree (TOML): implement `Source` over that
// tree (map its kinds onto `Kind`, date-times as strings or as a kind of your own reported through
// `messages::invalid_type`), then call `read_record` with a table; or use only `messages` and the
// `Presence` rules documented on `Field` with a reader of your own.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/cbor.hpp"
#include "base/json/value.hpp"
#include "base/os/memory.hpp"
#include "base/result.hpp"

namespace vellix::records::read {

// One reader message. The first failure ends a read; the message travels up unchanged.
struct ReadError {
  std::string message;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};
template <class T>
using ReadResult = Result<T, ReadError>;
using ReadStatus = Status<ReadError>;

// ---------------------------------------------------------------------------------------------
// Message templates. Independent of any source: a TOML or any other reader can use them as is.
namespace messages {
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(uint64_t length, std::string_view expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (and "there are no variants" for none).
std::string variant_list(std::span<const std::string_view> variants);
// "struct X" and "struct X with N elements" ("with 1 element").
std::string expected_struct(std::string_view type_name);
std::string expected_struct_with(std::string_view type_name, size_t fields);
inline constexpr std::string_view kFewerElements = "fewer elements in array";
inline constexpr std::string_view kSingleKeyMap = "map with a single key";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Texts of a value found where something else was expected.
std::string found_null();
std::string found_bool(bool b);
std::string found_unsigned(uint64_t n);
std::string found_signed(int64_t n);
std::string found_float(double f);             // "floating point `2.0`", "floating point `1e100`"
std::string found_string(std::string_view s);  // "string \"a\\\"b\""
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
}  // namespace messages

// ---------------------------------------------------------------------------------------------
// Sources.

enum class Kind : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
inline bool is_scalar(Kind k) { return k != Kind::Array && k != Kind::Object; }

struct Scalar {
  Kind kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;
};
std::string describe(const Scalar& v);

// What a key that occurs twice in one object means to a source.
enum class RepeatedKeys : uint8_t {
  Impossible,     // a value tree: objects hold each key once
  Duplicate,      // JSON text: "duplicate field `{}`" for record fields, the later value wins in maps
  LaterReplaces,  // a stream standing in for a tree: the later value wins, an earlier one is never an error
};

class Source {
 public:
  virtual ~Source() = default;

  // The kind of the value at the cursor (not consumed).
  virtual ReadResult<Kind> peek() = 0;
  // Consumes the scalar at the cursor; its kind was peeked.
  virtual ReadStatus take_scalar(Scalar& out) = 0;
  // Enters the array or object at the cursor; `size` is set when the count is known up front.
  virtual ReadStatus begin_array(std::optional<size_t>& size) = 0;
  virtual ReadStatus begin_object(std::optional<size_t>& size) = 0;
  // Moves to the next element (true) or leaves the array past its end (false). Every begin_* is
  // followed by calls until false, unless the read fails.
  virtual ReadResult<bool> next_element() = 0;
  // Moves to the next member's value and yields its key (valid until the next call), or nullopt
  // after the last member.
  virtual ReadResult<std::optional<std::string_view>> next_key() = 0;
  // Skips the value at the cursor without reading it.
  virtual ReadStatus skip() = 0;
  // Takes the value at the cursor whole.
  virtual ReadResult<json::Value> take_value() = 0;

  // An array still holds an element after the last declared position (cursor at that element).
  virtual ReadError too_many_elements() = 0;
  // An error found at the current position; text sources append " at line {} column {}".
  virtual ReadError error(std::string message) { return ReadError{std::move(message)}; }
  // An error about the value last peeked (text sources point at its first byte).
  virtual ReadError value_error(std::string message) { return error(std::move(message)); }
  virtual RepeatedKeys repeated_keys() const { return RepeatedKeys::Impossible; }
  // An enumeration given an object of the wrong member count, or a value of neither kind. A value
  // tree reports "invalid value: map, expected map with a single key" / "invalid type: ...".
  virtual ReadError enum_not_single_key();
  virtual ReadError enum_wrong_kind(Kind found);

  // Only sources with RepeatedKeys::LaterReplaces need these: a read that failed on a value which
  // a later key may replace is rewound to the value's start and skipped. Every mark is ended by
  // exactly one restore (after a failure) or release (after a success), innermost first.
  virtual size_t mark() { return 0; }
  virtual void restore(size_t) {}
  virtual void release(size_t) {}

  // Nesting guard for sources that are not an already-built tree.
  size_t depth_limit() const { return depth_limit_; }
  void set_depth_limit(size_t n) { depth_limit_ = n; }
  ReadStatus enter();
  void leave() { --depth_; }

 protected:
  size_t depth_ = 0;
  size_t depth_limit_ = SIZE_MAX;
};

// A cursor over a json::Value tree, consuming it (strings, arrays and objects are moved out).
// Trees decoded from payloads are already bounded (256 levels); the reader still refuses to
// descend more than kTreeDepthLimit containers, so a tree built by other means cannot turn deep
// nesting into a stack overflow.
inline constexpr size_t kTreeDepthLimit = 1024;
class ValueSource final : public Source {
 public:
  explicit ValueSource(json::Value& root) : cur_(&root) { set_depth_limit(kTreeDepthLimit); }
  ReadResult<Kind> peek() override;
  ReadStatus take_scalar(Scalar& out) override;
  ReadStatus begin_array(std::optional<size_t>& size) override;
  ReadStatus begin_object(std::optional<size_t>& size) override;
  ReadResult<bool> next_element() override;
  ReadResult<std::optional<std::string_view>> next_key() override;
  ReadStatus skip() override { return ok_unit(); }
  ReadResult<json::Value> take_value() override;
  ReadError too_many_elements() override;

 private:
  struct Frame {
    json::Value* container;
    size_t next;
  };
  json::Value* cur_;
  std::vector<Frame> stack_;
};

// Scope guard for Source::enter/leave.
class Nest {
 public:
  explicit Nest(Source& s) : s_(s) {}
  ReadStatus enter() {
    auto st = s_.enter();
    entered_ = st.ok();
    return st;
  }
  ~Nest() {
    if (entered_) s_.leave();
  }
  Nest(const Nest&) = delete;
  Nest& operator=(const Nest&) = delete;

 private:
  Source& s_;
  bool entered_ = false;
};

// Consumes the value at the cursor and builds "invalid type: <found>, expected <expected>".
ReadError invalid_type_here(Source& s, Kind found, std::string_view expected);

// ---------------------------------------------------------------------------------------------
// Name lookup for field keys and variant names: a small open-addressing table built once per
// record table or enumeration. When a name is added twice the first position is kept, matching
// a scan of the list in order.
class KeyIndex {
 public:
  KeyIndex() = default;
  explicit KeyIndex(std::span<const std::string_view> names);
  void add(std::string_view name, int value);
  // The value, or -1.
  int find(std::string_view name) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(name) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.value < 0) return -1;
      if (same_text(s.name, name)) return s.value;
    }
  }

  // Byte equality tuned for the short names of fields and variants.
  static bool same_text(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
    if (n >= 8) return load8(a.data()) == load8(b.data()) && load8(a.data() + n - 8) == load8(b.data() + n - 8);
    if (n >= 4) return load4(a.data()) == load4(b.data()) && load4(a.data() + n - 4) == load4(b.data() + n - 4);
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

 private:
  struct Slot {
    std::string_view name;
    int value = -1;
  };
  static uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static uint32_t load4(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  // Length and (overlapping) loads of the first and last bytes: enough to spread names.
  static size_t hash(std::string_view name) {
    const size_t n = name.size();
    const char* p = name.data();
    uint64_t a, b;
    if (n >= 8) {
      a = load8(p);
      b = load8(p + n - 8);
    } else if (n >= 4) {
      a = load4(p);
      b = load4(p + n - 4);
    } else if (n > 0) {
      a = static_cast<uint8_t>(p[0]) | static_cast<uint64_t>(static_cast<uint8_t>(p[n / 2])) << 8;
      b = static_cast<uint8_t>(p[n - 1]);
    } else {
      a = b = 0;
    }
    const uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ (n * 0x165667B19E3779F9ull);
    return static_cast<size_t>(h ^ (h >> 29));
  }
  void grow();
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Field tables.

// Presence of a field.
//   Required:  keyed form: an absent key is "missing field"; positional: the element must exist.
//   Optional:  keyed form: an absent key leaves the field at its default (none); positional: the
//              element must exist (null there gives none).
//   Defaulted: an absent key or a missing trailing element takes the default.
// Null is never absence by itself: only a codec that accepts null (Opt) turns it into none.
enum class Presence : uint8_t { Required, Optional, Defaulted };

// When the writer leaves a field out.
enum class Omit : uint8_t { Never, WhenAbsent, WhenEmpty };

struct Field {
  std::string_view key;
  std::string_view alias;  // a second key accepted for the field on reading; empty for none
  Presence presence = Presence::Required;
  ReadStatus (*read)(Source&, void* record) = nullptr;
  // The unchecked CBOR form of `read` (see the header); nullptr: read through a CborSource.
  bool (*read_cbor)(cbor::Decoder&, void* record) = nullptr;
  void (*fill_default)(void* record) = nullptr;
  json::Value (*write)(const void* record) = nullptr;
  bool (*omit)(const void* record) = nullptr;  // nullptr: always written

  Field with_alias(std::string_view a) const {
    Field f = *this;
    f.alias = a;
    return f;
  }
  Field omit_if(bool (*pred)(const void*)) const {
    Field f = *this;
    f.omit = pred;
    return f;
  }
};

struct Table {
  Table(std::string_view type_name, std::vector<Field> fields);
  std::string_view name;
  std::vector<Field> fields;
  std::string expected;             // "struct X"
  std::string expected_positional;  // "struct X with N elements"
  // A record read only from an object (an array is the wrong kind of value).
  bool keyed_only = false;
  // Replaces the generic keyed reader (records whose keys are read in two passes).
  ReadStatus (*custom_keyed)(Source&, void* record) = nullptr;
  // Its unchecked CBOR form; without one, such records are read through a CborSource.
  bool (*custom_keyed_cbor)(cbor::Decoder&, void* record) = nullptr;

  // Position of the field that `key` names (key or alias), or -1. Keys usually arrive in
  // declared order: `hint` (the field after the last one matched) is tried first.
  int index_of(std::string_view key, int hint) const {
    if (hint >= 0 && static_cast<size_t>(hint) < fields.size() && KeyIndex::same_text(fields[hint].key, key))
      return hint;
    return keys_.find(key);
  }

 private:
  KeyIndex keys_;  // keys and aliases of `fields`, built by the constructor
};

// Reads a record through its dispatcher: object → keyed, array → positional, else invalid type.
ReadStatus read_record(Source& s, const Table& t, void* record);
ReadStatus read_keyed(Source& s, const Table& t, void* record);
ReadStatus read_positional(Source& s, const Table& t, void* record);
// Writes the fields of a record in declared order, leaving out what the table's rules omit.
json::Value write_record(const Table& t, const void* record);

// The CBOR bytes of write_record(t, record), appended to `out` without a value tree of the lists
// named in `lists`: the other members are made as one object, which `each` (when set) may edit in
// place, then encoded; a listed member's value is written by its callback, in declared order.
// Large records write their lists element by element this way, each element its own record.
struct StreamedMember {
  std::string_view key;
  std::function<void(std::string& out)> write;
};
void encode_record_cbor(std::string& out, const Table& t, const void* record, std::span<const StreamedMember> lists,
                        const std::function<void(json::Value&)>& each);
// An array head for `items`, then `write_one` for each.
template <class T, class F>
void encode_cbor_list(std::string& out, const std::vector<T>& items, const F& write_one) {
  cbor::append_head(out, 4, items.size());
  for (const T& item : items) write_one(out, item);
}

// The CBOR fast path (see the header): true with the record read, or false to give up.
bool read_record_cbor(cbor::Decoder& d, const Table& t, void* record);
// Reads one value with a checked reader over a CborSource at the decoder's position (and nesting
// depth), moving the decoder past it on success: the fast path's way through readers that have
// no fast form.
bool read_cbor_via_source(cbor::Decoder& d, ReadStatus (*read)(Source&, void* target), void* target);
bool read_enum_cbor(cbor::Decoder& d, size_t& variant, const KeyIndex& names, bool empty_object_is_unit);

// The capacity a list grows to when it is full at `size` elements after reading `consumed`
// bytes of its array, with `remaining` bytes of input left and `claimed` elements announced.
// Never past the announced count (no array holds more), at least double, and room for every
// element that the rest of the input could still hold at half the average size seen so far, so
// that a list announced honestly is allocated once instead of doubling its way there, while a
// hostile count is bounded by the bytes that remain rather than by the claim.
size_t list_growth(size_t size, uint64_t claimed, size_t consumed, size_t remaining);

// The table of R, found by argument-dependent lookup in R's namespace.
template <class R>
const Table& table_of() {
  return record_table(static_cast<const R*>(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Codecs: a value type's reader, writer and emptiness test.

ReadStatus read_string(Source& s, std::string& out, std::string_view expected = "a string");
ReadStatus read_bool(Source& s, bool& out);
ReadStatus read_unsigned(Source& s, uint64_t& out, uint64_t max, std::string_view expected);
ReadStatus read_signed(Source& s, int64_t& out, int64_t min, int64_t max, std::string_view expected);
ReadStatus read_float(Source& s, double& out, std::string_view expected);
// Reads an enumeration given as a string or a one-key object; `variant` gets the name's index.
// `empty_object_is_unit`: the one-key object's value may also be {} (relation kinds).
ReadStatus read_enum(Source& s, size_t& variant, std::span<const std::string_view> names,
                     bool empty_object_is_unit = false);
// Matches a name against the stored names: the index, or the unknown-variant message.
std::optional<size_t> variant_index(std::string_view name, std::span<const std::string_view> names);
// Reads a list: the value must be an array; each element through `elem`.
ReadStatus read_list_with(Source& s, size_t elem_size, void* list, void (*reserve)(void* list, size_t n),
                          ReadStatus (*elem)(Source& s, void* list));
// Reads a map whose values go through `value`; `insert` stores one entry.
ReadStatus read_map_with(Source& s, void* map, ReadStatus (*value)(Source&, void* map, std::string key));

// A list reserves room for all elements up front, but never for more than 1 MiB of elements.
inline constexpr size_t kListReserveBytes = size_t{1} << 20;

template <class V>
void grow_list(V& list, uint64_t claimed, size_t consumed, size_t remaining) {
  const size_t target = list_growth(list.size(), claimed, consumed, remaining);
  try {
    list.reserve(target);
  } catch (const std::bad_alloc&) {
    // The estimate may ask for more than the system grants; fall back to plain doubling.
    list.reserve(std::max<size_t>(list.size() * 2, 1));
  }
  // Filled from here on: past the elements moved in, the room is not yet written.
  os::advise_huge_pages(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(typename V::value_type));
}

struct Str {
  using T = std::string;
  static ReadStatus read(Source& s, T& out) { return read_string(s, out); }
  static bool fast_cbor(cbor::Decoder& d, T& out) {
    std::string_view v;
    if (!d.try_text(v)) return false;
    out.assign(v.data(), v.size());  // keeps the buffer of a reused record
    return true;
  }
  static json::Value write(const T& v) { return json::Value(v); }
  static bool empty(const T& v) { return v.empty(); }
};
struct Bool {
  using T = bool;
  static ReadStatus read(Source& s, T& out) { return read_bool(s, out); }
  static bool fast_cbor(cbor::Decoder& d, T& out) { return d.try_bool(out); }
  static json::Value write(T v) { return json::Value(v); }
  static bool empty(T v) { return !v; }
};
template <class Int, uint64_t Max, const char* Expected>
struct UIntCodec {
  using T = Int;
  static ReadStatus read(Source& s, T& out) {
    uint64_t v = 0;
    auto st = read_unsigned(s, v, Max, Expected);
    if (st) out = static_cast<T>(v);
    return st;
  }
  static bool fast_cbor(cbor::Decoder& d, T& out) {
    uint64_t v;
    if (!d.try_unsigned(v) || v > Max) return false;
    out = static_cast<T>(v);
    return true;
  }
  static json::Value write(T v) { return json::Value(static_cast<uint64_t>(v)); }
  static bool empty(T v) { return v == 0; }
};
template <class Int, int64_t Min, int64_t Max, const char* Expected>
struct SIntCodec {
  using T = Int;
  static ReadStatus read(Source& s, T& out) {
    int64_t v = 0;
    auto st = read_signed(s, v, Min, Max, Expected);
    if (st) out = static_cast<T>(v);
    return st;
  }
  static bool fast_cbor(cbor::Decoder& d, T& out) {
    bool negative = false;
    uint64_t u = 0;
    int64_t i = 0;
    if (!d.try_integer(negative, u, i)) return false;
    if (negative ? (i < Min || i > Max) : u > static_cast<uint64_t>(Max)) return false;
    out = static_cast<T>(negative ? i : static_cast<int64_t>(u));
    return true;
  }
  static json::Value write(T v) { return json::Value(static_cast<int64_t>(v)); }
  static bool empty(T v) { return v == 0; }
};
inline constexpr char kU8[] = "u8";
inline constexpr char kU32[] = "u32";
inline constexpr char kUsize[] = "usize";
inline constexpr char kU64[] = "u64";
inline constexpr char kI32[] = "i32";
inline constexpr char kI64[] = "i64";
inline constexpr char kF64[] = "f64";
using U8 = UIntCodec<uint8_t, 255, kU8>;
using U32 = UIntCodec<uint32_t, 4294967295ull, kU32>;
using Usize = UIntCodec<uint64_t, UINT64_MAX, kUsize>;
using U64 = UIntCodec<uint64_t, UINT64_MAX, kU64>;
using I32 = SIntCodec<int32_t, INT32_MIN, INT32_MAX, kI32>;
using I64 = SIntCodec<int64_t, INT64_MIN, INT64_MAX, kI64>;
// A float field: any number; integers are converted. NaN and the infinities are written as null.
struct F64 {
  using T = double;
  static ReadStatus read(Source& s, T& out) { return read_float(s, out, kF64); }
  static bool fast_cbor(cbor::Decoder& d, T& out) { return d.try_number(out); }
  static json::Value write(T v);
  static bool empty(T v) { return v == 0; }
};
// Any JSON value, kept whole (null included).
struct AnyValue {
  using T = json::Value;
  static ReadStatus read(Source& s, T& out) {
    auto v = s.take_value();
    if (!v) return Err(std::move(v).error());
    out = std::move(v).value();
    return ok_unit();
  }
  static bool fast_cbor(cbor::Decoder& d, T& out) {
    auto v = d.read_value();
    if (!v) return false;
    out = std::move(v).value();
    return true;
  }
  static json::Value write(const T& v) { return v; }
  static bool empty(const T& v) { return v.is_null(); }
};

// Optional T: null gives none, anything else is read as T.
template <class C>
struct Opt {
  using T = std::optional<typename C::T>;
  static ReadStatus read(Source& s, T& out) {
    auto k = s.peek();
    if (!k) return Err(std::move(k).error());
    if (*k == Kind::Null) {
      Scalar ignored;
      auto st = s.take_scalar(ignored);
      if (st) out.reset();
      return st;
    }
    typename C::T v{};
    auto st = C::read(s, v);
    if (st) out = std::move(v);
    return st;
  }
  static bool fast_cbor(cbor::Decoder& d, T& out) {
    if (d.try_null()) {
      out.reset();
      return true;
    }
    // A string read over a present one keeps its buffer; other values start afresh.
    if constexpr (std::is_same_v<C, Str>) {
      if (out) return C::fast_cbor(d, *out);
    }
    return C::fast_cbor(d, out.emplace());
  }
  static json::Value write(const T& v) { return v ? C::write(*v) : json::Value(nullptr); }
  static bool empty(const T& v) { return !v.has_value(); }
};

template <class C>
struct List {
  using T = std::vector<typename C::T>;
  static ReadStatus read(Source& s, T& out) {
    out.clear();
    return read_list_with(
        s, sizeof(typename C::T), &out, [](void* l, size_t n) { static_cast<T*>(l)->reserve(n); },
        [](Source& src, void* l) -> ReadStatus {
          auto& list = *static_cast<T*>(l);
          list.emplace_back();
          return C::read(src, list.back());
        });
  }
  static bool fast_cbor(cbor::Decoder& d, T& out) {
    out.clear();
    uint64_t n;
    if (!d.try_begin_array(n)) return false;
    const size_t start = d.offset();
    if (n) out.reserve(static_cast<size_t>(std::min<uint64_t>(n, kListReserveBytes / sizeof(typename C::T))));
    for (uint64_t k = 0; k < n; ++k) {
      if (out.size() == out.capacity()) grow_list(out, n, d.offset() - start, d.remaining());
      if (!C::fast_cbor(d, out.emplace_back())) return false;
    }
    d.end_container();
    return true;
  }
  static json::Value write(const T& v) {
    json::Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(C::write(e));
    return json::Value(std::move(a));
  }
  static bool empty(const T& v) { return v.empty(); }
};

// Map of string to T, held ordered by key bytes.
template <class C>
struct Map {
  using T = std::map<std::string, typename C::T>;
  static ReadStatus read(Source& s, T& out) {
    out.clear();
    return read_map_with(s, &out, [](Source& src, void* m, std::string key) -> ReadStatus {
      typename C::T v{};
      auto st = C::read(src, v);
      if (st) (*static_cast<T*>(m))[std::move(key)] = std::move(v);
      return st;
    });
  }
  static bool fast_cbor(cbor::Decoder& d, T& out) {
    out.clear();
    uint64_t n;
    if (!d.try_begin_map(n)) return false;
    for (uint64_t k = 0; k < n; ++k) {
      std::string_view key;
      if (!d.try_text(key)) return false;
      auto [it, fresh] = out.try_emplace(std::string(key));
      if (!fresh || !C::fast_cbor(d, it->second)) return false;  // a repeated key: the checked read
    }
    d.end_container();
    return true;
  }
  static json::Value write(const T& v) {
    json::Object o;
    o.reserve(v.size());
    for (const auto& [k, e] : v) o.set(k, C::write(e));
    return json::Value(std::move(o));
  }
  static bool empty(const T& v) { return v.empty(); }
};

// A nested record, through its dispatcher.
template <class R>
struct Rec {
  using T = R;
  static ReadStatus read(Source& s, T& out) { return read_record(s, table_of<R>(), &out); }
  static bool fast_cbor(cbor::Decoder& d, T& out) { return read_record_cbor(d, table_of<R>(), &out); }
  static json::Value write(const T& v) { return write_record(table_of<R>(), &v); }
  static bool empty(const T&) { return false; }
};

// A unit enumeration E (values 0..n-1 in declared order) with `enum_names(E{})` found by ADL.
template <class E, bool EmptyObjectIsUnit = false>
struct Enum {
  using T = E;
  static ReadStatus read(Source& s, T& out) {
    size_t v = 0;
    auto st = read_enum(s, v, enum_names(E{}), EmptyObjectIsUnit);
    if (st) out = static_cast<E>(v);
    return st;
  }
  static bool fast_cbor(cbor::Decoder& d, T& out) {
    static const KeyIndex index(enum_names(E{}));
    size_t v = 0;
    if (!read_enum_cbor(d, v, index, EmptyObjectIsUnit)) return false;
    out = static_cast<E>(v);
    return true;
  }
  static json::Value write(T v) { return json::Value(std::string(enum_names(E{})[static_cast<size_t>(v)])); }
  static bool empty(T) { return false; }
};

// ---------------------------------------------------------------------------------------------
// Field builders: `required<&R::member, Codec>("key")` and friends.

namespace detail {
template <class M>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
  using record = R;
  using type = T;
};
template <auto M>
using record_t = typename member_of<decltype(M)>::record;

template <auto M, class C>
ReadStatus read_member(Source& s, void* rec) {
  return C::read(s, static_cast<record_t<M>*>(rec)->*M);
}
template <auto M, class C>
json::Value write_member(const void* rec) {
  return C::write(static_cast<const record_t<M>*>(rec)->*M);
}
template <auto M, class C>
bool cbor_member(cbor::Decoder& d, void* rec) {
  return C::fast_cbor(d, static_cast<record_t<M>*>(rec)->*M);
}
template <auto M, class C>
bool member_empty(const void* rec) {
  return C::empty(static_cast<const record_t<M>*>(rec)->*M);
}
template <auto M>
void reset_member(void* rec) {
  auto& m = static_cast<record_t<M>*>(rec)->*M;
  m = std::remove_reference_t<decltype(m)>{};
}
template <auto M, class C>
Field make(std::string_view key, Presence p, Omit omit, void (*fill)(void*)) {
  static_assert(std::is_same_v<typename member_of<decltype(M)>::type, typename C::T>,
                "codec value type differs from the member type");
  Field f;
  f.key = key;
  f.presence = p;
  f.read = &read_member<M, C>;
  if constexpr (requires(cbor::Decoder & d, typename C::T & v) { C::fast_cbor(d, v); })
    f.read_cbor = &cbor_member<M, C>;
  f.fill_default = fill ? fill : &reset_member<M>;
  f.write = &write_member<M, C>;
  if (omit != Omit::Never) f.omit = &member_empty<M, C>;
  return f;
}
}  // namespace detail

template <auto M, class C>
Field required(std::string_view key, Omit omit = Omit::Never) {
  return detail::make<M, C>(key, Presence::Required, omit, nullptr);
}
// Optional: absent key gives none; the positional element must be present.
template <auto M, class C>
Field optional(std::string_view key, Omit omit = Omit::Never) {
  return detail::make<M, C>(key, Presence::Optional, omit, nullptr);
}
// Defaulted: absent key or missing trailing element gives the value-initialised member, or what
// `fill` stores.
template <auto M, class C>
Field defaulted(std::string_view key, Omit omit = Omit::Never, void (*fill)(void*) = nullptr) {
  return detail::make<M, C>(key, Presence::Defaulted, omit, fill);
}

// ---------------------------------------------------------------------------------------------
// Entry points over a value tree.

template <class R>
ReadResult<R> from_value(json::Value v) {
  ValueSource s(v);
  R r{};
  auto st = read_record(s, table_of<R>(), &r);
  if (!st) return Err(std::move(st).error());
  return r;
}
template <class R>
ReadResult<R> keyed_from_value(json::Value v) {
  if (!v.is_object()) return from_value<R>(std::move(v));
  ValueSource s(v);
  R r{};
  const Table& t = table_of<R>();
  auto st = t.custom_keyed ? t.custom_keyed(s, &r) : read_keyed(s, t, &r);
  if (!st) return Err(std::move(st).error());
  return r;
}
template <class R>
ReadResult<R> positional_from_value(json::Value v) {
  if (!v.is_array()) return from_value<R>(std::move(v));
  ValueSource s(v);
  R r{};
  auto st = read_record(s, table_of<R>(), &r);
  if (!st) return Err(std::move(st).error());
  return r;
}
// Any codec over a value tree (lists, maps, enumerations).
template <class C>
ReadResult<typename C::T> value_with(json::Value v) {
  ValueSource s(v);
  typename C::T out{};
  auto st = C::read(s, out);
  if (!st) return Err(std::move(st).error());
  return out;
}

}  // namespace vellix::records::read

// Declares the reader family of one record in its owning namespace:
//   deserialize_<name>_from_json_object, <name>_from_json_array, deserialize_<name>_from_json_value
#define VELLIX_RECORD_READERS(Type, name)                                                                            \
  inline ::vellix::records::read::ReadResult<Type> deserialize_##name##_from_json_object(::vellix::json::Object o) { \
    return ::vellix::records::read::keyed_from_value<Type>(::vellix::json::Value(std::move(o)));                     \
  }                                                                                                                  \
  inline ::vellix::records::read::ReadResult<Type> name##_from_json_array(::vellix::json::Array a) {                 \
    return ::vellix::records::read::positional_from_value<Type>(::vellix::json::Value(std::move(a)));                \
  }                                                                                                                  \
  inline ::vellix::records::read::ReadResult<Type> deserialize_##name##_from_json_value(::vellix::json::Value v) {   \
    return ::vellix::records::read::from_value<Type>(std::move(v));                                                  \
  }                                                                                                                  \
  inline ::vellix::json::Value name##_to_json_value(const Type& r) {                                                 \
    return ::vellix::records::read::write_record(::vellix::records::read::table_of<Type>(), &r);                     \
  }

// deserialize_<name>_list_from_json_array: a list of the record, each element through its dispatcher.
#define VELLIX_RECORD_LIST_READER(Type, name)                                                                      \
  inline ::vellix::records::read::ReadResult<std::vector<Type>> deserialize_##name##_list_from_json_array(         \
      ::vellix::json::Array a) {                                                                                   \
    return ::vellix::records::read::value_with<::vellix::records::read::List<::vellix::records::read::Rec<Type>>>( \
        ::vellix::json::Value(std::move(a)));                                                                      \
  }
