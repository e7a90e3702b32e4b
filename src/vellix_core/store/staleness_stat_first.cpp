// staleness (stat-first) — content fingerprints read only for files whose status changed (see
// staleness.hpp).
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/hash.hpp"
#include "base/os/beneath.hpp"
#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/store/artifact_paths.hpp"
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
// A check that only takes statuses to vouch for a recorded outcome runs beside the command's own
// work (a search's query, on one thread) and beside the walk's check: it leaves them processors.
constexpr std::size_t kSettledStatWorkers = 4;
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

// RootDir::stat_file for many paths in manifest order, most of them sharing their directory with
// the one before: each directory is opened once, from the one above it by one lookup, and a
// regular file in it costs one status call. A directory reached through a link is resolved
// beneath the root as a whole; anything else (a link, a missing entry, a directory the kernel
// cannot resolve beneath the root) is asked of stat_file itself, so the answers are the same.
class StatByDirectory {
 public:
  // `top`: the root opened as a BeneathDir, shared by the workers; none when it would not open.
  StatByDirectory(const os::RootDir& root, const os::BeneathDir* top) : root_(root), top_(top) {
    if (top_ != nullptr) chain_.emplace(*top_);
  }

  Result<os::FileInfo, os::Error> stat(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    const os::BeneathDir* in = chain_ ? chain_->reach(parent) : nullptr;
    if (in == nullptr && top_ != nullptr) {
      // A link on the way: resolved beneath the root as a whole, once per directory.
      if (!linked_open_ || parent != linked_parent_) {
        linked_parent_.assign(parent);
        linked_open_ = true;
        linked_dir_.reset();
        if (auto opened = top_->open_dir(parent)) linked_dir_.emplace(std::move(opened).value());
      }
      if (linked_dir_) in = &*linked_dir_;
    }
    if (in != nullptr) {
      auto entry = in->stat_entry(name);
      if (entry && entry->kind == os::FileKind::File) return entry;
    }
    return root_.stat_file(rel);
  }

 private:
  const os::RootDir& root_;
  const os::BeneathDir* top_;
  std::optional<os::BeneathDirChain> chain_;
  std::string linked_parent_;
  bool linked_open_ = false;
  std::optional<os::BeneathDir> linked_dir_;
};

std::optional<os::BeneathDir> open_top(const os::RootDir& root) {
  auto opened = os::BeneathDir::open_root(root.path());
  if (!opened) return std::nullopt;
  return std::move(opened).value();
}

// ---- settled slices ----------------------------------------------------------------------------
//
// `slice-verdict.bin`: magic; the manifest's path and status; the recorded walk's digest; the
// unindexed files; the slice count; per slice a fixed record (state, size, modification and change
// times, device, inode, path length); the paths one after another; the CRC-32 of all before it.
// The fixed records let the workers compare statuses straight from the mapping.
constexpr std::string_view kVerdictName = "slice-verdict.bin";
constexpr std::string_view kVerdictMagic = "VXSVRD01";
constexpr std::size_t kVerdictRecord = 1 + 8 + 8 + 4 + 8 + 4 + 8 + 8 + 4;
constexpr std::uint8_t kSliceUnchanged = 0, kSliceModified = 1, kSliceNeverRead = 2;

// As for a file's own entry: a later write moves the modification time past one this old.
bool settled_status(const os::FileInfo& f, std::int64_t now) { return f.mtime_seconds + kStatRacySeconds < now; }

// A slice record's status, as compared: what FileStatEntry compares.
bool record_matches(const char* r, const os::FileInfo& f) {
  using fulltext::codec::load_u32;
  using fulltext::codec::load_u64;
  return f.kind == os::FileKind::File && load_u64(r + 1) == f.size &&
         load_u64(r + 9) == static_cast<std::uint64_t>(f.mtime_seconds) && load_u32(r + 17) == f.mtime_nanos &&
         load_u64(r + 21) == static_cast<std::uint64_t>(f.ctime_seconds) && load_u32(r + 29) == f.ctime_nanos &&
         load_u64(r + 33) == f.device && load_u64(r + 41) == f.inode;
}

std::optional<os::FileInfo> manifest_status(const std::string& path) {
  auto info = os::stat(path, /*follow_symlinks=*/true);
  if (!info || info->kind != os::FileKind::File) return std::nullopt;
  return *info;
}

}  // namespace

