// Snapshot staging and commit: ids, digests, fingerprints, parents and the manifest written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/fs.hpp"
#include "base/time.hpp"
#include "base/version.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace {

namespace w = vellix::platform::writer;
namespace os = vellix::os;

// The tests stage snapshots with `SnapshotBuilder` in a temporary workspace and check what ends up
// on disk and in the manifest. A run goes from `begin`, which picks an id and a directory, through
// `record_artifact`, which needs the file to be in that directory already, to `commit`, which
// writes the manifest and moves the current pointer. That pointer is the state shared between
// runs, since the next `begin` takes its parent from it. The id and digest helpers are checked on
// their own against expected strings and hashes. Tests about timing pass in a clock, so the ids
// are exact and nothing really sleeps.
class WriterStaging : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = os::make_temp_dir("writer-staging-");
    ASSERT_TRUE(d.ok());
    ws_ = d.value();
  }
  void TearDown() override { (void)os::remove_tree(ws_); }
  // Takes a full path and makes missing parent directories. A failed assertion here returns from
  // `put` only, so the calling test carries on to its next statement.
  void put(const std::string& path, const std::string& content) {
    ASSERT_TRUE(os::write_atomic(path, content, {.create_parents = true}).ok());
  }
  std::string ws_;
};

TEST(WriterIds, SnapshotIdSuffix) {
  const int64_t t = 1767225600;  // 2026-01-01T00:00:00Z
  // The time stamp has 16 characters, the dash one and the suffix eight, which gives the 25
  // checked next.
  EXPECT_EQ(w::new_snapshot_id(std::string(64, 'a'), t), "20260101T000000Z-aaaaaaaa");
  EXPECT_EQ(w::new_snapshot_id(std::string(64, 'a'), t).size(), 25u);
  // No character of "xyz" is a hex digit, so the suffix falls back to eight zeros.
  EXPECT_EQ(w::new_snapshot_id("xyz", t), "20260101T000000Z-00000000");
  // Characters that are not hex digits are dropped, and a shorter result is not padded:
  // "1x2y3z4-5" leaves the five digits 12345.
  EXPECT_EQ(w::new_snapshot_id("1x2y3z4-5", t), "20260101T000000Z-12345");
  // Upper case is kept as it is, and the suffix stops after eight digits.
  EXPECT_EQ(w::new_snapshot_id("ABCDEF0123", t), "20260101T000000Z-ABCDEF01");
}

TEST(WriterIds, WorkspaceFingerprintHashesPathsOnly) {
  EXPECT_EQ(w::workspace_fingerprint_from_paths({}), w::sha256_hex(""));
  // Each path is followed by a newline, the last one too, so an empty list hashes as the empty
  // string.
  EXPECT_EQ(w::workspace_fingerprint_from_paths({"a.rs", "b/c.rs"}), w::sha256_hex("a.rs\nb/c.rs\n"));
}

TEST_F(WriterStaging, BuildInputsFingerprint) {
  const auto fp = [&](bool strict, bool ocr, bool ext) { return w::build_inputs_fingerprint(ws_, strict, ocr, ext); };
  EXPECT_EQ(fp(false, false, false),
            w::sha256_hex("redaction_strict=false\nocr_enabled=false\nexternal_metadata_enabled=false\n"));
  // Flipping one flag is enough to change the fingerprint.
  EXPECT_NE(fp(false, false, false), fp(true, false, false));
  put(ws_ + "/.vellixignore", "");
  const std::string with_empty = fp(false, false, false);
  // An empty ignore file still counts: its name, a NUL and a newline go before the flags. The
  // length 15 is 13 characters of name plus those two bytes, and has to be given because the
  // string would otherwise end at the NUL.
  EXPECT_EQ(with_empty, w::sha256_hex(std::string(".vellixignore\0\n", 15) +
                                      "redaction_strict=false\nocr_enabled=false\nexternal_metadata_enabled=false\n"));
  // With the file gone again the fingerprint must differ, so a missing ignore file and an empty
  // one are told apart.
  ASSERT_TRUE(os::remove_file(ws_ + "/.vellixignore").ok());
  EXPECT_NE(fp(false, false, false), with_empty);
}

TEST_F(WriterStaging, WorkspaceFingerprintFollowsTheSourceFileList) {
  put(ws_ + "/src/lib.rs", "fn a() {}");
  put(ws_ + "/README.md", "# r");
  const std::string before = w::workspace_fingerprint(ws_);
  put(ws_ + "/src/lib.rs", "fn b() {}");  // content changes do not count
  EXPECT_EQ(w::workspace_fingerprint(ws_), before);
  put(ws_ + "/src/more.rs", "");
  EXPECT_NE(w::workspace_fingerprint(ws_), before);
}

