// json::Value: the in-memory JSON value tree every record passes through.
//
// Objects keep their members in insertion order; setting a key that is already present replaces
// its value in place (the member keeps its first position). Large objects get a hash index so
// lookups stay O(1). Integers are exact over the whole u64 and i64 ranges: a non-negative integer
// is always held as u64 and only negative ones as i64, so equal numbers compare equal whatever
// type they were built from. A float may carry the f32 tag, which makes the writers print the
// shortest digits that read back to the same single-precision value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vellix::json {

enum class Type : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

class Value;
struct Member;
using Array = std::vector<Value>;

class Object {
 public:
  Object();
  Object(const Object& other);
  Object(Object&&) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&&) noexcept;
  ~Object();

  // Defined after Member: clang instantiates the constexpr vector members where they are used,
  // which needs the complete element type.
  size_t size() const;
  bool empty() const;
  void reserve(size_t n);

  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();
  const Member& at_index(size_t i) const;
  Member& at_index(size_t i);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Inserts or replaces; a replaced member keeps its position. Returns the stored value.
  Value& set(std::string key, Value value);
  // Appends a member whose key the caller has just checked to be absent (with find) and returns
  // its value, null until the caller fills it. Lets decoders build members in place.
  Value& append_absent(std::string key);
  // The value under `key`, inserting null at the end when absent.
  Value& operator[](std::string_view key);
  // Removes the member, keeping the order of the others. Returns whether it was present.
  bool erase(std::string_view key);

  // Order-sensitive: the same members with the same values in the same order.
  friend bool operator==(const Object& a, const Object& b);

 private:
  struct Index;
  std::optional<size_t> position(std::string_view key) const;
  void index_new_member(size_t pos);
  void build_index();

  std::vector<Member> members_;
  std::unique_ptr<Index> index_;  // kept from 16 members on; lookups never build it
};

// The type tests and checked number conversions every read-side node shares (Value, and the
// read-only document's nodes). Node gives type(), as_u64(), as_i64() and as_f64().
template <class Node>
class NodeTests {
 public:
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_u64() const { return type() == Type::U64; }
  bool is_i64() const { return type() == Type::I64; }
  bool is_integer() const { return is_u64() || is_i64(); }
  bool is_f64() const { return type() == Type::F64; }
  bool is_number() const { return is_integer() || is_f64(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Checked conversions: nullopt when the value is not a number of that range.
  std::optional<uint64_t> to_u64() const {
    if (is_u64()) return node().as_u64();
    return std::nullopt;
  }
  std::optional<int64_t> to_i64() const {
    if (is_i64()) return node().as_i64();
    if (is_u64() && node().as_u64() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(node().as_u64());
    return std::nullopt;
  }
  // Any number as a double (integers rounded).
  std::optional<double> to_f64() const {
    if (is_f64()) return node().as_f64();
    if (is_u64()) return static_cast<double>(node().as_u64());
    if (is_i64()) return static_cast<double>(node().as_i64());
    return std::nullopt;
  }

 private:
  const Node& node() const { return static_cast<const Node&>(*this); }
  Type type() const { return node().type(); }
};

class Value : public NodeTests<Value> {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int n) { set_signed(n); }
  Value(long n) { set_signed(n); }
  Value(long long n) { set_signed(n); }
  Value(unsigned n) : v_(static_cast<uint64_t>(n)) {}
  Value(unsigned long n) : v_(static_cast<uint64_t>(n)) {}
  Value(unsigned long long n) : v_(static_cast<uint64_t>(n)) {}
  Value(double d) : v_(Float{d, false, nullptr}) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  // A single-precision float: printed with the shortest digits of its f32 value.
  static Value f32(float f) {
    Value v;
    v.v_ = Float{static_cast<double>(f), true, nullptr};
    return v;
  }
  // A float that keeps the text it was read from: the writers print `lexeme` unchanged (the
  // CBOR form holds only the number). The JSON reader makes these on request, for callers that
  // must echo a number exactly as received.
  static Value float_with_lexeme(double d, std::string lexeme) {
    Value v;
    v.v_ = Float{d, false, std::make_shared<const std::string>(std::move(lexeme))};
    return v;
  }
  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_f32() const { return is_f64() && std::get<Float>(v_).f32; }

  // Unchecked accessors: the caller has tested the type.
  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_u64() const { return std::get<uint64_t>(v_); }
  int64_t as_i64() const { return std::get<int64_t>(v_); }
  double as_f64() const { return std::get<Float>(v_).v; }
  // The source text of a float made by float_with_lexeme; nullptr for every other value.
  const std::string* number_lexeme() const {
    const Float* f = std::get_if<Float>(&v_);
    return f && f->lexeme ? f->lexeme.get() : nullptr;
  }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Member lookup on an object; nullptr when this is not an object or the key is absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  friend bool operator==(const Value& a, const Value& b);

 private:
  void set_signed(int64_t n) {
    if (n < 0)
      v_ = n;
    else
      v_ = static_cast<uint64_t>(n);
  }

  // The f32 tag and the optional lexeme live beside the double so that they take no room of
  // their own: a Value is 40 bytes, which matters for trees of millions of nodes. Equality
  // compares the number only.
  struct Float {
    double v;
    bool f32;
    std::shared_ptr<const std::string> lexeme;  // shared: copies of a tree share the text
    friend bool operator==(const Float& a, const Float& b) { return a.v == b.v; }
  };
  std::variant<std::monostate, bool, uint64_t, int64_t, Float, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
};

inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline void Object::reserve(size_t n) { members_.reserve(n); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }
inline std::vector<Member>::iterator Object::begin() { return members_.begin(); }
inline std::vector<Member>::iterator Object::end() { return members_.end(); }
inline const Member& Object::at_index(size_t i) const { return members_[i]; }
inline Member& Object::at_index(size_t i) { return members_[i]; }

// An array of the given strings, in order.
Value string_array(const std::vector<std::string>& items);

}  // namespace vellix::json
