// commands — the `preflight` command and the preflight report it prints (one file of the commands
// module; see preflight.hpp and handlers.hpp).
#include "vellix_core/commands/preflight.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <utility>
#include <vector>

#include "base/json/write.hpp"
#include "base/text.hpp"
#include "vellix_core/budgets.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/impact.hpp"
#include "vellix_core/llm.hpp"
#include "vellix_core/platform/public_surface.hpp"
#include "vellix_core/staleness.hpp"
#include "vellix_core/task_brief.hpp"

namespace vellix::commands {

namespace {

using git_changes::ChangedFile;
using git_changes::ChangeSource;
using platform::public_surface::PublicSurface;
using reports::GateCheck;
using reports::GateState;
using reports::GateStatus;

std::atomic<uint64_t> g_contract_check_runs{0};

constexpr std::size_t kMaxStatusLines = 50;
constexpr std::string_view kContractCheckRerun = "vellix --workspace . contract-check --format json --strict";

// The change set of a Git source, with the paths handed to the analysis in Git's order.
Result<std::vector<ChangedFile>, std::string> read_git_change_set(const std::string& root, const ChangeSource& source) {
  if (source.since) return git_changes::changed_files_since(root, *source.since);
  return git_changes::worktree_changed_files(root);
}

GateCheck check(std::string name, GateState state, std::optional<std::string> detail,
                std::optional<std::string> rerun = std::nullopt) {
  return GateCheck{std::move(name), state, std::move(rerun), std::move(detail)};
}

GateStatus build_gate(const PreflightReport& report, const staleness::Staleness& stale, bool strict) {
  GateStatus gate;
  gate.strict = strict;
  gate.checks.push_back(check(
      "preflight", GateState::Passed,
      fmt::format("change source: {}, {} changed file(s)", report.change_source, report.changed_file_statuses.size())));

  const GateState stale_state = !stale.is_stale ? GateState::Passed : (strict ? GateState::Failed : GateState::Warning);
  gate.checks.push_back(check("staleness", stale_state,
                              fmt::format("{} modified, {} deleted, {} unindexed", stale.modified.total,
                                          stale.deleted.total, stale.unrepresented.total),
                              stale.is_stale ? std::optional<std::string>(stale.recommended_command) : std::nullopt));

  const uint64_t surfaces = report.affected_public_surfaces ? report.affected_public_surfaces->total : 0;
  gate.checks.push_back(
      check("affected_surfaces", GateState::Passed,
            fmt::format("{} contract(s), {} public surface(s) affected", report.affected_contracts.total, surfaces)));

  const uint64_t tests = report.affected_tests.total;
  if (tests == 0)
    gate.checks.push_back(check("affected_tests", GateState::Skipped, "no affected tests"));
  else if (!report.cargo_test_command)
    gate.checks.push_back(
        check("affected_tests", GateState::Warning, "affected tests known but no focused command available"));
  else
    gate.checks.push_back(check("affected_tests", GateState::Passed, fmt::format("{} affected test(s)", tests),
                                report.cargo_test_command));

  g_contract_check_runs.fetch_add(1, std::memory_order_relaxed);
  const budgets::ContractCheckReport contracts = budgets::contract_check(strict);
  gate.checks.push_back(check("contract_check", contracts.clean ? GateState::Passed : GateState::Failed,
                              fmt::format("{} finding(s)", contracts.findings.size()),
                              std::string(kContractCheckRerun)));

  for (const GateCheck& c : gate.checks) {
    if (c.state == GateState::Failed) ++gate.blocking_findings;
    if (c.state == GateState::Warning) ++gate.warnings;
  }
  gate.state = gate.blocking_findings > 0 ? GateState::Failed
               : gate.warnings > 0        ? GateState::Warning
                                          : GateState::Passed;
  return gate;
}

// ---- Text ----

// A member of a written record as text, or "" when it is missing or not a string.
std::string_view text_of(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member && member->is_string() ? std::string_view(member->as_string()) : std::string_view();
}

std::string capitalised(std::string_view word) {
  std::string out(word);
  if (!out.empty()) out[0] = text::ascii_upper(out[0]);
  return out;
}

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

void append_text_list(std::string& out, std::string_view label, const LimitedList<std::string>& list) {
  if (list.total == 0) return;
  out += fmt::format("{} (showing {}/{}):\n", label, list.shown, list.total);
  for (const std::string& item : list.items) out += fmt::format("  - {}\n", item);
  out += '\n';
}

std::string_view check_label(GateState state) {
  switch (state) {
    case GateState::Passed: return "PASS";
    case GateState::Warning: return "WARN";
    case GateState::Failed: return "FAIL";
    case GateState::Skipped: return "SKIP";
  }
  return "SKIP";
}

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

Result<PreflightReport, std::string> build_preflight_report(const std::string& root, const graph::EntityGraph& graph,
                                                            const ChangeSource& source, uint64_t limit, bool gate,
                                                            bool strict, bool no_stale_warning, std::ostream& err) {
  PreflightReport report;
  std::vector<ChangedFile> changed;
  if (source.kind == ChangeSource::Kind::Files) {
    report = graph::impact::analyze_changed_files(graph, source.files, limit);
    changed.reserve(source.files.size());
    for (const std::string& path : source.files) changed.push_back(llm::explicit_changed_file(path));
  } else {
    auto listed = read_git_change_set(root, source);
    if (!listed.ok()) return Err(std::move(listed.error()));
    changed = std::move(*listed);
    std::vector<std::string> analysed;
    for (const ChangedFile& file : changed)
      if (file.included_in_analysis) analysed.push_back(file.path);
    report = graph::impact::analyze_changed_files(graph, analysed, limit);
    report.change_source = source.since ? "since" : "worktree";
    report.changed_file_statuses.clear();
    report.changed_file_statuses.reserve(changed.size());
    for (const ChangedFile& file : changed)
      report.changed_file_statuses.push_back(git_changes::changed_file_to_json(file));
  }

  std::vector<PublicSurface> surfaces = platform::public_surface::affected_public_surfaces(graph, changed);
  report.next_recommended_action = task_brief::scope_class_for_surfaces(surfaces);
  LimitedList<json::Value> kept;
  kept.total = surfaces.size();
  const std::size_t cap = std::max<uint64_t>(limit, 1);
  for (std::size_t i = 0; i < surfaces.size() && i < cap; ++i)
    kept.items.push_back(platform::public_surface::public_surface_to_json_value(surfaces[i]));
  kept.shown = kept.items.size();
  report.affected_public_surfaces = std::move(kept);

  const staleness::Staleness stale = staleness::check_staleness(root, static_cast<std::size_t>(limit));
  report.staleness = staleness::staleness_to_json_value(stale);
  staleness::print_stale_warning(stale, no_stale_warning, err);

  if (gate) report.gate_status = build_gate(report, stale, strict);
  return report;
}

uint64_t preflight_contract_check_runs() { return g_contract_check_runs.load(std::memory_order_relaxed); }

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
    for (std::size_t i = 0; i < statuses.size() && i < kMaxStatusLines; ++i) append_status_line(out, statuses[i]);
    if (statuses.size() > kMaxStatusLines) out += fmt::format("- ... and {} more\n", statuses.size() - kMaxStatusLines);
    out += '\n';
  }

