// invariants — the TOML reader of design/invariants.toml (second file of the module; see invariants.hpp).
// The invariants view of `design/invariants.toml`.
#include "vellix_core/registries/invariants.hpp"

namespace vellix::invariants {

namespace tr = toml::record;

// Describes the TOML form of one declared invariant. The pointer argument serves only to choose
// the overload and is not read, and the static table is built once, on the first call. A
// declaration must give `id` and `statement`.
const tr::Table& toml_record_table(const InvariantDecl*) {
  using R = InvariantDecl;
  static const tr::Table t("InvariantDecl", {
                                                tr::required<&R::id, tr::Str>("id"),
                                                tr::optional<&R::module, tr::Opt<tr::Str>>("module"),
                                                tr::required<&R::statement, tr::Str>("statement"),
                                                tr::defaulted<&R::sites, tr::List<tr::Str>>("sites"),
                                                tr::defaulted<&R::tests, tr::List<tr::Str>>("tests"),
                                            });
  return t;
}

const tr::Table& toml_record_table(const RegistryFile*) {
  using R = RegistryFile;
  // Refers to the InvariantDecl table above through `tr::Rec`, so each entry of the list is read
  // by that table's rules.
  static const tr::Table t("RegistryFile",
                           {tr::defaulted<&R::invariant, tr::List<tr::Rec<InvariantDecl>>>("invariant")});
  return t;
}

// Asks the same table that describes the record, so the key names are kept in one place.
size_t invariant_decl_field_index(std::string_view key) { return tr::table_of<InvariantDecl>().index_of(key); }

}  // namespace vellix::invariants
