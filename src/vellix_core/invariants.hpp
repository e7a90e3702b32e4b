// invariants: the invariant checks over the workspace. So far only the invariants view of the
// hand-written `design/invariants.toml` (read when no invariant registry exists) and its reader;
// the loader and the checks are still to be written in this module.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/toml/record.hpp"

namespace vellix::invariants {

struct InvariantDecl {
  std::string id;
  std::optional<std::string> module;  // required in the positional form
  std::string statement;
  std::vector<std::string> sites;
  std::vector<std::string> tests;
  friend bool operator==(const InvariantDecl&, const InvariantDecl&) = default;
};

struct RegistryFile {
  std::vector<InvariantDecl> invariant;
  friend bool operator==(const RegistryFile&, const RegistryFile&) = default;
};

// id 0, module 1, statement 2, sites 3, tests 4; any other key 5 (skipped).
size_t invariant_decl_field_index(std::string_view key);

const toml::record::Table& toml_record_table(const InvariantDecl*);
const toml::record::Table& toml_record_table(const RegistryFile*);

VELLIX_TOML_DOCUMENT_READER(RegistryFile, registry_file)
VELLIX_TOML_RECORD_READERS(RegistryFile, registry_file)
VELLIX_TOML_RECORD_READERS(InvariantDecl, invariant_decl)
VELLIX_TOML_RECORD_LIST_READER(InvariantDecl, invariant_decl)

}  // namespace vellix::invariants
