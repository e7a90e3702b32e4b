/*
 * Checks how a set of changed files is chosen, read from git and put in its final form. The first
 * half feeds hand-made text to the option resolver, the two parsers, the sorter, the JSON writer
 * and the path relativizer, so each rule is tested without running git. The second half runs the
 * complete queries on temporary repositories, where the same steps must combine into sorted paths
 * relative to the workspace. The last test replaces the PATH of the whole process for one call and
 * puts it back before checking the result.
 */
#include "vellix_core/graph/git_changes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "base/os/process.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"

namespace vellix::git_changes {
namespace {

using namespace std::string_literals;
using S = ChangeStatus;

// One expected entry. The reason is not a member because it is the same for a whole list and is
// passed to expect_files once.
struct Expect {
  std::string path;
  S status;
  std::optional<std::string> old_path;
  bool included;
};

// Compares position by position, so order matters. The size check is fatal and returns from this
// helper before the loop could index past the shorter list; the calling test goes on.
void expect_files(const std::vector<ChangedFile>& got, const std::vector<Expect>& want, const std::string& reason) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Adds the expected path to each failure message in this round, which tells the entries apart.
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].status, want[i].status);
    EXPECT_EQ(got[i].old_path, want[i].old_path);
    EXPECT_EQ(got[i].included_in_analysis, want[i].included);
    EXPECT_EQ(got[i].reason, reason);
  }
}

// ---- option choice and its arguments ------------------------------------------------------

TEST(ResolveChangeSource, CountsTheGivenOptions) {
  const std::optional<std::string> none;
  const std::optional<std::string> ref = "main"s;
  // A row with a source expects success and that value; a row without one expects failure with
  // exactly the error text.
  struct Case {
    std::vector<std::string> files;
    bool worktree;
    std::optional<std::string> since;
    std::optional<ChangeSource> source;
    std::string error;
  };
  // An option counts as given when the flag is set, the reference has a value, or the file list
  // names at least one non-empty path. No option and more than one option are different errors.
  // The last row shows that the files keep the order given, b.rs before a.rs.
  const std::vector<Case> cases = {
      {{}, false, none, {}, "one of --files <a,b>, --worktree, or --since <ref> is required"},
      {{"a", "b"}, true, none, {}, "--files, --worktree, and --since are mutually exclusive"},
      {{}, true, ref, {}, "--files, --worktree, and --since are mutually exclusive"},
      {{"a"}, true, ref, {}, "--files, --worktree, and --since are mutually exclusive"},
      // An empty --files list is not an option given.
      {{}, true, none, ChangeSource::git(std::nullopt), ""},
      {{}, false, ref, ChangeSource::git("main"), ""},
      // An empty --files value names no file either.
      {{""}, false, none, {}, "one of --files <a,b>, --worktree, or --since <ref> is required"},
      {{""}, true, none, ChangeSource::git(std::nullopt), ""},
      {{"b.rs", "a.rs"}, false, none, ChangeSource::from_files({"b.rs", "a.rs"}), ""},
  };
  for (const Case& c : cases) {
    auto r = resolve_change_source(c.files, c.worktree, c.since);
    // The presence of a source in the row selects the branch, and each branch first makes sure
    // that the result holds the side it reads.
    if (c.source) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value(), *c.source);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The arguments are the inverse of the option choice: no reference becomes --worktree, a reference
// follows --since, and files are joined by commas into one argument.
TEST(ChangeSourceCliArgs, ReproducesEachSource) {
  EXPECT_EQ(change_source_cli_args(ChangeSource::git(std::nullopt)), (std::vector<std::string>{"--worktree"}));
  EXPECT_EQ(change_source_cli_args(ChangeSource::git("HEAD~2")), (std::vector<std::string>{"--since", "HEAD~2"}));
  EXPECT_EQ(change_source_cli_args(ChangeSource::from_files({"a.rs", "b.rs"})),
            (std::vector<std::string>{"--files", "a.rs,b.rs"}));
}

// ---- parsers and order on hand-made output ------------------------------------------------

TEST(ParseDiffNameStatus, RenamesCarryOldThenNewAndTheListIsSorted) {
  // Fields end in NUL, so the s suffix is needed: it keeps the full length, where a plain C string
  // would stop after the first M. A rename takes three fields, status, old path and new path; the
  // others take two.
  const std::string out = "M\0src/b.rs\0R100\0old.rs\0new.rs\0D\0gone.rs\0"s;
  auto files = parse_diff_name_status(out, "v1");
  // The parser leaves entries in the order git gave them, so sorting is a separate step; here it
  // moves src/b.rs from first to last.
  sort_changed_files(files);
  expect_files(files,
               {{"gone.rs", S::Deleted, std::nullopt, false},
                {"new.rs", S::Renamed, "old.rs"s, true},
                {"src/b.rs", S::Modified, std::nullopt, true}},
               "git_since:v1");
}

TEST(ParseDiffNameStatus, StatusLettersAndShortOutput) {
  // T and U both count as Modified, and the digits after C do not affect the status. The two empty
  // fields before the final M give no entry, while that M has no path after it and still gives
  // one.
  const std::string out = "T\0t.rs\0U\0u.rs\0A\0a.rs\0C75\0from.rs\0copy.rs\0\0\0M"s;
  auto files = parse_diff_name_status(out, "x");
  expect_files(files,
               {{"t.rs", S::Modified, std::nullopt, true},
                {"u.rs", S::Modified, std::nullopt, true},
                {"a.rs", S::Added, std::nullopt, true},
                {"copy.rs", S::Copied, "from.rs"s, true},
                // A status token with its path missing still gives an entry.
                {"", S::Modified, std::nullopt, true}},
               "git_since:x");
  EXPECT_TRUE(parse_diff_name_status("", "x").empty());
  // A rename cut short: no old path, no new path.
  auto cut = parse_diff_name_status("R100"s, "x");
  // The cut rename still yields one entry, with an empty path and no old path, instead of being
  // dropped or read past the end.
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].path, "");
  EXPECT_FALSE(cut[0].old_path);
}

