// derived_cache — the cache directory and the file-status cache (see derived_cache.hpp).
#include "vellix_core/store/derived_cache.hpp"

#include <libdeflate.h>

#include <cstring>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"

namespace vellix::derived_cache {

namespace {

// Manages the derived files below `.vellix/cache/`: it finds the directory, writes entries and
// checks them before their content is used. Small entries are framed by seal and checked by
// unseal, and keyed entries also carry the key they were made for, which must match on reading.
// Graph images have a header of their own that ties them to the artifact's current status and
// checksum. load_graph stamps the artifact, tries the entry, and otherwise loads the artifact
// itself and stores a new image. Cache faults surface as an empty optional, `false` or no effect,
// so the caller goes back to the source data.
bool is_real_dir(const std::string& path) {
  // The status is that of the path itself, so a link that leads to a directory does not count as
  // one.
  auto info = os::stat(path, false);
  return info.ok() && info->kind == os::FileKind::Dir;
}

}  // namespace

// Gives a path only after a status check has seen a real directory there. A missing `.vellix` is
// not created, even with `create`; only the last level is.
std::optional<std::string> cache_dir_of_store(const std::string& vellix_dir, bool create) {
  if (!is_real_dir(vellix_dir)) return std::nullopt;
  std::string dir = vellix_dir + "/" + std::string(kCacheDirName);
  if (is_real_dir(dir)) return dir;
  // Something that exists here without being a real directory, such as a plain file, is left in
  // place and the cache counts as unusable.
  if (!create || os::exists(dir)) return std::nullopt;
  // Another process may create the directory after the check above, so a failed create is still
  // accepted when a real directory is there afterwards.
  if (!os::create_dir(dir).ok() && !is_real_dir(dir)) return std::nullopt;
  return is_real_dir(dir) ? std::optional<std::string>(dir) : std::nullopt;
}

std::optional<std::string> cache_dir(const std::string& root, bool create) {
  return cache_dir_of_store(root + "/.vellix", create);
}

// The hash covers everything written so far, magic included, and is computed before its own 8
// bytes are appended; unseal depends on that order.
std::string seal(fulltext::codec::ByteWriter&& out) {
  out.u64(hash::fnv1a64(out.buffer()));
  return out.take();
}

// The result is a view into `bytes` and lives no longer than the buffer or mapping behind it. With
// an 8-byte magic, a 20-byte entry gives a 4-byte body: 8 bytes go to the magic and 8 to the hash.
std::optional<std::string_view> unseal(std::string_view bytes, std::string_view magic) {
  // The size test comes first because it keeps the subtraction of 8 below from wrapping around. An
  // entry of just magic and hash passes it and has an empty body.
  if (bytes.size() < magic.size() + 8 || bytes.substr(0, magic.size()) != magic) return std::nullopt;
  const std::string_view sealed = bytes.substr(0, bytes.size() - 8);
  if (fulltext::codec::load_u64(bytes.data() + sealed.size()) != hash::fnv1a64(sealed)) return std::nullopt;
  return sealed.substr(magic.size());
}

// Looks the directory up without creating it, so a mere read changes nothing in a workspace that
// has no cache. The content is not checked here; read_keyed_entry, for one, passes it to unseal.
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

std::optional<std::string> read_keyed_entry(const std::string& root, std::string_view name, std::string_view magic,
                                            std::string_view key, std::uint64_t max_bytes) {
  if (key.empty()) return std::nullopt;
  const std::optional<os::MappedFile> mapped = open_entry(root, name, max_bytes);
  if (!mapped) return std::nullopt;
  const std::optional<std::string_view> body = unseal(mapped->bytes(), magic);
  if (!body) return std::nullopt;
  fulltext::codec::ByteReader in(*body);
  const std::uint32_t key_len = in.u32();
  // The stored length is compared with the expected one before key bytes are taken, so a wrong
  // length is refused and never decides how much is read.
  if (in.failed() || key_len != key.size() || in.bytes(key_len) != key || in.failed()) return std::nullopt;
  // The result starts after the 4-byte length and the key: for a 32-byte key that is offset 36 of
  // the body. It is copied out because `body` views a mapping that ends with this function.
  return std::string(body->substr(4 + key.size()));
}

void write_keyed_entry(const std::string& root, std::string_view name, std::string_view magic, std::string_view key,
                       std::string_view result) {
  // The length field has 32 bits, so a longer key could not be recorded in it.
  if (key.empty() || key.size() > UINT32_MAX) return;
  fulltext::codec::ByteWriter out;
  // The order has to mirror read_keyed_entry. The result needs no length of its own, since it runs
  // up to the hash that seal appends.
  out.bytes(magic);
  out.u32(static_cast<std::uint32_t>(key.size()));
  out.bytes(key);
  out.bytes(result);
  write_entry(root, name, seal(std::move(out)));
}

// Writes 53 bytes in a fixed order that get_status reads back field by field. A change of order or
// width has to be made in both, and entries written before it would be misread unless their magic
// changes too.
void put_status(fulltext::codec::ByteWriter& out, const os::FileInfo& f) {
  out.u8(static_cast<std::uint8_t>(f.kind));
  out.u64(f.size);
  out.u32(static_cast<std::uint32_t>(f.mode));
  // The cast keeps the bits of a negative time, and get_status casts them back: -1 is stored as
  // eight 0xff bytes.
  out.u64(static_cast<std::uint64_t>(f.mtime_seconds));
  out.u32(f.mtime_nanos);
  out.u64(static_cast<std::uint64_t>(f.ctime_seconds));
  out.u32(f.ctime_nanos);
  out.u64(f.device);
  out.u64(f.inode);
}

// Leaves the check for input that ends too early to the caller, who asks `in.failed()` after
// reading.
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
  // With `<=` at least one character must be left for the snapshot, and prefix and suffix cannot
  // overlap: `search-.idx` has 11 characters, 7 + 4, and gives an empty view.
  if (name.size() <= kSearchCachePrefix.size() + kSearchCacheSuffix.size() || !name.starts_with(kSearchCachePrefix) ||
      !name.ends_with(kSearchCacheSuffix))
    return {};
  return name.substr(kSearchCachePrefix.size(), name.size() - kSearchCachePrefix.size() - kSearchCacheSuffix.size());
}

