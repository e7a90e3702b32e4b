// index_cache — the mapped search index cache (see index_cache.hpp).
#include "vellix_core/search/index_cache.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/os/mapped_pages.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"
#include "vellix_core/store/derived_cache.hpp"

namespace vellix::index_cache {

namespace {

constexpr std::string_view kIndexCacheMagic = "VXSIDX01";
constexpr std::uint32_t kIndexCacheFormat = 2;
// magic, format, device, inode, size, ctime (s, ns), mtime (s, ns), checksum, payload length,
// CRC-32 of the block table, header FNV-1a 64. The block table follows: the CRC-32 of each
// kIndexCacheBlock bytes of the payload, so that the payload is checked on several workers; then
// the payload.
constexpr std::size_t kIndexCacheHeader = 8 + 4 + 8 + 8 + 8 + 8 + 4 + 8 + 4 + 32 + 8 + 4 + 8;
constexpr std::size_t kIndexCacheBlock = std::size_t{4} << 20;
constexpr std::size_t kIndexCacheCheckWorkers = 4;
// The decoded search payload is bounded by the container's own limit; this only caps a mapping.
constexpr std::uint64_t kMaxIndexCacheBytes = std::uint64_t{16} << 30;
// Beside the caches: the cache file whose payload was last checked whole, with its status then.
constexpr std::string_view kCheckedName = "search-checked.bin";
constexpr std::string_view kCheckedMagic = "VXSCHK01";
constexpr std::uint64_t kMaxCheckedBytes = 4096;
// A file modified this close to now may be written again within the same clock tick without its
// modification time moving, so its status vouches for nothing yet.
constexpr std::int64_t kCheckedRacySeconds = 2;

void put_le_bytes(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint64_t get_le_bytes(std::string_view in, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

std::size_t block_count(std::size_t payload_bytes) { return (payload_bytes + kIndexCacheBlock - 1) / kIndexCacheBlock; }

std::uint32_t block_crc(std::string_view payload, std::size_t block) {
  const std::string_view part = payload.substr(block * kIndexCacheBlock, kIndexCacheBlock);
  return libdeflate_crc32(0, part.data(), part.size());
}

std::string render_block_table(std::string_view payload) {
  std::string table;
  const std::size_t blocks = block_count(payload.size());
  table.reserve(blocks * 4);
  for (std::size_t b = 0; b < blocks; ++b) put_le_bytes(table, block_crc(payload, b), 4);
  return table;
}

std::uint32_t table_crc(std::string_view table) { return libdeflate_crc32(0, table.data(), table.size()); }

std::string render_header(const ArtifactStamp& stamp, std::size_t payload_bytes, std::string_view table) {
  std::string out(kIndexCacheMagic);
  put_le_bytes(out, kIndexCacheFormat, 4);
  derived_cache::append_stamp(out, stamp);
  put_le_bytes(out, payload_bytes, 8);
  put_le_bytes(out, table_crc(table), 4);
  put_le_bytes(out, hash::fnv1a64(out), 8);
  return out;
}

// Whether every block of the payload has the CRC the table gives it. The blocks are checked on a
// few workers, and each is given back to the kernel once checked: the query then maps in only
// what it reads.
bool payload_matches(std::string_view payload, std::string_view table) {
  const std::size_t blocks = block_count(payload.size());
  std::vector<char> good(blocks, 0);
  os::parallel_for(blocks, std::min(kIndexCacheCheckWorkers, os::pool_size(0, blocks)), [&](std::size_t b) {
    good[b] = block_crc(payload, b) == get_le_bytes(table, b * 4, 4) ? 1 : 0;
    const std::string_view part = payload.substr(b * kIndexCacheBlock, kIndexCacheBlock);
    os::release_mapped_pages(part.data(), part.size());
  });
  return std::all_of(good.begin(), good.end(), [](char g) { return g != 0; });
}

// Checking the whole payload costs a pass over every page of a file of hundreds of megabytes. Once
// a cache file has been checked, its status (device, inode, size, modification and change times)
// stands for the check while it stays the same: any write, truncation, rename or replacement moves
// the change time, which no call can set back. The record names the cache file and holds its
// header too, so it vouches for nothing else. A status is recorded only once it is settled.
std::string checked_path(const std::string& cache_path) {
  const std::size_t slash = cache_path.rfind('/');
  return slash == std::string::npos ? std::string(kCheckedName)
                                    : cache_path.substr(0, slash + 1) + std::string(kCheckedName);
}

std::string render_checked(const std::string& cache_path, const os::FileInfo& status, std::string_view header) {
  fulltext::codec::ByteWriter out;
  out.bytes(kCheckedMagic);
  out.text(os::file_name(cache_path));
  derived_cache::put_status(out, status);
  out.text(header);
  return derived_cache::seal(std::move(out));
}

bool checked_before(const std::string& cache_path, const os::FileInfo& status, std::string_view header) {
  auto mapped = os::MappedFile::open(checked_path(cache_path), kMaxCheckedBytes);
  if (!mapped) return false;
  const std::string expected = render_checked(cache_path, status, header);
  return mapped->bytes() == expected && mapped->intact();
}

void record_checked(const std::string& cache_path, const os::FileInfo& status, std::string_view header) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (status.kind != os::FileKind::File || status.mtime_seconds + kCheckedRacySeconds >= now) return;
  (void)os::write_atomic(checked_path(cache_path), render_checked(cache_path, status, header));
}

// The mapped cache file as the index's source of stored bytes.
//
// The index gives back each segment after each phase of a query (opening, term lookups, scoring),
// but the next phase mostly reads the same pages again (the lookups the term index the opening
// read, the scoring the postings the lookups found), and each give-back is a system call that
// also stops every other thread of the process to flush its address translations. So the parts
// given back are gathered (neighbours joined into one span) and given back together only once the
// process holds more than kResidentBudget, as the system counts it (asked each time another
// kResidentCheckEvery bytes were gathered): the memory a query keeps stays near the budget, and
// a query that fits in it maps nothing in twice. Where the system does not tell, every check
// gives back what was gathered.
class IndexCacheMapping final : public fulltext::MappedSource {
 public:
  explicit IndexCacheMapping(os::MappedFile file) : file_(std::move(file)) {}
  bool read(std::string_view part, std::string& out) const override { return file_.read_part(part, out); }
  void release(std::string_view part) const noexcept override {
    if (part.empty()) return;
    const std::lock_guard<std::mutex> hold(lock_);
    gather(reinterpret_cast<std::uintptr_t>(part.data()), reinterpret_cast<std::uintptr_t>(part.data()) + part.size());
    gathered_since_check_ += part.size();
    if (gathered_since_check_ < kResidentCheckEvery) return;
    gathered_since_check_ = 0;
    if (const std::optional<std::size_t> resident = os::resident_bytes(); resident && *resident <= kResidentBudget)
      return;
    for (const auto& [begin, end] : spans_) os::release_mapped_pages(reinterpret_cast<const void*>(begin), end - begin);
    spans_.clear();
  }

 private:
  static constexpr std::size_t kResidentBudget = std::size_t{96} << 20;
  static constexpr std::size_t kResidentCheckEvery = std::size_t{4} << 20;
  // Segments lie one after another, with their names between them.
  static constexpr std::uintptr_t kJoinGap = std::uintptr_t{64} << 10;

  // With lock_ held: [begin, end) joins the last span when they overlap or lie within kJoinGap of
  // each other (as parts given back in about file order do), and starts a span of its own otherwise.
  void gather(std::uintptr_t begin, std::uintptr_t end) const {
    if (!spans_.empty()) {
      auto& [b, e] = spans_.back();
      if (begin <= e + kJoinGap && end + kJoinGap >= b) {
        b = std::min(b, begin);
        e = std::max(e, end);
        return;
      }
    }
    try {
      spans_.emplace_back(begin, end);
    } catch (const std::bad_alloc&) {
      os::release_mapped_pages(reinterpret_cast<const void*>(begin), end - begin);
    }
  }

  os::MappedFile file_;
  mutable std::mutex lock_;
  mutable std::vector<std::pair<std::uintptr_t, std::uintptr_t>> spans_;
  mutable std::size_t gathered_since_check_ = 0;
};

}  // namespace

std::optional<std::string> cache_path_for(const std::string& artifact_path, bool create) {
  return derived_cache::entry_path_for_artifact(artifact_path, "search.vx", derived_cache::search_cache_name, create);
}

std::string render(const ArtifactStamp& stamp, std::string_view payload) {
  const std::string table = render_block_table(payload);
  std::string out = render_header(stamp, payload.size(), table);
  out += table;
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
  const std::uint64_t payload_bytes = get_le_bytes(header, kIndexCacheHeader - 20, 8);
  const std::size_t rest = bytes.size() - kIndexCacheHeader;
  if (payload_bytes > rest) return std::nullopt;
  const std::size_t table_bytes = block_count(static_cast<std::size_t>(payload_bytes)) * 4;
  if (rest != table_bytes + payload_bytes) return std::nullopt;
  const std::string_view table = bytes.substr(kIndexCacheHeader, table_bytes);
  // The header as this artifact would give it, the table's CRC taken from the file: equal
  // headers mean equal format, status and checksum.
  std::string expected = render_header(stamp, 0, std::string_view());
  expected.resize(kIndexCacheHeader - 20);
  if (header.substr(0, expected.size()) != expected) return std::nullopt;
  if (get_le_bytes(header, kIndexCacheHeader - 12, 4) != table_crc(table)) return std::nullopt;
  const std::size_t payload_at = kIndexCacheHeader + table_bytes;
  const std::string_view payload = bytes.substr(payload_at);
  const os::FileInfo status = mapped->info();
  if (!checked_before(cache_path, status, header)) {
    if (!payload_matches(payload, table)) return std::nullopt;
    record_checked(cache_path, status, header);
  }
  auto mapping = std::make_shared<const IndexCacheMapping>(std::move(mapped).value());
  return CachedPayload{mapping, payload, mapping};
}

void store(const std::string& cache_path, const ArtifactStamp& stamp, std::string_view payload) {
  const std::string table = render_block_table(payload);
  const std::string header = render_header(stamp, payload.size(), table);
  (void)os::write_atomic_with(cache_path, [&](const os::ByteSink& sink) -> Status<os::Error> {
    if (auto s = sink(header); !s) return s;
    if (auto s = sink(table); !s) return s;
    return sink(payload);
  });
}

}  // namespace vellix::index_cache
