#include "vellix_core/graph/graph.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "vellix_core/vxb.hpp"

#include "vellix_core/hash.hpp"

namespace vellix::graph {

namespace {

// ---- Keyed hashing -----------------------------------------------------------------------------
// Entity ids come from an untrusted workspace, so the tables hash them with a per-process random
// key: nobody can pick ids that collide on purpose.

struct HashKey {
  uint64_t k0;
  uint64_t k1;
};

const HashKey& hash_key() {
  static const HashKey key = [] {
    std::random_device rd;
    auto word = [&] { return (static_cast<uint64_t>(rd()) << 32) ^ rd(); };
    return HashKey{word(), word()};
  }();
  return key;
}

uint64_t hash_text(std::string_view data) {
  const HashKey& key = hash_key();
  return hash::siphash13(data, key.k0, key.k1);
}

uint64_t mix_triple(uint32_t source, uint32_t target, RelationKind kind) {
  const HashKey& key = hash_key();
  uint64_t x = ((static_cast<uint64_t>(source) << 32) | target) ^ key.k0;
  x ^= (static_cast<uint64_t>(kind) + 1) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= key.k1;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

uint64_t table_size_for(uint64_t count) {
  uint64_t size = 16;
  while (size < count * 2) size *= 2;
  return size;
}

struct KindDefaults {
  const char* analyzer;
  const char* confidence;
};

KindDefaults kind_defaults(RelationKind kind) {
  switch (kind) {
    case RelationKind::CrateDependsOn: return {"cargo", "high"};
    case RelationKind::FileDefines: return {"workspace", "high"};
    case RelationKind::ModuleContains:
    case RelationKind::EnumContains:
    case RelationKind::Implements:
    case RelationKind::Uses:
    case RelationKind::Calls:
    case RelationKind::Tests: return {"syntax", "medium"};
    case RelationKind::EndpointHandler: return {"endpoints", "high"};
    case RelationKind::CallsEndpoint:
    case RelationKind::Configures: return {"interfaces", "medium"};
    case RelationKind::DocumentDescribes:
    case RelationKind::DocumentContains: return {"docs", "medium"};
    case RelationKind::ImplementsClause:
    case RelationKind::DocumentsClause:
    case RelationKind::HandlesClause: return {"pellanql", "medium"};
    case RelationKind::FeatureImplementedBy:
    case RelationKind::FeatureTaggedBy: return {"features", "medium"};
    case RelationKind::DispatchesTo: return {"dispatch", "high"};
    case RelationKind::FieldDependsOn: return {"schema_fields", "high"};
    case RelationKind::DocumentReferencesDocument:
    case RelationKind::DocumentDescribesCode:
    case RelationKind::DocumentDescribesFeature:
    case RelationKind::DocumentReferencesAdr:
    case RelationKind::DocumentCitesContract:
    case RelationKind::DocumentContainsExample: return {"docs", "medium"};
  }
  return {"docs", "medium"};
}

// Position of each relation kind when the kinds are ordered by stored name.
const std::array<uint8_t, model::kRelationKindCount>& kind_name_ranks() {
  static const auto ranks = [] {
    std::array<RelationKind, model::kRelationKindCount> kinds = model::all_relation_kinds();
    std::sort(kinds.begin(), kinds.end(), [](RelationKind a, RelationKind b) {
      return model::relation_kind_name(a) < model::relation_kind_name(b);
    });
    std::array<uint8_t, model::kRelationKindCount> out{};
    for (std::size_t i = 0; i < kinds.size(); ++i) out[static_cast<std::size_t>(kinds[i])] = static_cast<uint8_t>(i);
    return out;
  }();
  return ranks;
}

GraphError too_many(GraphError::Kind kind, uint64_t limit) {
  const char* what = kind == GraphError::Kind::TooManyNodes ? "nodes" : "edges";
  return GraphError{kind, fmt::format("entity graph cannot hold more than {} {}", limit, what)};
}

}  // namespace

// ---- Tables ------------------------------------------------------------------------------------

// Open addressing over node indices; each node's id hash is kept so growing never rehashes text.
struct EntityGraph::IdTable {
  std::vector<uint32_t> slots = std::vector<uint32_t>(16, kEnd);
  std::vector<uint64_t> hashes;  // per node

