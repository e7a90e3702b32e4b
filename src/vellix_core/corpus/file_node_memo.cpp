#include "vellix_core/corpus/file_node_memo.hpp"

#include <atomic>
#include <functional>
#include <future>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "base/records/cbor_source.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/artifacts/vxb_reuse.hpp"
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
  // The same stream as link(view.link()), with no text made.
  void link(const RelationLinkView& l) {
    text(l.kind);
    text(l.target);
    flag(false);
    flag(false);
    flag(true);
    text(l.analyzer);
    text(l.file_path);
    number(l.line);
    text(l.confidence);
    flag(l.has_detail);
    if (l.composed) {
      number(l.from.size() + 3 + l.relation.size() + 4 + l.to.size());
      for (std::string_view part : {l.from, std::string_view(" --"), l.relation, std::string_view("--> "), l.to})
        h_.update(part);
    } else if (l.has_detail) {
      text(l.detail);
    }
  }
  uint64_t value() const { return h_.value(); }

 private:
  hash::Fnv1a64 h_;
};

// An entity's links as a file node digest takes them. A list of the entity's own goes in as it
// is. Relation links go in as the ends of the entity's edges they are finished from, in position
// order, each with all that its link is made of (the composed detail as the relation it names,
// the entity's own id being in the digest already): equal ends in equal order finish to equal
// lists, so the digest needs no finished list, and a build that takes most of its file nodes
// from an earlier one finishes only the lists that its rebuilt files ask for.
void relation_links_digest(DigestStream& d, const Entity& e, const EntityLinkMap& links) {
  const graph::EntityGraph* graph = links.relation_graph();
  const bool own = links.has_own_list(e.id) || !graph;
  d.flag(own);
  if (own) {
    d.number(links.count(e.id));
    links.visit(
        e.id, [&d](const DocTreeLink& l) { d.link(l); }, [&d](const RelationLinkView& l) { d.link(l); });
    return;
  }
  std::optional<graph::NodeIndex> node;
  const std::span<const Entity> entities = graph->entities();
  const std::less<const Entity*> before;
  if (!entities.empty() && !before(&e, entities.data()) && before(&e, entities.data() + entities.size()))
    node = static_cast<graph::NodeIndex>(&e - entities.data());
  else if (!e.id.empty())
    node = graph->node_index(e.id);
  thread_local std::vector<uint64_t> ends;
  ends.clear();
  if (node && !e.id.empty()) relation_end_positions(*graph, *node, ends);
  d.number(ends.size());
  for (const uint64_t position : ends) {
    const RelationLinkView l = links.relation_view(position);
    d.flag((position & 1) != 0);
    d.text(l.kind);
    d.text(l.target);
    d.text(l.analyzer);
    d.text(l.file_path);
    d.number(l.line);
    d.text(l.confidence);
    d.flag(l.has_detail);
    d.flag(l.composed);
    if (l.composed) {
      d.text(l.relation);
    } else if (l.has_detail) {
      d.text(l.detail);
    }
  }
}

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

// A walk over the heads of a DocTree payload, which finds the code root's file nodes without
// decoding anything else: texts are only stepped over, as each file node is decoded (and
// checked) on its own afterwards. Indefinite lengths, which the writer never uses, are refused.
class HeadWalk {
 public:
  static constexpr int kMaxDepth = 512;
  // What is left for a file node, and for a crate's fields, when a root's list of children is
  // stepped over whole (that list, a crate, the crate's list): read in place, they get no more.
  static constexpr int kFileDepth = kMaxDepth - 3;
  static constexpr int kCrateFieldDepth = kMaxDepth - 2;
  explicit HeadWalk(std::string_view bytes) : bytes_(bytes) {}
  size_t offset() const { return pos_; }
  // Goes back (or on) to an offset this walk has been at.
  void seek(size_t offset) { pos_ = offset; }
  bool at_end() const { return pos_ == bytes_.size(); }

