/*
 * Maps the legacy trend sample between JSON and its structs by means of two field tables. The text
 * entry point names the record type, and that type picks its table through the record_table
 * overloads; the record's table in turn nests the metrics table under one key. The tables are
 * shared and constant, so reads keep no state between lines.
 */
#include "vellix_core/trends.hpp"

#include "base/records/text.hpp"

namespace vellix::trends {

namespace r = records::read;

// The pointer argument is unnamed and never read: its type alone selects the overload, so a null
// pointer of the right type will do.
const r::Table& record_table(const TrendMetrics*) {
  using R = TrendMetrics;
  // A function-local static is built on the first call, and C++ makes that initialisation
  // thread-safe. Each kind must fit its member's type, such as I32 for the int32_t score and U64
  // for the byte counts.
  static const r::Table t("TrendMetrics",
                          {
                              r::required<&R::chunk_health_score, r::I32>("chunk_health_score"),
                              r::required<&R::relevance_top1, r::F64>("relevance_top1"),
                              r::required<&R::relevance_top3, r::F64>("relevance_top3"),
                              r::required<&R::relevance_top10, r::F64>("relevance_top10"),
                              r::required<&R::relevance_mrr, r::F64>("relevance_mrr"),
                              r::required<&R::anti_result_violations, r::U64>("anti_result_violations"),
                              r::required<&R::parser_fallback_rate, r::F64>("parser_fallback_rate"),
                              r::required<&R::rebuild_seconds, r::F64>("rebuild_seconds"),
                              r::required<&R::peak_memory_mb, r::U64>("peak_memory_mb"),
                              r::required<&R::graph_artifact_bytes, r::U64>("graph_artifact_bytes"),
                              r::required<&R::doc_tree_artifact_bytes, r::U64>("doc_tree_artifact_bytes"),
                              r::required<&R::search_artifact_bytes, r::U64>("search_artifact_bytes"),
                              r::required<&R::mcp_truncations, r::U64>("mcp_truncations"),
                          });
  return t;
}

const r::Table& record_table(const TrendRecord*) {
  using R = TrendRecord;
  static const r::Table t("TrendRecord",
                          {
                              r::required<&R::snapshot_id, r::Str>("snapshot_id"),
                              r::required<&R::timestamp, r::Str>("timestamp"),
                              r::required<&R::redaction_policy_version, r::Str>("redaction_policy_version"),
                              r::required<&R::metrics, r::Rec<TrendMetrics>>("metrics"),
                          });
  // The reference stays good after the call because the table has static storage.
  return t;
}

r::ReadResult<TrendRecord> trend_record_from_json(std::string_view text) {
  return records::text::from_json_text<TrendRecord>(text);
}

}  // namespace vellix::trends
