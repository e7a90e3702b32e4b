/*
 * Builds the "Documentation" root of the corpus from two sources: markdown files loaded from the
 * workspace, and the document and section entities that adapters left in the graph for other file
 * types. Markdown arrives as a finished heading tree, so its sections are only annotated with ids,
 * metadata and links. Adapter sections arrive flat and are nested first, by the graph's
 * containment relations or, when those place nothing, by heading levels. Both ways write parent id
 * and depth into the node metadata, and the nesting steps read them back from there, so a parent
 * must be settled before its children. The node counts are added to the caller's stats.
 */
#include "vellix_core/corpus/doc_root.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "vellix_core/analyze/docs.hpp"
#include "vellix_core/corpus/entity_text.hpp"
#include "vellix_core/corpus/walk.hpp"

namespace vellix::doc_tree {

using graph::model::DocumentMetadata;
using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::RelationKind;

namespace {

// Section ids have the form prefix, path, "#", rest. annotate_markdown_sections builds them so,
// and build_documentation_root cuts the path back out of them.
constexpr std::string_view kSectionPrefix = "doc-section::";

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// An unsigned decimal number with an optional leading '+'; none for anything else or overflow.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  // from_chars stops at the first character that is no digit, so the end must be checked too:
  // "+12" gives 12, while "12a" stops at the "a" and gives none.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A key that is absent and a value that does not parse both give none, so callers need only one
// fallback.
std::optional<uint64_t> metadata_number(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::nullopt : parse_unsigned(it->second);
}

// Case-sensitive: "notes.MD" does not count as markdown here.
bool ends_with_md(std::string_view path) { return path.size() >= 3 && path.ends_with(".md"); }

void set_pairs(IndexNode& n, const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [k, v] : pairs) n.metadata.insert_or_assign(k, v);
}

std::pair<uint64_t, uint64_t> entity_lines(const Entity& e) {
  const uint64_t start = std::max<uint64_t>(e.line, 1);
  const uint64_t end = e.end_line && *e.end_line >= start ? *e.end_line : start;
  return {start, end};
}

// The fields an adapter document or section node takes from its entity.
IndexNode adapter_entity_node(std::string title, const Entity& e) {
  const auto [start, end] = entity_lines(e);
  IndexNode n;
  n.title = std::move(title);
  n.kind = DocTreeCorpusKind::Documentation;
  // Without a path the node has no source_path at all, though its "file_path" metadata is still
  // written, empty.
  if (!e.file_path.empty()) n.source_path = e.file_path;
  return std::move(n)
      .with_line_range(start, end)
      .with_summary(e.description)
      .with_metadata("entity_id", e.id)
      .with_metadata("entity_kind", graph::model::entity_kind_name(e.kind))
      .with_metadata("file_path", e.file_path);
}

// Line (none first), then title: the order of every containment sibling list.
void sort_by_line_then_title(std::vector<IndexNode>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const IndexNode& a, const IndexNode& b) {
    if (a.line_num.has_value() != b.line_num.has_value()) return !a.line_num.has_value();
    if (a.line_num != b.line_num) return *a.line_num < *b.line_num;
    return a.title < b.title;
  });
}

