// The scoped-context store: ids, expiry on the injected monotonic clock, least-recently-used
// eviction, freshness of the graph and the included sources, and the JSON forms of the manifest
// and its parts.
#include "vellix_mcp_core/mcp/scoped_context.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::mcp::scoped_context {
namespace scoped_context_test {

using namespace std::chrono_literals;
using vellix::testing::TempDir;

// Both clocks of a store, moved by hand.
struct FakeClock {
  MonotonicInstant mono{};
  time::Timestamp wall = *time::parse_rfc3339("2026-01-31T09:15:02.125Z");
  // Moves both clocks by the same amount, so that expiry, judged on the monotonic clock, and the
  // expires_at text, taken from the wall clock, stay in step.
  void advance(std::chrono::nanoseconds d) {
    mono += d;
    wall = time::add_nanos(wall, d.count());
  }
};

// A workspace with a graph file and two sources, and a store on a fake clock.
struct Fixture {
  TempDir ws;
  FakeClock clock;
  ScopedContextStore store;

  // The store only fingerprints the graph file and doesn't parse it, so arbitrary bytes will do
  // here. The lambdas hold this object's address, so a Fixture must not be moved or copied.
  Fixture() {
    ws.write("graph.vx", "VXB1 graph bytes");
    ws.write("src/a.rs", "fn a() {}\n");
    ws.write("src/b.rs", "fn b() {}\n");
    store.clock = StoreClock{[this] { return clock.mono; }, [this] { return clock.wall; }};
  }

  // A context as the build makes it: next id, fingerprints taken now, created and accessed now.
  ScopedContext context(std::vector<std::string> sources = {"src/a.rs"}, uint64_t size = 100,
                        std::optional<GraphChoice> choice = std::nullopt) {
    ScopedContext c;
    // Takes a number from the store's counter even if the caller never inserts the context, so the
    // ids in a test follow the calls to this helper.
    c.id = take_next_id(store);
    c.manifest.id = c.id;
    c.workspace_root = ws.path();
    c.graph_choice = choice.value_or(GraphChoice{ws / "graph.vx", true});
    ContentHasher hasher;
    auto revision = hasher.fingerprint_file(c.graph_choice.path);
    // The error is read only when the check fails, because gtest evaluates the streamed message on
    // failure alone.
    EXPECT_TRUE(revision.ok()) << revision.error().message;
    c.graph_revision = revision.value_or("");
    for (const std::string& s : sources) {
      auto f = hasher.fingerprint_source(ws.path(), s);
      EXPECT_TRUE(f.ok()) << s << ": " << f.error().message;
      c.source_hashes[s] = f.value_or("");
    }
    c.created_at = c.last_access = clock.mono;
    // The size is whatever the caller says and is not measured, which lets the byte-limit tests
    // work with round numbers.
    c.size_bytes = size;
    return c;
  }
  // Expired contexts are pruned before the insert, so they are gone by the time the entry and byte
  // limits are applied. The id is copied first because the context is moved into the store.
  std::string add(std::vector<std::string> sources = {"src/a.rs"}, uint64_t size = 100) {
    ScopedContext c = context(std::move(sources), size);
    std::string id = c.id;
    prune_expired(store, clock.mono);
    insert_scoped_context(store, std::move(c));
    return id;
  }
  // Ids come out in the map's key order. With eight padded digits that is also the order in which
  // they were handed out.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& [id, c] : store.contexts) out.push_back(id);
    return out;
  }
};

// The error code of a lookup, or "ok".
std::string lookup_code(ScopedContextStore& store, const std::string& id) {
  // A lookup is not a plain read: it renews a fresh context, and removes expired or stale ones.
  // Calling this in a check therefore changes what the next check sees.
  auto r = lookup_scoped_context(store, id);
  return r ? "ok" : r.error().code;
}

