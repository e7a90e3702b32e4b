// doc_tree (core side): the file nodes of the last built code root, remembered so that the next
// build takes a file's earlier node in place of reading, parsing and cutting the file again, when
// everything that node is made from is unchanged.
//
// A file node is a function of its path, the file's bytes, the entities grouped under it
// (every member of theirs the node shows), their relation links and the file's feature links, and
// of the program. Each build keys every file by a digest over exactly those inputs; the memo keeps
// the keys in build order beside the SHA-256 of the stored DocTree that holds the nodes they gave,
// and names the program. A later build of the same program that finds the same key for a path
// takes the node from that DocTree (node ids and link targets are assigned over the whole tree
// afterwards, as for a built node). The memo is written only for a DocTree stored as built (no
// redaction rule changed it), so a reused node is always the node a build gives.
//
// The memo lives in `.vellix/cache/`; a memo or DocTree that does not read back whole, another
// program's memo, or one whose nodes do not line up with the DocTree is no memo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/corpus/links.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::doc_tree {

inline constexpr std::string_view kFileNodeMemoFileName = "doc-tree-files.bin";
// The cache entry the rebuild keeps a written DocTree's piece digests in (vxb::PieceDigests),
// keyed by the file's SHA-256.
inline constexpr std::string_view kDocTreePiecesEntryName = "doc-tree-pieces.bin";
inline constexpr std::string_view kDocTreePiecesEntryMagic = "VXDPIECES1";
inline constexpr std::uint64_t kDocTreePiecesEntryMaxBytes = std::uint64_t{16} << 20;
// Those digests for the DocTree file whose SHA-256 is `sha256`, when the entry holds them.
std::optional<vxb::PieceDigests> stored_doc_tree_pieces(const std::string& root, std::string_view sha256);

// One file of a code-root build: its path, the digest of its inputs and whether it gave a node.
struct FileNodeKey {
  std::string path;
  uint64_t digest = 0;
  bool produced = false;
  friend bool operator==(const FileNodeKey&, const FileNodeKey&) = default;
};

struct FileNodeMemo {
  std::string program;          // analysis_record::program_identity() of the program that built them
  std::string doc_tree_sha256;  // of the DocTree file that holds the nodes
  std::vector<FileNodeKey> files;
};

// What a build knows of a file's bytes: their length and FNV-1a 64, or that they did not read.
// The node's text is a function of the bytes (a file that is too large or not UTF-8 has none), so
// the identity stands for the text; it may come from the input status memo, without a read.
struct FileBytesIdentity {
  bool present = false;
  uint64_t length = 0;
  uint64_t fnv = 0;
};
FileBytesIdentity file_bytes_identity(const std::optional<std::string>& bytes);

// The digest of one file's inputs: its bytes' identity, the entities in the order the build got
// them, their links in `links` (relation links as the edge ends they are finished from, so that
// no list need be finished for the digest) and the file's entry in `file_links`.
uint64_t file_node_digest(std::string_view path, const FileBytesIdentity& bytes,
                          std::span<const graph::model::Entity* const> entities, const EntityLinkMap& links,
                          const FileFeatureLinkMap& file_links);

// The earlier builds' nodes by path with their digests (a file that gave no node has none).
class EarlierFileNodes {
 public:
  struct Entry {
    uint64_t digest = 0;
    std::optional<IndexNode> node;
    bool taken = false;
  };
  // Takes out the earlier result for `path` when it was built from inputs with `digest`: the
  // outer optional is empty when there is none to take. Calls for distinct paths may run at
  // once; add may not run beside them.
  std::optional<std::optional<IndexNode>> take(std::string_view path, uint64_t digest);
  void add(std::string path, Entry entry) { by_path_.insert_or_assign(std::move(path), std::move(entry)); }
  size_t size() const { return by_path_.size(); }

 private:
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> by_path_;
};

// What one code-root build takes and gives: the earlier nodes (may be absent) and the keys of
// this build, one per file in build order; `reused` counts the files taken from `earlier`.
struct FileNodeReuse {
  EarlierFileNodes* earlier = nullptr;
  std::vector<FileNodeKey> keys;
  size_t reused = 0;
};

std::optional<FileNodeMemo> read_file_node_memo(const std::string& root);
// Replaces the memo; a fault leaves no memo or an older one, which only names another DocTree.
void write_file_node_memo(const std::string& root, const FileNodeMemo& memo);
// Removes the memo.
void remove_file_node_memo(const std::string& root);

// The memo's earlier file nodes out of `doc`, decoded from the DocTree container `stored`: when
// the memo names this program, the container's SHA-256 is the memo's, and the code root's file
// nodes are, in order, the memo's produced files. Nothing otherwise.
std::optional<EarlierFileNodes> earlier_file_nodes(FileNodeMemo memo, std::string_view stored, DocTreeDocument doc);
// The same from the container bytes alone: only the code root's file nodes are decoded, side by
// side on the pool, and the rest of the payload is only walked through. Nothing when the memo
// does not hold for `stored`, or when the payload does not walk or a file node does not decode.
// With `pieces` (the piece digests kept for that very file), the pieces are inflated side by side;
// digests that do not fit the file are passed over.
std::optional<EarlierFileNodes> earlier_file_nodes(FileNodeMemo memo, std::string_view stored,
                                                   const vxb::PieceDigests* pieces = nullptr);

}  // namespace vellix::doc_tree
