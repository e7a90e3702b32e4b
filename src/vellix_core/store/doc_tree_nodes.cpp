// doc_tree_nodes — the node table of a stored DocTree and its cache entry (see doc_tree_nodes.hpp).
//
// Table bytes, little-endian: the node count N and the slot count S (a power of two above N),
// then N record offsets (8 bytes, into the record area), N parent positions (4 bytes; none is
// 0xFFFFFFFF), S slots (4 bytes: 0 for empty, else a position + 1, the first node of each id
// only, probed linearly from the id's FNV-1a 64), then the record area: per node its id and
// title (varint length and bytes), a flag byte (1: a source path follows, 2: a line follows),
// those, and its summary.
#include "vellix_core/store/doc_tree_nodes.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <bit>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/mapped_pages.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::doc_tree_nodes {

namespace {

constexpr std::uint32_t kNoParentPosition = 0xFFFFFFFFu;
constexpr std::uint8_t kHasSourcePath = 1, kHasLine = 2;
constexpr std::size_t kTableHead = 16;

struct NodeRecord {
  std::string_view id;
  NodeFacts facts;
};

std::optional<NodeRecord> parse_node_record(std::string_view records, std::uint64_t offset) {
  if (offset >= records.size()) return std::nullopt;
  fulltext::codec::ByteReader in(records.substr(static_cast<std::size_t>(offset)));
  NodeRecord r;
  r.id = in.text();
  r.facts.title = in.text();
  const std::uint8_t flags = in.u8();
  if ((flags & ~(kHasSourcePath | kHasLine)) != 0) return std::nullopt;
  if (flags & kHasSourcePath) r.facts.source_path = in.text();
  if (flags & kHasLine) r.facts.line_num = in.u64();
  r.facts.summary = in.text();
  if (in.failed()) return std::nullopt;
  return r;
}

std::size_t slot_of(std::string_view id, std::size_t slot_count) {
  return static_cast<std::size_t>(hash::fnv1a64(id) & (slot_count - 1));
}

std::size_t slot_count_for(std::size_t nodes) { return std::bit_ceil(std::max<std::size_t>(2 * nodes, 2)); }

}  // namespace

std::string render_table(const doc_tree::DocTreeDocument& doc) {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> parents;
  std::vector<std::string_view> ids;
  fulltext::codec::ByteWriter records;
  doc_tree::for_each_preorder(doc.structure, [&](const doc_tree::IndexNode& n, std::size_t, std::size_t parent) {
    offsets.push_back(records.size());
    parents.push_back(parent == doc_tree::kNoPreorderParent ? kNoParentPosition : static_cast<std::uint32_t>(parent));
    ids.push_back(n.node_id);
    records.text(n.node_id);
    records.text(n.title);
    records.u8(static_cast<std::uint8_t>((n.source_path ? kHasSourcePath : 0) | (n.line_num ? kHasLine : 0)));
    if (n.source_path) records.text(*n.source_path);
    if (n.line_num) records.u64(*n.line_num);
    records.text(n.summary ? *n.summary : n.prefix_summary.value_or(""));
  });

  const std::size_t slot_count = slot_count_for(ids.size());
  std::vector<std::uint32_t> slots(slot_count, 0);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (std::size_t s = slot_of(ids[i], slot_count);; s = (s + 1) & (slot_count - 1)) {
      if (slots[s] == 0) {
        slots[s] = static_cast<std::uint32_t>(i + 1);
        break;
      }
      if (ids[slots[s] - 1] == ids[i]) break;  // the first node of an id keeps it
    }
  }

  fulltext::codec::ByteWriter out;
  out.u64(ids.size());
  out.u64(slot_count);
  for (const std::uint64_t o : offsets) out.u64(o);
  for (const std::uint32_t p : parents) out.u32(p);
  for (const std::uint32_t s : slots) out.u32(s);
  out.bytes(records.buffer());
  return out.take();
}

NodeTable NodeTable::of_document(const doc_tree::DocTreeDocument& doc) {
  auto bytes = std::make_shared<const std::string>(render_table(doc));
  const std::string_view view = *bytes;
  return *open(std::move(bytes), view);
}

