/*
 * Checks the ignore matcher against a table of expected verdicts and, where a git program is
 * found, against `git check-ignore` run in fresh repositories. Pattern lines go into a Builder,
 * build() turns them into a Matcher, and paths are then asked either alone through matched() or
 * together with the directories above them through matched_path_or_any_parents(). GitRepo supplies
 * the second opinion for both the fixed table and the random trees. The remaining tests cover what
 * that comparison does not: the order of file and directory verdicts, path forms, reported
 * sources, refused lines, long patterns and use from several threads.
 */
#include "base/gitignore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/process.hpp"
#include "support/temp_dir.hpp"

namespace vellix::gitignore {
namespace {

// A temporary tree with std::filesystem paths.
struct Tree : vellix::testing::TempDir {
  std::filesystem::path root() const { return std::filesystem::path(path()); }
  void mkdir(std::string_view rel) const { (void)os::create_dirs(*this / rel); }
};

// The result of add_text is dropped on purpose: some table rows hold a line the builder refuses,
// such as one ending in a lone backslash, and the expected verdict is then that of the lines that
// were kept. The default root needs no directory on disk, as paths are matched as text.
Matcher build(std::string_view patterns, std::string root = "/ws") {
  Builder b(std::move(root));
  (void)b.add_text(patterns, ".gitignore");
  auto m = b.build();
  EXPECT_TRUE(m.ok());
  return std::move(m).value();
}

// `ignored` is the verdict after the parent directories have been considered, so "a/foo/b" counts
// as ignored by "foo". `is_dir` matters for patterns ending in a slash: "build/" covers the
// directory "build" but not a file of that name.
struct Row {
  const char* patterns;  // lines of one ignore file
  const char* path;
  bool is_dir;
  bool ignored;
};

// Each row is asserted against the matcher and against `git check-ignore` on the same tree.
const Row kGitRows[] = {
    // literal names match at any depth, and cover what lies below them
    {"foo", "foo", false, true},
    {"foo", "a/foo", false, true},
    {"foo", "a/foo/b", false, true},
    {"foo", "foobar", false, false},
    {"foo", "a/b/foo", true, true},
    // a leading or inner slash anchors to the root
    {"/foo", "foo", false, true},
    {"/foo", "a/foo", false, false},
    {"a/foo", "a/foo", false, true},
    {"a/foo", "b/a/foo", false, false},
    {"a/foo", "a/foo/x", false, true},
    // directory-only patterns
    {"build/", "build", true, true},
    {"build/", "build", false, false},
    {"build/", "x/build/y.o", false, true},
    {"/build/", "x/build", true, false},
    {"a/b/", "a/b", true, true},
    {"a/b/", "a/b", false, false},
    // "*" stays inside one component
    {"*.o", "x.o", false, true},
    {"*.o", "a/b/x.o", false, true},
    {"*.o", "x.ox", false, false},
    {"*.o", ".o", false, true},
    {"*.tar.gz", "a/x.tar.gz", false, true},
    {"*.tar.gz", "x.gz", false, false},
    {"a/*.c", "a/x.c", false, true},
    {"a/*.c", "a/b/x.c", false, false},
    {"a/*", "a/b", true, true},
    {"a*", "b/abc", false, true},
    {"*a", "b/cba", false, true},
    {"*a*b*", "xaybz", false, true},
    {"*a*b*", "xbya", false, false},
    {"a*/b", "ax/b", false, true},
    {"a/*/c", "a/b/c", false, true},
    {"a/*/c", "a/c", false, false},
    {"a/*/c", "a/b/d/c", false, false},
    {"*", "a/b", false, true},
    // "?"
    {"?.txt", "a.txt", false, true},
    {"?.txt", "ab.txt", false, false},
    {"x/a?c", "x/a/c", false, false},
    {"x/a?c", "x/abc", false, true},
    // bracket expressions
    {"[abc].txt", "b.txt", false, true},
    {"[abc].txt", "d.txt", false, false},
    {"[a-c]x", "bx", false, true},
    {"[!a-c]x", "dx", false, true},
    {"[!a-c]x", "ax", false, false},
    {"[^a]x", "bx", false, true},
    {"[]]x", "]x", false, true},
    {"[!]]w", "aw", false, true},
    {"[!]]w", "]w", false, false},
    {"[z-a]x", "zx", false, true},
    {"[z-a]x", "yx", false, false},
    {"[a-]3", "-3", false, true},
    {"[\\]]4", "]4", false, true},
    {"[[:digit:]]*.log", "3a.log", false, true},
    {"[[:digit:]]*.log", "a3.log", false, false},
    {"[[:upper:]]", "A", false, true},
    {"[[:upper:]]", "a", false, false},
    {"[[:alpha:]-]x", "-x", false, true},
    {"[[:x]y", "[y", false, true},
    {"[[:x]y", "xy", false, true},
    // classes, ranges and literals over the same bytes: each byte must land in the class that
    // tells every position of the pattern apart
    {"[a-c]b[b-d]?", "abcd", false, true},
    {"[a-c]b[b-d]?", "abad", false, false},
    {"[a-c]b[b-d]?", "dbcd", false, false},
    {"[!b]?[b-d]*", "abc", false, true},
    {"[!b]?[b-d]*", "bbc", false, false},
    {"[0-9][0-9]x[!0-9]", "12xa", false, true},
    {"[0-9][0-9]x[!0-9]", "12x3", false, false},
    {"a[x-z]?[!x]", "ayqa", false, true},
    {"a[x-z]?[!x]", "ayqx", false, false},
    {"a/[b-d]?/[!b]", "a/cz/e", false, true},
    {"a/[b-d]?/[!b]", "a/cz/b", false, false},
    {"[[:x]y", ":y", false, false},
    {"x[/]y", "x/y", false, false},
    {"d/[!a]", "d/b", false, true},
    // "**"
    {"**/foo", "foo", false, true},
    {"**/foo", "a/b/foo", false, true},
    {"**/foo/bar", "x/foo/bar", false, true},
    {"**/foo/bar", "foo/bar", false, true},
    {"**/foo/bar", "foo/x/bar", false, false},
    {"a/**/b", "a/b", false, true},
    {"a/**/b", "a/x/y/b", false, true},
    {"a/**/b", "xa/b", false, false},
    {"a/**", "a/x/y", false, true},
    {"a/**", "a", true, false},
    {"a/**/", "a/x", false, false},
    {"a/**/", "a/x", true, true},
    {"a**b", "axxb", false, true},
    {"a/x**/b", "a/xy/b", false, true},
    {"a/x**/b", "a/xy/z/b", false, true},
    {"a/*x**/b", "a/yxz/b", false, true},
    {"a/*x**/b", "a/yx/z/b", false, false},
    {"**", "a/b", false, true},
    {"/**", "a", false, true},
    {"**/*.log", "a/b/c.log", false, true},
    {"a/**/b/*.c", "a/q/b/x.c", false, true},
    {"a/**/b/*.c", "a/q/b/y/x.c", false, false},
    {"**/logs/**/*.log", "a/logs/b/c.log", false, true},
    {"**/logs/**/*.log", "logs/c.log", false, true},
    {"**/logs/**/*.log", "a/logs.x/c.log", false, false},
    {"**/logs/**/*.log", "a/logs/c.logx", false, false},
    {"x/**/lit/y", "x/a/b/lit/y", false, true},
    {"x/**/lit/y", "x/alit/y", false, false},
    {"**/gen/**/", "a/gen/b/c", true, true},
    {"**/gen/**/", "a/gen/b", false, false},
    // negation and order
    {"*.log\n!keep.log", "keep.log", false, false},
    {"*.log\n!keep.log", "x.log", false, true},
    {"!keep.log\n*.log", "keep.log", false, true},
    {"build/\n!build/", "build", true, false},
    {"dir/*\n!dir/keep.txt", "dir/keep.txt", false, false},
    {"dir/*\n!dir/keep.txt", "dir/other.txt", false, true},
    {"*\n!*/\n!*.rs", "src/a.rs", false, false},
    {"*\n!*/\n!*.rs", "src/a.md", false, true},
    // escapes, comments and spaces
    {"\\#h", "#h", false, true},
    {"#h", "#h", false, false},
    {"\\!e", "!e", false, true},
    {"sp\\ ", "sp ", false, true},
    {"t2  ", "t2", false, true},
    {"\\*", "*", false, true},
    {"\\*", "x", false, false},
    {"a\\?b", "a?b", false, true},
    {"a\\?b", "axb", false, false},
    {" lead", " lead", false, true},
    {" lead", "lead", false, false},
    {"crlf\r\nz", "crlf", false, true},
    {"\xEF\xBB\xBF"
     "bom",
     "bom", false, true},
    {"back\\", "back", false, false},
    {"", "x", false, false},
    // byte-wise matching: "?" takes one byte, not one character
    {"?x", "\xC3\xA9x", false, false},
    {"??x", "\xC3\xA9x", false, true},
};

// Asks the git program for verdicts. Each query makes a new repository, so patterns and files of
// one query cannot affect the next. An empty optional means that git gave no usable answer, which
// is different from "not ignored".
class GitRepo {
 public:
  explicit GitRepo(std::string git) : git_(std::move(git)) {}