TEST(ScopedContextIds, CountFromOneAndGrowPastEightDigits) {
  // Eight digits is a minimum width and not a limit: 12 is padded with zeros, while 100,000,000
  // keeps all nine of its digits.
  const std::pair<uint64_t, const char*> cases[] = {
      {1, "ctx_00000001"},
      {12, "ctx_00000012"},
      {99'999'999, "ctx_99999999"},
      {100'000'000, "ctx_100000000"},
  };
  for (const auto& [n, id] : cases) EXPECT_EQ(format_context_id(n), id);

  ScopedContextStore store;
  EXPECT_EQ(take_next_id(store), "ctx_00000001");
  EXPECT_EQ(take_next_id(store), "ctx_00000002");
  // The counter holds the last number handed out, not the next one, so it reads 2 after two calls
  // and 0 in a new store.
  EXPECT_EQ(store.next_id, 2u);
}

TEST(ScopedContextIds, RemovedIdsAreNeverHandedOutAgain) {
  Fixture f;
  const std::string first = f.add();
  EXPECT_TRUE(remove_scoped_context(f.store, first));
  // The second removal finds nothing and says so with false, which lets a caller tell a real
  // removal from a repeated one.
  EXPECT_FALSE(remove_scoped_context(f.store, first));
  // The number comes from the counter and not from what the store holds, so a client with an old
  // id can't reach a newer context by mistake.
  EXPECT_EQ(f.add(), "ctx_00000002");
}

TEST(ScopedContextStore, StartsWithTheFixedLimits) {
  ScopedContextStore store;
  EXPECT_EQ(store.max_entries, 16u);
  // 134,217,728 bytes is 128 times 1024 times 1024, that is 128 MiB.
  EXPECT_EQ(store.max_bytes, 134'217'728u);
  EXPECT_EQ(store.next_id, 0u);
  EXPECT_EQ(ttl_seconds(store), 7200u);
  EXPECT_TRUE(store.contexts.empty());
}

TEST(ScopedContextLookup, UnknownIdOnAnEmptyStoreIsNotFound) {
  ScopedContextStore store;
  auto r = lookup_scoped_context(store, "ctx_00000042");
  ASSERT_FALSE(r.ok());
  // One message covers both an unknown id and one that expired earlier, since the store keeps no
  // record of contexts it has dropped.
  EXPECT_EQ(r.error(),
            (LookupError{"scoped_context_not_found", "scoped context `ctx_00000042` was not found or has expired"}));
}

TEST(ScopedContextLookup, FreshLookupCopiesAndRenews) {
  Fixture f;
  ScopedContext c = f.context();
  c.manifest.summary = "the summary";
  c.doc.doc_id = "blast-radius-context-app";
  // The reason has no impact category, distance or path, as for a seed; the test only needs one
  // entry to see that the map reaches the view.
  c.reasons["node-1"].push_back(doc_tree::DocTreeReason{"Seed", "Seed entity", {}, {}, {}});
  const std::string id = c.id;
  insert_scoped_context(f.store, std::move(c));

  f.clock.advance(30min);
  auto view = lookup_scoped_context(f.store, id);
  ASSERT_TRUE(view.ok()) << view.error().message;
  EXPECT_EQ(view->doc.doc_id, "blast-radius-context-app");
  EXPECT_EQ(view->manifest.summary, "the summary");
  // Thirty minutes on, the wall clock reads 09:45:02.125, and two hours from the moment of the
  // read gives 11:45:02.125.
  EXPECT_EQ(view->manifest.expires_at, "2026-01-31T11:45:02.125+00:00");
  ASSERT_EQ(view->reasons.size(), 1u);
  EXPECT_EQ(f.store.contexts.at(id).last_access, f.clock.mono);
  // The renewed expiry is written into the stored manifest as well, not just into the view handed
  // back.
  EXPECT_EQ(f.store.contexts.at(id).manifest.expires_at, view->manifest.expires_at);
}

