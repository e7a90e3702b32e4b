// search (records): the documents of the search index, one per qualifying DocTree node.
//
// A record is an entity record (the node is matched to a graph entity), a file-chunk record (a
// residual source chunk no entity covers), a Markdown record (a node of a Markdown file) or a
// corpus-node record (any other node with text). The record builder reads two maps made once per
// build from the whole graph (the relation context of every entity, the graph ids of Markdown
// sections) and the node lookups of the document, made once per build from the document. An
// entity that no node matches still gets a record of its own, after the nodes' records.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/string_index.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/search/search.hpp"

namespace vellix::search {

// The sixteen metadata fields of a record, in index-schema order. The first fifteen are copied
// from the node's metadata under the same key; `link_kinds` is derived from its links.
inline constexpr std::size_t kMetadataFieldCount = 16;
inline constexpr std::array<std::string_view, kMetadataFieldCount> kMetadataFieldNames = {
    "chunk_role",      "feature_phase",   "feature_source",        "feature_state",
    "doc_depth",       "doc_source_kind", "doc_parent_section_id", "doc_has_table",
    "doc_has_list",    "doc_has_code",    "doc_references",        "doc_code_languages",
    "doc_table_count", "doc_list_count",  "doc_link_count",        "link_kinds",
};
using MetadataFields = std::array<std::string, kMetadataFieldCount>;

// One document of the search index; an empty text stands for an absent value.
struct SearchRecord {
  std::string kind;
  std::string id;
  std::string name;
  std::string signature;
  std::string doc;
  std::string body;
  std::string context;
  std::string metadata;
  std::string links;
  MetadataFields metadata_fields;  // chunk_role … link_kinds, see kMetadataFieldNames
  std::string file_path;
  std::string page_node_id;
  std::vector<std::string> breadcrumb;
  std::uint64_t line = 0;
  std::uint64_t end_line = 0;

  friend bool operator==(const SearchRecord&, const SearchRecord&) = default;
};

// The relation context of the entity `node`: the byte-wise smallest 64 distinct lines
// "{K} to {T.id} {T.description} {T.file_path}" / "{K} from {S.id} {S.description} {S.file_path}"
// joined with "\n", each description cut to its first 256 bytes (at a character boundary); empty
// for an entity without relations. Made when a record asks for it (on any thread), so that the
// contexts of all entities are never held at once.
std::string relation_context(const graph::EntityGraph& graph, graph::NodeIndex node);

// (file path, max(line, 1)) of every DocSection entity of a ".md" file to its id; the first in
// graph node order keeps a shared key.
using MarkdownSectionMap = std::map<std::pair<std::string, std::uint64_t>, std::string>;
MarkdownSectionMap markdown_section_ids(const graph::EntityGraph& graph);

// The node lookups of a document from one pre-order pass, answering as DocTreeDocument does
// without a walk per lookup: find_node (the exact id first, else the node a four-digit legacy id
// denotes) and breadcrumb_titles (a four-digit id names a pre-order position first). Borrows
// the document, which must stay unchanged.
class DocTreeNodeIndex {
 public:
  explicit DocTreeNodeIndex(const doc_tree::DocTreeDocument& doc);
  const doc_tree::IndexNode* find_node(std::string_view node_id) const;
  // Every node of the document in pre-order, as DocTreeDocument::preorder_nodes gives them.
  const std::vector<const doc_tree::IndexNode*>& preorder() const { return nodes_; }
  std::optional<std::vector<std::string>> breadcrumb_titles(std::string_view node_id) const;
  // Calls `title` with each title breadcrumb_titles would give, from the node up to the root;
  // false (and no call) when it would give none.
  template <class Fn>
  bool for_each_breadcrumb_title_upwards(std::string_view node_id, Fn&& title) const {
    const std::optional<std::size_t> index = breadcrumb_start(node_id);
    if (!index) return false;
    for (std::size_t i = *index; i != kNoParent; i = parents_[i]) title(std::string_view(nodes_[i]->title));
    return true;
  }