TEST(ParsePorcelainStatus, PrecedenceOfStatusCharacters) {
  // Each field is two status characters, a space and the path. A rename puts the new path first
  // and the old one in the next field, the reverse of the diff format. D wins over M, so MD is
  // Deleted, and A wins over M, so AM is Added.
  const std::string out =
      "?? notes.txt\0 M src/a.rs\0A  src/new.rs\0 D src/old.rs\0MD src/x.rs\0AM src/y.rs\0R  src/to.rs\0src/from.rs\0"s;
  expect_files(parse_porcelain_status(out),
               {{"notes.txt", S::Untracked, std::nullopt, true},
                {"src/a.rs", S::Modified, std::nullopt, true},
                {"src/new.rs", S::Added, std::nullopt, true},
                {"src/old.rs", S::Deleted, std::nullopt, false},
                {"src/x.rs", S::Deleted, std::nullopt, false},
                {"src/y.rs", S::Added, std::nullopt, true},
                {"src/to.rs", S::Renamed, "src/from.rs"s, true}},
               "git_worktree");
}

TEST(ParsePorcelainStatus, ShortTokensCopiesAndInvalidUtf8) {
  // The fields M and ab are too short to hold a status and a path, so they are skipped. The byte
  // FF is not valid UTF-8 and becomes the replacement character, EF BF BD. The final rename has no
  // field after it, so its old path stays absent.
  const std::string out = "M\0ab\0C  c2.rs\0c1.rs\0 M caf\xff.rs\0R  last.rs"s;
  expect_files(parse_porcelain_status(out),
               {{"c2.rs", S::Copied, "c1.rs"s, true},
                {"caf\xEF\xBF\xBD.rs", S::Modified, std::nullopt, true},
                {"last.rs", S::Renamed, std::nullopt, true}},
               "git_worktree");
}

TEST(SortChangedFiles, BytesThenOldPathAbsentFirstAndDuplicatesKept) {
  // The reason serves as a label for each entry, so the sorted order can be read as a string of
  // digits.
  auto f = [](std::string p, std::optional<std::string> old, std::string reason) {
    ChangedFile c;
    c.path = std::move(p);
    c.old_path = std::move(old);
    c.reason = std::move(reason);
    return c;
  };
  std::vector<ChangedFile> files = {f("b", "z"s, "1"),           f("b", std::nullopt, "2"), f("B", std::nullopt, "3"),
                                    f("a/b", std::nullopt, "4"), f("a", std::nullopt, "5"), f("b", "y"s, "6"),
                                    f("a", std::nullopt, "7")};
  sort_changed_files(files);
  std::string order;
  for (const auto& c : files) order += c.reason;
  // By bytes B comes before a, and a before a/b, giving 3, 5, 7, 4. Entries 5 and 7 are equal and
  // keep their input order. For path b the absent old path comes first, then y, then z, giving 2,
  // 6, 1.
  EXPECT_EQ(order, "3574261");
}

