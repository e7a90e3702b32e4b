// change_summary: what a reviewer or an agent needs before merging a change set, condensed from
// its preflight report — one sentence per kind of public surface that may behave differently, the
// surfaces, documents and features, the tests worth running, the staleness and gate results, a
// short list of risks and the commands to run next.
//
// build_change_summary reads only the report and the change source: it opens nothing, prints
// nothing and cannot fail. It recommends commands; it never runs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/graph/preflight_report.hpp"
#include "vellix_core/graph/public_surface.hpp"
#include "vellix_core/graph/reports.hpp"

namespace vellix::change_summary {

using platform::public_surface::PublicSurface;
using record_enums::AffectedDocSource;
using record_enums::Confidence;
using record_enums::RiskSeverity;
using reports::LimitedList;

inline constexpr uint32_t kSchemaVersion = 1;

enum class RiskCategory : uint8_t { LowConfidenceSurface, Staleness, GateWarning, GateFailure, DeletedSurface };
std::span<const std::string_view> enum_names(RiskCategory);

struct AffectedDoc {
  std::string id;
  AffectedDocSource source = AffectedDocSource::GraphPromise;
  std::optional<std::string> path;  // left out of the JSON when absent
  friend bool operator==(const AffectedDoc&, const AffectedDoc&) = default;
};

struct RecommendedTest {
  std::string id;
  std::string command;
  std::string rationale;
  Confidence confidence = Confidence::High;
  friend bool operator==(const RecommendedTest&, const RecommendedTest&) = default;
};

struct RecommendedCommand {
  std::string command;  // a full command line
  std::string why;
  friend bool operator==(const RecommendedCommand&, const RecommendedCommand&) = default;
};

struct Risk {
  RiskSeverity severity = RiskSeverity::Low;
  RiskCategory category = RiskCategory::LowConfidenceSurface;
  std::string detail;
  friend bool operator==(const Risk&, const Risk&) = default;
};

struct ChangeSummary {
  std::vector<std::string> behavior_change;
  LimitedList<PublicSurface> affected_public_surfaces;
  LimitedList<AffectedDoc> affected_docs;
  LimitedList<std::string> affected_features;
  LimitedList<RecommendedTest> recommended_tests;
  std::optional<json::Value> staleness;            // the staleness record as written; null when absent
  std::optional<reports::GateStatus> gate_status;  // null when absent
  std::vector<Risk> risks;
  std::vector<RecommendedCommand> recommended_commands;
  uint32_t schema_version = kSchemaVersion;
  friend bool operator==(const ChangeSummary&, const ChangeSummary&) = default;
};

struct ChangeSummaryEnvelope {
  ChangeSummary summary;
  // The pretty JSON text {"summary": {...}} (two-space indentation, no final line break).
  std::string write_json() const;
  friend bool operator==(const ChangeSummaryEnvelope&, const ChangeSummaryEnvelope&) = default;
};

const records::read::Table& record_table(const AffectedDoc*);
const records::read::Table& record_table(const RecommendedTest*);
const records::read::Table& record_table(const RecommendedCommand*);
const records::read::Table& record_table(const Risk*);
const records::read::Table& record_table(const ChangeSummary*);
const records::read::Table& record_table(const ChangeSummaryEnvelope*);
VELLIX_RECORD_READERS(ChangeSummary, change_summary)
VELLIX_RECORD_READERS(ChangeSummaryEnvelope, change_summary_envelope)

// The summary of `report`, which was built from `source` with the same `limit` (0 counts as 1).
// The limit caps the sentences, documents and features; the other lists are the report's.
ChangeSummary build_change_summary(const commands::PreflightReport& report, uint64_t limit,
                                   const git_changes::ChangeSource& source);

// "vellix preflight {args} --gate --format json" for `source`; an argument holding anything but
// [A-Za-z0-9_./:,=@+-] is single-quoted for a POSIX shell, so a pasted line runs only preflight.
std::string preflight_gate_command(const git_changes::ChangeSource& source);

}  // namespace vellix::change_summary
