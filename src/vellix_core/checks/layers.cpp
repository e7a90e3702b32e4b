/*
 * Holds a layer policy against the crate dependencies of a graph and turns the outcome into a
 * report. `check_layers` first indexes the policy by crate and by layer name, then sorts graph and
 * policy crates into assigned, unassigned and unknown, and last judges the dependency edges
 * against those indexes. Hash containers do the lookups, so their output is sorted before it is
 * returned. `layer_findings` works from that result alone and needs neither graph nor policy, and
 * the JSON writers take what it builds.
 */
#include "vellix_core/checks/layers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/os/fs.hpp"
#include "vellix_core/graph/reports.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::graph::layers {

namespace r = records::read;
using record_enums::Confidence;

// The category serves twice, as the finding's own field and as the first argument of the
// remediation. `likely_files` is assigned afterwards because `Remediation::make` is not given it.
LayerFinding LayerFinding::make(std::string_view category, std::string_view message, std::string_view example_fix) {
  LayerFinding finding;
  finding.category = std::string(category);
  finding.message = std::string(message);
  finding.remediation_block = Remediation::make(category, example_fix, kLayerRerunCommand, Confidence::High);
  finding.remediation_block.likely_files = {std::string(kLayerRegistryFile)};
  return finding;
}

// The pointer parameter is unnamed and unread; its type alone selects the overload. The table is a
// function-local static, built on the first call, so the returned reference stays valid for later
// callers.
const r::Table& record_table(const LayerFinding*) {
  using R = LayerFinding;
  static const r::Table t("LayerFinding",
                          {
                              r::required<&R::category, r::Str>("category"),
                              r::required<&R::message, r::Str>("message"),
                              r::required<&R::remediation_block, r::Rec<Remediation>>("remediation_block"),
                          });
  return t;
}

const r::Table& record_table(const LayerReport*) {
  using R = LayerReport;
  // The entries do not follow the struct's declaration order: `findings` is the second member but
  // the last entry. Each entry binds through its member pointer, so a new field needs its own
  // pointer and name paired here.
  static const r::Table t("LayerReport", {
                                             r::required<&R::layers_file, r::Str>("layers_file"),
                                             r::required<&R::skipped, r::Bool>("skipped"),
                                             r::required<&R::clean, r::Bool>("clean"),
                                             r::required<&R::total_crates_in_graph, r::U64>("total_crates_in_graph"),
                                             r::required<&R::total_crates_assigned, r::U64>("total_crates_assigned"),
                                             r::required<&R::total_edges_checked, r::U64>("total_edges_checked"),
                                             r::required<&R::findings, r::List<r::Rec<LayerFinding>>>("findings"),
                                         });
  return t;
}

// The result is a view into `id`, so the id's storage must outlive it. One prefix is removed at
// most: "crate::core" gives "core", "core" stays as it is, and "crate::crate::a" gives "crate::a".
std::string_view crate_name_of(std::string_view id) {
  constexpr std::string_view kCratePrefix = "crate::";
  return id.starts_with(kCratePrefix) ? id.substr(kCratePrefix.size()) : id;
}

// Being a set, this merges nodes whose ids reduce to one name: crate nodes "crate::a" and "a"
// count once. The totals taken from it therefore count names, not nodes.
std::unordered_set<std::string> collect_graph_crate_names(std::span<const model::Entity> nodes) {
  std::unordered_set<std::string> names;
  for (const model::Entity& e : nodes)
    if (e.kind == model::EntityKind::Crate) names.emplace(crate_name_of(e.id));
  return names;
}

