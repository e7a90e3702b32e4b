// analyze::features: the feature analysis. So far only its settings: the records of the
// `[features]` / `[features.inference]` tables and the `[[feature_namespace]]` rules of
// `vellix.toml`, their TOML readers, and the effective settings with their defaults. The analysis
// itself (and the loaders that read the file) is still to be written in this module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/toml/record.hpp"

namespace vellix::analyze::features {

enum class FeatureRecognitionMode : uint8_t { Explicit, Inferred, Hybrid, Off };
enum class ChecklistDerivation : uint8_t { Off, Suggest, Marked, Legacy };
enum class ConfidenceLevel : uint8_t { Low, Medium, High };

std::span<const std::string_view> enum_names(FeatureRecognitionMode);
std::span<const std::string_view> enum_names(ChecklistDerivation);
std::span<const std::string_view> enum_names(ConfidenceLevel);

// Value name → value, or the unknown-variant error (without a place).
toml::record::ReadResult<FeatureRecognitionMode> feature_recognition_mode_from_str(std::string_view s);
toml::record::ReadResult<ChecklistDerivation> checklist_derivation_from_str(std::string_view s);
toml::record::ReadResult<ConfidenceLevel> confidence_level_from_str(std::string_view s);

// `[features.inference]`: every key optional; the effective defaults apply later.
struct FeatureInferenceConfigTable {
  std::optional<uint64_t> max_candidates;
  std::optional<uint64_t> min_evidence;
  std::optional<uint64_t> likely_typo_distance;
  std::optional<bool> include_low_confidence_in_doc_tree;
  friend bool operator==(const FeatureInferenceConfigTable&, const FeatureInferenceConfigTable&) = default;
};

// `[features]`: every key optional; the effective defaults apply later.
struct FeatureConfigTable {
  std::optional<FeatureRecognitionMode> recognition;
  std::optional<ChecklistDerivation> checklist_derivation;
  std::optional<std::vector<std::string>> process_step_headings;
  std::optional<ConfidenceLevel> min_inferred_confidence;
  std::optional<bool> infer_from_unknown_tags;
  std::optional<bool> infer_from_docs;
  std::optional<bool> infer_from_interfaces;
  std::optional<bool> infer_from_paths;
  std::optional<FeatureInferenceConfigTable> inference;
  friend bool operator==(const FeatureConfigTable&, const FeatureConfigTable&) = default;
};

// One `[[feature_namespace]]` rule; an absent condition is no condition.
struct FeatureNamespaceRule {
  std::string prefix;
  std::optional<std::string> path_contains;
  std::optional<std::string> filename_prefix;
  std::optional<std::string> filename;
  friend bool operator==(const FeatureNamespaceRule&, const FeatureNamespaceRule&) = default;
};

// The part of `vellix.toml` the feature analysis reads.
struct VellixFeatureConfig {
  std::vector<FeatureNamespaceRule> feature_namespace;
  std::optional<FeatureConfigTable> features;
  friend bool operator==(const VellixFeatureConfig&, const VellixFeatureConfig&) = default;
};

// The effective feature settings: what the table says, else the defaults.
struct FeatureConfig {
  std::vector<std::string> process_step_headings;
  uint64_t max_candidates = 200;
  uint64_t min_evidence = 2;
  uint64_t likely_typo_distance = 2;
  bool infer_from_unknown_tags = true;
  bool infer_from_docs = true;
  bool infer_from_interfaces = true;
  bool infer_from_paths = false;
  bool include_low_confidence_in_doc_tree = true;
  ConfidenceLevel min_inferred_confidence = ConfidenceLevel::Medium;
  FeatureRecognitionMode recognition = FeatureRecognitionMode::Explicit;
  ChecklistDerivation checklist_derivation = ChecklistDerivation::Suggest;
  friend bool operator==(const FeatureConfig&, const FeatureConfig&) = default;
};

// Applies the defaults to a read table (none: every default); a `max_candidates` or
// `min_evidence` of 0 counts as 1.
FeatureConfig feature_config_from_table(const std::optional<FeatureConfigTable>& table);

// Field positions in declaration order; the field count for a key of no field (skip).
size_t feature_config_table_field_index(std::string_view key);
size_t feature_inference_config_table_field_index(std::string_view key);
size_t feature_namespace_rule_field_index(std::string_view key);

const toml::record::Table& toml_record_table(const FeatureInferenceConfigTable*);
const toml::record::Table& toml_record_table(const FeatureConfigTable*);
const toml::record::Table& toml_record_table(const FeatureNamespaceRule*);
const toml::record::Table& toml_record_table(const VellixFeatureConfig*);

VELLIX_TOML_DOCUMENT_READER(VellixFeatureConfig, vellix_feature_config)
VELLIX_TOML_RECORD_READERS(VellixFeatureConfig, vellix_feature_config)
VELLIX_TOML_RECORD_READERS(FeatureConfigTable, feature_config_table)
VELLIX_TOML_RECORD_READERS(FeatureInferenceConfigTable, feature_inference_config_table)
VELLIX_TOML_RECORD_READERS(FeatureNamespaceRule, feature_namespace_rule)
VELLIX_TOML_RECORD_LIST_READER(FeatureNamespaceRule, feature_namespace_rule)

// The one-entry-table form of each enumeration.
toml::record::ReadResult<FeatureRecognitionMode> deserialize_feature_recognition_mode_from_toml_table(
    const toml::Node& n);
toml::record::ReadResult<ChecklistDerivation> deserialize_checklist_derivation_from_toml_table(const toml::Node& n);
toml::record::ReadResult<ConfidenceLevel> deserialize_confidence_level_from_toml_table(const toml::Node& n);
toml::record::ReadResult<uint64_t> deserialize_count_from_toml_value(const toml::Node& n);
toml::record::ReadResult<bool> deserialize_flag_from_toml_value(const toml::Node& n);

}  // namespace vellix::analyze::features
