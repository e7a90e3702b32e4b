#include "base/os/walk.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/os/access_log.hpp"
#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "support/temp_dir.hpp"

namespace vellix::os {
namespace {

using ::testing::ElementsAre;
using vellix::testing::TempDir;

std::vector<std::string> disk_rels(const std::vector<WalkedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.disk_rel);
  return out;
}

// A small tree with everything a workspace walk has to get right.
class OsWalkFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    outside_.write("secret.rs", "x");
    t_.write("b.rs", "");
    t_.write("a.c", "");
    t_.write("a/x.rs", "");
    t_.write("a/sub/deep.txt", "");
    t_.write("ignored/hidden.rs", "");
    t_.write("keep/drop.txt", "");
    t_.write(".hidden/h.rs", "");
    t_.write("bad\xFF.rs", "");
    t_.write("back\\slash.txt", "");
    ASSERT_EQ(::symlink("b.rs", (t_ / "link.rs").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.path().c_str(), (t_ / "linkdir").c_str()), 0);
    ASSERT_EQ(::mkfifo((t_ / "pipe.rs").c_str(), 0644), 0);
  }

  TempDir outside_;
  TempDir t_;
};

TEST_F(OsWalkFiles, RegularFilesInWalkOrderWithoutLinks) {
  auto files = walk_files(t_.path());
  // Depth-first with each directory sorted by name bytes: "a/..." before "a.c" is not byte
  // order of the whole path, and that is the walk's order. Hidden directories are not special.
  EXPECT_THAT(disk_rels(files), ElementsAre(".hidden/h.rs", "a/sub/deep.txt", "a/x.rs", "a.c", "b.rs",
                                            "back\\slash.txt", "ignored/hidden.rs", "keep/drop.txt"));
  for (const auto& f : files) EXPECT_EQ(f.path, t_ / f.disk_rel);
}

TEST_F(OsWalkFiles, LinksToFilesInsideAreGivenWhenAdmitted) {
  ASSERT_EQ(::symlink((outside_ / "secret.rs").c_str(), (t_ / "out.rs").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (t_ / "dangling.rs").c_str()), 0);
  FileWalkOptions options;
  options.links_inside = t_.path();
  options.keep = [](const WalkedFile& f) { return f.name().ends_with(".rs"); };
  // link.rs (to b.rs) is given under its own path; links out of the directory, dangling links,
  // links to directories and the FIFO are not.
  auto files = walk_files(t_.path(), options);
  EXPECT_THAT(disk_rels(files), ElementsAre(".hidden/h.rs", "a/x.rs", "b.rs", "ignored/hidden.rs", "link.rs"));
  EXPECT_EQ(files.back().path, t_ / "link.rs");
}

TEST_F(OsWalkFiles, TextFormHasSlashes) {
  std::map<std::string, std::string> text_of;
  for (const auto& f : walk_files(t_.path())) text_of[f.disk_rel] = f.rel;
  EXPECT_EQ(text_of["back\\slash.txt"], "back/slash.txt");
  EXPECT_EQ(text_of["a/sub/deep.txt"], "a/sub/deep.txt");
}

TEST_F(OsWalkFiles, IgnoredDirectoriesArePrunedAndFilesDropped) {
  std::vector<std::string> asked;
  auto files = walk_files(t_.path(), {.ignored = [&](std::string_view rel, bool is_dir) {
                            asked.push_back(std::string(rel) + (is_dir ? "/" : ""));
                            return rel == "ignored" || rel == "keep/drop.txt";
                          }});
  EXPECT_THAT(disk_rels(files),
              ElementsAre(".hidden/h.rs", "a/sub/deep.txt", "a/x.rs", "a.c", "b.rs", "back\\slash.txt"));
  // Asked with the on-disk path, directories as directories; never about what is below a pruned
  // directory, nor about links and FIFOs.
  EXPECT_THAT(asked, ElementsAre(".hidden/", ".hidden/h.rs", "a/", "a/sub/", "a/sub/deep.txt", "a/x.rs", "a.c", "b.rs",
                                 "back\\slash.txt", "bad\xFF.rs", "ignored/", "keep/", "keep/drop.txt"));
}

