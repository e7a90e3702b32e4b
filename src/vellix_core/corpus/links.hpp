// doc_tree (core side): the typed links of the corpus. The vocabulary of link kinds that a graph
// relation gives at its two ends, the conversion of a relation's provenance, the two maps through
// which the corpus assembly hands links to the root builders (by entity id, and by file with a
// line range), and the finishing of a link list: ordered, without repeats, at most 24 links.
// Also the pretty JSON text of the corpus counts (DocTreeStats, vellix_core/store/doc_tree_cache.hpp).
// Everything here is in memory and fails on no input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"

namespace vellix::doc_tree {

// The most links one key keeps once its list is finished.
inline constexpr size_t kMaxLinksPerKey = 24;

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One link of a graph relation as the graph holds it, no text copied: what the link made of it
// holds (DocTreeLink::make(kind, target) with its edge's provenance), field by field. A default
// provenance's detail is "{from} --{relation}--> {to}", kept as its three parts.
struct RelationLinkView {
  std::string_view kind;
  std::string_view target;
  std::string_view analyzer;
  std::string_view file_path;
  uint64_t line = 0;
  std::string_view confidence;
  bool has_detail = false;
  std::string_view detail;  // when not composed
  bool composed = false;
  std::string_view from, relation, to;
  DocTreeLink link() const;
};

// Orders, frees of repeats and cuts one key's relation links as finish_link_list orders, frees
// and cuts the links themselves (the kind's rank, kind and target, earlier first), given as their
// positions (2 x edge + end, the end 1 for a link stored at the target) in ascending order: the
// positions kept go to the front, in finished order. Room is kept from one key to the next.
class RelationListFinisher {
 public:
  explicit RelationListFinisher(const graph::EntityGraph& graph);
  // The number of positions kept.
  size_t finish(std::span<uint64_t> positions);

 private:
  struct Candidate {
    uint8_t rank;
    std::string_view kind;
    std::string_view target;
    uint64_t position;
  };
  const graph::EntityGraph& graph_;
  std::array<uint8_t, 2 * graph::model::kRelationKindCount> end_rank_{};
  std::vector<Candidate> candidates_;
  std::vector<const Candidate*> kept_;
};

// The positions of the links `node` has at the ends of its edges before its list is finished,
// ascending: every end at the node of an edge whose kind gives links and whose two entities have
// ids. `out` is replaced.
void relation_end_positions(const graph::EntityGraph& graph, graph::NodeIndex node, std::vector<uint64_t>& out);

// Entity id (or feature id, path, "crate::{name}") -> its links. Lists are appended key by key
// (add_link); the finished relation links of a whole graph are held as the edges they come from,
// each entity's in its finished order, and a list is made only when asked for: most of a large
// corpus's file nodes are taken from the previous build and never ask. When few keys are to ask
// at all, the relation links are not worked out ahead but finished key by key as asked
// (relation_links_on_demand), to the same lists. A key with a list of its own has that list alone.
class EntityLinkMap {
 public:
  using Lists = std::unordered_map<std::string, std::vector<DocTreeLink>, TextHash, std::equal_to<>>;

  void append(std::string_view key, DocTreeLink link);
  Lists::const_iterator begin() const { return lists_.begin(); }
  Lists::const_iterator end() const { return lists_.end(); }

  // The relation links of `graph` (which must outlive this map): the positions (2 x edge + end,
  // the end 1 for the link stored at the target) of the links each node index keeps, in finished
  // order, back to back: node i's are positions[offsets[i]] up to positions[offsets[i + 1]].
  // `offsets` has one entry more than there are nodes (or none at all).
  void hold_relation_links(const graph::EntityGraph& graph, std::vector<uint64_t> positions,
                           std::vector<size_t> offsets);
  // The relation links of `graph` (which must outlive this map), each key's list finished from
  // its node's edges when it is asked for. Asking is safe from several threads at once.
  void relation_links_on_demand(const graph::EntityGraph& graph);
  // The graph whose relation links are held, or null.
  const graph::EntityGraph* relation_graph() const { return graph_; }
  // Whether the key has a list of its own (append), which stands in place of its relation links.
  bool has_own_list(std::string_view key) const { return lists_.find(key) != lists_.end(); }
  // The relation link at `position` (2 x edge + end) of the graph held, as a view.
  RelationLinkView relation_view(uint64_t position) const;

