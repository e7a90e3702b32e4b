// feature_catalog — the declared-feature registry records: their field tables and TOML tables
// (see feature_catalog_records.hpp).
#include "vellix_core/registries/feature_catalog_records.hpp"

namespace vellix::feature_catalog {

namespace r = records::read;
namespace tr = toml::record;
using r::defaulted;
using r::List;
using r::Opt;
using r::Rec;
using r::required;
using r::Str;
using Strings = List<Str>;

// Describes the declared registry records through field tables, one pair for the general record
// reader and one for TOML, so both forms fill the same structs. Each table is a function-local
// static, built on the first call and shared afterwards. Both status fields take their default
// from the function here, which keeps the two forms in agreement. A field added to a struct needs
// an entry in both of its tables.
std::string default_feature_status() { return "planned"; }

// The pointer only selects the overload by its type and is never read, so callers may pass null.
// Tag and name are required; the other fields have defaults.
const r::Table& record_table(const DeclaredFeature*) {
  using R = DeclaredFeature;
  // Entry order matters: declared_feature_field_index returns positions in this list.
  static const r::Table t(
      "DeclaredFeature",
      {
          required<&R::tag, Str>("tag"),
          required<&R::name, Str>("name"),
          defaulted<&R::phase, Opt<Str>>("phase", r::Omit::WhenAbsent),
          defaulted<&R::status, Str>("status", r::Omit::Never,
                                     [](void* p) { static_cast<R*>(p)->status = default_feature_status(); }),
          defaulted<&R::description, Str>("description", r::Omit::WhenEmpty),
          defaulted<&R::aliases, Strings>("aliases", r::Omit::WhenEmpty),
          defaulted<&R::crates, Strings>("crates", r::Omit::WhenEmpty),
      });
  return t;
}

const r::Table& record_table(const DeclaredFeatureCatalog*) {
  using R = DeclaredFeatureCatalog;
  // The callback sets version 1 as the default, matching the initializer in the struct.
  static const r::Table t("DeclaredFeatureCatalog", {
                                                        defaulted<&R::schema_version, r::U32>(
                                                            "schema_version", r::Omit::Never,
                                                            [](void* p) { static_cast<R*>(p)->schema_version = 1; }),
                                                        defaulted<&R::features, List<Rec<DeclaredFeature>>>("features"),
                                                    });
  return t;
}

// Turns the table's -1 for an unknown key into 7, one past the last field: "status" gives 3,
// "colour" gives 7. The 7 must grow with the table, or a new field would share its index with
// unknown keys.
size_t declared_feature_field_index(std::string_view key) {
  int i = record_table(static_cast<const DeclaredFeature*>(nullptr)).index_of(key, -1);
  return i < 0 ? 7 : static_cast<size_t>(i);
}

const tr::Table& toml_record_table(const DeclaredFeature*) {
  using R = DeclaredFeature;
  // Mirrors the keys and the required or defaulted choice of the other table, but carries no
  // omission rules.
  static const tr::Table t("DeclaredFeature",
                           {
                               tr::required<&R::tag, tr::Str>("tag"),
                               tr::required<&R::name, tr::Str>("name"),
                               tr::defaulted<&R::phase, tr::Opt<tr::Str>>("phase"),
                               tr::defaulted<&R::status, tr::Str>(
                                   "status", [](void* r) { static_cast<R*>(r)->status = default_feature_status(); }),
                               tr::defaulted<&R::description, tr::Str>("description"),
                               tr::defaulted<&R::aliases, tr::List<tr::Str>>("aliases"),
                               tr::defaulted<&R::crates, tr::List<tr::Str>>("crates"),
                           });
  return t;
}

const tr::Table& toml_record_table(const DeclaredFeatureCatalog*) {
  using R = DeclaredFeatureCatalog;
  // Features are defaulted, so a document without that key is still accepted.
  static const tr::Table t("DeclaredFeatureCatalog",
                           {
                               tr::defaulted<&R::schema_version, tr::U32>(
                                   "schema_version", [](void* r) { static_cast<R*>(r)->schema_version = 1; }),
                               tr::defaulted<&R::features, tr::List<tr::Rec<DeclaredFeature>>>("features"),
                           });
  return t;
}

}  // namespace vellix::feature_catalog
