/*
 * Checks how text becomes tokens with positions, and the number encodings in the codec. The
 * tokenizer tests compare whole token lists, so a wrong position fails as surely as a wrong word.
 * The norm test ties encoding and decoding to one table, and the codec test writes values, reads
 * them back and then feeds the reader malformed input, where the failure shows in `failed()` after
 * the read.
 */
#include "fulltext/tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fulltext/codec.hpp"

namespace vellix::fulltext {
namespace {

struct TokenCase {
  std::string text;
  std::vector<Token> tokens;
};

TEST(Tokenizer, DefaultSplitsLowerCasesAndDropsLongTokens) {
  const std::string t40(40, 'a');
  const std::string t41(41, 'b');
  // The limit is 40 bytes, not characters: 20 `x`, a two-byte letter and 18 `y` just fit. The
  // literal with the invalid byte is split in two because `c` and `d` are hex digits and would
  // otherwise join the escape.
  const std::vector<TokenCase> cases = {
      {"Hello, World", {{"hello", 0}, {"world", 1}}},
      {"x86_64", {{"x86", 0}, {"64", 1}}},
      {"naïve café", {{"naïve", 0}, {"café", 1}}},
      // Full lower case: the dotted capital I becomes i and a combining dot above.
      {"İstanbul", {{"i\xCC\x87stanbul", 0}}},
      {"東京", {{"東京", 0}}},
      {t40, {{t40, 0}}},
      {t41, {}},
      // The dropped token keeps its position.
      {"foo " + t41 + " bar", {{"foo", 0}, {"bar", 2}}},
      // "ÀÀ..." is 40 bytes upper-case and lower-case alike; kept.
      {std::string(20, 'x') + std::string("\xC3\x80", 2) + std::string(18, 'y'),
       {{std::string(20, 'x') + "\xC3\xA0" + std::string(18, 'y'), 0}}},
      {"", {}},
      {"  --  ", {}},
      // Invalid UTF-8 separates tokens.
      {std::string("ab\xFF"
                   "cd"),
       {{"ab", 0}, {"cd", 1}}},
      {"ABC123def", {{"abc123def", 0}}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(default_tokens(c.text), c.tokens) << c.text;
  }
}

TEST(Tokenizer, LengthLimitAppliesAfterLowerCasing) {
  // "İ" is 2 bytes but lower-cases to 3: 20 of them make 40 bytes upper-case, 60 lower-case.
  std::string s;
  for (int i = 0; i < 20; ++i) s += "İ";
  EXPECT_EQ(s.size(), 40u);
  EXPECT_TRUE(default_tokens(s).empty());
  // The dropped word still used up position 0, so `x` stands at 1.
  EXPECT_EQ(default_tokens(s + " x"), (std::vector<Token>{{"x", 1}}));
}

TEST(Tokenizer, RawIsTheWholeValueUnchanged) {
  EXPECT_EQ(tokens_for(Indexing::Raw, "Function"), (std::vector<Token>{{"Function", 0}}));
  EXPECT_EQ(tokens_for(Indexing::Raw, "a b-c"), (std::vector<Token>{{"a b-c", 0}}));
  // An empty raw value gives no token at all, rather than one empty token.
  EXPECT_TRUE(tokens_for(Indexing::Raw, "").empty());
  EXPECT_TRUE(tokens_for(Indexing::None, "x").empty());
}

TEST(Norms, TableIsExactUpTo40AndMonotoneAbove) {
  const auto& t = codec::norm_table();
  for (std::uint64_t i = 0; i <= 40; ++i) {
    EXPECT_EQ(codec::norm_encode(i), i);
    EXPECT_EQ(codec::norm_decode(static_cast<std::uint8_t>(i)), i);
  }
  // Strictly rising entries give each length a single largest entry not above it.
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_LT(t[i - 1], t[i]);
  EXPECT_GT(t[255], std::uint64_t{1} << 31);
  // A length maps to the largest entry not above it.
  for (std::uint64_t len : {41ull, 44ull, 100ull, 1000ull, 123456ull, 1ull << 40}) {
    const std::uint8_t n = codec::norm_encode(len);
    EXPECT_LE(codec::norm_decode(n), len);
    // Code 255 has no successor: 256 cast to a byte wraps to 0 and would compare with the smallest
    // entry.
    if (n < 255) {
      EXPECT_GT(codec::norm_decode(static_cast<std::uint8_t>(n + 1)), len);
    }
  }
}

TEST(Codec, VarintsAndBitPackingRoundTripAndBoundTheirInput) {
  // 127 is the last value that fits one byte and 128 the first that needs two; the largest needs
  // ten.
  const std::vector<std::uint64_t> values = {0, 1, 127, 128, 300, UINT64_MAX};
  codec::ByteWriter w;
  for (std::uint64_t v : values) w.varint(v);
  codec::ByteReader r(w.buffer());
  for (std::uint64_t v : values) EXPECT_EQ(r.varint(), v);
  EXPECT_TRUE(r.at_end());
  EXPECT_FALSE(r.failed());
  // Eleven continuation bytes, or a tenth byte beyond 64 bits, fail.
  const std::string eleven(11, '\x80'), past_64(std::string(9, '\xFF') + "\x02");
  codec::ByteReader too_long(eleven);
  (void)too_long.varint();
  EXPECT_TRUE(too_long.failed());
  // Nine bytes of seven bits carry 63 bits, so the tenth may add only bit 63; its value 2 would
  // set bit 64.
  codec::ByteReader overflow(past_64);
  (void)overflow.varint();
  EXPECT_TRUE(overflow.failed());
  // The single byte announces another, but the input ends there.
  codec::ByteReader cut("\x80");
  (void)cut.varint();
  EXPECT_TRUE(cut.failed());

  for (int width : {0, 1, 5, 13, 31, 32}) {
    std::vector<std::uint32_t> in(128), out(128);
    for (std::size_t i = 0; i < in.size(); ++i) {
      // The mask is built in 64 bits because shifting a 32-bit one by 32 is undefined. At width 5
      // the mask is 31, and `i` = 1 gives 17.
      in[i] = width == 0 ? 0 : static_cast<std::uint32_t>((i * 2654435761u) & ((std::uint64_t{1} << width) - 1));
    }
    codec::ByteWriter pw;
    codec::pack(pw, in.data(), in.size(), width);
    // `unpack` is given no source length, so the bytes written must agree with `packed_bytes`.
    EXPECT_EQ(pw.size(), codec::packed_bytes(in.size(), width));
    codec::unpack(pw.buffer().data(), out.data(), out.size(), width);
    EXPECT_EQ(in, out) << width;
  }
}

}  // namespace
}  // namespace vellix::fulltext