namespace {

constexpr std::string_view kGraphCachePrefix = "graph-", kGraphCacheSuffix = ".img";
// The DocTree node tables (store/doc_tree_nodes.hpp).
constexpr std::string_view kDocTreeNodesCachePrefix = "doc-tree-", kDocTreeNodesCacheSuffix = ".nodes";

// Follows the same rule as snapshot_of_search_cache. An empty result can only mean no match,
// because a name with nothing between prefix and suffix is refused too.
std::string_view cache_name_between(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return {};
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

}  // namespace

std::string graph_cache_name(std::string_view snapshot) {
  return std::string(kGraphCachePrefix).append(snapshot).append(kGraphCacheSuffix);
}

std::string doc_tree_nodes_cache_name(std::string_view snapshot) {
  return std::string(kDocTreeNodesCachePrefix).append(snapshot).append(kDocTreeNodesCacheSuffix);
}

// Tries each name against the three per-snapshot patterns and remembers the artifact that goes
// with the one that matched. `graph-s1.img` fails the search pattern, gives `s1` by the graph
// pattern, and stays as long as `.vellix/snapshots/s1/graph.vx` exists. Whether the entry still
// matches that artifact is not judged here.
std::size_t prune(const std::string& root) {
  const auto dir = cache_dir(root, false);
  if (!dir) return 0;
  auto listed = os::list_dir(*dir);
  if (!listed) return 0;
  std::size_t removed = 0;
  for (const os::DirEntry& e : *listed) {
    std::string_view snapshot = snapshot_of_search_cache(e.name);
    std::string_view artifact = "search.vx";
    if (snapshot.empty()) {
      snapshot = cache_name_between(e.name, kGraphCachePrefix, kGraphCacheSuffix);
      artifact = "graph.vx";
    }
    if (snapshot.empty()) {
      snapshot = cache_name_between(e.name, kDocTreeNodesCachePrefix, kDocTreeNodesCacheSuffix);
      artifact = "doc_tree.vx";
    }
    // Names outside the three patterns, such as `file-stats.bin`, belong to no single snapshot and
    // are left alone.
    if (snapshot.empty()) continue;
    if (os::exists(root + "/.vellix/snapshots/" + std::string(snapshot) + "/" + std::string(artifact))) continue;
    if (os::remove_file(*dir + "/" + e.name).ok()) ++removed;
  }
  return removed;
}

// ---- The graph image cache ---------------------------------------------------------------------

namespace {

constexpr std::string_view kGraphCacheMagic = "VXGRAPHC";
// Part of the identity that checked_graph_image compares, so a new number makes entries of the
// former layout fail and be rebuilt.
constexpr std::uint32_t kGraphCacheFormat = 1;
// magic, format, device, inode, size, ctime (s, ns), mtime (s, ns), checksum, image length,
// image CRC-32, header FNV-1a 64
constexpr std::size_t kGraphCacheHeader = 8 + 4 + 8 + 8 + 8 + 8 + 4 + 8 + 4 + 32 + 8 + 4 + 8;
// Far above any graph the artifact's own limits let a rebuild store; only caps a mapping.
constexpr std::uint64_t kMaxGraphCacheBytes = std::uint64_t{8} << 30;

// Puts the lowest byte first whatever the host's byte order: 0x0102 at width 4 becomes 02 01 00
// 00. Bytes of `v` beyond `width` are dropped.
void put_graph_cache_le(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The caller guarantees that `at + width` lies within `in`; checked_graph_image does so by asking
// for a whole header first.
std::uint64_t get_graph_cache_le(std::string_view in, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

std::uint32_t graph_image_crc(std::string_view image) { return libdeflate_crc32(0, image.data(), image.size()); }

// The header up to (not including) the image length: what must equal the artifact's own.
std::string graph_cache_identity(const ArtifactStamp& stamp) {
  // Magic (8), format (4) and stamp (80) make 92 bytes. The image length therefore sits at offset
  // 92, the image CRC at 100 and the header's hash at 104, which ends the header at 112, the value
  // of kGraphCacheHeader.
  std::string out(kGraphCacheMagic);
  put_graph_cache_le(out, kGraphCacheFormat, 4);
  append_stamp(out, stamp);
  return out;
}

// A snapshot directory name that is safe to put into a file name.
bool plain_snapshot_name(std::string_view name) {
  // Both dotted names would pass the character test below, yet they stand for directories and not
  // for a snapshot.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

}  // namespace

void append_stamp(std::string& out, const ArtifactStamp& stamp) {
  const os::FileInfo& f = stamp.info;
  put_graph_cache_le(out, f.device, 8);
  put_graph_cache_le(out, f.inode, 8);
  put_graph_cache_le(out, f.size, 8);
  put_graph_cache_le(out, static_cast<std::uint64_t>(f.ctime_seconds), 8);
  put_graph_cache_le(out, f.ctime_nanos, 4);
  put_graph_cache_le(out, static_cast<std::uint64_t>(f.mtime_seconds), 8);
  put_graph_cache_le(out, f.mtime_nanos, 4);
  out.append(stamp.checksum.data(), stamp.checksum.size());
}

std::optional<ArtifactStamp> stamp_artifact(const std::string& path) {
  // The last 32 bytes are taken as the file stores them and nothing is hashed again, so a stamp
  // costs little even for a large artifact.
  auto tail = os::read_file_tail(path, 32);
  if (!tail || tail->second.size() != 32) return std::nullopt;
  ArtifactStamp stamp;
  stamp.info = tail->first;
  std::memcpy(stamp.checksum.data(), tail->second.data(), 32);
  return stamp;
}

// Works upwards from the path text: `/w/.vellix/snapshots/s1/graph.vx` leads to
// `/w/.vellix/cache/graph-s1.img`, while a copy of the artifact kept elsewhere gets nothing. A
// returned path says that the directory is usable, not that the entry exists.
std::optional<std::string> entry_path_for_artifact(const std::string& artifact_path, std::string_view artifact_file,
                                                   std::string (*entry_name)(std::string_view snapshot), bool create) {
  if (os::file_name(artifact_path) != artifact_file) return std::nullopt;
  const std::string snapshot_dir(os::parent_path(artifact_path));
  const std::string snapshots_dir(os::parent_path(snapshot_dir));
  const std::string vellix_dir(os::parent_path(snapshots_dir));
  const std::string_view snapshot = os::file_name(snapshot_dir);
  if (!plain_snapshot_name(snapshot) || os::file_name(snapshots_dir) != "snapshots" ||
      os::file_name(vellix_dir) != ".vellix")
    return std::nullopt;
  // Comes after the name checks, so that `create` makes no directory for a path outside the
  // snapshot layout.
  auto dir = cache_dir_of_store(vellix_dir, create);
  if (!dir) return std::nullopt;
  return *dir + "/" + entry_name(snapshot);
}

std::optional<std::string> graph_cache_path_for(const std::string& artifact_path, bool create) {
  return entry_path_for_artifact(artifact_path, "graph.vx", graph_cache_name, create);
}

namespace {

std::string graph_cache_header(const ArtifactStamp& stamp, std::string_view image) {
  std::string out = graph_cache_identity(stamp);
  put_graph_cache_le(out, image.size(), 8);
  put_graph_cache_le(out, graph_image_crc(image), 4);
  // Hashes the 104 bytes written so far, so this field has to stay the last of the header.
  put_graph_cache_le(out, hash::fnv1a64(out), 8);
  return out;
}

}  // namespace

std::string render_graph_cache(const ArtifactStamp& stamp, std::string_view image) {
  return graph_cache_header(stamp, image).append(image);
}

namespace {

// The image an entry's bytes hold for an artifact of `stamp`: nullopt unless the header is whole,
// made for that artifact as it is now, and agrees with the image's length and checksum.
std::optional<std::string_view> checked_graph_image(std::string_view bytes, const ArtifactStamp& stamp) {
  if (bytes.size() < kGraphCacheHeader) return std::nullopt;
  const std::string_view header = bytes.substr(0, kGraphCacheHeader);
  const std::string identity = graph_cache_identity(stamp);
  // One comparison covers magic, format and the whole stamp, so the stored stamp is never parsed.
  // An artifact rewritten with equal content still has another change time and is refused.
  if (header.substr(0, identity.size()) != identity) return std::nullopt;
  if (get_graph_cache_le(header, kGraphCacheHeader - 8, 8) != hash::fnv1a64(header.substr(0, kGraphCacheHeader - 8)))
    return std::nullopt;
  const std::string_view image = bytes.substr(kGraphCacheHeader);
  // An entry that was cut or extended fails here, before the CRC has to run over the image.
  if (get_graph_cache_le(header, identity.size(), 8) != image.size()) return std::nullopt;
  if (get_graph_cache_le(header, identity.size() + 8, 4) != graph_image_crc(image)) return std::nullopt;
  return image;
}

}  // namespace

std::optional<graph::EntityGraph> graph_from_cache_bytes(std::string_view bytes, const ArtifactStamp& stamp) {
  const std::optional<std::string_view> image = checked_graph_image(bytes, stamp);
  if (!image) return std::nullopt;
  return graph::EntityGraph::from_image(*image);
}

namespace {

// Replaces the entry at `store_path` with `image` for an artifact of `stamp`.
bool write_graph_cache(const std::string& store_path, const ArtifactStamp& stamp, std::string_view image) {
  // Header and image go to the sink one after the other, which avoids a joined copy of a large
  // image. The file ends up with the same bytes that render_graph_cache returns.
  const std::string header = graph_cache_header(stamp, image);
  return os::write_atomic_with(store_path,
                               [&](const os::ByteSink& sink) -> Status<os::Error> {
                                 if (auto s = sink(header); !s) return s;
                                 return sink(image);
                               })
      .ok();
}

}  // namespace

Result<graph::EntityGraph, os::Error> load_graph(const std::string& path) {
  // Taken before the entry or the artifact is read: the entry is matched against this stamp, and
  // the second stamp below shows whether the file changed during the load.
  const auto stamp = stamp_artifact(path);
  const auto cache_path = stamp ? graph_cache_path_for(path, false) : std::nullopt;
  if (cache_path) {
    if (auto mapped = os::MappedFile::open(*cache_path, kMaxGraphCacheBytes)) {
      // A graph made while the file shrank under the mapping was made of zeros in part.
      auto graph = graph_from_cache_bytes(mapped->bytes(), *stamp);
      if (graph && mapped->intact()) return std::move(*graph);
    }
  }
  auto loaded = graph::EntityGraph::load_from_artifact(path);
  // Laid out for walks, as a graph from the cache is: the reads walk it the same way either way.
  if (loaded.ok()) loaded->pack_adjacency();
  if (!loaded.ok() || !stamp) return loaded;
  // Only an artifact that stayed the same across the load it verified gives an entry.
  if (stamp_artifact(path) != stamp) return loaded;
  // `cache_path` is set whenever the directory was usable, even if the entry was missing or
  // refused. Otherwise the directory is created only now, when there is a loaded graph to store.
  const auto store_path = cache_path ? cache_path : graph_cache_path_for(path, true);
  if (!store_path) return loaded;
  if (const auto image = loaded->to_image()) (void)write_graph_cache(*store_path, *stamp, *image);
  return loaded;
}

std::optional<std::string> graph_entry_image(graph::EntityGraph& loaded) {
  // Packs the caller's graph in place, and does so before to_image so that the image has the
  // layout load_graph stores.
  loaded.pack_adjacency();
  return loaded.to_image();
}

void keep_graph_entry(const std::string& path, std::string_view image) {
  // The image is taken at the caller's word. Paired with the file of a different graph, it would
  // get a valid header and be accepted by later reads.
  const auto stamp = stamp_artifact(path);
  const auto store_path = stamp ? graph_cache_path_for(path, true) : std::nullopt;
  if (!store_path) return;
  // An entry of that name left from anything else would only be refused on use: it goes.
  if (!write_graph_cache(*store_path, *stamp, image) && os::exists(*store_path)) (void)os::remove_file(*store_path);
}

// Checks the previous entry against the previous artifact, then stores its image under the new
// artifact's stamp, which spares a load. `true` says that an intact entry was found, not that the
// new one was written, since keep_graph_entry reports nothing.
bool carry_graph_entry(const std::string& previous_path, const std::string& path) {
  const auto stamp = stamp_artifact(previous_path);
  const auto previous_entry = stamp ? graph_cache_path_for(previous_path, false) : std::nullopt;
  if (!previous_entry) return false;
  auto mapped = os::MappedFile::open(*previous_entry, kMaxGraphCacheBytes);
  if (!mapped) return false;
  const std::optional<std::string_view> image = checked_graph_image(mapped->bytes(), *stamp);
  if (!image) return false;
  // The image is copied out first: a mapping of a file cut short meanwhile reads zeros.
  const std::string copied(*image);
  // The header ends with the image's length, its checksum and the header's own.
  if (!mapped->intact() || graph_image_crc(copied) != get_graph_cache_le(mapped->bytes(), kGraphCacheHeader - 12, 4))
    return false;
  keep_graph_entry(path, copied);
  return true;
}

}  // namespace vellix::derived_cache
