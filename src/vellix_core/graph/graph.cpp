// graph — the in-memory EntityGraph (readers in records.cpp, loading in vxb_artifacts.cpp; see graph.hpp).
#include "vellix_core/graph/graph.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <random>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/os/memory.hpp"
#include "base/os/work_pool.hpp"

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

RelationProvenance default_provenance(RelationKind kind, std::string_view from, std::string_view to,
                                      const Entity& source, const Entity& target) {
  const KindDefaults d = kind_defaults(kind);
  const Entity& located = source.file_path.empty() ? target : source;
  const std::string_view kind_name = model::relation_kind_name(kind);
  std::string detail;
  detail.reserve(from.size() + to.size() + kind_name.size() + 7);
  detail.append(from).append(" --").append(kind_name).append("--> ").append(to);
  return RelationProvenance{d.analyzer, located.file_path, located.line, d.confidence, false, std::move(detail)};
}

// The fields of a default provenance that do not depend on the endpoints.
bool has_default_shape(const RelationProvenance& p, RelationKind kind) {
  const KindDefaults d = kind_defaults(kind);
  return !p.fallback && p.detail && p.analyzer == d.analyzer && p.confidence == d.confidence;
}

GraphError too_many(GraphError::Kind kind, uint64_t limit) {
  const char* what = kind == GraphError::Kind::TooManyNodes ? "nodes" : "edges";
  return GraphError{kind, fmt::format("entity graph cannot hold more than {} {}", limit, what)};
}

}  // namespace

// ---- Tables ------------------------------------------------------------------------------------

// The open-addressing tables stay at most half full: the power of two, not below `current`, that
// holds `total` entries that way.
namespace {
uint64_t table_size_for(uint64_t total, uint64_t current) {
  uint64_t size = current;
  while ((total + 1) * 2 > size) size *= 2;
  return size;
}
}  // namespace

// Open addressing from a text to a value. The texts live in the graph's id arena (every id once,
// back to back), so a probe compares against one contiguous run of bytes instead of chasing an
// entity and its string; each slot keeps the full hash, so growing never hashes text again.
template <typename V>
struct TextTable {
  static constexpr V kEmpty = static_cast<V>(~static_cast<V>(0));
  struct Slot {
    uint64_t hash;
    uint64_t pos;  // of the text in the arena
    uint32_t len;
    V value;
  };
  os::LargeVector<Slot> slots = os::LargeVector<Slot>(16, Slot{0, 0, 0, kEmpty});
  uint64_t used = 0;

  // The slot holding `text`, or the empty slot where it would go.
  Slot* find(const os::LargeString& arena, std::string_view text, uint64_t hash) {
    const uint64_t mask = slots.size() - 1;
    for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.value == kEmpty) return &slot;
      if (slot.hash == hash && slot.len == text.size() &&
          std::memcmp(arena.data() + slot.pos, text.data(), text.size()) == 0) {
        return &slot;
      }
    }
  }
  const Slot* find(const os::LargeString& arena, std::string_view text, uint64_t hash) const {
    return const_cast<TextTable*>(this)->find(arena, text, hash);
  }
  // Grows once so that `total` texts fit without another growth.
  void reserve(uint64_t total) {
    if (const uint64_t size = table_size_for(total, slots.size()); size != slots.size()) grow_to(size);
  }
  void grow_to(uint64_t size) {
    os::LargeVector<Slot> old = std::move(slots);
    slots.assign(size, Slot{0, 0, 0, kEmpty});
    const uint64_t mask = slots.size() - 1;
    for (const Slot& s : old) {
      if (s.value == kEmpty) continue;
      uint64_t i = s.hash & mask;
      while (slots[i].value != kEmpty) i = (i + 1) & mask;
      slots[i] = s;
    }
  }
};

// Entity id to node index. Ids live back to back in one arena, in node order, so a probe
// compares against one contiguous run of bytes instead of chasing an entity and its string. A
// slot is eight bytes (node + 1, and the hash's high half as a tag that rejects almost every
// mismatch before any text is touched), which keeps the table of a million-node graph small
// enough to stay mostly in cache; the full hash of each node is kept aside for regrowth.
struct EntityGraph::IdTable {
  os::LargeString arena;
  os::LargeVector<uint64_t> node_pos = os::LargeVector<uint64_t>(1, 0);  // node n's id is [pos[n], pos[n + 1])
  os::LargeVector<uint64_t> node_hash;
  os::LargeVector<uint64_t> slots = os::LargeVector<uint64_t>(16, 0);  // 0: empty

  static uint64_t tag(uint64_t hash) { return hash >> 32; }
  std::string_view text(NodeIndex node) const {
    return std::string_view(arena).substr(node_pos[node], node_pos[node + 1] - node_pos[node]);
  }
  // The node with this id, or kEnd; `free_slot` gets the slot where the id would go.
  NodeIndex find(std::string_view id, uint64_t hash, uint64_t* free_slot = nullptr) const {
    const uint64_t mask = slots.size() - 1;
    const uint64_t want = tag(hash);
    for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
      const uint64_t slot = slots[i];
      if (slot == 0) {
        if (free_slot) *free_slot = i;
        return kEnd;
      }
      if ((slot >> 32) == want) {
        const auto node = static_cast<NodeIndex>((slot & 0xFFFFFFFFu) - 1);
        const uint64_t pos = node_pos[node];
        if (node_pos[node + 1] - pos == id.size() && std::memcmp(arena.data() + pos, id.data(), id.size()) == 0) {
          return node;
        }
      }
    }
  }
  // Hashes a group of ids and starts fetching the slot each of their probes begins at.
  template <typename IdAt>
  void hash_ahead(std::size_t count, IdAt id_at, uint64_t* hashes) const {
    const uint64_t mask = slots.size() - 1;
    for (std::size_t k = 0; k < count; ++k) {
      hashes[k] = hash_text(id_at(k));
      __builtin_prefetch(&slots[hashes[k] & mask]);
    }
  }
  bool needs_growth(uint64_t count) const { return (count + 1) * 2 > slots.size(); }
  void rehash(uint64_t size) {
    slots.assign(size, 0);
    const uint64_t mask = size - 1;
    for (uint64_t n = 0; n < node_hash.size(); ++n) {
      uint64_t i = node_hash[n] & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = (tag(node_hash[n]) << 32) | (n + 1);
    }
  }
  void reserve(uint64_t nodes) {
    if (const uint64_t size = table_size_for(nodes, slots.size()); size != slots.size()) rehash(size);
    node_pos.reserve(nodes + 1);
    node_hash.reserve(nodes);
  }
};

// Every "::" boundary of every id gives one entry: the text after it maps to the node. Entries
// with the same text form one chain, so a short name with many owners costs one probe sequence,
// not one per owner. Built on the first suffix lookup and extended with nodes added since.
struct EntityGraph::SuffixIndex {
  static constexpr uint64_t kNone = ~0ull;
  struct Entry {
    NodeIndex node;
    uint64_t next;  // next entry with the same suffix text
  };
  os::LargeVector<Entry> entries;
  TextTable<uint64_t> table;  // suffix text to the newest entry of its chain
  uint64_t indexed_nodes = 0;
  // Owners of an ambiguous name in id order, by the chain's head entry: a rebuild may meet the
  // same short name (say, a method called everywhere) many times. A chain that grows gets a new
  // head, and its old order is dropped.
  std::unordered_map<uint64_t, std::vector<NodeIndex>> sorted_owners;
};

// Triple (source node, target node, kind) to the provenance recorded for it, for the triples
// whose latest provenance is not the kind's default: kLegacy for the provenance of records stored
// without one, otherwise an index into the explicit provenances. A triple that is absent has the
// default provenance (derived again on request; the entities never change) if any edge joins it;
// kDefault marks a triple that had another provenance before a later default one. A rebuild gives
// no provenances and a stored graph mostly its defaults, so the map stays small or empty and
// adding an edge does not have to touch it.
struct EntityGraph::ProvenanceMap {
  static constexpr uint32_t kDefault = kEnd;
  static constexpr uint32_t kLegacy = kEnd - 1;
  struct Slot {
    NodeIndex source;
    NodeIndex target;
    uint32_t value;
    RelationKind kind;
    bool used;
  };
  os::LargeVector<Slot> slots = os::LargeVector<Slot>(16, Slot{0, 0, 0, RelationKind::CrateDependsOn, false});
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
  void reserve(uint64_t total) {
    if (const uint64_t size = table_size_for(total, slots.size()); size != slots.size()) grow_to(size);
  }
  void grow() { grow_to(slots.size() * 2); }
  void grow_to(uint64_t size) {
    os::LargeVector<Slot> old = std::move(slots);
    slots.assign(size, Slot{0, 0, 0, RelationKind::CrateDependsOn, false});
    for (const Slot& s : old) {
      if (s.used) *find(s.source, s.target, s.kind) = s;
    }
  }
};

// The endpoints of a batch of relations that no id is, each resolved as resolve_suffix would:
// the nodes whose id ends in "::" and the text, in id order.
struct EntityGraph::SuffixResolutions {
  std::unordered_map<std::string_view, EndpointResolution> resolved;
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
  const NodeIndex node = ids_->find(id, hash);
  if (node == kEnd) return std::nullopt;
  return node;
}

void EntityGraph::reserve(uint64_t nodes, uint64_t edges) {
  nodes = std::min(nodes, max_elements_);
  edges = std::min(edges, max_elements_);
  ids_->reserve(nodes);
  // The layout holds views of the entities' text, some of it inside the entities themselves.
  if (nodes > entities_.capacity()) drop_packed_adjacency();
  entities_.reserve(nodes);
  out_head_.reserve(nodes);
  in_head_.reserve(nodes);
  edges_.reserve(edges);
}

Result<NodeIndex, GraphError> EntityGraph::add_node(Entity entity) {
  const uint64_t hash = hash_text(entity.id);
  return add_node_hashed(std::move(entity), hash);
}

