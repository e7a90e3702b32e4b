// derived_cache — the cache directory and the file-status cache (see derived_cache.hpp).
#include "vellix_core/store/derived_cache.hpp"

#include "base/os/fs.hpp"

namespace vellix::derived_cache {

namespace {

bool is_real_dir(const std::string& path) {
  auto info = os::stat(path, false);
  return info.ok() && info->kind == os::FileKind::Dir;
}

}  // namespace

std::optional<std::string> cache_dir_of_store(const std::string& vellix_dir, bool create) {
  if (!is_real_dir(vellix_dir)) return std::nullopt;
  std::string dir = vellix_dir + "/" + std::string(kCacheDirName);
  if (is_real_dir(dir)) return dir;
  if (!create || os::exists(dir)) return std::nullopt;
  if (!os::create_dir(dir).ok() && !is_real_dir(dir)) return std::nullopt;
  return is_real_dir(dir) ? std::optional<std::string>(dir) : std::nullopt;
}

std::optional<std::string> cache_dir(const std::string& root, bool create) {
  return cache_dir_of_store(root + "/.vellix", create);
}

namespace {
constexpr std::string_view kSearchCachePrefix = "search-", kSearchCacheSuffix = ".idx";
}  // namespace

std::string search_cache_name(std::string_view snapshot) {
  return std::string(kSearchCachePrefix).append(snapshot).append(kSearchCacheSuffix);
}

std::string_view snapshot_of_search_cache(std::string_view name) {
  if (name.size() <= kSearchCachePrefix.size() + kSearchCacheSuffix.size() || !name.starts_with(kSearchCachePrefix) ||
      !name.ends_with(kSearchCacheSuffix))
    return {};
  return name.substr(kSearchCachePrefix.size(), name.size() - kSearchCachePrefix.size() - kSearchCacheSuffix.size());
}

std::size_t prune(const std::string& root) {
  const auto dir = cache_dir(root, false);
  if (!dir) return 0;
  auto listed = os::list_dir(*dir);
  if (!listed) return 0;
  std::size_t removed = 0;
  for (const os::DirEntry& e : *listed) {
    const std::string_view snapshot = snapshot_of_search_cache(e.name);
    if (snapshot.empty()) continue;
    if (os::exists(root + "/.vellix/snapshots/" + std::string(snapshot) + "/search.vx")) continue;
    if (os::remove_file(*dir + "/" + e.name).ok()) ++removed;
  }
  return removed;
}

}  // namespace vellix::derived_cache
