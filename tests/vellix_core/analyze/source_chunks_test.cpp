#include "vellix_core/analyze/source_chunks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vellix::source_chunks {
namespace {

TEST(SourceChunks, SourceExtensionAndExclusionRules) {
  struct Case {
    std::string_view path;
    bool source;
    bool excluded;
  };
  const Case cases[] = {
      {"src/main.rs", true, false},
      {"web/app.tsx", true, false},
      {"api/schema.graphql", true, false},
      {"ui/App.svelte", true, false},
      {"a.h", true, false},
      {"README.md", false, false},
      {"Main.PY", false, false},  // extensions compare case-sensitively
      {"Makefile", false, false},
      {"docs.d/Makefile", false, false},  // the text after the last "." holds a "/"
      {"target/debug/x.rs", true, true},
      {"crates/a/target/x.rs", true, true},
      {".git/config", false, true},
      {"a/.git/x.rs", true, true},
      {".vellix/graph.json", true, true},
      {"a/.vellix/graph.json", true, true},
      {"a/node_modules/b.js", true, true},
      {"web/dist/app.js", true, true},
      {"web/coverage/x.js", true, true},
      {"node_modules/b.js", true, false},  // no "/" before a top-level directory name
      {"dist/x.js", true, false},
      {"sub/Cargo.lock", false, true},
      {"xCargo.lock", false, true},  // a plain suffix test
      {"web/package-lock.json", true, true},
      {"pnpm-lock.yaml", true, true},
      {"yarn.lock", false, true},
      {".env", false, true},  // secret-bearing
      {"keys/server.pem", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_source_extension(c.path), c.source) << c.path;
    EXPECT_EQ(is_excluded_source_path(c.path), c.excluded) << c.path;
  }
}

TEST(SourceChunks, MergeLineRanges) {
  struct Case {
    std::vector<LineRange> in;
    uint64_t line_count;
    std::vector<LineRange> out;
  };
  const Case cases[] = {
      // (12, 14) starts beyond the file, (9, 0) ends at 0; (0, 2) clamps to (1, 2); the rest
      // are adjacent.
      {{{3, 5}, {6, 8}, {12, 14}, {0, 2}, {9, 0}}, 10, {{1, 8}}},
      {{{7, 20}, {2, 4}}, 10, {{2, 4}, {7, 10}}},
      {{{0, 3}}, 0, {{1, 1}}},
      {{{5, 2}}, 10, {{5, 5}}},          // an end below the start is raised to it
      {{{2, 9}, {3, 4}}, 10, {{2, 9}}},  // contained
      {{{11, 12}}, 10, {}},
      {{}, 10, {}},
      {{{1, UINT64_MAX}, {UINT64_MAX, UINT64_MAX}}, UINT64_MAX, {{1, UINT64_MAX}}},
  };
  for (const auto& c : cases) {
    auto got = merge_line_ranges(c.in, c.line_count);
    ASSERT_EQ(got.size(), c.out.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.out[i].start);
      EXPECT_EQ(got[i].end, c.out[i].end);
    }
  }
}

std::string numbered_lines(int count, std::string_view ending = "\n") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line" + std::to_string(i) + std::string(ending);
  return text;
}

TEST(SourceChunks, LineRangeText) {
  EXPECT_EQ(line_range_text(numbered_lines(10), {4, 6}), "line4\nline5\nline6");
  EXPECT_EQ(line_range_text(numbered_lines(10, "\r\n"), {4, 6}), "line4\nline5\nline6");
  EXPECT_EQ(line_range_text(numbered_lines(10), {9, 30}), "line9\nline10");
  EXPECT_EQ(line_range_text(numbered_lines(10), {0, 1}), "line1");
  EXPECT_EQ(line_range_text(numbered_lines(10), {11, 12}), "");
  EXPECT_EQ(line_range_text("a\n\nb", {1, 3}), "a\n\nb");

  // Lines of 100 bytes: line 60 brings the text to 60 * 100 - 1 = 5999 bytes, line 61 past
  // 6000; the text is cut to exactly 6000 bytes.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += std::string(100, 'a' + i % 26) + "\n";
  std::string cut = line_range_text(hundred, {1, 100});
  ASSERT_EQ(cut.size(), 6000u);
  EXPECT_EQ(cut, hundred.substr(0, 6000));

  // A two-byte character straddling byte 6000 moves the cut back to its start.
  std::string straddle = std::string(5999, 'x') + "\xC3\xA9" + "tail";
  EXPECT_EQ(line_range_text(straddle, {1, 1}), std::string(5999, 'x'));
  // A huge single line is cut the same way.
  EXPECT_EQ(line_range_text(std::string(1 << 20, 'q'), {1, 1}), std::string(6000, 'q'));
}

