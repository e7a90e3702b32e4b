// manage::layers — the verbs of the layer registry, the workspace's crates and the dependency
// depths of `init --from-current-graph` (see layers.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/checks/layers.hpp"
#include "vellix_core/checks/manage/layers.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::layers {

namespace fs = std::filesystem;
using registry_io::ManagedSurface;
using registry_io::RegistryCheckReport;
using registry_io::RegistryCheckState;
using registry_io::RegistryWritePreview;

// The special members are defaulted here, where registry_io.hpp is included, because destroying or
// moving the owned `preview` pointer needs the full definition of RegistryWritePreview.
LayerSyncOutcome::LayerSyncOutcome() = default;
LayerSyncOutcome::LayerSyncOutcome(LayerSyncOutcome&&) noexcept = default;
LayerSyncOutcome& LayerSyncOutcome::operator=(LayerSyncOutcome&&) noexcept = default;
LayerSyncOutcome::~LayerSyncOutcome() = default;

namespace {

using Saved = Result<RegistryWritePreview, std::string>;

// The first layer of the name, in list order.
LayerSpec* find_layer(std::vector<LayerSpec>& layers, std::string_view name) {
  // The result points into the vector, so it stays good only until a layer is added or erased;
  // edits to the lists inside a layer do not disturb it.
  const auto it = std::find_if(layers.begin(), layers.end(), [&](const LayerSpec& l) { return l.name == name; });
  return it == layers.end() ? nullptr : &*it;
}

// Removes every entry equal to `text`; true when one was removed.
bool erase_all(std::vector<std::string>& list, std::string_view text) { return std::erase(list, text) > 0; }

// Loads the list, lets `change` test its preconditions and edit it, and saves it, all under the
// registry write lock.
template <class Change>
Saved edit_and_save(const fs::path& root, bool dry_run, Change&& change) {
  // Each verb puts its checks inside `change`, so they judge the list loaded under the lock and
  // not an earlier copy. The list reaches the save step by value and is moved on from there.
  return registry_io::edit_registry_locked(root, dry_run, load_layer_registry, change,
                                           [](const fs::path& r, std::vector<LayerSpec> layers, bool dry) {
                                             return save_layer_registry(r, std::move(layers), dry);
                                           });
}

// The text before the first "_" or "-" (all of it when there is neither).
std::string crate_prefix(const std::string& name) { return name.substr(0, name.find_first_of("_-")); }

// Groups the crates by prefix and hands the groups over with the list of prefixes. For core_a,
// core-b and cli the groups are core with two crates and cli with one. A name that starts with "_"
// or "-" falls under the empty prefix.
std::vector<LayerSpec> prefix_layers(const std::vector<std::string>& crates) {
  CratesByPrefix groups;
  for (const std::string& c : crates) groups[crate_prefix(c)].push_back(c);
  std::vector<std::string> prefixes;
  // Prefixes are copied out first, because `groups` is moved into the call below.
  for (const auto& [prefix, names] : groups) prefixes.push_back(prefix);
  return layer_specs_from_prefixes(std::move(groups), prefixes, 0);
}

// Puts each crate at the level of its longest dependency chain: if app depends on core and core on
// base, then base gets level 0, core 1 and app 2.
std::vector<LayerSpec> graph_layers(const std::vector<std::string>& crates, const graph::EntityGraph& graph) {
  DependencyMap dependencies;
  // Seeding an empty set per crate keeps crates without dependencies in the result, at level 0,
  // and makes the key set the test for what belongs to the workspace.
  for (const std::string& c : crates) dependencies.emplace(c, std::set<std::string>{});
  for (graph::EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    const graph::EntityGraph::EdgeView edge = graph.edge(e);
    if (edge.kind != graph::model::RelationKind::CrateDependsOn) continue;
    const auto from = dependencies.find(graph::layers::crate_name_of(graph.entity(edge.source).id));
    const std::string_view to = graph::layers::crate_name_of(graph.entity(edge.target).id);
    // Both ends must be workspace crates, so an edge to an outside library adds no depth. The set
    // folds repeated edges into one.
    if (from != dependencies.end() && dependencies.contains(to)) from->second.emplace(to);
  }
  // The memo is shared by the whole loop, so a depth found while walking one crate is reused for
  // the next; the visiting set belongs to a single walk.
  DepthMemo memo;
  CratesByLevel levels;
  for (const auto& [crate, deps] : dependencies) {
    VisitingSet visiting;
    levels[static_cast<int64_t>(dependency_depth(crate, dependencies, memo, visiting))].push_back(crate);
  }
  return layer_specs_from_levels(levels, layer_names_by_level(levels));
}

}  // namespace

