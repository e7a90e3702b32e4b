// records::read — the field-table framework (its CBOR fast path is in cbor_source.cpp; see read.hpp).
#include "base/records/read.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/json/read.hpp"

namespace vellix::records::read {

// ---------------------------------------------------------------------------------------------
namespace messages {

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
// Used when the kind itself does not fit, such as a map where a boolean belongs; invalid_value is
// for a fitting kind whose content does not, such as 256 for a u8.
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(uint64_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string variant_list(std::span<const std::string_view> v) {
  switch (v.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", v[0]);
    case 2: return fmt::format("`{}` or `{}`", v[0], v[1]);
    default: {
      std::string out = "one of ";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += v[i];
        out += '`';
      }
      return out;
    }
  }
}
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  return fmt::format("unknown variant `{}`, expected {}", name, variant_list(variants));
}
std::string expected_struct(std::string_view type_name) { return fmt::format("struct {}", type_name); }
// Only a count of exactly 1 takes the singular; 0 gives "with 0 elements".
std::string expected_struct_with(std::string_view type_name, size_t fields) {
  return fmt::format("struct {} with {} element{}", type_name, fields, fields == 1 ? "" : "s");
}

std::string found_null() { return "null"; }
std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(uint64_t n) { return fmt::format("integer `{}`", n); }
std::string found_signed(int64_t n) { return fmt::format("integer `{}`", n); }
std::string found_float(double f) { return json::describe(json::Value(f)); }
std::string found_string(std::string_view s) { return json::describe(json::Value(s)); }

}  // namespace messages

std::string describe(const Scalar& v) {
  switch (v.kind) {
    case Kind::Null: return messages::found_null();
    case Kind::Bool: return messages::found_bool(v.b);
    case Kind::U64: return messages::found_unsigned(v.u);
    case Kind::I64: return messages::found_signed(v.i);
    case Kind::F64: return messages::found_float(v.f);
    case Kind::String: return messages::found_string(v.s);
    case Kind::Array: return std::string(messages::kFoundSequence);
    case Kind::Object: return std::string(messages::kFoundMap);
  }
  // The switch returns for each Kind, so this line serves only a number outside the enumerators,
  // which the casts from json types in ValueSource do not rule out by themselves.
  return {};
}

// ---------------------------------------------------------------------------------------------
// Source defaults.

ReadError Source::enum_not_single_key() {
  return error(messages::invalid_value(messages::kFoundMap, messages::kSingleKeyMap));
}
ReadError Source::enum_wrong_kind(Kind found) { return invalid_type_here(*this, found, "string or map"); }

// The depth is tested before it is raised, so a refused enter leaves depth_ unchanged and Nest
// makes no matching leave. With a limit of 1024, the container that finds depth_ at 1023 is
// admitted and the next one inside it is refused.
ReadStatus Source::enter() {
  if (depth_ >= depth_limit_) return Err(error(std::string(messages::kRecursionLimit)));
  ++depth_;
  return ok_unit();
}

// A scalar is consumed because its value appears in the message. An array or object is only named
// and stays unread, so the cursor has not passed it. If taking the scalar fails, that error is
// returned in place of the type error.
ReadError invalid_type_here(Source& s, Kind found, std::string_view expected) {
  if (is_scalar(found)) {
    Scalar v;
    auto st = s.take_scalar(v);
    if (!st) return std::move(st).error();
    return s.value_error(messages::invalid_type(describe(v), expected));
  }
  return s.value_error(
      messages::invalid_type(found == Kind::Array ? messages::kFoundSequence : messages::kFoundMap, expected));
}

// ---------------------------------------------------------------------------------------------
// ValueSource.

ReadResult<Kind> ValueSource::peek() { return static_cast<Kind>(cur_->type()); }

