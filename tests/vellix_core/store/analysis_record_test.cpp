/*
 * Checks that a stored analysis comes back unchanged, and that damaged or mismatched data is
 * turned down or recomputed instead of used. One small hand-built graph feeds the graph tests: its
 * stored order goes into a record, and that order later puts the snapshot's nodes and edges back
 * at their original indices. A graph image kept in the cache is a quicker route to the same graph,
 * with the artifact's payload as the fallback. The last test treats the per-file memo in the same
 * way, comparing analyses of a tiny workspace made with and without it. Tests that need files
 * create .vellix in a temporary directory before storing anything.
 */
#include "vellix_core/store/analysis_record.hpp"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/os/fs.hpp"
#include "base/time.hpp"
#include "support/cache_damage.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/graph/records.hpp"

namespace vellix::analysis_record {
namespace {

using graph::EdgeIndex;
using graph::Entity;
using graph::EntityGraph;
using graph::RelationKind;
using vellix::testing::TempDir;

// The kind is fixed, so entities made here differ in id, file and line alone.
Entity entity(std::string id, std::string file = "", uint64_t line = 0) {
  Entity e;
  e.id = std::move(id);
  e.kind = graph::EntityKind::Function;
  e.file_path = std::move(file);
  e.line = line;
  return e;
}

// Nodes added out of id order, edges out of (source, kind name, target) order, a parallel edge
// and a provenance of its own: everything the stored order rearranges.
EntityGraph unordered_graph() {
  EntityGraph g;
  // By id these sort as alpha, alpha::x, mid, zeta. With indices given in insertion order, the
  // stored node order is therefore 1, 3, 2, 0.
  for (const char* id : {"zeta", "alpha", "mid", "alpha::x"}) EXPECT_TRUE(g.add_node(entity(id, "src/lib.rs", 3)).ok());
  auto add = [&](const char* from, const char* to, RelationKind kind) {
    EXPECT_TRUE(g.add_relation(graph::Relation{from, to, kind}).ok());
  };
  // Numbered from 0 in the order added, the six edges sort as 5, 4, 2, 1 and then 0 and 3, which
  // have equal keys.
  add("zeta", "alpha", RelationKind::Uses);
  add("zeta", "alpha", RelationKind::Calls);
  add("mid", "zeta", RelationKind::Calls);
  // Same source, target and kind as the first edge. It has to stay an edge of its own, or the edge
  // counts and adjacency lists compared below would no longer match.
  add("zeta", "alpha", RelationKind::Uses);
  add("alpha", "alpha::x", RelationKind::ModuleContains);
  // The file and line differ from those of the nodes, so a rebuilt edge that took its provenance
  // from its source node would be noticed.
  graph::RelationProvenance own{"tests", "src/other.rs", 9, "high", false, std::string("by hand")};
  EXPECT_TRUE(g.add_relation(graph::Relation{"alpha", "mid", RelationKind::Calls}, own).ok());
  return g;
}

// Copies the range into a vector so that two ranges can be compared by content and order.
std::vector<EdgeIndex> edges_of(EntityGraph::EdgeRange range) { return {range.begin(), range.end()}; }

TEST(AnalysisRecordOrder, StoredOrderIsTheSnapshotsAndLeadsBack) {
  const EntityGraph g = unordered_graph();
  const graph::GraphSnapshot snapshot = g.to_snapshot();
  const GraphOrder order = stored_order(g);
  // The sizes are asserted first because the loops below index the snapshot by positions of the
  // order.
  ASSERT_EQ(order.nodes.size(), snapshot.nodes.size());
  ASSERT_EQ(order.edges.size(), snapshot.edges.size());
  // Position i of the order holds the graph index of the snapshot's i-th node; edges work the same
  // way.
  for (std::size_t i = 0; i < order.nodes.size(); ++i) EXPECT_EQ(snapshot.nodes[i], g.entity(order.nodes[i]));
  for (std::size_t i = 0; i < order.edges.size(); ++i) EXPECT_EQ(snapshot.edges[i], *g.relation_record(order.edges[i]));

  const std::optional<EntityGraph> back = in_original_order(snapshot, order);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->node_count(), g.node_count());
  ASSERT_EQ(back->edge_count(), g.edge_count());
  for (graph::NodeIndex n = 0; n < g.node_count(); ++n) {
    EXPECT_EQ(back->entity(n), g.entity(n));
    // These lists hold edge indices, so equality demands the same edge numbering as well as the
    // same sequence around each node.
    EXPECT_EQ(edges_of(back->outgoing(n)), edges_of(g.outgoing(n)));
    EXPECT_EQ(edges_of(back->incoming(n)), edges_of(g.incoming(n)));
  }
  for (EdgeIndex e = 0; e < g.edge_count(); ++e) EXPECT_EQ(back->relation_record(e), g.relation_record(e));
}

TEST(AnalysisRecordOrder, OrderThatDoesNotFitIsRefused) {
  const EntityGraph g = unordered_graph();
  struct Case {
    const char* name;
    // Changes a valid order in place, one fault per case.
    std::function<void(GraphOrder&)> spoil;
  };
  // Valid indices are 0 to 3 for nodes and 0 to 5 for edges, so 99 fits neither. The duplicate
  // cases keep the right length, so checking sizes alone would let them through; the extra edge
  // has a valid index but makes seven entries for six edges.
  const Case cases[] = {
      {"a node missing", [](GraphOrder& o) { o.nodes.pop_back(); }},
      {"a node twice", [](GraphOrder& o) { o.nodes[1] = o.nodes[0]; }},
      {"a node out of range", [](GraphOrder& o) { o.nodes[0] = 99; }},
      {"an edge twice", [](GraphOrder& o) { o.edges[2] = o.edges[3]; }},
      {"an edge out of range", [](GraphOrder& o) { o.edges.back() = 99; }},
      {"an extra edge", [](GraphOrder& o) { o.edges.push_back(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so one spoiled entry cannot hide behind another.
    GraphOrder order = stored_order(g);
    c.spoil(order);
    EXPECT_FALSE(in_original_order(g.to_snapshot(), order).has_value());
  }
}

TEST(AnalysisRecordFile, RoundTripsAndRefusesDamage) {
  TempDir t;
  ASSERT_TRUE(os::create_dirs(t.path() + "/.vellix").ok());
  const EntityGraph g = unordered_graph();
  AnalysisRecord record;
  record.program = program_identity();
  record.build_inputs_fingerprint = "inputs";
  record.redaction_policy_version = "policy";
  record.graph_sha256 = "digest";
  record.inputs.accesses.push_back({os::access_log::Query::Env, false, "HOME", -1});
  // The empty string in the middle must come back as an entry of its own, not be dropped or
  // merged.
  record.lines = {"Cargo packages: 1", "", "Graph built: 4 nodes, 6 edges"};
  record.order = stored_order(g);
  // Two empty identities would compare equal below and prove nothing, so the identity must hold
  // something.
  EXPECT_FALSE(record.program.empty());
  ASSERT_TRUE(write_record(t.path(), record).ok());

  const std::optional<AnalysisRecord> back = read_record(t.path());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->program, record.program);
  EXPECT_EQ(back->build_inputs_fingerprint, "inputs");
  EXPECT_EQ(back->redaction_policy_version, "policy");
  EXPECT_EQ(back->graph_sha256, "digest");
  EXPECT_EQ(back->inputs.accesses, record.inputs.accesses);
  EXPECT_EQ(back->lines, record.lines);
  EXPECT_EQ(back->order.nodes, record.order.nodes);
  EXPECT_EQ(back->order.edges, record.order.edges);

  const std::string path = t.path() + "/.vellix/cache/" + std::string(kRecordFileName);
  // The intact bytes are kept aside, and each damaged file starts from a copy of them.
  const std::string bytes = os::read_file(path, 1 << 20).value();
  // One flipped bit in the middle, a file cut short by three bytes, and a different first byte.
  const std::function<void(std::string&)> damages[] = {
      [](std::string& b) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x04); },
      [](std::string& b) { b.resize(b.size() - 3); },
      [](std::string& b) { b[0] = 'Y'; },
  };
  for (const auto& damage : damages) {
    std::string damaged = bytes;
    damage(damaged);
    ASSERT_TRUE(os::write_atomic(path, damaged).ok());
    EXPECT_FALSE(read_record(t.path()).has_value());
  }
  // A bit changed anywhere (the header, the recorded inputs, which the record's own checksum
  // leaves to theirs, the lines, the order, the trailer) leaves no record.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string damaged = bytes;
    // XOR with a nonzero mask changes the byte whatever its value, for example 0x41 to 0x51, so no
    // round writes the intact record by chance. The loop does one write and one read per byte of
    // the record.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    ASSERT_TRUE(os::write_atomic(path, damaged).ok());
    EXPECT_FALSE(read_record(t.path()).has_value()) << "byte " << at << " of " << bytes.size();
  }
  // The file on disk is still the last damaged copy, so removal must not depend on the record
  // being readable.
  remove_record(t.path());
  EXPECT_FALSE(os::exists(path));
}