  void insert(NodeIndex node, uint64_t hash) {
    hashes.push_back(hash);
    if (hashes.size() * 2 > slots.size()) {
      std::vector<uint32_t> grown(table_size_for(hashes.size()), kEnd);
      const uint64_t mask = grown.size() - 1;
      for (uint32_t n = 0; n < hashes.size(); ++n) {
        uint64_t i = hashes[n] & mask;
        while (grown[i] != kEnd) i = (i + 1) & mask;
        grown[i] = n;
      }
      slots = std::move(grown);
      return;
    }
    const uint64_t mask = slots.size() - 1;
    uint64_t i = hash & mask;
    while (slots[i] != kEnd) i = (i + 1) & mask;
    slots[i] = node;
  }
};

// Every "::" boundary of every id gives one entry: the text after it maps to the node. Entries
// with the same text form one chain, so a short name with many owners costs one probe sequence,
// not one per owner. Built on the first suffix lookup and extended with nodes added since.
struct EntityGraph::SuffixIndex {
  struct Entry {
    NodeIndex node;
    uint32_t offset;  // where the suffix starts in the node's id
    uint64_t next;    // next entry with the same suffix text
  };
  struct Slot {
    uint64_t hash;
    uint64_t head;  // kNone when empty
  };
  static constexpr uint64_t kNone = ~0ull;

  std::vector<Entry> entries;
  std::vector<Slot> slots = std::vector<Slot>(16, Slot{0, kNone});
  uint64_t distinct = 0;
  uint64_t indexed_nodes = 0;
};

// Triple (source node, target node, kind) to the provenance recorded for it: kDefault for the
// kind's default provenance (derived again on request; the entities never change), otherwise an
// index into the explicit provenances.
struct EntityGraph::ProvenanceMap {
  static constexpr uint32_t kDefault = kEnd;
  struct Slot {
    NodeIndex source;
    NodeIndex target;
    uint32_t value;
    RelationKind kind;
    bool used;
  };
  std::vector<Slot> slots = std::vector<Slot>(16, Slot{0, 0, 0, RelationKind::CrateDependsOn, false});
  uint64_t count = 0;

  Slot* find(NodeIndex s, NodeIndex t, RelationKind k) {
    const uint64_t mask = slots.size() - 1;
    for (uint64_t i = mix_triple(s, t, k) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (!slot.used) return &slot;
      if (slot.source == s && slot.target == t && slot.kind == k) return &slot;
    }
  }
  const Slot* find(NodeIndex s, NodeIndex t, RelationKind k) const {
    return const_cast<ProvenanceMap*>(this)->find(s, t, k);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots);
    slots.assign(old.size() * 2, Slot{0, 0, 0, RelationKind::CrateDependsOn, false});
    for (const Slot& s : old) {
      if (s.used) *find(s.source, s.target, s.kind) = s;
    }
  }
};

// ---- EntityGraph -------------------------------------------------------------------------------

EntityGraph::EntityGraph() : EntityGraph(kMaxGraphElements) {}

EntityGraph::EntityGraph(uint64_t max_elements)
    : max_elements_(std::min(max_elements, kMaxGraphElements)),
      ids_(std::make_unique<IdTable>()),
      suffixes_(std::make_unique<SuffixIndex>()),
      provenances_(std::make_unique<ProvenanceMap>()) {}

EntityGraph::EntityGraph(EntityGraph&&) noexcept = default;
EntityGraph& EntityGraph::operator=(EntityGraph&&) noexcept = default;
EntityGraph::~EntityGraph() = default;

std::optional<NodeIndex> EntityGraph::lookup_id(std::string_view id, uint64_t hash) const {
  const uint64_t mask = ids_->slots.size() - 1;
  for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t n = ids_->slots[i];
    if (n == kEnd) return std::nullopt;
    if (ids_->hashes[n] == hash && entities_[n].id == id) return n;
  }
}

