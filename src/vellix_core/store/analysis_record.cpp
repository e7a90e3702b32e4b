/*
 * Saves one analysis as a checksummed binary record, and later rebuilds the graph it produced with
 * nodes and edges at their former indices. write_record and read_record mirror each other field by
 * field, so a change to one needs the same change in the other. The stored artifact holds the
 * graph in sorted order, and the recorded GraphOrder is the permutation that in_original_order
 * uses to undo this. recorded_analysis and recorded_graph apply it only after the artifact's
 * SHA-256 matches the record. Read faults come back as nullopt, leaving the caller to analyse
 * again.
 */
#include "vellix_core/store/analysis_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "base/hash.hpp"
#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/records/cbor_source.hpp"
#include "base/version.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/store/derived_cache.hpp"

namespace vellix::analysis_record {

namespace {

// The third form: its checksum is a word digest (the second's was FNV-1a).
constexpr std::string_view kRecordMagic = "VXANREC3";
// The most read_record will map, 1 GiB.
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxGraphBytes = std::uint64_t{4} << 30;

// Readers and remove_record pass `create` as false, so that looking for a record does not ask for
// a cache directory to be made; write_record passes true.
std::optional<std::string> analysis_record_path(const std::string& root, bool create) {
  const auto dir = derived_cache::cache_dir(root, create);
  if (!dir) return std::nullopt;
  return *dir + "/" + std::string(kRecordFileName);
}

std::optional<std::string> graph_image_path(const std::string& root, bool create) {
  const auto dir = derived_cache::cache_dir(root, create);
  if (!dir) return std::nullopt;
  return *dir + "/" + std::string(kGraphImageFileName);
}

constexpr std::uint64_t kMaxGraphImageBytes = std::uint64_t{8} << 30;

// An eight-byte length goes before the bytes, so text may hold any byte, zeros included: "abc"
// takes 11 bytes.
void put_text(fulltext::codec::ByteWriter& out, std::string_view text) {
  out.u64(text.size());
  out.bytes(text);
}

// The view points into the reader's buffer and is good only as long as that buffer is. A length
// beyond the remaining bytes marks the reader failed and gives an empty view, so callers can take
// several fields and test failed() once afterwards.
std::string_view take_view(fulltext::codec::ByteReader& in) {
  const std::uint64_t n = in.u64();
  if (n > in.remaining()) {
    in.fail();
    return {};
  }
  return in.bytes(static_cast<std::size_t>(n));
}

std::string take_text(fulltext::codec::ByteReader& in) { return std::string(take_view(in)); }

// The record's checksum: a word digest of its bytes before the trailer, except those of the
// recorded inputs, which carry a checksum of their own (checked as they are decoded): megabytes
// that would otherwise be hashed twice by every rebuild that asks whether the analysis can be reused.
std::uint64_t record_checksum(std::string_view body, std::size_t inputs_begin, std::size_t inputs_end) {
  // The digest of the part before the inputs seeds the digest of the part after them, which ties
  // both into one value. The inputs' length field lies before inputs_begin and is therefore
  // covered.
  return hash::word_digest64(body.substr(inputs_end), hash::word_digest64(body.substr(0, inputs_begin)));
}

template <typename T>
void put_indices(fulltext::codec::ByteWriter& out, const std::vector<T>& indices) {
  out.u64(indices.size());
  for (const T i : indices) out.u32(i);
}

template <typename T>
std::vector<T> take_indices(fulltext::codec::ByteReader& in) {
  const std::uint64_t n = in.u64();
  // Dividing the remaining bytes avoids the overflow that multiplying an untrusted count by 4
  // could give. With 10 bytes left, at most 2 indices are accepted. The test also limits the
  // allocation below to what the file can really hold.
  if (n > in.remaining() / 4) {
    in.fail();
    return {};
  }
  std::vector<T> out(static_cast<std::size_t>(n));
  for (T& i : out) i = in.u32();
  return out;
}

}  // namespace

// Sorts indices, not records, so the graph itself is left as it is. Node ids and kind names are
// first turned into integer ranks, after which edges sort by comparing two integers instead of
// strings.
GraphOrder stored_order(const graph::EntityGraph& graph) {
  GraphOrder result;
  const std::span<const graph::Entity> entities = graph.entities();
  result.nodes.resize(entities.size());
  std::iota(result.nodes.begin(), result.nodes.end(), graph::NodeIndex{0});
  std::sort(result.nodes.begin(), result.nodes.end(),
            [&](graph::NodeIndex a, graph::NodeIndex b) { return entities[a].id < entities[b].id; });
  // The inverse of result.nodes: if the sorted order is [2, 0, 1], then rank[2] = 0, rank[0] = 1
  // and rank[1] = 2.
  std::vector<std::uint32_t> rank(entities.size());
  for (std::uint32_t i = 0; i < result.nodes.size(); ++i) rank[result.nodes[i]] = i;

  // The stored order goes by kind name, which need not follow the enum's values, so kinds are
  // ranked by name too.
  std::array<graph::model::RelationKind, graph::model::kRelationKindCount> kinds = graph::model::all_relation_kinds();
  std::sort(kinds.begin(), kinds.end(), [](graph::model::RelationKind a, graph::model::RelationKind b) {
    return graph::model::relation_kind_name(a) < graph::model::relation_kind_name(b);
  });
  std::array<std::uint8_t, graph::model::kRelationKindCount> kind_rank{};
  for (std::size_t i = 0; i < kinds.size(); ++i)
    kind_rank[static_cast<std::size_t>(kinds[i])] = static_cast<std::uint8_t>(i);

  // Source rank and kind rank share `high`, target rank and edge index share `low`. An edge with
  // source rank 3, kind rank 2, target rank 5 and index 7 gets high = 3 * 256 + 2 = 770 and low =
  // 5 * 2^32 + 7. The kind rank must stay below 256 or it would spill into the source rank.
  struct EdgeKey {
    std::uint64_t high;
    std::uint64_t low;
  };
  std::vector<EdgeKey> keys(graph.edge_count());
  for (graph::EdgeIndex e = 0; e < keys.size(); ++e) {
    const graph::EntityGraph::EdgeView edge = graph.edge(e);
    keys[e] = {(static_cast<std::uint64_t>(rank[edge.source]) << 8) | kind_rank[static_cast<std::size_t>(edge.kind)],
               (static_cast<std::uint64_t>(rank[edge.target]) << 32) | e};
  }
  // The edge index makes each key distinct, so parallel edges come out in the order they were
  // added although std::sort is not stable.
  std::sort(keys.begin(), keys.end(),
            [](const EdgeKey& a, const EdgeKey& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; });
  result.edges.resize(keys.size());
  // The index is the low 32 bits of the key; the cast drops the target rank above it.
  for (std::size_t i = 0; i < keys.size(); ++i) result.edges[i] = static_cast<graph::EdgeIndex>(keys[i].low);
  return result;
}

// Scatters each stored record to the slot its order entry names: with order.nodes = [2, 0, 1],
// stored node 0 goes to slot 2. The snapshot is taken by value because its records are moved out.
std::optional<graph::EntityGraph> in_original_order(graph::GraphSnapshot stored, const GraphOrder& order) {
  const std::size_t node_count = stored.nodes.size();
  const std::size_t edge_count = stored.edges.size();
  if (order.nodes.size() != node_count || order.edges.size() != edge_count) return std::nullopt;
  std::vector<char> seen(node_count, 0);
  std::vector<graph::Entity> nodes(node_count);
  for (std::size_t i = 0; i < node_count; ++i) {
    const graph::NodeIndex n = order.nodes[i];
    // With equal counts, no index out of range and none repeated, the order must be a permutation,
    // so every slot of `nodes` is filled exactly once.
    if (n >= node_count || seen[n]) return std::nullopt;
    seen[n] = 1;
    nodes[n] = std::move(stored.nodes[i]);
  }
  seen.assign(edge_count, 0);
  std::vector<graph::RelationRecord> edges(edge_count);
  for (std::size_t i = 0; i < edge_count; ++i) {
    const graph::EdgeIndex e = order.edges[i];
    if (e >= edge_count || seen[e]) return std::nullopt;
    seen[e] = 1;
    edges[e] = std::move(stored.edges[i]);
  }
  graph::EntityGraph graph;
  graph.reserve(0, edge_count);
  // Nodes go in before the relations that join them. Fewer adopted than given means a node was
  // dropped, and the indices after it would no longer match the recorded order.
  if (auto added = graph.adopt_nodes(std::move(nodes)); !added.ok() || added.value() != node_count) return std::nullopt;
  std::uint64_t refused = 0;
  // One relation left out would shift the index of those after it, so any refusal or a differing
  // edge count discards the whole graph.
  if (auto added = graph.add_relation_records(edges, [&](std::size_t, graph::AddRelationOutcome) { ++refused; });
      !added.ok() || refused != 0 || graph.edge_count() != edge_count)
    return std::nullopt;
  return graph;
}

// Gathers where in_original_order scatters: position i of the result takes node order.nodes[i] of
// `graph`. Records are copied, so `graph` stays usable.
std::optional<graph::EntityGraph> as_loaded(const graph::EntityGraph& graph, const GraphOrder& order) {
  const std::size_t node_count = graph.node_count();
  const std::size_t edge_count = graph.edge_count();
  if (order.nodes.size() != node_count || order.edges.size() != edge_count) return std::nullopt;
  std::vector<graph::Entity> nodes;
  nodes.reserve(node_count);
  for (const graph::NodeIndex n : order.nodes) {
    if (n >= node_count) return std::nullopt;
    nodes.push_back(graph.entity(n));
  }
  graph::EntityGraph loaded;
  // A repeated index repeats an id, which the adoption drops: the count tells.
  if (auto added = loaded.adopt_nodes(std::move(nodes)); !added.ok() || added.value() != node_count)
    return std::nullopt;
  // All edge indices are checked before the first relation is added, so the batch loop below can
  // use them unchecked.
  std::vector<char> seen(edge_count, 0);
  for (const graph::EdgeIndex e : order.edges) {
    if (e >= edge_count || seen[e]) return std::nullopt;
    seen[e] = 1;
  }
  // Swapping with an empty vector gives the memory back before the edges are built; clear() would
  // keep the capacity.
  std::vector<char>().swap(seen);
  loaded.reserve(0, edge_count);
  // The records a batch of the load holds, reused from batch to batch as the load reuses its own.
  constexpr std::size_t kBatch = 4096;
  std::vector<graph::RelationRecord> batch;
  std::uint64_t refused = 0;
  const auto count_refused = [&](std::size_t, graph::AddRelationOutcome) { ++refused; };
  for (std::size_t begin = 0; begin < edge_count; begin += kBatch) {
    // The last batch may be short: 10000 edges go in as 4096, 4096 and 1808.
    const std::size_t n = std::min(kBatch, edge_count - begin);
    batch.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      std::optional<graph::RelationRecord> record = graph.relation_record(order.edges[begin + k]);
      if (!record) return std::nullopt;
      batch[k] = std::move(*record);
    }
    if (!loaded.add_relation_records(batch, count_refused).ok() || refused != 0) return std::nullopt;
  }
  if (loaded.edge_count() != edge_count) return std::nullopt;
  return loaded;
}

