// Reader: tree building, number classification, syntax errors with positions, the pull API.
#include "base/json/read.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json/write.hpp"

namespace vellix::json {
namespace {

// A rejected text is recorded as a non-fatal failure and a null Value comes back, so the calling
// test carries on with its remaining cases instead of stopping at the first bad one.
Value parse_ok(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(r).value() : Value();
}

// Acceptance comes back as the text "(accepted)", which no expected error equals, so a text that
// wrongly parses shows up as an ordinary string mismatch in the caller.
std::string parse_err(std::string_view text) {
  auto r = parse(text);
  if (r.ok()) return "(accepted)";
  return r.error().to_string();
}

// The spelling decides the type before the size does: a fraction or exponent makes F64 even for a
// whole number such as 10.0. Integers without a sign are U64 up to 18446744073709551615, and one
// more falls over to F64. On the negative side I64 reaches -9223372036854775808, and one less is
// F64 too.
TEST(JsonRead, NumbersAreClassifiedByLexeme) {
  struct Case {
    const char* text;
    Type type;
    const char* written;  // compact form of the parsed value
  };
  // Magnitudes too small for a double are not errors: 1e-400 becomes 0.0 and -1e-400 keeps its
  // sign as -0.0. Overflow is treated differently, since 1e400 is refused in the syntax error
  // table below.
  const Case cases[] = {
      {"0", Type::U64, "0"},
      {"-0", Type::U64, "0"},
      {"18446744073709551615", Type::U64, "18446744073709551615"},
      {"18446744073709551616", Type::F64, "1.8446744073709552e19"},
      {"-9223372036854775808", Type::I64, "-9223372036854775808"},
      {"-9223372036854775809", Type::F64, "-9.223372036854776e18"},
      {"10.0", Type::F64, "10.0"},
      {"1e3", Type::F64, "1000.0"},
      {"1E+3", Type::F64, "1000.0"},
      {"-1.5e-7", Type::F64, "-1.5e-7"},
      {"1e-400", Type::F64, "0.0"},
      {"-1e-400", Type::F64, "-0.0"},
      {"0.00000000000000000000000000000000000000000000000000001e-300", Type::F64, "0.0"},
  };
  for (const Case& c : cases) {
    Value v = parse_ok(c.text);
    EXPECT_EQ(v.type(), c.type) << c.text;
    // The written form is checked as well as the type because it shows what the type alone cannot,
    // such as the sign of a zero or the rounding of an integer that fell over to F64.
    EXPECT_EQ(to_compact(v), c.written) << c.text;
  }
}

TEST(JsonRead, FloatLexemesKeptOnRequest) {
  const char* text = R"({"id":1e3,"big":12345678901234567890123,"x":1.50,"n":7,"neg":-0.0})";
  auto kept = parse(text, ReadOptions{.keep_float_lexemes = true});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(to_compact(*kept), text);
  EXPECT_EQ(kept->find("id")->as_f64(), 1000.0);
  EXPECT_EQ(*kept->find("id")->number_lexeme(), "1e3");
  EXPECT_EQ(kept->find("n")->number_lexeme(), nullptr);
  // a copy shares the text; a plain read prints the canonical form
  Value copy = *kept;
  EXPECT_EQ(to_compact(copy), text);
  // The plain read shows what the option protects: the 23-digit integer does not fit U64, becomes
  // a double and is written as 1.2345678901234568e22, so its last digits are lost.
  EXPECT_EQ(to_compact(*parse(text)), R"({"id":1000.0,"big":1.2345678901234568e22,"x":1.5,"n":7,"neg":-0.0})");
}

// The integer spelling "-0" has no U64 form that keeps the sign, so keep_negative_zero turns it
// into an F64 whose sign bit is set. Together with the kept lexeme it is written as "-0" again.
// The nested [-0] checks that the option also reaches values inside inner containers, and -0.0 is
// a float with or without it.
TEST(JsonRead, NegativeZeroKeptOnRequest) {
  const char* text = R"([1.50,-0,0,-0.0,[-0]])";
  auto kept = parse(text, ReadOptions{.keep_float_lexemes = true, .keep_negative_zero = true});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(to_compact(*kept), text);
  EXPECT_TRUE(kept->as_array()[1].is_f64());
  EXPECT_TRUE(std::signbit(kept->as_array()[1].as_f64()));
  // without the option "-0" is the unsigned 0, as readers of numbers want it
  auto plain = parse(text, ReadOptions{.keep_float_lexemes = true});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(to_compact(*plain), R"([1.50,0,0,-0.0,[0]])");
  EXPECT_TRUE(plain->as_array()[1].is_u64());
}

TEST(JsonRead, ValueBudgetBoundsTheTree) {
  struct Case {
    const char* text;
    size_t values;  // scalars and containers, keys not counted
  };
  // Each container counts as one value besides its contents: [0,0,0] is three scalars plus the
  // array, 4 in all. In {"a":{},"b":[null]} the outer object, the empty object, the list and the
  // null make 4, and the two keys add nothing.
  const Case cases[] = {{"7", 1}, {"[]", 1}, {"[0,0,0]", 4}, {R"({"a":{},"b":[null]})", 4}, {R"([{"k":"v"},[]])", 4}};
  for (const Case& c : cases) {
    // A budget equal to the exact count must be enough, and values_built() must then equal it;
    // this pins the limit as inclusive.
    Reader at_budget(c.text, ReadOptions{.max_values = c.values});
    auto v = at_budget.read_value();
    EXPECT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(at_budget.values_built(), c.values) << c.text;
    auto over = parse(c.text, ReadOptions{.max_values = c.values - 1 == 0 ? 0 : c.values - 1});
    // For texts of a single value the budget one below is 0, and the test leaves the outcome for 0
    // open. For the others one value too few must fail with the budget message and not with a
    // syntax error.
    if (c.values > 1) {
      ASSERT_FALSE(over.ok()) << c.text;
      EXPECT_EQ(over.error().message, VALUE_BUDGET_EXCEEDED) << c.text;
    }
  }
  // skipping builds nothing and counts nothing
  Reader skipping("[0,0,0,0]", ReadOptions{.max_values = 1});
  // Parsing this text would build five values, the list and its four zeros, so a budget of 1
  // passes only because skipping never charges it.
  EXPECT_TRUE(skipping.skip_value().ok());
}

TEST(JsonRead, StringsDecodeEscapesAndPairs) {
  EXPECT_EQ(parse_ok(R"("a\"\\\/\b\f\n\r\tz")").as_string(), "a\"\\/\b\f\n\r\tz");
  EXPECT_EQ(parse_ok(R"("\u00e9\u0000")").as_string(), std::string("\xC3\xA9\0", 3));
  // The two escapes are halves of one code point: 0x10000 + (0x3D << 10) + 0x200 is 0x1F600, which
  // is four bytes in UTF-8. Decoding each half by itself would give two invalid sequences.
  EXPECT_EQ(parse_ok(R"("\ud83d\ude00")").as_string(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(parse_ok("\"caf\xC3\xA9\"").as_string(), "caf\xC3\xA9");
  // special bytes at every offset of a long string, where the scan runs word by word
  for (size_t at = 0; at < 20; ++at) {
    std::string pad(at, 'x');
    std::string tail(20 - at, 'y');
    // The bytes before and after the special one always add up to 20, so it visits each place
    // within an eight-byte word at least twice and there is still text to read after it, except
    // where the tail has shrunk to one byte.
    EXPECT_EQ(parse_ok("\"" + pad + "\\n" + tail + "\"").as_string(), pad + "\n" + tail) << at;
    EXPECT_EQ(parse_ok("\"" + pad + "\xC3\xA9" + tail + "\"").as_string(), pad + "\xC3\xA9" + tail) << at;
    EXPECT_EQ(parse_ok("\"" + pad + "\"").as_string(), pad) << at;
    EXPECT_FALSE(parse("\"" + pad + "\x1f" + tail + "\"").ok()) << at;
    EXPECT_FALSE(parse("\"" + pad + "\xff" + tail + "\"").ok()) << at;
  }
}

// By default the later value replaces the earlier one in place, so "a" stays ahead of "b" but
// holds 3. With reject_duplicate_keys the same text fails at column 17, the colon after the second
// "a": the key is refused once it is read, before its value.
TEST(JsonRead, RepeatedKeyKeepsFirstPositionAndLaterValue) {
  Value v = parse_ok(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(to_compact(v), R"({"a":3,"b":2})");
  auto strict = parse(R"({"a":1,"b":2,"a":3})", ReadOptions{.reject_duplicate_keys = true});
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().to_string(), "duplicate field `a` at line 1 column 17");
}

// Refusing repeated keys looks each key up once, so an object of very many keys stays linear;
// keys are compared per object, and escapes are compared after decoding.
TEST(JsonRead, RepeatedKeysRefusedPerObject) {
  // Builds 100000 distinct keys, k0 to k99999, and leaves the object open so that the cases can
  // either close it or add a repeated key first.
  std::string many = "{";
  for (int i = 0; i < 100000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  };
  // The large column can be worked out. The keys, values and commas with the opening brace take 1
  // + 500000 + 488890 + 99999 = 1088890 bytes, where 488890 is the number of digits in the key
  // names. The added comma and "k0" with its quotes take five more, so the colon is at 1088896.
  const Case cases[] = {
      {many + "}", nullptr},
      {many + ",\"k0\":1}", "duplicate field `k0` at line 1 column 1088896"},
      {R"({"a":{"a":1},"b":{"a":2,"b":[{"a":3}]}})", nullptr},
      {R"({"a":{"x":1,"x":2}})", "duplicate field `x` at line 1 column 16"},
      {R"({"\u0061":1,"a":2})", "duplicate field `a` at line 1 column 16"},
      {R"({"a":1,"A":2})", nullptr},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text, ReadOptions{.reject_duplicate_keys = true});
    if (c.error == nullptr) {
      // Only the first 40 bytes go into the failure message, since the generated texts are over a
      // million bytes long.
      EXPECT_TRUE(r.ok()) << c.text.substr(0, 40);
    } else {
      ASSERT_FALSE(r.ok()) << c.text.substr(0, 40);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

TEST(JsonRead, SyntaxErrorsWithPositions) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[\n", "EOF while parsing a list at line 2 column 0"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[x]", "expected value at line 1 column 2"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"{\"a\":1}\n}", "trailing characters at line 2 column 1"},
      {"[1]\f", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\xC2\xA0[]", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_err(c.text), c.error) << c.text;
}

// The limit counts open containers of both kinds. The 128th bracket is refused at once, at column
// 128. Each {"k": is five bytes, so 127 of them take 635 and the 128th brace is at column 636.
// Because the refusal comes at that byte, the unclosed text reports the limit and not the end of
// input.
TEST(JsonRead, NestingLimitIs127Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).ok());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_err(deep), "recursion limit exceeded at line 1 column 128");
  std::string objs;
  for (int i = 0; i < 128; ++i) objs += "{\"k\":";
  EXPECT_EQ(parse_err(objs), "recursion limit exceeded at line 1 column 636");
  // far deeper input fails the same way instead of exhausting the stack
  EXPECT_EQ(parse_err(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");

  // Skipping builds no tree but must keep the same limit, or a text could be skipped that parsing
  // would refuse.
  Reader r(ok);
  EXPECT_TRUE(r.skip_value().ok());
  Reader deep_skip(deep);
  EXPECT_EQ(deep_skip.skip_value().error().message, "recursion limit exceeded");
}

// Every proper prefix must fail, because the outer object closes only at the very last byte. A
// changed byte may leave valid JSON, for instance a 1 turned into a 2, so the second part asks
// only that skipping and parsing give the same verdict.
TEST(JsonRead, TruncatedOrCorruptedTextFailsCleanly) {
  const std::string text = R"({"a": [1, -2.5e3, "x\u00e9\ud83d\ude00", {"b": null}], "c": true})";
  ASSERT_TRUE(parse(text).ok());
  for (size_t len = 0; len < text.size(); ++len) {
    EXPECT_FALSE(parse(std::string_view(text).substr(0, len)).ok()) << len;
  }
  for (size_t at = 0; at < text.size(); ++at) {
    // A new copy for each position keeps the texts one byte away from the original; reusing the
    // string would let earlier changes pile up.
    std::string mutated = text;
    for (int b = 0; b < 256; ++b) {
      mutated[at] = static_cast<char>(b);
      auto r = parse(mutated);
      Reader skipper(mutated);
      bool skipped = skipper.skip_value().ok() && skipper.finish().ok();
      EXPECT_EQ(skipped, r.ok()) << mutated;
    }
  }
}

// Skipping takes one fast pass over plain values (containers, escape-free ASCII strings, short
// integers, literals) and checks anything else the general way: both must end where parsing ends
// and fail with parsing's own error.
TEST(JsonRead, SkippingEndsAndFailsAsParsingDoes) {
  // Both stay within the limit of 127 levels that the nesting test sets: 126 is one below it and
  // 127 is exactly at it.
  const std::string deep_ok = std::string(126, '[') + std::string(126, ']');
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  const auto copies = [](std::string_view element, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out.append(element);
    return out;
  };
  // The 120 outer arrays put a long run of repeated elements close to the nesting limit; each
  // element adds three levels, so the text reaches 123 and is still valid.
  const std::string nested_deep = std::string(120, '[') + copies("[[[0]]],", 500) + "[[[0]]]" + std::string(120, ']');
  const std::string too_deep_run = std::string(120, '[') + copies("[[[[[[[0]]]]]]],", 500) + std::string(120, ']');
  const std::vector<std::string> cases = {
      // Long runs of one element repeated, well-formed or with a fault after, inside or at the
      // end of a run.
      "[" + copies("{},", 100000) + "{}]",
      "[" + copies("0,", 100000) + "0]",
      "{\"params\":[" + copies(" { } ,", 5000) + "{}],\"id\":1}",
      "[" + copies(R"([1,{"a":"b"}],)", 3000) + R"([1,{"a":"b"}]])",
      "[" + copies("[0,0,0],", 2000) + "[0,0,x]]",
      "[" + copies("{},", 3000) + "{},]",
      "[" + copies("{},", 3000) + "{]",
      "[" + copies("[0],", 3000) + "[0]0]",
      "[" + copies("{},", 3000) + "{}",
      "[" + copies("{},", 3000),
      "[" + copies(R"({"k":1},)", 1000) + R"({"k":1])",
      "[" + copies("1,", 5000) + "1.5,1e3]",
      "[" + copies("7,", 5000) + "01]",
      "[" + copies("\"a\",", 5000) + "\"a\\n\",\"a\x01\"]",
      nested_deep,
      too_deep_run,
      "[{},{},[],[[]],{\"a\":{\"b\":[1,-2,0,true,false,null]}}]",
      " \t\r\n{ \"k\" : [ 1 , \"v\" ] } ",
      "[123456789012345678,-123456789012345678]",
      "[1234567890123456789,12345678901234567890,1e400,1.5,-0.0,-0]",
      "[\"a\\nb\",\"caf\xC3\xA9\",\"\x7F\"]",
      deep_ok,
      too_deep,
      "[1,]",
      "{\"a\":1,}",
      "[01]",
      "[-]",
      "[1 2]",
      "{\"a\" 1}",
      "{1:2}",
      "[tru]",
      "[nul",
      "[\"a",
      "[\"\x01\"]",
      "[\"\xFF\"]",
      "{\"a\":[}",
      "[}",
      "{]",
      "[1]x",
      "[],",
  };
  for (const std::string& text : cases) {
    // Parsing serves as the reference here: no expected result is written down for the cases, so a
    // change to an error text needs no edit in this table.
    auto parsed = parse(text);
    Reader r(text);
    auto skipped = r.skip_value();
    // finish() runs only after a successful skip; otherwise an ok status stands in for it. For
    // "[1]x" the skip succeeds and finish() reports the trailing byte, while for "[1,]" the skip
    // itself fails.
    auto finished = skipped ? r.finish() : Status<ParseError>(ok_unit());
    if (parsed.ok()) {
      EXPECT_TRUE(skipped.ok() && finished.ok()) << text;
      continue;
    }
    // The first of the two steps to fail supplies the error, since parsing reports just the first
    // fault it meets.
    const ParseError& got = !skipped ? skipped.error() : finished.error();
    EXPECT_EQ(got.to_string(), parsed.error().to_string()) << text;
  }
}

// Shows the order of calls a record reader needs: begin_object, then next_key, then exactly one
// read or skip of that key's value, until next_key yields an empty optional. Arrays work alike
// with begin_array and next_element, which turns false at the end.
TEST(JsonReader, WalksARecordWithoutATree) {
  const char* text = R"({"name": "n\u0041me", "count": 12345678901234567890123, "skip": {"x": [1, {"y": null}]},
    "tags": ["a", "b"], "name": "again"})";
  Reader r(text);
  ASSERT_TRUE(r.begin_object().ok());
  std::vector<std::string> keys;
  std::string name;
  std::string lexeme;
  std::vector<std::string> tags;
  for (;;) {
    auto k = r.next_key();
    ASSERT_TRUE(k.ok()) << k.error().to_string();
    if (!*k) break;
    std::string key(**k);
    keys.push_back(key);
    if (key == "name") {
      name = std::string(*r.read_string());
    } else if (key == "count") {
      auto n = r.read_number();
      ASSERT_TRUE(n.ok());
      // The 23-digit count is too large for U64 and is typed F64, but read_number still hands over
      // its source text, so a caller can keep the digits the double would lose.
      EXPECT_EQ(n->type, Type::F64);
      lexeme = std::string(n->lexeme);
    } else if (key == "tags") {
      ASSERT_TRUE(r.begin_array().ok());
      while (*r.next_element()) tags.emplace_back(*r.read_string());
    } else {
      ASSERT_TRUE(r.skip_value().ok());
    }
  }
  EXPECT_TRUE(r.finish().ok());
  // a repeated key reaches the caller twice, so a record reader can report it
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "count", "skip", "tags", "name"}));
  // The second "name" simply overwrites the first, since the reader itself neither merges nor
  // refuses repeated keys.
  EXPECT_EQ(name, "again");
  EXPECT_EQ(lexeme, "12345678901234567890123");
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.depth(), 0u);
}

