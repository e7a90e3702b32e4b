// findings_baseline: the committed findings baseline (managed registry "findings-baseline").
// Only the record shapes with their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/records/read.hpp"

namespace vellix::findings_baseline {

struct AcceptanceMeta {
  std::string accepted_at;
  std::string accepted_by;
  std::string reason;
  friend bool operator==(const AcceptanceMeta&, const AcceptanceMeta&) = default;
};

struct CommittedFindingsBaseline {
  uint32_t schema_version = 0;
  std::string accepted_at;
  std::string accepted_by;
  std::string reason;
  std::map<std::string, AcceptanceMeta> accepted;  // by finding id, in key byte order
  friend bool operator==(const CommittedFindingsBaseline&, const CommittedFindingsBaseline&) = default;
};

const records::read::Table& record_table(const AcceptanceMeta*);
const records::read::Table& record_table(const CommittedFindingsBaseline*);

VELLIX_RECORD_READERS(CommittedFindingsBaseline, committed_findings_baseline)
VELLIX_RECORD_READERS(AcceptanceMeta, acceptance_meta)

// The positional reader under its shorter name.
inline records::read::ReadResult<CommittedFindingsBaseline> committed_baseline_from_json_array(json::Array a) {
  return committed_findings_baseline_from_json_array(std::move(a));
}
// The `accepted` map: each value through the AcceptanceMeta dispatcher, held in key order.
inline records::read::ReadResult<std::map<std::string, AcceptanceMeta>>
deserialize_acceptance_meta_map_from_json_object(json::Object o) {
  namespace r = records::read;
  return r::value_with<r::Map<r::Rec<AcceptanceMeta>>>(json::Value(std::move(o)));
}

}  // namespace vellix::findings_baseline
