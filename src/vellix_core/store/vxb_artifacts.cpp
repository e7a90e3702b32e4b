// vxb — the typed artifacts, and graph's load_from_artifact (second file of the module; see vxb_artifacts.hpp).
// vxb (typed artifacts): the record instances of the container, and the graph's load from its
// artifact.
#include "vellix_core/store/vxb_artifacts.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/cbor.hpp"
#include "base/records/cbor_source.hpp"
#include "base/records/read.hpp"

#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"
#include "vellix_core/store/incremental_manifest_records.hpp"
#include "vellix_core/store/trends.hpp"
#include "vellix_core/store/writer_records.hpp"

namespace vellix::vxb {

// Moves typed records between memory and container files. The small write functions turn a record
// into a JSON value or CBOR payload and pass it on with an artifact kind and schema version, and
// their read partners ask for the same pair, so both sides must change together. The DocTree has a
// second, lighter reader that keeps outline fields and falls back to the full one. The graph load
// tries a batched streaming decode first and turns to the checked snapshot reader when that gives
// nothing. The redaction functions rewrite a stored file in place.
Status<os::Error> write_graph_snapshot_artifact(const std::string& path, const graph::GraphSnapshot& snapshot) {
  return write_json_value_artifact_file(path, ArtifactKind::Graph, graph::kGraphSnapshotSchemaVersion,
                                        graph::to_json_value(snapshot));
}

Result<graph::GraphSnapshot, os::Error> read_graph_snapshot_artifact(const std::string& path) {
  return read_streamed_record_artifact_file<graph::GraphSnapshot>(path, ArtifactKind::Graph,
                                                                  graph::kGraphSnapshotSchemaVersion);
}

namespace {
// A list of catalog rows, each encoded as its own record.
template <class Row>
records::read::StreamedMember catalog_rows(std::string_view key, const std::vector<Row>& rows) {
  // The lambda holds the rows by reference and runs when the enclosing record is encoded, so the
  // catalog must outlive the member list built from it.
  return {key, [&rows](std::string& out) {
            records::read::encode_cbor_list(out, rows, [](std::string& o, const Row& row) {
              records::read::encode_record_cbor(o, records::read::table_of<Row>(), &row, {}, {});
            });
          }};
}
}  // namespace

// Written row by row: the payload of feature_catalog_to_json_value(c) without its value tree.
Status<os::Error> write_feature_catalog_artifact(const std::string& path, const feature_catalog::FeatureCatalog& c) {
  // Each key here stands for a list that is encoded straight into the payload when the catalog
  // record is written, so the three lists are not first copied into JSON values.
  const records::read::StreamedMember lists[] = {catalog_rows("phases", c.phases), catalog_rows("features", c.features),
                                                 catalog_rows("tags", c.tags)};
  std::string payload;
  records::read::encode_record_cbor(payload, records::read::table_of<feature_catalog::FeatureCatalog>(), &c, lists, {});
  auto written = write_cbor_artifact_file(path, ArtifactKind::FeatureCatalog, 1, std::move(payload));
  // Callers of this function learn success or failure alone, so the success value of the container
  // write is dropped here.
  if (!written.ok()) return Err(std::move(written).error());
  return ok_unit();
}

Result<feature_catalog::FeatureCatalog, os::Error> read_feature_catalog_artifact(const std::string& path) {
  return read_streamed_record_artifact_file<feature_catalog::FeatureCatalog>(path, ArtifactKind::FeatureCatalog, 1);
}

Status<os::Error> write_incremental_manifest_artifact(const std::string& path,
                                                      const incremental_manifest::IncrementalManifest& m) {
  return write_json_value_artifact_file(path, ArtifactKind::IncrementalManifest, 1,
                                        incremental_manifest::incremental_manifest_to_json_value(m));
}

Result<incremental_manifest::IncrementalManifest, os::Error> read_incremental_manifest_artifact(
    const std::string& path) {
  return read_streamed_record_artifact_file<incremental_manifest::IncrementalManifest>(
      path, ArtifactKind::IncrementalManifest, 1);
}

// The schema number 4 is written out both here and in the reader below. Raise both together, or
// the reader will ask for a version that the writer no longer produces.
Status<os::Error> write_doc_tree_cache_manifest_artifact(const std::string& path,
                                                         const doc_tree::DocTreeCacheManifest& m) {
  return write_json_value_artifact_file(path, ArtifactKind::DocTreeCache, 4,
                                        doc_tree::doc_tree_cache_manifest_to_json_value(m));
}

Result<doc_tree::DocTreeCacheManifest, os::Error> read_doc_tree_cache_manifest_artifact(const std::string& path) {
  return read_streamed_record_artifact_file<doc_tree::DocTreeCacheManifest>(path, ArtifactKind::DocTreeCache, 4);
}

Status<os::Error> write_quality_dashboard_artifact(const std::string& path, const json::Value& dashboard) {
  return write_json_value_artifact_file(path, ArtifactKind::QualityDashboard, 4, dashboard);
}

// Returns the container's bytes and touches no file, because a trend record is appended to a log
// of many containers instead of filling a file of its own.
Result<std::string, ContainerError> encode_trend_record(const trends::TrendRecord& record) {
  return encode_json_value_container(ArtifactKind::TrendRecord, 1, trends::trend_record_to_json_value(record));
}

Status<os::Error> write_snapshot_manifest_artifact(const std::string& path,
                                                   const platform::writer::SnapshotManifest& m) {
  return write_json_value_artifact_file(path, ArtifactKind::SnapshotManifest, 1,
                                        platform::writer::snapshot_manifest_to_json_value(m));
}

Result<platform::writer::SnapshotManifest, os::Error> read_snapshot_manifest_artifact(const std::string& path) {
  return read_streamed_record_artifact_file<platform::writer::SnapshotManifest>(path, ArtifactKind::SnapshotManifest,
                                                                                1);
}

Result<std::string, ContainerError> encode_current_pointer(const platform::writer::CurrentPointer& pointer) {
  return encode_json_value_container(ArtifactKind::CurrentPointer, 1,
                                     platform::writer::current_pointer_to_json_value(pointer));
}

// The caller names the kind and schema it expects, and a mismatch comes back as the container's
// own error. read_current_pointer turns that error into an i/o error for its callers.
Result<platform::writer::CurrentPointer, ContainerError> decode_current_pointer(std::string_view bytes,
                                                                                ArtifactKind expected_kind,
                                                                                uint32_t expected_schema) {
  return decode_record<platform::writer::CurrentPointer>(bytes, expected_kind, expected_schema);
}

// The full reader and the outline reader share this schema constant, so raising it moves the
// writer and both readers at once.
Status<os::Error> write_doc_tree_document_artifact(const std::string& path, const doc_tree::DocTreeDocument& doc) {
  return write_json_value_artifact_file(path, ArtifactKind::DocTree, kDocTreeSchemaVersion,
                                        doc_tree::doc_tree_document_to_json_value(doc));
}

Result<doc_tree::DocTreeDocument, os::Error> read_doc_tree_document_artifact(const std::string& path) {
  return read_streamed_record_artifact_file<doc_tree::DocTreeDocument>(path, ArtifactKind::DocTree,
                                                                       kDocTreeSchemaVersion);
}

namespace {

namespace outline_read = records::read;

// The fields of doc_tree::IndexNode that an outline keeps, read by the same rules; the keys it
// leaves out are skipped as unknown ones.
struct OutlineNode {
  std::string title;
  std::string node_id;
  std::optional<doc_tree::DocTreeCorpusKind> kind;
  std::optional<std::string> source_path;
  std::optional<uint64_t> line_num;
  std::optional<uint64_t> end_line;
  std::optional<uint64_t> start_index;
  std::optional<uint64_t> end_index;
  std::optional<std::string> summary;
  std::optional<std::string> prefix_summary;
  // Children nest to the depth of the document. The reader fills the whole tree, and
  // outline_index_nodes then walks it recursively.
  std::vector<OutlineNode> nodes;
};

// Holds the document's own fields, with the structure as outline nodes. The Markdown value of kind
// is a mere starting value: the table below requires the key, so a document without it fails to
// read.
struct OutlineDocument {
  std::string doc_id;
  std::string doc_name;
  std::string doc_description;
  doc_tree::DocTreeCorpusKind kind = doc_tree::DocTreeCorpusKind::Markdown;
  std::optional<std::string> source_path;
  std::optional<uint64_t> line_count;
  std::vector<OutlineNode> structure;
};

[[maybe_unused]] const outline_read::Table& record_table(const OutlineNode*) {
  using R = OutlineNode;
  using outline_read::Omit;
  using OptStr = outline_read::Opt<outline_read::Str>;
  using OptCount = outline_read::Opt<outline_read::Usize>;
  using OptKind = outline_read::Opt<outline_read::Enum<doc_tree::DocTreeCorpusKind>>;
  // Built once, on the first call, and shared from then on. Only the title is required; a node
  // stored without one makes the outline read fail, while a missing value of the other kinds
  // leaves the field empty.
  static const outline_read::Table t(
      "IndexNode", {
                       outline_read::required<&R::title, outline_read::Str>("title"),
                       outline_read::defaulted<&R::node_id, outline_read::Str>("node_id", Omit::WhenEmpty),
                       outline_read::defaulted<&R::kind, OptKind>("kind", Omit::WhenAbsent),
                       outline_read::defaulted<&R::source_path, OptStr>("source_path", Omit::WhenAbsent),
                       outline_read::defaulted<&R::line_num, OptCount>("line_num", Omit::WhenAbsent),
                       outline_read::defaulted<&R::end_line, OptCount>("end_line", Omit::WhenAbsent),
                       outline_read::defaulted<&R::start_index, OptCount>("start_index", Omit::WhenAbsent),
                       outline_read::defaulted<&R::end_index, OptCount>("end_index", Omit::WhenAbsent),
                       outline_read::defaulted<&R::summary, OptStr>("summary", Omit::WhenAbsent),
                       outline_read::defaulted<&R::prefix_summary, OptStr>("prefix_summary", Omit::WhenAbsent),
                       outline_read::defaulted<&R::nodes, outline_read::List<outline_read::Rec<OutlineNode>>>(
                           "nodes", Omit::WhenEmpty),
                   });
  return t;
}

[[maybe_unused]] const outline_read::Table& record_table(const OutlineDocument*) {
  using R = OutlineDocument;
  using outline_read::Omit;
  // The id, name, kind and structure are required here, and the other three keys may be missing. A
  // key added to OutlineNode or OutlineDocument also needs a line in its table and a copy in the
  // conversion below, or it is lost without an error.
  static const outline_read::Table t(
      "DocTreeDocument",
      {
          outline_read::required<&R::doc_id, outline_read::Str>("doc_id"),
          outline_read::required<&R::doc_name, outline_read::Str>("doc_name"),
          outline_read::defaulted<&R::doc_description, outline_read::Str>("doc_description", Omit::WhenEmpty),
          outline_read::required<&R::kind, outline_read::Enum<doc_tree::DocTreeCorpusKind>>("kind"),
          outline_read::defaulted<&R::source_path, outline_read::Opt<outline_read::Str>>("source_path",
                                                                                         Omit::WhenAbsent),
          outline_read::defaulted<&R::line_count, outline_read::Opt<outline_read::Usize>>("line_count",
                                                                                          Omit::WhenAbsent),
          outline_read::required<&R::structure, outline_read::List<outline_read::Rec<OutlineNode>>>("structure"),
      });
  return t;
}

// Turns outline nodes into IndexNode values, keeping the order and the nesting. Strings are moved
// out, so the outline is spent afterwards. Fields that the outline lacks stay as a new IndexNode
// has them, which is how a caller gets nodes without text.
std::vector<doc_tree::IndexNode> outline_index_nodes(std::vector<OutlineNode>&& outline) {
  std::vector<doc_tree::IndexNode> nodes;
  nodes.reserve(outline.size());
  for (OutlineNode& o : outline) {
    // The reference holds for the whole loop step: the space was reserved above, and the recursive
    // call fills a vector of its own, so nothing moves this node meanwhile.
    doc_tree::IndexNode& n = nodes.emplace_back();
    n.title = std::move(o.title);
    n.node_id = std::move(o.node_id);
    n.kind = o.kind;
    n.source_path = std::move(o.source_path);
    n.line_num = o.line_num;
    n.end_line = o.end_line;
    n.start_index = o.start_index;
    n.end_index = o.end_index;
    n.summary = std::move(o.summary);
    n.prefix_summary = std::move(o.prefix_summary);
    // A node with no children passes an empty vector and gets one back, which ends the recursion.
    n.nodes = outline_index_nodes(std::move(o.nodes));
  }
  return nodes;
}

}  // namespace

Result<doc_tree::DocTreeDocument, os::Error> read_doc_tree_outline_artifact(const std::string& path) {
  auto outline =
      read_streamed_record_artifact_file<OutlineDocument>(path, ArtifactKind::DocTree, kDocTreeSchemaVersion);
  // On failure the file is read a second time by the full reader, so the caller sees that reader's
  // error text. Should the full read succeed, the caller gets the complete document, texts
  // included, so callers must not count on those fields being empty.
  if (!outline.ok()) return read_doc_tree_document_artifact(path);
  OutlineDocument& o = outline.value();
  doc_tree::DocTreeDocument doc;
  doc.doc_id = std::move(o.doc_id);
  doc.doc_name = std::move(o.doc_name);
  doc.doc_description = std::move(o.doc_description);
  doc.kind = o.kind;
  doc.source_path = std::move(o.source_path);
  doc.line_count = o.line_count;
  doc.structure = outline_index_nodes(std::move(o.structure));
  return doc;
}

// ---- The redaction pass over stored artifacts ----

Result<size_t, os::Error> redact_artifact_file_in_place(const std::string& path,
                                                        const redaction::CompiledRules& rules) {
  // The callback changes the value in place and returns the number of substitutions, which becomes
  // the result of the call.
  return rewrite_artifact_value_in_place(path, [&](json::Value& value) { return rules.apply(value); });
}

Result<size_t, os::Error> redact_artifact_file_in_place(const std::string& path,
                                                        const std::vector<redaction::RedactionRule>& rules) {
  // With no rules the file is not even opened, so a path that does not exist also gives 0 instead
  // of an error.
  if (rules.empty()) return size_t{0};
  // The rules are compiled anew on every call. A caller with many files should compile them once
  // and use the other overload.
  return redact_artifact_file_in_place(path, redaction::CompiledRules::compile(rules));
}

}  // namespace vellix::vxb

