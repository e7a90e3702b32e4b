// feature_catalog — the catalog records, readers and writers (first file of the module; see feature_catalog.hpp).
#include "vellix_core/registries/feature_catalog.hpp"

namespace vellix::feature_catalog {

namespace r = records::read;
using r::defaulted;
using r::List;
using r::Opt;
using r::optional;
using r::Rec;
using r::required;
using r::Str;
using r::Usize;
using Strings = List<Str>;

// The pointer's type alone selects the overload, so a null pointer of the record type is enough
// and the function never looks at it.
const r::Table& record_table(const FeatureCatalogPhase*) {
  using R = FeatureCatalogPhase;
  // Each row ties a member to the key text used in the artifact. Renaming a member leaves the
  // stored form as it is, but changing a key text changes the format. A member added to the struct
  // without a row here is still compared by operator==, yet this table does not cover it.
  static const r::Table t("FeatureCatalogPhase",
                          {
                              required<&R::phase, Str>("phase"),
                              required<&R::name, Str>("name"),
                              required<&R::feature_count, Usize>("feature_count"),
                              required<&R::explicit_feature_count, Usize>("explicit_feature_count"),
                              required<&R::inferred_feature_count, Usize>("inferred_feature_count"),
                              required<&R::tag_count, Usize>("tag_count"),
                              required<&R::tag_usage_count, Usize>("tag_usage_count"),
                          });
  // The table is a function-local static, built once under the language's thread-safe
  // initialization, so callers may hold on to the reference.
  return t;
}

// Has three kinds of rows. Most keys are required; confidence and original_tag are optional and
// left out when absent; catalog_tags, evidence_sources and evidence_summary are left out when
// empty and fall back to their default on reading. An empty list that was omitted therefore comes
// back as an empty list, and the record still compares equal.
const r::Table& record_table(const FeatureCatalogFeature*) {
  using R = FeatureCatalogFeature;
  using r::Omit;
  // The two list styles differ on purpose in their rows: crates is required and has no omit rule,
  // while catalog_tags has one. Moving a key from defaulted to required would make older artifacts
  // that omitted it fail to meet the table.
  static const r::Table t("FeatureCatalogFeature",
                          {
                              required<&R::id, Str>("id"),
                              required<&R::tag, Str>("tag"),
                              required<&R::display_name, Str>("display_name"),
                              required<&R::phase, Str>("phase"),
                              required<&R::phase_name, Str>("phase_name"),
                              required<&R::source, Str>("source"),
                              required<&R::authoritative, r::Bool>("authoritative"),
                              required<&R::declared, r::Bool>("declared"),
                              required<&R::status, Str>("status"),
                              optional<&R::confidence, Opt<Str>>("confidence", Omit::WhenAbsent),
                              optional<&R::original_tag, Opt<Str>>("original_tag", Omit::WhenAbsent),
                              required<&R::file_path, Str>("file_path"),
                              required<&R::line, Usize>("line"),
                              required<&R::done, Usize>("done"),
                              required<&R::total, Usize>("total"),
                              required<&R::crates, Strings>("crates"),
                              defaulted<&R::catalog_tags, Strings>("catalog_tags", Omit::WhenEmpty),
                              required<&R::tag_usage_count, Usize>("tag_usage_count"),
                              required<&R::evidence_count, Usize>("evidence_count"),
                              defaulted<&R::evidence_sources, Strings>("evidence_sources", Omit::WhenEmpty),
                              defaulted<&R::evidence_summary, Str>("evidence_summary", Omit::WhenEmpty),
                          });
  return t;
}

// A tag row repeats the name, phase and source of the feature it points to by feature_id, so
// whoever fills these records has to keep the copies in step; the table does not compare them.
const r::Table& record_table(const FeatureCatalogTag*) {
  using R = FeatureCatalogTag;
  // The count's key is usage_count here, but tag_usage_count in the phase, feature and catalog
  // tables. The texts are not interchangeable, and no row here may be omitted.
  static const r::Table t("FeatureCatalogTag", {
                                                   required<&R::tag, Str>("tag"),
                                                   required<&R::feature_id, Str>("feature_id"),
                                                   required<&R::display_name, Str>("display_name"),
                                                   required<&R::phase, Str>("phase"),
                                                   required<&R::phase_name, Str>("phase_name"),
                                                   required<&R::source, Str>("source"),
                                                   required<&R::authoritative, r::Bool>("authoritative"),
                                                   required<&R::status, Str>("status"),
                                                   required<&R::usage_count, Usize>("usage_count"),
                                               });
  return t;
}

// The top of the artifact. Its three record lists name their element types, whose own tables above
// describe the elements, so a change to a phase, feature or tag key is made there.
const r::Table& record_table(const FeatureCatalog*) {
  using R = FeatureCatalog;
  // The declared catalog path is the sole row that may be left out. The lists are required even
  // when they have no elements, so a catalog without features still needs its phases, features and
  // tags keys. The version uses the 32-bit reader to match its uint32_t member, while the counts
  // are uint64_t and use Usize.
  static const r::Table t(
      "FeatureCatalog", {
                            required<&R::schema_version, r::U32>("schema_version"),
                            required<&R::generated_at, Str>("generated_at"),
                            required<&R::source, Str>("source"),
                            optional<&R::declared_catalog_path, Opt<Str>>("declared_catalog_path", r::Omit::WhenAbsent),
                            required<&R::declared_feature_count, Usize>("declared_feature_count"),
                            required<&R::feature_count, Usize>("feature_count"),
                            required<&R::explicit_feature_count, Usize>("explicit_feature_count"),
                            required<&R::inferred_feature_count, Usize>("inferred_feature_count"),
                            required<&R::tag_count, Usize>("tag_count"),
                            required<&R::tag_usage_count, Usize>("tag_usage_count"),
                            required<&R::valid_tags, Strings>("valid_tags"),
                            required<&R::inferred_tag_candidates, Strings>("inferred_tag_candidates"),
                            required<&R::phases, List<Rec<FeatureCatalogPhase>>>("phases"),
                            required<&R::features, List<Rec<FeatureCatalogFeature>>>("features"),
                            required<&R::tags, List<Rec<FeatureCatalogTag>>>("tags"),
                        });
  return t;
}

}  // namespace vellix::feature_catalog
