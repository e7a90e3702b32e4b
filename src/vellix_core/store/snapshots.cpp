/*
 * Lists, activates, prunes and compares the snapshots of a workspace, and turns the results into
 * JSON. Listing reads each snapshot's manifest.vx and sorts newest first; pruning walks that list,
 * so its keep count depends on the order. Activation checks the target's manifest and version
 * before it rewrites the current pointer. A diff builds the full difference of two snapshots with
 * its totals, then cuts it into a page when its JSON is over the budget or a later page is asked
 * for. The state these operations share is on disk: the pointer, the pin files and the snapshot
 * directories.
 */
#include "vellix_core/store/snapshots.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/records/text.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/version.hpp"
#include "vellix_core/features/feature_truth.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_core/store/incremental_manifest_records.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::snapshots {

namespace r = records::read;
namespace w = platform::writer;

namespace {

// The test itself cannot overflow, as UINT64_MAX - b never goes below zero. A sum that is too
// large stays at UINT64_MAX instead of wrapping to a small number.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Total size of the regular files below `dir`; 0 when any directory of the tree cannot be listed.
uint64_t tree_bytes(const std::string& dir) {
  uint64_t total = 0;
  // Paths wait on an explicit stack, so a deep tree does not use up the call stack.
  std::vector<std::string> stack{dir};
  while (!stack.empty()) {
    std::string path = std::move(stack.back());
    stack.pop_back();
    auto info = os::stat(path);
    // An entry that cannot be examined, for instance one deleted during the walk, adds nothing and
    // the walk goes on.
    if (!info.ok()) continue;
    if (info->kind == os::FileKind::File) {
      total = saturating_add(total, info->size);
    } else if (info->kind == os::FileKind::Dir) {
      auto entries = os::list_dir(path);
      if (!entries.ok()) return 0;
      for (const os::DirEntry& e : entries.value()) stack.push_back(path + "/" + e.name);
    }
    // Symbolic links are not followed: the system creates none, and the walk must always end.
  }
  return total;
}

// A missing text becomes a default-built json::Value, so callers can set the key in either case.
json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

// Each message uses only the fields that activate_snapshot fills for that variant: the two
// versions for ForeignVersion, `io` for Io.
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

// The pointer is never read; its type alone selects this overload. The table is built once, on the
// first call, and C++ makes that initialization of a local static thread-safe.
const r::Table& record_table(const SessionPinFile*) {
  using R = SessionPinFile;
  static const r::Table t("SessionPinFile", {r::required<&R::snapshot_id, r::Str>("snapshot_id")});
  return t;
}

r::ReadResult<SessionPinFile> session_pin_file_from_json(std::string_view text) {
  return records::text::from_json_text<SessionPinFile>(text);
}

// Two failures end the listing: a pointer that does not read (in the strict mode) and a snapshots
// directory that cannot be listed. A missing directory gives an empty list, and a single snapshot
// without a readable manifest is just left out.
Result<SnapshotList, os::Error> list_snapshots(const std::string& workspace, bool damaged_pointer_as_none) {
  std::optional<w::CurrentPointer> pointer;
  if (damaged_pointer_as_none) {
    pointer = w::read_current_pointer_or_none(workspace);
  } else {
    auto read = w::read_current_pointer(workspace);
    if (!read.ok()) return Err(std::move(read).error());
    pointer = std::move(read).value();
  }
  SnapshotList list;
  list.workspace = workspace;
  // Taken from the pointer alone, so `active` can name a snapshot that does not appear in the
  // list.
  if (pointer) list.active = pointer->snapshot_id;
  const std::string dir = w::snapshots_dir(workspace);
  if (!os::is_directory(dir, /*follow_symlinks=*/true)) return list;
  auto entries = os::list_dir(dir);
  if (!entries.ok()) return Err(std::move(entries).error());
  for (const os::DirEntry& e : entries.value()) {
    // The name becomes the snapshot id and ends up in JSON, which has no valid form for broken
    // UTF-8. Other directories kept here, such as the one for session pins, drop out at the
    // manifest test below.
    if (e.kind != os::FileKind::Dir || !text::is_valid_utf8(e.name)) continue;
    const std::string snap_dir = dir + "/" + e.name;
    auto manifest = vxb::read_snapshot_manifest_artifact(snap_dir + "/manifest.vx");
    if (!manifest.ok()) continue;
    SnapshotListEntry entry;
    entry.snapshot_id = e.name;
    entry.created_at = manifest->created_at;
    entry.vellix_version = manifest->vellix_version;
    entry.active = list.active && *list.active == e.name;
    entry.artifact_count = manifest->artifacts.size();
    // Walks the whole snapshot directory, so the cost of a listing, and of a prune, grows with the
    // number of files stored.
    entry.bytes = tree_bytes(snap_dir);
    entry.parent_snapshot_id = manifest->parent_snapshot_id;
    list.snapshots.push_back(std::move(entry));
  }
  // Newest first. Commit times have a resolution of one second, so snapshots committed within
  // one second are put in the order of their ids (the later begun first): ids sort in the order
  // they were begun, sequenced ones of one second included.
  std::sort(list.snapshots.begin(), list.snapshots.end(), [](const SnapshotListEntry& a, const SnapshotListEntry& b) {
    // The times are compared as text, which follows real time only while all of them are written
    // in one format and one UTC offset.
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.snapshot_id > b.snapshot_id;
  });
  return list;
}

// Checks the form only, not the date: month 99 passes. remove_dead_staging relies on this test
// before it deletes a directory tree, so a looser test would widen what can be deleted.
bool is_snapshot_id_shaped(std::string_view name) {
  constexpr std::string_view kShape = "ddddddddTddddddZ-";
  // The fixed part is 17 characters long. Asking for at least one more rules out an id without
  // hexadecimal digits and keeps every name[i] below in range.
  if (name.size() <= kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !text::is_ascii_digit(name[i]) : name[i] != kShape[i]) return false;
  }
  const std::string_view rest = name.substr(kShape.size());
  const size_t hex = static_cast<size_t>(
      std::find_if_not(rest.begin(), rest.end(), [](char c) { return text::is_ascii_hexdigit(c); }) - rest.begin());
  // The whole run of hexadecimal digits is counted, so nine of them fail instead of being read as
  // eight and a remainder.
  if (hex == 0 || hex > 8) return false;
  // The second argument is the id without its sequence. For "20240102T030405Z-1a2b_002" the run is
  // 4 digits long, so it is the first 17 + 4 = 21 characters.
  return w::snapshot_id_sequence(name, name.substr(0, kShape.size() + hex)).has_value();
}