// An empty string means the executable could not be identified; open_file_memo then keeps no memo.
std::string program_identity() {
  std::string identity = fmt::format("{} graph-schema {} record 1", kVersion, graph::kGraphSnapshotSchemaVersion);
  auto exe = os::current_exe();
  // A failed executable lookup is turned into a failed status, so the one test below covers both.
  auto info = exe.ok() ? os::stat(exe.value(), true) : Result<os::FileInfo, os::Error>(Err(os::Error{}));
  if (!info.ok()) return {};
  // Nanoseconds are padded to nine digits, so 5 s and 7 ns reads 5.000000007 and cannot be
  // confused with 5 s and 70 ns.
  identity += fmt::format(" exe {} {} {}.{:09} {} {}", exe.value(), info->size, info->mtime_seconds, info->mtime_nanos,
                          info->device, info->inode);
  return identity;
}

std::optional<AnalysisRecord> read_record(const std::string& root) {
  const auto path = analysis_record_path(root, false);
  if (!path) return std::nullopt;
  // Mapped rather than read: the file is decoded once, straight from the page cache, and most of
  // it (the recorded inputs) is only looked at, never copied.
  auto mapped = os::MappedFile::open(*path, kMaxRecordBytes);
  // Magic and trailing checksum together need 16 bytes; anything shorter would make the size
  // subtraction below wrap around.
  if (!mapped.ok() || mapped->bytes().size() < kRecordMagic.size() + 8) return std::nullopt;
  const std::string_view all = mapped->bytes();
  if (all.substr(0, kRecordMagic.size()) != kRecordMagic) return std::nullopt;
  // The body keeps the magic and drops only the trailer, the same bytes write_record had in its
  // buffer when it computed the checksum.
  const std::string_view body = all.substr(0, all.size() - 8);

  fulltext::codec::ByteReader in(body.substr(kRecordMagic.size()));
  AnalysisRecord record;
  record.program = take_text(in);
  record.build_inputs_fingerprint = take_text(in);
  record.redaction_policy_version = take_text(in);
  record.graph_sha256 = take_text(in);
  // The lengths read so far are only bounded, not yet trusted: nothing is decoded before the
  // checksum over every byte outside the inputs holds.
  const std::string_view inputs = take_view(in);
  if (in.failed()) return std::nullopt;
  // The reader started after the magic, so its position is shifted back to an offset into `body`.
  const std::size_t inputs_end = kRecordMagic.size() + in.pos();
  if (fulltext::codec::load_u64(all.data() + body.size()) !=
      record_checksum(body, inputs_end - inputs.size(), inputs_end))
    return std::nullopt;
  bool inputs_ok = false;
  record.inputs = os::access_log::decode(inputs, inputs_ok);
  const std::uint64_t line_count = in.u64();
  // Each line needs at least its eight-byte length, so a count above remaining / 8 cannot be true.
  if (in.failed() || !inputs_ok || line_count > in.remaining() / 8) return std::nullopt;
  for (std::uint64_t i = 0; i < line_count && !in.failed(); ++i) record.lines.push_back(take_text(in));
  record.order.nodes = take_indices<graph::NodeIndex>(in);
  record.order.edges = take_indices<graph::EdgeIndex>(in);
  // A file cut short under the mapping reads as zeros past its new end: then it is no record.
  if (in.failed() || !in.at_end() || !mapped->intact()) return std::nullopt;
  return record;
}

