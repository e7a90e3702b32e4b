#include "base/os/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vellix::os {
namespace {

using ::testing::ElementsAre;
using vellix::testing::TempDir;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  auto entries = list_dir(dir);
  EXPECT_TRUE(entries.ok());
  if (entries)
    for (const auto& e : *entries) out.push_back(e.name);
  return out;
}

TEST(OsReadFile, RegularFilesOnlyAndBounded) {
  TempDir t;
  t.write("ten.txt", "0123456789");
  ASSERT_EQ(::mkfifo((t / "pipe.rs").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("ten.txt", (t / "link.txt").c_str()), 0);
  ASSERT_EQ(::mkdir((t / "dir").c_str(), 0755), 0);

  struct Case {
    const char* name;
    std::size_t cap;
    bool follow;
    std::optional<std::string> content;
    Error::Kind kind;
  } cases[] = {
      {"ten.txt", 10, true, "0123456789", {}},
      {"ten.txt", 9, true, std::nullopt, Error::Kind::TooLarge},
      {"pipe.rs", 100, true, std::nullopt, Error::Kind::NotRegular},  // must not block
      {"dir", 100, true, std::nullopt, Error::Kind::NotRegular},
      {"link.txt", 100, true, "0123456789", {}},
      {"link.txt", 100, false, std::nullopt, Error::Kind::NotRegular},
      {"missing", 100, true, std::nullopt, Error::Kind::Os},
  };
  for (const auto& c : cases) {
    auto r = read_file(t / c.name, c.cap, {.follow_symlinks = c.follow});
    if (c.content) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
      EXPECT_EQ(*r, *c.content);
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind, c.kind) << c.name;
    }
  }
  auto big = read_file(t / "ten.txt", 9);
  EXPECT_EQ(big.error().size, 10u);
  EXPECT_EQ(big.error().limit, 9u);
  EXPECT_EQ(big.error().message, "file is 10 bytes, above the 9 byte limit");
  EXPECT_TRUE(read_file(t / "missing", 1).error().not_found());
  EXPECT_EQ(read_file("/proc/self/status", 1).error().kind, Error::Kind::TooLarge);  // size 0 in stat
}

TEST(OsStat, LinksAreNotFollowedUnlessAsked) {
  TempDir t;
  t.write("f", "x");
  ASSERT_EQ(::symlink("f", (t / "l").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);
  EXPECT_TRUE(is_regular_file(t / "f"));
  EXPECT_FALSE(is_regular_file(t / "l"));
  EXPECT_TRUE(is_regular_file(t / "l", true));
  EXPECT_TRUE(is_symlink(t / "l"));
  EXPECT_TRUE(exists(t / "dangling"));
  EXPECT_FALSE(is_regular_file(t / "dangling", true));
  EXPECT_TRUE(is_directory(t.path()));
}

TEST(OsStat, DeviceAndInodeNameTheFileWhateverPathReachedIt) {
  TempDir t;
  t.write("f", "x");
  t.write("g", "x");
  ASSERT_EQ(::link((t / "f").c_str(), (t / "hard").c_str()), 0);
  ASSERT_EQ(::symlink("f", (t / "soft").c_str()), 0);
  auto f = stat(t / "f");
  ASSERT_TRUE(f.ok());
  EXPECT_NE(f->inode, 0u);
  for (const auto& [rel, follow] : {std::pair{"hard", false}, std::pair{"soft", true}}) {
    SCOPED_TRACE(rel);
    auto other = stat(t / rel, follow);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->device, f->device);
    EXPECT_EQ(other->inode, f->inode);
  }
  auto g = stat(t / "g");
  ASSERT_TRUE(g.ok());
  EXPECT_NE(g->inode, f->inode);
  // Without following, the link is a file of its own.
  EXPECT_NE(stat(t / "soft")->inode, f->inode);
}

TEST(OsCreateDir, CreatesOneLevelOnly) {
  TempDir t;
  ASSERT_TRUE(create_dir(t / "a").ok());
  EXPECT_TRUE(is_directory(t / "a"));
  auto again = create_dir(t / "a");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().already_exists());
  t.write("file", "");
  EXPECT_TRUE(create_dir(t / "file").error().already_exists());
  EXPECT_TRUE(create_dir(t / "missing/child").error().not_found());
}

