// graph::diff — the graph diff of two stored snapshots (see diff.hpp).
#include "vellix_core/store/diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>

#include "base/json/write.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::graph::diff {

namespace {

// ---- Identity ----

// Views of the compared texts sit in the sorted vectors beside the record they come from, so a
// comparison reads the texts alone and not the records around them.
struct NodeRef {
  std::string_view id;
  // Points into the snapshot's vector, just as `id` views a string there, so the snapshot must
  // outlive the reference and stay unchanged.
  const Entity* entity;
};

// The nodes of a snapshot by id in byte order, one per id: the last of equal ids in stored order.
std::vector<NodeRef> unique_nodes(const std::vector<Entity>& nodes) {
  std::vector<NodeRef> v;
  v.reserve(nodes.size());
  for (const Entity& e : nodes) v.push_back({e.id, &e});
  auto by_id = [](const NodeRef& a, const NodeRef& b) { return a.id < b.id; };
  // Stored graphs keep their nodes by id already; only a foreign order pays for the sort.
  if (!std::is_sorted(v.begin(), v.end(), by_id)) std::stable_sort(v.begin(), v.end(), by_id);
  // Compacts in place: an entry is skipped when its successor has the same id, so the last of a
  // run stays. The ids a, a, b keep the second a and b. This needs the stable sort above, which
  // leaves equal ids in stored order, and `kept` never passes `i`, so no unread entry is
  // overwritten.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i + 1 < v.size() && v[i + 1].id == v[i].id) continue;
    v[kept++] = v[i];
  }
  v.resize(kept);
  return v;
}

// Holds the parts of the edge key as views, plus the record from which make_edge later copies the
// remaining fields. Like NodeRef, it depends on the snapshot staying alive.
struct EdgeRef {
  std::string_view from;
  std::string_view kind;  // the relation kind's variant name
  std::string_view to;
  const RelationRecord* record;
};

// Three-way byte comparison of two texts given as pieces, without joining them.
template <std::size_t N>
int compare_pieces(const std::array<std::string_view, N>& a, const std::array<std::string_view, N>& b) {
  // Each side keeps the index of its current piece and the rest of that piece. A round compares as
  // many bytes as the shorter rest has and drops them from both, so the pieces may break at
  // different places: {"ab", "c"} and {"a", "bc"} come out equal.
  std::size_t ia = 0, ib = 0;
  std::string_view sa = a[0], sb = b[0];
  for (;;) {
    while (sa.empty() && ia + 1 < N) sa = a[++ia];
    while (sb.empty() && ib + 1 < N) sb = b[++ib];
    // A rest that is still empty here means that side has run out of pieces. The text that ends
    // first is a prefix of the other and sorts before it; if both end together, they are equal.
    if (sa.empty() || sb.empty()) return sa.empty() ? (sb.empty() ? 0 : -1) : 1;
    const std::size_t n = std::min(sa.size(), sb.size());
    if (int c = std::memcmp(sa.data(), sb.data(), n); c != 0) return c;
    sa.remove_prefix(n);
    sb.remove_prefix(n);
  }
}

// The edge key "{from}\t{kind}\t{to}" compared as the text it is: ids may hold any byte, so the
// order is not that of the (from, kind, to) triple.
int compare_edge_keys(const EdgeRef& a, const EdgeRef& b) {
  const std::string_view fa = a.from, fb = b.from;
  // Sources of equal length put the first tab at the same offset in both keys, so the parts can be
  // compared one after the other.
  if (fa.size() == fb.size()) {
    if (int c = fa.compare(fb); c != 0) return c;
    // Kind names hold no tab or control byte, so after equal sources their plain order is the
    // order of the rest of the key.
    if (int c = a.kind.compare(b.kind); c != 0) return c;
    return a.to.compare(b.to);
  }
  // A difference within the shorter source settles the order. Otherwise the tab after the shorter
  // source meets a byte of the longer one: source `a` sorts after `a` followed by byte 0x01,
  // because tab is 0x09, although comparing the sources alone would put it first.
  if (int c = std::memcmp(fa.data(), fb.data(), std::min(fa.size(), fb.size())); c != 0) return c;
  return compare_pieces<5>({fa, "\t", a.kind, "\t", a.to}, {fb, "\t", b.kind, "\t", b.to});
}

