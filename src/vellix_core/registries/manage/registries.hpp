// manage::registries: the overview of the six managed registry surfaces that `manage status`
// shows: for each surface its paths, where its data lives, how many records it holds and the
// verbs its command supports, with the counts of configured and total surfaces.
//
// Record counting belongs to each registry; the overview takes the counters as callables so
// that this module depends on none of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::registries {

using registry_io::ManagedSurface;
using registry_io::RegistrySource;

// The subcommands of a surface's command, in their fixed order.
std::span<const std::string_view> surface_verbs(ManagedSurface surface);

// A registry's record counter: the workspace root to an optional count (none when it cannot
// count).
using RecordCounter = std::function<std::optional<uint64_t>(const std::filesystem::path& root)>;

struct SurfaceRow {
  std::string surface;
  std::string managed_path;
  std::optional<std::string> legacy_path;
  RegistrySource source;
  std::optional<uint64_t> records;
  std::vector<std::string> verbs;
};

struct SurfacesOverview {
  std::vector<SurfaceRow> surfaces;
  uint64_t configured = 0;  // rows whose source is managed or legacy
  uint64_t total = 0;
};

// One row: the surface's constants, its located source, and `counter` applied to the root (an
// empty counter counts nothing).
SurfaceRow build_surface_row(const std::filesystem::path& root, ManagedSurface surface, const RecordCounter& counter);

// The rows of `surfaces` in the order given; `counters` is indexed by surface number (missing
// or empty entries count nothing).
SurfacesOverview build_surfaces_overview(const std::filesystem::path& root, std::span<const ManagedSurface> surfaces,
                                         std::span<const RecordCounter> counters);

// {"surfaces": [...], "configured": n, "total": n}; each row has surface, managed_path,
// legacy_path (or null), source, records (or null) and verbs, in that order.
json::Value write_registry_surfaces_json(const SurfacesOverview& overview);

}  // namespace vellix::manage::registries
