// analyze::features — the TOML readers of the feature settings (the module's one .cpp so far; see features.hpp).
// TOML readers of the feature settings in `vellix.toml`.
#include "base/records/read.hpp"
#include "vellix_core/analyze/features.hpp"

namespace vellix::analyze::features {

namespace tr = toml::record;

namespace {
// The position of a name is its enumerator's value, because enum_from_str casts the index:
// "hybrid" at index 2 becomes value 2. Reordering this list or the enum alone would silently
// change what a setting means. The same holds for the two lists below.
constexpr std::array<std::string_view, 4> kRecognition = {"explicit", "inferred", "hybrid", "off"};
constexpr std::array<std::string_view, 4> kDerivation = {"off", "suggest", "marked", "legacy"};
constexpr std::array<std::string_view, 3> kConfidence = {"low", "medium", "high"};

// Matches the whole name, case included, so "Low" is refused where "low" is accepted. The error is
// built from the same list of names, so it cannot drift from what is accepted.
template <class E>
tr::ReadResult<E> enum_from_str(std::string_view s) {
  // E{} only selects the overload by its type; the overloads ignore the value.
  auto names = enum_names(E{});
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == s) return static_cast<E>(i);
  return Err(tr::error(records::read::messages::unknown_variant(s, names)));
}
}  // namespace

std::span<const std::string_view> enum_names(FeatureRecognitionMode) { return kRecognition; }
std::span<const std::string_view> enum_names(ChecklistDerivation) { return kDerivation; }
std::span<const std::string_view> enum_names(ConfidenceLevel) { return kConfidence; }

tr::ReadResult<FeatureRecognitionMode> feature_recognition_mode_from_str(std::string_view s) {
  return enum_from_str<FeatureRecognitionMode>(s);
}
tr::ReadResult<ChecklistDerivation> checklist_derivation_from_str(std::string_view s) {
  return enum_from_str<ChecklistDerivation>(s);
}
tr::ReadResult<ConfidenceLevel> confidence_level_from_str(std::string_view s) {
  return enum_from_str<ConfidenceLevel>(s);
}

// Reads a single node with the same reader type that the recognition field of the table below
// wraps in Opt. The two enum readers that follow pair with their fields in the same way.
tr::ReadResult<FeatureRecognitionMode> deserialize_feature_recognition_mode_from_toml_table(const toml::Node& n) {
  return tr::with<tr::Enum<FeatureRecognitionMode>>(n);
}
tr::ReadResult<ChecklistDerivation> deserialize_checklist_derivation_from_toml_table(const toml::Node& n) {
  return tr::with<tr::Enum<ChecklistDerivation>>(n);
}
tr::ReadResult<ConfidenceLevel> deserialize_confidence_level_from_toml_table(const toml::Node& n) {
  return tr::with<tr::Enum<ConfidenceLevel>>(n);
}
// Count and Bool are also the types used by the numeric and boolean fields of the tables below.
tr::ReadResult<uint64_t> deserialize_count_from_toml_value(const toml::Node& n) { return tr::with<tr::Count>(n); }
tr::ReadResult<bool> deserialize_flag_from_toml_value(const toml::Node& n) { return tr::with<tr::Bool>(n); }

// The unnamed pointer only picks the overload for the record type and is never read. The static
// table is built on the first call, which C++ makes thread-safe, and the returned reference stays
// valid afterwards.
const tr::Table& toml_record_table(const FeatureInferenceConfigTable*) {
  using R = FeatureInferenceConfigTable;
  // The fields are optional so that a key left out stays distinct from one that is written;
  // feature_config_from_table relies on this to keep its defaults.
  static const tr::Table t("FeatureInferenceConfigTable",
                           {
                               tr::defaulted<&R::max_candidates, tr::Opt<tr::Count>>("max_candidates"),
                               tr::defaulted<&R::min_evidence, tr::Opt<tr::Count>>("min_evidence"),
                               tr::defaulted<&R::likely_typo_distance, tr::Opt<tr::Count>>("likely_typo_distance"),
                               tr::defaulted<&R::include_low_confidence_in_doc_tree, tr::Opt<tr::Bool>>(
                                   "include_low_confidence_in_doc_tree"),
                           });
  return t;
}