  // The key's links as a list of their own, or made from the relations held.
  std::vector<DocTreeLink> links(std::string_view key) const;
  // Each of the key's links, as a list (`own`) or as a relation link (`relation`), in order.
  template <class Own, class Relation>
  void visit(std::string_view key, Own&& own, Relation&& relation) const {
    if (auto it = lists_.find(key); it != lists_.end()) {
      for (const DocTreeLink& l : it->second) own(l);
      return;
    }
    std::vector<uint64_t> positions;
    for (const uint64_t position : relation_positions(key, positions)) relation(relation_view(position));
  }
  // The number of links the key has.
  size_t count(std::string_view key) const;
  // Frees every list, those of a large map side by side on the work pool.
  void clear();

 private:
  // The key's finished positions: held ones, or made in `room` when made on demand.
  std::span<const uint64_t> relation_positions(std::string_view key, std::vector<uint64_t>& room) const;

  Lists lists_;
  const graph::EntityGraph* graph_ = nullptr;
  bool on_demand_ = false;
  std::vector<uint64_t> positions_;
  std::vector<size_t> offsets_;
};

// A "feature" link that applies to the lines start..end (1-based, inclusive) of one file.
struct FileFeatureLink {
  DocTreeLink link;
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  friend bool operator==(const FileFeatureLink&, const FileFeatureLink&) = default;
};
// Workspace-relative file path ("/" separators) -> its feature links with their lines.
using FileFeatureLinkMap = std::unordered_map<std::string, std::vector<FileFeatureLink>, TextHash, std::equal_to<>>;

// The link kinds of one relation kind: stored under the source (pointing at the target) and under
// the target (pointing at the source).
struct RelationLinkKinds {
  std::string_view forward;
  std::string_view backward;
};
// None for the relations that give no links (FileDefines, ModuleContains, EnumContains,
// DocumentContains).
std::optional<RelationLinkKinds> relation_link_kinds(graph::model::RelationKind kind);

// The relation's provenance as a link provenance; the fallback flag is not carried.
DocTreeLinkProvenance link_provenance(const graph::model::RelationProvenance& p);

// Appends the link (kind, target, converted provenance) to the key's list; an empty key, kind or
// target adds nothing. Repeats stay until the list is finished.
void add_link(EntityLinkMap& map, std::string_view key, std::string_view kind, std::string_view target,
              const std::optional<graph::model::RelationProvenance>& provenance);
// Appends (link, start, end) to the path's list; an empty path or link target adds nothing.
void add_file_link(FileFeatureLinkMap& map, std::string_view path, uint64_t start_line, uint64_t end_line,
                   DocTreeLink link);

// 0 ("tests", "tested_by") … 9 ("depends_on_crate", "dependent_crate"); 10 for any other kind.
// No kind has rank 7. Lower ranks survive the cap first.
uint8_t link_kind_rank(std::string_view kind);

// Sorted (stably) by rank, kind, target and label (absent first); a link equal to its predecessor
// in kind, target and label is dropped (the first stays, with its provenance); the first 24 kept;
// then sorted again by kind, target and label alone.
std::vector<DocTreeLink> finish_link_list(std::vector<DocTreeLink> links);

// A copy of the key's list, or an empty list.
std::vector<DocTreeLink> links_for_key(const EntityLinkMap& map, std::string_view key);

// The pretty JSON text of the corpus counts, all three keys always written.
std::string doc_tree_stats_to_json_string(const DocTreeStats& stats);

}  // namespace vellix::doc_tree
