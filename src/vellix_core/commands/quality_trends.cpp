// commands — the `quality-trends` command: the advisory summary of a graph's missing-link findings
// (one file of the commands module; see handlers.hpp). It never gates: once the options are valid
// and the graph loads, the status is 0 whatever the findings. No findings baseline and no
// changed-file restriction apply, so accepted findings are counted too.
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "vellix_core/checks/quality/trends.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace quality_trends = quality::trends;
using record_enums::Severity;

// Builds the text from the finished report without filtering or counting again. Empty summaries
// lose their line, and the blank line after the recommendation and after each category separates
// the blocks.
std::string render_quality_trends_text(const quality_trends::QualityTrendsReport& report) {
  std::string out = "Vellix Quality Trends\n" + std::string(23, '=') + "\n";
  out += fmt::format("Minimum severity: {}\n", record_enums::to_text(report.min_severity));
  out += fmt::format("Non-blocking: {}\n", report.non_blocking);
  out += fmt::format("Total findings: {}\n", report.total_findings);
  out += fmt::format("Strict findings: {}\n", report.strict_findings);
  if (!report.severity_summary.empty())
    out += fmt::format("Severity: {}\n", quality_trends::join_count_entries(report.severity_summary));
  if (!report.action_area_summary.empty())
    out += fmt::format("Action areas: {}\n", quality_trends::join_count_entries(report.action_area_summary));
  out += fmt::format("Recommendation: {}\n\n", report.recommendation);
  for (const quality_trends::TrendCategorySummary& c : report.category_summary) {
    // `shown` and `total` are printed as the report gives them, while the loop below prints every
    // entry of `examples`. A cap on examples therefore has to be applied when the report is built,
    // or the heading and the list would disagree.
    out += fmt::format("{} (showing {}/{} examples):\n", c.category, c.shown, c.total);
    if (!c.action_area_summary.empty())
      out += fmt::format("  action areas: {}\n", quality_trends::join_count_entries(c.action_area_summary));
    for (const quality_trends::LinkFinding& f : c.examples)
      out += fmt::format("  - [{} {} {}] [{}] {} ({}:{})\n", record_enums::to_text(f.severity),
                         record_enums::to_text(f.confidence), f.action_area, graph::model::entity_kind_name(f.kind),
                         f.id, f.file_path, f.line);
    out += "\n";
  }
  // Tests the total, not the category list, so this line depends on the count the report states.
  if (report.total_findings == 0) out += "OK: no quality trend findings at this severity.\n";
  return out;
}

// Both options are checked before the graph is loaded, so a mistyped format or severity costs no
// graph read and leaves `out` empty.
ExitStatus run_quality_trends(Io& io, const Root& root, const cli::cmd::QualityTrends& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto severity = record_enums::from_text<Severity>(command.severity);
  if (!severity.ok()) {
    io.err << fmt::format("quality-trends: unknown severity `{}`\nValid severities: low, medium, high\n",
                          command.severity);
    return kExitUsage;
  }
  // The failing loader matters here: an empty graph in place of an unreadable one would produce a
  // report that looks like a real result with no findings.
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();

  // The item limit and the minimum severity take effect only in this call; both output forms then
  // show the same report.
  const quality_trends::QualityTrendsReport report =
      quality_trends::build_quality_trends(*graph, command.max_items, *severity);
  if (*format == OutputFormat::Json)
    io.out << quality_trends::write_quality_trends_report_json(report) << "\n";
  else
    io.out << render_quality_trends_text(report);
  return kExitSuccess;
}

}  // namespace vellix::commands