Result<uint64_t, GraphError> EntityGraph::add_nodes(std::span<Entity> entities) {
  constexpr std::size_t kGroup = 32;
  std::array<uint64_t, kGroup> hashes;
  const uint64_t before = entities_.size();
  for (std::size_t base = 0; base < entities.size(); base += kGroup) {
    const std::size_t n = std::min(kGroup, entities.size() - base);
    ids_->hash_ahead(
        n, [&](std::size_t k) -> std::string_view { return entities[base + k].id; }, hashes.data());
    for (std::size_t k = 0; k < n; ++k) {
      if (auto added = add_node_hashed(std::move(entities[base + k]), hashes[k]); !added.ok()) {
        return Err(std::move(added).error());
      }
    }
  }
  return entities_.size() - before;
}

void EntityGraph::add_nodes_each(std::span<Entity> entities, const NodeOutcome& each) {
  constexpr std::size_t kGroup = 32;
  constexpr std::size_t kHashesPerTask = 8192;
  // The ids are hashed on the pool first (hashing is most of what entering an id costs); the
  // nodes are then entered in order, each group's slots fetched ahead.
  std::vector<uint64_t> hashes(entities.size());
  const std::size_t parts = os::pool_size(0, entities.size() / kHashesPerTask);
  os::parallel_for(parts, 0, [&](std::size_t part) {
    for (std::size_t i = entities.size() * part / parts; i < entities.size() * (part + 1) / parts; ++i)
      hashes[i] = hash_text(entities[i].id);
  });
  ids_->arena.reserve(ids_->arena.size() + [&] {
    std::size_t bytes = 0;
    for (const Entity& e : entities) bytes += e.id.size();
    return bytes;
  }());
  for (std::size_t base = 0; base < entities.size(); base += kGroup) {
    const std::size_t n = std::min(kGroup, entities.size() - base);
    const uint64_t mask = ids_->slots.size() - 1;
    for (std::size_t k = 0; k < n; ++k) __builtin_prefetch(&ids_->slots[hashes[base + k] & mask]);
    for (std::size_t k = 0; k < n; ++k) {
      const uint64_t before = entities_.size();
      const Result<NodeIndex, GraphError> node = add_node_hashed(std::move(entities[base + k]), hashes[base + k]);
      each(base + k, node, entities_.size() > before);
    }
  }
}

void EntityGraph::adopt_nodes_each(std::vector<Entity> entities, const AdoptedOutcome& each) {
  if (!entities_.empty()) {
    add_nodes_each(entities, [&](std::size_t index, const Result<NodeIndex, GraphError>& node, bool added) {
      each(entities[index], node, added);
    });
    return;
  }
  constexpr std::size_t kGroup = 32;
  constexpr std::size_t kHashesPerTask = 8192;
  drop_packed_adjacency();
  entities_ = std::move(entities);
  const std::size_t count = entities_.size();
  std::vector<uint64_t> hashes(count);
  const std::size_t parts = os::pool_size(0, count / kHashesPerTask);
  os::parallel_for(parts, 0, [&](std::size_t part) {
    for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i)
      hashes[i] = hash_text(entities_[i].id);
  });
  ids_->reserve(std::min<uint64_t>(count, max_elements_));
  ids_->arena.reserve(ids_->arena.size() + [&] {
    std::size_t bytes = 0;
    for (const Entity& e : entities_) bytes += e.id.size();
    return bytes;
  }());
  // Entity i is read before anything is moved to its place: the kept ones are only ever moved
  // to positions at most their own, and position i is written only after i is done.
  uint64_t kept = 0;
  for (std::size_t base = 0; base < count; base += kGroup) {
    const std::size_t n = std::min(kGroup, count - base);
    const uint64_t mask = ids_->slots.size() - 1;
    for (std::size_t k = 0; k < n; ++k) __builtin_prefetch(&ids_->slots[hashes[base + k] & mask]);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = base + k;
      const auto node = static_cast<NodeIndex>(std::min<uint64_t>(kept, kEnd));
      const Result<NodeIndex, GraphError> entered = enter_id(entities_[i].id, hashes[i], node);
      const bool added = entered.ok() && *entered == node;
      each(entities_[i], entered, added);
      if (!added) continue;
      if (kept != i) entities_[kept] = std::move(entities_[i]);
      ++kept;
    }
  }
  entities_.erase(entities_.begin() + static_cast<std::ptrdiff_t>(kept), entities_.end());
  out_head_.assign(kept, kEnd);
  in_head_.assign(kept, kEnd);
}

Result<NodeIndex, GraphError> EntityGraph::enter_id(std::string_view id, uint64_t hash, NodeIndex node) {
  IdTable& ids = *ids_;
  uint64_t free_slot = 0;
  if (const NodeIndex found = ids.find(id, hash, &free_slot); found != kEnd) return found;
  if (node >= max_elements_) return Err(too_many(GraphError::Kind::TooManyNodes, max_elements_));
  if (id.size() > UINT32_MAX) {
    return Err(GraphError{GraphError::Kind::IdTooLong, "entity id is longer than 4294967295 bytes"});
  }
  ids.arena += id;
  ids.node_pos.push_back(ids.arena.size());
  ids.node_hash.push_back(hash);
  if (ids.needs_growth(node)) {
    ids.rehash(ids.slots.size() * 2);  // enters the new node too
  } else {
    ids.slots[free_slot] = (IdTable::tag(hash) << 32) | (static_cast<uint64_t>(node) + 1);
  }
  return node;
}

Result<NodeIndex, GraphError> EntityGraph::add_node_hashed(Entity&& entity, uint64_t hash) {
  const auto node = static_cast<NodeIndex>(std::min<uint64_t>(entities_.size(), kEnd));
  auto entered = enter_id(entity.id, hash, node);
  if (!entered.ok() || *entered != node) return entered;
  drop_packed_adjacency();
  entities_.push_back(std::move(entity));
  out_head_.push_back(kEnd);
  in_head_.push_back(kEnd);
  return node;
}

Result<uint64_t, GraphError> EntityGraph::adopt_nodes(std::vector<Entity> entities) {
  if (!entities_.empty()) return add_nodes(entities);
  drop_packed_adjacency();
  // The entities stay where they are: each new id keeps its entity, moved down over the later
  // repeats that were dropped, and the tail is cut off at the end.
  entities_ = std::move(entities);
  const uint64_t count = entities_.size();
  ids_->reserve(std::min(count, max_elements_));
  constexpr std::size_t kGroup = 32;
  std::array<uint64_t, kGroup> hashes;
  uint64_t kept = 0;
  std::optional<GraphError> failure;
  for (std::size_t base = 0; base < count && !failure; base += kGroup) {
    const std::size_t n = std::min<uint64_t>(kGroup, count - base);
    ids_->hash_ahead(
        n, [&](std::size_t k) -> std::string_view { return entities_[base + k].id; }, hashes.data());
    for (std::size_t k = 0; k < n; ++k) {
      const auto node = static_cast<NodeIndex>(std::min<uint64_t>(kept, kEnd));
      auto entered = enter_id(entities_[base + k].id, hashes[k], node);
      if (!entered.ok()) {
        failure = std::move(entered).error();
        break;
      }
      if (*entered != node) continue;  // a repeat: the first entity with the id stays
      if (kept != base + k) entities_[kept] = std::move(entities_[base + k]);
      ++kept;
    }
  }
  entities_.erase(entities_.begin() + static_cast<std::ptrdiff_t>(kept), entities_.end());
  out_head_.assign(kept, kEnd);
  in_head_.assign(kept, kEnd);
  if (failure) return Err(std::move(*failure));
  return kept;
}

const Entity* EntityGraph::find_entity(std::string_view id) const {
  const auto node = node_index(id);
  return node ? &entities_[*node] : nullptr;
}

std::optional<NodeIndex> EntityGraph::node_index(std::string_view id) const { return lookup_id(id, hash_text(id)); }

std::string_view EntityGraph::id_text(NodeIndex node) const { return ids_->text(node); }

void EntityGraph::prefetch_id_text(NodeIndex node) const { __builtin_prefetch(ids_->node_pos.data() + node); }

void EntityGraph::extend_suffix_index() {
  SuffixIndex& ix = *suffixes_;
  if (ix.indexed_nodes == entities_.size()) return;
  const os::LargeString& arena = ids_->arena;
  // Every suffix of the new nodes, hashed on the pool, in node and boundary order.
  struct Pending {
    uint64_t pos;
    uint32_t len;
    NodeIndex node;
    uint64_t hash;
  };
  constexpr std::size_t kNodesPerTask = 8192;
  const uint64_t first = ix.indexed_nodes;
  const uint64_t nodes = entities_.size() - first;
  const std::size_t parts = os::pool_size(0, nodes / kNodesPerTask);
  std::vector<std::vector<Pending>> found(parts);
  os::parallel_for(parts, 0, [&](std::size_t part) {
    for (uint64_t n = first + nodes * part / parts; n < first + nodes * (part + 1) / parts; ++n) {
      const auto node = static_cast<NodeIndex>(n);
      const std::string_view id = ids_->text(node);
      const uint64_t id_pos = ids_->node_pos[node];
      for (std::size_t at = id.find("::"); at != std::string_view::npos; at = id.find("::", at + 1)) {
        const std::string_view suffix = id.substr(at + 2);
        found[part].push_back({id_pos + at + 2, static_cast<uint32_t>(suffix.size()), node, hash_text(suffix)});
      }
    }
  });
  // Size everything once for the nodes to come: at most one new text per boundary.
  uint64_t boundaries = 0;
  for (const std::vector<Pending>& part : found) boundaries += part.size();
  ix.entries.reserve(ix.entries.size() + boundaries);
  ix.table.reserve(ix.table.used + boundaries);

  // The inserts, each slot fetched a little ahead.
  constexpr std::size_t kAhead = 16;
  const uint64_t mask = ix.table.slots.size() - 1;
  for (const std::vector<Pending>& part : found) {
    for (std::size_t k = 0; k < part.size(); ++k) {
      if (k + kAhead < part.size()) __builtin_prefetch(&ix.table.slots[part[k + kAhead].hash & mask]);
      const Pending& p = part[k];
      const std::string_view suffix(arena.data() + p.pos, p.len);
      auto* slot = ix.table.find(arena, suffix, p.hash);
      const uint64_t entry = ix.entries.size();
      if (slot->value == TextTable<uint64_t>::kEmpty) {
        *slot = {p.hash, p.pos, p.len, entry};
        ++ix.table.used;
        ix.entries.push_back({p.node, SuffixIndex::kNone});
      } else {
        if (!ix.sorted_owners.empty()) ix.sorted_owners.erase(slot->value);
        ix.entries.push_back({p.node, slot->value});
        slot->value = entry;
      }
    }
  }
  ix.indexed_nodes = entities_.size();
}

