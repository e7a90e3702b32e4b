#include "base/os/beneath.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vellix::os {
namespace {

using vellix::testing::TempDir;

// Every directory of the tree holds a file named after its own path, so the directory a call
// reached shows in which marker it can see.
std::string marker_of(std::string_view rel) {
  std::string name = rel.empty() ? std::string("top") : std::string(rel);
  for (char& c : name)
    if (c == '/') c = '_';
  return name + ".mark";
}

// Paths are reached one after another through one chain, as a pass in walk order does, with
// jumps back up, across to siblings whose names share a prefix, and through what is no plain
// directory; each must land in its own directory or in none.
TEST(OsBeneathDirChain, ReachesEachDirectoryOrNoneWhateverCameBefore) {
  TempDir tmp;
  const std::string dirs[] = {"", "a", "a/b", "a/bc", "a/b/c", "ab", "z", "z/y"};
  for (const std::string& d : dirs) tmp.write(d.empty() ? marker_of(d) : d + "/" + marker_of(d), "x");
  tmp.write("file", "x");
  ASSERT_EQ(::symlink("a", (tmp / "link").c_str()), 0);
  ASSERT_EQ(::symlink("b", (tmp / "a/blink").c_str()), 0);

  auto top = BeneathDir::open_root(tmp.path());
  ASSERT_TRUE(top.ok());
  BeneathDirChain chain(*top);
  struct Step {
    const char* rel;
    bool reached;
  };
  const Step steps[] = {
      {"a/b/c", true},        {"a/b", true},   {"a/bc", true},     {"a/b", true},
      {"a/b/c", true},        {"ab", true},    {"a", true},        {"", true},
      {"z/y", true},          {"a/b/c", true}, {"link", false},    {"link/b", false},
      {"a/blink", false},     {"a/b/c", true}, {"missing", false}, {"missing", false},
      {"a/missing/c", false}, {"a/b", true},   {"file", false},    {"a/./b", false},
      {"a/../a", false},      {"a//b", false}, {"a/", false},      {"z", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.rel);
    const BeneathDir* dir = chain.reach(step.rel);
    ASSERT_EQ(dir != nullptr, step.reached);
    if (dir == nullptr) continue;
    auto mark = dir->stat_entry(marker_of(step.rel));
    ASSERT_TRUE(mark.ok());
    EXPECT_EQ(mark->kind, FileKind::File);
  }
}

TEST(OsBeneathDir, OpenChildTakesOneComponentAndNeverALink) {
  TempDir tmp;
  tmp.write("d/x", "x");
  tmp.write("f", "x");
  ASSERT_EQ(::symlink("d", (tmp / "l").c_str()), 0);
  auto top = BeneathDir::open_root(tmp.path());
  ASSERT_TRUE(top.ok());
  struct Case {
    const char* name;
    bool opens;
  };
  for (const Case& c : {Case{"d", true}, Case{"l", false}, Case{"f", false}, Case{"missing", false}, Case{"d/x", false},
                        Case{"", false}, Case{".", false}, Case{"..", false}}) {
    SCOPED_TRACE(c.name);
    auto child = top->open_child(c.name);
    ASSERT_EQ(child.ok(), c.opens);
    if (child) {
      EXPECT_TRUE(child->stat_entry("x").ok());
    }
  }
}

}  // namespace
}  // namespace vellix::os