// Nests the sections by their containing section. When it gives up, `placed_any` is false and no
// section has been moved out, so the caller can still nest the same vector another way.
std::vector<IndexNode> nest_by_containment(std::vector<IndexNode>& sections, const SectionContainment& containment,
                                           bool& placed_any) {
  // The keyed node of every id: the last section with it.
  std::unordered_map<std::string_view, size_t> keyed;
  // The map keys are views into the metadata strings of `sections`. They hold as long as the
  // vector is not resized and "entity_id" is not rewritten; inherit_parent_section changes other
  // keys only.
  for (size_t i = 0; i < sections.size(); ++i) keyed[sections[i].metadata["entity_id"]] = i;
  std::vector<char> is_key(sections.size(), 0);
  for (const auto& [id, i] : keyed) is_key[i] = 1;

  // Children of every key in section order; the roots are the keys nobody (present) contains.
  std::unordered_map<std::string_view, std::vector<size_t>> children;
  std::vector<size_t> roots;
  bool any_contained = false;
  for (size_t i = 0; i < sections.size(); ++i) {
    // An earlier section whose id comes again later is passed over, so an id is placed at most
    // once.
    if (!is_key[i]) continue;
    const std::string& id = sections[i].metadata["entity_id"];
    auto parent = containment.find(id);
    // A parent that is not among these sections does not count, and its child becomes a root
    // instead of being lost.
    if (parent != containment.end() && keyed.count(parent->second)) {
      children[parent->second].push_back(i);
      any_contained = true;
    } else {
      roots.push_back(i);
    }
  }
  placed_any = false;
  // With no containment in use there is nothing to nest by. With no roots, as when A contains B
  // and B contains A and nothing else is there, no walk could start.
  if (!any_contained || roots.empty()) return {};
  placed_any = true;

  // Breadth first from the roots: every containing section has one parent, so no section is
  // reached twice and no cycle is entered. Parents are visited before their children, so each
  // child inherits from a parent whose own depth is final.
  struct Slot {
    // Position in `sections`; `parent` is a position in `slots` instead.
    size_t index;
    size_t parent;  // slot, or npos for a root
  };
  constexpr size_t npos = static_cast<size_t>(-1);
  std::vector<Slot> slots;
  for (size_t r : roots) slots.push_back({r, npos});
  // `slots` grows while it is walked, so it is indexed afresh each time: a reference to an element
  // could dangle after the push_back below.
  for (size_t s = 0; s < slots.size(); ++s) {
    const std::string& id = sections[slots[s].index].metadata["entity_id"];
    auto it = children.find(id);
    if (it == children.end()) continue;
    for (size_t c : it->second) {
      inherit_parent_section(sections[c], sections[slots[s].index].metadata);
      slots.push_back({c, s});
    }
  }
  // Assembled bottom up: each node takes its finished children, then joins its parent.
  std::vector<std::vector<IndexNode>> kids(slots.size());
  std::vector<IndexNode> top;
  // A child's slot always comes after its parent's, so going backwards finds the child lists of a
  // node complete before the node itself is moved.
  for (size_t s = slots.size(); s-- > 0;) {
    IndexNode node = std::move(sections[slots[s].index]);
    // The backward walk appended the children last to first. Turning them round before the stable
    // sort keeps section order among those equal in line and title.
    std::reverse(kids[s].begin(), kids[s].end());
    sort_by_line_then_title(kids[s]);
    for (IndexNode& k : kids[s]) node.nodes.push_back(std::move(k));
    if (slots[s].parent == npos)
      top.push_back(std::move(node));
    else
      kids[slots[s].parent].push_back(std::move(node));
  }
  std::reverse(top.begin(), top.end());
  sort_by_line_then_title(top);
  return top;
}

// A stack path always leads to a placed node; one that does not is a broken invariant.
IndexNode& follow(std::vector<IndexNode>& top, const std::vector<size_t>& path) {
  std::vector<IndexNode>* list = &top;
  IndexNode* node = nullptr;
  for (size_t i : path) {
    if (i >= list->size()) throw std::logic_error("adapter heading path exists");
    node = &(*list)[i];
    list = &node->nodes;
  }
  if (!node) throw std::logic_error("adapter heading path exists");
  return *node;
}

// Nests sections by heading level, in the order given, which must therefore be document order.
// Levels 1, 3, 2 give a first section at path {0}, the second under it at {0,0}, and the third
// also under the first at {0,1}, because level 2 closes level 3 but not level 1.
std::vector<IndexNode> nest_by_heading_levels(std::vector<IndexNode> sections) {
  struct Entry {
    uint64_t level;
    // Child indexes from `top` down. Pointers would not do, since adding a sibling can reallocate
    // the list that holds the node.
    std::vector<size_t> path;
  };
  // The headings still open, with strictly rising levels from bottom to top: whatever is at the
  // new level or deeper is popped before a push.
  std::vector<Entry> stack;
  std::vector<IndexNode> top;
  for (IndexNode& node : sections) {
    std::optional<uint64_t> level = metadata_number(node.metadata, "doc_heading_level");
    if (level) {
      while (!stack.empty() && stack.back().level >= *level) stack.pop_back();
      std::vector<size_t> path;
      if (stack.empty()) {
        top.push_back(std::move(node));
        path = {top.size() - 1};
      } else {
        path = stack.back().path;
        IndexNode& parent = follow(top, path);
        // Done before the node moves in, so that its own children later read its final depth.
        inherit_parent_section(node, parent.metadata);
        parent.nodes.push_back(std::move(node));
        path.push_back(parent.nodes.size() - 1);
      }
      stack.push_back({*level, std::move(path)});
    } else if (!stack.empty()) {
      // A section without a readable level goes under the innermost open heading but is not
      // pushed, so later sections never nest beneath it.
      IndexNode& parent = follow(top, stack.back().path);
      inherit_parent_section(node, parent.metadata);
      parent.nodes.push_back(std::move(node));
    } else {
      top.push_back(std::move(node));
    }
  }
  return top;
}

