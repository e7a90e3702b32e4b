#include "base/text.hpp"
#include "base/text_lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace vellix::text {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string fffd(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFffd;
  return s;
}

TEST(Utf8, LossyDecodeReplacesEachMaximalSubpart) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"valid text is unchanged", "h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
      {"mixed example",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + fffd(1) + fffd(1) + fffd(1) + "b" + fffd(1) + "c" + fffd(2) + "d"},
      {"overlong two-byte", "\xC0\xAF", fffd(2)},
      {"overlong three-byte", "\xE0\x80\xAF", fffd(3)},
      {"surrogate", "\xED\xA0\x80", fffd(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd(4)},
      {"truncated four-byte at end", "x\xF0\x9F\x98", "x" + fffd(1)},
      {"truncated three-byte before ASCII", "\xE2\x82z", fffd(1) + "z"},
      {"lone continuation bytes", "\x80\x80", fffd(2)},
      {"bytes that never start a sequence", "\xF5\xFF", fffd(2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_utf8_lossy(c.input), c.expected) << c.name;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
  }
  EXPECT_EQ(valid_up_to("ab\xC3\xA9\xFF"), 4u);
}

// ASCII is passed over many bytes at a time: a sequence, whole, cut off by the end of the text
// (as the end of what has arrived of an output cuts one) or invalid, is found wherever it falls
// among those bytes, across the edges of the blocks.
TEST(Utf8, ValidPrefixEndsAtTheFirstFaultWhereverItFalls) {
  struct Sequence {
    std::string bytes;
    bool valid;
  };
  const Sequence sequences[] = {
      {"\xC3\xA9", true},      {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true}, {"\xFF", false}, {"\xC0\xAF", false},
      {"\xED\xA0\x80", false}, {"\x80", false},
  };
  for (std::size_t n = 0; n < 140; ++n) {
    const std::string before(n, 'a');
    for (const Sequence& q : sequences) {
      const std::string text = before + q.bytes + "tail";
      EXPECT_EQ(valid_up_to(text), q.valid ? text.size() : n) << n << " " << q.bytes.size();
      if (!q.valid) continue;
      // Every cut inside the sequence leaves the valid prefix just before it.
      for (std::size_t cut = 1; cut < q.bytes.size(); ++cut)
        EXPECT_EQ(valid_up_to(std::string_view(text).substr(0, n + cut)), n) << n << " " << cut;
    }
  }
  // ASCII alone, in a buffer of exactly its length: the text may end on a whole block, and no
  // byte past its end is read (the sanitizer build sees any such read).
  for (std::size_t n = 0; n <= 200; ++n) {
    const std::vector<char> ascii(n, 'a');
    EXPECT_EQ(valid_up_to(std::string_view(ascii.data(), ascii.size())), n) << n;
  }
}

TEST(Utf8, IteratorYieldsCodePointsAndLengths) {
  Utf8Iterator it("a\xC3\xA9\xFF\xF0\x9F\x98\x80");
  Decoded d;
  std::vector<std::pair<char32_t, std::size_t>> got;
  while (it.next(d)) got.emplace_back(d.cp, d.len);
  EXPECT_THAT(got, ::testing::ElementsAre(
                       std::pair<char32_t, std::size_t>{U'a', 1}, std::pair<char32_t, std::size_t>{0xE9, 2},
                       std::pair<char32_t, std::size_t>{0xFFFD, 1}, std::pair<char32_t, std::size_t>{0x1F600, 4}));
  EXPECT_EQ(encode_utf8(0x1F600), "\xF0\x9F\x98\x80");
  EXPECT_EQ(encode_utf8(0xD800), kFffd);
}

TEST(Text, CountingAndCuttingAtBoundaries) {
  const std::string s = "h\xC3\xA9llo\xE2\x82\xAC";  // h é l l o €  (1+2+1+1+1+3 bytes)
  EXPECT_EQ(scalar_count(s), 6u);
  EXPECT_EQ(scalar_count("\xFF\xFE"), 2u);
  EXPECT_EQ(scalar_count("\xF0\x9F\x98"), 1u);
  // Long ASCII runs are counted by the word, with other bytes at any offset between them.
  EXPECT_EQ(scalar_count("abcdefgh\xC3\xA9"
                         "abcdefghijk\xFF" +
                         std::string(7, 'a') + "\xE2\x82"),
            29u);
  EXPECT_EQ(scalar_count(std::string(17, 'x')), 17u);
  struct Cut {
    std::size_t max;
    std::string expected;
  } cuts[] = {{0, ""}, {1, "h"}, {2, "h"}, {3, "h\xC3\xA9"}, {6, "h\xC3\xA9llo"}, {8, "h\xC3\xA9llo"},
              {9, s},  {100, s}};
  for (const auto& c : cuts) EXPECT_EQ(truncate_bytes(s, c.max), c.expected) << c.max;
  EXPECT_EQ(first_scalars(s, 2), "h\xC3\xA9");
  EXPECT_EQ(first_scalars(s, 99), s);
  EXPECT_EQ(ceil_char_boundary(s, 2), 3u);
  EXPECT_FALSE(is_char_boundary(s, 2));
}

