/*
 * Lists changed files by running git as a child process and parsing what it prints. Either listing
 * function calls run_git, hands the raw output to its own parser and passes the result through
 * finish, which makes paths relative to the workspace and then sorts them. The two output formats
 * name the paths of a rename in opposite orders, so the parsers cannot be exchanged. The first
 * error text ends the chain and is handed up unaltered. resolve_change_source stands apart from
 * git: it only checks the options and records the choice.
 */
#include "vellix_core/graph/git_changes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/os/process.hpp"
#include "base/text.hpp"

namespace vellix::git_changes {

namespace {

// Tokens of NUL-separated output, empty ones kept in place. A final NUL ends the last token
// and adds no empty one after it.
std::vector<std::string_view> split_nul(std::string_view output) {
  // The tokens are views into `output`, which must outlive them. For the four bytes M, NUL, a, NUL
  // the loop gives M and a, then stops with `start` at 4.
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    tokens.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The workspace's place inside its repository ("" at the top, else "sub/dir/").
Result<std::string, std::string> workspace_prefix(const std::string& workspace) {
  auto out = run_git(workspace, {"rev-parse", "--show-prefix"});
  if (!out.ok()) return Err(std::move(out.error()));
  std::string prefix(text::trim(text::from_utf8_lossy(out.value())));
  // The closing slash is what keeps a workspace `sub` from claiming `subway/a.c` when
  // relativize_to_workspace compares prefixes.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  return prefix;
}

// An empty list saves the second git call. Sorting comes last because relativizing can clear an
// `old_path`, and that field settles ties.
Result<std::vector<ChangedFile>, std::string> finish(const std::string& workspace, std::vector<ChangedFile> files) {
  if (!files.empty()) {
    auto prefix = workspace_prefix(workspace);
    if (!prefix.ok()) return Err(std::move(prefix.error()));
    relativize_to_workspace(files, prefix.value());
  }
  sort_changed_files(files);
  return files;
}

}  // namespace

const char* change_status_name(ChangeStatus status) {
  switch (status) {
    case ChangeStatus::Modified: return "modified";
    case ChangeStatus::Added: return "added";
    case ChangeStatus::Deleted: return "deleted";
    case ChangeStatus::Renamed: return "renamed";
    case ChangeStatus::Copied: return "copied";
    case ChangeStatus::Untracked: return "untracked";
  }
  return "modified";
}

json::Value changed_file_to_json(const ChangedFile& file) {
  json::Object o;
  o.set("path", file.path);
  o.set("status", change_status_name(file.status));
  if (file.old_path) o.set("old_path", *file.old_path);
  o.set("included_in_analysis", file.included_in_analysis);
  o.set("reason", file.reason);
  return json::Value(std::move(o));
}

Result<std::string, std::string> run_git(const std::string& workspace, const std::vector<std::string>& args) {
  // fsmonitor is off because a hostile checkout could name a hook program in its config; the
  // prompt is off because no one is there to answer it. diff.relative stays off so that diff
  // paths are always top-relative, as status prints them, before they are made relative to the
  // workspace here.
  std::vector<std::string> argv{"git", "-c", "core.fsmonitor=false", "-c", "diff.relative=false", "-C", workspace};
  argv.insert(argv.end(), args.begin(), args.end());
  os::SpawnOptions options;
  options.env_set.emplace_back("GIT_TERMINAL_PROMPT", "0");
  auto run = os::run_process(argv, options);
  if (!run.ok()) {
    return Err(fmt::format(
        "failed to run git (is it installed and on PATH?): {}. Use `--files <a,b>` to provide the changed set "
        "explicitly.",
        run.error().message));
  }
  os::ProcessOutput& out = run.value();
  if (!out.success()) {
    return Err(fmt::format("`git {}` failed: {}", join(args, " "), text::trim(text::from_utf8_lossy(out.err))));
  }
  return std::move(out.out);
}

// A record is a status token and one path, or for R and C two paths, the old one first. Tokens
// R100, old.c, new.c, D, gone.c give new.c as renamed from old.c, then gone.c as deleted and left
// out of analysis. When the output breaks off inside a record, a missing new path becomes empty
// instead of being read past the end.
std::vector<ChangedFile> parse_diff_name_status(std::string_view output, const std::string& reference) {
  const std::vector<std::string_view> tokens = split_nul(output);
  const std::string reason = "git_since:" + reference;
  std::vector<ChangedFile> files;
  auto token_at = [&](size_t i) -> std::optional<std::string> {
    if (i < tokens.size()) return text::from_utf8_lossy(tokens[i]);
    return std::nullopt;
  };
  size_t i = 0;
  while (i < tokens.size()) {
    std::string_view status = tokens[i];
    if (status.empty()) {
      ++i;
      continue;
    }
    ChangedFile file;
    file.reason = reason;
    if (status[0] == 'R' || status[0] == 'C') {
      file.status = status[0] == 'R' ? ChangeStatus::Renamed : ChangeStatus::Copied;
      file.old_path = token_at(i + 1);
      file.path = token_at(i + 2).value_or("");
      i += 3;
    } else {
      // Any other letter, such as T for a changed file type, counts as modified.
      file.status = status[0] == 'A'   ? ChangeStatus::Added
                    : status[0] == 'D' ? ChangeStatus::Deleted
                                       : ChangeStatus::Modified;
      file.path = token_at(i + 1).value_or("");
      file.included_in_analysis = file.status != ChangeStatus::Deleted;
      i += 2;
    }
    files.push_back(std::move(file));
  }
  return files;
}

std::vector<ChangedFile> parse_porcelain_status(std::string_view output) {
  const std::vector<std::string_view> tokens = split_nul(output);
  std::vector<ChangedFile> files;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string_view token = tokens[i];
    // An entry is two status letters, a space and the path, so the path begins at offset 3 and
    // shorter tokens are skipped. For ` M a.c` x is a space, y is M and the result is a.c as
    // modified.
    if (token.size() < 3) continue;
    const char x = token[0];
    const char y = token[1];
    auto either = [&](char c) { return x == c || y == c; };
    ChangedFile file;
    file.reason = "git_worktree";
    file.path = text::from_utf8_lossy(token.substr(3));
    // The order of the tests matters where the two letters differ. Renames come before deletions,
    // since RD also has a second token that must be consumed; deletion comes before addition, so
    // AD is deleted and AM is added.
    if (either('?')) {
      file.status = ChangeStatus::Untracked;
    } else if (either('R') || either('C')) {
      // The entry names the new path; the old one follows as a token of its own.
      file.status = either('R') ? ChangeStatus::Renamed : ChangeStatus::Copied;
      // Stepping over the old path keeps the loop from reading it as an entry: old.c would pass
      // for a modified file named .c.
      if (i + 1 < tokens.size()) file.old_path = text::from_utf8_lossy(tokens[++i]);
    } else if (either('D')) {
      file.status = ChangeStatus::Deleted;
      file.included_in_analysis = false;
    } else if (either('A')) {
      file.status = ChangeStatus::Added;
    } else {
      file.status = ChangeStatus::Modified;
    }
    files.push_back(std::move(file));
  }
  return files;
}

void sort_changed_files(std::vector<ChangedFile>& files) {
  std::stable_sort(files.begin(), files.end(), [](const ChangedFile& a, const ChangedFile& b) {
    if (int c = a.path.compare(b.path); c != 0) return c < 0;
    if (!a.old_path || !b.old_path) return !a.old_path && b.old_path;
    return a.old_path->compare(*b.old_path) < 0;
  });
}

void relativize_to_workspace(std::vector<ChangedFile>& files, std::string_view prefix) {
  if (prefix.empty()) return;
  auto strip = [&](std::string& path) {
    // The path must be longer than the prefix, so what remains is not empty. With prefix sub/dir/,
    // sub/dir/a.c becomes a.c and sub/x.c is refused.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    path.erase(0, prefix.size());
    return true;
  };
  std::vector<ChangedFile> kept;
  kept.reserve(files.size());
  for (ChangedFile& file : files) {
    if (!strip(file.path)) continue;
    if (file.old_path && !strip(*file.old_path)) file.old_path.reset();
    kept.push_back(std::move(file));
  }
  files = std::move(kept);
}

Result<std::vector<ChangedFile>, std::string> changed_files_since(const std::string& workspace,
                                                                  const std::string& reference) {
  // After --end-of-options git reads a reference that starts with a dash as a revision, not as an
  // option. A plain diff does not list untracked files.
  auto out = run_git(workspace, {"diff", "--name-status", "-z", "--end-of-options", reference});
  if (!out.ok()) return Err(std::move(out.error()));
  return finish(workspace, parse_diff_name_status(out.value(), reference));
}

Result<std::vector<ChangedFile>, std::string> worktree_changed_files(const std::string& workspace) {
  auto out = run_git(workspace, {"status", "--porcelain=v1", "-z"});
  if (!out.ok()) return Err(std::move(out.error()));
  return finish(workspace, parse_porcelain_status(out.value()));
}

// In a repository without commits git exits with an error here, so that case comes back as Err,
// not as an empty optional.
Result<std::optional<std::string>, std::string> head_commit(const std::string& workspace) {
  auto out = run_git(workspace, {"rev-parse", "HEAD"});
  if (!out.ok()) return Err(std::move(out.error()));
  std::string commit(text::trim(text::from_utf8_lossy(out.value())));
  if (commit.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(commit)};
}

Result<ChangeSource, std::string> resolve_change_source(const std::vector<std::string>& files, bool worktree,
                                                        const std::optional<std::string>& since) {
  // `--files ""` parses to one empty path: a value that names no file is no source either.
  const bool has_files = std::any_of(files.begin(), files.end(), [](const std::string& f) { return !f.empty(); });
  // Counting first means that exactly one option is left after the two checks, so the order of the
  // tests below them does not matter. `since` counts by presence alone, even when its text is
  // empty.
  const int given = int(has_files) + int(worktree) + int(since.has_value());
  if (given == 0) return Err(std::string("one of --files <a,b>, --worktree, or --since <ref> is required"));
  if (given > 1) return Err(std::string("--files, --worktree, and --since are mutually exclusive"));
  if (worktree) return ChangeSource::git(std::nullopt);
  if (since) return ChangeSource::git(*since);
  return ChangeSource::from_files(files);
}

std::vector<std::string> change_source_cli_args(const ChangeSource& source) {
  if (source.kind == ChangeSource::Kind::Files) return {"--files", join(source.files, ",")};
  if (source.since) return {"--since", *source.since};
  return {"--worktree"};
}

}  // namespace vellix::git_changes