// Takes the section tree out of `file`, which is left without it. The document itself is depth 0
// and its top sections are depth 1; these get no parent section id, as the document is not a
// section.
IndexNode markdown_document_node(analyze::docs::DocumentationFile& file, const EntityLinkMap& links,
                                 DocTreeStats& stats) {
  std::vector<IndexNode> tree = std::move(file.document.structure);
  annotate_markdown_sections(tree, file.path, links, std::nullopt, 1);
  const std::string id = "doc::" + file.path;
  const DocumentMetadata meta =
      graph::model::build_document_metadata(id, file.path, file.name, 0, 1, file.line_count, file.text);
  // One for the document node, the rest for its sections.
  stats.doc_nodes += 1 + count_nodes(tree);
  IndexNode n;
  n.title = file.path;
  n.kind = DocTreeCorpusKind::Documentation;
  n.source_path = file.path;
  return std::move(n)
      .with_line_range(1, file.line_count)
      .with_summary(file.name)
      .with_metadata("entity_id", id)
      .with_metadata("entity_kind", "DesignDoc")
      .with_metadata("file_path", file.path)
      .with_metadata("chunk_role", "markdown_document")
      .with_metadata_pairs(document_metadata_pairs(meta))
      .with_links(links_for_key(links, id))
      .with_nodes(std::move(tree));
}

}  // namespace

// The first five pairs are always present. False flags, zero counts and empty lists are left out,
// so a missing key means "none" to whoever reads the metadata.
std::vector<std::pair<std::string, std::string>> document_metadata_pairs(const DocumentMetadata& m) {
  std::vector<std::pair<std::string, std::string>> out{
      {"doc_source_kind", m.source_kind},           {"doc_title", m.title},
      {"doc_depth", std::to_string(m.depth)},       {"doc_start_line", std::to_string(m.start_line)},
      {"doc_end_line", std::to_string(m.end_line)},
  };
  if (m.heading_level) out.emplace_back("doc_heading_level", std::to_string(*m.heading_level));
  if (m.has_table) out.emplace_back("doc_has_table", "true");
  if (m.has_list) out.emplace_back("doc_has_list", "true");
  if (m.has_code) out.emplace_back("doc_has_code", "true");
  if (!m.code_languages.empty()) out.emplace_back("doc_code_languages", join(m.code_languages));
  if (m.table_count != 0) out.emplace_back("doc_table_count", std::to_string(m.table_count));
  if (m.list_count != 0) out.emplace_back("doc_list_count", std::to_string(m.list_count));
  if (m.link_count != 0) out.emplace_back("doc_link_count", std::to_string(m.link_count));
  if (!m.references.empty()) out.emplace_back("doc_references", join(m.references));
  return out;
}