// Each fault lies inside the first value, so opening the object and reading the key must succeed
// and only the skip may fail. This keeps a record reader from passing over broken text in a field
// it ignores.
TEST(JsonReader, SkippedValuesMustBeWellFormed) {
  const char* bad[] = {R"({"skip": [1, 2,], "b": 1})", R"({"skip": {"a" 1}})", R"({"skip": "\q"})", R"({"skip": tru})"};
  for (const char* text : bad) {
    Reader r(text);
    ASSERT_TRUE(r.begin_object().ok());
    ASSERT_TRUE(r.next_key().ok());
    EXPECT_FALSE(r.skip_value().ok()) << text;
  }
}

TEST(JsonReader, WrongKindAndCallerErrors) {
  Reader r(R"({"a": "7", "b": [1]})");
  ASSERT_TRUE(r.begin_object().ok());
  ASSERT_TRUE(r.next_key().ok());
  auto n = r.read_number();
  ASSERT_FALSE(n.ok());
  // The message describes the value that was found and points at its first byte, the opening quote
  // in column 7.
  EXPECT_EQ(n.error().to_string(), "invalid type: string \"7\", expected a number at line 1 column 7");
  Reader top("3");
  EXPECT_EQ(top.begin_object().error().message, "invalid type: integer `3`, expected a map");
  Reader arr("[1,2]");
  ASSERT_TRUE(arr.begin_array().ok());
  ASSERT_TRUE(*arr.next_element());
  ASSERT_TRUE(arr.read_number().ok());
  // error_here puts the caller's own message at the current position. After the 1 has been read
  // that is column 2, the last byte consumed, and not the comma that follows.
  EXPECT_EQ(arr.error_here("missing field `x`").to_string(), "missing field `x` at line 1 column 2");
  // a surplus element is the parser's "trailing characters" once the reader stops early
  Reader one("[1] 2");
  ASSERT_TRUE(one.read_value().ok());
  EXPECT_EQ(one.finish().error().to_string(), "trailing characters at line 1 column 5");
}

