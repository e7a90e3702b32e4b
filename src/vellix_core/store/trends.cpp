/*
 * Appends trend records to a workspace's log as binary containers, one after another, and reads
 * the JSON inputs that supply some of the measured numbers. An append first looks for a log in the
 * older one-JSON-record-per-line form; if there is one, its lines are parsed through the record
 * tables, encoded, added to the binary log and the old file is renamed, and only then is the new
 * record written. That path stops at the first error and returns it. Reading the inputs is lenient
 * instead: whatever cannot be read counts as zero.
 */
#include "vellix_core/store/trends.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/records/text.hpp"
#include "base/text.hpp"
#include "vellix_core/artifacts/vxb.hpp"

namespace vellix::trends {

namespace r = records::read;

// The pointer parameter is unnamed and unused: its type alone selects the overload. The table is a
// function-local static, built on the first call and shared by later ones. Its strings are the
// JSON keys, so changing one changes which legacy lines can be read.
const r::Table& record_table(const TrendMetrics*) {
  using R = TrendMetrics;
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

// The `metrics` entry nests the other record type, so a legacy line carries its numbers in an
// inner object.
const r::Table& record_table(const TrendRecord*) {
  using R = TrendRecord;
  static const r::Table t("TrendRecord",
                          {
                              r::required<&R::snapshot_id, r::Str>("snapshot_id"),
                              r::required<&R::timestamp, r::Str>("timestamp"),
                              r::required<&R::redaction_policy_version, r::Str>("redaction_policy_version"),
                              r::required<&R::metrics, r::Rec<TrendMetrics>>("metrics"),
                          });
  return t;
}

r::ReadResult<TrendRecord> trend_record_from_json(std::string_view text) {
  return records::text::from_json_text<TrendRecord>(text);
}

namespace {

std::string trends_dir(const std::string& workspace) { return os::join_path(workspace, ".vellix/trends"); }

// The container of vxb::encode_trend_record (kind trend_record, schema 1, flags 0x01), built
// from the container module itself: the typed artifacts sit above this record.
Result<std::string, os::Error> encode(const TrendRecord& record) {
  auto container =
      vxb::encode_json_value_container(vxb::ArtifactKind::TrendRecord, 1, trend_record_to_json_value(record));
  // The container's error becomes an os::Error, so callers handle a single error type.
  if (!container) return Err(os::invalid_data(container.error().message()));
  return std::move(container).value();
}

// The containers of every record of the legacy log, in line order; nothing when a line fails.
Result<std::string, os::Error> convert_legacy_lines(const std::string& legacy, std::string_view bytes) {
  // Invalid UTF-8 is replaced rather than rejected here; a damaged line fails only if its JSON no
  // longer parses as a record.
  const std::string text = vellix::text::from_utf8_lossy(bytes);
  std::vector<TrendRecord> records;
  size_t line_number = 0;
  // The bound is inclusive, so "a\n" (size 2) takes two passes: "a" from 0, then an empty line
  // from 2, which is skipped; start becomes 3 and the loop ends. Without a final newline, end is
  // set to the size and the last line is still read.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Blank lines are counted too, so the number in an error message matches the line in the file.
    ++line_number;
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = vellix::text::trim(line);
    if (!line.empty()) {
      auto parsed = trend_record_from_json(line);
      if (!parsed)
        return Err(os::invalid_data(fmt::format("{}: line {}: {}", legacy, line_number, parsed.error().message)));
      records.push_back(std::move(parsed).value());
    }
    start = end + 1;
  }
  // Encoding starts once every line has parsed, and a failure returns the error without the
  // containers built so far.
  std::string containers;
  for (const TrendRecord& r : records) {
    auto one = encode(r);
    if (!one) return Err(std::move(one).error());
    containers += *one;
  }
  return containers;
}

}  // namespace

std::string trends_log_path(const std::string& workspace) { return os::join_path(trends_dir(workspace), "trends.log"); }

std::string legacy_trends_path(const std::string& workspace) {
  return os::join_path(trends_dir(workspace), "trends.jsonl");
}

Status<os::Error> append_trend_record(const std::string& workspace, const TrendRecord& record) {
  const std::string dir = trends_dir(workspace);
  const std::string log = trends_log_path(workspace);
  const std::string legacy = legacy_trends_path(workspace);

  auto legacy_bytes = os::read_file(legacy, kMaxLegacyLogBytes);
  if (legacy_bytes) {
    if (auto made = os::create_dirs(dir); !made) return made;
    auto containers = convert_legacy_lines(legacy, *legacy_bytes);
    if (!containers) return Err(std::move(containers).error());
    // Swapping with an empty string gives up the buffer, which may be large, before the append;
    // clear() would usually keep its capacity.
    std::string().swap(*legacy_bytes);
    // A legacy log of blank lines yields no containers: nothing is appended, but the file is still
    // renamed.
    if (!containers->empty()) {
      // The append comes before the rename, with sync requested: if it fails, the legacy log keeps
      // its name and the next call tries the conversion again.
      if (auto appended = os::append_file(log, *containers, {.sync = true}); !appended) return appended;
    }
    // Once renamed, the old log is no longer found at its path, so later calls skip the
    // conversion.
    if (auto moved = os::rename_file(legacy, legacy + ".migrated"); !moved) return moved;
  } else if (!legacy_bytes.error().not_found()) {
    // Only a missing legacy log is normal. Any other read error ends the call before the new
    // record is written.
    return Err(std::move(legacy_bytes).error());
  }

  // Needed here as well, because the branch above creates the directory only when a legacy log
  // exists.
  if (auto made = os::create_dirs(dir); !made) return made;
  auto container = encode(record);
  if (!container) return Err(std::move(container).error());
  return os::append_file(log, *container);
}

namespace {

// The top-level object of an input file; null for an absent, oversized or malformed file.
json::Value read_input(const std::string& path) {
  auto bytes = os::read_file(path, kMaxTrendInputBytes);
  if (!bytes) return json::Value(nullptr);
  auto value = json::parse(*bytes);
  // Valid JSON with another top level, such as [1], also becomes null, so callers see either an
  // object or null.
  if (!value || !value->is_object()) return json::Value(nullptr);
  return std::move(value).value();
}

// A null object, a missing key and a value that does not convert all give 0.0, so the result
// cannot be told apart from a recorded zero.
double rate(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v ? v->to_f64().value_or(0.0) : 0.0;
}

uint64_t count(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v ? v->to_u64().value_or(0) : 0;
}

}  // namespace

// The two files are read independently: without mcp.json the truncation count is 0 while the
// relevance numbers are still filled in. Some keys differ from the fields they fill, as
// top1_pass_rate does from relevance_top1.
TrendInputs read_trend_inputs(const std::string& workspace) {
  const std::string inputs = os::join_path(trends_dir(workspace), "inputs");
  const json::Value relevance = read_input(os::join_path(inputs, "relevance.json"));
  const json::Value mcp = read_input(os::join_path(inputs, "mcp.json"));
  TrendInputs out;
  out.relevance_top1 = rate(relevance, "top1_pass_rate");
  out.relevance_top3 = rate(relevance, "top3_pass_rate");
  out.relevance_top10 = rate(relevance, "top10_pass_rate");
  out.relevance_mrr = rate(relevance, "mean_reciprocal_rank");
  out.anti_result_violations = count(relevance, "anti_result_violations");
  out.mcp_truncations = count(mcp, "truncations");
  return out;
}

}  // namespace vellix::trends
