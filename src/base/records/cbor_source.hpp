// records::cbor_source: record readers straight from CBOR payload bytes, without a value tree.
//
// The source stands in for the tree that cbor::decode would build, so it keeps the tree's rules:
// a map that repeats a key is read as if only its later value were there (no "duplicate field",
// and an earlier value that would fail is never an error), messages carry no position, and an
// array longer than the record is "invalid length {}, expected fewer elements in array". The
// decoder's own limits (256 nested arrays and maps, lengths checked against the bytes that
// remain) bound the input.
//
// from_cbor first walks the field tables over the decoder's unchecked fast path (see
// records/read.hpp), which covers payloads as the writers produce them; only when that gives up
// is the payload read again through CborSource, whose result (record or message) then stands.
// When that read fails too, the payload is checked once more as CBOR alone (a skip, no tree):
// a tree decoder refuses malformed CBOR before any record rule is applied, so a fault of the
// bytes anywhere in the payload is the error, as it would be with a tree in between.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/cbor.hpp"
#include "base/records/read.hpp"

namespace vellix::records::cbor_source {

class CborSource final : public read::Source {
 public:
  explicit CborSource(std::string_view bytes) : d_(bytes) {}
  // Continues where `d` stands, at its nesting depth.
  explicit CborSource(const cbor::Decoder& d) : d_(d) {}
  const cbor::Decoder& decoder() const { return d_; }
  read::ReadResult<read::Kind> peek() override;
  read::ReadStatus take_scalar(read::Scalar& out) override;
  read::ReadStatus begin_array(std::optional<size_t>& size) override;
  read::ReadStatus begin_object(std::optional<size_t>& size) override;
  read::ReadResult<bool> next_element() override;
  read::ReadResult<std::optional<std::string_view>> next_key() override;
  read::ReadStatus skip() override;
  read::ReadResult<json::Value> take_value() override;
  read::ReadError too_many_elements() override;
  read::RepeatedKeys repeated_keys() const override { return read::RepeatedKeys::LaterReplaces; }
  size_t mark() override;
  void restore(size_t mark) override;
  void release(size_t mark) override;

  // After the record: nothing may follow it.
  read::ReadStatus finish() const;

 private:
  struct Frame {
    uint64_t remaining;
    uint64_t total;
  };
  struct Saved {
    cbor::Decoder decoder;
    size_t frames;
  };
  cbor::Decoder d_;
  std::vector<Frame> frames_;
  std::vector<Saved> saved_;
};

// The decoder's refusal of `bytes` as one CBOR item with nothing after it, or nullopt when they
// are well formed.
std::optional<read::ReadError> malformed_cbor(std::string_view bytes);

// The read through CborSource alone.
template <class R>
read::ReadResult<R> from_cbor_checked(std::string_view bytes) {
  CborSource s(bytes);
  R r{};
  if (auto st = read::read_record(s, read::table_of<R>(), &r); !st) return Err(std::move(st).error());
  if (auto fin = s.finish(); !fin) return Err(std::move(fin).error());
  return r;
}

// The same outcome as from_cbor_checked, by the fast path where it applies.
template <class R>
read::ReadResult<R> from_cbor(std::string_view bytes) {
  {
    cbor::Decoder d(bytes);
    R r{};
    if (read::read_record_cbor(d, read::table_of<R>(), &r) && d.at_end()) return r;
  }
  auto checked = from_cbor_checked<R>(bytes);
  if (checked.ok()) return checked;
  if (auto malformed = malformed_cbor(bytes)) return Err(std::move(*malformed));
  return checked;
}

}  // namespace vellix::records::cbor_source