Saved init_layers(const fs::path& root, const LayerInitStrategy& strategy, bool dry_run) {
  return edit_and_save(root, dry_run, [&](std::vector<LayerSpec>& layers) -> Status<std::string> {
    // Init only fills an empty registry, so a layer list that already exists is not overwritten.
    if (!layers.empty())
      return Err(std::string(
          "layer registry already declares entries \u2014 edit them with `layers add/move/allow`, not `init`"));
    const std::vector<std::string> crates = workspace_crate_names(root);
    if (crates.empty()) return Err(std::string("no workspace crates discovered to assign to layers"));
    // The last branch takes the strategy to be FromCurrentGraph and dereferences its graph, so
    // that pointer must be set. A new strategy needs its own branch, or std::get throws.
    if (const auto* single = std::get_if<SingleLayer>(&strategy))
      layers.push_back(LayerSpec{single->name, 0, crates, {}});
    else if (std::holds_alternative<FromCratePrefixes>(strategy))
      layers = prefix_layers(crates);
    else
      layers = graph_layers(crates, *std::get<FromCurrentGraph>(strategy).graph);
    return ok_unit();
  });
}

Saved add_layer(const fs::path& root, const std::string& name, int64_t level, const std::vector<std::string>& crates,
                bool dry_run) {
  return edit_and_save(root, dry_run, [&](std::vector<LayerSpec>& layers) -> Status<std::string> {
    if (find_layer(layers, name) != nullptr) return Err(fmt::format("layer `{}` already exists", name));
    layers.push_back(LayerSpec{name, level, crates, {}});
    return ok_unit();
  });
}

Saved move_crate(const fs::path& root, const std::string& crate_name, const std::string& layer, bool dry_run) {
  return edit_and_save(root, dry_run, [&](std::vector<LayerSpec>& layers) -> Status<std::string> {
    // The target is looked up before anything is removed, so an unknown layer leaves the list
    // unedited.
    LayerSpec* target = find_layer(layers, layer);
    if (target == nullptr) return Err(fmt::format("target layer `{}` does not exist", layer));
    // The crate is taken out of all layers, the target included, and then appended once. It
    // therefore ends up listed exactly once, even if it was listed twice, was already in the
    // target or had no layer.
    for (LayerSpec& l : layers) erase_all(l.crates, crate_name);
    target->crates.push_back(crate_name);
    return ok_unit();
  });
}

Saved allow_dependency(const fs::path& root, const std::string& layer, const std::string& depends_on, bool dry_run) {
  return edit_and_save(root, dry_run, [&](std::vector<LayerSpec>& layers) -> Status<std::string> {
    // The dependency is tested first, so when both names are unknown the error names `depends_on`.
    if (find_layer(layers, depends_on) == nullptr)
      return Err(fmt::format("dependency layer `{}` does not exist", depends_on));
    LayerSpec* source = find_layer(layers, layer);
    if (source == nullptr) return Err(fmt::format("layer `{}` does not exist", layer));
    source->allowed_deps.push_back(depends_on);
    return ok_unit();
  });
}

Saved disallow_dependency(const fs::path& root, const std::string& layer, const std::string& depends_on, bool dry_run) {
  return edit_and_save(root, dry_run, [&](std::vector<LayerSpec>& layers) -> Status<std::string> {
    LayerSpec* source = find_layer(layers, layer);
    if (source == nullptr) return Err(fmt::format("layer `{}` does not exist", layer));
    // Only the entry itself must exist; `depends_on` need not be a layer, so a leftover name can
    // still be removed.
    if (!erase_all(source->allowed_deps, depends_on))
      return Err(fmt::format("layer `{}` does not declare a dependency on `{}`", layer, depends_on));
    return ok_unit();
  });
}

Saved unassign_crate(const fs::path& root, const std::string& crate_name, bool dry_run) {
  return edit_and_save(root, dry_run, [&](std::vector<LayerSpec>& layers) -> Status<std::string> {
    bool removed = false;
    // erase_all must stand to the left of `||`: the other way round, the first hit would
    // short-circuit the call and leave the crate in later layers.
    for (LayerSpec& l : layers) removed = erase_all(l.crates, crate_name) || removed;
    if (!removed) return Err(fmt::format("crate `{}` is not assigned to any layer", crate_name));
    return ok_unit();
  });
}