TEST(ScopedContextLookup, ExpiresAtExactlyTheTtlThenIsNotFound) {
  Fixture f;
  const std::string id = f.add();
  // One nanosecond short of the lifetime still counts as fresh.
  f.clock.advance(7200s - 1ns);
  EXPECT_EQ(lookup_code(f.store, id), "ok");  // renews: the next 7,200 s count from here

  // An idle time equal to the lifetime is already expired, so the bound is inclusive. It counts
  // from the lookup above and not from creation.
  f.clock.advance(7200s);
  auto r = lookup_scoped_context(f.store, id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (LookupError{"scoped_context_expired", "scoped context `ctx_00000001` has expired"}));
  EXPECT_TRUE(f.store.contexts.empty());
  // The expired error is given once. That lookup removed the context, so the same id is simply
  // unknown from then on.
  EXPECT_EQ(lookup_code(f.store, id), "scoped_context_not_found");
}

TEST(ScopedContextLookup, ReadEveryHourNeverExpiresAndItsExpiryMovesForward) {
  Fixture f;
  const std::string id = f.add();
  std::string previous;
  // Six hours pass in total, three times the lifetime, but no gap between reads is longer than one
  // hour.
  for (int hour = 1; hour <= 6; ++hour) {
    f.clock.advance(1h);
    auto view = lookup_scoped_context(f.store, id);
    ASSERT_TRUE(view.ok()) << "hour " << hour << ": " << view.error().message;
    // The number is 7200 seconds in nanoseconds. After the first hour the wall clock reads
    // 10:15:02.125, so the expiry is 12:15:02.125.
    EXPECT_EQ(view->manifest.expires_at, time::format_rfc3339(time::add_nanos(f.clock.wall, 7'200'000'000'000)));
    // Comparing the texts is the same as comparing the times here, because each has the same
    // layout, offset and date. The empty first value sorts before any of them.
    EXPECT_GT(view->manifest.expires_at, previous);
    previous = view->manifest.expires_at;
  }
}

TEST(ScopedContextLookup, AClockThatRunsBackwardsExpiresNothing) {
  Fixture f;
  f.clock.mono += 10h;
  const std::string id = f.add();
  // Last access now lies five hours ahead of the clock. The negative idle time must count as fresh
  // and must not wrap round to a huge unsigned value.
  f.clock.mono -= 5h;
  EXPECT_EQ(lookup_code(f.store, id), "ok");
}

TEST(ScopedContextLookup, ALookupPrunesOtherExpiredContextsOnly) {
  Fixture f;
  const std::string old_one = f.add();
  f.clock.advance(2h);
  const std::string recent = f.add();
  f.clock.advance(30min);
  const std::string newest = f.add();
  // old_one is past its TTL, recent is not; looking up another id prunes the first only.
  EXPECT_EQ(lookup_code(f.store, newest), "ok");
  // At this point recent has been idle for 30 minutes and newest not at all, so both are well
  // inside their lifetime.
  EXPECT_EQ(f.ids(), (std::vector<std::string>{recent, newest}));
  EXPECT_EQ(lookup_code(f.store, old_one), "scoped_context_not_found");
}

TEST(ScopedContextEviction, SeventeenthInsertEvictsTheLeastRecentlyRead) {
  Fixture f;
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) {
    ids.push_back(f.add());
    // The steps of one second keep the read times distinct, so the order of eviction doesn't
    // depend on the tie-break rules.
    f.clock.advance(1s);
  }
  // The oldest is read, so the second oldest is now the least recently used.
  ASSERT_EQ(lookup_code(f.store, ids[0]), "ok");
  f.clock.advance(1s);
  // At 17 seconds ids[0] was last read at 16 and ids[1] at 1, which makes ids[1] the one to go.
  const std::string seventeenth = f.add();
  EXPECT_EQ(f.store.contexts.size(), 16u);
  EXPECT_TRUE(f.store.contexts.contains(ids[0]));
  EXPECT_FALSE(f.store.contexts.contains(ids[1]));
  EXPECT_TRUE(f.store.contexts.contains(seventeenth));
}

