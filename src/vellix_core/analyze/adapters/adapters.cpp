// analyze::adapters — the workspace adapter run (one file of the adapters module; see adapters.hpp).
#include "vellix_core/analyze/adapters/adapters.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "base/os/walk.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/source_chunks.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::analyze::adapters {
namespace {

AdapterOutput analyze_one(const AdapterList& adapters, const AdapterContext& context, const AdapterInput& input) {
  for (const auto& adapter : adapters)
    if (adapter->supports(input)) return adapter->analyze(context, input);
  return {};
}

}  // namespace

std::string path_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return {};
  return text::ascii_lower(ext);
}

std::vector<AdapterInput> collect_adapter_inputs(const std::filesystem::path& workspace_root) {
  // The rules live for the walk only.
  return collect_adapter_inputs(workspace_root, workspace_ignore::WorkspaceIgnore::load(workspace_root));
}

std::vector<AdapterInput> collect_adapter_inputs(const std::filesystem::path& workspace_root,
                                                 const workspace_ignore::WorkspaceIgnore& ignore,
                                                 std::vector<std::string>* names_not_utf8) {
  // The walk asks about each path as it is on disk, and again about its text form when the
  // name had to be converted (a backslash).
  os::FileWalkOptions walk{.ignored = std::bind_front(&workspace_ignore::WorkspaceIgnore::is_ignored, &ignore),
                           .recheck_text_form = true};
  if (names_not_utf8 != nullptr)
    walk.not_utf8 = [names_not_utf8](std::string_view rel) { names_not_utf8->emplace_back(rel); };
  std::vector<os::WalkedFile> files = os::walk_files(workspace_root.native(), walk);
  std::vector<AdapterInput> work;
  for (os::WalkedFile& file : files) {
    if (source_chunks::is_excluded_source_path(file.rel)) continue;
    if (std::find(std::begin(kGeneratedDocuments), std::end(kGeneratedDocuments), file.rel) !=
        std::end(kGeneratedDocuments))
      continue;
    std::string extension = path_extension(file.disk_rel);
    work.push_back(
        AdapterInput{std::filesystem::path(std::move(file.path)), std::move(file.rel), std::move(extension)});
  }
  std::sort(work.begin(), work.end(),
            [](const AdapterInput& a, const AdapterInput& b) { return a.relative_path < b.relative_path; });
  return work;
}

WorkspaceAdapterResult run_workspace_adapters(const std::filesystem::path& workspace_root,
                                              std::span<const Entity> entities) {
  AdapterList adapters = builtin_adapters();
  return run_workspace_adapters(workspace_root, entities, adapters, RunOptions{});
}

WorkspaceAdapterResult run_workspace_adapters(const std::filesystem::path& workspace_root,
                                              std::span<const Entity> entities, const AdapterList& adapters,
                                              const RunOptions& options) {
  WorkspaceAdapterResult result;
  std::vector<AdapterInput> work =
      options.ignore ? collect_adapter_inputs(workspace_root, *options.ignore, &result.names_not_utf8)
                     : collect_adapter_inputs(workspace_root, workspace_ignore::WorkspaceIgnore::load(workspace_root),
                                              &result.names_not_utf8);
  AdapterContext context{workspace_root, entities};
  // An exception escaping an adapter is a broken invariant: the pool rethrows it on this thread
  // (the first one in work-list order), where the program's panic handling sees it as if the
  // run had been serial.
  std::vector<AdapterOutput> slots = os::parallel_map(
      work, options.threads, [&](const AdapterInput& input) { return analyze_one(adapters, context, input); });

  std::size_t entity_count = 0, relation_count = 0;
  for (const auto& slot : slots) {
    entity_count += slot.entities.size();
    relation_count += slot.relations.size();
  }
  result.entities.reserve(entity_count);
  result.relations.reserve(relation_count);
  const WarningSink& warn = options.warn ? options.warn : warnings::standard_error();
  std::size_t warned = 0;
  for (auto& slot : slots) {
    std::move(slot.entities.begin(), slot.entities.end(), std::back_inserter(result.entities));
    std::move(slot.relations.begin(), slot.relations.end(), std::back_inserter(result.relations));
    std::move(slot.id_collisions.begin(), slot.id_collisions.end(), std::back_inserter(result.id_collisions));
    for (const auto& d : slot.diagnostics) {
      if (warned == kMaxAdapterWarnings) break;
      warn(fmt::format("vellix adapter warning [{}] {}: {}", d.adapter, d.path, d.message));
      ++warned;
    }
  }
  return result;
}

}  // namespace vellix::analyze::adapters
