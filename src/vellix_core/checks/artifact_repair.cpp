// artifact_repair — diagnosis and guarded removal of damaged artifacts (see artifact_repair.hpp).
#include "vellix_core/checks/artifact_repair.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/search/build.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::artifact_repair {

namespace {

using artifact_paths::ArtifactFile;

// Ties together what one check needs: the value that picks the reader, the name shown in the
// report and the file to resolve in the workspace.
struct ArtifactRow {
  RepairArtifact artifact;
  std::string_view name;
  ArtifactFile file;
  bool authoritative;  // never deleted; a damaged one needs a rebuild
};

// Row order is report order, since repair_artifacts walks the table from first to last. The size
// must match the rows: with fewer rows than 5, the rest would be zero-filled, with an empty name
// and `authoritative` false, and so open to deletion.
constexpr std::array<ArtifactRow, 5> kArtifacts{{
    {RepairArtifact::Graph, "graph", ArtifactFile::Graph, true},
    {RepairArtifact::DocTree, "doc_tree", ArtifactFile::DocTree, false},
    {RepairArtifact::FeatureCatalog, "feature_catalog", ArtifactFile::FeatureCatalog, true},
    {RepairArtifact::DocTreeCache, "doc_tree-cache", ArtifactFile::DocTreeCache, false},
    {RepairArtifact::Search, "search", ArtifactFile::Search, false},
}};

// Only invalid data is damage of the bytes; every other error (a system call that failed, a file
// that is not regular or above its size limit) comes from the read.
ReadFailure classify(const os::Error& error, std::string message) {
  // This choice decides whether a file may be deleted: check_one stops at System and goes on only
  // for Content.
  const auto kind = error.kind == os::Error::Kind::InvalidData ? ReadFailure::Kind::Content : ReadFailure::Kind::System;
  return ReadFailure{kind, std::move(message)};
}

// Reduces any reader's result to success or a classified failure, so readers of different value
// types share one return type.
template <class T>
Status<ReadFailure> outcome(const Result<T, os::Error>& read) {
  if (read.ok()) return ok_unit();
  return Err(classify(read.error(), read.error().message));
}

class SystemReaders final : public ArtifactReaders {
 public:
  Status<ReadFailure> read(RepairArtifact artifact, const std::string& path) const override {
    switch (artifact) {
      case RepairArtifact::Graph: return outcome(graph::EntityGraph::load_from_artifact(path));
      case RepairArtifact::DocTree: return outcome(vxb::read_doc_tree_document_artifact(path));
      case RepairArtifact::FeatureCatalog: return outcome(vxb::read_feature_catalog_artifact(path));
      case RepairArtifact::DocTreeCache: return outcome(vxb::read_doc_tree_cache_manifest_artifact(path));
      case RepairArtifact::Search: return read_search(path);
    }
    // Each case above returns, so only a value outside the enumerators gets here. It counts as
    // readable, which leaves the file alone.
    return ok_unit();
  }

 private:
  // The search load in its two halves, so that a failed read is told from a damaged index.
  static Status<ReadFailure> read_search(const std::string& path) {
    // Only this half touches the file, so its error goes through classify and may be System or
    // Content.
    auto payload = vxb::read_raw_artifact_file(path, vxb::ArtifactKind::Search, search::kSearchArtifactSchemaVersion);
    if (!payload.ok())
      return Err(classify(payload.error(), search::search_artifact_read_error(payload.error()).message()));
    auto index = search::open_search_payload(std::move(payload).value());
    // The bytes are already in memory here, so a failure to open them is put down to the content
    // whatever the error says.
    if (!index.ok()) return Err(ReadFailure{ReadFailure::Kind::Content, index.error().message()});
    return ok_unit();
  }
};

// Passes through gates from harmless to destructive: absent, readable, failed read, authoritative,
// dry run, and only then deletion. The action starts as "none" and changes only once the content
// is known to be damaged.
ArtifactRepairAction check_one(const ArtifactRow& row, const std::string& path, bool dry_run,
                               const ArtifactReaders& readers) {
  ArtifactRepairAction a{std::string(row.name), path, "", "none", ""};
  // Links are followed, so a link whose target is gone is reported as missing and no reader is
  // called.
  if (!os::stat(path, /*follow_symlinks=*/true).ok()) {
    a.status = "missing";
    a.reason = "artifact is absent";
    return a;
  }
  auto read = readers.read(row.artifact, path);
  if (read.ok()) {
    a.status = "ok";
    a.reason = "artifact is readable";
    return a;
  }
  ReadFailure failure = std::move(read).error();
  a.status = "corrupt";
  // Must come before the branches below: a system failure keeps action "none" even for a derived
  // file outside a dry run.
  if (failure.kind == ReadFailure::Kind::System) {
    a.reason = std::move(failure.message);
    return a;
  }
  // Tested before `dry_run`, so a dry run also reports "rebuild_required" for a damaged
  // authoritative file.
  if (row.authoritative) {
    a.action = "rebuild_required";
    a.reason = fmt::format("{}; graph is authoritative input and is not deleted automatically", failure.message);
    return a;
  }
  if (dry_run) {
    a.action = "would_delete";
    a.reason = std::move(failure.message);
    return a;
  }
  auto deleted = delete_artifact_file(path);
  if (deleted.ok()) {
    a.action = "deleted";
    a.reason = std::move(failure.message);
  } else {
    a.action = "delete_failed";
    // The reason now tells why the removal failed; the read failure's message is not kept.
    a.reason = std::move(deleted).error();
  }
  return a;
}

// The path up to and including its last component that is exactly ".vellix"; empty when none is.
std::filesystem::path vellix_dir_of(const std::filesystem::path& path) {
  // `prefix` grows by one component at a time and a later match overwrites an earlier one:
  // "/a/.vellix/b/.vellix/c" gives "/a/.vellix/b/.vellix", the narrowest directory to confine a
  // removal to.
  std::filesystem::path prefix;
  std::filesystem::path found;
  for (const std::filesystem::path& part : path) {
    prefix /= part;
    if (part == ".vellix") found = prefix;
  }
  return found;
}

// Compares text only, so both paths must be resolved first. The separator test stops a sibling
// with the same prefix: for dir "/w/.vellix" (10 characters), "/w/.vellix2/x" matches the prefix
// but has '2' at index 10 and is rejected.
bool is_inside(std::string_view path, std::string_view dir) {
  if (path == dir) return true;
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir &&
         (dir.ends_with('/') || path[dir.size()] == '/');
}

}  // namespace

