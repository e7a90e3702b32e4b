#include "vellix_mcp_core/mcp/output.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/text.hpp"

namespace vellix::mcp::output {
namespace {

std::string compact(const json::Value& v) { return json::to_compact(v); }

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  if (!v.ok()) return json::Value();
  return std::move(v).value();
}

const std::string& result_text(const json::Value& result) {
  return result.find("content")->as_array().at(0).find("text")->as_string();
}

TEST(McpOutput, CapTextKeepsWholeCharactersWithinTheBudget) {
  EXPECT_EQ(TEXT_TRUNCATION_NOTICE.size(), 89u);
  const std::string notice(TEXT_TRUNCATION_NOTICE);
  // A three-byte character starting at 65,375 does not fit before 65,376: the cut is before it.
  std::string straddling(65375, 'a');
  straddling += "\xE2\x82\xAC";  // U+20AC
  straddling.append(200, 'b');
  // One at 65,373 ends exactly at the cut and is kept.
  std::string fitting(65373, 'a');
  fitting += "\xE2\x82\xAC";
  fitting.append(200, 'b');
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"exactly the budget", std::string(65536, 'a'), std::string(65536, 'a')},
      {"one byte over", std::string(65537, 'a'), std::string(65376, 'a') + notice},
      {"character across the cut", straddling, std::string(65375, 'a') + notice},
      {"character ending at the cut", fitting, std::string(65373, 'a') + "\xE2\x82\xAC" + notice},
  };
  for (const Case& c : cases) {
    const std::string got = cap_text(c.text);
    EXPECT_EQ(got.size(), c.expected.size()) << c.name;
    EXPECT_TRUE(got == c.expected) << c.name;
  }
  EXPECT_EQ(cap_text(std::string(65537, 'a')).size(), 65465u);
}

TEST(McpOutput, ToolErrorResultRepeatsTheMessageWhole) {
  EXPECT_EQ(compact(tool_error_result("missing_goal", "goal is required")),
            R"({"content":[{"type":"text","text":"goal is required"}],"isError":true,)"
            R"("structuredContent":{"error":{"code":"missing_goal","message":"goal is required"}}})");
  const std::string long_message(70000, 'm');
  const json::Value long_error = tool_error_result("x", long_message);
  EXPECT_EQ(result_text(long_error), long_message);
  EXPECT_EQ(long_error.find("structuredContent")->find("error")->find("message")->as_string(), long_message);

  EXPECT_EQ(compact(failure_text_result("vellix exited non-zero")),
            R"({"content":[{"type":"text","text":"vellix exited non-zero"}],"isError":true})");
}

TEST(McpOutput, SummarizeStructuredAppliesTheFirstMatchingRule) {
  const struct {
    const char* json;
    const char* summary;
  } cases[] = {
      {R"({"hits":[1],"error":"bad query"})", "Vellix returned structured error: bad query"},
      {R"({"error":{"code":1},"hits":[1,2]})", "Vellix returned 2 structured hit(s)."},
      {R"({"hits":[]})", "Vellix returned 0 structured hit(s)."},
      {R"({"hits":{},"rows":[1,2,3]})", "Vellix returned 3 structured row(s)."},
      {R"({"error":{"code":1},"b":2})", "Vellix returned structured content with fields: error, b."},
      {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8})",
       "Vellix returned structured content with fields: a, b, c, d, e, f."},
      {"{}", "Vellix returned structured content."},
      {"[1,2]", "Vellix returned structured content."},
      {"\"text\"", "Vellix returned structured content."},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_structured(parse(c.json)), c.summary) << c.json;
}

TEST(McpOutput, CliOutputBecomesStructuredWithinTheBudget) {
  // An object is kept as it is; white space around the value is allowed.
  EXPECT_EQ(compact(cli_output_result("\n  {\"rows\": [1, 2]}\n\n", true)),
            R"({"content":[{"type":"text","text":"Vellix returned 2 structured row(s)."}],"isError":false,)"
            R"("structuredContent":{"rows":[1,2]}})");
  // Anything else is wrapped under "value".
  EXPECT_EQ(compact(cli_output_result("[1,\"two\"]", true)),
            R"({"content":[{"type":"text","text":"Vellix returned structured content with fields: value."}],)"
            R"("isError":false,"structuredContent":{"value":[1,"two"]}})");
  EXPECT_EQ(compact(cli_output_result("null", true).find("structuredContent")->as_object().at_index(0).value), "null");
}

