// Snapshot diff: load order of errors, the compared fields, id deltas, lifecycle changes, paging.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/version.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/snapshots.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace snapshot_diff_test {

namespace s = vellix::snapshots;
namespace w = vellix::platform::writer;
namespace os = vellix::os;
namespace g = vellix::graph;
using g::model::Entity;
using g::model::EntityKind;
using g::model::RelationKind;
using g::model::RelationRecord;

// File path and line are the same for all entities, so two snapshots differ just where a test
// changes something on purpose.
Entity entity(std::string id, EntityKind kind = EntityKind::Function, std::string description = "") {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = "src/lib.rs";
  e.line = 1;
  e.description = std::move(description);
  return e;
}

RelationRecord edge(std::string from, std::string to, RelationKind kind) {
  RelationRecord r;
  r.from = std::move(from);
  r.to = std::move(to);
  r.kind = kind;
  r.provenance = g::model::legacy_provenance();
  return r;
}

// Each test gets its own temporary workspace. Snapshots are written there with make() and compared
// with diff(), so the tests go through the real artifact files and not through objects in memory.
class SnapshotDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = os::make_temp_dir("snapshot-diff-");
    // A fatal failure in SetUp keeps the test body from running, so no test starts without a
    // workspace.
    ASSERT_TRUE(d.ok());
    ws_ = d.value();
  }
  // The result is dropped on purpose, so a failed cleanup does not fail the test.
  void TearDown() override { (void)os::remove_tree(ws_); }

  // Writes graph.vx and manifest.vx for one snapshot, and the incremental manifest on request. A
  // different version string produces a snapshot that looks like the work of another build. The
  // assertions return from make() alone, so the test itself goes on after a failed write.
  void make(const std::string& id, std::vector<Entity> nodes, std::vector<RelationRecord> edges,
            std::string version = vellix::kVersion,
            std::optional<std::vector<std::string>> doc_tree_ids = std::nullopt) {
    const std::string dir = w::snapshot_dir(ws_, id);
    g::GraphSnapshot snap;
    snap.generated_at = "2026-01-01T00:00:00+00:00";
    snap.nodes = std::move(nodes);
    snap.edges = std::move(edges);
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(dir + "/graph.vx", snap).ok());
    w::SnapshotManifest m;
    m.schema_version = 1;
    m.snapshot_id = id;
    m.created_at = "2026-01-01T00:00:00Z";
    m.vellix_version = std::move(version);
    ASSERT_TRUE(vellix::vxb::write_snapshot_manifest_artifact(dir + "/manifest.vx", m).ok());
    // Without ids no incremental manifest is written at all, which is a different case from a
    // manifest with an empty list.
    if (doc_tree_ids) {
      vellix::incremental_manifest::IncrementalManifest im;
      im.schema_version = 1;
      vellix::incremental_manifest::IncrementalSlice slice;
      slice.path = "docs/a.md";
      slice.doc_tree_nodes = *doc_tree_ids;
      im.slices.push_back(slice);
      ASSERT_TRUE(vellix::vxb::write_incremental_manifest_artifact(dir + "/incremental-manifest.vx", im).ok());
    }
  }
  // On an error the failure is recorded and an empty diff returned, so callers can read the fields
  // without a check of their own.
  s::SnapshotDiff diff(const std::string& from, const std::string& to, std::optional<std::string> cursor = {}) {
    auto r = s::diff_snapshots(ws_, from, to, cursor);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? r.value() : s::SnapshotDiff{};
  }
  std::string ws_;
};

TEST_F(SnapshotDiff, SelfDiffIsEmpty) {
  make("a", {entity("x::f"), entity("x::g")}, {edge("x::f", "x::g", RelationKind::Calls)}, vellix::kVersion,
       std::vector<std::string>{"node-1"});
  auto d = diff("a", "a");
  EXPECT_EQ(d.totals, s::SnapshotDiffTotals{});
  auto v = s::snapshot_diff_to_json_value(d);
  // A null result from find means the key is missing: these sections are left out of the JSON when
  // they have nothing to report, not written as empty lists.
  for (const char* key : {"doc_tree_nodes", "search_records", "feature_lifecycle_changes", "next_cursor"}) {
    EXPECT_EQ(v.find(key), nullptr) << key;
  }
}

