// derived_cache — the cache directory and the file-status cache (see derived_cache.hpp).
#include "vellix_core/store/derived_cache.hpp"

#include "base/hash.hpp"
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

std::string seal(fulltext::codec::ByteWriter&& out) {
  out.u64(hash::fnv1a64(out.buffer()));
  return out.take();
}

std::optional<std::string_view> unseal(std::string_view bytes, std::string_view magic) {
  if (bytes.size() < magic.size() + 8 || bytes.substr(0, magic.size()) != magic) return std::nullopt;
  const std::string_view sealed = bytes.substr(0, bytes.size() - 8);
  if (fulltext::codec::load_u64(bytes.data() + sealed.size()) != hash::fnv1a64(sealed)) return std::nullopt;
  return sealed.substr(magic.size());
}

std::optional<os::MappedFile> open_entry(const std::string& root, std::string_view name, std::uint64_t max_bytes) {
  const auto dir = cache_dir(root, false);
  if (!dir) return std::nullopt;
  auto mapped = os::MappedFile::open(*dir + "/" + std::string(name), max_bytes);
  if (!mapped) return std::nullopt;
  return std::move(mapped).value();
}

void write_entry(const std::string& root, std::string_view name, std::string_view bytes) {
  const auto dir = cache_dir(root, true);
  if (!dir) return;
  (void)os::write_atomic(*dir + "/" + std::string(name), bytes);
}

void put_status(fulltext::codec::ByteWriter& out, const os::FileInfo& f) {
  out.u8(static_cast<std::uint8_t>(f.kind));
  out.u64(f.size);
  out.u32(static_cast<std::uint32_t>(f.mode));
  out.u64(static_cast<std::uint64_t>(f.mtime_seconds));
  out.u32(f.mtime_nanos);
  out.u64(static_cast<std::uint64_t>(f.ctime_seconds));
  out.u32(f.ctime_nanos);
  out.u64(f.device);
  out.u64(f.inode);
}

os::FileInfo get_status(fulltext::codec::ByteReader& in) {
  os::FileInfo f;
  f.kind = static_cast<os::FileKind>(in.u8());
  f.size = in.u64();
  f.mode = static_cast<mode_t>(in.u32());
  f.mtime_seconds = static_cast<std::int64_t>(in.u64());
  f.mtime_nanos = in.u32();
  f.ctime_seconds = static_cast<std::int64_t>(in.u64());
  f.ctime_nanos = in.u32();
  f.device = in.u64();
  f.inode = in.u64();
  return f;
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