  // The head of the next item: its major type and argument.
  bool head(uint8_t& major, uint64_t& arg) {
    if (pos_ >= bytes_.size()) return false;
    const uint8_t initial = static_cast<uint8_t>(bytes_[pos_++]);
    major = initial >> 5;
    const uint8_t info = initial & 31;
    if (info < 24) {
      arg = info;
      return true;
    }
    if (info > 27) return false;
    const size_t width = size_t{1} << (info - 24);
    if (bytes_.size() - pos_ < width) return false;
    arg = 0;
    for (size_t i = 0; i < width; ++i) arg = (arg << 8) | static_cast<uint8_t>(bytes_[pos_++]);
    return true;
  }
  // The count of the array or map that comes next.
  bool container(uint8_t want, uint64_t& count) {
    uint8_t major = 0;
    // Every member takes at least one byte.
    return head(major, count) && major == want && count <= bytes_.size() - pos_;
  }
  bool text(std::string_view& out) {
    uint8_t major = 0;
    uint64_t length = 0;
    if (!head(major, length) || major != 3 || length > bytes_.size() - pos_) return false;
    out = bytes_.substr(pos_, static_cast<size_t>(length));
    pos_ += static_cast<size_t>(length);
    return true;
  }
  // Steps over one whole item.
  bool skip(int depth = kMaxDepth) {
    uint8_t major = 0;
    uint64_t arg = 0;
    if (depth == 0 || !head(major, arg)) return false;
    switch (major) {
      case 2:
      case 3:
        if (arg > bytes_.size() - pos_) return false;
        pos_ += static_cast<size_t>(arg);
        return true;
      case 4:
      case 5: {
        if (arg > bytes_.size() - pos_) return false;
        const uint64_t items = major == 5 ? 2 * arg : arg;
        for (uint64_t i = 0; i < items; ++i)
          if (!skip(depth - 1)) return false;
        return true;
      }
      case 6: return skip(depth - 1);
      default: return true;
    }
  }
  // The encoded item that comes next, stepped over; `depth` levels of nesting at most.
  bool item(std::string_view& out, int depth = kMaxDepth) {
    const size_t start = pos_;
    if (!skip(depth)) return false;
    out = bytes_.substr(start, pos_ - start);
    return true;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// What the walk needs of a stored node: whether its chunk_role is "code_root", and its encoded
// list of children (empty when it has none).
struct NodeShape {
  bool code_root = false;
  std::string_view nodes;
};

std::optional<NodeShape> walk_node(HeadWalk& w) {
  uint64_t fields = 0;
  if (!w.container(5, fields)) return std::nullopt;
  NodeShape shape;
  for (uint64_t i = 0; i < fields; ++i) {
    std::string_view key;
    if (!w.text(key)) return std::nullopt;
    if (key == "metadata") {
      uint64_t entries = 0;
      if (!w.container(5, entries)) return std::nullopt;
      for (uint64_t j = 0; j < entries; ++j) {
        std::string_view name;
        std::string_view value;
        if (!w.text(name) || !w.text(value)) return std::nullopt;
        if (name == "chunk_role") shape.code_root = value == "code_root";
      }
    } else if (key == "nodes") {
      if (!w.item(shape.nodes)) return std::nullopt;
    } else if (!w.skip()) {
      return std::nullopt;
    }
  }
  return shape;
}

// Calls each(item) with the encoded items of a node list, in order; false when it does not read.
template <class Each>
bool for_each_item(std::string_view list, Each&& each) {
  HeadWalk w(list);
  uint64_t count = 0;
  if (!w.container(4, count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view item;
    if (!w.item(item) || !each(item)) return false;
  }
  return w.at_end();
}

// Reads a node's "metadata" map at `w`, which must hold texts only; sets `code_root` from its
// chunk_role, as walk_node does.
bool read_metadata(HeadWalk& w, bool& code_root) {
  uint64_t entries = 0;
  if (!w.container(5, entries)) return false;
  for (uint64_t j = 0; j < entries; ++j) {
    std::string_view name;
    std::string_view value;
    if (!w.text(name) || !w.text(value)) return false;
    if (name == "chunk_role") code_root = value == "code_root";
  }
  return true;
}

// Reads the crate nodes of a code root's "nodes" list at `w`, appending the encoded items of their
// files to `files`: each file is stepped over once, and nothing above it twice. A crate's later
// "nodes" field replaces an earlier one, as decoding the node would.
bool read_crate_files(HeadWalk& w, std::vector<std::string_view>& files) {
  uint64_t crates = 0;
  if (!w.container(4, crates)) return false;
  for (uint64_t c = 0; c < crates; ++c) {
    uint64_t fields = 0;
    if (!w.container(5, fields)) return false;
    const size_t first = files.size();
    for (uint64_t i = 0; i < fields; ++i) {
      std::string_view key;
      if (!w.text(key)) return false;
      bool ignored = false;
      if (key == "metadata") {
        if (!read_metadata(w, ignored)) return false;
      } else if (key == "nodes") {
        files.resize(first);
        uint64_t count = 0;
        if (!w.container(4, count)) return false;
        for (uint64_t f = 0; f < count; ++f) {
          std::string_view item;
          if (!w.item(item, HeadWalk::kFileDepth)) return false;
          files.push_back(item);
        }
      } else if (!w.skip(HeadWalk::kCrateFieldDepth)) {
        return false;
      }
    }
  }
  return true;
}

// The encoded file nodes of the code root (crate nodes, then their files) of a DocTree payload,
// in order; none when the payload does not walk as one document. A root whose chunk_role comes
// before its children (as the writer puts them) is read in one pass; otherwise its children are
// stepped over and read again once the role is known.
std::optional<std::vector<std::string_view>> code_root_file_node_items(std::string_view payload) {
  HeadWalk w(payload);
  uint64_t fields = 0;
  if (!w.container(5, fields)) return std::nullopt;
  std::vector<std::string_view> files;
  auto add_file = [&files](std::string_view item) {
    files.push_back(item);
    return true;
  };
  auto walk_crate = [&](std::string_view item) {
    HeadWalk c(item);
    auto crate = walk_node(c);
    return crate && c.at_end() && (crate->nodes.empty() || for_each_item(crate->nodes, add_file));
  };
  for (uint64_t i = 0; i < fields; ++i) {
    std::string_view key;
    if (!w.text(key)) return std::nullopt;
    if (key != "structure") {
      if (!w.skip()) return std::nullopt;
      continue;
    }
    uint64_t roots = 0;
    if (!w.container(4, roots)) return std::nullopt;
    for (uint64_t r = 0; r < roots; ++r) {
      uint64_t root_fields = 0;
      if (!w.container(5, root_fields)) return std::nullopt;
      bool code_root = false;
      // The root's children as last seen: read in place (`read`), or stepped over (`nodes`).
      std::vector<std::string_view> read;
      bool read_in_place = false;
      std::string_view nodes;
      for (uint64_t f = 0; f < root_fields; ++f) {
        std::string_view name;
        if (!w.text(name)) return std::nullopt;
        if (name == "metadata") {
          if (!read_metadata(w, code_root)) return std::nullopt;
        } else if (name == "nodes") {
          read.clear();
          nodes = {};
          const size_t start = w.offset();
          read_in_place = code_root && read_crate_files(w, read);
          if (!read_in_place) {
            // Not (yet) known as the code root, or not read as one: stepped over, and judged
            // at the end as a root that may yet turn out not to be the code root.
            read.clear();
            w.seek(start);
            if (!w.item(nodes)) return std::nullopt;
          }
        } else if (!w.skip()) {
          return std::nullopt;
        }
      }
      if (!code_root) continue;
      if (read_in_place) {
        files.insert(files.end(), read.begin(), read.end());
      } else if (!nodes.empty() && !for_each_item(nodes, walk_crate)) {
        return std::nullopt;
      }
    }
  }
  if (!w.at_end()) return std::nullopt;
  return files;
}

// The earlier nodes when the code root's file nodes are, in order, the memo's produced files.
std::optional<EarlierFileNodes> match_memo(FileNodeMemo memo, std::span<IndexNode* const> nodes) {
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

bool memo_names(const FileNodeMemo& memo, std::string_view stored) {
  return !memo.program.empty() && memo.program == analysis_record::program_identity() &&
         hash::sha256_hex(stored) == memo.doc_tree_sha256;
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
    relation_links_digest(d, *e, links);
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
  if (!memo_names(memo, stored)) return std::nullopt;
  return match_memo(std::move(memo), code_root_file_nodes(doc));
}

std::optional<EarlierFileNodes> earlier_file_nodes(FileNodeMemo memo, std::string_view stored,
                                                   const vxb::PieceDigests* pieces) {
  if (memo.program.empty() || memo.program != analysis_record::program_identity()) return std::nullopt;
  // The file's digest is taken beside its inflating, which is the longer of the two.
  std::future<bool> named = std::async(std::launch::async | std::launch::deferred,
                                       [&] { return hash::sha256_hex(stored) == memo.doc_tree_sha256; });
  std::optional<vxb::Payload> payload;
  if (pieces)
    payload =
        vxb::unpack_structured_view_in_pieces(stored, vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion, *pieces);
  if (!payload) {
    if (!named.get()) return std::nullopt;
    auto whole = vxb::unpack_structured_view(stored, vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion);
    if (!whole) return std::nullopt;
    payload = std::move(whole).value();
  } else if (!named.get()) {
    return std::nullopt;
  }
  std::optional<std::vector<std::string_view>> items = code_root_file_node_items(payload->bytes);
  if (!items) return std::nullopt;
  // The file nodes are most of the document: decoding them side by side is what makes this
  // quicker than decoding the document.
  std::vector<IndexNode> nodes(items->size());
  std::atomic<bool> failed{false};
  constexpr size_t kBlock = 64;
  os::parallel_for((items->size() + kBlock - 1) / kBlock, 0, [&](size_t block) {
    const size_t end = std::min(items->size(), (block + 1) * kBlock);
    for (size_t i = block * kBlock; i < end && !failed.load(std::memory_order_relaxed); ++i) {
      auto node = records::cbor_source::from_cbor<IndexNode>((*items)[i]);
      if (!node) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      nodes[i] = std::move(node).value();
    }
  });
  if (failed.load()) return std::nullopt;
  std::vector<IndexNode*> order;
  order.reserve(nodes.size());
  for (IndexNode& n : nodes) order.push_back(&n);
  auto r = match_memo(std::move(memo), order);
  return r;
}

std::optional<vxb::PieceDigests> stored_doc_tree_pieces(const std::string& root, std::string_view sha256) {
  if (sha256.empty()) return std::nullopt;
  const std::optional<std::string> entry = derived_cache::read_keyed_entry(
      root, kDocTreePiecesEntryName, kDocTreePiecesEntryMagic, sha256, kDocTreePiecesEntryMaxBytes);
  if (!entry) return std::nullopt;
  return vxb::decode_piece_digests(*entry);
}

}  // namespace vellix::doc_tree
