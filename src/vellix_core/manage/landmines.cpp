// manage::landmines — the registry records, readers and writers (first file of the module; see landmines.hpp).
#include "vellix_core/manage/landmines.hpp"

namespace vellix::manage::landmines {

namespace r = records::read;

const r::Table& record_table(const Landmine*) {
  using R = Landmine;
  using Strings = r::List<r::Str>;
  // Positions in this list are what landmine_field_index returns, so a new key in the middle
  // renumbers those after it. Severity and status are plain required strings, and this table does
  // not limit their values.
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
  // Neither key is required, and neither names an omit rule, unlike the optional fields of a
  // single landmine.
  static const r::Table t("LandmineRegistry", {
                                                  r::defaulted<&R::schema_version, r::U32>("schema_version"),
                                                  r::defaulted<&R::landmine, r::List<r::Rec<Landmine>>>("landmine"),
                                              });
  return t;
}

// Looks the key up in the JSON record table, passing a null pointer only to pick the Landmine
// overload. For example, "severity" gives 2 and "summary" gives 4.
size_t landmine_field_index(std::string_view key) {
  const auto& t = record_table(static_cast<const Landmine*>(nullptr));
  int i = t.index_of(key, -1);
  // The test for a negative value must come before the cast, since -1 as size_t would be a huge
  // number instead of the documented end position. An unknown key such as "module" gives the field
  // count, 12.
  return i < 0 ? t.fields.size() : static_cast<size_t>(i);
}

}  // namespace vellix::manage::landmines
