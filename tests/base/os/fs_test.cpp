/*
 * Runs the file-system functions against real files, links and FIFOs in temporary directories. A
 * typical test builds a small tree, makes the calls, and then checks both the returned result and
 * what is left on disk, because a refused operation must also leave its target alone. Reading goes
 * from whole files through chunked streams to reads below an opened root, and writing covers
 * appending, in-place writes, atomic replacement and exclusive creation. Status queries, walks,
 * locks, tree removal and mapped files make up the rest. Tests that need a known umask change it
 * around the calls and put it back, since it belongs to the whole process.
 */
#include "base/os/fs.hpp"
#include "base/os/mapped_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/os/path.hpp"
#include "support/temp_dir.hpp"

namespace vellix::os {
namespace {

using ::testing::ElementsAre;
using vellix::testing::TempDir;

// Keeps the order in which list_dir gives the entries, and several callers compare that order
// exactly. A failed listing is recorded as a test failure and yields an empty list, so the calling
// test carries on.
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
    // A set content means that the read must succeed with these bytes; without it, kind is the
    // error expected, and the {} in the successful rows is not looked at.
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
  // The cap is inclusive: the ten byte file passes with a cap of 10 and is TooLarge with 9. The
  // same link reads through when links are followed and is NotRegular when they are not.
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
  // A limit compared with the reported size alone would let this file through, so the bytes
  // actually read have to be counted as well.
  EXPECT_EQ(read_file("/proc/self/status", 1).error().kind, Error::Kind::TooLarge);  // size 0 in stat
}

// Streams a file through a tiny buffer and gives back what the sink saw, or the error.
struct Streamed {
  std::string content;
  std::vector<std::size_t> pieces;
  std::uint64_t total = 0;
};
// Lends read a buffer of the given size and a sink that appends each piece to content and notes
// its length. The sink copies the bytes while it runs, so the result does not depend on the
// buffer, which is gone on return. The count that read itself returns is kept apart in total, so a
// test can compare it with what the sink saw.
template <class Read>
Result<Streamed, Error> stream_with(std::size_t buffer_bytes, Read&& read) {
  std::vector<char> buffer(buffer_bytes);
  Streamed out;
  auto n = read(std::span<char>(buffer), [&](std::string_view piece) {
    out.content += piece;
    out.pieces.push_back(piece.size());
  });
  if (!n) return Err(std::move(n).error());
  out.total = *n;
  return out;
}

TEST(OsReadFileChunked, StreamsThroughOneBufferAndRefusesSpecialFiles) {
  TempDir t;
  t.write("ten.txt", "0123456789");
  t.write("empty", "");
  ASSERT_EQ(::mkfifo((t / "pipe.rs").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((t / "dir").c_str(), 0755), 0);
  auto read = [&](const char* name, std::size_t buffer) {
    return stream_with(buffer,
                       [&](std::span<char> b, const ChunkSink& sink) { return read_file_chunked(t / name, b, sink); });
  };
  auto ten = read("ten.txt", 4);
  ASSERT_TRUE(ten.ok()) << ten.error().message;
  EXPECT_EQ(ten->content, "0123456789");
  EXPECT_EQ(ten->total, 10u);
  // Ten bytes through a four byte buffer need three pieces or more. Only the upper bound is fixed,
  // because a read may return fewer bytes than asked for.
  for (std::size_t n : ten->pieces) EXPECT_LE(n, 4u);
  auto empty = read("empty", 4);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->total, 0u);
  // For an empty file the sink is not called at all, not even with an empty piece.
  EXPECT_TRUE(empty->pieces.empty());
  EXPECT_EQ(read("pipe.rs", 4).error().kind, Error::Kind::NotRegular);  // must not block
  EXPECT_EQ(read("dir", 4).error().kind, Error::Kind::NotRegular);
  EXPECT_TRUE(read("missing", 4).error().not_found());
  // A read into an empty buffer returns 0, which looks just like the end of the file, so a
  // zero-length buffer is refused as invalid input instead of passing for an empty file.
  EXPECT_EQ(read("ten.txt", 0).error().kind, Error::Kind::InvalidInput);
}

TEST(OsReadFileChunked, CapRefusesLargerFilesBeforeAndWhileReading) {
  TempDir t;
  t.write("ten.txt", "0123456789");
  auto read = [&](const std::string& path, std::uint64_t cap) {
    return stream_with(4, [&](std::span<char> b, const ChunkSink& sink) {
      return read_file_chunked(path, b, sink, {.max_bytes = cap});
    });
  };
  // A file exactly as long as the cap is accepted; one byte less of cap, as in the next case,
  // refuses it.
  auto exact = read(t / "ten.txt", 10);
  ASSERT_TRUE(exact.ok()) << exact.error().message;
  EXPECT_EQ(exact->content, "0123456789");

  auto over = read(t / "ten.txt", 9);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, Error::Kind::TooLarge);
  EXPECT_EQ(over.error().message, "file is 10 bytes, above the 9 byte limit");

