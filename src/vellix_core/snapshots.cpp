/*
 * Lists, activates and prunes the snapshots of a workspace, and turns the results into JSON. The
 * state lies on disk: the current pointer names the active snapshot, each listed snapshot
 * directory has a manifest.vx, and session files pin snapshots by id. list_snapshots builds the
 * newest-first list that prune_snapshots relies on, while activate_snapshot checks one snapshot
 * and then rewrites the pointer.
 */
#include "vellix_core/snapshots.hpp"

#include <algorithm>
#include <cstdio>

#include "vellix_core/os/fs.hpp"
#include "vellix_core/platform/writer.hpp"
#include "vellix_core/records/text.hpp"
#include "vellix_core/text.hpp"
#include "vellix_core/time.hpp"
#include "vellix_core/version.hpp"
#include "vellix_core/vxb.hpp"

namespace vellix::snapshots {

namespace r = records::read;
namespace w = platform::writer;

namespace {

// The test subtracts because a + b could already have wrapped round; a sum past the range stays at
// UINT64_MAX.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Total size of the regular files below `dir`; 0 when any directory of the tree cannot be listed.
uint64_t tree_bytes(const std::string& dir) {
  uint64_t total = 0;
  std::vector<std::string> stack{dir};
  while (!stack.empty()) {
    std::string path = std::move(stack.back());
    stack.pop_back();
    auto info = os::stat(path);
    if (!info.ok()) continue;
    if (info->kind == os::FileKind::File) {
      total = saturating_add(total, info->size);
    } else if (info->kind == os::FileKind::Dir) {
      auto entries = os::list_dir(path);
      // A partial sum would look like a real size, so a directory that cannot be listed turns the
      // whole result to 0; an entry that cannot be examined is merely left out.
      if (!entries.ok()) return 0;
      for (const os::DirEntry& e : entries.value()) stack.push_back(path + "/" + e.name);
    }
    // Symbolic links are not followed: the system creates none, and the walk must always end.
  }
  return total;
}

json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

json::Value text_list(const std::vector<std::string>& items) {
  json::Array a;
  a.reserve(items.size());
  for (const std::string& s : items) a.emplace_back(s);
  return json::Value(std::move(a));
}

// A string_view need not end in a null byte, so the precision in `%.*s` bounds the read.
void default_warn(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

}  // namespace

std::string SnapshotActivateError::text() const {
  switch (variant) {
    case Variant::NotFound: return "snapshot `" + snapshot_id + "` not found";
    case Variant::NoReadableManifest: return "snapshot `" + snapshot_id + "` has no readable manifest.vx";
    case Variant::ForeignVersion:
      return "snapshot `" + snapshot_id + "` was produced by vellix " + snapshot_version +
             ", but the running binary is " + running_version +
             "; foreign-version cleanup is the rebuild path's job, not rollback's";
    case Variant::Io: return "i/o error: " + io.message;
  }
  return "snapshot error";
}

// The pointer parameter only selects the overload. The table is static, so it is built once and
// the returned reference stays valid.
const r::Table& record_table(const SessionPinFile*) {
  using R = SessionPinFile;
  static const r::Table t("SessionPinFile", {r::required<&R::snapshot_id, r::Str>("snapshot_id")});
  return t;
}

r::ReadResult<SessionPinFile> session_pin_file_from_json(std::string_view text) {
  return records::text::from_json_text<SessionPinFile>(text);
}

Result<SnapshotList, os::Error> list_snapshots(const std::string& workspace) {
  auto pointer = w::read_current_pointer(workspace);
  if (!pointer.ok()) return Err(std::move(pointer).error());
  SnapshotList list;
  list.workspace = workspace;
  if (pointer.value()) list.active = pointer.value()->snapshot_id;
  const std::string dir = w::snapshots_dir(workspace);
  // A workspace with no snapshots directory yields an empty list and no error, though active may
  // still be set from the pointer.
  if (!os::is_directory(dir, /*follow_symlinks=*/true)) return list;
  auto entries = os::list_dir(dir);
  if (!entries.ok()) return Err(std::move(entries).error());
  for (const os::DirEntry& e : entries.value()) {
    if (e.kind != os::FileKind::Dir || !text::is_valid_utf8(e.name)) continue;
    const std::string snap_dir = dir + "/" + e.name;
    auto manifest = vxb::read_snapshot_manifest_artifact(snap_dir + "/manifest.vx");
    // Directories without a readable manifest are left out, and since prune_snapshots works from
    // this list, it never removes them.
    if (!manifest.ok()) continue;
    SnapshotListEntry entry;
    entry.snapshot_id = e.name;
    entry.created_at = manifest->created_at;
    entry.vellix_version = manifest->vellix_version;
    entry.active = list.active && *list.active == e.name;
    entry.artifact_count = manifest->artifacts.size();
    entry.bytes = tree_bytes(snap_dir);
    entry.parent_snapshot_id = manifest->parent_snapshot_id;
    list.snapshots.push_back(std::move(entry));
  }
  // Newest first, compared as text, which follows time as long as the stamps share one format and
  // offset. Equal stamps keep the order of the directory listing.
  std::stable_sort(list.snapshots.begin(), list.snapshots.end(),
                   [](const SnapshotListEntry& a, const SnapshotListEntry& b) { return a.created_at > b.created_at; });
  return list;
}

Result<ActivationReport, SnapshotActivateError> activate_snapshot(const std::string& workspace,
                                                                  std::string_view snapshot_id) {
  SnapshotActivateError err;
  err.snapshot_id = std::string(snapshot_id);
  const std::string dir = w::snapshot_dir(workspace, snapshot_id);
  // The id is checked before the disk is queried, so one that is not plain is reported as not
  // found whatever lies at that path.
  if (!w::is_plain_snapshot_id(snapshot_id) || !os::is_directory(dir, /*follow_symlinks=*/true)) {
    err.variant = SnapshotActivateError::Variant::NotFound;
    return Err(std::move(err));
  }
  auto manifest = vxb::read_snapshot_manifest_artifact(dir + "/manifest.vx");
  if (!manifest.ok()) {
    err.variant = SnapshotActivateError::Variant::NoReadableManifest;
    return Err(std::move(err));
  }
  if (manifest->vellix_version != kVersion) {
    err.variant = SnapshotActivateError::Variant::ForeignVersion;
    err.snapshot_version = manifest->vellix_version;
    err.running_version = kVersion;
    return Err(std::move(err));
  }
  // Read before the write, since the report needs the previous id; a pointer that cannot be read
  // stops the activation before it is overwritten.
  auto pointer = w::read_current_pointer(workspace);
  if (!pointer.ok()) {
    err.variant = SnapshotActivateError::Variant::Io;
    err.io = std::move(pointer).error();
    return Err(std::move(err));
  }
  if (auto written = w::write_current_pointer(workspace, snapshot_id); !written.ok()) {
    err.variant = SnapshotActivateError::Variant::Io;
    err.io = std::move(written).error();
    return Err(std::move(err));
  }
  ActivationReport report;
  if (pointer.value()) report.previous_active = pointer.value()->snapshot_id;
  report.new_active = std::string(snapshot_id);
  report.vellix_version = kVersion;
  return report;
}

// Each snapshot goes through the tests in this order: active, pinned, among the newest `keep`,
// younger than the age limit. The first that applies keeps it; only one that passes none of the
// four is pruned.
Result<PruneReport, os::Error> prune_snapshots(const std::string& workspace, const PrunePolicy& policy,
                                               const WarnSink& warn, std::optional<int64_t> now_seconds) {
  auto list = list_snapshots(workspace);
  if (!list.ok()) return Err(std::move(list).error());

  std::vector<std::string> pinned;
  const std::string sessions = w::sessions_dir(workspace);
  if (os::is_directory(sessions, /*follow_symlinks=*/true)) {
    auto entries = os::list_dir(sessions);
    // Without the pins a pinned snapshot could be removed, so a sessions directory that cannot be
    // listed ends the call before any removal.
    if (!entries.ok()) return Err(std::move(entries).error());
    for (const os::DirEntry& e : entries.value()) {
      if (e.kind != os::FileKind::File) continue;
      auto content = os::read_file(sessions + "/" + e.name, 1 << 20);
      if (!content.ok()) continue;
      auto pin = session_pin_file_from_json(content.value());
      if (pin.ok()) pinned.push_back(pin->snapshot_id);
    }
  }
  auto is_pinned = [&](const std::string& id) { return std::find(pinned.begin(), pinned.end(), id) != pinned.end(); };

  int64_t now = now_seconds ? *now_seconds : time::now().seconds;
  if (now < 0) now = 0;

  PruneReport report;
  report.dry_run = policy.dry_run;
  report.skipped_active = list->active;
  uint64_t position = 0;
  for (const SnapshotListEntry& s : list->snapshots) {
    // Active and pinned snapshots use up positions too. With keep at 2 and the two newest active
    // and pinned, the third has position 2 and goes on to the age test.
    const uint64_t pos = position++;
    if (list->active && *list->active == s.snapshot_id) {
      report.kept.push_back(s.snapshot_id);
      continue;
    }
    if (is_pinned(s.snapshot_id)) {
      report.skipped_pinned.push_back(s.snapshot_id);
      report.kept.push_back(s.snapshot_id);
      continue;
    }
    if (pos < policy.keep) {
      report.kept.push_back(s.snapshot_id);
      continue;
    }
    int64_t created = 0;
    // A stamp that cannot be parsed or lies before 1970 counts as time 0, so the snapshot is taken
    // as very old.
    if (auto t = time::parse_rfc3339(s.created_at); t.ok() && t->seconds > 0) created = t->seconds;
    // With now 1000 and created 400 the age is 600, and a limit of 600 no longer keeps it. A
    // creation time in the future gives age 0 instead of a huge wrapped number.
    const uint64_t age = now > created ? static_cast<uint64_t>(now - created) : 0;
    if (age < policy.max_age_seconds) {
      report.kept.push_back(s.snapshot_id);
      continue;
    }
    if (!policy.dry_run) {
      const std::string dir = w::snapshot_dir(workspace, s.snapshot_id);
      // A failed removal only warns and the loop goes on; that snapshot appears in neither kept
      // nor pruned, and its bytes are not counted.
      if (auto removed = os::remove_tree(dir); !removed.ok()) {
        (warn ? warn : default_warn)("Warning: failed to prune " + dir + ": " + removed.error().message);
        continue;
      }
    }
    report.pruned.push_back(s.snapshot_id);
    // Uses the size measured for the list before removal; in a dry run it is what would be freed.
    report.bytes_freed = saturating_add(report.bytes_freed, s.bytes);
  }
  return report;
}

json::Value snapshot_list_entry_to_json_value(const SnapshotListEntry& e) {
  json::Object o;
  o.set("snapshot_id", e.snapshot_id);
  o.set("created_at", e.created_at);
  o.set("vellix_version", e.vellix_version);
  o.set("active", e.active);
  o.set("artifact_count", e.artifact_count);
  o.set("bytes", e.bytes);
  o.set("parent_snapshot_id", opt_text(e.parent_snapshot_id));
  return json::Value(std::move(o));
}

json::Value snapshot_list_to_json_value(const SnapshotList& l) {
  json::Object o;
  o.set("schema_version", static_cast<uint64_t>(l.schema_version));
  o.set("workspace", l.workspace);
  o.set("active", opt_text(l.active));
  json::Array items;
  for (const SnapshotListEntry& e : l.snapshots) items.push_back(snapshot_list_entry_to_json_value(e));
  o.set("snapshots", json::Value(std::move(items)));
  return json::Value(std::move(o));
}

// A pinned snapshot that is not active appears in both kept and skipped_pinned, so adding up the
// lists does not give the number of snapshots.
json::Value prune_report_to_json_value(const PruneReport& r) {
  json::Object o;
  o.set("schema_version", static_cast<uint64_t>(r.schema_version));
  o.set("dry_run", r.dry_run);
  o.set("kept", text_list(r.kept));
  o.set("pruned", text_list(r.pruned));
  o.set("skipped_active", opt_text(r.skipped_active));
  o.set("skipped_pinned", text_list(r.skipped_pinned));
  o.set("bytes_freed", r.bytes_freed);
  return json::Value(std::move(o));
}

// The previous_active key is set even when no snapshot was active before.
json::Value activation_report_to_json_value(const ActivationReport& r) {
  json::Object o;
  o.set("schema_version", static_cast<uint64_t>(r.schema_version));
  o.set("previous_active", opt_text(r.previous_active));
  o.set("new_active", r.new_active);
  o.set("vellix_version", r.vellix_version);
  return json::Value(std::move(o));
}

}  // namespace vellix::snapshots
