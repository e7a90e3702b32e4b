// commands — the preflight report of a change set and its optional gate, shared by `preflight`,
// `change-summary` and the workflow benchmark (see preflight.hpp; the text form is defined with
// the `preflight` handler in commands/preflight.cpp).
#include "vellix_core/checks/preflight.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/checks/budgets.hpp"
#include "vellix_core/graph/impact.hpp"
#include "vellix_core/graph/llm_impact.hpp"
#include "vellix_core/graph/public_surface.hpp"
#include "vellix_core/search/task_brief.hpp"
#include "vellix_core/store/staleness.hpp"

namespace vellix::commands {

namespace {

using git_changes::ChangedFile;
using git_changes::ChangeSource;
using platform::public_surface::PublicSurface;
using reports::GateCheck;
using reports::GateState;
using reports::GateStatus;

// Counts process-wide. Relaxed ordering is enough because the number guards no other data, and the
// atomic keeps concurrent report builds from losing an increment.
std::atomic<uint64_t> g_contract_check_runs{0};

// Handed out with the contract check whether it passed or failed, unlike the staleness command,
// which appears just for stale data.
constexpr std::string_view kContractCheckRerun = "vellix --workspace . contract-check --format json --strict";

// A path the rebuild never reads: the artifact directory, an ignored path, or one inside a
// build output directory ("target", which the workspace walks never enter). Git names an
// untracked directory with a trailing "/".
bool outside_the_analysis(const workspace_ignore::WorkspaceIgnore& ignore, std::string_view path) {
  // The slash has to be noted before it is stripped: it is the one sign that the path names a
  // directory, and both the ignore rules and the "target" test below depend on it.
  const bool is_dir = path.ends_with('/');
  while (path.ends_with('/')) path.remove_suffix(1);
  // An empty path, or one made of slashes alone, names nothing that could be excluded, so it stays
  // in the change set.
  if (path.empty()) return false;
  if (ignore.is_ignored(path, is_dir)) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view component = path.substr(start, last ? std::string_view::npos : slash - start);
    // A component counts as a directory when another follows it or when the whole path had a
    // trailing slash. So "crates/a/Target/x.o" is outside at its third component and "target/" at
    // its first, while a plain file "src/target" reaches its last component and stays in.
    if ((!last || is_dir) && text::ascii_lower(component) == "target") return true;
    if (last) return false;
    start = slash + 1;
  }
}

// The change set of a Git source, with the paths handed to the analysis in Git's order; paths
// the rebuild never reads are no change to what it analyses.
Result<std::vector<ChangedFile>, std::string> read_git_change_set(const std::string& root, const ChangeSource& source) {
  auto listed =
      source.since ? git_changes::changed_files_since(root, *source.since) : git_changes::worktree_changed_files(root);
  if (!listed.ok()) return listed;
  const workspace_ignore::WorkspaceIgnore ignore = analyze::cargo::load_ignore_quietly(root);
  std::vector<ChangedFile>& files = *listed;
  // remove_if keeps the remaining files in their relative order, so the analysis still sees them
  // as Git listed them.
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const ChangedFile& file) { return outside_the_analysis(ignore, file.path); }),
              files.end());
  return listed;
}

GateCheck check(std::string name, GateState state, std::optional<std::string> detail,
                std::optional<std::string> rerun = std::nullopt) {
  return GateCheck{std::move(name), state, std::move(rerun), std::move(detail)};
}