EndpointResolution EntityGraph::resolve_endpoint(std::string_view text) {
  const uint64_t hash = hash_text(text);
  if (auto exact = lookup_id(text, hash)) return EndpointResolution{EndpointResolution::Kind::Resolved, *exact, {}};
  extend_suffix_index();
  return resolve_suffix(text, hash, suffixes_.get());
}

EndpointResolution EntityGraph::resolve_endpoint(std::string_view text) const {
  const uint64_t hash = hash_text(text);
  if (auto exact = lookup_id(text, hash)) return EndpointResolution{EndpointResolution::Kind::Resolved, *exact, {}};
  return resolve_suffix(text, hash, nullptr);
}

EndpointResolution EntityGraph::resolve_suffix(std::string_view text, uint64_t hash, SuffixIndex* cache) const {
  EndpointResolution r;
  auto by_id = [&](NodeIndex a, NodeIndex b) { return entities_[a].id < entities_[b].id; };
  std::vector<NodeIndex> scratch;
  const std::vector<NodeIndex>* owners = &scratch;
  const SuffixIndex& ix = *suffixes_;
  const os::LargeString& arena = ids_->arena;
  if (ix.indexed_nodes == entities_.size()) {
    const uint64_t head = ix.table.find(arena, text, hash)->value;
    if (head != TextTable<uint64_t>::kEmpty && ix.entries[head].next == SuffixIndex::kNone) {
      scratch.push_back(ix.entries[head].node);
    } else if (head != TextTable<uint64_t>::kEmpty) {
      const std::vector<NodeIndex>* known = nullptr;
      if (cache != nullptr) {
        const auto it = cache->sorted_owners.find(head);
        if (it != cache->sorted_owners.end()) known = &it->second;
      }
      if (known != nullptr) {
        owners = known;
      } else {
        for (uint64_t e = head; e != SuffixIndex::kNone; e = ix.entries[e].next) scratch.push_back(ix.entries[e].node);
        std::sort(scratch.begin(), scratch.end(), by_id);
        if (cache) owners = &(cache->sorted_owners[head] = std::move(scratch));
      }
    }
  } else {
    for (NodeIndex n = 0; n < entities_.size(); ++n) {
      const std::string_view id = entities_[n].id;
      if (id.size() >= text.size() + 2 && id.substr(id.size() - text.size()) == text &&
          id.substr(id.size() - text.size() - 2, 2) == "::") {
        scratch.push_back(n);
      }
    }
    std::sort(scratch.begin(), scratch.end(), by_id);
  }
  if (owners->empty()) {
    r.kind = EndpointResolution::Kind::NotFound;
  } else if (owners->size() == 1) {
    r.kind = EndpointResolution::Kind::Resolved;
    r.node = owners->front();
  } else {
    r.kind = EndpointResolution::Kind::Ambiguous;
    r.candidates.reserve(owners->size());
    for (const NodeIndex n : *owners) r.candidates.push_back(entities_[n].id);
  }
  return r;
}

EndpointResolution EntityGraph::resolve_with(std::string_view text, uint64_t hash, NodeIndex exact,
                                             const SuffixResolutions* known) {
  if (exact != kEnd) return EndpointResolution{EndpointResolution::Kind::Resolved, exact, {}};
  if (known != nullptr) {
    if (const auto it = known->resolved.find(text); it != known->resolved.end()) return it->second;
  }
  extend_suffix_index();
  return resolve_suffix(text, hash, suffixes_.get());
}

Result<AddRelationOutcome, GraphError> EntityGraph::add_relation(const Relation& relation,
                                                                 std::optional<RelationProvenance> provenance) {
  const uint64_t from_hash = hash_text(relation.from);
  const uint64_t to_hash = hash_text(relation.to);
  return add_resolved(relation.from, relation.to, relation.kind, from_hash, ids_->find(relation.from, from_hash),
                      to_hash, ids_->find(relation.to, to_hash), provenance ? &*provenance : nullptr);
}

void EntityGraph::resolve_suffixes(std::vector<std::pair<std::string_view, uint64_t>> wanted,
                                   SuffixResolutions& out) const {
  if (wanted.empty()) return;
  // A small table of the wanted texts by their hash: every suffix of every id is tested against
  // it on the pool, in place of entering each of them into the suffix index on one thread.
  const uint64_t size = std::bit_ceil(std::max<uint64_t>(16, 2 * wanted.size()));
  const uint64_t mask = size - 1;
  std::vector<uint32_t> table(size, 0);  // index + 1 of a wanted text; 0: empty
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    uint64_t i = wanted[w].second & mask;
    while (table[i] != 0) i = (i + 1) & mask;
    table[i] = static_cast<uint32_t>(w + 1);
  }
  constexpr std::size_t kNodesPerTask = 8192;
  const uint64_t nodes = entities_.size();
  const std::size_t parts = os::pool_size(0, nodes / kNodesPerTask);
  std::vector<std::vector<std::pair<uint32_t, NodeIndex>>> found(parts);
  os::parallel_for(parts, 0, [&](std::size_t part) {
    for (uint64_t n = nodes * part / parts; n < nodes * (part + 1) / parts; ++n) {
      const auto node = static_cast<NodeIndex>(n);
      const std::string_view id = ids_->text(node);
      for (std::size_t at = id.find("::"); at != std::string_view::npos; at = id.find("::", at + 1)) {
        const std::string_view suffix = id.substr(at + 2);
        const uint64_t hash = hash_text(suffix);
        for (uint64_t i = hash & mask; table[i] != 0; i = (i + 1) & mask) {
          const uint32_t w = table[i] - 1;
          if (wanted[w].second == hash && wanted[w].first == suffix) {
            found[part].emplace_back(w, node);
            break;
          }
        }
      }
    }
  });
  std::vector<std::vector<NodeIndex>> owners(wanted.size());
  for (const auto& part : found)
    for (const auto& [w, node] : part) owners[w].push_back(node);
  auto by_id = [&](NodeIndex a, NodeIndex b) { return entities_[a].id < entities_[b].id; };
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    std::vector<NodeIndex>& list = owners[w];
    EndpointResolution r;
    if (list.size() == 1) {
      r.kind = EndpointResolution::Kind::Resolved;
      r.node = list.front();
    } else if (list.size() > 1) {
      std::sort(list.begin(), list.end(), by_id);
      r.kind = EndpointResolution::Kind::Ambiguous;
      r.candidates.reserve(list.size());
      for (const NodeIndex n : list) r.candidates.push_back(entities_[n].id);
    }
    out.resolved.emplace(wanted[w].first, std::move(r));
  }
}

