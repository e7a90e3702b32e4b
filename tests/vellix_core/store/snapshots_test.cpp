// Snapshot listing, activation and pruning with session pins.
#include "vellix_core/store/snapshots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/fs.hpp"
#include "base/time.hpp"
#include "base/version.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace {

namespace s = vellix::snapshots;
namespace w = vellix::platform::writer;
namespace os = vellix::os;

// Exercises snapshot listing, activation, pruning, id naming and the JSON reports against real
// directories in a temporary workspace. The fixture writes each snapshot as an artifact followed
// by its manifest, adds session pins and a current pointer where a test wants them, and then calls
// the store functions on the same root. Ages are counted back from one fixed time that is also
// passed to the prune, so results do not depend on the day of the run. A test that needs an active
// snapshot writes the pointer before it lists or prunes.
constexpr int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z
constexpr int64_t kDay = 86400;

class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = os::make_temp_dir("snapshots-");
    // A fatal failure here makes googletest skip the test body, so no test runs without a
    // workspace.
    ASSERT_TRUE(d.ok());
    ws_ = d.value();
  }
  // The result is dropped on purpose of the cast: a failed cleanup does not fail the test.
  void TearDown() override { (void)os::remove_tree(ws_); }

  // A committed snapshot created `age` seconds before kNow, with one 100-byte artifact.
  void make(const std::string& id, int64_t age, std::string version = vellix::kVersion) {
    const std::string dir = w::snapshot_dir(ws_, id);
    // This write also creates the snapshot directory, so it comes before the manifest write.
    ASSERT_TRUE(os::write_atomic(dir + "/graph.vx", std::string(100, 'g'), {.create_parents = true}).ok());
    w::SnapshotManifest m;
    m.schema_version = 1;
    m.snapshot_id = id;
    // A larger age means an older snapshot: an age of 86400 gives 2025-12-31T00:00:00Z.
    m.created_at = vellix::time::format_rfc3339_z(vellix::time::from_unix_seconds(kNow - age));
    m.built_at = m.created_at;
    // The default is the version of the running binary; any other value makes a snapshot that
    // activation refuses, as ActivationErrors shows.
    m.vellix_version = std::move(version);
    m.workspace_fingerprint = "f";
    m.artifacts["graph"] = w::ArtifactEntry{"graph.vx", "00", 4};
    ASSERT_TRUE(vellix::vxb::write_snapshot_manifest_artifact(dir + "/manifest.vx", m).ok());
  }
  // Twelve snapshots s01 (newest) .. s12 (oldest), all older than fourteen days.
  void make_twelve() {
    // Ages run from 21 days for s01 to 32 days for s12. The padding to two digits keeps name order
    // equal to age order, since "s10" would otherwise sort before "s2".
    for (int i = 1; i <= 12; ++i) make("s" + std::string(i < 10 ? "0" : "") + std::to_string(i), (20 + i) * kDay);
  }
  // The content is written as given, without any check, so a test can also place malformed pin
  // files.
  void pin(const std::string& file, const std::string& content) {
    ASSERT_TRUE(os::write_atomic(w::sessions_dir(ws_) + "/" + file, content, {.create_parents = true}).ok());
  }
  // Leaves the fourth prune option at its default, so these runs name no staging directory of
  // their own and remove no dead staging. On failure the test is marked failed and gets an empty
  // report, so its later comparisons still run.
  s::PruneReport prune(uint64_t keep, uint64_t days, bool dry_run = false) {
    // The age limit is passed in seconds: 14 days become 1209600.
    auto r = s::prune_snapshots(ws_, {keep, days * kDay, dry_run}, {}, kNow);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : s::PruneReport{};
  }
  std::string ws_;
};

using Ids = std::vector<std::string>;

// A root in which the test has created nothing is valid input: both calls succeed and give empty
// results rather than an error.
TEST_F(Snapshots, EmptyWorkspace) {
  auto list = s::list_snapshots(ws_);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->snapshots.empty());
  EXPECT_FALSE(list->active.has_value());
  auto report = prune(10, 14);
  EXPECT_TRUE(report.kept.empty());
  EXPECT_TRUE(report.pruned.empty());
  EXPECT_FALSE(report.skipped_active.has_value());
  EXPECT_EQ(report.bytes_freed, 0u);
}

