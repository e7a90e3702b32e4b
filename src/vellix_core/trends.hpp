// trends: one rebuild's trend sample as met in the legacy JSON-lines trend file, read straight
// from JSON text (one record per line). New samples are stored in containers by the trend
// recorder; only the legacy conversion reads this text form.
// Only the record shapes with their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/records/read.hpp"

namespace vellix::trends {

// Thirteen metrics; every one is required and null is never accepted. Float metrics take any
// number (an integer literal becomes the float of the same value); integer metrics take only an
// integer literal within their type's range.
struct TrendMetrics {
  int32_t chunk_health_score = 0;
  double relevance_top1 = 0;
  double relevance_top3 = 0;
  double relevance_top10 = 0;
  double relevance_mrr = 0;
  uint64_t anti_result_violations = 0;
  double parser_fallback_rate = 0;
  double rebuild_seconds = 0;
  uint64_t peak_memory_mb = 0;
  uint64_t graph_artifact_bytes = 0;
  uint64_t doc_tree_artifact_bytes = 0;
  uint64_t search_artifact_bytes = 0;
  uint64_t mcp_truncations = 0;
  friend bool operator==(const TrendMetrics&, const TrendMetrics&) = default;
};

struct TrendRecord {
  std::string snapshot_id;
  std::string timestamp;  // kept as written
  std::string redaction_policy_version;
  TrendMetrics metrics;
  friend bool operator==(const TrendRecord&, const TrendRecord&) = default;
};

const records::read::Table& record_table(const TrendMetrics*);
const records::read::Table& record_table(const TrendRecord*);

VELLIX_RECORD_READERS(TrendRecord, trend_record)
VELLIX_RECORD_READERS(TrendMetrics, trend_metrics)

// One line of JSON text (trimmed by the caller): the record, or the first problem with its
// position (" at line {} column {}"). Unknown keys anywhere are skipped.
records::read::ReadResult<TrendRecord> trend_record_from_json(std::string_view text);

}  // namespace vellix::trends