void EntityGraph::lookup_group(std::size_t count, const std::string_view* texts, uint64_t* hashes,
                               NodeIndex* nodes) const {
  const IdTable& ids = *ids_;
  const uint64_t mask = ids.slots.size() - 1;
  // Each pass fetches what the next one reads, for the whole group at once: the slot, then the
  // node's arena position, then the id text. The last pass is the ordinary lookup, now in cache.
  ids.hash_ahead(
      count, [&](std::size_t k) { return texts[k]; }, hashes);
  for (std::size_t k = 0; k < count; ++k) {
    const uint64_t slot = ids.slots[hashes[k] & mask];
    if (slot != 0 && (slot >> 32) == IdTable::tag(hashes[k]))
      __builtin_prefetch(&ids.node_pos[(slot & 0xFFFFFFFFu) - 1]);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const uint64_t slot = ids.slots[hashes[k] & mask];
    if (slot != 0 && (slot >> 32) == IdTable::tag(hashes[k])) {
      __builtin_prefetch(ids.arena.data() + ids.node_pos[(slot & 0xFFFFFFFFu) - 1]);
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    nodes[k] = ids.find(texts[k], hashes[k]);
    if (nodes[k] != kEnd) {
      __builtin_prefetch(&out_head_[nodes[k]], 1);
      __builtin_prefetch(&in_head_[nodes[k]], 1);
    }
  }
}

template <typename Item>
Result<uint64_t, GraphError> EntityGraph::add_batch(std::span<Item> items, const RefusedRelation& refused) {
  constexpr std::size_t kGroup = 32;
  constexpr std::size_t kLookupBlock = std::size_t{1} << 18;  // relations looked up ahead at most
  constexpr std::size_t kLookupsPerTask = 8192;
  std::array<uint64_t, 2 * kGroup> hashes;
  std::array<NodeIndex, 2 * kGroup> nodes;
  uint64_t added = 0;
  ProvenanceMap& map = *provenances_;
  if constexpr (std::is_same_v<Item, RelationRecord>) {
    // Records that cannot carry their kind's default provenance will need an entry each.
    uint64_t others = 0;
    for (const RelationRecord& r : items) others += !has_default_shape(r.provenance, r.kind);
    map.reserve(map.count + others);
  }
  // The id table does not change while relations are added: a block's endpoints are hashed and
  // looked up on the pool first, and only the edges are added in order.
  std::vector<uint64_t> block_hashes;
  std::vector<NodeIndex> block_nodes;
  std::size_t block_end = 0;
  SuffixResolutions suffix_resolutions;
  for (std::size_t base = 0; base < items.size(); base += kGroup) {
    const std::size_t n = std::min(kGroup, items.size() - base);
    if (base >= block_end) {
      const std::size_t block = std::min(kLookupBlock, items.size() - base);
      block_hashes.resize(2 * block);
      block_nodes.resize(2 * block);
      const std::size_t groups = (block + kGroup - 1) / kGroup;
      const std::size_t parts = os::pool_size(0, block / kLookupsPerTask);
      os::parallel_for(parts, 0, [&](std::size_t part) {
        std::array<std::string_view, 2 * kGroup> group_texts;
        for (std::size_t g = groups * part / parts; g < groups * (part + 1) / parts; ++g) {
          const std::size_t m = std::min(kGroup, block - g * kGroup);
          for (std::size_t k = 0; k < m; ++k) {
            group_texts[2 * k] = items[base + g * kGroup + k].from;
            group_texts[2 * k + 1] = items[base + g * kGroup + k].to;
          }
          lookup_group(2 * m, group_texts.data(), block_hashes.data() + 2 * g * kGroup,
                       block_nodes.data() + 2 * g * kGroup);
        }
      });
      block_end = base + block;
      // The endpoints of the block that no id is, resolved by suffix all at once.
      std::vector<std::pair<std::string_view, uint64_t>> wanted;
      std::unordered_map<std::string_view, bool> asked;
      for (std::size_t k = 0; k < 2 * block; ++k) {
        if (block_nodes[k] != kEnd) continue;
        const Item& item = items[base + k / 2];
        const std::string_view text = k % 2 == 0 ? std::string_view(item.from) : std::string_view(item.to);
        if (suffix_resolutions.resolved.contains(text) || !asked.emplace(text, true).second) continue;
        wanted.emplace_back(text, block_hashes[k]);
      }
      resolve_suffixes(std::move(wanted), suffix_resolutions);
    }
    const std::size_t at = 2 * (base - (block_end - block_hashes.size() / 2));
    std::copy_n(block_hashes.begin() + static_cast<std::ptrdiff_t>(at), 2 * n, hashes.begin());
    std::copy_n(block_nodes.begin() + static_cast<std::ptrdiff_t>(at), 2 * n, nodes.begin());
    // The next group's adjacency heads, fetched while this group is added.
    for (std::size_t k = at + 2 * n; k < std::min(at + 4 * n, block_nodes.size()); ++k) {
      if (block_nodes[k] != kEnd) {
        __builtin_prefetch(&out_head_[block_nodes[k]], 1);
        __builtin_prefetch(&in_head_[block_nodes[k]], 1);
      }
    }
    if (map.count != 0 || std::is_same_v<Item, RelationRecord>) {
      const uint64_t mask = map.slots.size() - 1;
      for (std::size_t k = 0; k < n; ++k) {
        if (nodes[2 * k] != kEnd && nodes[2 * k + 1] != kEnd) {
          __builtin_prefetch(&map.slots[mix_triple(nodes[2 * k], nodes[2 * k + 1], items[base + k].kind) & mask]);
        }
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      Item& item = items[base + k];
      RelationProvenance* provenance = nullptr;
      if constexpr (std::is_same_v<Item, RelationRecord>) provenance = &item.provenance;
      auto outcome = add_resolved(item.from, item.to, item.kind, hashes[2 * k], nodes[2 * k], hashes[2 * k + 1],
                                  nodes[2 * k + 1], provenance, &suffix_resolutions);
      if (!outcome.ok()) return Err(std::move(outcome).error());
      if (outcome->added()) {
        ++added;
      } else if (refused) {
        refused(base + k, std::move(outcome).value());
      }
    }
  }
  return added;
}

Result<uint64_t, GraphError> EntityGraph::add_relations(std::span<const Relation> relations,
                                                        const RefusedRelation& refused) {
  return add_batch(relations, refused);
}

Result<uint64_t, GraphError> EntityGraph::add_relation_records(std::span<RelationRecord> records,
                                                               const RefusedRelation& refused) {
  return add_batch(records, refused);
}

bool EntityGraph::is_default_provenance(const RelationProvenance& p, NodeIndex source, NodeIndex target,
                                        RelationKind kind) const {
  if (!has_default_shape(p, kind)) return false;
  const Entity& s = entities_[source];
  const Entity& located = s.file_path.empty() ? entities_[target] : s;
  if (p.line != located.line || p.file_path != located.file_path) return false;
  // detail: "{from} --{kind}--> {to}" with the two ids
  const std::string_view from = ids_->text(source);
  const std::string_view to = ids_->text(target);
  const std::string_view kind_name = model::relation_kind_name(kind);
  std::string_view rest = *p.detail;
  auto eat = [&rest](std::string_view part) {
    if (rest.substr(0, part.size()) != part) return false;
    rest.remove_prefix(part.size());
    return true;
  };
  return eat(from) && eat(" --") && eat(kind_name) && eat("--> ") && eat(to) && rest.empty();
}

Result<AddRelationOutcome, GraphError> EntityGraph::add_resolved(const std::string& from_text,
                                                                 const std::string& to_text, RelationKind kind,
                                                                 uint64_t from_hash, NodeIndex from_exact,
                                                                 uint64_t to_hash, NodeIndex to_exact,
                                                                 RelationProvenance* provenance,
                                                                 const SuffixResolutions* known) {
  using K = AddRelationOutcome::Kind;
  auto refuse = [](K kind, const std::string& endpoint, std::vector<std::string> candidates = {}) {
    return AddRelationOutcome{kind, endpoint, std::move(candidates)};
  };
  EndpointResolution from = resolve_with(from_text, from_hash, from_exact, known);
  if (from.kind == EndpointResolution::Kind::NotFound) return refuse(K::MissingSource, from_text);
  if (from.kind == EndpointResolution::Kind::Ambiguous) {
    return refuse(K::AmbiguousSource, from_text, std::move(from.candidates));
  }
  EndpointResolution to = resolve_with(to_text, to_hash, to_exact, known);
  if (to.kind == EndpointResolution::Kind::NotFound) return refuse(K::MissingTarget, to_text);
  if (to.kind == EndpointResolution::Kind::Ambiguous) {
    return refuse(K::AmbiguousTarget, to_text, std::move(to.candidates));
  }
  if (from.node == to.node) return refuse(K::SelfEdge, from_text);
  if (edges_.size() >= max_elements_) return Err(too_many(GraphError::Kind::TooManyEdges, max_elements_));

  drop_packed_adjacency();
  const auto edge = static_cast<EdgeIndex>(edges_.size());
  edges_.push_back(Edge{from.node, to.node, out_head_[from.node], in_head_[to.node], kind});
  out_head_[from.node] = edge;
  in_head_[to.node] = edge;

  if (provenance && is_default_provenance(*provenance, from.node, to.node, kind)) provenance = nullptr;
  ProvenanceMap& map = *provenances_;
  if (!provenance) {
    // Only a triple already in the map can have had another provenance before this one.
    if (map.count == 0) return AddRelationOutcome{};
    ProvenanceMap::Slot* slot = map.find(from.node, to.node, kind);
    if (slot->used) slot->value = ProvenanceMap::kDefault;
    return AddRelationOutcome{};
  }
  if ((map.count + 1) * 2 > map.slots.size()) map.grow();
  ProvenanceMap::Slot* slot = map.find(from.node, to.node, kind);
  if (!slot->used) {
    *slot = {from.node, to.node, ProvenanceMap::kDefault, kind, true};
    ++map.count;
  }
  if (model::is_legacy_provenance(*provenance)) {
    slot->value = ProvenanceMap::kLegacy;
  } else if (slot->value < ProvenanceMap::kLegacy) {
    explicit_provenances_[slot->value] = std::move(*provenance);
  } else {
    slot->value = static_cast<uint32_t>(explicit_provenances_.size());
    explicit_provenances_.push_back(std::move(*provenance));
  }
  return AddRelationOutcome{};
}

RelationProvenance EntityGraph::provenance_for(NodeIndex source, NodeIndex target, RelationKind kind,
                                               uint32_t stored) const {
  if (stored == ProvenanceMap::kLegacy) return model::legacy_provenance();
  if (stored != ProvenanceMap::kDefault) return explicit_provenances_[stored];
  const Entity& s = entities_[source];
  const Entity& t = entities_[target];
  return default_provenance(kind, s.id, t.id, s, t);
}

std::optional<RelationProvenance> EntityGraph::relation_provenance(std::string_view from, std::string_view to,
                                                                   RelationKind kind) const {
  const auto s = node_index(from);
  const auto t = s ? node_index(to) : std::nullopt;
  if (!t) return std::nullopt;
  if (provenances_->count != 0) {
    const ProvenanceMap::Slot* slot = provenances_->find(*s, *t, kind);
    if (slot->used) return provenance_for(*s, *t, kind, slot->value);
  }
  // Not in the map: the default, if an edge joins the triple. Walk the source's outgoing and the
  // target's incoming edges side by side, so the cost is that of the shorter list.
  EdgeIndex out = out_head_[*s];
  EdgeIndex in = in_head_[*t];
  while (out != kEnd && in != kEnd) {
    const Edge& a = edges_[out];
    if (a.target == *t && a.kind == kind) return provenance_for(*s, *t, kind, ProvenanceMap::kDefault);
    const Edge& b = edges_[in];
    if (b.source == *s && b.kind == kind) return provenance_for(*s, *t, kind, ProvenanceMap::kDefault);
    out = a.next_out;
    in = b.next_in;
  }
  return std::nullopt;
}

std::optional<RelationRecord> EntityGraph::relation_record(EdgeIndex e) const {
  if (e >= edges_.size()) return std::nullopt;
  const Edge& edge = edges_[e];
  return RelationRecord{std::string(ids_->text(edge.source)), std::string(ids_->text(edge.target)), edge.kind,
                        edge_provenance(e)};
}

RelationProvenance EntityGraph::edge_provenance(EdgeIndex e) const {
  const Edge& edge = edges_[e];
  uint32_t stored = ProvenanceMap::kDefault;
  if (provenances_->count != 0) {
    const ProvenanceMap::Slot* slot = provenances_->find(edge.source, edge.target, edge.kind);
    if (slot->used) stored = slot->value;
  }
  return provenance_for(edge.source, edge.target, edge.kind, stored);
}

EntityGraph::ProvenanceView EntityGraph::edge_provenance_view(EdgeIndex e) const {
  const Edge& edge = edges_[e];
  uint32_t stored = ProvenanceMap::kDefault;
  if (provenances_->count != 0) {
    const ProvenanceMap::Slot* slot = provenances_->find(edge.source, edge.target, edge.kind);
    if (slot->used) stored = slot->value;
  }
  ProvenanceView view;
  if (stored == ProvenanceMap::kLegacy) {
    view.held = ProvenanceView::Held::Legacy;
  } else if (stored != ProvenanceMap::kDefault) {
    view.held = ProvenanceView::Held::Kept;
    view.kept = &explicit_provenances_[stored];
  } else {
    // As default_provenance makes it.
    const KindDefaults d = kind_defaults(edge.kind);
    const Entity& s = entities_[edge.source];
    const Entity& located = s.file_path.empty() ? entities_[edge.target] : s;
    view.analyzer = d.analyzer;
    view.file_path = located.file_path;
    view.line = located.line;
    view.confidence = d.confidence;
  }
  return view;
}

EntityGraph::EdgeRange::iterator& EntityGraph::EdgeRange::iterator::operator++() {
  const Edge& e = graph_->edges_[edge_];
  edge_ = outgoing_ ? e.next_out : e.next_in;
  return *this;
}

void EntityGraph::drop_packed_adjacency() {
  walk_layout_deferred_ = false;
  large_walk_.value.store(false, std::memory_order_relaxed);
  clear_layout_tables();
  if (!ranked_.value.load(std::memory_order_relaxed)) return;
  ranked_.value.store(false, std::memory_order_relaxed);
  LayoutVector<uint32_t>().swap(node_rank_);
}

void EntityGraph::clear_layout_tables() const {
  if (!packed_.value.load(std::memory_order_relaxed)) return;
  packed_.value.store(false, std::memory_order_relaxed);
  place_ranked_.value.store(false, std::memory_order_relaxed);
  LayoutVector<uint32_t>().swap(place_of_);
  LayoutVector<NodeIndex>().swap(node_at_);
  LayoutVector<uint32_t>().swap(packed_out_start_);
  LayoutVector<uint32_t>().swap(packed_in_start_);
  LayoutVector<PackedEdge>().swap(packed_out_);
  LayoutVector<PackedEdge>().swap(packed_in_);
  LayoutVector<std::string_view>().swap(place_id_);
  LayoutVector<std::string_view>().swap(place_file_);
  LayoutVector<EntityKind>().swap(place_kind_);
  LayoutVector<uint32_t>().swap(place_rank_);
}

void EntityGraph::pack_adjacency() {
  if (adjacency_packed()) return;
  // A small graph's tables stay in the processor's caches in any order; ordering them would cost
  // its load more than its walks gain.
  constexpr uint64_t kWalkOrderNodes = uint64_t{1} << 16;
  if (entities_.size() < kWalkOrderNodes) {
    lay_out(Places::Nodes, {});
    return;
  }
  walk_layout_deferred_ = true;
}

bool EntityGraph::lay_out_for_walks() const {
  if (adjacency_packed()) return true;
  if (!walk_layout_deferred_ || !layout_lock_) return false;
  const std::lock_guard<std::mutex> hold(*layout_lock_);
  if (!packed_.value.load(std::memory_order_relaxed)) lay_out(Places::Walk, {});
  return true;
}

bool EntityGraph::lay_out_along(const LayoutWalk& walk) const {
  if (adjacency_packed()) return true;
  if (!walk_layout_deferred_ || !layout_lock_) return false;
  const std::lock_guard<std::mutex> hold(*layout_lock_);
  if (!packed_.value.load(std::memory_order_relaxed)) lay_out(Places::Along, {}, &walk);
  return true;
}

void EntityGraph::pack_adjacency(std::span<const NodeIndex> places) {
  walk_layout_deferred_ = false;
  lay_out(Places::Given, places);
}

void EntityGraph::pack_adjacency_in_walk_order() {
  walk_layout_deferred_ = false;
  lay_out(Places::Walk, {});
}

namespace {
// Below this many nodes a pass over the layout is not worth handing to the pool.
constexpr uint64_t kLayoutPartNodes = 32768;
}  // namespace

void EntityGraph::lay_out(Places how, std::span<const NodeIndex> places, const LayoutWalk* walk) const {
  clear_layout_tables();
  const uint64_t nodes = entities_.size();
  const std::size_t parts = os::pool_size(0, nodes / kLayoutPartNodes);
  const auto part_begin = [&](std::size_t part) { return nodes * part / parts; };
  // Each node's edges side by side in list order, far ends as nodes: one pass counts, one fills.
  // A walk over these runs reads each node's edges from one place instead of chasing the lists
  // across the whole edge table, so the walk order below costs about as much as reading them.
  LayoutVector<uint32_t> out_start(nodes + 1, 0);
  LayoutVector<uint32_t> in_start(nodes + 1, 0);
  for (const Edge& e : edges_) {
    ++out_start[e.source + 1];
    ++in_start[e.target + 1];
  }
  for (uint64_t n = 0; n < nodes; ++n) {
    out_start[n + 1] += out_start[n];
    in_start[n + 1] += in_start[n];
  }
  LayoutVector<PackedEdge> out_runs(edges_.size());
  LayoutVector<PackedEdge> in_runs(edges_.size());
  // Each list holds its edges newest first, so filling from the last edge down gives list order.
  // Every part fills the runs of its own nodes: all of them read every edge, none writes where
  // another does, and the runs are what one pass would make.
  os::parallel_for(parts, 0, [&](std::size_t part) {
    const uint64_t low = part_begin(part);
    const uint64_t high = part_begin(part + 1);
    LayoutVector<uint32_t> out_at(out_start.begin() + static_cast<std::ptrdiff_t>(low),
                                  out_start.begin() + static_cast<std::ptrdiff_t>(high));
    LayoutVector<uint32_t> in_at(in_start.begin() + static_cast<std::ptrdiff_t>(low),
                                 in_start.begin() + static_cast<std::ptrdiff_t>(high));
    for (uint64_t i = edges_.size(); i-- > 0;) {
      const Edge& e = edges_[i];
      const auto index = static_cast<EdgeIndex>(i);
      if (e.source >= low && e.source < high) out_runs[out_at[e.source - low]++] = PackedEdge{e.target, index, e.kind};
      if (e.target >= low && e.target < high) in_runs[in_at[e.target - low]++] = PackedEdge{e.source, index, e.kind};
    }
  });
  if (how == Places::Nodes) {
    packed_out_start_ = std::move(out_start);
    packed_in_start_ = std::move(in_start);
    packed_out_ = std::move(out_runs);
    packed_in_ = std::move(in_runs);
    fill_place_tables();
    return;
  }
  place_of_.assign(nodes, kEnd);
  node_at_.clear();
  node_at_.reserve(nodes);
  // The first places as given, or as the caller's walk reached them; an order that names a node
  // twice or one that does not exist is dropped, and so is a given one that leaves a node out.
  if (how == Places::Given && places.size() == nodes) node_at_.assign(places.begin(), places.end());
  if (how == Places::Along && walk != nullptr) (*walk)(NodeRuns{out_start, in_start, out_runs, in_runs}, node_at_);
  bool valid = node_at_.size() <= nodes;
  for (uint64_t p = 0; p < node_at_.size() && valid; ++p) {
    valid = node_at_[p] < nodes && place_of_[node_at_[p]] == kEnd;
    if (valid) place_of_[node_at_[p]] = static_cast<uint32_t>(p);
  }
  if (!valid) {
    place_of_.assign(nodes, kEnd);
    node_at_.clear();
  }
  if (node_at_.size() < nodes) {
    // The impact walk's own order (incoming edges, then outgoing, each in list order and
    // filtered by the walk's table), from each node not yet placed. The nodes a walk placed
    // already are not walked again: an impact walk reached every neighbour they lead to.
    const auto place = [&](NodeIndex n) {
      if (place_of_[n] != kEnd) return;
      place_of_[n] = static_cast<uint32_t>(node_at_.size());
      node_at_.push_back(n);
    };
    // The nodes the walk reads next are known: where their runs start is fetched ahead, then
    // (once that is near) the runs themselves.
    constexpr std::size_t kStartsAhead = 32;
    constexpr std::size_t kRunsAhead = 16;
    for (uint64_t seed = 0; seed < nodes; ++seed) {
      if (place_of_[seed] != kEnd) continue;
      std::size_t head = node_at_.size();
      place(static_cast<NodeIndex>(seed));
      for (; head < node_at_.size(); ++head) {
        if (head + kStartsAhead < node_at_.size()) {
          const NodeIndex ahead = node_at_[head + kStartsAhead];
          __builtin_prefetch(&in_start[ahead]);
          __builtin_prefetch(&out_start[ahead]);
        }
        if (head + kRunsAhead < node_at_.size()) {
          const NodeIndex ahead = node_at_[head + kRunsAhead];
          __builtin_prefetch(in_runs.data() + in_start[ahead]);
          __builtin_prefetch(out_runs.data() + out_start[ahead]);
        }
        const NodeIndex n = node_at_[head];
        for (uint32_t k = in_start[n]; k < in_start[n + 1]; ++k)
          if (kImpactDirections[static_cast<std::size_t>(in_runs[k].kind)].incoming) place(in_runs[k].other);
        for (uint32_t k = out_start[n]; k < out_start[n + 1]; ++k)
          if (kImpactDirections[static_cast<std::size_t>(out_runs[k].kind)].outgoing) place(out_runs[k].other);
      }
    }
  }
  // The runs again in place order, far ends as places, each part of the places on its own; one
  // direction at a time, so that at most one direction is held twice. `placed` may be a spent
  // table of the same size, whose pages are then written over instead of new ones mapped.
  const auto by_place = [&](const LayoutVector<uint32_t>& start, const LayoutVector<PackedEdge>& runs,
                            LayoutVector<uint32_t>& placed_start, LayoutVector<PackedEdge>& placed) {
    placed_start.resize(nodes + 1);
    uint32_t at = 0;
    for (uint64_t p = 0; p < nodes; ++p) {
      placed_start[p] = at;
      const NodeIndex n = node_at_[p];
      at += start[n + 1] - start[n];
    }
    placed_start[nodes] = at;
    placed.resize(runs.size());
    os::parallel_for(parts, 0, [&](std::size_t part) {
      constexpr uint64_t kAhead = 16;
      const uint64_t high = part_begin(part + 1);
      for (uint64_t p = part_begin(part); p < high; ++p) {
        if (p + kAhead < high) __builtin_prefetch(runs.data() + start[node_at_[p + kAhead]]);
        const NodeIndex n = node_at_[p];
        uint32_t to = placed_start[p];
        for (uint32_t k = start[n]; k < start[n + 1]; ++k) {
          const PackedEdge& edge = runs[k];
          placed[to++] = PackedEdge{place_of_[edge.other], edge.edge, edge.kind};
        }
      }
    });
  };
  by_place(out_start, out_runs, packed_out_start_, packed_out_);
  // The outgoing runs by node are spent: the incoming runs by place take their room.
  packed_in_start_ = std::move(out_start);
  packed_in_ = std::move(out_runs);
  by_place(in_start, in_runs, packed_in_start_, packed_in_);
  LayoutVector<uint32_t>().swap(in_start);
  LayoutVector<PackedEdge>().swap(in_runs);
  fill_place_tables();
}

void EntityGraph::fill_place_tables() const {
  const uint64_t nodes = entities_.size();
  const std::size_t parts = os::pool_size(0, nodes / kLayoutPartNodes);
  place_id_.resize(nodes);
  place_file_.resize(nodes);
  place_kind_.resize(nodes);
  os::parallel_for(parts, 0, [&](std::size_t part) {
    const uint64_t high = nodes * (part + 1) / parts;
    for (uint64_t p = nodes * part / parts; p < high; ++p) {
      const Entity& e = entities_[packed_node(static_cast<uint32_t>(p))];
      place_id_[p] = e.id;
      place_file_[p] = e.file_path;
      place_kind_[p] = e.kind;
    }
  });
  if (ranked_.value.load(std::memory_order_relaxed)) fill_place_ranks();
  packed_.value.store(true, std::memory_order_release);
}

void EntityGraph::fill_place_ranks() const {
  const uint64_t nodes = entities_.size();
  place_rank_.resize(nodes);
  for (uint64_t p = 0; p < nodes; ++p) place_rank_[p] = node_rank_[packed_node(static_cast<uint32_t>(p))];
  place_ranked_.value.store(true, std::memory_order_release);
}

void EntityGraph::rank_ids() const {
  const auto done = [&] {
    return ranked_.value.load(std::memory_order_acquire) &&
           (!adjacency_packed() || place_ranked_.value.load(std::memory_order_acquire));
  };
  if (done() || !layout_lock_) return;
  const std::lock_guard<std::mutex> hold(*layout_lock_);
  if (!ranked_.value.load(std::memory_order_relaxed)) {
    const uint64_t nodes = entities_.size();
    const std::size_t parts = os::pool_size(0, nodes / kLayoutPartNodes);
    node_rank_.resize(nodes);
    // Ids are unique, so the order is strict. A stored graph's nodes come in it: one pass checks.
    std::vector<unsigned char> part_in_id_order(parts, 1);
    os::parallel_for(parts, 0, [&](std::size_t part) {
      const uint64_t high = nodes * (part + 1) / parts;
      for (uint64_t n = std::max<uint64_t>(nodes * part / parts, 1); n < high && part_in_id_order[part]; ++n)
        part_in_id_order[part] = ids_->text(static_cast<NodeIndex>(n - 1)) < ids_->text(static_cast<NodeIndex>(n));
    });
    const bool in_id_order =
        std::all_of(part_in_id_order.begin(), part_in_id_order.end(), [](unsigned char b) { return b != 0; });
    if (in_id_order) {
      for (uint64_t n = 0; n < nodes; ++n) node_rank_[n] = static_cast<uint32_t>(n);
    } else {
      const std::vector<uint32_t> by_id = nodes_in_id_order();
      for (uint64_t r = 0; r < nodes; ++r) node_rank_[by_id[r]] = static_cast<uint32_t>(r);
    }
    ranked_.value.store(true, std::memory_order_release);
  }
  if (packed_.value.load(std::memory_order_relaxed) && !place_ranked_.value.load(std::memory_order_relaxed))
    fill_place_ranks();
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

Result<EntityGraph, GraphError> EntityGraph::from_snapshot(GraphSnapshot snapshot) {
  EntityGraph graph;
  graph.reserve(0, snapshot.edges.size());
  if (auto added = graph.adopt_nodes(std::move(snapshot.nodes)); !added.ok()) return Err(std::move(added).error());
  if (auto added = graph.add_relation_records(snapshot.edges); !added.ok()) return Err(std::move(added).error());
  return graph;
}

GraphSnapshot EntityGraph::to_snapshot() const { return to_snapshot_at(time::now()); }

GraphSnapshot EntityGraph::to_snapshot_at(time::Timestamp now) const {
  GraphSnapshot snap;
  snap.schema_version = kGraphSnapshotSchemaVersion;
  snap.generated_at = time::format_rfc3339(now);
  snap.stats = stats();
  const SnapshotOrder order = snapshot_order();
  snap.nodes.reserve(order.nodes.size());
  for (const NodeIndex n : order.nodes) snap.nodes.push_back(entities_[n]);
  snap.edges.reserve(order.edges.size());
  for (const EdgeIndex e : order.edges) snap.edges.push_back(*relation_record(e));
  return snap;
}

namespace {

// Below this many items a sort is not worth handing to the pool.
constexpr std::size_t kSortRunItems = 16384;

// `items` sorted by `less`, a strict order under which no two items are equal (so the result is
// the one std::sort gives): runs sorted side by side on the pool, then merged pairwise, a round
// at a time.
template <class T, class Less>
void sort_on_pool(std::vector<T>& items, const Less& less) {
  const std::size_t runs = os::pool_size(0, items.size() / kSortRunItems);
  if (runs < 2) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  std::vector<std::size_t> bounds(runs + 1);
  for (std::size_t i = 0; i <= runs; ++i) bounds[i] = items.size() * i / runs;
  os::parallel_for(runs, 0, [&](std::size_t i) {
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
              items.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]), less);
  });
  std::vector<T> other(items.size());
  std::vector<T>* from = &items;
  std::vector<T>* to = &other;
  while (bounds.size() > 2) {
    const std::size_t pairs = bounds.size() / 2;  // of the bounds.size() - 1 runs
    os::parallel_for(pairs, 0, [&](std::size_t k) {
      const auto at = [&](std::size_t b) { return from->begin() + static_cast<std::ptrdiff_t>(bounds[b]); };
      const auto out = to->begin() + static_cast<std::ptrdiff_t>(bounds[2 * k]);
      if (2 * k + 2 < bounds.size()) {
        std::merge(at(2 * k), at(2 * k + 1), at(2 * k + 1), at(2 * k + 2), out, less);
      } else {
        std::copy(at(2 * k), at(2 * k + 1), out);  // the odd run out waits for the next round
      }
    });
    std::vector<std::size_t> merged;
    for (std::size_t b = 0; b < bounds.size(); b += 2) merged.push_back(bounds[b]);
    if (merged.back() != bounds.back()) merged.push_back(bounds.back());
    bounds = std::move(merged);
    std::swap(from, to);
  }
  if (from != &items) items.swap(other);
}

// The first eight bytes of a text as one number that orders as the bytes do (missing bytes as 0,
// so a tie is settled by the texts themselves).
uint64_t order_prefix(std::string_view text) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = v << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return v;
}