std::optional<SettledSlices> settled_slices(const std::string& root, std::size_t threads) {
  const std::string manifest_path =
      artifact_paths::resolve_artifact_path(root, artifact_paths::ArtifactFile::IncrementalManifest);
  const std::optional<os::FileInfo> manifest = manifest_status(manifest_path);
  if (!manifest) return std::nullopt;
  const auto mapped = derived_cache::open_entry(root, kVerdictName, kMaxFileStatsBytes);
  if (!mapped) return std::nullopt;
  const std::string_view bytes = mapped->bytes();
  if (bytes.size() < kVerdictMagic.size() + 4 || bytes.substr(0, kVerdictMagic.size()) != kVerdictMagic)
    return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  if (fulltext::codec::load_u32(bytes.data() + body.size()) != libdeflate_crc32(0, body.data(), body.size()))
    return std::nullopt;

  // The walk's statuses are checked beside the slices'.
  std::optional<RecordedWalkDigest> walk;
  std::jthread walk_check([&] { walk = valid_recorded_walk(root); });

  fulltext::codec::ByteReader in(body.substr(kVerdictMagic.size()));
  if (in.text() != manifest_path || !(derived_cache::get_status(in) == *manifest)) return std::nullopt;
  RecordedWalkDigest recorded_walk;
  recorded_walk.bytes = in.u64();
  recorded_walk.crc = in.u32();
  SettledSlices settled;
  const std::uint64_t unrepresented = in.u64();
  if (in.failed() || unrepresented > in.remaining()) return std::nullopt;
  for (std::uint64_t i = 0; i < unrepresented && !in.failed(); ++i) settled.unrepresented.emplace_back(in.text());
  const std::uint64_t count = in.u64();
  if (in.failed() || count > in.remaining() / kVerdictRecord) return std::nullopt;
  const std::string_view records = in.bytes(static_cast<std::size_t>(count * kVerdictRecord));
  std::vector<std::size_t> path_at(static_cast<std::size_t>(count) + 1, 0);
  for (std::size_t i = 0; i < count; ++i)
    path_at[i + 1] = path_at[i] + fulltext::codec::load_u32(records.data() + i * kVerdictRecord + kVerdictRecord - 4);
  const std::string_view paths = in.rest();
  if (in.failed() || path_at.back() != paths.size()) return std::nullopt;

  auto dir = os::RootDir::open(root);
  if (!dir) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(count);
  std::atomic<bool> changed{false};
  const std::size_t workers =
      threads == 0 ? std::min(kSettledStatWorkers, os::pool_size(0, n)) : os::pool_size(threads, n);
  const std::size_t block = std::clamp<std::size_t>(n / (std::max<std::size_t>(workers, 1) * 8), 1, 512);
  const std::size_t blocks = (n + block - 1) / block;
  const std::optional<os::BeneathDir> top = open_top(*dir);
  os::parallel_for(blocks, workers, [&](std::size_t b) {
    StatByDirectory by_dir(*dir, top ? &*top : nullptr);
    for (std::size_t i = b * block; i < std::min(n, (b + 1) * block) && !changed.load(std::memory_order_relaxed); ++i) {
      const char* r = records.data() + i * kVerdictRecord;
      if (static_cast<std::uint8_t>(r[0]) == kSliceNeverRead) continue;
      auto info = by_dir.stat(paths.substr(path_at[i], path_at[i + 1] - path_at[i]));
      if (!info || !record_matches(r, *info)) changed.store(true, std::memory_order_relaxed);
    }
  });
  walk_check.join();
  if (changed.load() || !walk || !(*walk == recorded_walk) || !mapped->intact()) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    const auto state = static_cast<std::uint8_t>(records[i * kVerdictRecord]);
    const std::string_view path = paths.substr(path_at[i], path_at[i + 1] - path_at[i]);
    if (state == kSliceModified) settled.modified.emplace_back(path);
    if (state == kSliceNeverRead) settled.deleted.emplace_back(path);
  }
  if (!mapped->intact()) return std::nullopt;
  return settled;
}

void record_settled_slices(const std::string& root, const std::string& manifest_path,
                           const os::FileInfo& manifest_status_before, std::span<const SliceOutcome> slices,
                           const RecordedWalkDigest& walk, std::span<const std::string> unrepresented) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (!settled_status(manifest_status_before, now)) return;
  for (const SliceOutcome& s : slices) {
    if (s.state == kSliceNeverRead) continue;
    if (!s.vouched || s.vouched->kind != os::FileKind::File || s.path.size() > UINT32_MAX) return;
  }
  // The slices were taken from the manifest as it was before the check.
  if (manifest_status(manifest_path) != manifest_status_before) return;
  fulltext::codec::ByteWriter out;
  out.bytes(kVerdictMagic);
  out.text(manifest_path);
  derived_cache::put_status(out, manifest_status_before);
  out.u64(walk.bytes);
  out.u32(walk.crc);
  out.u64(unrepresented.size());
  for (const std::string& u : unrepresented) out.text(u);
  out.u64(slices.size());
  for (const SliceOutcome& s : slices) {
    const os::FileInfo f = s.vouched.value_or(os::FileInfo{});
    out.u8(s.state);
    out.u64(f.size);
    out.u64(static_cast<std::uint64_t>(f.mtime_seconds));
    out.u32(f.mtime_nanos);
    out.u64(static_cast<std::uint64_t>(f.ctime_seconds));
    out.u32(f.ctime_nanos);
    out.u64(f.device);
    out.u64(f.inode);
    out.u32(static_cast<std::uint32_t>(s.path.size()));
  }
  for (const SliceOutcome& s : slices) out.bytes(s.path);
  std::string bytes = out.take();
  const std::uint32_t crc = libdeflate_crc32(0, bytes.data(), bytes.size());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
  if (bytes.size() > kMaxFileStatsBytes) return;
  derived_cache::write_entry(root, kVerdictName, bytes);
}

std::vector<incremental_manifest::FileContent> fingerprint_files_stat_first(const std::string& root,
                                                                            std::span<const std::string_view> paths,
                                                                            std::size_t threads) {
  return fingerprint_files_stat_first(root, paths, threads, nullptr);
}

std::vector<incremental_manifest::FileContent> fingerprint_files_stat_first(
    const std::string& root, std::span<const std::string_view> paths, std::size_t threads,
    std::vector<std::optional<os::FileInfo>>* vouched) {
  if (vouched != nullptr) vouched->assign(paths.size(), std::nullopt);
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
  const std::optional<os::BeneathDir> top = open_top(*dir);
  os::parallel_for(blocks, workers, [&](std::size_t b) {
    StatByDirectory by_dir(*dir, top ? &*top : nullptr);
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
  if (missed.empty() && known.size() == paths.size()) {
    if (vouched != nullptr)
      for (std::size_t i = 0; i < paths.size(); ++i) (*vouched)[i] = seen[i];
    return out;
  }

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
  if (vouched != nullptr)
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (hit[i] || record[i]) (*vouched)[i] = seen[i];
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
