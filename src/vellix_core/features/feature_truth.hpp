// feature_truth: what the workspace declares about its features against what the graph observes.
//
// Two parts (lifecycle in feature_truth.cpp, the report in feature_truth_report.cpp):
//   - the lifecycle stage of a feature, from planned to superseded. It comes, in order of
//     precedence, from a "lifecycle:" marker in the feature's text, from retirement words in its
//     tag, from an archived design folder, and finally from its declared and observed states; a
//     pure function of its arguments;
//   - the feature-truth report: per feature its declared state (checklist tasks), observed state
//     (tagged code and documents, implementers, evidence), reconciled state and stage, and the
//     findings where they disagree (contradictions, stale inferred evidence, retired tags,
//     duplicates). Built from the in-memory graph alone; it reads no file, writes nothing and
//     never fails. It owns all its texts, so it outlives the graph.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::feature_truth {

enum class FeatureLifecycle : uint8_t { Planned, Active, Shipped, Deprecated, Archived, Removed, Superseded };

// "planned", "active", "shipped", "deprecated", "archived", "removed", "superseded".
std::string_view lifecycle_name(FeatureLifecycle stage);

struct FeatureLifecycleInfo {
  FeatureLifecycle lifecycle = FeatureLifecycle::Planned;
  std::optional<std::string> successor_feature;
  friend bool operator==(const FeatureLifecycleInfo&, const FeatureLifecycleInfo&) = default;
};

// One stage word: White_Space trimmed, ASCII letters lower-cased, compared exactly.
std::optional<FeatureLifecycle> parse_feature_lifecycle(std::string_view word);
// The first "lifecycle:" marker of a text, up to "-->" or the end; nullopt without a stage word.
std::optional<FeatureLifecycleInfo> parse_lifecycle_marker(std::string_view text);

// The archived design folders: "design/.completed/" or "design/archived/", byte for byte.
bool is_archived_feature_path(std::string_view file_path);

FeatureLifecycleInfo classify_lifecycle(const graph::model::FeatureMetadata& metadata, std::string_view file_path,
                                        std::string_view description, std::string_view declared_state,
                                        std::string_view observed_state);

// ---------------------------------------------------------------------------------------------
// The feature-truth report

inline constexpr uint32_t kFeatureTruthSchemaVersion = 1;
inline constexpr std::string_view kFeatureTruthCaveat =
    "A clean feature-truth report is necessary, not sufficient: it reconciles declared and observed evidence, but "
    "does not prove runtime wiring.";
// The prefix of the finding ids, and the surface name of the findings baseline.
inline constexpr std::string_view kFeatureTruthSurface = "feature-truth";

struct FeatureTruthCounts {
  uint64_t features = 0;
  uint64_t explicit_features = 0;  // source "explicit" or "catalog"
  uint64_t inferred_features = 0;
  uint64_t complete_features = 0;         // declared "complete"
  uint64_t implemented_features = 0;      // observed "implemented"
  uint64_t documented_only_features = 0;  // observed "documented"
  uint64_t contradictions = 0;
  uint64_t stale_evidence = 0;            // a feature may add 2
  uint64_t stale_knowledge_findings = 0;  // the four totals of the stale-knowledge scan, summed
  uint64_t lifecycle_planned = 0;
  uint64_t lifecycle_active = 0;
  uint64_t lifecycle_shipped = 0;
  uint64_t lifecycle_deprecated = 0;
  uint64_t lifecycle_archived = 0;
  uint64_t lifecycle_removed = 0;
  uint64_t lifecycle_superseded = 0;
  friend bool operator==(const FeatureTruthCounts&, const FeatureTruthCounts&) = default;
};

struct FeatureTruthFeature {
  std::string entity_id;
  std::string tag;
  std::string display_name;
  std::string source;
  std::string declared_state;            // "complete", "incomplete", "unknown"
  std::string observed_state;            // "implemented", "documented", "unobserved"
  std::string reconciled_state;          // "verified_complete", "declared_complete_without_code", ...
  std::string lifecycle;                 // lifecycle_name of the stage
  std::vector<std::string> code_links;   // ascending bytes, unique
  std::vector<std::string> doc_links;    // DesignDoc and DocSection targets of FeatureTaggedBy
  std::vector<std::string> crate_links;  // FeatureImplementedBy targets
  std::vector<std::string> evidence_sources;
  std::optional<std::string> successor_feature;  // left out of the JSON when absent
  std::optional<std::string> confidence;         // JSON null when absent
  uint64_t contradiction_count = 0;              // 0 or 1
  uint64_t stale_evidence_count = 0;             // 0, 1 or 2
  friend bool operator==(const FeatureTruthFeature&, const FeatureTruthFeature&) = default;
};

struct FeatureTruthFinding {
  std::string id;  // graph::model::finding_id("feature-truth", {category, feature_id})
  std::string severity;
  std::string category;
  std::string feature_id;
  std::string file_path;
  std::string message;
  std::string remediation;
  friend bool operator==(const FeatureTruthFinding&, const FeatureTruthFinding&) = default;
};

struct FeatureTruthReport {
  uint32_t schema_version = kFeatureTruthSchemaVersion;
  bool strict = false;  // recorded only; it changes nothing else
  bool clean = true;    // no finding of severity "high"
  std::string caveat{kFeatureTruthCaveat};
  FeatureTruthCounts counts;
  std::vector<FeatureTruthFeature> features;  // by entity id, ascending bytes
  std::vector<FeatureTruthFinding> findings;  // in the order raised
  friend bool operator==(const FeatureTruthReport&, const FeatureTruthReport&) = default;
};

const records::read::Table& record_table(const FeatureTruthCounts*);
const records::read::Table& record_table(const FeatureTruthFeature*);
const records::read::Table& record_table(const FeatureTruthFinding*);
const records::read::Table& record_table(const FeatureTruthReport*);
VELLIX_RECORD_READERS(FeatureTruthCounts, feature_truth_counts)
VELLIX_RECORD_READERS(FeatureTruthFeature, feature_truth_feature)
VELLIX_RECORD_READERS(FeatureTruthFinding, feature_truth_finding)
VELLIX_RECORD_READERS(FeatureTruthReport, feature_truth_report)

// A finding with its id computed from the category and the feature id; the texts are copied.
FeatureTruthFinding new_feature_truth_finding(std::string_view severity, std::string_view category,
                                              std::string_view feature_id, std::string_view file_path,
                                              std::string_view message, std::string_view remediation);
// The same with severity "medium".
FeatureTruthFinding new_medium_feature_truth_finding(std::string_view category, std::string_view feature_id,
                                                     std::string_view file_path, std::string_view message,
                                                     std::string_view remediation);

// True when no finding has the severity text "high". A caller that drops findings (a baseline
// filter) sets `clean` again with this.
bool feature_truth_findings_clean(const std::vector<FeatureTruthFinding>& findings);

// The report of every Feature entity of the graph but the "suggested" ones. One pass over the
// relations; the stale-knowledge scan runs over the graph without a workspace root.
FeatureTruthReport build_feature_truth_report(const graph::EntityGraph& graph, bool strict);

// Appends the report as pretty JSON (two-space indents), keys in the record order above.
void write_feature_truth_report_json(std::string& out, const FeatureTruthReport& report);

}  // namespace vellix::feature_truth