// Eight bytes of an id from some offset as one number that orders as the bytes do (missing bytes
// as 0), how many of the id's bytes are left from them, and the id's node.
struct IdKey {
  uint64_t chunk;
  uint32_t left;  // at most UINT32_MAX
  uint32_t node;
};

// The sort digit of the bytes left: nine stands for "more than eight", since an id that ends
// sorts before the longer ones that start with it.
uint32_t left_digit(const IdKey& key) { return std::min<uint32_t>(key.left, 9); }

bool id_key_less(const IdKey& a, const IdKey& b) {
  return a.chunk != b.chunk ? a.chunk < b.chunk : left_digit(a) < left_digit(b);
}

uint64_t chunk_at(const unsigned char* bytes) {
  uint64_t v = 0;
  std::memcpy(&v, bytes, sizeof v);
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

// Below this many keys a comparison sort is quicker than counting bytes.
constexpr std::size_t kRadixKeys = 256;
// Digit 0 is the left digit (at most 9), digits 1 to 8 the chunk's bytes from the lowest.
constexpr std::size_t kChunkDigits = 9;
using DigitCounts = std::array<std::array<uint32_t, 256>, kChunkDigits>;

std::size_t chunk_digit(const IdKey& key, std::size_t d) {
  return d == 0 ? left_digit(key) : static_cast<std::size_t>((key.chunk >> (8 * (d - 1))) & 0xffu);
}

// `keys` ordered by (chunk, left digit) as id_key_less orders them; keys equal in both keep no
// particular order. A byte at a time from the least significant, each pass stable, and a byte
// that every key has alike is passed over: the ids of one workspace share their first bytes,
// so most of a chunk's bytes are. The time is linear in the keys.
void sort_id_keys(std::span<IdKey> keys, std::span<IdKey> scratch) {
  if (keys.size() < kRadixKeys) {
    std::sort(keys.begin(), keys.end(), id_key_less);
    return;
  }
  DigitCounts counts{};
  for (const IdKey& key : keys) {
    ++counts[0][left_digit(key)];
    for (std::size_t d = 1; d < kChunkDigits; ++d) ++counts[d][chunk_digit(key, d)];
  }
  std::span<IdKey> from = keys;
  std::span<IdKey> to = scratch.subspan(0, keys.size());
  for (std::size_t d = 0; d < kChunkDigits; ++d) {
    std::array<uint32_t, 256>& at = counts[d];
    if (at[chunk_digit(from[0], d)] == keys.size()) continue;  // one value: the pass would change nothing
    uint32_t sum = 0;
    for (uint32_t& a : at) sum += std::exchange(a, sum);
    for (const IdKey& key : from) to[at[chunk_digit(key, d)]++] = key;
    std::swap(from, to);
  }
  if (from.data() != keys.data()) std::copy(from.begin(), from.end(), keys.begin());
}

// How many bytes of each id past its first eight are kept beside the keys, by node.
constexpr std::size_t kTailChunks = 2;

}  // namespace