TEST_F(Snapshots, ListingSortsNewestFirstAndSkipsDirectoriesWithoutManifest) {
  make("old", 3 * kDay);
  make("new", 1 * kDay);
  ASSERT_TRUE(os::create_dirs(w::snapshot_dir(ws_, "staging")).ok());
  // The sessions directory lies among the snapshot directories, so the listing has to pass over it
  // just as it passes over one without a manifest.
  ASSERT_TRUE(os::create_dirs(w::sessions_dir(ws_)).ok());
  // The older snapshot is made active, which shows that the order follows age and not the active
  // flag.
  ASSERT_TRUE(w::write_current_pointer(ws_, "old").ok());
  auto list = s::list_snapshots(ws_);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->snapshots.size(), 2u);
  EXPECT_EQ(list->snapshots[0].snapshot_id, "new");
  EXPECT_FALSE(list->snapshots[0].active);
  EXPECT_TRUE(list->snapshots[1].active);
  EXPECT_EQ(list->snapshots[1].artifact_count, 1u);
  EXPECT_GT(list->snapshots[1].bytes, 100u);  // the artifact and the manifest
  EXPECT_EQ(list->active, std::optional<std::string>("old"));
}

TEST_F(Snapshots, PointerToDeletedSnapshot) {
  make("a", 30 * kDay);
  // The pointer is reported as it is written, even though no directory matches it: no entry is
  // marked active, and a prune still names it as the skipped active snapshot.
  ASSERT_TRUE(w::write_current_pointer(ws_, "gone").ok());
  auto list = s::list_snapshots(ws_);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->active, std::optional<std::string>("gone"));
  EXPECT_FALSE(list->snapshots[0].active);
  EXPECT_EQ(prune(10, 14).skipped_active, std::optional<std::string>("gone"));
}

TEST_F(Snapshots, KeepTenOfTwelve) {
  make_twelve();
  ASSERT_TRUE(w::write_current_pointer(ws_, "s01").ok());
  // A dry run leaves all twelve directories in place, which the second prune below relies on.
  auto newest_active = prune(10, 14, /*dry_run=*/true);
  EXPECT_EQ(newest_active.pruned, (Ids{"s11", "s12"}));
  EXPECT_EQ(newest_active.kept.size(), 10u);

  // The active snapshot is protected in addition to the keep count: s01 to s10 fill the ten
  // places, s12 stays because it is active, and only s11 goes.
  ASSERT_TRUE(w::write_current_pointer(ws_, "s12").ok());
  auto oldest_active = prune(10, 14, true);
  EXPECT_EQ(oldest_active.pruned, (Ids{"s11"}));
  EXPECT_EQ(oldest_active.kept.back(), "s12");
}

TEST_F(Snapshots, DryRunMatchesTheRealRun) {
  make_twelve();
  // With keep 0, an age limit of 0, no pointer and no pins, nothing protects any of the twelve.
  // The dry run has to come first, because the real one deletes what it measures.
  auto dry = prune(0, 0, true);
  EXPECT_EQ(dry.pruned.size(), 12u);
  EXPECT_TRUE(os::exists(w::snapshot_dir(ws_, "s05")));
  auto real = prune(0, 0, false);
  EXPECT_EQ(real.pruned, dry.pruned);
  EXPECT_EQ(real.bytes_freed, dry.bytes_freed);
  EXPECT_GT(real.bytes_freed, 0u);
  EXPECT_FALSE(os::exists(w::snapshot_dir(ws_, "s05")));
}

TEST_F(Snapshots, AgeBoundary) {
  // The limit is inclusive: an age of exactly 1209600 seconds is pruned, while 1209599 seconds is
  // kept.
  make("exact", 14 * kDay);
  make("younger", 14 * kDay - 1);
  auto report = prune(0, 14, true);
  EXPECT_EQ(report.pruned, (Ids{"exact"}));
  EXPECT_EQ(report.kept, (Ids{"younger"}));
}