 private:
  static constexpr std::size_t kNoParent = doc_tree::kNoPreorderParent;
  std::optional<std::size_t> legacy_position(std::string_view node_id) const;
  std::optional<std::size_t> breadcrumb_start(std::string_view node_id) const;
  // The pre-order index of the first node with the id; none when no node has it.
  std::optional<std::size_t> first_index(std::string_view node_id) const;
  std::vector<const doc_tree::IndexNode*> nodes_;  // pre-order
  std::vector<std::size_t> parents_;               // pre-order index of each node's parent
  string_index::FirstIndex ids_;                   // the pre-order index of each id's first node
};

// What the record builder reads, all borrowed for the whole build.
struct RecordSources {
  const graph::EntityGraph& graph;
  const doc_tree::DocTreeDocument& document;
  const MarkdownSectionMap& markdown_sections;
  const DocTreeNodeIndex& nodes;
};

// The record of one DocTree node, or none when the node does not qualify. Never fails.
std::optional<SearchRecord> record_from_doc_tree_node(const RecordSources& sources, const doc_tree::IndexNode& node);
// Whether the node may give a record at all, from the node alone: false is a sure "none" from
// record_from_doc_tree_node, true leaves it to the rest of what the record is made from.
bool may_give_record(const doc_tree::IndexNode& node);

// A SHA-256 over a stream of fields, each unambiguous on its own: numbers as eight bytes
// little-endian, texts as their length (a number) and their bytes. Small fields are gathered and
// handed to the hash together, so the digest is that of the whole stream however it was cut.
class FieldDigest {
 public:
  FieldDigest() = default;
  explicit FieldDigest(std::string_view tag) { text(tag); }
  FieldDigest(const FieldDigest&) = delete;
  FieldDigest& operator=(const FieldDigest&) = delete;
  void number(std::uint64_t v) {
    if (used_ + 8 > buffer_.size()) flush();
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(buffer_.data() + used_, &v, 8);
    } else {
      for (int i = 0; i < 8; ++i) buffer_[used_ + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    used_ += 8;
  }
  void text(std::string_view s) {
    number(s.size());
    if (s.size() < kGathered) {
      if (used_ + s.size() > buffer_.size()) flush();
      std::memcpy(buffer_.data() + used_, s.data(), s.size());
      used_ += s.size();
      return;
    }
    flush();
    sha().update(s);
  }
  // Absent values apart from empty ones.
  void optional_text(const std::optional<std::string>& s) {
    number(s ? 1 : 0);
    if (s) text(*s);
  }
  void optional_number(const std::optional<std::uint64_t>& v) {
    number(v ? 1 : 0);
    if (v) number(*v);
  }
  hash::Sha256Digest finish();

 private:
  static constexpr std::size_t kGathered = 512;
  hash::Sha256& sha() {
    if (!sha_) sha_.emplace();
    return *sha_;
  }
  void flush();
  std::optional<hash::Sha256> sha_;
  std::array<char, 4096> buffer_;
  std::size_t used_ = 0;
};

// The input key of a node's record: a digest of everything record_from_doc_tree_node reads for
// it (the node's own fields but its children, whether it has children, the titles its breadcrumb
// resolves to, the entity it matches with that entity's fields and each of its relations with the
// other end's id, cut description and path, and else the Markdown section its place names). Two
// nodes with the same key give the same record, in any two builds of this program, so a record
// known by its key need not be made again to be known.
hash::Sha256Digest record_input_key(const RecordSources& sources, const doc_tree::IndexNode& node);
// The input key of entity_record(graph, node), likewise; never equal to a node's.
hash::Sha256Digest entity_record_input_key(const graph::EntityGraph& graph, graph::NodeIndex node);

// The graph entity a record stands for: the entity with its id, or for a Markdown record the
// DocSection entity "doc-section::{id}" whose id it took; none otherwise.
std::optional<graph::NodeIndex> record_entity(const graph::EntityGraph& graph, const SearchRecord& record);
// The same from the record's kind and id.
std::optional<graph::NodeIndex> record_entity(const graph::EntityGraph& graph, std::string_view kind,
                                              std::string_view id);

// The graph entities that no DocTree node gave a record, in graph node order, so that crates,
// modules, files and enum variants, which have no node of their own, are found by name and path.
// A File entity is among them only when no Module entity has its path (the module stands for a
// Rust file). `matched` holds per node index whether the entity already has a record.
std::vector<graph::NodeIndex> unmatched_entities(const graph::EntityGraph& graph, const std::vector<bool>& matched);
// The record an entity gets of its own: kind and id of the entity, `name` its last id segment
// (the file name for a File), signature, description as `doc`, relation context, file path and
// lines.
SearchRecord entity_record(const graph::EntityGraph& graph, graph::NodeIndex node);

// The records of every node of the document, in depth-first pre-order, then those of the
// entities no node matched (the section map and the node index are built here).
std::vector<SearchRecord> collect_search_records(const graph::EntityGraph& graph, const doc_tree::DocTreeDocument& doc);

// The `metadata` text of a node: "{key} {value}" per metadata entry in key order, joined with "\n".
std::string node_metadata_text(const doc_tree::IndexNode& node);
// The sixteen metadata texts of a node, in kMetadataFieldNames order.
MetadataFields record_metadata_fields(const doc_tree::IndexNode& node);
// One link as search text: "{kind} {target}", then " {label}", " {target_node_id}" and, from a
// provenance, " {analyzer} {confidence}", " {file_path}" when non-empty and " {detail}".
std::string search_link_text(const doc_tree::DocTreeLink& link);
// The node's distinct link kinds, byte-wise ascending, joined with single spaces.
std::string link_kinds(const doc_tree::IndexNode& node);

}  // namespace vellix::search
