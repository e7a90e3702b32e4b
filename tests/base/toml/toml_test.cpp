// The TOML reader's tree (kinds, spans, order, lookups) and its error values and text form.
#include "base/toml/toml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace toml = vellix::toml;
using toml::Kind;

// Folds both outcomes into one string. A parse that succeeds gives the marker "(accepted)", so a
// table of expected error texts fails readably when bad input gets through, and a test that needs
// just a refusal can compare against the marker.
std::string error_text(std::string_view src) {
  auto doc = toml::parse(src);
  if (doc.ok()) return "(accepted)";
  return doc.error().to_string();
}

// A span is a half-open range of byte offsets, so its length is end minus begin. The view points
// into the document's own text and must not outlive `doc`.
std::string_view spanned(const toml::Document& doc, toml::Span s) {
  return doc.text().substr(s.begin, s.end - s.begin);
}

struct KindCase {
  const char* src;
  std::vector<std::string_view> path;
  Kind kind;
  const char* span_text;
};

TEST(TomlTree, NodesKnowTheirKindAndWhereTheyAreWritten) {
  // A table's span depends on how it came to be: for `[ a . b ]` the table `b` covers the whole
  // header with its inner spaces, while `a`, merely implied by `[a.b]` or by a dotted key, covers
  // just its own name. The case with `# date` shows that neither the space nor the comment after a
  // value belongs to it.
  const KindCase cases[] = {
      {"a = 'x'", {"a"}, Kind::String, "'x'"},
      {"a = 1_000", {"a"}, Kind::Integer, "1_000"},
      {"a = 6.02e+23", {"a"}, Kind::Float, "6.02e+23"},
      {"a = -inf", {"a"}, Kind::Float, "-inf"},
      {"a = true", {"a"}, Kind::Boolean, "true"},
      {"a = 1979-05-27T07:32:00-08:00", {"a"}, Kind::OffsetDateTime, "1979-05-27T07:32:00-08:00"},
      {"a = 1979-05-27 07:32:00.5", {"a"}, Kind::LocalDateTime, "1979-05-27 07:32:00.5"},
      {"a = 1979-05-27 # date", {"a"}, Kind::LocalDate, "1979-05-27"},
      {"a = 07:32:00", {"a"}, Kind::LocalTime, "07:32:00"},
      {"a = [1, [2]]", {"a"}, Kind::Array, "[1, [2]]"},
      {"a = { b = 1 }", {"a"}, Kind::InlineTable, "{ b = 1 }"},
      {"a = { b.c = 1 }", {"a", "b"}, Kind::InlineTable, "b"},
      {"[ a . b ]\nx = 1", {"a", "b"}, Kind::Table, "[ a . b ]"},
      {"[a.b]\n", {"a"}, Kind::Table, "a"},
      {"x.y = 1", {"x"}, Kind::Table, "x"},
      {"[[a]]\n[[a]]", {"a"}, Kind::ArrayOfTables, "[[a]]"},
  };
  for (const KindCase& c : cases) {
    auto doc = toml::parse(c.src);
    ASSERT_TRUE(doc.ok()) << c.src << "\n" << doc.error().to_string();
    const toml::Node* n = doc->root().at_path(std::span<const std::string_view>(c.path));
    ASSERT_NE(n, nullptr) << c.src;
    EXPECT_EQ(n->kind(), c.kind) << c.src;
    // The span is optional because a node need not be written anywhere, as with the root, so it is
    // checked before it is dereferenced.
    ASSERT_TRUE(n->span().has_value()) << c.src;
    EXPECT_EQ(spanned(*doc, *n->span()), c.span_text) << c.src;
  }
}

TEST(TomlTree, ScalarsDecodeExactly) {
  // In `ml` the line break after the opening quotes is dropped, the backslash joins two lines and
  // eats the indent, and CRLF becomes a single line feed. Of the five quotes at the end, the last
  // three close the string and the first two are content.
  auto doc = toml::parse(
      "hex = 0xDEAD_beef\noct = 0o755\nbin = 0b1101\nmin = -9223372036854775808\n"
      "esc = \"tab\\tq\\\"u\\u00e9\\U0001F600\"\n"
      "ml = \"\"\"\nline \\\n     joined\r\nnext\"\"\"\"\"\n"
      "lit = '''\nraw \\n ''\n'''\n"
      "frac = 1979-05-27T00:32:00.1234567891Z\n");
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  const toml::Node& r = doc->root();
  EXPECT_EQ(r.get("hex")->as_integer(), 0xDEADBEEF);
  EXPECT_EQ(r.get("oct")->as_integer(), 0755);
  EXPECT_EQ(r.get("bin")->as_integer(), 13);
  EXPECT_EQ(r.get("min")->as_integer(), INT64_MIN);
  EXPECT_EQ(r.get("esc")->as_string(), "tab\tq\"u\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(r.get("ml")->as_string(), "line joined\nnext\"\"");
  EXPECT_EQ(r.get("lit")->as_string(), "raw \\n ''\n");
  // A string that decodes to nothing, first of its document.
  auto trimmed = toml::parse("k = \"\"\"\\\n   \"\"\"");
  ASSERT_TRUE(trimmed.ok());
  // The backslash swallows the line break and the three spaces, which leaves an empty string; the
  // getter must still return a value and not nullopt.
  EXPECT_EQ(trimmed->root().get("k")->as_string(), "");
  const toml::DateTime* dt = r.get("frac")->as_datetime();
  ASSERT_NE(dt, nullptr);
  // Ten fraction digits are one more than nanoseconds can hold: the number keeps the first nine,
  // and the text keeps all ten so that to_string gives back what was written.
  EXPECT_EQ(dt->nanosecond, 123456789u);
  EXPECT_EQ(dt->fraction, "1234567891");
  EXPECT_EQ(dt->to_string(), "1979-05-27T00:32:00.1234567891Z");
  EXPECT_EQ(r.get("hex")->as_string(), std::nullopt);  // typed getters refuse other kinds
}