Result<LayerCheckResult, std::string> check_layers(const std::filesystem::path& workspace_root,
                                                   const EntityGraph& graph, const LayerPolicyLoader& load) {
  const std::filesystem::path managed = manage::registry_io::managed_registry_path(workspace_root, "layers");
  const std::filesystem::path legacy = workspace_root / "vellix.toml";
  // Tested before the load, and used only for the file name shown and the skip reason. Which
  // policy is checked is decided by `load` alone.
  const bool managed_exists = os::exists(managed.string());
  LayerCheckResult result;
  result.layers_file = manage::registry_io::display_registry_path(managed_exists ? managed : legacy);

  auto loaded = load(workspace_root);
  if (!loaded.ok()) return Err(std::move(loaded).error());
  const std::vector<LayerSpec>& layers = *loaded;
  // Returning here leaves the three totals at 0, since the graph has not been looked at yet.
  if (layers.empty()) {
    result.skipped = true;
    // Either file being present is enough for the "no entries" reason; "not configured" needs both
    // to be absent. The legacy path is tested only when the managed file does not exist.
    result.skipped_reason =
        std::string(managed_exists || os::exists(legacy.string()) ? kEmptyPolicyReason : kNoPolicyReason);
    return result;
  }

  // Claims: the first layer to name a crate keeps it; every later claim makes it a duplicate.
  // The keys view the loaded names, which outlive every lookup below.
  std::unordered_map<std::string_view, size_t> claims;
  std::unordered_map<std::string_view, std::vector<std::string>> duplicates;
  for (size_t i = 0; i < layers.size(); ++i) {
    for (const std::string& crate : layers[i].crates) {
      // `emplace` leaves an existing entry alone, so on a repeat `it` still points to the first
      // claimant.
      const auto [it, first] = claims.emplace(crate, i);
      if (first) continue;
      std::vector<std::string>& list = duplicates[crate];
      // The first claimant is added only when a second one turns up. If layers A, B and C all list
      // crate x, B's claim makes the list [A, B] and C's extends it to [A, B, C]. This relies on
      // each layer's crates having no repeats, or a layer would be listed as sharing a crate with
      // itself.
      if (list.empty()) list.push_back(layers[it->second].name);
      list.push_back(layers[i].name);
    }
  }
  // Where two layers share a name, the later index replaces the earlier one, so `allowed_deps`
  // resolves to the last of them.
  std::unordered_map<std::string_view, size_t> by_name;
  for (size_t i = 0; i < layers.size(); ++i) by_name.insert_or_assign(layers[i].name, i);
  // Each layer's allowed targets as sorted indices: memory by the policy's size, not its square.
  std::vector<std::vector<size_t>> allowed(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    for (const std::string& dep : layers[i].allowed_deps) {
      const auto found = by_name.find(dep);
      // One unknown name fails the whole check before a crate or edge is examined, even if no edge
      // would ever need that entry.
      if (found == by_name.end())
        return Err(fmt::format("layer '{}' references unknown layer '{}' in allowed_deps", layers[i].name, dep));
      allowed[i].push_back(found->second);
    }
    // The names arrive in byte order but the indices follow the layer list, so they need their own
    // sort for the binary search below. With "ui" at index 0 and "app" at index 1, the list [app,
    // ui] becomes [1, 0] and is sorted to [0, 1].
    std::sort(allowed[i].begin(), allowed[i].end());
  }

  const std::unordered_set<std::string> graph_crates = collect_graph_crate_names(graph.entities());
  for (const std::string& crate : graph_crates)
    if (!claims.contains(crate)) result.unassigned_crates.push_back(crate);
  // Each claimed crate appears once here however many layers list it, so assigned plus unassigned
  // equals the graph's crate count. Graph {a, b, c} against policy {a, b, z} gives 2 assigned, c
  // unassigned and z unknown.
  for (const auto& [crate, layer] : claims) {
    if (graph_crates.contains(std::string(crate)))
      ++result.total_crates_assigned;
    else
      result.unknown_crates.emplace_back(crate);
  }
  // Both lists were filled in hash order, which is unspecified; sorting makes equal inputs give
  // equal results.
  std::sort(result.unassigned_crates.begin(), result.unassigned_crates.end());
  std::sort(result.unknown_crates.begin(), result.unknown_crates.end());

  for (EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    const EntityGraph::EdgeView edge = graph.edge(e);
    if (edge.kind != model::RelationKind::CrateDependsOn) continue;
    const std::string_view from = crate_name_of(graph.entity(edge.source).id);
    const std::string_view to = crate_name_of(graph.entity(edge.target).id);
    const auto source = claims.find(from);
    const auto target = claims.find(to);
    // An edge with an unclaimed end cannot be judged. A crate node without a layer is already in
    // `unassigned_crates`, so it is not reported again through its edges.
    if (source == claims.end() || target == claims.end()) continue;
    // Counted before the same-layer test, so edges inside one layer are part of the total.
    ++result.total_edges_checked;
    const size_t s = source->second, t = target->second;
    // A layer may depend on itself without listing its own name.
    if (s == t) continue;
    // The level outranks the allowed list. From a level 0 layer to a level 1 layer the edge is
    // forbidden even if the target is listed; between two layers of level 1 it passes only if
    // listed.
    const bool upward = layers[t].level > layers[s].level;
    if (!upward && std::binary_search(allowed[s].begin(), allowed[s].end(), t)) continue;
    result.forbidden_edges.push_back(
        ForbiddenEdge{std::string(from), layers[s].name, std::string(to), layers[t].name, upward});
  }
  // Only the crate names are compared, so parallel edges between the same two crates stay as
  // separate entries in graph order.
  std::stable_sort(result.forbidden_edges.begin(), result.forbidden_edges.end(),
                   [](const ForbiddenEdge& a, const ForbiddenEdge& b) {
                     return std::tie(a.from_crate, a.to_crate) < std::tie(b.from_crate, b.to_crate);
                   });
  // The lists are moved out, so `duplicates` must not be read after this loop.
  for (auto& [crate, list] : duplicates)
    result.duplicate_assignments.push_back(DuplicateAssignment{std::string(crate), std::move(list)});
  std::sort(result.duplicate_assignments.begin(), result.duplicate_assignments.end(),
            [](const DuplicateAssignment& a, const DuplicateAssignment& b) { return a.crate_name < b.crate_name; });

  // Set only on this path; a skipped result keeps 0.
  result.total_crates_in_graph = graph_crates.size();
  return result;
}

