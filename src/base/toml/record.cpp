/*
 * Fills caller-supplied records from a parsed TOML node tree, driven by the field tables the
 * header describes. read_record picks the keyed or the positional walk, which hands each value to
 * its field's read function; for a nested record that function comes back to read_record. A
 * failure travels up the same path: the walkers add a byte range where none is set, and the keyed
 * ones put their key in front of the key list. Records are written in place, so after an error a
 * record may be partly filled. The last functions turn an error into a one-line warning.
 */
#include "base/toml/record.hpp"

#include <fmt/format.h>

#include "base/records/read.hpp"

namespace vellix::toml::record {

namespace msg = records::read::messages;

// Leaves the range and the keys unset, so the walkers can tell an error without a place from one
// that already points at its value.
TomlReadError error(std::string message) {
  TomlReadError e;
  e.message = std::move(message);
  return e;
}

// A node may have no range, as the root table does; the error then stays without one and an outer
// walker may still supply it.
TomlReadError error_at(const Node& n, std::string message) {
  TomlReadError e = error(std::move(message));
  e.position = n.span();
  return e;
}

std::string found(const Node& n) {
  switch (n.kind()) {
    case Kind::String: return msg::found_string(*n.as_string());
    case Kind::Integer: return msg::found_signed(*n.as_integer());
    case Kind::Float: return msg::found_float(*n.as_float());
    case Kind::Boolean: return msg::found_bool(*n.as_bool());
    case Kind::Array:
    case Kind::ArrayOfTables: return std::string(msg::kFoundSequence);
    // Date-times and both table forms end up here.
    default: return std::string(msg::kFoundMap);
  }
}

TomlReadError invalid_type(const Node& n, std::string_view expected) {
  return error_at(n, msg::invalid_type(found(n), expected));
}

namespace {

// An error that surfaced through `n` without a place of its own takes the place of `n`.
TomlReadError placed(TomlReadError e, const Node& n) {
  // A range set further down is narrower than that of `n`, so it wins.
  if (!e.position) e.position = n.span();
  return e;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables

Table::Table(std::string_view type_name, std::vector<Field> f)
    : name(type_name),
      fields(std::move(f)),
      expected(msg::expected_struct(type_name)),
      expected_positional(msg::expected_struct_with(type_name, fields.size())) {}

// The past-the-end result is what read_keyed tests to skip a key. If two fields had the same key,
// the first would take the value and the second would count as absent.
size_t Table::index_of(std::string_view key) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].key == key) return i;
  return fields.size();
}

ReadStatus read_record(const Node& value, const Table& t, void* record) {
  ReadStatus st = ok_unit();
  if (value.is_table() || value.is_datetime()) {
    st = read_keyed(value, t, record);
  } else if (value.is_array()) {
    st = read_positional(value, t, record);
  } else {
    return Err(invalid_type(value, t.expected));
  }
  // Covers errors about the record as a whole, such as a missing field, which are raised without a
  // range.
  if (!st) return Err(placed(std::move(st).error(), value));
  return st;
}

ReadStatus read_keyed(const Node& table, const Table& t, void* record) {
  // Small records: a bitmask of seen fields avoids an allocation per record.
  std::vector<bool> seen_big;
  // Bit i stands for field i. Sixty-four fields just fit; above that the vector takes over,
  // because shifting a 64-bit value by 64 or more is undefined.
  uint64_t seen = 0;
  const size_t n = t.fields.size();
  if (n > 64) seen_big.assign(n, false);
  // A date-time has no entries, so it reads like a table without keys.
  for (const Entry& entry : table.entries()) {
    size_t i = t.index_of(entry.key);
    if (i == n) continue;
    const Field& f = t.fields[i];
    auto st = f.read(*entry.value, record);
    if (!st) {
      TomlReadError e = std::move(st).error();
      if (!e.position) {
        e.position = entry.value->span();
        if (!e.position) e.position = entry.key_span;
      }
      // Keys are added on the way out, so for a fault at `b` inside table `a` the list is first
      // `b`, then `a`, `b`.
      e.keys.insert(e.keys.begin(), std::string(entry.key));
      return Err(std::move(e));
    }
    if (n > 64)
      seen_big[i] = true;
    else
      seen |= uint64_t{1} << i;
  }
  // Runs after the whole table was walked, so a faulty value is reported ahead of a missing key.
  // Among missing required fields the first in declaration order is named.
  for (size_t i = 0; i < n; ++i) {
    bool was_seen = n > 64 ? bool(seen_big[i]) : ((seen >> i) & 1) != 0;
    if (was_seen) continue;
    const Field& f = t.fields[i];
    if (f.presence == Presence::Required) return Err(error(msg::missing_field(f.key)));
    f.fill_default(record);
  }
  return ok_unit();
}

ReadStatus read_positional(const Node& array, const Table& t, void* record) {
  auto items = array.items();
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const Field& f = t.fields[i];
    if (i < items.size()) {
      auto st = f.read(*items[i], record);
      if (!st) return Err(placed(std::move(st).error(), *items[i]));
      continue;
    }
    // The reported length is the index that found no value: with three required fields and one
    // item the loop stops at i = 1.
    if (f.presence != Presence::Defaulted) return Err(error(msg::invalid_length(i, t.expected_positional)));
    f.fill_default(record);
  }
  return ok_unit();
}

