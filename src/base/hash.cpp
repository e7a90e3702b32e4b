/*
 * Computes SHA-256 digests, a seeded 64-bit digest and SipHash, and turns digests into lowercase
 * hex. The two hasher classes take input in pieces and carry their state between calls, while the
 * free functions hash a whole buffer at once. A SipHasher, or a Sha256 asked for its digest so
 * far, finalizes a copy of its state and can take more data afterwards; Sha256::finish uses up the
 * state itself.
 */
#include "base/hash.hpp"

// The digest-level calls, not EVP: the first EVP fetch in a process sets up OpenSSL's library
// context (reads its configuration file, loads the default provider and files every cipher and
// digest name away), about two milliseconds that a short command such as an MCP call that checks
// one small file pays in full. These calls run the same SHA-256 code with none of that.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdlib>

namespace vellix::hash {

// ---- SHA-256 ----

namespace {
// The type here must match what the constructor allocates, because the destructor deletes through
// this cast.
SHA256_CTX* context(void* ctx) { return static_cast<SHA256_CTX*>(ctx); }
}  // namespace

Sha256::Sha256() : ctx_(new SHA256_CTX) {
  if (SHA256_Init(context(ctx_)) != 1) std::abort();
}

Sha256::~Sha256() { delete context(ctx_); }

void Sha256::update(std::string_view data) { SHA256_Update(context(ctx_), data.data(), data.size()); }

// Finalizing pads and overwrites a context, so it is done on a copy and later updates continue
// from the untouched original.
Sha256Digest Sha256::digest_so_far() const {
  SHA256_CTX copy = *context(ctx_);
  Sha256Digest d{};
  SHA256_Final(d.data(), &copy);
  return d;
}

// Call this once, last: the context is spent afterwards and nothing here initializes it again.
Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  SHA256_Final(d.data(), context(ctx_));
  return d;
}

Sha256Digest sha256(std::string_view data) {
  // Not SHA256(): that one goes through EVP.
  SHA256_CTX ctx;
  if (SHA256_Init(&ctx) != 1) std::abort();
  SHA256_Update(&ctx, data.data(), data.size());
  Sha256Digest d{};
  SHA256_Final(d.data(), &ctx);
  return d;
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

// Each byte gives two digits, high half first: 0xA3 becomes "a3".
std::string to_hex(const std::uint8_t* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

// Writes exactly 16 characters and no terminator. It fills from the end because the lowest digit
// comes off first, so 0x1F gives fourteen zeros and then "1f".
void write_hex16(std::uint64_t v, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kDigits[v & 15];
}

// Whole 32-byte blocks go through four lanes, one 8-byte word each; the lanes, the leftover bytes
// and the length are then folded bytewise into one value. For 70 bytes, two blocks are consumed
// and 6 bytes are left over. Below 32 bytes the lanes still hold only their seeds.
std::uint64_t word_digest64(std::string_view data, std::uint64_t seed) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;  // odd: multiplying is one-to-one
  const auto load = [](const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
  };
  std::uint64_t lanes[4] = {seed, seed ^ 1, seed ^ 2, seed ^ 3};
  const auto step = [](std::uint64_t lane, std::uint64_t word) {
    lane = (lane ^ word) * kMultiplier;
    // Multiplication carries changes only towards higher bits; the shift brings them back down.
    return lane ^ (lane >> 29);
  };
  std::size_t at = 0;
  for (; at + 32 <= data.size(); at += 32)
    for (int i = 0; i < 4; ++i) lanes[i] = step(lanes[i], load(data.data() + at + 8 * i));
  std::uint64_t h = seed;
  for (std::uint64_t lane : lanes)
    for (int i = 0; i < 8; ++i) h = (h ^ ((lane >> (8 * i)) & 0xFF)) * kFnvPrime;
  h = fnv1a64(data.substr(at), h);
  const std::uint64_t length = data.size();
  for (int i = 0; i < 8; ++i) h = (h ^ ((length >> (8 * i)) & 0xFF)) * kFnvPrime;
  return h;
}

std::string hex16(std::uint64_t v) {
  std::string out(16, '0');
  write_hex16(v, out.data());
  return out;
}

// ---- SipHash ----

namespace {

// b must stay within 1 to 63, since a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::write(std::string_view data) {
  auto compress = [this](std::uint64_t m) {
    v3_ ^= m;
    for (int r = 0; r < C; ++r) sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  length_ += n;
  // Top up a partial word first, so that the result doesn't depend on how the input was split.
  // After 5 bytes, a write of 6 spends 3 completing the word and leaves 3 as the new tail.
  while (n > 0 && ntail_ != 0) {
    tail_ |= std::uint64_t(*p++) << (8 * ntail_);
    --n;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  // Bytes still pending in the tail mean this write was used up filling it.
  if (ntail_ != 0) return;
  for (; n >= 8; n -= 8, p += 8) compress(load_le64(p));
  // Bytes are ORed in, so tail_ has to be zero at this point.
  for (std::size_t i = 0; i < n; ++i) tail_ |= std::uint64_t(p[i]) << (8 * i);
  ntail_ = n;
}

template <int C, int D>
void SipHasher<C, D>::write_u64_le(std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 8);
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most 7 bytes are pending, which leaves the top byte free for the length modulo 256.
  std::uint64_t m = tail_ | (std::uint64_t(length_ & 0xFF) << 56);
  v3 ^= m;
  for (int r = 0; r < C; ++r) sip_round(v0, v1, v2, v3);
  v0 ^= m;
  v2 ^= 0xFF;
  for (int r = 0; r < D; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// The template bodies are visible only here, so other round counts need their own instantiation.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
  SipHasher13 h(k0, k1);
  h.write(data);
  return h.finish();
}

std::uint64_t siphash24(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
  SipHasher24 h(k0, k1);
  h.write(data);
  return h.finish();
}

}  // namespace vellix::hash
