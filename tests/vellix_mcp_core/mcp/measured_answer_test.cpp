// The measured answer of a blast radius: what a `blast-radius` child asked by the bridge writes in
// place of its whole JSON, and the answer the server makes of it, against the answer the server
// makes of the whole JSON, over hand-built graphs that come out under and over the budget, with
// and without an item limit, with ids that need escapes or are not UTF-8, and with provenances of
// every form.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "base/text.hpp"
#include "vellix_core/commands/graph_output.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/query.hpp"
#include "vellix_mcp_core/mcp/output.hpp"

namespace measured_answer_test {

namespace g = vellix::graph;
namespace q = vellix::graph::query;
namespace json = vellix::json;
namespace commands = vellix::commands;
namespace output = vellix::mcp::output;
using g::EntityKind;
using g::RelationKind;

g::model::Entity entity(std::string id, EntityKind kind, std::string file) {
  g::model::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  e.line = 1;
  return e;
}

struct Shape {
  std::size_t chain = 0;     // seed <- c1 <- c2 ...: one path per length up to `chain`
  std::size_t fan = 0;       // callers of the seed, one step each
  std::size_t tests = 0;     // tests calling the seed
  bool odd_ids = false;      // ids with quotes, backslashes, control bytes, non-ASCII and invalid UTF-8
  bool provenances = false;  // kept and legacy provenances too, not only those the graph makes up
};

// A graph over crates "a" and "b" whose seeds live in "src/seed.rs".
g::EntityGraph build(const Shape& shape) {
  g::EntityGraph graph;
  const auto add = [&](std::string id, EntityKind kind, std::string file) {
    EXPECT_TRUE(graph.add_node(entity(std::move(id), kind, std::move(file))).ok());
  };
  // Each kind of byte alone too, at every place in an eight-byte word.
  const auto odd_of = [&](std::size_t i) -> std::string {
    if (!shape.odd_ids) return "";
    static const std::string kinds[] = {
        "\"", "\\", "\x01", "\t", "\x7F", "\xC3\xA9", "\xFF", "\xE2\x82", "\"q\\\x01\t\xC3\xA9\xFF"};
    return std::string(i % 8, 'x') + kinds[i % std::size(kinds)];
  };
  const std::string odd = odd_of(8);
  add("a::seed", EntityKind::Function, "src/seed.rs");
  add("a::seed_mod", EntityKind::Module, "src/seed.rs");
  std::size_t relation = 0;
  const auto relate = [&](const std::string& from, const std::string& to, RelationKind kind) {
    std::optional<g::model::RelationProvenance> provenance;
    if (shape.provenances) {
      // The legacy one, kept ones with and without a detail, and the one the graph makes up.
      switch (relation++ % 4) {
        case 0: provenance = g::model::legacy_provenance(); break;
        case 1:
          provenance =
              g::model::RelationProvenance{"rust" + odd, "src/x" + odd + ".rs", 12, "high", true, "detail " + odd};
          break;
        case 2: provenance = g::model::RelationProvenance{"rust", "src/y.rs", 7, "low", false, std::nullopt}; break;
        default: break;
      }
    }
    auto added = graph.add_relation(g::model::Relation{from, to, kind}, provenance);
    EXPECT_TRUE(added.ok() && added->added()) << from << " -> " << to;
  };
  relate("a::seed_mod", "a::seed", RelationKind::ModuleContains);
  std::string below = "a::seed";
  for (std::size_t i = 1; i <= shape.chain; ++i) {
    std::string id = (i % 2 ? "b::chain" : "a::chain") + odd_of(i) + std::to_string(i);
    add(id, EntityKind::Function, "src/chain" + odd + ".rs");
    relate(id, below, RelationKind::Calls);
    below = std::move(id);
  }
  for (std::size_t i = 0; i < shape.fan; ++i) {
    const std::string id = "b::fan" + odd_of(i) + std::to_string(i);
    add(id, i % 5 ? EntityKind::Function : EntityKind::ApiEndpoint, "src/fan.rs");
    relate(id, "a::seed", RelationKind::Calls);
  }
  for (std::size_t i = 0; i < shape.tests; ++i) {
    const std::string id = "a::test" + odd_of(i) + std::to_string(i);
    add(id, EntityKind::TestFunction, "tests/t.rs");
    relate(id, "a::seed", RelationKind::Tests);
  }
  return graph;
}

// What the server answers from the whole JSON of the report.
json::Value answer_from_whole_json(const q::BlastRadiusReport& report, const output::AnswerBounds& bounds) {
  std::string text;
  q::write_blast_radius_json(report, q::JsonText{text});
  text.push_back('\n');
  // As the bridge reads a child's output: invalid UTF-8 replaced.
  return output::cli_output_result(vellix::text::from_utf8_lossy(text), true, bounds);
}

TEST(MeasuredAnswer, GivesTheAnswerOfTheWholeJson) {
  struct Case {
    std::string name;
    Shape shape;
    std::optional<std::size_t> max_items;
    bool over_budget;  // whether the child writes the measured answer rather than JSON
  } cases[] = {
      {"small", {.chain = 3, .fan = 4, .tests = 2}, std::nullopt, false},
      {"small, item limit", {.chain = 3, .fan = 4, .tests = 2}, 2, false},
      {"long chain", {.chain = 160}, std::nullopt, true},
      {"long chain, odd ids, provenances", {.chain = 160, .odd_ids = true, .provenances = true}, std::nullopt, true},
      {"long chain cut to fit", {.chain = 160, .provenances = true}, 20, false},
      {"long chain cut, still over", {.chain = 160, .provenances = true}, 120, true},
      {"wide fan", {.chain = 5, .fan = 4000, .tests = 300}, std::nullopt, true},
      {"wide fan, odd ids", {.chain = 5, .fan = 4000, .tests = 300, .odd_ids = true, .provenances = true}, 3000, true},
      {"wide fan, limit of one", {.chain = 5, .fan = 4000, .tests = 300}, 1, false},
  };
  for (const Case& c : cases) {
    const g::EntityGraph graph = build(c.shape);
    output::AnswerBounds bounds;
    bounds.max_items = c.max_items;
    bounds.follow_up = "Lower max_items.";
    const q::BlastRadiusReport reports[] = {q::blast_radius_for_file(graph, "src/seed.rs"),
                                            q::blast_radius_for_entity(graph, "a::seed")};
    for (const q::BlastRadiusReport& report : reports) {
      const std::string child = vellix::text::from_utf8_lossy(
          commands::blast_radius_bridge_answer(report, {output::MAX_STRUCTURED_BYTES, c.max_items}));
      const std::optional<json::Value> measured = output::measured_answer_result(child, bounds);
      EXPECT_EQ(measured.has_value(), c.over_budget) << c.name;
      // The child's line stays near the budget whatever the report's size.
      EXPECT_LT(child.size(), 2 * output::MAX_STRUCTURED_BYTES) << c.name;
      const json::Value got = measured ? *measured : output::cli_output_result(child, true, bounds);
      const json::Value expected = answer_from_whole_json(report, bounds);
      EXPECT_EQ(json::to_compact(got), json::to_compact(expected)) << c.name << " from " << report.source;
      if (c.over_budget) {
        EXPECT_NE(json::to_compact(got).find("\"partial\":{"), std::string::npos) << c.name;
      }
    }
  }
}

TEST(MeasuredAnswer, MeasureIsTheCompactSizeOfTheCutAnswer) {
  const g::EntityGraph graph = build({.chain = 40, .fan = 30, .tests = 5, .odd_ids = true, .provenances = true});
  const q::BlastRadiusReport report = q::blast_radius_for_file(graph, "src/seed.rs");
  for (const std::optional<std::size_t> max_items : {std::optional<std::size_t>(), std::optional<std::size_t>(7)}) {
    const commands::AnswerMeasure measure = commands::measure_blast_radius_answer(report, max_items);
    // Every common length L: the buckets up to L are the size of the answer cut to L, read back
    // as the server reads it (invalid UTF-8 replaced).
    std::uint64_t used = 0;
    for (std::size_t length = 0; length < measure.bucket_bytes.size(); ++length) {
      used += measure.bucket_bytes[length];
      const std::string text = json::to_compact(commands::blast_radius_answer_value(report, max_items, length));
      EXPECT_EQ(used, vellix::text::from_utf8_lossy(text).size()) << "length " << length;
    }
    EXPECT_EQ(used, measure.total);
  }
}

TEST(MeasuredAnswer, RequestTextIsReadExactly) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> bytes;
    std::optional<std::size_t> max_items;
  } cases[] = {
      {"max_structured_bytes=524288", 524288, std::nullopt},
      {"max_structured_bytes=524288 max_items=3", 524288, 3},
      {"max_structured_bytes=0", 0, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"max_structured_bytes=", std::nullopt, std::nullopt},
      {"max_structured_bytes=0524288", std::nullopt, std::nullopt},
      {"max_structured_bytes=-1", std::nullopt, std::nullopt},
      {"max_structured_bytes=1x", std::nullopt, std::nullopt},
      {"max_structured_bytes=99999999999999999999", std::nullopt, std::nullopt},
      {"max_structured_bytes=10 max_items=0", std::nullopt, std::nullopt},
      {"max_structured_bytes=10 max_items=2 ", std::nullopt, std::nullopt},
      {"max_structured_bytes=10  max_items=2", std::nullopt, std::nullopt},
      {"max_items=2 max_structured_bytes=10", std::nullopt, std::nullopt},
      {" max_structured_bytes=10", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<commands::BridgeAnswerRequest> request = commands::parse_bridge_answer_request(c.text);
    EXPECT_EQ(request.has_value(), c.bytes.has_value()) << c.text;
    if (!request || !c.bytes) continue;
    EXPECT_EQ(request->max_structured_bytes, *c.bytes) << c.text;
    EXPECT_EQ(request->max_items, c.max_items) << c.text;
    EXPECT_EQ(commands::bridge_answer_request_text(*request), c.text);
  }
}