const ArtifactReaders& system_readers() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. It holds no state, so callers can share it.
  static const SystemReaders readers;
  return readers;
}

ArtifactRepairReport repair_artifacts(const std::string& workspace, bool dry_run) {
  return repair_artifacts(workspace, dry_run, system_readers());
}

ArtifactRepairReport repair_artifacts(const std::string& workspace, bool dry_run, const ArtifactReaders& readers) {
  ArtifactRepairReport report;
  report.dry_run = dry_run;
  for (const ArtifactRow& row : kArtifacts) {
    const std::string path = artifact_paths::resolve_artifact_path(workspace, row.file);
    report.actions.push_back(check_one(row, path, dry_run, readers));
    // This reference points into the vector and is good only until the next push_back, so it is
    // used within the same iteration.
    const std::string& action = report.actions.back().action;
    // "delete_failed" does not count, so a run whose only damage could not be removed leaves
    // `repaired` false.
    if (!dry_run && (action == "deleted" || action == "rebuild_required")) report.repaired = true;
  }
  return report;
}

Status<std::string> delete_artifact_file(const std::string& path) {
  const auto refuse = [&] { return Err(fmt::format("refusing to delete non-.vellix artifact path {}", path)); };
  const std::filesystem::path given(path);
  const std::filesystem::path vellix = vellix_dir_of(given);
  if (vellix.empty()) return refuse();
  // The file's directory, links resolved, must lie inside the `.vellix` directory its path names:
  // a linked snapshot directory could otherwise point the removal anywhere.
  std::string parent = given.parent_path().string();
  // A path of one component has no parent text. For ".vellix" itself the parent becomes the
  // current directory, which normally lies outside `.vellix`, so the check below refuses it.
  if (parent.empty()) parent = ".";
  auto real_parent = os::canonicalize(parent);
  auto real_vellix = os::canonicalize(vellix.string());
  // Both sides are resolved, so a `.vellix` that is itself a link still passes, while a directory
  // below it that links elsewhere does not. A path that cannot be resolved is refused too.
  if (!real_parent.ok() || !real_vellix.ok() || !is_inside(*real_parent, *real_vellix)) return refuse();
  // The removal goes through the resolved directory that was checked. unlink never removes a
  // directory, and removes a link itself rather than what it points to.
  const std::string target = os::join_path(*real_parent, given.filename().string());
  if (auto removed = os::remove_file(target); !removed.ok())
    return Err(fmt::format("failed to delete {}: {}", path, removed.error().message));
  return ok_unit();
}

json::Value to_json_value(const ArtifactRepairReport& report) {
  json::Array actions;
  actions.reserve(report.actions.size());
  for (const ArtifactRepairAction& a : report.actions) {
    json::Object o;
    // Keys are set in the order of the struct's fields, which is the order the report text
    // promises.
    o.set("artifact", a.artifact);
    o.set("path", a.path);
    o.set("status", a.status);
    o.set("action", a.action);
    o.set("reason", a.reason);
    actions.emplace_back(std::move(o));
  }
  json::Object out;
  out.set("schema_version", static_cast<uint64_t>(report.schema_version));
  out.set("dry_run", report.dry_run);
  out.set("actions", std::move(actions));
  out.set("repaired", report.repaired);
  return json::Value(std::move(out));
}

std::string write_repair_report_json(const ArtifactRepairReport& report) {
  return json::to_pretty(to_json_value(report));
}

}  // namespace vellix::artifact_repair
