// The search index cache: a query answers the same with and without it, and no damaged, foreign
// or misplaced cache, nor any change to the artifact, changes an answer or an error.
#include "vellix_core/search/index_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/os/mapped_guard.hpp"
#include "search_fixture.hpp"
#include "support/cache_damage.hpp"
#include "support/file_cutter.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/search/execution.hpp"
#include "vellix_core/search/results.hpp"
#include "vellix_core/store/derived_cache.hpp"

namespace vellix::search {
namespace {

namespace fs = std::filesystem;
using vellix::testing::TempDir;

// A workspace with one snapshot's search artifact; `artifact` and `cache` are its paths.
struct CachedWorkspace {
  TempDir t;
  std::string root = t.path();
  std::string snapshot = root + "/.vellix/snapshots/20250101T000000Z-abcdef12";
  std::string artifact = snapshot + "/search.vx";
  std::string cache = root + "/.vellix/cache/search-20250101T000000Z-abcdef12.idx";
  CachedWorkspace() {
    fs::create_directories(snapshot);
    graph::EntityGraph g;
    testing::fill_fixture_graph(g);
    EXPECT_TRUE(build_search_index(g, artifact, testing::fixture_doc_tree()).ok());
  }
};

// The answer of one query as text: the hits' JSON or the error message.
std::string answer(const std::string& artifact, const std::string& query = "parse") {
  SearchOptions o;
  o.limit = 10;
  o.explain = true;
  auto hits = search_index(artifact, query, o);
  if (!hits.ok()) return "error: " + hits.error().message();
  std::string out;
  for (const SearchHit& h : *hits) out += json::to_compact(search_hit_to_json_value(h)) + "\n";
  return out;
}

std::string read_all(const std::string& path) { return os::read_file(path, 1 << 30).value(); }
void write_all(const std::string& path, const std::string& bytes) { ASSERT_TRUE(os::write_atomic(path, bytes).ok()); }

TEST(SearchIndexCache, TheFirstLoadMakesItAndLaterLoadsAnswerTheSame) {
  CachedWorkspace w;
  const std::string uncached = answer(w.artifact);
  ASSERT_NE(uncached.find("app::parse"), std::string::npos);
  ASSERT_TRUE(os::is_regular_file(w.cache));
  EXPECT_EQ(answer(w.artifact), uncached);
  // The cache holds the payload under a header; the artifact is untouched.
  auto stamp = index_cache::stamp_artifact(w.artifact);
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(index_cache::open_cached(w.cache, *stamp));
  ASSERT_TRUE(fs::remove(w.cache));
  EXPECT_EQ(answer(w.artifact), uncached);
}

TEST(SearchIndexCache, ADamagedOrForeignCacheIsIgnored) {
  for (const vellix::testing::CacheDamage& c : vellix::testing::cache_damages()) {
    SCOPED_TRACE(c.name);
    CachedWorkspace w;
    const std::string want = answer(w.artifact);
    ASSERT_TRUE(os::is_regular_file(w.cache));
    c.damage(w.cache);
    EXPECT_EQ(answer(w.artifact), want);
    EXPECT_EQ(answer(w.artifact), want);
  }
}

// A payload of several check blocks: a flipped byte anywhere in it, or in the table of block
// checks, fails the cache; the untouched cache gives back the payload as stored.
TEST(SearchIndexCache, EveryBlockOfALargePayloadIsChecked) {
  CachedWorkspace w;
  auto stamp = index_cache::stamp_artifact(w.artifact);
  ASSERT_TRUE(stamp);
  std::string payload(9u << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131) >> 7);
  const std::string whole = index_cache::render(*stamp, payload);
  const std::size_t payload_at = whole.size() - payload.size();
  fs::create_directories(fs::path(w.cache).parent_path());
  write_all(w.cache, whole);
  const auto cached = index_cache::open_cached(w.cache, *stamp);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->bytes, payload);

  const std::pair<const char*, std::size_t> flips[] = {
      {"first block", payload_at},
      {"end of the first block", payload_at + (4u << 20) - 1},
      {"middle block", payload_at + (6u << 20)},
      {"last byte", whole.size() - 1},
      {"block table", payload_at - 5},
  };
  for (const auto& [where, at] : flips) {
    SCOPED_TRACE(where);
    std::string damaged = whole;
    damaged[at] ^= 0x10;
    write_all(w.cache, damaged);
    EXPECT_FALSE(index_cache::open_cached(w.cache, *stamp));
  }
  write_all(w.cache, whole.substr(0, whole.size() - 1));
  EXPECT_FALSE(index_cache::open_cached(w.cache, *stamp));
}