// The field order here is the file format. A changed layout needs a new kRecordMagic, since
// read_record tells formats apart by that alone.
Status<os::Error> write_record(const std::string& root, const AnalysisRecord& record) {
  const auto path = analysis_record_path(root, true);
  if (!path) return Err(os::invalid_data("no cache directory"));
  fulltext::codec::ByteWriter out;
  out.bytes(kRecordMagic);
  put_text(out, record.program);
  put_text(out, record.build_inputs_fingerprint);
  put_text(out, record.redaction_policy_version);
  put_text(out, record.graph_sha256);
  const std::string inputs = os::access_log::encode(record.inputs);
  out.u64(inputs.size());
  // Taken after the length is written, so that the length falls in the checksummed part and only
  // the encoded inputs are left out.
  const std::size_t inputs_begin = out.size();
  out.bytes(inputs);
  const std::size_t inputs_end = out.size();
  out.u64(record.lines.size());
  for (const std::string& line : record.lines) put_text(out, line);
  put_indices(out, record.order.nodes);
  put_indices(out, record.order.edges);
  // The argument is computed before u64 appends it, so the checksum covers the buffer without
  // itself.
  out.u64(record_checksum(out.buffer(), inputs_begin, inputs_end));
  return os::write_atomic(*path, out.take());
}