std::optional<NodeTable> NodeTable::open(std::shared_ptr<const void> owner, std::string_view bytes) {
  if (bytes.size() < kTableHead) return std::nullopt;
  const std::uint64_t count = fulltext::codec::load_u64(bytes.data());
  const std::uint64_t slots = fulltext::codec::load_u64(bytes.data() + 8);
  const std::size_t room = bytes.size() - kTableHead;
  // The counts are bounded by the bytes before they are multiplied.
  if (count > room / 12 || slots > room / 4 || slots <= count || !std::has_single_bit(slots) ||
      count >= kNoParentPosition)
    return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(count), s = static_cast<std::size_t>(slots);
  if (12 * n + 4 * s > room) return std::nullopt;
  NodeTable t;
  t.owner_ = std::move(owner);
  t.bytes_ = bytes;
  t.count_ = n;
  t.slot_count_ = s;
  t.offsets_ = bytes.substr(kTableHead, 8 * n);
  t.parents_ = bytes.substr(kTableHead + 8 * n, 4 * n);
  t.slots_ = bytes.substr(kTableHead + 12 * n, 4 * s);
  t.records_ = bytes.substr(kTableHead + 12 * n + 4 * s);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t p = t.parent(i);
    if (p != kNoParentPosition && p >= i) return std::nullopt;
    if (!parse_node_record(t.records_, t.record_offset(i))) return std::nullopt;
  }
  std::size_t taken = 0;
  for (std::size_t k = 0; k < s; ++k) {
    const std::uint32_t v = fulltext::codec::load_u32(t.slots_.data() + 4 * k);
    if (v > n) return std::nullopt;
    taken += v != 0 ? 1 : 0;
  }
  if (taken >= s) return std::nullopt;  // a probe must meet an empty slot
  return t;
}

std::uint64_t NodeTable::record_offset(std::size_t index) const {
  return fulltext::codec::load_u64(offsets_.data() + 8 * index);
}

std::uint32_t NodeTable::parent(std::size_t index) const {
  return fulltext::codec::load_u32(parents_.data() + 4 * index);
}

// The lookups hold to the bounds open() checked while they read, so a mapped table whose bytes
// changed since (a file that shrank reads as zeros) gives wrong answers, never a loop or a read
// outside it; such a reader sees intact() fail.
std::optional<std::size_t> NodeTable::exact_position(std::string_view node_id) const {
  std::size_t s = slot_of(node_id, slot_count_);
  for (std::size_t probes = 0; probes < slot_count_; ++probes, s = (s + 1) & (slot_count_ - 1)) {
    const std::uint32_t v = fulltext::codec::load_u32(slots_.data() + 4 * s);
    if (v == 0 || v > count_) return std::nullopt;
    const auto record = parse_node_record(records_, record_offset(v - 1));
    if (record && record->id == node_id) return std::size_t{v - 1};
  }
  return std::nullopt;
}

std::optional<std::size_t> NodeTable::legacy_position(std::string_view node_id) const {
  if (!doc_tree::is_legacy_id(node_id)) return std::nullopt;
  std::size_t number = 0;
  for (char c : node_id) number = number * 10 + static_cast<std::size_t>(c - '0');
  if (number >= count_) return std::nullopt;
  return number;
}

std::optional<NodeFacts> NodeTable::find_node(std::string_view node_id) const {
  std::optional<std::size_t> position = exact_position(node_id);
  if (!position) position = legacy_position(node_id);
  if (!position) return std::nullopt;
  auto record = parse_node_record(records_, record_offset(*position));
  if (!record) return std::nullopt;
  return record->facts;
}

