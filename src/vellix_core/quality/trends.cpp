/*
 * Maps the quality-trends records to their JSON keys and prints the report through the shared
 * pretty printer. The report's table nests the category table, which in turn nests the LinkFinding
 * table defined for the missing-links report, so both reports show a finding in the same shape.
 */
#include "vellix_core/quality/trends.hpp"

#include "vellix_core/reports.hpp"

namespace vellix::quality::trends {

namespace r = records::read;
using Counts = r::Map<r::U64>;

const r::Table& record_table(const TrendCategorySummary*) {
  using R = TrendCategorySummary;
  // The three count maps are string-keyed, unlike the enum-typed severity fields, so a key in them
  // is not checked against the Severity texts by this table.
  static const r::Table t("TrendCategorySummary",
                          {
                              r::required<&R::category, r::Str>("category"),
                              r::required<&R::total, r::U64>("total"),
                              r::required<&R::shown, r::U64>("shown"),
                              r::required<&R::severity_summary, Counts>("severity_summary"),
                              r::required<&R::confidence_summary, Counts>("confidence_summary"),
                              r::required<&R::action_area_summary, Counts>("action_area_summary"),
                              r::required<&R::examples, r::List<r::Rec<LinkFinding>>>("examples"),
                          });
  return t;
}

const r::Table& record_table(const QualityTrendsReport*) {
  using R = QualityTrendsReport;
  // min_severity goes through the Severity enum mapping, while category_summary is a list and so
  // keeps the order in which the categories were filled in.
  static const r::Table t(
      "QualityTrendsReport",
      {
          r::required<&R::min_severity, r::Enum<Severity>>("min_severity"),
          r::required<&R::non_blocking, r::Bool>("non_blocking"),
          r::required<&R::total_findings, r::U64>("total_findings"),
          r::required<&R::strict_findings, r::U64>("strict_findings"),
          r::required<&R::severity_summary, Counts>("severity_summary"),
          r::required<&R::action_area_summary, Counts>("action_area_summary"),
          r::required<&R::category_summary, r::List<r::Rec<TrendCategorySummary>>>("category_summary"),
          r::required<&R::recommendation, r::Str>("recommendation"),
      });
  return t;
}

std::string write_quality_trends_report_json(const QualityTrendsReport& report) {
  return reports::to_pretty_json(report);
}

}  // namespace vellix::quality::trends
