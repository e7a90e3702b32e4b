/*
 * Adapts the JSON pull reader to the record source interface and turns each parse error into a
 * ReadError that carries its text. The reader has to consume a number to learn its exact kind, so
 * peek parks it in number_, and take_scalar, skip and take_value look there before they touch the
 * reader. While a number is parked the reader already stands behind it, so the call that takes the
 * value clears number_; otherwise the same number would be seen again.
 */
#include "base/records/text.hpp"

namespace vellix::records::text {

using read::Kind;
using read::ReadError;
using read::ReadResult;
using read::ReadStatus;

ReadError from_parse_error(const json::ParseError& e) { return ReadError{e.to_string()}; }

namespace {
template <class T>
ReadResult<T> lift(Result<T, json::ParseError> r) {
  if (!r) return Err(from_parse_error(r.error()));
  return std::move(r).value();
}
ReadStatus lift(Status<json::ParseError> r) {
  if (!r) return Err(from_parse_error(r.error()));
  return ok_unit();
}
Kind number_kind(const json::Number& n) {
  return n.type == json::Type::U64 ? Kind::U64 : n.type == json::Type::I64 ? Kind::I64 : Kind::F64;
}
}  // namespace

ReadResult<Kind> TextSource::peek() {
  // A repeated peek has to answer from the parked number, since the reader would report whatever
  // follows it.
  if (number_) return number_kind(*number_);
  auto k = r_.peek();
  if (!k) return Err(from_parse_error(k.error()));
  switch (*k) {
    case json::Kind::Null: return Kind::Null;
    case json::Kind::Bool: return Kind::Bool;
    case json::Kind::String: return Kind::String;
    case json::Kind::Array: return Kind::Array;
    case json::Kind::Object: return Kind::Object;
    case json::Kind::Number: {
      auto n = r_.read_number();
      if (!n) return Err(from_parse_error(n.error()));
      number_ = *n;
      return number_kind(*number_);
    }
  }
  return Kind::Null;
}

ReadStatus TextSource::take_scalar(read::Scalar& out) {
  if (number_) {
    out.kind = number_kind(*number_);
    // All three representations are copied; out.kind tells which one counts.
    out.u = number_->u;
    out.i = number_->i;
    out.f = number_->f;
    number_.reset();
    return ok_unit();
  }
  auto k = peek();
  if (!k) return Err(std::move(k).error());
  out.kind = *k;
  switch (*k) {
    case Kind::Null: return lift(r_.read_null());
    case Kind::Bool: {
      auto b = r_.read_bool();
      if (!b) return Err(from_parse_error(b.error()));
      out.b = *b;
      return ok_unit();
    }
    case Kind::String: {
      auto s = r_.read_string();
      if (!s) return Err(from_parse_error(s.error()));
      out.s.assign(s->data(), s->size());
      return ok_unit();
    }
    default: return ok_unit();  // numbers were taken by peek; containers are not scalars
  }
}

ReadStatus TextSource::begin_array(std::optional<size_t>& size) {
  // The text gives no element count in advance, so size is emptied whatever the caller passed in.
  size.reset();
  return lift(r_.begin_array());
}
ReadStatus TextSource::begin_object(std::optional<size_t>& size) {
  size.reset();
  return lift(r_.begin_object());
}
ReadResult<bool> TextSource::next_element() { return lift(r_.next_element()); }
ReadResult<std::optional<std::string_view>> TextSource::next_key() { return lift(r_.next_key()); }

ReadStatus TextSource::skip() {
  // Dropping the parked number is the whole skip; skip_value here would swallow what comes after
  // it.
  if (number_) {
    number_.reset();
    return ok_unit();
  }
  return lift(r_.skip_value());
}

ReadResult<json::Value> TextSource::take_value() {
  if (number_) {
    json::Value v = number_->to_value();
    number_.reset();
    return v;
  }
  return lift(r_.read_value());
}

// If the reader cannot even peek, its own error is dropped and the message takes the reader's
// current position.
ReadError TextSource::too_many_elements() {
  // Point at the first element the record has no position for.
  if (!number_ && !r_.peek().ok()) return error("trailing characters");
  return value_error("trailing characters");
}
ReadError TextSource::error(std::string message) { return from_parse_error(r_.error_here(std::move(message))); }
// Works from value_start and not from the current position as error does, because after a parked
// number the reader is already past the value.
ReadError TextSource::value_error(std::string message) {
  return from_parse_error(r_.error_at(std::move(message), r_.value_start() + 1));
}
ReadError TextSource::enum_not_single_key() { return error("expected value"); }
ReadError TextSource::enum_wrong_kind(Kind) { return error("expected value"); }

}  // namespace vellix::records::text