TEST(ScopedContextEviction, TiesGoByCreationThenId) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> contexts;  // id, created_at in seconds; all read at 100 s
    std::string victim;
  } cases[] = {
      {"earlier creation loses", {{"ctx_a", 5}, {"ctx_b", 3}, {"ctx_c", 9}}, "ctx_b"},
      {"then the smaller id", {{"ctx_b", 3}, {"ctx_a", 3}, {"ctx_c", 3}}, "ctx_a"},
  };
  for (const Case& c : cases) {
    ScopedContextStore store;
    // With a limit of two, the three contexts and the trigger make four, so the insert has to
    // evict two of them.
    store.max_entries = 2;
    for (const auto& [id, created] : c.contexts) {
      ScopedContext ctx;
      ctx.id = id;
      ctx.created_at = MonotonicInstant{} + std::chrono::seconds(created);
      ctx.last_access = MonotonicInstant{} + 100s;
      // Insert directly so that the limit applies only once all three are in.
      store.contexts.emplace(id, std::move(ctx));
    }
    ScopedContext trigger;
    trigger.id = "ctx_z";
    // The trigger's later access time keeps it out of the tie, so the victims come from the three
    // contexts read at 100 seconds.
    trigger.created_at = trigger.last_access = MonotonicInstant{} + 200s;
    insert_scoped_context(store, std::move(trigger));
    // In the first case ctx_b (created at 3) goes first and ctx_a (5) next, leaving ctx_c and
    // ctx_z. In the second the creation times are equal, so ctx_a and then ctx_b go by id.
    EXPECT_EQ(store.contexts.size(), 2u) << c.name;
    EXPECT_TRUE(store.contexts.contains("ctx_z")) << c.name;
    EXPECT_FALSE(store.contexts.contains(c.victim)) << c.name;
  }
}

TEST(ScopedContextEviction, ByteLimitEvictsOlderContextsFirst) {
  Fixture f;
  f.store.max_bytes = 1000;
  const std::string a = f.add({}, 400);
  f.clock.advance(1s);
  const std::string b = f.add({}, 400);
  f.clock.advance(1s);
  const std::string c = f.add({}, 400);
  // Two contexts weigh 800 bytes and fit into 1000. The third brings the total to 1200, and
  // dropping the oldest brings it back to 800.
  EXPECT_EQ(f.ids(), (std::vector<std::string>{b, c}));
}

TEST(ScopedContextEviction, AContextLargerThanTheByteLimitEvictsItself) {
  Fixture f;
  const std::string small = f.add({}, 10);
  f.clock.advance(1s);
  const std::string huge = f.add({}, kMaxContextBytes + 1);
  // The older small context goes first, but the total is still one byte over the limit, so the new
  // one follows. The insert itself reports nothing; the caller still gets an id, which then can't
  // be found.
  EXPECT_TRUE(f.store.contexts.empty());
  EXPECT_EQ(huge, "ctx_00000002");
  EXPECT_EQ(lookup_code(f.store, huge), "scoped_context_not_found");
  EXPECT_EQ(lookup_code(f.store, small), "scoped_context_not_found");
}

TEST(ScopedContextFreshness, TouchedSourceStaysFreshAndAOneByteChangeIsStale) {
  Fixture f;
  const std::string id = f.add({"src/a.rs"});
  f.ws.write("src/a.rs", "fn a() {}\n");  // the same bytes, a new file
  EXPECT_EQ(lookup_code(f.store, id), "ok");

  // The new text has the same length as the old one, so a check of the file size alone would miss
  // the change.
  f.ws.write("src/a.rs", "fn a() {}\r");
  auto r = lookup_scoped_context(f.store, id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            (LookupError{"scoped_context_stale",
                         "scoped context `ctx_00000001` is stale because included source `src/a.rs` changed; rerun "
                         "blast-radius"}));
  EXPECT_EQ(lookup_code(f.store, id), "scoped_context_not_found");
}

