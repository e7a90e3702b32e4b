/*
 * Turns graph edges into typed links and cuts each key's links to a short ordered list. One end of
 * an edge travels as a single integer, its position: relation_end_positions collects a node's
 * positions, RelationListFinisher orders and cuts them, and EntityLinkMap decodes what is left
 * into views or links when asked. The map holds the graph by pointer, and until one is set by
 * hold_relation_links or relation_links_on_demand a key has only its appended list.
 * finish_link_list applies the same ordering to links already made, so its rules and the
 * finisher's must change together.
 */
#include "vellix_core/corpus/links.hpp"

#include <algorithm>

#include "base/json/write.hpp"
#include "base/os/work_pool.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::doc_tree {

using graph::model::RelationKind;

// Different relation kinds can share a link kind: Calls and CallsEndpoint both give "called_by" at
// the target. Two edges of different kinds between the same entities can therefore become repeats
// of one link, which finishing reduces to one.
std::optional<RelationLinkKinds> relation_link_kinds(RelationKind kind) {
  switch (kind) {
    case RelationKind::CrateDependsOn: return RelationLinkKinds{"depends_on_crate", "dependent_crate"};
    case RelationKind::FileDefines:
    case RelationKind::ModuleContains:
    case RelationKind::EnumContains:
    case RelationKind::DocumentContains: return std::nullopt;
    case RelationKind::Implements: return RelationLinkKinds{"implements", "implemented_by"};
    case RelationKind::Uses: return RelationLinkKinds{"uses", "used_by"};
    case RelationKind::Calls: return RelationLinkKinds{"calls", "called_by"};
    case RelationKind::Tests: return RelationLinkKinds{"tests", "tested_by"};
    case RelationKind::EndpointHandler: return RelationLinkKinds{"handles_endpoint", "handled_by"};
    case RelationKind::CallsEndpoint: return RelationLinkKinds{"calls_endpoint", "called_by"};
    case RelationKind::Configures: return RelationLinkKinds{"configures", "configured_by"};
    case RelationKind::DocumentDescribes: return RelationLinkKinds{"describes", "documented_by"};
    case RelationKind::ImplementsClause: return RelationLinkKinds{"implements_clause", "implemented_by_clause"};
    case RelationKind::DocumentsClause: return RelationLinkKinds{"documents_clause", "documented_by_clause"};
    case RelationKind::HandlesClause: return RelationLinkKinds{"handles_clause", "handled_by_clause"};
    case RelationKind::FeatureImplementedBy: return RelationLinkKinds{"implemented_by", "implements_feature"};
    case RelationKind::FeatureTaggedBy: return RelationLinkKinds{"linked_entity", "feature"};
    case RelationKind::DispatchesTo: return RelationLinkKinds{"dispatches_to", "dispatched_by"};
    case RelationKind::FieldDependsOn: return RelationLinkKinds{"depends_on_field", "field_used_by"};
    case RelationKind::DocumentReferencesDocument:
      return RelationLinkKinds{"references_document", "referenced_by_document"};
    case RelationKind::DocumentDescribesCode: return RelationLinkKinds{"describes_code", "documented_by"};
    case RelationKind::DocumentDescribesFeature: return RelationLinkKinds{"describes_feature", "documented_by"};
    case RelationKind::DocumentReferencesAdr: return RelationLinkKinds{"references_adr", "referenced_by_doc"};
    case RelationKind::DocumentCitesContract: return RelationLinkKinds{"cites_contract", "cited_by"};
    case RelationKind::DocumentContainsExample: return RelationLinkKinds{"contains_example", "example_in"};
  }
  // Reached only by a value that matches no case; without a default label a compiler can point out
  // a kind added to the enum but not here.
  return std::nullopt;
}

DocTreeLinkProvenance link_provenance(const graph::model::RelationProvenance& p) {
  return DocTreeLinkProvenance{p.analyzer, p.file_path, p.line, p.confidence, p.detail};
}