TEST(ChangedFileJson, KeyOrderAndAbsentOldPath) {
  ChangedFile renamed{"new.rs", S::Renamed, "old.rs"s, true, "git_worktree"};
  EXPECT_EQ(
      json::to_compact(changed_file_to_json(renamed)),
      R"({"path":"new.rs","status":"renamed","old_path":"old.rs","included_in_analysis":true,"reason":"git_worktree"})");
  // Without an old path the key is left out altogether, not written as null.
  ChangedFile gone{"gone.rs", S::Deleted, std::nullopt, false, "git_since:main"};
  EXPECT_EQ(json::to_compact(changed_file_to_json(gone)),
            R"({"path":"gone.rs","status":"deleted","included_in_analysis":false,"reason":"git_since:main"})");
}

TEST(RelativizeToWorkspace, StripsThePrefixAndDropsOutsiders) {
  // The slash in the prefix matters: ws2/e.rs begins with ws but not with ws/, so it is dropped.
  // The file renamed from elsewhere.rs stays Renamed but loses its old path, which lies outside
  // the workspace; ws/d.rs lies inside and is shortened.
  std::vector<ChangedFile> files = {
      {"ws/src/a.rs", S::Modified, std::nullopt, true, "r"}, {"other/b.rs", S::Modified, std::nullopt, true, "r"},
      {"ws/in.rs", S::Renamed, "elsewhere.rs"s, true, "r"},  {"ws/c.rs", S::Copied, "ws/d.rs"s, true, "r"},
      {"ws2/e.rs", S::Added, std::nullopt, true, "r"},
  };
  relativize_to_workspace(files, "ws/");
  expect_files(files,
               {{"src/a.rs", S::Modified, std::nullopt, true},
                {"in.rs", S::Renamed, std::nullopt, true},
                {"c.rs", S::Copied, "d.rs"s, true}},
               "r");
}

// ---- real git on temporary repositories ---------------------------------------------------

class GitRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, so a machine without git reports
    // skipped tests, not failures.
    if (!os::find_program("git")) GTEST_SKIP() << "git is not installed";
    git({"init", "-q"});
  }
  // Runs in the repository root unless a subdirectory is named.
  void git(std::vector<std::string> args, const std::string& sub = "") {
    testing::run_git(sub.empty() ? dir.path() : dir / sub, args);
  }
  void commit_all(const std::string& message) {
    // Stages new, changed and deleted files alike, so the commit holds the whole working tree.
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }
  // GoogleTest builds a new fixture object for each test, so each one starts with its own
  // directory.
  testing::TempDir dir;
};

TEST_F(GitRepo, ChangesSinceAReference) {
  dir.write("keep.rs", "fn keep() {}\n");
  // The content moves unchanged to new.rs below, which lets git pair the two paths as a rename.
  dir.write("old.rs", "fn a() {}\nfn b() {}\nfn c() {}\nfn d() {}\n");
  dir.write("gone.rs", "fn gone() {}\n");
  commit_all("one");
  git({"tag", "base"});
  git({"mv", "old.rs", "new.rs"});
  git({"rm", "-q", "gone.rs"});
  // This edit is never staged, yet it must be reported: the comparison runs from the reference to
  // the working tree, not to the index.
  dir.write("keep.rs", "fn keep() { changed(); }\n");
  dir.write("added.rs", "fn added() {}\n");
  // Staging is needed because git diff does not list untracked files; without it added.rs would be
  // absent from the result.
  git({"add", "added.rs"});
  auto files = changed_files_since(dir.path(), "base");
  ASSERT_TRUE(files.ok()) << files.error();
  expect_files(files.value(),
               {{"added.rs", S::Added, std::nullopt, true},
                {"gone.rs", S::Deleted, std::nullopt, false},
                {"keep.rs", S::Modified, std::nullopt, true},
                {"new.rs", S::Renamed, "old.rs"s, true}},
               "git_since:base");
}

TEST_F(GitRepo, WorktreeChangesWithRenameAndUntracked) {
  dir.write("src/from.rs", "fn a() {}\nfn b() {}\nfn c() {}\n");
  dir.write("src/a.rs", "fn a() {}\n");
  commit_all("one");
  // The three kinds of change differ in how far they got: the move is staged by git mv, the edit
  // to a.rs is not staged, and notes.txt is never added, so it comes back as Untracked.
  git({"mv", "src/from.rs", "src/to.rs"});
  dir.write("src/a.rs", "fn a() { 1; }\n");
  dir.write("notes.txt", "hello\n");
  auto files = worktree_changed_files(dir.path());
  ASSERT_TRUE(files.ok()) << files.error();
  expect_files(files.value(),
               {{"notes.txt", S::Untracked, std::nullopt, true},
                {"src/a.rs", S::Modified, std::nullopt, true},
                {"src/to.rs", S::Renamed, "src/from.rs"s, true}},
               "git_worktree");
}