// Once a settled cache has passed the whole check, its status stands for the check; a write to it
// afterwards, even in place, keeping its size and putting its times back, has it checked again.
TEST(SearchIndexCache, ACacheWrittenAfterItsCheckWasRecordedIsCheckedAgain) {
  CachedWorkspace w;
  const std::string want = answer(w.artifact);
  const std::string checked = w.root + "/.vellix/cache/search-checked.bin";
  const auto stamp = index_cache::stamp_artifact(w.artifact);
  ASSERT_TRUE(stamp);
  ASSERT_TRUE(index_cache::open_cached(w.cache, *stamp));
  EXPECT_FALSE(fs::exists(checked));  // written just now: its status vouches for nothing yet
  struct timespec settled[2];
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &settled[0]), 0);
  settled[0].tv_sec -= 60;
  settled[1] = settled[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, w.cache.c_str(), settled, 0), 0);
  ASSERT_TRUE(index_cache::open_cached(w.cache, *stamp));
  ASSERT_TRUE(os::is_regular_file(checked));
  EXPECT_EQ(answer(w.artifact), want);

  struct Case {
    const char* name;
    long at;  // from the end when negative
  };
  const std::string whole = read_all(w.cache);
  for (const Case& c : {Case{"a payload byte", -7}, Case{"a block table byte", 113}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(index_cache::open_cached(w.cache, *stamp));
    const std::size_t at = c.at < 0 ? whole.size() - static_cast<std::size_t>(-c.at) : static_cast<std::size_t>(c.at);
    const char flipped = static_cast<char>(whole[at] ^ 0x20);
    const int fd = ::open(w.cache.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(at)), 1);
    ::close(fd);
    ASSERT_EQ(::utimensat(AT_FDCWD, w.cache.c_str(), settled, 0), 0);
    EXPECT_FALSE(index_cache::open_cached(w.cache, *stamp));
    EXPECT_EQ(answer(w.artifact), want);
    write_all(w.cache, whole);
    ASSERT_EQ(::utimensat(AT_FDCWD, w.cache.c_str(), settled, 0), 0);
  }
  // A record damaged or made for another file vouches for nothing: the whole check runs.
  for (const std::string& record : {std::string("VXSCHK01 broken"), std::string()}) {
    write_all(checked, record);
    EXPECT_TRUE(index_cache::open_cached(w.cache, *stamp));
    EXPECT_EQ(answer(w.artifact), want);
  }
}

TEST(SearchIndexCache, ALinkOutOfTheWorkspaceIsNeverFollowed) {
  // A cache file that is a link to a valid cache elsewhere, and a cache directory that is a link.
  CachedWorkspace w;
  const std::string want = answer(w.artifact);
  TempDir outside;
  const std::string elsewhere = (outside / "elsewhere.idx");
  fs::rename(w.cache, elsewhere);
  {
    // The link's target is a cache of the same payload made for another file; were it read, it
    // would answer for this artifact.
    std::string b = read_all(elsewhere);
    b[b.size() - 7] ^= 0x20;
    ASSERT_TRUE(os::write_atomic(elsewhere, b).ok());
  }
  const std::string before = read_all(elsewhere);
  fs::create_symlink(elsewhere, w.cache);
  EXPECT_EQ(answer(w.artifact), want);
  EXPECT_EQ(read_all(elsewhere), before);  // never written through the link

  CachedWorkspace v;
  const std::string want_v = answer(v.artifact);
  fs::remove_all(v.root + "/.vellix/cache");
  fs::create_directory(outside / "dir");
  fs::create_directory_symlink(outside / "dir", v.root + "/.vellix/cache");
  EXPECT_EQ(answer(v.artifact), want_v);
  EXPECT_TRUE(fs::is_empty(outside / "dir"));
}

