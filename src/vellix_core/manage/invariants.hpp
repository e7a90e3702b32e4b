// manage::invariants: the invariant registry's stored records.
// Only the record shapes with their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records/read.hpp"
#include "base/toml/record.hpp"

namespace vellix::manage::invariants {

struct Invariant {
  std::string id;
  std::string statement;
  std::optional<std::string> module;
  std::string status;
  std::vector<std::string> sites;
  std::vector<std::string> symbols;
  std::vector<std::string> tests;
  std::vector<std::string> related_adrs;
  std::optional<std::string> owner;
  std::string created_at;
  friend bool operator==(const Invariant&, const Invariant&) = default;
};

struct InvariantRegistry {
  uint32_t schema_version = 0;
  std::vector<Invariant> invariant;
  friend bool operator==(const InvariantRegistry&, const InvariantRegistry&) = default;
};

// Position of an Invariant key in declared order (id 0 … created_at 9), 10 for any other text.
size_t invariant_field_index(std::string_view key);

const records::read::Table& record_table(const Invariant*);
const records::read::Table& record_table(const InvariantRegistry*);

VELLIX_RECORD_READERS(InvariantRegistry, invariant_registry)
VELLIX_RECORD_READERS(Invariant, invariant)
VELLIX_RECORD_LIST_READER(Invariant, invariant)

// TOML form `vellix.invariants.toml` (read while no managed registry exists); readers in
// invariants_toml.cpp.
const toml::record::Table& toml_record_table(const Invariant*);
const toml::record::Table& toml_record_table(const InvariantRegistry*);

VELLIX_TOML_DOCUMENT_READER(InvariantRegistry, invariant_registry)
VELLIX_TOML_RECORD_READERS(InvariantRegistry, invariant_registry)
VELLIX_TOML_RECORD_READERS(Invariant, invariant)
VELLIX_TOML_RECORD_LIST_READER(Invariant, invariant)

}  // namespace vellix::manage::invariants
