#include "vellix_core/artifacts/deflate_blocks.hpp"

#include <array>
#include <cstddef>

namespace vellix::deflate_blocks {

namespace {

constexpr int kMaxBits = 15;
// Codes up to this length are found with one table lookup; longer ones bit by bit.
constexpr int kFastBits = 10;
constexpr std::size_t kFastSize = std::size_t{1} << kFastBits;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// The stream's bits, least significant first, through a 64-bit window.
class Bits {
 public:
  explicit Bits(std::string_view in) : in_(in) {}
  // Tops the window up to at least 56 bits while bytes remain.
  void refill() {
    while (count_ <= 56 && at_ < in_.size()) {
      window_ |= std::uint64_t{static_cast<unsigned char>(in_[at_++])} << count_;
      count_ += 8;
    }
  }
  int available() const { return count_; }
  std::uint64_t peek() const { return window_; }
  // Drops `n` bits; false when the stream has fewer.
  bool drop(int n) {
    if (n > count_) return false;
    window_ = n == 64 ? 0 : window_ >> n;
    count_ -= n;
    return true;
  }
  // Takes `n` (at most 32) bits; false when the stream has fewer.
  bool take(int n, std::uint32_t& out) {
    if (count_ < n) refill();
    if (count_ < n) return false;
    out = static_cast<std::uint32_t>(window_ & ((std::uint64_t{1} << n) - 1));
    return drop(n);
  }
  std::uint64_t position() const { return 8 * std::uint64_t{at_} - static_cast<std::uint64_t>(count_); }
  // Skips to the next byte boundary, then `bytes` whole bytes; false when the stream is shorter.
  bool skip_bytes_after_align(std::uint64_t bytes) {
    const std::uint64_t byte = (position() + 7) / 8;
    if (byte > in_.size() || bytes > in_.size() - byte) return false;
    at_ = static_cast<std::size_t>(byte + bytes);
    window_ = 0;
    count_ = 0;
    return true;
  }
  // Drops the bits up to the next byte boundary.
  void align() { drop(count_ % 8); }

 private:
  std::string_view in_;
  std::size_t at_ = 0;
  std::uint64_t window_ = 0;
  int count_ = 0;
};

// A canonical Huffman code: a table for the short codes, and counts and symbols in code order for
// walking the long ones.
struct Code {
  std::array<std::uint16_t, kFastSize> fast{};  // symbol << 4 | length; 0: longer or unused
  std::array<std::uint16_t, kMaxBits + 1> counts{};
  std::array<std::uint16_t, 288> symbols{};

