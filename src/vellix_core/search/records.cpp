// search (records): relation contexts, Markdown section ids, breadcrumbs and the record of a
// DocTree node.
#include "vellix_core/search/records.hpp"

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::search {

namespace {

// Counts lines, not bytes: the ids and paths inside a line are not cut, so a context has no fixed
// byte limit.
constexpr std::size_t kMaxContextLines = 64;
// Each context line carries the other entity's description, cut to this many bytes: one entity
// with a huge description and many relations would otherwise be copied once per neighbour.
constexpr std::size_t kMaxContextDescriptionBytes = 256;

// The byte-wise smallest distinct lines seen so far, at most kMaxContextLines of them, sorted.
class SmallestLines {
 public:
  // The outcome does not depend on the order of the offers: a line is turned away or dropped only
  // when 64 smaller ones are held, and a held line gives way only to a smaller one.
  void offer(const std::string& line) {
    auto pos = std::lower_bound(lines_.begin(), lines_.end(), line);
    if (pos != lines_.end() && *pos == line) return;
    // A full list takes nothing larger than its last line. Any smaller new line goes in at its
    // sorted place, which makes 65 for a moment, and the largest is then dropped.
    if (lines_.size() == kMaxContextLines && pos == lines_.end()) return;
    lines_.insert(pos, line);
    if (lines_.size() > kMaxContextLines) lines_.pop_back();
  }
  std::string join() const { return join_texts(lines_, "\n"); }

 private:
  std::vector<std::string> lines_;
};

// Overwrites `out`, so that one buffer can serve a whole loop over edges. An empty description
// still leaves both of its spaces. Whatever this reads of the other entity must also go into
// add_entity_inputs, with the same cut, or two different contexts could share one input key.
void format_relation_line(std::string& out, graph::RelationKind kind, std::string_view direction,
                          const graph::Entity& other) {
  out.clear();
  out += graph::model::relation_kind_name(kind);
  out += ' ';
  out += direction;
  out += ' ';
  out += other.id;
  out += ' ';
  out += text::truncate_bytes(other.description, kMaxContextDescriptionBytes);
  out += ' ';
  out += other.file_path;
}

// Exact titles are compared with case: "Code" is structural, "Codec" and "code" are not. The two
// prefixes take any ending, so "Phase 2" and "crate::a" are structural while a bare "Phase" is
// not.
bool is_structural_title(std::string_view title) {
  static constexpr std::string_view kTitles[] = {"Code",     "Crates",      "Features",    "Explicit",
                                                 "Inferred", "Linked Code", "Linked Docs", "Documentation"};
  for (std::string_view t : kTitles)
    if (title == t) return true;
  return title.starts_with("Phase ") || title.starts_with("crate::");
}

// With "::", "a::b::c" gives "c", a text without the separator comes back whole, and one that ends
// in it gives an empty view. The result borrows from `s`.
std::string_view after_last(std::string_view s, std::string_view sep) {
  const std::size_t at = s.rfind(sep);
  return at == std::string_view::npos ? s : s.substr(at + sep.size());
}

// The first key that names an existing entity wins. A metadata value that names none is passed
// over rather than ending the search, so the later keys, the title and its variants still get
// their turn. The record builder and record_input_key both resolve through this function and so
// agree on the entity.
std::optional<graph::NodeIndex> match_entity(const graph::EntityGraph& graph, const doc_tree::IndexNode& node) {
  for (std::string_view key : {"entity_id", "feature_id", "doc_section_id"}) {
    auto it = node.metadata.find(std::string(key));
    if (it == node.metadata.end()) continue;
    if (auto n = graph.node_index(it->second)) return n;
  }
  if (auto n = graph.node_index(node.title)) return n;
  const std::size_t lines_at = node.title.find(" lines ");
  if (lines_at != std::string::npos)
    if (auto n = graph.node_index(std::string_view(node.title).substr(0, lines_at))) return n;
  return graph.node_index("feature::" + node.title);
}

}  // namespace

std::string relation_context(const graph::EntityGraph& graph, graph::NodeIndex node) {
  SmallestLines lines;
  std::string line;
  for (graph::EdgeIndex e : graph.outgoing(node)) {
    const auto edge = graph.edge(e);
    format_relation_line(line, edge.kind, "to", graph.entity(edge.target));
    lines.offer(line);
  }
  // An edge from the entity to itself is seen in both loops and gives two lines, one with "to" and
  // one with "from".
  for (graph::EdgeIndex e : graph.incoming(node)) {
    const auto edge = graph.edge(e);
    format_relation_line(line, edge.kind, "from", graph.entity(edge.source));
    lines.offer(line);
  }
  return lines.join();
}

MarkdownSectionMap markdown_section_ids(const graph::EntityGraph& graph) {
  MarkdownSectionMap out;
  for (graph::NodeIndex n = 0; n < graph.node_count(); ++n) {
    const graph::Entity& e = graph.entity(n);
    if (e.kind != graph::EntityKind::DocSection || e.file_path.size() <= 2 || !e.file_path.ends_with(".md")) continue;
    out.emplace(std::make_pair(e.file_path, std::max<std::uint64_t>(e.line, 1)), e.id);
  }
  return out;
}

// Both vectors grow together, so one index serves both. In pre-order a parent comes before its
// children, so following parents_ moves to ever smaller indexes and ends at kNoParent.
DocTreeNodeIndex::DocTreeNodeIndex(const doc_tree::DocTreeDocument& doc) {
  doc_tree::for_each_preorder(doc.structure, [&](const doc_tree::IndexNode& n, std::size_t, std::size_t parent) {
    nodes_.push_back(&n);
    parents_.push_back(parent);
  });
  // Sized once the count is known, so the table never grows; filled in pre-order, so a shared id
  // keeps its first node. A flat table rather than a node per id: a large workspace has hundreds
  // of thousands of nodes, and the search build waits for this table before its first record.
  ids_.reset(string_index::FirstIndex::slots_for(nodes_.size()));
  // Reads an id back from its index; first_index passes the same mapping to find. The ids stay in
  // the document's nodes, which is why the document must outlive this object.
  const auto id_at = [this](std::size_t k) { return std::string_view(nodes_[k]->node_id); };
  for (std::size_t k = 0; k < nodes_.size(); ++k) (void)ids_.insert(nodes_[k]->node_id, k, id_at);
}

std::optional<std::size_t> DocTreeNodeIndex::first_index(std::string_view node_id) const {
  return ids_.find(node_id, [this](std::size_t k) { return std::string_view(nodes_[k]->node_id); });
}

std::optional<std::size_t> DocTreeNodeIndex::legacy_position(std::string_view node_id) const {
  if (!doc_tree::is_legacy_id(node_id)) return std::nullopt;
  std::size_t number = 0;
  // Relies on the check above for the characters being digits, and so few that the sum cannot
  // overflow: "0042" gives 42.
  for (char c : node_id) number = number * 10 + static_cast<std::size_t>(c - '0');
  // Positions count from zero: with 40 nodes "0039" is the last one and "0042" names nothing.
  if (number >= nodes_.size()) return std::nullopt;
  return number;
}

const doc_tree::IndexNode* DocTreeNodeIndex::find_node(std::string_view node_id) const {
  if (const std::optional<std::size_t> first = first_index(node_id)) return nodes_[*first];
  if (auto position = legacy_position(node_id)) return nodes_[*position];
  return nullptr;
}

// The reverse of find_node's order, and the two can disagree: if the node at position 3 has the id
// "0007" and there are more than seven nodes, find_node("0007") gives position 3 while the
// breadcrumb starts at position 7.
std::optional<std::size_t> DocTreeNodeIndex::breadcrumb_start(std::string_view node_id) const {
  if (std::optional<std::size_t> index = legacy_position(node_id)) return index;
  return first_index(node_id);
}

std::optional<std::vector<std::string>> DocTreeNodeIndex::breadcrumb_titles(std::string_view node_id) const {
  const std::optional<std::size_t> index = breadcrumb_start(node_id);
  if (!index) return std::nullopt;
  std::vector<std::string> out;
  // Starts with the node's own title and climbs, hence the reversal below. The walk must stay the
  // same as in for_each_breadcrumb_title_upwards, through which record_input_key sees these
  // titles.
  for (std::size_t i = *index; i != kNoParent; i = parents_[i]) out.push_back(nodes_[i]->title);
  std::reverse(out.begin(), out.end());
  return out;
}

std::string node_metadata_text(const doc_tree::IndexNode& node) {
  std::string out;
  for (const auto& [key, value] : node.metadata) {
    // Tells the first entry from later ones: once an entry is written, `out` holds at least its
    // space, even if key and value are both empty.
    if (!out.empty()) out += '\n';
    out += key;
    out += ' ';
    out += value;
  }
  return out;
}

MetadataFields record_metadata_fields(const doc_tree::IndexNode& node) {
  // The copied names (all but the derived last one) in byte order with their places, so that one
  // walk over the node's metadata, which is in the same order, finds them all.
  using Named = std::pair<std::string_view, std::size_t>;
  // Sorted once, on the first call. Each name keeps its schema place, since byte order and schema
  // order differ.
  static const std::array<Named, kMetadataFieldCount - 1> kByName = [] {
    std::array<Named, kMetadataFieldCount - 1> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = {kMetadataFieldNames[i], i};
    std::sort(names.begin(), names.end());
    return names;
  }();
  MetadataFields out;
  auto it = node.metadata.begin();
  std::size_t k = 0;
  while (it != node.metadata.end() && k < kByName.size()) {
    // Steps whichever side is behind. The key "doc_depth" passes "chunk_role" and
    // "doc_code_languages", which stay empty unless already filled, then meets its own name and is
    // copied to place 4. A key that sorts before the current name belongs to no field and is
    // skipped.
    const int order = std::string_view(it->first).compare(kByName[k].first);
    if (order < 0) {
      ++it;
    } else if (order > 0) {
      ++k;
    } else {
      out[kByName[k].second] = it->second;
      ++it;
      ++k;
    }
  }
  // The last name is not in kByName, so a metadata entry called "link_kinds" is not copied; the
  // value comes from the links alone.
  out[kMetadataFieldCount - 1] = link_kinds(node);
  return out;
}

// The optional parts carry no marker of which they are. A label that is present but empty still
// adds its space, whereas an empty provenance path adds nothing.
std::string search_link_text(const doc_tree::DocTreeLink& link) {
  std::string out = link.kind + " " + link.target;
  auto part = [&](std::string_view s) {
    out += ' ';
    out += s;
  };
  if (link.label) part(*link.label);
  if (link.target_node_id) part(*link.target_node_id);
  if (link.provenance) {
    const doc_tree::DocTreeLinkProvenance& p = *link.provenance;
    part(p.analyzer);
    part(p.confidence);
    if (!p.file_path.empty()) part(p.file_path);
    if (p.detail) part(*p.detail);
  }
  return out;
}

std::string link_kinds(const doc_tree::IndexNode& node) {
  std::vector<std::string_view> kinds;
  kinds.reserve(node.links.size());
  for (const doc_tree::DocTreeLink& l : node.links) kinds.push_back(l.kind);
  // std::unique drops only neighbouring repeats, so the sort must come first: "b", "a", "b"
  // becomes "a b".
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return join_texts(kinds, " ");
}

bool may_give_record(const doc_tree::IndexNode& node) {
  static const std::string kEmpty;
  const std::string& text = node.text ? *node.text : kEmpty;
  // A summary that is present hides the prefix summary even when it is empty. The record builder
  // chooses in the same way.
  const std::string& summary = node.summary ? *node.summary : node.prefix_summary ? *node.prefix_summary : kEmpty;
  const bool has_text = !text::trim(text).empty();
  // Text of whitespace alone counts as none. Without text, a node passes only as a leaf with a
  // summary that is not blank.
  if (!has_text && (text::trim(summary).empty() || !node.nodes.empty())) return false;
  return !is_structural_title(node.title);
}

// Tries the kinds of record in a fixed order: matched entity, residual file chunk, Markdown, then
// corpus node. The fields set before the first test are common to all four. Any new input read
// here must also be added to record_input_key, or a changed record would keep its old key.
std::optional<SearchRecord> record_from_doc_tree_node(const RecordSources& sources, const doc_tree::IndexNode& node) {
  static const std::string kEmpty;
  const std::string& text = node.text ? *node.text : kEmpty;
  const std::string& summary = node.summary ? *node.summary : node.prefix_summary ? *node.prefix_summary : kEmpty;
  const bool has_text = !text::trim(text).empty();
  if (!may_give_record(node)) return std::nullopt;

  SearchRecord r;
  r.breadcrumb = sources.nodes.breadcrumb_titles(node.node_id).value_or(std::vector<std::string>{});
  r.metadata = node_metadata_text(node);
  std::vector<std::string> links;
  links.reserve(node.links.size());
  for (const doc_tree::DocTreeLink& l : node.links) links.push_back(search_link_text(l));
  r.links = join_texts(links, "\n");
  r.metadata_fields = record_metadata_fields(node);
  r.page_node_id = node.node_id;

  // Comes first, so a node of a Markdown file that matches an entity gives an entity record. Its
  // path is then the entity's, not the node's source path.
  if (const std::optional<graph::NodeIndex> n = match_entity(sources.graph, node)) {
    const graph::Entity* e = &sources.graph.entity(*n);
    r.kind = std::string(graph::model::entity_kind_name(e->kind));
    r.id = e->id;
    r.name = std::string(after_last(e->id, "::"));
    r.signature = e->signature.value_or("");
    r.doc = !e->description.empty() ? e->description : summary;
    r.body = text;
    r.context = relation_context(sources.graph, *n);
    r.file_path = e->file_path;
    r.line = std::max<std::uint64_t>(node.line_num.value_or(e->line), 1);
    // The node's own end goes before the entity's, and the end is never before the start: a start
    // of 10 with an entity end of 8 gives 10.
    r.end_line = std::max(node.end_line ? *node.end_line : e->end_line.value_or(e->line), r.line);
    return r;
  }

  const std::uint64_t start = node.line_num.value_or(1);
  // An end before the start is replaced by the start: 12 and 5 give the range "12-12".
  const std::uint64_t end = node.end_line && *node.end_line >= start ? *node.end_line : start;
  const std::string& source = node.source_path ? *node.source_path : kEmpty;
  const std::string range = std::to_string(start) + "-" + std::to_string(end);
  r.line = start;
  r.end_line = end;
  r.file_path = source;

  if (node.source_path && node.title.find(" residual lines ") != std::string::npos && has_text) {
    r.kind = "FileChunk";
    r.id = "file-chunk::" + source + ":" + range;
    r.name = std::string(after_last(source, "/"));
    r.doc = "Source chunk not covered by a graph entity";
    r.body = text;
    return r;
  }
  // A summary alone is enough only for an entity record; from here on a node needs text.
  if (!has_text) return std::nullopt;
  const std::string page_id = source + "#" + node.node_id;
  if (source.size() >= 3 && source.ends_with(".md")) {
    r.kind = "Markdown";
    r.id = page_id;
    // A section of the graph that starts at the same path and line lends the record its id without
    // the "doc-section::" prefix, which record_entity puts back to find the entity. Otherwise the
    // page id stays.
    auto it = sources.markdown_sections.find(std::make_pair(source, start));
    if (it != sources.markdown_sections.end() && it->second.starts_with("doc-section::"))
      r.id = it->second.substr(std::string_view("doc-section::").size());
    r.name = join_texts(r.breadcrumb, " > ");
    r.doc = text;
    return r;
  }
  r.kind = node.kind ? std::string(doc_tree::corpus_kind_id_name(*node.kind)) : "DocTree";
  // Without a source path the title is the whole id, so such nodes with equal titles share one.
  r.id = source.empty() ? node.title : page_id;
  r.name = node.title;
  r.doc = summary;
  r.body = text;
  return r;
}

namespace {

// What an entity gives a record: its own fields, and each relation as its context line is made
// from (the kind, the direction, the other end's id, cut description and path). The edges go in
// the graph's order, which the context does not depend on: a key can only be stricter for it.
void add_entity_inputs(FieldDigest& key, const graph::EntityGraph& graph, graph::NodeIndex node) {
  const graph::Entity& e = graph.entity(node);
  // Kinds go in as enum values, while the record holds their names, so keys can be compared only
  // where the values and their names correspond in the same way.
  key.number(static_cast<std::uint64_t>(e.kind));
  key.text(e.id);
  key.optional_text(e.signature);
  key.text(e.description);
  key.text(e.file_path);
  key.number(e.line);
  key.optional_number(e.end_line);
  // Cuts the description as format_relation_line does, so a change beyond the cut leaves the key
  // as it was. The direction goes first and is 1 or 2, which keeps a relation apart from the
  // closing 0. Every relation is added, including those whose lines the context drops.
  const auto other = [&](graph::RelationKind kind, std::uint64_t direction, const graph::Entity& end) {
    key.number(direction);
    key.number(static_cast<std::uint64_t>(kind));
    key.text(end.id);
    key.text(text::truncate_bytes(end.description, kMaxContextDescriptionBytes));
    key.text(end.file_path);
  };
  for (graph::EdgeIndex edge : graph.outgoing(node)) {
    const auto view = graph.edge(edge);
    other(view.kind, 1, graph.entity(view.target));
  }
  for (graph::EdgeIndex edge : graph.incoming(node)) {
    const auto view = graph.edge(edge);
    other(view.kind, 2, graph.entity(view.source));
  }
  key.number(0);  // the end of the relations
}

}  // namespace

// No hash state means that nothing was flushed, so the buffer holds the whole stream.
hash::Sha256Digest FieldDigest::finish() {
  // Most streams fit the buffer whole: hashed at once, with no hash state kept between.
  if (!sha_) return hash::sha256(std::string_view(buffer_.data(), used_));
  flush();
  return sha_->finish();
}

// Buffered bytes must reach the hash before anything newer, which is why text() calls this before
// it hands over a long text directly.
void FieldDigest::flush() {
  if (used_ == 0) return;
  sha().update(std::string_view(buffer_.data(), used_));
  used_ = 0;
}

hash::Sha256Digest record_input_key(const RecordSources& sources, const doc_tree::IndexNode& node) {
  // The tag is the first field of the stream and keeps node keys apart from those of
  // entity_record_input_key, which starts with "entity".
  FieldDigest key("node");
  key.text(node.title);
  key.text(node.node_id);
  // Shifted by one, so that 0 can mean no kind.
  key.number(node.kind ? static_cast<std::uint64_t>(*node.kind) + 1 : 0);
  key.optional_text(node.source_path);
  key.optional_number(node.line_num);
  key.optional_number(node.end_line);
  key.optional_text(node.summary);
  key.optional_text(node.prefix_summary);
  key.optional_text(node.text);
  // Only whether there are children matters, because may_give_record asks nothing else about them.
  key.number(node.nodes.empty() ? 0 : 1);
  // The count goes before the entries, so that a metadata entry cannot be taken for part of the
  // links that follow.
  key.number(node.metadata.size());
  for (const auto& [name, value] : node.metadata) {
    key.text(name);
    key.text(value);
  }
  key.number(node.links.size());
  for (const doc_tree::DocTreeLink& l : node.links) {
    key.text(l.kind);
    key.text(l.target);
    key.optional_text(l.label);
    key.optional_text(l.target_node_id);
    key.number(l.provenance ? 1 : 0);
    if (l.provenance) {
      key.text(l.provenance->analyzer);
      key.text(l.provenance->confidence);
      key.text(l.provenance->file_path);
      key.optional_text(l.provenance->detail);
    }
  }
  // The breadcrumb is looked up by the node's id, so it is the titles that id resolves to, not
  // necessarily this node's own ancestors.
  std::uint64_t titles = 0;
  const bool found = sources.nodes.for_each_breadcrumb_title_upwards(node.node_id, [&](std::string_view title) {
    key.text(title);
    ++titles;
  });
  // Written after the titles because the walk has to end before their number is known; 0 means
  // that the id resolved to nothing.
  key.number(found ? titles + 1 : 0);
  if (const std::optional<graph::NodeIndex> n = match_entity(sources.graph, node)) {
    key.number(1);
    add_entity_inputs(key, sources.graph, *n);
  } else {
    key.number(2);
    // Uses the same path and line, with the same defaults, as the record builder's lookup, so both
    // see the same section.
    const auto it = sources.markdown_sections.find(
        std::make_pair(node.source_path.value_or(std::string()), node.line_num.value_or(1)));
    key.number(it == sources.markdown_sections.end() ? 0 : 1);
    if (it != sources.markdown_sections.end()) key.text(it->second);
  }
  return key.finish();
}

hash::Sha256Digest entity_record_input_key(const graph::EntityGraph& graph, graph::NodeIndex node) {
  FieldDigest key("entity");
  add_entity_inputs(key, graph, node);
  return key.finish();
}

std::optional<graph::NodeIndex> record_entity(const graph::EntityGraph& graph, const SearchRecord& record) {
  return record_entity(graph, record.kind, record.id);
}

std::optional<graph::NodeIndex> record_entity(const graph::EntityGraph& graph, std::string_view kind,
                                              std::string_view id) {
  // The id as it stands goes first. A Markdown record "guide::intro" that names no entity itself
  // is then looked up as "doc-section::guide::intro".
  if (auto n = graph.node_index(id)) return n;
  if (kind == "Markdown") return graph.node_index("doc-section::" + std::string(id));
  return std::nullopt;
}

std::vector<graph::NodeIndex> unmatched_entities(const graph::EntityGraph& graph, const std::vector<bool>& matched) {
  std::vector<std::string_view> module_paths;
  // Gathers all modules, whether or not they have a record already: a File is left out below even
  // when its module was matched.
  for (graph::NodeIndex n = 0; n < graph.node_count(); ++n)
    if (graph.entity(n).kind == graph::EntityKind::Module) module_paths.push_back(graph.entity(n).file_path);
  std::sort(module_paths.begin(), module_paths.end());
  std::vector<graph::NodeIndex> out;
  for (graph::NodeIndex n = 0; n < graph.node_count(); ++n) {
    // A node beyond the end of `matched` counts as unmatched.
    if (n < matched.size() && matched[n]) continue;
    const graph::Entity& e = graph.entity(n);
    if (e.kind == graph::EntityKind::File &&
        std::binary_search(module_paths.begin(), module_paths.end(), std::string_view(e.file_path)))
      continue;
    out.push_back(n);
  }
  return out;
}

// There is no DocTree node behind this record, so the body, links, metadata, breadcrumb and page
// node id stay empty.
SearchRecord entity_record(const graph::EntityGraph& graph, graph::NodeIndex node) {
  const graph::Entity& e = graph.entity(node);
  SearchRecord r;
  r.kind = std::string(graph::model::entity_kind_name(e.kind));
  r.id = e.id;
  r.name = std::string(after_last(e.id, "::"));
  // An id that ends in "::src/a.rs" was cut to "src/a.rs" above and becomes "a.rs" here.
  if (e.kind == graph::EntityKind::File) r.name = std::string(after_last(r.name, "/"));
  r.signature = e.signature.value_or("");
  r.doc = e.description;
  r.context = relation_context(graph, node);
  r.file_path = e.file_path;
  r.line = std::max<std::uint64_t>(e.line, 1);
  r.end_line = std::max(e.end_line.value_or(e.line), r.line);
  return r;
}

std::vector<SearchRecord> collect_search_records(const graph::EntityGraph& graph,
                                                 const doc_tree::DocTreeDocument& doc) {
  const MarkdownSectionMap sections = markdown_section_ids(graph);
  const DocTreeNodeIndex nodes(doc);
  const RecordSources sources{graph, doc, sections, nodes};
  std::vector<SearchRecord> out;
  std::vector<bool> matched(graph.node_count(), false);
  for (const doc_tree::IndexNode* n : doc.preorder_nodes())
    if (auto r = record_from_doc_tree_node(sources, *n)) {
      // Has to run before the record is moved away. It goes by the finished record rather than by
      // match_entity, so a Markdown record that only took its id from a section marks that section
      // as well. Several nodes may mark the same entity, and each keeps its own record.
      if (auto entity = record_entity(graph, *r)) matched[*entity] = true;
      out.push_back(std::move(*r));
    }
  for (graph::NodeIndex n : unmatched_entities(graph, matched)) out.push_back(entity_record(graph, n));
  return out;
}

}  // namespace vellix::search