TEST(TomlTree, EntriesKeepDocumentOrderAndLargeTablesStayAddressable) {
  std::string keys;
  // Keys count down while values count up, from `k199 = 0` to `k0 = 199`, so document order
  // differs from sorted order and k150 must hold 199 - 150 = 49.
  for (int i = 0; i < 200; ++i) keys += "k" + std::to_string(199 - i) + " = " + std::to_string(i) + "\n";
  std::string src =
      "[t]\n" + keys + "[t.sub]\n'quoted key' = 1\n[[t.arr]]\nx = 1\n[[t.arr]]\nx = 2\n[t.arr.inner]\ny = 3\n";
  auto doc = toml::parse(src);
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  const toml::Node* t = doc->root().get("t");
  // 200 keys plus `sub` and `arr`; the repeated `[[t.arr]]` header and `[t.arr.inner]` add no
  // further entries to `t`.
  ASSERT_EQ(t->entries().size(), 202u);
  EXPECT_EQ(t->entries()[0].key, "k199");
  EXPECT_EQ(t->entries()[199].key, "k0");
  EXPECT_EQ(t->entries()[200].key, "sub");
  EXPECT_EQ(t->get("k150")->as_integer(), 49);
  EXPECT_EQ(t->get("k200"), nullptr);
  EXPECT_EQ(doc->root().at_path({"t", "sub", "quoted key"})->as_integer(), 1);
  // A header below an array of tables extends its last element.
  EXPECT_EQ(doc->root().at_path({"t", "arr", "inner", "y"})->as_integer(), 3);
  EXPECT_EQ(t->get("arr")->items()[0]->get("inner"), nullptr);
  // Duplicates are still caught once the table has an index.
  EXPECT_NE(error_text(src + "[t]\n"), "(accepted)");
  EXPECT_NE(error_text("[t]\n" + keys + "k7 = 1\n"), "(accepted)");
}

TEST(TomlTree, MovingADocumentKeepsViewsValid) {
  auto parsed = toml::parse("k = 'v'");
  ASSERT_TRUE(parsed.ok());
  toml::Document a = std::move(parsed).value();
  // The view is taken before the move and read after it, so the characters must stay at the same
  // address when the document changes owner. With just seven bytes of source, text held in a
  // string's inline buffer would not.
  std::string_view v = *a.root().get("k")->as_string();
  toml::Document b = std::move(a);
  EXPECT_EQ(v, "v");
  EXPECT_EQ(b.root().get("k")->as_string(), "v");
  EXPECT_FALSE(b.root().span().has_value());
}

struct ErrorCase {
  const char* src;
  const char* text;
};

