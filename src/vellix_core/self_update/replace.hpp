// self_update (replacement header): swapping the staged programs in for the installed ones.
//
// The staging directory sits inside the installation directory, so each rename is atomic and
// processes still running an old program keep its inode; nothing is stopped. Both programs swap
// or neither does:
//   1. every target must be a regular file or missing; a link or anything else is refused;
//   2. each existing target gets a second name `previous-{file name}` in the staging directory;
//   3. the staged files are renamed over the targets in order; when a rename fails, the targets
//      already replaced are put back from their `previous-` names (or removed when they did not
//      exist before);
//   4. the installation directory is synced.
// Removing the staging directory afterwards is the caller's job.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/os/error.hpp"
#include "base/result.hpp"
#include "vellix_core/self_update/update_error.hpp"

namespace vellix::self_update {

// One installed file and the staged file that replaces it.
struct ReplacementPair {
  std::string source;  // the staged new file, inside the staging directory
  std::string target;  // the installed file it replaces
  friend bool operator==(const ReplacementPair&, const ReplacementPair&) = default;
};

// The rename that swaps a file in; tests replace it to make a swap fail.
struct ReplaceHooks {
  std::function<Status<os::Error>(const std::string& from, const std::string& to)> rename{};  // unset: rename(2)
};

struct ReplaceFailure {
  UpdateError error;
  // The roll-back itself failed: the staging directory still holds the `previous-` copies of
  // the programs and must be kept.
  bool keep_staging = false;
};

// Swaps every pair in, in order, or none. Errors are `UpdateError::Io` with the action
// "replace": "replace {target}: not a regular file", or the system's text of the failed step.
Result<Unit, ReplaceFailure> replace_programs(const std::string& staging_dir, const std::string& install_dir,
                                              const std::vector<ReplacementPair>& pairs,
                                              const ReplaceHooks& hooks = {});

}  // namespace vellix::self_update
