// commands (check filters): what narrows the findings of the three checks a team may accept
// findings of (`missing-links`, `feature-truth`, `check-tags`) — the findings baseline chosen by
// `--new` / `--all`, the changed-file restriction of `--worktree` / `--since` — and the live
// finding ids of those checks that `findings-baseline` compares the baseline with.
//
// Each check computes its findings first, then resolves the baseline filter, then the
// restriction, and drops findings in one pass. The routines write their messages to `err` and
// give the exit status instead of a value on failure.
#pragma once

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "vellix_core/commands/commands.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/findings_baseline.hpp"

namespace vellix::commands {

using ChangedPaths = std::set<std::string>;

// None without `--worktree` and `--since` (Git is not run); otherwise the paths of the change set
// that analysis includes (deleted files never), exactly as Git reports them. Both flags:
// "{command}: --worktree and --since are mutually exclusive"; a Git failure:
// "{command}: {error}"; both kExitUsage.
Result<std::optional<ChangedPaths>, ExitStatus> changed_file_restriction(const std::string& root, bool worktree,
                                                                         const std::optional<std::string>& since,
                                                                         std::string_view command, std::ostream& err);

// The accepted ids to hide: none for `--all`; the accepted ids for `--new` (empty without a
// registry file); by default the accepted ids only when the registry file exists as a regular
// file. Both flags: "{command}: --new and --all are mutually exclusive"; a registry that does not
// read: "{command}: failed to load findings-baseline: {error}"; both kExitUsage.
Result<std::optional<findings_baseline::FindingIds>, ExitStatus> load_findings_baseline_filter(const std::string& root,
                                                                                               bool new_, bool all,
                                                                                               std::string_view command,
                                                                                               std::ostream& err);

// The ids every included check reports now, over the whole workspace and without any baseline,
// restriction or severity floor. `surface` is matched with "-" and "_" removed and ASCII case
// ignored: all, missing-links, feature-truth or check-tags; any other text writes
// "Error: findings-baseline --surface must be one of all, missing-links, feature-truth, check-tags"
// and gives kExitUsage. The first form reads the workspace's default graph, an empty one when
// none loads.
Result<findings_baseline::FindingIds, ExitStatus> collect_live_finding_ids(const std::string& root,
                                                                           std::string_view surface, std::ostream& err);
// The surface test alone, with the same message and status.
Status<ExitStatus> check_finding_surface(std::string_view surface, std::ostream& err);
Result<findings_baseline::FindingIds, ExitStatus> collect_live_finding_ids(const std::string& root,
                                                                           std::string_view surface,
                                                                           const graph::EntityGraph& graph,
                                                                           std::ostream& err);

}  // namespace vellix::commands