TEST(ScopedContextFreshness, SourcesAreCheckedInPathOrderUpToTheFirstFailure) {
  Fixture f;
  // The sources are given in reverse order to show that the check follows the path order of the
  // stored fingerprints, not the order of insertion.
  const std::string id = f.add({"src/b.rs", "src/a.rs"});
  ASSERT_TRUE(os::remove_file(f.ws / "src/b.rs").ok());
  f.ws.write("src/a.rs", "changed");
  auto r = lookup_scoped_context(f.store, id);
  ASSERT_FALSE(r.ok());
  // Both files are bad by now, but src/a.rs sorts first and ends the check, so the deleted
  // src/b.rs is not mentioned.
  EXPECT_EQ(r.error().message,
            "scoped context `ctx_00000001` is stale because included source `src/a.rs` changed; rerun blast-radius");
}

TEST(ScopedContextFreshness, UnreadableSourcesAreStale) {
  TempDir outside;
  outside.write("secret.rs", "outside");
  struct Case {
    const char* name;
    std::string stored;                      // the path as the document holds it
    std::function<void(Fixture&)> break_it;  // turns the (fresh) source into what the case checks
    std::string reason;                      // the error text after "could not be read: "
  } cases[] = {
      {"deleted", "src/a.rs", [](Fixture& f) { ASSERT_TRUE(os::remove_file(f.ws / "src/a.rs").ok()); },
       "No such file or directory"},
      {"replaced by a FIFO", "src/a.rs",
       [](Fixture& f) {
         // Opening a FIFO for reading normally blocks until a writer appears, so the lookup has to
         // turn it down as not a regular file instead of waiting on it.
         ASSERT_TRUE(os::remove_file(f.ws / "src/a.rs").ok());
         ASSERT_EQ(::mkfifo((f.ws / "src/a.rs").c_str(), 0644), 0);
       },
       "not a regular file"},
      {"a link leading out of the workspace", "src/a.rs",
       [&](Fixture& f) {
         // The path text stays inside the workspace and only the link's target lies outside, so
         // looking at the text alone would not catch this case.
         ASSERT_TRUE(os::remove_file(f.ws / "src/a.rs").ok());
         ASSERT_EQ(::symlink((outside / "secret.rs").c_str(), (f.ws / "src/a.rs").c_str()), 0);
       },
       ""},
  };
  for (const Case& c : cases) {
    Fixture f;
    const std::string id = f.add({c.stored});
    // The source is spoiled after add() because the helper has to read it to take its fingerprint.
    c.break_it(f);
    auto r = lookup_scoped_context(f.store, id);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code, "scoped_context_stale") << c.name;
    const std::string head =
        "scoped context `ctx_00000001` is stale because included source `" + c.stored + "` could not be read: ";
    EXPECT_EQ(r.error().message.substr(0, head.size()), head) << c.name;
    // An empty reason means that the case checks only the code and the head of the message, not
    // the wording of the cause.
    if (!c.reason.empty()) {
      EXPECT_EQ(r.error().message.substr(head.size()), c.reason) << c.name;
    }
    EXPECT_TRUE(f.store.contexts.empty()) << c.name;
  }
}

TEST(ScopedContextFreshness, StoredPathsThatLeaveTheWorkspaceAreNeverRead) {
  Fixture f;
  ScopedContext c = f.context({});
  // The entry is set by hand because context() would fingerprint the path itself. The lookup must
  // report it as unreadable, not as changed.
  c.source_hashes["../outside.rs"] = "fnv64:0000000000000000";
  const std::string id = c.id;
  insert_scoped_context(f.store, std::move(c));
  auto r = lookup_scoped_context(f.store, id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "scoped_context_stale");
  EXPECT_NE(r.error().message.find("included source `../outside.rs` could not be read: "), std::string::npos);
}

TEST(ScopedContextFreshness, AbsoluteSourcePathsAreReadAsTheyAre) {
  Fixture f;
  TempDir elsewhere;
  elsewhere.write("gen.rs", "generated");
  // The absolute path lies outside the workspace and still works: the lookup reads it, and a
  // change to it makes the context stale like any other source.
  const std::string id = f.add({elsewhere / "gen.rs"});
  EXPECT_EQ(lookup_code(f.store, id), "ok");
  elsewhere.write("gen.rs", "generated!");
  EXPECT_EQ(lookup_code(f.store, id), "scoped_context_stale");
}

