// commands — the `feature-truth` command: declared feature state reconciled with the evidence in
// the graph, with accepted findings hidden and, on request, only the findings of changed files
// (one file of the commands module; see handlers.hpp). The counts and features always describe
// the whole report; only the findings and `clean` follow the filters.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "vellix_core/commands/check_filters.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/features/feature_truth.hpp"

namespace vellix::commands {

namespace {

namespace ft = feature_truth;

std::string render_feature_truth_text(const ft::FeatureTruthReport& report) {
  std::string out = "Feature Truth\n" + std::string(13, '=') + "\n";
  out += fmt::format("clean: {}\n", report.clean);
  const ft::FeatureTruthCounts& c = report.counts;
  out += fmt::format("features: {} explicit={} inferred={} implemented={} contradictions={} stale_evidence={}\n",
                     c.features, c.explicit_features, c.inferred_features, c.implemented_features, c.contradictions,
                     c.stale_evidence);
  if (report.findings.empty()) {
    out += "findings: none\n";
    out += fmt::format("caveat: {}\n", report.caveat);
    return out;
  }
  out += "findings:\n";
  for (const ft::FeatureTruthFinding& f : report.findings)
    out += fmt::format("- [{}] {} {}: {} ({})\n", f.severity, f.category, f.feature_id, f.message, f.remediation);
  return out;
}

}  // namespace

ExitStatus run_feature_truth(Io& io, const Root& root, const cli::cmd::FeatureTruth& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto graph = load_graph_or_exit(std::filesystem::path(root) / ".vellix/graph.vx", io.err);
  if (!graph.ok()) return graph.error();
  ft::FeatureTruthReport report = ft::build_feature_truth_report(*graph, command.strict);
  auto accepted = load_findings_baseline_filter(root, command.new_, command.all, "feature-truth", io.err);
  if (!accepted.ok()) return accepted.error();
  auto changed = changed_file_restriction(root, command.worktree, command.since, "feature-truth", io.err);
  if (!changed.ok()) return changed.error();

  std::erase_if(report.findings, [&](const ft::FeatureTruthFinding& f) {
    if (*accepted && (*accepted)->contains(f.id)) return true;
    return *changed && !(*changed)->contains(f.file_path);
  });
  report.clean = std::none_of(report.findings.begin(), report.findings.end(),
                              [](const ft::FeatureTruthFinding& f) { return f.severity == "high"; });
  if (*format == OutputFormat::Json) {
    std::string out;
    ft::write_feature_truth_report_json(out, report);
    io.out << out << '\n';
  } else {
    io.out << render_feature_truth_text(report);
  }
  return command.strict && !report.clean ? kExitFailure : kExitSuccess;
}

}  // namespace vellix::commands