  for (const ChangedFileImpact& file : report.changed_files)
    out += fmt::format("- {}: {} affected, {} defined entities shown of {}\n", file.file, file.total_affected,
                       file.defined_entities.shown, file.defined_entities.total);
  out += '\n';

  append_text_list(out, "Affected crates", report.affected_crates);
  if (report.affected_test_details.total != 0) {
    out += fmt::format("Affected tests ({} of {} shown):\n", report.affected_test_details.shown,
                       report.affected_test_details.total);
    for (const reports::AffectedTest& test : report.affected_test_details.items)
      out += fmt::format("- {} \u2014 {}\n", test.id, test.rationale.reason);
  }
  append_text_list(out, "Affected endpoints", report.affected_endpoints);
  append_text_list(out, "Affected features", report.affected_features);
  append_text_list(out, "Affected docs", report.affected_docs);
  append_text_list(out, "Affected interfaces", report.affected_interfaces);
  append_text_list(out, "Affected contracts", report.affected_contracts);

  if (report.affected_public_surfaces && report.affected_public_surfaces->total != 0) {
    const auto& surfaces = *report.affected_public_surfaces;
    out += fmt::format("Affected public surfaces ({} of {} shown):\n", surfaces.shown, surfaces.total);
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
      const uint64_t d = distance ? distance->to_u64().value_or(0) : 0;
      const auto category = record_enums::from_text<record_enums::ImpactCategory>(text_of(path, "category"));
      const std::string_view shown = category.ok() ? record_enums::display_text(*category) : text_of(path, "category");
      out += fmt::format("  - [{} d={}] [{}] {}\n", shown, d, text_of(path, "entity_kind"), text_of(path, "entity_id"));
    }
  }

  if (report.gate_status) append_gate(out, *report.gate_status);

  if (report.next_recommended_action) {
    const reports::RecommendedAction& next = *report.next_recommended_action;
    out += fmt::format("Next recommended action: {} {} \u2014 {}\n", next.tool, json::to_compact(next.arguments),
                       next.reason);
  }
  return out;
}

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

  const bool gate = command.gate || command.strict;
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
  const bool failed = report->gate_status && report->gate_status->state == GateState::Failed;
  return failed ? kExitFailure : kExitSuccess;
}

}  // namespace vellix::commands
