// Legacy trend lines and the workflow benchmark's suite, read from JSON text.
#include "vellix_core/store/trends.hpp"

#include <gtest/gtest.h>

#include "vellix_core/checks/workflow_bench.hpp"

namespace vellix {
namespace {

// A trend line with the metric `key` replaced by `value` ("" leaves the key out).
std::string trend_line(std::string_view key = "", std::string_view value = "") {
  // The values are raw JSON text, so a replacement can be any token, such as null, 8.7e1 or a
  // quoted string. The order matters: the positional test below lists the same 13 values in it.
  const std::pair<std::string_view, std::string_view> metrics[] = {
      {"chunk_health_score", "87"},    {"relevance_top1", "0.5"},        {"relevance_top3", "0.75"},
      {"relevance_top10", "1.0"},      {"relevance_mrr", "1"},           {"anti_result_violations", "0"},
      {"parser_fallback_rate", "0.0"}, {"rebuild_seconds", "12.5"},      {"peak_memory_mb", "300"},
      {"graph_artifact_bytes", "10"},  {"doc_tree_artifact_bytes", "5"}, {"search_artifact_bytes", "7"},
      {"mcp_truncations", "0"}};
  std::string m;
  for (const auto& [k, v] : metrics) {
    std::string_view val = k == key ? value : v;
    // With the default empty key no name matches, so nothing is left out.
    if (val.empty()) continue;
    m += (m.empty() ? "\"" : ", \"") + std::string(k) + "\": " + std::string(val);
  }
  // Unknown keys go in at both levels, so each accepted line built here also shows that they are
  // skipped.
  return R"({"snapshot_id": "s1", "timestamp": "t", "redaction_policy_version": "r", "metrics": {)" + m +
         R"(, "unknown": [1]}, "extra": null})";
}

std::string trend_error(std::string_view text) {
  auto r = trends::trend_record_from_json(text);
  return r.ok() ? "<ok>" : r.error().message;
}

// The message without its position suffix.
std::string head(std::string msg) {
  // Searching from the end cuts only the suffix, even if the message itself quotes text containing
  // the same words.
  auto at = msg.rfind(" at line ");
  return at == std::string::npos ? msg : msg.substr(0, at);
}

TEST(TrendRecordText, MetricsAndNumberRules) {
  auto r = trends::trend_record_from_json(trend_line());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->metrics.chunk_health_score, 87);
  EXPECT_EQ(r->metrics.relevance_mrr, 1.0);
  struct Case {
    std::string text;
    std::string error;
  };
  // The spelling decides the type: 87.0 and 8.7e1 are floating point even though both equal 87.
  // 2147483648 is one above the i32 maximum, while -2147483648 is the minimum and passes. 2^64
  // does not fit an unsigned 64-bit integer, so it is read as a double and reported as one. Faults
  // met while reading win over missing fields: the repeated timestamp is reported although metrics
  // is absent too.
  const Case cases[] = {
      {trend_line("mcp_truncations", ""), "missing field `mcp_truncations`"},
      {trend_line("relevance_top3", ""), "missing field `relevance_top3`"},
      {trend_line("chunk_health_score", "87.0"), "invalid type: floating point `87.0`, expected i32"},
      {trend_line("chunk_health_score", "8.7e1"), "invalid type: floating point `87.0`, expected i32"},
      {trend_line("chunk_health_score", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {trend_line("chunk_health_score", "-2147483648"), "<ok>"},
      {trend_line("peak_memory_mb", "-1"), "invalid value: integer `-1`, expected u64"},
      {trend_line("peak_memory_mb", "18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {trend_line("rebuild_seconds", "null"), "invalid type: null, expected f64"},
      {trend_line("relevance_top1", "\"x\""), "invalid type: string \"x\", expected f64"},
      {R"({"snapshot_id": "s", "timestamp": "a", "timestamp": "a"})", "duplicate field `timestamp`"},
      {R"(["s", "t", "r"])", "invalid length 3, expected struct TrendRecord with 4 elements"},
      {R"({"metrics": "m"})", "invalid type: string \"m\", expected struct TrendMetrics"},
      {trend_line() + " x", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(head(trend_error(c.text)), c.error) << c.text;
  // A line missing two metrics names the one declared first.
  std::string two = trend_line("mcp_truncations", "");
  // The searched text must match what trend_line builds, comma and space included; if find
  // returned npos, replace would throw std::out_of_range.
  two.replace(two.find("\"relevance_top3\": 0.75, "), std::string("\"relevance_top3\": 0.75, ").size(), "");
  EXPECT_EQ(head(trend_error(two)), "missing field `relevance_top3`");
  // The positional form reads like the object form.
  auto pos =
      trends::trend_record_from_json(R"(["s1", "t", "r", [87, 0.5, 0.75, 1.0, 1, 0, 0.0, 12.5, 300, 10, 5, 7, 0]])");
  ASSERT_TRUE(pos.ok()) << pos.error().message;
  EXPECT_EQ(pos->metrics, r->metrics);
  // Column 15 is the closing bracket, where the array turns out to be one element short.
  EXPECT_EQ(trend_error(R"(["s", "t", "r"])"),
            "invalid length 3, expected struct TrendRecord with 4 elements at line 1 column 15");
}

std::string suite_error(std::string_view text) {
  auto r = workflow_bench::prescriptive_suite_from_json(text);
  return r.ok() ? "<ok>" : head(r.error().message);
}

std::string suite_with_fixture(std::string_view fixture) {
  return R"({"schema_version": 1, "fixtures": [)" + std::string(fixture) + "]}";
}

TEST(PrescriptiveSuiteText, Readers) {
  // Each fixture takes a different form: all keys, all positions, and an object whose expect is
  // positional. The id "brief" occurs twice, which the reader accepts.
  auto suite = workflow_bench::prescriptive_suite_from_json(R"({"schema_version": 1, "fixtures": [
    {"id": "brief", "input": {"tool": "task-brief", "arguments": {"goal": "g"}},
     "expect": {"selected_recipe": "pre_edit", "required_fields": ["reasons"], "allowed_commands": ["x"]}},
    ["plain", ["change-summary", null], []],
    {"id": "brief", "input": {"tool": "t", "arguments": [1, {"deep": true}]}, "expect": ["pre_edit", ["reasons"]]}
  ]})");
  ASSERT_TRUE(suite.ok()) << suite.error().message;
  ASSERT_EQ(suite->fixtures.size(), 3u);
  EXPECT_EQ(suite->fixtures[0].expect.selected_recipe, "pre_edit");
  EXPECT_TRUE(suite->fixtures[1].input.arguments.is_null());
  // An empty expect array is allowed; elements left off the end keep their defaults.
  EXPECT_EQ(suite->fixtures[1].expect, workflow_bench::FixtureExpect{});
  // Only the first fixture gives allowed_commands, yet the two compare equal, so that key has no
  // effect on the result.
  EXPECT_EQ(suite->fixtures[2].expect, suite->fixtures[0].expect);
  EXPECT_EQ(suite_error(R"({"schema_version": 1, "fixtures": []})"), "<ok>");

  struct Case {
    std::string text;
    std::string error;
  };
  // A complete input, so that rows built with it can fail only in the parts around it.
  const std::string ok_input = R"("input": {"tool": "t", "arguments": null})";
  // An inner fault comes out before the outer object's missing fields: an input without arguments
  // is reported although id and expect are absent too. Null is accepted for selected_recipe and
  // max_response_bytes but not for a list. A positional expect has six places, so a seventh value
  // is trailing characters and a comma after the sixth is a trailing comma. It may also be
  // shorter, whereas a positional input or fixture must be full length.
  const Case cases[] = {
      {R"({"schema_version": 1.0, "fixtures": []})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"schema_version": 4294967296, "fixtures": []})", "invalid value: integer `4294967296`, expected u32"},
      {R"({})", "missing field `schema_version`"},
      {R"({"schema_version": 1, "fixtures": {}})", "invalid type: map, expected a sequence"},
      {suite_with_fixture(R"({"id": "a", )" + ok_input + "}"), "missing field `expect`"},
      {suite_with_fixture(R"({"input": {"tool": "t"}})"), "missing field `arguments`"},
      {suite_with_fixture(R"({"input": {}})"), "missing field `tool`"},
      {suite_with_fixture(R"({"input": {"tool": 5}})"), "invalid type: integer `5`, expected a string"},
      {suite_with_fixture(R"({})"), "missing field `id`"},
      {suite_with_fixture(R"({"id": "a", )" + ok_input +
                          R"(, "expect": {"selected_recipe": null, "max_response_bytes": null}})"),
       "<ok>"},
      {suite_with_fixture(R"({"id": "a", )" + ok_input + R"(, "expect": {"required_fields": null}})"),
       "invalid type: null, expected a sequence"},
      {suite_with_fixture(R"({"id": "a", )" + ok_input + R"(, "expect": {"max_response_bytes": -1}})"),
       "invalid value: integer `-1`, expected u64"},
      {suite_with_fixture(R"({"id": "a", )" + ok_input +
                          R"(, "expect": {"recommended_tools": [], "recommended_tools": []}})"),
       "duplicate field `recommended_tools`"},
      {suite_with_fixture(R"({"id": "a", )" + ok_input + R"(, "expect": [null, [], [], [], [], null, 1]})"),
       "trailing characters"},
      {suite_with_fixture(R"({"id": "a", )" + ok_input + R"(, "expect": [null, [], [], [], [], null,]})"),
       "trailing comma"},
      {suite_with_fixture(R"(["a", ["t"], {}])"), "invalid length 1, expected struct FixtureInput with 2 elements"},
      {suite_with_fixture(R"(["a", ["t", null]])"), "invalid length 2, expected struct Fixture with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(suite_error(c.text), c.error) << c.text;

  // More than 127 open arrays and objects, the suite's own nesting included.
  std::string deep = suite_with_fixture(R"({"id": "a", "expect": {}, "input": {"tool": "t", "arguments": )" +
                                        std::string(130, '[') + std::string(130, ']') + "}}");
  // The 130 arrays sit inside four levels that are already open, namely the suite, its fixture
  // list, the fixture and its input, which makes 134 against the limit of 127.
  EXPECT_EQ(suite_error(deep), "recursion limit exceeded");

  // The list reader alone: the second fixture lacks `expect`; the message keeps its position.
  const std::string list = "[" + std::string(R"({"id": "a", )") + ok_input + R"(, "expect": {}},)" + "\n" +
                           R"({"id": "b", )" + ok_input + "}]";
  json::Reader reader(list);
  // The opening bracket is taken here, so the list reader starts at the first element.
  ASSERT_TRUE(reader.begin_array().ok());
  records::text::TextSource src(reader);
  auto fixtures = workflow_bench::deserialize_fixture_list_from_json_text(src);
  ASSERT_FALSE(fixtures.ok());
  EXPECT_EQ(fixtures.error().message, "missing field `expect` at line 2 column 54");
}

}  // namespace
}  // namespace vellix