  // stat gives 0 bytes here, so only the running count can stop the read; the sink never sees
  // more than the cap.
  std::string seen;
  std::vector<char> buffer(4);
  auto proc =
      read_file_chunked("/proc/self/status", buffer, [&](std::string_view piece) { seen += piece; }, {.max_bytes = 6});
  ASSERT_FALSE(proc.ok());
  EXPECT_EQ(proc.error().kind, Error::Kind::TooLarge);
  // Two full pieces of 4 bytes would make 8, above the cap of 6, so the count has to be checked
  // before a piece is handed on, not after.
  EXPECT_LE(seen.size(), 6u);
}

TEST(OsRootDir, ReadsOnlyBelowTheRoot) {
  TempDir outside;
  outside.write("secret.rs", "outside");
  TempDir t;
  t.write("src/lib.rs", "inside");
  ASSERT_EQ(::symlink("lib.rs", (t / "src/rel_link.rs").c_str()), 0);
  ASSERT_EQ(::symlink((t / "src/lib.rs").c_str(), (t / "abs_inside.rs").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "secret.rs").c_str(), (t / "abs_out.rs").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (t / "out_dir").c_str()), 0);
  // Seen from src, ../../ climbs to the directory that holds t. The case that goes through src/up
  // then appends the last component of outside's path, which names a real file when both temporary
  // directories share a parent, so the refusal is not just a missing file.
  ASSERT_EQ(::symlink("../../", (t / "src/up").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "pipe.rs").c_str(), 0644), 0);

  auto root = RootDir::open(t.path());
  ASSERT_TRUE(root.ok()) << root.error().message;
  EXPECT_EQ(root->path(), t.path());
  struct Case {
    std::string rel;
    std::optional<std::string> content;
    Error::Kind kind;
    std::string message;
  };
  // Absolute links are judged by where they end: abs_inside.rs is read, abs_out.rs is refused. A
  // '..' in the requested path is refused by itself, with its own message. The NUL case passes its
  // length, 10 + 1 + 4 = 15, because a string built from the bare literal would stop at the NUL
  // and name the valid src/lib.rs.
  const Case cases[] = {
      {"src/lib.rs", "inside", {}, ""},
      {"./src//lib.rs", "inside", {}, ""},
      {"src/rel_link.rs", "inside", {}, ""},
      {"abs_inside.rs", "inside", {}, ""},  // an absolute link that stays inside
      {"abs_out.rs", std::nullopt, Error::Kind::PathRefused, "path leads outside the root"},
      {"out_dir/secret.rs", std::nullopt, Error::Kind::PathRefused, "path leads outside the root"},
      {"src/up/" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret.rs", std::nullopt,
       Error::Kind::PathRefused, "path leads outside the root"},
      {"../" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret.rs", std::nullopt,
       Error::Kind::PathRefused, "path contains a '..' component"},
      {outside / "secret.rs", std::nullopt, Error::Kind::PathRefused, "absolute path"},
      {std::string("src/lib.rs\0../x", 15), std::nullopt, Error::Kind::InvalidInput, "path contains a NUL byte"},
      {"pipe.rs", std::nullopt, Error::Kind::NotRegular, "not a regular file"},  // must not block
      {"src", std::nullopt, Error::Kind::NotRegular, "not a regular file"},
      {"", std::nullopt, Error::Kind::NotRegular, "not a regular file"},
      {"nothing.rs", std::nullopt, Error::Kind::Os, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    // A 3 byte buffer forces the 6 bytes of "inside" into at least two pieces, so each successful
    // case also checks that the pieces arrive in order.
    auto r = stream_with(
        3, [&](std::span<char> b, const ChunkSink& sink) { return root->read_file_chunked(c.rel, b, sink); });
    if (c.content) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->content, *c.content);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, c.kind);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // The root has to be a directory; an existing regular file is refused.
  EXPECT_FALSE(RootDir::open(t / "src/lib.rs").ok());
}