// Reads the surfaces, tests and test command out of `report`, so these must be filled in before
// the call. The checks are pushed in a fixed order and the verdict is derived from them at the
// end.
GateStatus build_gate(const PreflightReport& report, const staleness::Staleness& stale, bool strict) {
  GateStatus gate;
  gate.strict = strict;
  gate.checks.push_back(check(
      "preflight", GateState::Passed,
      fmt::format("change source: {}, {} changed file(s)", report.change_source, report.changed_file_statuses.size())));

  // Stale data blocks just under `strict`; otherwise it is a warning. The command to refresh it is
  // attached in both of these cases and left out when nothing is stale.
  const GateState stale_state = !stale.is_stale ? GateState::Passed : (strict ? GateState::Failed : GateState::Warning);
  gate.checks.push_back(check("staleness", stale_state,
                              fmt::format("{} modified, {} deleted, {} unindexed", stale.modified.total,
                                          stale.deleted.total, stale.unrepresented.total),
                              stale.is_stale ? std::optional<std::string>(stale.recommended_command) : std::nullopt));

  // The total counts the surfaces before the cap, so a small limit does not lower the number in
  // the gate. This check informs and passes whatever the numbers are.
  const uint64_t surfaces = report.affected_public_surfaces ? report.affected_public_surfaces->total : 0;
  gate.checks.push_back(
      check("affected_surfaces", GateState::Passed,
            fmt::format("{} contract(s), {} public surface(s) affected", report.affected_contracts.total, surfaces)));

  const uint64_t tests = report.affected_tests.total;
  // Skipped counts neither as a warning nor as blocking. Passed means that a focused command for
  // the tests is known and handed over as the rerun command; no test is run here.
  if (tests == 0)
    gate.checks.push_back(check("affected_tests", GateState::Skipped, "no affected tests"));
  else if (!report.cargo_test_command)
    gate.checks.push_back(
        check("affected_tests", GateState::Warning, "affected tests known but no focused command available"));
  else
    gate.checks.push_back(check("affected_tests", GateState::Passed, fmt::format("{} affected test(s)", tests),
                                report.cargo_test_command));

  // The sole increment, reached through the gate alone, which is what makes the counter show
  // whether a report ran the check.
  g_contract_check_runs.fetch_add(1, std::memory_order_relaxed);
  const budgets::ContractCheckReport contracts = budgets::contract_check(strict);
  // Findings fail the gate with or without `strict`; the flag just changes how the contract check
  // itself is run.
  gate.checks.push_back(check("contract_check", contracts.clean ? GateState::Passed : GateState::Failed,
                              fmt::format("{} finding(s)", contracts.findings.size()),
                              std::string(kContractCheckRerun)));

  // One failure outweighs any number of warnings. Stale data plus tests without a command gives 0
  // blocking and 2 warnings, so Warning; the same under `strict` gives 1 blocking and 1 warning,
  // so Failed.
  for (const GateCheck& c : gate.checks) {
    if (c.state == GateState::Failed) ++gate.blocking_findings;
    if (c.state == GateState::Warning) ++gate.warnings;
  }
  gate.state = gate.blocking_findings > 0 ? GateState::Failed
               : gate.warnings > 0        ? GateState::Warning
                                          : GateState::Passed;
  return gate;
}

}  // namespace

// Both kinds of source end with `changed` and a report from the impact analysis; surfaces,
// staleness and the gate are then added in the same way for either.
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
    // A Git failure ends the build here, before the staleness check, so no stale-data warning is
    // printed for it.
    if (!listed.ok()) return Err(std::move(listed.error()));
    changed = std::move(*listed);
    std::vector<std::string> analysed;
    // Files marked as not included are kept from the impact analysis but remain in `changed`, and
    // so still appear among the statuses and in the surface lookup.
    for (const ChangedFile& file : changed)
      if (file.included_in_analysis) analysed.push_back(file.path);
    report = graph::impact::analyze_changed_files(graph, analysed, limit);
    // The analysis was given bare paths and knows neither the Git source nor the statuses, so both
    // are replaced here.
    report.change_source = source.since ? "since" : "worktree";
    report.changed_file_statuses.clear();
    report.changed_file_statuses.reserve(changed.size());
    for (const ChangedFile& file : changed)
      report.changed_file_statuses.push_back(git_changes::changed_file_to_json(file));
  }

  std::vector<PublicSurface> surfaces = platform::public_surface::affected_public_surfaces(graph, changed);
  // Decided from the full list, ahead of the cap, so that the advice does not vary with `limit`.
  report.next_recommended_action = task_brief::scope_class_for_surfaces(surfaces);
  LimitedList<json::Value> kept;
  kept.total = surfaces.size();
  // At least one surface is kept: with limit 0 and 3 surfaces, total is 3 and shown is 1.
  const std::size_t cap = std::max<uint64_t>(limit, 1);
  for (std::size_t i = 0; i < surfaces.size() && i < cap; ++i)
    kept.items.push_back(platform::public_surface::public_surface_to_json_value(surfaces[i]));
  kept.shown = kept.items.size();
  report.affected_public_surfaces = std::move(kept);

  const staleness::Staleness stale = staleness::check_staleness(root, static_cast<std::size_t>(limit));
  report.staleness = staleness::staleness_to_json_value(stale);
  staleness::print_stale_warning(stale, no_stale_warning, err);

  // Comes last because the gate reads fields set above and takes the same staleness result that
  // the report and the warning used.
  if (gate) report.gate_status = build_gate(report, stale, strict);
  return report;
}

uint64_t preflight_contract_check_runs() { return g_contract_check_runs.load(std::memory_order_relaxed); }

}  // namespace vellix::commands