// Only the measured answer line of a child that was asked is read as one; anything else is left
// to the reading of a whole output.
TEST(MeasuredAnswer, OtherOutputIsNotTakenForAMeasuredAnswer) {
  const std::string marker = "{\"" + std::string(commands::BRIDGE_ANSWER_MARKER) + "\":1,";
  const std::string value = R"("value":{"source":"s","impact_paths":[]})";
  const std::string cases[] = {
      R"({"source":"s","impact_paths":[]})",
      marker + R"("original_bytes":600000,"bucket_bytes":[10,20])",
      marker + R"("original_bytes":524288,"bucket_bytes":[10],)" + value + "}",
      marker + R"("original_bytes":600000,"bucket_bytes":[-1],)" + value + "}",
      marker + R"("original_bytes":600000,"bucket_bytes":7,)" + value + "}",
      marker + R"("original_bytes":600000,"bucket_bytes":[10],"value":[1]})",
      marker + R"("original_bytes":600000,"bucket_bytes":[10],"value":{"hits":[]}})",
      marker + R"("original_bytes":600000,"bucket_bytes":[10],)" + value + "} trailing",
      " " + marker + R"("original_bytes":600000,"bucket_bytes":[10],)" + value + "}",
  };
  for (const std::string& text : cases) EXPECT_FALSE(output::measured_answer_result(text, {}).has_value()) << text;
  const std::string taken = marker + R"("original_bytes":600000,"bucket_bytes":[10],)" + value + "}\n";
  EXPECT_TRUE(output::measured_answer_result(taken, {}).has_value());
}

}  // namespace measured_answer_test