Result<NodeIndex, GraphError> EntityGraph::add_node(Entity entity) {
  const uint64_t hash = hash_text(entity.id);
  if (auto existing = lookup_id(entity.id, hash)) return *existing;
  if (entities_.size() >= max_elements_) return Err(too_many(GraphError::Kind::TooManyNodes, max_elements_));
  const auto node = static_cast<NodeIndex>(entities_.size());
  entities_.push_back(std::move(entity));
  out_head_.push_back(kEnd);
  in_head_.push_back(kEnd);
  ids_->insert(node, hash);
  return node;
}

const Entity* EntityGraph::find_entity(std::string_view id) const {
  const auto node = node_index(id);
  return node ? &entities_[*node] : nullptr;
}

std::optional<NodeIndex> EntityGraph::node_index(std::string_view id) const {
  return lookup_id(id, hash_text(id));
}

void EntityGraph::extend_suffix_index() {
  SuffixIndex& ix = *suffixes_;
  auto text_of = [&](const SuffixIndex::Entry& e) {
    return std::string_view(entities_[e.node].id).substr(e.offset);
  };
  auto place = [&](std::vector<SuffixIndex::Slot>& slots, uint64_t hash, uint64_t entry) {
    const uint64_t mask = slots.size() - 1;
    for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
      SuffixIndex::Slot& slot = slots[i];
      if (slot.head == SuffixIndex::kNone) {
        slot = {hash, entry};
        return true;  // a new text
      }
      if (slot.hash == hash && text_of(ix.entries[slot.head]) == text_of(ix.entries[entry])) {
        ix.entries[entry].next = slot.head;
        slot.head = entry;
        return false;
      }
    }
  };
  for (; ix.indexed_nodes < entities_.size(); ++ix.indexed_nodes) {
    const auto node = static_cast<NodeIndex>(ix.indexed_nodes);
    const std::string_view id = entities_[node].id;
    for (std::size_t at = id.find("::"); at != std::string_view::npos; at = id.find("::", at + 1)) {
      const std::size_t offset = at + 2;
      if (offset > UINT32_MAX) break;  // ids are bounded far below this by every reader
      if ((ix.distinct + 1) * 2 > ix.slots.size()) {
        std::vector<SuffixIndex::Slot> grown(ix.slots.size() * 2, SuffixIndex::Slot{0, SuffixIndex::kNone});
        for (const auto& s : ix.slots) {
          if (s.head == SuffixIndex::kNone) continue;
          const uint64_t mask = grown.size() - 1;
          uint64_t i = s.hash & mask;
          while (grown[i].head != SuffixIndex::kNone) i = (i + 1) & mask;
          grown[i] = s;
        }
        ix.slots = std::move(grown);
      }
      ix.entries.push_back({node, static_cast<uint32_t>(offset), SuffixIndex::kNone});
      if (place(ix.slots, hash_text(id.substr(offset)), ix.entries.size() - 1)) ++ix.distinct;
    }
  }
}

