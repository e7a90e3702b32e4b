// Writers: float layout, string escaping, pretty and compact shapes.
#include "base/json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vellix::json {
namespace {

TEST(JsonWrite, FloatLayouts) {
  struct Case {
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {Value(0.0), "0.0"},
      {Value(-0.0), "-0.0"},
      {Value(2.0), "2.0"},
      {Value(100.0), "100.0"},
      {Value(-2.5), "-2.5"},
      {Value(1.5), "1.5"},
      {Value(0.1), "0.1"},
      {Value(0.001), "0.001"},
      {Value(0.30000000000000004), "0.30000000000000004"},
      {Value(123456.789), "123456.789"},
      // small cut-over: fixed down to 1e-5, exponent below
      {Value(1e-5), "0.00001"},
      {Value(1.25e-5), "0.0000125"},
      {Value(9.99e-6), "9.99e-6"},
      {Value(1.5e-7), "1.5e-7"},
      {Value(-1.5e-7), "-1.5e-7"},
      {Value(5e-324), "5e-324"},
      // large cut-over: integral values below 1e16 fixed, larger in exponent form
      {Value(1e15), "1000000000000000.0"},
      {Value(9999999999999998.0), "9999999999999998.0"},
      {Value(1e16), "1e16"},
      {Value(1.2345e20), "1.2345e20"},
      {Value(1e100), "1e100"},
      {Value(-1e100), "-1e100"},
      {Value(1.7976931348623157e308), "1.7976931348623157e308"},
      {Value(18446744073709551616.0), "1.8446744073709552e19"},
      // non-finite values are null in JSON
      {Value(std::nan("")), "null"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
      {Value(-std::numeric_limits<double>::infinity()), "null"},
      // f32: the shortest digits of the single-precision value, always with a fraction
      {Value::f32(3.1f), "3.1"},
      {Value::f32(0.1f), "0.1"},
      {Value::f32(1.0f), "1.0"},
      {Value::f32(16777216.0f), "16777216.0"},
      {Value::f32(0.8765432f), "0.8765432"},
      {Value::f32(1e-7f), "1e-7"},
      {Value::f32(1e20f), "1e20"},
      {Value::f32(std::numeric_limits<float>::infinity()), "null"},
      // without the tag the same number prints its double digits
      {Value(static_cast<double>(3.1f)), "3.0999999046325684"},
  };
  // Layout options matter to containers alone, so both writers must give the same text for a bare
  // number.
  for (const Case& c : cases) {
    EXPECT_EQ(to_compact(c.value), c.text);
    EXPECT_EQ(to_pretty(c.value), c.text);
  }
  // Called directly, format_f64 spells out non-finite values, while the writers above turn the
  // same values into null.
  EXPECT_EQ(format_f64(std::nan("")), "NaN");
  EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(format_f64(2.0), "2.0");
}

TEST(JsonWrite, IntegersAtTheirLimits) {
  // The largest uint64_t does not fit int64_t and the smallest int64_t does not fit uint64_t, so a
  // writer that forced both through one 64-bit type would print one of them wrongly.
  EXPECT_EQ(to_compact(Value(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_compact(Value(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(to_compact(Value(0)), "0");
  EXPECT_EQ(to_compact(Value(-1)), "-1");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"tab\there \"q\" \x01", R"("tab\there \"q\" \u0001")"},
      {"caf\xC3\xA9 a/b", "\"caf\xC3\xA9 a/b\""},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\0\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

// The measured length must be the written one wherever an escaped or non-ASCII byte falls
// against the eight-byte words the measure reads.
TEST(JsonWrite, QuotedSizeIsTheWrittenLength) {
  // The NUL entry is built by count, since the literal "\0" would convert to an empty string and
  // special[0] would no longer stand for an inserted byte.
  const std::string specials[] = {"\"",   "\\",   "\n",       "\t",   "\b", "\f", "\r", std::string(1, '\0'),
                                  "\x1f", "\x7f", "\xc3\xa9", "\xff", " ",  "~"};
  for (const std::string& special : specials) {
    // Lengths up to 24 with every insert position put the special byte at each offset of three
    // eight-byte words, and also in the shorter tail that is left when the total is no multiple of
    // eight.
    for (std::size_t length = 0; length <= 24; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string s(length, 'a');
        s.insert(at, special);
        // Starting from true makes quoted_size prove that it writes false for pure ASCII; a
        // function that merely set the flag on a hit would fail here.
        bool non_ascii = true;
        std::string written;
        write_string(written, s);
        EXPECT_EQ(quoted_size(s, &non_ascii), written.size()) << "special " << int(special[0]) << " at " << at;
        // The filler is ASCII, so the first byte of the special decides: 0x7f expects false, 0xc3
        // and 0xff expect true. Without the cast a signed char would make 0xc3 negative and the
        // comparison false.
        EXPECT_EQ(non_ascii, static_cast<unsigned char>(special[0]) >= 0x80) << "at " << at;
      }
    }
  }
}

TEST(JsonWrite, PrettyAndCompactShapes) {
  Object inner;
  // Setting "z" before "a" shows that members are written in insertion order; a sorted object
  // would swap them in both expected texts.
  inner.set("z", Value(1));
  inner.set("a", Value::array());
  Object root;
  root.set("name", Value("x"));
  root.set("list", Value(Array{Value(1), Value(true), Value(nullptr), Value(inner)}));
  root.set("empty", Value::object());
  root.set("f", Value(2.0));
  const char* pretty =
      "{\n"
      "  \"name\": \"x\",\n"
      "  \"list\": [\n"
      "    1,\n"
      "    true,\n"
      "    null,\n"
      "    {\n"
      "      \"z\": 1,\n"
      "      \"a\": []\n"
      "    }\n"
      "  ],\n"
      "  \"empty\": {},\n"
      "  \"f\": 2.0\n"
      "}";
  EXPECT_EQ(to_pretty(Value(root)), pretty);
  EXPECT_EQ(to_compact(Value(root)), R"({"name":"x","list":[1,true,null,{"z":1,"a":[]}],"empty":{},"f":2.0})");
  // Empty containers stay on one line in the pretty form, at the top level as well as nested.
  EXPECT_EQ(to_pretty(Value::array()), "[]");
  EXPECT_EQ(to_pretty(Value::object()), "{}");
}

}  // namespace
}  // namespace vellix::json
