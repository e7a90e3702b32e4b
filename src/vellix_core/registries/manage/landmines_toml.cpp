// manage::landmines — the TOML reader of the workspace file (second file of the module; see landmines.hpp).
// TOML reader of `vellix.landmines.toml`.
#include "vellix_core/registries/manage/landmines.hpp"

namespace vellix::manage::landmines {

namespace tr = toml::record;

// Mirrors the field list of record_table in landmines.cpp, but for the TOML reader. The two tables
// are independent, so a new Landmine field needs a row in each to be read from both forms.
const tr::Table& toml_record_table(const Landmine*) {
  using R = Landmine;
  // Five keys are required: id, title, severity, status and created_at. The other seven may be
  // missing from an entry. No omit rules are given, unlike in the other table, because this form
  // is only read.
  static const tr::Table t("Landmine",
                           {
                               tr::required<&R::id, tr::Str>("id"),
                               tr::required<&R::title, tr::Str>("title"),
                               tr::required<&R::severity, tr::Str>("severity"),
                               tr::required<&R::status, tr::Str>("status"),
                               tr::defaulted<&R::summary, tr::Str>("summary"),
                               tr::defaulted<&R::paths, tr::List<tr::Str>>("paths"),
                               tr::defaulted<&R::symbols, tr::List<tr::Str>>("symbols"),
                               tr::defaulted<&R::related_adrs, tr::List<tr::Str>>("related_adrs"),
                               tr::defaulted<&R::related_features, tr::List<tr::Str>>("related_features"),
                               tr::defaulted<&R::related_invariants, tr::List<tr::Str>>("related_invariants"),
                               tr::defaulted<&R::owner, tr::Opt<tr::Str>>("owner"),
                               tr::required<&R::created_at, tr::Str>("created_at"),
                           });
  return t;
}

// Each record is a `[[landmine]]` table in the file, hence the singular key. The version may be
// left out, as the load raises a version of 0 to 1 afterwards.
const tr::Table& toml_record_table(const LandmineRegistry*) {
  using R = LandmineRegistry;
  static const tr::Table t("LandmineRegistry", {
                                                   tr::defaulted<&R::schema_version, tr::U32>("schema_version"),
                                                   tr::defaulted<&R::landmine, tr::List<tr::Rec<Landmine>>>("landmine"),
                                               });
  return t;
}

}  // namespace vellix::manage::landmines
