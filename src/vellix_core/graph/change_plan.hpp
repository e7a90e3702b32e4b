// platform::change_plan: the dry run of one planned change to one graph entity.
//
// Before anybody edits code, the plan lists what points at the target (its direct dependents
// only, never further), sorts their ids into tests, documents, features and contract surfaces,
// rates the risk by what it found, and lists the migration steps of the kind of change. A target
// that is not an exact id of the graph is no error: the plan's first step says so. Reads the graph
// only; every report is new and owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::platform::change_plan {

using record_enums::RiskLevel;

inline constexpr uint32_t kChangePlanSchemaVersion = 1;

enum class ChangeKind : uint8_t { EditFile, RemoveSymbol, RenameSymbol, AddField, RemoveField };

// "edit_file", "remove_symbol", "rename_symbol", "add_field", "remove_field".
std::span<const std::string_view> enum_names(ChangeKind);
std::string_view change_kind_name(ChangeKind kind);
// A kind as a user writes it: its name, or its name with every "_" written "-"; case-sensitive.
std::optional<ChangeKind> parse_change_kind(std::string_view text);
// The migration steps of a kind, in order.
std::span<const std::string_view> migration_steps_for(ChangeKind kind);

struct ChangeRequest {
  ChangeKind kind = ChangeKind::EditFile;
  std::string target;  // an entity id, compared exactly
  std::string hint;    // carried along; left out of the JSON when empty
  friend bool operator==(const ChangeRequest&, const ChangeRequest&) = default;
};

// Each list ascending by bytes, without repeats.
struct PlanAffected {
  std::vector<std::string> files;      // the target's file and every dependent's ("" for none)
  std::vector<std::string> tests;      // TestFunction dependents
  std::vector<std::string> docs;       // DesignDoc and DocSection dependents
  std::vector<std::string> features;   // Feature dependents
  std::vector<std::string> contracts;  // ApiEndpoint, ConfigKey, CliCommand, EnvVar, SchemaField
  std::vector<std::string> endpoints;  // ApiEndpoint dependents
  friend bool operator==(const PlanAffected&, const PlanAffected&) = default;
};

// One incoming relation of the target that has a stored provenance.
struct PlanEvidence {
  std::string from;
  std::string to;
  std::string kind;  // the relation kind's name
  std::string provenance_analyzer;
  std::string confidence;
  friend bool operator==(const PlanEvidence&, const PlanEvidence&) = default;
};

struct PlanRisk {
  RiskLevel level = RiskLevel::Medium;
  std::string rationale;
  friend bool operator==(const PlanRisk&, const PlanRisk&) = default;
};

struct ChangePlanReport {
  uint32_t schema_version = kChangePlanSchemaVersion;
  ChangeRequest change;
  PlanAffected affected;
  std::vector<PlanEvidence> evidence;  // the target's incoming relations, newest first
  PlanRisk risk;
  std::vector<std::string> migration_steps;
  friend bool operator==(const ChangePlanReport&, const ChangePlanReport&) = default;
};

const records::read::Table& record_table(const ChangeRequest*);
const records::read::Table& record_table(const PlanAffected*);
const records::read::Table& record_table(const PlanEvidence*);
const records::read::Table& record_table(const PlanRisk*);
const records::read::Table& record_table(const ChangePlanReport*);
VELLIX_RECORD_READERS(ChangePlanReport, change_plan_report)

// The plan of `request` over `graph`; never fails.
ChangePlanReport build_change_plan(const graph::EntityGraph& graph, const ChangeRequest& request);

// The report as pretty JSON text (two-space indent); change_plan_report_to_json_value is the
// value form.
std::string write_change_plan_json(const ChangePlanReport& report);

}  // namespace vellix::platform::change_plan