TEST(McpOutput, CliOutputFallsBackToPlainText) {
  const char* plain = R"({"content":[{"type":"text","text":"{\"a\":1} trailing"}],"isError":false})";
  EXPECT_EQ(compact(cli_output_result("{\"a\":1} trailing", true)), plain);
  EXPECT_EQ(compact(cli_output_result("{\"a\":1}", false)),
            R"({"content":[{"type":"text","text":"{\"a\":1}"}],"isError":false})");
  EXPECT_EQ(compact(cli_output_result("", true)), R"({"content":[{"type":"text","text":""}],"isError":false})");
  // The whole output, untrimmed, within the text budget.
  EXPECT_EQ(result_text(cli_output_result("  spaced\n", false)), "  spaced\n");
  EXPECT_EQ(result_text(cli_output_result(std::string(70000, 'z'), false)),
            std::string(TEXT_CUT_BYTES, 'z') + std::string(TEXT_TRUNCATION_NOTICE));
}

TEST(McpOutput, StructuredBudgetIsMeasuredOnTheCompactForm) {
  // {"k":"<n bytes>"} is n + 8 compact bytes. The output is pretty-printed, so its own length is
  // larger than the compact size: only the compact size counts.
  auto output_of_compact_size = [](size_t size) { return "{\n  \"k\" : \"" + std::string(size - 8, 'x') + "\"\n}\n"; };
  const json::Value fits = cli_output_result(output_of_compact_size(MAX_STRUCTURED_BYTES), true);
  EXPECT_EQ(compact_size(*fits.find("structuredContent")), MAX_STRUCTURED_BYTES);
  EXPECT_EQ(result_text(fits), "Vellix returned structured content with fields: k.");

  const json::Value over = cli_output_result(output_of_compact_size(MAX_STRUCTURED_BYTES + 1), true);
  EXPECT_EQ(compact(over),
            R"({"content":[{"type":"text","text":"Vellix response exceeded MCP structured-content budget; )"
            R"(returning a bounded summary."}],"isError":false,"structuredContent":{"truncated":true,)"
            R"("truncation_reason":"structured_content_bytes_exceeded","original_bytes":524289,)"
            R"("max_structured_bytes":524288,"follow_up":"Use narrower filters, lower limit/max_items, DocTree node )"
            R"(lookup, or scoped_context follow-up traversal.","summary":"Vellix returned structured content with )"
            R"(fields: k."}})");
}

TEST(McpOutput, MaxItemsCutsEveryListOfAnAnswerAndKeepsItsLength) {
  struct Case {
    std::string output;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Lists under object members are cut, with their length beside them; lists inside list
      // items (a path's steps) are kept whole; a list within the limit gets no total.
      {R"({"a":[1,2,3],"m":{"x":[1,2,3,4]},"p":[{"steps":[1,2,3]}],"short":[1,2],"n":7})",
       R"({"a":[1,2],"a_total":3,"m":{"x":[1,2],"x_total":4},"p":[{"steps":[1,2,3]}],"short":[1,2],"n":7})"},
      // A bare list (the dependents of rdeps) is wrapped first.
      {R"(["e1","e2","e3"])", R"({"value":["e1","e2"],"value_total":3})"},
      // A member that already has the name keeps it.
      {R"({"a":[1,2,3],"a_total":9})", R"({"a":[1,2],"a_total":9})"},
  };
  for (const Case& c : cases) {
    const json::Value result = cli_output_result(c.output, true, AnswerBounds{2, BOUNDED_SUMMARY_FOLLOW_UP});
    EXPECT_EQ(compact(*result.find("structuredContent")), c.want) << c.output;
  }
}