// The edges of a snapshot by key text, one per key: the last of equal keys in stored order.
std::vector<EdgeRef> unique_edges(const std::vector<RelationRecord>& edges) {
  std::vector<EdgeRef> v;
  v.reserve(edges.size());
  for (const RelationRecord& r : edges) v.push_back({r.from, model::relation_kind_name(r.kind), r.to, &r});
  // Must be the same order that one_sided is given for edges, since its merge relies on it.
  auto less = [](const EdgeRef& a, const EdgeRef& b) { return compare_edge_keys(a, b) < 0; };
  if (!std::is_sorted(v.begin(), v.end(), less)) std::stable_sort(v.begin(), v.end(), less);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Keeps the last record of a run of equal keys, as unique_nodes does, so that record's
    // provenance is the one the diff can show.
    if (i + 1 < v.size() && compare_edge_keys(v[i + 1], v[i]) == 0) continue;
    v[kept++] = v[i];
  }
  v.resize(kept);
  return v;
}

// The entries of each sorted, duplicate-free list that the other lacks, in order.
template <typename T, typename Compare>
void one_sided(const std::vector<T>& olds, const std::vector<T>& news, Compare compare, std::vector<T>& removed,
               std::vector<T>& added) {
  // Walks both lists once, in step. They must be sorted by the order `compare` uses and hold no
  // duplicates, or a key present on both sides could be reported as removed or added. The old keys
  // a, c and the new keys b, c give a as removed and b as added.
  std::size_t i = 0, j = 0;
  while (i < olds.size() && j < news.size()) {
    const int c = compare(olds[i], news[j]);
    if (c < 0) {
      removed.push_back(olds[i++]);
    } else if (c > 0) {
      added.push_back(news[j++]);
    } else {
      // Equal keys drop out without a look at the other fields: a node that moved to another line
      // under the same id, or an edge with new provenance, is not part of the lists.
      ++i;
      ++j;
    }
  }
  // The loop ends when one list is used up, so at most one of these two tails holds entries.
  removed.insert(removed.end(), olds.begin() + static_cast<std::ptrdiff_t>(i), olds.end());
  added.insert(added.end(), news.begin() + static_cast<std::ptrdiff_t>(j), news.end());
}

// The cap applied to the references, then only the kept entries copied out.
template <typename Out, typename Ref, typename Make>
reports::LimitedList<Out> capped(std::vector<Ref> refs, uint64_t max_items, Make make) {
  reports::LimitedList<Ref> kept = reports::make_limited_list(std::move(refs), max_items);
  reports::LimitedList<Out> out;
  out.total = kept.total;
  out.shown = kept.shown;
  out.items.reserve(kept.items.size());
  for (const Ref& r : kept.items) out.items.push_back(make(r));
  return out;
}

// Copies what it needs from the entity, because diff_graph_files returns the diff after its
// snapshots are gone.
DiffNode make_node(const NodeRef& r) {
  const Entity& e = *r.entity;
  return {e.id, std::string(model::entity_kind_name(e.kind)), e.file_path, e.line};
}

DiffEdge make_edge(const EdgeRef& r) { return {r.record->from, r.record->kind, r.record->to, r.record->provenance}; }

// Walks both maps in key order, and a kind that only one side has counts as 0 on the other. The
// old counts A 2, B 1 against the new counts B 1, C 3 give A from 2 to 0 and C from 0 to 3; B is
// unchanged and left out.
std::vector<KindDelta> kind_deltas(const std::map<std::string, uint64_t>& olds,
                                   const std::map<std::string, uint64_t>& news) {
  std::vector<KindDelta> out;
  auto emit = [&](const std::string& kind, uint64_t before, uint64_t after) {
    if (before != after) out.push_back({kind, before, after, signed_delta(before, after)});
  };
  auto a = olds.begin();
  auto b = news.begin();
  while (a != olds.end() || b != news.end()) {
    // The end tests come before the key comparison, so neither iterator is read past its map. Once
    // the new side is used up, the remaining old kinds are emitted here with a new count of 0.
    if (b == news.end() || (a != olds.end() && a->first < b->first)) {
      emit(a->first, a->second, 0);
      ++a;
    } else if (a == olds.end() || b->first < a->first) {
      emit(b->first, 0, b->second);
      ++b;
    } else {
      emit(a->first, a->second, b->second);
      ++a;
      ++b;
    }
  }
  return out;
}

}  // namespace

