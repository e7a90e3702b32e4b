// The input status memo: a fingerprint that takes unchanged files from the memo equals one that
// reads every file, whatever changed in between; a damaged memo is no memo; a file changed just
// before it was read is not entered.
#include "vellix_core/corpus/input_status_memo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/corpus/corpus_cache.hpp"
#include "vellix_core/corpus/corpus_support.hpp"
#include "vellix_core/store/derived_cache.hpp"

namespace vellix::doc_tree {
namespace {

using namespace corpus_testing;
using vellix::testing::TempDir;

constexpr InputStatusUse kRecord{.enabled = true, .settle_nanos = 0};

// Gives the file the modification time `seconds` (and so a status of its own).
void set_mtime(const std::string& path, int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

graph::EntityGraph sources_graph(std::string_view description = "") {
  graph::EntityGraph g;
  auto a = entity("a", EntityKind::Function, "src/a.rs", 1);
  a.description = std::string(description);
  add(g, std::move(a));
  add(g, entity("b", EntityKind::Function, "src/b.rs", 1));
  add(g, entity("z", EntityKind::Function, "src/z.rs", 1));
  return g;
}

// The memo goes into the store's cache directory, which a rebuild has made by then.
void write_sources(const TempDir& w) {
  ASSERT_TRUE(os::create_dirs(w / ".vellix"));
  w.write("src/a.rs", "fn a() {}\n");
  w.write("src/b.rs", "fn b() {}\n");
  w.write("src/z.rs", "fn z() {}\n");
  w.write("docs/guide.md", "# Guide\ntext\n");
  for (const char* rel : {"src/a.rs", "src/b.rs", "src/z.rs", "docs/guide.md"}) set_mtime(w / rel, 1'000'000'000);
}

TEST(InputStatusMemo, FingerprintFromTheMemoEqualsAFullRead) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> change;
    std::string_view description = "";
  };
  const std::vector<Case> cases = {
      {"no change", [](const TempDir&) {}},
      {"touch", [](const TempDir& w) { set_mtime(w / "src/b.rs", 1'000'000'500); }},
      {"same-length edit",
       [](const TempDir& w) {
         w.write("src/b.rs", "fn c() {}\n");
         set_mtime(w / "src/b.rs", 1'000'000'000);
       }},
      {"longer edit", [](const TempDir& w) { w.write("src/b.rs", "fn b() { b() }\n"); }},
      {"added file", [](const TempDir& w) { w.write("src/c.rs", "fn c() {}\n"); }},
      {"deleted file", [](const TempDir& w) { ASSERT_TRUE(os::remove_file(w / "src/b.rs")); }},
      {"first file deleted", [](const TempDir& w) { ASSERT_TRUE(os::remove_file(w / "docs/guide.md")); }},
      {"file replaced by a link to its copy",
       [](const TempDir& w) {
         w.write("copy.txt", "fn b() {}\n");
         ASSERT_TRUE(os::remove_file(w / "src/b.rs"));
         ASSERT_EQ(::symlink("../copy.txt", (w / "src/b.rs").c_str()), 0);
       }},
      {"graph changed", [](const TempDir&) {}, "now described"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir w;
    write_sources(w);
    const CacheFingerprint recorded = compute_cache_inputs(sources_graph(), w.path(), nullptr, kRecord);
    ASSERT_TRUE(read_input_status_memo(w.path()));
    c.change(w);
    const graph::EntityGraph g = sources_graph(c.description);
    const CacheFingerprint full = compute_cache_inputs(g, w.path());
    const CacheFingerprint remembered = compute_cache_inputs(g, w.path(), nullptr, kRecord);
    EXPECT_EQ(remembered.fingerprint, full.fingerprint);
    EXPECT_EQ(remembered.inputs, full.inputs);
    // The memo now describes the workspace as it is: a third fingerprint agrees as well.
    EXPECT_EQ(compute_cache_inputs(g, w.path(), nullptr, kRecord).fingerprint, full.fingerprint);
    if (std::string_view(c.name) == "no change") {
      EXPECT_EQ(remembered.fingerprint, recorded.fingerprint);
    }
  }
}

TEST(InputStatusMemo, AnUnchangedFileIsTakenFromTheMemoNotRead) {
  TempDir w;
  write_sources(w);
  const graph::EntityGraph g = sources_graph();
  compute_cache_inputs(g, w.path(), nullptr, kRecord);
  auto memo = read_input_status_memo(w.path());
  ASSERT_TRUE(memo);
  ASSERT_EQ(memo->by_path.size(), 4u);
  // A memo that says otherwise about a file whose status holds is believed: the file is not read.
  memo->by_path.at("src/z.rs").own = 0x1234;
  write_input_status_memo(w.path(), *memo);
  const CacheFingerprint f = compute_cache_inputs(g, w.path(), nullptr, kRecord);
  EXPECT_EQ(f.inputs.back().fingerprint, "0000000000001234");
  // Unless the rebuild asks for the files to be read again.
  const CacheFingerprint fresh =
      compute_cache_inputs(g, w.path(), nullptr, {.enabled = true, .use_earlier = false, .settle_nanos = 0});
  EXPECT_EQ(fresh.inputs, compute_cache_inputs(g, w.path()).inputs);
  EXPECT_NE(read_input_status_memo(w.path())->by_path.at("src/z.rs").own, 0x1234u);
}

TEST(InputStatusMemo, DamagedMemoIsNoMemo) {
  TempDir w;
  write_sources(w);
  const graph::EntityGraph g = sources_graph();
  compute_cache_inputs(g, w.path(), nullptr, kRecord);
  const std::string path = w / ".vellix/cache/doc-tree-inputs.bin";
  auto bytes = os::read_file(path, 1 << 20);
  ASSERT_TRUE(bytes);
  const std::string good = bytes.value();
  std::vector<std::string> damaged = {good.substr(0, good.size() / 2), good.substr(0, good.size() - 1), std::string(),
                                      good + "x"};
  for (size_t at : {size_t{0}, good.size() / 3, good.size() / 2, good.size() - 1}) {
    std::string f = good;
    f[at] = static_cast<char>(f[at] ^ 0x10);
    damaged.push_back(std::move(f));
  }
  for (const std::string& d : damaged) {
    w.write(".vellix/cache/doc-tree-inputs.bin", d);
    EXPECT_FALSE(read_input_status_memo(w.path()));
    EXPECT_EQ(compute_cache_inputs(g, w.path(), nullptr, kRecord).inputs, compute_cache_inputs(g, w.path()).inputs);
  }
}

TEST(InputStatusMemo, RecentlyChangedFilesAreNotEntered) {
  TempDir w;
  write_sources(w);
  w.write("src/b.rs", "fn b() { recent() }\n");
  compute_cache_inputs(sources_graph(), w.path(), nullptr, {.enabled = true});
  auto memo = read_input_status_memo(w.path());
  ASSERT_TRUE(memo);
  // Every file here changed its status within the last two seconds (setting a time moves the
  // change time to now), so none is entered.
  EXPECT_TRUE(memo->by_path.empty());
}

// A pass keeps the directory it last reached open: whatever order the paths come in, each gets
// the status it gets when asked alone, so a pass never answers for one directory's entry with
// another's. Each case is one pass over its paths.
TEST(InputFileStatuses, APassAnswersEachPathAsAskedAlone) {
  TempDir w;
  w.write("top.rs", "1");
  w.write("a/x.rs", "22");
  w.write("a/sub/y.rs", "333");
  w.write("b/x.rs", "4444");
  w.write("c/d/x.rs", "55555");
  ASSERT_TRUE(os::create_dirs(w / "b/dir.rs"));
  ASSERT_EQ(::symlink("x.rs", (w / "a/link.rs").c_str()), 0);
  ASSERT_EQ(::symlink("a", (w / "la").c_str()), 0);
  const std::string base = w.path();
  // The size of each path's file when it is one; -1 when the path gets no status.
  const std::map<std::string, int> sizes = {
      {"top.rs", 1},        {"a/x.rs", 2},  {"a/sub/y.rs", 3},   {"b/x.rs", 4},        {"c/d/x.rs", 5},
      {"a/missing.rs", -1}, {"b/y.rs", -1}, {"b/dir.rs", -1},    {"a/link.rs", -1},    {"../x.rs", -1},
      {"a/../b/x.rs", -1},  {"", -1},       {"/etc/passwd", -1}, {"nothere/x.rs", -1}, {"la/x.rs", 2},
  };
  const std::vector<std::vector<std::string>> passes = {
      {"a/x.rs", "b/x.rs", "a/x.rs", "c/d/x.rs", "top.rs", "a/sub/y.rs"},
      {"a/x.rs", "a/missing.rs", "b/y.rs", "b/x.rs", "b/dir.rs"},
      {"nothere/x.rs", "a/x.rs", "nothere/x.rs", "b/x.rs"},
      {"a/link.rs", "a/x.rs", "la/x.rs", "a/x.rs", "../x.rs", "a/../b/x.rs", "b/x.rs"},
      {"", "/etc/passwd", "top.rs", "c/d/x.rs", "a/sub/y.rs", "a/x.rs"},
  };
  for (const auto& paths : passes) {
    auto root = os::BeneathDir::open_root(base);
    ASSERT_TRUE(root);
    InputFileStatusPass pass(base, &*root);
    const auto listed = input_file_statuses(base, paths);
    ASSERT_EQ(listed.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      const auto alone = input_file_statuses(base, std::vector<std::string>{paths[i]});
      const auto in_pass = pass.status(paths[i]);
      const int size = sizes.at(paths[i]);
      ASSERT_EQ(in_pass.has_value(), size >= 0);
      ASSERT_EQ(alone[0].has_value(), size >= 0);
      ASSERT_EQ(listed[i].has_value(), size >= 0);
      if (size < 0) continue;
      EXPECT_EQ(in_pass->second.size, static_cast<uint64_t>(size));
      EXPECT_EQ(in_pass->second, alone[0]->second);
      EXPECT_EQ(in_pass->first, alone[0]->first);
      EXPECT_EQ(listed[i]->second, alone[0]->second);
    }
  }
  // Without a root the pass still answers, path by path.
  InputFileStatusPass rootless(base, nullptr);
  ASSERT_TRUE(rootless.status("b/x.rs"));
  EXPECT_EQ(rootless.status("b/x.rs")->second.size, 4u);
  EXPECT_FALSE(rootless.status("a/missing.rs"));
}

TEST(InputStatusMemo, SettledMeansChangedBeforeTheWindow) {
  const time::Timestamp start{1000, 500};
  auto info = [](int64_t m, uint32_t mn, int64_t c, uint32_t cn) {
    os::FileInfo f;
    f.mtime_seconds = m;
    f.mtime_nanos = mn;
    f.ctime_seconds = c;
    f.ctime_nanos = cn;
    return f;
  };
  EXPECT_TRUE(settled_before(info(997, 0, 998, 499), start, 2'000'000'000));
  EXPECT_FALSE(settled_before(info(997, 0, 998, 500), start, 2'000'000'000));
  EXPECT_FALSE(settled_before(info(998, 600, 900, 0), start, 2'000'000'000));
  EXPECT_TRUE(settled_before(info(1000, 499, 1000, 499), start, 0));
  EXPECT_FALSE(settled_before(info(1000, 500, 0, 0), start, 0));
}

}  // namespace
}  // namespace vellix::doc_tree
