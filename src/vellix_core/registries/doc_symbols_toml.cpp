// doc_symbols — the TOML reader of the workspace file (second file of the module; see doc_symbols.hpp).
// TOML reader of `vellix.doc-symbols.toml`.
#include "vellix_core/registries/doc_symbols.hpp"

namespace vellix::doc_symbols {

namespace tr = toml::record;

// The unnamed pointer serves to pick the overload by type and is not read. A stored entry needs
// its symbol, reason and creation time; paths, owner and expiry may be left out.
const tr::Table& toml_record_table(const AllowEntry*) {
  using R = AllowEntry;
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const tr::Table t("AllowEntry", {
                                             tr::required<&R::symbol, tr::Str>("symbol"),
                                             tr::required<&R::reason, tr::Str>("reason"),
                                             tr::defaulted<&R::paths, tr::List<tr::Str>>("paths"),
                                             tr::defaulted<&R::owner, tr::Opt<tr::Str>>("owner"),
                                             tr::required<&R::created_at, tr::Str>("created_at"),
                                             tr::defaulted<&R::expires_at, tr::Opt<tr::Str>>("expires_at"),
                                         });
  return t;
}

// Both keys may be missing. The entries are read through the AllowEntry table above, so a new
// entry key is added there and not here.
const tr::Table& toml_record_table(const DocSymbolRegistry*) {
  using R = DocSymbolRegistry;
  static const tr::Table t("DocSymbolRegistry", {
                                                    tr::defaulted<&R::schema_version, tr::U32>("schema_version"),
                                                    tr::defaulted<&R::allow, tr::List<tr::Rec<AllowEntry>>>("allow"),
                                                });
  return t;
}

// Asks the reader's own table, so there is no second list of keys to keep in step.
size_t allow_entry_field_index(std::string_view key) { return tr::table_of<AllowEntry>().index_of(key); }

}  // namespace vellix::doc_symbols
