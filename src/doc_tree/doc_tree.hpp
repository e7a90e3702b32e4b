// doc_tree: the DocTree corpus records (documents, their node trees, links and link provenance)
// with their one field table each, shared by the readers and writers (records/read.hpp); the
// chainable builders every corpus builder fills nodes with; the stable node ids; the pre-order
// walks and lookups (with the legacy four-digit pre-order ids); the plain-text outline; and the
// library's error type. The Markdown heading tree lives in doc_tree/markdown.hpp.
//
// Nodes nest to any depth through `nodes`. The readers set no nesting limit of their own: a
// stored document is bounded by the payload decoder, and the streaming CBOR source by the same
// decoder limit (256 nested arrays and maps, i.e. 128 node levels).
//
// Lookups are linear walks on purpose: the document keeps no index, so it stays a plain value
// that any builder can change; callers that look up many ids build their own index.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/error.hpp"
#include "base/os/fs.hpp"
#include "base/records/read.hpp"
#include "base/result.hpp"

namespace vellix::doc_tree {

enum class DocTreeCorpusKind : uint8_t { Markdown, Text, Code, Documentation, Feature, Corpus };
std::span<const std::string_view> enum_names(DocTreeCorpusKind);
std::string_view corpus_kind_name(DocTreeCorpusKind kind);

struct DocTreeLinkProvenance {
  std::string analyzer;
  std::string file_path;
  uint64_t line = 0;
  std::string confidence;
  std::optional<std::string> detail;
  friend bool operator==(const DocTreeLinkProvenance&, const DocTreeLinkProvenance&) = default;
};

struct DocTreeLink {
  std::string kind;  // any link kind, kept as written
  std::string target;
  std::optional<std::string> target_node_id;
  std::optional<std::string> label;
  std::optional<DocTreeLinkProvenance> provenance;

  // A link with copies of kind and target and nothing else.
  static DocTreeLink make(std::string_view kind, std::string_view target);
  DocTreeLink with_provenance(DocTreeLinkProvenance p) &&;
  DocTreeLink with_provenance(DocTreeLinkProvenance p) const& {
    return DocTreeLink(*this).with_provenance(std::move(p));
  }

  friend bool operator==(const DocTreeLink&, const DocTreeLink&) = default;
};

struct IndexNode {
  std::string title;
  std::string node_id;
  std::optional<DocTreeCorpusKind> kind;
  std::optional<std::string> source_path;
  std::optional<uint64_t> line_num;
  std::optional<uint64_t> end_line;
  std::optional<uint64_t> start_index;
  std::optional<uint64_t> end_index;
  std::optional<std::string> summary;
  std::optional<std::string> prefix_summary;
  std::optional<std::string> text;
  std::map<std::string, std::string> metadata;
  std::vector<DocTreeLink> links;
  std::vector<IndexNode> nodes;

  // Builders: each returns the changed node so that calls chain. None fails; empty inputs are
  // skipped without notice (callers pass optional facts straight through).
  IndexNode with_line_range(uint64_t start, uint64_t end) &&;                // end is raised to start
  IndexNode with_summary(std::string_view summary) &&;                       // empty: unchanged
  IndexNode with_metadata(std::string_view key, std::string_view value) &&;  // either empty: unchanged
  IndexNode with_metadata_owned(std::string_view key, std::string value) &&;
  IndexNode with_metadata_pairs(std::span<const std::pair<std::string, std::string>> pairs) &&;
  IndexNode with_links(std::vector<DocTreeLink> links) &&;   // keeps links with kind and target
  IndexNode with_nodes(std::vector<IndexNode> children) &&;  // replaces the children

  friend bool operator==(const IndexNode&, const IndexNode&) = default;
};

// The document fields without the tree.
struct DocTreeHeader {
  std::string doc_id;
  std::string doc_name;
  std::string doc_description;
  DocTreeCorpusKind kind = DocTreeCorpusKind::Markdown;
  std::optional<std::string> source_path;
  std::optional<uint64_t> line_count;
  friend bool operator==(const DocTreeHeader&, const DocTreeHeader&) = default;
};

// The library's error; message() is the display text.
struct DocTreeError {
  enum class Case : uint8_t { EmptyDocument, InvalidRange, Io, Json };
  Case which = Case::EmptyDocument;
  std::string expression;  // InvalidRange
  std::string reason;      // InvalidRange: why; Io and Json: the underlying error's text
  std::optional<os::Error> io;