ReadStatus ValueSource::take_scalar(Scalar& out) {
  out.kind = static_cast<Kind>(cur_->type());
  switch (out.kind) {
    case Kind::Bool: out.b = cur_->as_bool(); break;
    case Kind::U64: out.u = cur_->as_u64(); break;
    case Kind::I64: out.i = cur_->as_i64(); break;
    case Kind::F64: out.f = cur_->as_f64(); break;
    // The text is moved out of the tree, so a string can be taken from a given node only once.
    case Kind::String: out.s = std::move(cur_->as_string()); break;
    default: break;
  }
  return ok_unit();
}

ReadStatus ValueSource::begin_array(std::optional<size_t>& size) {
  size = cur_->as_array().size();
  // The frame starts before the first element and cur_ still points at the container; next_element
  // or next_key must run before a value is read.
  stack_.push_back({cur_, 0});
  return ok_unit();
}

ReadStatus ValueSource::begin_object(std::optional<size_t>& size) {
  size = cur_->as_object().size();
  stack_.push_back({cur_, 0});
  return ok_unit();
}

ReadResult<bool> ValueSource::next_element() {
  Frame& f = stack_.back();
  auto& a = f.container->as_array();
  if (f.next < a.size()) {
    cur_ = &a[f.next++];
    return true;
  }
  // Popping pairs with the push in begin_array and makes the enclosing container current again.
  // The cursor cur_ is not moved back, so the next read has to follow a next_element or next_key
  // on that outer container.
  stack_.pop_back();
  return false;
}

ReadResult<std::optional<std::string_view>> ValueSource::next_key() {
  Frame& f = stack_.back();
  auto& o = f.container->as_object();
  if (f.next < o.size()) {
    json::Member& m = o.at_index(f.next++);
    cur_ = &m.value;
    // The key is a view into the tree's own member, not a copy.
    return std::optional<std::string_view>(m.key);
  }
  stack_.pop_back();
  return std::optional<std::string_view>();
}

// The node stays in its container after the move, so the sizes and indexes held by the frames
// still hold.
ReadResult<json::Value> ValueSource::take_value() { return std::move(*cur_); }

ReadError ValueSource::too_many_elements() {
  // This needs the array's frame still on the stack, which is so after next_element has returned
  // true. The length is that of the whole array: five elements for a record of two fields give
  // "invalid length 5".
  return error(messages::invalid_length(stack_.back().container->as_array().size(), messages::kFewerElements));
}

// ---------------------------------------------------------------------------------------------
// Scalars.

namespace {

ReadStatus wrong_kind(Source& s, Kind k, std::string_view expected) { return Err(invalid_type_here(s, k, expected)); }

}  // namespace

ReadStatus read_string(Source& s, std::string& out, std::string_view expected) {
  auto k = s.peek();
  if (!k) return Err(std::move(k).error());
  if (*k != Kind::String) return wrong_kind(s, *k, expected);
  Scalar v;
  auto st = s.take_scalar(v);
  // The target is written only on success, so a failed read leaves the caller's string as it was.
  // The other scalar readers keep the same rule.
  if (st) out = std::move(v.s);
  return st;
}

ReadStatus read_bool(Source& s, bool& out) {
  auto k = s.peek();
  if (!k) return Err(std::move(k).error());
  if (*k != Kind::Bool) return wrong_kind(s, *k, "a boolean");
  Scalar v;
  auto st = s.take_scalar(v);
  if (st) out = v.b;
  return st;
}

ReadStatus read_unsigned(Source& s, uint64_t& out, uint64_t max, std::string_view expected) {
  auto k = s.peek();
  if (!k) return Err(std::move(k).error());
  // Both integer kinds pass here so that a signed one is reported as an invalid value with its
  // number, not as an invalid type.
  if (*k != Kind::U64 && *k != Kind::I64) return wrong_kind(s, *k, expected);
  Scalar v;
  auto st = s.take_scalar(v);
  if (!st) return st;
  // A signed scalar is refused whatever its number, so a source has to deliver integers meant for
  // unsigned fields as U64.
  if (v.kind == Kind::I64) return Err(s.value_error(messages::invalid_value(messages::found_signed(v.i), expected)));
  if (v.u > max) return Err(s.value_error(messages::invalid_value(messages::found_unsigned(v.u), expected)));
  out = v.u;
  return ok_unit();
}

