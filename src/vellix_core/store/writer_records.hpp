// platform::writer (records): the snapshot bookkeeping records, manifest.vx of each snapshot and
// the active-snapshot pointer current.vx, with their readers and writers. They sit apart from the
// writer so that the container's typed artifacts can store them without depending on the writer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/records/read.hpp"

namespace vellix::platform::writer {

struct ArtifactEntry {
  std::string path;
  std::string sha256;
  uint32_t schema_version = 0;
  friend bool operator==(const ArtifactEntry&, const ArtifactEntry&) = default;
};

struct SnapshotManifest {
  uint32_t schema_version = 0;
  std::string snapshot_id;
  std::string created_at;
  std::string built_at;
  std::string vellix_version;
  std::string workspace_fingerprint;
  std::string build_inputs_fingerprint;
  std::string built_against_commit;
  std::string redaction_policy_version;
  std::map<std::string, ArtifactEntry> artifacts;  // by artifact name, in key byte order
  std::optional<std::string> parent_snapshot_id;
  friend bool operator==(const SnapshotManifest&, const SnapshotManifest&) = default;
};

struct CurrentPointer {
  uint32_t schema_version = 0;
  std::string snapshot_id;
  friend bool operator==(const CurrentPointer&, const CurrentPointer&) = default;
};

const records::read::Table& record_table(const ArtifactEntry*);
const records::read::Table& record_table(const SnapshotManifest*);
const records::read::Table& record_table(const CurrentPointer*);

VELLIX_RECORD_READERS(SnapshotManifest, snapshot_manifest)
VELLIX_RECORD_READERS(ArtifactEntry, artifact_entry)
VELLIX_RECORD_READERS(CurrentPointer, current_pointer)

inline records::read::ReadResult<std::map<std::string, ArtifactEntry>> deserialize_artifact_entry_map_from_json_object(
    json::Object o) {
  namespace r = records::read;
  return r::value_with<r::Map<r::Rec<ArtifactEntry>>>(json::Value(std::move(o)));
}

}  // namespace vellix::platform::writer