EndpointResolution EntityGraph::resolve_endpoint(std::string_view text) {
  EndpointResolution r;
  if (auto exact = node_index(text)) {
    r.kind = EndpointResolution::Kind::Resolved;
    r.node = *exact;
    return r;
  }
  extend_suffix_index();
  const SuffixIndex& ix = *suffixes_;
  const uint64_t hash = hash_text(text);
  const uint64_t mask = ix.slots.size() - 1;
  uint64_t head = SuffixIndex::kNone;
  for (uint64_t i = hash & mask; ix.slots[i].head != SuffixIndex::kNone; i = (i + 1) & mask) {
    const auto& slot = ix.slots[i];
    const auto& e = ix.entries[slot.head];
    if (slot.hash == hash && std::string_view(entities_[e.node].id).substr(e.offset) == text) {
      head = slot.head;
      break;
    }
  }
  if (head == SuffixIndex::kNone) {
    r.kind = EndpointResolution::Kind::NotFound;
    return r;
  }
  if (ix.entries[head].next == SuffixIndex::kNone) {
    r.kind = EndpointResolution::Kind::Resolved;
    r.node = ix.entries[head].node;
    return r;
  }
  r.kind = EndpointResolution::Kind::Ambiguous;
  for (uint64_t e = head; e != SuffixIndex::kNone; e = ix.entries[e].next) {
    r.candidates.push_back(entities_[ix.entries[e].node].id);
  }
  std::sort(r.candidates.begin(), r.candidates.end());
  return r;
}

Result<AddRelationOutcome, GraphError> EntityGraph::add_relation(const Relation& relation,
                                                                 std::optional<RelationProvenance> provenance) {
  using K = AddRelationOutcome::Kind;
  auto refuse = [](K kind, const std::string& endpoint, std::vector<std::string> candidates = {}) {
    return AddRelationOutcome{kind, endpoint, std::move(candidates)};
  };
  EndpointResolution from = resolve_endpoint(relation.from);
  if (from.kind == EndpointResolution::Kind::NotFound) return refuse(K::MissingSource, relation.from);
  if (from.kind == EndpointResolution::Kind::Ambiguous) {
    return refuse(K::AmbiguousSource, relation.from, std::move(from.candidates));
  }
  EndpointResolution to = resolve_endpoint(relation.to);
  if (to.kind == EndpointResolution::Kind::NotFound) return refuse(K::MissingTarget, relation.to);
  if (to.kind == EndpointResolution::Kind::Ambiguous) {
    return refuse(K::AmbiguousTarget, relation.to, std::move(to.candidates));
  }
  if (from.node == to.node) return refuse(K::SelfEdge, relation.from);
  if (edges_.size() >= max_elements_) return Err(too_many(GraphError::Kind::TooManyEdges, max_elements_));

  const auto edge = static_cast<EdgeIndex>(edges_.size());
  edges_.push_back(Edge{from.node, to.node, out_head_[from.node], in_head_[to.node], relation.kind});
  out_head_[from.node] = edge;
  in_head_[to.node] = edge;

  ProvenanceMap& map = *provenances_;
  if ((map.count + 1) * 2 > map.slots.size()) map.grow();
  ProvenanceMap::Slot* slot = map.find(from.node, to.node, relation.kind);
  if (!slot->used) {
    *slot = {from.node, to.node, ProvenanceMap::kDefault, relation.kind, true};
    ++map.count;
  }
  if (!provenance) {
    slot->value = ProvenanceMap::kDefault;
  } else if (slot->value != ProvenanceMap::kDefault) {
    explicit_provenances_[slot->value] = std::move(*provenance);
  } else {
    slot->value = static_cast<uint32_t>(explicit_provenances_.size());
    explicit_provenances_.push_back(std::move(*provenance));
  }
  return AddRelationOutcome{};
}

RelationProvenance EntityGraph::provenance_for(NodeIndex source, NodeIndex target, RelationKind kind,
                                               uint32_t stored) const {
  if (stored != ProvenanceMap::kDefault) return explicit_provenances_[stored];
  const Entity& s = entities_[source];
  const Entity& t = entities_[target];
  return default_relation_provenance(Relation{s.id, t.id, kind}, s, t);
}

std::optional<RelationProvenance> EntityGraph::relation_provenance(std::string_view from, std::string_view to,
                                                                   RelationKind kind) const {
  const auto s = node_index(from);
  const auto t = s ? node_index(to) : std::nullopt;
  if (!t) return std::nullopt;
  const ProvenanceMap::Slot* slot = provenances_->find(*s, *t, kind);
  if (!slot->used) return std::nullopt;
  return provenance_for(*s, *t, kind, slot->value);
}