ReadStatus read_signed(Source& s, int64_t& out, int64_t min, int64_t max, std::string_view expected) {
  auto k = s.peek();
  if (!k) return Err(std::move(k).error());
  if (*k != Kind::U64 && *k != Kind::I64) return wrong_kind(s, *k, expected);
  Scalar v;
  auto st = s.take_scalar(v);
  if (!st) return st;
  // An unsigned scalar is compared with max alone, so min must not be above zero and max must not
  // be negative. For i32, 2147483647 is accepted and 2147483648 is an invalid value; comparing as
  // uint64_t keeps numbers above INT64_MAX from wrapping to negative ones.
  if (v.kind == Kind::U64) {
    if (v.u > static_cast<uint64_t>(max)) {
      return Err(s.value_error(messages::invalid_value(messages::found_unsigned(v.u), expected)));
    }
    out = static_cast<int64_t>(v.u);
    return ok_unit();
  }
  if (v.i < min || v.i > max) return Err(s.value_error(messages::invalid_value(messages::found_signed(v.i), expected)));
  out = v.i;
  return ok_unit();
}

ReadStatus read_float(Source& s, double& out, std::string_view expected) {
  auto k = s.peek();
  if (!k) return Err(std::move(k).error());
  if (*k != Kind::U64 && *k != Kind::I64 && *k != Kind::F64) return wrong_kind(s, *k, expected);
  Scalar v;
  auto st = s.take_scalar(v);
  if (!st) return st;
  // Integers beyond 2^53 may be rounded to the nearest double; that is not reported as an error.
  out = v.kind == Kind::F64 ? v.f : v.kind == Kind::U64 ? static_cast<double>(v.u) : static_cast<double>(v.i);
  return ok_unit();
}

json::Value F64::write(double v) {
  // JSON has no number for NaN or the infinities.
  if (!std::isfinite(v)) return json::Value(nullptr);
  return json::Value(v);
}

// ---------------------------------------------------------------------------------------------
// Enumerations.