// Subtracts the smaller count from the larger while still unsigned, so nothing wraps, and applies
// the sign afterwards: 5 to 3 gives 2 and then -2. An increase too large for int64_t is held at
// its maximum.
int64_t signed_delta(uint64_t before, uint64_t after) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (after >= before) return static_cast<int64_t>(std::min(after - before, kMax));
  const uint64_t down = before - after;
  // A drop above 2^63 - 1 has no positive int64_t to negate, so it gives the lowest value, which
  // is exact for 2^63 and a bound beyond that.
  if (down > kMax) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(down);
}

Result<GraphDiff, std::string> diff_graph_files(const std::string& old_path, const std::string& new_path,
                                                uint64_t max_items) {
  auto old_snapshot = vxb::read_graph_snapshot_artifact(old_path);
  if (!old_snapshot.ok()) return Err(fmt::format("failed to read {}: {}", old_path, old_snapshot.error().message));
  auto new_snapshot = vxb::read_graph_snapshot_artifact(new_path);
  if (!new_snapshot.ok()) return Err(fmt::format("failed to read {}: {}", new_path, new_snapshot.error().message));
  // A limit of 0 is raised to 1 here; diff_snapshots itself passes on whatever limit it is given.
  return diff_snapshots(*old_snapshot, *new_snapshot, old_path, new_path, max_items == 0 ? 1 : max_items);
}

// Totals and kind counts come from the stored stats, while the lists come from the records after
// equal keys were merged. With duplicate records, added minus removed therefore need not equal the
// difference of the totals.
GraphDiff diff_snapshots(const GraphSnapshot& old_snapshot, const GraphSnapshot& new_snapshot,
                         const std::string& old_path, const std::string& new_path, uint64_t max_items) {
  GraphDiff d;
  d.old_path = old_path;
  d.new_path = new_path;
  d.old_nodes = old_snapshot.stats.total_nodes;
  d.new_nodes = new_snapshot.stats.total_nodes;
  d.old_edges = old_snapshot.stats.total_edges;
  d.new_edges = new_snapshot.stats.total_edges;
  d.node_kind_deltas = kind_deltas(old_snapshot.stats.nodes_by_kind, new_snapshot.stats.nodes_by_kind);
  d.edge_kind_deltas = kind_deltas(old_snapshot.stats.edges_by_kind, new_snapshot.stats.edges_by_kind);

  {
    std::vector<NodeRef> removed, added;
    auto by_id = [](const NodeRef& a, const NodeRef& b) { return a.id.compare(b.id); };
    // The lists from unique_nodes are temporaries that end with this statement, but the references
    // copied into `removed` and `added` point into the snapshots and remain valid.
    one_sided(unique_nodes(old_snapshot.nodes), unique_nodes(new_snapshot.nodes), by_id, removed, added);
    d.added_nodes = capped<DiffNode>(std::move(added), max_items, make_node);
    d.removed_nodes = capped<DiffNode>(std::move(removed), max_items, make_node);
  }
  {
    std::vector<EdgeRef> removed, added;
    one_sided(unique_edges(old_snapshot.edges), unique_edges(new_snapshot.edges), compare_edge_keys, removed, added);
    d.added_edges = capped<DiffEdge>(std::move(added), max_items, make_edge);
    d.removed_edges = capped<DiffEdge>(std::move(removed), max_items, make_edge);
  }
  return d;
}

// ---- Text ----

