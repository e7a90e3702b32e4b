// The graph diff of stored snapshots: identity, duplicates, caps, kind deltas, stored totals, the
// file errors, the text sections and the JSON form.
#include "vellix_core/store/diff.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/json/write.hpp"

#include "support/temp_dir.hpp"
#include "vellix_core/graph/snapshot_fixture.hpp"

namespace vellix::graph::diff {
namespace {

using graph::testing::counted;
using graph::testing::snapshot_edge;
using graph::testing::snapshot_node;
using Ids = std::vector<std::string>;

// Keeps the list's order, so comparing the result checks both which nodes were kept and how they
// are sorted.
Ids node_ids(const reports::LimitedList<DiffNode>& l) {
  Ids out;
  for (const DiffNode& n : l.items) out.push_back(n.id);
  return out;
}

// Joins source, relation name and target with tabs, the key text whose byte order the edge lists
// follow.
Ids edge_keys(const reports::LimitedList<DiffEdge>& l) {
  Ids out;
  for (const DiffEdge& e : l.items)
    out.push_back(e.from + "\t" + std::string(model::relation_kind_name(e.relation)) + "\t" + e.to);
  return out;
}

// Two functions, one struct and two edges of different kinds. Tests that change the lists of a
// copy call counted() again so that the stored stats agree with them.
GraphSnapshot base_graph() {
  GraphSnapshot s;
  s.nodes = {snapshot_node("app::a"), snapshot_node("app::b"), snapshot_node("app::c", EntityKind::Struct)};
  s.edges = {snapshot_edge("app::a", RelationKind::Calls, "app::b"),
             snapshot_edge("app::b", RelationKind::Uses, "app::c")};
  return counted(std::move(s));
}

// The default cap of 20 is above the number of changes in these tests, so lists are cut short only
// where a test passes its own cap.
GraphDiff diff(const GraphSnapshot& a, const GraphSnapshot& b, uint64_t cap = 20) {
  return diff_snapshots(a, b, "old.vx", "new.vx", cap);
}

TEST(GraphDiff, IdenticalSnapshotsHaveNoChange) {
  const GraphDiff d = diff(base_graph(), base_graph());
  EXPECT_EQ(d.old_nodes, 3u);
  EXPECT_EQ(d.new_nodes, 3u);
  EXPECT_TRUE(d.node_kind_deltas.empty());
  EXPECT_TRUE(d.edge_kind_deltas.empty());
  // Comparing with a default list checks that total and shown are zero too, not just that no items
  // are present.
  for (const auto* l : {&d.added_nodes, &d.removed_nodes}) EXPECT_EQ(*l, (reports::LimitedList<DiffNode>{}));
  for (const auto* l : {&d.added_edges, &d.removed_edges}) EXPECT_EQ(*l, (reports::LimitedList<DiffEdge>{}));
  std::string text;
  write_node_list_section("Added nodes", d.added_nodes, text);
  write_edge_list_section("Added edges", d.added_edges, text);
  // An empty list writes nothing at all, not even its heading.
  EXPECT_EQ(text, "");
}

TEST(GraphDiff, ACapOfZeroKeepsTheSmallestId) {
  GraphSnapshot b = base_graph();
  b.nodes.push_back(snapshot_node("app::z"));
  b.nodes.push_back(snapshot_node("app::d"));
  b.nodes.push_back(snapshot_node("app::m"));
  // The cap of 0 acts as 1. The new nodes were appended as z, d, m, so keeping app::d shows that
  // sorting comes before the cut, while total still counts all three.
  const GraphDiff d = diff(base_graph(), counted(b), 0);
  EXPECT_EQ(d.added_nodes.total, 3u);
  EXPECT_EQ(d.added_nodes.shown, 1u);
  EXPECT_EQ(node_ids(d.added_nodes), (Ids{"app::d"}));
}

TEST(GraphDiff, OnlyChangedKindsAppearInTheUnionOfNames) {
  GraphSnapshot b = base_graph();
  b.nodes.push_back(snapshot_node("app::T", EntityKind::Trait));
  // The edge pointing at app::c stays in the list, so the edge counts do not move even though its
  // target is gone.
  b.nodes.erase(b.nodes.begin() + 2);  // the only Struct
  const GraphDiff d = diff(base_graph(), counted(b));
  ASSERT_EQ(d.node_kind_deltas.size(), 2u);
  // The fields are name, old count, new count and difference. Entries come in name order, and a
  // kind found on one side counts as 0 on the other.
  EXPECT_EQ(d.node_kind_deltas[0], (KindDelta{"Struct", 1, 0, -1}));
  EXPECT_EQ(d.node_kind_deltas[1], (KindDelta{"Trait", 0, 1, 1}));
  EXPECT_TRUE(d.edge_kind_deltas.empty());  // Function, Calls and Uses unchanged
}

TEST(GraphDiff, MovedEntitiesAndReanalysedEdgesAreNoChange) {
  GraphSnapshot b = base_graph();
  // A node is matched by its id, so a new file, line or description is no change; an edge is
  // matched without its provenance.
  b.nodes[0].file_path = "src/other.rs";
  b.nodes[0].line = 99;
  b.nodes[0].description = "moved";
  b.edges[0].provenance.analyzer = "pattern";
  b.edges[0].provenance.confidence = "low";
  const GraphDiff d = diff(base_graph(), counted(b));
  // The totals are unsigned counts, so they cannot cancel each other out in the sum.
  EXPECT_EQ(d.added_nodes.total + d.removed_nodes.total + d.added_edges.total + d.removed_edges.total, 0u);
}

TEST(GraphDiff, ANewRelationKindBetweenThePairIsOneAddedAndOneRemovedEdge) {
  GraphSnapshot b = base_graph();
  // The kind is part of an edge's identity, so there is no "changed" edge, just one gone and one
  // new.
  b.edges[0].kind = RelationKind::Uses;
  const GraphDiff d = diff(base_graph(), counted(b));
  EXPECT_EQ(edge_keys(d.added_edges), (Ids{"app::a\tUses\tapp::b"}));
  EXPECT_EQ(edge_keys(d.removed_edges), (Ids{"app::a\tCalls\tapp::b"}));
  // A removed edge carries the provenance it had in the old snapshot.
  EXPECT_EQ(d.removed_edges.items[0].provenance.analyzer, "rust");
}

TEST(GraphDiff, WithinASnapshotTheLastDuplicateWins) {
  GraphSnapshot a;
  // The two nodes share an id but not a kind. They still count as one, and the later entry
  // supplies the kind and file that are reported.
  a.nodes = {snapshot_node("x", EntityKind::Function, "first.rs"), snapshot_node("x", EntityKind::Struct, "last.rs")};
  a.edges = {snapshot_edge("x", RelationKind::Calls, "x", "first"),
             snapshot_edge("x", RelationKind::Calls, "x", "last")};
  // Against an empty snapshot, whatever the first one holds shows up as removed.
  const GraphDiff d = diff(counted(a), GraphSnapshot{});
  ASSERT_EQ(d.removed_nodes.total, 1u);
  EXPECT_EQ(d.removed_nodes.items[0], (DiffNode{"x", "Struct", "last.rs", 1}));
  ASSERT_EQ(d.removed_edges.total, 1u);
  EXPECT_EQ(d.removed_edges.items[0].provenance.analyzer, "last");
}

// Ids may hold any byte: the order is that of the key text, not of the (from, kind, to) triple,
// and a stored list in another order is sorted first.
TEST(GraphDiff, EdgesFollowTheByteOrderOfTheirKeyText) {
  GraphSnapshot b;
  // The tab after each source takes part in the order. Byte 0x01 is below tab (0x09), so the key
  // starting "a\x01" comes before those starting "a" and tab, though as plain ids "a" would come
  // first. The letter b is above tab, which puts "ab" last.
  b.edges = {snapshot_edge("a", RelationKind::Calls, "z"),
             snapshot_edge(std::string("a\x01", 2), RelationKind::Uses, "z"),
             snapshot_edge("a", RelationKind::Calls, "b"), snapshot_edge("ab", RelationKind::Calls, "c")};
  const GraphDiff d = diff(GraphSnapshot{}, counted(b));
  EXPECT_EQ(edge_keys(d.added_edges),
            (Ids{std::string("a\x01\tUses\tz", 9), "a\tCalls\tb", "a\tCalls\tz", "ab\tCalls\tc"}));
}

TEST(GraphDiff, TotalsAreTheStoredStatsNotTheLists) {
  GraphSnapshot a = base_graph();
  // The stats are changed after counting and the lists left alone, so the two disagree on purpose.
  a.stats.total_nodes = 1000;
  a.stats.total_edges = std::numeric_limits<uint64_t>::max();
  a.stats.nodes_by_kind["Function"] = std::numeric_limits<uint64_t>::max();
  const GraphDiff d = diff(a, base_graph());
  EXPECT_EQ(d.old_nodes, 1000u);
  EXPECT_EQ(d.new_nodes, 3u);
  EXPECT_EQ(d.old_edges, std::numeric_limits<uint64_t>::max());
  ASSERT_EQ(d.node_kind_deltas.size(), 1u);
  // Function goes from the largest 64-bit count to 2, a drop too large for a signed 64-bit value,
  // so the delta stops at the minimum.
  EXPECT_EQ(d.node_kind_deltas[0].delta, std::numeric_limits<int64_t>::min());  // clamped
  EXPECT_EQ(d.added_nodes.total + d.removed_nodes.total, 0u);
}

TEST(GraphDiff, SignedDeltasAreClamped) {
  constexpr uint64_t kU = std::numeric_limits<uint64_t>::max();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The last two rows sit on the edge of the range: a drop of 2^63-1 gives one more than the
  // minimum, and a drop of 2^63 gives exactly the minimum. The rows using kU go past the range and
  // are clamped to its ends.
  const struct {
    uint64_t before, after;
    int64_t delta;
  } cases[] = {
      {3, 3, 0},
      {3, 5, 2},
      {5, 3, -2},
      {0, kU, kMax},
      {kU, 0, kMin},
      {0, uint64_t(kMax), kMax},
      {uint64_t(kMax), 0, -kMax},
      {uint64_t(kMax) + 1, 0, kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_delta(c.before, c.after), c.delta) << c.before << " " << c.after;
}

TEST(GraphDiffFiles, TheOldFileIsReadFirstAndNamedInTheError) {
  vellix::testing::TempDir t;
  // Neither file exists, so the path named in the error tells which one was read first.
  auto d = diff_graph_files(t / "old.vx", t / "new.vx", 20);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "failed to read " + (t / "old.vx") + ": No such file or directory");
  graph::testing::write_snapshot(t / "old.vx", base_graph());
  t.write("new.vx", "not an artifact");
  d = diff_graph_files(t / "old.vx", t / "new.vx", 20);
  ASSERT_FALSE(d.ok());
  // Searching backwards from position 0 makes this a prefix test; the reason after the path is
  // left open.
  EXPECT_EQ(d.error().rfind("failed to read " + (t / "new.vx") + ": ", 0), 0u) << d.error();
}

TEST(GraphDiffFiles, ACapOfZeroCountsAsOne) {
  vellix::testing::TempDir t;
  GraphSnapshot b = base_graph();
  b.nodes.push_back(snapshot_node("app::y"));
  b.nodes.push_back(snapshot_node("app::x"));
  graph::testing::write_snapshot(t / "old.vx", base_graph());
  graph::testing::write_snapshot(t / "new.vx", counted(b));
  // The cap of 0 is raised to 1 on the file route as well: app::y was appended first, but app::x
  // sorts lower and is the one kept.
  auto d = diff_graph_files(t / "old.vx", t / "new.vx", 0);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->old_path, t / "old.vx");
  EXPECT_EQ(node_ids(d->added_nodes), (Ids{"app::x"}));
  EXPECT_EQ(d->added_nodes.total, 2u);
}

TEST(GraphDiffText, SectionsListTheKeptEntries) {
  GraphSnapshot b = base_graph();
  b.nodes.push_back(snapshot_node("app::new", EntityKind::Enum, "src/new.rs", 7));
  b.edges.push_back(snapshot_edge("app::new", RelationKind::Implements, "app::c", "trait-impl"));
  const GraphDiff d = diff(base_graph(), counted(b));
  std::string text;
  write_node_list_section("Added nodes", d.added_nodes, text);
  write_edge_list_section("Added edges", d.added_edges, text);
  // A node line shows kind, id, file and line; an edge line ends with its analyzer and confidence.
  // The blank line closing each section is part of the section's own output.
  EXPECT_EQ(text,
            "Added nodes (showing 1/1):\n"
            "  - [Enum] app::new (src/new.rs:7)\n"
            "\n"
            "Added edges (showing 1/1):\n"
            "  - app::new --Implements--> app::c [trait-impl:high]\n"
            "\n");
}

TEST(GraphDiffJson, MembersInOrderAndTheProvenanceAlwaysWritten) {
  GraphSnapshot b = base_graph();
  b.edges.push_back(snapshot_edge("app::c", RelationKind::Calls, "app::a", "legacy"));
  // Replaces the provenance made by the helper. Its empty file path and zero line must still be
  // written out, not left off as defaults.
  b.edges.back().provenance = model::legacy_provenance();
  std::string out;
  write_graph_diff_json(out, diff(base_graph(), counted(b)), /*pretty=*/false);
  // Comparing the full string fixes the order of the members. Uses has the same count on both
  // sides, so Calls is the one kind listed.
  EXPECT_EQ(out,
            "{\"old_path\":\"old.vx\",\"new_path\":\"new.vx\",\"old_nodes\":3,\"new_nodes\":3,\"old_edges\":2,"
            "\"new_edges\":3,\"node_kind_deltas\":[],\"edge_kind_deltas\":[{\"kind\":\"Calls\",\"old\":1,\"new\":2,"
            "\"delta\":1}],\"added_nodes\":{\"total\":0,\"shown\":0,\"items\":[]},\"removed_nodes\":{\"total\":0,"
            "\"shown\":0,\"items\":[]},\"added_edges\":{\"total\":1,\"shown\":1,\"items\":[{\"from\":\"app::c\","
            "\"relation\":\"Calls\",\"to\":\"app::a\",\"provenance\":{\"analyzer\":\"legacy\",\"file_path\":\"\","
            "\"line\":0,\"confidence\":\"derived\",\"fallback\":false}}]},\"removed_edges\":{\"total\":0,\"shown\":0,"
            "\"items\":[]}}");
  EXPECT_EQ(json::to_compact(write_kind_delta_json({"Calls", 5, 2, -3})),
            "{\"kind\":\"Calls\",\"old\":5,\"new\":2,\"delta\":-3}");
}

}  // namespace
}  // namespace vellix::graph::diff
