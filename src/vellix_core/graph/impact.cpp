#include "vellix_core/graph/impact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/json/read.hpp"
#include "base/text.hpp"
#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/graph/llm_impact.hpp"
#include "vellix_core/graph/quality.hpp"

namespace vellix::graph::impact {

namespace {

bool is_plain_shell_word(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return text::is_ascii_alphanumeric(c) || c == '_' || c == ':' || c == '.' || c == '/' || c == '-';
  });
}

constexpr std::string_view kCargoTestPrefix = "cargo test --workspace -- ";

// The id's text after its last "::" (the whole id without one), as one shell word.
void append_test_name(std::string& out, std::string_view test_id) {
  const std::size_t sep = test_id.rfind("::");
  const std::string_view name = sep == std::string_view::npos ? test_id : test_id.substr(sep + 2);
  if (is_plain_shell_word(name))
    out += name;
  else
    out += text::shell_single_quote(name);
}

using model::Visibility;
using query::ImpactCategory;
using query::ImpactPath;
using query::ImpactStep;
using reports::SelectionKind;

reports::TestRationale rationale(std::string reason, record_enums::Confidence confidence, SelectionKind kind) {
  reports::TestRationale r;
  r.reason = std::move(reason);
  r.confidence = confidence;
  r.selection_kind = kind;
  return r;
}

bool passes_surface(const EntityGraph& graph, const std::vector<ImpactStep>& steps) {
  const auto is_surface = [&](const std::string& id) {
    const Entity* e = graph.find_entity(id);
    return e != nullptr && is_surface_kind(e->kind);
  };
  return std::any_of(steps.begin(), steps.end(),
                     [&](const ImpactStep& step) { return is_surface(step.from) || is_surface(step.to); });
}

// A path that reaches a test through the test module its changed module declares: one
// ModuleContains step from the changed module to that module, whose far end is not the test (a
// step of the impact walk always ends at the entity it reaches).
bool through_test_module(std::string_view test_id, const std::vector<ImpactStep>& steps) {
  return steps.size() == 1 && steps.front().relation == RelationKind::ModuleContains && steps.front().to != test_id &&
         steps.front().from != test_id;
}

// Whether a module is test code: it holds a test directly and declares no item visible outside
// itself. `#[cfg(test)] mod tests;` bodies are such modules (helpers and imports stay private),
// while a module with a `pub` item is an API that merely also holds tests. Trait impls and
// modules are left out of the look: the analysis records no declared visibility for them.
bool is_test_module(const EntityGraph& graph, NodeIndex module) {
  bool holds_test = false;
  for (const EdgeIndex edge : graph.outgoing(module)) {
    const auto view = graph.edge(edge);
    if (view.kind != RelationKind::ModuleContains) continue;
    const Entity& item = graph.entity(view.target);
    if (item.kind == EntityKind::TestFunction)
      holds_test = true;
    else if (item.kind != EntityKind::Module && item.kind != EntityKind::TraitImpl &&
             item.visibility != Visibility::Private)
      return false;
  }
  return holds_test;
}

// The entities a path reaches, from the changed entity out to the test: walking back from the
// test, each step's other end is the entity before it (a step walked against its direction
// reaches its `from`).
std::vector<std::string> reached_entities(std::string_view test_id, const std::vector<ImpactStep>& steps) {
  std::vector<std::string> out(steps.size() + 1);
  out[steps.size()] = std::string(test_id);
  for (std::size_t i = steps.size(); i > 0; --i) {
    const ImpactStep& step = steps[i - 1];
    out[i - 1] = step.from == out[i] ? step.to : step.from;
  }
  return out;
}

template <typename T>
std::vector<T> first(const std::set<T>& set, std::size_t limit) {
  std::vector<T> out;
  out.reserve(std::min(limit, set.size()));
  for (const T& item : set) {
    if (out.size() >= limit) break;
    out.push_back(item);
  }
  return out;
}

// A capped list of a set: its first `limit` members in order, with the set's size as the total.
reports::LimitedList<std::string> capped(const std::set<std::string>& set, std::size_t limit) {
  reports::LimitedList<std::string> list;
  list.items = first(set, limit);
  list.total = set.size();
  list.shown = list.items.size();
  return list;
}

