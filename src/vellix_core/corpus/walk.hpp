// doc_tree (core side): the iterative pre-order walk the corpus views and the search share.
// Stored trees can be arbitrarily deep, so no walk here recurses: the stack lives on the heap
// and holds one frame per level.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "doc_tree/doc_tree.hpp"

namespace vellix::doc_tree {

// Calls f(node, depth) for every node below `roots` in depth-first pre-order, depth 0 for the
// nodes of `roots` themselves; f returns true to stop the walk. Returns whether it was stopped.
template <class F>
bool walk_nodes(std::span<const IndexNode> roots, F&& f) {
  struct Frame {
    std::span<const IndexNode> list;
    size_t next;
  };
  std::vector<Frame> stack{{roots, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.list.size()) {
      stack.pop_back();
      continue;
    }
    const IndexNode& n = top.list[top.next++];
    if (f(n, stack.size() - 1)) return true;
    if (!n.nodes.empty()) stack.push_back({n.nodes, 0});
  }
  return false;
}

// The number of nodes below `roots` at every depth.
inline size_t count_nodes(std::span<const IndexNode> roots) {
  size_t n = 0;
  walk_nodes(roots, [&](const IndexNode&, size_t) {
    ++n;
    return false;
  });
  return n;
}

}  // namespace vellix::doc_tree