// The recorded graph comes back in the analysis's order with the artifact's payload, whether from
// the image kept beside the record or, when that image does not fit the artifact as it is now
// (damaged, truncated, made for another file), from the payload; a file that is not the recorded
// one gives nothing.
TEST(AnalysisRecordFile, RecordedAnalysisComesFromTheImageOrThePayload) {
  TempDir t;
  ASSERT_TRUE(os::create_dirs(t.path() + "/.vellix/snapshots/s1").ok());
  const EntityGraph g = unordered_graph();
  const std::string graph_path = t.path() + "/.vellix/snapshots/s1/graph.vx";
  std::string payload;
  // The payload is encoded once and written twice, here and in the last state, so both artifacts
  // carry the same payload bytes.
  graph::encode_graph_snapshot_cbor(payload, g, time::Timestamp{1740821405, 0}, {});
  auto digest = vxb::write_cbor_artifact_file(graph_path, vxb::ArtifactKind::Graph, 4, payload);
  ASSERT_TRUE(digest.ok());
  AnalysisRecord record;
  // The digest returned by the write is what ties the record to this artifact.
  record.graph_sha256 = digest.value();
  record.order = stored_order(g);
  const std::string image_path = t.path() + "/.vellix/cache/" + std::string(kGraphImageFileName);

  // A failed ASSERT in here leaves the lambda, not the test, so the checks after the call still
  // run.
  const auto same_graph = [&](const EntityGraph& back) {
    ASSERT_EQ(back.node_count(), g.node_count());
    ASSERT_EQ(back.edge_count(), g.edge_count());
    for (graph::NodeIndex n = 0; n < g.node_count(); ++n) {
      EXPECT_EQ(back.entity(n), g.entity(n));
      EXPECT_EQ(edges_of(back.outgoing(n)), edges_of(g.outgoing(n)));
      EXPECT_EQ(edges_of(back.incoming(n)), edges_of(g.incoming(n)));
    }
    for (EdgeIndex e = 0; e < g.edge_count(); ++e) EXPECT_EQ(back.relation_record(e), g.relation_record(e));
  };
  // The states run in order on one directory and build on each other: the third damages the image
  // that the second kept, while the fourth and fifth keep a new one before spoiling it.
  const std::function<void()> states[] = {
      [] {},
      [&] { keep_graph_image(t.path(), graph_path, g); },
      [&] {
        std::string bytes = os::read_file(image_path, 1 << 24).value();
        // A single bit near the end changes and the length stays the same, so a size check would
        // not notice.
        bytes[bytes.size() - 5] = static_cast<char>(bytes[bytes.size() - 5] ^ 0x01);
        ASSERT_TRUE(os::write_atomic(image_path, bytes).ok());
      },
      [&] {
        keep_graph_image(t.path(), graph_path, g);
        std::string bytes = os::read_file(image_path, 1 << 24).value();
        ASSERT_TRUE(os::write_atomic(image_path, bytes.substr(0, bytes.size() - 1)).ok());
      },
      [&] {
        // An image made for the file before it was written again (same bytes, another status).
        keep_graph_image(t.path(), graph_path, g);
        ASSERT_TRUE(vxb::write_cbor_artifact_file(graph_path, vxb::ArtifactKind::Graph, 4, payload).ok());
      },
  };
  // Only the graph decoded from the payload comes with it.
  const bool from_image[] = {false, true, false, false, false};
  // Both tables are read with the same index, so a state added without its expected result must
  // not compile.
  static_assert(std::size(from_image) == std::size(states));
  for (std::size_t i = 0; i < std::size(states); ++i) {
    SCOPED_TRACE(i);
    states[i]();
    std::optional<RecordedAnalysis> back = recorded_analysis(t.path(), graph_path, record);
    ASSERT_TRUE(back.has_value());
    same_graph(back->graph);
    // The whole artifact file is handed back on both routes, even when the graph itself came from
    // the image.
    EXPECT_TRUE(back->container == os::read_file(graph_path, 1 << 24).value());
    ASSERT_EQ(back->payload.has_value(), !from_image[i]);
    if (back->payload) {
      EXPECT_EQ(back->payload->bytes, payload);
    }
  }
  // A fitting image is put back first, so the refusal below is due to the record's digest and not
  // to a spoiled image.
  keep_graph_image(t.path(), graph_path, g);
  AnalysisRecord other = record;
  other.graph_sha256 = std::string(64, '0');
  EXPECT_FALSE(recorded_analysis(t.path(), graph_path, other).has_value());
  // Removing the record takes the image with it, although no record file was written in this test.
  remove_record(t.path());
  EXPECT_FALSE(os::exists(image_path));
}