TEST(OsAppendFile, AppendsCreatesAndNeverFollowsALink) {
  TempDir t;
  ASSERT_TRUE(append_file(t / "log", "ab").ok());
  // The second append must add to the file the first one created, with the sync option changing
  // nothing in the content.
  ASSERT_TRUE(append_file(t / "log", "cd", {.sync = true}).ok());
  EXPECT_EQ(*read_file(t / "log", 100), "abcd");
  t.write("target", "keep");
  ASSERT_EQ(::symlink("target", (t / "link").c_str()), 0);
  auto r = append_file(t / "link", "x");
  ASSERT_FALSE(r.ok());
  // ELOOP is what open reports when it is told not to follow links and the last component is one,
  // so the failure comes before anything can be written to the target.
  EXPECT_EQ(r.error().code, ELOOP);
  EXPECT_EQ(*read_file(t / "target", 100), "keep");
  // Append creates a missing file but not missing directories.
  EXPECT_TRUE(append_file(t / "no/such/dir/log", "x").error().not_found());

  ASSERT_TRUE(rename_file(t / "log", t / "log.old").ok());
  EXPECT_EQ(*read_file(t / "log.old", 100), "abcd");
  EXPECT_TRUE(rename_file(t / "log", t / "again").error().not_found());
}

TEST(OsWriteInPlace, CreatesTruncatesAndWritesOnlyRegularFiles) {
  TempDir t;
  ASSERT_TRUE(write_in_place(t / "f", "first version").ok());
  auto before = stat(t / "f");
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(
      before->mode & 0777, 0644u & ~[] {
        // The umask can be read only by setting it, so the lambda sets 0 and puts the old value
        // back at once. With a mask of 022 the expected mode is 0644, with 077 it is 0600.
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  ASSERT_TRUE(write_in_place(t / "f", "second").ok());
  // "second" is shorter than "first version", so a write that did not truncate would leave the end
  // of the old text behind.
  EXPECT_EQ(*read_file(t / "f", 100), "second");
  EXPECT_EQ(stat(t / "f")->inode, before->inode);  // the same file, not a replacement

  // A link is refused, whatever it points to; its target keeps its bytes.
  t.write("target", "keep");
  ASSERT_EQ(::symlink("target", (t / "link").c_str()), 0);
  auto linked = write_in_place(t / "link", "x");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().kind, Error::Kind::NotRegular);
  EXPECT_EQ(linked.error().message, "is a symbolic link");
  EXPECT_EQ(*read_file(t / "target", 100), "keep");

  // A FIFO without a reader fails at once; a directory is refused.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  auto fifo = write_in_place(t / "fifo", "x");
  ASSERT_FALSE(fifo.ok());
  // ENXIO is the answer to a non-blocking open for writing when nobody reads the FIFO; a blocking
  // open would hang the test here.
  EXPECT_EQ(fifo.error().code, ENXIO);
  ASSERT_TRUE(create_dir(t / "dir").ok());
  EXPECT_FALSE(write_in_place(t / "dir", "x").ok());
  // A FIFO with a reader is opened, but nothing is written into it.
  const int reader = ::open((t / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  // The reader opens without blocking, since a plain open for reading would wait for a writer that
  // does not exist yet. While this descriptor is open, the write side can be opened, which leads
  // to the check of the file type.
  ASSERT_GE(reader, 0);
  auto opened = write_in_place(t / "fifo", "x");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, Error::Kind::NotRegular);
  char byte;
  // A result of 0 means end of file: the pipe holds no byte and no writer has it open. If
  // write_in_place had kept its descriptor, this non-blocking read would give -1 instead.
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
  EXPECT_TRUE(write_in_place(t / "no/such/dir/f", "x").error().not_found());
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
  // The link itself is looked at here, so it exists although its target does not; the followed
  // query below ends at the absent target and says no.
  EXPECT_TRUE(exists(t / "dangling"));
  EXPECT_FALSE(is_regular_file(t / "dangling", true));
  EXPECT_TRUE(is_directory(t.path()));
}

TEST(OsCanOpenForReading, FilesDirectoriesFifosAndDeniedFiles) {
  TempDir t;
  t.write("f", "x");
  t.write("denied", "x");
  ASSERT_EQ(::chmod((t / "denied").c_str(), 0), 0);
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);
  EXPECT_TRUE(can_open_for_reading(t / "f"));
  EXPECT_TRUE(can_open_for_reading(t.path()));
  EXPECT_TRUE(can_open_for_reading(t / "pipe"));  // returns at once: no writer is waited for
  EXPECT_FALSE(can_open_for_reading(t / "dangling"));
  EXPECT_FALSE(can_open_for_reading(t / "none"));
  // Root can open a file whatever its permission bits say, so the denied file proves something
  // only for other users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(can_open_for_reading(t / "denied"));
  }
}