TEST_F(GitRepo, DashReferenceIsARevisionNotAnOption) {
  dir.write("a.rs", "fn a() {}\n");
  commit_all("one");
  // The reference looks like an option that would make git write a file. Placed after
  // --end-of-options it is read as a revision, which does not exist, so the call fails.
  auto files = changed_files_since(dir.path(), "--output=/tmp/vellix-must-not-exist");
  ASSERT_FALSE(files.ok());
  const std::string prefix =
      "`git diff --name-status -z --end-of-options --output=/tmp/vellix-must-not-exist` failed: ";
  EXPECT_EQ(files.error().rfind(prefix, 0), 0u) << files.error();
  // Something must follow the prefix, so the error also carries the cause of the failure.
  EXPECT_GT(files.error().size(), prefix.size());
}

TEST_F(GitRepo, HeadCommitWithAndWithoutCommits) {
  // After git init alone HEAD has no commit to resolve to, and this must come back as an error,
  // not as an empty success.
  auto empty = head_commit(dir.path());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().rfind("`git rev-parse HEAD` failed: ", 0), 0u) << empty.error();
  dir.write("a.rs", "fn a() {}\n");
  commit_all("one");
  auto head = head_commit(dir.path());
  ASSERT_TRUE(head.ok()) << head.error();
  // Success carries an optional, so it has to be checked separately before the hash is read.
  ASSERT_TRUE(head.value());
  EXPECT_EQ(head.value()->size(), 40u);
  // The output of git rev-parse ends in a newline, which must have been trimmed from the hash.
  EXPECT_EQ(head.value()->find_first_of(" \n"), std::string::npos);
}

TEST_F(GitRepo, WorkspaceInASubdirectorySeesOnlyItsOwnChanges) {
  dir.write("ws/src/lib.rs", "fn a() {}\n");
  dir.write("outside.rs", "fn o() {}\n");
  commit_all("one");
  git({"tag", "base"});
  dir.write("ws/src/lib.rs", "fn a() { 2; }\n");
  dir.write("outside.rs", "fn o() { 2; }\n");
  dir.write("ws/new.rs", "fn n() {}\n");
  const std::string ws = dir / "ws";
  // A repository setting that would make diff paths relative already must not change the result.
  git({"config", "diff.relative", "true"});
  auto since = changed_files_since(ws, "base");
  ASSERT_TRUE(since.ok()) << since.error();
  // outside.rs also changed since the tag but lies outside the workspace, and ws/new.rs is
  // untracked and so not part of a diff. The remaining path has lost its ws/ prefix.
  expect_files(since.value(), {{"src/lib.rs", S::Modified, std::nullopt, true}}, "git_since:base");
  auto worktree = worktree_changed_files(ws);
  ASSERT_TRUE(worktree.ok()) << worktree.error();
  // Unlike the comparison with a reference, the worktree query does include the untracked new.rs.
  expect_files(worktree.value(),
               {{"new.rs", S::Untracked, std::nullopt, true}, {"src/lib.rs", S::Modified, std::nullopt, true}},
               "git_worktree");
}

TEST(RunGit, MissingGitGivesTheStartFailureText) {
  testing::TempDir empty_path;
  const char* old = std::getenv("PATH");
  // Copied before setenv runs, because changing the variable may invalidate the pointer that
  // getenv returned.
  const std::string saved = old ? old : "";
  // The directory is empty, so a search through PATH finds no git to start.
  setenv("PATH", empty_path.path().c_str(), 1);
  auto r = worktree_changed_files(empty_path.path());
  // Restored before the first assertion, since a fatal one returns at once and would leave later
  // tests in this process without a usable PATH.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to run git (is it installed and on PATH?): ", 0), 0u) << r.error();
  const std::string tail = ". Use `--files <a,b>` to provide the changed set explicitly.";
  ASSERT_GT(r.error().size(), tail.size());
  // Only the beginning and end of the message are pinned; the text between them may vary with the
  // system.
  EXPECT_EQ(r.error().substr(r.error().size() - tail.size()), tail);
}

}  // namespace
}  // namespace vellix::git_changes
