// feature_catalog (declared registry records): the records of the managed feature registry
// (`.vellix/registries/features.vx`, and `vellix.features.toml` before it exists), with their field
// tables and readers. Apart from feature_catalog.hpp so that the registry plumbing, which stores
// these records, sits between them and the catalog's load and save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/read.hpp"
#include "base/toml/record.hpp"

namespace vellix::feature_catalog {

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

const records::read::Table& record_table(const DeclaredFeature*);
const records::read::Table& record_table(const DeclaredFeatureCatalog*);
const toml::record::Table& toml_record_table(const DeclaredFeature*);
const toml::record::Table& toml_record_table(const DeclaredFeatureCatalog*);

VELLIX_RECORD_READERS(DeclaredFeatureCatalog, declared_feature_catalog)
VELLIX_RECORD_READERS(DeclaredFeature, declared_feature)
VELLIX_RECORD_LIST_READER(DeclaredFeature, declared_feature)
VELLIX_TOML_DOCUMENT_READER(DeclaredFeatureCatalog, declared_feature_catalog)
VELLIX_TOML_RECORD_READERS(DeclaredFeatureCatalog, declared_feature_catalog)
VELLIX_TOML_RECORD_READERS(DeclaredFeature, declared_feature)
VELLIX_TOML_RECORD_LIST_READER(DeclaredFeature, declared_feature)

}  // namespace vellix::feature_catalog
