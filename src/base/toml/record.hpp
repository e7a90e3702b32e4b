// toml::record: the reading rules shared by every typed reader of a TOML document.
//
// A record type R declares one field table (`toml_record_table(const R*)`, found by argument-
// dependent lookup in R's namespace): its name, and per field the key, presence, value codec and
// default. From that table come the keyed form (a table or inline table), the positional form
// (an array, or an array of tables, read in declaration order) and the dispatcher between them,
// with the rules every TOML reader of the system follows:
//   - keys match exactly; a key that names no field is skipped with its value, unexamined;
//   - no value is converted from one TOML type to another; a date-time counts as a map, and in
//     the place of a record reads as a table without keys;
//   - positional values past the last field are ignored;
//   - the first error ends the read. It carries the key path down to the fault (array positions
//     add nothing) and the byte range of the faulty value; an error raised without a range takes
//     that of the value it surfaced through (a missing field: its table).
// The message templates are those of records::read::messages, so stored-record readers and
// TOML readers word their faults alike. (The TOML side keeps its own tables and walker because
// it must track key paths and ranges, ignore extra positional values and word enumeration faults
// by TOML's own forms; unifying the two walkers is left open.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/records/read.hpp"
#include "base/result.hpp"
#include "base/toml/toml.hpp"

namespace vellix::toml::record {

template <class T>
using ReadResult = Result<T, TomlReadError>;
using ReadStatus = Status<TomlReadError>;

// ---------------------------------------------------------------------------------------------
// Errors

// An error without a range yet (it takes one from the value it surfaces through).
TomlReadError error(std::string message);
// An error at the place of `n`.
TomlReadError error_at(const Node& n, std::string message);
// How a found value is written in messages: "string \"a\"", "integer `3`", "floating point
// `1.0`", "boolean `true`", "sequence", "map" (tables and date-times).
std::string found(const Node& n);
// "invalid type: <found>, expected <expected>" at the place of `n`.
TomlReadError invalid_type(const Node& n, std::string_view expected);

// ---------------------------------------------------------------------------------------------
// Field tables

// Required: the key must be given (positional: the value must be present).
// Optional: an absent key leaves no value; positional: the value must be present.
// Defaulted: an absent key or a position past the end of the array takes the default.
enum class Presence : uint8_t { Required, Optional, Defaulted };

struct Field {
  std::string_view key;
  Presence presence = Presence::Required;
  ReadStatus (*read)(const Node& value, void* record) = nullptr;
  void (*fill_default)(void* record) = nullptr;
};

struct Table {
  Table(std::string_view type_name, std::vector<Field> fields);
  std::string_view name;
  std::vector<Field> fields;
  std::string expected;             // "struct X"
  std::string expected_positional;  // "struct X with N elements"
  // Position of the field that `key` names, or fields.size() (skip).
  size_t index_of(std::string_view key) const;
};

// The dispatcher: table → keyed, array → positional, date-time → keyed without keys, any other
// value → invalid type "struct X".
ReadStatus read_record(const Node& value, const Table& t, void* record);
ReadStatus read_keyed(const Node& table, const Table& t, void* record);
ReadStatus read_positional(const Node& array, const Table& t, void* record);

template <class R>
const Table& table_of() {
  return toml_record_table(static_cast<const R*>(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Codecs: a value type's reader.

ReadStatus read_string(const Node& n, std::string& out);
ReadStatus read_bool(const Node& n, bool& out);
ReadStatus read_unsigned(const Node& n, uint64_t& out, uint64_t max, std::string_view expected);
// An enumeration: a value name as a string, or a one-entry table whose key is the name and whose
// value is empty. `variant` gets the name's position in `names`.
ReadStatus read_enum(const Node& n, size_t& variant, std::span<const std::string_view> names);
// Walks an array, calling `elem` per element; element errors take the element's place.
ReadStatus read_list_with(const Node& n, void* list, void (*reserve)(void*, size_t),
                          ReadStatus (*elem)(const Node&, void*));

struct Str {
  using T = std::string;
  static ReadStatus read(const Node& n, T& out) { return read_string(n, out); }
};
struct Bool {
  using T = bool;
  static ReadStatus read(const Node& n, T& out) { return read_bool(n, out); }
};
template <class Int, uint64_t Max, const char* Expected>
struct UInt {
  using T = Int;
  static ReadStatus read(const Node& n, T& out) {
    uint64_t v = 0;
    auto st = read_unsigned(n, v, Max, Expected);
    if (st) out = static_cast<T>(v);
    return st;
  }
};
inline constexpr char kU32[] = "u32";
inline constexpr char kCount[] = "u64";
using U32 = UInt<uint32_t, 4294967295ull, kU32>;
// A count: every non-negative TOML integer.
using Count = UInt<uint64_t, 9223372036854775807ull, kCount>;

// A present value of C (TOML has no null: a given key is always a value).
template <class C>
struct Opt {
  using T = std::optional<typename C::T>;
  static ReadStatus read(const Node& n, T& out) {
    typename C::T v{};
    auto st = C::read(n, v);
    if (st) out = std::move(v);
    return st;
  }
};

template <class C>
struct List {
  using T = std::vector<typename C::T>;
  static ReadStatus read(const Node& n, T& out) {
    out.clear();
    return read_list_with(
        n, &out, [](void* l, size_t k) { static_cast<T*>(l)->reserve(k); },
        [](const Node& e, void* l) -> ReadStatus {
          auto& list = *static_cast<T*>(l);
          list.emplace_back();
          return C::read(e, list.back());
        });
  }
};

// A table or inline table whose values are all strings; keys as written.
struct StrMap {
  using T = std::map<std::string, std::string>;
  static ReadStatus read(const Node& n, T& out);
};

template <class R>
struct Rec {
  using T = R;
  static ReadStatus read(const Node& n, T& out) { return read_record(n, table_of<R>(), &out); }
};

// A unit enumeration E (values 0..n-1 in declared order) with `enum_names(E{})` found by ADL.
template <class E>
struct Enum {
  using T = E;
  static ReadStatus read(const Node& n, T& out) {
    size_t v = 0;
    auto st = read_enum(n, v, enum_names(E{}));
    if (st) out = static_cast<E>(v);
    return st;
  }
};

// ---------------------------------------------------------------------------------------------
// Field builders: `required<&R::member, Codec>("key")` and friends.

namespace detail {
// Member plumbing shared with the stored-record framework.
using records::read::detail::member_of;
using records::read::detail::record_t;
using records::read::detail::reset_member;

template <auto M, class C>
ReadStatus read_member(const Node& n, void* rec) {
  return C::read(n, static_cast<record_t<M>*>(rec)->*M);
}
template <auto M, class C>
Field make(std::string_view key, Presence p, void (*fill)(void*)) {
  static_assert(std::is_same_v<typename member_of<decltype(M)>::type, typename C::T>,
                "codec value type differs from the member type");
  return Field{key, p, &read_member<M, C>, fill ? fill : &reset_member<M>};
}
}  // namespace detail

template <auto M, class C>
Field required(std::string_view key) {
  return detail::make<M, C>(key, Presence::Required, nullptr);
}
template <auto M, class C>
Field optional(std::string_view key) {
  return detail::make<M, C>(key, Presence::Optional, nullptr);
}
// The default is the value-initialised member, or what `fill` stores.
template <auto M, class C>
Field defaulted(std::string_view key, void (*fill)(void*) = nullptr) {
  return detail::make<M, C>(key, Presence::Defaulted, fill);
}

// ---------------------------------------------------------------------------------------------
// Entry points

// The whole text of one document, read into R from its top-level table. Errors carry the text.
template <class R>
ReadResult<R> from_toml_str(std::string_view text);
template <class R>
ReadResult<R> from_toml_value(const Node& n) {
  R r{};
  if (auto st = read_record(n, table_of<R>(), &r); !st) return Err(std::move(st).error());
  return r;
}
// The keyed form; a value of another kind goes through the dispatcher.
template <class R>
ReadResult<R> from_toml_table(const Node& n) {
  if (!n.is_table()) return from_toml_value<R>(n);
  R r{};
  if (auto st = read_keyed(n, table_of<R>(), &r); !st) return Err(std::move(st).error());
  return r;
}
// The positional form; a value of another kind goes through the dispatcher.
template <class R>
ReadResult<R> from_toml_array(const Node& n) {
  if (!n.is_array()) return from_toml_value<R>(n);
  R r{};
  if (auto st = read_positional(n, table_of<R>(), &r); !st) return Err(std::move(st).error());
  return r;
}
template <class C>
ReadResult<typename C::T> with(const Node& n) {
  typename C::T out{};
  if (auto st = C::read(n, out); !st) return Err(std::move(st).error());
  return out;
}

// Gives an error read from `doc` the document's text, so that its text form shows the line.
TomlReadError with_text(TomlReadError e, const Document& doc);

template <class R>
ReadResult<R> from_toml_str(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return Err(std::move(doc).error());
  auto r = from_toml_table<R>(doc->root());
  if (!r) return Err(with_text(std::move(r).error(), *doc));
  return r;
}

// ---------------------------------------------------------------------------------------------
// Loaders that fall back to defaults when a document fails to read

// The one warning line (without the newline) such a loader prints on standard error, naming the
// file and the error: "warning: {path}: {message} (line L, column C); using defaults".
std::string fallback_warning(std::string_view path, const TomlReadError& e);
// Writes fallback_warning and a newline to `err`.
void warn_fallback(std::ostream& err, std::string_view path, const TomlReadError& e);

}  // namespace vellix::toml::record

// Declares the TOML reader family of one record in its owning namespace:
// deserialize_<name>_from_toml_value, _from_toml_table and _from_toml_array.
#define VELLIX_TOML_RECORD_READERS(Type, name)                                          \
  inline ::vellix::toml::record::ReadResult<Type> deserialize_##name##_from_toml_value( \
      const ::vellix::toml::Node& n) {                                                  \
    return ::vellix::toml::record::from_toml_value<Type>(n);                            \
  }                                                                                     \
  inline ::vellix::toml::record::ReadResult<Type> deserialize_##name##_from_toml_table( \
      const ::vellix::toml::Node& n) {                                                  \
    return ::vellix::toml::record::from_toml_table<Type>(n);                            \
  }                                                                                     \
  inline ::vellix::toml::record::ReadResult<Type> deserialize_##name##_from_toml_array( \
      const ::vellix::toml::Node& n) {                                                  \
    return ::vellix::toml::record::from_toml_array<Type>(n);                            \
  }

// deserialize_<name>_list_from_toml_array: a list of the record, each element dispatched.
#define VELLIX_TOML_RECORD_LIST_READER(Type, name)                                                           \
  inline ::vellix::toml::record::ReadResult<std::vector<Type>> deserialize_##name##_list_from_toml_array(    \
      const ::vellix::toml::Node& n) {                                                                       \
    return ::vellix::toml::record::with<::vellix::toml::record::List<::vellix::toml::record::Rec<Type>>>(n); \
  }

// deserialize_<name>_from_toml_str: a whole document of the record.
#define VELLIX_TOML_DOCUMENT_READER(Type, name)                                                               \
  inline ::vellix::toml::record::ReadResult<Type> deserialize_##name##_from_toml_str(std::string_view text) { \
    return ::vellix::toml::record::from_toml_str<Type>(text);                                                 \
  }