TEST_F(OsWalkFiles, KeepIsAskedLastAndSeesBothForms) {
  std::vector<std::string> asked;
  auto files = walk_files(t_.path(), {.ignored = [](std::string_view rel, bool) { return rel == "ignored"; },
                                      .keep =
                                          [&](const WalkedFile& f) {
                                            asked.push_back(f.rel);
                                            return f.name().ends_with(".rs");
                                          }});
  EXPECT_THAT(disk_rels(files), ElementsAre(".hidden/h.rs", "a/x.rs", "b.rs"));
  // Never about an ignored file, a link or a FIFO; with the text form already made.
  EXPECT_THAT(
      asked, ElementsAre(".hidden/h.rs", "a/sub/deep.txt", "a/x.rs", "a.c", "b.rs", "back/slash.txt", "keep/drop.txt"));
}

// A name that is not UTF-8 has no text form that names the file again: it is left out, a
// directory with its tree, and told to the caller, unless the ignore rules dropped it first.
TEST_F(OsWalkFiles, NamesThatAreNotUtf8AreLeftOutAndTold) {
  t_.write("dir\xFE/inside.rs", "");
  t_.write("ignored/also\xFF.rs", "");
  std::vector<std::string> told;
  auto files = walk_files(t_.path(), {.ignored = [](std::string_view rel, bool) { return rel == "ignored"; },
                                      .not_utf8 = [&](std::string_view rel) { told.emplace_back(rel); }});
  EXPECT_THAT(told, ElementsAre("bad\xFF.rs", "dir\xFE"));
  for (const auto& f : files) EXPECT_TRUE(vellix::text::is_valid_utf8(f.disk_rel)) << f.disk_rel;
}