// The two files are handled separately, so a missing record does not keep the image from being
// removed. Failed removals are ignored.
void remove_record(const std::string& root) {
  if (const auto path = analysis_record_path(root, false); path && os::exists(*path)) (void)os::remove_file(*path);
  if (const auto path = graph_image_path(root, false); path && os::exists(*path)) (void)os::remove_file(*path);
}

std::optional<RecordedAnalysis> recorded_analysis(const std::string& root, const std::string& graph_path,
                                                  const AnalysisRecord& record) {
  // Stamped before the read and again after it, so that a stamp used to accept the image belongs
  // to the bytes that were hashed.
  const std::optional<derived_cache::ArtifactStamp> stamp = derived_cache::stamp_artifact(graph_path);
  auto bytes = vxb::read_artifact_bytes(graph_path, vxb::ArtifactKind::Graph);
  if (!stamp || !bytes.ok() || hash::sha256_hex(bytes.value()) != record.graph_sha256) return std::nullopt;
  // The file read is the one stamped: nothing replaced it between the two.
  if (derived_cache::stamp_artifact(graph_path) != stamp) return std::nullopt;
  // Compares counts only. An image that does not fit is passed over and the payload is decoded
  // instead.
  const auto fits = [&](const graph::EntityGraph& g) {
    return g.node_count() == record.order.nodes.size() && g.edge_count() == record.order.edges.size();
  };
  if (const auto image_path = graph_image_path(root, false)) {
    if (auto mapped = os::MappedFile::open(*image_path, kMaxGraphImageBytes)) {
      if (auto graph = derived_cache::graph_from_cache_bytes(mapped->bytes(), *stamp); graph && fits(*graph))
        return RecordedAnalysis{std::move(*graph), std::nullopt, std::move(bytes).value()};
    }
  }
  auto payload =
      vxb::unpack_structured_view(bytes.value(), vxb::ArtifactKind::Graph, graph::kGraphSnapshotSchemaVersion);
  if (!payload.ok()) return std::nullopt;
  // The payload may be a view into `bytes`, which is moved into the result below. It gets its own
  // copy first, held through a unique_ptr so that the string's address stays the same when the
  // payload itself is moved.
  if (!payload->owns_bytes()) {
    payload->owned_string = std::make_unique<std::string>(payload->bytes);
    payload->bytes = *payload->owned_string;
  }
  auto snapshot = records::cbor_source::from_cbor<graph::GraphSnapshot>(payload->bytes);
  if (!snapshot.ok()) return std::nullopt;
  auto graph = in_original_order(std::move(snapshot).value(), record.order);
  if (!graph) return std::nullopt;
  return RecordedAnalysis{std::move(*graph), std::move(payload).value(), std::move(bytes).value()};
}

