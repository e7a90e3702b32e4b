// commands (preflight report): the shape `preflight --format json` prints, field by field.
// Only the report shape and its writer live here so far; the change-impact analysis fills it.
// Changed-file statuses, impact paths, staleness and public surfaces come in their written form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vellix_core/graph/reports.hpp"

namespace vellix::commands {

using reports::LimitedList;

struct ChangedFileImpact {
  std::string file;
  LimitedList<reports::EntitySummary> defined_entities;
  uint64_t total_affected = 0;
  friend bool operator==(const ChangedFileImpact&, const ChangedFileImpact&) = default;
};

struct PreflightQuality {
  uint64_t endpoints_without_handlers = 0;
  uint64_t calls_without_endpoint = 0;
  friend bool operator==(const PreflightQuality&, const PreflightQuality&) = default;
};

struct PreflightReport {
  std::string change_source;
  std::vector<ChangedFileImpact> changed_files;
  std::vector<json::Value> changed_file_statuses;
  LimitedList<std::string> affected_crates;
  LimitedList<std::string> affected_tests;
  LimitedList<std::string> affected_endpoints;
  LimitedList<std::string> affected_features;
  LimitedList<std::string> affected_docs;
  LimitedList<std::string> affected_interfaces;
  LimitedList<std::string> affected_contracts;
  std::vector<std::string> contract_deltas;
  LimitedList<json::Value> impact_paths;
  std::optional<std::string> cargo_test_command;  // written as null when absent
  LimitedList<reports::AffectedTest> affected_test_details;
  PreflightQuality quality;
  std::optional<json::Value> staleness;
  std::optional<reports::GateStatus> gate_status;
  std::optional<LimitedList<json::Value>> affected_public_surfaces;
  std::optional<reports::RecommendedAction> next_recommended_action;
  friend bool operator==(const PreflightReport&, const PreflightReport&) = default;
};

const records::read::Table& record_table(const ChangedFileImpact*);
const records::read::Table& record_table(const PreflightQuality*);
const records::read::Table& record_table(const PreflightReport*);

VELLIX_RECORD_READERS(PreflightReport, preflight_report)

std::string write_preflight_report_json(const PreflightReport& report);

}  // namespace vellix::commands
