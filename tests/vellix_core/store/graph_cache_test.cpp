// The graph image cache: a graph read gives the same graph with and without it, and no damaged,
// foreign or misplaced cache, nor any change to the artifact, changes a graph or an error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "support/cache_damage.hpp"
#include "support/file_cutter.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::derived_cache {
namespace {

namespace fs = std::filesystem;
using graph::EntityGraph;
using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::RelationKind;
using vellix::testing::TempDir;

// Every entity here is a function with the same description, and `write_graph` also gives them one
// file and one line, so in its graphs only the ids tell nodes apart.
Entity graph_cache_entity(std::string id, std::string file, uint64_t line) {
  Entity e;
  e.id = std::move(id);
  e.kind = EntityKind::Function;
  e.file_path = std::move(file);
  e.line = line;
  e.description = "an entity";
  return e;
}

// A small graph with a kept provenance, a default one and a legacy one; `extra` adds one edge.
void write_graph(const std::string& path, bool extra = false) {
  // The helper returns void because the ASSERT macros return from the function they stand in. A
  // failed ASSERT here ends only this helper; the calling test is marked failed but runs on.
  EntityGraph g;
  for (const char* id : {"app", "app::run", "app::helper", "app::util::helper"}) {
    ASSERT_TRUE(g.add_node(graph_cache_entity(id, "src/lib.rs", 3)).ok());
  }
  // The text "first call" reappears in `describe_graph`'s output, and the first test searches for
  // it to know that provenance really reached the compared text.
  const graph::RelationProvenance kept{"rust", "src/lib.rs", 4, "high", false, std::string("first call")};
  ASSERT_TRUE(g.add_relation({"app::run", "app::helper", RelationKind::Calls}, kept).ok());
  ASSERT_TRUE(g.add_relation({"app", "app::run", RelationKind::ModuleContains}).ok());
  ASSERT_TRUE(g.add_relation({"run", "app::util::helper", RelationKind::Uses}, graph::model::legacy_provenance()).ok());
  // The node set stays the same; just one more edge tells the two variants apart, which is enough
  // to change the text from `describe_graph`.
  if (extra) {
    ASSERT_TRUE(g.add_relation({"app::helper", "app::util::helper", RelationKind::Calls}).ok());
  }
  ASSERT_TRUE(vxb::write_graph_snapshot_artifact(path, g.to_snapshot()).ok());
}

// A workspace with one snapshot's graph artifact; `artifact` and `cache` are its paths.
struct GraphWorkspace {
  // Members are initialised in the order they are declared, and each path is built from an earlier
  // one, so `t` must stay first and the order must hold.
  TempDir t;
  std::string root = t.path();
  std::string snapshot = root + "/.vellix/snapshots/20250101T000000Z-abcdef12";
  std::string artifact = snapshot + "/graph.vx";
  // The snapshot's directory name stands inside the cache file's name, so this string and
  // `snapshot` must change together.
  std::string cache = root + "/.vellix/cache/graph-20250101T000000Z-abcdef12.img";
  GraphWorkspace() {
    // Only the snapshot directory is made. `.vellix/cache` does not exist yet, so tests that plant
    // a file there before any load create the directory themselves.
    fs::create_directories(snapshot);
    write_graph(artifact);
  }
};

// A graph as text two loads can be compared by: nodes, edges in order with their provenances,
// and each node's adjacency lists in walk order; or the load's error.
std::string describe_graph(const EntityGraph& g) {
  std::string out;
  for (const Entity& e : g.entities()) out += json::to_compact(graph::model::entity_to_json_value(e)) + "\n";
  // Edges are printed by index, so two graphs holding the same edges in another order give
  // different texts.
  for (graph::EdgeIndex e = 0; e < g.edge_count(); ++e) {
    const auto edge = g.edge(e);
    out += g.entity(edge.source).id + " -" + std::string(graph::model::relation_kind_name(edge.kind)) + "-> " +
           g.entity(edge.target).id + " " +
           json::to_compact(graph::model::relation_provenance_to_json_value(g.edge_provenance(e))) + "\n";
  }
  for (graph::NodeIndex n = 0; n < g.node_count(); ++n) {
    out += g.entity(n).id + " out:";
    // The lists print edge indices, so adjacency that is wrong or reordered shows even when the
    // nodes and edges above are right.
    for (const graph::EdgeIndex e : g.outgoing(n)) out += " " + std::to_string(e);
    out += " in:";
    for (const graph::EdgeIndex e : g.incoming(n)) out += " " + std::to_string(e);
    out += "\n";
  }
  return out;
}

// A failed load becomes text with a fixed prefix, so one string comparison covers both graphs and
// errors.
std::string cached_load(const std::string& artifact) {
  auto g = load_graph(artifact);
  return g.ok() ? describe_graph(*g) : "error: " + g.error().message;
}
// This reads the artifact itself and gives the expected value that the cached loads are held
// against.
std::string direct_load(const std::string& artifact) {
  auto g = EntityGraph::load_from_artifact(artifact);
  return g.ok() ? describe_graph(*g) : "error: " + g.error().message;
}

std::string read_all(const std::string& path) { return os::read_file(path, 1 << 30).value(); }
void write_all(const std::string& path, const std::string& bytes) { ASSERT_TRUE(os::write_atomic(path, bytes).ok()); }

TEST(GraphImageCache, TheFirstLoadMakesItAndLaterLoadsGiveTheSameGraph) {
  GraphWorkspace w;
  const std::string want = direct_load(w.artifact);
  // An error text would not hold these words, so this rules out a test that passes by comparing
  // two equal errors.
  ASSERT_NE(want.find("first call"), std::string::npos);
  // The direct load must leave no entry behind; otherwise the next line would not be testing a
  // first load.
  EXPECT_FALSE(fs::exists(w.cache));
  EXPECT_EQ(cached_load(w.artifact), want);
  ASSERT_TRUE(os::is_regular_file(w.cache));
  // The entry is what the later load reads: it alone gives the graph.
  auto stamp = stamp_artifact(w.artifact);
  // The cached bytes are read against a stamp of the artifact as it is now, so the stamp is taken
  // before they are decoded.
  ASSERT_TRUE(stamp);
  auto from_cache = graph_from_cache_bytes(read_all(w.cache), *stamp);
  ASSERT_TRUE(from_cache);
  EXPECT_EQ(describe_graph(*from_cache), want);
  EXPECT_EQ(cached_load(w.artifact), want);
}

TEST(GraphImageCache, ADamagedOrForeignCacheIsIgnored) {
  for (const vellix::testing::CacheDamage& c : vellix::testing::cache_damages()) {
    SCOPED_TRACE(c.name);
    GraphWorkspace w;
    const std::string want = direct_load(w.artifact);
    (void)cached_load(w.artifact);
    // Without an entry on disk the damage below would have nothing to work on and the case would
    // prove nothing.
    ASSERT_TRUE(os::is_regular_file(w.cache));
    c.damage(w.cache);
    // The first load meets the damaged entry; the second meets whatever the first one left in its
    // place.
    EXPECT_EQ(cached_load(w.artifact), want);
    EXPECT_EQ(cached_load(w.artifact), want);
  }
}

TEST(GraphImageCache, AnEntryForAnotherGraphIsNeverUsed) {
  // A valid entry made for another artifact, copied over this one's, and a link to it from outside.
  GraphWorkspace w, other;
  // Both workspaces use the same snapshot name, so the two cache files also share a name and only
  // their contents can tell them apart.
  write_graph(other.artifact, true);
  const std::string want = direct_load(w.artifact);
  (void)cached_load(other.artifact);
  // If the two graphs were equal, use of the wrong entry would go unnoticed.
  ASSERT_NE(direct_load(other.artifact), want);
  fs::create_directories(w.root + "/.vellix/cache");
  fs::copy_file(other.cache, w.cache);
  EXPECT_EQ(cached_load(w.artifact), want);

  GraphWorkspace v;
  const std::string want_v = direct_load(v.artifact);
  fs::create_directories(v.root + "/.vellix/cache");
  const std::string before = read_all(other.cache);
  fs::create_symlink(other.cache, v.cache);
  EXPECT_EQ(cached_load(v.artifact), want_v);
  EXPECT_EQ(read_all(other.cache), before);  // never written through the link

  GraphWorkspace d;
  const std::string want_d = direct_load(d.artifact);
  TempDir outside;
  fs::create_directory(outside / "dir");
  // Here the cache directory itself is the link. The outside directory staying empty shows that no
  // entry was written through it.
  fs::create_directory_symlink(outside / "dir", d.root + "/.vellix/cache");
  EXPECT_EQ(cached_load(d.artifact), want_d);
  EXPECT_TRUE(fs::is_empty(outside / "dir"));
}

TEST(GraphImageCache, AChangedArtifactGivesItsOwnGraphOrError) {
  struct Case {
    const char* name;
    void (*change)(const std::string& artifact, const std::string& snapshot);
  };
  const Case cases[] = {
      {"byte flipped in place",
       [](const std::string& a, const std::string&) {
         std::string b = read_all(a);
         // Flipping one bit always changes the byte and leaves the file's length as it was.
         b[b.size() / 2] ^= 0x40;
         write_all(a, b);
       }},
      {"truncated",
       [](const std::string& a, const std::string&) { write_all(a, read_all(a).substr(0, read_all(a).size() - 9)); }},
      {"deleted", [](const std::string& a, const std::string&) { ASSERT_TRUE(fs::remove(a)); }},
      {"replaced by another graph", [](const std::string& a, const std::string&) { write_graph(a, true); }},
      {"rolled back to an older copy with its old times",
       [](const std::string& a, const std::string& snapshot) {
         const std::string old = snapshot + "/old.vx";
         write_graph(old, true);
         // The replacement takes over the current modification time before the rename, so that
         // time cannot reveal the swap.
         fs::last_write_time(old, fs::last_write_time(a));
         fs::rename(old, a);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphWorkspace w;
    const std::string original = cached_load(w.artifact);
    ASSERT_TRUE(os::is_regular_file(w.cache));
    c.change(w.artifact, w.snapshot);
    const std::string got = cached_load(w.artifact);
    EXPECT_EQ(got, direct_load(w.artifact));
    // Proves that the change had an effect: a load still served from the old entry would equal
    // `original`.
    EXPECT_NE(got, original);
    EXPECT_EQ(cached_load(w.artifact), got);  // and so again, with whatever entry the last load made
  }
  // The damaged artifact's error is the one it always gave.
  GraphWorkspace w;
  (void)cached_load(w.artifact);
  std::string b = read_all(w.artifact);
  b[b.size() / 2] ^= 0x40;
  write_all(w.artifact, b);
  // `rfind` with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(cached_load(w.artifact).rfind("error: ", 0), 0u);
  EXPECT_NE(cached_load(w.artifact).find("checksum"), std::string::npos);
}

TEST(GraphImageCache, OnlyASnapshotsArtifactIsCachedAndAReadOnlyStoreIsNoFault) {
  TempDir t;
  const std::string loose = t / "graph.vx";
  write_graph(loose);
  // An artifact outside `.vellix/snapshots` has no cache path, and the load below must not create
  // a `.vellix` directory beside it.
  EXPECT_FALSE(graph_cache_path_for(loose, false));
  EXPECT_EQ(cached_load(loose), direct_load(loose));
  EXPECT_FALSE(fs::exists(t / ".vellix"));

  GraphWorkspace w;
  // Mode 0555 allows reading and entering but no new entries, so an ordinary user cannot create
  // the cache directory. The mode is put back at the end because entries cannot be removed from
  // the directory either while it lasts.
  ASSERT_EQ(::chmod((w.root + "/.vellix").c_str(), 0555), 0);
  EXPECT_EQ(cached_load(w.artifact), direct_load(w.artifact));
  ::chmod((w.root + "/.vellix").c_str(), 0755);
}

TEST(GraphImageCache, RacingLoadsAllGiveTheGraph) {
  GraphWorkspace w;
  const std::string want = direct_load(w.artifact);
  // The vector has its full size before any thread starts and each thread writes just its own
  // element, so no lock is needed.
  std::vector<std::string> got(6);
  std::vector<std::thread> threads;
  // `i` is captured by value because the loop goes on changing it; the references stay valid
  // because all threads are joined before the test ends.
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = cached_load(w.artifact); });
  for (std::thread& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
  EXPECT_EQ(cached_load(w.artifact), want);
}

TEST(GraphImageCache, LoadsWhileTheCacheShrinksUnderThemAllGiveTheGraph) {
  GraphWorkspace w;
  // This load also creates the entry whose path and bytes the cutter is given.
  const std::string want = cached_load(w.artifact);
  const vellix::testing::FileCutter cutter(w.cache, os::read_file(w.cache, 1 << 30).value());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(cached_load(w.artifact), want) << "load " << i;
}

TEST(GraphImageCache, PruneRemovesTheEntryOfAGoneSnapshot) {
  GraphWorkspace w;
  (void)cached_load(w.artifact);
  ASSERT_TRUE(os::is_regular_file(w.cache));
  // While the snapshot exists its entry is kept, so the count of removed entries is 0; it becomes
  // 1 once the snapshot directory is gone.
  EXPECT_EQ(prune(w.root), 0u);
  fs::remove_all(w.snapshot);
  EXPECT_EQ(prune(w.root), 1u);
  EXPECT_FALSE(fs::exists(w.cache));
}

}  // namespace
}  // namespace vellix::derived_cache
