/*
 * Describes an architecture layer and the registry that lists layers as field tables for the
 * record readers and writers. Each table is built once, on first use, and the registry's refers to
 * the layer's through r::Rec.
 */
#include "vellix_core/manage/layers.hpp"

namespace vellix::manage::layers {

namespace r = records::read;

const r::Table& record_table(const LayerSpec*) {
  using R = LayerSpec;
  // All four keys are required, so a layer without crates or allowed dependencies still has to
  // carry both keys with empty lists. The level is signed.
  static const r::Table t("LayerSpec", {
                                           r::required<&R::name, r::Str>("name"),
                                           r::required<&R::level, r::I64>("level"),
                                           r::required<&R::crates, r::List<r::Str>>("crates"),
                                           r::required<&R::allowed_deps, r::List<r::Str>>("allowed_deps"),
                                       });
  return t;
}

const r::Table& record_table(const LayerRegistry*) {
  using R = LayerRegistry;
  static const r::Table t("LayerRegistry", {
                                               r::defaulted<&R::schema_version, r::U32>("schema_version"),
                                               r::defaulted<&R::layer, r::List<r::Rec<LayerSpec>>>("layer"),
                                           });
  return t;
}

}  // namespace vellix::manage::layers
