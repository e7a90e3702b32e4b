/*
 * Builds an outline of a document or a view of one node, and renders them as JSON or, for a node,
 * plain text. The record tables give the fields their JSON keys. An outline grows in one vector
 * that is passed from top-level node to top-level node, so the item limit holds for the whole
 * document and not per subtree. A node view starts from an id lookup and ends early when that
 * finds nothing. Both take their counts from the shared iterative walk and use the same summary
 * fallback.
 */
#include "vellix_core/corpus/views.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/json/write.hpp"
#include "base/text.hpp"
#include "vellix_core/corpus/search.hpp"
#include "vellix_core/corpus/walk.hpp"

namespace vellix::doc_tree {

namespace r = records::read;
using r::Omit;

// The optional fields are left out of the JSON when absent, and the summary when empty, so a node
// without any summary and one with an empty summary look the same to a reader of the output.
const r::Table& record_table(const DocTreeOutlineItem*) {
  using R = DocTreeOutlineItem;
  using OptCount = r::Opt<r::Usize>;
  static const r::Table t("DocTreeOutlineItem",
                          {
                              r::required<&R::node_id, r::Str>("node_id"),
                              r::required<&R::depth, r::Usize>("depth"),
                              r::required<&R::title, r::Str>("title"),
                              r::defaulted<&R::kind, r::Opt<r::Enum<DocTreeCorpusKind>>>("kind", Omit::WhenAbsent),
                              r::defaulted<&R::source_path, r::Opt<r::Str>>("source_path", Omit::WhenAbsent),
                              r::defaulted<&R::line_num, OptCount>("line_num", Omit::WhenAbsent),
                              r::defaulted<&R::end_line, OptCount>("end_line", Omit::WhenAbsent),
                              r::defaulted<&R::start_index, OptCount>("start_index", Omit::WhenAbsent),
                              r::defaulted<&R::end_index, OptCount>("end_index", Omit::WhenAbsent),
                              r::defaulted<&R::summary, r::Str>("summary", Omit::WhenEmpty),
                          });
  return t;
}

// The limit and both counts are required fields, so a reader of the JSON can tell a cut outline
// from a complete one without counting the items.
const r::Table& record_table(const DocTreeOutline*) {
  using R = DocTreeOutline;
  static const r::Table t("DocTreeOutline",
                          {
                              r::required<&R::doc_id, r::Str>("doc_id"),
                              r::required<&R::doc_name, r::Str>("doc_name"),
                              r::defaulted<&R::doc_description, r::Str>("doc_description", Omit::WhenEmpty),
                              r::required<&R::kind, r::Enum<DocTreeCorpusKind>>("kind"),
                              r::defaulted<&R::source_path, r::Opt<r::Str>>("source_path", Omit::WhenAbsent),
                              r::defaulted<&R::line_count, r::Opt<r::Usize>>("line_count", Omit::WhenAbsent),
                              r::required<&R::max_items, r::Usize>("max_items"),
                              r::required<&R::total_nodes, r::Usize>("total_nodes"),
                              r::required<&R::shown, r::Usize>("shown"),
                              r::required<&R::truncated, r::Bool>("truncated"),
                              r::required<&R::outline, r::List<r::Rec<DocTreeOutlineItem>>>("outline"),
                          });
  return t;
}

const r::Table& record_table(const DocTreeChildSummary*) {
  using R = DocTreeChildSummary;
  static const r::Table t("DocTreeChildSummary", {
                                                     r::required<&R::node_id, r::Str>("node_id"),
                                                     r::required<&R::title, r::Str>("title"),
                                                     r::defaulted<&R::summary, r::Str>("summary", Omit::WhenEmpty),
                                                 });
  return t;
}

const r::Table& record_table(const DocTreeNodeView*) {
  using R = DocTreeNodeView;
  static const r::Table t("DocTreeNodeView",
                          {
                              r::required<&R::node, r::Rec<IndexNode>>("node"),
                              r::required<&R::breadcrumb, r::List<r::Str>>("breadcrumb"),
                              r::required<&R::descendants, r::Usize>("descendants"),
                              r::required<&R::children, r::List<r::Rec<DocTreeChildSummary>>>("children"),
                          });
  return t;
}

namespace {

// Presence decides, not content: a summary that is present but empty is returned as it is and
// hides the prefix summary.
std::string summary_text_or_prefix(const IndexNode& n) {
  if (n.summary) return *n.summary;
  if (n.prefix_summary) return *n.prefix_summary;
  return {};
}

// The initializer is positional and must follow the member order of DocTreeOutlineItem. Swapping
// neighbours of the same type, such as line_num and end_line, would still compile and silently mix
// up the values.
DocTreeOutlineItem outline_item(const IndexNode& n, uint64_t depth) {
  return DocTreeOutlineItem{n.node_id,  depth,      n.title,       n.kind,      n.source_path,
                            n.line_num, n.end_line, n.start_index, n.end_index, summary_text_or_prefix(n)};
}

}  // namespace

void collect_outline_items(const IndexNode& node, uint64_t depth, uint64_t limit,
                           std::vector<DocTreeOutlineItem>& items) {
  // The callback below appends before it tests the limit, so without this check a vector that is
  // already full, or a limit of 0, would still gain one item.
  if (items.size() >= limit) return;
  // The walk counts depth from 0 at this node, so the caller's depth is added: a grandchild of a
  // node at depth 1 is recorded at 1 + 2 = 3.
  walk_nodes(std::span<const IndexNode>(&node, 1), [&](const IndexNode& n, size_t d) {
    items.push_back(outline_item(n, depth + d));
    return items.size() >= limit;
  });
}

DocTreeOutline build_outline(const DocTreeDocument& doc, uint64_t limit) {
  DocTreeOutline o;
  DocTreeHeader h = doc.header();
  o.doc_id = std::move(h.doc_id);
  o.doc_name = std::move(h.doc_name);
  o.doc_description = std::move(h.doc_description);
  o.kind = h.kind;
  o.source_path = std::move(h.source_path);
  o.line_count = h.line_count;
  // This walks the whole tree whatever the limit is, because the truncation flag needs the full
  // count.
  o.total_nodes = count_nodes(doc.structure);
  o.max_items = std::max<uint64_t>(limit, 1);
  for (const IndexNode& top : doc.structure) {
    // Once the outline is full, further calls would add nothing; leaving here saves visiting the
    // remaining top-level nodes.
    if (o.outline.size() >= o.max_items) break;
    collect_outline_items(top, 0, o.max_items, o.outline);
  }
  o.shown = o.outline.size();
  // With 5 nodes and a limit of 3, shown is 3 and the outline is truncated; with a limit of 5 it
  // is not. An empty document gives 0 of 0, also not truncated.
  o.truncated = o.shown < o.total_nodes;
  return o;
}

std::string write_outline_json(const DocTreeOutline& outline) {
  return json::to_pretty(doc_tree_outline_to_json_value(outline));
}

std::optional<DocTreeNodeView> node_view(const DocTreeDocument& doc, std::string_view id) {
  const IndexNode* found = doc.find_node(id);
  if (!found) return std::nullopt;
  DocTreeNodeView v;
  // A missing breadcrumb does not fail the view; it becomes an empty list, and the text form then
  // drops its path line.
  v.breadcrumb = doc.breadcrumb_titles(id).value_or(std::vector<std::string>{});
  v.children.reserve(found->nodes.size());
  for (const IndexNode& c : found->nodes) v.children.push_back({c.node_id, c.title, summary_text_or_prefix(c)});
  // The walk starts at the children, so the node itself is not counted.
  v.descendants = count_nodes(found->nodes);
  // Copy the node's own fields only: its subtree may be the whole document.
  v.node.title = found->title;
  // Fields are copied one by one, so any field of IndexNode not listed here keeps its default in
  // the view. The child list is left out on purpose; the children and descendants fields stand in
  // for it.
  v.node.node_id = found->node_id;
  v.node.kind = found->kind;
  v.node.source_path = found->source_path;
  v.node.line_num = found->line_num;
  v.node.end_line = found->end_line;
  v.node.start_index = found->start_index;
  v.node.end_index = found->end_index;
  v.node.summary = found->summary;
  v.node.prefix_summary = found->prefix_summary;
  v.node.text = found->text;
  v.node.metadata = found->metadata;
  v.node.links = found->links;
  return v;
}

std::string write_node_view_json(const DocTreeNodeView& view) {
  return json::to_pretty(doc_tree_node_view_to_json_value(view));
}

// Optional parts are dropped with their labels, while the id and title line and the descendant
// count are always printed. Titles and summaries have control characters escaped, which keeps each
// on its own line.
std::string render_node_view_text(const DocTreeNodeView& view) {
  const IndexNode& n = view.node;
  std::string out = fmt::format("[{}] {}\n", n.node_id, text::escape_control_characters(n.title));
  if (!view.breadcrumb.empty()) out += "path: " + text::escape_control_characters(join_titles(view.breadcrumb)) + "\n";
  if (n.source_path) {
    if (n.line_num)
      out += fmt::format("location: {}:{}\n", *n.source_path, *n.line_num);
    else
      out += fmt::format("location: {}\n", *n.source_path);
  }
  // Tests presence like summary_text_or_prefix, so a present but empty summary prints a bare label
  // instead of falling back to the prefix summary.
  if (n.summary)
    out += "summary: " + text::escape_control_characters(*n.summary) + "\n";
  else if (n.prefix_summary)
    out += "summary: " + text::escape_control_characters(*n.prefix_summary) + "\n";
  out += fmt::format("descendants: {}\n", view.descendants);
  if (!view.children.empty()) {
    out += "Children:\n";
    for (const DocTreeChildSummary& c : view.children)
      out += fmt::format("  - [{}] {}\n", c.node_id, text::escape_control_characters(c.title));
  }
  // Text that is present but empty gets no heading.
  if (n.text && !n.text->empty()) out += "Text:\n" + *n.text + "\n";
  return out;
}

}  // namespace vellix::doc_tree