// Copies every view into strings of the link's own, so the link no longer depends on the graph's
// text.
DocTreeLink RelationLinkView::link() const {
  DocTreeLink made = DocTreeLink::make(kind, target);
  DocTreeLinkProvenance& p = made.provenance.emplace();
  p.analyzer = std::string(analyzer);
  p.file_path = std::string(file_path);
  p.line = line;
  p.confidence = std::string(confidence);
  // Tested before has_detail because relation_view sets both flags for a composed detail and
  // leaves `detail` empty; the other order would give an empty text.
  if (composed) {
    std::string& d = p.detail.emplace();
    // The 7 covers the fixed text: 3 characters before the relation and 4 after it.
    d.reserve(from.size() + relation.size() + to.size() + 7);
    d.append(from).append(" --").append(relation).append("--> ").append(to);
  } else if (has_detail) {
    p.detail = std::string(detail);
  }
  return made;
}

// Looks up by view first, so a key string is built only for a key's first link.
void EntityLinkMap::append(std::string_view key, DocTreeLink link) {
  auto it = lists_.find(key);
  if (it == lists_.end()) it = lists_.emplace(std::string(key), std::vector<DocTreeLink>{}).first;
  it->second.push_back(std::move(link));
}

// Works out the rank of both ends of every link-giving kind once, so that finish needs no rank
// lookup per candidate. A kind with value 3 uses slots 6 (source end) and 7 (target end); kinds
// without links keep 0.
RelationListFinisher::RelationListFinisher(const graph::EntityGraph& graph) : graph_(graph) {
  for (RelationKind kind : graph::model::all_relation_kinds())
    if (const auto kinds = relation_link_kinds(kind)) {
      end_rank_[2 * static_cast<size_t>(kind)] = link_kind_rank(kinds->forward);
      end_rank_[2 * static_cast<size_t>(kind) + 1] = link_kind_rank(kinds->backward);
    }
}

// Each position must come from an edge whose kind gives links, as relation_end_positions ensures,
// because `kinds` is dereferenced without a test. The span is overwritten in place.
size_t RelationListFinisher::finish(std::span<uint64_t> positions) {
  candidates_.clear();
  candidates_.reserve(positions.size());
  for (const uint64_t position : positions) {
    const auto edge = graph_.edge(static_cast<graph::EdgeIndex>(position >> 1));
    const bool at_target = (position & 1) != 0;
    const auto kinds = relation_link_kinds(edge.kind);
    candidates_.push_back({end_rank_[2 * static_cast<size_t>(edge.kind) + (at_target ? 1 : 0)],
                           at_target ? kinds->backward : kinds->forward,
                           graph_.entity(at_target ? edge.source : edge.target).id, position});
  }
  // The position as last key makes the order total, so among equal links the earliest edge comes
  // first although std::sort is not stable.
  std::sort(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (int c = a.kind.compare(b.kind)) return c < 0;
    if (int c = a.target.compare(b.target)) return c < 0;
    return a.position < b.position;
  });
  // kept_ points into candidates_, which must not grow or be reordered from here until the
  // positions are written back.
  kept_.clear();
  for (const Candidate& c : candidates_) {
    // Comparing with the last one kept is enough, since equal kinds have equal ranks and so
    // repeats are neighbours. Repeats do not use up the cap: 30 candidates with 26 distinct links
    // still give 24.
    if (!kept_.empty() && kept_.back()->kind == c.kind && kept_.back()->target == c.target) continue;
    if (kept_.size() == kMaxLinksPerKey) break;
    kept_.push_back(&c);
  }
  // Rank only decides which links survive; the final order is by kind and target. No two kept
  // links are equal in both, so no further tie-break is needed.
  std::sort(kept_.begin(), kept_.end(), [](const Candidate* a, const Candidate* b) {
    if (int c = a->kind.compare(b->kind)) return c < 0;
    return a->target < b->target;
  });
  // Entries past the returned count keep stale values: with 30 positions in and 24 kept, the last
  // 6 mean nothing and the caller must cut them off.
  for (size_t i = 0; i < kept_.size(); ++i) positions[i] = kept_[i]->position;
  return kept_.size();
}

// Edge 5 gives position 10 at its source and 11 at its target. An edge from a node to itself gives
// both.
void relation_end_positions(const graph::EntityGraph& graph, graph::NodeIndex node, std::vector<uint64_t>& out) {
  out.clear();
  auto gives_link = [&graph](graph::EdgeIndex e) {
    const auto edge = graph.edge(e);
    return relation_link_kinds(edge.kind) && !graph.entity(edge.source).id.empty() &&
           !graph.entity(edge.target).id.empty();
  };
  for (const graph::EdgeIndex e : graph.outgoing(node))
    if (gives_link(e)) out.push_back(2 * uint64_t{e});
  for (const graph::EdgeIndex e : graph.incoming(node))
    if (gives_link(e)) out.push_back(2 * uint64_t{e} + 1);
  // Merges the outgoing and incoming ends into edge order, on which "earlier first" among repeats
  // rests.
  std::sort(out.begin(), out.end());
}