  // The verdict of `git check-ignore` for one path in a fresh repository holding `patterns`.
  std::optional<bool> ignored(const Row& row) const {
    // A query for one node must give one verdict; another count means the output was not
    // understood and is reported as no answer.
    auto v = verdicts(row.patterns, {{row.path, row.is_dir}});
    if (!v || v->size() != 1) return std::nullopt;
    return v->begin()->second;
  }

  // The verdicts for every node of a tree (its directories must be listed before what they
  // hold) in a fresh repository whose .gitignore holds `patterns`.
  std::optional<std::map<std::string, bool>> verdicts(const std::string& patterns,
                                                      const std::vector<std::pair<std::string, bool>>& nodes) const {
    Tree dir;
    std::string root = dir.path();
    // The empty template keeps git's default template files out of the repository, among them
    // info/exclude, which could add patterns of its own.
    auto init = run({"init", "-q", "--template=", root}, root);
    if (!init || !init->success()) return std::nullopt;
    dir.write(".gitignore", patterns);
    // With `-v --non-matching` git prints a line for unmatched paths too, so no verdict has to be
    // inferred from silence. `--no-index` makes the patterns alone decide, whatever is tracked.
    // The closing `--` is needed for paths such as "-3", which would otherwise be read as options.
    std::vector<std::string> args = {"-c", "core.fsmonitor=false", "-C", root, "check-ignore", "--no-index",
                                     "-v", "--non-matching",       "--"};
    // The nodes are really created, because git looks at the disk to tell a directory from a file,
    // and patterns like "build/" depend on that. A directory has to come before its contents.
    for (const auto& [path, is_dir] : nodes) {
      if (is_dir)
        dir.mkdir(path);
      else
        dir.write(path, "x");
      args.push_back(path);
    }
    auto out = run(args, root);
    // Just a failure to run is treated as an error here. The exit status is not tested, since
    // check-ignore ends with 1 when none of the paths is ignored, which is a normal answer.
    if (!out) return std::nullopt;
    // One line per path: "source:line:pattern<TAB>path", or "::<TAB>path" when nothing
    // matched. The source is ".gitignore"; no pattern used here holds a tab, and no path needs
    // quoting.
    std::map<std::string, bool> result;
    std::string_view text = out->out;
    while (!text.empty()) {
      size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      // A last line without a newline is still handled: the rest becomes empty and the loop ends
      // after it.
      text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
      // The first two colons end the source and the line number. Later ones belong to the pattern,
      // as in "[[:digit:]]*.log", so the search must not go on to the last colon. The tab is
      // searched from the right.
      size_t first = line.find(':');
      size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
      size_t tab = line.rfind('\t');
      if (second == std::string_view::npos || tab == std::string_view::npos || tab < second) return std::nullopt;
      // ".gitignore:1:*.log<TAB>x.log" yields "*.log" and so true; a pattern starting with "!"
      // means the path was re-included, and an empty one that nothing matched, so both give false.
      // An escaped "\!e" starts with a backslash and counts as ignoring.
      std::string_view pattern = line.substr(second + 1, tab - second - 1);
      result[std::string(line.substr(tab + 1))] = !pattern.empty() && pattern[0] != '!';
    }
    return result;
  }

