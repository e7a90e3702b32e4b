// records::cbor_source — readers over CBOR bytes, and the CBOR fast path of records::read (see read.hpp).
#include "base/records/cbor_source.hpp"

namespace vellix::records::cbor_source {

using read::Kind;
using read::ReadError;
using read::ReadResult;
using read::ReadStatus;

namespace {
ReadError from_decode(const cbor::DecodeError& e) { return ReadError{e.message}; }
}  // namespace

ReadResult<Kind> CborSource::peek() {
  auto k = d_.peek();
  if (!k) return Err(from_decode(k.error()));
  switch (*k) {
    case cbor::ItemKind::Null: return Kind::Null;
    case cbor::ItemKind::Bool: return Kind::Bool;
    case cbor::ItemKind::Unsigned: return Kind::U64;
    case cbor::ItemKind::Negative: return Kind::I64;
    case cbor::ItemKind::Float: return Kind::F64;
    case cbor::ItemKind::Text: return Kind::String;
    case cbor::ItemKind::Array: return Kind::Array;
    case cbor::ItemKind::Map: return Kind::Object;
  }
  return Kind::Null;
}

// Arrays and objects come back with `out.kind` set and nothing consumed, so the caller can still
// open them.
ReadStatus CborSource::take_scalar(read::Scalar& out) {
  auto k = peek();
  if (!k) return Err(std::move(k).error());
  out.kind = *k;
  switch (*k) {
    case Kind::Null: {
      auto st = d_.read_null();
      if (!st) return Err(from_decode(st.error()));
      return ok_unit();
    }
    case Kind::Bool: {
      auto b = d_.read_bool();
      if (!b) return Err(from_decode(b.error()));
      out.b = *b;
      return ok_unit();
    }
    case Kind::U64:
    case Kind::I64:
    case Kind::F64: {
      auto n = d_.read_number();
      if (!n) return Err(from_decode(n.error()));
      // The number read decides the kind, not the peek, so `out.kind` names the member that was
      // filled.
      if (n->is_u64()) {
        out.kind = Kind::U64;
        out.u = n->as_u64();
      } else if (n->is_i64()) {
        out.kind = Kind::I64;
        out.i = n->as_i64();
      } else {
        out.kind = Kind::F64;
        out.f = n->as_f64();
      }
      return ok_unit();
    }
    case Kind::String: {
      auto t = d_.read_text();
      if (!t) return Err(from_decode(t.error()));
      out.s.assign(t->data(), t->size());
      return ok_unit();
    }
    default: return ok_unit();
  }
}

ReadStatus CborSource::begin_array(std::optional<size_t>& size) {
  auto n = d_.begin_array();
  if (!n) return Err(from_decode(n.error()));
  // Both counts start at the size: `remaining` is counted down by next_element, `total` stays for
  // too_many_elements.
  frames_.push_back({*n, *n});
  size = static_cast<size_t>(*n);
  return ok_unit();
}

ReadStatus CborSource::begin_object(std::optional<size_t>& size) {
  auto n = d_.begin_map();
  if (!n) return Err(from_decode(n.error()));
  // Counted in key-value pairs: next_key takes one off per key, and the caller reads the value
  // before asking for the next.
  frames_.push_back({*n, *n});
  size = static_cast<size_t>(*n);
  return ok_unit();
}

// The call that returns false also closes the array, so a loop must go on until it gets it: for
// two elements true, true, false. The caller consumes each element in between.
ReadResult<bool> CborSource::next_element() {
  Frame& f = frames_.back();
  if (f.remaining > 0) {
    --f.remaining;
    return true;
  }
  frames_.pop_back();
  d_.end_container();
  return false;
}

ReadResult<std::optional<std::string_view>> CborSource::next_key() {
  Frame& f = frames_.back();
  if (f.remaining == 0) {
    frames_.pop_back();
    d_.end_container();
    return std::optional<std::string_view>();
  }
  --f.remaining;
  auto key = d_.read_text();
  if (!key) return Err(from_decode(key.error()));
  return std::optional<std::string_view>(*key);
}

ReadStatus CborSource::skip() {
  auto st = d_.skip();
  if (!st) return Err(from_decode(st.error()));
  return ok_unit();
}

ReadResult<json::Value> CborSource::take_value() {
  auto v = d_.read_value();
  if (!v) return Err(from_decode(v.error()));
  return std::move(v).value();
}

// Reads the innermost frame, so it must be called while the array is still open, before
// next_element has returned false for it.
ReadError CborSource::too_many_elements() {
  return error(read::messages::invalid_length(frames_.back().total, read::messages::kFewerElements));
}

// Saves the decoder and the number of open frames, but not their counts, so a mark suits rereading
// a value inside the current container, not going back over its next_element calls.
size_t CborSource::mark() {
  saved_.push_back({d_, frames_.size()});
  return saved_.size() - 1;
}

// Drops this mark and every later one: after marks 0 and 1, restore(0) leaves none.
void CborSource::restore(size_t mark) {
  d_ = saved_[mark].decoder;
  frames_.resize(saved_[mark].frames);
  saved_.erase(saved_.begin() + static_cast<std::ptrdiff_t>(mark), saved_.end());
}

void CborSource::release(size_t mark) {
  saved_.erase(saved_.begin() + static_cast<std::ptrdiff_t>(mark), saved_.end());
}

// ---------------------------------------------------------------------------------------------
// The fast path over the field tables.

namespace {

bool read_field_cbor(cbor::Decoder& d, const read::Field& f, void* record) {
  return f.read_cbor ? f.read_cbor(d, record) : read::read_cbor_via_source(d, f.read, record);
}

// False means this path gives no answer, not necessarily that the input is bad. By then `d` may
// have moved and the record may be partly filled, so neither can be used as it stands.
bool read_keyed_cbor(cbor::Decoder& d, const read::Table& t, void* record) {
  uint64_t members;
  if (!d.try_begin_map(members)) return false;
  const size_t n = t.fields.size();
  uint64_t seen_small = 0;
  std::vector<bool> seen_big;
  // One bit per field is enough up to 64 fields (index 63 is the top bit); a shift by 64 would be
  // undefined, so larger tables use the vector.
  if (n > 64) seen_big.assign(n, false);
  int hint = 0;
  for (uint64_t k = 0; k < members; ++k) {
    std::string_view key;
    if (!d.try_text(key)) return false;
    const int idx = t.index_of(key, hint);
    if (idx < 0) {
      if (!d.try_skip()) return false;
      continue;
    }
    hint = idx + 1;
    // A field reached twice (repeated key, or key and alias): the checked read decides.
    if (n > 64) {
      if (seen_big[idx]) return false;
      seen_big[idx] = true;
    } else {
      const uint64_t bit = uint64_t{1} << idx;
      if (seen_small & bit) return false;
      seen_small |= bit;
    }
    if (!read_field_cbor(d, t.fields[idx], record)) return false;
  }
  d.end_container();
  for (size_t i = 0; i < n; ++i) {
    if (n > 64 ? seen_big[i] : (seen_small >> i) & 1) continue;
    const read::Field& f = t.fields[i];
    // An absent member gets its default here unless it is Required; the positional form is
    // stricter and accepts only Defaulted fields as missing.
    if (f.presence == read::Presence::Required) return false;
    f.fill_default(record);
  }
  return true;
}

bool read_positional_cbor(cbor::Decoder& d, const read::Table& t, void* record) {
  uint64_t elements;
  if (!d.try_begin_array(elements)) return false;
  const size_t n = t.fields.size();
  // Fewer elements can pass, more cannot: with 3 fields, 2 elements need the third field to be
  // Defaulted, and 4 are refused.
  if (elements > n) return false;
  for (size_t i = 0; i < n; ++i) {
    const read::Field& f = t.fields[i];
    if (i < elements) {
      if (!read_field_cbor(d, f, record)) return false;
    } else {
      if (f.presence != read::Presence::Defaulted) return false;
      f.fill_default(record);
    }
  }
  d.end_container();
  return true;
}

}  // namespace

}  // namespace vellix::records::cbor_source