const tr::Table& toml_record_table(const FeatureConfigTable*) {
  using R = FeatureConfigTable;
  // Defaults are not stated here: an unset field falls back to FeatureConfig's own value later.
  // The inference field nests the record above as a table of its own.
  static const tr::Table t(
      "FeatureConfigTable",
      {
          tr::defaulted<&R::recognition, tr::Opt<tr::Enum<FeatureRecognitionMode>>>("recognition"),
          tr::defaulted<&R::checklist_derivation, tr::Opt<tr::Enum<ChecklistDerivation>>>("checklist_derivation"),
          tr::defaulted<&R::process_step_headings, tr::Opt<tr::List<tr::Str>>>("process_step_headings"),
          tr::defaulted<&R::min_inferred_confidence, tr::Opt<tr::Enum<ConfidenceLevel>>>("min_inferred_confidence"),
          tr::defaulted<&R::infer_from_unknown_tags, tr::Opt<tr::Bool>>("infer_from_unknown_tags"),
          tr::defaulted<&R::infer_from_docs, tr::Opt<tr::Bool>>("infer_from_docs"),
          tr::defaulted<&R::infer_from_interfaces, tr::Opt<tr::Bool>>("infer_from_interfaces"),
          tr::defaulted<&R::infer_from_paths, tr::Opt<tr::Bool>>("infer_from_paths"),
          tr::defaulted<&R::inference, tr::Opt<tr::Rec<FeatureInferenceConfigTable>>>("inference"),
      });
  return t;
}

const tr::Table& toml_record_table(const FeatureNamespaceRule*) {
  using R = FeatureNamespaceRule;
  // A rule must have a prefix; its three other fields may each be left out.
  static const tr::Table t("FeatureNamespaceRule",
                           {
                               tr::required<&R::prefix, tr::Str>("prefix"),
                               tr::defaulted<&R::path_contains, tr::Opt<tr::Str>>("path_contains"),
                               tr::defaulted<&R::filename_prefix, tr::Opt<tr::Str>>("filename_prefix"),
                               tr::defaulted<&R::filename, tr::Opt<tr::Str>>("filename"),
                           });
  return t;
}

const tr::Table& toml_record_table(const VellixFeatureConfig*) {
  using R = VellixFeatureConfig;
  // feature_namespace is read without Opt, so the record does not keep whether the key was
  // written. features stays optional, which is the form feature_config_from_table takes.
  static const tr::Table t(
      "VellixFeatureConfig",
      {
          tr::defaulted<&R::feature_namespace, tr::List<tr::Rec<FeatureNamespaceRule>>>("feature_namespace"),
          tr::defaulted<&R::features, tr::Opt<tr::Rec<FeatureConfigTable>>>("features"),
      });
  return t;
}

// Asks the same table that reads the record, so the key names are kept in one place. The two
// functions below do likewise.
size_t feature_config_table_field_index(std::string_view key) {
  return tr::table_of<FeatureConfigTable>().index_of(key);
}
size_t feature_inference_config_table_field_index(std::string_view key) {
  return tr::table_of<FeatureInferenceConfigTable>().index_of(key);
}
size_t feature_namespace_rule_field_index(std::string_view key) {
  return tr::table_of<FeatureNamespaceRule>().index_of(key);
}

// Starts from FeatureConfig's defaults and overrides only what was written, so a missing table
// returns the defaults unchanged.
FeatureConfig feature_config_from_table(const std::optional<FeatureConfigTable>& table) {
  FeatureConfig c;
  if (!table) return c;
  const FeatureConfigTable& t = *table;
  // A written list replaces the default headings as a whole, and a written empty list clears them;
  // nothing is merged.
  if (t.process_step_headings) c.process_step_headings = *t.process_step_headings;
  if (t.recognition) c.recognition = *t.recognition;
  if (t.checklist_derivation) c.checklist_derivation = *t.checklist_derivation;
  if (t.min_inferred_confidence) c.min_inferred_confidence = *t.min_inferred_confidence;
  // Passing the current value to value_or keeps the default when the key is absent, while a
  // written false still takes effect.
  c.infer_from_unknown_tags = t.infer_from_unknown_tags.value_or(c.infer_from_unknown_tags);
  c.infer_from_docs = t.infer_from_docs.value_or(c.infer_from_docs);
  c.infer_from_interfaces = t.infer_from_interfaces.value_or(c.infer_from_interfaces);
  c.infer_from_paths = t.infer_from_paths.value_or(c.infer_from_paths);
  // Without an inference table the four settings below keep their defaults and the lower bounds
  // are not applied.
  if (t.inference) {
    const FeatureInferenceConfigTable& i = *t.inference;
    // At least one candidate and one piece of evidence are enforced, so a written 0 becomes 1. The
    // typo distance below has no such bound, and a 0 there stays 0.
    c.max_candidates = std::max<uint64_t>(i.max_candidates.value_or(c.max_candidates), 1);
    c.min_evidence = std::max<uint64_t>(i.min_evidence.value_or(c.min_evidence), 1);
    c.likely_typo_distance = i.likely_typo_distance.value_or(c.likely_typo_distance);
    c.include_low_confidence_in_doc_tree =
        i.include_low_confidence_in_doc_tree.value_or(c.include_low_confidence_in_doc_tree);
  }
  return c;
}

}  // namespace vellix::analyze::features
