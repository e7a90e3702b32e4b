// commands — the active snapshot's record after an in-place artifact write (see snapshot_record.hpp).
#include "vellix_core/commands/snapshot_record.hpp"

#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::commands {

// The two functions sit on either side of an in-place artifact write: the first loads the manifest
// into an ActiveSnapshotRecord, the second hashes the rewritten file, updates that same object and
// saves it to the path it was read from. Several artifacts can be recorded in turn through one
// object.
Result<std::optional<ActiveSnapshotRecord>, os::Error> read_active_snapshot_record(const std::string& root) {
  const std::optional<std::string> dir = artifact_paths::current_snapshot_dir(root);
  if (!dir) return std::optional<ActiveSnapshotRecord>();
  ActiveSnapshotRecord active;
  active.dir = *dir;
  active.record_path = *dir + "/manifest.vx";
  auto record = vxb::read_snapshot_manifest_artifact(active.record_path);
  if (!record.ok()) return Err(std::move(record).error());
  active.record = std::move(record).value();
  return std::optional<ActiveSnapshotRecord>(std::move(active));
}

Status<os::Error> record_artifact_digest(ActiveSnapshotRecord& active, const RecordedArtifact& artifact,
                                         const std::string& written) {
  const std::string file_name(artifact_paths::file_name(artifact.file));
  if (!artifact_paths::same_path_components(written, active.dir + "/" + file_name)) return ok_unit();
  // The file is hashed before the record is touched, so a failed read leaves both the object and
  // the stored manifest as they were.
  auto digest = platform::writer::hash_artifact(written);
  if (!digest.ok()) return Err(std::move(digest).error());
  // An entry that already exists keeps its path and schema version; only its digest is replaced.
  auto [entry, added] = active.record.artifacts.try_emplace(std::string(artifact.name));
  if (added) {
    entry->second.path = file_name;
    entry->second.schema_version = artifact.schema;
  }
  entry->second.sha256 = std::move(digest).value();
  return vxb::write_snapshot_manifest_artifact(active.record_path, active.record);
}

}  // namespace vellix::commands