TEST(JsonDescribe, FoundValueTexts) {
  struct Case {
    Value v;
    const char* text;
  };
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(-1), "integer `-1`"},
      {Value(4294967296ull), "integer `4294967296`"},
      {Value(2.0), "floating point `2.0`"},
      {Value(1e100), "floating point `1e100`"},
      {Value("7"), "string \"7\""},
      {Value(std::string("q\"\\\t\n\r\0\x01\xC2\xA0\xC3\xA9", 12)), R"(string "q\"\\\t\n\r\0\u{1}\u{a0})"
                                                                    "\xC3\xA9\""},
      {Value::array(), "sequence"},
      {Value::object(), "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.v), c.text);
}

}  // namespace

// The compact length of a plain value, measured in one pass, is that of the compact form of its
// tree; what the pass does not take (lists, escapes, fractions, repeated or many keys, faults)
// is left unread.
TEST(JsonRead, PlainValuesAreMeasuredAsTheirCompactForm) {
  // Sixteen nested objects are the deepest the measure takes and seventeen are one too many, so
  // these two texts stand on either side of that limit.
  std::string nested16, nested17;
  for (int i = 0; i < 16; ++i) nested16 += "{\"k\":";
  nested16 += "1" + std::string(16, '}');
  for (int i = 0; i < 17; ++i) nested17 += "{\"k\":";
  nested17 += "1" + std::string(17, '}');
  struct Case {
    std::string text;
    bool measured;
  };
  // The table sets the borders: eight keys in an object are measured and nine are not, and lists,
  // repeated keys and escapes within keys are declined. Escapes in string values and fractions are
  // measured. Since the size is that of the compact form, it can be smaller or larger than the
  // source: -0 counts 1 byte for "0", and 1E2 counts 5 for "100.0".
  const std::vector<Case> cases = {
      {"null", true},
      {" true ", true},
      {"-0", true},
      {"-12", true},
      {"123456789012345678", true},
      {"\"a b\"", true},
      {"{}", true},
      {"{ \"a\" : -0 , \"b\" : { \"c\" : \"x\" , \"d\" : false } }", true},
      {"{\n    \"from\": \"a\",\n    \"line\": 12,\n    \"p\": {\n        \"f\": \"src/x.rs\"\n    }\n}", true},
      {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8})", true},
      {nested16, true},
      {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9})", false},
      {R"({"a":1,"a":2})", false},
      {R"({"a":{"b":1,"b":1}})", false},
      {nested17, false},
      {"[1]", false},
      {R"({"a":[1]})", false},
      {R"("a\nb\"c\\d\/e\u00e9\u0001\u001f\ud83d\ude00\b\f\r\t")", true},
      {"\"caf\xC3\xA9\"", true},
      {R"({"k":"q\"uote","n":"\u0041"})", true},
      {R"({"k\n":1})", false},
      {R"("a\q")", false},
      {R"("\ud83d")", false},
      {"\"\xFF\"", false},
      {"\"a\x01\"", false},
      {R"({"a":"x\u12"})", false},
      {"1.5", true},
      {"1E2", true},
      {"-0.0", true},
      {"1.5e-7", true},
      {"1e400", false},
      {"1e-400", true},
      {"1234567890123456789", true},
      {"-9223372036854775808", true},
      {"123456789012345678901234", true},
      {R"({"score":3.25,"line":12})", true},
      {"01", false},
      {"1.", false},
      {"-", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"({"a":1)", false},
      {"tru", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Reader r(c.text);
    const std::optional<size_t> size = r.skip_plain_compact();
    EXPECT_EQ(size.has_value(), c.measured) << c.text;
    if (!size) {
      // Declining must leave the reader at the start, so that the caller can read the same value
      // by another way.
      EXPECT_EQ(r.offset(), 0u) << c.text;
      continue;
    }
    auto tree = parse(c.text);
    ASSERT_TRUE(tree.ok()) << c.text;
    EXPECT_EQ(*size, to_compact(*tree).size()) << c.text;
    Reader skipping(c.text);
    ASSERT_TRUE(skipping.skip_value().ok()) << c.text;
    // A measured value must end at the same offset as a skipped one, so the two are
    // interchangeable in the middle of a longer text.
    EXPECT_EQ(r.offset(), skipping.offset()) << c.text;
    EXPECT_TRUE(r.finish().ok()) << c.text;
  }
}

