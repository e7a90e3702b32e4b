#include "base/hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vellix::hash {
namespace {

TEST(Sha256, PublishedVectors) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.substr(0, 20);
    EXPECT_EQ(to_hex(sha256(c.input)), c.hex);
  }
}

TEST(Sha256, IncrementalEqualsOneShot) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(char(i * 7));
  for (std::size_t chunk : {1u, 3u, 63u, 64u, 65u, 299u}) {
    Sha256 h;
    for (std::size_t i = 0; i < data.size(); i += chunk) h.update(std::string_view(data).substr(i, chunk));
    EXPECT_EQ(h.finish_hex(), sha256_hex(data)) << "chunk " << chunk;
  }
}

// The digest so far is the digest of every prefix where it is taken, at block boundaries and
// between them, and taking it changes nothing of the digest that goes on.
TEST(Sha256, DigestSoFarIsThePrefixsDigest) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(char(i * 13));
  Sha256 h;
  std::size_t at = 0;
  for (std::size_t cut : {0u, 1u, 55u, 56u, 64u, 100u, 128u, 299u, 300u}) {
    h.update(std::string_view(data).substr(at, cut - at));
    at = cut;
    EXPECT_EQ(to_hex(h.digest_so_far()), sha256_hex(data.substr(0, cut))) << cut;
  }
  EXPECT_EQ(h.finish_hex(), sha256_hex(data));
}

TEST(Fnv1a64, PublishedVectorsAndSeed) {
  EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(fnv1a64_hex("foobar"), "85944171f73967e8");
  // A caller-chosen starting state replaces the offset basis.
  EXPECT_EQ(fnv1a64("", 0xe72dc339b7c85b94ULL), 0xe72dc339b7c85b94ULL);
  Fnv1a64 h;
  h.update("foo");
  h.update_byte('b');
  h.update("ar");
  EXPECT_EQ(h.value(), fnv1a64("foobar"));
  // Zero padding of small values.
  EXPECT_EQ(hex16(0x1f), "000000000000001f");
}

// The digits written into a longer text land at the place given, and nothing around them moves.
// Checksums of stored bytes: any one changed byte, wherever it falls (a lane's word, the last
// word of a lane, the tail after the last whole step), and any change of length or seed must show.
TEST(WordDigest64, EveryChangedByteLengthAndSeedChangesIt) {
  std::string base(101, '\0');
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>(i * 37 + 11);
  const std::uint64_t digest = word_digest64(base);
  EXPECT_EQ(digest, word_digest64(base));
  for (std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{31}, std::size_t{32},
                         std::size_t{63}, std::size_t{95}, std::size_t{96}, std::size_t{100}}) {
    for (unsigned char flip : {0x01, 0x80}) {
      SCOPED_TRACE(::testing::Message() << "byte " << at << " flip " << int(flip));
      std::string changed = base;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      EXPECT_NE(word_digest64(changed), digest);
    }
  }
  // Lanes exchanged: each lane starts apart, so moving a word to another lane shows.
  std::string swapped = base;
  std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 8);
  EXPECT_NE(word_digest64(swapped), digest);
  for (std::size_t size : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{64}}) {
    SCOPED_TRACE(::testing::Message() << "zero bytes " << size);
    const std::string zeros(size, '\0');
    EXPECT_NE(word_digest64(zeros), word_digest64(zeros + std::string(1, '\0')));
  }
  EXPECT_NE(word_digest64(base, 1), word_digest64(base, 2));
  // Not FNV-1a: a value stored by one is never taken for the other's.
  EXPECT_NE(word_digest64(base), fnv1a64(base));
}

TEST(Hex16, WrittenInPlaceAsHex16GivesThem) {
  const struct {
    std::uint64_t value;
    const char* digits;
  } cases[] = {
      {0, "0000000000000000"},
      {0x1f, "000000000000001f"},
      {0x0123456789abcdefULL, "0123456789abcdef"},
      {0xfedcba9876543210ULL, "fedcba9876543210"},
      {~std::uint64_t{0}, "ffffffffffffffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex16(c.value), c.digits);
    std::string text = "node-################-tail";
    write_hex16(c.value, text.data() + 5);
    EXPECT_EQ(text, std::string("node-") + c.digits + "-tail");
  }
}

std::string counting_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(char(i));
  return s;
}

constexpr std::uint64_t kKey0 = 0x0706050403020100ULL;  // key bytes 00 01 .. 0f, little-endian
constexpr std::uint64_t kKey1 = 0x0f0e0d0c0b0a0908ULL;

// The 2-4 variant against the reference table (key 00..0f, message 00..n-1): this checks the
// shared round, block and padding code that the 1-3 variant runs with other round counts.
TEST(SipHash, TwoFourReferenceVectors) {
  struct Case {
    std::size_t len;
    std::uint64_t expected;
  } cases[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {2, 0x0d6c8009d9a94f5aULL},  {3, 0x85676696d7fb7e2dULL},
      {7, 0xab0200f58b01d137ULL}, {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(siphash24(counting_bytes(c.len), kKey0, kKey1), c.expected) << "length " << c.len;
}

TEST(SipHash, OneThreeRedactionPolicyFingerprintWithoutRules) {
  // The fingerprint of an empty rule list hashes only the prefix text and its 0xFF byte.
  SipHasher13 h(0, 0);
  h.write_str("vellix.redaction.policy");
  EXPECT_EQ(hex16(h.finish()), "5f84d5884c08bc31");
  EXPECT_EQ(hex16(siphash13(std::string("vellix.redaction.policy\xff"))), "5f84d5884c08bc31");
}

TEST(SipHash, SplitWritesEqualOneWrite) {
  std::string data = counting_bytes(40);
  for (std::size_t split : {0u, 1u, 5u, 7u, 8u, 9u, 16u, 33u, 40u}) {
    SipHasher13 h(kKey0, kKey1);
    h.write(std::string_view(data).substr(0, split));
    h.write(std::string_view(data).substr(split));
    EXPECT_EQ(h.finish(), siphash13(data, kKey0, kKey1)) << "split " << split;
  }
  // finish() does not disturb the state: more data can follow.
  SipHasher13 h;
  h.write("ab");
  (void)h.finish();
  h.write("c");
  EXPECT_EQ(h.finish(), siphash13("abc"));
  SipHasher13 n;
  n.write_u64_le(0x0706050403020100ULL);
  EXPECT_EQ(n.finish(), siphash13(counting_bytes(8)));
}

// The table hash reads a string's last bytes with whole loads; it gives what copying them into a
// zeroed number gives, for every length and wherever the string starts in memory.
TEST(TableHash, TailReadAsAWholeNumberEqualsAByteCopy) {
  const auto by_copy = [](std::string_view t) {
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
      std::uint64_t v = 0;
      std::memcpy(&v, p, n);
      h = (h ^ v) * 0xC4CEB9FE1A85EC53ull;
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
  };
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  bytes += "\xff\x80\x7f";
  for (std::size_t start = 0; start < 9; ++start)
    for (std::size_t len = 0; start + len <= bytes.size() && len <= 40; ++len) {
      const std::string_view t = std::string_view(bytes).substr(start, len);
      EXPECT_EQ(table_hash(t), by_copy(t)) << start << "+" << len;
    }
  EXPECT_EQ(table_hash("\xff\xff\xff"), by_copy("\xff\xff\xff"));
}

}  // namespace
}  // namespace vellix::hash
