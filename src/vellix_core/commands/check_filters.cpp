// commands — the baseline filter, the changed-file restriction and the live finding ids of the
// checks (one file of the commands module; see check_filters.hpp).
#include "vellix_core/commands/check_filters.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "vellix_core/checks/quality/missing_links.hpp"
#include "vellix_core/commands/tag_check.hpp"
#include "vellix_core/features/feature_truth.hpp"
#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::commands {

// The result has three outcomes that callers must keep apart: an error status, an empty optional
// for no restriction, and a set of paths. The set itself may be empty, and then it matches no
// file, so a caller that took it for no restriction would show all findings instead of none.
Result<std::optional<ChangedPaths>, ExitStatus> changed_file_restriction(const std::string& root, bool worktree,
                                                                         const std::optional<std::string>& since,
                                                                         std::string_view command, std::ostream& err) {
  if (worktree && since) {
    err << fmt::format("{}: --worktree and --since are mutually exclusive\n", command);
    return Err(kExitUsage);
  }
  if (!worktree && !since) return std::optional<ChangedPaths>();
  // Dereferencing since is valid here because the two tests above leave exactly one of the flags
  // given: when worktree is false, since holds a value.
  auto changes = worktree ? git_changes::worktree_changed_files(root) : git_changes::changed_files_since(root, *since);
  if (!changes.ok()) {
    err << fmt::format("{}: {}\n", command, changes.error());
    return Err(kExitUsage);
  }
  ChangedPaths paths;
  for (const git_changes::ChangedFile& f : *changes)
    if (f.included_in_analysis) paths.insert(f.path);
  return std::optional(std::move(paths));
}

// An empty optional means that nothing is hidden, while a set holds the ids to hide. --all returns
// before the registry is touched, so it works even when the registry cannot be read.
Result<std::optional<findings_baseline::FindingIds>, ExitStatus> load_findings_baseline_filter(const std::string& root,
                                                                                               bool new_, bool all,
                                                                                               std::string_view command,
                                                                                               std::ostream& err) {
  if (new_ && all) {
    err << fmt::format("{}: --new and --all are mutually exclusive\n", command);
    return Err(kExitUsage);
  }
  if (all) return std::optional<findings_baseline::FindingIds>();
  // Only the default mode looks at the file first. A failed stat, or a path that is a directory,
  // means no filter rather than an error, so a workspace without a baseline runs unfiltered. With
  // --new this test is skipped and the loader deals with a missing file.
  if (!new_) {
    const std::string path =
        manage::registry_io::managed_registry_path(root, findings_baseline::kRegistryName).string();
    auto info = os::stat(path, /*follow_symlinks=*/true);
    if (!info.ok() || info->kind != os::FileKind::File) return std::optional<findings_baseline::FindingIds>();
  }
  // Reached with --new, or by default once the registry is known to be a regular file. From here a
  // load error stops the command, because going on without the filter would bring accepted
  // findings back as if they were new.
  auto accepted = findings_baseline::load_accepted_ids(root);
  if (!accepted.ok()) {
    err << fmt::format("{}: failed to load findings-baseline: {}\n", command, accepted.error());
    return Err(kExitUsage);
  }
  return std::optional(std::move(accepted).value());
}

namespace {

enum class Surface { All, MissingLinks, FeatureTruth, CheckTags };

// Dashes and underscores are dropped wherever they stand and the rest is lowercased, so
// "Missing_Links" becomes "missinglinks" and matches. Empty text leaves an empty key, which
// matches nothing and gives nullopt.
std::optional<Surface> parse_surface(std::string_view text) {
  std::string key;
  for (char c : text)
    if (c != '-' && c != '_') key += text::ascii_lower(c);
  if (key == "all") return Surface::All;
  if (key == "missinglinks") return Surface::MissingLinks;
  if (key == "featuretruth") return Surface::FeatureTruth;
  if (key == "checktags") return Surface::CheckTags;
  return std::nullopt;
}

// Both entry points that test a surface go through here, which keeps their message and status the
// same.
ExitStatus unknown_surface(std::ostream& err) {
  err << "Error: findings-baseline --surface must be one of all, missing-links, feature-truth, check-tags\n";
  return kExitUsage;
}

}  // namespace

// Needs neither a graph nor the workspace, so a caller can reject a bad surface before doing any
// costly work.
Status<ExitStatus> check_finding_surface(std::string_view surface, std::ostream& err) {
  if (!parse_surface(surface)) return Err(unknown_surface(err));
  return ok_unit();
}

Result<findings_baseline::FindingIds, ExitStatus> collect_live_finding_ids(const std::string& root,
                                                                           std::string_view surface,
                                                                           std::ostream& err) {
  // The graph is loaded while the arguments are built, so the surface is tested only after that
  // load.
  return collect_live_finding_ids(root, surface, load_graph_or_empty(root, ".vellix/graph.vx"), err);
}

Result<findings_baseline::FindingIds, ExitStatus> collect_live_finding_ids(const std::string& root,
                                                                           std::string_view surface,
                                                                           const graph::EntityGraph& graph,
                                                                           std::ostream& err) {
  const std::optional<Surface> which = parse_surface(surface);
  if (!which) return Err(unknown_surface(err));
  findings_baseline::FindingIds live;
  if (*which == Surface::All || *which == Surface::MissingLinks) {
    // The largest possible limit and the Low severity keep the list from being cut short. An id
    // left out here would look as if its finding were gone when the baseline is compared with the
    // live ids.
    const auto report = quality::missing_links::find_missing_links(graph, std::numeric_limits<uint64_t>::max(),
                                                                   record_enums::Severity::Low, std::nullopt);
    for (const auto& category : report.categories)
      for (const auto& f : category.findings) live.insert(f.finding_id);
  }
  if (*which == Surface::All || *which == Surface::FeatureTruth) {
    // The temporary report lives through the whole loop because findings is a data member of it.
    // An accessor returning a reference would not extend its life before C++23.
    for (const auto& f : feature_truth::build_feature_truth_report(graph, false).findings) live.insert(f.id);
  }
  if (*which == Surface::All || *which == Surface::CheckTags) {
    auto report = build_check_tags_report(root, graph, err);
    // A failed tag report discards the ids gathered so far. A partial set is not returned, since
    // the caller could not tell it from a complete one.
    if (!report.ok()) return Err(report.error());
    for (const TagFinding& f : report->findings) live.insert(f.id);
  }
  return live;
}

}  // namespace vellix::commands