// Directories that rebuilds staged and never committed (killed, or failed before the commit), and
// snapshots whose removal stopped after their manifest went: only a prune by the writer-lock
// holder removes them, and never its own staging, a committed snapshot or a foreign directory.
TEST_F(Snapshots, DeadStagingIsRemovedOnlyUnderTheWriterLock) {
  make("20260101T000000Z-aaaaaaaa", 1 * kDay);
  // Neither directory gets a manifest below, so neither is a committed snapshot. Their names have
  // the shape of snapshot ids, which sets them apart from "notes".
  const std::string dead = "20260101T000001Z-aaaaaaaa", half_pruned = "20251201T000000Z-ab";
  const std::string own = "20260101T000002Z-aaaaaaaa", foreign = "notes";
  ASSERT_TRUE(os::write_atomic(w::snapshot_dir(ws_, dead) + "/graph.vx", "g", {.create_parents = true}).ok());
  ASSERT_TRUE(os::write_atomic(w::snapshot_dir(ws_, half_pruned) + "/search.vx", "s", {.create_parents = true}).ok());
  for (const std::string& id : {own, foreign}) ASSERT_TRUE(os::create_dirs(w::snapshot_dir(ws_, id)).ok());
  // Creates the sessions directory, which must survive the prune; the id in the pin matches no
  // snapshot here.
  pin("pin.json", "{\"snapshot_id\": \"x\"}");

  auto list = s::list_snapshots(ws_);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->snapshots.size(), 1u);

  // This is a real run, not a dry one, and it still leaves the dead directories alone because no
  // own staging id is passed. The next call finds both of them.
  EXPECT_EQ(prune(10, 14).removed_staging, Ids{});
  // The fourth option names the caller's own staging directory. Passing it turns on the staging
  // cleanup and exempts that one directory.
  auto dry = s::prune_snapshots(ws_, {10, 14 * kDay, true, own}, {}, kNow);
  ASSERT_TRUE(dry.ok());
  // Removed staging is listed in name order, so the December id comes before the January one.
  EXPECT_EQ(dry->removed_staging, (Ids{half_pruned, dead}));
  EXPECT_TRUE(os::is_directory(w::snapshot_dir(ws_, dead)));

  auto real = s::prune_snapshots(ws_, {10, 14 * kDay, false, own}, {}, kNow);
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(real->removed_staging, (Ids{half_pruned, dead}));
  // The committed snapshot is one day old and within the ten to keep, so the ordinary prune takes
  // nothing.
  EXPECT_EQ(real->pruned, Ids{});
  for (const std::string& id : {dead, half_pruned}) EXPECT_FALSE(os::exists(w::snapshot_dir(ws_, id))) << id;
  for (const std::string& id : {own, foreign, std::string("20260101T000000Z-aaaaaaaa"), std::string("sessions")})
    EXPECT_TRUE(os::is_directory(w::snapshot_dir(ws_, id))) << id;
}

TEST(SnapshotIdShape, StagedIdsOnly) {
  // Accepted ids have a UTC timestamp, a dash and one to eight hex digits in either case,
  // optionally followed by an underscore and exactly three digits from 001 to 999.
  for (const char* id :
       {"20260101T000000Z-aaaaaaaa", "20260101T000000Z-0", "20260101T000000Z-ABCDEF12", "20260101T000000Z-aaaaaaaa_001",
        "20260101T000000Z-aaaaaaaa_010", "20260101T000000Z-aaaaaaaa_999", "20260101T000000Z-12345_002"})
    EXPECT_TRUE(s::is_snapshot_id_shaped(id)) << id;
  // Most entries break one part of the shape, such as nine hex digits, a wrong separator or a
  // four-digit sequence. The suffix "_000" is refused because the plain name already stands for
  // sequence 0.
  for (const char* id : {"sessions",
                         "",
                         "20260101T000000Z-",
                         "20260101T000000Z-aaaaaaaaa",
                         "20260101T000000Z-xyz",
                         "2026010xT000000Z-aa",
                         "20260101T000000Z_aa",
                         ".20260101T000000Z-aa",
                         "20260101T000000Z-aaaaaaaa_000",
                         "20260101T000000Z-aaaaaaaa_01",
                         "20260101T000000Z-aaaaaaaa_0001",
                         "20260101T000000Z-aaaaaaaa_1000",
                         "20260101T000000Z-aaaaaaaa_",
                         "20260101T000000Z-aaaaaaaa__001",
                         "20260101T000000Z-aaaaaaaa-001",
                         "20260101T000000Z-aaaaaaaa_00a",
                         "20260101T000000Z-aaaaaaaa_001_002",
                         "20260101T000000Z-aaaaaaaaa_001",
                         "20260101T000000Z-_001",
                         "20260101T000000Z-aaaaaaaa_001/"})
    EXPECT_FALSE(s::is_snapshot_id_shaped(id)) << id;
}