  static DocTreeError empty_document() { return {}; }
  static DocTreeError invalid_range(std::string expression, std::string reason);
  static DocTreeError io_error(os::Error e);
  static DocTreeError json_error(std::string message);
  std::string message() const;
};

// Settings of the Markdown heading tree (doc_tree/markdown.hpp).
struct MarkdownTreeOptions {
  std::optional<uint64_t> min_section_chars;  // fold small sections with children; none: no folding
  uint64_t summary_max_chars = 220;
  bool include_text = true;
};

// Settings of the plain-text outline.
struct OutlineTextOptions {
  uint64_t max_items = 0;  // 0 acts as 1
  bool include_summaries = false;
  bool include_lines = false;
};

// "Markdown", "Text", …: the capitalised name the node-id text uses.
std::string_view corpus_kind_id_name(DocTreeCorpusKind kind);
// "node-" + 16 hex digits of FNV-1a 64 over the identity text.
std::string node_id_candidate(std::string_view identity_text);
// The parts of assign_node_ids, for a caller that walks the tree its own way. A node's id hashes
// its own facts and, when it has neither a source, a line nor a start index
// (node_identity_needs_parents), the titles of its ancestors, top-level first, each added to
// `parents` by append_parent_identity. The id is "node-" and the hash's 16 hex digits, with "-"
// and the node's pre-order index (four digits at least) after it when an earlier node of the
// document has the same hash.
bool node_identity_needs_parents(const IndexNode& n);
void append_parent_identity(std::string& parents, std::string_view title);
uint64_t node_identity_hash(const IndexNode& n, std::string_view parents);
// For hashes in pre-order: 1 where an earlier hash is equal, else 0. Shared out on the pool.
std::vector<char> repeated_node_hashes(std::span<const uint64_t> hashes);
// The id of the node at pre-order `index` with `hash`, written to `out` (kMaxNodeIdSize bytes of
// room); returns its length.
inline constexpr std::size_t kMaxNodeIdSize = 5 + 16 + 1 + 20;
std::size_t write_node_id(char* out, uint64_t hash, bool repeated, std::size_t index);
// Sets `id` to `text` at its exact size, unless it holds that text already.
void set_node_id(std::string& id, std::string_view text);

// Calls f(node, index, parent) for every node under `roots`, depth-first in pre-order: `index`
// is the node's pre-order number and `parent` its parent's, or kNoPreorderParent for a top-level
// node. Iterative, so a deep tree costs heap, not stack.
inline constexpr std::size_t kNoPreorderParent = SIZE_MAX;
template <class F>
void for_each_preorder(const std::vector<IndexNode>& roots, F&& f) {
  struct Frame {
    const std::vector<IndexNode>* list;
    std::size_t next;
    std::size_t parent;
  };
  std::vector<Frame> stack{{&roots, 0, kNoPreorderParent}};
  std::size_t index = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.list->size()) {
      stack.pop_back();
      continue;
    }
    const IndexNode& n = (*top.list)[top.next++];
    const std::size_t at = index++;
    f(n, at, top.parent);
    if (!n.nodes.empty()) stack.push_back({&n.nodes, 0, at});
  }
}

// Gives back the spare capacity that building left in every node under `roots` (texts, link and
// child lists grown as they were filled), so that a built tree takes what a decoded one takes;
// what the nodes hold is unchanged. Subtrees are done side by side on the pool, without recursion.
void release_spare_capacity(std::vector<IndexNode>& roots);
// The same for one subtree, on the calling thread (a builder gives back each piece it finishes).
void release_subtree_spare_capacity(IndexNode& top);
// The same for one node's own texts, links and list of children, not the children themselves.
void release_node_spare_capacity(IndexNode& n);

// True for exactly four ASCII digits, the pre-order numbers older ids used.
bool is_legacy_id(std::string_view id);