  // False for an over-subscribed set of lengths; an incomplete one is kept (its unused codes
  // fail when met).
  bool build(const std::uint8_t* lengths, int n) {
    counts.fill(0);
    for (int s = 0; s < n; ++s) ++counts[lengths[s]];
    counts[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = 2 * left - counts[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxBits + 2> offsets{};
    for (int len = 1; len <= kMaxBits; ++len) offsets[len + 1] = offsets[len] + counts[len];
    for (int s = 0; s < n; ++s)
      if (lengths[s] != 0) symbols[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
    fast.fill(0);
    std::uint32_t code = 0;
    std::size_t index = 0;
    for (int len = 1; len <= kFastBits; ++len) {
      for (int k = 0; k < counts[len]; ++k, ++code, ++index) {
        std::uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        const auto entry = static_cast<std::uint16_t>(symbols[index] << 4 | len);
        for (std::size_t i = reversed; i < kFastSize; i += std::size_t{1} << len) fast[i] = entry;
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or -1 when the bits make no code.
  int decode(Bits& bits) const {
    if (bits.available() < kMaxBits) bits.refill();
    const std::uint64_t window = bits.peek();
    if (const std::uint16_t e = fast[window & (kFastSize - 1)]; e != 0) {
      if (!bits.drop(e & 15)) return -1;
      return e >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((window >> (len - 1)) & 1);
      const int count = counts[len];
      if (code - first < count) {
        if (!bits.drop(len)) return -1;
        return symbols[index + (code - first)];
      }
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }
};

struct FixedCodes {
  Code literals, distances;
  FixedCodes() {
    std::array<std::uint8_t, 288> l{};
    for (int s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    literals.build(l.data(), 288);
    std::array<std::uint8_t, 30> d{};
    d.fill(5);
    distances.build(d.data(), 30);
  }
};

// Reads a dynamic block's code lengths and builds its two codes.
bool read_dynamic(Bits& bits, Code& literals, Code& distances) {
  std::uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (!bits.take(5, hlit) || !bits.take(5, hdist) || !bits.take(4, hclen)) return false;
  const int nlit = static_cast<int>(hlit) + 257, ndist = static_cast<int>(hdist) + 1;
  if (nlit > 286 || ndist > 30) return false;
  std::array<std::uint8_t, 19> cl{};
  for (std::uint32_t i = 0; i < hclen + 4; ++i) {
    std::uint32_t v = 0;
    if (!bits.take(3, v)) return false;
    cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
  }
  Code lengths_code;
  if (!lengths_code.build(cl.data(), 19)) return false;
  std::array<std::uint8_t, 286 + 30> lengths{};
  int at = 0;
  while (at < nlit + ndist) {
    const int sym = lengths_code.decode(bits);
    if (sym < 0) return false;
    if (sym < 16) {
      lengths[at++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint32_t extra = 0;
    std::uint8_t value = 0;
    int repeat = 0;
    if (sym == 16) {
      if (at == 0 || !bits.take(2, extra)) return false;
      value = lengths[at - 1];
      repeat = 3 + static_cast<int>(extra);
    } else if (sym == 17) {
      if (!bits.take(3, extra)) return false;
      repeat = 3 + static_cast<int>(extra);
    } else {
      if (!bits.take(7, extra)) return false;
      repeat = 11 + static_cast<int>(extra);
    }
    if (at + repeat > nlit + ndist) return false;
    for (int k = 0; k < repeat; ++k) lengths[at++] = value;
  }
  if (lengths[256] == 0) return false;  // no end-of-block code
  return literals.build(lengths.data(), nlit) && distances.build(lengths.data() + nlit, ndist);
}

// Walks one Huffman-coded block's symbols up to its end-of-block code, counting the output.
bool walk_codes(Bits& bits, const Code& literals, const Code& distances, std::uint64_t& produced) {
  for (;;) {
    const int sym = literals.decode(bits);
    if (sym < 0) return false;
    if (sym < 256) {
      ++produced;
      continue;
    }
    if (sym == 256) return true;
    const int l = sym - 257;
    if (l >= 29) return false;
    std::uint32_t extra = 0;
    if (kLengthExtra[l] != 0 && !bits.take(kLengthExtra[l], extra)) return false;
    const std::uint64_t length = kLengthBase[l] + extra;
    const int d = distances.decode(bits);
    if (d < 0 || d >= 30) return false;
    extra = 0;
    if (kDistanceExtra[d] != 0 && !bits.take(kDistanceExtra[d], extra)) return false;
    if (kDistanceBase[d] + extra > produced) return false;
    produced += length;
  }
}

}  // namespace

std::optional<Layout> walk(std::string_view stream) {
  static const FixedCodes fixed;
  Bits bits(stream);
  Layout out;
  Code literals, distances;
  for (;;) {
    const std::uint64_t header = bits.position();
    std::uint32_t final_block = 0, type = 0;
    if (!bits.take(1, final_block) || !bits.take(2, type)) return std::nullopt;
    if (type == 0) {
      bits.align();
      std::uint32_t len = 0, nlen = 0;
      if (!bits.take(16, len) || !bits.take(16, nlen) || len != (~nlen & 0xFFFFu)) return std::nullopt;
      if (!bits.skip_bytes_after_align(len)) return std::nullopt;
      out.decoded_bytes += len;
    } else if (type == 1) {
      if (!walk_codes(bits, fixed.literals, fixed.distances, out.decoded_bytes)) return std::nullopt;
    } else if (type == 2) {
      if (!read_dynamic(bits, literals, distances) || !walk_codes(bits, literals, distances, out.decoded_bytes))
        return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (final_block != 0) {
      out.last_header_bit = header;
      out.end_bit = bits.position();
      return out;
    }
  }
}

}  // namespace vellix::deflate_blocks
