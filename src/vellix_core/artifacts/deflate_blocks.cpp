#include "vellix_core/artifacts/deflate_blocks.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

namespace vellix::deflate_blocks {

namespace {

constexpr int kMaxBits = 15;
// Literal/length codes up to this length are found with one table lookup, as are several short
// literals in a row; longer codes are walked bit by bit.
constexpr int kLiteralBits = 10;
// The same for distance codes.
constexpr int kDistanceBits = 9;
// The most literals one literal/length lookup counts.
constexpr std::uint32_t kMostLiterals = 4;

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

// The stream's bits, least significant first, through a 64-bit window. Past the end of the bytes
// the window fills with zero bits, counted, so that a caller need only look at overrun() once
// per symbol rather than at every bit it takes.
class Bits {
 public:
  explicit Bits(std::string_view in)
      : begin_(reinterpret_cast<const unsigned char*>(in.data())), at_(begin_), end_(begin_ + in.size()) {}
  // Tops the window up to at least 56 bits.
  void refill() {
    if (end_ - at_ >= 8) {
      // Eight bytes at once; the window keeps the whole bytes that fit, and the bits of the next
      // byte that spill in are read again, as the same bits, by the next refill.
      std::uint64_t word = 0;
      std::memcpy(&word, at_, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      window_ |= word << count_;
      at_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      if (at_ < end_) {
        window_ |= std::uint64_t{*at_++} << count_;
      } else {
        ++phantom_;
      }
      count_ += 8;
    }
  }
  int available() const { return count_; }
  // Whether more bits were taken than the stream holds.
  bool overrun() const { return 8 * static_cast<std::uint64_t>(phantom_) > static_cast<std::uint64_t>(count_); }
  std::uint64_t peek() const { return window_; }
  // Drops `n` bits (at most what the window holds).
  void drop(int n) {
    window_ >>= n;
    count_ -= n;
  }
  // Takes `n` (at most 32) bits; false when the stream has fewer.
  bool take(int n, std::uint32_t& out) {
    if (count_ < n) refill();
    out = static_cast<std::uint32_t>(window_ & ((std::uint64_t{1} << n) - 1));
    drop(n);
    return !overrun();
  }
  std::uint64_t position() const {
    return 8 * static_cast<std::uint64_t>(at_ - begin_) + 8 * static_cast<std::uint64_t>(phantom_) -
           static_cast<std::uint64_t>(count_);
  }
  // Skips to the next byte boundary, then `bytes` whole bytes; false when the stream is shorter.
  bool skip_bytes_after_align(std::uint64_t bytes) {
    const std::uint64_t byte = (position() + 7) / 8;
    const auto size = static_cast<std::uint64_t>(end_ - begin_);
    if (byte > size || bytes > size - byte) return false;
    at_ = begin_ + byte + bytes;
    window_ = 0;
    count_ = 0;
    phantom_ = 0;
    return true;
  }
  // Drops the bits up to the next byte boundary.
  void align() { drop(count_ % 8); }

 private:
  const unsigned char* begin_;
  const unsigned char* at_;
  const unsigned char* end_;
  std::uint64_t window_ = 0;
  int count_ = 0;    // bits in the window
  int phantom_ = 0;  // zero bytes read past the end
};

// A canonical Huffman code: a table for the codes up to `TableBits` long (symbol << 4 | length, 0
// for a longer or unused code), and counts and symbols in code order for walking the long ones.
template <int TableBits>
struct Code {
  static constexpr std::size_t kSize = std::size_t{1} << TableBits;
  std::array<std::uint16_t, kSize> fast{};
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
    for (int len = 1; len <= TableBits; ++len) {
      for (int k = 0; k < counts[len]; ++k, ++code, ++index) {
        std::uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        const auto entry = static_cast<std::uint16_t>(symbols[index] << 4 | len);
        for (std::size_t i = reversed; i < kSize; i += std::size_t{1} << len) fast[i] = entry;
      }
      code <<= 1;
    }
    return true;
  }