Saved remove_layer(const fs::path& root, const std::string& layer, bool force, bool dry_run) {
  return edit_and_save(root, dry_run, [&](std::vector<LayerSpec>& layers) -> Status<std::string> {
    LayerSpec* found = find_layer(layers, layer);
    if (found == nullptr) return Err(fmt::format("layer `{}` does not exist", layer));
    // With `force` the layer goes together with its crate list, which leaves those crates without
    // this assignment.
    if (!force && !found->crates.empty())
      return Err(fmt::format("layer `{}` still has {} crate(s) assigned; `unassign` them first or pass --force", layer,
                             found->crates.size()));
    // Turns the pointer into an index for erase, so a layer found at position 2 becomes begin() +
    // 2. `found` must not be used afterwards, since the later elements have shifted.
    layers.erase(layers.begin() + (found - layers.data()));
    // Drops the removed name from the other layers' allowed dependencies, so none of them keeps
    // permitting a layer that is gone.
    for (LayerSpec& l : layers) erase_all(l.allowed_deps, layer);
    return ok_unit();
  });
}

Result<LayerSyncOutcome, std::string> sync_unassigned_crates(const fs::path& root,
                                                             const std::optional<std::string>& fallback, bool dry_run) {
  // This first look runs outside edit_and_save and decides whether there is anything to do. When
  // no crate is unassigned, the default outcome is returned and the fallback name is not even
  // looked up.
  auto unassigned = unassigned_workspace_crates(root);
  if (!unassigned.ok()) return Err(std::move(unassigned).error());
  LayerSyncOutcome outcome;
  if (unassigned->empty()) return outcome;
  // Without a fallback layer nothing is written; the crates are only handed back as a suggestion.
  if (!fallback) {
    outcome.kind = LayerSyncOutcome::Kind::Suggested;
    outcome.unassigned = std::move(unassigned).value();
    return outcome;
  }
  // Under the lock the list is loaded again; the crates still unassigned in it are the ones added,
  // so a crate another writer placed in the meantime is not claimed twice.
  auto saved = edit_and_save(root, dry_run, [&](std::vector<LayerSpec>& layers) -> Status<std::string> {
    LayerSpec* target = find_layer(layers, *fallback);
    if (target == nullptr) return Err(fmt::format("fallback layer `{}` does not exist", *fallback));
    // The views refer to strings held in `layers`. New names are gathered in `added` first,
    // because inserting into `target->crates` during the scan could move strings that the set
    // still refers to.
    std::unordered_set<std::string_view> assigned;
    for (const LayerSpec& l : layers) assigned.insert(l.crates.begin(), l.crates.end());
    std::vector<std::string> added;
    for (const std::string& c : workspace_crate_names(root))
      if (!assigned.contains(c)) added.push_back(c);
    target->crates.insert(target->crates.end(), added.begin(), added.end());
    return ok_unit();
  });
  if (!saved.ok()) return Err(std::move(saved).error());
  outcome.kind = LayerSyncOutcome::Kind::Written;
  outcome.preview = std::make_unique<RegistryWritePreview>(std::move(saved).value());
  return outcome;
}

RegistryCheckReport check_layer_registry(const fs::path& root, const graph::EntityGraph& graph) {
  RegistryCheckReport report;
  report.surface = std::string(registry_io::surface_registry_name(ManagedSurface::Layers));
  report.source = registry_io::locate_registry_source(root, ManagedSurface::Layers);
  auto checked = graph::layers::check_layers(root, graph);
  if (!checked.ok()) {
    report.state = RegistryCheckState::Failed;
    // An error from the check becomes a finding in a failed report, so the caller gets a report in
    // this case too.
    report.findings.push_back(std::move(checked).error());
    report.summary = "layer policy is invalid";
    return report;
  }
  // A skipped check answers with a fresh report, and the fields filled in above are dropped.
  if (checked->skipped) return registry_io::skipped_registry_check_report(ManagedSurface::Layers);
  for (const std::string& c : checked->unassigned_crates)
    report.findings.push_back(fmt::format("crate `{}` is not assigned to any layer", c));
  for (const graph::layers::DuplicateAssignment& d : checked->duplicate_assignments)
    report.findings.push_back(
        fmt::format("crate `{}` assigned to multiple layers: {}", d.crate_name, fmt::join(d.layers, ", ")));
  for (const graph::layers::ForbiddenEdge& f : checked->forbidden_edges)
    report.findings.push_back(
        fmt::format("forbidden dependency {} [{}] -> {} [{}]", f.from_crate, f.from_layer, f.to_crate, f.to_layer));
  for (const std::string& c : checked->unknown_crates)
    report.notes.push_back(fmt::format("layer lists crate `{}` not found in the workspace", c));
  report.summary = fmt::format("{} crate(s) assigned, {} edge(s) checked", checked->total_crates_assigned,
                               checked->total_edges_checked);
  // Findings alone decide the state. Unknown crates go into the notes, so a registry that lists a
  // crate absent from the workspace can still be Ok.
  report.state = report.findings.empty() ? RegistryCheckState::Ok : RegistryCheckState::Failed;
  return report;
}