std::optional<size_t> variant_index(std::string_view name, std::span<const std::string_view> names) {
  // The first match wins, as in KeyIndex, so this scan and the indexed lookup of the fast path
  // give the same position for a repeated name.
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// The string form is just the name; the object form has the name as its only key and a unit value.
// In both, variant is set only once the whole value has been accepted.
ReadStatus read_enum(Source& s, size_t& variant, std::span<const std::string_view> names, bool empty_object_is_unit) {
  auto k = s.peek();
  if (!k) return Err(std::move(k).error());
  if (*k == Kind::String) {
    Scalar v;
    auto st = s.take_scalar(v);
    if (!st) return st;
    auto idx = variant_index(v.s, names);
    if (!idx) return Err(s.value_error(messages::unknown_variant(v.s, names)));
    variant = *idx;
    return ok_unit();
  }
  if (*k != Kind::Object) return Err(s.enum_wrong_kind(*k));

  Nest nest(s);
  if (auto st = nest.enter(); !st) return st;
  std::optional<size_t> size;
  if (auto st = s.begin_object(size); !st) return st;
  // A source that knows the count fails here, before the name is looked at. For one that does not,
  // an empty object is caught by the missing first key and a larger one by the last next_key
  // below.
  if (size && *size != 1) return Err(s.enum_not_single_key());
  auto key = s.next_key();
  if (!key) return Err(std::move(key).error());
  if (!*key) return Err(s.enum_not_single_key());
  // The name is resolved now because the key view is valid only until the following next_key call.
  auto idx = variant_index(**key, names);
  if (!idx) return Err(s.error(messages::unknown_variant(**key, names)));

  // The unit value: null, or for some enumerations an empty object.
  auto vk = s.peek();
  if (!vk) return Err(std::move(vk).error());
  if (*vk == Kind::Null) {
    // The null must be consumed even though its content is not needed, or a stream source would
    // still stand on it when the next key is asked for.
    Scalar ignored;
    if (auto st = s.take_scalar(ignored); !st) return st;
  } else if (*vk == Kind::Object && empty_object_is_unit) {
    std::optional<size_t> inner;
    if (auto st = s.begin_object(inner); !st) return st;
    // This call also leaves the inner object when it is empty, which the outer next_key below
    // depends on. The inner object takes no Nest level, since nothing inside it is read.
    auto k2 = s.next_key();
    if (!k2) return Err(std::move(k2).error());
    if (*k2) return Err(s.error(messages::invalid_type(messages::kFoundMap, "unit")));
  } else {
    return Err(invalid_type_here(s, *vk, "unit"));
  }
  auto end = s.next_key();
  if (!end) return Err(std::move(end).error());
  if (*end) return Err(s.enum_not_single_key());
  variant = *idx;
  return ok_unit();
}

// ---------------------------------------------------------------------------------------------
// Lists and maps.

ReadStatus read_list_with(Source& s, size_t elem_size, void* list, void (*reserve)(void*, size_t),
                          ReadStatus (*elem)(Source&, void*)) {
  auto k = s.peek();
  if (!k) return Err(std::move(k).error());
  if (*k != Kind::Array) return wrong_kind(s, *k, "a sequence");
  Nest nest(s);
  if (auto st = nest.enter(); !st) return st;
  std::optional<size_t> size;
  if (auto st = s.begin_array(size); !st) return st;
  // The announced count is only a hint, capped by bytes: with 32-byte elements at most 1048576 /
  // 32 = 32768 are reserved, even if 100000 are announced. The list still grows past that as
  // elements arrive. The inner max avoids a division by zero.
  if (size && *size) reserve(list, std::min(*size, kListReserveBytes / std::max<size_t>(elem_size, 1)));
  for (;;) {
    auto more = s.next_element();
    if (!more) return Err(std::move(more).error());
    if (!*more) return ok_unit();
    // The List codec appends the slot before reading into it, so after a failure the list may end
    // in a half-read element and must not be used.
    if (auto st = elem(s, list); !st) return st;
  }
}

ReadStatus read_map_with(Source& s, void* map, ReadStatus (*value)(Source&, void*, std::string)) {
  auto k = s.peek();
  if (!k) return Err(std::move(k).error());
  if (*k != Kind::Object) return wrong_kind(s, *k, "a map");
  Nest nest(s);
  if (auto st = nest.enter(); !st) return st;
  std::optional<size_t> size;
  if (auto st = s.begin_object(size); !st) return st;
  const bool deferred = s.repeated_keys() == RepeatedKeys::LaterReplaces;
  // With later-replaces sources a failed value may still be replaced by a later one: keep the
  // failure by key (and the key's first position) and report the first that survives.
  struct Pending {
    size_t order;
    std::string key;
    ReadError error;
  };
  std::vector<Pending> pending;
  std::map<std::string, size_t> first_seen;
  size_t order = 0;
  for (;;) {
    auto key = s.next_key();
    if (!key) return Err(std::move(key).error());
    if (!*key) break;
    // Copied because the view does not outlive the next next_key call, while the name is needed as
    // map key and for matching failures.
    std::string name(**key);
    if (!deferred) {
      // Without later-replaces the first failing value ends the read, and a repeated key simply
      // goes through the callback again.
      if (auto st = value(s, map, std::move(name)); !st) return st;
      continue;
    }
    // The emplace does nothing for a name already seen, so a repeated key keeps its first
    // position. If a, b and a again all fail, a holds 0 and b holds 1, and the error reported is
    // that of the second a.
    auto [it, fresh] = first_seen.emplace(name, order);
    ++order;
    size_t mark = s.mark();
    auto st = value(s, map, name);
    // Done whatever the outcome: a new value for the name makes its earlier failure irrelevant,
    // and a new failure takes its place below.
    std::erase_if(pending, [&](const Pending& p) { return p.key == name; });
    if (st) s.release(mark);
    if (!st) {
      // A failed read may stop anywhere inside the value. Going back to its start and skipping it
      // whole puts the cursor at the next key. A skip that fails is returned at once, since there
      // is then no way on to later keys.
      s.restore(mark);
      if (auto sk = s.skip(); !sk) return sk;
      pending.push_back({it->second, name, std::move(st).error()});
    }
  }
  if (!pending.empty()) {
    auto first = std::min_element(pending.begin(), pending.end(),
                                  [](const Pending& a, const Pending& b) { return a.order < b.order; });
    return Err(std::move(first->error));
  }
  return ok_unit();
}

// ---------------------------------------------------------------------------------------------
// KeyIndex.

KeyIndex::KeyIndex(std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i) add(names[i], static_cast<int>(i));
}

