/*
 * Parses short query texts and compares the outcomes as text: a parsed query is printed back
 * through its schema, and a refused one is judged by its message. Each parser test builds the same
 * small schema and names the default fields into which a word without a prefix expands. A fixed
 * table covers prefixes, signs, quotes and errors, a second test puts a raw field among the
 * defaults, and the last parses generated texts.
 */
#include "fulltext/query.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vellix::fulltext {
namespace {

// The raw `kind` keeps `Function` as written, while `name` and `body` lower-case and split their
// words, so both treatments show in the printed queries.
Schema test_schema() {
  Schema s;
  s.add_text_field("kind", Indexing::Raw, true)
      .add_text_field("name", Indexing::Default, true)
      .add_text_field("body", Indexing::Default, true)
      .add_u64_field("line", true);
  return s.build().value();
}

struct ParseCase {
  std::string input;
  std::string printed;  // the printed query, or the error message
  bool error = false;
};

TEST(QueryParser, PrintsQueriesAndReportsErrors) {
  const Schema schema = test_schema();
  QueryParser parser(schema, {schema.field("name").value(), schema.field("body").value()});
  // The boost prints as `^5` on every `name` clause, whether the field was a default or written as
  // a prefix; `body` has none and prints bare.
  parser.set_boost(schema.field("name").value(), 5.0f);
  const std::vector<ParseCase> cases = {
      {"kind:Function", "kind:Function"},
      {"Kind:Function", "unknown field `Kind`", true},
      {"path:src/", "unknown field `path`", true},
      {"graph::query::foo", "unknown field `graph`", true},
      {"line:5", "field `line` is not indexed", true},
      {"name:", "expected a term after `name:`", true},
      {"name: foo", "expected a term after `name:`", true},
      {"\"a b", "unterminated phrase", true},
      {"name:\"a b\"", "name:\"a b\"^5"},
      {"+foo -bar baz", "+(name:foo^5 body:foo) -(name:bar^5 body:bar) (name:baz^5 body:baz)"},
      {"--no-stale-warning", "(name:\"no stale warning\"^5 body:\"no stale warning\")"},
      {"-", ""},
      {"foo-bar", "(name:\"foo bar\"^5 body:\"foo bar\")"},
      {"::foo", "(name:foo^5 body:foo)"},
      {"\"\"", ""},
      {"a AND (b)", "(name:a^5 body:a) (name:and^5 body:and) (name:b^5 body:b)"},
      {"", ""},
      {"   ", ""},
      // A field prefix keeps everything after the first colon as its word.
      {"name::foo", "name:foo^5"},
      {"kind:a:b", "kind:a:b"},
      {"+kind:Function", "+kind:Function"},
      {"-\"foo bar\"", "-(name:\"foo bar\"^5 body:\"foo bar\")"},
      {"+-x", "(name:x^5 body:x)"},
      {"Foo foo", "(name:foo^5 body:foo) (name:foo^5 body:foo)"},
      {"body:\"x\"", "body:x"},
      {"a^2 b~ c*", "(name:\"a 2\"^5 body:\"a 2\") (name:b^5 body:b) (name:c^5 body:c)"},
  };
  for (const ParseCase& c : cases) {
    auto q = parser.parse(c.input);
    if (c.error) {
      // These assertions end the whole test on a mismatch, so `error()` and the query are read
      // only in the matching state.
      ASSERT_FALSE(q.ok()) << c.input;
      EXPECT_EQ(q.error().kind, Error::Kind::QueryParse);
      EXPECT_EQ(q.error().message, c.printed) << c.input;
    } else {
      ASSERT_TRUE(q.ok()) << c.input << ": " << q.error().message;
      EXPECT_EQ(q->to_string(schema), c.printed) << c.input;
    }
  }
}

TEST(QueryParser, RawDefaultFieldTakesTheWholeWord) {
  const Schema schema = test_schema();
  QueryParser parser(schema, {schema.field("name").value(), schema.field("kind").value()});
  EXPECT_EQ(parser.parse("foo-Bar").value().to_string(schema), "(name:\"foo bar\" kind:foo-Bar)");
  EXPECT_EQ(parser.parse("\"a b\"").value().to_string(schema), "(name:\"a b\" kind:a b)");
  // Match-all prints as a star.
  EXPECT_EQ(Query::all().to_string(schema), "*");
}

TEST(QueryParser, EveryTextOfIdentifierCharactersAndSpacesParses) {
  const Schema schema = test_schema();
  QueryParser parser(schema, {schema.field("name").value(), schema.field("body").value()});
  // No colon and no quote: every error in the table above needs one of them, so none of these
  // texts may fail.
  const std::string alphabet = "abcXYZ019_- ";
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // Lengths run from 0 to 23, so empty texts occur too.
    const int len = static_cast<int>(rng() % 24);
    for (int j = 0; j < len; ++j) s += alphabet[rng() % alphabet.size()];
    auto q = parser.parse(s);
    EXPECT_TRUE(q.ok()) << "`" << s << "`: " << q.error().message;
  }
}

}  // namespace
}  // namespace vellix::fulltext