// Call this once the artifact at `graph_path` holds `graph`: the stamp is taken from the file as
// it stands, and nothing here compares the two.
void keep_graph_image(const std::string& root, const std::string& graph_path, const graph::EntityGraph& graph) {
  const auto path = graph_image_path(root, true);
  if (!path) return;
  const std::optional<derived_cache::ArtifactStamp> stamp = derived_cache::stamp_artifact(graph_path);
  const std::optional<std::string> image = stamp ? graph.to_image() : std::nullopt;
  // A failed write also removes the earlier image, not just a graph that gives none.
  if (!image || !os::write_atomic(*path, derived_cache::render_graph_cache(*stamp, *image)).ok()) {
    if (os::exists(*path)) (void)os::remove_file(*path);
  }
}

// Works from the payload alone, without the image or stamps. The payload may stay a view here,
// since `bytes` lives until the function returns.
std::optional<graph::EntityGraph> recorded_graph(const std::string& graph_path, const AnalysisRecord& record) {
  auto bytes = vxb::read_artifact_bytes(graph_path, vxb::ArtifactKind::Graph);
  if (!bytes.ok() || hash::sha256_hex(bytes.value()) != record.graph_sha256) return std::nullopt;
  auto payload =
      vxb::unpack_structured_view(bytes.value(), vxb::ArtifactKind::Graph, graph::kGraphSnapshotSchemaVersion);
  if (!payload.ok()) return std::nullopt;
  auto snapshot = records::cbor_source::from_cbor<graph::GraphSnapshot>(payload->bytes);
  if (!snapshot.ok()) return std::nullopt;
  return in_original_order(std::move(snapshot).value(), record.order);
}

namespace {
constexpr std::uint64_t kMaxFileMemoBytes = std::uint64_t{4} << 30;
}  // namespace

std::unique_ptr<StoredFileMemo> open_file_memo(const std::string& root, bool take_earlier) {
  auto stored = std::make_unique<StoredFileMemo>();
  std::string program = derived_cache::cache_dir(root, true) ? program_identity() : std::string();
  if (program.empty()) return stored;
  // The mapping is put in its final place before the memo is built over its bytes. Both live in
  // one heap object, so handing over the pointer moves neither.
  if (take_earlier) stored->file = derived_cache::open_entry(root, kFileMemoFileName, kMaxFileMemoBytes);
  stored->memo = stored->file ? analyze::file_memo::FileMemo(std::move(program), stored->file->bytes())
                              : analyze::file_memo::FileMemo(std::move(program));
  return stored;
}

void store_file_memo(const std::string& root, const StoredFileMemo& stored) {
  if (!stored.memo.enabled()) return;
  // A mapping that read past a shrunken file gave no earlier entry worth keeping.
  if (stored.file && stored.file->intact() && stored.memo.unchanged()) return;
  // A write that fails leaves the earlier memo, whose entries are keyed by content and still hold.
  derived_cache::write_entry(root, kFileMemoFileName, stored.memo.render());
}

}  // namespace vellix::analysis_record
