// The shared reading rules, exercised through small records built for the test.
#include "base/records/read.hpp"

#include <gtest/gtest.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"

namespace vellix::records::read {
namespace {

// Reads JSON text into small record types and compares either the resulting fields or the exact
// error message. Each record type pairs with a `record_table` overload whose static table lists
// its fields, and each enumeration with an `enum_names` overload that supplies its spellings. Text
// passes through `parse` into a JSON value and then through `from_value`, which accepts an object
// keyed by field name or an array in table order. Writing goes the other way, from a filled struct
// through the same table to compact JSON.
enum class Color { Red, Green, Blue };
std::span<const std::string_view> enum_names(Color) {
  // Static storage keeps the array alive after the return, since the span only points at it. Names
  // stand in enumerator order, so "Blue" at index 2 goes with `Color::Blue`.
  static constexpr std::string_view names[] = {"Red", "Green", "Blue"};
  return names;
}
// Exactly two enumerators, to reach the "`one` or `two`" wording that the three names of `Color`
// cannot produce.
enum class Pair { One, Two };
std::span<const std::string_view> enum_names(Pair) {
  static constexpr std::string_view names[] = {"one", "two"};
  return names;
}

// Mixes required, optional and defaulted fields, with one aliased key. The initial `count` of 7 is
// repeated in the table's reset function, so change both together.
struct Sample {
  std::string name;
  uint32_t small = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  uint64_t count = 7;
  Color color = Color::Red;
  std::map<std::string, uint64_t> counts;
  std::optional<uint64_t> tail;
};
// The unnamed pointer only selects the overload and is never read. The table is built on the first
// call and the same object is returned afterwards.
const Table& record_table(const Sample*) {
  using R = Sample;
  // Entry order is part of what the tests check: it sets array positions, the order of written
  // keys and which missing field is reported first. Moving or adding an entry changes the lengths
  // in the positional error messages.
  static const Table t(
      "Sample", {
                    required<&R::name, Str>("name").with_alias("title"),
                    required<&R::small, U32>("small"),
                    optional<&R::note, Opt<Str>>("note", Omit::WhenAbsent),
                    defaulted<&R::tags, List<Str>>("tags", Omit::WhenEmpty),
                    defaulted<&R::count, Usize>("count", Omit::Never, [](void* p) { static_cast<R*>(p)->count = 7; }),
                    required<&R::color, Enum<Color>>("color"),
                    defaulted<&R::counts, Map<Usize>>("counts"),
                    defaulted<&R::tail, Opt<Usize>>("tail", Omit::WhenAbsent),
                });
  return t;
}

// Two required fields and no defaults, so any array whose length is not 2 is a length error.
struct Two {
  std::string a;
  std::string b;
};
const Table& record_table(const Two*) {
  static const Table t("Two", {required<&Two::a, Str>("a"), required<&Two::b, Str>("b")});
  return t;
}
// A single field, to get the singular "1 element" in the length message.
struct One {
  std::string id;
};
const Table& record_table(const One*) {
  static const Table t("One", {required<&One::id, Str>("id")});
  return t;
}

// Expects valid JSON, so that the errors compared by the tests come from reading records and not
// from parsing.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return std::move(v).value();
}

// Returns "<ok>" on success, which equals none of the expected messages, so input that is wrongly
// accepted fails the comparison.
template <class R>
std::string error_of(std::string_view text) {
  auto r = from_value<R>(parse(text));
  return r.ok() ? std::string("<ok>") : r.error().message;
}

struct Case {
  const char* input;
  const char* error;
};

// Each row holds one input and its complete message. The positional lengths count filled defaults:
// `["n", 1, null]` supplies indexes 0 to 2, `tags` and `count` default at 3 and 4, and the
// required `color` is missing at 5, hence "invalid length 5".
TEST(RecordRead, ErrorsOfTheKeyedAndPositionalForms) {
  const Case cases[] = {
      // Presence: a missing field is reported after every present value, the first in order.
      {R"({"small": 1, "color": "Red"})", "missing field `name`"},
      {R"({"color": "Red"})", "missing field `name`"},
      {R"({"small": "x"})", "invalid type: string \"x\", expected u32"},
      {R"({"name": "n", "title": "t", "small": 1, "color": "Red"})", "duplicate field `name`"},
      {R"({"title": "t", "name": "n"})", "duplicate field `name`"},
      // Null is absence only for optional fields; defaults never apply to null.
      {R"({"name": null})", "invalid type: null, expected a string"},
      {R"({"name": "n", "small": 1, "color": "Red", "tags": null})", "invalid type: null, expected a sequence"},
      {R"({"name": "n", "small": 1, "color": "Red", "count": null})", "invalid type: null, expected usize"},
      // Numbers.
      {R"({"small": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"small": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"small": 2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"count": 1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"count": 1e100})", "invalid type: floating point `1e100`, expected usize"},
      {R"({"count": true})", "invalid type: boolean `true`, expected usize"},
      {R"({"count": [1]})", "invalid type: sequence, expected usize"},
      {R"({"counts": {"b": 1, "a": -2}})", "invalid value: integer `-2`, expected usize"},
      {R"({"counts": []})", "invalid type: sequence, expected a map"},
      // Strings in messages are escaped.
      {R"({"small": "a\"b\\c\td\u0001\u00e9"})",
       "invalid type: string \"a\\\"b\\\\c\\td\\u{1}\xC3\xA9\", expected u32"},
      // Enumerations: member count, then name, then value.
      {R"({"color": "red"})", "unknown variant `red`, expected one of `Red`, `Green`, `Blue`"},
      {R"({"color": {}})", "invalid value: map, expected map with a single key"},
      {R"({"color": {"Red": null, "Blue": null}})", "invalid value: map, expected map with a single key"},
      {R"({"color": {"red": 5}})", "unknown variant `red`, expected one of `Red`, `Green`, `Blue`"},
      {R"({"color": {"Red": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"color": {"Red": {}}})", "invalid type: map, expected unit"},
      {R"({"color": 3})", "invalid type: integer `3`, expected string or map"},
      {R"({"color": null})", "invalid type: null, expected string or map"},
      // Dispatcher.
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      // Positional: the optional `note` must be present; defaulted fields fill before a missing one.
      {R"([])", "invalid length 0, expected struct Sample with 8 elements"},
      {R"(["n", 1])", "invalid length 2, expected struct Sample with 8 elements"},
      {R"(["n", 1, null])", "invalid length 5, expected struct Sample with 8 elements"},
      {R"(["n", 1, null, [], 3, "Red", {}, 1, 2])", "invalid length 9, expected fewer elements in array"},
      {R"(["n", 1, null, null])", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Sample>(c.input), c.error) << c.input;
  EXPECT_EQ(error_of<Two>("[\"a\"]"), "invalid length 1, expected struct Two with 2 elements");
  EXPECT_EQ(error_of<Two>("[\"a\", \"b\", \"c\"]"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(error_of<One>("[]"), "invalid length 0, expected struct One with 1 element");
}

TEST(RecordRead, AbsentKeysDefaultsAndUnknownKeys) {
  // One input covers several rules: the unknown key `extra` is skipped with its nested content,
  // `title` fills `name`, a null `note` reads as absent, and an enumeration may be a one-key map
  // holding null.
  auto r = from_value<Sample>(parse(R"({"extra": {"deep": [1, {"x": null}]}, "title": "t", "small": 3,
                                         "color": {"Blue": null}, "note": null,
                                         "counts": {"b": 2, "a": 1, "c": 0}})"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->name, "t");
  EXPECT_EQ(r->small, 3u);
  EXPECT_FALSE(r->note.has_value());
  EXPECT_TRUE(r->tags.empty());
  // No `count` key was given, so the default remains.
  EXPECT_EQ(r->count, 7u);
  EXPECT_EQ(r->color, Color::Blue);
  // Maps are held in key byte order whatever the source order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r->counts) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));

  // A repeated key in the source tree: the later value wins.
  auto rep = from_value<Sample>(parse(R"({"name": "a", "small": "bad", "small": 2, "color": "Red"})"));
  // The first `small` is a string, which would be a type error if it reached the field. Repeating
  // the same key is thus accepted, unlike giving both `name` and its alias `title`.
  ASSERT_TRUE(rep.ok()) << rep.error().message;
  EXPECT_EQ(rep->small, 2u);

  // Positional form: the array may end before defaulted fields.
  auto pos = from_value<Sample>(parse(R"(["n", 1, "note", ["x"], 9, "Green"])"));
  // Six of the eight elements are given; `counts` and `tail` follow the last required field,
  // `color`, and may be left off.
  ASSERT_TRUE(pos.ok()) << pos.error().message;
  EXPECT_EQ(pos->note, "note");
  EXPECT_EQ(pos->tags, std::vector<std::string>{"x"});
  EXPECT_EQ(pos->count, 9u);
  EXPECT_EQ(pos->color, Color::Green);
  EXPECT_FALSE(pos->tail.has_value());
}

TEST(RecordRead, WriterFollowsTheTableOrderAndOmissions) {
  Sample s;
  s.name = "n";
  s.small = 2;
  s.counts = {{"z", 1}, {"a", 2}};
  // `note`, `tags` and `tail` are left out because they are absent or empty, while `count` is
  // written even at its default of 7 because its entry says `Omit::Never`.
  EXPECT_EQ(json::to_compact(write_record(table_of<Sample>(), &s)),
            R"({"name":"n","small":2,"count":7,"color":"Red","counts":{"a":2,"z":1}})");
  // An empty string is still a present value, as is the zero in `tail` below, so both must appear
  // in the output.
  s.note = "";
  s.tags = {"t"};
  s.tail = 0;
  EXPECT_EQ(json::to_compact(write_record(table_of<Sample>(), &s)),
            R"({"name":"n","small":2,"note":"","tags":["t"],"count":7,"color":"Red","counts":{"a":2,"z":1},"tail":0})");
}

TEST(RecordRead, VariantListForms) {
  // The wording depends on the number of names: one stands alone, two are joined by "or", and
  // three give the "one of" list seen in the `color` errors.
  EXPECT_EQ(messages::unknown_variant("x", enum_names(Pair{})), "unknown variant `x`, expected `one` or `two`");
  static constexpr std::string_view single[] = {"only"};
  EXPECT_EQ(messages::unknown_variant("x", single), "unknown variant `x`, expected `only`");
}

}  // namespace
}  // namespace vellix::records::read