TEST(ScopedContextFreshness, SourcesAboveTheSizeCapAreUnreadable) {
  Fixture f;
  const std::string id = f.add({"src/a.rs"});
  // A sparse file: the size is what counts, not the blocks.
  ASSERT_EQ(::truncate((f.ws / "src/a.rs").c_str(), static_cast<off_t>(kMaxSourceBytes + 1)), 0);
  auto r = lookup_scoped_context(f.store, id);
  ASSERT_FALSE(r.ok());
  // The cap is 64 times 1024 times 1024, or 67,108,864 bytes, and the file is one byte longer. The
  // size is reported as the cause, although the content differs as well.
  EXPECT_EQ(r.error().message,
            "scoped context `ctx_00000001` is stale because included source `src/a.rs` could not "
            "be read: file is 67108865 bytes, above the 67108864 byte limit");
}

TEST(ScopedContextFreshness, DeletedGraphIsStaleWithTheSystemError) {
  Fixture f;
  const std::string id = f.add();
  ASSERT_TRUE(os::remove_file(f.ws / "graph.vx").ok());
  auto r = lookup_scoped_context(f.store, id);
  ASSERT_FALSE(r.ok());
  // The slash binds tighter than the plus signs, so the graph path is joined first and then placed
  // between the two pieces of text.
  EXPECT_EQ(r.error(), (LookupError{"scoped_context_stale",
                                    "scoped context `ctx_00000001` is stale because graph revision could not be read "
                                    "from " +
                                        f.ws / "graph.vx" + ": No such file or directory"}));
  EXPECT_EQ(lookup_code(f.store, id), "scoped_context_not_found");
}

TEST(ScopedContextFreshness, ChangedGraphIsStaleBeforeAnySourceIsRead) {
  Fixture f;
  const std::string id = f.add({"src/a.rs"});
  f.ws.write("graph.vx", "VXB1 other bytes");
  // With the graph changed and the source gone, the message shows which check runs first: the
  // graph is named and the source is not.
  ASSERT_TRUE(os::remove_file(f.ws / "src/a.rs").ok());
  auto r = lookup_scoped_context(f.store, id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "scoped context `ctx_00000001` is stale because the graph changed; rerun blast-radius");
}

TEST(ScopedContextFreshness, ARebuildMakesADefaultGraphContextStale) {
  Fixture f;
  const std::string ws = f.ws.path();
  f.ws.write(".vellix/snapshots/20260131T091502Z/graph.vx", "VXB1 first snapshot");
  ASSERT_TRUE(platform::writer::write_current_pointer(ws, "20260131T091502Z").ok());
  // With the explicit flag off, the path is resolved through the workspace's current pointer, so
  // it leads into the snapshot that was just made current.
  const std::string first = current_graph_path(GraphChoice{"", false}, ws);
  EXPECT_EQ(first, ws + "/.vellix/snapshots/20260131T091502Z/graph.vx");

  // The context keeps the resolved path together with the cleared flag. That flag makes a later
  // lookup resolve the pointer again and compare the paths.
  ScopedContext c = f.context({}, 100, GraphChoice{first, false});
  const std::string id = c.id;
  insert_scoped_context(f.store, std::move(c));
  EXPECT_EQ(lookup_code(f.store, id), "ok");

  // The new snapshot has the same graph bytes; the old file stays. Only the pointer moved.
  f.ws.write(".vellix/snapshots/20260131T101502Z/graph.vx", "VXB1 first snapshot");
  ASSERT_TRUE(platform::writer::write_current_pointer(ws, "20260131T101502Z").ok());
  auto r = lookup_scoped_context(f.store, id);
  ASSERT_FALSE(r.ok());
  // Equal bytes are not enough for a default graph: the context is stale as soon as the pointer
  // leads to another file.
  EXPECT_EQ(r.error().message, "scoped context `ctx_00000001` is stale because the graph changed; rerun blast-radius");
}

