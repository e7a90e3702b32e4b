// quality::trends: the advisory quality-trends report as `quality-trends --format json` prints it.
// Only the report shapes and their writers live here so far.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vellix_core/quality/missing_links.hpp"

namespace vellix::quality::trends {

using missing_links::CountMap;
using missing_links::LinkFinding;
using record_enums::Severity;

// One category's share of the trends report. The defaulted comparison covers all members, and
// examples is a vector, so two summaries holding the same findings in a different order are
// unequal.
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

// The whole trends report. A default-constructed one has the lowest threshold, is marked
// non-blocking and has zero counts; the totals are stored separately from category_summary and are
// not derived from it, so code that edits the categories has to update them too.
struct QualityTrendsReport {
  Severity min_severity = Severity::Low;
  bool non_blocking = true;
  uint64_t total_findings = 0;
  uint64_t strict_findings = 0;
  CountMap severity_summary;
  CountMap action_area_summary;
  std::vector<TrendCategorySummary> category_summary;
  std::string recommendation;
  friend bool operator==(const QualityTrendsReport&, const QualityTrendsReport&) = default;
};

const records::read::Table& record_table(const TrendCategorySummary*);
const records::read::Table& record_table(const QualityTrendsReport*);

VELLIX_RECORD_READERS(QualityTrendsReport, quality_trends_report)

std::string write_quality_trends_report_json(const QualityTrendsReport& report);

}  // namespace vellix::quality::trends
