/*
 * Turns the missing-link findings of a graph into an advisory report, and gives that report its
 * field table, its JSON text and its one-line count form. build_quality_trends runs the finder
 * without a cap, ranks the category summaries and cuts the ranking to size, while the totals and
 * the two count maps still cover the uncut findings. The advice sentence comes from those same
 * findings, before their maps are moved into the report.
 */
#include "vellix_core/checks/quality/trends.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "vellix_core/graph/reports.hpp"

namespace vellix::quality::trends {

namespace r = records::read;
using Counts = r::Map<r::U64>;

const r::Table& record_table(const QualityTrendsReport*) {
  using R = QualityTrendsReport;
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

namespace {

// The cases run from most to least pressing, so one strict finding outweighs the area advice
// however large an area is. The empty check also keeps the code below from dereferencing `begin()`
// of an empty map.
std::string recommendation(const missing_links::MissingLinksReport& report) {
  if (report.total_findings == 0) return "No medium-or-higher missing-link trends detected.";
  if (report.strict_findings > 0)
    return "Investigate high-confidence high-severity findings first, then work down the largest action areas.";
  if (report.action_area_summary.empty())
    return "Use this as an advisory trend report; no single action area dominates.";
  // The map is in byte order, so the first area with the largest count wins a tie.
  auto largest = report.action_area_summary.begin();
  // With counts docs 3, tests 5 and types 5 the sentence names tests (5): `>` does not let an
  // equal count replace the earlier one.
  for (auto it = report.action_area_summary.begin(); it != report.action_area_summary.end(); ++it)
    if (it->second > largest->second) largest = it;
  return fmt::format("Use this as an advisory trend report; start with the largest action area: {} ({}).",
                     largest->first, largest->second);
}

}  // namespace

QualityTrendsReport build_quality_trends(const graph::EntityGraph& graph, uint64_t max, Severity min_severity) {
  const uint64_t n = max == 0 ? 1 : max;
  missing_links::MissingLinksReport found =
      missing_links::find_missing_links(graph, std::numeric_limits<uint64_t>::max(), min_severity, std::nullopt);
  std::vector<TrendCategorySummary> summaries = missing_links::summarize_categories(found.categories, n);
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const TrendCategorySummary& a, const TrendCategorySummary& b) {
                     if (a.total != b.total) return a.total > b.total;
                     return a.category < b.category;
                   });
  // Sorting comes first so that the cut drops the smallest categories. With `max` 2 and totals b
  // 4, c 9, a 4 the order is c, a, b, and b goes.
  if (summaries.size() > n) summaries.resize(static_cast<size_t>(n));

  QualityTrendsReport report;
  report.min_severity = min_severity;
  report.non_blocking = true;
  report.total_findings = found.total_findings;
  report.strict_findings = found.strict_findings;
  // Has to stand before the moves below, because it reads the action-area map that is then moved
  // out of `found`.
  report.recommendation = recommendation(found);
  report.severity_summary = std::move(found.severity_summary);
  report.action_area_summary = std::move(found.action_area_summary);
  report.category_summary = std::move(summaries);
  return report;
}

std::string join_count_entries(const CountMap& counts) {
  std::string out;
  for (const std::string& entry : commands::format_count_entries(counts)) {
    if (!out.empty()) out += ", ";
    out += entry;
  }
  return out;
}

}  // namespace vellix::quality::trends
