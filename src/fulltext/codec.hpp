// fulltext::codec: the byte-level building blocks of the engine's file formats.
//
// All integers are little-endian. Varints are LEB128 (7 bits per byte, low group first) of at
// most 10 bytes for 64 bits; a longer run or one that overflows is a decoding failure. The
// reader never reads past its span: every get_* either succeeds or sets the reader's failed
// flag and returns 0, so a format decoder can read a whole record and check once.
//
// Bit packing stores n values of w bits (0 <= w <= 32) in ceil(n * w / 8) bytes, value i in
// bits [i*w, (i+1)*w) counted from the low bit of the first byte.
//
// Field norms: one byte per document and indexed field. `norm_encode` maps a length to the
// largest table entry not above it; the table is exact for 0..40 and grows by about 9 % a step
// above (integer arithmetic, so every build has the same table), up to several billion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vellix::fulltext::codec {

// Appends v as a varint (inline: the segment builder writes several per posting).
inline void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
// The number of bytes put_varint writes for v.
inline std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// A byte list that only grows at its end, for the many short lists a segment builder keeps per
// term: up to kInline bytes live in the object itself, and an append that fits is a few inline
// instructions (std::string's appends are calls into the library).
class ByteList {
 public:
  static constexpr std::size_t kInline = 16;

  ByteList() noexcept = default;
  ByteList(const ByteList& o) : ByteList() { append(o.view()); }
  ByteList(ByteList&& o) noexcept : size_(o.size_), cap_(o.cap_) {
    std::memcpy(&u_, &o.u_, sizeof u_);
    o.size_ = 0;
    o.cap_ = kInline;
  }
  ByteList& operator=(ByteList o) noexcept {
    swap(o);
    return *this;
  }
  ~ByteList() {
    if (cap_ > kInline) delete[] u_.heap;
  }
  void swap(ByteList& o) noexcept {
    decltype(u_) t;
    std::memcpy(&t, &u_, sizeof u_);
    std::memcpy(&u_, &o.u_, sizeof u_);
    std::memcpy(&o.u_, &t, sizeof u_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return cap_ > kInline ? u_.heap : u_.local; }
  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: a list is read as its bytes
  friend bool operator==(const ByteList& a, const ByteList& b) { return a.view() == b.view(); }

  void push_back(char c) {
    if (size_ == cap_) grow(1);
    mut()[size_++] = c;
  }
  void append(std::string_view b) {
    if (cap_ - size_ < b.size()) grow(b.size());
    // Most appends are a byte or three, where a call to copy them costs more than the bytes.
    char* to = mut() + size_;
    if (b.size() <= 4) {
      for (const char c : b) *to++ = c;
    } else {
      std::memcpy(to, b.data(), b.size());
    }
    size_ += b.size();
  }
  ByteList& operator+=(std::string_view b) {
    append(b);
    return *this;
  }
  // Appends v as a varint, as put_varint does.
  void varint(std::uint64_t v) {
    if (cap_ - size_ < 10) grow(10);
    char* p = mut() + size_;
    char* const begin = p;
    while (v >= 0x80) {
      *p++ = static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    *p++ = static_cast<char>(v);
    size_ += static_cast<std::size_t>(p - begin);
  }

 private:
  char* mut() { return cap_ > kInline ? u_.heap : u_.local; }
  // Makes room for `more` bytes after the present ones, at least doubling the capacity.
  void grow(std::size_t more);

  union {
    char local[kInline];
    char* heap;
  } u_{};
  std::size_t size_ = 0;
  std::size_t cap_ = kInline;
};

inline void put_varint(ByteList& out, std::uint64_t v) { out.varint(v); }

class ByteWriter {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { fixed(v, 2); }
  void u32(std::uint32_t v) { fixed(v, 4); }
  void u64(std::uint64_t v) { fixed(v, 8); }
  void varint(std::uint64_t v) { put_varint(out_, v); }
  void bytes(std::string_view b) { out_.append(b); }
  // A varint length followed by the bytes.
  void text(std::string_view b) {
    varint(b.size());
    bytes(b);
  }
  // Overwrites a u32/u64 written earlier at `at`.
  void patch_u32(std::size_t at, std::uint32_t v);
  void patch_u64(std::size_t at, std::uint64_t v);
  std::size_t size() const { return out_.size(); }
  std::string& buffer() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void fixed(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::string_view s) : s_(s) {}
  std::uint8_t u8();
  std::uint16_t u16() { return static_cast<std::uint16_t>(fixed(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(fixed(4)); }
  std::uint64_t u64() { return fixed(8); }
  std::uint64_t varint();
  // A varint that must fit 32 bits.
  std::uint32_t varint32();
  std::string_view bytes(std::size_t n);
  std::string_view text() { return bytes(static_cast<std::size_t>(varint())); }
  void skip(std::size_t n) { (void)bytes(n); }

  bool failed() const { return failed_; }
  void fail() { failed_ = true; }
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return s_.size() - pos_; }
  bool at_end() const { return pos_ == s_.size(); }
  std::string_view rest() const { return s_.substr(pos_); }

 private:
  std::uint64_t fixed(int n);
  std::string_view s_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

inline std::uint32_t load_u32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}
inline std::uint64_t load_u64(const char* p) {
  return std::uint64_t(load_u32(p)) | std::uint64_t(load_u32(p + 4)) << 32;
}

// Whether `a` and `b`, of the same length `n`, hold the same bytes: for the short terms of term
// tables, compared a word at a time with loads that overlap rather than a byte at a time, never
// reading outside either.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  const auto word = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  const auto half = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    return word(a) == word(b) && word(a + n - 8) == word(b + n - 8);
  }
  if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
inline bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

// Bits needed for v (0 for 0).
int bit_width(std::uint32_t v);
inline std::size_t packed_bytes(std::size_t n, int width) { return (n * static_cast<std::size_t>(width) + 7) / 8; }
void pack(ByteWriter& out, const std::uint32_t* values, std::size_t n, int width);
// `in` holds at least packed_bytes(n, width) bytes; width <= 32.
void unpack(const char* in, std::uint32_t* values, std::size_t n, int width);

inline constexpr std::size_t kNormExact = 40;
const std::array<std::uint64_t, 256>& norm_table();
std::uint8_t norm_encode(std::uint64_t length);
inline std::uint64_t norm_decode(std::uint8_t norm) { return norm_table()[norm]; }

}  // namespace vellix::fulltext::codec