std::optional<std::vector<std::string>> NodeTable::breadcrumb_titles(std::string_view node_id) const {
  std::optional<std::size_t> position = legacy_position(node_id);
  if (!position) position = exact_position(node_id);
  if (!position) return std::nullopt;
  std::vector<std::string> out;
  for (std::uint32_t i = static_cast<std::uint32_t>(*position); i != kNoParentPosition;) {
    auto record = parse_node_record(records_, record_offset(i));
    const std::uint32_t up = parent(i);
    if (!record || (up != kNoParentPosition && up >= i)) return std::nullopt;
    out.emplace_back(record->facts.title);
    i = up;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// ---- The cache entry ----------------------------------------------------------------------------

namespace {

constexpr std::string_view kNodeCacheMagic = "VXDTNODE";
constexpr std::uint32_t kNodeCacheFormat = 1;
// magic, format, device, inode, size, ctime (s, ns), mtime (s, ns), checksum, table length,
// table CRC-32, header FNV-1a 64
constexpr std::size_t kNodeCacheHeader = 8 + 4 + 8 + 8 + 8 + 8 + 4 + 8 + 4 + 32 + 8 + 4 + 8;
// Far above the table of any corpus a rebuild stores; only caps a mapping.
constexpr std::uint64_t kMaxNodeCacheBytes = std::uint64_t{4} << 30;

std::string node_cache_identity(const derived_cache::ArtifactStamp& stamp) {
  fulltext::codec::ByteWriter out;
  out.bytes(kNodeCacheMagic);
  out.u32(kNodeCacheFormat);
  derived_cache::append_stamp(out.buffer(), stamp);
  return out.take();
}

std::string node_cache_header(const derived_cache::ArtifactStamp& stamp, std::string_view table) {
  fulltext::codec::ByteWriter out;
  out.bytes(node_cache_identity(stamp));
  out.u64(table.size());
  out.u32(libdeflate_crc32(0, table.data(), table.size()));
  out.u64(hash::fnv1a64(out.buffer()));
  return out.take();
}

}  // namespace

std::optional<std::string> cache_path_for(const std::string& artifact_path, bool create) {
  return derived_cache::entry_path_for_artifact(artifact_path, "doc_tree.vx", derived_cache::doc_tree_nodes_cache_name,
                                                create);
}

std::string render_cache(const derived_cache::ArtifactStamp& stamp, std::string_view table) {
  return node_cache_header(stamp, table).append(table);
}

std::optional<NodeTable> table_from_cache(std::shared_ptr<const void> owner, std::string_view bytes,
                                          const derived_cache::ArtifactStamp& stamp) {
  if (bytes.size() < kNodeCacheHeader) return std::nullopt;
  const std::string_view header = bytes.substr(0, kNodeCacheHeader);
  const std::string identity = node_cache_identity(stamp);
  if (header.substr(0, identity.size()) != identity) return std::nullopt;
  using fulltext::codec::load_u32, fulltext::codec::load_u64;
  if (load_u64(header.data() + kNodeCacheHeader - 8) != hash::fnv1a64(header.substr(0, kNodeCacheHeader - 8)))
    return std::nullopt;
  const std::string_view table = bytes.substr(kNodeCacheHeader);
  if (load_u64(header.data() + identity.size()) != table.size()) return std::nullopt;
  if (load_u32(header.data() + identity.size() + 8) != libdeflate_crc32(0, table.data(), table.size()))
    return std::nullopt;
  return NodeTable::open(std::move(owner), table);
}

Result<NodeTable, os::Error> read_node_table(const std::string& path) {
  auto outline = vxb::read_doc_tree_outline_artifact(path);
  if (!outline.ok()) return Err(std::move(outline).error());
  return NodeTable::of_document(*outline);
}

Result<NodeTable, os::Error> load_node_table(const std::string& path) {
  const auto stamp = derived_cache::stamp_artifact(path);
  const auto cached_at = stamp ? cache_path_for(path, false) : std::nullopt;
  if (cached_at) {
    if (auto mapped = os::MappedFile::open(*cached_at, kMaxNodeCacheBytes)) {
      auto owner = std::make_shared<const os::MappedFile>(std::move(mapped).value());
      auto table = table_from_cache(owner, owner->bytes(), *stamp);
      if (table && owner->intact()) {
        // Every page was read once to be checked; the lookups fault in the few they read.
        os::release_mapped_pages(owner->bytes().data(), owner->bytes().size());
        table->read_from(*owner);
        return std::move(*table);
      }
    }
  }
  auto table = read_node_table(path);
  if (!table.ok()) return table;
  // Only an artifact that stayed the same across the read it verified gives an entry.
  if (!stamp || derived_cache::stamp_artifact(path) != stamp) return std::move(*table);
  const auto store_at = cached_at ? cached_at : cache_path_for(path, true);
  if (!store_at) return std::move(*table);
  const std::string header = node_cache_header(*stamp, table->bytes());
  (void)os::write_atomic_with(*store_at, [&](const os::ByteSink& sink) -> Status<os::Error> {
    if (auto s = sink(header); !s) return s;
    return sink(table->bytes());
  });
  return std::move(*table);
}

}  // namespace vellix::doc_tree_nodes
