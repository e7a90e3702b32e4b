// doc_symbols: the documentation-symbol allowlist registry's stored records.
// Only the record shapes with their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vellix_core/records/read.hpp"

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

}  // namespace vellix::doc_symbols
