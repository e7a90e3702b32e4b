/*
 * Tests how a relative path is confined to a root directory, and the helpers that canonicalize,
 * join and split paths. Temporary directories hold real files and symbolic links, because
 * confinement depends on the disk as well as on the text of the path. An accepted path comes back
 * joined to the root with its links unresolved; a refused one is an error whose kind and message
 * are compared. One test also records a confinement and checks that record again after the tree
 * has changed.
 */
#include "base/os/path.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/os/access_log.hpp"
#include "support/temp_dir.hpp"

namespace vellix::os {
namespace {

using vellix::testing::TempDir;

TEST(OsConfine, RefusesEveryWayOut) {
  TempDir outside;
  TempDir t;
  t.write("src/lib.rs", "");
  t.write("file.txt", "");
  ASSERT_EQ(::symlink(outside.path().c_str(), (t / "out").c_str()), 0);
  ASSERT_EQ(::symlink("src", (t / "in").c_str()), 0);
  // The target need not exist for a refusal: a file created through this link would land outside
  // the root.
  ASSERT_EQ(::symlink("/nonexistent/target", (t / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("../", (t / "src/up").c_str()), 0);  // back to the root: still inside

  // A '..' is refused even where it would stay inside: src/.. would resolve to the root, while
  // src/up, a link to that same place, is accepted. Accepted rows keep link names, so in/lib.rs
  // does not become src/lib.rs, but ./src//lib.rs loses its dot and doubled slash.
  struct Case {
    const char* rel;
    std::optional<std::string> joined;  // nullopt: refused
    const char* refusal = "";
  } cases[] = {
      {"src/lib.rs", t / "src/lib.rs"},
      {"./src//lib.rs", t / "src/lib.rs"},
      {"", t.path()},
      {"not/yet/there.json", t / "not/yet/there.json"},
      {"in/lib.rs", t / "in/lib.rs"},
      {"src/up/file.txt", t / "src/up/file.txt"},
      {"file.txt/x", t / "file.txt/x"},
      {"/etc/passwd", std::nullopt, "absolute path"},
      {"..", std::nullopt, "path contains a '..' component"},
      {"src/../../x", std::nullopt, "path contains a '..' component"},
      {"src/..", std::nullopt, "path contains a '..' component"},
      {"out", std::nullopt, "path leads outside the root"},
      {"out/new-file", std::nullopt, "path leads outside the root"},
      {"src/up/out/x", std::nullopt, "path leads outside the root"},
      {"dangling", std::nullopt, "path leads outside the root"},
      {"dangling/x", std::nullopt, "path leads outside the root"},
  };
  for (const auto& c : cases) {
    auto r = confine(t.path(), c.rel);
    if (c.joined) {
      ASSERT_TRUE(r.ok()) << c.rel << ": " << r.error().message;
      EXPECT_EQ(*r, *c.joined) << c.rel;
    } else {
      ASSERT_FALSE(r.ok()) << c.rel << " was accepted as " << *r;
      EXPECT_EQ(r.error().kind, Error::Kind::PathRefused) << c.rel;
      EXPECT_EQ(r.error().message, c.refusal) << c.rel;
    }
  }
  // A missing root is a not-found error, unlike a missing path below an existing root, which is
  // accepted above.
  EXPECT_TRUE(confine(t / "missing-root", "a").error().not_found());
}

// A root reached through a link is taken as given, whichever way its components below it go.
TEST(OsConfine, RootThatIsALinkKeepsItsOwnSpelling) {
  TempDir outside;
  TempDir holder;
  holder.write("real/src/lib.rs", "");
  ASSERT_EQ(::symlink(outside.path().c_str(), (holder / "real/out").c_str()), 0);
  ASSERT_EQ(::symlink((holder / "real").c_str(), (holder / "root").c_str()), 0);
  const std::string root = holder / "root";
  EXPECT_EQ(*confine(root, "src/lib.rs"), root + "/src/lib.rs");
  EXPECT_EQ(*confine(root, "src/new/x"), root + "/src/new/x");
  EXPECT_EQ(confine(root, "out/x").error().message, "path leads outside the root");
  // A '..' in the root is kept, not refused. If confine failed, value_or would give an empty
  // string and the comparison would fail.
  EXPECT_EQ(confine(root + "/src/..", "src/lib.rs").value_or(""), root + "/src/../src/lib.rs");
}

// What a recording holds of a confined path must show a later check that a component became a
// link leading out, though no link was there when it was asked.
TEST(OsConfine, RecordingSeesAComponentTurnIntoALinkLeadingOut) {
  TempDir outside;
  // Both trees hold a lib.rs, so the mere existence of src/lib.rs cannot reveal the swap made
  // below.
  outside.write("lib.rs", "");
  TempDir t;
  t.write("src/lib.rs", "");
  access_log::Log log;
  {
    access_log::Recording recording;
    ASSERT_TRUE(confine(t.path(), "src/lib.rs").ok());
    log = recording.finish();
  }
  EXPECT_TRUE(access_log::unchanged(log, 1));
  std::filesystem::remove_all(t / "src");
  ASSERT_EQ(::symlink(outside.path().c_str(), (t / "src").c_str()), 0);
  EXPECT_FALSE(confine(t.path(), "src/lib.rs").ok());
  EXPECT_FALSE(access_log::unchanged(log, 1));
}

TEST(OsPath, CanonicalizeAndJoinHelpers) {
  TempDir t;
  t.write("a/b", "");
  ASSERT_EQ(::symlink("a", (t / "l").c_str()), 0);
  auto c = canonicalize(t / "l/./b");
  ASSERT_TRUE(c.ok());
  // Compared with another canonical path, since the temporary directory's own path may run through
  // a link.
  EXPECT_EQ(*c, *canonicalize(t / "a/b"));
  EXPECT_TRUE(canonicalize(t / "nope").error().not_found());

  EXPECT_EQ(join_path("a/", "/b"), "a/b");
  EXPECT_EQ(join_path("", "b"), "b");
  EXPECT_EQ(file_name("x/y.rs"), "y.rs");
  EXPECT_EQ(parent_path("x/y.rs"), "x");
  EXPECT_EQ(parent_path("/y"), "/");
  std::string rel;
  EXPECT_TRUE(relative_to("/w/src/a.rs", "/w/", rel));
  EXPECT_EQ(rel, "src/a.rs");
  EXPECT_FALSE(relative_to("/work2/a", "/work", rel));  // a sibling with a common prefix
  EXPECT_TRUE(relative_to("/w", "/w", rel));
  EXPECT_EQ(rel, "");
}

}  // namespace
}  // namespace vellix::os
