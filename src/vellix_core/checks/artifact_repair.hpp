// artifact_repair: which generated artifacts of the active snapshot can no longer be read, and
// the removal of the derived ones so that the next rebuild writes them again.
//
// Five artifacts are checked, each with the reader the rest of the system uses for it. The graph
// and the feature catalog are authoritative input and are never deleted: a damaged one is
// reported as needing a rebuild. The DocTree, its cache manifest and the search index are
// deleted when their content is damaged (bad magic, truncation, checksum, kind or schema
// mismatch, a payload that does not decode), unless the run is a dry run. A read that fails in
// the operating system instead (permission, I/O error, too many open files, not a regular file,
// a file above the size limit) says nothing about the bytes: such an artifact is reported
// corrupt with the error and left alone, so that a transient fault never deletes a good file.
//
// Deletion is guarded: only a file whose path has a ".vellix" component and whose directory
// resolves inside that `.vellix` directory is removed, so a linked snapshot directory in a shared
// checkout cannot lead the repair outside the workspace.
//
// Nothing here fails as a whole: every problem is recorded in the report. No lock is taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vellix::artifact_repair {

inline constexpr uint32_t kArtifactRepairSchemaVersion = 1;

struct ArtifactRepairAction {
  std::string artifact;  // "graph", "doc_tree", "feature_catalog", "doc_tree-cache" or "search"
  std::string path;
  std::string status;  // "missing", "ok" or "corrupt"
  std::string action;  // "none", "rebuild_required", "would_delete", "deleted" or "delete_failed"
  std::string reason;
  friend bool operator==(const ArtifactRepairAction&, const ArtifactRepairAction&) = default;
};

struct ArtifactRepairReport {
  uint32_t schema_version = kArtifactRepairSchemaVersion;
  bool dry_run = false;
  std::vector<ArtifactRepairAction> actions;  // one per artifact, in report order
  bool repaired = false;                      // not a dry run, and some action is "deleted" or "rebuild_required"
  friend bool operator==(const ArtifactRepairReport&, const ArtifactRepairReport&) = default;
};

// The artifacts, in report order.
enum class RepairArtifact { Graph, DocTree, FeatureCatalog, DocTreeCache, Search };

// Why an artifact could not be read: its bytes are damaged, or the read itself failed.
struct ReadFailure {
  enum class Kind { Content, System };
  Kind kind = Kind::Content;
  std::string message;
};

// The readers whose success means "readable"; the value read is dropped at once. Tests fake them.
class ArtifactReaders {
 public:
  virtual ~ArtifactReaders() = default;
  virtual Status<ReadFailure> read(RepairArtifact artifact, const std::string& path) const = 0;
};

// The system's own readers: the graph load, the DocTree, feature-catalog and cache-manifest
// artifact readers, and the search index load.
const ArtifactReaders& system_readers();

// Checks the five artifacts of `workspace` (the active snapshot's files, else those directly
// under `.vellix/`) and, outside a dry run, deletes the damaged derived ones.
ArtifactRepairReport repair_artifacts(const std::string& workspace, bool dry_run);
ArtifactRepairReport repair_artifacts(const std::string& workspace, bool dry_run, const ArtifactReaders& readers);

// Removes one artifact file behind the guard. Refusal: "refusing to delete non-.vellix artifact
// path {path}"; a failed removal: "failed to delete {path}: {system message}". A directory is
// never removed.
Status<std::string> delete_artifact_file(const std::string& path);

json::Value to_json_value(const ArtifactRepairReport& report);
// The report as pretty JSON text (two-space indent), keys in declaration order.
std::string write_repair_report_json(const ArtifactRepairReport& report);

}  // namespace vellix::artifact_repair
