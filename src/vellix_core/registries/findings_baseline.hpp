// findings_baseline: the committed findings baseline, the managed registry "findings-baseline"
// (.vellix/registries/findings-baseline.vx): which check findings a team has reviewed and
// accepted, so that the checks report only new ones. Findings are known here only by their
// stable ids; this module never computes one and never runs a check. The callers supply the live
// ids (what the checks report now).
//
// Owns the baseline record with its readers and writers, the verbs `accept`, `reset` and `prune`
// (each under the registry write lock from its read to its write), the `status` comparison with
// its JSON report, and the loader of the accepted id set that the check commands filter by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "base/result.hpp"

namespace vellix::manage::registry_io {
struct RegistryWritePreview;
}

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

// The reader's names for the keyed-or-positional readers of the two records.
inline records::read::ReadResult<CommittedFindingsBaseline> committed_baseline_from_json_value(json::Value v) {
  return deserialize_committed_findings_baseline_from_json_value(std::move(v));
}
inline records::read::ReadResult<AcceptanceMeta> acceptance_meta_from_json_value(json::Value v) {
  return deserialize_acceptance_meta_from_json_value(std::move(v));
}

// The baseline as the envelope's `payload` member, and the same member as pretty JSON text.
json::Value payload_to_json_value(const CommittedFindingsBaseline& baseline);
std::string write_payload_json(const CommittedFindingsBaseline& baseline);

inline constexpr std::string_view kRegistryName = "findings-baseline";
// Shown as is in the status report, never joined to the workspace.
inline constexpr std::string_view kDisplayPath = ".vellix/registries/findings-baseline.vx";

using FindingIds = std::set<std::string>;
// The timestamp source of the verbs (a manage::Clock); each verb reads it exactly once.
using Timestamp = std::function<std::string()>;
using Preview = manage::registry_io::RegistryWritePreview;

// The keys of the stored `accepted` map; empty without a registry file; the reader's error text.
Result<FindingIds, std::string> load_accepted_ids(const std::filesystem::path& root);

// Every live id (re)gets {now, accepted_by, reason}; accepted ids that are not live stay as they
// are. A reason that is blank after Unicode trimming is refused before anything is read; it is
// stored untrimmed.
Result<Preview, std::string> accept(const std::filesystem::path& root, const FindingIds& live, std::string_view reason,
                                    std::string_view accepted_by, const Timestamp& now, bool dry_run);

// Replaces the baseline with an empty one without reading it, so it also replaces a file that
// cannot be read.
Result<Preview, std::string> reset(const std::filesystem::path& root, const Timestamp& now, bool dry_run);

// Drops the accepted ids that are not live; the others keep their metadata.
Result<Preview, std::string> prune(const std::filesystem::path& root, const FindingIds& live, const Timestamp& now,
                                   bool dry_run);

struct FindingsBaselineStatus {
  bool configured = false;  // the registry file exists and was read
  std::string path;         // always kDisplayPath
  uint64_t accepted = 0;
  uint64_t live = 0;
  uint64_t new_ = 0;   // live ids not accepted
  uint64_t stale = 0;  // accepted ids not live
  std::string accepted_at;
  std::string accepted_by;
  std::string reason;
  friend bool operator==(const FindingsBaselineStatus&, const FindingsBaselineStatus&) = default;
};

// Ids are compared as exact bytes.
Result<FindingsBaselineStatus, std::string> status(const std::filesystem::path& root, const FindingIds& live);

// The status as one pretty JSON object with its nine keys in field order (no line break after it).
std::string write_status_json(const FindingsBaselineStatus& status);

}  // namespace vellix::findings_baseline
