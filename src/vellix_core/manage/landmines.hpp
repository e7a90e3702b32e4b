// manage::landmines: the landmine registry's stored records.
// Only the record shapes with their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records/read.hpp"
#include "base/toml/record.hpp"

namespace vellix::manage::landmines {

struct Landmine {
  std::string id;
  std::string title;
  std::string severity;
  std::string status;
  std::string summary;
  std::vector<std::string> paths;
  std::vector<std::string> symbols;
  std::vector<std::string> related_adrs;
  std::vector<std::string> related_features;
  std::vector<std::string> related_invariants;
  std::optional<std::string> owner;
  std::string created_at;
  friend bool operator==(const Landmine&, const Landmine&) = default;
};

struct LandmineRegistry {
  uint32_t schema_version = 0;
  std::vector<Landmine> landmine;
  friend bool operator==(const LandmineRegistry&, const LandmineRegistry&) = default;
};

// Position of a Landmine key in declared order (id 0 … created_at 11), 12 for any other text.
size_t landmine_field_index(std::string_view key);

const records::read::Table& record_table(const Landmine*);
const records::read::Table& record_table(const LandmineRegistry*);

VELLIX_RECORD_READERS(LandmineRegistry, landmine_registry)
VELLIX_RECORD_READERS(Landmine, landmine)
VELLIX_RECORD_LIST_READER(Landmine, landmine)

// TOML form `vellix.landmines.toml` (read while no managed registry exists); readers in
// landmines_toml.cpp.
const toml::record::Table& toml_record_table(const Landmine*);
const toml::record::Table& toml_record_table(const LandmineRegistry*);

VELLIX_TOML_DOCUMENT_READER(LandmineRegistry, landmine_registry)
VELLIX_TOML_RECORD_READERS(LandmineRegistry, landmine_registry)
VELLIX_TOML_RECORD_READERS(Landmine, landmine)
VELLIX_TOML_RECORD_LIST_READER(Landmine, landmine)

}  // namespace vellix::manage::landmines
