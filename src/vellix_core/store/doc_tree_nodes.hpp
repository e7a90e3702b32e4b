// doc_tree_nodes: the node table of a stored DocTree, for readers that only look nodes up by id
// (the DocTree hits of a search name a dozen nodes of a corpus of a hundred thousand).
//
// The table holds, in the document's pre-order, each node's id, title, place and summary and its
// parent, with a hash slot table over the ids, as one flat byte string that is read in place.
// Its lookups answer as search::DocTreeNodeIndex over the same document: find_node takes the
// first node of an id, else the node a four-digit legacy id numbers; breadcrumb_titles takes the
// legacy number first.
//
// load_node_table takes the table from `doc-tree-{snapshot}.nodes` in `.vellix/cache/` when that
// entry was made from the artifact as it is now (status and container checksum, as for every
// derived cache), its own checksum and every offset in it verified; otherwise it reads the
// artifact as an outline (vxb::read_doc_tree_outline_artifact, with its errors) and then writes
// the entry. The entry is never required and any fault in it is silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/error.hpp"
#include "base/os/fs.hpp"
#include "base/result.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/store/derived_cache.hpp"

namespace vellix::doc_tree_nodes {

// What a lookup gives of one node; the views live as long as the table.
struct NodeFacts {
  std::string_view title;
  std::optional<std::string_view> source_path;
  std::optional<std::uint64_t> line_num;
  std::string_view summary;  // the node's summary, else its prefix summary, else empty
};

class NodeTable {
 public:
  // The table of a document, built here.
  static NodeTable of_document(const doc_tree::DocTreeDocument& doc);
  // The table over rendered bytes (kept alive by `owner`), every count, offset, parent and slot
  // checked; nothing when the bytes are no table.
  static std::optional<NodeTable> open(std::shared_ptr<const void> owner, std::string_view bytes);

  std::optional<NodeFacts> find_node(std::string_view node_id) const;
  std::optional<std::vector<std::string>> breadcrumb_titles(std::string_view node_id) const;
  std::size_t size() const { return count_; }
  std::string_view bytes() const { return bytes_; }
  // Records that the bytes are read in place from `file` (kept alive by the owner): what a lookup
  // gave is trusted only while intact() holds, which is false once the file shrank under a read.
  void read_from(const os::MappedFile& file) { file_ = &file; }
  bool intact() const { return file_ == nullptr || file_->intact(); }

 private:
  NodeTable() = default;
  std::optional<std::size_t> exact_position(std::string_view node_id) const;
  std::optional<std::size_t> legacy_position(std::string_view node_id) const;
  std::uint64_t record_offset(std::size_t index) const;
  std::uint32_t parent(std::size_t index) const;

  std::shared_ptr<const void> owner_;
  const os::MappedFile* file_ = nullptr;
  std::string_view bytes_;
  std::size_t count_ = 0;
  std::size_t slot_count_ = 0;
  std::string_view offsets_, parents_, slots_, records_;
};

// The table's bytes for a document.
std::string render_table(const doc_tree::DocTreeDocument& doc);

// The cache file for the DocTree artifact at `artifact_path` (a snapshot's `doc_tree.vx`), named
// by derived_cache::doc_tree_nodes_cache_name.
std::optional<std::string> cache_path_for(const std::string& artifact_path, bool create);

// A cache entry's bytes for an artifact of this stamp, and the table of such bytes when they are
// an intact entry made for exactly this stamp; nothing on any mismatch.
std::string render_cache(const derived_cache::ArtifactStamp& stamp, std::string_view table);
std::optional<NodeTable> table_from_cache(std::shared_ptr<const void> owner, std::string_view bytes,
                                          const derived_cache::ArtifactStamp& stamp);

// The node table of the DocTree artifact at `path`, from the cache or from an outline read (whose
// errors it returns unchanged). A table from the cache is read in place: a reader checks
// intact() after its lookups, and when that fails takes the table of read_node_table instead.
Result<NodeTable, os::Error> load_node_table(const std::string& path);
// The node table of the artifact's outline, the cache left aside.
Result<NodeTable, os::Error> read_node_table(const std::string& path);

}  // namespace vellix::doc_tree_nodes