// The kinds whose entities are contracts only when public.
bool is_code_item_kind(EntityKind kind) {
  switch (kind) {
    case EntityKind::Trait:
    case EntityKind::Struct:
    case EntityKind::Enum:
    case EntityKind::EnumVariant:
    case EntityKind::Function:
    case EntityKind::TypeAlias:
    case EntityKind::Constant:
    case EntityKind::ReExport:
    case EntityKind::TraitImpl: return true;
    default: return false;
  }
}

}  // namespace

json::Value impact_path_value(const ImpactPath& path) {
  std::string text;
  query::write_impact_path_json(path, query::JsonText{text});
  auto value = json::parse(text);
  // The writer's own output always parses; anything else is a broken invariant.
  if (!value.ok()) throw std::logic_error("impact path JSON does not parse: " + value.error().message);
  return std::move(*value);
}

std::string test_command_for_id(std::string_view test_id) {
  std::string command(kCargoTestPrefix);
  append_test_name(command, test_id);
  return command;
}

std::string combined_test_command(const std::vector<std::string>& test_ids) {
  std::string command(kCargoTestPrefix);
  for (std::size_t i = 0; i < test_ids.size(); ++i) {
    if (i > 0) command += ' ';
    append_test_name(command, test_ids[i]);
  }
  return command;
}

bool is_surface_kind(EntityKind kind) {
  switch (kind) {
    case EntityKind::ApiEndpoint:
    case EntityKind::FrontendSurface:
    case EntityKind::ConfigKey:
    case EntityKind::CliCommand:
    case EntityKind::EnvVar:
    case EntityKind::SchemaField: return true;
    default: return false;
  }
}

bool is_contract_entity(const Entity& entity) {
  if (is_code_item_kind(entity.kind)) return entity.visibility == Visibility::Public;
  return is_surface_kind(entity.kind);
}

reports::TestRationale test_rationale(const EntityGraph& graph, std::string_view test_id, const ImpactPath* path) {
  using record_enums::Confidence;
  if (path == nullptr) {
    const std::string lowered = text::ascii_lower(test_id);
    if (lowered.find("doc") != std::string::npos)
      return rationale("doc-related test in an impacted area", Confidence::Low, SelectionKind::DocsFallback);
    return rationale("affected test in an impacted crate (no explicit path recorded)", Confidence::Low,
                     SelectionKind::CrateFallback);
  }

  if (path->distance == 0) {
    reports::TestRationale r = rationale("defined in a changed file", Confidence::High, SelectionKind::DirectTestEdge);
    r.impact_path.emplace_back(test_id);
    return r;
  }
  const std::vector<ImpactStep> steps = path->steps();
  reports::TestRationale r;
  if (through_test_module(test_id, steps)) {
    r = rationale("defined in a test module of a changed file", Confidence::High, SelectionKind::DirectTestEdge);
    r.impact_path = {steps.front().from, steps.front().to, std::string(test_id)};
    r.evidence_edge = steps.front().provenance;
    return r;
  }
  if (passes_surface(graph, steps)) {
    r = rationale("exercises a public surface on the impact path", Confidence::High, SelectionKind::SurfaceContract);
  } else if (path->distance <= 1) {
    r = rationale(fmt::format("directly tests a changed entity (distance {})", path->distance), Confidence::High,
                  SelectionKind::DirectTestEdge);
  } else {
    // A Tests relation far down the path tests something else: the farther, the less sure.
    const ImpactCategory category = query::impact_category(path->distance);
    r = rationale(
        fmt::format("reached via a {}-hop {} impact path", path->distance, record_enums::display_text(category)),
        category == ImpactCategory::Likely ? Confidence::Medium : Confidence::Low, SelectionKind::ImpactPath);
  }
  r.impact_path = reached_entities(test_id, steps);
  if (!steps.empty()) r.evidence_edge = steps.front().provenance;
  return r;
}

std::vector<reports::AffectedTest> build_affected_tests(const EntityGraph& graph,
                                                        const std::vector<std::string>& test_ids,
                                                        const ImpactPathLookup& lookup, std::size_t limit) {
  return affected_test_entries(graph, test_ids, lookup, limit, test_rationale);
}

void TestSelector::offer(const ImpactPath& path) {
  const auto [at, added] = paths_.try_emplace(std::string(path.entity_id), path);
  if (!added && path.distance < at->second.distance) at->second = path;
}