TEST(SearchIndexCache, AChangedArtifactGivesItsOwnAnswerOrError) {
  struct Case {
    const char* name;
    void (*change)(const std::string& artifact, const std::string& snapshot);
    const char* want_error;  // nullptr: the answer of a fresh load
  };
  const Case cases[] = {
      {"byte flipped in place",
       [](const std::string& a, const std::string&) {
         std::string b = read_all(a);
         b[b.size() / 2] ^= 0x40;
         write_all(a, b);
       },
       "error: System error.'search artifact: container checksum mismatch'"},
      {"truncated",
       [](const std::string& a, const std::string&) { write_all(a, read_all(a).substr(0, read_all(a).size() - 9)); },
       "error: System error.'search artifact: container truncated'"},
      {"deleted", [](const std::string& a, const std::string&) { ASSERT_TRUE(fs::remove(a)); }, ""},
      {"replaced by another index",
       [](const std::string& a, const std::string&) {
         graph::EntityGraph g;
         testing::fill_fixture_graph(g);
         testing::relate(g, "app::helper", "app::parse", graph::RelationKind::Calls);
         ASSERT_TRUE(build_search_index(g, a, testing::fixture_doc_tree()).ok());
       },
       nullptr},
      {"rolled back to an older copy with its old times",
       [](const std::string& a, const std::string& snapshot) {
         const std::string old = snapshot + "/old.vx";
         graph::EntityGraph g;
         testing::fill_fixture_graph(g);
         testing::relate(g, "feature::search", "app::helper", graph::RelationKind::FeatureImplementedBy);
         ASSERT_TRUE(build_search_index(g, old, testing::fixture_doc_tree()).ok());
         fs::last_write_time(old, fs::last_write_time(a));
         fs::rename(old, a);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CachedWorkspace w;
    const std::string original = answer(w.artifact);
    ASSERT_TRUE(os::is_regular_file(w.cache));
    c.change(w.artifact, w.snapshot);
    const std::string got = answer(w.artifact);
    if (c.want_error != nullptr) {
      EXPECT_EQ(got, c.want_error);
    } else {
      // What a load without any cache gives.
      CachedWorkspace fresh;
      fs::remove_all(fresh.root + "/.vellix");
      fs::create_directories(fs::path(fresh.artifact).parent_path());
      fs::copy_file(w.artifact, fresh.artifact);
      ASSERT_TRUE(fs::remove_all(fresh.root + "/.vellix/cache") == 0);
      const std::string direct = answer(fresh.artifact);
      EXPECT_EQ(got, direct);
      EXPECT_NE(got, original);
    }
    EXPECT_EQ(answer(w.artifact), got);  // and so again, with whatever cache the last load made
  }
}

TEST(SearchIndexCache, OnlyASnapshotsArtifactIsCachedAndAReadOnlyStoreIsNoFault) {
  TempDir t;
  graph::EntityGraph g;
  testing::fill_fixture_graph(g);
  const std::string loose = t / "search.vx";
  ASSERT_TRUE(build_search_index(g, loose, testing::fixture_doc_tree()).ok());
  EXPECT_FALSE(index_cache::cache_path_for(loose, false));
  EXPECT_NE(answer(loose).find("app::parse"), std::string::npos);
  EXPECT_FALSE(fs::exists(t / ".vellix"));

  CachedWorkspace w;
  ASSERT_EQ(::chmod((w.root + "/.vellix").c_str(), 0555), 0);
  const std::string want = answer(w.artifact);
  EXPECT_NE(want.find("app::parse"), std::string::npos);
  ::chmod((w.root + "/.vellix").c_str(), 0755);
}

TEST(SearchIndexCache, RacingLoadsAllAnswer) {
  CachedWorkspace w;
  const std::string want = [&] {
    CachedWorkspace plain;
    return answer(plain.artifact);
  }();
  std::vector<std::string> got(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = answer(w.artifact); });
  for (std::thread& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
  EXPECT_EQ(answer(w.artifact), want);
}

TEST(SearchIndexCache, PruneRemovesTheCacheOfAGoneSnapshot) {
  CachedWorkspace w;
  (void)answer(w.artifact);
  ASSERT_TRUE(os::is_regular_file(w.cache));
  EXPECT_EQ(derived_cache::prune(w.root), 0u);
  fs::remove_all(w.snapshot);
  EXPECT_EQ(derived_cache::prune(w.root), 1u);
  EXPECT_FALSE(fs::exists(w.cache));
}

TEST(SearchIndexCache, ACacheThatShrinksUnderQueriesIsNoCrashAndEveryAnswerIsTheArtifacts) {
  CachedWorkspace w;
  const std::string uncached = answer(w.artifact);
  const std::string cache_bytes = read_all(w.cache);
  {
    // The index opened from the cache, then the cache emptied under it: its query reads zeros.
    auto loaded = load_search_index(w.artifact);
    ASSERT_TRUE(loaded.ok() && loaded->index);
    const std::uint64_t before = os::damaged_region_count();
    ASSERT_EQ(::truncate(w.cache.c_str(), 0), 0);
    SearchOptions o;
    o.limit = 10;
    (void)search_index(*loaded, "parse", o);
    EXPECT_GT(os::damaged_region_count(), before);
  }
  EXPECT_EQ(answer(w.artifact), uncached);
  // Queries while another thread keeps cutting the cache short and writing it back in place.
  const vellix::testing::FileCutter cutter(w.cache, cache_bytes);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(answer(w.artifact), uncached) << "query " << i;
}

}  // namespace
}  // namespace vellix::search
