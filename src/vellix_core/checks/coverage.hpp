// coverage: spec-ID coverage. Requirements are declared by HTML anchors `<a id="PREFIX-123"/>` in
// the Markdown documents below design/feature-registry/technical-spec; code claims them through the
// `spec_ids` of functions and tests. The comparison lists the anchors no code references
// (uncovered) and the references that name no anchor (orphaned); the report turns both into
// findings with fix advice and has a JSON form. Nothing here fails: unreadable inputs give fewer
// anchors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/read.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/public_surface.hpp"

namespace vellix::coverage {

// Where the anchors are declared, relative to the workspace root.
inline constexpr std::string_view kSpecDir = "design/feature-registry/technical-spec";
inline constexpr std::string_view kRerunCommand = "vellix --workspace . coverage --kind spec --format json";
inline constexpr std::size_t kMaxSpecFileBytes = std::size_t{32} << 20;

struct SpecAnchor {
  std::string id;
  std::string file;  // relative to the workspace root, '/' separators
  uint64_t line = 0;
  friend bool operator==(const SpecAnchor&, const SpecAnchor&) = default;
};

struct SpecReference {
  std::string spec_id;
  std::string entity_id;
  std::string file_path;
  uint64_t line = 0;
  friend bool operator==(const SpecReference&, const SpecReference&) = default;
};

struct SpecCoverage {
  std::vector<SpecAnchor> anchors;
  std::vector<SpecReference> references;
  std::vector<SpecAnchor> uncovered;    // in anchor order
  std::vector<SpecReference> orphaned;  // in reference order
  friend bool operator==(const SpecCoverage&, const SpecCoverage&) = default;
};

struct CoverageCounts {
  uint64_t anchors = 0;
  uint64_t references = 0;
  uint64_t uncovered = 0;
  uint64_t orphaned = 0;
  friend bool operator==(const CoverageCounts&, const CoverageCounts&) = default;
};

struct CoverageFinding {
  std::string category;
  std::string id;
  std::string file_path;
  uint64_t line = 0;
  std::optional<std::string> entity_id;  // orphaned references only; left out when absent
  platform::public_surface::Remediation remediation_block;
  friend bool operator==(const CoverageFinding&, const CoverageFinding&) = default;
};

struct CoverageReport {
  std::string kind = "spec";
  bool clean = true;
  CoverageCounts counts;
  std::vector<CoverageFinding> orphaned;
  std::vector<CoverageFinding> uncovered;
  friend bool operator==(const CoverageReport&, const CoverageReport&) = default;
};

const records::read::Table& record_table(const CoverageCounts*);
const records::read::Table& record_table(const CoverageFinding*);
const records::read::Table& record_table(const CoverageReport*);
VELLIX_RECORD_READERS(CoverageCounts, coverage_counts)
VELLIX_RECORD_READERS(CoverageFinding, coverage_finding)
VELLIX_RECORD_READERS(CoverageReport, coverage_report)

// The anchors of one document's text, in line and match order (matches do not overlap).
void collect_text_anchors(std::string_view file, std::string_view text, std::vector<SpecAnchor>& out);
// Every anchor below kSpecDir of `root`: files with the extension exactly "md", in walk order
// (names in byte order), links never followed, the directory itself confined to the workspace.
std::vector<SpecAnchor> collect_spec_anchors(const std::string& root);
// One reference per spec id of each `Function` and `TestFunction`, in graph and `spec_ids` order.
std::vector<SpecReference> collect_spec_references(const graph::EntityGraph& graph);
// Both collections and their comparison (ids compared as exact texts).
SpecCoverage compute_spec_coverage(const std::string& root, const graph::EntityGraph& graph);
SpecCoverage compare_spec_coverage(std::vector<SpecAnchor> anchors, std::vector<SpecReference> references);

std::vector<CoverageFinding> orphaned_findings(const std::vector<SpecReference>& orphaned);
std::vector<CoverageFinding> uncovered_findings(const std::vector<SpecAnchor>& uncovered);
CoverageReport build_coverage_report(const SpecCoverage& coverage);

// Pretty JSON text, two-space indent.
std::string write_coverage_report_json(const CoverageReport& report);
std::string write_coverage_counts_json(const CoverageCounts& counts);
std::string write_coverage_finding_json(const CoverageFinding& finding);

}  // namespace vellix::coverage