// The size goes 16, 32, 64 and so on; it must stay a power of two because add and find use size -
// 1 as a bit mask. Each name is added again since its slot depends on that mask, so used_ restarts
// at zero.
void KeyIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  used_ = 0;
  for (const Slot& s : old) {
    if (s.value >= 0) add(s.name, s.value);
  }
}

// The slot keeps a view, so the name's characters must outlive the index. The value must not be
// negative, as a negative one marks a free slot.
void KeyIndex::add(std::string_view name, int value) {
  // At most half the slots are ever filled: the ninth name finds 9 * 2 > 16 and grows the table to
  // 32. The free slots are what ends the probing loops here and in find.
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash(name) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.value < 0) {
      s = Slot{name, value};
      ++used_;
      return;
    }
    if (s.name == name) return;  // the first position stays
  }
}

// Worked example: 100 elements took 2000 bytes, 50000 bytes remain and 1000000 elements are
// claimed. Doubling gives 200; half the average size is 10 bytes, so 5000 more could fit and the
// target becomes 5100, below the claim. The result exceeds size only while claimed does, which
// holds in the List loop.
size_t list_growth(size_t size, uint64_t claimed, size_t consumed, size_t remaining) {
  const size_t announced = static_cast<size_t>(std::min<uint64_t>(claimed, SIZE_MAX));
  size_t target = size > SIZE_MAX / 2 ? SIZE_MAX : std::max<size_t>(size * 2, 1);
  if (size > 0) {
    // The floor of 1 keeps the next division valid when elements average under two bytes.
    const size_t half_average = std::max<size_t>(consumed / size / 2, 1);
    const size_t could_hold = remaining / half_average;
    // Compares the extra room on both sides instead of the sums, so that size + could_hold is not
    // computed before it is known to fit.
    if (could_hold > target - std::min(target, size))
      target = could_hold > SIZE_MAX - size ? SIZE_MAX : size + could_hold;
  }
  return std::min(target, announced);
}

// ---------------------------------------------------------------------------------------------
// Records.

Table::Table(std::string_view type_name, std::vector<Field> f)
    : name(type_name),
      fields(std::move(f)),
      expected(messages::expected_struct(type_name)),
      expected_positional(messages::expected_struct_with(type_name, fields.size())) {
  // A key and its alias share one index. If two fields share a name, this index keeps the earlier
  // field, so names should be distinct across the table.
  for (size_t i = 0; i < fields.size(); ++i) {
    keys_.add(fields[i].key, static_cast<int>(i));
    if (!fields[i].alias.empty()) keys_.add(fields[i].alias, static_cast<int>(i));
  }
}

ReadStatus read_record(Source& s, const Table& t, void* record) {
  auto k = s.peek();
  if (!k) return Err(std::move(k).error());
  // A custom_keyed reader takes over the object entirely, including the repeated-key, default and
  // missing-field handling that read_keyed would do.
  if (*k == Kind::Object) return t.custom_keyed ? t.custom_keyed(s, record) : read_keyed(s, t, record);
  if (*k == Kind::Array && !t.keyed_only) return read_positional(s, t, record);
  return Err(invalid_type_here(s, *k, t.expected));
}

