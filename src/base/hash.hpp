// hash: the content hashes and fingerprints the system writes into its artifacts.
//
//   - SHA-256 (through OpenSSL's EVP interface), as 32 raw bytes or 64 lowercase hex digits,
//     in one call or incrementally for streamed files;
//   - FNV-1a 64 (offset basis 0xcbf29ce484222325, prime 0x100000001b3), also from a caller-chosen
//     starting state; fingerprints are printed as 16 lowercase hex digits, zero-padded;
//   - SipHash with a 128-bit key, in the 1-3 variant (one compression round per 8-byte block,
//     three finalization rounds) that the redaction policy fingerprint uses; the 2-4 variant is
//     the same code with other round counts, kept for checking against its published vectors;
//   - a fast 64-bit hash of a short text that only places it in an in-memory table (never
//     stored, free to change).
// None of these is used for security decisions beyond what each format prescribes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vellix::hash {

// ---- SHA-256 ----
using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string to_hex(const std::uint8_t* data, std::size_t n);
inline std::string to_hex(const Sha256Digest& d) { return to_hex(d.data(), d.size()); }

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  // The digest of the bytes given so far, while this one goes on: the digest of a prefix and of
  // the whole in one pass over the bytes.
  Sha256Digest digest_so_far() const;
  // Ends the computation; the object must not be updated afterwards.
  Sha256Digest finish();
  std::string finish_hex() { return to_hex(finish()); }

 private:
  void* ctx_;  // SHA256_CTX
};

// ---- FNV-1a 64 ----
inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

constexpr std::uint64_t fnv1a64(std::string_view data, std::uint64_t state = kFnvOffsetBasis) {
  for (unsigned char c : data) {
    state ^= c;
    state *= kFnvPrime;
  }
  return state;
}

class Fnv1a64 {
 public:
  explicit Fnv1a64(std::uint64_t state = kFnvOffsetBasis) : h_(state) {}
  void update(std::string_view data) { h_ = fnv1a64(data, h_); }
  void update_byte(std::uint8_t b) { h_ = (h_ ^ b) * kFnvPrime; }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_;
};

// A 64-bit digest of `data` taken eight bytes a step in four lanes, for checksums of megabytes of
// stored bytes (FNV-1a's byte at a time took as long as decoding them). Each step is one-to-one in
// the word it takes and in the lane it updates, so a changed word always changes its lane; the
// lanes, the tail bytes and the length are folded FNV-1a fashion. Words are read little-endian,
// so the value is the same on every machine. Not FNV-1a: a stored value of one is never the other.
std::uint64_t word_digest64(std::string_view data, std::uint64_t seed = kFnvOffsetBasis);

// 16 lowercase hex digits, most significant first, zero-padded.
std::string hex16(std::uint64_t v);
// The same digits written to `out[0..16)`, for a caller that builds a longer text around them.
void write_hex16(std::uint64_t v, char* out);
inline std::string fnv1a64_hex(std::string_view data) { return hex16(fnv1a64(data)); }

// ---- table placement ----
// Eight bytes a step, for the term and token tables the search build fills once per word of every
// document; its bits only choose a slot, so nothing may depend on their values.
inline std::uint64_t table_hash(std::string_view t) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ t.size();
  const char* p = t.data();
  std::size_t n = t.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (n > 0) {
    // The last 1..7 bytes as the low bytes of a number (as copying them into a zeroed one on a
    // little-endian machine gives), read with whole loads: a copy of a variable length goes
    // through memory a byte at a time and stalls the load that follows it.
    std::uint64_t v;
    if (t.size() >= 8) {
      std::memcpy(&v, p + n - 8, 8);
      v >>= 8 * (8 - n);
    } else if (n >= 4) {
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      v = lo | std::uint64_t{hi} << (8 * (n - 4));
    } else {
      v = std::uint64_t{static_cast<unsigned char>(p[0])} |
          std::uint64_t{static_cast<unsigned char>(p[n / 2])} << (8 * (n / 2)) |
          std::uint64_t{static_cast<unsigned char>(p[n - 1])} << (8 * (n - 1));
    }
    h = (h ^ v) * 0xC4CEB9FE1A85EC53ull;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

// ---- SipHash ----
template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(std::string_view data);
  void write(const void* data, std::size_t n) { write(std::string_view(static_cast<const char*>(data), n)); }
  void write_u8(std::uint8_t b) { write(&b, 1); }
  // Little-endian, the byte order the fingerprints are defined with.
  void write_u64_le(std::uint64_t v);
  // The bytes of `s` followed by one 0xFF byte: the field framing the fingerprints use.
  void write_str(std::string_view s) {
    write(s);
    write_u8(0xFF);
  }
  // The hash of everything written so far (writing may continue afterwards).
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // pending bytes, little-endian
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

std::uint64_t siphash13(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);
std::uint64_t siphash24(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

}  // namespace vellix::hash