namespace vellix::records::read {

// Major types 5 and 4 are CBOR's map and array. Custom readers take over the keyed form only;
// arrays go by the field table, unless it is `keyed_only`.
bool read_record_cbor(cbor::Decoder& d, const Table& t, void* record) {
  switch (d.next_major()) {
    case 5:
      if (t.custom_keyed_cbor) return t.custom_keyed_cbor(d, record);
      if (t.custom_keyed) return read_cbor_via_source(d, t.custom_keyed, record);
      return cbor_source::read_keyed_cbor(d, t, record);
    case 4: return !t.keyed_only && cbor_source::read_positional_cbor(d, t, record);
    default: return false;
  }
}

// The new position is written back to `d` only after a successful read, and the error text is lost
// in the false.
bool read_cbor_via_source(cbor::Decoder& d, ReadStatus (*read)(Source&, void*), void* target) {
  cbor_source::CborSource s(d);
  if (!read(s, target)) return false;
  d = s.decoder();
  return true;
}

// A variant is a bare text "A", or a map of exactly one member {"A": null}; {"A": {}} counts too
// when `empty_object_is_unit` is set. `variant` is written only on success.
bool read_enum_cbor(cbor::Decoder& d, size_t& variant, const KeyIndex& names, bool empty_object_is_unit) {
  std::string_view name;
  if (d.next_major() == 3) {
    if (!d.try_text(name)) return false;
  } else {
    uint64_t members;
    if (!d.try_begin_map(members) || members != 1 || !d.try_text(name)) return false;
    // Going on to the map test relies on a failed try_null leaving the decoder on the same item.
    if (!d.try_null()) {
      uint64_t inner;
      if (!empty_object_is_unit || !d.try_begin_map(inner) || inner != 0) return false;
      d.end_container();
    }
    d.end_container();
  }
  const int idx = names.find(name);
  if (idx < 0) return false;
  variant = static_cast<size_t>(idx);
  return true;
}

}  // namespace vellix::records::read

namespace vellix::records::cbor_source {

// Builds no values: skip passes over one whole item, then finish judges what is left. The first
// error is returned, or nullopt when both pass.
std::optional<ReadError> malformed_cbor(std::string_view bytes) {
  cbor::Decoder d(bytes);
  if (auto st = d.skip(); !st) return from_decode(st.error());
  if (auto fin = d.finish(); !fin) return from_decode(fin.error());
  return std::nullopt;
}

ReadStatus CborSource::finish() const {
  auto st = d_.finish();
  if (!st) return Err(from_decode(st.error()));
  return ok_unit();
}

}  // namespace vellix::records::cbor_source