namespace {

// Removes a snapshot directory, its manifest first: until the manifest is gone the snapshot is
// whole, and afterwards nothing lists it.
Status<os::Error> remove_snapshot_dir(const std::string& dir) {
  // A manifest that is already gone is no failure, so a removal that stopped part-way can be run
  // again. Any other failure returns before the rest is touched, and the snapshot stays whole.
  if (auto removed = os::remove_file(dir + "/manifest.vx"); !removed.ok() && !removed.error().not_found()) {
    return removed;
  }
  return os::remove_tree(dir);
}

// The unfinished staging directories of dead rebuilds, when the caller holds the writer lock.
void remove_dead_staging(const std::string& workspace, const PrunePolicy& policy, const warnings::WarningSink& warn,
                         PruneReport& report) {
  if (!policy.staging_owner) return;
  const std::string dir = w::snapshots_dir(workspace);
  auto entries = os::list_dir(dir);
  // Clearing staging directories is best effort: if the directory cannot be listed, the prune
  // still succeeds with what it has done so far.
  if (!entries.ok()) return;
  for (const os::DirEntry& e : entries.value()) {
    // The caller's own id must be passed over, because that snapshot is still being written and
    // has no manifest yet. The form test spares directories that are not snapshots, such as
    // `sessions`.
    if (e.kind != os::FileKind::Dir || e.name == *policy.staging_owner || !is_snapshot_id_shaped(e.name)) continue;
    const std::string path = dir + "/" + e.name;
    // Only presence counts here. A directory whose manifest exists but cannot be read is kept,
    // although the listing leaves it out.
    if (os::exists(path + "/manifest.vx")) continue;
    if (!policy.dry_run) {
      if (auto removed = os::remove_tree(path); !removed.ok()) {
        warnings::emit(warn, "Warning: failed to prune " + path + ": " + removed.error().message);
        continue;
      }
    }
    // Reached in a dry run as well, where it names what would go. A directory that could not be
    // removed has been warned about and is not reported.
    report.removed_staging.push_back(e.name);
  }
}

}  // namespace