std::optional<RelationRecord> EntityGraph::relation_record(EdgeIndex e) const {
  if (e >= edges_.size()) return std::nullopt;
  const Edge& edge = edges_[e];
  const ProvenanceMap::Slot* slot = provenances_->find(edge.source, edge.target, edge.kind);
  // Every edge has an entry; the default stands in should that invariant ever break.
  const uint32_t stored = slot->used ? slot->value : ProvenanceMap::kDefault;
  return RelationRecord{entities_[edge.source].id, entities_[edge.target].id, edge.kind,
                        provenance_for(edge.source, edge.target, edge.kind, stored)};
}

EntityGraph::EdgeRange::iterator& EntityGraph::EdgeRange::iterator::operator++() {
  const Edge& e = graph_->edges_[edge_];
  edge_ = outgoing_ ? e.next_out : e.next_in;
  return *this;
}

GraphStats EntityGraph::stats() const {
  std::array<uint64_t, model::kEntityKindCount> nodes{};
  std::array<uint64_t, model::kRelationKindCount> edges{};
  for (const Entity& e : entities_) ++nodes[static_cast<std::size_t>(e.kind)];
  for (const Edge& e : edges_) ++edges[static_cast<std::size_t>(e.kind)];
  GraphStats s;
  s.total_nodes = entities_.size();
  s.total_edges = edges_.size();
  for (const EntityKind k : model::all_entity_kinds()) {
    if (const uint64_t n = nodes[static_cast<std::size_t>(k)]) s.nodes_by_kind.emplace(model::entity_kind_name(k), n);
  }
  for (const RelationKind k : model::all_relation_kinds()) {
    if (const uint64_t n = edges[static_cast<std::size_t>(k)]) s.edges_by_kind.emplace(model::relation_kind_name(k), n);
  }
  return s;
}

GraphSnapshot EntityGraph::to_snapshot() const { return to_snapshot_at(time::now()); }

GraphSnapshot EntityGraph::to_snapshot_at(time::Timestamp now) const {
  GraphSnapshot snap;
  snap.schema_version = kGraphSnapshotSchemaVersion;
  snap.generated_at = time::format_rfc3339(now);
  snap.stats = stats();

  // Ids are unique, so a node's rank in id order stands in for its id when edges are sorted.
  std::vector<uint32_t> order(entities_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return entities_[a].id < entities_[b].id; });
  std::vector<uint32_t> rank(entities_.size());
  snap.nodes.reserve(entities_.size());
  for (uint32_t i = 0; i < order.size(); ++i) {
    rank[order[i]] = i;
    snap.nodes.push_back(entities_[order[i]]);
  }

  const auto& kind_rank = kind_name_ranks();
  auto key = [&](EdgeIndex e) {
    const Edge& edge = edges_[e];
    return std::tuple(rank[edge.source], kind_rank[static_cast<std::size_t>(edge.kind)], rank[edge.target], e);
  };
  std::vector<EdgeIndex> edge_order(edges_.size());
  std::iota(edge_order.begin(), edge_order.end(), 0u);
  std::sort(edge_order.begin(), edge_order.end(), [&](EdgeIndex a, EdgeIndex b) { return key(a) < key(b); });
  snap.edges.reserve(edges_.size());
  for (const EdgeIndex e : edge_order) snap.edges.push_back(*relation_record(e));
  return snap;
}

// ---- Free functions ----------------------------------------------------------------------------

RelationProvenance default_relation_provenance(const Relation& relation, const Entity& source,
                                               const Entity& target) {
  const KindDefaults d = kind_defaults(relation.kind);
  const Entity& located = source.file_path.empty() ? target : source;
  RelationProvenance p;
  p.analyzer = d.analyzer;
  p.file_path = located.file_path;
  p.line = located.line;
  p.confidence = d.confidence;
  p.fallback = false;
  p.detail = fmt::format("{} --{}--> {}", relation.from, model::relation_kind_name(relation.kind), relation.to);
  return p;
}

