/*
 * Swaps a list of staged files over their installed targets, undoing the finished swaps when one
 * fails. It works in three passes over the pairs: inspect every target, link the existing ones to
 * a backup name, then rename. Nothing installed changes before the third pass, so an earlier
 * failure needs no undoing.
 */
#include "vellix_core/self_update/replace.hpp"

#include <fmt/format.h>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"

namespace vellix::self_update {

namespace {

constexpr const char* kAction = "replace";

// pair points into the caller's list. An empty previous also tells the roll-back to delete the
// target instead of restoring it.
struct Swap {
  const ReplacementPair* pair = nullptr;
  std::string previous;  // empty when the target did not exist
};

}  // namespace

Result<Unit, ReplaceFailure> replace_programs(const std::string& staging_dir, const std::string& install_dir,
                                              const std::vector<ReplacementPair>& pairs, const ReplaceHooks& hooks) {
  // The hook covers only the forward swap; the roll-back calls os::rename_file directly.
  auto rename = [&](const std::string& from, const std::string& to) {
    return hooks.rename ? hooks.rename(from, to) : os::rename_file(from, to);
  };
  auto failure = [](const std::string& path, std::string text, bool keep = false) {
    return Err(ReplaceFailure{UpdateError::io(kAction, path, std::move(text)), keep});
  };

  std::vector<Swap> swaps;
  for (const ReplacementPair& pair : pairs) {
    Swap swap{&pair, {}};
    auto info = os::stat(pair.target, /*follow_symlinks=*/false);
    if (info) {
      if (info->kind != os::FileKind::File) return failure(pair.target, "not a regular file");
      // The backup name uses only the file name, so targets in one call need distinct file names.
      swap.previous = os::join_path(staging_dir, "previous-" + std::string(os::file_name(pair.target)));
    } else if (!info.error().not_found()) {
      return failure(pair.target, info.error().message);
    }
    swaps.push_back(std::move(swap));
  }
  for (const Swap& swap : swaps) {
    if (swap.previous.empty()) continue;
    // A hard link leaves the target in place under its own name, so it is never missing meanwhile.
    if (auto linked = os::hard_link(swap.pair->target, swap.previous); !linked) {
      return failure(swap.pair->target, linked.error().message);
    }
  }
  for (size_t i = 0; i < swaps.size(); ++i) {
    const ReplacementPair& pair = *swaps[i].pair;
    auto renamed = rename(pair.source, pair.target);
    if (renamed) continue;
    std::string text = renamed.error().message;
    bool keep = false;
    // Walks back from the pair before the failed one: for i = 2 it undoes 1, then 0; for i = 0
    // nothing. A failed undo is added to the text and the walk goes on.
    for (size_t j = i; j-- > 0;) {
      const Swap& done = swaps[j];
      auto undone = done.previous.empty() ? os::remove_file(done.pair->target)
                                          : os::rename_file(done.previous, done.pair->target);
      if (!undone) {
        text += fmt::format("; restoring {} failed: {}", done.pair->target, undone.error().message);
        keep = !done.previous.empty();
      }
    }
    return failure(pair.target, std::move(text), keep);
  }
  (void)os::sync_dir(install_dir.empty() ? std::string(".") : install_dir);
  return ok_unit();
}

}  // namespace vellix::self_update