// The ids one second can give, in the order they were begun.
Ids ids_of_one_second(std::string_view plain, unsigned last) {
  Ids ids;
  // The upper bound is included, so last = 11 gives twelve ids, with the plain name first.
  for (unsigned n = 0; n <= last; ++n) ids.push_back(w::sequenced_snapshot_id(plain, n));
  return ids;
}

// Names sort in the order they were begun, byte by byte, also past sequence 9 and 99, also as a
// shell lists directories (a "/" after each), and after the last id of the previous second.
TEST(SnapshotIdOrder, NamesSortInTheOrderTheyWereBegun) {
  // The highest sequence of one second must still sort before the first id of the next second.
  Ids ids = {w::sequenced_snapshot_id("20251231T235959Z-aaaaaaaa", 999)};
  for (const std::string& id : ids_of_one_second("20260101T000000Z-aaaaaaaa", 120)) ids.push_back(id);
  ids.push_back(w::sequenced_snapshot_id("20260101T000000Z-aaaaaaaa", 999));
  ids.push_back("20260101T000001Z-aaaaaaaa");
  // The id of the previous second occupies index 0, so sequence n is found at index n + 1: index 2
  // holds 001 and index 12 holds 011.
  EXPECT_EQ(ids[2], "20260101T000000Z-aaaaaaaa_001");
  EXPECT_EQ(ids[12], "20260101T000000Z-aaaaaaaa_011");
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << testing::PrintToString(ids);
  Ids listed;
  // With a slash appended, "/" is compared with the "_" of the longer names and sorts below it, so
  // the plain id stays first. A "-" as separator would sort below "/" and break this order.
  for (const std::string& id : ids) listed.push_back(id + "/");
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << testing::PrintToString(listed);
  for (const std::string& id : ids) EXPECT_TRUE(s::is_snapshot_id_shaped(id)) << id;
}