  // The symbol whose code starts `window` and its length (0 when the bits make no code), for a
  // code too long for the table.
  std::pair<int, int> decode_long(std::uint64_t window) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((window >> (len - 1)) & 1);
      const int count = counts[len];
      if (code - first < count) return {symbols[index + (code - first)], len};
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return {0, 0};
  }

  // The next symbol, or -1 when the bits make no code. The window holds at least 15 bits.
  int decode(Bits& bits) const {
    const std::uint64_t window = bits.peek();
    if (const std::uint16_t e = fast[window & (kSize - 1)]; e != 0) {
      bits.drop(e & 15);
      return e >> 4;
    }
    const auto [symbol, len] = decode_long(window);
    if (len == 0) return -1;
    bits.drop(len);
    return symbol;
  }
};

using LiteralCode = Code<kLiteralBits>;
using DistanceCode = Code<kDistanceBits>;

// What one literal/length lookup finds: a run of literals, a length (with its extra bits), the
// end of the block, or a code the table does not hold.
enum Step : std::uint32_t { kLiterals = 0, kLength = 1, kEndOfBlock = 2, kLong = 3 };

// A lookup's fields: bits 0-7 the bits it takes (for a length, those of its code alone), 8-9 the
// step, then for literals their count and for a length its extra-bit count (10-12), and the base
// length (13-21). The bits taken come first, so that dropping them is one shift.
constexpr std::uint32_t step_of(std::uint32_t e) { return e >> 8 & 3; }
constexpr int bits_of(std::uint32_t e) { return static_cast<int>(e & 0xFF); }
constexpr std::uint32_t count_of(std::uint32_t e) { return e >> 10 & 7; }
constexpr std::uint32_t base_of(std::uint32_t e) { return e >> 13; }

// The two codes of a Huffman-coded block, with the literal/length code's lookups precomputed per
// table index.
struct BlockCodes {
  LiteralCode literals;
  DistanceCode distances;
  std::array<std::uint32_t, LiteralCode::kSize> steps{};