 private:
  // The environment shuts out the settings of the machine and the user, since an excludes file
  // configured there would change verdicts. HOME and XDG_CONFIG_HOME therefore point into the new
  // repository. An empty result means the process could not be run.
  std::optional<os::ProcessOutput> run(std::vector<std::string> args, const std::string& root) const {
    args.insert(args.begin(), git_);
    os::SpawnOptions options;
    options.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"},
                       {"GIT_CONFIG_GLOBAL", "/dev/null"},
                       {"GIT_TERMINAL_PROMPT", "0"},
                       {"XDG_CONFIG_HOME", root + "/.no-xdg"},
                       {"HOME", root},
                       {"LC_ALL", "C"}};
    auto r = os::run_process(args, options);
    if (!r) return std::nullopt;
    return std::move(r).value();
  }
  std::string git_;
};

TEST(GitignoreMatcher, AgreesWithGitOnTheTable) {
  // Git is optional here because the table carries its own expected verdicts; without it the
  // matcher is still checked against all rows.
  auto git = os::find_program("git");
  for (const Row& row : kGitRows) {
    SCOPED_TRACE(::testing::Message() << "patterns `" << row.patterns << "` path `" << row.path << "` is_dir "
                                      << row.is_dir);
    Matcher m = build(row.patterns);
    EXPECT_EQ(m.matched_path_or_any_parents(row.path, row.is_dir).is_ignore(), row.ignored);
    if (git) {
      auto verdict = GitRepo(*git).ignored(row);
      ASSERT_TRUE(verdict.has_value()) << "git check-ignore did not run";
      // If this check fails while the matcher's passes, the expectation in the row is what differs
      // from git, not the matcher.
      EXPECT_EQ(*verdict, row.ignored) << "the table row disagrees with git";
    }
  }
  // The skip comes after the loop, so the matcher has been checked by then; it marks the run as
  // one without git's half of the comparison.
  if (!git) GTEST_SKIP() << "git not found on PATH; checked the table without it";
}

// Random pattern sets over a small alphabet, checked against git on random trees. Without
// negations the order in which a path and its parents are asked cannot change the verdict, so
// git and the matcher must agree on every node. This covers the compiled fast paths and the
// automata's prefilters together.
TEST(GitignoreMatcher, AgreesWithGitOnRandomPatterns) {
  auto git = os::find_program("git");
  // Unlike the table test this one stops at once, because git's answers are the only expected
  // values it has.
  if (!git) GTEST_SKIP() << "git not found on PATH";
  // A fixed seed gives the same patterns and trees on each run, so a failure can be repeated. The
  // numbers are reduced with "%" and not through a standard distribution, whose results may differ
  // between libraries.
  std::mt19937 rng(20261216);
  auto pick = [&](std::initializer_list<const char*> items) {
    return std::string(items.begin()[rng() % items.size()]);
  };
  auto random_pattern = [&] {
    std::string p;
    if (rng() % 4 == 0) p += "/";
    int parts = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < parts; ++i) {
      if (i > 0) p += "/";
      int atoms = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < atoms; ++k) p += pick({"a", "b", "ab", "*", "**", "?", "[ab]", "[!a]", ".b", "a*", "*b"});
    }
    if (rng() % 4 == 0) p += "/";
    return p;
  };
  for (int round = 0; round < 40; ++round) {
    std::string patterns;
    int lines = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < lines; ++i) patterns += random_pattern() + "\n";
    std::set<std::string> dirs;
    std::map<std::string, bool> leaves;
    for (int i = 0; i < 8; ++i) {
      std::string path;
      int depth = 1 + static_cast<int>(rng() % 4);
      for (int d = 0; d < depth; ++d) {
        if (d > 0) {
          // Runs before the slash is appended, so the path "a/b/ab" records the directories "a"
          // and "a/b"; the complete path is entered as a leaf after the loop.
          dirs.insert(path);
          path += "/";
        }
        path += pick({"a", "b", "ab", ".b", "ba", "aab"});
      }
      // About one leaf in three is a directory. If the same path is drawn again, the later draw
      // replaces the earlier one.
      leaves[path] = rng() % 3 == 0;
    }
    // A leaf that is also the parent of another path is listed once, as a directory. Listing it as
    // a leaf too could ask for a file and a directory under one name.
    std::vector<std::pair<std::string, bool>> nodes;
    for (const auto& d : dirs) nodes.emplace_back(d, true);
    for (const auto& [leaf, is_dir] : leaves)
      if (!dirs.count(leaf)) nodes.emplace_back(leaf, is_dir);
    // A parent is a prefix of its children and so sorts before them, which gives verdicts() the
    // order it needs to create the tree.
    std::sort(nodes.begin(), nodes.end());
    auto expected = GitRepo(*git).verdicts(patterns, nodes);
    ASSERT_TRUE(expected.has_value()) << "git check-ignore did not run";
    Matcher m = build(patterns);
    for (const auto& [path, is_dir] : nodes) {
      SCOPED_TRACE(::testing::Message() << "patterns `" << patterns << "` path `" << path << "` is_dir " << is_dir);
      // Checked first because at() throws for a path that is missing from git's answer.
      ASSERT_TRUE(expected->count(path));
      EXPECT_EQ(m.matched_path_or_any_parents(path, is_dir).is_ignore(), expected->at(path));
    }
  }
}