std::vector<uint32_t> EntityGraph::nodes_in_id_order() const {
  // Ids are ordered eight bytes at a time, as integers: first all of them by their first eight
  // bytes, then each group that shares those and goes on by the next eight, and so on. Ids are
  // unique, so only groups that go on are ever tied, and the order is the one a byte-wise
  // comparison of the ids gives. The next sixteen bytes of every id are taken, by node, while
  // the ids are read front to back for the first keys: a group tied in its first eight or
  // sixteen bytes then reads a dense table instead of the ids themselves, scattered over the
  // arena; only ids that go on tied past 24 bytes are read again.
  const IdTable& ids = *ids_;
  const std::size_t nodes = entities_.size();
  // Written whole, on the pool, before they are read: left unzeroed, so that the threads that
  // fill them touch their pages first. They live for one call, in small pages: a huge page
  // faulted in on a busy machine may wait for memory to be compacted.
  const auto key_table = std::make_unique_for_overwrite<IdKey[]>(nodes);
  const std::span<IdKey> keys(key_table.get(), nodes);
  const auto tails = std::make_unique_for_overwrite<std::array<uint64_t, kTailChunks>[]>(nodes);
  const std::size_t parts = os::pool_size(0, nodes / kSortRunItems);
  os::parallel_for(parts, 0, [&](std::size_t part) {
    for (std::size_t n = nodes * part / parts; n < nodes * (part + 1) / parts; ++n) {
      const std::string_view text = ids.text(static_cast<NodeIndex>(n));
      unsigned char bytes[8 * (1 + kTailChunks)] = {};
      std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes));
      keys[n] = {chunk_at(bytes), static_cast<uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX)),
                 static_cast<uint32_t>(n)};
      for (std::size_t c = 0; c < kTailChunks; ++c) tails[n][c] = chunk_at(bytes + 8 * (c + 1));
    }
  });
  // The key of the same id eight bytes on: `level` is the chunk it now holds, from 0.
  const auto next_key = [&](const IdKey& key, std::size_t level) {
    const uint32_t left = key.left - 8;
    if (level <= kTailChunks) return IdKey{tails[key.node][level - 1], left, key.node};
    const std::string_view text = ids.text(key.node);
    unsigned char bytes[8] = {};
    std::memcpy(bytes, text.data() + 8 * level, std::min<std::size_t>(left, 8));
    return IdKey{chunk_at(bytes), left, key.node};
  };
  struct Group {
    std::size_t begin;
    std::size_t end;
    std::size_t level;  // of the chunk the keys are tied in
  };
  const auto scratch = std::make_unique_for_overwrite<IdKey[]>(nodes);
  sort_id_keys(keys, std::span<IdKey>(scratch.get(), nodes));
  const auto tied_groups = [&](const Group& sorted, std::vector<Group>& out) {
    for (std::size_t i = sorted.begin; i < sorted.end;) {
      std::size_t j = i + 1;
      if (keys[i].left > 8) {
        while (j < sorted.end && keys[j].chunk == keys[i].chunk && keys[j].left > 8) ++j;
      }
      if (j - i > 1) out.push_back({i, j, sorted.level});
      i = j;
    }
  };
  std::vector<Group> groups;
  tied_groups({0, nodes, 0}, groups);
  // The groups are disjoint: each is settled on its own, side by side where they hold enough
  // keys to be worth the threads.
  std::size_t tied_keys = 0;
  for (const Group& group : groups) tied_keys += group.end - group.begin;
  os::parallel_for(groups.size(), os::pool_size(0, tied_keys / kSortRunItems), [&](std::size_t g) {
    std::vector<Group> open{groups[g]};
    while (!open.empty()) {
      Group group = open.back();
      open.pop_back();
      ++group.level;
      for (std::size_t i = group.begin; i < group.end; ++i) keys[i] = next_key(keys[i], group.level);
      const std::size_t size = group.end - group.begin;
      sort_id_keys(keys.subspan(group.begin, size), std::span<IdKey>(scratch.get() + group.begin, size));
      tied_groups(group, open);
    }
  });
  std::vector<uint32_t> order(nodes);
  for (std::size_t i = 0; i < nodes; ++i) order[i] = keys[i].node;
  return order;
}

