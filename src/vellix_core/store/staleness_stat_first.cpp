// staleness (stat-first) — content fingerprints read only for files whose status changed (see
// staleness.hpp).
#include <algorithm>
#include <ctime>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "base/hash.hpp"
#include "base/os/beneath.hpp"
#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_core/store/staleness.hpp"

namespace vellix::staleness {

namespace {

constexpr std::string_view kFileStatsMagic = "VXFSTAT2";
constexpr std::uint64_t kMaxFileStatsBytes = std::uint64_t{256} << 20;
// A file modified this recently may change again within the same tick of its clock.
constexpr std::int64_t kStatRacySeconds = 2;
// Status queries are system calls on cached metadata: they scale with the processors, while
// reading files saturates the disk with a few workers.
constexpr std::size_t kStatWorkers = 8;
constexpr std::size_t kStatReadWorkers = 4;

struct FileStatEntry {
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
  // The status change time too: a rewrite in place that puts the modification time back still
  // moves it, and no call sets it.
  std::int64_t ctime_seconds = 0;
  std::uint32_t ctime_nanos = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t hash = 0;
  bool matches(const os::FileInfo& f) const {
    return f.kind == os::FileKind::File && f.size == size && f.mtime_seconds == mtime_seconds &&
           f.mtime_nanos == mtime_nanos && f.ctime_seconds == ctime_seconds && f.ctime_nanos == ctime_nanos &&
           f.device == device && f.inode == inode;
  }
};

// Looked up by the paths' views, without a string made per lookup.
struct FileStatPathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>{}(path); }
};
using FileStatTable = std::unordered_map<std::string, FileStatEntry, FileStatPathHash, std::equal_to<>>;

// The entries of a file-status cache; empty for anything that is not one, whole and intact.
FileStatTable parse_file_stats(std::string_view bytes) {
  FileStatTable table;
  const std::optional<std::string_view> body = derived_cache::unseal(bytes, kFileStatsMagic);
  if (!body) return table;
  fulltext::codec::ByteReader in(*body);
  const std::uint64_t count = in.u64();
  for (std::uint64_t i = 0; i < count && !in.failed(); ++i) {
    const std::string_view path = in.bytes(in.u32());
    FileStatEntry e;
    e.size = in.u64();
    e.mtime_seconds = static_cast<std::int64_t>(in.u64());
    e.mtime_nanos = in.u32();
    e.ctime_seconds = static_cast<std::int64_t>(in.u64());
    e.ctime_nanos = in.u32();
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
    out.u64(static_cast<std::uint64_t>(e.ctime_seconds));
    out.u32(e.ctime_nanos);
    out.u64(e.device);
    out.u64(e.inode);
    out.u64(e.hash);
  }
  return derived_cache::seal(std::move(out));
}

FileStatTable read_file_stats(const std::string& root) {
  const auto mapped = derived_cache::open_entry(root, derived_cache::kFileStatsName, kMaxFileStatsBytes);
  if (!mapped) return {};
  FileStatTable table = parse_file_stats(mapped->bytes());
  if (!mapped->intact()) return {};  // the entry shrank while it was read
  return table;
}

void write_file_stats(const std::string& root, const std::vector<std::pair<std::string_view, FileStatEntry>>& entries) {
  derived_cache::write_entry(root, derived_cache::kFileStatsName, render_file_stats(entries));
}

// RootDir::stat_file for many paths, most of them sharing their directory with the one before:
// the directory is resolved once and a regular file in it costs one status call. Anything else
// (a link, a missing entry, a directory the kernel cannot resolve beneath the root) is asked of
// stat_file itself, so the answers are the same.
class StatByDirectory {
 public:
  explicit StatByDirectory(const os::RootDir& root) : root_(root) {
    if (auto opened = os::BeneathDir::open_root(root.path())) top_.emplace(std::move(opened).value());
  }

  Result<os::FileInfo, os::Error> stat(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    if (!open_ || parent != parent_) {
      parent_.assign(parent);
      open_ = true;
      dir_.reset();
      if (top_ && !parent.empty()) {
        if (auto opened = top_->open_dir(parent)) dir_.emplace(std::move(opened).value());
      }
    }
    const os::BeneathDir* in = parent.empty() ? (top_ ? &*top_ : nullptr) : (dir_ ? &*dir_ : nullptr);
    if (in != nullptr) {
      auto entry = in->stat_entry(name);
      if (entry && entry->kind == os::FileKind::File) return entry;
    }
    return root_.stat_file(rel);
  }

 private:
  const os::RootDir& root_;
  std::optional<os::BeneathDir> top_;
  std::string parent_;
  bool open_ = false;
  std::optional<os::BeneathDir> dir_;
};

}  // namespace

std::vector<incremental_manifest::FileContent> fingerprint_files_stat_first(const std::string& root,
                                                                            std::span<const std::string_view> paths,
                                                                            std::size_t threads) {
  auto dir = os::RootDir::open(root);
  const std::size_t readers = threads == 0 ? std::min(kStatReadWorkers, os::pool_size(0, paths.size())) : threads;
  if (!dir || paths.empty()) return incremental_manifest::fingerprint_files(root, paths, readers);
  const FileStatTable known = read_file_stats(root);

  std::vector<incremental_manifest::FileContent> out(paths.size());
  std::vector<std::optional<os::FileInfo>> seen(paths.size());
  std::vector<char> hit(paths.size(), 0);
  const std::size_t workers =
      threads == 0 ? std::min(kStatWorkers, os::pool_size(0, paths.size())) : os::pool_size(threads, paths.size());
  const std::size_t block = std::clamp<std::size_t>(paths.size() / (workers * 8), 1, 512);
  const std::size_t blocks = (paths.size() + block - 1) / block;
  os::parallel_for(blocks, workers, [&](std::size_t b) {
    StatByDirectory by_dir(*dir);
    for (std::size_t i = b * block; i < std::min(paths.size(), (b + 1) * block); ++i) {
      auto info = by_dir.stat(paths[i]);
      if (!info) continue;
      seen[i] = *info;
      auto it = known.find(paths[i]);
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
      incremental_manifest::fingerprint_files(root, missed_paths, readers);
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
    entries.emplace_back(paths[i], FileStatEntry{f.size, f.mtime_seconds, f.mtime_nanos, f.ctime_seconds, f.ctime_nanos,
                                                 f.device, f.inode, out[i].hash});
  }
  write_file_stats(root, entries);
  return out;
}

}  // namespace vellix::staleness