TEST_F(OsWalkFiles, TextFormIsAskedOnlyWhenRequestedAndDifferent) {
  struct Case {
    bool recheck;
    std::vector<std::string> asked_text;
    bool slash_kept;
  } cases[] = {
      {false, {}, true},
      {true, {"back/slash.txt"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked_text;
    auto files = walk_files(t_.path(), {.ignored =
                                            [&](std::string_view rel, bool) {
                                              if (rel == "back/slash.txt" || rel == "bad\xEF\xBF\xBD.rs")
                                                asked_text.emplace_back(rel);
                                              return rel == "back/slash.txt";
                                            },
                                        .recheck_text_form = c.recheck});
    EXPECT_EQ(asked_text, c.asked_text) << c.recheck;
    auto rels = disk_rels(files);
    EXPECT_EQ(std::find(rels.begin(), rels.end(), "back\\slash.txt") != rels.end(), c.slash_kept) << c.recheck;
  }
}

// Listings taken ahead must give a walk exactly what it would have listed itself: the same files,
// the same questions in the same order, the same names told, whatever rules took the listings.
TEST_F(OsWalkFiles, ListingsTakenAheadGiveTheSameWalk) {
  t_.write("a/sub/deeper/still/x.rs", "");
  t_.write("dir\xFE/inside.rs", "");
  ASSERT_EQ(::symlink("..", (t_ / "a/up").c_str()), 0);  // a loop, never entered
  struct Case {
    const char* name;
    std::function<bool(std::string_view, bool)> ignored;
    // Rules a walk before took the listings with (unset: none taken before), and its depth.
    std::function<bool(const WalkEntry&)> earlier;
    std::size_t earlier_depth;
  } cases[] = {
      {"no rules, nothing before", {}, {}, 0},
      {"pruned, nothing before", [](std::string_view rel, bool) { return rel == "ignored" || rel == "a/sub"; }, {}, 0},
      {"shallow walk before", {}, [](const WalkEntry&) { return true; }, 2},
      {"other prunes before", [](std::string_view rel, bool) { return rel == "keep"; },
       [](const WalkEntry& dir) { return dir.rel != "a" && dir.rel != "ignored"; }, SIZE_MAX},
      {"wider walk before", [](std::string_view rel, bool) { return rel == "a"; },
       [](const WalkEntry&) { return true; }, SIZE_MAX},
  };
  for (const Case& c : cases) {
    auto walk = [&](const DirectoryListings* listings) {
      std::vector<std::string> asked, told;
      FileWalkOptions options{.ignored =
                                  [&](std::string_view rel, bool is_dir) {
                                    asked.push_back(std::string(rel) + (is_dir ? "/" : ""));
                                    return c.ignored && c.ignored(rel, is_dir);
                                  },
                              .not_utf8 = [&](std::string_view rel) { told.emplace_back(rel); },
                              .listings = listings};
      std::vector<WalkedFile> files = walk_files(t_.path(), options);
      return std::tuple{files, asked, told};
    };
    const auto alone = walk(nullptr);
    DirectoryListings listings;
    if (c.earlier) prefetch_listings(t_.path(), c.earlier, listings, c.earlier_depth);
    prefetch_file_walk(t_.path(), {.ignored = c.ignored}, listings);
    EXPECT_EQ(walk(&listings), alone) << c.name;
    // Nothing a walk never enters is listed ahead for it, however it got there.
    EXPECT_FALSE(listings.contains(t_ / "linkdir")) << c.name;
    EXPECT_FALSE(listings.contains(t_ / "a/up")) << c.name;
  }
}

TEST_F(OsWalkFiles, ListingsAheadStopAtTheDepthAndPrunesAsked) {
  t_.write("a/sub/deeper/x.rs", "");
  struct Case {
    std::size_t depth;
    std::function<bool(const WalkEntry&)> enter;
    std::vector<std::string> listed;  // relative to the root, sorted
  } cases[] = {
      {0, [](const WalkEntry&) { return true; }, {}},
      {1, [](const WalkEntry&) { return true; }, {}},
      {2, [](const WalkEntry&) { return true; }, {".hidden", "a", "ignored", "keep"}},
      {3, [](const WalkEntry&) { return true; }, {".hidden", "a", "a/sub", "ignored", "keep"}},
      {SIZE_MAX, [](const WalkEntry& d) { return d.name != "sub"; }, {".hidden", "a", "ignored", "keep"}},
      {SIZE_MAX,
       [](const WalkEntry& d) { return d.depth == 1 || d.rel == "a/sub"; },
       {".hidden", "a", "a/sub", "ignored", "keep"}},
  };
  for (const Case& c : cases) {
    DirectoryListings listings;
    prefetch_listings(t_.path(), c.enter, listings, c.depth);
    std::vector<std::string> listed;
    for (const auto& [path, answer] : listings) {
      EXPECT_TRUE(answer.ok()) << path;
      listed.push_back(path.substr(t_.path().size() + 1));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.listed) << c.depth;
    // The same depth limit on a walk lists the same directories.
    std::vector<std::string> walked;
    (void)walk(t_.path(), {.visit =
                               [&](const WalkEntry& e) {
                                 if (e.kind != FileKind::Dir) return WalkAction::Continue;
                                 if (!c.enter(e)) return WalkAction::Skip;
                                 if (e.depth < c.depth) walked.push_back(e.rel);
                                 return WalkAction::Continue;
                               },
                           .max_depth = c.depth});
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, c.listed) << c.depth;
  }
}

// A walk takes a listing it is given, an error among them too, and notes each one as it would
// have noted listing it: a record of what it saw does not depend on who listed.
TEST_F(OsWalkFiles, GivenListingsAreTakenAndNotedAsListed) {
  DirectoryListings listings;
  prefetch_file_walk(t_.path(), {}, listings);
  t_.write("a/late.rs", "");  // after the listing: the walk sees the tree as listed
  listings.insert_or_assign(
      t_ / "keep",
      Result<std::vector<DirEntry>, Error>(Err(Error{.kind = Error::Kind::Os, .code = EACCES, .message = "refused"})));
  auto files = walk_files(t_.path(), {.listings = &listings});
  EXPECT_THAT(disk_rels(files), ElementsAre(".hidden/h.rs", "a/sub/deep.txt", "a/x.rs", "a.c", "b.rs",
                                            "back\\slash.txt", "ignored/hidden.rs"));

  (void)remove_file(t_ / "a/late.rs");
  DirectoryListings fresh;
  prefetch_file_walk(t_.path(), {}, fresh);
  auto recorded = [&](const DirectoryListings* given) {
    access_log::Recording recording;
    (void)walk_files(t_.path(), {.listings = given});
    return recording.finish();
  };
  const access_log::Log alone = recorded(nullptr);
  const access_log::Log taken = recorded(&fresh);
  EXPECT_TRUE(alone.complete);
  EXPECT_EQ(taken.accesses, alone.accesses);
  EXPECT_FALSE(alone.accesses.empty());
}

TEST(OsWalkFilesErrors, UnlistableDirectoryIsSkippedAndTheWalkGoesOn) {
  TempDir outside;
  outside.write("secret.rs", "x");
  TempDir t;
  t.write("a/inner.rs", "");
  t.write("b.rs", "");
  // Between listing the root and descending, "a" becomes a link: it cannot be opened as a
  // directory any more, and nothing outside the tree is listed.
  auto files = walk_files(t.path(), {.ignored = [&](std::string_view rel, bool is_dir) {
                            if (is_dir && rel == "a") {
                              EXPECT_TRUE(remove_tree(t / "a").ok());
                              EXPECT_EQ(::symlink(outside.path().c_str(), (t / "a").c_str()), 0);
                            }
                            return false;
                          }});
  EXPECT_THAT(disk_rels(files), ElementsAre("b.rs"));
}

// A directory the walk could not list is part of what it saw: once it can be listed, the record
// of the walk no longer holds (else an analysis kept with that record would miss its files).
TEST(OsWalkFilesErrors, ARefusedListingIsNotedAndNoLongerHoldsOnceListable) {
  TempDir t;
  t.write("a/inner.rs", "");
  t.write("b.rs", "");
  DirectoryListings refused;
  refused.emplace(t / "a", Result<std::vector<DirEntry>, Error>(
                               Err(Error{.kind = Error::Kind::Os, .code = EACCES, .message = "refused"})));
  access_log::Recording recording;
  auto files = walk_files(t.path(), {.listings = &refused});
  const access_log::Log log = recording.finish();
  EXPECT_THAT(disk_rels(files), ElementsAre("b.rs"));
  const bool noted = std::any_of(log.accesses.begin(), log.accesses.end(), [&](const access_log::Access& a) {
    return a.query == access_log::Query::Listing && a.subject == t / "a" && a.error == EACCES;
  });
  EXPECT_TRUE(noted);
  EXPECT_FALSE(access_log::unchanged(log));
}

TEST(OsWalkFilesErrors, MissingRootOrFileRootGivesNothing) {
  TempDir t;
  t.write("file.rs", "");
  EXPECT_TRUE(walk_files(t / "missing").empty());
  EXPECT_TRUE(walk_files(t / "file.rs").empty());
}

TEST(OsWalkedFile, NameIsTheLastOnDiskComponent) {
  struct Case {
    const char* disk_rel;
    const char* name;
  } cases[] = {{"a.rs", "a.rs"}, {"a/b/c.rs", "c.rs"}, {"dir\\x.rs", "dir\\x.rs"}, {"d/\xFF.rs", "\xFF.rs"}};
  for (const auto& c : cases) {
    WalkedFile f{.path = "", .disk_rel = c.disk_rel, .rel = ""};
    EXPECT_EQ(f.name(), c.name) << c.disk_rel;
  }
}

}  // namespace
}  // namespace vellix::os

namespace vellix::os {
namespace {

TEST(HasExtension, RustsRule) {
  EXPECT_TRUE(has_extension("y.rs", "rs"));
  EXPECT_TRUE(has_extension("a.b.rs", "rs"));
  EXPECT_TRUE(has_extension("..rs", "rs"));
  EXPECT_FALSE(has_extension(".rs", "rs"));  // a leading dot starts the name
  EXPECT_FALSE(has_extension("y.RS", "rs"));
  EXPECT_FALSE(has_extension("y.rsx", "rs"));
  EXPECT_FALSE(has_extension("rs", "rs"));
}

}  // namespace
}  // namespace vellix::os
