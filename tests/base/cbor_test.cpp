// CBOR codec: exact bytes of the encoder, refusals of the decoder, the appendix vectors.
#include "base/cbor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/json/read.hpp"
#include "base/json/write.hpp"

namespace vellix::cbor {
namespace {

using json::Value;

// Takes two digits at a time, so "19ff" becomes the bytes 0x19 0xff. A last digit without a
// partner is dropped, and empty text gives an empty string, which the refusal table relies on for
// its first row.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The loop variable is unsigned on purpose: with a signed char, 0xff would shift to a negative
// index into the digit table. Output is lower case, so expected hex has to be lower case too.
std::string to_hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// A head holds values up to 23 in its first byte, then grows to 1, 2, 4 or 8 more bytes: 23 is 17,
// 24 is 1818, 65536 is 1a00010000. A negative n is stored as -1 - n, so -25 carries 24 and gives
// 3818.
TEST(Cbor, EncodesShortestHeadsAndNarrowestExactFloats) {
  // "b" is set before "a" so that the expected bytes a2 6162 01 6161 02 prove the encoder keeps
  // insertion order and does not sort keys.
  json::Object order;
  order.set("b", Value(1));
  order.set("a", Value(2));
  struct Case {
    Value v;
    const char* hex;
  };
  // The float rows sit on the edges of the half format. 65504 is its largest finite value, so
  // 65536 needs a single; 2^-25 is below its smallest step of 2^-24; 1 + 2^-11 needs eleven
  // fraction bits where a half has ten. 1.1 is exact in neither short form and stays a double.
  const Case cases[] = {
      {Value(0), "00"},
      {Value(23), "17"},
      {Value(24), "1818"},
      {Value(255), "18ff"},
      {Value(256), "190100"},
      {Value(65535), "19ffff"},
      {Value(65536), "1a00010000"},
      {Value(4294967296ull), "1b0000000100000000"},
      {Value(std::numeric_limits<uint64_t>::max()), "1bffffffffffffffff"},
      {Value(-1), "20"},
      {Value(-24), "37"},
      {Value(-25), "3818"},
      {Value(std::numeric_limits<int64_t>::min()), "3b7fffffffffffffff"},
      {Value(0.0), "f90000"},
      {Value(-0.0), "f98000"},
      {Value(1.5), "f93e00"},
      {Value(65504.0), "f97bff"},
      {Value(65536.0), "fa47800000"},
      {Value(5.960464477539063e-08), "f90001"},
      {Value(std::ldexp(1.0, -25)), "fa33000000"},
      {Value(1.0 + std::ldexp(1.0, -11)), "fa3f801000"},
      {Value(100000.0), "fa47c35000"},
      {Value(1.1), "fb3ff199999999999a"},
      {Value::f32(3.1f), "fa40466666"},
      {Value(std::nan("")), "f97e00"},
      {Value(-std::numeric_limits<double>::infinity()), "f9fc00"},
      {Value(), "f6"},
      {Value(true), "f5"},
      {Value(false), "f4"},
      {Value(""), "60"},
      {Value("IETF"), "6449455446"},
      {Value(std::string(24, 'x')), "7818787878787878787878787878787878787878787878787878"},
      {Value::array(), "80"},
      {Value::object(), "a0"},
      {Value(order), "a2616201616102"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_hex(encode(c.v)), c.hex) << json::to_compact(c.v);
}

// "z" comes before "a" in the source text, so a codec that sorted members would fail the text
// comparison. Encoding the decoded tree again must then give the same bytes.
TEST(Cbor, RoundTripKeepsMemberOrderAndBytes) {
  auto tree = json::parse(
      R"({"z": [1, -2, 3.25, "s", null, true], "a": {"y": {}, "b": []}, "m": 1e300, "k": -9223372036854775808})");
  ASSERT_TRUE(tree.ok());
  std::string bytes = encode(*tree);
  auto back = decode(bytes);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(json::to_compact(*back), json::to_compact(*tree));
  EXPECT_EQ(encode(*back), bytes);
}

// Most offsets name the first byte of the refused item: in 83 01 9f the inner array starts at byte
// 2. Text errors point behind the head instead, so 7b with its eight length bytes reports byte 9.
// Lengths are compared with the input that is left, so a claimed count of 2^64 - 1 is refused at
// the head.
TEST(Cbor, DecoderRefusesWhatTheModelLacks) {
  struct Case {
    const char* hex;
    const char* message;
  };
  const Case cases[] = {
      {"", "unexpected end of input at byte 0"},
      {"19ff", "unexpected end of input at byte 0"},
      {"c074", "tags are not supported at byte 0"},
      {"4401020304", "byte strings are not supported at byte 0"},
      {"9fff", "indefinite-length items are not supported at byte 0"},
      {"83019f0203ff820405", "indefinite-length items are not supported at byte 2"},
      {"f7", "unsupported simple value at byte 0"},
      {"f818", "unsupported simple value at byte 0"},
      {"ff", "unexpected break at byte 0"},
      {"1c", "invalid additional information at byte 0"},
      {"a10102", "map key is not a text string at byte 1"},
      {"3bffffffffffffffff", "negative integer out of range at byte 0"},
      {"6261", "text length beyond the end of input at byte 1"},
      {"7bffffffffffffffff61", "text length beyond the end of input at byte 9"},
      {"9bffffffffffffffff00", "array length beyond the end of input at byte 0"},
      {"bb00000000ffffffff0000", "map length beyond the end of input at byte 0"},
      {"62c328", "invalid UTF-8 in text string at byte 1"},
      {"63eda080", "invalid UTF-8 in text string at byte 1"},
      {"0000", "trailing data after the payload item at byte 1"},
  };
  for (const Case& c : cases) {
    auto r = decode(from_hex(c.hex));
    ASSERT_FALSE(r.ok()) << c.hex;
    EXPECT_EQ(r.error().message, c.message) << c.hex;
  }
}

TEST(Cbor, TruncatedOrCorruptedPayloadsFailCleanly) {
  auto tree = json::parse(R"({"id": "a::b", "n": [1, 70000, -300, 1.1, 0.5, true, null], "o": {"k": "\u00e9x"}})");
  ASSERT_TRUE(tree.ok());
  std::string bytes = encode(*tree);
  // The payload is one map, so a proper prefix always lacks part of it and must be an error. The
  // full length is left out because it decodes.
  for (size_t len = 0; len < bytes.size(); ++len) {
    EXPECT_FALSE(decode(std::string_view(bytes).substr(0, len)).ok()) << len;
  }
  // every byte replaced by every value: decoding ends with a value or an error, never a crash
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string mutated = bytes;
    for (int b = 0; b < 256; ++b) {
      mutated[at] = static_cast<char>(b);
      auto r = decode(mutated);
      if (r.ok()) {
        // A changed payload may still be valid CBOR. Its bytes are not compared, since they may
        // use a wider form than the encoder writes; the re-encoded value just has to decode again.
        EXPECT_TRUE(decode(encode(*r)).ok());
      }
      // skip() walks the same bytes without building a value, so it is run on each mutation as
      // well. Its result does not matter here, as both outcomes are allowed.
      Decoder skipper(mutated);
      (void)skipper.skip();
    }
  }
}

TEST(Cbor, NestingLimitIs256) {
  // 0x81 opens an array of one item, so 256 of them around a zero reach the limit exactly. The
  // zero is built with a count because a "\0" literal would convert to an empty string.
  std::string ok = std::string(256, '\x81') + std::string(1, '\0');
  EXPECT_TRUE(decode(ok).ok());
  std::string deep = std::string(257, '\x81') + std::string(1, '\0');
  // The 257th array head is the one refused, and it lies at offset 256, which is the byte the
  // message names.
  auto r = decode(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "nesting limit exceeded at byte 256");
  Decoder skipper(deep);
  EXPECT_FALSE(skipper.skip().ok());
}

// The reads have to follow the encoded order, key then value, for the four pairs announced by
// begin_map().
TEST(Cbor, DecoderCursorReadsWithoutATree) {
  json::Object o;
  o.set("name", Value("n"));
  o.set("n", Value(7));
  o.set("skip", Value(json::Array{Value(1), Value::object()}));
  o.set("f", Value(2.5));
  std::string bytes = encode(Value(o));
  Decoder d(bytes);
  auto count = d.begin_map();
  ASSERT_TRUE(count.ok());
  ASSERT_EQ(*count, 4u);
  EXPECT_EQ(*d.read_text(), "name");
  // Peeking must not consume: the next read returns the value of "name", and the one after it the
  // key "n", which happen to be the same text.
  EXPECT_EQ(*d.peek(), ItemKind::Text);
  EXPECT_EQ(*d.read_text(), "n");
  EXPECT_EQ(*d.read_text(), "n");
  EXPECT_EQ(d.read_number()->as_u64(), 7u);
  EXPECT_EQ(*d.read_text(), "skip");
  // One skip has to pass the whole array, including the empty map nested in it, or the next read
  // would not find the key "f".
  ASSERT_TRUE(d.skip().ok());
  EXPECT_EQ(*d.read_text(), "f");
  EXPECT_FALSE(d.read_text().ok());  // a wrong kind leaves the item in place
  EXPECT_EQ(d.read_number()->as_f64(), 2.5);
  d.end_container();
  EXPECT_TRUE(d.finish().ok());
}

// A file that cannot be opened gives an empty string and no error, so the caller has to check what
// it parses from the result.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(CborConformance, AppendixVectors) {
  auto path = std::filesystem::path(VELLIX_SHARED_DIR) / "conformance/cbor-test-vectors/appendix_a.json";
  auto doc = json::parse(slurp(path));
  ASSERT_TRUE(doc.ok()) << path;
  // Without this check an empty vector list would let the loop, and so the test, pass without
  // comparing anything.
  ASSERT_FALSE(doc->as_array().empty());
  for (const Value& vec : doc->as_array()) {
    const std::string& hex = vec.find("hex")->as_string();
    bool roundtrip = vec.find("roundtrip")->as_bool();
    const Value* expected = vec.find("decoded");
    const Value* diag = vec.find("diagnostic");
    std::string bytes = from_hex(hex);
    auto r = decode(bytes);
    SCOPED_TRACE(hex);
    bool non_finite =
        diag && (diag->as_string() == "Infinity" || diag->as_string() == "-Infinity" || diag->as_string() == "NaN");
    // refused: tags, byte strings, other simple values, non-text keys (all shown only in
    // diagnostic notation), integers beyond i64/u64, and the indefinite-length encodings
    bool refuse = (diag && !non_finite) || hex == "3bffffffffffffffff" || hex.rfind("c2", 0) == 0 ||
                  hex.rfind("c3", 0) == 0 || (!roundtrip && !diag);
    if (refuse) {
      EXPECT_FALSE(r.ok());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    if (non_finite) {
      ASSERT_TRUE(r->is_f64());
      double d = r->as_f64();
      // NaN is unequal to itself, so it needs isnan(), while the infinities can be compared
      // directly.
      if (diag->as_string() == "NaN")
        EXPECT_TRUE(std::isnan(d));
      else
        EXPECT_EQ(d, diag->as_string() == "Infinity" ? INFINITY : -INFINITY);
      EXPECT_EQ(json::to_compact(*r), "null");
    } else {
      EXPECT_EQ(*r, *expected) << json::to_compact(*r) << " vs " << json::to_compact(*expected);
    }
    // Vectors without the flag may be written wider than the encoder's shortest form, so their
    // bytes are not expected back.
    if (roundtrip) {
      EXPECT_EQ(to_hex(encode(*r)), hex);
    }
  }
}

}  // namespace
}  // namespace vellix::cbor
