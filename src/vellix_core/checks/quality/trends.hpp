// quality::trends: the advisory quality-trends report: the missing-link findings of a graph
// counted by severity and action area, the largest categories with a few examples each, and one
// recommendation sentence. Meant for reviewing graph quality over time, never for gating it. Also
// owns the report's JSON writer and the one-line text form of a count map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/checks/quality/missing_links.hpp"

namespace vellix::quality::trends {

using missing_links::CountMap;
using missing_links::LinkFinding;
using missing_links::TrendCategorySummary;
using record_enums::Severity;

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

const records::read::Table& record_table(const QualityTrendsReport*);

VELLIX_RECORD_READERS(QualityTrendsReport, quality_trends_report)

std::string write_quality_trends_report_json(const QualityTrendsReport& report);

// The report of the uncapped finder at `min_severity`: the `max` largest categories (0 counts as
// 1; equal totals in name byte order), each with at most `max` examples. Never fails.
QualityTrendsReport build_quality_trends(const graph::EntityGraph& graph, uint64_t max, Severity min_severity);

// The entries of a count map as "{key}: {count}", in key order, joined with ", " ("" when empty).
std::string join_count_entries(const CountMap& counts);

}  // namespace vellix::quality::trends