// Unlike git, a file's own verdict is taken before its directory's, so a negated pattern can
// re-include a file below an excluded directory; git keeps such a file excluded.
TEST(GitignoreMatcher, FileVerdictComesBeforeItsDirectory) {
  Matcher m = build("dir/\n!dir/keep.txt\n");
  // The file itself matches the negated line, so its directory is not asked. "dir/other.txt" has
  // no match of its own and takes the verdict of "dir".
  EXPECT_TRUE(m.matched_path_or_any_parents("dir/keep.txt", false).is_whitelist());
  EXPECT_TRUE(m.matched_path_or_any_parents("dir/other.txt", false).is_ignore());
  EXPECT_TRUE(m.matched_path_or_any_parents("dir", true).is_ignore());

  // The same rule holds over several levels: "out/x/drop.me" matches nothing itself, nor does
  // "out/x", and the verdict comes from "out".
  Matcher nested = build("/out\n!keep.me\n");
  EXPECT_FALSE(nested.matched_path_or_any_parents("out/x/keep.me", false).is_ignore());
  EXPECT_TRUE(nested.matched_path_or_any_parents("out/x/drop.me", false).is_ignore());
}

TEST(GitignoreMatcher, ReportsTheDecidingPattern) {
  Builder b("/ws");
  // Comments and blank lines are counted, so the fourth line is reported as 4 although it is just
  // the second pattern.
  ASSERT_TRUE(b.add_text("*.log\n# comment\n\n!keep.log\n", "/ws/.gitignore").ok());
  auto m = b.build();
  ASSERT_TRUE(m.ok());
  // Both patterns match this name and the later one decides. The reported text keeps its "!", so
  // it can be shown as it stands in the file.
  auto hit = m->matched_path_or_any_parents("a/keep.log", false);
  ASSERT_NE(hit.glob, nullptr);
  EXPECT_EQ(hit.glob->text, "!keep.log");
  EXPECT_EQ(hit.glob->line, 4u);
  EXPECT_EQ(hit.glob->source, "/ws/.gitignore");
  EXPECT_TRUE(m->matched_path_or_any_parents("a/other", false).is_none());
}