void EntityLinkMap::hold_relation_links(const graph::EntityGraph& graph, std::vector<uint64_t> positions,
                                        std::vector<size_t> offsets) {
  graph_ = &graph;
  on_demand_ = false;
  positions_ = std::move(positions);
  offsets_ = std::move(offsets);
}

// Swapping with empty vectors gives back the memory of positions held before, which clear() would
// keep as capacity. Appended lists stay.
void EntityLinkMap::relation_links_on_demand(const graph::EntityGraph& graph) {
  graph_ = &graph;
  on_demand_ = true;
  std::vector<uint64_t>().swap(positions_);
  std::vector<size_t>().swap(offsets_);
}

// The result may point into `room`, so the caller must keep that vector alive and unchanged while
// reading the span. An unknown key gives an empty span.
std::span<const uint64_t> EntityLinkMap::relation_positions(std::string_view key, std::vector<uint64_t>& room) const {
  if (!graph_ || key.empty()) return {};
  const std::optional<graph::NodeIndex> node = graph_->node_index(key);
  if (!node) return {};
  if (on_demand_) {
    relation_end_positions(*graph_, *node, room);
    // A finisher made for each call shares no scratch space, which is what lets several threads
    // ask at once; the work is repeated each time a key is asked for.
    room.resize(RelationListFinisher(*graph_).finish(room));
    return room;
  }
  // Also covers an empty `offsets_`. With 3 nodes there are 4 offsets, and node 2 reads entries 2
  // and 3.
  if (size_t{*node} + 1 >= offsets_.size()) return {};
  return std::span<const uint64_t>(positions_).subspan(offsets_[*node], offsets_[*node + 1] - offsets_[*node]);
}

// Needs a graph to be set and a position of a link-giving edge; neither is checked. Position 11 is
// edge 5 seen from its target, so the link takes the backward kind and points at the source.
RelationLinkView EntityLinkMap::relation_view(uint64_t position) const {
  const graph::EdgeIndex e = static_cast<graph::EdgeIndex>(position >> 1);
  const bool at_target = (position & 1) != 0;
  const auto edge = graph_->edge(e);
  const auto kinds = relation_link_kinds(edge.kind);
  const std::string_view from = graph_->entity(edge.source).id;
  const std::string_view to = graph_->entity(edge.target).id;
  RelationLinkView view;
  view.kind = at_target ? kinds->backward : kinds->forward;
  view.target = at_target ? from : to;
  const graph::EntityGraph::ProvenanceView p = graph_->edge_provenance_view(e);
  const graph::model::RelationProvenance* whole = nullptr;
  if (p.held == graph::EntityGraph::ProvenanceView::Held::Legacy) {
    // Static because the view returned refers to its strings after this call ends.
    static const graph::model::RelationProvenance kLegacy = graph::model::legacy_provenance();
    whole = &kLegacy;
  } else if (p.held == graph::EntityGraph::ProvenanceView::Held::Kept) {
    whole = p.kept;
  }
  if (whole) {
    view.analyzer = whole->analyzer;
    view.file_path = whole->file_path;
    view.line = whole->line;
    view.confidence = whole->confidence;
    view.has_detail = whole->detail.has_value();
    if (whole->detail) view.detail = *whole->detail;
  } else {
    // Here the detail is not stored as text but kept in parts. `from` and `to` follow the edge's
    // direction even at the target end, where the link itself points back.
    view.analyzer = p.analyzer;
    view.file_path = p.file_path;
    view.line = p.line;
    view.confidence = p.confidence;
    view.has_detail = true;
    view.composed = true;
    view.from = from;
    view.relation = graph::model::relation_kind_name(edge.kind);
    view.to = to;
  }
  return view;
}

