#include "vellix_core/corpus/file_node_memo.hpp"

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/store/analysis_record.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::doc_tree {

using graph::model::Entity;

namespace {

constexpr std::string_view kFileNodeMemoMagic = "VXDTFNM1";
constexpr uint64_t kMaxFileNodeMemoBytes = uint64_t{1} << 30;

// Every piece goes in with its length first, so no two different inputs give the same stream.
class DigestStream {
 public:
  void text(std::string_view t) {
    number(t.size());
    h_.update(t);
  }
  void number(uint64_t n) {
    for (int i = 0; i < 8; ++i) h_.update_byte(static_cast<uint8_t>(n >> (8 * i)));
  }
  void flag(bool b) { h_.update_byte(b ? 1 : 0); }
  void optional_text(const std::optional<std::string>& t) {
    flag(t.has_value());
    if (t) text(*t);
  }
  void optional_number(const std::optional<uint64_t>& n) {
    flag(n.has_value());
    if (n) number(*n);
  }
  void link(const DocTreeLink& l) {
    text(l.kind);
    text(l.target);
    optional_text(l.target_node_id);
    optional_text(l.label);
    flag(l.provenance.has_value());
    if (l.provenance) {
      text(l.provenance->analyzer);
      text(l.provenance->file_path);
      number(l.provenance->line);
      text(l.provenance->confidence);
      optional_text(l.provenance->detail);
    }
  }
  uint64_t value() const { return h_.value(); }

 private:
  hash::Fnv1a64 h_;
};

// The file nodes of a corpus's code root (crate nodes, then their files), in order.
std::vector<IndexNode*> code_root_file_nodes(DocTreeDocument& doc) {
  std::vector<IndexNode*> out;
  for (IndexNode& root : doc.structure) {
    auto role = root.metadata.find("chunk_role");
    if (role == root.metadata.end() || role->second != "code_root") continue;
    for (IndexNode& crate : root.nodes)
      for (IndexNode& file : crate.nodes) out.push_back(&file);
  }
  return out;
}

}  // namespace

FileBytesIdentity file_bytes_identity(const std::optional<std::string>& bytes) {
  if (!bytes) return {};
  return {true, bytes->size(), hash::fnv1a64(*bytes)};
}

uint64_t file_node_digest(std::string_view path, const FileBytesIdentity& bytes,
                          std::span<const Entity* const> entities, const EntityLinkMap& links,
                          const FileFeatureLinkMap& file_links) {
  DigestStream d;
  d.text(path);
  d.flag(bytes.present);
  if (bytes.present) {
    d.number(bytes.length);
    d.number(bytes.fnv);
  }
  d.number(entities.size());
  for (const Entity* e : entities) {
    d.text(e->id);
    d.text(graph::model::entity_kind_name(e->kind));
    d.text(e->file_path);
    d.number(e->line);
    d.optional_number(e->end_line);
    d.text(e->description);
    d.number(static_cast<uint64_t>(e->visibility));
    d.optional_text(e->signature);
    auto it = links.find(e->id);
    d.number(it == links.end() ? 0 : it->second.size());
    if (it != links.end())
      for (const DocTreeLink& l : it->second) d.link(l);
  }
  auto it = file_links.find(path);
  d.number(it == file_links.end() ? 0 : it->second.size());
  if (it != file_links.end())
    for (const FileFeatureLink& f : it->second) {
      d.number(f.start_line);
      d.number(f.end_line);
      d.link(f.link);
    }
  return d.value();
}

std::optional<std::optional<IndexNode>> EarlierFileNodes::take(std::string_view path, uint64_t digest) {
  // The table's shape never changes here, so builds of different paths may take at once.
  auto it = by_path_.find(path);
  if (it == by_path_.end() || it->second.taken || it->second.digest != digest) return std::nullopt;
  it->second.taken = true;
  return std::move(it->second.node);
}

std::optional<FileNodeMemo> read_file_node_memo(const std::string& root) {
  auto mapped = derived_cache::open_entry(root, kFileNodeMemoFileName, kMaxFileNodeMemoBytes);
  if (!mapped) return std::nullopt;
  auto body = derived_cache::unseal(mapped->bytes(), kFileNodeMemoMagic);
  if (!body) return std::nullopt;
  fulltext::codec::ByteReader in(*body);
  FileNodeMemo memo;
  memo.program = std::string(in.text());
  memo.doc_tree_sha256 = std::string(in.text());
  const uint64_t count = in.varint();
  // Every entry takes at least ten bytes: a length, a digest and a flag.
  if (in.failed() || count > in.remaining() / 10) return std::nullopt;
  memo.files.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count && !in.failed(); ++i) {
    FileNodeKey key;
    key.path = std::string(in.text());
    key.digest = in.u64();
    const uint8_t produced = in.u8();
    if (produced > 1) return std::nullopt;
    key.produced = produced == 1;
    memo.files.push_back(std::move(key));
  }
  if (in.failed() || !in.at_end()) return std::nullopt;
  return memo;
}

void write_file_node_memo(const std::string& root, const FileNodeMemo& memo) {
  fulltext::codec::ByteWriter out;
  out.bytes(kFileNodeMemoMagic);
  out.text(memo.program);
  out.text(memo.doc_tree_sha256);
  out.varint(memo.files.size());
  for (const FileNodeKey& key : memo.files) {
    out.text(key.path);
    out.u64(key.digest);
    out.u8(key.produced ? 1 : 0);
  }
  derived_cache::write_entry(root, kFileNodeMemoFileName, derived_cache::seal(std::move(out)));
}

void remove_file_node_memo(const std::string& root) {
  if (const auto dir = derived_cache::cache_dir(root, false)) {
    const std::string path = *dir + "/" + std::string(kFileNodeMemoFileName);
    if (os::exists(path)) (void)os::remove_file(path);
  }
}

std::optional<EarlierFileNodes> earlier_file_nodes(FileNodeMemo memo, std::string_view stored, DocTreeDocument doc) {
  if (memo.program.empty() || memo.program != analysis_record::program_identity() ||
      hash::sha256_hex(stored) != memo.doc_tree_sha256)
    return std::nullopt;
  std::vector<IndexNode*> nodes = code_root_file_nodes(doc);
  EarlierFileNodes earlier;
  size_t next = 0;
  for (FileNodeKey& key : memo.files) {
    EarlierFileNodes::Entry entry{key.digest, std::nullopt, false};
    if (key.produced) {
      if (next == nodes.size() || nodes[next]->title != key.path) return std::nullopt;
      entry.node = std::move(*nodes[next++]);
    }
    earlier.add(std::move(key.path), std::move(entry));
  }
  if (next != nodes.size() || earlier.size() != memo.files.size()) return std::nullopt;
  return earlier;
}

std::optional<EarlierFileNodes> load_earlier_file_nodes(const std::string& root, const std::string& doc_tree_path) {
  auto memo = read_file_node_memo(root);
  if (!memo) return std::nullopt;
  auto bytes = vxb::read_artifact_bytes(doc_tree_path, vxb::ArtifactKind::DocTree);
  if (!bytes.ok()) return std::nullopt;
  auto doc = vxb::decode_record<DocTreeDocument>(bytes.value(), vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion);
  if (!doc.ok()) return std::nullopt;
  return earlier_file_nodes(std::move(*memo), bytes.value(), std::move(doc).value());
}

}  // namespace vellix::doc_tree