// The memo file of the analysis: kept in the cache directory, taken again by the next run of the
// program, and read as no memo (every result computed, the same analysis) whatever was done to
// it; the next store puts a whole memo back.
TEST(AnalysisFileMemo, DamagedFileGivesTheSameAnalysisAndIsReplaced) {
  for (const vellix::testing::CacheDamage& damage : vellix::testing::cache_damages()) {
    SCOPED_TRACE(damage.name);
    // Each kind of damage gets its own workspace, so no memo carries over from the round before.
    TempDir ws;
    ws.write("Cargo.toml", "[package]\nname = \"app\"\n");
    ws.write("src/lib.rs", "pub mod a;\npub fn top() { a::inner(); }\n");
    ws.write("src/a.rs", "pub fn inner() {}\npub struct S;\n");
    ASSERT_TRUE(os::create_dirs(ws / ".vellix"));
    // The reference result is computed without a memo.
    const analyze::WorkspaceAnalysis fresh = analyze::analyze_workspace(ws.path());

    // No memo file exists yet, so this run computes its results and the store below writes them
    // for later runs.
    std::unique_ptr<StoredFileMemo> first = open_file_memo(ws.path(), true);
    ASSERT_TRUE(first->memo.enabled());
    EXPECT_TRUE(analyze::analyze_workspace(ws.path(), first->memo).entities == fresh.entities);
    store_file_memo(ws.path(), *first);
    const std::string path = ws / (".vellix/cache/" + std::string(kFileMemoFileName));
    ASSERT_TRUE(os::exists(path));
    const std::size_t kept = first->memo.kept_count();
    // A count above zero is needed for the later check that fewer results are reused than were
    // kept.
    ASSERT_GT(kept, 1u);
    {
      // The workspace has not changed, so each kept result is reused. The inner block also
      // releases both memos before the file is damaged.
      std::unique_ptr<StoredFileMemo> whole = open_file_memo(ws.path(), true);
      (void)analyze::analyze_workspace(ws.path(), whole->memo);
      EXPECT_EQ(whole->memo.reused(), kept);
      // Not taking the earlier results (a forced rebuild) computes them all.
      std::unique_ptr<StoredFileMemo> forced = open_file_memo(ws.path(), false);
      (void)analyze::analyze_workspace(ws.path(), forced->memo);
      EXPECT_EQ(forced->memo.reused(), 0u);
    }

    damage.damage(path);
    std::unique_ptr<StoredFileMemo> damaged = open_file_memo(ws.path(), true);
    const analyze::WorkspaceAnalysis again = analyze::analyze_workspace(ws.path(), damaged->memo);
    EXPECT_TRUE(again.entities == fresh.entities);
    EXPECT_TRUE(again.relations == fresh.relations);
    // Permission bits do not stop root from reading, so under that user the unreadable file may
    // still give back all its results.
    if (std::string_view(damage.name) != "unreadable" || ::geteuid() != 0) {
      EXPECT_LT(damaged->memo.reused(), kept);
    }
    store_file_memo(ws.path(), *damaged);
    // Released before the file is opened again, so the next memo starts from what the store wrote.
    damaged.reset();

    if (!std::filesystem::is_regular_file(path)) continue;  // nothing replaces a directory
    std::unique_ptr<StoredFileMemo> healed = open_file_memo(ws.path(), true);
    (void)analyze::analyze_workspace(ws.path(), healed->memo);
    // Reaching the full count again shows that the store wrote the complete set, not just part of
    // it.
    EXPECT_EQ(healed->memo.reused(), kept);
  }
}

}  // namespace
}  // namespace vellix::analysis_record
