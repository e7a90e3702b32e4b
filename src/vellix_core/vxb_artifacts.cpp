// vxb — the typed artifacts, and graph's load_from_artifact (second file of the module; see vxb_artifacts.hpp).
// vxb (typed artifacts): the record instances of the container, and the graph's load from its
// artifact.
#include "vellix_core/vxb_artifacts.hpp"

#include "base/records/cbor_source.hpp"
#include "vellix_core/doc_tree/cache.hpp"
#include "vellix_core/feature_catalog.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/incremental_manifest.hpp"
#include "vellix_core/platform/writer_records.hpp"
#include "vellix_core/trends.hpp"

namespace vellix::vxb {

// Writing goes through a full JSON value tree of the snapshot, unlike the read below, so the
// snapshot and its tree are both in memory during the write. The schema constant is shared with
// the reader, which keeps the two in step.
Status<os::Error> write_graph_snapshot_artifact(const std::string& path, const graph::GraphSnapshot& snapshot) {
  return write_json_value_artifact_file(path, ArtifactKind::Graph, graph::kGraphSnapshotSchemaVersion,
                                        graph::to_json_value(snapshot));
}

// Works in three steps: load the file, unpack the container to a view of its payload, then decode
// the records from that view. Each step has its own error type, and all of them leave here as
// os::Error.
Result<graph::GraphSnapshot, os::Error> read_graph_snapshot_artifact(const std::string& path) {
  // The largest artifact: its records are read straight from the CBOR payload, with no value tree
  // in between (the same field tables and the same outcome as reading through a tree).
  auto bytes = read_artifact_bytes(path);
  if (!bytes.ok()) return Err(std::move(bytes).error());
  // The result may be a view into `bytes` or may own an inflated payload. `bytes` must therefore
  // stay untouched while the view is in use, unless owns_bytes() says the payload is held
  // separately; the swap below relies on that test.
  auto unpacked = unpack_structured_view(bytes.value(), ArtifactKind::Graph, graph::kGraphSnapshotSchemaVersion);
  if (!unpacked.ok()) return Err(unpacked.error().to_io_error());
  // An inflated payload no longer needs the file's bytes while its records are read.
  if (unpacked->owns_bytes()) std::string().swap(bytes.value());
  // The decoder reads through unpacked->bytes, so `unpacked` has to stay alive until this call is
  // done.
  auto snapshot = records::cbor_source::from_cbor<graph::GraphSnapshot>(unpacked->bytes);
  // A record that fails to decode is first wrapped as a ContainerError, so it reaches the caller
  // by the same conversion as a failure to unpack.
  if (!snapshot.ok()) return Err(ContainerError::cbor(snapshot.error().message).to_io_error());
  return std::move(snapshot).value();
}

// The kind and schema number written here are the ones the reader below expects. Changing the 1 in
// only one of the two functions would leave them disagreeing about the same file.
Status<os::Error> write_feature_catalog_artifact(const std::string& path, const feature_catalog::FeatureCatalog& c) {
  return write_json_value_artifact_file(path, ArtifactKind::FeatureCatalog, 1,
                                        feature_catalog::feature_catalog_to_json_value(c));
}

// The last argument turns the decoded JSON value into the record; the path, kind and schema go to
// the shared file reader, so this function holds no error handling of its own.
Result<feature_catalog::FeatureCatalog, os::Error> read_feature_catalog_artifact(const std::string& path) {
  return read_record_artifact_file<feature_catalog::FeatureCatalog>(
      path, ArtifactKind::FeatureCatalog, 1, feature_catalog::deserialize_feature_catalog_from_json_value);
}

// The record is converted to a JSON value before the file function is called, so that function
// needs to know nothing of the manifest's fields.
Status<os::Error> write_incremental_manifest_artifact(const std::string& path,
                                                      const incremental_manifest::IncrementalManifest& m) {
  return write_json_value_artifact_file(path, ArtifactKind::IncrementalManifest, 1,
                                        incremental_manifest::incremental_manifest_to_json_value(m));
}

Result<incremental_manifest::IncrementalManifest, os::Error> read_incremental_manifest_artifact(
    const std::string& path) {
  return read_record_artifact_file<incremental_manifest::IncrementalManifest>(
      path, ArtifactKind::IncrementalManifest, 1,
      incremental_manifest::deserialize_incremental_manifest_from_json_value);
}

// This cache manifest is stored under schema 4, and its reader below must name the same number. It
// has a kind of its own, DocTreeCache, apart from the DocTree kind used for the documents
// themselves.
Status<os::Error> write_doc_tree_cache_manifest_artifact(const std::string& path,
                                                         const doc_tree::DocTreeCacheManifest& m) {
  return write_json_value_artifact_file(path, ArtifactKind::DocTreeCache, 4,
                                        doc_tree::doc_tree_cache_manifest_to_json_value(m));
}

Result<doc_tree::DocTreeCacheManifest, os::Error> read_doc_tree_cache_manifest_artifact(const std::string& path) {
  return read_record_artifact_file<doc_tree::DocTreeCacheManifest>(
      path, ArtifactKind::DocTreeCache, 4, doc_tree::deserialize_doc_tree_cache_manifest_from_json_value);
}

// Takes a JSON value that the caller has already built, so no field table shapes the dashboard
// here; its layout is up to the caller, while the kind and schema 4 are fixed.
Status<os::Error> write_quality_dashboard_artifact(const std::string& path, const json::Value& dashboard) {
  return write_json_value_artifact_file(path, ArtifactKind::QualityDashboard, 4, dashboard);
}

// Returns the container's bytes and touches no file, which is why the error is a ContainerError
// and not an os::Error. Storing the bytes is left to the caller.
Result<std::string, ContainerError> encode_trend_record(const trends::TrendRecord& record) {
  return encode_json_value_container(ArtifactKind::TrendRecord, 1, trends::trend_record_to_json_value(record));
}

Status<os::Error> write_snapshot_manifest_artifact(const std::string& path,
                                                   const platform::writer::SnapshotManifest& m) {
  return write_json_value_artifact_file(path, ArtifactKind::SnapshotManifest, 1,
                                        platform::writer::snapshot_manifest_to_json_value(m));
}

Result<platform::writer::SnapshotManifest, os::Error> read_snapshot_manifest_artifact(const std::string& path) {
  return read_record_artifact_file<platform::writer::SnapshotManifest>(
      path, ArtifactKind::SnapshotManifest, 1, platform::writer::deserialize_snapshot_manifest_from_json_value);
}

// Like the trend record, the pointer is encoded to bytes in memory, and the caller decides how
// they reach the disk.
Result<std::string, ContainerError> encode_current_pointer(const platform::writer::CurrentPointer& pointer) {
  return encode_json_value_container(ArtifactKind::CurrentPointer, 1,
                                     platform::writer::current_pointer_to_json_value(pointer));
}

// The caller supplies the expected kind and schema, unlike the file readers here, which fix their
// own. To read what encode_current_pointer makes, pass ArtifactKind::CurrentPointer and 1.
Result<platform::writer::CurrentPointer, ContainerError> decode_current_pointer(std::string_view bytes,
                                                                                ArtifactKind expected_kind,
                                                                                uint32_t expected_schema) {
  return decode<platform::writer::CurrentPointer>(bytes, expected_kind, expected_schema,
                                                  platform::writer::deserialize_current_pointer_from_json_value);
}

// Uses the named schema constant on both the write and the read side, so a new document version is
// set in one place.
Status<os::Error> write_doc_tree_document_artifact(const std::string& path, const doc_tree::DocTreeDocument& doc) {
  return write_json_value_artifact_file(path, ArtifactKind::DocTree, kDocTreeSchemaVersion,
                                        doc_tree::doc_tree_document_to_json_value(doc));
}

Result<doc_tree::DocTreeDocument, os::Error> read_doc_tree_document_artifact(const std::string& path) {
  return read_record_artifact_file<doc_tree::DocTreeDocument>(path, ArtifactKind::DocTree, kDocTreeSchemaVersion,
                                                              doc_tree::deserialize_doc_tree_document_from_json_value);
}

}  // namespace vellix::vxb