TEST(ScopedContextFreshness, AnExplicitGraphIsNotReResolved) {
  Fixture f;
  const std::string ws = f.ws.path();
  const std::string id = f.add();
  f.ws.write(".vellix/snapshots/20260131T101502Z/graph.vx", "VXB1 a snapshot");
  // The pointer now names a snapshot with other bytes, but this context was built with the
  // explicit flag set, so only its own graph.vx is compared.
  ASSERT_TRUE(platform::writer::write_current_pointer(ws, "20260131T101502Z").ok());
  EXPECT_EQ(lookup_code(f.store, id), "ok");
}

TEST(ContentFingerprint, IsFnv1a64OfTheWholeFile) {
  TempDir d;
  // The length is 786,449 bytes, 17 more than a multiple of 256 KiB, so the last read is a short
  // one.
  std::string big(3 * 256 * 1024 + 17, 'x');  // spans several reads of the hasher's buffer
  // A letter every 4099 bytes makes the stretches differ, so reading them twice, skipping one or
  // swapping two would change the hash.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = char('a' + i % 26);
  d.write("big", big);
  d.write("empty", "");
  d.write("a", "a");
  // One hasher serves all three files, so nothing from an earlier file may carry over into the
  // next fingerprint.
  ContentHasher h;
  const std::pair<const char*, std::string> cases[] = {
      {"empty", "fnv64:cbf29ce484222325"},
      {"a", "fnv64:af63dc4c8601ec8c"},
      {"big", "fnv64:" + hash::hex16(hash::fnv1a64(big))},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(h.fingerprint_file(d / name).value_or("error"), want) << name;
  // Small values are padded to sixteen hex digits, which gives every fingerprint the same length.
  EXPECT_EQ(content_fingerprint(0x1f), "fnv64:000000000000001f");
}

// ---- JSON forms ----

std::string compact(const json::Value& v) { return json::to_compact(v); }

// The fourth member of the step is left unset, and the expected JSON accordingly shows just from,
// relation and to.
doc_tree::ReasonPath one_step_path() {
  return std::make_shared<const std::vector<graph::query::ImpactStep>>(std::vector<graph::query::ImpactStep>{
      {"app::caller", graph::model::RelationKind::Calls, "app::core", std::nullopt}});
}

TEST(ScopedContextJson, ReasonsLeaveOutWhatTheyLack) {
  // A path that is present but empty is written like a missing one, so both seed reasons come out
  // with only a category and a detail.
  const struct {
    doc_tree::DocTreeReason reason;
    const char* json;
  } cases[] = {
      {{"Seed", "Seed entity", {}, {}, {}}, R"({"category":"Seed","detail":"Seed entity"})"},
      {{"Seed", "Seed file", {}, {}, std::make_shared<const std::vector<graph::query::ImpactStep>>()},
       R"({"category":"Seed","detail":"Seed file"})"},
      {{"Direct impact", "Function reached by blast-radius", "direct", 1, one_step_path()},
       R"({"category":"Direct impact","detail":"Function reached by blast-radius","impact_category":"direct",)"
       R"("distance":1,"path":[{"from":"app::caller","relation":"Calls","to":"app::core"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(doc_tree_reason_to_json_value(c.reason)), c.json);
}

// The manifest is compared as one exact string, so moving a member or renaming it fails here even
// if the content is the same.
TEST(ScopedContextJson, ManifestMembersInWireOrder) {
  RuntimeContextIndexManifest m;
  m.id = "ctx_00000001";
  m.ttl_seconds = 7200;
  m.expires_at = "2026-01-31T11:15:02.125+00:00";
  m.graph_revision = "fnv64:0123456789abcdef";
  m.source = "app::core";
  m.mode = "conservative";
  m.summary = "S.";
  m.sections = {{"Seed", 2}};
  doc_tree::DocTreeOutlineItem item;
  item.node_id = "node-1";
  item.title = "Code";
  m.outline = {item};
  // The first page has no source path and its JSON leaves the member out; the second has one,
  // written between title and reason.
  m.top_pages = {{"node-1", "Code", std::nullopt, "Seed entity"}, {"node-2", "lib.rs", "src/lib.rs", "Seed file"}};
  m.suggested_queries = {"affected tests", "core"};
  // Zero counts are written out, as feature_nodes shows here and depth does in the outline; only
  // missing optional members are dropped.
  m.stats = {3, 0, 1};
  EXPECT_EQ(
      compact(runtime_context_index_manifest_to_json_value(m)),
      R"({"id":"ctx_00000001","ttl_seconds":7200,"expires_at":"2026-01-31T11:15:02.125+00:00",)"
      R"("graph_revision":"fnv64:0123456789abcdef","source":"app::core","mode":"conservative","summary":"S.",)"
      R"("sections":[{"name":"Seed","pages":2}],"outline":[{"node_id":"node-1","depth":0,"title":"Code"}],)"
      R"("top_pages":[{"node_id":"node-1","title":"Code","reason":"Seed entity"},)"
      R"({"node_id":"node-2","title":"lib.rs","source_path":"src/lib.rs","reason":"Seed file"}],)"
      R"("suggested_queries":["affected tests","core"],"stats":{"code_nodes":3,"feature_nodes":0,"doc_nodes":1}})");
}

TEST(ScopedContextJson, NodeSummaryAndSearchHitOmissions) {
  // An empty summary is treated like a missing one and left out, so the first two cases give the
  // same text.
  const struct {
    ContextIndexNodeSummary summary;
    const char* json;
  } summaries[] = {
      {{"node-1", "Code", {}, {}, {}}, R"({"node_id":"node-1","title":"Code"})"},
      {{"node-1", "Code", {}, {}, ""}, R"({"node_id":"node-1","title":"Code"})"},
      {{"node-2", "f", "src/lib.rs", 4, "fn f"},
       R"({"node_id":"node-2","title":"f","source_path":"src/lib.rs","line":4,"summary":"fn f"})"},
  };
  for (const auto& c : summaries) EXPECT_EQ(compact(context_index_node_summary_to_json_value(c.summary)), c.json);

  ScopedSearchHit hit;
  hit.hit.score = 7;
  hit.hit.node_id = "node-2";
  hit.hit.title = "f";
  hit.hit.breadcrumb = {"Code", "f"};
  // The reasons list is written even when it is empty, unlike the optional members, so a reader
  // can count on finding it.
  EXPECT_EQ(compact(scoped_search_hit_to_json_value(hit)),
            R"({"score":7,"node_id":"node-2","title":"f","breadcrumb":["Code","f"],"reasons":[]})");
  hit.reasons.push_back({"Seed", "Seed entity", {}, {}, {}});
  EXPECT_EQ(compact(scoped_search_hit_to_json_value(hit)),
            R"({"score":7,"node_id":"node-2","title":"f","breadcrumb":["Code","f"],)"
            R"("reasons":[{"category":"Seed","detail":"Seed entity"}]})");
}

TEST(ScopedContextJson, ReasonMapIsAnObjectByNodeId) {
  doc_tree::ReasonMap reasons;
  // The later key is inserted first to show that the output follows the sorted node ids and not
  // the order of insertion.
  reasons["node-b"].push_back({"Seed", "Seed file", {}, {}, {}});
  reasons["node-a"].push_back({"Impact path context", "Intermediate source for app::x", "likely", 2, one_step_path()});
  EXPECT_EQ(
      compact(reason_map_to_json_value(reasons)),
      R"({"node-a":[{"category":"Impact path context","detail":"Intermediate source for app::x",)"
      R"("impact_category":"likely","distance":2,"path":[{"from":"app::caller","relation":"Calls","to":"app::core"}]}],)"
      R"("node-b":[{"category":"Seed","detail":"Seed file"}]})");
}

}  // namespace scoped_context_test
}  // namespace vellix::mcp::scoped_context
