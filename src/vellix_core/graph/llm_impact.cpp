// llm (impact header) — the blast-radius accumulator, the entity summary and explicit changed-file
// records that the change-impact analysis and the context pack share (see llm_impact.hpp).
#include "vellix_core/graph/llm_impact.hpp"

#include <algorithm>
#include <iterator>

namespace vellix::llm {

namespace {

using graph::model::EntityKind;
using graph::query::ImpactPath;

bool same_place(const ImpactPath& a, const ImpactPath& b) {
  return a.category == b.category && a.distance == b.distance && a.entity_id == b.entity_id;
}

// Every report's list is sorted already; a list that is not (built by hand, say) is sorted stably
// first, so the merge below still gives the order of one stable sort.
void make_sorted(std::vector<ImpactPath>& run) {
  if (!std::is_sorted(run.begin(), run.end(), graph::query::impact_order))
    std::stable_sort(run.begin(), run.end(), graph::query::impact_order);
}

// Sorted runs merged pairwise, neighbours first (an earlier run's path goes first among equals),
// then every path equal in category, distance and id to the one before it dropped: the result of
// one stable sort of all runs end to end, in time of the paths times the log of the runs.
std::vector<ImpactPath> merge_runs(std::vector<std::vector<ImpactPath>> runs) {
  if (runs.empty()) return {};
  while (runs.size() > 1) {
    std::vector<std::vector<ImpactPath>> next;
    next.reserve((runs.size() + 1) / 2);
    for (std::size_t i = 0; i + 1 < runs.size(); i += 2) {
      std::vector<ImpactPath> merged;
      merged.reserve(runs[i].size() + runs[i + 1].size());
      std::merge(std::make_move_iterator(runs[i].begin()), std::make_move_iterator(runs[i].end()),
                 std::make_move_iterator(runs[i + 1].begin()), std::make_move_iterator(runs[i + 1].end()),
                 std::back_inserter(merged), graph::query::impact_order);
      next.push_back(std::move(merged));
    }
    if (runs.size() % 2 == 1) next.push_back(std::move(runs.back()));
    runs = std::move(next);
  }
  std::vector<ImpactPath> out = std::move(runs.front());
  out.erase(std::unique(out.begin(), out.end(), same_place), out.end());
  return out;
}

void add_all(std::set<std::string>& set, const std::vector<std::string_view>& ids) {
  // The report's lists are sorted, so each insertion lands at the end hint or close to it.
  for (const std::string_view id : ids) set.emplace_hint(set.end(), id);
}

void merge_sets(ImpactAccumulator& acc, const graph::query::BlastRadiusReport& report) {
  add_all(acc.affected_crates, report.affected_crates);
  add_all(acc.affected_tests, report.affected_tests);
  add_all(acc.affected_endpoints, report.affected_endpoints);
  for (const auto& [kind, ids] : report.affected_by_kind) {
    switch (kind) {
      case EntityKind::Feature: add_all(acc.affected_features, ids); break;
      case EntityKind::DesignDoc:
      case EntityKind::DocSection: add_all(acc.affected_docs, ids); break;
      case EntityKind::FrontendSurface:
      case EntityKind::ConfigKey:
      case EntityKind::CliCommand:
      case EntityKind::EnvVar: add_all(acc.affected_interfaces, ids); break;
      default: break;  // endpoints come through affected_endpoints; other kinds are not collected
    }
  }
}

}  // namespace

EntitySummary context_entity_from_entity(const graph::model::Entity& entity) {
  return EntitySummary{entity.id, entity.kind, entity.file_path, entity.line, entity.description};
}

void merge_blast_radius(ImpactAccumulator& acc, const graph::query::BlastRadiusReport& report) {
  merge_sets(acc, report);
  if (report.impact_paths.empty()) return;
  std::vector<std::vector<ImpactPath>> runs(2);
  runs[0] = std::move(acc.impact_paths);
  runs[1] = report.impact_paths;
  for (auto& run : runs) make_sorted(run);
  acc.impact_paths = merge_runs(std::move(runs));
}

void merge_blast_radii(ImpactAccumulator& acc, std::vector<graph::query::BlastRadiusReport> reports) {
  std::vector<std::vector<ImpactPath>> runs;
  runs.reserve(reports.size() + 1);
  runs.push_back(std::move(acc.impact_paths));
  for (graph::query::BlastRadiusReport& report : reports) {
    merge_sets(acc, report);
    runs.push_back(std::move(report.impact_paths));
  }
  for (auto& run : runs) make_sorted(run);
  acc.impact_paths = merge_runs(std::move(runs));
}

git_changes::ChangedFile explicit_changed_file(std::string_view path) {
  git_changes::ChangedFile file;
  file.path = std::string(path);
  file.status = git_changes::ChangeStatus::Modified;
  file.old_path = std::nullopt;
  file.included_in_analysis = true;
  file.reason = "explicit_files";
  return file;
}

}  // namespace vellix::llm
