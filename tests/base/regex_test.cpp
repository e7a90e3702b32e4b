/*
 * Runs patterns through the regex wrapper and compares what comes back with hand-written matches,
 * spans, group values and replaced text. Offsets are byte positions in UTF-8 text, and a span is
 * half-open, so a match on the last two bytes of a six-byte text is {4, 6}. Most tests walk a
 * table of cases and put the case's pattern or reason in the failure message. Patterns that are
 * expected to compile mostly go through must_compile, while the dialect, error and option tests
 * use compile and look at its result first.
 */
#include "base/regex.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellix::regex {
namespace {

// One search: the first match of pattern in text must be exactly the bytes in match. An empty
// string there would mean an empty match, which is different from nullopt.
struct FindCase {
  const char* why;
  std::string pattern;
  std::string text;
  std::optional<std::string> match;  // nullopt: no match
};

TEST(Regex, DialectTranslationTable) {
  // Some literals are split in two because a hex escape in C++ takes every hex digit that follows.
  // Written as one piece, "\xA0b" would be read as the single escape A0B instead of a byte and the
  // letter b.
  const FindCase cases[] = {
      // Verbose mode.
      {"verbose strips spaces and comments", "(?x) a \\s+ b # the tail\n c", "xa  bc", "a  bc"},
      {"verbose keeps a class's space", "(?x)a[ ]b", "a b", "a b"},
      {"verbose keeps an escaped space", "(?x)a\\ b", "a b", "a b"},
      {"verbose keeps an escaped hash", "(?x)a\\#b", "a#b", "a#b"},
      {"verbose keeps a hash in a class", "(?x)a[#]b", "a#b", "a#b"},
      {"verbose combined with s", "(?xs) a . b", "a\nb", "a\nb"},
      {"verbose combined with i", "(?xi) A B", "xab", "ab"},
      {"scoped verbose ends with its group", "(?x: a b )c d", "abc d", "abc d"},
      {"verbose switched off again", "(?x)a b(?-x) c", "ab c", "ab c"},
      {"verbose via named group spelling", "(?x) (?<n> \\d+ )", "ab 12", "12"},
      {"verbose multi-line pattern",
       "(?xs)\n        ALTER \\s+ LABEL \\s+\n        ['\"]?(?P<label>[A-Za-z_][A-Za-z0-9_]*)['\"]? \\s+\n    ",
       "ALTER LABEL 'Person' ADD", "ALTER LABEL 'Person' "},
      // \s is White_Space.
      {"\\s matches NBSP", "a\\sb",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"\\s matches LINE SEPARATOR", "\\s", "x\xE2\x80\xA8", "\xE2\x80\xA8"},
      {"\\s does not match ZWSP", "\\s", "\xE2\x80\x8B", std::nullopt},
      {"\\S skips Unicode spaces", "\\S+",
       "\xC2\xA0"
       "abc\xE2\x80\xA8",
       "abc"},
      {"\\s inside a class", "[\\s,]+", "a,\xC2\xA0,b", ",\xC2\xA0,"},
      {"\\S inside a class", "[\\S]+", "\xE3\x80\x80xy z", "xy"},
      {"negated class of \\s", "[^\\s]+", "\xE2\x80\xA8xy z", "xy"},
      // \d is Nd.
      {"\\d matches Arabic-Indic digits", "\\d+", "n=\xD9\xA3\xD9\xA4", "\xD9\xA3\xD9\xA4"},
      {"\\d in a class", "[\\d.]+", "v\xD9\xA3.1", "\xD9\xA3.1"},
      {"\\D rejects Arabic-Indic digits", "\\D", "\xD9\xA3", std::nullopt},
      // \w is letters, marks, Nd, Pc.
      {"\\w spans Unicode words", "\\w+", "-na\xC3\xAFve_\xE6\x97\xA5\xE6\x9C\xAC\xD9\xA3-",
       "na\xC3\xAFve_\xE6\x97\xA5\xE6\x9C\xAC\xD9\xA3"},
      {"\\w takes combining marks", "\\w+", "e\xCC\x81!", "e\xCC\x81"},
      {"\\W does not match a letter", "\\W", "\xC3\xA9", std::nullopt},
      {"\\W inside a class", "[\\W]", "\xC3\xA9-", "-"},
      {"word but not digit", "[^\\W\\d]+", "12ab34", "ab"},
      // \b stays ASCII: a non-ASCII letter is not a word character for it.
      {"\\b between ASCII and non-ASCII letter", "a\\b", "a\xC3\xA9", "a"},
      {"\\b before an ASCII word after a non-ASCII letter", "\\bx", "\xC3\xA9x", "x"},
      {"no \\b inside an ASCII word", "\\bx", "ax", std::nullopt},
      // Engine semantics.
      {"leftmost-first, not longest", "a|ab", "ab", "a"},
      {"lazy tail", "(?P<tail>[^\"]+?)(?:\"|;)", "n.a + 1\" rest;", "n.a + 1\""},
      {"case-insensitive flag", "(?i)on\\s+write", "ON  WRITE", "ON  WRITE"},
      {"dollar is end of text without m", "a$", "a\nb", std::nullopt},
      {"multi-line flag", "(?m)a$", "a\nb", "a"},
      {"escaped backslash before s", "\\\\s", "\\s", "\\s"},
      {"leading ] in a class", "[]a]+", "x]a]", "]a]"},
      {"POSIX class inside a class", "[[:digit:]x]+", "ab1x2", "1x2"},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    // A pattern that fails to compile ends the whole test here, because the next line dereferences
    // re.
    ASSERT_TRUE(re.ok()) << c.why << ": " << re.error().message << " / " << c.pattern;
    auto m = re->find(c.text);
    if (c.match) {
      ASSERT_TRUE(m.has_value()) << c.why;
      EXPECT_EQ(std::string(m->text), *c.match) << c.why;
    } else {
      // The streamed text is evaluated only when the expectation fails, which is when m holds a
      // match, so m is not dereferenced while empty.
      EXPECT_FALSE(m.has_value()) << c.why << " matched " << m->text;
    }
  }
}

TEST(Regex, CompileErrorsAreValues) {
  // In order: lookahead, an unclosed group, a repeat whose minimum exceeds its maximum, a lone
  // trailing backslash, lookbehind, a reversed class range and a repeat applied to a repeat. All
  // must come back as errors rather than as a compiled pattern.
  for (const char* bad : {"(?=a)b", "(a", "a{2,1}", "\\", "(?<!a)b", "[z-a]", "a**"}) {
    auto re = Regex::compile(bad);
    ASSERT_FALSE(re.ok()) << bad;
    EXPECT_EQ(re.error().pattern, bad);
    EXPECT_FALSE(re.error().message.empty());
  }
}

TEST(Regex, OptionsAndFullMatch) {
  // Verbose drops the space, so the pattern is really "ab", and ignoring case lets it match "AB"
  // and the "Ab" inside "xAbx".
  auto re = Regex::compile("a b", {.case_insensitive = true, .verbose = true});
  ASSERT_TRUE(re.ok());
  EXPECT_TRUE(re->full_match("AB"));
  EXPECT_FALSE(re->full_match("ABc"));
  EXPECT_TRUE(re->is_match("xAbx"));
}

TEST(Regex, NamedAndNumberedGroups) {
  // Uses both spellings of a named group, (?P<label>) and (?<val>), next to an unnamed one. All
  // three share one numbering from left to right: label is 1, val is 2 and (x) is 3.
  auto re = Regex::must_compile("(?P<label>\\w+)=(?<val>\\d+)?(x)?");
  EXPECT_EQ(re.group_count(), 3u);
  EXPECT_EQ(re.group_index("val"), 2u);
  EXPECT_FALSE(re.group_index("nope").has_value());
  // The list starts with group 0, the whole match, so it has four entries where group_count gives
  // 3. Group 0 and unnamed groups appear as empty names.
  EXPECT_THAT(re.group_names(), ::testing::ElementsAre("", "label", "val", ""));
  auto caps = re.captures("  k=12");
  ASSERT_TRUE(caps.has_value());
  // The two leading spaces shift everything: k is at 2, the equals sign at 3 and "12" covers 4 to
  // 6.
  EXPECT_EQ(caps->whole().span, (Span{2, 6}));
  EXPECT_EQ(caps->str("label"), "k");
  EXPECT_EQ(caps->name("val")->span, (Span{4, 6}));
  EXPECT_FALSE(caps->get(3).has_value());  // did not take part
  EXPECT_EQ(caps->str(3), "");
  // An index past the last group reads as an empty string, just like a group that took no part;
  // get is what tells a missing group from an empty one.
  EXPECT_EQ(caps->str(9), "");
}

TEST(Regex, FindAllIsNonOverlappingAndSkipsEmptyAfterMatch) {
  auto spans = [](std::string_view pattern, std::string_view text) {
    std::vector<Span> out;
    for (const auto& m : Regex::must_compile(pattern).find_all(text)) out.push_back(m.span);
    return out;
  };
  // The search resumes at the end of the last match, giving 0-2 and 2-4; the fifth letter is left
  // over.
  EXPECT_THAT(spans("aa", "aaaaa"), ::testing::ElementsAre(Span{0, 2}, Span{2, 4}));
  // The empty match at 0 is reported because b cannot be consumed. After 1-4 another empty match
  // would be possible at 4, but it touches the end of the previous match and is dropped.
  EXPECT_THAT(spans("a*", "baaa"), ::testing::ElementsAre(Span{0, 0}, Span{1, 4}));
  EXPECT_THAT(spans("a*", "bc"), ::testing::ElementsAre(Span{0, 0}, Span{1, 1}, Span{2, 2}));
  // An empty match advances by a whole character, never into the middle of one.
  EXPECT_THAT(spans("", "\xC3\xA9"), ::testing::ElementsAre(Span{0, 0}, Span{2, 2}));
  // Invalid bytes in the text are just non-matching bytes.
  EXPECT_THAT(spans("\\w+",
                    "ab\xFF"
                    "cd"),
              ::testing::ElementsAre(Span{0, 2}, Span{3, 5}));
  // A start position keeps the text before it as context.
  auto re = Regex::must_compile("\\bb");
  // The b at offset 1 follows an a, so there is no word boundary. Searching a substring that
  // begins at b would wrongly find one.
  EXPECT_FALSE(re.find("ab", 1).has_value());
  // The caret still means the beginning of the text, not the offset where the search starts.
  EXPECT_FALSE(Regex::must_compile("^a").find("ba", 1).has_value());
  auto caps = Regex::must_compile("(\\d)(\\w)").captures_all("1a 2b");
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[1].str(2), "b");
}

