// quality::dashboard: one record that sums up a snapshot: which artifacts exist and how large
// they are, whether the index, feature-truth and contract checks are clean, chunk health, a fresh
// incremental manifest, stale-knowledge totals, the adapter table, and the fixed budgets,
// decisions and output contracts next to the profile that applied. Every rebuild stores it in its
// snapshot as `quality-dashboard.vx`; the `quality-dashboard` command builds it on demand.
//
// The builder never fails: a part that cannot be computed is absent (null), false or zero. No
// key of the written forms is ever left out, and the text and the value forms are the same.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "vellix_core/analyze/adapters/capabilities.hpp"
#include "vellix_core/analyze/stale_knowledge.hpp"
#include "vellix_core/checks/budgets.hpp"
#include "vellix_core/checks/chunk_health.hpp"
#include "vellix_core/checks/index_check.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/profile.hpp"

namespace vellix::quality::dashboard {

inline constexpr uint32_t kDashboardSchemaVersion = 1;
// The container's payload schema version of quality-dashboard.vx.
inline constexpr uint32_t kDashboardArtifactSchemaVersion = 4;

struct GraphDashboard {
  bool exists = false;  // the path names a regular file (links followed)
  uint64_t bytes = 0;
  friend bool operator==(const GraphDashboard&, const GraphDashboard&) = default;
};

struct DocTreeDashboard {
  bool exists = false;  // the path names a regular file (links followed)
  uint64_t bytes = 0;
  uint64_t nodes = 0;  // every node at every depth
  friend bool operator==(const DocTreeDashboard&, const DocTreeDashboard&) = default;
};

struct SearchDashboard {
  bool exists = false;  // the path's metadata can be read, whatever it names
  uint64_t records = 0;
  friend bool operator==(const SearchDashboard&, const SearchDashboard&) = default;
};

struct QualityDashboard {
  uint32_t schema_version = kDashboardSchemaVersion;
  std::string generated_at;
  budgets::QualityBudgets budgets;
  budgets::OptimalityDecisions decisions;
  std::vector<budgets::ContractField> contracts;
  GraphDashboard graph;
  DocTreeDashboard doc_tree;
  SearchDashboard search;
  doc_tree::DocTreeCacheHealth cache;
  std::optional<chunk_health::ChunkHealthReport> chunk_health;  // none: the DocTree did not read
  bool index_check_clean = false;
  bool feature_truth_clean = false;  // false when the graph did not load
  bool contract_check_clean = false;
  std::optional<incremental_manifest::IncrementalManifest> incremental_manifest;  // none: no graph
  std::vector<analyze::adapters::AdapterCapability> adapter_capabilities;
  std::optional<platform::stale_knowledge::StaleTotals> stale_knowledge;  // none: no graph
  profile::ProfileSettings profile;
  friend bool operator==(const QualityDashboard&, const QualityDashboard&) = default;
};

// The dashboard of `snapshot_dir` when given (a rebuild's staged directory), else of the active
// snapshot (or the `.vellix/` fallbacks). Reads files only; prints nothing.
QualityDashboard build_dashboard(const std::string& root, const profile::ProfileSettings& profile,
                                 const std::optional<std::string>& snapshot_dir = std::nullopt);
// The same, with the DocTree the caller holds in place of decoding the DocTree file (twice: here
// and in the index check). `doc_tree` must be what decoding that file gives: a rebuild's
// document, just written to `snapshot_dir`.
QualityDashboard build_dashboard(const std::string& root, const profile::ProfileSettings& profile,
                                 const std::optional<std::string>& snapshot_dir,
                                 const vellix::doc_tree::DocTreeDocument& doc_tree);
// The parts of the dashboard that read only the graph, the workspace and the DocTree cache manifest
// of `snapshot_dir`: a rebuild takes them beside its search build, once that manifest is written,
// and hands them over in HeldArtifacts::ahead.
struct DashboardAhead {
  bool feature_truth_clean = false;
  std::optional<platform::stale_knowledge::StaleTotals> stale_knowledge;
  vellix::doc_tree::DocTreeCacheHealth cache;
};
DashboardAhead dashboard_ahead(const std::string& root, const graph::EntityGraph& graph,
                               const std::optional<std::string>& snapshot_dir);
// The parts of those that read only the graph and the workspace's documents, which a rebuild can
// take as soon as its graph and any documents it writes into the workspace stand; then the rest,
// given those parts of the same graph and workspace.
struct GraphAhead {
  bool feature_truth_clean = false;
  std::optional<platform::stale_knowledge::StaleTotals> stale_knowledge;
};
GraphAhead graph_ahead(const std::string& root, const graph::EntityGraph& graph);
DashboardAhead dashboard_ahead(const std::string& root, GraphAhead of_graph,
                               const std::optional<std::string>& snapshot_dir);

// Keeps `report`, the chunk health of the DocTree file whose SHA-256 is `doc_tree_sha256`, in the
// workspace's derived cache, as a dashboard made with that DocTree does.
void keep_chunk_health(const std::string& root, const std::string& doc_tree_sha256,
                       const chunk_health::ChunkHealthReport& report);

// What a rebuild holds of the snapshot it has just written, each standing in for reading its file
// (here and in the index check) and equal to what that gives, a graph's node order aside;
// nullptr: read from the file. `manifest` is what
// incremental_manifest::build_manifest(root, *graph, doc_tree, false) gives, and is used only
// with both of them. The SHA-256 digests of the search and DocTree files as they stand (taken
// while writing them) let the chunk health and the index check's search scan be taken from the
// workspace's derived cache when kept there for the same files, and kept there otherwise.
struct HeldArtifacts {
  const vellix::doc_tree::DocTreeDocument* doc_tree = nullptr;
  const graph::EntityGraph* graph = nullptr;
  std::optional<incremental_manifest::IncrementalManifest> manifest{};  // moved into the dashboard
  std::string search_sha256{};
  std::string doc_tree_sha256{};
  // With `doc_tree` only: what the build of the search file reported when it wrote it from that
  // DocTree (index_check::SearchScan says when it stands for the scan).
  std::optional<index_check::SearchScan> search_scan{};
  // With `graph` only: the caller embeds the manifest's payload itself (encode_dashboard_ends), so
  // none is built here and the record's `incremental_manifest` stays empty.
  bool manifest_as_payload = false;
  // With no `doc_tree`, the `graph` and the manifest (held or embedded by the caller): the DocTree
  // file is the one of `doc_tree_sha256`, so the chunk health and the index check kept for that
  // file by this program stand for decoding it (index_check::HeldInputs::doc_tree_kept); without
  // a kept chunk health the file is decoded as usual.
  bool doc_tree_kept = false;
  // The workspace's ignore rules as the caller loaded them, for the index check (nullptr: loaded there).
  const workspace_ignore::WorkspaceIgnore* ignore = nullptr;
  // With `doc_tree` only: chunk_health::compute_chunk_health of it, made by the caller; kept for the
  // DocTree file as one made here is.
  std::optional<chunk_health::ChunkHealthReport> chunk_health{};
  // With `doc_tree` and `graph`: the index check over these two (and `ignore`), started by the
  // caller beside its other work; it is finished here, with the digests and scan above.
  index_check::HeldCheck* index_check = nullptr;
  // With `graph`: dashboard_ahead of it and of the same snapshot directory, taken since the DocTree
  // cache manifest was last written.
  std::optional<DashboardAhead> ahead{};
  // With `chunk_health`: the caller keeps it (keep_chunk_health) rather than the builder.
  bool caller_keeps_chunk_health = false;
};
QualityDashboard build_dashboard(const std::string& root, const profile::ProfileSettings& profile,
                                 const std::optional<std::string>& snapshot_dir, HeldArtifacts held);

// The record as a JSON value in key order; absent parts are null.
json::Value dashboard_to_json_value(const QualityDashboard& dashboard);
// The CBOR bytes of dashboard_to_json_value(dashboard), with the incremental manifest written
// slice by slice rather than as one value tree; `each` (when set) may edit each record before it
// is encoded: the dashboard without its manifest, then the manifest's records.
// `manifest_cbor`, when not empty, is what encoding the dashboard's manifest with `each` gives (the
// incremental manifest's own payload, written just before) and is appended in its place.
void encode_dashboard_cbor(std::string& out, const QualityDashboard& dashboard,
                           const std::function<void(json::Value&)>& each, std::string_view manifest_cbor = {});
// The CBOR of the dashboard around its manifest: its payload with a manifest is `head`, the
// manifest's payload, then `tail` (what encode_dashboard_cbor gives with that payload).
struct DashboardEnds {
  std::string head;
  std::string tail;
};
DashboardEnds encode_dashboard_ends(const QualityDashboard& dashboard, const std::function<void(json::Value&)>& each);

// The dashboard file of a rebuild made from the previous snapshot's. Kept in the workspace's
// derived cache for a dashboard file (by SHA-256): its ends and the SHA-256 of the manifest file
// whose payload it embeds. When the previous dashboard file `previous` (its bytes; intact) was
// kept so, with the same tail and a head as long as `ends.head`, and embeds the manifest file
// `previous_manifest_sha256`, the dashboard whose payload is `ends.head`, that manifest's payload
// with `generated_at` set to `manifest_stamp`, and `ends.tail` differs from it in its first piece
// only: written so to `path`, giving the outcome and the file's SHA-256. Nothing, and no file
// written, otherwise.
void keep_dashboard_ends(const std::string& root, const std::string& file_sha256, const std::string& manifest_sha256,
                         const DashboardEnds& ends);
std::optional<Result<std::string, os::Error>> write_dashboard_from_previous(
    const std::string& root, const std::string& path, std::string_view previous,
    const std::string& previous_manifest_sha256, std::string_view manifest_stamp, const DashboardEnds& ends);

// The same as pretty JSON text (two-space indent).
std::string write_dashboard_json(const QualityDashboard& dashboard);

// Stores the dashboard at `path` (kind quality_dashboard, schema 4) and returns the path, or
// "failed to write {path}: {error}".
Result<std::string, std::string> write_dashboard_artifact(const std::string& path, const QualityDashboard& dashboard);

}  // namespace vellix::quality::dashboard