TEST(TomlErrors, SyntaxFaultsNameThePlaceAndTheRule) {
  // A duplicate is marked at the key part that clashes: the second `[a.b]` gets its caret under
  // `b`, column 4. Extending a string and extending an inline table through a dotted key give
  // different messages. In `k = 'é' x` the stray `x` is the ninth character but the tenth byte,
  // and column 9 is reported. The gutter widens with the line number, which the fault on a tenth
  // line checks.
  const ErrorCase cases[] = {
      {"[features]\nrecognition = 'a'\nrecognition = 'b'\n",
       "TOML parse error at line 3, column 1\n  |\n3 | recognition = 'b'\n  | ^^^^^^^^^^^\n"
       "duplicate key `recognition` in table `features`\n"},
      {"a = 1\na = 2",
       "TOML parse error at line 2, column 1\n  |\n2 | a = 2\n  | ^\n"
       "duplicate key `a` in document root\n"},
      {"[a.b]\n[a.b]",
       "TOML parse error at line 2, column 4\n  |\n2 | [a.b]\n  |    ^\n"
       "duplicate key `b` in table `a`\n"},
      {"[t1]\nt2.t3.v = 0\n[t1.t2]",
       "TOML parse error at line 3, column 5\n  |\n3 | [t1.t2]\n"
       "  |     ^^\nduplicate key `t2` in table `t1`\n"},
      {"a = 'x'\na.b = 1",
       "TOML parse error at line 2, column 1\n  |\n2 | a.b = 1\n  | ^\n"
       "dotted key `a.b` attempted to extend non-table type (string)\n"},
      {"a = {x = 1}\na.y = 1",
       "TOML parse error at line 2, column 1\n  |\n2 | a.y = 1\n  | ^\n"
       "duplicate key `a` in document root\n"},
      {"a = \"\\q\"",
       "TOML parse error at line 1, column 6\n  |\n1 | a = \"\\q\"\n  |      ^^\n"
       "invalid escape sequence\nexpected `b`, `f`, `n`, `r`, `t`, `u`, `U`, `\\`, `\"`\n"},
      // Columns count characters; carets count bytes and stop at the end of the line.
      {"\xC3\xA9 = 1",
       "TOML parse error at line 1, column 1\n  |\n1 | \xC3\xA9 = 1\n  | ^\n"
       "invalid key\nexpected letters, numbers, `-`, `_`, `\"`, `'`\n"},
      {"k = '\xC3\xA9' x",
       "TOML parse error at line 1, column 9\n  |\n1 | k = '\xC3\xA9' x\n  |         ^\n"
       "invalid key-value pair\nexpected newline, `#`\n"},
      {"k = 1979-13-01",
       "TOML parse error at line 1, column 5\n  |\n1 | k = 1979-13-01\n  |     ^^^^^^^^^^\n"
       "invalid datetime\n"},
      {"k = 9223372036854775808",
       "TOML parse error at line 1, column 5\n  |\n"
       "1 | k = 9223372036854775808\n  |     ^^^^^^^^^^^^^^^^^^^\n"
       "invalid integer\nexpected a value that fits in 64 bits\n"},
      // A fault at the end of a line gets one caret just past it; CRLF is not shown.
      {"a = [\r\n",
       "TOML parse error at line 2, column 1\n  |\n2 | \n  | ^\ninvalid value\n"
       "expected string, integer, float, boolean, datetime, array, inline table\n"},
      {"x = 1\r\n\n\n\n\n\n\n\n\ny = 'open\r\n",
       "TOML parse error at line 10, column 10\n   |\n10 | y = 'open\n   |          ^\n"
       "invalid literal string\nexpected `'`\n"},
      {"k = \"\xFF\"", "TOML parse error at line 1, column 6\n  |\n1 | k = \"\xFF\"\n  |      ^\ninvalid UTF-8\n"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(error_text(c.src), c.text) << c.src;
}

TEST(TomlErrors, HostileNestingIsRefusedNotOverflowed) {
  for (const char* open : {"[", "{a="}) {
    std::string src = "k = ";
    // Nothing is ever closed, so the limit has to strike on the way down, before the end of the
    // input can be reported as the fault.
    for (int i = 0; i < 100000; ++i) src += open;
    std::string text = error_text(src);
    EXPECT_NE(text.find("recursion limit exceeded"), std::string::npos) << open;
  }
  // Exactly the limit is still accepted, which fixes the boundary as inclusive.
  std::string ok = "k = " + std::string(toml::kMaxNesting, '[') + std::string(toml::kMaxNesting, ']');
  EXPECT_TRUE(toml::parse(ok).ok());
  // Dotted keys and headers nest tables too; a long chain is held to the same limit.
  std::string dotted;
  for (int i = 0; i < 5000; ++i) dotted += "a.";
  EXPECT_NE(error_text(dotted + "b = 1").find("recursion limit exceeded"), std::string::npos);
  EXPECT_NE(error_text("[" + dotted + "b]").find("recursion limit exceeded"), std::string::npos);
  EXPECT_NE(error_text("[x]\nk = { " + dotted + "b = 1 }").find("recursion limit exceeded"), std::string::npos);
  // Header, dotted key, array, inline table and inner dotted key are mixed here at a small depth,
  // which must not trip the limit.
  EXPECT_TRUE(toml::parse("[a.b.c]\nd.e.f = [{ g.h = 1 }]").ok());
}

TEST(TomlErrors, TextFormWithoutPositionNamesTheKeyPath) {
  // Built by hand with no span, so the position block is left out and the key path, joined with
  // dots, takes its place. Without keys the `in` line goes as well.
  toml::TomlReadError e{"missing field `tag`", {"features", "tag"}, std::nullopt, nullptr};
  EXPECT_EQ(e.to_string(), "missing field `tag`\nin `features.tag`\n");
  e.keys.clear();
  EXPECT_EQ(e.to_string(), "missing field `tag`\n");
}

}  // namespace