TEST(GitignoreMatcher, PathForms) {
  // Absolute paths are first cut down to the part below the root. "/wsa/b" guards the component
  // boundary: dropping just the characters "/ws" would leave "a/b", which the first pattern
  // matches. Leading "./", doubled slashes and a slash at the end make no difference to the
  // verdict.
  Matcher m = build("/a/b\nc/\n", "/ws");
  struct Case {
    const char* path;
    bool is_dir;
    bool ignored;
  } cases[] = {
      {"/ws/a/b", false, true},                            // absolute below the root
      {"/ws/a/b/x", false, true},   {"/ws", true, false},  // the root itself
      {"/other/a/b", false, false},                        // absolute elsewhere matches nothing
      {"/wsa/b", false, false},                            // a sibling sharing the root's prefix
      {"./a/b", false, true},       {"././a/b", false, true}, {"a//b", false, true},
      {"a/b/", false, true},        {"x/c/", true, true},     {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(m.matched_path_or_any_parents(c.path, c.is_dir).is_ignore(), c.ignored);
  }
}

// "dir/x" is not matched by "dir/" itself; it is covered just through its parent. A caller of
// matched() therefore has to ask about the directories on its own.
TEST(GitignoreMatcher, MatchedDoesNotLookAtParents) {
  Matcher m = build("dir/\n");
  EXPECT_TRUE(m.matched("dir", true).is_ignore());
  EXPECT_TRUE(m.matched("dir/x", false).is_none());
  EXPECT_TRUE(m.matched_path_or_any_parents("dir/x", false).is_ignore());
}

TEST(GitignoreBuilder, InvalidLinesAreReportedAndTheRestKept) {
  Builder b("/ws");
  auto r = b.add_text("good\n[unclosed\nbad\\\n[[:nope:]]\nalso-good\n", "f");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("line 2: unclosed character class in `[unclosed`"), std::string::npos)
      << r.error().message;
  EXPECT_NE(r.error().message.find("line 3:"), std::string::npos);
  EXPECT_NE(r.error().message.find("line 4: unknown character class name"), std::string::npos);
  auto m = b.build();
  ASSERT_TRUE(m.ok());
  // Two of the five lines remain, "good" and "also-good", which shows that lines both before and
  // after a refused one are kept.
  EXPECT_EQ(m->num_patterns(), 2u);
  EXPECT_TRUE(m->matched("good", false).is_ignore());
  EXPECT_TRUE(m->matched("also-good", false).is_ignore());
}

