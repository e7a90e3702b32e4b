// Small helpers shared by the syntax layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/syntax.hpp"

namespace vellix::analyze::syntax::testing {

inline SourceFile parse_ok(std::string_view text) {
  std::optional<SourceFile> f = parse(text);
  if (!f) {
    ADD_FAILURE() << "does not parse:\n" << text;
    return std::move(*parse(""));
  }
  return std::move(*f);
}

// The first node of the given kind in document order (depth first), or a null node.
inline Node find_first(const Node& root, TSSymbol kind) {
  std::vector<Node> stack{root};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (n.is(kind)) return n;
    std::vector<Node> cs = n.children();
    for (auto it = cs.rbegin(); it != cs.rend(); ++it) stack.push_back(*it);
  }
  return Node();
}

inline std::vector<Node> find_all(const Node& root, TSSymbol kind) {
  std::vector<Node> out;
  std::vector<Node> stack{root};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (n.is(kind)) out.push_back(n);
    std::vector<Node> cs = n.children();
    for (auto it = cs.rbegin(); it != cs.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

}  // namespace vellix::analyze::syntax::testing
