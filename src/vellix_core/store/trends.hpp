// trends: the trend log `.vellix/trends/trends.log`, one TrendRecord per successful rebuild.
//
// The log is a plain concatenation of complete artifact containers (kind trend_record, schema 1,
// flags 0x01), appended with one write each and never rewritten; readers walk it container by
// container by the payload length in each header. An older JSON-lines log `trends.jsonl` is
// converted into it by the first append that finds it (all of its lines parsed before anything
// is written), then kept as `trends.jsonl.migrated`. The rebuild also reads its relevance and MCP
// figures from the optional files of `.vellix/trends/inputs/`, which outside tools write.
//
// Every file here is read only as a regular file below a size cap (a FIFO never blocks a
// rebuild), and the log itself is never written through a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/os/error.hpp"
#include "base/records/read.hpp"
#include "base/result.hpp"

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

// <workspace>/.vellix/trends/trends.log and <workspace>/.vellix/trends/trends.jsonl.
std::string trends_log_path(const std::string& workspace);
std::string legacy_trends_path(const std::string& workspace);

// The largest legacy log converted; a bigger one fails the append with the cap's text.
inline constexpr std::size_t kMaxLegacyLogBytes = std::size_t{256} << 20;
// The largest input file read; a bigger one counts as absent.
inline constexpr std::size_t kMaxTrendInputBytes = std::size_t{1} << 20;

// Converts a legacy log when there is one, then appends the record's container. A legacy line
// that does not parse fails the call with "{legacy path}: line {n}: {parse error}" (n counts
// every line of the file from 1), before anything is written: the log is unchanged, the legacy
// file keeps its name and the record is not appended. Converted records are flushed to stable
// storage; the new record's write is not.
Status<os::Error> append_trend_record(const std::string& workspace, const TrendRecord& record);

// The figures a rebuild takes from `.vellix/trends/inputs/relevance.json` and `mcp.json`: keys of a
// top-level object; the rates from any JSON number, the counts only from a non-negative
// integer. Anything else (no file, an unreadable or malformed one, not an object, another type)
// gives 0.
struct TrendInputs {
  double relevance_top1 = 0;   // top1_pass_rate
  double relevance_top3 = 0;   // top3_pass_rate
  double relevance_top10 = 0;  // top10_pass_rate
  double relevance_mrr = 0;    // mean_reciprocal_rank
  uint64_t anti_result_violations = 0;
  uint64_t mcp_truncations = 0;  // truncations of mcp.json
  friend bool operator==(const TrendInputs&, const TrendInputs&) = default;
};
TrendInputs read_trend_inputs(const std::string& workspace);

}  // namespace vellix::trends
