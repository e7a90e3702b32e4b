// doc_symbols — the registry records, readers and writers (first file of the module; see doc_symbols.hpp).
#include "vellix_core/registries/doc_symbols.hpp"

#include "base/json/write.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::doc_symbols {

namespace r = records::read;

// The pointer argument is never read; its type alone selects the overload. The table is built on
// the first call and lives until the program ends, so the returned reference stays valid. An Omit
// rule governs writing: an entry without paths, owner or expiry is written with just symbol,
// reason and created_at.
const r::Table& record_table(const AllowEntry*) {
  using R = AllowEntry;
  static const r::Table t("AllowEntry",
                          {
                              r::required<&R::symbol, r::Str>("symbol"),
                              r::required<&R::reason, r::Str>("reason"),
                              r::defaulted<&R::paths, r::List<r::Str>>("paths", r::Omit::WhenEmpty),
                              r::defaulted<&R::owner, r::Opt<r::Str>>("owner", r::Omit::WhenAbsent),
                              r::required<&R::created_at, r::Str>("created_at"),
                              r::defaulted<&R::expires_at, r::Opt<r::Str>>("expires_at", r::Omit::WhenAbsent),
                          });
  return t;
}

// Neither field is required and neither has an Omit rule. A missing version reads as 0, which the
// loader, not this table, normalises to 1.
const r::Table& record_table(const DocSymbolRegistry*) {
  using R = DocSymbolRegistry;
  static const r::Table t("DocSymbolRegistry", {
                                                   r::defaulted<&R::schema_version, r::U32>("schema_version"),
                                                   r::defaulted<&R::allow, r::List<r::Rec<AllowEntry>>>("allow"),
                                               });
  return t;
}

std::string write_allow_entry_json(const AllowEntry& entry) {
  return json::to_pretty(allow_entry_to_json_value(entry));
}

// The literal 1 is the envelope's version and does not follow `registry.schema_version`. The line
// feed is added here because the pretty writer ends without one.
std::string write_doc_symbol_registry_json(const DocSymbolRegistry& registry) {
  return json::to_pretty(manage::registry_io::doc_symbol_registry_envelope_to_json_value(kRegistryName, 1, registry)) +
         "\n";
}

}  // namespace vellix::doc_symbols