namespace vellix::graph {

namespace {

namespace r = records::read;

// Relations decoded per add_relation_records call: the records are reused from batch to batch,
// so a load holds this many decoded relations at a time instead of all of them.
constexpr std::size_t kRelationBatch = 4096;

// A stored relation takes more bytes than this (a map head and three keyed values), so the
// bytes left bound how many relations a claimed count can really hold.
constexpr std::size_t kMinRelationBytes = 8;

// Adds the relations of the array at the decoder to the graph, `kRelationBatch` at a time. The
// records are made as they are read, never from the claimed count: a count that the bytes after
// it cannot hold costs nothing before the read fails.
bool add_streamed_relations(cbor::Decoder& d, EntityGraph& graph) {
  // This count is only a claim made by the stored bytes, so no memory may be sized from it alone.
  uint64_t count;
  if (!d.try_begin_array(count)) return false;
  // For example, a claimed count of 1,000,000 with 800 bytes left reserves room for 100 relations
  // (800 / 8), not for a million. The zero leaves the nodes out of the reservation.
  graph.reserve(0, std::min<uint64_t>(count, d.remaining() / kMinRelationBytes));
  std::vector<RelationRecord> batch;
  std::size_t filled = 0;
  for (uint64_t k = 0; k < count; ++k) {
    // The batch grows during its first filling only. After a flush, filled goes back to 0 while
    // the records stay, so later relations are read into existing ones.
    if (filled == batch.size()) batch.emplace_back();
    if (!r::Rec<RelationRecord>::fast_cbor(d, batch[filled])) return false;
    // Flushes a full batch and also the last, partly filled one. A count of 5000 gives one call
    // with 4096 records and one with 904. A count of 0 skips the loop, adds nothing and still
    // succeeds.
    if (++filled == kRelationBatch || k + 1 == count) {
      // The span must stop at filled, not at the size of the batch: behind it lie records of the
      // previous batch, which would be added twice.
      if (!graph.add_relation_records(std::span(batch.data(), filled)).ok()) return false;
      filled = 0;
    }
  }
  d.end_container();
  return true;
}

}  // namespace

// Only the plain case (the keyed form, each key at most once, every value read by the unchecked
// CBOR fast path, every node and relation accepted) gives a graph. Relations stored before the
// nodes are checked for shape where they stand and added once every node is in the graph.
std::optional<EntityGraph> EntityGraph::load_streamed_payload(std::string_view payload) {
  // An empty result means that this fast path does not apply, not that the artifact is bad. The
  // caller then decodes the same payload with the checked reader, which decides whether there is
  // an error and words it.
  cbor::Decoder d(payload);
  uint64_t members;
  if (!d.try_begin_map(members)) return std::nullopt;
  // One bit for each known key, collected in seen. The four required bits add up to 30 (2 + 4 + 8
  // + 16); schema_version has a bit to catch repeats but may be missing. Unknown keys get 0, so
  // they neither count as repeats nor satisfy a requirement.
  constexpr unsigned kSchema = 1, kGeneratedAt = 2, kStats = 4, kNodes = 8, kEdges = 16;
  constexpr unsigned kRequired = kGeneratedAt | kStats | kNodes | kEdges;
  unsigned seen = 0;
  GraphSnapshot head;  // everything but the relations, read to be checked
  EntityGraph graph;
  std::optional<std::string_view> early_edges;
  for (uint64_t k = 0; k < members; ++k) {
    std::string_view key;
    if (!d.try_text(key)) return std::nullopt;
    const unsigned which = key == "schema_version" ? kSchema
                           : key == "generated_at" ? kGeneratedAt
                           : key == "stats"        ? kStats
                           : key == "nodes"        ? kNodes
                           : key == "edges"        ? kEdges
                                                   : 0u;
    // A repeated key: the checked reader lets the later value replace the earlier one.
    if (seen & which) return std::nullopt;
    // The bit is set before the value is read, and the edges case relies on it: there, the nodes
    // bit tells whether the nodes came earlier in the map.
    seen |= which;
    bool ok = true;
    switch (which) {
      case kSchema: ok = r::U32::fast_cbor(d, head.schema_version); break;
      case kGeneratedAt: ok = r::Str::fast_cbor(d, head.generated_at); break;
      case kStats: ok = r::Rec<GraphStats>::fast_cbor(d, head.stats); break;
      // The nodes wait in head and are not put in the graph yet. They move there in the edges case
      // when they came first, or after the loop when the edges did.
      case kNodes: ok = r::List<r::Rec<Entity>>::fast_cbor(d, head.nodes); break;
      case kEdges:
        if (seen & kNodes) {
          // The order within the condition matters: nodes are adopted first, and the relations are
          // decoded only if that succeeded.
          ok = graph.adopt_nodes(std::move(head.nodes)).ok() && add_streamed_relations(d, graph);
        } else {
          // The edges came before the nodes, so their bytes are stepped over and remembered as a
          // view into the payload, without a copy. They are decoded after the loop.
          const std::size_t at = d.offset();
          ok = d.try_skip();
          early_edges = payload.substr(at, d.offset() - at);
        }
        break;
      default: ok = d.try_skip(); break;
    }
    if (!ok) return std::nullopt;
  }
  d.end_container();
  // Bytes after the map are refused, as is a map that lacks a required key. Past this point both
  // nodes and edges were seen, so without early edges the graph is already complete.
  if (!d.at_end() || (seen & kRequired) != kRequired) return std::nullopt;
  // The nodes are now known, so the remembered edges can be added. The second decoder must end
  // exactly where the slice ends.
  if (early_edges) {
    cbor::Decoder e(*early_edges);
    if (!graph.adopt_nodes(std::move(head.nodes)).ok() || !add_streamed_relations(e, graph) || !e.at_end()) {
      return std::nullopt;
    }
  }
  // The schema version, time and stats in head were read to check their form and are dropped here.
  return graph;
}

// Runs in stages: read the file, unpack the container, try the streaming decode, and only then
// build a whole snapshot. Errors of the later stages are converted, so callers deal with os::Error
// alone.
Result<EntityGraph, os::Error> EntityGraph::load_from_artifact(const std::string& path) {
  auto bytes = vxb::read_artifact_bytes(path, vxb::ArtifactKind::Graph);
  if (!bytes.ok()) return Err(std::move(bytes).error());
  auto payload = vxb::unpack_structured_view(bytes.value(), vxb::ArtifactKind::Graph, kGraphSnapshotSchemaVersion);
  if (!payload.ok()) return Err(payload.error().to_io_error());
  // When the payload has its own buffer, the file's bytes are no longer needed and are freed
  // before the graph is built. Swapping with an empty string releases the memory, which clear()
  // need not do. Otherwise the payload is a view into those bytes and they must stay.
  if (payload->owns_bytes()) std::string().swap(bytes.value());
  if (auto graph = load_streamed_payload(payload->bytes)) return std::move(*graph);

  // The slower path holds the whole snapshot in memory next to the payload. It accepts forms that
  // the fast path declines, such as a repeated key, and it supplies the error message when the
  // payload really is unreadable.
  auto snapshot = records::cbor_source::from_cbor<GraphSnapshot>(payload->bytes);
  if (!snapshot.ok()) return Err(vxb::ContainerError::cbor(snapshot.error().message).to_io_error());
  auto graph = from_snapshot(std::move(snapshot).value());
  if (!graph.ok()) return Err(os::invalid_data(graph.error().message));
  return std::move(graph).value();
}

}  // namespace vellix::graph
