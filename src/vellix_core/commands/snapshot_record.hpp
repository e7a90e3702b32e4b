// commands (snapshot record): keeping the active snapshot's own record (manifest.vx) true when a
// command replaces one of that snapshot's artifacts in place. The record holds each artifact's
// SHA-256; a rewritten file whose digest is not recorded again would read as tampered with to
// every later integrity check.
//
// The record is read before the artifact is replaced, so that a snapshot whose manifest.vx
// cannot be read is left exactly as it was and the command fails instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/os/error.hpp"
#include "base/result.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/writer_records.hpp"

namespace vellix::commands {

// An artifact as the snapshot record lists it: its entry name, file and schema version.
struct RecordedArtifact {
  std::string_view name;
  artifact_paths::ArtifactFile file;
  uint32_t schema;
};

struct ActiveSnapshotRecord {
  std::string dir;          // the active snapshot's directory
  std::string record_path;  // its manifest.vx
  platform::writer::SnapshotManifest record;
};

// The active snapshot's record; none when no snapshot is active; the reader's error when its
// manifest.vx cannot be read.
Result<std::optional<ActiveSnapshotRecord>, os::Error> read_active_snapshot_record(const std::string& root);

// When `written` is the snapshot's file of `artifact`, sets that file's digest in the record
// (adding the entry a rebuild would have made when it is absent) and stores the record again
// atomically. A file elsewhere changes nothing.
Status<os::Error> record_artifact_digest(ActiveSnapshotRecord& active, const RecordedArtifact& artifact,
                                         const std::string& written);

}  // namespace vellix::commands