void TestSelector::add_defined(const EntityGraph& graph, std::span<const NodeIndex> file_entities) {
  for (const NodeIndex node : file_entities) {
    const Entity& entity = graph.entity(node);
    add_defined(entity);
    if (entity.kind == EntityKind::Module) add_test_modules(graph, node);
  }
}

void TestSelector::add_test_modules(const EntityGraph& graph, NodeIndex module) {
  const std::string& file = graph.entity(module).file_path;
  std::shared_ptr<query::ImpactForest> forest;
  for (const EdgeIndex declared : graph.outgoing(module)) {
    const auto view = graph.edge(declared);
    if (view.kind != RelationKind::ModuleContains) continue;
    const Entity& child = graph.entity(view.target);
    // A module declared in line is part of the changed file: its tests are there at distance 0.
    if (child.kind != EntityKind::Module || child.file_path == file || !is_test_module(graph, view.target)) continue;
    if (!forest) forest = std::make_shared<query::ImpactForest>(graph);
    const uint32_t link = forest->add(declared, query::ImpactForest::kRoot);
    // The tests of the module's own file, those of modules it holds in line included.
    std::vector<NodeIndex> pending = {view.target};
    while (!pending.empty()) {
      const NodeIndex at = pending.back();
      pending.pop_back();
      for (const EdgeIndex edge : graph.outgoing(at)) {
        const auto held = graph.edge(edge);
        if (held.kind != RelationKind::ModuleContains) continue;
        const Entity& item = graph.entity(held.target);
        if (item.file_path != child.file_path) continue;
        if (item.kind == EntityKind::Module)
          pending.push_back(held.target);
        else if (item.kind == EntityKind::TestFunction)
          offer(ImpactPath{item.id, item.kind, 1, ImpactCategory::Direct, query::ImpactTrail{forest, link},
                           std::nullopt});
      }
    }
  }
}

void TestSelector::add_defined(const Entity& entity) {
  if (entity.kind == EntityKind::TestFunction)
    offer(ImpactPath{entity.id, entity.kind, 0, ImpactCategory::Direct, {}, std::nullopt});
}

void TestSelector::add_reached(const query::BlastRadiusReport& report) {
  for (const ImpactPath& path : report.impact_paths) {
    if (path.entity_kind == EntityKind::TestFunction) offer(path);
  }
}

TestSelection TestSelector::take() {
  std::vector<std::pair<uint64_t, std::string_view>> order;
  order.reserve(paths_.size());
  for (const auto& [id, path] : paths_) order.emplace_back(path.distance, id);
  std::sort(order.begin(), order.end());
  TestSelection selection;
  selection.ids.reserve(order.size());
  for (const auto& [distance, id] : order) selection.ids.emplace_back(id);
  selection.paths = std::move(paths_);
  paths_.clear();
  return selection;
}

std::vector<std::vector<NodeIndex>> entities_of_files(const EntityGraph& graph, const std::vector<std::string>& paths) {
  std::vector<std::vector<NodeIndex>> lists(paths.size());
  // The first position of each distinct path; repeats copy its list at the end.
  std::unordered_map<std::string_view, std::size_t> slot;
  slot.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) slot.try_emplace(paths[i], i);
  if (!slot.empty()) {
    const std::span<const Entity> entities = graph.entities();
    for (std::size_t node = 0; node < entities.size(); ++node) {
      const auto found = slot.find(entities[node].file_path);
      if (found != slot.end()) lists[found->second].push_back(static_cast<NodeIndex>(node));
    }
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::size_t owner = slot.at(paths[i]);
    if (owner != i) lists[i] = lists[owner];
  }
  return lists;
}

std::string unknown_file_note(std::string_view path) {
  return fmt::format("`{}` is not a file of the graph (paths are workspace-relative, with `/`)", path);
}

std::vector<std::string> unknown_file_notes(const EntityGraph& graph, const std::vector<std::string>& paths) {
  const std::vector<std::vector<NodeIndex>> found = entities_of_files(graph, paths);
  std::vector<std::string> notes;
  std::set<std::string_view> noted;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (found[i].empty() && noted.insert(paths[i]).second) notes.push_back(unknown_file_note(paths[i]));
  return notes;
}

