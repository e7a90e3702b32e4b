// records::text: record readers straight from JSON text, without a value tree in between.
//
// `TextSource` adapts the json pull reader to records::read::Source, so the same field tables
// read JSON documents. What differs from a value tree (by design of the text form):
//   - a record field whose key the text repeats fails with "duplicate field `{}`"; in maps of
//     string to T the later value wins;
//   - an array longer than the record fails with the reader's "trailing characters";
//   - an enumeration given neither a string nor a one-key object fails with "expected value";
//   - every message ends with " at line {} column {}";
//   - nesting is bounded by the reader's own limit (127 open arrays and objects).
#pragma once

#include <optional>
#include <string_view>

#include "base/json/read.hpp"
#include "base/records/read.hpp"

namespace vellix::records::text {

class TextSource final : public read::Source {
 public:
  explicit TextSource(json::Reader& reader) : r_(reader) {}
  read::ReadResult<read::Kind> peek() override;
  read::ReadStatus take_scalar(read::Scalar& out) override;
  read::ReadStatus begin_array(std::optional<size_t>& size) override;
  read::ReadStatus begin_object(std::optional<size_t>& size) override;
  read::ReadResult<bool> next_element() override;
  read::ReadResult<std::optional<std::string_view>> next_key() override;
  read::ReadStatus skip() override;
  read::ReadResult<json::Value> take_value() override;
  read::ReadError too_many_elements() override;
  read::ReadError error(std::string message) override;
  read::ReadError value_error(std::string message) override;
  read::RepeatedKeys repeated_keys() const override { return read::RepeatedKeys::Duplicate; }
  read::ReadError enum_not_single_key() override;
  read::ReadError enum_wrong_kind(read::Kind found) override;

  json::Reader& reader() { return r_; }

 private:
  json::Reader& r_;
  std::optional<json::Number> number_;  // a number already consumed by peek
};

read::ReadError from_parse_error(const json::ParseError& e);

// Reads a value with codec C from a source positioned at it.
template <class C>
read::ReadResult<typename C::T> read_with(TextSource& s) {
  typename C::T out{};
  auto st = C::read(s, out);
  if (!st) return Err(std::move(st).error());
  return out;
}

// One whole document holding one record (only whitespace may follow it).
template <class R>
read::ReadResult<R> from_json_text(std::string_view text) {
  json::Reader reader(text);
  TextSource s(reader);
  R r{};
  if (auto st = read::read_record(s, read::table_of<R>(), &r); !st) return Err(std::move(st).error());
  if (auto fin = reader.finish(); !fin) return Err(from_parse_error(fin.error()));
  return r;
}

}  // namespace vellix::records::text
