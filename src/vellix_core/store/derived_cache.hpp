// derived_cache: the files under `.vellix/cache/` that let read commands skip work they did before.
//
// Nothing here is an artifact and nothing is ever required: every entry is derived from data the
// workspace already holds, and any fault (a missing, truncated, corrupted or foreign file, a
// link, a FIFO or a directory where a file should be, a read-only or full `.vellix/`) makes the
// caller do the work itself, silently. The cache directory is used only when `.vellix/` and
// `.vellix/cache/` are real directories (no link is followed out of the workspace); files are
// opened without following a final link, read only when regular, bounded, and written atomically.
//
// Two kinds of entry live here:
//   - `file-stats.bin`: the content fingerprint last seen for a workspace file together with its
//     status (size, modification time, device, inode), so the staleness check reads only files
//     whose status changed (`staleness::fingerprint_files_stat_first`);
//   - `search-{snapshot}.idx`: the unpacked search index of one snapshot (search/index_cache.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellix::derived_cache {

inline constexpr std::string_view kCacheDirName = "cache";
inline constexpr std::string_view kFileStatsName = "file-stats.bin";

// `{root}/.vellix/cache` when `.vellix` is a real directory below `root` and the cache directory
// is one too, or was just created (with `create`); nothing otherwise.
std::optional<std::string> cache_dir(const std::string& root, bool create);
// The cache directory of the workspace that holds `vellix_dir` (a path ending in ".vellix").
std::optional<std::string> cache_dir_of_store(const std::string& vellix_dir, bool create);

// The file name of the search-index cache of `snapshot` (`search-{snapshot}.idx`), and the
// snapshot a cache file name belongs to (empty when the name is no such cache's).
std::string search_cache_name(std::string_view snapshot);
std::string_view snapshot_of_search_cache(std::string_view name);

// Removes the cache entries derived from artifacts that no longer exist (a search index cache
// whose snapshot is gone). Quiet; returns the number removed.
std::size_t prune(const std::string& root);

}  // namespace vellix::derived_cache