// The runs of white space and of plain string bytes are passed over several bytes at a time: the
// byte that ends a run is found wherever it falls within those bytes, and the text after it is
// read as before, by parsing, skipping and the plain measure alike.
TEST(JsonRead, ScannedRunsEndAtTheirFirstOtherByte) {
  struct Case {
    std::string text;
    std::string compact;  // the tree, or "" for a text that does not parse
    std::string error;    // then its error
  };
  std::vector<Case> cases;
  // Up to forty bytes: a run then ends in every place of the first two sixteen-byte blocks and
  // the eight-byte words, and runs longer than a block go on across its edge.
  for (size_t n = 0; n < 40; ++n) {
    const std::string indent(n, ' ');
    cases.push_back({"{\"a\":\n" + indent + "\"x\",\n" + indent + "\"b\":1}", R"({"a":"x","b":1})", ""});
    cases.push_back({"[1,\n" + indent + "\t\r\n" + indent + "2]", "[1,2]", ""});
    cases.push_back({"[1,\n" + indent + "\n\n " + indent + "2\n]", "[1,2]", ""});
    cases.push_back({"[1,\n" + indent + "\x01" + "2]", "", "expected value at line 2 column " + std::to_string(n + 1)});
    cases.push_back({"[1,\n" + indent, "", "EOF while parsing a value at line 2 column " + std::to_string(n)});
    const std::string run(n, 'a');
    cases.push_back({"[\"" + run + "\",1]", "[\"" + run + "\",1]", ""});
    cases.push_back({"[\"" + run + "\\n" + run + "\"]", "[\"" + run + "\\n" + run + "\"]", ""});
    cases.push_back({"[\"" + run + "\\\"" + run + "\"]", "[\"" + run + "\\\"" + run + "\"]", ""});
    cases.push_back({"[\"" + run + "\xC3\xA9" + run + "\"]", "[\"" + run + "\xC3\xA9" + run + "\"]", ""});
    cases.push_back({"[\"" + run + "\x7F\"]", "[\"" + run + "\x7F\"]", ""});
    // The bracket and the quote take two columns and the run takes n, so the byte after the run is
    // in column n + 3. When the input ends there instead, the last byte read gives n + 2.
    cases.push_back(
        {"[\"" + run + "\x1F\"]", "",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + std::to_string(n + 3)});
    cases.push_back({"[\"" + run, "", "EOF while parsing a string at line 1 column " + std::to_string(n + 2)});
    cases.push_back({"[\"" + run + "\xFF" + run + "\"]", "",
                     "invalid unicode code point at line 1 column " + std::to_string(n + 3)});
    // The escape is decoded and written back as its two UTF-8 bytes, unlike \n and \", which the
    // compact form has to escape again.
    cases.push_back({"[\"" + run + "\\u00e9" + run + "\"]", "[\"" + run + "\xC3\xA9" + run + "\"]", ""});
    cases.push_back(
        {"{\"" + run + "\":\n" + indent + "\"" + run + "\\t\"}", "{\"" + run + "\":\"" + run + "\\t\"}", ""});
  }
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    Reader skipping(c.text);
    auto skipped = skipping.skip_value();
    // finish() replaces the result only when the skip went well, so an error from the skip is not
    // overwritten.
    if (skipped) skipped = skipping.finish();
    if (c.compact.empty()) {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().to_string(), c.error) << c.text;
      ASSERT_FALSE(skipped.ok()) << c.text;
      EXPECT_EQ(skipped.error().to_string(), c.error) << c.text;
      EXPECT_FALSE(Reader(c.text).skip_plain_compact()) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().to_string();
    EXPECT_EQ(to_compact(*parsed), c.compact) << c.text;
    EXPECT_TRUE(skipped.ok()) << c.text;
    // Inside an object the plain measure reads it whole when it has neither list nor escape.
    const std::string member = "{\"v\":" + c.text + "}";
    // The measure may decline, as it does for the texts that are lists, and then nothing is
    // checked. When it answers, the wrapping {"v": and } add 6 bytes: the 15 bytes of
    // {"a":"x","b":1} must give 21.
    if (auto size = Reader(member).skip_plain_compact()) {
      EXPECT_EQ(*size, c.compact.size() + 6) << member;
    }
  }
}