// An appended list is returned as it stands, without ordering or cutting; relation links come
// already finished.
std::vector<DocTreeLink> EntityLinkMap::links(std::string_view key) const {
  if (auto it = lists_.find(key); it != lists_.end()) return it->second;
  std::vector<uint64_t> room;
  const std::span<const uint64_t> positions = relation_positions(key, room);
  std::vector<DocTreeLink> made;
  made.reserve(positions.size());
  for (const uint64_t position : positions) made.push_back(relation_view(position).link());
  return made;
}

// Makes no links, but on demand it still finishes the key's positions, so it costs more than a
// lookup.
size_t EntityLinkMap::count(std::string_view key) const {
  if (auto it = lists_.find(key); it != lists_.end()) return it->second.size();
  std::vector<uint64_t> room;
  return relation_positions(key, room).size();
}

void EntityLinkMap::clear() {
  os::free_map_values_on_pool(lists_);
  std::vector<uint64_t>().swap(positions_);
  std::vector<size_t>().swap(offsets_);
  // With no graph set, relation_positions returns nothing, so a cleared map can still be asked.
  graph_ = nullptr;
  on_demand_ = false;
}

// The order of calls matters: of links equal in kind, target and label, finish_link_list keeps the
// one added first, with its provenance.
void add_link(EntityLinkMap& map, std::string_view key, std::string_view kind, std::string_view target,
              const std::optional<graph::model::RelationProvenance>& provenance) {
  if (key.empty() || kind.empty() || target.empty()) return;
  DocTreeLink link = DocTreeLink::make(kind, target);
  if (provenance) link = std::move(link).with_provenance(link_provenance(*provenance));
  map.append(key, std::move(link));
}

void add_file_link(FileFeatureLinkMap& map, std::string_view path, uint64_t start_line, uint64_t end_line,
                   DocTreeLink link) {
  if (path.empty() || link.target.empty()) return;
  auto it = map.find(path);
  if (it == map.end()) it = map.emplace(std::string(path), std::vector<FileFeatureLink>{}).first;
  it->second.push_back(FileFeatureLink{std::move(link), start_line, end_line});
}

// The rank table is the graph model's, which the link sort of every corpus shares.
uint8_t link_kind_rank(std::string_view kind) { return static_cast<uint8_t>(graph::link_relation_rank(kind)); }

namespace {

// Kind, target, label (absent first): -1, 0 or 1.
int compare_identity(const DocTreeLink& a, const DocTreeLink& b) {
  // Only the sign of the result counts. Provenance is left out, so links that differ in nothing
  // else are repeats.
  if (int c = a.kind.compare(b.kind)) return c;
  if (int c = a.target.compare(b.target)) return c;
  if (a.label.has_value() != b.label.has_value()) return a.label.has_value() ? 1 : -1;
  if (a.label) return a.label->compare(*b.label);
  return 0;
}

}  // namespace

// Stability in the first sort keeps repeats in their incoming order, so the first one given is
// kept.
std::vector<DocTreeLink> finish_link_list(std::vector<DocTreeLink> links) {
  std::stable_sort(links.begin(), links.end(), [](const DocTreeLink& a, const DocTreeLink& b) {
    uint8_t ra = link_kind_rank(a.kind);
    uint8_t rb = link_kind_rank(b.kind);
    if (ra != rb) return ra < rb;
    return compare_identity(a, b) < 0;
  });
  std::vector<DocTreeLink> kept;
  kept.reserve(std::min(links.size(), kMaxLinksPerKey));
  for (DocTreeLink& l : links) {
    // Equal identities sort next to each other (the rank follows from the kind).
    if (!kept.empty() && compare_identity(kept.back(), l) == 0) continue;
    // Stands after the repeat test and cuts by rank: of 20 "tests" links and 10 "depends_on_crate"
    // links, all distinct, the 20 and the first 4 of the others stay.
    if (kept.size() == kMaxLinksPerKey) break;
    kept.push_back(std::move(l));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const DocTreeLink& a, const DocTreeLink& b) { return compare_identity(a, b) < 0; });
  return kept;
}

std::vector<DocTreeLink> links_for_key(const EntityLinkMap& map, std::string_view key) { return map.links(key); }

std::string doc_tree_stats_to_json_string(const DocTreeStats& stats) {
  return json::to_pretty(doc_tree_stats_to_json_value(stats));
}

}  // namespace vellix::doc_tree