TEST(GitignoreBuilder, OverlongPatternIsRejected) {
  Builder b("/ws");
  // The limit is inclusive: one byte more is refused, while a line of exactly that length is
  // accepted, even by a builder that has just refused one.
  std::string line(Builder::kMaxPatternBytes + 1, 'a');
  EXPECT_FALSE(b.add_line(line).ok());
  EXPECT_TRUE(b.add_line(std::string(Builder::kMaxPatternBytes, 'a')).ok());
}

TEST(GitignoreBuilder, FileErrors) {
  Tree dir;
  Builder b(dir.path());
  auto missing = b.add_file(dir.root() / "nope");
  ASSERT_FALSE(missing.ok());
  // The message is the system's text alone, without the path, so a caller that wants to name the
  // file has to add it.
  EXPECT_EQ(missing.error().message, "No such file or directory");
  dir.mkdir("adir");
  // A directory exists but has no lines to read, so it must be an error and not count as an empty
  // ignore file.
  EXPECT_FALSE(b.add_file(dir.root() / "adir").ok());
  dir.write("ok", "*.tmp\n");
  EXPECT_TRUE(b.add_file(dir.root() / "ok").ok());
  auto m = b.build();
  ASSERT_TRUE(m.ok());
  // The path given to add_file becomes the source of its patterns. The earlier failures on the
  // same builder must not keep this file from being used.
  EXPECT_EQ(m->matched("x.tmp", false).glob->source, (dir.root() / "ok").string());
}