void write_node_list_section(std::string_view title, const reports::LimitedList<DiffNode>& list, std::string& out) {
  // A section without entries leaves out its title as well, whereas the JSON form still writes the
  // list with its counts.
  if (list.total == 0) return;
  out += fmt::format("{} (showing {}/{}):\n", title, list.shown, list.total);
  for (const DiffNode& n : list.items) out += fmt::format("  - [{}] {} ({}:{})\n", n.kind, n.id, n.file_path, n.line);
  out += "\n";
}

void write_edge_list_section(std::string_view title, const reports::LimitedList<DiffEdge>& list, std::string& out) {
  if (list.total == 0) return;
  out += fmt::format("{} (showing {}/{}):\n", title, list.shown, list.total);
  for (const DiffEdge& e : list.items)
    out += fmt::format("  - {} --{}--> {} [{}:{}]\n", e.from, model::relation_kind_name(e.relation), e.to,
                       e.provenance.analyzer, e.provenance.confidence);
  out += "\n";
}

// ---- JSON ----

json::Value write_kind_delta_json(const KindDelta& k) {
  json::Object o;
  o.set("kind", k.kind);
  o.set("old", k.old);
  o.set("new", k.new_);
  // int64_t is `long` on some platforms and `long long` on others; the cast settles on one type
  // for the JSON value.
  o.set("delta", static_cast<long long>(k.delta));
  return json::Value(std::move(o));
}

json::Value write_diff_node_json(const DiffNode& n) {
  json::Object o;
  o.set("id", n.id);
  o.set("kind", n.kind);
  o.set("file_path", n.file_path);
  o.set("line", n.line);
  return json::Value(std::move(o));
}

json::Value write_diff_edge_json(const DiffEdge& e) {
  json::Object o;
  o.set("from", e.from);
  o.set("relation", model::to_json_value(e.relation));
  o.set("to", e.to);
  o.set("provenance", model::to_json_value(e.provenance));
  return json::Value(std::move(o));
}

namespace {

// Gives node and edge lists the same shape. `total` and `shown` stand beside `items` so that a
// reader can tell when the list was cut.
template <typename T, typename Write>
json::Value list_json(const reports::LimitedList<T>& list, Write write) {
  json::Array items;
  items.reserve(list.items.size());
  for (const T& item : list.items) items.push_back(write(item));
  json::Object o;
  o.set("total", list.total);
  o.set("shown", list.shown);
  o.set("items", json::Value(std::move(items)));
  return json::Value(std::move(o));
}

// A bare array without counts, because max_items does not limit the kind deltas.
json::Value delta_list_json(const std::vector<KindDelta>& deltas) {
  json::Array a;
  a.reserve(deltas.size());
  for (const KindDelta& k : deltas) a.push_back(write_kind_delta_json(k));
  return json::Value(std::move(a));
}

}  // namespace

json::Value write_node_list_json(const reports::LimitedList<DiffNode>& list) {
  return list_json(list, write_diff_node_json);
}

json::Value write_edge_list_json(const reports::LimitedList<DiffEdge>& list) {
  return list_json(list, write_diff_edge_json);
}

json::Value graph_diff_to_json_value(const GraphDiff& d) {
  json::Object o;
  o.set("old_path", d.old_path);
  o.set("new_path", d.new_path);
  o.set("old_nodes", d.old_nodes);
  o.set("new_nodes", d.new_nodes);
  o.set("old_edges", d.old_edges);
  o.set("new_edges", d.new_edges);
  o.set("node_kind_deltas", delta_list_json(d.node_kind_deltas));
  o.set("edge_kind_deltas", delta_list_json(d.edge_kind_deltas));
  o.set("added_nodes", write_node_list_json(d.added_nodes));
  o.set("removed_nodes", write_node_list_json(d.removed_nodes));
  o.set("added_edges", write_edge_list_json(d.added_edges));
  o.set("removed_edges", write_edge_list_json(d.removed_edges));
  return json::Value(std::move(o));
}

void write_graph_diff_json(std::string& out, const GraphDiff& diff, bool pretty) {
  // Both layouts are written from this one value, so a field added to graph_diff_to_json_value
  // appears in either.
  const json::Value v = graph_diff_to_json_value(diff);
  if (pretty)
    json::write_pretty(out, v);
  else
    json::write_compact(out, v);
}

}  // namespace vellix::graph::diff
