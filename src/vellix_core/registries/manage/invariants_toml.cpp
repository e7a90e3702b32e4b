// manage::invariants — the TOML reader of the workspace file (second file of the module; see invariants.hpp).
// TOML reader of `vellix.invariants.toml`.
#include "vellix_core/registries/manage/invariants.hpp"

namespace vellix::manage::invariants {

namespace tr = toml::record;

// The pointer parameter carries no data and is left unnamed; its type alone selects the overload,
// so a call needs no Invariant object.
const tr::Table& toml_record_table(const Invariant*) {
  using R = Invariant;
  // Only id, statement, status and created_at must be present. The other keys may be left out,
  // which leaves an empty optional or an empty list in the record.
  static const tr::Table t("Invariant", {
                                            tr::required<&R::id, tr::Str>("id"),
                                            tr::required<&R::statement, tr::Str>("statement"),
                                            tr::defaulted<&R::module, tr::Opt<tr::Str>>("module"),
                                            tr::required<&R::status, tr::Str>("status"),
                                            tr::defaulted<&R::sites, tr::List<tr::Str>>("sites"),
                                            tr::defaulted<&R::symbols, tr::List<tr::Str>>("symbols"),
                                            tr::defaulted<&R::tests, tr::List<tr::Str>>("tests"),
                                            tr::defaulted<&R::related_adrs, tr::List<tr::Str>>("related_adrs"),
                                            tr::defaulted<&R::owner, tr::Opt<tr::Str>>("owner"),
                                            tr::required<&R::created_at, tr::Str>("created_at"),
                                        });
  // The table is a function-local static, built on the first call, so the returned reference stays
  // valid for later callers.
  return t;
}

const tr::Table& toml_record_table(const InvariantRegistry*) {
  using R = InvariantRegistry;
  // Neither key is required, so a document with neither reads as schema_version 0 with no records;
  // load_invariant_registry then raises the 0 to 1.
  static const tr::Table t("InvariantRegistry",
                           {
                               tr::defaulted<&R::schema_version, tr::U32>("schema_version"),
                               tr::defaulted<&R::invariant, tr::List<tr::Rec<Invariant>>>("invariant"),
                           });
  return t;
}

}  // namespace vellix::manage::invariants