TEST(OsStat, DeviceAndInodeNameTheFileWhateverPathReachedIt) {
  TempDir t;
  t.write("f", "x");
  t.write("g", "x");
  ASSERT_EQ(::link((t / "f").c_str(), (t / "hard").c_str()), 0);
  ASSERT_EQ(::symlink("f", (t / "soft").c_str()), 0);
  auto f = stat(t / "f");
  ASSERT_TRUE(f.ok());
  // A filled-in inode is needed for the comparisons below, as two fields left at zero would also
  // be equal.
  EXPECT_NE(f->inode, 0u);
  // A hard link is a second name of the same file and matches without following. The symbolic link
  // matches only when followed, because it has an inode of its own.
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
  // A regular file in the way gives the same error as an existing directory, so already_exists
  // alone does not tell a caller that the directory is there.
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
                  // The name must be the tail of the relative path: for a/sub/y.rs it is y.rs. The
                  // depth counts components, so that entry is at 3.
                  EXPECT_EQ(e.rel.substr(e.rel.size() - e.name.size()), e.name);
                  // Skip still reports the directory itself but not its content, which is why
                  // skip/z.rs is absent from the expected list.
                  return e.rel == "skip" ? WalkAction::Skip : WalkAction::Continue;
                }});
  ASSERT_TRUE(r.ok());
  // Siblings are ordered by unsigned byte value: B (0x42) comes before a (0x61), and the name
  // starting with 0xC3 comes last, where a signed comparison would put it first. A directory is
  // reported before its content, and its content before the next sibling, so a/sub/y.rs precedes
  // a/x.rs. The link to a directory is listed but not entered.
  EXPECT_THAT(seen, ElementsAre("f:B.rs@1", "d:a@1", "d:a/sub@2", "f:a/sub/y.rs@3", "f:a/x.rs@2", "f:b.rs@1",
                                "o:fifo.rs@1", "l:link@1", "d:skip@1", "f:\xC3\xA9.rs@1"));

  std::vector<std::string> until_stop;
  ASSERT_TRUE(walk(t.path(), {.visit =
                                  [&](const WalkEntry& e) {
                                    until_stop.push_back(e.rel);
                                    return e.rel == "a/sub" ? WalkAction::Stop : WalkAction::Continue;
                                  }})
                  .ok());
  // Stop ends the whole walk, not just the current directory, and the walk still counts as
  // successful. Neither a/sub/y.rs nor any later sibling is visited.
  EXPECT_THAT(until_stop, ElementsAre("B.rs", "a", "a/sub"));

  std::vector<std::string> shallow;
  ASSERT_TRUE(walk(t.path(), {.visit =
                                  [&](const WalkEntry& e) {
                                    shallow.push_back(e.rel);
                                    return WalkAction::Continue;
                                  },
                              .max_depth = 1})
                  .ok());
  // The root holds seven entries: three files, the directories a and skip, the link and the FIFO.
  // With a depth of 1 the directories are reported but not entered.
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
  // Failing to enter one directory goes to on_error and does not fail the walk itself.
  ASSERT_TRUE(r.ok());
  // Had the walk gone through the new link, secret.rs would show up here as a/secret.rs.
  EXPECT_THAT(seen, ElementsAre("a"));
  EXPECT_THAT(errors, ElementsAre("a"));
}

TEST(OsAtomicWrite, ReplacesTargetAndLeavesNoTemporary) {
  TempDir t;
  ASSERT_TRUE(write_atomic(t / "out.json", "first").ok());
  ASSERT_TRUE(write_atomic(t / "out.json", "second").ok());
  EXPECT_EQ(*read_file(t / "out.json", 100), "second");
  EXPECT_THAT(names_in(t.path()), ElementsAre("out.json"));

  // Both missing levels, new and new/deep, are created on request; without the option the absent
  // parent below is an error.
  ASSERT_TRUE(write_atomic(t / "new/deep/file", "x", {.create_parents = true}).ok());
  EXPECT_EQ(*read_file(t / "new/deep/file", 10), "x");
  EXPECT_TRUE(write_atomic(t / "absent/file", "x").error().not_found());
}