// ---------------------------------------------------------------------------------------------
// Codecs

ReadStatus read_string(const Node& n, std::string& out) {
  auto s = n.as_string();
  if (!s) return Err(invalid_type(n, "a string"));
  // Copies the bytes, so the record does not depend on the document's storage.
  out.assign(*s);
  return ok_unit();
}

ReadStatus read_bool(const Node& n, bool& out) {
  auto b = n.as_bool();
  if (!b) return Err(invalid_type(n, "a boolean"));
  out = *b;
  return ok_unit();
}

ReadStatus read_unsigned(const Node& n, uint64_t& out, uint64_t max, std::string_view expected) {
  auto i = n.as_integer();
  if (!i) return Err(invalid_type(n, expected));
  // The sign is tested before the cast, which would turn a negative number into a huge unsigned
  // one.
  if (*i < 0 || static_cast<uint64_t>(*i) > max)
    return Err(error_at(n, msg::invalid_value(msg::found_signed(*i), expected)));
  out = static_cast<uint64_t>(*i);
  return ok_unit();
}

// `variant` may already be set when a check on the table's value fails, so it counts only on
// success, which is how Enum::read uses it.
ReadStatus read_enum(const Node& n, size_t& variant, std::span<const std::string_view> names) {
  auto by_name = [&](std::string_view name, const Node* at, std::optional<Span> key_span) -> ReadStatus {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        variant = i;
        return ok_unit();
      }
    }
    TomlReadError e = error(msg::unknown_variant(name, names));
    // A string is marked as a whole; in the table form the mark goes on the key that holds the
    // name.
    e.position = at ? at->span() : key_span;
    return Err(std::move(e));
  };
  if (auto s = n.as_string()) return by_name(*s, &n, std::nullopt);
  if (!n.is_table()) return Err(error_at(n, "wanted string or table"));
  if (n.kind() == Kind::InlineTable && n.entries().size() != 1) {
    return Err(error_at(n, n.entries().empty() ? "wanted exactly 1 element, found 0 elements"
                                               : "wanted exactly 1 element, more than 1 element"));
  }
  if (n.entries().empty()) return Err(error_at(n, "expected table with exactly 1 entry, found empty table"));
  const Entry& first = n.entries().front();
  if (auto st = by_name(first.key, nullptr, first.key_span); !st) return st;
  const Node& v = *first.value;
  if (v.is_table()) {
    // An empty table and an empty array both mean no payload, so `{ fast = {} }` and `{ fast = []
    // }` name the same variant.
    if (v.size() != 0) return Err(error_at(v, "expected empty table"));
  } else if (v.is_array()) {
    if (v.size() != 0) return Err(error_at(v, "expected empty array"));
  } else {
    return Err(error_at(v, fmt::format("expected table, found {}", v.type_word())));
  }
  return ok_unit();
}

// The list travels as an untyped pointer with two callbacks, so one loop serves every List<C>. On
// an element error the elements read so far, and the failed one, stay in the list.
ReadStatus read_list_with(const Node& n, void* list, void (*reserve)(void*, size_t),
                          ReadStatus (*elem)(const Node&, void*)) {
  if (!n.is_array()) return Err(invalid_type(n, "a sequence"));
  reserve(list, n.items().size());
  for (const Node* e : n.items()) {
    auto st = elem(*e, list);
    if (!st) return Err(placed(std::move(st).error(), *e));
  }
  return ok_unit();
}

ReadStatus StrMap::read(const Node& n, T& out) {
  if (!n.is_table()) return Err(invalid_type(n, "a map"));
  // Cleared after the kind check, so a value that is not a table leaves `out` as it was.
  out.clear();
  for (const Entry& entry : n.entries()) {
    std::string v;
    if (auto st = read_string(*entry.value, v); !st) {
      TomlReadError e = std::move(st).error();
      e.keys.insert(e.keys.begin(), std::string(entry.key));
      return Err(std::move(e));
    }
    out.emplace(std::string(entry.key), std::move(v));
  }
  return ok_unit();
}

// ---------------------------------------------------------------------------------------------

TomlReadError with_text(TomlReadError e, const Document& doc) {
  // The text is held by shared pointer, so the error can outlive `doc`.
  e.text = doc.shared_text();
  return e;
}

std::string fallback_warning(std::string_view path, const TomlReadError& e) {
  std::string message = e.message;
  // Parser messages can put their "expected ..." part on a second line; joining the parts with ";
  // " keeps the warning on one line.
  for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at))
    message.replace(at, 1, "; ");
  std::string place;
  // A place needs both a range and the text. Without them the key path, if there is one, tells
  // where the fault is.
  if (auto where = e.place()) {
    place = fmt::format(" (line {}, column {})", where->line, where->column);
  } else if (!e.keys.empty()) {
    std::string keys;
    for (const std::string& k : e.keys) keys += (keys.empty() ? "" : ".") + k;
    place = fmt::format(" (in `{}`)", keys);
  }
  return fmt::format("warning: {}: {}{}; using defaults", path, message, place);
}

void warn_fallback(std::ostream& err, std::string_view path, const TomlReadError& e) {
  err << fallback_warning(path, e) << '\n';
}

}  // namespace vellix::toml::record
