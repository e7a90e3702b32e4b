// incremental_manifest — the partial-rebuild plan and the JSON writers (see incremental_manifest.hpp).
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/json/write.hpp"
#include "base/substring_set.hpp"
#include "vellix_core/store/incremental_manifest.hpp"

namespace vellix::incremental_manifest {

namespace r = records::read;

// The return after the switch is reached only by a value outside the four enumerators, which then
// reads as "Reused".
std::string_view partial_rebuild_kind_display_name(PartialRebuildKind kind) {
  switch (kind) {
    case PartialRebuildKind::Reused: return "Reused";
    case PartialRebuildKind::Rebuilt: return "Rebuilt";
    case PartialRebuildKind::Invalidated: return "Invalidated";
    case PartialRebuildKind::Deleted: return "Deleted";
  }
  return "Reused";
}

// The pointer parameter is unnamed and never read; its type alone selects the overload. The table
// is a function-local static, so it is built once, on the first call, and later calls return the
// same object.
const r::Table& record_table(const PartialRebuildSlice*) {
  using R = PartialRebuildSlice;
  static const r::Table t("PartialRebuildSlice", {
                                                     r::required<&R::path, r::Str>("path"),
                                                     r::required<&R::kind, r::Enum<PartialRebuildKind>>("kind"),
                                                     r::required<&R::reason, r::Str>("reason"),
                                                 });
  return t;
}

const r::Table& record_table(const PartialRebuildTotals*) {
  using R = PartialRebuildTotals;
  static const r::Table t("PartialRebuildTotals", {
                                                      r::required<&R::reused, r::U64>("reused"),
                                                      r::required<&R::rebuilt, r::U64>("rebuilt"),
                                                      r::required<&R::invalidated, r::U64>("invalidated"),
                                                      r::required<&R::deleted, r::U64>("deleted"),
                                                  });
  return t;
}

const r::Table& record_table(const PartialRebuildPlan*) {
  using R = PartialRebuildPlan;
  // The slices and totals fields are described as nested records of the two types above, so a
  // field added to either of those needs an entry in its own table.
  static const r::Table t("PartialRebuildPlan",
                          {
                              r::required<&R::schema_version, r::U32>("schema_version"),
                              r::required<&R::slices, r::List<r::Rec<PartialRebuildSlice>>>("slices"),
                              r::required<&R::totals, r::Rec<PartialRebuildTotals>>("totals"),
                              r::required<&R::widened_scope, r::Bool>("widened_scope"),
                          });
  return t;
}

// Reduces a path to its last component without the final extension: "src/store/plan.cpp" gives
// "plan" and "a/x.tar.gz" gives "x.tar". The result is a view into the argument, so the path's
// storage must outlive it.
std::string_view widening_needle(std::string_view path) {
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  size_t end = path.size();
  for (;;) {
    while (end > 0 && is_separator(path[end - 1])) --end;
    if (end == 0) return path;  // empty, or separators and "." only
    size_t start = end;
    while (start > 0 && !is_separator(path[start - 1])) --start;
    std::string_view component = path.substr(start, end - start);
    if (component == ".") {  // "a/." names a
      end = start;
      continue;
    }
    // ".." names no component that can be read off the text, so the whole path serves as the
    // needle.
    if (component == "..") return path;
    size_t dot = component.rfind('.');
    // A dot at index 0 does not start an extension: ".gitignore" stays whole, where cutting there
    // would leave an empty needle.
    return dot == std::string_view::npos || dot == 0 ? component : component.substr(0, dot);
  }
}

// With a null previous, the lookup map stays empty, so every current slice becomes Rebuilt with
// its own reason and there is nothing to delete or invalidate.
PartialRebuildPlan plan_partial_rebuild(const IncrementalManifest& current, const IncrementalManifest* previous) {
  PartialRebuildPlan plan;
  std::unordered_map<std::string_view, const IncrementalSlice*> previous_by_path;
  if (previous) {
    previous_by_path.reserve(previous->slices.size());
    // If a path occurs twice in the previous manifest, the later slice wins the comparison.
    for (const IncrementalSlice& s : previous->slices) previous_by_path[s.path] = &s;
  }

  plan.slices.reserve(current.slices.size());
  // Pushes exactly one entry per current slice, in order, so plan.slices[i] belongs to
  // current.slices[i]. The widening loop relies on this, which is why deleted entries are appended
  // only afterwards.
  for (const IncrementalSlice& s : current.slices) {
    auto it = previous_by_path.find(s.path);
    // Equal content is not enough for reuse: a changed parser or adapter version also forces a
    // rebuild.
    const bool unchanged = it != previous_by_path.end() && it->second->fingerprint == s.fingerprint &&
                           it->second->parser_version == s.parser_version &&
                           it->second->adapter_version == s.adapter_version;
    if (unchanged)
      plan.slices.push_back({s.path, PartialRebuildKind::Reused, "fingerprint_unchanged"});
    else
      plan.slices.push_back({s.path, PartialRebuildKind::Rebuilt, s.reason});
  }
  if (previous) {
    std::unordered_set<std::string_view> current_paths;
    current_paths.reserve(current.slices.size());
    for (const IncrementalSlice& s : current.slices) current_paths.insert(s.path);
    for (const IncrementalSlice& s : previous->slices) {
      if (!current_paths.contains(s.path))
        plan.slices.push_back({s.path, PartialRebuildKind::Deleted, "path_removed_from_workspace"});
    }
  }

  // Widening, one step: the changed set is fixed before any entry becomes invalidated. A slice is
  // invalidated when one of its relation keys contains the needle of one changed path; one
  // automaton over all needles answers that per key in a single pass.
  std::vector<std::string_view> needles;
  for (const PartialRebuildSlice& e : plan.slices) {
    if (e.kind == PartialRebuildKind::Rebuilt || e.kind == PartialRebuildKind::Deleted)
      needles.push_back(widening_needle(e.path));
  }
  // unique drops only adjacent duplicates, hence the sort. "a/plan.cpp" and "b/plan.hpp" both
  // yield "plan" and leave one needle.
  std::sort(needles.begin(), needles.end());
  needles.erase(std::unique(needles.begin(), needles.end()), needles.end());
  if (!needles.empty()) {
    const substring_set::SubstringSet matcher(needles);
    // Bounded by the current slices, so the deleted entries at the tail, which have no current
    // slice, are not indexed.
    for (size_t i = 0; i < current.slices.size(); ++i) {
      PartialRebuildSlice& entry = plan.slices[i];
      // Rebuilt entries keep their original reason.
      if (entry.kind != PartialRebuildKind::Reused) continue;
      const auto& keys = current.slices[i].graph_edges;
      // This is a plain substring test, so the needle "plan" also hits a key containing "planner".
      // It can invalidate more than needed. A slice without keys is never invalidated.
      if (std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return matcher.contains_any(k); })) {
        entry.kind = PartialRebuildKind::Invalidated;
        entry.reason = "dependency_slice_rebuilt";
        plan.widened_scope = true;
      }
    }
  }

  // Counted after widening, since an entry may have moved from Reused to Invalidated; the four
  // totals add up to the number of entries.
  for (const PartialRebuildSlice& e : plan.slices) {
    switch (e.kind) {
      case PartialRebuildKind::Reused: ++plan.totals.reused; break;
      case PartialRebuildKind::Rebuilt: ++plan.totals.rebuilt; break;
      case PartialRebuildKind::Invalidated: ++plan.totals.invalidated; break;
      case PartialRebuildKind::Deleted: ++plan.totals.deleted; break;
    }
  }
  plan.schema_version = 1;
  return plan;
}

std::string write_incremental_manifest_json(const IncrementalManifest& manifest) {
  return json::to_pretty(incremental_manifest_to_json_value(manifest));
}

json::Value partial_rebuild_plan_to_json_value(const PartialRebuildPlan& plan) {
  return r::write_record(r::table_of<PartialRebuildPlan>(), &plan);
}

std::string write_partial_rebuild_plan_json(const PartialRebuildPlan& plan) {
  return json::to_pretty(partial_rebuild_plan_to_json_value(plan));
}

}  // namespace vellix::incremental_manifest
