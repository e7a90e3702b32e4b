// graph: the in-memory entity graph of one workspace.
//
// A directed multigraph with 32-bit node and edge indices. Every entity is a node (the first
// entity added with an id wins), every relation an edge labelled with its kind; each distinct
// (source id, target id, kind) triple has one provenance, the latest one given. Edges are kept in
// per-node singly linked lists with head insertion, so a node's edges are walked newest first;
// graph queries break ties by that order. Relation endpoints may be written as short names:
// an exact id wins, otherwise the ids that end with "::" + the text are the candidates.
//
// Built once on one thread (by the rebuild or a load), then only read; readers may share it.
// Also owns the stored records of a graph (GraphSnapshot, GraphStats) and the rank of DocTree
// link relation names.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "base/os/error.hpp"
#include "base/os/memory.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::graph {

using model::Entity;
using model::EntityKind;
using model::Relation;
using model::RelationKind;
using model::RelationProvenance;
using model::RelationRecord;

using NodeIndex = uint32_t;
using EdgeIndex = uint32_t;

// The large-block allocator, but a resize leaves new elements default-initialised: the layout's
// tables are written whole by the passes that fill them, on several threads, and zeroing them
// first would touch every page of them on one.
template <typename T>
struct LayoutAllocator : os::LargeBlockAllocator<T> {
  template <typename U>
  struct rebind {
    using other = LayoutAllocator<U>;
  };
  LayoutAllocator() = default;
  template <typename U>
  LayoutAllocator(const LayoutAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <typename T>
using LayoutVector = std::vector<T, LayoutAllocator<T>>;

// Which ways the impact walks follow each relation kind: from the `to` side back to the `from`
// side (incoming: dependents are affected) and from `from` to `to` (outgoing: what a changed
// container holds is affected). Indexed by the kind's value. The packed layout follows the same.
struct ImpactDirections {
  bool incoming;
  bool outgoing;
};
inline constexpr std::array<ImpactDirections, model::kRelationKindCount> kImpactDirections = [] {
  std::array<ImpactDirections, model::kRelationKindCount> table{};
  for (ImpactDirections& d : table) d = {true, false};
  const auto set = [&](RelationKind kind, bool incoming, bool outgoing) {
    table[static_cast<std::size_t>(kind)] = {incoming, outgoing};
  };
  for (const RelationKind kind : {RelationKind::FileDefines, RelationKind::ModuleContains, RelationKind::EnumContains,
                                  RelationKind::DispatchesTo})
    set(kind, false, true);
  for (const RelationKind kind :
       {RelationKind::DocumentContains, RelationKind::DocumentsClause, RelationKind::HandlesClause})
    set(kind, true, true);
  for (const RelationKind kind : {RelationKind::DocumentReferencesDocument, RelationKind::DocumentDescribesCode,
                                  RelationKind::DocumentDescribesFeature, RelationKind::DocumentReferencesAdr,
                                  RelationKind::DocumentCitesContract, RelationKind::DocumentContainsExample})
    set(kind, false, false);
  return table;
}();

// The all-ones index ends an adjacency list, so this many nodes (and edges) at most.
inline constexpr uint64_t kMaxGraphElements = 0xFFFFFFFFull;

struct GraphError {
  enum class Kind { TooManyNodes, TooManyEdges, IdTooLong };
  Kind kind;
  std::string message;
};

struct EndpointResolution {
  enum class Kind { Resolved, NotFound, Ambiguous };
  Kind kind = Kind::NotFound;
  NodeIndex node = 0;                   // Resolved
  std::vector<std::string> candidates;  // Ambiguous: matching ids, ascending byte order
};

struct AddRelationOutcome {
  enum class Kind { Added, MissingSource, MissingTarget, AmbiguousSource, AmbiguousTarget, SelfEdge };
  Kind kind = Kind::Added;
  std::string endpoint;                 // the `from` or `to` text as passed in (not for Added)
  std::vector<std::string> candidates;  // AmbiguousSource / AmbiguousTarget, sorted

  bool added() const { return kind == Kind::Added; }
};

struct GraphStats {
  uint64_t total_nodes = 0;
  uint64_t total_edges = 0;
  std::map<std::string, uint64_t> nodes_by_kind;  // kinds with no node are absent
  std::map<std::string, uint64_t> edges_by_kind;

  friend bool operator==(const GraphStats&, const GraphStats&) = default;
};

struct GraphSnapshot {
  uint32_t schema_version = 4;
  std::string generated_at;
  GraphStats stats;
  std::vector<Entity> nodes;          // by id
  std::vector<RelationRecord> edges;  // by from, kind name, to; parallel edges kept

  friend bool operator==(const GraphSnapshot&, const GraphSnapshot&) = default;
};

inline constexpr uint32_t kGraphSnapshotSchemaVersion = 4;

// The provenance a relation gets when none is given: analyzer and confidence by kind, the file
// and line of the source (of the target when the source has no file), and a detail naming it.
RelationProvenance default_relation_provenance(const Relation& relation, const Entity& source, const Entity& target);

class EntityGraph {
 public:
  struct EdgeView {
    NodeIndex source;
    NodeIndex target;
    RelationKind kind;
  };

  // Edges of one node in one direction, most recently added first.
  class EdgeRange {
   public:
    class iterator {
     public:
      using value_type = EdgeIndex;
      using difference_type = std::ptrdiff_t;
      using iterator_category = std::forward_iterator_tag;
      iterator() = default;
      EdgeIndex operator*() const { return edge_; }
      iterator& operator++();
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.edge_ == b.edge_; }

     private:
      friend class EdgeRange;
      iterator(const EntityGraph* graph, EdgeIndex edge, bool outgoing)
          : graph_(graph), edge_(edge), outgoing_(outgoing) {}
      const EntityGraph* graph_ = nullptr;
      EdgeIndex edge_ = kEnd;
      bool outgoing_ = true;
    };
    iterator begin() const { return iterator(graph_, head_, outgoing_); }
    iterator end() const { return iterator(graph_, kEnd, outgoing_); }
    bool empty() const { return head_ == kEnd; }

   private:
    friend class EntityGraph;
    EdgeRange(const EntityGraph* graph, EdgeIndex head, bool outgoing)
        : graph_(graph), head_(head), outgoing_(outgoing) {}
    const EntityGraph* graph_;
    EdgeIndex head_;
    bool outgoing_;
  };

  EntityGraph();
  // Caps the node and edge counts below the 32-bit limit; lets tests reach the overflow path.
  explicit EntityGraph(uint64_t max_elements);
  EntityGraph(EntityGraph&&) noexcept;
  EntityGraph& operator=(EntityGraph&&) noexcept;
  EntityGraph(const EntityGraph&) = delete;
  EntityGraph& operator=(const EntityGraph&) = delete;
  ~EntityGraph();

  // The graph stored in a graph artifact file: nodes in stored order, then every edge with the
  // provenance it was stored with; edges that cannot be added are dropped silently.
  static Result<EntityGraph, os::Error> load_from_artifact(const std::string& path);
  // The same graph from a snapshot already read: its nodes adopted in stored order, then its
  // edges added with their provenances.
  static Result<EntityGraph, GraphError> from_snapshot(GraphSnapshot snapshot);
  // The graph of a snapshot payload (its CBOR) in the form the writer produces, built while the
  // relations are decoded, so that the list of every relation never exists. Any other payload
  // (repeated keys, values the unchecked reads refuse, a graph that cannot be built) gives
  // nullopt: only the checked reader of the snapshot may judge it. load_from_artifact tries this
  // first; where it gives a graph, that graph is the one from_snapshot builds.
  static std::optional<EntityGraph> load_streamed_payload(std::string_view payload);

  // The graph in a load-ready form: what from_image turns back into this graph (the same nodes,
  // edges in the same order, the same adjacency order and provenances) without hashing relation
  // endpoints, comparing provenance texts or ranking ids; the ids are ranked here (rank_ids) if
  // they are not yet. Nothing when a text is too long for the form.
  std::optional<std::string> to_image() const;
  // The graph of an image to_image made, its adjacency packed and its ids ranked; any other bytes
  // (truncated, extended, an index out of range, a repeated id, triple or rank, an unknown kind)
  // give nullopt, never a partial graph.
  static std::optional<EntityGraph> from_image(std::string_view image);

  // Room for this many nodes and edges, so that a build of known size never regrows its tables.
  void reserve(uint64_t nodes, uint64_t edges);

  // The node of the entity's id: a new one, or the existing one (the given entity is dropped).
  Result<NodeIndex, GraphError> add_node(Entity entity);
  // One add_node per entity, in order (each entity is moved out); returns how many nodes are new.
  Result<uint64_t, GraphError> add_nodes(std::span<Entity> entities);
  // One add_node per entity, in order, with the ids hashed ahead in groups and each id looked up
  // once: an entity whose id is new is moved in; one whose id a node has already is left as it
  // is. `each` is told every entity's position and what became of it (its new node, the node
  // that has its id, or why it was refused); a refusal does not stop the others.
  using NodeOutcome = std::function<void(std::size_t index, const Result<NodeIndex, GraphError>& node, bool added)>;
  void add_nodes_each(std::span<Entity> entities, const NodeOutcome& each);
  // The same as add_nodes, but a graph without nodes takes over the vector itself instead of
  // moving each entity out of it (a stored graph's nodes, say).
  Result<uint64_t, GraphError> adopt_nodes(std::vector<Entity> entities);
  // add_nodes_each for a graph without nodes, taking over the vector as adopt_nodes does, so that
  // no entity is moved into fresh memory: the node of each new id is the entity itself, moved
  // down over the repeats before it. `each` is told every entity in order, while it is still
  // where it was given, and what became of it as add_nodes_each tells (an entity that was added
  // may have moved already). A graph with nodes adds them by add_nodes_each.
  using AdoptedOutcome =
      std::function<void(const Entity& entity, const Result<NodeIndex, GraphError>& node, bool added)>;
  void adopt_nodes_each(std::vector<Entity> entities, const AdoptedOutcome& each);
  // Resolves both endpoints and appends an edge; without a provenance the kind's default is
  // recorded. A relation that cannot be added leaves the graph unchanged and says why.
  Result<AddRelationOutcome, GraphError> add_relation(const Relation& relation,
                                                      std::optional<RelationProvenance> provenance = std::nullopt);
  // The same as one add_relation call per relation, in order, without provenances; each relation
  // that is not added is passed to `refused` with its position. Returns how many were added. The
  // endpoints of a batch are looked up together, so their memory accesses overlap: the way to add
  // the relations of a whole rebuild.
  using RefusedRelation = std::function<void(std::size_t index, AddRelationOutcome outcome)>;
  Result<uint64_t, GraphError> add_relations(std::span<const Relation> relations,
                                             const RefusedRelation& refused = nullptr);
  // The stored form: each record with its provenance. A provenance the graph keeps (one that is
  // not its relation's default) is moved out of its record; the rest of a record is left as it
  // was, so a caller can read the next records into the same ones.
  Result<uint64_t, GraphError> add_relation_records(std::span<RelationRecord> records,
                                                    const RefusedRelation& refused = nullptr);

  const Entity* find_entity(std::string_view id) const;
  std::optional<NodeIndex> node_index(std::string_view id) const;
  // Exact id first; otherwise the ids ending in "::" + text. Builds the suffix index on first
  // use and extends it with nodes added since. The const form, for readers sharing a built graph,
  // never writes: it uses the index when it covers every node and scans the ids otherwise.
  EndpointResolution resolve_endpoint(std::string_view text);
  EndpointResolution resolve_endpoint(std::string_view text) const;
  // Brings the suffix index up to date, so that a graph about to be shared resolves short names
  // through the index in the const form too.
  void build_suffix_index() { extend_suffix_index(); }

  // The provenance stored for the triple (exact ids), or nullopt; no default is made up.
  std::optional<RelationProvenance> relation_provenance(std::string_view from, std::string_view to,
                                                        RelationKind kind) const;
  std::optional<RelationRecord> relation_record(EdgeIndex edge) const;
  // The provenance of the edge's triple, found from the edge itself in constant time: the value
  // relation_provenance gives for it, without walking adjacency lists. `edge` must exist.
  RelationProvenance edge_provenance(EdgeIndex edge) const;
  // The same provenance without copying it out: a kept one is viewed where the graph holds it, a
  // kind's default is told by its parts (its detail reads "{from} --{kind}--> {to}" with the two
  // ids), the legacy one by itself. Writers that stream many edges use it to make no texts.
  struct ProvenanceView {
    enum class Held : uint8_t { Legacy, Default, Kept };
    Held held = Held::Default;
    const RelationProvenance* kept = nullptr;  // Held::Kept alone
    // Held::Default alone:
    std::string_view analyzer;
    std::string_view file_path;
    uint64_t line = 0;
    std::string_view confidence;
  };
  ProvenanceView edge_provenance_view(EdgeIndex edge) const;

  // Nodes by id, edges by (from, kind name, to); generated_at is the current UTC time.
  GraphSnapshot to_snapshot() const;
  GraphSnapshot to_snapshot_at(time::Timestamp now) const;
  GraphStats stats() const;
  // The order of a snapshot's lists: node indexes by id, edge indexes by (from, kind name, to),
  // parallel edges in insertion order.
  struct SnapshotOrder {
    std::vector<NodeIndex> nodes;
    std::vector<EdgeIndex> edges;
  };
  SnapshotOrder snapshot_order() const;

  // Read access for the graph queries.
  uint64_t node_count() const { return entities_.size(); }
  uint64_t edge_count() const { return edges_.size(); }
  const Entity& entity(NodeIndex node) const { return entities_[node]; }
  // The same text as entity(node).id, read from the ids kept back to back in node order: a walk
  // that names many nodes from anywhere in the graph reads eight bytes per node there instead of
  // an entity record each. Valid while the graph lives.
  std::string_view id_text(NodeIndex node) const;
  // A hint for a walk that reads a node's id_text() soon.
  void prefetch_id_text(NodeIndex node) const;
  // Every entity, in node (insertion) order.
  std::span<const Entity> entities() const { return entities_; }
  EdgeView edge(EdgeIndex e) const { return {edges_[e].source, edges_[e].target, edges_[e].kind}; }
  EdgeRange outgoing(NodeIndex node) const { return EdgeRange(this, out_head_[node], true); }
  EdgeRange incoming(NodeIndex node) const { return EdgeRange(this, in_head_[node], false); }
  // The edge lists link by link, for a walk that follows several lists at once: the first edge
  // of a node's list, and the edge after `e` in its source's (outgoing) or its target's
  // (incoming) list; kNoEdge ends a list.
  static constexpr EdgeIndex kNoEdge = 0xFFFFFFFFu;
  EdgeIndex first_outgoing(NodeIndex node) const { return out_head_[node]; }
  EdgeIndex first_incoming(NodeIndex node) const { return in_head_[node]; }
  EdgeIndex next_outgoing(EdgeIndex e) const { return edges_[e].next_out; }
  EdgeIndex next_incoming(EdgeIndex e) const { return edges_[e].next_in; }
  void prefetch_edge(EdgeIndex e) const { __builtin_prefetch(&edges_[e]); }
  // Hints for a walk along the edge lists that knows which nodes it reaches next: the heads of
  // a node's edge lists, then (once the heads are near) the first edge of each list. They change
  // nothing.
  void prefetch_edge_heads(NodeIndex node) const {
    __builtin_prefetch(&out_head_[node]);
    __builtin_prefetch(&in_head_[node]);
  }
  void prefetch_first_edges(NodeIndex node) const {
    if (const EdgeIndex e = out_head_[node]; e != kEnd) __builtin_prefetch(&edges_[e]);
    if (const EdgeIndex e = in_head_[node]; e != kEnd) __builtin_prefetch(&edges_[e]);
  }

  // ---- The packed layout ----
  //
  // Every node has a place, and everything a walk reads of a node is kept by place, side by side:
  // its edges in both directions (in the order outgoing() and incoming() give them), its id, kind,
  // file and id rank. The places are the order of one breadth-first walk that follows relations
  // the way the impact walks do, started from each node not yet placed in node order, so that a
  // walk reads what it reaches next from where it read the last instead of from anywhere in the
  // graph. Places are a layout only: node indices, edge indices and every order a query gives stay
  // as they are, and a walk over places translates at its ends.

  // One edge of a place: the place at its other end, the edge and its kind.
  struct PackedEdge {
    uint32_t other;
    EdgeIndex edge;
    RelationKind kind;
  };
  // Lays the graph out as above (a packed graph stays as it is); a graph of fewer than 2^16 nodes,
  // whose tables stay in the caches in any order, keeps its node order as its places. A larger
  // graph is laid out later, by the second walk that reaches more than kWalkLayoutShare of its
  // nodes (lay_out_for_walks): ordering it costs more than one walk along the edge lists, which
  // is all most commands make, while a graph walked again and again from a hub gains it back
  // many times. Adding a node or an edge drops the layout again.
  void pack_adjacency();
  // The share (1/n) of a deferred graph's nodes a walk reaches before it counts as a large walk.
  static constexpr uint64_t kWalkLayoutShare = 8;
  // Whether pack_adjacency() deferred the layout and no walk has made it yet.
  bool walk_layout_deferred() const { return walk_layout_deferred_ && !adjacency_packed(); }
  // Called by a walk of a deferred graph once it has grown large: tells whether an earlier walk
  // grew large too, so that this one lays the graph out; the first goes on along the edge lists.
  // Safe while other threads read the graph.
  bool large_walk_seen() const { return large_walk_.value.exchange(true, std::memory_order_acq_rel); }
  // Makes the deferred layout, once, and tells whether the graph is packed. Safe while other
  // threads read the graph: a reader that saw no layout keeps to the edge lists, which do not
  // change, and the layout is published whole.
  bool lay_out_for_walks() const;
  // Each node's edges side by side in list order, far ends as nodes: what a walk that orders the
  // layout reads before the places are known. Node n's outgoing edges are
  // out[out_start[n], out_start[n + 1]), its incoming ones likewise.
  struct NodeRuns {
    std::span<const uint32_t> out_start;
    std::span<const uint32_t> in_start;
    std::span<const PackedEdge> out;
    std::span<const PackedEdge> in;
  };
  // Goes on with a walk over the runs above and appends every node it reached to `order`, each
  // once, in the order reached.
  using LayoutWalk = std::function<void(const NodeRuns& runs, LayoutVector<NodeIndex>& order)>;
  // Makes the deferred layout as lay_out_for_walks() does, but with the nodes of a walk in its own
  // order as the first places, so that the walk that lays the graph out is the layout's ordering
  // pass too: `walk` is called once, with the runs, and the nodes it did not reach follow in the
  // walk order from each one not yet placed. An order that names a node twice or none that exists
  // is dropped for the walk order. `walk` is not called when another walk has made the layout
  // already, nor when the graph defers none; tells whether the graph is packed.
  bool lay_out_along(const LayoutWalk& walk) const;
  // The walk order whatever the graph's size, for tests of small graphs.
  void pack_adjacency_in_walk_order();
  // Lays the graph out anew in the given order of places (places[p] is the node at place p), for
  // tests that check an answer depends on no layout; an order that is not a permutation of the
  // nodes gives the walk order.
  void pack_adjacency(std::span<const NodeIndex> places);
  bool adjacency_packed() const { return packed_.value.load(std::memory_order_acquire); }
  // Only while adjacency_packed().
  uint32_t packed_place(NodeIndex node) const { return place_of_.empty() ? node : place_of_[node]; }
  NodeIndex packed_node(uint32_t place) const { return node_at_.empty() ? place : node_at_[place]; }
  std::span<const PackedEdge> packed_outgoing(uint32_t place) const {
    return {packed_out_.data() + packed_out_start_[place], packed_out_.data() + packed_out_start_[place + 1]};
  }
  std::span<const PackedEdge> packed_incoming(uint32_t place) const {
    return {packed_in_.data() + packed_in_start_[place], packed_in_.data() + packed_in_start_[place + 1]};
  }
  std::string_view packed_id(uint32_t place) const { return place_id_[place]; }
  std::string_view packed_file(uint32_t place) const { return place_file_[place]; }
  EntityKind packed_kind(uint32_t place) const { return place_kind_[place]; }
  // The place of the node's id among all ids in byte order (0 for the smallest), so that a
  // report orders what a walk reached by integers instead of by text. Only after rank_ids(); the
  // one by place only while adjacency_packed() as well.
  uint32_t packed_id_rank(uint32_t place) const { return place_rank_[place]; }
  uint32_t id_rank(NodeIndex node) const { return node_rank_[node]; }
  bool ids_ranked() const { return ranked_.value.load(std::memory_order_acquire); }
  // Ranks the ids, once, by node, and by place where the graph is packed (a layout made later
  // takes the ranks along): the walks themselves do not need them, so only the first report of
  // a large walk pays for them, or the image of the graph (to_image), which keeps them for every
  // graph loaded from it. Safe while other threads read the graph, as lay_out_for_walks() is.
  void rank_ids() const;
  // A hint for a report that reads a node's id rank soon.
  void prefetch_id_rank(NodeIndex node) const { __builtin_prefetch(node_rank_.data() + node); }
  // Hints for a walk over places that knows which places it reaches next: where their edges
  // start, then (once that is near) the edges themselves and what else the walk reads of them.
  void prefetch_packed_starts(uint32_t place) const {
    __builtin_prefetch(&packed_out_start_[place]);
    __builtin_prefetch(&packed_in_start_[place]);
  }
  void prefetch_packed_edges(uint32_t place) const {
    // A place's edges seldom span more than two cache lines: the first and the last are fetched.
    const auto run = [](const LayoutVector<PackedEdge>& edges, const LayoutVector<uint32_t>& start, uint32_t p) {
      __builtin_prefetch(edges.data() + start[p]);
      if (start[p + 1] > start[p]) __builtin_prefetch(edges.data() + start[p + 1] - 1);
    };
    run(packed_out_, packed_out_start_, place);
    run(packed_in_, packed_in_start_, place);
  }
  void prefetch_packed_entity(uint32_t place) const {
    __builtin_prefetch(&place_id_[place]);
    __builtin_prefetch(&place_kind_[place]);
    __builtin_prefetch(&place_rank_[place]);
  }

 private:
  static constexpr uint32_t kEnd = 0xFFFFFFFFu;

  struct Edge {
    NodeIndex source;
    NodeIndex target;
    EdgeIndex next_out;
    EdgeIndex next_in;
    RelationKind kind;
  };
  struct IdTable;
  struct SuffixIndex;
  struct ProvenanceMap;

  std::optional<NodeIndex> lookup_id(std::string_view id, uint64_t hash) const;
  Result<NodeIndex, GraphError> add_node_hashed(Entity&& entity, uint64_t hash);
  // Enters a new id as `node`, or gives the node that already has it.
  Result<NodeIndex, GraphError> enter_id(std::string_view id, uint64_t hash, NodeIndex node);
  // Exact lookups of many texts at once (kEnd where the id index lacks the text), with the
  // memory each probe needs fetched ahead for the whole group.
  void lookup_group(std::size_t count, const std::string_view* texts, uint64_t* hashes, NodeIndex* nodes) const;
  struct SuffixResolutions;
  // `known`, when given, holds the suffix resolutions of texts that are no id (see resolve_suffixes).
  EndpointResolution resolve_with(std::string_view text, uint64_t hash, NodeIndex exact,
                                  const SuffixResolutions* known = nullptr);
  // Resolves each wanted text (with its hash), none of which is an id, by suffix into `out`.
  void resolve_suffixes(std::vector<std::pair<std::string_view, uint64_t>> wanted, SuffixResolutions& out) const;
  template <typename Item>
  Result<uint64_t, GraphError> add_batch(std::span<Item> items, const RefusedRelation& refused);
  // `provenance` (null for the default) is moved from only when it is kept.
  Result<AddRelationOutcome, GraphError> add_resolved(const std::string& from, const std::string& to, RelationKind kind,
                                                      uint64_t from_hash, NodeIndex from_exact, uint64_t to_hash,
                                                      NodeIndex to_exact, RelationProvenance* provenance,
                                                      const SuffixResolutions* known = nullptr);
  bool is_default_provenance(const RelationProvenance& p, NodeIndex source, NodeIndex target, RelationKind kind) const;
  void extend_suffix_index();
  // `cache`, when given, keeps the id order of ambiguous names for the next call.
  EndpointResolution resolve_suffix(std::string_view text, uint64_t hash, SuffixIndex* cache) const;
  RelationProvenance provenance_for(NodeIndex source, NodeIndex target, RelationKind kind, uint32_t stored) const;

  uint64_t max_elements_;
  std::vector<Entity> entities_;
  os::LargeVector<EdgeIndex> out_head_;
  os::LargeVector<EdgeIndex> in_head_;
  os::LargeVector<Edge> edges_;
  std::vector<RelationProvenance> explicit_provenances_;
  std::unique_ptr<IdTable> ids_;
  std::unique_ptr<SuffixIndex> suffixes_;
  std::unique_ptr<ProvenanceMap> provenances_;
  // A flag that readers on other threads see set only after everything written before it; it
  // moves like a bool (a graph is moved only while no one else reads it).
  struct PublishedFlag {
    std::atomic<bool> value{false};
    PublishedFlag() = default;
    PublishedFlag(PublishedFlag&& other) noexcept : value(other.value.load(std::memory_order_relaxed)) {}
    PublishedFlag& operator=(PublishedFlag&& other) noexcept {
      value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
  };
  // The layout is a cache of the edge lists that a const graph may fill once (lay_out_for_walks),
  // under layout_lock_, before packed_ publishes it: hence mutable.
  mutable PublishedFlag packed_;
  mutable PublishedFlag ranked_;        // node_rank_ is filled, under layout_lock_
  mutable PublishedFlag place_ranked_;  // place_rank_ is filled, under layout_lock_
  mutable PublishedFlag large_walk_;    // a walk of the deferred graph grew large
  bool walk_layout_deferred_ = false;
  std::unique_ptr<std::mutex> layout_lock_ = std::make_unique<std::mutex>();
  enum class Places { Nodes, Walk, Given, Along };
  // `walk` is the caller's walk for Places::Along.
  void lay_out(Places how, std::span<const NodeIndex> places, const LayoutWalk* walk = nullptr) const;
  void fill_place_tables() const;  // everything by place but the runs
  // Every node, by its id in ascending byte order.
  std::vector<uint32_t> nodes_in_id_order() const;
  mutable LayoutVector<uint32_t> place_of_;          // node -> place; empty where places are nodes
  mutable LayoutVector<NodeIndex> node_at_;          // place -> node; empty where places are nodes
  mutable LayoutVector<uint32_t> packed_out_start_;  // place p's packed edges are [start[p], start[p + 1])
  mutable LayoutVector<uint32_t> packed_in_start_;
  mutable LayoutVector<PackedEdge> packed_out_;
  mutable LayoutVector<PackedEdge> packed_in_;
  mutable LayoutVector<std::string_view> place_id_;  // views of entities_, kept while packed
  mutable LayoutVector<std::string_view> place_file_;
  mutable LayoutVector<EntityKind> place_kind_;
  mutable LayoutVector<uint32_t> place_rank_;
  mutable LayoutVector<uint32_t> node_rank_;  // node -> rank of its id; kept by a new layout
  void fill_place_ranks() const;              // from node_rank_, under layout_lock_
  // Drops the layout, made or deferred (the graph is about to change).
  void drop_packed_adjacency();
  void clear_layout_tables() const;
};

json::Value to_json_value(const GraphStats& stats);
json::Value to_json_value(const GraphSnapshot& snapshot);

// Family rank of a DocTree link relation name (0 to 10; unknown names 10), for grouping links.
unsigned link_relation_rank(std::string_view name);

}  // namespace vellix::graph