TEST(OsWalk, SortedNonFollowingWithPruning) {
  TempDir outside;
  outside.write("secret.rs", "x");
  TempDir t;
  t.write("b.rs", "");
  t.write("a/x.rs", "");
  t.write("a/sub/y.rs", "");
  t.write("B.rs", "");
  t.write("\xC3\xA9.rs", "");
  t.write("skip/z.rs", "");
  ASSERT_EQ(::symlink(outside.path().c_str(), (t / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "fifo.rs").c_str(), 0644), 0);

  std::vector<std::string> seen;
  auto r = walk(t.path(), {.visit = [&](const WalkEntry& e) {
                  const char* k = e.kind == FileKind::File      ? "f"
                                  : e.kind == FileKind::Dir     ? "d"
                                  : e.kind == FileKind::Symlink ? "l"
                                                                : "o";
                  seen.push_back(std::string(k) + ":" + e.rel + "@" + std::to_string(e.depth));
                  EXPECT_EQ(e.path, t / e.rel);
                  EXPECT_EQ(e.rel.substr(e.rel.size() - e.name.size()), e.name);
                  return e.rel == "skip" ? WalkAction::Skip : WalkAction::Continue;
                }});
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(seen, ElementsAre("f:B.rs@1", "d:a@1", "d:a/sub@2", "f:a/sub/y.rs@3", "f:a/x.rs@2", "f:b.rs@1",
                                "o:fifo.rs@1", "l:link@1", "d:skip@1", "f:\xC3\xA9.rs@1"));

  std::vector<std::string> until_stop;
  ASSERT_TRUE(walk(t.path(), {.visit =
                                  [&](const WalkEntry& e) {
                                    until_stop.push_back(e.rel);
                                    return e.rel == "a/sub" ? WalkAction::Stop : WalkAction::Continue;
                                  }})
                  .ok());
  EXPECT_THAT(until_stop, ElementsAre("B.rs", "a", "a/sub"));

  std::vector<std::string> shallow;
  ASSERT_TRUE(walk(t.path(), {.visit =
                                  [&](const WalkEntry& e) {
                                    shallow.push_back(e.rel);
                                    return WalkAction::Continue;
                                  },
                              .max_depth = 1})
                  .ok());
  EXPECT_EQ(shallow.size(), 7u);
  EXPECT_TRUE(walk(t / "missing", {}).error().not_found());
}

TEST(OsWalk, DirectorySwappedForALinkIsNotEntered) {
  TempDir outside;
  outside.write("secret.rs", "x");
  TempDir t;
  t.write("a/inner.rs", "");
  std::vector<std::string> seen, errors;
  auto r = walk(t.path(), {.visit =
                               [&](const WalkEntry& e) {
                                 seen.push_back(e.rel);
                                 if (e.rel == "a") {  // between listing and descending, "a" becomes a link
                                   EXPECT_TRUE(remove_tree(e.path).ok());
                                   EXPECT_EQ(::symlink(outside.path().c_str(), e.path.c_str()), 0);
                                 }
                                 return WalkAction::Continue;
                               },
                           .on_error =
                               [&](const WalkEntry& e, const Error& err) {
                                 errors.push_back(e.rel);
                                 EXPECT_EQ(err.kind, Error::Kind::Os);
                               }});
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(seen, ElementsAre("a"));
  EXPECT_THAT(errors, ElementsAre("a"));
}

TEST(OsAtomicWrite, ReplacesTargetAndLeavesNoTemporary) {
  TempDir t;
  ASSERT_TRUE(write_atomic(t / "out.json", "first").ok());
  ASSERT_TRUE(write_atomic(t / "out.json", "second").ok());
  EXPECT_EQ(*read_file(t / "out.json", 100), "second");
  EXPECT_THAT(names_in(t.path()), ElementsAre("out.json"));

  ASSERT_TRUE(write_atomic(t / "new/deep/file", "x", {.create_parents = true}).ok());
  EXPECT_EQ(*read_file(t / "new/deep/file", 10), "x");
  EXPECT_TRUE(write_atomic(t / "absent/file", "x").error().not_found());
}