// Gives each section its id and metadata, parents before children. The node ids must be set
// already, as the section id is made from them: node "7" of "docs/a.md" becomes
// "doc-section::docs/a.md#7", which is also the key its links are looked up by.
void annotate_markdown_sections(std::vector<IndexNode>& sections, std::string_view path, const EntityLinkMap& links,
                                std::optional<std::string_view> parent_section_id, uint64_t depth) {
  for (IndexNode& n : sections) {
    const std::string id = std::string(kSectionPrefix) + std::string(path) + "#" + n.node_id;
    n.metadata.insert_or_assign("entity_id", id);
    n.metadata.insert_or_assign("entity_kind", "DocSection");
    n.metadata.insert_or_assign("doc_section_id", id);
    n.metadata.insert_or_assign("file_path", std::string(path));
    n.metadata.insert_or_assign("chunk_role", "markdown_section");
    n.metadata.insert_or_assign("doc_heading_title", n.title);
    n.metadata.insert_or_assign("doc_depth", std::to_string(depth));
    const uint64_t start = n.line_num.value_or(1);
    // A missing end, or one before the start, collapses to the start line.
    const uint64_t end = n.end_line ? std::max(*n.end_line, start) : start;
    // The fullest text at hand describes the section: its own text, else the summary, else the
    // prefix summary.
    const std::string_view text = n.text             ? std::string_view(*n.text)
                                  : n.summary        ? std::string_view(*n.summary)
                                  : n.prefix_summary ? std::string_view(*n.prefix_summary)
                                                     : std::string_view();
    set_pairs(
        n, document_metadata_pairs(graph::model::build_document_metadata(id, path, n.title, depth, start, end, text)));
    if (parent_section_id) n.metadata.insert_or_assign("doc_parent_section_id", std::string(*parent_section_id));
    std::vector<DocTreeLink> own = links_for_key(links, id);
    if (!own.empty()) {
      // Links already on the node are kept, and the joined list goes through finish_link_list as a
      // whole.
      for (DocTreeLink& l : own) n.links.push_back(std::move(l));
      n.links = finish_link_list(std::move(n.links));
    }
    // Heading trees nest at most six levels deep, so recursion stays shallow.
    annotate_markdown_sections(n.nodes, path, links, std::string_view(id), depth + 1);
  }
}

// Makes a flat section node at depth 1 with no parent. inherit_parent_section corrects both if the
// section is nested afterwards.
IndexNode adapter_section_node(const Entity& e, const EntityLinkMap& links) {
  IndexNode n = adapter_entity_node(entity_summary_line(e), e)
                    .with_metadata("doc_section_id", e.id)
                    .with_metadata("chunk_role", "document_section")
                    .with_metadata("doc_depth", "1");
  if (auto meta = graph::model::derive_document_metadata(e))
    n = std::move(n).with_metadata_pairs(document_metadata_pairs(*meta));
  n = std::move(n).with_links(links_for_key(links, e.id));
  // The level written here is what nest_by_heading_levels reads back; without one the section
  // cannot open a level of its own.
  if (auto heading = infer_heading(e))
    n = std::move(n)
            .with_metadata("doc_heading_level", std::to_string(heading->first))
            .with_metadata("doc_heading_title", heading->second);
  // An empty signature counts as none, so the description takes its place; with both empty the
  // node has no text.
  if (e.signature && !e.signature->empty())
    n.text = *e.signature;
  else if (!e.description.empty())
    n.text = e.description;
  return n;
}

// Overwrites the child's depth and, when the parent has an entity id, its parent section id. It
// reads the parent's depth as stored now, so nested sections must be handled from the top down.
void inherit_parent_section(IndexNode& child, const std::map<std::string, std::string>& parent) {
  if (auto it = parent.find("entity_id"); it != parent.end())
    child.metadata.insert_or_assign("doc_parent_section_id", it->second);
  std::optional<uint64_t> depth = metadata_number(parent, "doc_depth");
  // A parent without a readable depth is taken as depth 1, which puts the child at 2; a parent at
  // "3" gives "4". The largest value stays as it is instead of wrapping to 0.
  const uint64_t d = !depth ? 2 : *depth == UINT64_MAX ? UINT64_MAX : *depth + 1;
  child.metadata.insert_or_assign("doc_depth", std::to_string(d));
}

// One method serves the whole document: as soon as containment places a single section, heading
// levels are not used, and sections without a container stay at the top.
std::vector<IndexNode> nest_adapter_sections(std::vector<IndexNode> sections, const SectionContainment& containment) {
  bool placed = false;
  std::vector<IndexNode> tree = nest_by_containment(sections, containment, placed);
  if (placed) return tree;
  return nest_by_heading_levels(std::move(sections));
}

