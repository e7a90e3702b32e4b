// The staleness check over fixture workspaces with manifests written here, its warning line and
// its JSON form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>

#include "base/hash.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/staleness.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::staleness {
namespace {

using Strings = std::vector<std::string>;
using vellix::testing::TempDir;

// Runs the staleness check on real files in a temporary workspace and compares its lists of
// modified, deleted and unrepresented paths with what the test did to the files. Slices collect in
// an in-memory manifest and reach the disk only through store(), so a test writes files, records
// them, stores, changes something and then checks. Several tests damage the cache files or
// manipulate file times and inodes, because recorded state may save work but must not change an
// answer. The remaining tests cover the fingerprints below the check, the extension rule, the
// warning line and the JSON form.
class StalenessCheck : public ::testing::Test {
 protected:
  // Declared before ws, which is initialized from it. The workspace sits one level below, so a
  // test can place files outside the workspace that are still removed with the temporary
  // directory.
  TempDir base;
  std::string ws = base / "ws";
  incremental_manifest::IncrementalManifest manifest;

  void SetUp() override {
    ASSERT_TRUE(os::create_dir(ws).ok());
    manifest.schema_version = 1;
  }

  // Replaces the file rather than changing it, so a rewrite yields a new inode; overwrite_in_place
  // is the counterpart that keeps it.
  void write(std::string_view rel, std::string_view content) {
    ASSERT_TRUE(os::write_atomic(ws + "/" + std::string(rel), content, {.create_parents = true}).ok());
  }
  // A slice recording the file's current bytes (or "missing" when it cannot be read now).
  void record(std::string path) {
    // The read is limited to 1 MiB. The test with a 3 MiB file computes the fingerprint itself and
    // uses record_as.
    auto bytes = os::read_file(ws + "/" + path, 1 << 20);
    record_as(std::move(path), bytes ? hash::fnv1a64_hex(*bytes) : "missing");
  }
  // Does not look at the disk, so a slice can name a path outside the workspace or carry a
  // fingerprint that matches nothing.
  void record_as(std::string path, std::string fingerprint) {
    incremental_manifest::IncrementalSlice s;
    s.path = std::move(path);
    s.fingerprint = std::move(fingerprint);
    manifest.slices.push_back(std::move(s));
  }
  // Writes the slices gathered so far; one recorded later is not seen by a check until the
  // manifest is stored again.
  void store() { ASSERT_TRUE(incremental_manifest::write_manifest(ws, manifest).ok()); }
  Staleness check(std::size_t max_items = 20) { return check_staleness(ws, max_items); }
};

TEST_F(StalenessCheck, WithoutManifestNothingIsStaleButThePointerIsReported) {
  write("src/lib.rs", "fn a() {}");
  // Without a manifest there is nothing to compare with, so even an uncovered source file is not
  // reported.
  Staleness s = check();
  EXPECT_FALSE(s.is_stale);
  EXPECT_EQ(s.snapshot_id, std::nullopt);
  EXPECT_EQ(s.unrepresented.total, 0u);
  EXPECT_EQ(s.recommended_command, "vellix --workspace . rebuild");

  // The snapshot id comes from the current pointer and is reported without a manifest too.
  ASSERT_TRUE(platform::writer::write_current_pointer(ws, "20260101T000000Z-abcdef01").ok());
  s = check();
  EXPECT_FALSE(s.is_stale);
  EXPECT_EQ(s.snapshot_id, "20260101T000000Z-abcdef01");
  EXPECT_EQ(s.modified.total + s.deleted.total + s.unrepresented.total, 0u);
  std::ostringstream err;
  // A result that is not stale prints nothing, even when quiet is false.
  print_stale_warning(s, false, err);
  EXPECT_EQ(err.str(), "");
}

TEST_F(StalenessCheck, AManifestWithoutSlicesLeavesEverySourceUnrepresented) {
  write("src/lib.rs", "fn a() {}");
  write("docs/guide.md", "# Guide");
  write("web/app.tsx", "x");
  // An empty manifest differs from none at all: it exists and covers nothing, so each source
  // counts as unrepresented.
  store();
  const Staleness s = check();
  EXPECT_TRUE(s.is_stale);
  EXPECT_EQ(s.unrepresented.items, (Strings{"docs/guide.md", "src/lib.rs", "web/app.tsx"}));
  EXPECT_EQ(s.unrepresented.total, 3u);
}

TEST_F(StalenessCheck, OnlyChangedBytesCountAndMissingSinceTheBuildIsNoChange) {
  write("src/edited.rs", "fn a() {}");
  write("src/touched.rs", "fn b() {}");
  write("src/deleted.rs", "fn c() {}");
  write("src/same.rs", "fn d() {}");
  for (const char* p : {"src/edited.rs", "src/touched.rs", "src/deleted.rs", "src/same.rs"}) record(p);
  record("src/never.rs");  // unreadable when the manifest was built, and still
  // Recorded as "missing" like the one before, but this file is created after the manifest is
  // stored. Its real hash then differs from "missing", which makes it modified.
  record("src/appeared.rs");
  store();
  write("src/edited.rs", "fn a() { changed }");
  write("src/touched.rs", "fn b() {}");  // new file, new mtime, same bytes
  ASSERT_TRUE(os::remove_file(ws + "/src/deleted.rs").ok());
  write("src/appeared.rs", "fn e() {}");

  const Staleness s = check();
  EXPECT_TRUE(s.is_stale);
  // never.rs was missing at the build and still is, so it appears in neither list.
  EXPECT_EQ(s.modified.items, (Strings{"src/appeared.rs", "src/edited.rs"}));
  EXPECT_EQ(s.deleted.items, (Strings{"src/deleted.rs"}));
  EXPECT_EQ(s.unrepresented.total, 0u);
}

TEST_F(StalenessCheck, WhichWalkedFilesCountAsUnrepresentedSources) {
  write("src/lib.rs", "fn a() {}");
  // The one covered file; whatever the check reports below comes from the walk over the files
  // added after the manifest.
  record("src/lib.rs");
  store();
  // The extension is matched without regard to case.
  write("src/new.RS", "x");
  // A name without a dot is compared as a whole, so a file called "go" counts as a source.
  write("go", "x");
  write("B.rs", "x");
  write("a.rs", "x");
  write(".hidden/tool.py", "x");
  write("Makefile", "all:");
  write("notes.txt", "x");
  write("vellix.toml", "");
  write("docs/notes.d/readme", "x");
  write("src/lib.rsx", "x");
  write("bad\xff.rs", "x");
  // Takes build/gen.rs out of the walk, although its extension is that of a source.
  write(".gitignore", "build/\n");
  write("build/gen.rs", "x");
  write(".vellix/stray.rs", "x");
  // The link's target is a covered source, yet the link itself must not show up as a second file.
  // The FIFO below must not show up either, and opening it could block.
  ASSERT_EQ(symlink("lib.rs", (ws + "/src/link.rs").c_str()), 0);
  ASSERT_EQ(mkfifo((ws + "/src/pipe.rs").c_str(), 0600), 0);

  const Staleness s = check();
  // bad\xff.rs: no rebuild reads a file whose name is not UTF-8.
  EXPECT_EQ(s.unrepresented.items, (Strings{".hidden/tool.py", "B.rs", "a.rs", "go", "src/new.RS"}));
  EXPECT_TRUE(s.modified.items.empty());
  EXPECT_TRUE(s.deleted.items.empty());
}

// Sets the modification time of a workspace file `seconds_ago` seconds into the past.
void age(const std::string& path, int seconds_ago) {
  // The order utimensat expects: access time first, then modification time.
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  // Setting times moves the status change time to the present, and no call here can put that back.
  // The zero flag follows symbolic links, so the target of a link would be changed.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(StalenessCheck, FilesAreReadOnlyWhenTheirStatusChanged) {
  const std::string cache = ws + "/.vellix/cache/file-stats.bin";
  write("src/a.rs", "fn a() {}");
  write("src/b.rs", "fn b() {}");
  // An hour is far beyond the two seconds in which a file counts as recent, so its status may be
  // recorded.
  age(ws + "/src/a.rs", 3600);
  age(ws + "/src/b.rs", 3600);
  record("src/a.rs");
  record("src/b.rs");
  store();
  // This first check also writes the cache file that the rest of the test damages.
  EXPECT_FALSE(check().is_stale);
  ASSERT_TRUE(os::is_regular_file(cache));

  // A cache that is damaged, foreign or not a file changes nothing.
  for (const char* garbage : {"", "VXFSTAT2", "VXFSTAT2\x01\0\0\0\0\0\0\0junk", "not a cache at all"}) {
    // Each round replaces whatever the previous check left at this path.
    ASSERT_TRUE(os::write_atomic(cache, garbage).ok());
    EXPECT_FALSE(check().is_stale);
  }
  ASSERT_TRUE(os::remove_file(cache).ok());
  ASSERT_TRUE(os::create_dir(cache).ok());
  EXPECT_FALSE(check().is_stale);
  // rmdir succeeds only on an empty directory, so this also shows that the check left the
  // directory in place and put nothing into it.
  ASSERT_EQ(::rmdir(cache.c_str()), 0);
  EXPECT_FALSE(check().is_stale);

  // Touching is no change; an edit is found even when it keeps the size.
  age(ws + "/src/a.rs", 0);
  // The modification time moved but the bytes did not; a status that no longer matches leads to a
  // read, not to a verdict.
  EXPECT_FALSE(check().is_stale);
  // Nine bytes, as before, so the size alone cannot reveal the edit.
  write("src/a.rs", "fn z() {}");
  Staleness s = check();
  EXPECT_EQ(s.modified.items, (Strings{"src/a.rs"}));
  write("src/a.rs", "fn a() {}");
  EXPECT_FALSE(check().is_stale);

  // A rewrite that restores size and modification time is still found: the file is a new inode.
  ASSERT_TRUE(os::is_regular_file(cache));
  age(ws + "/src/b.rs", 3600);
  // Lets the check record the status of b.rs as it is now, before the file is replaced.
  EXPECT_FALSE(check().is_stale);
  write("src/b.rs", "fn y() {}");
  age(ws + "/src/b.rs", 3600);
  s = check();
  EXPECT_EQ(s.modified.items, (Strings{"src/b.rs"}));
}

// Sets the times of the workspace and of everything below it `seconds_ago` seconds into the past,
// so that what the check finds is settled enough to be recorded.
void age_tree(const std::string& root, int seconds_ago) {
  namespace fs = std::filesystem;
  // Links are skipped because age() would follow them and change the target, or fail if there is
  // none.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
    if (!e.is_symlink()) age(e.path().string(), seconds_ago);
  // The iterator does not visit the root itself, so it is aged separately.
  age(root, seconds_ago);
}

// Rewrites a file's bytes without replacing it: the same inode, and its directory unchanged.
void overwrite_in_place(const std::string& path, std::string_view content) {
  // Without O_CREAT the file must already exist. Truncating it keeps the inode and leaves the
  // directory entry untouched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  // A short write counts as a failure, since the test would otherwise go on with the wrong
  // content.
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

// A file modified within the last two seconds is read for its fingerprint, and its status is not
// kept to vouch for it: it is read again next time, so that a second write in the same clock tick
// is found. A settled file's status vouches for it until any part of that status moves.
TEST_F(StalenessCheck, ARecentFileIsVouchedForByItsBytesOnly) {
  struct Case {
    const char* name;
    int age_seconds;                    // of a.rs before the first fingerprint
    bool vouched;                       // whether its status stands for its fingerprint then
    // A plain function pointer, so the lambdas cannot capture and receive the path as their
    // argument.
    void (*after)(const std::string&);  // done to a.rs before the second fingerprint
    // Restoring the times hides the change from a comparison of size and modification time alone.
    bool times_back = true;             // its times then put back as they were
  };
  // The replacement "fn z() {}" has the same nine bytes as the original. Only the last case
  // changes the size, and it leaves the new times as they are.
  const Case cases[] = {
      {"settled, unchanged", 3600, true, [](const std::string&) {}},
      {"settled, rewritten in place to the same size, times put back", 3600, true,
       [](const std::string& path) { overwrite_in_place(path, "fn z() {}"); }},
      {"recent, unchanged", 0, false, [](const std::string&) {}},
      {"recent, touched", 0, false, [](const std::string& path) { age(path, 0); }},
      {"recent, rewritten in place to the same size, times put back", 0, false,
       [](const std::string& path) { overwrite_in_place(path, "fn z() {}"); }},
      {"recent, rewritten to another size", 0, false,
       [](const std::string& path) { ASSERT_TRUE(os::write_atomic(path, "fn longer() {}").ok()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string root = t.path();
    const std::string path = root + "/a.rs";
    ASSERT_TRUE(os::write_atomic(path, "fn a() {}").ok());
    age(path, c.age_seconds);
    const std::vector<std::string_view> paths = {"a.rs"};
    // Compares everything a fingerprint carries: whether the file was read, its hash and its byte
    // count. The size checks come first, so an empty result is never indexed.
    auto same = [](const std::vector<incremental_manifest::FileContent>& a,
                   const std::vector<incremental_manifest::FileContent>& b) {
      return a.size() == 1 && b.size() == 1 && a[0].read == b[0].read && a[0].hash == b[0].hash &&
             a[0].bytes == b[0].bytes;
    };
    std::vector<std::optional<os::FileInfo>> vouched;
    auto first = fingerprint_files_stat_first(root, paths, 1, &vouched);
    // fingerprint_files is the reference here: whatever the status-first variant decides to skip,
    // its answer must equal this one.
    EXPECT_TRUE(same(first, incremental_manifest::fingerprint_files(root, paths, 1)));
    ASSERT_EQ(vouched.size(), 1u);
    // An age of 3600 seconds lets the status stand for the content; an age of 0 does not, even
    // though the fingerprint itself is correct.
    EXPECT_EQ(vouched[0].has_value(), c.vouched);

    struct stat before {};
    // Taken before the change, since the times to put back are lost once the file is rewritten.
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    c.after(path);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (c.times_back) {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The same vector goes into both calls, so it still holds the entries of the first call when
    // the second begins.
    auto second = fingerprint_files_stat_first(root, paths, 1, &vouched);
    EXPECT_TRUE(same(second, incremental_manifest::fingerprint_files(root, paths, 1)));
  }
}

// A rewrite in place that keeps the size and puts the modification time back to the nanosecond
// (as an archive extraction does) is still an edit: the status change time moved.
TEST_F(StalenessCheck, ARewriteInPlaceThatRestoresItsTimesIsFound) {
  write("src/a.rs", "fn a() {}");
  age(ws + "/src/a.rs", 3600);
  record("src/a.rs");
  store();
  EXPECT_FALSE(check().is_stale);
  // Makes sure that a recorded status really exists; without it the check would have to read the
  // file anyway and the test would prove nothing.
  ASSERT_TRUE(os::is_regular_file(ws + "/.vellix/cache/file-stats.bin"));
  struct stat before {};
  ASSERT_EQ(::stat((ws + "/src/a.rs").c_str(), &before), 0);
  overwrite_in_place(ws + "/src/a.rs", "fn z() {}");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Inode, size and modification time now equal the recorded ones, so only the status change time
  // is left to show the edit.
  ASSERT_EQ(::utimensat(AT_FDCWD, (ws + "/src/a.rs").c_str(), times, 0), 0);
  EXPECT_EQ(check().modified.items, (Strings{"src/a.rs"}));
}

// After a check has recorded its slice list and its walk, every change below gives the answer a
// check without any record gives, and the one expected.
TEST_F(StalenessCheck, RecordedSlicesAndWalkAnswerAsAFreshCheck) {
  const std::string walk_state = ws + "/.vellix/cache/walk-state.bin";
  const std::string slice_list = ws + "/.vellix/cache/manifest-slices.bin";
  const std::string verdict = ws + "/.vellix/cache/slice-verdict.bin";
  // Cuts the last nine bytes off a record, which must be at least that long for the cut to shorten
  // it.
  const auto cut_short = [](const std::string& f) {
    const std::string bytes = os::read_file(f, 1 << 20).value();
    ASSERT_TRUE(os::write_atomic(f, bytes.substr(0, bytes.size() - 9)).ok());
  };
  // Here the changes are std::function objects because they capture the fixture, its manifest and
  // the record paths.
  struct Case {
    const char* name;
    std::function<void()> change;
    Strings modified, deleted, unrepresented;
  };
  // extra/x.rs never gets a slice, so each workspace starts out stale with one unrepresented file.
  // That gives the recorded walk a result that can be lost or kept.
  const Strings baseline{"extra/x.rs"};
  const Case cases[] = {
      {"nothing changed", [] {}, {}, {}, baseline},
      {"a slice touched", [&] { age(ws + "/src/a.rs", 0); }, {}, {}, baseline},
      {"an edit that keeps the size",
       [&] { overwrite_in_place(ws + "/src/a.rs", "fn q() {}"); },
       {"src/a.rs"},
       {},
       baseline},
      {"an edit in place that puts the times back",
       [&] {
         // The times must be read before the overwrite, which moves them.
         struct stat was {};
         ASSERT_EQ(::stat((ws + "/src/b.rs").c_str(), &was), 0);
         overwrite_in_place(ws + "/src/b.rs", "fn q() {}");
         const struct timespec times[2] = {was.st_atim, was.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (ws + "/src/b.rs").c_str(), times, 0), 0);
       },
       {"src/b.rs"},
       {},
       baseline},
      {"a slice replaced by a directory",
       [&] { ASSERT_TRUE(os::remove_file(ws + "/src/a.rs").ok() && os::create_dir(ws + "/src/a.rs").ok()); },
       {},
       {"src/a.rs"},
       baseline},
      {"a new source file", [&] { write("src/new.rs", "x"); }, {}, {}, {"extra/x.rs", "src/new.rs"}},
      {"a new file in a new directory deep down",
       [&] { write("src/deep/more/n.rs", "x"); },
       {},
       {},
       {"extra/x.rs", "src/deep/more/n.rs"}},
      {"a slice removed", [&] { ASSERT_TRUE(os::remove_file(ws + "/src/b.rs").ok()); }, {}, {"src/b.rs"}, baseline},
      {"a slice renamed",
       [&] { ASSERT_EQ(::rename((ws + "/src/a.rs").c_str(), (ws + "/src/z.rs").c_str()), 0); },
       {},
       {"src/a.rs"},
       {"extra/x.rs", "src/z.rs"}},
      {"the ignore file edited in place",
       [&] { overwrite_in_place(ws + "/.gitignore", "build/\nextra/\n"); },
       {},
       {},
       {}},
      {"the ignore file removed",
       [&] { ASSERT_TRUE(os::remove_file(ws + "/.gitignore").ok()); },
       {},
       {},
       {"build/gen.rs", "extra/x.rs"}},
      {"another ignore file added", [&] { write(".vellixignore", "extra/\n"); }, {}, {}, {}},
      {"a directory replaced by a link",
       [&] {
         std::filesystem::remove_all(ws + "/src/deep");
         // The target is relative to src/, so src/deep now leads to extra/, which has no c.rs: the
         // slice is deleted. x.rs is not reported again as src/deep/x.rs, since the walk does not
         // follow the link.
         ASSERT_EQ(::symlink("../extra", (ws + "/src/deep").c_str()), 0);
       },
       {},
       {"src/deep/c.rs"},
       baseline},
      {"a new manifest",
       [&] {
         // Slice 0 is src/a.rs, the first one recorded below. The file stays the same and only the
         // manifest changes, so a slice list recorded from the old manifest must not be used.
         manifest.slices[0].fingerprint = "0123456789abcdef";
         store();
       },
       {"src/a.rs"},
       {},
       baseline},
      {"the recorded walk damaged",
       [&] { ASSERT_TRUE(os::write_atomic(walk_state, "VXWALKS2 broken").ok()); },
       {},
       {},
       baseline},
      {"the recorded slice list cut short", [&] { cut_short(slice_list); }, {}, {}, baseline},
      {"the settled outcome cut short, and an edit",
       [&] {
         // The damage is paired with an edit, so that a broken record accepted as valid would show
         // up as a missing change.
         cut_short(verdict);
         overwrite_in_place(ws + "/src/a.rs", "fn q() {}");
       },
       {"src/a.rs"},
       {},
       baseline},
      {"the settled outcome with a status byte flipped, and an edit",
       [&] {
         std::string bytes = os::read_file(verdict, 1 << 20).value();
         // Flips a single bit in the middle and keeps the length, so a length check alone cannot
         // notice it.
         bytes[bytes.size() / 2] ^= 0x01;
         ASSERT_TRUE(os::write_atomic(verdict, bytes).ok());
         write("src/deep/c.rs", "fn c() {}");
       },
       {"src/deep/c.rs"},
       {},
       baseline},
      {"directories in place of the records",
       [&] {
         // All three paths are occupied by directories, so the check can neither read its records
         // nor replace them with files, and must still answer correctly.
         for (const std::string& f : {walk_state, slice_list, verdict})
           ASSERT_TRUE(os::remove_file(f).ok() && os::create_dir(f).ok());
       },
       {},
       {},
       baseline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a newly built workspace, so no change or record carries over to the next.
    std::filesystem::remove_all(ws);
    ASSERT_TRUE(os::create_dir(ws).ok());
    // The manifest belongs to the fixture and outlives the workspace, so without this the slices
    // would pile up and an altered fingerprint would remain.
    manifest.slices.clear();
    for (const char* p : {"src/a.rs", "src/b.rs", "src/deep/c.rs"}) write(p, "fn a() {}");
    write("extra/x.rs", "x");
    write(".gitignore", "build/\n");
    write("build/gen.rs", "x");
    for (const char* p : {"src/a.rs", "src/b.rs", "src/deep/c.rs"}) record(p);
    store();
    // Comes after the last write and before the first check, because recent files and directories
    // are not settled enough to be recorded.
    age_tree(ws, 3600);
    const Staleness before = check();
    ASSERT_EQ(before.unrepresented.items, baseline);
    // Without these three files the comparison below would be between two fresh checks.
    ASSERT_TRUE(os::is_regular_file(walk_state));
    ASSERT_TRUE(os::is_regular_file(slice_list));
    ASSERT_TRUE(os::is_regular_file(verdict));
    // The second check can answer from the records, and on an untouched workspace it must agree
    // with the first.
    ASSERT_EQ(check(), before);

    c.change();
    const Staleness recorded = check();
    EXPECT_EQ(recorded.modified.items, c.modified);
    EXPECT_EQ(recorded.deleted.items, c.deleted);
    EXPECT_EQ(recorded.unrepresented.items, c.unrepresented);
    // Removing the records forces a fresh check, which must give the same result as the one that
    // had them. The list comparisons above rule out that both are wrong in the same way.
    std::filesystem::remove_all(ws + "/.vellix/cache");
    EXPECT_EQ(check(), recorded);
  }
}

// A slice reached through a directory link inside the workspace is read as before.
TEST_F(StalenessCheck, ASliceBehindADirectoryLinkInsideIsReadThroughIt) {
  write("src/a.rs", "fn a() {}");
  ASSERT_EQ(::symlink("src", (ws + "/alias").c_str()), 0);
  record("alias/a.rs");
  store();
  age_tree(ws, 3600);
  // The first round works without records and the second with those the first one left.
  for (int round = 0; round < 2; ++round) {
    const Staleness s = check();
    EXPECT_TRUE(s.modified.items.empty());
    EXPECT_TRUE(s.deleted.items.empty());
  }
  overwrite_in_place(ws + "/src/a.rs", "fn b() {}");
  // The edit goes to src/a.rs, but it is reported under the path the slice was recorded with.
  EXPECT_EQ(check().modified.items, (Strings{"alias/a.rs"}));
}

// Only what a rebuild reads and would get something from can be unindexed; everything else would
// stay "unindexed" after any number of rebuilds.
TEST_F(StalenessCheck, WhatNoRebuildTakesIsNeverUnindexed) {
  // With an empty manifest, each file the check considers indexable shows up as unrepresented.
  store();
  struct Case {
    const char* path;
    std::string_view content;
    bool unindexed;
  };
  // The list pairs accepted paths with near misses: docs/guide.md counts but docs/Guide.MD does
  // not, so Markdown, unlike source files, needs its extension in lower case.
  const Case cases[] = {
      {"README.md", "# Readme", true},
      {"docs/guide.md", "# Guide", true},
      {"design/sub/d.md", "# D", true},
      {"src/new.RS", "fn a() {}", true},
      {"coverage/top.rs", "fn a() {}", true},  // only a nested coverage/ is a report directory
      {"CONTRIBUTING.md", "# How", false},     // Markdown outside README.md, docs/ and design/
      {"crates/app/README.md", "# App", false},
      {"notes/n.md", "# N", false},
      {"docs/Guide.MD", "# Upper", false},
      {"docs/adr-index.md", "# Generated", false},
      {"docs/feature-index.md", "# Generated", false},
      {"docs/bad.md", "# bad \xff", false},  // not UTF-8: no reader takes it
      {"docs/empty.md", "", false},
      {"src/empty.rs", "", false},
      {"target/debug/build.rs", "fn a() {}", false},
      {"crates/x/target/gen.rs", "fn a() {}", false},
      {"tests/coverage/c.rs", "fn a() {}", false},
      {"web/node_modules/m.js", "x", false},
      {"web/dist/bundle.js", "x", false},
  };
  Strings expected;
  // All files share one workspace and are checked once. The default limit of 20 items applies, so
  // the expected list must not grow beyond it.
  for (const Case& c : cases) {
    write(c.path, c.content);
    if (c.unindexed) expected.push_back(c.path);
  }
  // The check returns its items in byte order, which is also how std::string compares, so upper
  // case comes before lower case.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(check().unrepresented.items, expected);
}

TEST(StalenessSourcePath, ExtensionOfTheWholePath) {
  // The extension is whatever follows the last dot of the whole path, or the entire path if it has
  // no dot. "docs/notes.d/readme" therefore yields "d/readme" and is no source, while "c" and "go"
  // are; case is ignored.
  const std::pair<const char*, bool> cases[] = {
      {"src/a.rs", true},
      {"A.JAVA", true},
      {"c", true},
      {"x/y.Hxx", true},
      {"lib.mjs", true},
      {"go", true},
      {"docs/notes.d/readme", false},
      {"a.javas", false},
      {"Makefile", false},
      {"a.", false},
      {"notes.txt", false},
      {"dir.rs/file", false},
  };
  for (const auto& [path, source] : cases) EXPECT_EQ(is_source_path(path), source) << path;
}

TEST_F(StalenessCheck, ItemsAreCappedByteSortedWithTheFullTotal) {
  write("b.rs", "x");
  write("B.rs", "x");
  write("a.rs", "x");
  store();
  Staleness s = check(0);
  EXPECT_EQ(s.unrepresented.total, 3u);
  // A limit of 0 still returns one item, and the total keeps counting all three.
  EXPECT_EQ(s.unrepresented.items, (Strings{"B.rs"}));
  s = check(2);
  // Upper case sorts first in byte order, so "B.rs" comes before "a.rs", and the limit cuts off
  // "b.rs".
  EXPECT_EQ(s.unrepresented.items, (Strings{"B.rs", "a.rs"}));
  std::ostringstream err;
  // The warning prints the totals, so it says 3 although the result carries a single item.
  print_stale_warning(check(0), false, err);
  EXPECT_EQ(err.str(),
            "warning: vellix data may be stale: 0 modified, 0 deleted, 3 unindexed file(s); run "
            "`vellix --workspace . rebuild`.\n");
  std::ostringstream quiet;
  // The result is just as stale as above; only the quiet flag suppresses the line.
  print_stale_warning(check(0), true, quiet);
  EXPECT_EQ(quiet.str(), "");
}

// The manifest is workspace data: slice paths may not reach outside the root, and a slice that
// names a FIFO must not block the check.
TEST_F(StalenessCheck, HostileSlicePathsAreDeletedWithoutBeingRead) {
  base.write("outside.rs", "secret");
  // The slices that lead outside carry the correct fingerprint of the outside file. If the check
  // followed one of these paths it would find matching bytes and report nothing, so "deleted"
  // shows that the path was refused.
  const std::string fp = hash::fnv1a64_hex("secret");
  record_as("../outside.rs", fp);
  record_as(base / "outside.rs", fp);
  ASSERT_EQ(symlink((base / "outside.rs").c_str(), (ws + "/escape.rs").c_str()), 0);
  record_as("escape.rs", fp);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(mkfifo((ws + "/pipe.rs").c_str(), 0600), 0);
  record_as("pipe.rs", "0000000000000000");
  ASSERT_TRUE(os::create_dirs(ws + "/dir.rs").ok());
  record_as("dir.rs", "0000000000000000");
  store();
  const Staleness s = check();
  // The order is by bytes again: "." sorts before "/", which puts the relative path ahead of the
  // absolute one, and both before the letters.
  EXPECT_EQ(s.deleted.items, (Strings{"../outside.rs", base / "outside.rs", "dir.rs", "escape.rs", "pipe.rs"}));
  EXPECT_TRUE(s.modified.items.empty());
}

TEST_F(StalenessCheck, AFileLargerThanTheReadBufferIsHashedWhole) {
  std::string big(3u << 20, 'a');
  // Only the last byte differs from the rest, so a hash that stopped after the first buffer would
  // not match.
  big.back() = 'b';
  write("big.rs", big);
  record_as("big.rs", hash::fnv1a64_hex(big));
  store();
  EXPECT_FALSE(check().is_stale);
  // Changes one byte 1.5 MiB into the file and keeps the size, so the difference lies neither at
  // the start nor at the end.
  big[big.size() / 2] = 'c';
  write("big.rs", big);
  EXPECT_EQ(check().modified.items, (Strings{"big.rs"}));
}

TEST_F(StalenessCheck, TheResultIsTheSameForAnyWorkerCount) {
  for (int i = 0; i < 40; ++i) {
    write("src/f" + std::to_string(i) + ".rs", std::to_string(i));
    record("src/f" + std::to_string(i) + ".rs");
  }
  store();
  // Steps through 0, 3, 6 up to 39, which is 14 of the 40 files.
  for (int i = 0; i < 40; i += 3) write("src/f" + std::to_string(i) + ".rs", "changed");
  // The limit of 100 is above the 14 changes, so the comparison covers complete lists and not just
  // their first entries.
  const Staleness one = check_staleness(ws, 100, 1);
  EXPECT_EQ(one.modified.total, 14u);
  EXPECT_EQ(check_staleness(ws, 100, 8), one);
}

TEST(StalenessJson, SnapshotIdIsLeftOutWhenAbsent) {
  Staleness s;
  s.is_stale = true;
  // The total may exceed the number of items, as it does when the limit has cut the list.
  s.modified = {2, {"a.rs"}};
  EXPECT_EQ(write_staleness_json(s),
            "{\n"
            "  \"is_stale\": true,\n"
            "  \"modified\": {\n"
            "    \"total\": 2,\n"
            "    \"items\": [\n"
            "      \"a.rs\"\n"
            "    ]\n"
            "  },\n"
            "  \"deleted\": {\n"
            "    \"total\": 0,\n"
            "    \"items\": []\n"
            "  },\n"
            "  \"unrepresented\": {\n"
            "    \"total\": 0,\n"
            "    \"items\": []\n"
            "  },\n"
            "  \"recommended_command\": \"vellix --workspace . rebuild\"\n"
            "}");
  s.snapshot_id = "snap";
  // The first 40 characters end just inside the next key, which is enough to show that the id
  // stands between is_stale and modified.
  EXPECT_EQ(json::to_compact(staleness_to_json_value(s)).substr(0, 40),
            "{\"is_stale\":true,\"snapshot_id\":\"snap\",\"m");
}

}  // namespace
}  // namespace vellix::staleness