TEST_F(WriterStaging, ArtifactDigests) {
  put(ws_ + "/file.bin", "abc");
  EXPECT_EQ(w::hash_artifact(ws_ + "/file.bin").value(), w::sha256_hex("abc"));
  // Files are hashed in pieces; one over several pieces digests as its whole content.
  std::string large(3 * (1 << 20) + 7, '\0');
  // The pattern repeats every 251 bytes, which divides no power of two, so power-of-two pieces of
  // the file differ and one hashed twice or out of order would show in the digest.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  put(ws_ + "/large.bin", large);
  EXPECT_EQ(w::hash_artifact(ws_ + "/large.bin").value(), w::sha256_hex(large));
  put(ws_ + "/dir/b.txt", "same");
  put(ws_ + "/dir/sub/a.txt", "x");
  const std::string digest = w::hash_artifact(ws_ + "/dir").value();
  // A directory digests as one record per file, in path order: relative path, NUL, hex digest of
  // the content, newline. Files in subdirectories appear by their path, as in "sub/a.txt", and the
  // subdirectory has no record of its own.
  EXPECT_EQ(digest, w::sha256_hex("b.txt" + std::string(1, '\0') + w::sha256_hex("same") + "\n" + "sub/a.txt" +
                                  std::string(1, '\0') + w::sha256_hex("x") + "\n"));
  // Only the name changes here, not the content, and the digest must still change because the path
  // is part of the record.
  ASSERT_EQ(::rename((ws_ + "/dir/b.txt").c_str(), (ws_ + "/dir/c.txt").c_str()), 0);
  EXPECT_NE(w::hash_artifact(ws_ + "/dir").value(), digest);
  // A plain open of a FIFO for reading blocks until a writer appears, so this call has to be
  // refused rather than hang.
  ASSERT_EQ(::mkfifo((ws_ + "/fifo").c_str(), 0600), 0);
  auto fifo = w::hash_artifact(ws_ + "/fifo");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message, "unsupported artifact: neither file nor directory");
  EXPECT_TRUE(w::hash_artifact(ws_ + "/missing").error().not_found());
}

TEST_F(WriterStaging, BeginRecordCommitAndParents) {
  // No hooks are passed, so this test runs on the real clock and cannot name the ids it expects.
  auto first = w::SnapshotBuilder::begin(ws_, std::string(64, 'b'));
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_FALSE(first->parent_snapshot_id().has_value());
  put(first->snapshot_dir() + "/graph.vx", "g1");
  put(first->snapshot_dir() + "/graph2.vx", "g2");
  put(first->snapshot_dir() + "/search.vx", "s");
  ASSERT_TRUE(first->record_artifact("graph", "graph.vx", 4).ok());
  ASSERT_TRUE(first->record_artifact("search", "search.vx", 4).ok());
  // Recording a name again replaces the earlier entry, so "graph" ends up at graph2.vx with the
  // digest of "g2".
  ASSERT_TRUE(first->record_artifact("graph", "graph2.vx", 4).ok());
  // Two names may point to the same file; "search" and "cache" both do.
  ASSERT_TRUE(first->record_artifact("cache", "search.vx", 4).ok());
  std::vector<std::string> notices;
  auto first_id = first->commit([&](std::string_view l) { notices.emplace_back(l); });
  ASSERT_TRUE(first_id.ok());
  EXPECT_TRUE(notices.empty());

  auto manifest = vellix::vxb::read_snapshot_manifest_artifact(w::snapshot_dir(ws_, first_id.value()) + "/manifest.vx");
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  EXPECT_EQ(manifest->created_at, manifest->built_at);
  EXPECT_EQ(manifest->vellix_version, vellix::kVersion);
  EXPECT_FALSE(manifest->parent_snapshot_id.has_value());
  std::vector<std::string> names;
  // The entries come out in name order, not in the order they were recorded, and "graph" appears
  // once.
  for (const auto& [name, entry] : manifest->artifacts) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"cache", "graph", "search"}));
  EXPECT_EQ(manifest->artifacts.at("graph").path, "graph2.vx");
  EXPECT_EQ(manifest->artifacts.at("graph").sha256, w::sha256_hex("g2"));
  EXPECT_EQ(w::read_current_pointer(ws_).value()->snapshot_id, first_id.value());

  // Within the same second the next snapshot gets its own directory; its parent is the first.
  auto second = w::SnapshotBuilder::begin(ws_, std::string(64, 'b'));
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->snapshot_id(), first_id.value());
  EXPECT_EQ(second->parent_snapshot_id(), std::optional<std::string>(first_id.value()));
}

// A clock that stays in one second until `begin` sleeps, and then moves on by what it slept.
struct HeldClock {
  vellix::time::Timestamp at = vellix::time::Timestamp{1767225600, 400'000'000};  // 2026-01-01T00:00:00.4Z
  std::vector<std::chrono::nanoseconds> sleeps;
  // The hooks capture `this`, so the clock must stay in place and outlive every use of them.
  w::BeginHooks hooks() {
    return {.now = [this] { return at; },
            .sleep =
                [this](std::chrono::nanoseconds pause) {
                  sleeps.push_back(pause);
                  at = vellix::time::add_nanos(at, pause.count());
                }};
  }
};