IndexNode build_documentation_root(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                   const EntityLinkMap& links, DocTreeStats& stats,
                                   const workspace_ignore::WorkspaceIgnore* ignore) {
  std::vector<IndexNode> children;
  MarkdownTreeOptions options;
  options.min_section_chars = std::nullopt;
  options.summary_max_chars = 220;
  // Keeps the section text in the tree, which annotate_markdown_sections prefers when it derives
  // the metadata.
  options.include_text = true;
  for (analyze::docs::DocumentationFile& file :
       ignore ? analyze::docs::load_documentation_files(root.string(), options, *ignore)
              : analyze::docs::load_documentation_files(root.string(), options))
    children.push_back(markdown_document_node(file, links, stats));

  // Maps a contained section to its container. A later relation for the same section replaces the
  // earlier one, which gives the single parent that nest_by_containment relies on.
  SectionContainment containment;
  for (graph::EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    const auto edge = graph.edge(e);
    if (edge.kind != RelationKind::DocumentContains) continue;
    const Entity& source = graph.entity(edge.source);
    const Entity& target = graph.entity(edge.target);
    if (source.kind == EntityKind::DocSection && target.kind == EntityKind::DocSection)
      containment.insert_or_assign(target.id, source.id);
  }

  // Adapter sections by the path inside their id. The keys are views into the graph's entity ids,
  // and the graph is not changed here.
  std::unordered_map<std::string_view, std::vector<const Entity*>> groups;
  for (graph::NodeIndex i = 0; i < graph.node_count(); ++i) {
    const Entity& e = graph.entity(i);
    // Markdown sections are skipped because the files loaded above supply them already; taking
    // them from the graph too would list them twice.
    if (e.kind != EntityKind::DocSection || ends_with_md(e.file_path) || !e.id.starts_with(kSectionPrefix)) continue;
    const std::string_view rest = std::string_view(e.id).substr(kSectionPrefix.size());
    // The path ends at the first "#", so "doc-section::a.rst#x#y" belongs to "a.rst".
    const size_t hash = rest.find('#');
    if (hash == std::string_view::npos) continue;
    groups[rest.substr(0, hash)].push_back(&e);
  }

  std::vector<IndexNode> adapter_docs;
  for (graph::NodeIndex i = 0; i < graph.node_count(); ++i) {
    const Entity& d = graph.entity(i);
    if (d.kind != EntityKind::DesignDoc || ends_with_md(d.file_path)) continue;
    std::vector<const Entity*> members;
    if (auto it = groups.find(d.file_path); it != groups.end()) {
      members = std::move(it->second);
      // The group is used up: a second document entity with the same path gets no sections, so
      // none appears twice.
      groups.erase(it);
    }
    // Line order is what nesting by heading levels needs; the id settles sections on the same
    // line, whatever order the graph holds them in.
    std::stable_sort(members.begin(), members.end(), [](const Entity* a, const Entity* b) {
      if (a->line != b->line) return a->line < b->line;
      return a->id < b->id;
    });
    std::vector<IndexNode> sections;
    sections.reserve(members.size());
    for (const Entity* s : members) sections.push_back(adapter_section_node(*s, links));
    std::vector<IndexNode> nested = nest_adapter_sections(std::move(sections), containment);
    // Counted here because `nested` is moved into the document node below.
    stats.doc_nodes += 1 + count_nodes(nested);

    IndexNode n = adapter_entity_node(d.file_path, d).with_metadata("chunk_role", "document");
    if (auto meta = graph::model::derive_document_metadata(d))
      n = std::move(n).with_metadata_pairs(document_metadata_pairs(*meta));
    adapter_docs.push_back(std::move(n).with_links(links_for_key(links, d.id)).with_nodes(std::move(nested)));
  }
  // The title of an adapter document is its file path, so the order does not depend on the
  // graph's, except among equal paths. These documents follow the markdown ones.
  std::stable_sort(adapter_docs.begin(), adapter_docs.end(),
                   [](const IndexNode& a, const IndexNode& b) { return a.title < b.title; });
  for (IndexNode& n : adapter_docs) children.push_back(std::move(n));

  IndexNode node;
  node.title = "Documentation";
  node.kind = DocTreeCorpusKind::Documentation;
  return std::move(node)
      .with_summary("root README, docs/design markdown, and adapter-extracted documents")
      .with_metadata("schema_version", "4")
      .with_metadata("chunk_role", "documentation_root")
      .with_nodes(std::move(children));
}

}  // namespace vellix::doc_tree