TEST(McpOutput, AnOverBudgetAnswerKeepsWhatFitsOfItsLists) {
  // 40,000 dependents of about 30 bytes each: some 1.2 MB, over the budget.
  std::string output = R"({"entity":"hub","dependents":[)";
  for (int i = 0; i < 40000; ++i)
    output += (i ? ",\"" : "\"") + std::string("crate::module::dependent_") + std::to_string(i) + "\"";
  output += "]}";
  const AnswerBounds bounds{std::nullopt, "Lower max_items."};
  const json::Value result = cli_output_result(output, true, bounds);
  const json::Value& bounded = *result.find("structuredContent");
  EXPECT_EQ(result_text(result), BOUNDED_SUMMARY_NOTICE);
  EXPECT_EQ(bounded.find("follow_up")->as_string(), "Lower max_items.");
  const json::Value* partial = bounded.find("partial");
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->find("entity")->as_string(), "hub");
  const std::size_t kept = partial->find("dependents")->as_array().size();
  EXPECT_GT(kept, 1000u);
  EXPECT_LT(kept, 40000u);
  EXPECT_EQ(partial->find("dependents")->as_array().back().as_string(),
            "crate::module::dependent_" + std::to_string(kept - 1));
  // The largest length that fits: the whole summary is within the budget, one item more is not.
  EXPECT_LE(compact_size(bounded), MAX_STRUCTURED_BYTES);
  const std::string next = ",\"crate::module::dependent_" + std::to_string(kept) + "\"";
  EXPECT_GT(compact_size(bounded) + next.size(), MAX_STRUCTURED_BYTES);

  // With max_items the same answer fits whole: ten dependents and their number.
  const json::Value capped = cli_output_result(output, true, AnswerBounds{10, BOUNDED_SUMMARY_FOLLOW_UP});
  const json::Value& content = *capped.find("structuredContent");
  EXPECT_EQ(content.find("dependents")->as_array().size(), 10u);
  EXPECT_EQ(content.find("dependents_total")->to_u64(), 40000u);
}

TEST(McpOutput, CompactSizeAgreesWithTheCompactWriter) {
  const char* documents[] = {
      "null",
      "true",
      "[]",
      "{}",
      R"([1,-2,18446744073709551615,-9223372036854775808,1.5,2.0,1e300,0.00001,1.5e-7])",
      R"({"esc\"aped":"q\" b\\ \b\f\n\r\t \u0001 \u001f / \u007f é €","nested":[{"a":[[],{}]},false,null]})",
      R"({"a":1,"b":{"c":[1,2,{"d":"e"}]},"f":""})",
  };
  for (const char* doc : documents) {
    const json::Value v = parse(doc);
    EXPECT_EQ(compact_size(v), json::to_compact(v).size()) << doc;
  }
  EXPECT_EQ(compact_size(json::Value::f32(0.1f)), json::to_compact(json::Value::f32(0.1f)).size());
}

}  // namespace

// Outputs of every shape the answer measure meets: small ones, faulty ones and big ones over the
// structured budget.
std::vector<std::string> answer_outputs() {
  // Big outputs, over the structured budget, of several shapes.
  std::string dependents = R"({"entity":"hub","dependents":[)";
  for (int i = 0; i < 40000; ++i)
    dependents += (i ? ",\"" : "\"") + std::string("crate::dep_") + std::to_string(i) + "\"";
  dependents += "]}";
  std::string nested = "{\n  \"affected_by_kind\": {\n";
  for (int k = 0; k < 3; ++k) {
    nested += std::string(k ? ",\n" : "") + "    \"kind" + std::to_string(k) + "\": [";
    for (int i = 0; i < 9000 * (k + 1); ++i)
      nested += std::string(i ? ", " : "") + R"({"id": "e\u00e9\n)" + std::to_string(i) +
                R"(", "paths": [[1, 2.50, -0], [1E2, true, null]]})";
    nested += "]";
  }
  nested += "\n  },\n  \"hits\": [1, 2, 3],\n  \"score\": 1.5e-7\n}\n";
  std::string bare_list = "[";
  for (int i = 0; i < 120000; ++i) bare_list += (i ? ",[" : "[") + std::to_string(i) + ",\"x\"]";
  bare_list += "]";
  const std::string one_string = R"({"error":"broken","text":")" + std::string(600000, 'y') + R"("})";
  // Indentation of every width, and strings whose first escape, surrogate pair, other character
  // or control byte falls at every offset of the bytes the scanners take at a time.
  std::string scanned = "{\n";
  for (int n = 0; n < 20; ++n) {
    const std::string indent(static_cast<std::size_t>(n), ' ');
    const std::string run(static_cast<std::size_t>(n), 'a');
    scanned += indent + "\"k" + std::to_string(n) + "\":\n" + indent + "[\n" + indent + "  {\"s\": \"" + run + "\\\"" +
               run + "\", \"t\": \"" + run + "\\ud83d\\ude00\", \"u\": \"" + run + "\xC3\xA9\", \"n\": -" +
               std::string(static_cast<std::size_t>(n), '1') + "0.5e-3},\n" + indent + "\t\"" + run + "\\u0001\"\r\n" +
               indent + "],\n";
  }
  scanned += "\"end\": 0}";
  std::string rows = R"({"rows":[)";
  for (int i = 0; i < 60000; ++i) rows += (i ? "," : "") + std::string(R"({"a":"abcdef","b":12345})");
  rows += R"(],"rows_total":1})";

  const std::vector<std::string> outputs = {
      R"({"rows":[1,2,3],"n":7})",
      R"({"hits":[{"id":"a"},{"id":"b"},{"id":"c"}],"query":"q\"uote\/d"})",
      R"({"error":"no such entity","code":2})",
      R"({"error":{"code":1},"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7})",
      "{}",
      "  \n{ \"a\" : [ ] , \"b\" : { } }\n",
      R"([1,"two",[3]])",
      "null",
      "\"text\"",
      R"([1.50,-0,1E2,-0.0,1e-7,123456789012345678901234,18446744073709551615,-9223372036854775808,0.1])",
      R"({"a":[1,2,3],"m":{"x":[1,2,3,4],"y":{"z":[5,6,7]}},"p":[{"steps":[1,2,3]}],"short":[1,2]})",
      R"({"a":[1,2,3],"a_total":9,"a_total_x":[1,2,3,4]})",
      R"({"a_total":[1,2,3],"a":[4,5,6]})",
      R"({"a":1,"b":2,"c":3,"d":4,"e":[1,2,3],"f":6,"g":7})",
      R"({"a":1,"a":[1,2,3]})",
      R"({"x":{"k":1,"k":2},"y":[1,2,3]})",
      R"({"a":1} trailing)",
      R"({"a":[1,2,}")",
      std::string(128, '[') + std::string(128, ']'),
      "",
      dependents,
      nested,
      bare_list,
      one_string,
      rows,
      scanned,
      scanned.substr(0, scanned.size() / 2),
  };
  return outputs;
}

