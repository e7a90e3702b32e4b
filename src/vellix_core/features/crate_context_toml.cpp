// crate_context — the TOML readers of its inputs (the module's one .cpp so far; see crate_context.hpp).
// TOML readers of the per-crate context writer's inputs.
#include "vellix_core/features/crate_context.hpp"

namespace vellix::crate_context {

namespace tr = toml::record;

// The pointer parameter only selects the overload and is never read. The table is a function-local
// static, built on the first call, so the returned reference stays valid afterwards.
const tr::Table& toml_record_table(const InvariantRecord*) {
  using R = InvariantRecord;
  static const tr::Table t("InvariantRecord", {
                                                  tr::required<&R::id, tr::Str>("id"),
                                                  tr::required<&R::statement, tr::Str>("statement"),
                                                  tr::defaulted<&R::sites, tr::List<tr::Str>>("sites"),
                                              });
  return t;
}

const tr::Table& toml_record_table(const Registry*) {
  using R = Registry;
  // The key is singular because each `[[invariant]]` block adds one element to the list.
  static const tr::Table t("Registry", {tr::defaulted<&R::invariant, tr::List<tr::Rec<InvariantRecord>>>("invariant")});
  return t;
}

const tr::Table& toml_record_table(const LayerDef*) {
  using R = LayerDef;
  // The name is required because it links a layer to its standards entry; crates may be left out.
  static const tr::Table t("LayerDef", {
                                           tr::required<&R::name, tr::Str>("name"),
                                           tr::defaulted<&R::crates, tr::List<tr::Str>>("crates"),
                                       });
  return t;
}

const tr::Table& toml_record_table(const LayersFile*) {
  using R = LayersFile;
  // The key may be absent; load_crate_layers then sees an empty list and reports no layers.
  static const tr::Table t("LayersFile", {tr::defaulted<&R::layer, tr::List<tr::Rec<LayerDef>>>("layer")});
  return t;
}

const tr::Table& toml_record_table(const LayerStandards*) {
  using R = LayerStandards;
  // Has no name key, unlike LayerEntry, since it serves the layers that no entry matches.
  static const tr::Table t("LayerStandards", {tr::defaulted<&R::standards, tr::List<tr::Str>>("standards")});
  return t;
}

const tr::Table& toml_record_table(const LayerEntry*) {
  using R = LayerEntry;
  // The name is compared exactly with a LayerDef name, so the two files must spell it alike.
  static const tr::Table t("LayerEntry", {
                                             tr::required<&R::name, tr::Str>("name"),
                                             tr::defaulted<&R::standards, tr::List<tr::Str>>("standards"),
                                         });
  return t;
}

const tr::Table& toml_record_table(const StandardsMap*) {
  using R = StandardsMap;
  // The member is default_ because default is a C++ keyword, while the file's key stays "default".
  static const tr::Table t("StandardsMap", {
                                               tr::defaulted<&R::default_, tr::Rec<LayerStandards>>("default"),
                                               tr::defaulted<&R::layer, tr::List<tr::Rec<LayerEntry>>>("layer"),
                                           });
  return t;
}

}  // namespace vellix::crate_context