// A piece read as if containers were open around it meets the nesting limit where it would in
// place: by parsing, skipping and the plain measure alike.
TEST(JsonRead, ContainersOpenAroundAPieceCountTowardTheNestingLimit) {
  struct Case {
    size_t outer;
    size_t depth;  // of the piece: that many nested arrays
    bool ok;
  };
  // The rule is that outer and depth together may not exceed 127: 126 + 1 passes and 126 + 2
  // fails. With 127 containers open around it a scalar is still fine, since it opens none.
  const Case cases[] = {{0, 127, true}, {0, 128, false}, {1, 126, true}, {1, 127, false},
                        {126, 1, true}, {126, 2, false}, {127, 0, true}, {127, 1, false}};
  for (const Case& c : cases) {
    ReadOptions options;
    options.outer_depth = c.outer;
    std::string objects = c.depth ? "{}" : "";
    // Wraps one object around another until there are as many levels as in the array text; a depth
    // of 3 gives {"k":{"k":{}}}.
    for (size_t d = 1; d < c.depth; ++d) objects = R"({"k":)" + objects + "}";
    for (const std::string& text : {std::string(c.depth, '[') + std::string(c.depth, ']'), objects}) {
      // A depth of 0 leaves both texts empty, which would fail as missing input and not test the
      // limit, so a plain 0 takes their place.
      const std::string piece = text.empty() ? "0" : text;
      EXPECT_EQ(parse(piece, options).ok(), c.ok) << c.outer << " " << piece;
      Reader skipping(piece, options);
      EXPECT_EQ(skipping.skip_value().ok(), c.ok) << c.outer << " " << piece;
      Reader measuring(piece, options);
      // Only refusal is asked of the measure. It also declines lists and objects nested more than
      // sixteen deep, so a piece within the limit need not be measured. The pairs 126 + 2 and 127
      // + 1 are the ones where the objects are shallow enough that only outer_depth can make it
      // decline.
      if (!c.ok) {
        EXPECT_FALSE(measuring.skip_plain_compact().has_value()) << c.outer << " " << piece;
      }
    }
  }
}

}  // namespace vellix::json
