// feature_catalog: the feature catalog artifact's records and the declared-feature registry records.
//
// The catalog builder (feature analysis) fills these records; this header owns their shapes and
// their one field table each, which the readers and writers share (see records/read.hpp).
// Only the record shapes and their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/records/read.hpp"
#include "base/toml/record.hpp"

namespace vellix::feature_catalog {

struct FeatureCatalogPhase {
  std::string phase;
  std::string name;
  uint64_t feature_count = 0;
  uint64_t explicit_feature_count = 0;
  uint64_t inferred_feature_count = 0;
  uint64_t tag_count = 0;
  uint64_t tag_usage_count = 0;
  friend bool operator==(const FeatureCatalogPhase&, const FeatureCatalogPhase&) = default;
};

struct FeatureCatalogFeature {
  std::string id;
  std::string tag;
  std::string display_name;
  std::string phase;
  std::string phase_name;
  std::string source;
  bool authoritative = false;
  bool declared = false;
  std::string status;
  std::optional<std::string> confidence;
  std::optional<std::string> original_tag;
  std::string file_path;
  uint64_t line = 0;
  uint64_t done = 0;
  uint64_t total = 0;
  std::vector<std::string> crates;
  std::vector<std::string> catalog_tags;
  uint64_t tag_usage_count = 0;
  uint64_t evidence_count = 0;
  std::vector<std::string> evidence_sources;
  std::string evidence_summary;
  friend bool operator==(const FeatureCatalogFeature&, const FeatureCatalogFeature&) = default;
};

struct FeatureCatalogTag {
  std::string tag;
  std::string feature_id;
  std::string display_name;
  std::string phase;
  std::string phase_name;
  std::string source;
  bool authoritative = false;
  std::string status;
  uint64_t usage_count = 0;
  friend bool operator==(const FeatureCatalogTag&, const FeatureCatalogTag&) = default;
};

struct FeatureCatalog {
  uint32_t schema_version = 0;
  std::string generated_at;
  std::string source;
  std::optional<std::string> declared_catalog_path;
  uint64_t declared_feature_count = 0;
  uint64_t feature_count = 0;
  uint64_t explicit_feature_count = 0;
  uint64_t inferred_feature_count = 0;
  uint64_t tag_count = 0;
  uint64_t tag_usage_count = 0;
  std::vector<std::string> valid_tags;
  std::vector<std::string> inferred_tag_candidates;
  std::vector<FeatureCatalogPhase> phases;
  std::vector<FeatureCatalogFeature> features;
  std::vector<FeatureCatalogTag> tags;
  friend bool operator==(const FeatureCatalog&, const FeatureCatalog&) = default;
};

// One feature declared in the managed feature registry.
struct DeclaredFeature {
  std::string tag;
  std::string name;
  std::optional<std::string> phase;
  std::string status;
  std::string description;
  std::vector<std::string> aliases;
  std::vector<std::string> crates;
  friend bool operator==(const DeclaredFeature&, const DeclaredFeature&) = default;
};

struct DeclaredFeatureCatalog {
  uint32_t schema_version = 1;
  std::vector<DeclaredFeature> features;
  friend bool operator==(const DeclaredFeatureCatalog&, const DeclaredFeatureCatalog&) = default;
};

// The status a declared feature has when its registry entry names none.
std::string default_feature_status();

// Position of a DeclaredFeature key in declared order (tag 0 … crates 6), 7 for any other text.
size_t declared_feature_field_index(std::string_view key);

const records::read::Table& record_table(const FeatureCatalogPhase*);
const records::read::Table& record_table(const FeatureCatalogFeature*);
const records::read::Table& record_table(const FeatureCatalogTag*);
const records::read::Table& record_table(const FeatureCatalog*);
const records::read::Table& record_table(const DeclaredFeature*);
const records::read::Table& record_table(const DeclaredFeatureCatalog*);

VELLIX_RECORD_READERS(FeatureCatalog, feature_catalog)
VELLIX_RECORD_READERS(FeatureCatalogPhase, feature_catalog_phase)
VELLIX_RECORD_READERS(FeatureCatalogFeature, feature_catalog_feature)
VELLIX_RECORD_READERS(FeatureCatalogTag, feature_catalog_tag)
VELLIX_RECORD_LIST_READER(FeatureCatalogPhase, feature_catalog_phase)
VELLIX_RECORD_LIST_READER(FeatureCatalogFeature, feature_catalog_feature)
VELLIX_RECORD_LIST_READER(FeatureCatalogTag, feature_catalog_tag)
VELLIX_RECORD_READERS(DeclaredFeatureCatalog, declared_feature_catalog)
VELLIX_RECORD_READERS(DeclaredFeature, declared_feature)
VELLIX_RECORD_LIST_READER(DeclaredFeature, declared_feature)

// ---------------------------------------------------------------------------------------------
// TOML forms: `vellix.features.toml` (the declared catalog before a managed registry exists) and
// the `[feature_index]` export settings of `vellix.toml`. Readers in feature_catalog_toml.cpp.

// `[feature_index]`: absent keys stay absent (the loader keeps its defaults).
struct FeatureIndexTable {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::map<std::string, std::string> phase_names;
  friend bool operator==(const FeatureIndexTable&, const FeatureIndexTable&) = default;
};

// The part of `vellix.toml` the feature-index export reads.
struct VellixExportConfig {
  std::optional<FeatureIndexTable> feature_index;
  friend bool operator==(const VellixExportConfig&, const VellixExportConfig&) = default;
};

const toml::record::Table& toml_record_table(const DeclaredFeature*);
const toml::record::Table& toml_record_table(const DeclaredFeatureCatalog*);
const toml::record::Table& toml_record_table(const FeatureIndexTable*);
const toml::record::Table& toml_record_table(const VellixExportConfig*);

VELLIX_TOML_DOCUMENT_READER(DeclaredFeatureCatalog, declared_feature_catalog)
VELLIX_TOML_RECORD_READERS(DeclaredFeatureCatalog, declared_feature_catalog)
VELLIX_TOML_RECORD_READERS(DeclaredFeature, declared_feature)
VELLIX_TOML_RECORD_LIST_READER(DeclaredFeature, declared_feature)
VELLIX_TOML_DOCUMENT_READER(VellixExportConfig, vellix_export_config)
VELLIX_TOML_RECORD_READERS(VellixExportConfig, vellix_export_config)
VELLIX_TOML_RECORD_READERS(FeatureIndexTable, feature_index_table)
toml::record::ReadResult<std::map<std::string, std::string>> deserialize_phase_names_from_toml_table(
    const toml::Node& n);

}  // namespace vellix::feature_catalog
