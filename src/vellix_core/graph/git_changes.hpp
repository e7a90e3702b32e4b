// git_changes: the set of changed files a command works on, and the current commit.
//
// The user picks one source with `--files <a,b>`, `--worktree` or `--since <ref>`; the two
// Git-backed sources are read by running `git` (argv only, never a shell) and parsing its
// NUL-separated output, so no path is ever unquoted or split on white space. A missing or
// failing `git` becomes an error text that the calling command prints as it is.
//
// Paths are reported relative to the workspace directory: when the workspace is a
// subdirectory of the repository, git's top-relative paths lose the workspace's prefix and
// changes outside the workspace are left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vellix::git_changes {

enum class ChangeStatus { Modified, Added, Deleted, Renamed, Copied, Untracked };

// "modified", "added", ... (the JSON names).
const char* change_status_name(ChangeStatus status);

struct ChangedFile {
  std::string path;  // for renames and copies the new path
  ChangeStatus status = ChangeStatus::Modified;
  std::optional<std::string> old_path;  // the previous path of a rename or copy
  bool included_in_analysis = true;     // false exactly for deleted files
  std::string reason;                   // "git_since:<ref>" or "git_worktree"

  friend bool operator==(const ChangedFile&, const ChangedFile&) = default;
};

// {"path", "status", "old_path" (left out when absent), "included_in_analysis", "reason"}.
json::Value changed_file_to_json(const ChangedFile& file);

struct ChangeSource {
  enum class Kind { Files, Git };
  Kind kind = Kind::Git;
  std::vector<std::string> files;    // Files: the paths in the order given
  std::optional<std::string> since;  // Git: the reference of `--since`; absent for `--worktree`

  static ChangeSource from_files(std::vector<std::string> paths) {
    return ChangeSource{Kind::Files, std::move(paths), std::nullopt};
  }
  static ChangeSource git(std::optional<std::string> reference) {
    return ChangeSource{Kind::Git, {}, std::move(reference)};
  }
  friend bool operator==(const ChangeSource&, const ChangeSource&) = default;
};

// Runs `git -c core.fsmonitor=false -c diff.relative=false -C <workspace> <args...>` with GIT_TERMINAL_PROMPT=0 and
// returns its standard output. Error texts: the program could not be run, or it exited with a
// non-zero status (the text names `args` only, not the options added in front of them).
Result<std::string, std::string> run_git(const std::string& workspace, const std::vector<std::string>& args);

// Files changed between `reference` and the working tree (`git diff --name-status -z`), sorted.
Result<std::vector<ChangedFile>, std::string> changed_files_since(const std::string& workspace,
                                                                  const std::string& reference);

// Files changed in the working tree and index, untracked ones included, sorted.
Result<std::vector<ChangedFile>, std::string> worktree_changed_files(const std::string& workspace);

// The commit HEAD names (trimmed), or nothing when git prints nothing.
Result<std::optional<std::string>, std::string> head_commit(const std::string& workspace);

// Exactly one of the three options must be given; an empty `files` list counts as not given.
Result<ChangeSource, std::string> resolve_change_source(const std::vector<std::string>& files, bool worktree,
                                                        const std::optional<std::string>& since);

// The arguments that select `source` again: ["--worktree"], ["--since", ref] or
// ["--files", "a,b"].
std::vector<std::string> change_source_cli_args(const ChangeSource& source);

// The parsers and the order, exposed so that they can be held to hand-made git output.
std::vector<ChangedFile> parse_diff_name_status(std::string_view output, const std::string& reference);
std::vector<ChangedFile> parse_porcelain_status(std::string_view output);
// Ascending by path bytes, ties by old_path (absent first); stable, keeps duplicates.
void sort_changed_files(std::vector<ChangedFile>& files);
// Makes top-relative paths relative to the workspace whose repository prefix is `prefix`
// ("" or "sub/dir/"): entries whose path lies outside are dropped; an old path outside the
// workspace is left absent.
void relativize_to_workspace(std::vector<ChangedFile>& files, std::string_view prefix);

}  // namespace vellix::git_changes
