// feature_catalog — the TOML readers (second file of the module; see feature_catalog.hpp).
// TOML readers of `vellix.features.toml` and of the `[feature_index]` settings.
#include "vellix_core/registries/feature_catalog.hpp"

namespace vellix::feature_catalog {

namespace tr = toml::record;

// The pointer parameter is unnamed and never read; its type alone selects this overload for the
// record.
const tr::Table& toml_record_table(const FeatureIndexTable*) {
  using R = FeatureIndexTable;
  // A function-local static is built once, on the first call, and C++ makes that safe across
  // threads. The returned reference stays valid afterwards.
  static const tr::Table t("FeatureIndexTable", {
                                                    tr::defaulted<&R::title, tr::Opt<tr::Str>>("title"),
                                                    tr::defaulted<&R::description, tr::Opt<tr::Str>>("description"),
                                                    tr::defaulted<&R::phase_names, tr::StrMap>("phase_names"),
                                                });
  return t;
}

const tr::Table& toml_record_table(const VellixExportConfig*) {
  using R = VellixExportConfig;
  // The nested record is named by type in tr::Rec, which ties this table to FeatureIndexTable.
  static const tr::Table t("VellixExportConfig",
                           {
                               tr::defaulted<&R::feature_index, tr::Opt<tr::Rec<FeatureIndexTable>>>("feature_index"),
                           });
  return t;
}

// Reads the map with the same tr::StrMap reader as the `phase_names` field above, so both accept
// the same input.
tr::ReadResult<std::map<std::string, std::string>> deserialize_phase_names_from_toml_table(const toml::Node& n) {
  return tr::with<tr::StrMap>(n);
}

}  // namespace vellix::feature_catalog
