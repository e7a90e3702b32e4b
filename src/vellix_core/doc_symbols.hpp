// doc_symbols: the documentation-symbol allowlist registry's stored records.
// Only the record shapes with their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records/read.hpp"
#include "base/toml/record.hpp"

namespace vellix::doc_symbols {

struct AllowEntry {
  std::string symbol;
  std::string reason;
  std::vector<std::string> paths;
  std::optional<std::string> owner;
  std::string created_at;
  std::optional<std::string> expires_at;
  friend bool operator==(const AllowEntry&, const AllowEntry&) = default;
};

struct DocSymbolRegistry {
  uint32_t schema_version = 0;
  std::vector<AllowEntry> allow;
  friend bool operator==(const DocSymbolRegistry&, const DocSymbolRegistry&) = default;
};

const records::read::Table& record_table(const AllowEntry*);
const records::read::Table& record_table(const DocSymbolRegistry*);

VELLIX_RECORD_READERS(DocSymbolRegistry, doc_symbol_registry)
VELLIX_RECORD_READERS(AllowEntry, allow_entry)
VELLIX_RECORD_LIST_READER(AllowEntry, allow_entry)

// TOML form `vellix.doc-symbols.toml` (read while no managed registry exists); readers in
// doc_symbols_toml.cpp.
// Position of an AllowEntry key in declared order (symbol 0 … expires_at 5), 6 for any other text.
size_t allow_entry_field_index(std::string_view key);

const toml::record::Table& toml_record_table(const AllowEntry*);
const toml::record::Table& toml_record_table(const DocSymbolRegistry*);

VELLIX_TOML_DOCUMENT_READER(DocSymbolRegistry, doc_symbol_registry)
VELLIX_TOML_RECORD_READERS(DocSymbolRegistry, doc_symbol_registry)
VELLIX_TOML_RECORD_READERS(AllowEntry, allow_entry)
VELLIX_TOML_RECORD_LIST_READER(AllowEntry, allow_entry)

}  // namespace vellix::doc_symbols