json::Value to_json_value(const GraphStats& stats) {
  auto count_map = [](const std::map<std::string, uint64_t>& m) {
    json::Object o;
    for (const auto& [k, v] : m) o.set(k, v);
    return json::Value(std::move(o));
  };
  json::Object o;
  o.set("total_nodes", stats.total_nodes);
  o.set("total_edges", stats.total_edges);
  o.set("nodes_by_kind", count_map(stats.nodes_by_kind));
  o.set("edges_by_kind", count_map(stats.edges_by_kind));
  return json::Value(std::move(o));
}

json::Value to_json_value(const GraphSnapshot& snapshot) {
  json::Object o;
  o.set("schema_version", snapshot.schema_version);
  o.set("generated_at", snapshot.generated_at);
  o.set("stats", to_json_value(snapshot.stats));
  json::Array nodes;
  nodes.reserve(snapshot.nodes.size());
  for (const auto& n : snapshot.nodes) nodes.push_back(model::to_json_value(n));
  o.set("nodes", json::Value(std::move(nodes)));
  json::Array edges;
  edges.reserve(snapshot.edges.size());
  for (const auto& e : snapshot.edges) edges.push_back(model::to_json_value(e));
  o.set("edges", json::Value(std::move(edges)));
  return json::Value(std::move(o));
}

unsigned link_relation_rank(std::string_view name) {
  // Sorting link lists calls this for both sides of every comparison: switch on the length so
  // each name is compared with at most a handful of fixed texts, and allocate nothing.
  switch (name.size()) {
    case 4:
      if (name == "uses") return 8;
      break;
    case 5:
      if (name == "tests") return 0;
      if (name == "calls") return 1;
      break;
    case 7:
      if (name == "feature") return 2;
      if (name == "used_by") return 8;
      break;
    case 9:
      if (name == "tested_by") return 0;
      if (name == "called_by") return 1;
      if (name == "describes") return 3;
      break;
    case 10:
      if (name == "handled_by") return 4;
      if (name == "configures") return 5;
      if (name == "implements") return 6;
      break;
    case 13:
      if (name == "dispatches_to" || name == "dispatched_by") return 1;
      if (name == "linked_entity") return 2;
      if (name == "documented_by") return 3;
      if (name == "field_used_by") return 5;
      if (name == "configured_by") return 5;
      break;
    case 14:
      if (name == "implemented_by") return 2;
      if (name == "calls_endpoint" || name == "handles_clause") return 4;
      break;
    case 15:
      if (name == "dependent_crate") return 9;
      break;
    case 16:
      if (name == "documents_clause") return 3;
      if (name == "handles_endpoint") return 4;
      if (name == "depends_on_field") return 5;
      if (name == "depends_on_crate") return 9;
      break;
    case 17:
      if (name == "handled_by_clause") return 4;
      if (name == "implements_clause") return 6;
      break;
    case 18:
      if (name == "implements_feature") return 2;
      break;
    case 20:
      if (name == "documented_by_clause") return 3;
      break;
    case 21:
      if (name == "implemented_by_clause") return 6;
      break;
    default:
      break;
  }
  return 10;
}

Result<EntityGraph, os::Error> EntityGraph::load_from_artifact(const std::string& path) {
  auto snapshot = vxb::read_graph_snapshot_artifact(path);
  if (!snapshot.ok()) return Err(std::move(snapshot).error());
  EntityGraph graph;
  for (Entity& e : snapshot->nodes) {
    if (auto added = graph.add_node(std::move(e)); !added.ok()) return Err(os::invalid_data(added.error().message));
  }
  for (const RelationRecord& r : snapshot->edges) {
    auto added = graph.add_relation(Relation{r.from, r.to, r.kind}, r.provenance);
    if (!added.ok()) return Err(os::invalid_data(added.error().message));
  }
  return graph;
}

}  // namespace vellix::graph
