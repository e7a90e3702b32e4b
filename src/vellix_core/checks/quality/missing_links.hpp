// quality::missing_links: the missing-link finder. One walk over the graph reports the entities
// that lack a relation the analyzers are expected to produce (untagged public code, tests linked
// to nothing, endpoints without a handler or documentation, undocumented or unwired interface
// surfaces, design documents that describe nothing, features without a tag or crate link). Each
// finding has a stable id, so a baseline of accepted findings survives rebuilds.
//
// Also owns the report shapes with their writers (the missing-links report as
// `missing-links --format json` prints it, and the finding record that the quality-trends report
// shares), the per-category summaries of the quality-trends report and the text form of a count
// map. Count maps are held in key byte order, so they are written sorted. The finder is advisory:
// it decides no exit status and keeps no state between calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/read.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/records.hpp"

namespace vellix::quality::missing_links {

using record_enums::Severity;
using CountMap = std::map<std::string, uint64_t>;

struct LinkFinding {
  std::string finding_id;
  std::string category;
  std::string action_area;
  Severity severity = Severity::Low;
  Severity confidence = Severity::Low;  // written with the severity texts
  std::string id;
  graph::model::EntityKind kind = graph::model::EntityKind::Crate;
  std::string file_path;
  uint64_t line = 0;
  std::string detail;
  std::string suggestion;
  friend bool operator==(const LinkFinding&, const LinkFinding&) = default;
};

struct MissingLinkCategory {
  std::string category;
  uint64_t total = 0;
  uint64_t shown = 0;
  std::vector<LinkFinding> findings;
  friend bool operator==(const MissingLinkCategory&, const MissingLinkCategory&) = default;
};

struct MissingLinksReport {
  std::string caveat;
  uint64_t total_findings = 0;
  uint64_t strict_findings = 0;
  CountMap summary;
  CountMap severity_summary;
  CountMap action_area_summary;
  std::vector<MissingLinkCategory> categories;
  friend bool operator==(const MissingLinksReport&, const MissingLinksReport&) = default;
};

// The summary of one category that the quality-trends report shows: its three maps count every
// finding of the category, `examples` holds the first `shown` of them.
struct TrendCategorySummary {
  std::string category;
  uint64_t total = 0;
  uint64_t shown = 0;
  CountMap severity_summary;
  CountMap confidence_summary;
  CountMap action_area_summary;
  std::vector<LinkFinding> examples;
  friend bool operator==(const TrendCategorySummary&, const TrendCategorySummary&) = default;
};

const records::read::Table& record_table(const LinkFinding*);
const records::read::Table& record_table(const TrendCategorySummary*);
const records::read::Table& record_table(const MissingLinkCategory*);
const records::read::Table& record_table(const MissingLinksReport*);

VELLIX_RECORD_READERS(MissingLinksReport, missing_links_report)
VELLIX_RECORD_READERS(LinkFinding, link_finding)

std::string write_missing_links_report_json(const MissingLinksReport& report);

// The check name every missing-link finding id is formed from.
inline constexpr std::string_view kFindingSurface = "missing-links";

// "Absence of missing-link findings is necessary, not sufficient: ..." (every report carries it).
extern const std::string_view kCaveat;

// Walks every node once, in node order, and reports the rules that fire (at most two findings per
// entity). Findings below `min_severity`, or matching neither the category nor the action area
// named by `filter` (exact text), are dropped; categories left empty are removed. Each category's
// findings are ordered severity then confidence descending, then entity id in byte order, and
// cut to `limit` (0 counts as 1; pass the largest value for no cap). Never fails.
MissingLinksReport find_missing_links(const graph::EntityGraph& graph, uint64_t limit, Severity min_severity,
                                      const std::optional<std::string>& filter);

// One summary per category entry, in order: counts by severity, confidence and action area over
// all of the entry's findings, and its first `limit` findings as examples.
std::vector<TrendCategorySummary> summarize_categories(const std::vector<MissingLinkCategory>& categories,
                                                       uint64_t limit);

}  // namespace vellix::quality::missing_links

namespace vellix::commands {

// One "{key}: {count}" text per entry, in key order ("high: 2", "low: 5").
std::vector<std::string> format_count_entries(const quality::missing_links::CountMap& counts);

}  // namespace vellix::commands
