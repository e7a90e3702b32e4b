// The fixed declarations (budgets, decisions, contract table) and the contract check over the
// built-in table and over altered ones.
#include "vellix_core/checks/budgets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/json/write.hpp"

namespace vellix::budgets {
namespace {

using S = ContractStability;

// Pins the names, values and order of the written keys. A changed budget or a reordered field has
// to be changed here as well.
TEST(Budgets, QualityBudgetsInKeyOrder) {
  // The text is compared whole, so indentation, number forms such as 0.7 and the missing line feed
  // after the closing brace are part of what is fixed.
  EXPECT_EQ(write_quality_budgets_json(quality_budgets()),
            "{\n"
            "  \"chunk_health_threshold\": 90,\n"
            "  \"relevance_top1_threshold\": 0.7,\n"
            "  \"relevance_top3_threshold\": 0.85,\n"
            "  \"relevance_top10_threshold\": 0.95,\n"
            "  \"relevance_mrr_threshold\": 0.75,\n"
            "  \"doc_tree_max_node_text_bytes\": 6000,\n"
            "  \"doc_tree_max_links_per_node\": 24,\n"
            "  \"doc_tree_outline_max_items\": 80,\n"
            "  \"doc_tree_node_response_max_text_bytes\": 16000,\n"
            "  \"mcp_max_structured_bytes\": 524288,\n"
            "  \"mcp_max_text_bytes\": 65536,\n"
            "  \"mcp_max_items\": 200,\n"
            "  \"mcp_max_links\": 200,\n"
            "  \"rebuild_time_budget_seconds\": 60,\n"
            "  \"rebuild_memory_budget_mb\": 1024,\n"
            "  \"search_index_size_budget_mb\": 256,\n"
            "  \"doc_tree_size_budget_mb\": 128\n"
            "}");
  // The same budgets as a JSON value instead of text; the checks below look at key count and
  // number types, which the text alone does not settle.
  const json::Value v = quality_budgets_to_json_value(quality_budgets());
  EXPECT_EQ(v.as_object().size(), 17u);
  // Ratios are held as floating point and counts as unsigned integers. The reader depends on this
  // split, since it wants an integer that fits u8 for the chunk health threshold.
  EXPECT_TRUE(v.as_object().find("relevance_mrr_threshold")->is_f64());
  EXPECT_TRUE(v.as_object().find("chunk_health_threshold")->is_u64());
  // The threshold is an 8-bit value on reading too.
  json::Value big = v;
  // 256 is the first value past the largest an 8-bit field holds, 255. Only this key is changed,
  // in a copy, so `v` is still good for the round trip below.
  big.as_object().set("chunk_health_threshold", json::Value(256));
  // An out-of-range number has to come back as an error with this exact text, and must not wrap
  // round to 0.
  EXPECT_EQ(deserialize_quality_budgets_from_json_value(big).error().message,
            "invalid value: integer `256`, expected u8");
  // Writing and reading are inverses: the unaltered value gives back an equal record.
  EXPECT_EQ(deserialize_quality_budgets_from_json_value(v).value(), quality_budgets());
}

// The decisions are plain sentences, but they are still part of the output, so their wording and
// key order are pinned like the numbers above.
TEST(Budgets, OptimalityDecisionsInKeyOrder) {
  EXPECT_EQ(write_optimality_decisions_json(optimality_decisions()),
            "{\n"
            "  \"llm_generated_summaries\": \"excluded from default indexes\",\n"
            "  \"vector_embeddings\": \"excluded from default indexes; optional future local-only extension\",\n"
            "  \"language_servers\": \"optional, disabled by default, never required for rebuild\",\n"
            "  \"ocr\": \"optional lossy extraction only; disabled by default\",\n"
            "  \"network_during_rebuild\": \"forbidden\",\n"
            "  \"generated_and_vendor_files\": \"excluded unless explicitly re-included by configuration\"\n"
            "}");
  // The value form has to hold the same six keys as the text form; a decision added to only one of
  // them would show here.
  EXPECT_EQ(optimality_decisions_to_json_value(optimality_decisions()).as_object().size(), 6u);
}

// The table is compared row by row in order. Later tests rely on that order too, since they reach
// the graph_json schema_version row as index 0 and the cache_json row as index 5.
TEST(Budgets, ContractTable) {
  const std::vector<ContractField> expected = {
      {"graph_json", "schema_version", S::Stable},
      {"graph_json", "nodes", S::Stable},
      {"graph_json", "edges", S::Stable},
      {"doc_tree_json", "doc_id/doc_name/kind/structure/node_id", S::Stable},
      {"doc_tree_json", "metadata/links/provenance", S::Experimental},
      {"cache_json", "version/fingerprint/inputs/stats", S::Internal},
      {"cli_json", "search/doc_tree/index-health/chunk-health/index-check/feature-catalog", S::Stable},
      {"cli_json", "quality-dashboard/relevance-bench/artifact-repair", S::Experimental},
      {"mcp_structured_content", "structuredContent/error/truncated/follow_up", S::Stable},
  };
  EXPECT_EQ(contract_fields(), expected);
  // Row 5 is the one internal row, so with the experimental row below and the stable ones each
  // stability gets written.
  EXPECT_EQ(write_contract_field_json(expected[5]),
            "{\n  \"surface\": \"cache_json\",\n  \"field\": \"version/fingerprint/inputs/stats\",\n"
            "  \"stability\": \"internal\"\n}");
  EXPECT_EQ(json::to_compact(contract_field_to_json_value(expected[4])),
            R"({"surface":"doc_tree_json","field":"metadata/links/provenance","stability":"experimental"})");
  // Written as a field, a stability is a JSON string, so the quotes belong to the result.
  EXPECT_EQ(write_contract_stability_field_json(S::Experimental), "\"experimental\"");
  EXPECT_EQ(contract_stability_to_json_value(S::Stable), json::Value("stable"));
}

// The built-in table must give no findings under either setting. The strict flag is only carried
// into the report here; it changes nothing else that is looked at.
TEST(ContractCheck, BuiltInTableIsClean) {
  for (bool strict : {false, true}) {
    const ContractCheckReport report = contract_check(strict);
    EXPECT_TRUE(report.clean);
    EXPECT_EQ(report.strict, strict);
    EXPECT_TRUE(report.findings.empty());
    // The report carries the full table it examined and not just the rows at fault.
    EXPECT_EQ(report.contracts, contract_fields());
    EXPECT_EQ(report.artifact_schema_version, 4u);
    // The supported versions are an explicit list and not a range: 3 is absent, although 4 is the
    // artifact version.
    EXPECT_EQ(report.supported_graph_schema_versions, (std::vector<uint32_t>{1, 2, 4}));
  }
  // The expected contracts array is put together from the table itself, so this test pins the
  // layout while the ContractTable test pins the rows. The texts go in unescaped, which works
  // because no row holds a quote, backslash or control character.
  std::string contracts;
  for (const ContractField& f : contract_fields()) {
    // An empty string means the first row, which needs only a line feed; each later row first
    // closes the one before it with a comma.
    contracts += contracts.empty() ? "\n" : ",\n";
    contracts += "    {\n      \"surface\": \"" + f.surface + "\",\n      \"field\": \"" + f.field +
                 "\",\n      \"stability\": \"" + std::string(record_enums::to_text(f.stability)) + "\"\n    }";
  }
  EXPECT_EQ(write_contract_check_report_json(contract_check(false)),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"strict\": false,\n"
            "  \"clean\": true,\n"
            "  \"artifact_schema_version\": 4,\n"
            "  \"supported_graph_schema_versions\": [\n"
            "    1,\n"
            "    2,\n"
            "    4\n"
            "  ],\n"
            "  \"contracts\": [" +
                contracts +
                "\n  ],\n"
                "  \"findings\": []\n"
                "}");
}

// A copy of the built-in table with some rows taken out. With an empty `field` each row of the
// surface goes; otherwise only the row whose field text is equal. without("graph_json") drops
// three rows, and with "schema_version" just one.
std::vector<ContractField> without(std::string_view surface, std::string_view field = "") {
  std::vector<ContractField> table = contract_fields();
  std::erase_if(table,
                [&](const ContractField& f) { return f.surface == surface && (field.empty() || f.field == field); });
  return table;
}

// Each case changes the table in one way and lists the messages expected, in order. Dropping
// graph_json gives two messages, because the surface and its schema_version row are checked
// separately.
TEST(ContractCheck, AlteredTables) {
  struct Case {
    const char* name;
    std::vector<ContractField> table;
    std::vector<std::string> messages;
  };
  std::vector<ContractField> internal_schema = contract_fields();
  // Index 0 is the graph_json schema_version row. Should the table be reordered, this would change
  // another row and the case would no longer test what its name says.
  internal_schema[0].stability = S::Internal;
  const Case cases[] = {
      {"no cli_json row", without("cli_json"), {"missing public contract classification for `cli_json`"}},
      {"no schema row", without("graph_json", "schema_version"), {"graph_json.schema_version is not classified"}},
      {"no graph_json row",
       without("graph_json"),
       {"missing public contract classification for `graph_json`", "graph_json.schema_version is not classified"}},
      {"surfaces in their fixed order",
       [] {
         // The surfaces are removed in the opposite order to the expected messages, which shows
         // that the order of the findings comes from the check.
         auto t = without("mcp_structured_content");
         std::erase_if(t, [](const ContractField& f) { return f.surface == "doc_tree_json"; });
         return t;
       }(),
       {"missing public contract classification for `doc_tree_json`",
        "missing public contract classification for `mcp_structured_content`"}},
      // The row only has to exist; its stability is not examined.
      {"internal schema row", internal_schema, {}},
      // A "/"-joined field is one text: it never stands for its parts.
      {"joined field is whole",
       [] {
         // The nodes and edges rows stay, so graph_json still counts as classified. Only the exact
         // schema_version row is gone, and the joined "schema_version/nodes" does not replace it.
         auto t = without("graph_json", "schema_version");
         t.push_back({"graph_json", "schema_version/nodes", S::Stable});
         return t;
       }(),
       {"graph_json.schema_version is not classified"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings must give the same messages, severity and outcome; strict does not raise or
    // hide a finding.
    for (bool strict : {false, true}) {
      const ContractCheckReport report = contract_check_table(c.table, strict);
      std::vector<std::string> messages;
      for (const ContractCheckFinding& f : report.findings) {
        messages.push_back(f.message);
        EXPECT_EQ(f.severity, "high");
      }
      EXPECT_EQ(messages, c.messages);
      // The outcome follows from the findings alone: one is enough to turn it false.
      EXPECT_EQ(report.clean, c.messages.empty());
      // The report has to show the table passed in and not the built-in one, or an altered table
      // would be described wrongly.
      EXPECT_EQ(report.contracts, c.table);
    }
  }
}

// Removing graph_json gives one finding of each category, so both remediation texts can be checked
// from one report. The surface finding comes first.
TEST(ContractCheck, FindingsCarryTheirRemediation) {
  const ContractCheckReport report = contract_check_table(without("graph_json"), true);
  // The indexing below needs both findings to be there, hence an assertion that ends the test.
  ASSERT_EQ(report.findings.size(), 2u);
  // The indented form, with the remediation block nested as an object.
  EXPECT_EQ(write_contract_check_finding_json(report.findings[0]),
            "{\n"
            "  \"severity\": \"high\",\n"
            "  \"category\": \"contract_surface\",\n"
            "  \"message\": \"missing public contract classification for `graph_json`\",\n"
            "  \"remediation\": \"add a stable/experimental/internal classification to budgets::contract_fields\",\n"
            "  \"remediation_block\": {\n"
            "    \"rule\": \"contract_surface\",\n"
            "    \"likely_files\": [\n"
            "      \"crates/vellix_core/src/budgets.rs\"\n"
            "    ],\n"
            "    \"example_fix\": \"Add a stable/experimental/internal classification to budgets::contract_fields.\",\n"
            "    \"rerun_command\": \"vellix --workspace . contract-check --format json --strict\",\n"
            "    \"confidence\": \"high\"\n"
            "  }\n"
            "}");
  // The second finding is checked in compact form. Its category and the rule in its block are the
  // same text, as they are in the first finding.
  EXPECT_EQ(
      json::to_compact(contract_check_finding_to_json_value(report.findings[1])),
      R"({"severity":"high","category":"schema_contract","message":"graph_json.schema_version is not classified",)"
      R"("remediation":"classify schema_version as a stable field","remediation_block":{"rule":"schema_contract",)"
      R"("likely_files":["crates/vellix_core/src/budgets.rs"],)"
      R"("example_fix":"Classify the missing field (e.g. mark schema_version stable) in budgets::contract_fields.",)"
      R"("rerun_command":"vellix --workspace . contract-check --format json --strict","confidence":"high"}})");
  // A finding without a block writes no key for it.
  ContractCheckFinding bare = report.findings[0];
  // Only the copy loses its block. An absent block has to leave the key out altogether, since a
  // null under that name would still count as contained.
  bare.remediation_block.reset();
  EXPECT_FALSE(contract_check_finding_to_json_value(bare).as_object().contains("remediation_block"));
}

}  // namespace
}  // namespace vellix::budgets