EntityGraph::SnapshotOrder EntityGraph::snapshot_order() const {
  SnapshotOrder out;
  // Ids are unique, so a node's rank in id order stands in for its id when edges are sorted.
  // The ids in the arena are the same texts, packed: far fewer cache misses than the entities;
  // most comparisons are settled by the ids' first bytes, kept beside each node.
  const IdTable& ids = *ids_;
  struct NodeKey {
    uint64_t prefix;
    uint32_t node;
  };
  std::vector<NodeKey> by_id(entities_.size());
  const std::size_t parts = os::pool_size(0, by_id.size() / kSortRunItems);
  os::parallel_for(parts, 0, [&](std::size_t part) {
    for (std::size_t n = by_id.size() * part / parts; n < by_id.size() * (part + 1) / parts; ++n) {
      by_id[n] = {order_prefix(ids.text(static_cast<NodeIndex>(n))), static_cast<uint32_t>(n)};
    }
  });
  sort_on_pool(by_id, [&](const NodeKey& a, const NodeKey& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : ids.text(a.node) < ids.text(b.node);
  });
  std::vector<uint32_t>& order = out.nodes;
  order.resize(entities_.size());
  std::vector<uint32_t> rank(entities_.size());
  for (uint32_t i = 0; i < order.size(); ++i) {
    order[i] = by_id[i].node;
    rank[order[i]] = i;
  }
  std::vector<NodeKey>().swap(by_id);

  // One flat key per edge (source rank and kind-name rank, then target rank and edge index), so
  // the sort compares integers in one array; the edge index keeps parallel edges in order.
  const auto& kind_rank = kind_name_ranks();
  struct EdgeKey {
    uint64_t high;
    uint64_t low;
  };
  std::vector<EdgeKey> keys(edges_.size());
  for (EdgeIndex e = 0; e < edges_.size(); ++e) {
    const Edge& edge = edges_[e];
    keys[e] = {(static_cast<uint64_t>(rank[edge.source]) << 8) | kind_rank[static_cast<std::size_t>(edge.kind)],
               (static_cast<uint64_t>(rank[edge.target]) << 32) | e};
  }
  sort_on_pool(keys,
               [](const EdgeKey& a, const EdgeKey& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; });
  out.edges.resize(edges_.size());
  for (std::size_t i = 0; i < keys.size(); ++i) out.edges[i] = static_cast<EdgeIndex>(keys[i].low & 0xFFFFFFFFu);
  return out;
}

// ---- The load-ready image -------------------------------------------------------------------
//
// The image holds what a load would otherwise work out again: the entities in node order, each
// node's id rank, each edge's endpoints as node indices in edge order, and the provenances the
// graph keeps. The first report of a large walk needs every id ranked, which for nodes not in id
// order (a rebuild's) is a sort of all ids: made once, where the image is made, instead of in
// every process that loads it. The adjacency lists follow from the edge order (head insertion),
// the id index and the provenance map from the node and triple texts, so they are rebuilt rather
// than stored: the process's hash key is not in the image, and a list read from bytes could not
// be trusted to end.
//
// Layout, little-endian: "VXGIMG02", node count, edge count, explicit provenance count and
// provenance map count (u64 each); the entities; the id ranks by node (u32 array, a permutation
// of the nodes); the edge sources and targets (u32 arrays) and kinds (u8 array); the explicit
// provenances; the map entries (source, target, value as u32, kind as u8). A text is a u32 length
// and its bytes, an optional text a u8 flag and the text.
namespace {

// The second form carries the id ranks; an image of the first is refused, and its graph loaded
// from the artifact again.
constexpr std::string_view kGraphImageMagic = "VXGIMG02";

class GraphImageWriter {
 public:
  explicit GraphImageWriter(std::string& out) : out_(out) {}
  // False once a text was too long for its length field.
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void text(std::string_view s) {
    if (s.size() > UINT32_MAX) ok_ = false;
    u32(static_cast<uint32_t>(s.size()));
    out_.append(s.substr(0, UINT32_MAX));
  }
  void opt_text(const std::optional<std::string>& s) {
    u8(s.has_value());
    if (s) text(*s);
  }
  void texts(const std::vector<std::string>& list) {
    if (list.size() > UINT32_MAX) ok_ = false;
    u32(static_cast<uint32_t>(list.size()));
    for (const std::string& s : list) text(s);
  }