TEST(GitignoreBuilder, EmptyBuilderMatchesNothing) {
  auto m = Builder("/ws").build();
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->empty());
  EXPECT_TRUE(m->matched_path_or_any_parents("anything", false).is_none());
  // A default-constructed Matcher, which never went through a builder, has to answer in the same
  // way.
  EXPECT_TRUE(Matcher().matched("x", true).is_none());
}

// Long patterns run on the multi-word automaton; results must equal the short form's.
TEST(GitignoreMatcher, LongPatternsMatchLikeShortOnes) {
  // Seventy literal bytes are more than the 64 positions one 64-bit word can track, so the pattern
  // needs several words.
  std::string seg(70, 'q');
  std::string pat = "a/**/" + seg + "*[xy]/**/z?";
  Matcher m = build(pat);
  // Both "**" stand for no directory here; "*" takes "Q", the bracket takes "x" and "?" takes "1".
  // The two refusals below change one thing each: "w" is not in the bracket, and "z" leaves
  // nothing for "?".
  EXPECT_TRUE(m.matched("a/" + seg + "Qx/z1", false).is_ignore());
  EXPECT_TRUE(m.matched("a/b/c/" + seg + "y/d/z2", false).is_ignore());
  EXPECT_FALSE(m.matched("a/" + seg + "Qw/z1", false).is_ignore());
  EXPECT_FALSE(m.matched("a/" + seg + "x/z", false).is_ignore());
}

// Patterns that make a backtracking matcher explode stay linear here.
TEST(GitignoreMatcher, PathologicalPatternsStayFast) {
  // The pattern is thirty times "*a" and then "b". The name is nothing but "a", so the final "b"
  // can never match, and a backtracking matcher would try a huge number of ways to spread the
  // stars before giving up. No time limit is asserted; a slow matcher would show as a test that
  // hardly ends.
  std::string pat;
  for (int i = 0; i < 30; ++i) pat += "*a";
  pat += "b";
  // The second line joins two copies with "**", which adds the choice of directories to that of
  // characters.
  Matcher m = build(pat + "\n" + "**/" + pat + "/**/" + pat);
  std::string name(4000, 'a');
  EXPECT_FALSE(m.matched_path_or_any_parents(name, false).is_ignore());
  EXPECT_FALSE(m.matched_path_or_any_parents(name + "/" + name + "/" + name, false).is_ignore());
}

TEST(GitignoreMatcher, SharedAcrossThreads) {
  // One matcher is read by four threads without a lock, so matching must not change shared state.
  // The patterns bring a plain match, a negation and an anchored "**" into play at the same time.
  Matcher m = build("*.o\n!keep.o\nbuild/\n/docs/**/*.tmp\n");
  std::vector<std::thread> threads;
  // The threads count wrong verdicts here, and the total is compared once at the end; it is atomic
  // because they may add to it at the same moment.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (!m.matched_path_or_any_parents("src/x.o", false).is_ignore()) ++wrong;
        if (m.matched_path_or_any_parents("src/keep.o", false).is_ignore()) ++wrong;
        if (!m.matched_path_or_any_parents("docs/a/b.tmp", false).is_ignore()) ++wrong;
      }
    });
  }
  // The threads hold references to the matcher and the counter, so they must have ended before the
  // total is read and before both go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vellix::gitignore
