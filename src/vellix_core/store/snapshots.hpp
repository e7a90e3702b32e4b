// snapshots: listing, activation and pruning of the snapshots under `.vellix/snapshots/`, and the
// session pin files through which running MCP servers keep their snapshot from being pruned.
//
// Only directories with a readable manifest.vx count as snapshots, so a snapshot still being
// staged is neither listed nor pruned. None of this takes the writer lock: the pointer is always
// replaced whole by a rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/os/error.hpp"
#include "base/records/read.hpp"
#include "base/result.hpp"
#include "base/warnings.hpp"

namespace vellix::snapshots {

struct SnapshotListEntry {
  std::string snapshot_id;
  std::string created_at;
  std::string vellix_version;
  bool active = false;
  uint64_t artifact_count = 0;
  uint64_t bytes = 0;
  std::optional<std::string> parent_snapshot_id;
  friend bool operator==(const SnapshotListEntry&, const SnapshotListEntry&) = default;
};

struct SnapshotList {
  uint32_t schema_version = 1;
  std::string workspace;
  std::optional<std::string> active;
  std::vector<SnapshotListEntry> snapshots;  // newest first: by created_at, equal ones by id, both descending
};

struct PrunePolicy {
  uint64_t keep = 10;
  uint64_t max_age_seconds = 14 * 86400;
  bool dry_run = false;
  // Set only by a caller that holds the writer lock (the snapshot commit): the id it is writing.
  // Every other directory with a snapshot id's name and no manifest.vx was then staged by a
  // rebuild that died or failed before its commit, and is removed (not in a dry run). Without
  // the lock, a staging directory may belong to a running rebuild and is never touched.
  std::optional<std::string> staging_owner{};
};

struct PruneReport {
  uint32_t schema_version = 1;
  bool dry_run = false;
  std::vector<std::string> kept;
  std::vector<std::string> pruned;
  std::optional<std::string> skipped_active;
  std::vector<std::string> skipped_pinned;
  uint64_t bytes_freed = 0;  // bytes of the snapshots removed (or, in a dry run, to be removed)
  // Unfinished staging directories removed (or, in a dry run, to be removed); not part of the
  // JSON report.
  std::vector<std::string> removed_staging;
};

struct ActivationReport {
  uint32_t schema_version = 1;
  std::optional<std::string> previous_active;
  std::string new_active;
  std::string vellix_version;
};

struct SnapshotActivateError {
  enum class Variant { NotFound, NoReadableManifest, ForeignVersion, Io };
  Variant variant = Variant::NotFound;
  std::string snapshot_id;
  std::string snapshot_version;
  std::string running_version;
  os::Error io;
  std::string text() const;
};

// The file a running MCP server keeps in .vellix/snapshots/sessions/ for the snapshot it uses.
struct SessionPinFile {
  std::string snapshot_id;
  friend bool operator==(const SessionPinFile&, const SessionPinFile&) = default;
};
const records::read::Table& record_table(const SessionPinFile*);
// Reads a pin file's JSON text (unknown keys skipped; errors carry " at line L column C").
records::read::ReadResult<SessionPinFile> session_pin_file_from_json(std::string_view text);

// A pointer that does not read fails the listing (pruning must not guess which snapshot is
// active) unless `damaged_pointer_as_none`, where it is warned about and counts as none.
Result<SnapshotList, os::Error> list_snapshots(const std::string& workspace, bool damaged_pointer_as_none = false);
// Whether a directory name has the form of a staged snapshot id: "%Y%m%dT%H%M%SZ", "-", one to
// eight hexadecimal digits, and optionally "_" and a sequence number 001 to 999
// (`platform::writer::sequenced_snapshot_id`).
bool is_snapshot_id_shaped(std::string_view name);
Result<ActivationReport, SnapshotActivateError> activate_snapshot(const std::string& workspace,
                                                                  std::string_view snapshot_id);
// Prune warnings ("Warning: failed to prune {dir}: {error}") go to `warn`, standard error when it
// is unset. A snapshot's manifest.vx is removed before the rest of its directory, so a removal
// that fails or is killed part-way never leaves a listed snapshot with artifacts missing: what
// remains is an unfinished directory, which the next commit's prune clears. `now_seconds` (seconds since the Unix
// epoch) defaults to the clock.
Result<PruneReport, os::Error> prune_snapshots(const std::string& workspace, const PrunePolicy& policy,
                                               const warnings::WarningSink& warn = {},
                                               std::optional<int64_t> now_seconds = std::nullopt);

// ---- Snapshot diff ----

struct SnapshotDiffNode {
  std::string id;
  std::string kind;
  std::string file_path;
  friend bool operator==(const SnapshotDiffNode&, const SnapshotDiffNode&) = default;
};

struct SnapshotDiffEdge {
  std::string from;
  std::string to;
  std::string kind;
  friend bool operator==(const SnapshotDiffEdge&, const SnapshotDiffEdge&) = default;
  friend auto operator<=>(const SnapshotDiffEdge& a, const SnapshotDiffEdge& b) {
    if (auto c = a.from <=> b.from; c != 0) return c;
    if (auto c = a.kind <=> b.kind; c != 0) return c;
    return a.to <=> b.to;
  }
};

struct SnapshotIdDelta {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  bool empty() const { return added.empty() && removed.empty(); }
};

struct FeatureLifecycleChange {
  std::string feature_id;
  std::string before;
  std::string after;
  friend bool operator==(const FeatureLifecycleChange&, const FeatureLifecycleChange&) = default;
};

struct SnapshotDiffTotals {
  uint64_t added_nodes = 0, removed_nodes = 0, changed_nodes = 0, added_edges = 0, removed_edges = 0;
  uint64_t doc_tree_added = 0, doc_tree_removed = 0, search_added = 0, search_removed = 0;
  uint64_t feature_lifecycle_changed = 0;
  friend bool operator==(const SnapshotDiffTotals&, const SnapshotDiffTotals&) = default;
};

struct SnapshotDiff {
  uint32_t schema_version = 1;
  std::string from;
  std::string to;
  std::vector<SnapshotDiffNode> added_nodes, removed_nodes, changed_nodes;
  std::vector<SnapshotDiffEdge> added_edges, removed_edges;
  SnapshotIdDelta doc_tree_nodes;
  SnapshotIdDelta search_records;
  std::vector<FeatureLifecycleChange> feature_lifecycle_changes;
  std::optional<std::string> next_cursor;
  SnapshotDiffTotals totals;
};

struct SnapshotDiffError {
  enum class Variant { NotFound, NoReadableManifest, NoReadableGraph, VersionMismatch, Io };
  Variant variant = Variant::NotFound;
  std::string snapshot_id;
  std::string from_version, to_version;
  std::string io_message;
  std::string text() const;
};

// The byte budget of one diff page's JSON.
inline constexpr uint64_t kDiffPageBytes = 524288;

Result<SnapshotDiff, SnapshotDiffError> diff_snapshots(const std::string& workspace, std::string_view from_id,
                                                       std::string_view to_id,
                                                       const std::optional<std::string>& cursor = std::nullopt);
json::Value snapshot_diff_to_json_value(const SnapshotDiff& d);
std::string snapshot_diff_to_json_bytes(const SnapshotDiff& d);
// The cursor as a page number: optional "+", decimal digits, no overflow; anything else is 0.
uint64_t parse_diff_cursor(const std::optional<std::string>& cursor);

json::Value snapshot_list_entry_to_json_value(const SnapshotListEntry& e);
json::Value snapshot_list_to_json_value(const SnapshotList& l);
json::Value prune_report_to_json_value(const PruneReport& r);
json::Value activation_report_to_json_value(const ActivationReport& r);

}  // namespace vellix::snapshots
