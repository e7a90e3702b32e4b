// commands — the `preflight` command and the preflight report it prints (one file of the commands
// module; see checks/preflight.hpp and handlers.hpp).
#include "vellix_core/checks/preflight.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/json/write.hpp"
#include "base/text.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/impact.hpp"

namespace vellix::commands {

namespace {

using reports::GateCheck;
using reports::GateState;
using reports::GateStatus;

// Upper bound on the lines of the status section: 53 changed files give 50 lines and then "- ...
// and 3 more".
constexpr std::size_t kMaxStatusLines = 50;

// ---- Text ----

// A member of a written record as text, or "" when it is missing or not a string.
std::string_view text_of(const json::Value& value, std::string_view key) {
  // The view borrows the string held in the record, so the record must outlive it. A missing
  // member and one of another type look the same to the caller: both give an empty view.
  const json::Value* member = value.find(key);
  return member && member->is_string() ? std::string_view(member->as_string()) : std::string_view();
}

// Raises the first character only, so `high` becomes `High`; the empty text that text_of gives for
// a missing member passes through unchanged.
std::string capitalised(std::string_view word) {
  std::string out(word);
  if (!out.empty()) out[0] = text::ascii_upper(out[0]);
  return out;
}

// An old path takes precedence: a renamed file that was not analyzed shows "(from ...)" and not
// "(not analyzed)". The second note needs an explicit false, so a missing or non-boolean flag adds
// nothing.
void append_status_line(std::string& out, const json::Value& file) {
  const json::Value* old_path = file.find("old_path");
  const json::Value* included = file.find("included_in_analysis");
  const std::string_view status = text_of(file, "status");
  const std::string_view path = text_of(file, "path");
  if (old_path && old_path->is_string())
    out += fmt::format("- [{}] {} (from {})\n", status, path, old_path->as_string());
  else if (included && included->is_bool() && !included->as_bool())
    out += fmt::format("- [{}] {} (not analyzed)\n", status, path);
  else
    out += fmt::format("- [{}] {}\n", status, path);
}

// Tests the total and not the items, so a list cut down to nothing by the limit still prints its
// heading, such as "(showing 0/14)". Only a list that was empty from the start is left out.
void append_text_list(std::string& out, std::string_view label, const LimitedList<std::string>& list) {
  if (list.total == 0) return;
  out += fmt::format("{} (showing {}/{}):\n", label, list.shown, list.total);
  for (const std::string& item : list.items) out += fmt::format("  - {}\n", item);
  out += '\n';
}

// The return after the switch covers a value outside the enumerators; without it the function
// could end without a result.
std::string_view check_label(GateState state) {
  switch (state) {
    case GateState::Passed: return "PASS";
    case GateState::Warning: return "WARN";
    case GateState::Failed: return "FAIL";
    case GateState::Skipped: return "SKIP";
  }
  return "SKIP";
}

// Prints the gate's state and counts as they were stored, then one entry per check. The detail is
// shown for a check in any state, the rerun command only for one that warned or failed, since a
// passed or skipped check asks for no action.
void append_gate(std::string& out, const GateStatus& gate) {
  out += fmt::format("\nGate: {} ({} blocking, {} warning){}\n", record_enums::to_text(gate.state),
                     gate.blocking_findings, gate.warnings, gate.strict ? ", strict" : "");
  for (const GateCheck& c : gate.checks) {
    out += fmt::format("  [{}] {}\n", check_label(c.state), c.name);
    if (c.detail) out += fmt::format("         {}\n", *c.detail);
    const bool flagged = c.state == GateState::Warning || c.state == GateState::Failed;
    if (flagged && c.rerun_command) out += fmt::format("         rerun: {}\n", *c.rerun_command);
  }
}

}  // namespace

// Returns one note per distinct file for which the report has no defined entity, in the order of
// the report.
std::vector<std::string> unknown_file_notes(const PreflightReport& report) {
  std::vector<std::string> notes;
  // These views point at the file names inside the report, which the function does not change, so
  // they stay valid to the end of the loop.
  std::vector<std::string_view> noted;
  for (const ChangedFileImpact& file : report.changed_files) {
    // Uses the total, because the shown count may be zero through the limit alone while the file
    // does have entities. The search in `noted` keeps a path that was given twice from being
    // reported twice.
    if (file.defined_entities.total != 0 || std::find(noted.begin(), noted.end(), file.file) != noted.end()) continue;
    noted.push_back(file.file);
    notes.push_back(graph::impact::unknown_file_note(file.file));
  }
  return notes;
}

// Builds the sections in a fixed order from the finished report. The status, list, test, surface,
// path, gate and action sections are left out when they have nothing to say; the head and the
// per-file part are not conditional.
std::string render_preflight_text(const PreflightReport& report) {
  std::string out = "Vellix Preflight\n";
  out += std::string(18, '=') + "\n";
  out += fmt::format("Change source: {}\n", report.change_source);
  out += fmt::format("Changed files: {}\n", report.changed_file_statuses.size());
  out += fmt::format("Quality notes: {} endpoint(s) without handlers, {} bad CallsEndpoint target(s)\n\n",
                     report.quality.endpoints_without_handlers, report.quality.calls_without_endpoint);

  const auto& statuses = report.changed_file_statuses;
  if (!statuses.empty()) {
    out += "Changed files by status:\n";
    // Stops at the end of the list or at the limit, whichever comes first; the line after the loop
    // reports the rest only when the limit was the one that stopped it.
    for (std::size_t i = 0; i < statuses.size() && i < kMaxStatusLines; ++i) append_status_line(out, statuses[i]);
    if (statuses.size() > kMaxStatusLines) out += fmt::format("- ... and {} more\n", statuses.size() - kMaxStatusLines);
    out += '\n';
  }

  for (const ChangedFileImpact& file : report.changed_files) {
    out += fmt::format("- {}: {} affected, {} defined entities shown of {}\n", file.file, file.total_affected,
                       file.defined_entities.shown, file.defined_entities.total);
    for (const reports::EntitySummary& entity : file.defined_entities.items)
      out +=
          fmt::format("  - [{}] {} (line {})\n", graph::model::entity_kind_name(entity.kind), entity.id, entity.line);
  }
  out += '\n';
  // A path the user typed that no entity has is most likely misspelt: say so.
  if (report.change_source == "files") {
    for (const std::string& note : unknown_file_notes(report)) out += note + "\n";
  }

  append_text_list(out, "Affected crates", report.affected_crates);
  // Two totals meet here, and the larger is printed so that the heading cannot claim more shown
  // than exist: with 5 details shown of 5 and an affected-test total of 3, it reads "5 of 5
  // shown".
  if (report.affected_test_details.total != 0) {
    // The details are the nearest tests; the full count is that of every affected test.
    out += fmt::format("Affected tests ({} of {} shown):\n", report.affected_test_details.shown,
                       std::max(report.affected_tests.total, report.affected_test_details.total));
    for (const reports::AffectedTest& test : report.affected_test_details.items)
      out += fmt::format("- {} \u2014 {}\n", test.id, test.rationale.reason);
  }
  append_text_list(out, "Affected endpoints", report.affected_endpoints);
  append_text_list(out, "Affected features", report.affected_features);
  append_text_list(out, "Affected docs", report.affected_docs);
  append_text_list(out, "Affected interfaces", report.affected_interfaces);
  append_text_list(out, "Affected contracts", report.affected_contracts);

  // An absent value and an empty list are treated alike: neither prints a heading.
  if (report.affected_public_surfaces && report.affected_public_surfaces->total != 0) {
    const auto& surfaces = *report.affected_public_surfaces;
    out += fmt::format("Affected public surfaces ({} of {} shown):\n", surfaces.shown, surfaces.total);
    // The surfaces are JSON records, read through text_of, so a record without one of these
    // members prints an empty field and does not stop the report.
    for (const json::Value& surface : surfaces.items)
      out += fmt::format("- [{}] {} ({}) \u2014 {}\n", text_of(surface, "kind"), text_of(surface, "id"),
                         capitalised(text_of(surface, "confidence")), text_of(surface, "evidence"));
  }

  if (report.cargo_test_command)
    out += fmt::format("\nSuggested test command for shown tests:\n{}\n", *report.cargo_test_command);

  if (report.impact_paths.total != 0) {
    out += fmt::format("Impact paths (showing {}/{}):\n", report.impact_paths.shown, report.impact_paths.total);
    for (const json::Value& path : report.impact_paths.items) {
      const json::Value* distance = path.find("distance");
      // A missing distance, or one that does not convert to an unsigned integer, is printed as
      // d=0.
      const uint64_t d = distance ? distance->to_u64().value_or(0) : 0;
      const auto category = record_enums::from_text<record_enums::ImpactCategory>(text_of(path, "category"));
      // A category that from_text knows is shown by its display text; any other is shown as the
      // record spells it, so an unfamiliar value stays visible.
      const std::string_view shown = category.ok() ? record_enums::display_text(*category) : text_of(path, "category");
      out += fmt::format("  - [{} d={}] [{}] {}\n", shown, d, text_of(path, "entity_kind"), text_of(path, "entity_id"));
    }
  }

  // The gate section depends on the report alone: no stored gate status means no section, whatever
  // the other findings are.
  if (report.gate_status) append_gate(out, *report.gate_status);

  if (report.next_recommended_action) {
    const reports::RecommendedAction& next = *report.next_recommended_action;
    out += fmt::format("Next recommended action: {} {} \u2014 {}\n", next.tool, json::to_compact(next.arguments),
                       next.reason);
  }
  return out;
}

// Resolves the change source before loading the graph, so a bad choice of files, worktree or
// revision ends early with the usage status. The report is then built once and printed in the
// chosen format, and only after that is the gate turned into an exit status.
ExitStatus run_preflight(Io& io, const Root& root, const cli::cmd::Preflight& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto source = git_changes::resolve_change_source(command.files, command.worktree, command.since);
  if (!source.ok()) {
    io.err << fmt::format("preflight: {}\n", source.error());
    return kExitUsage;
  }
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();

  // `--strict` alone also turns the gate on; otherwise it would have no gate to act on.
  const bool gate = command.gate || command.strict;
  // The error stream is passed along so that notices from the build stay apart from the report on
  // io.out, which may be JSON meant for another program.
  auto report = build_preflight_report(root, *graph, *source, static_cast<uint64_t>(command.max_items), gate,
                                       command.strict, command.no_stale_warning, io.err);
  if (!report.ok()) {
    io.err << fmt::format("preflight: {}\n", report.error());
    return kExitUsage;
  }
  if (*format == OutputFormat::Json)
    io.out << write_preflight_report_json(*report) << '\n';
  else
    io.out << render_preflight_text(*report);
  // Only the Failed state counts. A run without a gate status, or with a gate that only warned,
  // exits with success. The report has already been printed, so a failing run still shows its
  // reasons.
  const bool failed = report->gate_status && report->gate_status->state == GateState::Failed;
  return failed ? kExitFailure : kExitSuccess;
}

}  // namespace vellix::commands
