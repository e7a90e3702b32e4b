// budgets: what the system declares about itself, compiled in and never read from a file:
//   - `QualityBudgets`: quality thresholds and size budgets of the corpus, MCP output and rebuild;
//   - `OptimalityDecisions`: one standing sentence per capability kept out of the default path;
//   - the output-contract table (`contract_fields`): which fields of each public output surface
//     are stable, experimental or internal;
// and the contract check, which guards that table: every public surface and the graph's
// `schema_version` field must stay classified. The quality dashboard embeds all three
// declarations; the contract-check command, the preflight gate and the dashboard run the check.
//
// Writers give pretty JSON text (two-space indent); converters give the same as a value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/graph/public_surface.hpp"

namespace vellix::budgets {

using record_enums::ContractStability;

struct QualityBudgets {
  uint8_t chunk_health_threshold = 0;
  double relevance_top1_threshold = 0;
  double relevance_top3_threshold = 0;
  double relevance_top10_threshold = 0;
  double relevance_mrr_threshold = 0;
  uint64_t doc_tree_max_node_text_bytes = 0;
  uint64_t doc_tree_max_links_per_node = 0;
  uint64_t doc_tree_outline_max_items = 0;
  uint64_t doc_tree_node_response_max_text_bytes = 0;
  uint64_t mcp_max_structured_bytes = 0;
  uint64_t mcp_max_text_bytes = 0;
  uint64_t mcp_max_items = 0;
  uint64_t mcp_max_links = 0;
  uint64_t rebuild_time_budget_seconds = 0;
  uint64_t rebuild_memory_budget_mb = 0;
  uint64_t search_index_size_budget_mb = 0;
  uint64_t doc_tree_size_budget_mb = 0;
  friend bool operator==(const QualityBudgets&, const QualityBudgets&) = default;
};

struct OptimalityDecisions {
  std::string llm_generated_summaries;
  std::string vector_embeddings;
  std::string language_servers;
  std::string ocr;
  std::string network_during_rebuild;
  std::string generated_and_vendor_files;
  friend bool operator==(const OptimalityDecisions&, const OptimalityDecisions&) = default;
};

// The fixed declarations.
const QualityBudgets& quality_budgets();
const OptimalityDecisions& optimality_decisions();

struct ContractField {
  std::string surface;
  std::string field;  // one name, or several joined with "/": compared and printed whole
  ContractStability stability = ContractStability::Stable;
  friend bool operator==(const ContractField&, const ContractField&) = default;
};

// The output-contract table: nine rows in a fixed order.
std::vector<ContractField> contract_fields();

const records::read::Table& record_table(const QualityBudgets*);
const records::read::Table& record_table(const OptimalityDecisions*);
const records::read::Table& record_table(const ContractField*);
VELLIX_RECORD_READERS(QualityBudgets, quality_budgets)
VELLIX_RECORD_READERS(OptimalityDecisions, optimality_decisions)
VELLIX_RECORD_READERS(ContractField, contract_field)

std::string write_quality_budgets_json(const QualityBudgets& budgets);
std::string write_optimality_decisions_json(const OptimalityDecisions& decisions);
std::string write_contract_field_json(const ContractField& field);
// A stability on its own: the JSON string "stable", "experimental" or "internal".
std::string write_contract_stability_field_json(ContractStability stability);
json::Value contract_stability_to_json_value(ContractStability stability);

// ---- Contract check ---------------------------------------------------------------------------

inline constexpr uint32_t kContractCheckSchemaVersion = 1;
// The graph schema versions this program reads; the one it writes is the graph's own.
inline constexpr std::array<uint32_t, 3> kSupportedGraphSchemaVersions{1, 2, 4};

struct ContractCheckFinding {
  std::string severity;  // "low", "medium" or "high"; this check raises only "high"
  std::string category;
  std::string message;
  std::string remediation;
  std::optional<platform::public_surface::Remediation> remediation_block;  // left out when absent
  friend bool operator==(const ContractCheckFinding&, const ContractCheckFinding&) = default;
};

struct ContractCheckReport {
  uint32_t schema_version = kContractCheckSchemaVersion;
  bool strict = false;
  bool clean = true;
  uint32_t artifact_schema_version = 0;  // the graph artifact schema this program writes
  std::vector<uint32_t> supported_graph_schema_versions;
  std::vector<ContractField> contracts;
  std::vector<ContractCheckFinding> findings;
  friend bool operator==(const ContractCheckReport&, const ContractCheckReport&) = default;
};

const records::read::Table& record_table(const ContractCheckFinding*);
const records::read::Table& record_table(const ContractCheckReport*);
VELLIX_RECORD_READERS(ContractCheckFinding, contract_check_finding)
VELLIX_RECORD_READERS(ContractCheckReport, contract_check_report)

// The check over the built-in table. Cannot fail; only a caller turns `clean` into an exit status.
ContractCheckReport contract_check(bool strict);
// The same over any table (tests use altered ones); the report carries that table.
ContractCheckReport contract_check_table(std::vector<ContractField> table, bool strict);

std::string write_contract_check_report_json(const ContractCheckReport& report);
std::string write_contract_check_finding_json(const ContractCheckFinding& finding);

}  // namespace vellix::budgets
