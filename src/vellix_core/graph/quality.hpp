// graph::quality: the structural quality baseline (minimum node and edge counts per kind) and
// its committed acceptance record (managed registry "quality-baseline" and the workspace file
// vellix.quality-baseline.json). Only the record shapes with their readers and writers live here
// so far.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/records/read.hpp"

namespace vellix::graph::quality {

struct QualityBaseline {
  std::map<std::string, uint64_t> min_nodes_by_kind;
  std::map<std::string, uint64_t> min_edges_by_kind;
  friend bool operator==(const QualityBaseline&, const QualityBaseline&) = default;
};

struct CommittedBaseline {
  uint32_t schema_version = 0;
  std::string accepted_at;
  std::string accepted_by;
  std::string reason;
  QualityBaseline baseline;
  friend bool operator==(const CommittedBaseline&, const CommittedBaseline&) = default;
};

const records::read::Table& record_table(const QualityBaseline*);
const records::read::Table& record_table(const CommittedBaseline*);

VELLIX_RECORD_READERS(QualityBaseline, quality_baseline)
VELLIX_RECORD_READERS(CommittedBaseline, committed_baseline)

// JSON-text readers: the whole text is one record followed by whitespace only; errors end with
// " at line {} column {}"; a repeated field key is "duplicate field `{}`", while inside the two
// count maps a repeated key keeps its last value.
records::read::ReadResult<QualityBaseline> quality_baseline_from_json(std::string_view text);
records::read::ReadResult<CommittedBaseline> committed_baseline_from_json(std::string_view text);

}  // namespace vellix::graph::quality
