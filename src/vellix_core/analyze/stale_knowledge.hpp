// platform::stale_knowledge: counts of knowledge that has drifted away from the code: document
// relations whose target is gone, Rust examples in documents that no longer have the shape of a
// Rust file, mentions of decision records that do not exist, and features declared complete that
// nothing implements. The quality dashboard stores the counts; the feature-truth report sums them.
//
// The scan only counts. It never fails: documents that cannot be read as UTF-8 text (missing,
// not a regular file, too large, outside the workspace) are skipped without a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::platform::stale_knowledge {

struct StaleTotals {
  uint64_t doc_to_removed_symbol = 0;
  uint64_t dead_rust_example = 0;
  uint64_t stale_adr_link = 0;
  uint64_t orphaned_feature_claim = 0;
  friend bool operator==(const StaleTotals&, const StaleTotals&) = default;
};

const records::read::Table& record_table(const StaleTotals*);
VELLIX_RECORD_READERS(StaleTotals, stale_totals)
std::string write_stale_totals_json(const StaleTotals& totals);

// Documents bigger than this are not read.
inline constexpr std::size_t kMaxScannedDocumentBytes = std::size_t{64} << 20;

// Without a workspace root no document is read, so only the two graph counts can be non-zero.
StaleTotals scan_stale_knowledge(const graph::EntityGraph& graph, const std::optional<std::string>& workspace_root);

}  // namespace vellix::platform::stale_knowledge
