#include "base/os/access_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/walk.hpp"
#include "support/temp_dir.hpp"

namespace vellix::os::access_log {
namespace {

namespace fs = std::filesystem;
using vellix::testing::TempDir;

constexpr const char* kVariable = "VELLIX_ACCESS_LOG_TEST_VARIABLE";

void age(const std::string& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

// What a piece of work over the directory asks: a file read, a walk, a status of an absent path
// and a variable.
void ask_everything(const std::string& root) {
  ASSERT_TRUE(read_file(root + "/a.txt", 1000).ok());
  FileWalkOptions walk;
  (void)walk_files(root + "/d", walk);
  EXPECT_FALSE(is_regular_file(root + "/absent.txt"));
  (void)get_env(kVariable);
}

TEST(AccessLog, AnswersThatChangeAreFound) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root)> change;
    bool unchanged;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, true},
      {"touch of the read file", [](const std::string& root) { age(root + "/a.txt", std::chrono::seconds(0)); }, true},
      {"same length, other bytes",
       [](const std::string& root) { ASSERT_TRUE(write_atomic(root + "/a.txt", "HELLO").ok()); }, false},
      {"same length, other bytes, written in place with its times put back",
       [](const std::string& root) {
         const std::string path = root + "/a.txt";
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "HELLO", 5), 5);
         ::close(fd);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       false},
      {"longer", [](const std::string& root) { ASSERT_TRUE(write_atomic(root + "/a.txt", "hello!").ok()); }, false},
      {"read file removed", [](const std::string& root) { ASSERT_TRUE(remove_file(root + "/a.txt").ok()); }, false},
      {"file added to a walked directory",
       [](const std::string& root) { ASSERT_TRUE(write_atomic(root + "/d/e/new.txt", "n").ok()); }, false},
      {"file removed from a walked directory",
       [](const std::string& root) { ASSERT_TRUE(remove_file(root + "/d/x.txt").ok()); }, false},
      {"walked subdirectory replaced by a link to a copy",
       [](const std::string& root) {
         fs::rename(root + "/d/e", root + "/e2");
         fs::create_directory_symlink(root + "/e2", root + "/d/e");
       },
       false},
      {"absent path created", [](const std::string& root) { ASSERT_TRUE(write_atomic(root + "/absent.txt", "").ok()); },
       false},
      {"variable set", [](const std::string&) { set_env(kVariable, "1"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unset_env(kVariable);
    TempDir t;
    const std::string root = t.path();
    t.write("a.txt", "hello");
    t.write("d/x.txt", "x");
    t.write("d/e/y.txt", "y");
    age(root + "/a.txt", std::chrono::hours(1));
    Log log;
    {
      Recording recording;
      ask_everything(root);
      log = recording.finish();
    }
    ASSERT_TRUE(log.complete);
    c.change(root);
    EXPECT_EQ(unchanged(log, 2), c.unchanged);
    unset_env(kVariable);
  }
}

// The files written last are asked about first: a change to any other file read, one of many,
// still counts, and so does one to a file read among the newest.
TEST(AccessLog, AChangeToAnyOfManyReadFilesIsFound) {
  constexpr int kFiles = 40;
  for (const int changed : {0, kFiles / 2, kFiles - 1}) {
    SCOPED_TRACE(::testing::Message() << "file " << changed << " of " << kFiles << " (oldest first)");
    TempDir t;
    const std::string root = t.path();
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      t.write(name, "text " + std::to_string(i));
      age(root + "/" + name, std::chrono::hours(kFiles - i));
    }
    Log log;
    {
      Recording recording;
      for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(read_file(root + "/f" + std::to_string(i) + ".txt", 100).ok());
      log = recording.finish();
    }
    ASSERT_TRUE(unchanged(log, 2));
    const std::string path = root + "/f" + std::to_string(changed) + ".txt";
    const auto before = fs::last_write_time(path);
    ASSERT_TRUE(write_atomic(path, "TEXT " + std::to_string(changed)).ok());
    fs::last_write_time(path, before);
    EXPECT_FALSE(unchanged(log, 2));
  }
}

// A file modified just before it was read may change again within the same clock tick: its
// status alone must not vouch for it.
TEST(AccessLog, RecentlyModifiedFileIsReadAgain) {
  TempDir t;
  const std::string path = t.path() + "/a.txt";
  t.write("a.txt", "hello");
  Log log;
  {
    Recording recording;
    ASSERT_TRUE(read_file(path, 100).ok());
    log = recording.finish();
  }
  const auto before = fs::last_write_time(path);
  ASSERT_TRUE(write_in_place(path, "HELLO").ok());
  fs::last_write_time(path, before);
  EXPECT_FALSE(unchanged(log, 1));
}

TEST(AccessLog, WhatTheLogCannotDescribeMakesItIncomplete) {
  TempDir t;
  t.write("a.txt", "hello");
  auto dir = RootDir::open(t.path());
  ASSERT_TRUE(dir.ok());
  Recording recording;
  {
    Recording second;
    EXPECT_FALSE(second.finish().complete);
  }
  EXPECT_TRUE(dir->stat_file("a.txt").ok());
  const Log log = recording.finish();
  EXPECT_FALSE(log.complete);
  EXPECT_FALSE(unchanged(log, 1));
}

