// vxb (typed artifacts): every record the system stores in a container, each with its kind and
// schema version: the graph snapshot, the snapshot manifest and current pointer, the feature
// catalog, the incremental manifest, the DocTree and its cache manifest, the trend record and the
// quality dashboard. The container itself (layout, checksum, compression, files) is vxb.hpp; this
// half knows the records and so sits above them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/os/error.hpp"
#include "base/result.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/store/redaction.hpp"

namespace vellix::platform::writer {
struct SnapshotManifest;
struct CurrentPointer;
}  // namespace vellix::platform::writer

namespace vellix::graph {
struct GraphSnapshot;
}
namespace vellix::feature_catalog {
struct FeatureCatalog;
}
namespace vellix::incremental_manifest {
struct IncrementalManifest;
}
namespace vellix::doc_tree {
struct DocTreeCacheManifest;
}
namespace vellix::trends {
struct TrendRecord;
}

namespace vellix::vxb {

// ---- The graph artifact: kind graph, schema 4 ----

Status<os::Error> write_graph_snapshot_artifact(const std::string& path, const graph::GraphSnapshot& snapshot);
Result<graph::GraphSnapshot, os::Error> read_graph_snapshot_artifact(const std::string& path);

// ---- Other snapshot artifacts ----

// feature-catalog.vx: kind feature_catalog, schema 1.
Status<os::Error> write_feature_catalog_artifact(const std::string& path, const feature_catalog::FeatureCatalog& c);
Result<feature_catalog::FeatureCatalog, os::Error> read_feature_catalog_artifact(const std::string& path);
// incremental-manifest.vx: kind incremental_manifest, schema 1.
Status<os::Error> write_incremental_manifest_artifact(const std::string& path,
                                                      const incremental_manifest::IncrementalManifest& m);
Result<incremental_manifest::IncrementalManifest, os::Error> read_incremental_manifest_artifact(
    const std::string& path);

// doc_tree-cache.vx: kind doc_tree_cache, schema 4.
Status<os::Error> write_doc_tree_cache_manifest_artifact(const std::string& path,
                                                         const doc_tree::DocTreeCacheManifest& m);
Result<doc_tree::DocTreeCacheManifest, os::Error> read_doc_tree_cache_manifest_artifact(const std::string& path);
// quality-dashboard.vx: kind quality_dashboard, schema 4, from the dashboard's JSON value (its
// record and writer belong to the quality checks; there is no typed reader).
Status<os::Error> write_quality_dashboard_artifact(const std::string& path, const json::Value& dashboard);
// One trend-record container (kind trend_record, schema 1) that the trend recorder appends to its log.
Result<std::string, ContainerError> encode_trend_record(const trends::TrendRecord& record);

// ---- Instances for the snapshot bookkeeping records ----

// manifest.vx: kind snapshot_manifest, schema 1.
Status<os::Error> write_snapshot_manifest_artifact(const std::string& path,
                                                   const platform::writer::SnapshotManifest& m);
Result<platform::writer::SnapshotManifest, os::Error> read_snapshot_manifest_artifact(const std::string& path);
// current.vx: kind current_pointer, schema 1. Decoding returns the container error itself.
Result<std::string, ContainerError> encode_current_pointer(const platform::writer::CurrentPointer& pointer);
Result<platform::writer::CurrentPointer, ContainerError> decode_current_pointer(std::string_view bytes,
                                                                                ArtifactKind expected_kind,
                                                                                uint32_t expected_schema);

// ---- The DocTree artifact: doc_tree.vx, kind doc_tree, schema 4 ----

inline constexpr uint32_t kDocTreeSchemaVersion = 4;

Status<os::Error> write_doc_tree_document_artifact(const std::string& path, const doc_tree::DocTreeDocument& doc);
// Container and reader failures come back as invalid-data errors with the reader's message.
Result<doc_tree::DocTreeDocument, os::Error> read_doc_tree_document_artifact(const std::string& path);
// The same document as an outline: every node with its title, id, kind, place and summaries, in
// the same tree, but with no text, metadata or links (those values are skipped unread). For
// readers that only look nodes up by id; an outline that does not read gives the error to be had
// from read_doc_tree_document_artifact.
Result<doc_tree::DocTreeDocument, os::Error> read_doc_tree_outline_artifact(const std::string& path);

// ---- The redaction pass over stored artifacts ----

// Rewrites the string values of a structured container file through the redaction rules, keeping
// its kind and schema version. A raw container, or one with no substitution, is left untouched
// byte for byte. Returns the number of substitutions.
Result<size_t, os::Error> redact_artifact_file_in_place(const std::string& path, const redaction::CompiledRules& rules);
Result<size_t, os::Error> redact_artifact_file_in_place(const std::string& path,
                                                        const std::vector<redaction::RedactionRule>& rules);

}  // namespace vellix::vxb
