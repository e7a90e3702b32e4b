// commands (preflight): the pre-commit report of a change set, shared by `preflight`, by
// `change-summary` and by the workflow benchmark.
//
// build_preflight_report turns a change source (an explicit file list, the Git working tree, or the
// Git difference since a reference) into a PreflightReport: the change-impact analysis of the
// files, their Git statuses, the public surfaces they touch with the next recommended action, the
// staleness of the generated data and, on request, a gate of five checks with a verdict.
// render_preflight_text is the report as `preflight` prints it. Changed paths are compared as
// text and never opened; Git runs through git_changes (argv only, no shell).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "base/result.hpp"
#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/preflight_report.hpp"

namespace vellix::commands {

// The report of `source` over `graph` for the workspace `root`. Every list is capped at
// max(limit, 1) entries and keeps its total. The gate is built only when `gate` is set; `strict`
// fails it on stale data and runs the contract check strictly. The stale-data warning goes to
// `err` (unless `no_stale_warning`) before the caller prints anything. A Git reader's error text
// is the error.
Result<PreflightReport, std::string> build_preflight_report(const std::string& root, const graph::EntityGraph& graph,
                                                            const git_changes::ChangeSource& source, uint64_t limit,
                                                            bool gate, bool strict, bool no_stale_warning,
                                                            std::ostream& err);

// How many times build_preflight_report has run the contract check in this process; tests use it
// to see that a report without the gate never runs it.
uint64_t preflight_contract_check_runs();

// The text report, ending with a newline; status lines stop after 50 entries.
std::string render_preflight_text(const PreflightReport& report);
// The note of each analysed path of the report that no entity has, each path once.
std::vector<std::string> unknown_file_notes(const PreflightReport& report);

}  // namespace vellix::commands