TEST(OsAtomicWrite, EveryFailureRemovesTheTemporary) {
  TempDir t;
  t.write("target", "old");
  // The temporary uses the caller's prefix and lives next to the target while being written.
  std::vector<std::string> during;
  auto failing = [&](const ByteSink& sink) -> Status<Error> {
    auto w = sink("partial");
    if (!w) return w;
    during = names_in(t.path());
    return Err(refusal(Error::Kind::Os, "injected failure"));
  };
  auto r = write_atomic_with(t / "target", failing, {.temp_prefix = "target.vxb-tmp"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "injected failure");
  ASSERT_EQ(during.size(), 2u);
  EXPECT_THAT(during[1], ::testing::StartsWith("target.vxb-tmp."));
  EXPECT_EQ(*read_file(t / "target", 100), "old");
  EXPECT_THAT(names_in(t.path()), ElementsAre("target"));

  // A rename that fails (the target is a non-empty directory) removes the temporary too.
  t.write("busy/inner", "");
  auto rn = write_atomic(t / "busy", "content");
  ASSERT_FALSE(rn.ok());
  EXPECT_EQ(rn.error().kind, Error::Kind::Os);
  EXPECT_THAT(names_in(t.path()), ElementsAre("busy", "target"));
}

TEST(OsAtomicWrite, TemporaryNamesFollowTheChosenScheme) {
  struct Case {
    const char* label;
    AtomicWriteOptions options;
    const char* temp_pattern;
  } cases[] = {
      {"default", {}, "^\\.target\\.tmp\\.[0-9a-f]{16}$"},
      {"name in the prefix", {.temp_prefix = "{name}.vxb-tmp"}, "^target\\.vxb-tmp\\.[0-9a-f]{16}$"},
      {"letters and digits", {.temp_prefix = ".tmp", .temp_naming = TempNaming::RandomAlnum}, "^\\.tmp[A-Za-z0-9]{6}$"},
      {"fixed", {.temp_prefix = "{name}.tmp", .temp_naming = TempNaming::Fixed}, "^target\\.tmp$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir t;
    t.write("target", "old");
    std::vector<std::string> during;
    auto produce = [&](const ByteSink& sink) {
      during = names_in(t.path());
      return sink("new");
    };
    ASSERT_TRUE(write_atomic_with(t / "target", produce, c.options).ok());
    ASSERT_EQ(during.size(), 2u);
    const std::string& temp = during[0] == "target" ? during[1] : during[0];
    EXPECT_THAT(temp, ::testing::MatchesRegex(c.temp_pattern));
    EXPECT_EQ(*read_file(t / "target", 100), "new");
    EXPECT_THAT(names_in(t.path()), ElementsAre("target"));
  }
}

TEST(OsAtomicWrite, FixedTemporaryNameTruncatesALeftover) {
  TempDir t;
  t.write("target.tmp", "a longer leftover of a crashed writer");
  ASSERT_TRUE(write_atomic(t / "target", "new", {.temp_prefix = "{name}.tmp", .temp_naming = TempNaming::Fixed}).ok());
  EXPECT_EQ(*read_file(t / "target", 100), "new");
  EXPECT_THAT(names_in(t.path()), ElementsAre("target"));
}

TEST(OsAtomicWrite, ErrorsNameTheTemporaryOnlyWhenAskedAndOnlyBeforeTheRename) {
  auto failing = [](const ByteSink& sink) -> Status<Error> {
    if (auto w = sink("partial"); !w) return w;
    return Err(refusal(Error::Kind::Os, "injected failure"));
  };
  auto ok = [](const ByteSink& sink) { return sink("content"); };
  for (bool named : {false, true}) {
    SCOPED_TRACE(named);
    TempDir t;
    const AtomicWriteOptions options{.temp_prefix = ".tmp", .temp_path_in_errors = named};
    auto w = write_atomic_with(t / "target", failing, options);
    ASSERT_FALSE(w.ok());
    if (named) {
      EXPECT_THAT(w.error().message,
                  ::testing::MatchesRegex("^injected failure at path \"" + t.path() + "/\\.tmp\\.[0-9a-f]{16}\"$"));
    } else {
      EXPECT_EQ(w.error().message, "injected failure");
    }
    // A refused rename (the target is a non-empty directory) keeps the system's own text.
    t.write("busy/inner", "");
    auto rn = write_atomic_with(t / "busy", ok, options);
    ASSERT_FALSE(rn.ok());
    EXPECT_EQ(rn.error().message, os_error(rn.error().code).message);
    EXPECT_THAT(names_in(t.path()), ElementsAre("busy"));
  }
}

TEST(OsAtomicWrite, RunningOutOfTemporaryNamesIsAlreadyExists) {
  TempDir t;
  auto r = write_atomic(t / "target", "x", {.temp_attempts = 0});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().already_exists());
  EXPECT_EQ(r.error().message, "too many temporary files exist");
  EXPECT_TRUE(names_in(t.path()).empty());
}

TEST(OsAtomicWrite, OnlyABusyOrDeniedRenameIsRetried) {
  struct Case {
    int code;
    int attempts;
    int expected_tries;
    std::vector<std::uint32_t> expected_waits;
  } cases[] = {
      {EBUSY, 4, 4, {10, 20, 40}},
      {ETXTBSY, 4, 4, {10, 20, 40}},
      {EACCES, 4, 4, {10, 20, 40}},
      {EPERM, 2, 2, {10}},
      {EBUSY, 1, 1, {}},
      {ENOSPC, 4, 1, {}},
      {EXDEV, 4, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TempDir t;
    t.write("target", "old");
    int tries = 0;
    std::vector<std::uint32_t> waits;
    AtomicWriteOptions options{.rename_attempts = c.attempts, .rename_first_wait_ms = 10};
    options.rename_hooks.rename = [&](const std::string&, const std::string&) -> Status<Error> {
      ++tries;
      return Err(os_error(c.code));
    };
    options.rename_hooks.sleep = [&](std::uint32_t ms) { waits.push_back(ms); };
    auto r = write_atomic(t / "target", "new", options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(tries, c.expected_tries);
    EXPECT_EQ(waits, c.expected_waits);
    EXPECT_EQ(*read_file(t / "target", 100), "old");
    EXPECT_THAT(names_in(t.path()), ElementsAre("target"));
  }
  // A target that frees up on the third try is replaced.
  TempDir t;
  int tries = 0;
  std::vector<std::uint32_t> waits;
  AtomicWriteOptions options{.rename_attempts = 6, .rename_first_wait_ms = 10};
  options.rename_hooks.rename = [&](const std::string& from, const std::string& to) -> Status<Error> {
    if (++tries < 3) return Err(os_error(EBUSY));
    if (::rename(from.c_str(), to.c_str()) != 0) return Err(last_os_error());
    return ok_unit();
  };
  options.rename_hooks.sleep = [&](std::uint32_t ms) { waits.push_back(ms); };
  ASSERT_TRUE(write_atomic(t / "target", "new", options).ok());
  EXPECT_EQ(*read_file(t / "target", 100), "new");
  EXPECT_EQ(waits, (std::vector<std::uint32_t>{10, 20}));
}

TEST(OsCreateExclusive, NeverReplacesAnExistingFileOrLink) {
  TempDir t;
  ASSERT_TRUE(create_exclusive(t / "writer.lock", "{\"pid\": 1}\n").ok());
  auto again = create_exclusive(t / "writer.lock", "other");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().already_exists());
  EXPECT_EQ(*read_file(t / "writer.lock", 100), "{\"pid\": 1}\n");
  // A dangling link at the lock path is not followed to create its target.
  ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "trap.lock").c_str()), 0);
  EXPECT_TRUE(create_exclusive(t / "trap.lock", "x").error().already_exists());
  EXPECT_FALSE(exists(t / "elsewhere"));
}