TEST(SourceChunks, FitLineRangeToChunkLimit) {
  // 100 lines of 99 bytes: lines 1 to 60 take 5999 bytes, lines 1 to 61 take 6099.
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::string(99, 'z') + "\n";
  EXPECT_EQ(fit_line_range_to_chunk_limit(text, {1, 100}), 60u);
  EXPECT_EQ(fit_line_range_to_chunk_limit(text, {41, 100}), 100u);
  EXPECT_EQ(fit_line_range_to_chunk_limit(text, {0, 100}), 60u);
  EXPECT_EQ(fit_line_range_to_chunk_limit(text, {7, 3}), 7u);  // start not below end
  EXPECT_EQ(fit_line_range_to_chunk_limit(text, {5, 5}), 5u);
  EXPECT_EQ(fit_line_range_to_chunk_limit(text, {95, 400}), 400u);  // lines beyond the text add nothing
  EXPECT_EQ(fit_line_range_to_chunk_limit("", {1, 9}), 9u);

  // The start line alone is over the limit: the start comes back.
  std::string big = std::string(7000, 'b') + "\nshort\n";
  EXPECT_EQ(fit_line_range_to_chunk_limit(big, {1, 2}), 1u);
  // Leading empty lines add no break bytes: 3 empty lines then 6000 bytes still fit.
  std::string leading = "\n\n\n" + std::string(6000, 'c') + "\nd\n";
  EXPECT_EQ(fit_line_range_to_chunk_limit(leading, {1, 5}), 4u);
}

TEST(SourceChunks, LastCharBoundaryWithin) {
  // Two-byte characters starting at 5998 and 6000.
  std::string text = std::string(5998, 'a') + "\xC3\xA9" + "\xC3\xA9";
  EXPECT_EQ(last_char_boundary_within(text, 6000), std::optional<std::size_t>(6000));
  EXPECT_EQ(last_char_boundary_within(text, 5999), std::optional<std::size_t>(5998));
  EXPECT_EQ(last_char_boundary_within("", 10), std::nullopt);
  // Shorter than the limit: the start of the last character, not the length.
  EXPECT_EQ(last_char_boundary_within("ab\xE2\x82\xAC", 100), std::optional<std::size_t>(2));
  EXPECT_EQ(last_char_boundary_within("abc", 0), std::optional<std::size_t>(0));
}

TEST(SourceChunks, ListWorkspaceSourceFiles) {
  testing::TempDir ws;
  ws.write("src/main.rs", "fn main() {}\n");
  ws.write("src/lib.py", "");
  ws.write("README.md", "# r\n");
  ws.write("target/debug/out.rs", "");
  ws.write("web/dist/app.js", "");
  ws.write("dist/top.js", "");  // kept: no "/" before the top-level name
  ws.write("generated/skip.rs", "");
  ws.write(".gitignore", "generated/\n");
  ws.write("Cargo.lock", "");
  ws.write("a b/ü.go", "");
  ASSERT_EQ(::symlink((ws / "src/main.rs").c_str(), (ws / "link.rs").c_str()), 0);
  ASSERT_EQ(::symlink((ws / "src").c_str(), (ws / "linkdir").c_str()), 0);
  ASSERT_EQ(::mkfifo((ws / "pipe.rs").c_str(), 0600), 0);

  std::vector<std::string> want = {"a b/ü.go", "dist/top.js", "src/lib.py", "src/main.rs"};
  EXPECT_EQ(list_workspace_source_files(ws.path()), want);
  EXPECT_TRUE(list_workspace_source_files(ws / "missing").empty());
}

}  // namespace
}  // namespace vellix::source_chunks