namespace vellix::graph {

// Rebuilds the graph in a fixed order: read the snapshot, take over its nodes, then add its
// relations. Any failure returns at once and the partly filled local graph is dropped, so a caller
// gets a whole graph or an error.
Result<EntityGraph, os::Error> EntityGraph::load_from_artifact(const std::string& path) {
  auto snapshot = vxb::read_graph_snapshot_artifact(path);
  if (!snapshot.ok()) return Err(std::move(snapshot).error());
  EntityGraph graph;
  // Only the edge count is passed on; the nodes get 0 here because they arrive as a ready
  // container that is moved in next.
  graph.reserve(0, snapshot->edges.size());
  // This moves only the `nodes` member out of the snapshot. `edges` is a separate member and still
  // intact for the next step, but snapshot->nodes must not be used again.
  if (auto added = graph.adopt_nodes(std::move(snapshot->nodes)); !added.ok()) {
    // A file that decodes well can still hold records the graph refuses. That case is reported as
    // invalid data with the graph's own message, while read errors above pass through unchanged.
    return Err(os::invalid_data(added.error().message));
  }
  if (auto added = graph.add_relation_records(snapshot->edges); !added.ok()) {
    return Err(os::invalid_data(added.error().message));
  }
  return graph;
}

}  // namespace vellix::graph
