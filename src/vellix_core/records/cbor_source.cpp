/*
 * Adapts a CBOR decoder to the pull interface that the record readers use. A caller peeks at or
 * takes a value, or opens a container and steps through it; a stack of frames counts what is left
 * in each open container. Decoder errors are turned into read errors on the way out. Marks save
 * the decoder and the stack depth, so that a reader can look ahead and come back.
 */
#include "vellix_core/records/cbor_source.hpp"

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
  // Reached only if the decoder reports a kind outside the cases above, since each of them
  // returns.
  return Kind::Null;
}

// Stores one scalar and its kind. An array or object only has its kind set: nothing is read, so
// the caller still has to open or skip it.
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
      // The kind is set again from the decoded number, because the peeked kind only reflects how
      // the item was encoded. Readers must pick u, i or f by this final kind.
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
  // Both counts start at the declared length; remaining is counted down while total is kept for
  // error messages.
  frames_.push_back({*n, *n});
  size = static_cast<size_t>(*n);
  return ok_unit();
}

ReadStatus CborSource::begin_object(std::optional<size_t>& size) {
  auto n = d_.begin_map();
  if (!n) return Err(from_decode(n.error()));
  frames_.push_back({*n, *n});
  size = static_cast<size_t>(*n);
  return ok_unit();
}

// Needs an open frame. For an array of two, remaining goes 2, 1, 0 over two true results; the
// third call pops the frame, closes the container in the decoder and returns false. A caller that
// stops earlier leaves both open.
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
  // The count is in pairs, so it drops once per key. The caller must take or skip the value before
  // asking for the next key, or the value would be read as a key.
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

// Uses total, as remaining has already been counted down, and must be called before the frame is
// popped.
ReadError CborSource::too_many_elements() {
  return error(read::messages::invalid_length(frames_.back().total, read::messages::kFewerElements));
}

size_t CborSource::mark() {
  saved_.push_back({d_, frames_.size()});
  return saved_.size() - 1;
}

// Goes back to the mark and drops it along with later marks. Only the stack depth was saved, not
// the counts, so between mark and restore a reader may open and step through new containers but
// must not advance or close those already open.
void CborSource::restore(size_t mark) {
  d_ = saved_[mark].decoder;
  frames_.resize(saved_[mark].frames);
  saved_.erase(saved_.begin() + static_cast<std::ptrdiff_t>(mark), saved_.end());
}

void CborSource::release(size_t mark) {
  saved_.erase(saved_.begin() + static_cast<std::ptrdiff_t>(mark), saved_.end());
}

ReadStatus CborSource::finish() const {
  auto st = d_.finish();
  if (!st) return Err(from_decode(st.error()));
  return ok_unit();
}

}  // namespace vellix::records::cbor_source
