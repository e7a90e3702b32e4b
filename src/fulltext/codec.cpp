/*
 * Implements the growth of byte lists, the checked decoding of integers, bit packing and the
 * one-byte length norms. ByteReader's methods share a position and a sticky failed flag: after the
 * first failure later reads return zero or an empty view, so callers may check once at the end.
 * pack and unpack must be given the same count and width, since neither is stored with the bits.
 */
#include "fulltext/codec.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vellix::fulltext::codec {

void ByteList::grow(std::size_t more) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max() / 2;
  if (more > kMax - size_) throw std::length_error("byte list too long");
  const std::size_t cap = std::max(size_ + more, 2 * cap_);
  char* bigger = new char[cap];
  // The old bytes are copied before u_.heap is set, because the inline bytes share the union with
  // that pointer.
  if (size_ > 0) std::memcpy(bigger, data(), size_);
  if (cap_ > kInline) delete[] u_.heap;
  u_.heap = bigger;
  cap_ = cap;
}

// The four bytes at `at` must already have been written; the buffer is not extended here.
void ByteWriter::patch_u32(std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void ByteWriter::patch_u64(std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint8_t ByteReader::u8() {
  if (failed_ || pos_ >= s_.size()) {
    failed_ = true;
    return 0;
  }
  return static_cast<std::uint8_t>(s_[pos_++]);
}

std::uint64_t ByteReader::fixed(int n) {
  // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + n could overflow in
  // a check written the other way.
  if (failed_ || s_.size() - pos_ < static_cast<std::size_t>(n)) {
    failed_ = true;
    return 0;
  }
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t(static_cast<unsigned char>(s_[pos_ + i])) << (8 * i);
  pos_ += n;
  return v;
}

std::uint64_t ByteReader::varint() {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (failed_ || pos_ >= s_.size()) break;
    const auto b = static_cast<unsigned char>(s_[pos_++]);
    // The tenth byte sits at shift 63, where only its lowest bit still fits.
    if (shift == 63 && (b & 0x7E) != 0) break;  // more than 64 bits
    // Bytes AC 02 give 44, then 2 << 7 = 256, together 300.
    v |= std::uint64_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
  failed_ = true;
  return 0;
}

std::uint32_t ByteReader::varint32() {
  const std::uint64_t v = varint();
  if (v > UINT32_MAX) {
    failed_ = true;
    return 0;
  }
  return static_cast<std::uint32_t>(v);
}

std::string_view ByteReader::bytes(std::size_t n) {
  if (failed_ || s_.size() - pos_ < n) {
    failed_ = true;
    return {};
  }
  std::string_view out = s_.substr(pos_, n);
  pos_ += n;
  return out;
}

int bit_width(std::uint32_t v) {
  int w = 0;
  while (v != 0) {
    ++w;
    v >>= 1;
  }
  return w;
}

// Each value must fit in `width` bits, as nothing masks it and extra bits would run into the next
// value. At width 3, the values 5 and 3 become 5 | 3 << 3 = 29, one byte.
void pack(ByteWriter& out, const std::uint32_t* values, std::size_t n, int width) {
  if (width == 0) return;
  std::uint64_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    acc |= std::uint64_t(values[i]) << bits;
    bits += width;
    while (bits >= 8) {
      out.u8(static_cast<std::uint8_t>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.u8(static_cast<std::uint8_t>(acc & 0xFF));
}

void unpack(const char* in, std::uint32_t* values, std::size_t n, int width) {
  if (width == 0) {
    std::fill(values, values + n, 0u);
    return;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(in);
  // Shifting a 64-bit one keeps this defined at width 32.
  const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
  std::uint64_t acc = 0;
  int bits = 0;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < n; ++i) {
    while (bits < width) {
      acc |= std::uint64_t(b[byte++]) << bits;
      bits += 8;
    }
    values[i] = static_cast<std::uint32_t>(acc & mask);
    acc >>= width;
    bits -= width;
  }
}

const std::array<std::uint64_t, 256>& norm_table() {
  static const std::array<std::uint64_t, 256> table = [] {
    std::array<std::uint64_t, 256> t{};
    for (std::size_t i = 0; i <= kNormExact; ++i) t[i] = i;
    // The step is at least 1, so entries strictly rise, as the binary search in norm_encode needs.
    // After 40 comes 40 + 3560 / 1000 = 43, then 46.
    for (std::size_t i = kNormExact + 1; i < t.size(); ++i)
      t[i] = t[i - 1] + std::max<std::uint64_t>(1, t[i - 1] * 89 / 1000);
    return t;
  }();
  return table;
}

std::uint8_t norm_encode(std::uint64_t length) {
  // Most fields are short, and the table is exact up to kNormExact.
  if (length <= kNormExact) return static_cast<std::uint8_t>(length);
  const auto& t = norm_table();
  // The last entry not above `length`.
  auto it = std::upper_bound(t.begin(), t.end(), length);
  // A length of 45 finds 46 at index 42 and returns 41, which decodes to 43. Past the last entry
  // the search gives end(), hence 255.
  return static_cast<std::uint8_t>((it - t.begin()) - 1);
}

}  // namespace vellix::fulltext::codec