TEST(OsFileLock, ExclusiveLockBlocksASecondHolder) {
  TempDir t;
  {
    auto first = FileLock::acquire(t.path(), FileLock::Mode::Exclusive, false);
    ASSERT_TRUE(first.ok()) << first.error().message;
    auto second = FileLock::acquire(t.path(), FileLock::Mode::Exclusive, false);
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().would_block());
    auto shared = FileLock::acquire(t.path(), FileLock::Mode::Shared, false);
    EXPECT_FALSE(shared.ok());
  }
  EXPECT_TRUE(FileLock::acquire(t.path(), FileLock::Mode::Exclusive, false).ok());
  EXPECT_TRUE(FileLock::acquire(t / "lockfile", FileLock::Mode::Shared, false, true).ok());
  EXPECT_TRUE(FileLock::acquire(t / "nofile", FileLock::Mode::Shared, false).error().not_found());
}

TEST(OsRemoveTree, DoesNotFollowLinksOut) {
  TempDir outside;
  outside.write("keep.txt", "x");
  TempDir t;
  t.write("d/f", "");
  ASSERT_EQ(::symlink(outside.path().c_str(), (t / "d/out").c_str()), 0);
  ASSERT_TRUE(remove_tree(t / "d").ok());
  EXPECT_FALSE(exists(t / "d"));
  EXPECT_TRUE(exists(outside / "keep.txt"));
  EXPECT_TRUE(remove_tree(t / "d").ok());  // already gone
}

}  // namespace
}  // namespace vellix::os
