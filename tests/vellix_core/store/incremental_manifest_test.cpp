// Incremental manifest records: totals, slices with their state, the alias key and the text form.
#include "vellix_core/store/incremental_manifest.hpp"

#include "support/record_test_util.hpp"

namespace vellix::incremental_manifest {
namespace {

using records::testing::expect_errors;
using records::testing::read_ok;

// Builds the JSON text of a slice from eleven fields, pasting each value in as raw JSON, so a
// string override must bring its own quotes. The field named by `override_key` takes
// `override_value` instead; a key that matches no field, such as the "" used for the plain slice,
// changes nothing.
std::string slice_with(std::string_view override_key, std::string_view override_value) {
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"path", "\"a.rs\""},         {"fingerprint", "\"f\""},     {"bytes", "12"},
      {"state", "\"rebuilt\""},     {"reason", "\"changed\""},    {"parser_version", "\"1\""},
      {"adapter_version", "\"2\""}, {"graph_entities", "[]"},     {"graph_edges", "[\"e\"]"},
      {"doc_tree_nodes", "[]"},     {"search_records", "[\"s\"]"}};
  std::string out = "{";
  for (const auto& [k, v] : fields) {
    std::string_view value = k == override_key ? override_value : v;
    if (value.empty()) continue;  // an empty override leaves the key out
    // `out` holds just the brace until a field has been written, so its size, not the loop
    // position, decides on the comma. That stays right when the first field is the one left out.
    out += (out.size() > 1 ? ", \"" : "\"") + std::string(k) + "\": " + std::string(value);
  }
  return out + "}";
}

TEST(IncrementalManifestRecords, SliceFieldForm) {
  auto s = read_ok<IncrementalSlice>(slice_with("", ""));
  EXPECT_EQ(s.state, SliceState::Rebuilt);
  EXPECT_EQ(s.search_records, std::vector<std::string>{"s"});
  std::string alias = slice_with("search_records", "");
  // The last character is the closing brace, so inserting just before it adds a final member. With
  // `search_records` left out above, the alias is the sole source of the list.
  alias.insert(alias.size() - 1, ", \"index_documents\": [\"x\"]");
  EXPECT_EQ(read_ok<IncrementalSlice>(alias).search_records, std::vector<std::string>{"x"});

  std::string both = slice_with("", "");
  // Here the alias goes in right after the opening brace, ahead of the declared key. The expected
  // message still names `search_records`, because both spellings count as one field.
  both.insert(1, "\"index_documents\": [], ");
  const std::string unknown = "unknown variant `{}`, expected one of `reused`, `rebuilt`, `missing`";
  auto unk = [&](std::string_view name) {
    std::string m = unknown;
    return m.replace(m.find("{}"), 2, name);
  };
  // Each pair holds an input and the message it must give, with "<ok>" for a read that succeeds.
  // Variant names match by exact case, and the object form of a state takes one key whose value is
  // null.
  expect_errors<IncrementalSlice>({
      {both, "duplicate field `search_records`"},
      {slice_with("reason", ""), "missing field `reason`"},
      {slice_with("state", R"({"rebuilt": null})"), "<ok>"},
      {slice_with("state", R"("Rebuilt")"), unk("Rebuilt")},
      {slice_with("state", R"("invalidated")"), unk("invalidated")},
      {slice_with("state", R"({"rebuilt": 1})"), "invalid type: integer `1`, expected unit"},
      {slice_with("state", R"({})"), "invalid value: map, expected map with a single key"},
      {slice_with("state", R"(null)"), "invalid type: null, expected string or map"},
      {slice_with("bytes", "-1"), "invalid value: integer `-1`, expected usize"},
      {slice_with("bytes", "12.0"), "invalid type: floating point `12.0`, expected usize"},
      {slice_with("graph_entities", "null"), "invalid type: null, expected a sequence"},
      {slice_with("graph_entities", "[1]"), "invalid type: integer `1`, expected a string"},
  });
  // An alias shares the index of its field: 10 is the last of the eleven slice fields, 7 the last
  // of the eight totals. A name that fits no field gives the field count, 11 for a slice.
  EXPECT_EQ(incremental_slice_field_index("index_documents"), 10u);
  EXPECT_EQ(incremental_slice_field_index("search_records"), 10u);
  EXPECT_EQ(incremental_slice_field_index("other"), 11u);
  EXPECT_EQ(incremental_totals_field_index("index_documents"), 7u);
}

TEST(IncrementalManifestRecords, StateReaders) {
  // Folds the result into one string, the state name or the error message, so both outcomes are
  // compared the same way.
  auto one = [](std::string_view text) {
    auto r = deserialize_slice_state_from_json_value(records::testing::tree(text));
    return r.ok() ? std::string(slice_state_name(*r)) : r.error().message;
  };
  EXPECT_EQ(one(R"({"missing": null})"), "missing");
  EXPECT_EQ(one(R"({"reused": null, "rebuilt": null})"), "invalid value: map, expected map with a single key");
  // The name is checked before the value.
  EXPECT_EQ(one(R"({"gone": 5})"), "unknown variant `gone`, expected one of `reused`, `rebuilt`, `missing`");
  // This reader takes the variant name and its value already split, as a caller holding a one-key
  // object would have them.
  auto named = slice_state_from_json_value("reused", json::Value(nullptr));
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(*named, SliceState::Reused);
}

