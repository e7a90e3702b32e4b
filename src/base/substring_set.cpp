/*
 * Builds an Aho–Corasick automaton from the needles and runs texts through it. The constructors
 * lead to build(), which grows a trie, flattens it into nodes_ and edges_, links each node to its
 * longest proper suffix in the trie, and hands the breadth-first order to build_dense().
 * contains_any() then reads one dense table entry per byte, or walks the links with step() when
 * that table would be too large. State 0 is the root throughout.
 */
#include "base/substring_set.hpp"

#include <algorithm>

namespace vellix::substring_set {

SubstringSet::SubstringSet(std::span<const std::string> needles) {
  std::vector<std::string_view> views(needles.begin(), needles.end());
  build(views);
}

SubstringSet::SubstringSet(std::span<const std::string_view> needles) { build(needles); }

void SubstringSet::build(std::span<const std::string_view> needles) {
  // The trie first, with growable child lists; flattened into sorted edge ranges at the end.
  std::vector<std::vector<Edge>> kids(1);
  std::vector<uint8_t> ends(1, 0);
  auto find_kid = [&](uint32_t node, uint8_t byte) -> uint32_t {
    for (const Edge& e : kids[node])
      if (e.byte == byte) return e.target;
    // Zero can mean "no child" because the root is never the target of an edge.
    return 0;
  };
  for (std::string_view needle : needles) {
    if (needle.empty()) {
      always_ = true;
      continue;
    }
    uint32_t node = 0;
    for (char ch : needle) {
      uint8_t byte = static_cast<uint8_t>(ch);
      uint32_t next = find_kid(node, byte);
      if (next == 0) {
        next = static_cast<uint32_t>(kids.size());
        kids[node].push_back({byte, next});
        kids.emplace_back();
        ends.push_back(0);
      }
      node = next;
    }
    ends[node] = 1;
  }

  nodes_.assign(kids.size(), Node{});
  for (size_t i = 0; i < kids.size(); ++i) {
    auto& list = kids[i];
    std::sort(list.begin(), list.end(), [](const Edge& a, const Edge& b) { return a.byte < b.byte; });
    nodes_[i].first_edge = static_cast<uint32_t>(edges_.size());
    nodes_[i].edge_count = static_cast<uint32_t>(list.size());
    nodes_[i].match = ends[i] != 0;
    edges_.insert(edges_.end(), list.begin(), list.end());
  }
  // step() answers from this table at the root, so it must be filled before the link loop below
  // calls step().
  for (const Edge& e : kids[0]) root_next_[e.byte] = e.target;

  // Failure links in breadth-first order, so a node's link is known before its children need it.
  std::vector<uint32_t> order;
  order.reserve(nodes_.size());
  for (const Edge& e : kids[0]) order.push_back(e.target);
  // The loop appends to order while reading it, so it goes by index; an iterator would not survive
  // a reallocation.
  for (size_t next = 0; next < order.size(); ++next) {
    uint32_t u = order[next];
    for (const Edge& e : kids[u]) {
      uint32_t v = e.target;
      // The link of u is shallower than u, so step() follows only links that are already final.
      // With "shed" and "he", the node for "she" links to the one for "he" and becomes a match
      // through the next line.
      nodes_[v].fail = step(nodes_[u].fail, e.byte);
      nodes_[v].match = nodes_[v].match || nodes_[nodes_[v].fail].match;
      order.push_back(v);
    }
  }
  build_dense(order);
}

void SubstringSet::build_dense(const std::vector<uint32_t>& breadth_first) {
  constexpr uint64_t kMaxDenseEntries = uint64_t{1} << 22;  // 16 MiB of transitions
  uint32_t classes = 1;
  for (const Edge& e : edges_) {
    // Classes count from 1, and 256 distinct bytes would give 257 of them with class 0, too many
    // for a uint8_t.
    if (byte_class_[e.byte] == 0) byte_class_[e.byte] = static_cast<uint16_t>(classes++);
  }
  if (uint64_t(classes) * nodes_.size() > kMaxDenseEntries) {
    std::fill(std::begin(byte_class_), std::end(byte_class_), uint16_t{0});
    return;
  }
  // A row is the node's own edges over its failure link's row, which breadth-first order has
  // already filled (the root's row is its own edges over "stay at the root").
  dense_.assign(size_t(classes) * nodes_.size(), 0);
  auto fill = [&](uint32_t node) {
    uint32_t* row = dense_.data() + size_t(node) * classes;
    if (node != 0) {
      const uint32_t* fallback = dense_.data() + size_t(nodes_[node].fail) * classes;
      std::copy(fallback, fallback + classes, row);
    }
    const Node& n = nodes_[node];
    for (uint32_t i = 0; i < n.edge_count; ++i) {
      const Edge& e = edges_[n.first_edge + i];
      row[byte_class_[e.byte]] = e.target;
    }
  };
  fill(0);
  for (uint32_t node : breadth_first) fill(node);
  // Set last and only on success: a nonzero value is what sends contains_any() to the dense table.
  classes_ = classes;
}

uint32_t SubstringSet::child(uint32_t node, uint8_t byte) const {
  const Node& n = nodes_[node];
  auto begin = edges_.begin() + n.first_edge;
  auto end = begin + n.edge_count;
  auto it = std::lower_bound(begin, end, byte, [](const Edge& e, uint8_t b) { return e.byte < b; });
  return it != end && it->byte == byte ? it->target : 0;
}

uint32_t SubstringSet::step(uint32_t state, uint8_t byte) const {
  for (;;) {
    if (state == 0) return root_next_[byte];
    if (uint32_t next = child(state, byte)) return next;
    // Each link leads to a shallower node, so the loop ends at the latest at the root, which has
    // an answer for every byte.
    state = nodes_[state].fail;
  }
}

bool SubstringSet::contains_any(std::string_view text) const {
  if (always_) return true;
  // A default-constructed set has no nodes at all and one built from no needles has just the root;
  // returning here keeps nodes_[state] in range.
  if (nodes_.size() <= 1) return false;
  uint32_t state = 0;
  if (classes_ != 0) {
    for (char ch : text) {
      state = dense_[size_t(state) * classes_ + byte_class_[static_cast<uint8_t>(ch)]];
      if (nodes_[state].match) return true;
    }
    return false;
  }
  for (char ch : text) {
    state = step(state, static_cast<uint8_t>(ch));
    if (nodes_[state].match) return true;
  }
  return false;
}

}  // namespace vellix::substring_set