const std::vector<std::optional<std::size_t>> kAnswerLimits = {std::nullopt, 1, 2, 5000};

TEST(McpOutput, StreamingPassesGiveTheAnswerOfTheWholeTree) {
  const std::vector<std::optional<std::size_t>>& limits = kAnswerLimits;
  for (const std::string& output : answer_outputs()) {
    for (const std::optional<std::size_t>& limit : limits) {
      const AnswerBounds bounds{limit, "Follow up."};
      EXPECT_EQ(compact(cli_output_result(output, true, bounds)), compact(tree_output_result(output, bounds)))
          << output.substr(0, 80) << " max_items " << limit.value_or(0);
    }
  }
}

// What a measure made while the output arrives must not change any answer: whatever parts the
// output comes in, cut inside a string, a number, an escape or a multi-byte character, and
// whether the measure reads it to the end or gives up on a fault along the way.
TEST(McpOutput, AnOutputMeasuredWhileItArrivesGetsTheSameAnswer) {
  std::vector<std::string> outputs = answer_outputs();
  // Pretty output whose big list holds objects with lists, and one whose items are strings.
  std::string pretty = "{\n  \"source\": \"lib.rs\",\n  \"paths\": [\n";
  for (int i = 0; i < 30000; ++i)
    pretty += std::string(i ? ",\n" : "") + "    {\n      \"id\": \"e" + std::to_string(i) +
              "\",\n      \"steps\": [\n        {\"to\": \"x\", \"line\": " + std::to_string(i) + "}\n      ]\n    }";
  pretty += "\n  ],\n  \"tests\": [\n";
  for (int i = 0; i < 30000; ++i) pretty += std::string(i ? ",\n" : "") + "    \"crate::t" + std::to_string(i) + "\"";
  pretty += "\n  ],\n  \"total\": 30000\n}\n";
  // Lines that start at an item's indentation after a comma but inside an item.
  std::string irregular = "{\"a\": [\n";
  for (int i = 0; i < 40000; ++i)
    irregular += std::string(i ? ",\n" : "") + "    [" + std::to_string(i) + ",\n    " + std::to_string(i) + "]";
  irregular += "\n]}";
  const std::vector<std::string> more = {
      pretty,
      irregular,
      // Items that are not plain strings: escapes, other characters, and bytes that are not UTF-8.
      R"({"ids":["a\"b","caf\u00e9","caf)"
      "\xC3\xA9"
      R"(","\ud83d\ude00","tab\t"],"n":1})",
      "{\"ids\":[\"a\",\"b\xFF\",\"c\"]}",
      "{\"ids\":[\"a\",\"b\"],\"x\":\"\xC3\"}",
      // Faults the measure meets in the structure around the items, or in items past max_items.
      R"({"a":[1,2,],"b":1})",
      R"({"a":[1,2],"b":1,})",
      R"({"a":[1,2] "b":1})",
      R"({"a" 1})",
      R"({"a":[1,2,3,4,5,6,{"bad":}],"b":1})",
      R"({"a":[1,2,3,4,5,6,{"k":1,"k":2}],"b":1})",
      R"({"a":1,"b":{"c":[1,2,3],"c":[4]}})",
      R"({"a":[1,2,3]}])",
      R"({"a":[1,2,3]})"
      "\x01",
      R"({"error":"no such \"entity\"","hits":[1,2,3]})",
      R"({"hits":5,"rows":[1,2,3],"error":7})",
      // Numbers and words cut where they could go on.
      R"({"n":12345,"f":-1.5e+10,"t":true,"z":null,"l":[12345,-0,1e400]})",
      R"([12345,678])",
      "12345",
      "  [ ]  ",
      // Nesting at the limit, counted with the lists and objects around an item.
      R"({"a":[)" + std::string(126, '[') + std::string(126, ']') + "]}",
      R"({"a":[)" + std::string(127, '[') + std::string(127, ']') + "]}",
      R"({"a":[1,2,3,)" + std::string(126, '[') + std::string(126, ']') + "]}",
      "[" + std::string(126, '{') + "}",
  };
  outputs.insert(outputs.end(), more.begin(), more.end());

  for (const std::string& output : outputs) {
    // Output that is JSON, UTF-8 and without a repeated key is read while it arrives: once all of
    // it has, it is read whole, but for a scalar at its very end (a number might go on).
    json::ReadOptions strict;
    strict.reject_duplicate_keys = true;
    auto tree = json::parse(output, strict);
    const bool read_early = tree.ok() && (tree->is_object() || tree->is_array()) && text::is_valid_utf8(output);
    // Every cut of a short output; of a long one, parts of a few sizes and one whole text.
    std::vector<std::size_t> part_sizes = {1, 7, 4096, 1 << 20};
    if (output.size() > 3000) part_sizes.erase(part_sizes.begin(), part_sizes.begin() + 2);
    for (const std::optional<std::size_t>& limit : kAnswerLimits) {
      const AnswerBounds bounds{limit, "Follow up."};
      const std::string expected = compact(cli_output_result(output, true, bounds));
      for (std::size_t part : part_sizes) {
        OutputStream streamed(bounds);
        for (std::size_t end = std::min(part, output.size()); end < output.size(); end += part)
          streamed.feed(std::string_view(output).substr(0, end));
        // Cut anywhere, valid output never makes the measure give up.
        if (read_early && part < output.size()) {
          EXPECT_GT(streamed.read_bytes(), 0u) << output.substr(0, 80) << " parts of " << part;
        }
        EXPECT_EQ(compact(cli_output_result(output, true, bounds, streamed)), expected)
            << output.substr(0, 80) << " max_items " << limit.value_or(0) << " parts of " << part;
      }
      OutputStream whole(bounds);
      whole.feed(output);
      if (read_early) {
        EXPECT_EQ(whole.read_bytes(), output.size()) << output.substr(0, 80);
      }
      EXPECT_EQ(compact(cli_output_result(output, true, bounds, whole)), expected) << output.substr(0, 80);
      OutputStream unfed(bounds);
      EXPECT_EQ(compact(cli_output_result(output, true, bounds, unfed)), expected) << output.substr(0, 80);
    }
  }
}

// Output that is not to be read as JSON is answered as text, whatever was measured of it.
TEST(McpOutput, AMeasuredOutputNotReadAsJsonIsText) {
  const std::string output = R"({"a":[1,2,3]})";
  OutputStream streamed(AnswerBounds{});
  streamed.feed(output);
  EXPECT_EQ(compact(cli_output_result(output, false, AnswerBounds{}, streamed)),
            compact(cli_output_result(output, false)));
}

}  // namespace vellix::mcp::output