Result<LayerCheckResult, std::string> check_layers(const std::filesystem::path& workspace_root,
                                                   const EntityGraph& graph) {
  return check_layers(workspace_root, graph, &manage::layers::load_layer_registry);
}

// Each entry of the four lists becomes exactly one finding, so 2 unassigned crates and 1 forbidden
// edge give 3 findings. `skipped_reason` is not carried over; the report keeps only the flag.
LayerReport layer_findings(const LayerCheckResult& result) {
  LayerReport report;
  report.layers_file = result.layers_file;
  report.total_crates_in_graph = result.total_crates_in_graph;
  report.total_crates_assigned = result.total_crates_assigned;
  report.total_edges_checked = result.total_edges_checked;
  report.skipped = result.skipped;
  // Must test every list that produces findings below; a new group left out here would yield a
  // report that is clean yet has findings.
  report.clean = result.skipped || (result.unassigned_crates.empty() && result.unknown_crates.empty() &&
                                    result.duplicate_assignments.empty() && result.forbidden_edges.empty());
  for (const std::string& crate : result.unassigned_crates)
    report.findings.push_back(LayerFinding::make(
        "unassigned_crate", fmt::format("crate `{}` is in the graph but unassigned to any layer", crate),
        "Assign the crate to a layer in the managed layer registry (`vellix layers ...`)."));
  for (const std::string& crate : result.unknown_crates)
    report.findings.push_back(LayerFinding::make("unknown_crate",
                                                 fmt::format("layer policy references unknown crate `{}`", crate),
                                                 "Remove the stale crate from the layer policy or restore the crate."));
  for (const DuplicateAssignment& d : result.duplicate_assignments)
    report.findings.push_back(LayerFinding::make("duplicate_assignment",
                                                 fmt::format("crate `{}` is assigned to multiple layers: {}",
                                                             d.crate_name, manage::invariants::debug_list(d.layers)),
                                                 "Assign the crate to exactly one layer."));
  // The message gives one cause per edge. An upward edge is described by its level even when the
  // target is also missing from `allowed_deps`.
  for (const ForbiddenEdge& f : result.forbidden_edges)
    report.findings.push_back(LayerFinding::make(
        "forbidden_edge",
        fmt::format("{} ({}) -> {} ({}): {}", f.from_crate, f.from_layer, f.to_crate, f.to_layer,
                    f.upward ? "edge points to a higher-level layer" : "target layer not in allowed_deps"),
        "Remove the disallowed dependency, or add the target layer to the source layer's allowed_deps."));
  return report;
}

std::string write_layer_report_json(const LayerReport& report) { return reports::to_pretty_json(report); }

std::string write_layer_finding_json(const LayerFinding& finding) { return reports::to_pretty_json(finding); }

}  // namespace vellix::graph::layers