commands::PreflightReport analyze_changed_files(const EntityGraph& graph, const std::vector<std::string>& paths,
                                                uint64_t limit) {
  const std::size_t cap = static_cast<std::size_t>(std::max<uint64_t>(limit, 1));
  const std::vector<std::vector<NodeIndex>> seeds = entities_of_files(graph, paths);

  // The per-file reports are kept and merged in one go at the end: the same accumulator as
  // merging them one by one, without re-merging the growing path list once per file.
  std::vector<query::BlastRadiusReport> blasts;
  blasts.reserve(paths.size());
  std::vector<std::string> contract_ids;
  TestSelector selector;
  const query::PackageDirs packages(graph);
  commands::PreflightReport report;
  report.changed_files.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::vector<reports::EntitySummary> defined;
    defined.reserve(seeds[i].size());
    for (const NodeIndex node : seeds[i]) {
      const Entity& entity = graph.entity(node);
      defined.push_back(llm::entity_summary(entity));
      if (is_contract_entity(entity)) contract_ids.push_back(entity.id);
    }
    std::stable_sort(defined.begin(), defined.end(),
                     [](const reports::EntitySummary& a, const reports::EntitySummary& b) {
                       if (a.line != b.line) return a.line < b.line;
                       return a.id < b.id;
                     });

    query::BlastRadiusReport blast = query::blast_radius_for_seeds(graph, paths[i], seeds[i], packages);
    selector.add_defined(graph, seeds[i]);
    selector.add_reached(blast);
    for (const auto& [kind, ids] : blast.affected_by_kind) {
      // The list's kind is its entities' kind: only code items need a look at their visibility.
      if (!is_surface_kind(kind) && !is_code_item_kind(kind)) continue;
      for (const std::string_view id : ids) {
        const Entity* entity = graph.find_entity(id);
        if (entity != nullptr && is_contract_entity(*entity)) contract_ids.emplace_back(id);
      }
    }
    report.changed_files.push_back(commands::ChangedFileImpact{
        paths[i], reports::make_limited_list(std::move(defined), cap), blast.total_affected});
    blasts.push_back(std::move(blast));
  }
  llm::ImpactAccumulator acc;
  llm::merge_blast_radii(acc, std::move(blasts));
  std::sort(contract_ids.begin(), contract_ids.end());
  contract_ids.erase(std::unique(contract_ids.begin(), contract_ids.end()), contract_ids.end());

  const quality::QualityGateReport gates = quality::check_quality(graph, std::nullopt, std::nullopt);

  const TestSelection tests = selector.take();
  std::vector<reports::AffectedTest> details = build_affected_tests(graph, tests.ids, tests.paths, cap);

  report.change_source = "files";
  report.changed_file_statuses.reserve(paths.size());
  for (const std::string& path : paths) {
    report.changed_file_statuses.push_back(git_changes::changed_file_to_json(llm::explicit_changed_file(path)));
  }
  report.affected_crates = capped(acc.affected_crates, cap);
  report.affected_tests.total = tests.ids.size();
  report.affected_tests.items.assign(tests.ids.begin(), tests.ids.begin() + std::min(cap, tests.ids.size()));
  report.affected_tests.shown = report.affected_tests.items.size();
  report.affected_endpoints = capped(acc.affected_endpoints, cap);
  report.affected_features = capped(acc.affected_features, cap);
  report.affected_docs = capped(acc.affected_docs, cap);
  report.affected_interfaces = capped(acc.affected_interfaces, cap);
  report.affected_contracts = reports::make_limited_list(std::move(contract_ids), cap);
  report.impact_paths.total = acc.impact_paths.size();
  for (std::size_t i = 0; i < acc.impact_paths.size() && i < cap; ++i)
    report.impact_paths.items.push_back(impact_path_value(acc.impact_paths[i]));
  report.impact_paths.shown = report.impact_paths.items.size();
  if (!tests.ids.empty()) report.cargo_test_command = combined_test_command(report.affected_tests.items);
  report.affected_test_details.total = details.size();
  report.affected_test_details.shown = details.size();
  report.affected_test_details.items = std::move(details);
  report.quality.endpoints_without_handlers = gates.endpoints_without_handlers.size();
  report.quality.calls_without_endpoint = gates.non_endpoint_call_targets.size();
  return report;
}

}  // namespace vellix::graph::impact