TEST(SnapshotIdOrder, SequenceOfAName) {
  const std::string plain = "20260101T000000Z-aaaaaaaa";
  // An empty sequence means that the name was not derived from this plain id, even if it is a
  // well-formed id of another second.
  const struct {
    std::string name;
    std::optional<unsigned> sequence;
  } cases[] = {
      {plain, 0u},
      {plain + "_001", 1u},
      {plain + "_010", 10u},
      {plain + "_999", 999u},
      {plain + "_000", std::nullopt},
      {plain + "_1000", std::nullopt},
      {plain + "_1", std::nullopt},
      {plain + "-001", std::nullopt},
      {plain + "_0x1", std::nullopt},
      {plain + "a", std::nullopt},
      {plain.substr(0, plain.size() - 1), std::nullopt},
      {"20260101T000001Z-aaaaaaaa_001", std::nullopt},
      {"sessions", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(w::snapshot_id_sequence(c.name, plain), c.sequence) << c.name;
}

// Snapshots committed within one second have equal `created_at`; the listing still puts the
// later ones first, so keep counts the newest and prune takes the oldest of them.
TEST_F(Snapshots, SnapshotsOfOneSecondListAndPruneInTheOrderTheyWereMade) {
  const Ids made = ids_of_one_second("20251201T000000Z-aaaaaaaa", 11);
  // All twelve get the same creation time, so only the id can decide their order.
  for (const std::string& id : made) make(id, 20 * kDay);
  make("20251130T235959Z-aaaaaaaa", 20 * kDay + 1);
  auto list = s::list_snapshots(ws_);
  ASSERT_TRUE(list.ok());
  Ids listed;
  for (const auto& e : list->snapshots) listed.push_back(e.snapshot_id);
  Ids newest_first(made.rbegin(), made.rend());
  newest_first.push_back("20251130T235959Z-aaaaaaaa");
  EXPECT_EQ(listed, newest_first);

  // The newest snapshot is active and already among the ten kept, so its protection does not
  // enlarge the result.
  ASSERT_TRUE(w::write_current_pointer(ws_, made.back()).ok());
  auto report = prune(10, 14);
  // Of thirteen snapshots the ten newest are sequences 11 down to 2. Sequences 1 and 0 and the one
  // from the second before are left over, and all are older than 14 days.
  EXPECT_EQ(report.pruned, (Ids{made[1], made[0], "20251130T235959Z-aaaaaaaa"}));
  EXPECT_EQ(report.kept, Ids(newest_first.begin(), newest_first.begin() + 10));
  for (const std::string& id : report.kept) EXPECT_TRUE(os::exists(w::snapshot_dir(ws_, id) + "/manifest.vx")) << id;
}

TEST_F(Snapshots, SessionPins) {
  make_twelve();
  // Only this pin names an existing snapshot. The other three are not JSON, name a missing
  // snapshot or have no id; they protect nothing and do not make the prune fail.
  pin("a.json", R"({"snapshot_id": "s03", "pid": 12, "started_at": "x"})");
  pin("b.json", "not json");
  pin("c.json", R"({"snapshot_id": "missing"})");
  pin("d.json", R"({"pid": 1})");
  auto report = prune(0, 0, true);
  EXPECT_EQ(report.skipped_pinned, (Ids{"s03"}));
  EXPECT_EQ(report.kept, (Ids{"s03"}));
  EXPECT_EQ(report.pruned.size(), 11u);
}

TEST_F(Snapshots, PinFileReader) {
  // A pin may also be a JSON array whose single element is the snapshot id.
  auto ok = s::session_pin_file_from_json(R"(["s1"])");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->snapshot_id, "s1");
  auto empty = s::session_pin_file_from_json("[]");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message,
            "invalid length 0, expected struct SessionPinFile with 1 element at line 1 column 2");
}

TEST_F(Snapshots, ActivationErrors) {
  make("good", kDay);
  make("foreign", kDay, "1.0.15");
  ASSERT_TRUE(os::create_dirs(w::snapshot_dir(ws_, "empty")).ok());
  struct Case {
    std::string id;
    std::string text;
  };
  // An id must be one plain directory name: "good/../good" is refused although its path resolves
  // to an existing snapshot.
  const Case cases[] = {
      {"nope", "snapshot `nope` not found"},
      {"..", "snapshot `..` not found"},
      {"", "snapshot `` not found"},
      {"good/../good", "snapshot `good/../good` not found"},
      {"empty", "snapshot `empty` has no readable manifest.vx"},
      {"foreign", std::string("snapshot `foreign` was produced by vellix 1.0.15, but the running binary is ") +
                      vellix::kVersion + "; foreign-version cleanup is the rebuild path's job, not rollback's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = s::activate_snapshot(ws_, c.id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
    // No pointer exists until the first success below, so its absence shows that a refused
    // activation wrote nothing.
    EXPECT_FALSE(os::exists(w::current_pointer_path(ws_)));
  }
  auto first = s::activate_snapshot(ws_, "good");
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->previous_active.has_value());
  EXPECT_EQ(first->new_active, "good");
  // Activating the snapshot that is already active succeeds and reports it as its own predecessor.
  auto again = s::activate_snapshot(ws_, "good");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->previous_active, std::optional<std::string>("good"));
}

TEST_F(Snapshots, ReportsWriteNullForAbsentValues) {
  s::PruneReport r;
  r.dry_run = true;
  auto v = s::prune_report_to_json_value(r);
  // The order of the keys is part of the format, so each one is compared by position.
  const char* keys[] = {"schema_version", "dry_run",        "kept",       "pruned",
                        "skipped_active", "skipped_pinned", "bytes_freed"};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(v.as_object().at_index(i).key, keys[i]);
  // An absent value stays in the object as null instead of being left out.
  EXPECT_TRUE(v.find("skipped_active")->is_null());
  s::ActivationReport a;
  a.new_active = "x";
  EXPECT_TRUE(s::activation_report_to_json_value(a).find("previous_active")->is_null());
}

}  // namespace