 private:
  void put(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::string& out_;
  bool ok_ = true;
};

// Every read checks the bytes left; a failed read leaves the reader failed for good.
class GraphImageReader {
 public:
  explicit GraphImageReader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && at_ == in_.size(); }
  std::size_t remaining() const { return in_.size() - at_; }
  uint8_t u8() { return static_cast<uint8_t>(get(1)); }
  uint32_t u32() { return static_cast<uint32_t>(get(4)); }
  uint64_t u64() { return get(8); }
  std::string_view bytes(std::size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return {};
    }
    const std::string_view s = in_.substr(at_, n);
    at_ += n;
    return s;
  }
  void text(std::string& out) { out.assign(bytes(u32())); }
  void opt_text(std::optional<std::string>& out) {
    const uint8_t flag = u8();
    if (flag > 1) ok_ = false;
    if (flag == 1) text(out.emplace());
  }
  // A count of items that take at least `min_bytes` each: more than the bytes left can hold fails.
  uint64_t count(std::size_t min_bytes, uint64_t claimed) {
    if (claimed > remaining() / min_bytes) ok_ = false;
    return ok_ ? claimed : 0;
  }
  void texts(std::vector<std::string>& out) {
    const uint64_t n = count(4, u32());
    out.resize(n);
    for (std::string& s : out) text(s);
  }
  void fail() { ok_ = false; }

 private:
  uint64_t get(int width) {
    const std::string_view b = bytes(static_cast<std::size_t>(width));
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      if (!b.empty()) std::memcpy(&v, b.data(), b.size());
    } else {
      for (std::size_t i = 0; i < b.size(); ++i) v |= uint64_t{static_cast<unsigned char>(b[i])} << (8 * i);
    }
    return v;
  }
  std::string_view in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

void write_image_entity(GraphImageWriter& w, const Entity& e) {
  w.text(e.id);
  w.u8(static_cast<uint8_t>(e.kind));
  w.text(e.file_path);
  w.u64(e.line);
  w.u8(e.end_line.has_value());
  if (e.end_line) w.u64(*e.end_line);
  w.text(e.description);
  w.u8(static_cast<uint8_t>(e.visibility));
  w.opt_text(e.signature);
  w.texts(e.spec_ids);
  if (e.stmt_fields.size() > UINT32_MAX) w.fail();
  w.u32(static_cast<uint32_t>(e.stmt_fields.size()));
  for (const model::StmtField& f : e.stmt_fields) {
    w.text(f.name);
    w.opt_text(f.allow_unused_reason);
  }
  w.texts(e.read_fields);
}

// The fewest bytes an entity takes: five empty texts, the kind, line, flag, visibility and flag.
constexpr std::size_t kMinEntityImageBytes = 5 * 4 + 1 + 8 + 1 + 1 + 1;

void read_image_entity(GraphImageReader& r, Entity& e) {
  r.text(e.id);
  const uint8_t kind = r.u8();
  if (kind >= model::kEntityKindCount) r.fail();
  e.kind = static_cast<EntityKind>(kind);
  r.text(e.file_path);
  e.line = r.u64();
  const uint8_t has_end = r.u8();
  if (has_end > 1) r.fail();
  if (has_end == 1) e.end_line = r.u64();
  r.text(e.description);
  const uint8_t visibility = r.u8();
  if (visibility >= model::kVisibilityCount) r.fail();
  e.visibility = static_cast<model::Visibility>(visibility);
  r.opt_text(e.signature);
  r.texts(e.spec_ids);
  e.stmt_fields.resize(r.count(5, r.u32()));
  for (model::StmtField& f : e.stmt_fields) {
    r.text(f.name);
    r.opt_text(f.allow_unused_reason);
  }
  r.texts(e.read_fields);
}

void write_image_provenance(GraphImageWriter& w, const RelationProvenance& p) {
  w.text(p.analyzer);
  w.text(p.file_path);
  w.u64(p.line);
  w.text(p.confidence);
  w.u8(p.fallback);
  w.opt_text(p.detail);
}

constexpr std::size_t kMinProvenanceImageBytes = 3 * 4 + 8 + 1 + 1;

void read_image_provenance(GraphImageReader& r, RelationProvenance& p) {
  r.text(p.analyzer);
  r.text(p.file_path);
  p.line = r.u64();
  r.text(p.confidence);
  const uint8_t fallback = r.u8();
  if (fallback > 1) r.fail();
  p.fallback = fallback == 1;
  r.opt_text(p.detail);
}

}  // namespace

std::optional<std::string> EntityGraph::to_image() const {
  std::string out(kGraphImageMagic);
  GraphImageWriter w(out);
  const ProvenanceMap& map = *provenances_;
  w.u64(entities_.size());
  w.u64(edges_.size());
  w.u64(explicit_provenances_.size());
  w.u64(map.count);
  for (const Entity& e : entities_) write_image_entity(w, e);
  rank_ids();
  for (uint64_t n = 0; n < entities_.size(); ++n) w.u32(node_rank_[n]);
  for (const Edge& e : edges_) w.u32(e.source);
  for (const Edge& e : edges_) w.u32(e.target);
  for (const Edge& e : edges_) w.u8(static_cast<uint8_t>(e.kind));
  for (const RelationProvenance& p : explicit_provenances_) write_image_provenance(w, p);
  for (const ProvenanceMap::Slot& s : map.slots) {
    if (!s.used) continue;
    w.u32(s.source);
    w.u32(s.target);
    w.u32(s.value);
    w.u8(static_cast<uint8_t>(s.kind));
  }
  if (!w.ok()) return std::nullopt;
  return out;
}

std::optional<EntityGraph> EntityGraph::from_image(std::string_view image) {
  if (!image.starts_with(kGraphImageMagic)) return std::nullopt;
  GraphImageReader r(image.substr(kGraphImageMagic.size()));
  const uint64_t claimed_nodes = r.u64();
  const uint64_t claimed_edges = r.u64();
  const uint64_t claimed_explicit = r.u64();
  const uint64_t claimed_map = r.u64();
  EntityGraph graph;
  const uint64_t nodes = r.count(kMinEntityImageBytes + 4, claimed_nodes);
  if (!r.ok() || nodes > graph.max_elements_) return std::nullopt;

  std::vector<Entity> entities(nodes);
  for (Entity& e : entities) {
    read_image_entity(r, e);
    if (!r.ok()) return std::nullopt;
  }
  // Every id once, in node order: a repeat (which a graph never holds) fails the image.
  if (auto kept = graph.adopt_nodes(std::move(entities)); !kept.ok() || *kept != nodes) return std::nullopt;

  // Only a permutation of the nodes is taken for their ranks; that they follow the ids is the
  // writer's word, which the image's checksum carries.
  const std::string_view ranks = r.bytes(nodes * 4);
  if (!r.ok()) return std::nullopt;
  graph.node_rank_.resize(nodes);
  if (nodes > 0) std::memcpy(graph.node_rank_.data(), ranks.data(), nodes * 4);
  std::vector<uint64_t> ranked((nodes + 63) / 64, 0);
  for (uint64_t n = 0; n < nodes; ++n) {
    const uint32_t rank = graph.node_rank_[n];
    if (rank >= nodes || (ranked[rank / 64] >> (rank % 64) & 1) != 0) return std::nullopt;
    ranked[rank / 64] |= uint64_t{1} << (rank % 64);
  }
  std::vector<uint64_t>().swap(ranked);
  graph.ranked_.value.store(true, std::memory_order_relaxed);

  const uint64_t edges = r.count(9, claimed_edges);
  if (!r.ok() || edges > graph.max_elements_) return std::nullopt;
  const std::string_view sources = r.bytes(edges * 4);
  const std::string_view targets = r.bytes(edges * 4);
  const std::string_view kinds = r.bytes(edges);
  if (!r.ok()) return std::nullopt;
  graph.edges_.resize(edges);
  for (uint64_t e = 0; e < edges; ++e) {
    Edge& edge = graph.edges_[e];
    std::memcpy(&edge.source, sources.data() + 4 * e, 4);
    std::memcpy(&edge.target, targets.data() + 4 * e, 4);
    const auto kind = static_cast<uint8_t>(kinds[e]);
    if (edge.source >= nodes || edge.target >= nodes || edge.source == edge.target ||
        kind >= model::kRelationKindCount) {
      return std::nullopt;
    }
    edge.kind = static_cast<RelationKind>(kind);
    // Head insertion, in edge order: the lists the edges were added with.
    edge.next_out = graph.out_head_[edge.source];
    edge.next_in = graph.in_head_[edge.target];
    graph.out_head_[edge.source] = static_cast<EdgeIndex>(e);
    graph.in_head_[edge.target] = static_cast<EdgeIndex>(e);
  }

  const uint64_t explicit_count = r.count(kMinProvenanceImageBytes, claimed_explicit);
  if (!r.ok()) return std::nullopt;
  graph.explicit_provenances_.resize(explicit_count);
  for (RelationProvenance& p : graph.explicit_provenances_) {
    read_image_provenance(r, p);
    if (!r.ok()) return std::nullopt;
  }

  const uint64_t map_count = r.count(13, claimed_map);
  if (!r.ok()) return std::nullopt;
  ProvenanceMap& map = *graph.provenances_;
  map.reserve(map_count);
  for (uint64_t k = 0; k < map_count; ++k) {
    const NodeIndex source = r.u32();
    const NodeIndex target = r.u32();
    const uint32_t value = r.u32();
    const uint8_t kind = r.u8();
    if (!r.ok() || source >= nodes || target >= nodes || kind >= model::kRelationKindCount ||
        (value >= explicit_count && value != ProvenanceMap::kDefault && value != ProvenanceMap::kLegacy)) {
      return std::nullopt;
    }
    ProvenanceMap::Slot* slot = map.find(source, target, static_cast<RelationKind>(kind));
    if (slot->used) return std::nullopt;  // one entry per triple
    *slot = {source, target, value, static_cast<RelationKind>(kind), true};
    ++map.count;
  }
  if (!r.at_end()) return std::nullopt;
  graph.pack_adjacency();
  return graph;
}

// ---- Free functions ----------------------------------------------------------------------------

RelationProvenance default_relation_provenance(const Relation& relation, const Entity& source, const Entity& target) {
  return default_provenance(relation.kind, relation.from, relation.to, source, target);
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
    default: break;
  }
  return 10;
}

}  // namespace vellix::graph
