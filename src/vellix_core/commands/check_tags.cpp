// commands — the `check-tags` command: the `@feature` tag scan with accepted findings hidden and,
// on request, only the findings in changed files; fails while unknown tags or likely typos remain
// (one file of the commands module; see handlers.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "vellix_core/commands/check_filters.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/tag_check.hpp"

namespace vellix::commands {

namespace {

// The list comes from findings but the headings and the summary come from counts, so the caller
// must bring the counts up to date after removing findings.
std::string render_check_tags_text(const TagCheckReport& report) {
  std::string out = "Feature Tag Validation\n" + std::string(22, '=') + "\n\n";
  if (report.findings.empty()) {
    out += "No feature-tag findings.\n";
    out += report.caveat + "\n";
  } else {
    // Both headings can appear one after the other, because the findings follow as a single list
    // that is not grouped by kind; the kind in brackets on each line tells them apart.
    if (report.counts.inferred_tags > 0) out += "Inferred tag candidates (accepted by current recognition mode):\n";
    if (report.counts.suggested_tags > 0)
      out += "Suggested checklist tag candidates (promote to the registry to make valid):\n";
    for (const TagFinding& f : report.findings) {
      // The location takes one of three forms: "unknown" without a path, "src/a.rs" with a path
      // alone, or "src/a.rs:12" with both. A line number without a path is not shown.
      std::string location = "unknown";
      if (f.file_path) location = f.line ? fmt::format("{}:{}", *f.file_path, *f.line) : *f.file_path;
      out += fmt::format("  {}  [{}] @feature({}) -- {} Next: {}\n", location, f.kind, f.tag, f.detail, f.suggestion);
    }
  }
  const TagFindingCounts& c = report.counts;
  out += fmt::format(
      "\nSummary: {} unknown tags, {} likely typos, {} inferred tags, {} suggested tags, {} untagged explicit "
      "features\n",
      c.unknown_tags, c.likely_typos, c.inferred_tags, c.suggested_tags, c.untagged_explicit_features);
  return out;
}

}  // namespace

ExitStatus run_check_tags(Io& io, const Root& root, const cli::cmd::CheckTags& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  // The report is built over the whole graph before either filter is resolved, so conflicting
  // filter flags are reported only after the scan has succeeded.
  auto report = build_check_tags_report(root, *graph, io.err);
  if (!report.ok()) return report.error();
  auto accepted = load_findings_baseline_filter(root, command.new_, command.all, "check-tags", io.err);
  if (!accepted.ok()) return accepted.error();
  auto changed = changed_file_restriction(root, command.worktree, command.since, "check-tags", io.err);
  if (!changed.ok()) return changed.error();

  // Each filter is an optional inside a Result, so the first star gives the optional and its test
  // tells whether the filter applies. Accepted ids go first. Under a changed-file restriction a
  // finding without a path is dropped as well, since it cannot be tied to a changed file, and an
  // empty change set drops everything.
  std::erase_if(report->findings, [&](const TagFinding& f) {
    if (*accepted && (*accepted)->contains(f.id)) return true;
    return *changed && (!f.file_path || !(*changed)->contains(*f.file_path));
  });
  // Must come after the erase and before the output, because the printed counts and the clean flag
  // behind the exit status have to describe the findings that remain.
  recount_tag_findings(*report);
  if (*format == OutputFormat::Json)
    io.out << to_pretty_json(tag_check_report_to_json(*report)) << '\n';
  else
    io.out << render_check_tags_text(*report);
  return report->clean ? kExitSuccess : kExitFailure;
}

}  // namespace vellix::commands