TEST(Text, UnicodeProperties) {
  struct Case {
    char32_t cp;
    bool whitespace, alphanumeric;
  } cases[] = {
      {U' ', true, false},    {U'\v', true, false},   {0x85, true, false},
      {0xA0, true, false},    {0x2028, true, false},  {0x3000, true, false},
      {0x200B, false, false}, {0xFEFF, false, false},  // zero-width space and BOM are not White_Space
      {U'a', false, true},    {0xE9, false, true},    {0x4E2D, false, true},
      {0x0663, false, true},                           // Arabic-Indic digit three (Nd)
      {0x216B, false, true},                           // Roman numeral twelve (Nl)
      {0xBD, false, true},                             // vulgar fraction one half (No)
      {U'_', false, false},   {0x0301, false, false},  // combining acute: a mark, not alphabetic
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_whitespace(c.cp), c.whitespace) << std::hex << unsigned(c.cp);
    EXPECT_EQ(is_alphanumeric(c.cp), c.alphanumeric) << std::hex << unsigned(c.cp);
  }
}

TEST(Text, UnicodeWordBoundary) {
  const std::string s = "\xC3\xA9x y_\xD9\xA3!";  // é x ␠ y _ ٣ !
  struct Case {
    std::size_t pos;
    bool boundary;
  } cases[] = {{0, true}, {2, false}, {3, true}, {4, true}, {5, false}, {6, false}, {8, true}, {9, false}};
  for (const auto& c : cases) EXPECT_EQ(is_word_boundary(s, c.pos), c.boundary) << c.pos;
  EXPECT_TRUE(is_word_char(0x0301));   // a combining mark belongs to the word
  EXPECT_FALSE(is_word_char(0x216B));  // a letter number does not
}

TEST(Text, TrimAndSplitOnWhiteSpace) {
  const std::string s =
      "\xE3\x80\x80 a\xC2\xA0"
      "b\n\xE2\x80\xA8";  // U+3000, NBSP, U+2028
  EXPECT_EQ(trim(s),
            "a\xC2\xA0"
            "b");
  EXPECT_EQ(trim_start(s),
            "a\xC2\xA0"
            "b\n\xE2\x80\xA8");
  EXPECT_EQ(trim_end(s),
            "\xE3\x80\x80 a\xC2\xA0"
            "b");
  EXPECT_EQ(trim(" \t\n "), "");
  EXPECT_EQ(trim("\xFF x \xFF"), "\xFF x \xFF");  // invalid bytes are not white space
  EXPECT_EQ(trim_end("x\xE2\x80"), "x\xE2\x80");  // a cut-off sequence at the end stays
  EXPECT_THAT(split_whitespace("  a\xE2\x80\x83"
                               "b\t\tc "),
              ::testing::ElementsAre("a", "b", "c"));
  EXPECT_TRUE(split_whitespace(" \xC2\xA0 ").empty());
  EXPECT_EQ(trim_ascii("\xC2\xA0 x \t"), "\xC2\xA0 x");
}

TEST(Text, LinesDropTheirEndings) {
  using ::testing::ElementsAre;
  EXPECT_TRUE(lines("").empty());
  EXPECT_THAT(lines("a\n"), ElementsAre("a"));
  EXPECT_THAT(lines("a\r\n\nb"), ElementsAre("a", "", "b"));
  EXPECT_THAT(lines("\n\n"), ElementsAre("", ""));
  EXPECT_THAT(lines("a\rb\r"), ElementsAre("a\rb\r"));  // a lone carriage return is not a line ending
}

TEST(Text, ForEachLineMatchesLines) {
  for (std::string_view s : {"", "a\n", "a\r\n\nb", "\n\n", "a\rb\r", "x\r\ny"}) {
    std::vector<std::string_view> seen;
    std::uint64_t last = 0;
    for_each_line(s, [&](std::string_view line, std::uint64_t number) {
      seen.push_back(line);
      EXPECT_EQ(number, ++last);
    });
    EXPECT_EQ(seen, lines(s)) << s;
  }
}

TEST(Text, FullCaseMapping) {
  struct Case {
    std::string input, lower, upper;
  } cases[] = {
      {"MiXeD 123", "mixed 123", "MIXED 123"},
      {"stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e",
       "STRASSE"},
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                                    // İ lower-cases to i + U+0307
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",  // ΟΔΟΣ -> οδος, final sigma
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
      {"a\xFF", "a" + kFffd, "A" + kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.input), c.lower) << c.input;
    EXPECT_EQ(to_upper(c.input), c.upper) << c.input;
  }
}

TEST(Text, AsciiOnlyHelpersLeaveOtherBytesAlone) {
  EXPECT_EQ(ascii_upper("stra\xC3\x9F"
                        "e"),
            "STRA\xC3\x9F"
            "E");
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
  EXPECT_TRUE(eq_ignore_ascii_case("Cargo.TOML", "cargo.toml"));
  EXPECT_FALSE(eq_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_EQ(find_ignore_ascii_case("alter Label x", "LABEL"), 6u);
  EXPECT_EQ(find_ignore_ascii_case("abc", "ABCD"), std::string_view::npos);
  EXPECT_TRUE(starts_with_ignore_ascii_case("README.md", "readme"));
}

TEST(Text, ControlCharactersOfOneLineFields) {
  struct Case {
    std::string in, escaped;
    bool control;
  };
  const Case cases[] = {
      {std::string("a\0b", 3), "a\\u0000b", true},
      {"a\nb", "a\\u000ab", true},
      {"a\rb", "a\\u000db", true},
      {"a\x1b[31mb", "a\\u001b[31mb", true},
      {"a\x7f", "a\\u007f", true},
      {"\x1f\x01", "\\u001f\\u0001", true},
      {"tab\tkept", "tab\tkept", false},
      {"caf\xC3\xA9 \xE2\x80\xA8", "caf\xC3\xA9 \xE2\x80\xA8", false},  // only ASCII controls
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_control_character(c.in), c.control) << c.escaped;
    EXPECT_EQ(escape_control_characters(c.in), c.escaped);
  }
}

}  // namespace
}  // namespace vellix::text