// Rebuilds that begin within one second each get a snapshot of their own without waiting for the
// next second: every commit leaves the earlier snapshots whole, and each names the one before as
// its parent.
TEST_F(WriterStaging, SnapshotsOfOneSecondGetSequencedIdsWithoutWaiting) {
  HeldClock clock;
  const std::string fingerprint(64, 'c');
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    auto b = w::SnapshotBuilder::begin(ws_, fingerprint, clock.hooks());
    ASSERT_TRUE(b.ok()) << b.error().text();
    // The first round has no parent; after that the pointer written by the previous commit
    // supplies it.
    EXPECT_EQ(b->parent_snapshot_id(), ids.empty() ? std::nullopt : std::optional<std::string>(ids.back()));
    put(b->snapshot_dir() + "/graph.vx", "graph " + std::to_string(i));
    ASSERT_TRUE(b->record_artifact("graph", "graph.vx", 4).ok());
    auto id = b->commit([](std::string_view) {});
    ASSERT_TRUE(id.ok()) << id.error().text();
    ids.push_back(id.value());
  }
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(ids.front(), "20260101T000000Z-cccccccc");
  EXPECT_EQ(ids[1], "20260101T000000Z-cccccccc_001");
  EXPECT_EQ(ids.back(), "20260101T000000Z-cccccccc_011");
  // Text order equals creation order because the plain id is a prefix of the numbered ones and the
  // numbers are padded to three digits.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // Sorting alone would let equal neighbours through, so the set rules out duplicates.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(w::read_current_pointer(ws_).value()->snapshot_id, ids.back());
  for (size_t i = 0; i < ids.size(); ++i) {
    auto m = vellix::vxb::read_snapshot_manifest_artifact(w::snapshot_dir(ws_, ids[i]) + "/manifest.vx");
    ASSERT_TRUE(m.ok()) << ids[i];
    EXPECT_EQ(m->snapshot_id, ids[i]);
    EXPECT_EQ(m->artifacts.at("graph").sha256, w::sha256_hex("graph " + std::to_string(i))) << ids[i];
  }
}

// Whatever of the second is already there decides the next number: a dead staging directory is
// not reused, and with the plain id or earlier numbers removed a new snapshot still sorts after
// the ones that remain. Only a second whose numbers are all taken waits for the next one.
TEST_F(WriterStaging, NextSequenceIsAboveEverythingOfTheSecond) {
  const std::string plain = "20260101T000000Z-dddddddd";
  // The highest number present counts, not the first gap: with _009 and _002 there the next is
  // _010. Names that do not count are _000, a number after a dash, and an id of another second.
  const struct {
    std::vector<std::string> present;
    std::string expected;
    size_t sleeps;
  } cases[] = {
      {{}, plain, 0},
      {{plain}, plain + "_001", 0},
      {{plain + "_003"}, plain + "_004", 0},
      {{plain, plain + "_009", plain + "_002"}, plain + "_010", 0},
      {{plain + "_000", plain + "-005", "20260101T000001Z-dddddddd"}, plain, 0},
      {{plain + "_998"}, plain + "_999", 0},
      {{plain + "_999"}, "20260101T000001Z-dddddddd", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    (void)os::remove_tree(w::snapshots_dir(ws_));
    // These directories have no manifest, like staging that was never committed, yet they still
    // take up their numbers.
    for (const std::string& name : c.present) ASSERT_TRUE(os::create_dirs(w::snapshot_dir(ws_, name)).ok());
    HeldClock clock;
    auto b = w::SnapshotBuilder::begin(ws_, std::string(64, 'd'), clock.hooks());
    ASSERT_TRUE(b.ok()) << b.error().text();
    EXPECT_EQ(b->snapshot_id(), c.expected);
    EXPECT_EQ(clock.sleeps.size(), c.sleeps);
    if (!clock.sleeps.empty()) {
      // The clock stands at 0.4 s, so 600 ms remain of the second, and one more millisecond puts
      // it clearly inside the next.
      EXPECT_EQ(clock.sleeps[0], std::chrono::milliseconds(601));
    }
    for (const std::string& name : c.present) {
      EXPECT_TRUE(os::is_directory(w::snapshot_dir(ws_, name))) << name;
      // `begin` must not have adopted or written into a directory that was there before.
      EXPECT_FALSE(os::exists(w::snapshot_dir(ws_, name) + "/manifest.vx")) << name;
    }
  }
}

TEST_F(WriterStaging, CorruptPointerGivesNoParentAndUncommittedBuilderLeavesItsDirectory) {
  put(w::current_pointer_path(ws_), "garbage");
  std::string dir;
  {
    // An unreadable pointer does not stop a new snapshot; it only leaves it without a parent.
    auto b = w::SnapshotBuilder::begin(ws_, "ff");
    ASSERT_TRUE(b.ok());
    EXPECT_FALSE(b->parent_snapshot_id().has_value());
    // The path is kept because the builder is destroyed at the end of this block, and the check
    // afterwards is that its directory outlives it.
    dir = b->snapshot_dir();
  }
  EXPECT_TRUE(os::is_directory(dir));
}

}  // namespace