struct DocTreeDocument {
  std::string doc_id;
  std::string doc_name;
  std::string doc_description;
  DocTreeCorpusKind kind = DocTreeCorpusKind::Markdown;
  std::optional<std::string> source_path;
  std::optional<uint64_t> line_count;
  std::vector<IndexNode> structure;

  // A document of the given nodes with an empty description, no source and ids assigned.
  static DocTreeDocument make(std::string_view doc_id, std::string_view doc_name, DocTreeCorpusKind kind,
                              std::vector<IndexNode> structure);
  // One Markdown file as its heading tree (doc_tree/markdown.cpp); "document is empty" for "".
  static Result<DocTreeDocument, DocTreeError> from_markdown(std::string_view doc_id, std::string_view doc_name,
                                                             std::optional<std::string_view> source_path,
                                                             std::string_view markdown,
                                                             const MarkdownTreeOptions& options);

  // Gives every node its id for its place in this document, replacing any earlier id.
  void assign_node_ids();
  DocTreeHeader header() const;

  // All nodes, depth-first pre-order; the pointers stay valid while the document is unchanged.
  std::vector<const IndexNode*> preorder_nodes() const;
  // The node whose id matches byte for byte, else the node a legacy four-digit id denotes.
  const IndexNode* find_node(std::string_view id) const;
  // Titles from the top-level ancestor down to the node. A legacy id is tried first here, so a
  // node literally named "0002" loses to the node at pre-order index 2 (find_node prefers ids).
  std::optional<std::vector<std::string>> breadcrumb_titles(std::string_view id) const;
  std::string render_outline_text(const OutlineTextOptions& options) const;

  friend bool operator==(const DocTreeDocument&, const DocTreeDocument&) = default;
};

const records::read::Table& record_table(const DocTreeLinkProvenance*);
const records::read::Table& record_table(const DocTreeLink*);
const records::read::Table& record_table(const IndexNode*);
const records::read::Table& record_table(const DocTreeDocument*);

VELLIX_RECORD_READERS(DocTreeDocument, doc_tree_document)
VELLIX_RECORD_READERS(IndexNode, index_node)
VELLIX_RECORD_LIST_READER(IndexNode, index_node)
VELLIX_RECORD_READERS(DocTreeLink, doc_tree_link)
VELLIX_RECORD_LIST_READER(DocTreeLink, doc_tree_link)
VELLIX_RECORD_READERS(DocTreeLinkProvenance, doc_tree_link_provenance)

// Key tables: a key's position in declared order, or the field count for any other key.
size_t doc_tree_document_field_index(std::string_view key);
size_t index_node_field_index(std::string_view key);
// A stored corpus-kind name's position (markdown 0 … corpus 5), or the unknown-variant error.
records::read::ReadResult<size_t> corpus_kind_variant_index(std::string_view name);
records::read::ReadResult<DocTreeCorpusKind> deserialize_corpus_kind_from_json_value(json::Value v);

// Writers: the value form (doc_tree_document_to_json_value & co. above) and the same as pretty text.
// encode_doc_tree_document_cbor appends the CBOR bytes of the value form node by node, with no
// value tree of the document; `each` (when set) may edit each record before it is encoded: the
// document's members but its structure, then every node without its children.
void encode_doc_tree_document_cbor(std::string& out, const DocTreeDocument& doc,
                                   const std::function<void(json::Value&)>& each);
// The same bytes handed to `sink` in order, about `spill_bytes` at a time (cut between nodes), so
// that a large document's payload is never held whole. The sink's first error is returned; no
// byte goes to it after that.
Status<os::Error> stream_doc_tree_document_cbor(const DocTreeDocument& doc,
                                                const std::function<void(json::Value&)>& each, const os::ByteSink& sink,
                                                size_t spill_bytes = size_t{1} << 20);
json::Value corpus_kind_to_json_value(DocTreeCorpusKind kind);
std::string doc_tree_document_to_json_string(const DocTreeDocument& doc);
std::string index_node_to_json_string(const IndexNode& node);
std::string corpus_kind_to_json_string(DocTreeCorpusKind kind);

}  // namespace vellix::doc_tree
