// index_cache — the mapped search index cache (see index_cache.hpp).
#include "vellix_core/search/index_cache.hpp"

#include <libdeflate.h>

#include <cstring>

#include "base/hash.hpp"
#include "base/os/path.hpp"
#include "vellix_core/store/derived_cache.hpp"

namespace vellix::index_cache {

namespace {

constexpr std::string_view kIndexCacheMagic = "VXSIDX01";
constexpr std::uint32_t kIndexCacheFormat = 1;
// magic, format, device, inode, size, ctime (s, ns), mtime (s, ns), checksum, payload length,
// payload CRC-32, header FNV-1a 64
constexpr std::size_t kIndexCacheHeader = 8 + 4 + 8 + 8 + 8 + 8 + 4 + 8 + 4 + 32 + 8 + 4 + 8;
// The decoded search payload is bounded by the container's own limit; this only caps a mapping.
constexpr std::uint64_t kMaxIndexCacheBytes = std::uint64_t{16} << 30;

void put_le_bytes(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint64_t get_le_bytes(std::string_view in, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

std::uint32_t payload_crc(std::string_view payload) { return libdeflate_crc32(0, payload.data(), payload.size()); }

std::string render_header(const ArtifactStamp& stamp, std::string_view payload) {
  std::string out(kIndexCacheMagic);
  put_le_bytes(out, kIndexCacheFormat, 4);
  const os::FileInfo& f = stamp.info;
  put_le_bytes(out, f.device, 8);
  put_le_bytes(out, f.inode, 8);
  put_le_bytes(out, f.size, 8);
  put_le_bytes(out, static_cast<std::uint64_t>(f.ctime_seconds), 8);
  put_le_bytes(out, f.ctime_nanos, 4);
  put_le_bytes(out, static_cast<std::uint64_t>(f.mtime_seconds), 8);
  put_le_bytes(out, f.mtime_nanos, 4);
  out.append(stamp.checksum.data(), stamp.checksum.size());
  put_le_bytes(out, payload.size(), 8);
  put_le_bytes(out, payload_crc(payload), 4);
  put_le_bytes(out, hash::fnv1a64(out), 8);
  return out;
}

// A snapshot directory name that is safe to put into a file name.
bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

}  // namespace

std::optional<ArtifactStamp> stamp_artifact(const std::string& path) {
  auto tail = os::read_file_tail(path, 32);
  if (!tail || tail->second.size() != 32) return std::nullopt;
  ArtifactStamp stamp;
  stamp.info = tail->first;
  std::memcpy(stamp.checksum.data(), tail->second.data(), 32);
  return stamp;
}

std::optional<std::string> cache_path_for(const std::string& artifact_path, bool create) {
  const std::string_view file = os::file_name(artifact_path);
  if (file != "search.vx") return std::nullopt;
  const std::string snapshot_dir(os::parent_path(artifact_path));
  const std::string snapshots_dir(os::parent_path(snapshot_dir));
  const std::string vellix_dir(os::parent_path(snapshots_dir));
  const std::string_view snapshot = os::file_name(snapshot_dir);
  if (!plain_name(snapshot) || os::file_name(snapshots_dir) != "snapshots" || os::file_name(vellix_dir) != ".vellix")
    return std::nullopt;
  auto dir = derived_cache::cache_dir_of_store(vellix_dir, create);
  if (!dir) return std::nullopt;
  return *dir + "/" + derived_cache::search_cache_name(snapshot);
}

std::string render(const ArtifactStamp& stamp, std::string_view payload) {
  std::string out = render_header(stamp, payload);
  out += payload;
  return out;
}

std::optional<CachedPayload> open_cached(const std::string& cache_path, const ArtifactStamp& stamp) {
  auto mapped = os::MappedFile::open(cache_path, kMaxIndexCacheBytes);
  if (!mapped) return std::nullopt;
  const std::string_view bytes = mapped->bytes();
  if (bytes.size() < kIndexCacheHeader || bytes.substr(0, kIndexCacheMagic.size()) != kIndexCacheMagic)
    return std::nullopt;
  const std::string_view header = bytes.substr(0, kIndexCacheHeader);
  if (get_le_bytes(header, kIndexCacheHeader - 8, 8) != hash::fnv1a64(header.substr(0, kIndexCacheHeader - 8)))
    return std::nullopt;
  const std::string_view payload = bytes.substr(kIndexCacheHeader);
  if (get_le_bytes(header, kIndexCacheHeader - 20, 8) != payload.size()) return std::nullopt;
  // The header as this artifact would give it, the payload's CRC taken from the file: equal
  // headers mean equal format, status and checksum.
  std::string expected = render_header(stamp, std::string_view());
  expected.resize(kIndexCacheHeader - 20);
  if (header.substr(0, expected.size()) != expected) return std::nullopt;
  if (get_le_bytes(header, kIndexCacheHeader - 12, 4) != payload_crc(payload)) return std::nullopt;
  auto owner = std::make_shared<const os::MappedFile>(std::move(mapped).value());
  return CachedPayload{owner, payload};
}

void store(const std::string& cache_path, const ArtifactStamp& stamp, std::string_view payload) {
  const std::string header = render_header(stamp, payload);
  (void)os::write_atomic_with(cache_path, [&](const os::ByteSink& sink) -> Status<os::Error> {
    if (auto s = sink(header); !s) return s;
    return sink(payload);
  });
}

}  // namespace vellix::index_cache
