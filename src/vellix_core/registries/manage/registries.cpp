/*
 * Turns the surfaces a caller asks for into rows of plain data, and those rows into JSON.
 * build_surfaces_overview walks the requested surfaces, picks a counter for each by its enum
 * number, and lets build_surface_row join the constants from registry_io with what is found under
 * the root. The rows own their strings, so write_registry_surfaces_json works from the overview
 * alone and does not go back to the workspace. An absent source or count is carried as a value in
 * the row, not reported as an error.
 */
#include "vellix_core/registries/manage/registries.hpp"

#include <array>
#include <utility>

namespace vellix::manage::registries {

namespace {

constexpr std::string_view kAdrVerbs[] = {"init", "add", "list", "check", "accept", "reject", "deprecate", "supersede"};
constexpr std::string_view kLayerVerbs[] = {"init",     "list",     "add",    "move", "allow",
                                            "disallow", "unassign", "remove", "sync", "check"};
constexpr std::string_view kBaselineVerbs[] = {"status", "diff", "accept", "reset", "import"};
constexpr std::string_view kLandmineVerbs[] = {"add", "link", "unlink", "update", "remove", "list", "check", "import"};
constexpr std::string_view kInvariantVerbs[] = {"add",        "link",   "unlink", "update", "deprecate",
                                                "reactivate", "remove", "list",   "check",  "import"};
constexpr std::string_view kDocSymbolVerbs[] = {"allow", "update", "remove", "list", "check", "import"};

}  // namespace

// The spans view constant arrays of static storage, so a caller may keep one for as long as it
// likes. DocSymbols leaves the switch by break, which gives the function a return on every path.
std::span<const std::string_view> surface_verbs(ManagedSurface surface) {
  switch (surface) {
    case ManagedSurface::Adr: return kAdrVerbs;
    case ManagedSurface::Layers: return kLayerVerbs;
    case ManagedSurface::QualityBaseline: return kBaselineVerbs;
    case ManagedSurface::Landmines: return kLandmineVerbs;
    case ManagedSurface::Invariants: return kInvariantVerbs;
    case ManagedSurface::DocSymbols: break;
  }
  return kDocSymbolVerbs;
}

SurfaceRow build_surface_row(const std::filesystem::path& root, ManagedSurface surface, const RecordCounter& counter) {
  SurfaceRow row;
  row.surface = std::string(registry_io::surface_registry_name(surface));
  row.managed_path = std::string(registry_io::surface_managed_path(surface));
  row.legacy_path = std::string(registry_io::surface_legacy_display_path(surface));
  row.source = registry_io::locate_registry_source(root, surface);
  // The counter runs whatever the source turned out to be. Without one, records stays unset and is
  // written as null, which differs from a count of 0.
  if (counter) row.records = counter(root);
  for (std::string_view v : surface_verbs(surface)) row.verbs.emplace_back(v);
  return row;
}

SurfacesOverview build_surfaces_overview(const std::filesystem::path& root, std::span<const ManagedSurface> surfaces,
                                         std::span<const RecordCounter> counters) {
  SurfacesOverview o;
  static const RecordCounter kNone;
  for (ManagedSurface s : surfaces) {
    // The enum number is the index, not the position in `surfaces`: with three counters, Landmines
    // (3) is past the end and gets kNone.
    size_t i = static_cast<size_t>(s);
    o.surfaces.push_back(build_surface_row(root, s, i < counters.size() ? counters[i] : kNone));
    if (o.surfaces.back().source.kind != RegistrySource::Kind::None) ++o.configured;
  }
  // Counts the rows asked for, so a surface passed twice counts twice, here and in `configured`.
  o.total = o.surfaces.size();
  return o;
}

json::Value write_registry_surfaces_json(const SurfacesOverview& overview) {
  json::Array rows;
  for (const SurfaceRow& r : overview.surfaces) {
    json::Object row;
    row.set("surface", json::Value(r.surface));
    row.set("managed_path", json::Value(r.managed_path));
    row.set("legacy_path", r.legacy_path ? json::Value(*r.legacy_path) : json::Value());
    row.set("source", registry_io::write_registry_source_json(r.source));
    row.set("records", r.records ? json::Value(*r.records) : json::Value());
    json::Array verbs;
    for (const auto& v : r.verbs) verbs.push_back(json::Value(v));
    row.set("verbs", json::Value(std::move(verbs)));
    rows.push_back(json::Value(std::move(row)));
  }
  json::Object o;
  o.set("surfaces", json::Value(std::move(rows)));
  o.set("configured", json::Value(overview.configured));
  o.set("total", json::Value(overview.total));
  return json::Value(std::move(o));
}

}  // namespace vellix::manage::registries