  void make_steps() {
    for (std::size_t i = 0; i < LiteralCode::kSize; ++i) {
      const std::uint16_t e = literals.fast[i];
      if (e == 0) {
        steps[i] = kLong << 8;
        continue;
      }
      const std::uint32_t symbol = e >> 4, len = e & 15;
      if (symbol == 256) {
        steps[i] = kEndOfBlock << 8 | len;
      } else if (symbol > 256) {
        const std::uint32_t l = symbol - 257;
        // Symbols 286 and 287 are no lengths: left to the bit-by-bit walk, which refuses them.
        steps[i] =
            l >= 29 ? kLong << 8
                    : (kLength << 8 | len | std::uint32_t{kLengthExtra[l]} << 10 | std::uint32_t{kLengthBase[l]} << 13);
      } else {
        // As many literals as the index holds whole, up to kMostLiterals.
        std::uint32_t count = 1, taken = len;
        while (count < kMostLiterals) {
          const std::uint16_t next = literals.fast[i >> taken];
          const std::uint32_t next_len = next & 15;
          if (next == 0 || (next >> 4) >= 256 || taken + next_len > kLiteralBits) break;
          ++count;
          taken += next_len;
        }
        steps[i] = kLiterals << 8 | taken | count << 10;
      }
    }
  }
};

struct FixedCodes {
  BlockCodes codes;
  FixedCodes() {
    std::array<std::uint8_t, 288> l{};
    for (int s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    codes.literals.build(l.data(), 288);
    std::array<std::uint8_t, 30> d{};
    d.fill(5);
    codes.distances.build(d.data(), 30);
    codes.make_steps();
  }
};

// Reads a dynamic block's code lengths and builds its two codes.
bool read_dynamic(Bits& bits, BlockCodes& codes) {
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
  Code<7> lengths_code;
  if (!lengths_code.build(cl.data(), 19)) return false;
  std::array<std::uint8_t, 286 + 30> lengths{};
  int at = 0;
  while (at < nlit + ndist) {
    bits.refill();
    const int sym = lengths_code.decode(bits);
    if (sym < 0 || bits.overrun()) return false;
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
  if (!codes.literals.build(lengths.data(), nlit) || !codes.distances.build(lengths.data() + nlit, ndist)) return false;
  codes.make_steps();
  return true;
}

// Walks one Huffman-coded block's symbols up to its end-of-block code, counting the output. The
// bits and the count are worked on as locals, so that they stay in registers.
bool walk_block(Bits& bits, const BlockCodes& codes, std::uint64_t& produced);

bool walk_codes(Bits& stream_bits, const BlockCodes& codes, std::uint64_t& stream_produced) {
  Bits bits = stream_bits;
  std::uint64_t produced = stream_produced;
  const bool walked = walk_block(bits, codes, produced);
  stream_bits = bits;
  stream_produced = produced;
  return walked;
}

bool walk_block(Bits& bits, const BlockCodes& codes, std::uint64_t& produced) {
  // A lookup needs kLiteralBits in the window; anything but literals up to 48 bits (a length code
  // and its extra bits, a distance code and its extra bits), which one refill gives. The zero bits
  // past the end are looked at once per refill, so a stream cut short stops within a window.
  constexpr int kMatchBits = 48;
  const auto top_up = [&bits](int need) {
    if (bits.available() >= need) return true;
    if (bits.overrun()) return false;
    bits.refill();
    return true;
  };
  if (!top_up(kMatchBits)) return false;
  for (;;) {
    const std::uint32_t step = codes.steps[bits.peek() & (LiteralCode::kSize - 1)];
    if (step_of(step) == kLiterals) {
      bits.drop(bits_of(step));
      produced += count_of(step);
      if (!top_up(kLiteralBits)) return false;
      continue;
    }
    if (!top_up(kMatchBits)) return false;
    const std::uint64_t window = bits.peek();
    std::uint32_t length = 0;
    if (step_of(step) == kEndOfBlock) {
      bits.drop(bits_of(step));
      return !bits.overrun();
    }
    if (step_of(step) == kLength) {
      const int code_len = bits_of(step);
      const auto extra = static_cast<int>(count_of(step));
      length = base_of(step) + static_cast<std::uint32_t>((window >> code_len) & ((1u << extra) - 1));
      bits.drop(code_len + extra);
    } else {
      const auto [symbol, len] = codes.literals.decode_long(window);
      if (len == 0) return false;
      bits.drop(len);
      if (symbol == 256) return !bits.overrun();
      if (symbol < 256) {
        ++produced;
        if (!top_up(kLiteralBits)) return false;
        continue;
      }
      const int l = symbol - 257;
      if (l >= 29) return false;
      const int extra = kLengthExtra[l];
      length = kLengthBase[l] + static_cast<std::uint32_t>((bits.peek() & ((1u << extra) - 1)));
      bits.drop(extra);
    }
    const int d = codes.distances.decode(bits);
    if (d < 0 || d >= 30) return false;
    const int extra = kDistanceExtra[d];
    const std::uint64_t distance = kDistanceBase[d] + (bits.peek() & ((std::uint64_t{1} << extra) - 1));
    bits.drop(extra);
    if (distance > produced) return false;
    produced += length;
    if (!top_up(kLiteralBits)) return false;
  }
}

}  // namespace

std::optional<Layout> walk(std::string_view stream) {
  static const FixedCodes fixed;
  Bits bits(stream);
  Layout out;
  BlockCodes codes;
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
      if (!walk_codes(bits, fixed.codes, out.decoded_bytes)) return std::nullopt;
    } else if (type == 2) {
      if (!read_dynamic(bits, codes) || !walk_codes(bits, codes, out.decoded_bytes)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (final_block != 0) {
      out.last_header_bit = header;
      out.end_bit = bits.position();
      if (out.end_bit > 8 * std::uint64_t{stream.size()}) return std::nullopt;
      return out;
    }
  }
}

}  // namespace vellix::deflate_blocks