// All checks come before the write, so a target that fails one leaves the current pointer as it
// was.
Result<ActivationReport, SnapshotActivateError> activate_snapshot(const std::string& workspace,
                                                                  std::string_view snapshot_id) {
  SnapshotActivateError err;
  err.snapshot_id = std::string(snapshot_id);
  const std::string dir = w::snapshot_dir(workspace, snapshot_id);
  // The id is tested first, so one that is not plain is refused before its directory is looked up
  // on disk.
  if (!w::is_plain_snapshot_id(snapshot_id) || !os::is_directory(dir, /*follow_symlinks=*/true)) {
    err.variant = SnapshotActivateError::Variant::NotFound;
    return Err(std::move(err));
  }
  auto manifest = vxb::read_snapshot_manifest_artifact(dir + "/manifest.vx");
  if (!manifest.ok()) {
    err.variant = SnapshotActivateError::Variant::NoReadableManifest;
    return Err(std::move(err));
  }
  // The versions must be equal as strings; a snapshot from an older or a newer version is refused
  // alike.
  if (manifest->vellix_version != kVersion) {
    err.variant = SnapshotActivateError::Variant::ForeignVersion;
    err.snapshot_version = manifest->vellix_version;
    err.running_version = kVersion;
    return Err(std::move(err));
  }
  // A damaged pointer is what a rollback mends: it counts as none.
  const std::optional<w::CurrentPointer> pointer = w::read_current_pointer_or_none(workspace);
  // The old pointer had to be read before this call, since the write replaces it and the report
  // names the previous snapshot.
  if (auto written = w::write_current_pointer(workspace, snapshot_id); !written.ok()) {
    err.variant = SnapshotActivateError::Variant::Io;
    err.io = std::move(written).error();
    return Err(std::move(err));
  }
  ActivationReport report;
  if (pointer) report.previous_active = pointer->snapshot_id;
  report.new_active = std::string(snapshot_id);
  report.vellix_version = kVersion;
  return report;
}