// Walks the members in input order, reading each known one through its field, then goes over the
// table once for the fields that were not seen. The record is complete only if this returns
// success; a failure can leave some members already changed.
ReadStatus read_keyed(Source& s, const Table& t, void* record) {
  Nest nest(s);
  if (auto st = nest.enter(); !st) return st;
  std::optional<size_t> size;
  if (auto st = s.begin_object(size); !st) return st;
  const size_t n = t.fields.size();
  const RepeatedKeys repeats = s.repeated_keys();
  // Per field: 0 unset, 1 set through its key, 2 set through its alias.
  std::array<uint8_t, 64> set_via{};
  std::vector<uint8_t> set_via_big;
  uint8_t* via = set_via.data();
  // Tables of up to 64 fields need no allocation for these marks; larger ones use the vector, and
  // via points at whichever is in use.
  if (n > set_via.size()) {
    set_via_big.assign(n, 0);
    via = set_via_big.data();
  }
  struct Pending {
    size_t order;
    int field;
    ReadError error;
  };
  std::vector<Pending> pending;
  std::vector<size_t> first_seen;
  size_t order = 0;
  int hint = 0;
  for (;;) {
    auto key = s.next_key();
    if (!key) return Err(std::move(key).error());
    if (!*key) break;
    int idx = t.index_of(**key, hint);
    if (idx < 0) {
      // An unknown key is no error, but its value must be stepped over to reach the next key. The
      // hint is left alone, so the expected next field is still tried first.
      if (auto st = s.skip(); !st) return st;
      continue;
    }
    hint = idx + 1;
    const Field& f = t.fields[idx];
    // Settled before the value is read, while the key view is still valid.
    uint8_t spelling = **key == f.key ? 1 : 2;
    if (via[idx]) {
      // Only the same spelling counts as a repeat. For a field with key a and alias x, a
      // later-replaces source lets a second a replace the first, but a followed by x is "duplicate
      // field `a`", because a tree would hold those as two separate members.
      bool replace = repeats == RepeatedKeys::LaterReplaces && via[idx] == spelling;
      if (!replace) return Err(s.error(messages::duplicate_field(f.key)));
    }
    if (repeats != RepeatedKeys::LaterReplaces) {
      if (auto st = f.read(s, record); !st) return st;
      via[idx] = spelling;
      continue;
    }
    // Later-replaces: a failed value is held back until the object ends.
    if (first_seen.empty()) first_seen.assign(n, SIZE_MAX);
    // The position of the first occurrence is kept, so a replaced value is still reported in the
    // place where its key first stood.
    if (first_seen[idx] == SIZE_MAX) first_seen[idx] = order;
    ++order;
    size_t mark = s.mark();
    // On a repeated key this runs again over the same member, so a codec must not let the old
    // content show through. List and Map clear first, and a nested record read by read_keyed
    // resets its absent fields at the end.
    auto st = f.read(s, record);
    std::erase_if(pending, [&](const Pending& p) { return p.field == idx; });
    if (st) s.release(mark);
    if (!st) {
      s.restore(mark);
      if (auto sk = s.skip(); !sk) return sk;
      pending.push_back({first_seen[idx], idx, std::move(st).error()});
    }
    // Set after a failure too, so that the other spelling arriving later is still a duplicate. The
    // field is not mistaken for a good one, because a held-back failure returns before the marks
    // are consulted below.
    via[idx] = spelling;
  }
  // Bad values come before missing fields, the order in which a source without replacement meets
  // them.
  if (!pending.empty()) {
    auto first = std::min_element(pending.begin(), pending.end(),
                                  [](const Pending& a, const Pending& b) { return a.order < b.order; });
    return Err(std::move(first->error));
  }
  for (size_t i = 0; i < n; ++i) {
    if (via[i]) continue;
    const Field& f = t.fields[i];
    if (f.presence == Presence::Required) return Err(s.error(messages::missing_field(f.key)));
    // Reached for both Optional and Defaulted, so a record that held data before does not keep a
    // stale value for an absent key.
    f.fill_default(record);
  }
  return ok_unit();
}

