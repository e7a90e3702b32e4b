// commands — the `missing-links` command: entities the analysis captured but linked weakly, with
// accepted findings hidden and, on request, only the findings of changed files; with `--strict`
// it fails while high-severity, high-confidence findings remain (one file of the commands module;
// see handlers.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "vellix_core/checks/quality/missing_links.hpp"
#include "vellix_core/checks/quality/trends.hpp"
#include "vellix_core/commands/check_filters.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

namespace ml = quality::missing_links;
using record_enums::Severity;

// Both ratings must be high: a finding of high severity but medium confidence is listed and
// counted, yet does not fail a `--strict` run.
bool is_strict(const ml::LinkFinding& f) { return f.severity == Severity::High && f.confidence == Severity::High; }

// Every count of the report from the findings left in its categories; empty categories go.
void recount(ml::MissingLinksReport& report) {
  // Emptied categories go first, so that the loop below does not give them a zero entry in the
  // summary.
  std::erase_if(report.categories, [](const ml::MissingLinkCategory& c) { return c.findings.empty(); });
  // The finder filled these totals and maps before the filters ran. The loop only adds to them, so
  // without the reset the old counts would be included a second time.
  report.total_findings = 0;
  report.strict_findings = 0;
  report.summary.clear();
  report.severity_summary.clear();
  report.action_area_summary.clear();
  for (ml::MissingLinkCategory& c : report.categories) {
    // After filtering, both figures mean the findings that are left. A category that came in as 10
    // shown of 40 and lost 3 becomes 7 of 7.
    c.total = c.shown = c.findings.size();
    report.total_findings += c.total;
    report.summary[c.category] = c.total;
    for (const ml::LinkFinding& f : c.findings) {
      if (is_strict(f)) ++report.strict_findings;
      // A map entry starts at zero on first use, so only severities and action areas that still
      // occur get a key.
      ++report.severity_summary[std::string(record_enums::to_text(f.severity))];
      ++report.action_area_summary[f.action_area];
    }
  }
}

// Expects a report that has been through recount: the "showing" figures, the totals and the
// severity line are printed as stored, without a look at the findings.
std::string render_missing_links_text(const ml::MissingLinksReport& report) {
  std::string out = "Vellix Missing-Link Report\n" + std::string(28, '=') + "\n";
  out += fmt::format("Total findings: {}\n", report.total_findings);
  out += fmt::format("Strict findings: {}\n", report.strict_findings);
  if (!report.severity_summary.empty())
    out += fmt::format("Severity: {}\n", quality::trends::join_count_entries(report.severity_summary));
  out += "\n";
  for (const ml::MissingLinkCategory& c : report.categories) {
    out += fmt::format("{} (showing {}/{}):\n", c.category, c.shown, c.total);
    for (const ml::LinkFinding& f : c.findings) {
      out += fmt::format("  - [{} {} {}] [{}] {} ({}:{})\n", record_enums::to_text(f.severity),
                         record_enums::to_text(f.confidence), f.action_area, graph::model::entity_kind_name(f.kind),
                         f.id, f.file_path, f.line);
      out += fmt::format("    {}\n    Next: {}\n", f.detail, f.suggestion);
    }
    out += "\n";
  }
  // Zero here is the count after filtering, so the line also appears when findings existed but
  // were accepted or lie outside the changed files.
  if (report.total_findings == 0) out += fmt::format("OK: no missing-link findings. {}\n", report.caveat);
  return out;
}

}  // namespace

// Checks format and severity before loading the graph, so a mistyped option fails early. The
// finder then applies the item limit, severity and category, after which the baseline and
// changed-file filters remove findings, and the recounted report decides both the output and the
// exit status.
ExitStatus run_missing_links(Io& io, const Root& root, const cli::cmd::MissingLinks& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto severity = record_enums::from_text<Severity>(command.severity);
  if (!severity.ok()) {
    io.err << fmt::format("missing-links: unknown severity `{}`\nValid severities: low, medium, high\n",
                          command.severity);
    return kExitUsage;
  }
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  ml::MissingLinksReport report = ml::find_missing_links(*graph, command.max_items, *severity, command.category);
  // The result holds an optional set: an error ends the command, while an empty optional means
  // that no accepted findings are to be hidden.
  auto accepted = load_findings_baseline_filter(root, command.new_, command.all, "missing-links", io.err);
  if (!accepted.ok()) return accepted.error();
  auto changed = changed_file_restriction(root, command.worktree, command.since, "missing-links", io.err);
  if (!changed.ok()) return changed.error();

  // The finder's limit has been applied: findings beyond it are not brought back.
  for (ml::MissingLinkCategory& c : report.categories)
    std::erase_if(c.findings, [&](const ml::LinkFinding& f) {
      // An accepted finding is dropped even when its file is among the changed ones.
      if (*accepted && (*accepted)->contains(f.finding_id)) return true;
      // Without a restriction `*changed` is empty and the finding stays. With one, only findings
      // whose file path is in the set stay, so a set with no files removes them all.
      return *changed && !(*changed)->contains(f.file_path);
    });
  // Must follow the filtering and come before the output and the strict test, which both read the
  // stored counts.
  recount(report);
  if (*format == OutputFormat::Json)
    io.out << ml::write_missing_links_report_json(report) << '\n';
  else
    io.out << render_missing_links_text(report);
  // The condition groups as strict and a count above zero. Findings hidden by the filters are no
  // longer in that count, so they cannot fail the run.
  return command.strict && report.strict_findings > 0 ? kExitFailure : kExitSuccess;
}

}  // namespace vellix::commands