std::vector<std::string> workspace_crate_names(const fs::path& root) {
  std::vector<std::string> names;
  for (analyze::cargo::WorkspaceCrate& c : analyze::cargo::discover_workspace_crates(root.string()))
    names.push_back(std::move(c.name));
  // std::unique drops only adjacent repeats, so the sort must come first; it also gives callers a
  // stable order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<std::vector<std::string>, std::string> unassigned_workspace_crates(const fs::path& root) {
  auto loaded = load_layer_registry(root);
  if (!loaded.ok()) return Err(std::move(loaded).error());
  std::unordered_set<std::string_view> assigned;
  for (const LayerSpec& l : *loaded) assigned.insert(l.crates.begin(), l.crates.end());
  std::vector<std::string> out;
  // The views in `assigned` point into `loaded`, which outlives this loop. The result keeps the
  // sorted order of the crate names.
  for (std::string& c : workspace_crate_names(root))
    if (!assigned.contains(c)) out.push_back(std::move(c));
  return out;
}

// Walks depth first with its own stack, so a long chain does not deepen the call stack. With app
// depending on base and core, and core on base: base finishes at 0 and lifts app to 1, core then
// reads base from the memo and finishes at 1, and app ends at 2.
uint64_t dependency_depth(const std::string& crate, const DependencyMap& dependencies, DepthMemo& memo,
                          VisitingSet& visiting) {
  // The depth a crate has without walking further, when it has one: memoised, or on the path.
  auto settled = [&](const std::string& c) -> std::optional<uint64_t> {
    if (const auto m = memo.find(c); m != memo.end()) return m->second;
    // A crate already on the path closes a cycle and counts as 0, which ends the walk. For a and b
    // depending on each other, starting at a, b gets 1 and a gets 2; starting at b swaps the
    // numbers.
    if (visiting.contains(c)) return uint64_t{0};
    return std::nullopt;
  };
  // Static, because frames keep iterators into this set after `enter` has returned. A crate
  // without an entry in the map is a leaf of depth 0.
  static const std::set<std::string> kNone;
  // One crate on the current path: where its dependency scan resumes and the greatest depth found
  // so far. The name and iterators point into `dependencies` or the caller's string, so neither
  // may change during the walk.
  struct Frame {
    const std::string* crate;
    std::set<std::string>::const_iterator next;
    std::set<std::string>::const_iterator end;
    uint64_t depth;
  };
  auto enter = [&](std::vector<Frame>& stack, const std::string& c) {
    visiting.insert(c);
    const auto found = dependencies.find(c);
    const std::set<std::string>& deps = found == dependencies.end() ? kNone : found->second;
    stack.push_back(Frame{&c, deps.begin(), deps.end(), 0});
  };
  if (auto known = settled(crate)) return *known;
  std::vector<Frame> stack;
  enter(stack, crate);
  uint64_t result = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next != top.end) {
      // The iterator advances before the dependency is entered, so the scan resumes at the next
      // one when this frame is on top again.
      const std::string& dep = *top.next++;
      if (auto known = settled(dep))
        top.depth = std::max(top.depth, *known + 1);
      else
        enter(stack, dep);
      // `enter` may reallocate the stack and leave `top` dangling, so the loop starts over and
      // fetches it again.
      continue;
    }
    // The depth is copied out and the name used before pop_back destroys the frame. Erasing the
    // crate from `visiting` leaves the caller's set as it was before the walk.
    const uint64_t depth = top.depth;
    visiting.erase(*top.crate);
    memo.insert_or_assign(*top.crate, depth);
    stack.pop_back();
    // The last frame is the crate asked for and gives the result; a finished dependency otherwise
    // lifts its parent to at least one more than its own depth.
    if (stack.empty())
      result = depth;
    else
      stack.back().depth = std::max(stack.back().depth, depth + 1);
  }
  return result;
}

}  // namespace vellix::manage::layers