// Work beside a recording that is no part of it leaves nothing in the log, whatever it asks and on
// whichever side of it the recorded work runs; it makes the log no less complete, and the scope
// covers its own thread only, so a thread it starts is recorded.
TEST(AccessLog, AThreadInsideAnUnrecordedScopeIsLeftOut) {
  TempDir t;
  t.write("a.txt", "hello");
  t.write("b.txt", "other");
  t.write("d/x.txt", "x");
  const std::string root = t.path();
  auto dir = RootDir::open(root);
  ASSERT_TRUE(dir.ok());
  auto subjects = [](const Log& log) {
    std::set<std::string> out;
    for (const Access& a : log.accesses) out.insert(a.subject);
    return out;
  };
  Log log;
  {
    Recording recording;
    std::thread beside([&] {
      const Unrecorded scope;
      { const Unrecorded nested; }
      ask_everything(root);
      EXPECT_TRUE(read_file(root + "/b.txt", 100).ok());
      EXPECT_TRUE(dir->stat_file("b.txt").ok());  // a question the log cannot describe
      std::thread started([&] { EXPECT_TRUE(is_regular_file(root + "/d/x.txt")); });
      started.join();
    });
    beside.join();
    ASSERT_TRUE(read_file(root + "/a.txt", 100).ok());
    log = recording.finish();
  }
  EXPECT_TRUE(log.complete);
  EXPECT_EQ(subjects(log), (std::set<std::string>{root + "/a.txt", root + "/d/x.txt"}));
  // Outside the scope the thread is recorded again.
  {
    Recording recording;
    std::thread after([&] {
      { const Unrecorded scope; }
      EXPECT_TRUE(read_file(root + "/b.txt", 100).ok());
    });
    after.join();
    EXPECT_EQ(subjects(recording.finish()), (std::set<std::string>{root + "/b.txt"}));
  }
}

TEST(AccessLog, StoredFormRoundTripsAndRefusesDamage) {
  TempDir t;
  t.write("a.txt", "hello");
  t.write("d/x.txt", "x");
  Log log;
  {
    Recording recording;
    ask_everything(t.path());
    log = recording.finish();
  }
  ASSERT_FALSE(log.accesses.empty());
  const std::string bytes = encode(log);
  bool ok = false;
  const Log back = decode(bytes, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back.accesses, log.accesses);
  EXPECT_TRUE(back.complete);

  struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
  };
  const Damage damages[] = {
      {"magic", [](std::string& b) { b[0] = 'X'; }},
      {"flip in the body", [](std::string& b) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x10); }},
      {"flip in the checksum", [](std::string& b) { b.back() = static_cast<char>(b.back() ^ 0x01); }},
      {"truncated", [](std::string& b) { b.resize(b.size() - 9); }},
      {"empty", [](std::string& b) { b.clear(); }},
      // The earlier form, whose trailer was FNV-1a: refused as a whole, never read as this one.
      {"earlier form",
       [](std::string& b) {
         b[7] = '2';
         b.resize(b.size() - 8);
         const std::uint64_t fnv = hash::fnv1a64(b);
         for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((fnv >> (8 * i)) & 0xFF));
       }},
      {"this form with an FNV-1a trailer",
       [](std::string& b) {
         b.resize(b.size() - 8);
         const std::uint64_t fnv = hash::fnv1a64(b);
         for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((fnv >> (8 * i)) & 0xFF));
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string damaged = bytes;
    d.apply(damaged);
    bool damaged_ok = true;
    const Log refused = decode(damaged, damaged_ok);
    EXPECT_FALSE(damaged_ok);
    EXPECT_FALSE(unchanged(refused, 1));
  }
}

// A whole analysis asks far more than the small cases above, from many threads at once and in no
// order: the log still holds each answer once, in order, and nothing else.
TEST(AccessLog, ALongRecordingFromManyThreadsIsSortedWithEachAnswerOnce) {
  TempDir t;
  const std::string root = t.path();
  constexpr int kThreads = 8;
  constexpr int kPaths = 9000;
  Log log;
  {
    Recording recording;
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w) {
      threads.emplace_back([&root, w] {
        // Every thread asks about every path (so each answer is given eight times), each from its
        // own starting point.
        for (int k = 0; k < kPaths; ++k) {
          const int i = (k * 7919 + w * 1013) % kPaths;
          (void)is_regular_file(root + "/absent-" + std::to_string(i));
        }
      });
    }
    for (std::thread& th : threads) th.join();
    log = recording.finish();
  }
  ASSERT_TRUE(log.complete);
  ASSERT_EQ(log.accesses.size(), static_cast<std::size_t>(kPaths));
  const auto key = [](const Access& a) {
    return std::tie(a.subject, a.query, a.follow, a.error, a.length, a.digest, a.mtime_seconds, a.mtime_nanos,
                    a.ctime_seconds, a.ctime_nanos, a.device, a.inode, a.read_at);
  };
  std::set<std::string> subjects;
  for (std::size_t i = 0; i < log.accesses.size(); ++i) {
    subjects.insert(log.accesses[i].subject);
    if (i > 0) {
      ASSERT_LT(key(log.accesses[i - 1]), key(log.accesses[i])) << i;
    }
  }
  EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kPaths));
  EXPECT_TRUE(unchanged(log, 2));
}

}  // namespace
}  // namespace vellix::os::access_log