TEST(OsAtomicWrite, OnlyAMissingPathOrARegularFileIsReplaceable) {
  TempDir t;
  t.write("plain", "x");
  ASSERT_EQ(::symlink((t / "plain").c_str(), (t / "to-plain").c_str()), 0);
  ASSERT_EQ(::symlink((t / "absent").c_str(), (t / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((t / "fifo").c_str(), (t / "to-fifo").c_str()), 0);
  ASSERT_TRUE(create_dir(t / "dir").ok());
  struct Case {
    std::string path;
    bool replaceable;
  };
  // A link is judged by what it leads to: to-plain passes, to-fifo does not, and a dangling link
  // counts like a missing path. /dev/null is a device, and a rename over such a path would put a
  // plain file in its place.
  const Case cases[] = {
      {t / "absent", true}, {t / "plain", true},    {t / "to-plain", true}, {t / "dangling", true},
      {t / "fifo", false},  {t / "to-fifo", false}, {t / "dir", false},     {"/dev/null", false},
  };
  for (const Case& c : cases) {
    auto verdict = replaceable_by_atomic_write(c.path);
    EXPECT_EQ(verdict.ok(), c.replaceable) << c.path;
    if (!verdict.ok()) {
      EXPECT_EQ(verdict.error().message, "not a regular file") << c.path;
    }
  }
}

TEST(OsAtomicWrite, ExactModeIgnoresTheUmask) {
  TempDir t;
  const mode_t old_mask = ::umask(077);
  ASSERT_TRUE(write_atomic(t / "kept", "x", {.mode = 0644, .exact_mode = true}).ok());
  ASSERT_TRUE(write_atomic(t / "masked", "x", {.mode = 0644}).ok());
  ::umask(old_mask);
  // Under the mask 077 a file asked for with 0644 ends up as 0644 & ~077 = 0600, which is what the
  // second file shows. With exact_mode the requested bits must survive in full.
  EXPECT_EQ(stat(t / "kept")->mode & 07777, 0644u);
  EXPECT_EQ(stat(t / "masked")->mode & 07777, 0600u);
}

// The finishing step sees what was written and may replace and add bytes by position; reading
// past the end fails; a finishing failure leaves the target as it was and no temporary.
TEST(OsAtomicWrite, FinishReplacesAndReadsBackByPosition) {
  TempDir t;
  // The length of this string tells read_at how many bytes to fetch, so it is sized to 5
  // beforehand.
  std::string seen(5, '\0');
  auto ok = write_atomic_finished(
      t / "target", [](const ByteSink& sink) { return sink("....body"); },
      [&](const WrittenTemporary& temp) -> Status<Error> {
        // The temporary holds the 8 bytes "....body" at this point. After this write it is
        // "headbody", so the 5 bytes from position 3 are "dbody", which shows that a read sees an
        // earlier positioned write.
        if (auto st = temp.write_at(0, "head"); !st) return st;
        if (auto st = temp.read_at(3, seen); !st) return st;
        std::string past(2, '\0');
        // Position 7 is the last byte of eight, so asking for two bytes there runs past the end.
        // That must fail, not return one byte.
        EXPECT_FALSE(temp.read_at(7, past).ok());
        // Position 8 is exactly the end of the file, so this write makes it longer.
        return temp.write_at(8, "!tail");
      });
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(seen, "dbody");
  EXPECT_EQ(*read_file(t / "target", 100), "headbody!tail");

  auto failed = write_atomic_finished(
      t / "target", [](const ByteSink& sink) { return sink("new"); },
      [](const WrittenTemporary&) -> Status<Error> { return Err(refusal(Error::Kind::Os, "injected failure")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "injected failure");
  // The producer had already written "new" in full when the finishing step failed, so the old
  // content shows that the rename comes after that step.
  EXPECT_EQ(*read_file(t / "target", 100), "headbody!tail");
  EXPECT_THAT(names_in(t.path()), ElementsAre("target"));
}

// A durable file streamed in pieces over many megabytes is whole, with the finishing step's
// rewrite of bytes written long before.
TEST(OsAtomicWrite, LongStreamKeepsEveryPieceAndLateRewrites) {
  TempDir t;
  std::string expected;
  auto produce = [&](const ByteSink& sink) -> Status<Error> {
    // Seven pieces of 3 MiB and the final "end" make 22020099 bytes. Each piece has a letter of
    // its own, so one that is lost, repeated or out of place changes the comparison.
    for (char c = 'a'; c < 'a' + 7; ++c) {
      const std::string piece(std::size_t{3} << 20, c);
      if (auto st = sink(piece); !st) return st;
      expected += piece;
    }
    return sink("end");
  };
  auto ok = write_atomic_finished(t / "target", produce,
                                  [](const WrittenTemporary& temp) { return temp.write_at(0, "HEAD"); });
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  expected += "end";
  // The four bytes replaced here belong to the first piece, about 21 MiB before the point the
  // stream had reached when the finishing step ran.
  expected.replace(0, 4, "HEAD");
  const auto read = read_file(t / "target", expected.size() + 1);
  ASSERT_TRUE(read.ok());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both multi-megabyte strings.
  EXPECT_TRUE(*read == expected);
}

TEST(OsAtomicWrite, EveryFailureRemovesTheTemporary) {
  TempDir t;
  t.write("target", "old");
  // The temporary uses the caller's prefix and lives next to the target while being written.
  std::vector<std::string> during;
  auto failing = [&](const ByteSink& sink) -> Status<Error> {
    auto w = sink("partial");
    if (!w) return w;
    // The listing is taken after a successful write and before the error is returned, while the
    // temporary is still on disk.
    during = names_in(t.path());
    return Err(refusal(Error::Kind::Os, "injected failure"));
  };
  auto r = write_atomic_with(t / "target", failing, {.temp_prefix = "target.vxb-tmp"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "injected failure");
  // Just the target and the temporary may be there. "target" sorts before any longer name that
  // starts with it, so the temporary is at index 1.
  ASSERT_EQ(during.size(), 2u);
  EXPECT_THAT(during[1], ::testing::StartsWith("target.vxb-tmp."));
  EXPECT_EQ(*read_file(t / "target", 100), "old");
  EXPECT_THAT(names_in(t.path()), ElementsAre("target"));

  // A rename that fails (the target is a non-empty directory) removes the temporary too.
  t.write("busy/inner", "");
  // The producing step succeeds this time and the failure comes at the rename, so removal of the
  // temporary is tested at the other end of the sequence.
  auto rn = write_atomic(t / "busy", "content");
  ASSERT_FALSE(rn.ok());
  EXPECT_EQ(rn.error().kind, Error::Kind::Os);
  EXPECT_THAT(names_in(t.path()), ElementsAre("busy", "target"));
}

TEST(OsAtomicWrite, TemporaryNamesFollowTheChosenScheme) {
  struct Case {
    const char* label;
    AtomicWriteOptions options;
    // In a prefix, {name} stands for the target's file name. The default naming adds a dot and 16
    // hex digits, RandomAlnum adds six letters or digits with no dot, and Fixed adds nothing, so
    // its temporary has the same name on each run.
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
    // The temporary's place in the listing depends on its name: ".target.tmp." sorts before
    // "target", "target.tmp" after it. It is therefore picked by not being the target.
    const std::string& temp = during[0] == "target" ? during[1] : during[0];
    EXPECT_THAT(temp, ::testing::MatchesRegex(c.temp_pattern));
    EXPECT_EQ(*read_file(t / "target", 100), "new");
    EXPECT_THAT(names_in(t.path()), ElementsAre("target"));
  }
}

TEST(OsAtomicWrite, FixedTemporaryNameTruncatesALeftover) {
  TempDir t;
  // The leftover is longer than the new text, so opening it without truncation would leave its
  // tail after "new".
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
    // This prefix has no {name}, so the temporary is called .tmp, a dot and 16 hex digits,
    // whatever the target is called.
    const AtomicWriteOptions options{.temp_prefix = ".tmp", .temp_path_in_errors = named};
    auto w = write_atomic_with(t / "target", failing, options);
    ASSERT_FALSE(w.ok());
    // With the option on, the path of the temporary is added after the producer's message; with it
    // off, the message comes back unchanged.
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
    // The expected text is rebuilt from the returned code, so it holds in both rounds: the option
    // has no effect on a failed rename.
    EXPECT_EQ(rn.error().message, os_error(rn.error().code).message);
    EXPECT_THAT(names_in(t.path()), ElementsAre("busy"));
  }
}

TEST(OsAtomicWrite, RunningOutOfTemporaryNamesIsAlreadyExists) {
  TempDir t;
  // Allowing no attempt reaches the out-of-names error at once, without having to make random
  // names collide.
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
    // The hook takes the place of the real rename, so a chosen error can be produced each time and
    // counted. The sleep hook likewise records the waits without spending the time.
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
    // Giving up after the retries is like any other failure: the old content stays and the
    // temporary is removed.
    EXPECT_EQ(*read_file(t / "target", 100), "old");
    EXPECT_THAT(names_in(t.path()), ElementsAre("target"));
  }
  // A target that frees up on the third try is replaced.
  TempDir t;
  int tries = 0;
  std::vector<std::uint32_t> waits;
  AtomicWriteOptions options{.rename_attempts = 6, .rename_first_wait_ms = 10};
  options.rename_hooks.rename = [&](const std::string& from, const std::string& to) -> Status<Error> {
    // The first two calls report a busy target and the third does the real rename. Six tries are
    // allowed, but success ends the loop, so the waits are 10 and 20.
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
  // Nothing but the two names is left behind by either outcome.
  std::vector<std::string> names;
  // A directory iterator promises no order, so the names are sorted before they are compared.
  for (const auto& e : std::filesystem::directory_iterator(t.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"trap.lock", "writer.lock"}));
}

TEST(OsFileLock, ExclusiveLockBlocksASecondHolder) {
  TempDir t;
  {
    auto first = FileLock::acquire(t.path(), FileLock::Mode::Exclusive, false);
    ASSERT_TRUE(first.ok()) << first.error().message;
    // Both attempts come from one process, so the lock has to belong to the open file and not to
    // the process, as flock does it. Asked not to wait, the second attempt returns a would-block
    // error instead of hanging on a lock this same thread holds.
    auto second = FileLock::acquire(t.path(), FileLock::Mode::Exclusive, false);
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().would_block());
    auto shared = FileLock::acquire(t.path(), FileLock::Mode::Shared, false);
    EXPECT_FALSE(shared.ok());
  }
  // The first lock was released when its holder went out of scope, so the same path can be locked
  // again.
  EXPECT_TRUE(FileLock::acquire(t.path(), FileLock::Mode::Exclusive, false).ok());
  // The last argument permits creating the lock file: "lockfile" does not exist yet and is
  // accepted, while "nofile" without the argument is not found.
  EXPECT_TRUE(FileLock::acquire(t / "lockfile", FileLock::Mode::Shared, false, true).ok());
  EXPECT_TRUE(FileLock::acquire(t / "nofile", FileLock::Mode::Shared, false).error().not_found());
}

TEST(OsRemoveTree, DoesNotFollowLinksOut) {
  TempDir outside;
  outside.write("keep.txt", "x");
  TempDir t;
  t.write("d/f", "");
  // Removing the tree has to delete this link as an entry of d; descending through it would delete
  // keep.txt in the other directory.
  ASSERT_EQ(::symlink(outside.path().c_str(), (t / "d/out").c_str()), 0);
  ASSERT_TRUE(remove_tree(t / "d").ok());
  EXPECT_FALSE(exists(t / "d"));
  EXPECT_TRUE(exists(outside / "keep.txt"));
  EXPECT_TRUE(remove_tree(t / "d").ok());  // already gone
}

TEST(OsMakeTempDirIn, CreatesAPrivateUniqueDirectoryInTheParent) {
  TempDir t;
  auto a = make_temp_dir_in(t.path(), ".stage-");
  auto b = make_temp_dir_in(t.path(), ".stage-");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  for (const std::string& d : {*a, *b}) {
    ASSERT_EQ(parent_path(d), t.path());
    const std::string_view name = file_name(d);
    // 13 is the 7 characters of ".stage-" plus 6 random ones.
    ASSERT_EQ(name.size(), 13u);
    EXPECT_EQ(name.substr(0, 7), ".stage-");
    // isalnum is defined only for values of unsigned char and EOF, so a plain char that may be
    // negative has to be cast first.
    for (char c : name.substr(7)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    auto info = stat(d);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->kind, FileKind::Dir);
    EXPECT_EQ(info->mode & 0777, 0700u);
  }
  EXPECT_TRUE(make_temp_dir_in(t / "missing", "x-").error().not_found());
  // With a slash the prefix would place the directory inside a subdirectory "a" and no longer
  // directly in the given parent.
  EXPECT_EQ(make_temp_dir_in(t.path(), "a/b-").error().kind, Error::Kind::InvalidInput);
}

TEST(OsMappedFile, APartIsReadFromTheFileAndAPartTheFileNoLongerHoldsIsRefused) {
  TempDir t;
  std::string content;
  for (int i = 0; i < 20000; ++i) content += static_cast<char>('a' + i % 26);
  t.write("m.bin", content);
  auto mapped = MappedFile::open(t / "m.bin", 1 << 20);
  ASSERT_TRUE(mapped.ok());
  const std::string_view bytes = mapped->bytes();
  // Text left in the output shows that read_part replaces it and does not append. An empty part
  // succeeds as well and clears it.
  std::string out = "left over";
  ASSERT_TRUE(mapped->read_part(bytes.substr(9000, 5000), out));
  EXPECT_EQ(out, content.substr(9000, 5000));
  ASSERT_TRUE(mapped->read_part(bytes.substr(0, 0), out));
  EXPECT_EQ(out, "");
  // Not a part of the mapping: before it, past its end, or other memory. The file still holds
  // what was mapped, so the mapping stays intact.
  EXPECT_FALSE(mapped->read_part(std::string_view(bytes.data() - 1, 4), out));
  // This view starts two bytes before the end and is four long, so it lies partly inside the
  // mapping; one that overlaps is refused as a whole.
  EXPECT_FALSE(mapped->read_part(std::string_view(bytes.data() + bytes.size() - 2, 4), out));
  EXPECT_FALSE(mapped->read_part(std::string_view(content).substr(0, 4), out));
  EXPECT_TRUE(mapped->intact());
  // The file cut short under the mapping: the part it no longer holds is refused, not read, and
  // the mapping counts as damaged, as a read of it past the new end would make it.
  ASSERT_EQ(::truncate((t / "m.bin").c_str(), 10000), 0);
  // The counter is shared beyond this mapping, so the test compares it with its value just before
  // the refusal and not with a fixed number.
  const std::uint64_t damaged = damaged_region_count();
  // The part covers bytes 9000 to 13999 and the file now ends at 10000. With 4096 byte pages the
  // mapping would show zeros from 10000 to 12287 without any fault, so reading memory alone would
  // not reveal the loss. The whole part is refused, including the 1000 bytes still present, and
  // the output is emptied.
  EXPECT_FALSE(mapped->read_part(bytes.substr(9000, 5000), out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(mapped->intact());
  EXPECT_EQ(damaged_region_count(), damaged + 1);
  // Damage is no bar to later reads: bytes 100 to 149 are still in the file and are returned
  // correctly.
  ASSERT_TRUE(mapped->read_part(bytes.substr(100, 50), out));
  EXPECT_EQ(out, content.substr(100, 50));
  // Moved, the mapping reads from the same file.
  MappedFile moved = std::move(mapped).value();
  ASSERT_TRUE(moved.read_part(bytes.substr(100, 50), out));
  EXPECT_EQ(out, content.substr(100, 50));
}

}  // namespace
}  // namespace vellix::os

TEST(OsCreateExclusiveWithMode, ExactModeWhateverTheUmaskAndNeverOverwrites) {
  vellix::testing::TempDir dir;
  const mode_t old = ::umask(077);
  auto made = vellix::os::create_exclusive_with_mode(dir / "prog", "bytes", 0755);
  ::umask(old);
  // The umask was put back before this first check, so a failed assertion cannot leave the strict
  // mask to later tests.
  ASSERT_TRUE(made);
  auto info = vellix::os::stat(dir / "prog");
  ASSERT_TRUE(info);
  // An ordinary creation under the mask 077 would give 0755 & ~077 = 0700.
  EXPECT_EQ(info->mode & 07777, 0755u);
  // value_or turns a failed read into a plain mismatch, so no missing value is accessed.
  EXPECT_EQ(vellix::os::read_file(dir / "prog", 100).value_or(""), "bytes");
  auto again = vellix::os::create_exclusive_with_mode(dir / "prog", "other", 0755);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().already_exists());
  ASSERT_EQ(::symlink((dir / "prog").c_str(), (dir / "link").c_str()), 0);
  // The link leads to an existing file and is itself an existing name, so creation is refused and
  // prog keeps its bytes.
  EXPECT_FALSE(vellix::os::create_exclusive_with_mode(dir / "link", "x", 0755));
  EXPECT_EQ(vellix::os::read_file(dir / "prog", 100).value_or(""), "bytes");
}

TEST(OsHardLink, SecondNameAndSyncDir) {
  vellix::testing::TempDir dir;
  dir.write("a", "content");
  ASSERT_TRUE(vellix::os::hard_link(dir / "a", dir / "b"));
  EXPECT_EQ(vellix::os::stat(dir / "a")->inode, vellix::os::stat(dir / "b")->inode);
  // Both names already mean the same file, yet linking again is an error, so a caller has to treat
  // a taken name as a failure even then.
  auto taken = vellix::os::hard_link(dir / "a", dir / "b");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().already_exists());
  EXPECT_TRUE(vellix::os::sync_dir(dir.path()));
  // The path must be a directory; a regular file is refused, not synced.
  EXPECT_FALSE(vellix::os::sync_dir(dir / "a"));
}
