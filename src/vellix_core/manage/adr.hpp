// manage::adr: the architecture decision record registry's stored records.
// Only the record shapes with their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records/read.hpp"

namespace vellix::manage::adr {

struct AdrRecord {
  std::string id;
  std::string title;
  std::string status;
  std::optional<std::string> superseded_by;
  std::string created_at;
  std::string body;
  friend bool operator==(const AdrRecord&, const AdrRecord&) = default;
};

struct AdrRegistry {
  uint32_t schema_version = 0;
  std::vector<AdrRecord> adr;
  friend bool operator==(const AdrRegistry&, const AdrRegistry&) = default;
};

const records::read::Table& record_table(const AdrRecord*);
const records::read::Table& record_table(const AdrRegistry*);

VELLIX_RECORD_READERS(AdrRegistry, adr_registry)
VELLIX_RECORD_READERS(AdrRecord, adr_record)
VELLIX_RECORD_LIST_READER(AdrRecord, adr_record)

}  // namespace vellix::manage::adr