TEST(IncrementalManifestRecords, ManifestAndTotals) {
  const std::string totals = R"({"slices": 1, "reused_slices": 0, "rebuilt_slices": 1, "bytes": 12,
                                 "entities": 0, "edges": 0, "doc_tree_nodes": 0, "index_documents": 4})";
  // Three leniencies in one input: the unknown key `extra` is skipped, the totals arrive under the
  // alias, and the slice is an array of eleven values in declared order.
  auto m = read_ok<IncrementalManifest>(R"({"schema_version": 1, "generated_at": "g", "workspace": "w",
      "extra": 1, "totals": )" + totals +
                                        R"(, "slices": [["p", "f", 1, "reused", "r", "1", "2", [], [], [], []]]})");
  EXPECT_EQ(m.totals.search_records, 4u);
  ASSERT_EQ(m.slices.size(), 1u);
  EXPECT_EQ(m.slices[0].state, SliceState::Reused);
  // The seven-element totals are reported although `schema_version` is absent too: values are
  // checked as they are read, missing fields afterwards. In the last case the second and third
  // slices are both faulty, and the earlier one gives the message.
  expect_errors<IncrementalManifest>({
      {R"({"schema_version": 1, "generated_at": "g", "workspace": "w"})", "missing field `totals`"},
      {R"({"schema_version": 1, "generated_at": "g", "workspace": "w", "totals": [0,0,0,0,0,0,0,0], "slices": null})",
       "invalid type: null, expected a sequence"},
      {R"({"totals": [0,0,0,0,0,0,0]})", "invalid length 7, expected struct IncrementalTotals with 8 elements"},
      {R"([1, "g", "w", [0,0,0,0,0,0,0,0]])", "invalid length 4, expected struct IncrementalManifest with 5 elements"},
      {R"([1, "g", "w", [0,0,0,0,0,0,0,0], []])", "<ok>"},
      {R"({"schema_version": 1, "generated_at": "g", "workspace": "w", "totals": [0,0,0,0,0,0,0,0],
           "slices": [["p", "f", 1, "reused", "r", "1", "2", [], [], [], []], ["p"], {"path": 1}]})",
       "invalid length 1, expected struct IncrementalSlice with 11 elements"},
  });
}

TEST(IncrementalManifestRecords, TextForm) {
  auto err = [](std::string_view text) {
    auto r = incremental_manifest_from_json(text);
    return r.ok() ? std::string("<ok>") : r.error().message;
  };
  const std::string head =
      R"({"schema_version": 1, "generated_at": "g", "workspace": "w", "totals": [0,0,0,0,0,0,0,0],)";
  EXPECT_EQ(err(head + R"( "slices": []})"), "<ok>");
  // Column 116 is the colon after the second `workspace`, so the repeat is reported at the key,
  // whatever its value.
  EXPECT_EQ(err(head + R"( "slices": [], "workspace": "again"})"), "duplicate field `workspace` at line 1 column 116");
  std::string both = slice_with("", "");
  both.insert(both.size() - 1, ", \"index_documents\": []");
  // The slice starts at column 102, and column 348 is the colon after `index_documents`. The
  // position counts from the start of the whole text, not of the nested object.
  EXPECT_EQ(err(head + " \"slices\": [" + both + "]}"), "duplicate field `search_records` at line 1 column 348");
  // Positional forms: a too-long array is the parser's trailing-characters error.
  EXPECT_EQ(err(R"([1, "g", "w", [0,0,0,0,0,0,0,0], [], 5])"), "trailing characters at line 1 column 38");
  // Column 37 is the closing bracket after the comma; in the case above, column 38 is the surplus
  // 5.
  EXPECT_EQ(err(R"([1, "g", "w", [0,0,0,0,0,0,0,0], [],])"), "trailing comma at line 1 column 37");

  // Slice states from text: a value of neither kind, or an object without exactly one key, is the
  // reader's "expected value".
  auto state = [](std::string_view text) {
    json::Reader reader(text);
    records::text::TextSource src(reader);
    auto r = slice_state_from_json(src);
    return r.ok() ? std::string(slice_state_name(*r)) : r.error().message;
  };
  EXPECT_EQ(state(R"({"rebuilt": null})"), "rebuilt");
  EXPECT_EQ(state(R"("missing")"), "missing");
  EXPECT_EQ(state("3"), "expected value at line 1 column 1");
  EXPECT_EQ(state("{}"), "expected value at line 1 column 2");
  // Column 27 is the colon after the second key. The tree reader words the same input differently,
  // as a map without a single key.
  EXPECT_EQ(state(R"({"reused": null, "rebuilt": null})"), "expected value at line 1 column 27");
  EXPECT_EQ(state(R"({"reused": 1})"), "invalid type: integer `1`, expected unit at line 1 column 12");

  // The slice list reader, positioned inside the opening bracket.
  const std::string text = "[" + slice_with("", "") + ",\n" + slice_with("state", "\"deleted\"") + "]";
  json::Reader reader(text);
  ASSERT_TRUE(reader.begin_array().ok());
  records::text::TextSource src(reader);
  auto list = deserialize_incremental_slice_list_from_json_text(src);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message,
            "unknown variant `deleted`, expected one of `reused`, `rebuilt`, `missing` at line 2 column 60");
}

}  // namespace
}  // namespace vellix::incremental_manifest