// Elements are matched to fields purely by declared order, so inserting or moving a field in a
// table changes how existing arrays are read.
ReadStatus read_positional(Source& s, const Table& t, void* record) {
  Nest nest(s);
  if (auto st = nest.enter(); !st) return st;
  std::optional<size_t> size;
  if (auto st = s.begin_array(size); !st) return st;
  const size_t n = t.fields.size();
  for (size_t i = 0; i < n; ++i) {
    auto more = s.next_element();
    if (!more) return Err(std::move(more).error());
    if (!*more) {
      // The array has ended: defaulted fields fill in, the first other one is missing.
      for (size_t j = i; j < n; ++j) {
        const Field& f = t.fields[j];
        if (f.presence != Presence::Defaulted) {
          // The length given is the position of the missing field, not the count of elements
          // found. With a required, b defaulted and c required, an array of one element fills b
          // and then reports "invalid length 2, expected struct X with 3 elements".
          return Err(s.error(messages::invalid_length(j, t.expected_positional)));
        }
        f.fill_default(record);
      }
      return ok_unit();
    }
    if (auto st = t.fields[i].read(s, record); !st) return st;
  }
  // Needed even when every field has been read: the false answer is what takes the source out of
  // the array, and a true one means surplus elements.
  auto more = s.next_element();
  if (!more) return Err(std::move(more).error());
  if (*more) return Err(s.too_many_elements());
  return ok_unit();
}

void encode_record_cbor(std::string& out, const Table& t, const void* record, std::span<const StreamedMember> lists,
                        const std::function<void(json::Value&)>& each) {
  json::Object rest;
  rest.reserve(t.fields.size());
  // Where each streamed member goes: the number of other members written before it.
  std::vector<std::pair<size_t, const StreamedMember*>> placed;
  for (const Field& f : t.fields) {
    // The omit rule is applied before the lookup in lists, so a streamed member can be left out
    // too.
    if (f.omit && f.omit(record)) continue;
    const auto streamed =
        std::find_if(lists.begin(), lists.end(), [&](const StreamedMember& m) { return m.key == f.key; });
    if (streamed != lists.end()) {
      // For fields a, p, b, q with p and q streamed, rest holds a and b while placed holds (1, p)
      // and (2, q). The loop below writes a, then p once one member is written, then b, and q
      // after the loop.
      placed.emplace_back(rest.size(), &*streamed);
    } else {
      rest.set(std::string(f.key), f.write(record));
    }
  }
  json::Value value(std::move(rest));
  if (each) each(value);
  // Taken after the callback has run, so the count in the head includes its edits. The callback
  // must leave the value an object.
  const json::Object& members = value.as_object();
  // CBOR major type 5 is a map and 3, used for the keys, is a text string. The head fixes the
  // number of pairs, so exactly that many must follow; each streamed callback has to append
  // exactly one item.
  cbor::append_head(out, 5, members.size() + placed.size());
  auto next = placed.begin();
  size_t written = 0;
  const auto put_key = [&](std::string_view key) {
    cbor::append_head(out, 3, key.size());
    out.append(key);
  };
  for (const json::Member& m : members) {
    // A loop rather than a single test, since neighbouring streamed members share one position.
    for (; next != placed.end() && next->first == written; ++next) {
      put_key(next->second->key);
      next->second->write(out);
    }
    put_key(m.key);
    cbor::encode_to(out, m.value);
    ++written;
  }
  // Writes the streamed members that follow the last ordinary one, and also those whose position
  // was not reached because the callback removed members. The head has counted them already.
  for (; next != placed.end(); ++next) {
    put_key(next->second->key);
    next->second->write(out);
  }
}

// The omit rule and field order here are repeated in encode_record_cbor; a change to one must be
// made in the other, or the two forms of a record will differ.
json::Value write_record(const Table& t, const void* record) {
  json::Object o;
  o.reserve(t.fields.size());
  for (const Field& f : t.fields) {
    if (f.omit && f.omit(record)) continue;
    o.set(std::string(f.key), f.write(record));
  }
  return json::Value(std::move(o));
}

}  // namespace vellix::records::read
