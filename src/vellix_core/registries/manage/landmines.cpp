// manage::landmines — the records, their storage and validation (first file of the module; see landmines.hpp).
#include "vellix_core/registries/manage/landmines.hpp"

#include <utility>

#include "base/text.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::landmines {

namespace r = records::read;

// The parameter is only a tag: its pointer type picks the overload and its value is never read, so
// callers pass a null pointer. The order of the rows matters, because landmine_field_index returns
// positions in this table; a row inserted in the middle shifts every later index.
const r::Table& record_table(const Landmine*) {
  using R = Landmine;
  using Strings = r::List<r::Str>;
  // Built on the first call and shared afterwards, so the returned reference stays valid until the
  // program ends.
  static const r::Table t("Landmine",
                          {
                              r::required<&R::id, r::Str>("id"),
                              r::required<&R::title, r::Str>("title"),
                              r::required<&R::severity, r::Str>("severity"),
                              r::required<&R::status, r::Str>("status"),
                              r::defaulted<&R::summary, r::Str>("summary", r::Omit::WhenEmpty),
                              r::defaulted<&R::paths, Strings>("paths", r::Omit::WhenEmpty),
                              r::defaulted<&R::symbols, Strings>("symbols", r::Omit::WhenEmpty),
                              r::defaulted<&R::related_adrs, Strings>("related_adrs", r::Omit::WhenEmpty),
                              r::defaulted<&R::related_features, Strings>("related_features", r::Omit::WhenEmpty),
                              r::defaulted<&R::related_invariants, Strings>("related_invariants", r::Omit::WhenEmpty),
                              r::defaulted<&R::owner, r::Opt<r::Str>>("owner", r::Omit::WhenAbsent),
                              r::required<&R::created_at, r::Str>("created_at"),
                          });
  return t;
}

const r::Table& record_table(const LandmineRegistry*) {
  using R = LandmineRegistry;
  static const r::Table t("LandmineRegistry", {
                                                  r::defaulted<&R::schema_version, r::U32>("schema_version"),
                                                  r::defaulted<&R::landmine, r::List<r::Rec<Landmine>>>("landmine"),
                                              });
  return t;
}

size_t landmine_field_index(std::string_view key) {
  // The cast exists only to select the Landmine overload; a bare nullptr would fit both overloads
  // and not compile.
  const auto& t = record_table(static_cast<const Landmine*>(nullptr));
  int i = t.index_of(key, -1);
  // The sign is tested before the cast, since a negative int turned into size_t would become a
  // huge index. For example "summary" gives 4 and "paths" gives 5, while an unknown key gives the
  // number of rows, one past the last valid position.
  return i < 0 ? t.fields.size() : static_cast<size_t>(i);
}

Result<std::optional<LandmineRegistry>, std::string> load_landmine_registry(const std::filesystem::path& root) {
  auto loaded = registry_io::read_managed_or_legacy_toml<LandmineRegistry>(
      root, "landmines", kLegacyTomlFile, &deserialize_landmine_registry_from_toml_str);
  // Having no registry is a success without a value, so both tests must pass before the double
  // dereference. The last argument is false here and true in the save: a load keeps a schema
  // version above 1, a save writes 1.
  if (loaded.ok() && loaded->has_value()) registry_io::normalise_registry(**loaded, &LandmineRegistry::landmine, false);
  return loaded;
}

Result<registry_io::RegistryWritePreview, std::string> save_landmine_registry(const std::filesystem::path& root,
                                                                              LandmineRegistry registry, bool dry_run) {
  // The registry was taken by value, so sorting it here leaves the caller's object alone. The
  // verbs append new records at the end and rely on this step to put them in id order.
  registry_io::normalise_registry(registry, &LandmineRegistry::landmine, true);
  return registry_io::write_managed_landmine_registry(root, registry, dry_run);
}

Status<std::string> validate_landmine(const Landmine& l) {
  // Trimming serves the test only: a title such as " x " passes and keeps its spaces.
  if (text::trim(l.title).empty()) return Err(std::string("landmine title cannot be empty"));
  if (text::trim(l.severity).empty()) return Err(std::string("landmine severity is required"));
  if (l.paths.empty() && l.symbols.empty() && l.related_adrs.empty() && l.related_features.empty() &&
      l.related_invariants.empty())
    return Err(std::string("landmine must reference at least one of: path, symbol, ADR, feature, invariant"));
  return ok_unit();
}

}  // namespace vellix::manage::landmines