// A snapshot goes only if it passes four tests in turn: it is not active, not pinned, beyond the
// `keep` newest, and at least `max_age_seconds` old. The pins are collected before anything is
// removed.
Result<PruneReport, os::Error> prune_snapshots(const std::string& workspace, const PrunePolicy& policy,
                                               const warnings::WarningSink& warn, std::optional<int64_t> now_seconds) {
  auto list = list_snapshots(workspace);
  if (!list.ok()) return Err(std::move(list).error());

  std::vector<std::string> pinned;
  const std::string sessions = w::sessions_dir(workspace);
  if (os::is_directory(sessions, /*follow_symlinks=*/true)) {
    auto entries = os::list_dir(sessions);
    // Without the list of pin files there is no telling which snapshots are in use, so the prune
    // stops here with nothing removed.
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
  // With both times at zero or above, the subtraction for the age cannot overflow.
  if (now < 0) now = 0;

  PruneReport report;
  report.dry_run = policy.dry_run;
  report.skipped_active = list->active;
  uint64_t position = 0;
  for (const SnapshotListEntry& s : list->snapshots) {
    // Advances for active and pinned snapshots too, so they take up places of `keep`. With keep =
    // 2, an active snapshot at 0 and a pinned one at 1, the snapshot at 2 already goes on to the
    // age test.
    const uint64_t pos = position++;
    if (list->active && *list->active == s.snapshot_id) {
      report.kept.push_back(s.snapshot_id);
      continue;
    }
    if (is_pinned(s.snapshot_id)) {
      // A pinned snapshot is entered in both lists. One that is active as well is only in `kept`,
      // because the active test comes first.
      report.skipped_pinned.push_back(s.snapshot_id);
      report.kept.push_back(s.snapshot_id);
      continue;
    }
    if (pos < policy.keep) {
      report.kept.push_back(s.snapshot_id);
      continue;
    }
    // A time that does not parse, or lies before 1970, leaves 0, so the snapshot counts as very
    // old and the age limit does not keep it.
    int64_t created = 0;
    if (auto t = time::parse_rfc3339(s.created_at); t.ok() && t->seconds > 0) created = t->seconds;
    // A creation time in the future gives age 0 instead of wrapping to a huge unsigned number.
    const uint64_t age = now > created ? static_cast<uint64_t>(now - created) : 0;
    // The limit itself is already too old: with the default of 1209600 seconds, an age of 1209599
    // is kept and 1209600 is pruned.
    if (age < policy.max_age_seconds) {
      report.kept.push_back(s.snapshot_id);
      continue;
    }
    if (!policy.dry_run) {
      const std::string dir = w::snapshot_dir(workspace, s.snapshot_id);
      if (auto removed = remove_snapshot_dir(dir); !removed.ok()) {
        warnings::emit(warn, "Warning: failed to prune " + dir + ": " + removed.error().message);
        // One failed removal does not stop the others. The snapshot is then in neither `kept` nor
        // `pruned`, its bytes are not counted, and only the warning names it.
        continue;
      }
    }
    report.pruned.push_back(s.snapshot_id);
    report.bytes_freed = saturating_add(report.bytes_freed, s.bytes);
  }
  // Runs after the loop, so a snapshot that lost its manifest there but not its directory gets a
  // second try, provided a staging owner is set.
  remove_dead_staging(workspace, policy, warn, report);
  // The result is dropped on purpose of the cast: trouble with the caches does not turn a finished
  // prune into an error.
  if (!policy.dry_run) (void)derived_cache::prune(workspace);  // caches of the snapshots just removed
  return report;
}

// ---- Snapshot diff ----

std::string SnapshotDiffError::text() const {
  switch (variant) {
    case Variant::NotFound: return "snapshot `" + snapshot_id + "` not found";
    case Variant::NoReadableManifest: return "snapshot `" + snapshot_id + "` has no readable manifest.vx";
    case Variant::NoReadableGraph: return "snapshot `" + snapshot_id + "` has no readable graph.vx";
    case Variant::VersionMismatch:
      return "vellix build versions differ between snapshots: from=" + from_version + ", to=" + to_version;
    case Variant::Io: return "i/o error: " + io_message;
  }
  return "snapshot diff error";
}

uint64_t parse_diff_cursor(const std::optional<std::string>& cursor) {
  if (!cursor) return 0;
  std::string_view t = *cursor;
  // Takes off one sign only: "+7" is page 7, while "++7" meets a non-digit below and gives 0.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v * 10 + d never wraps. At v = 1844674407370955161 the digit 5
    // still fits and gives UINT64_MAX; with 6 the bound drops to 1844674407370955160 and the
    // result is 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

namespace {

SnapshotDiffError diff_error(SnapshotDiffError::Variant v, std::string_view id) {
  SnapshotDiffError e;
  e.variant = v;
  e.snapshot_id = std::string(id);
  return e;
}

// What a diff needs of one snapshot. The id sets are ordered, as std::set_difference requires, and
// diff_snapshots keeps views and pointers into `graph`, so it must stay in place until the
// comparison is done.
struct DiffSide {
  graph::GraphSnapshot graph;
  std::set<std::string> doc_tree_ids;
  std::set<std::string> search_ids;
};

void collect_slice_ids(const std::string& dir, DiffSide& side) {
  auto manifest = vxb::read_incremental_manifest_artifact(dir + "/incremental-manifest.vx");
  if (!manifest.ok()) return;  // a missing or unreadable manifest counts as one without slices
  for (const auto& slice : manifest->slices) {
    // An id that several slices share is kept once, so moving it from one slice to another does
    // not show up as a change.
    side.doc_tree_ids.insert(slice.doc_tree_nodes.begin(), slice.doc_tree_nodes.end());
    side.search_ids.insert(slice.search_records.begin(), slice.search_records.end());
  }
}

// Ids on both sides appear in neither list. From {a, b} to {b, c} gives added c and removed a,
// each list in ascending order.
SnapshotIdDelta id_delta(const std::set<std::string>& from, const std::set<std::string>& to) {
  SnapshotIdDelta d;
  std::set_difference(to.begin(), to.end(), from.begin(), from.end(), std::back_inserter(d.added));
  std::set_difference(from.begin(), from.end(), to.begin(), to.end(), std::back_inserter(d.removed));
  return d;
}

// Maps each feature's id to the name of its lifecycle state, worked out anew from the entity's
// description and file path. Both sides of a diff go through the same rules, so the names can be
// compared directly.
std::map<std::string, std::string> feature_states(const graph::GraphSnapshot& g) {
  std::map<std::string, std::string> out;
  for (const graph::model::Entity& e : g.nodes) {
    if (e.kind != graph::model::EntityKind::Feature) continue;
    const graph::model::FeatureMetadata m = graph::model::derive_feature_metadata(e.id, e.description);
    // The zero total is tested first, since 0 of 0 would otherwise count as complete. 2 of 3 is
    // incomplete and 3 of 3 complete.
    const char* declared = m.total == 0 ? "unknown" : (m.done < m.total ? "incomplete" : "complete");
    const char* observed = m.evidence_count == 0 ? "unobserved" : "documented";
    const auto info = feature_truth::classify_lifecycle(m, e.file_path, e.description, declared, observed);
    out[e.id] = std::string(feature_truth::lifecycle_name(info.lifecycle));
  }
  return out;
}

SnapshotDiffNode diff_node(const graph::model::Entity& e) {
  return {e.id, std::string(graph::model::entity_kind_name(e.kind)), e.file_path};
}

// Decides what counts as a change for two entities already matched by id. A node that merely moved
// to another line is changed; a difference in a field not named here goes unreported.
bool node_changed(const graph::model::Entity& a, const graph::model::Entity& b) {
  return a.kind != b.kind || a.file_path != b.file_path || a.line != b.line || a.signature != b.signature ||
         a.description != b.description;
}

// Rounds up: 130 items at 64 a page give 193 / 64 = 3 pages. A page size of 0 gives no pages and
// avoids the division.
uint64_t page_count(uint64_t items, uint64_t per_page) { return per_page == 0 ? 0 : (items + per_page - 1) / per_page; }

template <class T>
std::vector<T> page_of(const std::vector<T>& items, uint64_t page, uint64_t per_page) {
  // The page number comes from the caller and can be any 64-bit value. Turning away pages past the
  // end first keeps page * per_page from overflowing.
  if (page >= page_count(items.size(), per_page)) return {};
  const uint64_t begin = page * per_page;
  // The last page may be short: for 130 items at 64 a page, page 2 runs from 128 to 130, not to
  // 192.
  const uint64_t end = std::min<uint64_t>(items.size(), begin + per_page);
  return std::vector<T>(items.begin() + static_cast<std::ptrdiff_t>(begin),
                        items.begin() + static_cast<std::ptrdiff_t>(end));
}

json::Value node_list(const std::vector<SnapshotDiffNode>& nodes) {
  json::Array a;
  a.reserve(nodes.size());
  for (const SnapshotDiffNode& n : nodes) {
    json::Object o;
    o.set("id", n.id);
    o.set("kind", n.kind);
    o.set("file_path", n.file_path);
    a.emplace_back(std::move(o));
  }
  return json::Value(std::move(a));
}

json::Value edge_list(const std::vector<SnapshotDiffEdge>& edges) {
  json::Array a;
  a.reserve(edges.size());
  for (const SnapshotDiffEdge& e : edges) {
    json::Object o;
    o.set("from", e.from);
    o.set("to", e.to);
    o.set("kind", e.kind);
    a.emplace_back(std::move(o));
  }
  return json::Value(std::move(a));
}

json::Value id_delta_value(const SnapshotIdDelta& d) {
  json::Object o;
  o.set("added", json::string_array(d.added));
  o.set("removed", json::string_array(d.removed));
  return json::Value(std::move(o));
}

}  // namespace

// Ids, manifests and versions are checked before either graph is loaded, so a request that must
// fail does so cheaply. Where both snapshots have the same defect, the error names the `from`
// side, which is checked first.
Result<SnapshotDiff, SnapshotDiffError> diff_snapshots(const std::string& workspace, std::string_view from_id,
                                                       std::string_view to_id,
                                                       const std::optional<std::string>& cursor) {
  using V = SnapshotDiffError::Variant;
  const std::string from_dir = w::snapshot_dir(workspace, from_id);
  const std::string to_dir = w::snapshot_dir(workspace, to_id);
  if (!w::is_plain_snapshot_id(from_id) || !os::is_directory(from_dir, true))
    return Err(diff_error(V::NotFound, from_id));
  if (!w::is_plain_snapshot_id(to_id) || !os::is_directory(to_dir, true)) return Err(diff_error(V::NotFound, to_id));
  auto from_manifest = vxb::read_snapshot_manifest_artifact(from_dir + "/manifest.vx");
  if (!from_manifest.ok()) return Err(diff_error(V::NoReadableManifest, from_id));
  auto to_manifest = vxb::read_snapshot_manifest_artifact(to_dir + "/manifest.vx");
  if (!to_manifest.ok()) return Err(diff_error(V::NoReadableManifest, to_id));
  // The two versions need only match each other; unlike activation, this does not compare them
  // with the running binary.
  if (from_manifest->vellix_version != to_manifest->vellix_version) {
    SnapshotDiffError e;
    e.variant = V::VersionMismatch;
    e.from_version = from_manifest->vellix_version;
    e.to_version = to_manifest->vellix_version;
    return Err(std::move(e));
  }
  DiffSide from, to;
  {
    // The block ends the life of the loaded graph once its snapshot is taken, so both full graphs
    // are not held at the same time.
    auto g = graph::EntityGraph::load_from_artifact(from_dir + "/graph.vx");
    if (!g.ok()) return Err(diff_error(V::NoReadableGraph, from_id));
    from.graph = g->to_snapshot();
  }
  {
    auto g = graph::EntityGraph::load_from_artifact(to_dir + "/graph.vx");
    if (!g.ok()) return Err(diff_error(V::NoReadableGraph, to_id));
    to.graph = g->to_snapshot();
  }

  SnapshotDiff d;
  d.from = std::string(from_id);
  d.to = std::string(to_id);

  // Keys and values point into the node lists of `from` and `to`, which must not change while the
  // maps are in use. The ordered maps also put the result lists in id order, which gives every
  // page request the same sequence to cut.
  std::map<std::string_view, const graph::model::Entity*> from_nodes, to_nodes;
  for (const auto& e : from.graph.nodes) from_nodes.emplace(e.id, &e);
  for (const auto& e : to.graph.nodes) to_nodes.emplace(e.id, &e);
  // A node present on both sides is described as it is in `to`; the next loop describes removed
  // nodes from `from`, the only side that has them.
  for (const auto& [id, e] : to_nodes) {
    auto it = from_nodes.find(id);
    if (it == from_nodes.end())
      d.added_nodes.push_back(diff_node(*e));
    else if (node_changed(*it->second, *e))
      d.changed_nodes.push_back(diff_node(*e));
  }
  for (const auto& [id, e] : from_nodes) {
    if (!to_nodes.count(id)) d.removed_nodes.push_back(diff_node(*e));
  }

  // The set merges repeated edges with the same ends and kind, and its order by from, kind and to
  // is the one std::set_difference needs on both inputs.
  auto edge_set = [](const graph::GraphSnapshot& g) {
    std::set<SnapshotDiffEdge> out;
    for (const auto& r : g.edges) out.insert({r.from, r.to, std::string(graph::model::relation_kind_name(r.kind))});
    return out;
  };
  const auto from_edges = edge_set(from.graph), to_edges = edge_set(to.graph);
  std::set_difference(to_edges.begin(), to_edges.end(), from_edges.begin(), from_edges.end(),
                      std::back_inserter(d.added_edges));
  std::set_difference(from_edges.begin(), from_edges.end(), to_edges.begin(), to_edges.end(),
                      std::back_inserter(d.removed_edges));

  collect_slice_ids(from_dir, from);
  collect_slice_ids(to_dir, to);
  d.doc_tree_nodes = id_delta(from.doc_tree_ids, to.doc_tree_ids);
  d.search_records = id_delta(from.search_ids, to.search_ids);

  const auto from_states = feature_states(from.graph), to_states = feature_states(to.graph);
  // A feature on one side only is reported with "absent" for the other. One whose state is the
  // same on both sides is not listed.
  for (const auto& [id, state] : to_states) {
    auto it = from_states.find(id);
    if (it == from_states.end())
      d.feature_lifecycle_changes.push_back({id, "absent", state});
    else if (it->second != state)
      d.feature_lifecycle_changes.push_back({id, it->second, state});
  }
  for (const auto& [id, state] : from_states) {
    if (!to_states.count(id)) d.feature_lifecycle_changes.push_back({id, state, "absent"});
  }
  // Each loop runs in id order, but the second appends its removed features after all the others;
  // the sort brings the two runs together.
  std::stable_sort(d.feature_lifecycle_changes.begin(), d.feature_lifecycle_changes.end(),
                   [](const auto& a, const auto& b) { return a.feature_id < b.feature_id; });

  // Filled by position, so the order must match the fields of SnapshotDiffTotals. The counts are
  // taken from the full lists, and each page repeats them.
  d.totals = {d.added_nodes.size(),
              d.removed_nodes.size(),
              d.changed_nodes.size(),
              d.added_edges.size(),
              d.removed_edges.size(),
              d.doc_tree_nodes.added.size(),
              d.doc_tree_nodes.removed.size(),
              d.search_records.added.size(),
              d.search_records.removed.size(),
              d.feature_lifecycle_changes.size()};

  const uint64_t c = parse_diff_cursor(cursor);
  const uint64_t sizes[5] = {d.added_nodes.size(), d.removed_nodes.size(), d.changed_nodes.size(), d.added_edges.size(),
                             d.removed_edges.size()};
  const uint64_t total_items = sizes[0] + sizes[1] + sizes[2] + sizes[3] + sizes[4];
  // Only nodes and edges are paged. Without any there is nothing to cut, whatever the cursor says,
  // and total_items is a divisor below.
  if (total_items == 0) return d;
  const uint64_t report_bytes = snapshot_diff_to_json_bytes(d).size();
  // A diff that fits is returned whole for page 0. Any other page number goes on to the cutting,
  // so asking for page 1 of a small diff does not repeat its items.
  if (report_bytes <= kDiffPageBytes && c == 0) return d;

  // The average size of an item, with the parts that are not paged counted in. A report of 2097152
  // bytes with 8192 items gives 256 bytes each, and so 524288 / 256 = 2048 items a page.
  uint64_t per_item = std::max(report_bytes, kDiffPageBytes) / total_items;
  if (per_item < 64) per_item = 64;
  uint64_t page_size = per_item > kDiffPageBytes ? 0 : kDiffPageBytes / per_item;
  // The minimum of 64 items takes precedence over the byte budget: at 10000 bytes an item the
  // budget alone would allow 52.
  if (page_size < 64) page_size = 64;
  uint64_t shares[5];
  // Each list gets its part of the page by size: 4096 of 8192 items at 2048 a page get 1024. A
  // list of 3 would round down to 0 and never be shown, so it gets 1. The cursor plays no part, so
  // the cuts fall in the same places on each request.
  for (int i = 0; i < 5; ++i) shares[i] = std::max<uint64_t>(1, page_size * sizes[i] / total_items);

  // Cursor c is a page number: page c holds items [c*L_i, (c+1)*L_i) of each list i.
  SnapshotDiff page;
  // The page starts empty and takes over only what is named here. The document tree, search and
  // lifecycle lists are left out, and their counts remain in `totals`.
  page.schema_version = d.schema_version;
  page.from = d.from;
  page.to = d.to;
  page.totals = d.totals;
  page.added_nodes = page_of(d.added_nodes, c, shares[0]);
  page.removed_nodes = page_of(d.removed_nodes, c, shares[1]);
  page.changed_nodes = page_of(d.changed_nodes, c, shares[2]);
  page.added_edges = page_of(d.added_edges, c, shares[3]);
  page.removed_edges = page_of(d.removed_edges, c, shares[4]);
  const bool holds_items = !page.added_nodes.empty() || !page.removed_nodes.empty() || !page.changed_nodes.empty() ||
                           !page.added_edges.empty() || !page.removed_edges.empty();
  bool more = false;
  // The lists can run out at different pages, so there is a next page as long as one of them has
  // items left.
  for (int i = 0; i < 5; ++i) more = more || c + 1 < page_count(sizes[i], shares[i]);
  // holds_items also covers a cursor far past the end: at UINT64_MAX, c + 1 wraps to 0 and `more`
  // would be true, but such a page is empty and gets no next cursor.
  if (holds_items && more) page.next_cursor = std::to_string(c + 1);
  return page;
}

// The node and edge lists are written even when empty, while the sections from here on that can be
// missing are set only when they hold something.
json::Value snapshot_diff_to_json_value(const SnapshotDiff& d) {
  json::Object o;
  o.set("schema_version", static_cast<uint64_t>(d.schema_version));
  o.set("from", d.from);
  o.set("to", d.to);
  o.set("added_nodes", node_list(d.added_nodes));
  o.set("removed_nodes", node_list(d.removed_nodes));
  o.set("changed_nodes", node_list(d.changed_nodes));
  o.set("added_edges", edge_list(d.added_edges));
  o.set("removed_edges", edge_list(d.removed_edges));
  if (!d.doc_tree_nodes.empty()) o.set("doc_tree_nodes", id_delta_value(d.doc_tree_nodes));
  if (!d.search_records.empty()) o.set("search_records", id_delta_value(d.search_records));
  if (!d.feature_lifecycle_changes.empty()) {
    json::Array a;
    for (const auto& ch : d.feature_lifecycle_changes) {
      json::Object c;
      c.set("feature_id", ch.feature_id);
      c.set("before", ch.before);
      c.set("after", ch.after);
      a.emplace_back(std::move(c));
    }
    o.set("feature_lifecycle_changes", json::Value(std::move(a)));
  }
  if (d.next_cursor) o.set("next_cursor", *d.next_cursor);
  json::Object t;
  t.set("added_nodes", d.totals.added_nodes);
  t.set("removed_nodes", d.totals.removed_nodes);
  t.set("changed_nodes", d.totals.changed_nodes);
  t.set("added_edges", d.totals.added_edges);
  t.set("removed_edges", d.totals.removed_edges);
  t.set("doc_tree_added", d.totals.doc_tree_added);
  t.set("doc_tree_removed", d.totals.doc_tree_removed);
  t.set("search_added", d.totals.search_added);
  t.set("search_removed", d.totals.search_removed);
  t.set("feature_lifecycle_changed", d.totals.feature_lifecycle_changed);
  o.set("totals", json::Value(std::move(t)));
  return json::Value(std::move(o));
}

// diff_snapshots measures a report by the length of this text, so a change to the JSON form also
// moves the page boundaries.
std::string snapshot_diff_to_json_bytes(const SnapshotDiff& d) {
  return json::to_compact(snapshot_diff_to_json_value(d));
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

// `kept` includes the active and the pinned snapshots, so an id can appear under more than one
// key.
json::Value prune_report_to_json_value(const PruneReport& r) {
  json::Object o;
  o.set("schema_version", static_cast<uint64_t>(r.schema_version));
  o.set("dry_run", r.dry_run);
  o.set("kept", json::string_array(r.kept));
  o.set("pruned", json::string_array(r.pruned));
  o.set("skipped_active", opt_text(r.skipped_active));
  o.set("skipped_pinned", json::string_array(r.skipped_pinned));
  o.set("bytes_freed", r.bytes_freed);
  return json::Value(std::move(o));
}

json::Value activation_report_to_json_value(const ActivationReport& r) {
  json::Object o;
  o.set("schema_version", static_cast<uint64_t>(r.schema_version));
  // Has no value both when no pointer existed and when the old one was damaged.
  o.set("previous_active", opt_text(r.previous_active));
  o.set("new_active", r.new_active);
  o.set("vellix_version", r.vellix_version);
  return json::Value(std::move(o));
}

}  // namespace vellix::snapshots
