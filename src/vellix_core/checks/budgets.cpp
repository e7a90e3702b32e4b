/*
 * Holds the compiled-in declarations and the check that guards the contract table. The budgets and
 * decisions are built once and handed out by reference, while the contract table is made anew per
 * call so that a report can own its copy. The check walks the table once to note which surfaces
 * and which key field it names, turns what is absent into findings, and settles the clean flag
 * only after the last finding is in. Record tables describe each struct field by field for the
 * JSON readers and writers, so a new struct field needs an entry there as well.
 */
#include "vellix_core/checks/budgets.hpp"

#include <set>

#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/reports.hpp"

namespace vellix::budgets {

namespace r = records::read;
using platform::public_surface::Remediation;

// Built on the first call, under the language's thread-safe initialisation of function statics,
// and shared by reference from then on. Callers may keep the reference while the program runs.
const QualityBudgets& quality_budgets() {
  // Designated initialisers must follow the declaration order of the struct. A budget left out
  // here would still compile and silently take the header's default of 0.
  static const QualityBudgets b{
      .chunk_health_threshold = 90,
      .relevance_top1_threshold = 0.7,
      .relevance_top3_threshold = 0.85,
      .relevance_top10_threshold = 0.95,
      .relevance_mrr_threshold = 0.75,
      .doc_tree_max_node_text_bytes = 6000,
      .doc_tree_max_links_per_node = 24,
      .doc_tree_outline_max_items = 80,
      .doc_tree_node_response_max_text_bytes = 16000,
      .mcp_max_structured_bytes = 524288,
      .mcp_max_text_bytes = 65536,
      .mcp_max_items = 200,
      .mcp_max_links = 200,
      .rebuild_time_budget_seconds = 60,
      .rebuild_memory_budget_mb = 1024,
      .search_index_size_budget_mb = 256,
      .doc_tree_size_budget_mb = 128,
  };
  return b;
}

// Same lifetime as `quality_budgets`. A decision left out of the initialiser would come out as an
// empty string rather than as an error.
const OptimalityDecisions& optimality_decisions() {
  static const OptimalityDecisions d{
      .llm_generated_summaries = "excluded from default indexes",
      .vector_embeddings = "excluded from default indexes; optional future local-only extension",
      .language_servers = "optional, disabled by default, never required for rebuild",
      .ocr = "optional lossy extraction only; disabled by default",
      .network_during_rebuild = "forbidden",
      .generated_and_vendor_files = "excluded unless explicitly re-included by configuration",
  };
  return d;
}

// Returned by value, so each caller owns its rows: `contract_check` moves them on into its report
// and the tests can alter theirs.
std::vector<ContractField> contract_fields() {
  using S = ContractStability;
  // Dropping the last row of a surface makes the check fail. `cache_json` has a single row, so
  // removing it yields one finding, whereas `graph_json` can lose its `edges` row unnoticed.
  return {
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
}

// The pointer parameter is never read; its type alone selects the overload, so a null pointer of
// the right type is enough.
const r::Table& record_table(const QualityBudgets*) {
  using R = QualityBudgets;
  // The codec of each entry has to fit its member: the chunk health threshold is a `uint8_t` and
  // goes through U8, the relevance thresholds are doubles, and the sizes and counts are 64-bit.
  // The quoted names are the record's keys, so renaming one changes the output.
  static const r::Table t(
      "QualityBudgets",
      {
          r::required<&R::chunk_health_threshold, r::U8>("chunk_health_threshold"),
          r::required<&R::relevance_top1_threshold, r::F64>("relevance_top1_threshold"),
          r::required<&R::relevance_top3_threshold, r::F64>("relevance_top3_threshold"),
          r::required<&R::relevance_top10_threshold, r::F64>("relevance_top10_threshold"),
          r::required<&R::relevance_mrr_threshold, r::F64>("relevance_mrr_threshold"),
          r::required<&R::doc_tree_max_node_text_bytes, r::U64>("doc_tree_max_node_text_bytes"),
          r::required<&R::doc_tree_max_links_per_node, r::U64>("doc_tree_max_links_per_node"),
          r::required<&R::doc_tree_outline_max_items, r::U64>("doc_tree_outline_max_items"),
          r::required<&R::doc_tree_node_response_max_text_bytes, r::U64>("doc_tree_node_response_max_text_bytes"),
          r::required<&R::mcp_max_structured_bytes, r::U64>("mcp_max_structured_bytes"),
          r::required<&R::mcp_max_text_bytes, r::U64>("mcp_max_text_bytes"),
          r::required<&R::mcp_max_items, r::U64>("mcp_max_items"),
          r::required<&R::mcp_max_links, r::U64>("mcp_max_links"),
          r::required<&R::rebuild_time_budget_seconds, r::U64>("rebuild_time_budget_seconds"),
          r::required<&R::rebuild_memory_budget_mb, r::U64>("rebuild_memory_budget_mb"),
          r::required<&R::search_index_size_budget_mb, r::U64>("search_index_size_budget_mb"),
          r::required<&R::doc_tree_size_budget_mb, r::U64>("doc_tree_size_budget_mb"),
      });
  return t;
}

const r::Table& record_table(const OptimalityDecisions*) {
  using R = OptimalityDecisions;
  static const r::Table t("OptimalityDecisions",
                          {
                              r::required<&R::llm_generated_summaries, r::Str>("llm_generated_summaries"),
                              r::required<&R::vector_embeddings, r::Str>("vector_embeddings"),
                              r::required<&R::language_servers, r::Str>("language_servers"),
                              r::required<&R::ocr, r::Str>("ocr"),
                              r::required<&R::network_during_rebuild, r::Str>("network_during_rebuild"),
                              r::required<&R::generated_and_vendor_files, r::Str>("generated_and_vendor_files"),
                          });
  return t;
}

const r::Table& record_table(const ContractField*) {
  using R = ContractField;
  // The stability passes through the enum codec rather than as a plain string, the same codec that
  // `contract_stability_to_json_value` uses, so both spell a stability alike.
  static const r::Table t("ContractField", {
                                               r::required<&R::surface, r::Str>("surface"),
                                               r::required<&R::field, r::Str>("field"),
                                               r::required<&R::stability, r::Enum<ContractStability>>("stability"),
                                           });
  return t;
}

std::string write_quality_budgets_json(const QualityBudgets& budgets) { return reports::to_pretty_json(budgets); }
std::string write_optimality_decisions_json(const OptimalityDecisions& decisions) {
  return reports::to_pretty_json(decisions);
}
std::string write_contract_field_json(const ContractField& field) { return reports::to_pretty_json(field); }
json::Value contract_stability_to_json_value(ContractStability stability) {
  return r::Enum<ContractStability>::write(stability);
}
// Goes through the value converter, so the text and the value form cannot drift apart.
std::string write_contract_stability_field_json(ContractStability stability) {
  return json::to_pretty(contract_stability_to_json_value(stability));
}

// ---- Contract check ---------------------------------------------------------------------------

namespace {

// Findings about absent surfaces come out in this order, not in the order of the table. A surface
// added here needs at least one row in `contract_fields`, or the check fails.
constexpr std::string_view kRequiredSurfaces[] = {"graph_json", "doc_tree_json", "cache_json", "cli_json",
                                                  "mcp_structured_content"};
constexpr std::string_view kRerunCommand = "vellix --workspace . contract-check --format json --strict";
constexpr std::string_view kLikelyFile = "crates/vellix_core/src/budgets.rs";

// The category serves both the finding and its remediation block. `remediation` is the finding's
// own advice, while `example_fix` goes only into the block.
ContractCheckFinding high_finding(std::string_view category, std::string message, std::string_view remediation,
                                  std::string_view example_fix) {
  Remediation block = Remediation::make(category, example_fix, kRerunCommand, record_enums::Confidence::High);
  block.likely_files = {std::string(kLikelyFile)};
  // Positional initialisation: the values must stay in the member order of `ContractCheckFinding`.
  // The first four are all strings, so a swap among them would compile.
  return {"high", std::string(category), std::move(message), std::string(remediation), std::move(block)};
}

// Under strict mode "medium" findings also count against the report; "low" ones never do.
bool clean_of(const std::vector<ContractCheckFinding>& findings, bool strict) {
  // One "medium" finding gives true when strict is off and false when it is on. The check below
  // raises only "high" ones, so for its own findings strict does not change the result.
  for (const ContractCheckFinding& f : findings)
    if (f.severity == "high" || (strict && f.severity == "medium")) return false;
  return true;
}

}  // namespace

// Takes the table by value because the report ends up owning it; a caller that passes a temporary
// pays for no copy.
ContractCheckReport contract_check_table(std::vector<ContractField> table, bool strict) {
  ContractCheckReport report;
  report.strict = strict;
  // These views borrow the strings inside `table`, so the rows must stay untouched until the
  // surfaces have been compared.
  std::set<std::string_view> surfaces;
  bool schema_classified = false;
  for (const ContractField& row : table) {
    surfaces.insert(row.surface);
    // Any stability will do: the row only has to exist.
    if (row.surface == "graph_json" && row.field == "schema_version") schema_classified = true;
  }
  // An empty table yields six findings: one for each of the five surfaces and one for the schema
  // field below.
  for (std::string_view surface : kRequiredSurfaces) {
    if (surfaces.contains(surface)) continue;
    report.findings.push_back(
        high_finding("contract_surface", "missing public contract classification for `" + std::string(surface) + "`",
                     "add a stable/experimental/internal classification to budgets::contract_fields",
                     "Add a stable/experimental/internal classification to budgets::contract_fields."));
  }
  // Separate from the surface test: a table whose `graph_json` rows lack `schema_version` gets
  // only this finding, one without any `graph_json` row gets both.
  if (!schema_classified)
    report.findings.push_back(high_finding(
        "schema_contract", "graph_json.schema_version is not classified", "classify schema_version as a stable field",
        "Classify the missing field (e.g. mark schema_version stable) in budgets::contract_fields."));
  // Has to follow both tests, since it reads the finished list; the member's default is true.
  report.clean = clean_of(report.findings, strict);
  report.artifact_schema_version = graph::kGraphSnapshotSchemaVersion;
  report.supported_graph_schema_versions.assign(kSupportedGraphSchemaVersions.begin(),
                                                kSupportedGraphSchemaVersions.end());
  // Moved last, once nothing reads the rows through `table` or `surfaces`.
  report.contracts = std::move(table);
  return report;
}

ContractCheckReport contract_check(bool strict) { return contract_check_table(contract_fields(), strict); }

const r::Table& record_table(const ContractCheckFinding*) {
  using R = ContractCheckFinding;
  // Only `remediation_block` may be absent from a record. Findings made by `high_finding` carry
  // one.
  static const r::Table t("ContractCheckFinding", {
                                                      r::required<&R::severity, r::Str>("severity"),
                                                      r::required<&R::category, r::Str>("category"),
                                                      r::required<&R::message, r::Str>("message"),
                                                      r::required<&R::remediation, r::Str>("remediation"),
                                                      r::defaulted<&R::remediation_block, r::Opt<r::Rec<Remediation>>>(
                                                          "remediation_block", r::Omit::WhenAbsent),
                                                  });
  return t;
}

const r::Table& record_table(const ContractCheckReport*) {
  using R = ContractCheckReport;
  // The two record lists reuse the tables of their element types, so a key changed in
  // `ContractField` or `ContractCheckFinding` changes this report as well.
  static const r::Table t(
      "ContractCheckReport",
      {
          r::required<&R::schema_version, r::U32>("schema_version"),
          r::required<&R::strict, r::Bool>("strict"),
          r::required<&R::clean, r::Bool>("clean"),
          r::required<&R::artifact_schema_version, r::U32>("artifact_schema_version"),
          r::required<&R::supported_graph_schema_versions, r::List<r::U32>>("supported_graph_schema_versions"),
          r::required<&R::contracts, r::List<r::Rec<ContractField>>>("contracts"),
          r::required<&R::findings, r::List<r::Rec<ContractCheckFinding>>>("findings"),
      });
  return t;
}

std::string write_contract_check_report_json(const ContractCheckReport& report) {
  return reports::to_pretty_json(report);
}
std::string write_contract_check_finding_json(const ContractCheckFinding& finding) {
  return reports::to_pretty_json(finding);
}

}  // namespace vellix::budgets