TEST(Regex, ReplaceAllWithGroupReferences) {
  // In a replacement, two dollars give one literal dollar, so "$$$1" on "5" is a dollar followed
  // by group 1. An unbraced name runs on through letters and digits, which is why "$1a" and
  // "${1}a" differ.
  struct Case {
    const char* pattern;
    const char* text;
    const char* replacement;
    const char* expected;
    std::size_t count;
  } cases[] = {
      {"a", "banana", "[REDACTED]", "b[REDACTED]n[REDACTED]n[REDACTED]", 3},
      {"x", "banana", "[REDACTED]", "banana", 0},
      {"(\\w+)@(\\w+)", "me@host!", "$2 at ${1}", "host at me!", 1},
      {"(?P<user>\\w+)@", "me@host", "<$user>", "<me>host", 1},
      {"(?P<user>\\w+)@", "me@host", "<${user}>", "<me>host", 1},
      {"(\\d+)", "cost 5", "$$$1", "cost $5", 1},
      {"(\\d+)", "cost 5", "$1a", "cost ", 1},  // group named "1a" does not exist
      {"(\\d+)", "cost 5", "${1}a", "cost 5a", 1},
      {"(\\d+)", "cost 5", "$9", "cost ", 1},      // no group 9: nothing
      {"(\\d+)", "cost 5", "${1", "cost ${1", 1},  // unclosed brace: literal
      {"(\\d+)", "cost 5", "$-$", "cost $-$", 1},  // a dollar before other text is literal
      {"(a)|b", "ab", "[$1]", "[a][]", 2},         // a group that did not take part
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so the case with 0 replacements also proves that
    // replace_all writes the count.
    std::size_t n = 99;
    EXPECT_EQ(Regex::must_compile(c.pattern).replace_all(c.text, c.replacement, &n), c.expected)
        << c.pattern << " -> " << c.replacement;
    EXPECT_EQ(n, c.count) << c.pattern;
  }
  // Unescaped, the dot would also match the hyphen and "a-b" would be replaced too.
  EXPECT_EQ(Regex::must_compile(escape("a.b*")).replace_all("xa.b*a-b", "!"), "x!a-b");
}

// Patterns that backtracking engines take exponential or quadratic time on. These must simply
// finish; their speed is measured in the benchmarks.
TEST(Regex, AdversarialMegabyteLineFinishes) {
  std::string line(1 << 20, 'a');
  line.back() = 'b';
  // There is no x in the line, so the search has to fail after considering the nested repeats,
  // which can split a run of a's in exponentially many ways.
  EXPECT_FALSE(Regex::must_compile("(a+)+$x").is_match(line));
  EXPECT_FALSE(Regex::must_compile("^(a|aa)*c$").is_match(line));
  EXPECT_EQ(Regex::must_compile("(?:a*)*b").find(line)->span, (Span{0, line.size()}));
  std::string spaces(1 << 20, ' ');
  EXPECT_TRUE(Regex::must_compile("\\s*\\S*\\s*$").find_all(spaces).size() >= 1);
  // Compared inside EXPECT_TRUE, so a failure does not print a string of up to a megabyte.
  EXPECT_TRUE(Regex::must_compile("\\s+").replace_all(spaces, " ") == " ");
}

}  // namespace
}  // namespace vellix::regex
