// analyze::adapters — the workspace adapter run (one file of the adapters module; see adapters.hpp).
#include "vellix_core/analyze/adapters/adapters.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "vellix_core/source_chunks.hpp"
#include "vellix_core/workspace_ignore.hpp"

namespace vellix::analyze::adapters {
namespace {

AdapterOutput analyze_one(const AdapterList& adapters, const AdapterContext& context, const AdapterInput& input) {
  for (const auto& adapter : adapters)
    if (adapter->supports(input)) return adapter->analyze(context, input);
  return {};
}

// Runs every file on a pool that lives for this call. Workers take the next index from a
// shared counter and write only their own slots, so no lock is needed and the slots come out
// in work-list order whichever file finishes first. An exception escaping an adapter is a
// broken invariant: it is carried to the calling thread and rethrown there (the first one in
// work-list order), where the program's panic handling sees it as if the run had been serial.
std::vector<AdapterOutput> analyze_all(const AdapterList& adapters, const AdapterContext& context,
                                       const std::vector<AdapterInput>& work, std::size_t threads) {
  std::vector<AdapterOutput> slots(work.size());
  std::vector<std::exception_ptr> failures(work.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < work.size();
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      try {
        slots[i] = analyze_one(adapters, context, work[i]);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, work.size());
  if (threads <= 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
      for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    } catch (const std::system_error&) {
      // Fewer workers than asked for: the ones running, and this thread, share the rest.
    }
    worker();  // the calling thread takes a share too
    for (auto& th : pool) th.join();
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return slots;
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
  std::vector<AdapterInput> work;
  {
    // The rules live for the walk only.
    auto ignore = workspace_ignore::WorkspaceIgnore::load(workspace_root);
    os::WalkOptions options;
    options.visit = [&](const os::WalkEntry& entry) {
      if (ignore.is_ignored_entry(entry)) return os::WalkAction::Skip;
      // Directories are entered; links and anything but a regular file are never offered.
      if (entry.kind != os::FileKind::File) return os::WalkAction::Continue;
      std::string rel = text::from_utf8_lossy(entry.rel);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      if (source_chunks::is_excluded_source_path(rel)) return os::WalkAction::Continue;
      if (std::find(std::begin(kGeneratedDocuments), std::end(kGeneratedDocuments), rel) !=
          std::end(kGeneratedDocuments))
        return os::WalkAction::Continue;
      // The walk already asked about the path as it is on disk; the text form differs only
      // when the name had to be converted.
      if (rel != entry.rel && ignore.is_ignored(rel, false)) return os::WalkAction::Continue;
      std::string extension = path_extension(entry.rel);
      work.push_back(AdapterInput{std::filesystem::path(entry.path), std::move(rel), std::move(extension)});
      return os::WalkAction::Continue;
    };
    (void)os::walk(workspace_root.native(), options);  // an unreadable root offers nothing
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
  std::vector<AdapterInput> work = collect_adapter_inputs(workspace_root);
  AdapterContext context{workspace_root, entities};
  std::vector<AdapterOutput> slots = analyze_all(adapters, context, work, options.threads);

  WorkspaceAdapterResult result;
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
    for (const auto& d : slot.diagnostics) {
      if (warned == kMaxAdapterWarnings) break;
      warn(fmt::format("vellix adapter warning [{}] {}: {}", d.adapter, d.path, d.message));
      ++warned;
    }
  }
  return result;
}

}  // namespace vellix::analyze::adapters