TEST_F(SnapshotDiff, ErrorsInLoadOrder) {
  make("a", {}, {});
  make("old", {}, {}, "1.0.15");
  // The directory exists but holds no files, which separates "has no readable manifest.vx" from
  // "not found".
  ASSERT_TRUE(os::create_dirs(w::snapshot_dir(ws_, "nomanifest")).ok());
  {
    // This snapshot gets a manifest with the current version and no graph, so loading passes the
    // manifest and version checks and stops at graph.vx.
    const std::string dir = w::snapshot_dir(ws_, "nograph");
    w::SnapshotManifest m;
    m.schema_version = 1;
    m.snapshot_id = "nograph";
    m.vellix_version = vellix::kVersion;
    ASSERT_TRUE(vellix::vxb::write_snapshot_manifest_artifact(dir + "/manifest.vx", m).ok());
  }
  struct Case {
    const char* from;
    const char* to;
    std::string text;
  };
  // When both ids are missing, the source is the one named. The id "a/../a" would lead to an
  // existing directory as a path, yet it is reported as not found. The version error needs both
  // manifests to be read first, since its text quotes both versions.
  const Case cases[] = {
      {"missing", "also-missing", "snapshot `missing` not found"},
      {"a", "missing", "snapshot `missing` not found"},
      {"a/../a", "a", "snapshot `a/../a` not found"},
      {"nomanifest", "a", "snapshot `nomanifest` has no readable manifest.vx"},
      {"a", "old",
       std::string("vellix build versions differ between snapshots: from=") + vellix::kVersion + ", to=1.0.15"},
      {"nograph", "a", "snapshot `nograph` has no readable graph.vx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = s::diff_snapshots(ws_, c.from, c.to);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST_F(SnapshotDiff, ComparedFieldsEdgesAndFeatures) {
  Entity same = entity("m::same");
  Entity end_moved = entity("m::end");
  Entity signed_later = entity("m::sig");
  Entity gone = entity("m::gone");
  Entity feature_both = entity("feature::search", EntityKind::Feature, "Search [1/2]");
  Entity feature_old = entity("feature::old", EntityKind::Feature, "Old");
  make("a", {same, end_moved, signed_later, gone, feature_both, feature_old},
       {edge("m::same", "m::end", RelationKind::Calls), edge("m::same", "m::sig", RelationKind::Uses)},
       vellix::kVersion, std::vector<std::string>{"n1", "n2"});

  // End line and visibility are not among the compared fields, so m::end must stay out of
  // changed_nodes, although both of them move here.
  end_moved.end_line = 40;
  end_moved.visibility = g::model::Visibility::Private;
  signed_later.signature = "fn sig ()";
  signed_later.file_path = "src/other.rs";
  Entity fresh = entity("m::fresh");
  Entity feature_new = entity("feature::new", EntityKind::Feature, "New");
  std::vector<RelationRecord> to_edges = {edge("m::same", "m::end", RelationKind::Calls),
                                          edge("m::same", "m::sig", RelationKind::Calls)};
  to_edges[0].provenance.analyzer = "other";  // provenance alone is no change
  // No document tree ids are passed, so snapshot "b" has no incremental manifest, and the removal
  // of n1 and n2 further down rests on that.
  make("b", {same, end_moved, signed_later, fresh, feature_both, feature_new}, to_edges);

  auto d = diff("a", "b");
  ASSERT_EQ(d.added_nodes.size(), 2u);
  // Results are ordered by id and not by position in the snapshot: m::fresh was stored before
  // feature::new but comes after it here.
  EXPECT_EQ(d.added_nodes[0].id, "feature::new");
  EXPECT_EQ(d.added_nodes[1].id, "m::fresh");
  ASSERT_EQ(d.changed_nodes.size(), 1u);
  // The entry carries the file path of the target snapshot, src/other.rs, and not the old
  // src/lib.rs.
  EXPECT_EQ(d.changed_nodes[0], (s::SnapshotDiffNode{"m::sig", "Function", "src/other.rs"}));
  ASSERT_EQ(d.removed_nodes.size(), 2u);
  EXPECT_EQ(d.removed_nodes[0].id, "feature::old");
  // The kind is part of what identifies an edge. Going from Uses to Calls between the same two
  // nodes therefore counts as one added and one removed edge, and there is no changed edge.
  EXPECT_EQ(d.added_edges, (std::vector<s::SnapshotDiffEdge>{{"m::same", "m::sig", "Calls"}}));
  EXPECT_EQ(d.removed_edges, (std::vector<s::SnapshotDiffEdge>{{"m::same", "m::sig", "Uses"}}));
  // The target has no incremental manifest: every id of the source was removed.
  EXPECT_EQ(d.doc_tree_nodes.removed, (std::vector<std::string>{"n1", "n2"}));
  EXPECT_TRUE(d.doc_tree_nodes.added.empty());
  // feature::search is the same on both sides and is not listed. For the other two, "absent"
  // stands for the side that lacks the feature.
  ASSERT_EQ(d.feature_lifecycle_changes.size(), 2u);
  EXPECT_EQ(d.feature_lifecycle_changes[0], (s::FeatureLifecycleChange{"feature::new", "absent", "planned"}));
  EXPECT_EQ(d.feature_lifecycle_changes[1], (s::FeatureLifecycleChange{"feature::old", "planned", "absent"}));
  EXPECT_EQ(d.totals.doc_tree_removed, 2u);
  EXPECT_EQ(d.totals.feature_lifecycle_changed, 2u);
}

TEST_F(SnapshotDiff, CursorsOnASmallReport) {
  make("a", {entity("x::f")}, {});
  make("b", {entity("x::g")}, {});
  // No cursor, "0", "+0" and the unreadable "abc" all lead to the first page, so a bad cursor is
  // not an error.
  for (std::optional<std::string> c : {std::optional<std::string>{}, std::optional<std::string>("0"),
                                       std::optional<std::string>("+0"), std::optional<std::string>("abc")}) {
    auto d = diff("a", "b", c);
    EXPECT_EQ(d.added_nodes.size(), 1u);
    EXPECT_FALSE(d.next_cursor.has_value());
  }
  // This number is 2 to the power of 64, one more than an unsigned 64-bit integer can hold, and it
  // yields 0, the start of the report.
  EXPECT_EQ(s::parse_diff_cursor("18446744073709551616"), 0u);
  EXPECT_EQ(s::parse_diff_cursor("+17"), 17u);
}

TEST_F(SnapshotDiff, PagesConcatenateToTheFullLists) {
  std::vector<Entity> from_nodes, to_nodes;
  std::vector<RelationRecord> to_edges;
  // Every third id goes to the source, 2000 in all, and the other 4000 to the target. No id is on
  // both sides, so the diff has 4000 added and 2000 removed nodes.
  for (int i = 0; i < 6000; ++i) {
    const std::string id = "crate::module::a_rather_long_function_name_" + std::to_string(i);
    if (i % 3 == 0)
      from_nodes.push_back(entity(id));
    else
      to_nodes.push_back(entity(id));
  }
  // Starting at 1 avoids an edge from the first node to itself and gives 1999 edges.
  for (int i = 1; i < 2000; ++i) to_edges.push_back(edge(to_nodes[0].id, to_nodes[i].id, RelationKind::Calls));
  make("a", from_nodes, {});
  make("b", to_nodes, to_edges);

  auto full_first = diff("a", "b");
  ASSERT_TRUE(full_first.next_cursor.has_value());
  std::vector<s::SnapshotDiffNode> added, removed;
  std::vector<s::SnapshotDiffEdge> edges;
  std::optional<std::string> cursor;
  int pages = 0;
  // The first round has an empty cursor, and each later one passes on the next_cursor of the page
  // before, until a page has none. Totals describe the whole diff, so they must be the same on
  // each page, while the lists hold just that page's share.
  do {
    auto page = diff("a", "b", cursor);
    EXPECT_EQ(page.totals.added_nodes, 4000u);
    EXPECT_EQ(page.totals.removed_nodes, 2000u);
    EXPECT_EQ(page.totals.added_edges, 1999u);
    // kDiffPageBytes is not held here as a hard limit: a page may go over it, but not beyond twice
    // its size.
    EXPECT_LE(s::snapshot_diff_to_json_bytes(page).size(), 2 * s::kDiffPageBytes);
    added.insert(added.end(), page.added_nodes.begin(), page.added_nodes.end());
    removed.insert(removed.end(), page.removed_nodes.begin(), page.removed_nodes.end());
    edges.insert(edges.end(), page.added_edges.begin(), page.added_edges.end());
    cursor = page.next_cursor;
    // A cursor that stopped advancing would keep the loop going forever, and this bound ends the
    // test instead.
    ASSERT_LT(++pages, 1000);
  } while (cursor);
  EXPECT_GT(pages, 1);
  EXPECT_EQ(added.size(), 4000u);
  EXPECT_EQ(removed.size(), 2000u);
  EXPECT_EQ(edges.size(), 1999u);
  // Ids compare as strings, so the one ending in _10 comes before the one ending in _2. The order
  // has to hold across page borders too.
  EXPECT_TRUE(std::is_sorted(added.begin(), added.end(), [](auto& a, auto& b) { return a.id < b.id; }));

  // The three lists hold 4000 + 2000 + 1999 = 7999 entries, so this cursor lies beyond the end.
  // That gives an empty last page with the full totals and not an error.
  auto past = diff("a", "b", std::string("100000"));
  EXPECT_TRUE(past.added_nodes.empty());
  EXPECT_TRUE(past.added_edges.empty());
  EXPECT_FALSE(past.next_cursor.has_value());
  EXPECT_EQ(past.totals.added_nodes, 4000u);
}

}  // namespace snapshot_diff_test
