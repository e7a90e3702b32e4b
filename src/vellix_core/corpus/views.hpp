// doc_tree (core side): the outline and node views of a corpus, the records that the doc-tree
// outline and doc-tree node commands print as JSON or plain text. Both read a document without
// copying it: the outline stops at its item limit, the node view copies one node and the
// summaries of its direct children. (The plain-text outline is the library's own,
// DocTreeDocument::render_outline_text.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/read.hpp"
#include "doc_tree/doc_tree.hpp"

namespace vellix::doc_tree {

struct DocTreeOutlineItem {
  std::string node_id;
  uint64_t depth = 0;  // 0 for a top-level node
  std::string title;
  std::optional<DocTreeCorpusKind> kind;
  std::optional<std::string> source_path;
  std::optional<uint64_t> line_num;
  std::optional<uint64_t> end_line;
  std::optional<uint64_t> start_index;
  std::optional<uint64_t> end_index;
  std::string summary;  // the node's summary, else its prefix summary, else empty
  friend bool operator==(const DocTreeOutlineItem&, const DocTreeOutlineItem&) = default;
};

struct DocTreeOutline {
  std::string doc_id;
  std::string doc_name;
  std::string doc_description;
  DocTreeCorpusKind kind = DocTreeCorpusKind::Markdown;
  std::optional<std::string> source_path;
  std::optional<uint64_t> line_count;
  uint64_t max_items = 1;    // the requested limit, 1 for 0
  uint64_t total_nodes = 0;  // every node of the document
  uint64_t shown = 0;
  bool truncated = false;  // shown < total_nodes
  std::vector<DocTreeOutlineItem> outline;
  friend bool operator==(const DocTreeOutline&, const DocTreeOutline&) = default;
};

struct DocTreeChildSummary {
  std::string node_id;
  std::string title;
  std::string summary;  // the child's summary, else its prefix summary, else empty
  friend bool operator==(const DocTreeChildSummary&, const DocTreeChildSummary&) = default;
};

struct DocTreeNodeView {
  IndexNode node;  // the node's copy, without children
  std::vector<std::string> breadcrumb;
  uint64_t descendants = 0;  // nodes below it at every depth
  std::vector<DocTreeChildSummary> children;
  friend bool operator==(const DocTreeNodeView&, const DocTreeNodeView&) = default;
};

const records::read::Table& record_table(const DocTreeOutlineItem*);
const records::read::Table& record_table(const DocTreeOutline*);
const records::read::Table& record_table(const DocTreeChildSummary*);
const records::read::Table& record_table(const DocTreeNodeView*);

VELLIX_RECORD_READERS(DocTreeOutline, doc_tree_outline)
VELLIX_RECORD_READERS(DocTreeOutlineItem, doc_tree_outline_item)
VELLIX_RECORD_READERS(DocTreeChildSummary, doc_tree_child_summary)
VELLIX_RECORD_READERS(DocTreeNodeView, doc_tree_node_view)

// The first max(limit, 1) nodes in pre-order with their depth; counts every node.
DocTreeOutline build_outline(const DocTreeDocument& doc, uint64_t limit);
// Appends the items of `node` (at `depth`) and of its descendants in pre-order until `items`
// holds `limit` entries.
void collect_outline_items(const IndexNode& node, uint64_t depth, uint64_t limit,
                           std::vector<DocTreeOutlineItem>& items);
// The pretty JSON text of an outline.
std::string write_outline_json(const DocTreeOutline& outline);

// The view of the node that find_node gives for `id` (a node id or a legacy four-digit pre-order
// number), with the breadcrumb that breadcrumb_titles gives for the same id; none when no node
// has the id.
std::optional<DocTreeNodeView> node_view(const DocTreeDocument& doc, std::string_view id);
// The pretty JSON text of a node view: "node" (without "nodes"), "breadcrumb", "descendants",
// "children".
std::string write_node_view_json(const DocTreeNodeView& view);
std::string render_node_view_text(const DocTreeNodeView& view);

}  // namespace vellix::doc_tree
