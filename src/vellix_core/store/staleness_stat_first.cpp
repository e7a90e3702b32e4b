// staleness (stat-first) — content fingerprints read only for files whose status changed (see
// staleness.hpp).
#include <algorithm>
#include <ctime>
#include <unordered_map>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_core/store/staleness.hpp"

namespace vellix::staleness {

namespace {

constexpr std::string_view kFileStatsMagic = "VXFSTAT1";
constexpr std::uint64_t kMaxFileStatsBytes = std::uint64_t{256} << 20;
// A file modified this recently may change again within the same tick of its clock.
constexpr std::int64_t kStatRacySeconds = 2;
constexpr std::size_t kStatWorkers = 4;

struct FileStatEntry {
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t hash = 0;
  bool matches(const os::FileInfo& f) const {
    return f.kind == os::FileKind::File && f.size == size && f.mtime_seconds == mtime_seconds &&
           f.mtime_nanos == mtime_nanos && f.device == device && f.inode == inode;
  }
};

using FileStatTable = std::unordered_map<std::string, FileStatEntry>;

// The entries of a file-status cache; empty for anything that is not one, whole and intact.
FileStatTable parse_file_stats(std::string_view bytes) {
  FileStatTable table;
  if (bytes.size() < kFileStatsMagic.size() + 16 || bytes.substr(0, kFileStatsMagic.size()) != kFileStatsMagic)
    return table;
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  if (fulltext::codec::load_u64(bytes.data() + body.size()) != hash::fnv1a64(body)) return table;
  fulltext::codec::ByteReader in(body.substr(kFileStatsMagic.size()));
  const std::uint64_t count = in.u64();
  for (std::uint64_t i = 0; i < count && !in.failed(); ++i) {
    const std::string_view path = in.bytes(in.u32());
    FileStatEntry e;
    e.size = in.u64();
    e.mtime_seconds = static_cast<std::int64_t>(in.u64());
    e.mtime_nanos = in.u32();
    e.device = in.u64();
    e.inode = in.u64();
    e.hash = in.u64();
    if (!in.failed()) table.emplace(std::string(path), e);
  }
  if (in.failed() || !in.at_end()) return {};
  return table;
}

std::string render_file_stats(const std::vector<std::pair<std::string_view, FileStatEntry>>& entries) {
  fulltext::codec::ByteWriter out;
  out.bytes(kFileStatsMagic);
  out.u64(entries.size());
  for (const auto& [path, e] : entries) {
    out.u32(static_cast<std::uint32_t>(path.size()));
    out.bytes(path);
    out.u64(e.size);
    out.u64(static_cast<std::uint64_t>(e.mtime_seconds));
    out.u32(e.mtime_nanos);
    out.u64(e.device);
    out.u64(e.inode);
    out.u64(e.hash);
  }
  out.u64(hash::fnv1a64(out.buffer()));
  return out.take();
}

FileStatTable read_file_stats(const std::string& root) {
  const auto dir = derived_cache::cache_dir(root, false);
  if (!dir) return {};
  auto mapped = os::MappedFile::open(*dir + "/" + std::string(derived_cache::kFileStatsName), kMaxFileStatsBytes);
  if (!mapped) return {};
  return parse_file_stats(mapped->bytes());
}

void write_file_stats(const std::string& root, const std::vector<std::pair<std::string_view, FileStatEntry>>& entries) {
  const auto dir = derived_cache::cache_dir(root, true);
  if (!dir) return;
  (void)os::write_atomic(*dir + "/" + std::string(derived_cache::kFileStatsName), render_file_stats(entries));
}

}  // namespace

std::vector<incremental_manifest::FileContent> fingerprint_files_stat_first(const std::string& root,
                                                                            std::span<const std::string_view> paths,
                                                                            std::size_t threads) {
  auto dir = os::RootDir::open(root);
  if (!dir || paths.empty()) return incremental_manifest::fingerprint_files(root, paths, threads);
  const FileStatTable known = read_file_stats(root);

  std::vector<incremental_manifest::FileContent> out(paths.size());
  std::vector<std::optional<os::FileInfo>> seen(paths.size());
  std::vector<char> hit(paths.size(), 0);
  const std::size_t workers = std::min(kStatWorkers, os::pool_size(threads, paths.size()));
  const std::size_t block = std::clamp<std::size_t>(paths.size() / (workers * 8), 1, 512);
  const std::size_t blocks = (paths.size() + block - 1) / block;
  os::parallel_for(blocks, workers, [&](std::size_t b) {
    for (std::size_t i = b * block; i < std::min(paths.size(), (b + 1) * block); ++i) {
      auto info = dir->stat_file(paths[i]);
      if (!info) continue;
      seen[i] = *info;
      auto it = known.find(std::string(paths[i]));
      if (it != known.end() && it->second.matches(*info)) {
        out[i] = {true, it->second.hash, info->size};
        hit[i] = 1;
      }
    }
  });

  std::vector<std::size_t> missed;
  std::vector<std::string_view> missed_paths;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (hit[i]) continue;
    missed.push_back(i);
    missed_paths.push_back(paths[i]);
  }
  if (missed.empty() && known.size() == paths.size()) return out;

  const std::vector<incremental_manifest::FileContent> read =
      incremental_manifest::fingerprint_files(root, missed_paths, threads);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::vector<char> record(paths.size(), 0);
  std::size_t recorded_new = 0;
  for (std::size_t k = 0; k < missed.size(); ++k) {
    const std::size_t i = missed[k];
    out[i] = read[k];
    if (!read[k].read || !seen[i] || seen[i]->kind != os::FileKind::File || seen[i]->size != read[k].bytes ||
        seen[i]->mtime_seconds + kStatRacySeconds >= now)
      continue;
    // The status after the read must still be the one taken before it.
    auto after = dir->stat_file(paths[i]);
    if (!after || !(*after == *seen[i])) continue;
    record[i] = 1;
    ++recorded_new;
  }
  std::size_t hits = 0;
  for (char h : hit) hits += h != 0;
  if (recorded_new == 0 && hits == known.size()) return out;

  std::vector<std::pair<std::string_view, FileStatEntry>> entries;
  entries.reserve(hits + recorded_new);
  std::unordered_map<std::string_view, bool> written;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!hit[i] && !record[i]) continue;
    if (!written.emplace(paths[i], true).second) continue;
    const os::FileInfo& f = *seen[i];
    entries.emplace_back(paths[i],
                         FileStatEntry{f.size, f.mtime_seconds, f.mtime_nanos, f.device, f.inode, out[i].hash});
  }
  write_file_stats(root, entries);
  return out;
}

}  // namespace vellix::staleness
