// analyze::expressions: small reads of Rust expressions that the route and dispatch analyzers
// share: a preorder walk of a whole tree, the parts of a method call, a call's arguments, and the
// one expression of a `{ e }` block.
#pragma once

#include <optional>
#include <vector>

#include "vellix_core/analyze/syntax/tree.hpp"

namespace vellix::analyze::expressions {

// Every node below and including `root`, parents before children, in source order. Iterative
// (a tree cursor), so deep expressions cannot exhaust the stack. Macro bodies are unparsed token
// trees, so nothing inside a macro invocation is ever seen as an expression.
template <typename F>
void for_each_node(const syntax::Node& root, F&& f) {
  TSTreeCursor cursor = ts_tree_cursor_new(root.raw());
  for (;;) {
    f(syntax::Node(ts_tree_cursor_current_node(&cursor), root.source()));
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool next = false;
    while (!(next = ts_tree_cursor_goto_next_sibling(&cursor))) {
      if (!ts_tree_cursor_goto_parent(&cursor)) break;
    }
    if (!next) break;
  }
  ts_tree_cursor_delete(&cursor);
}

// `receiver.name(..)`, also with a turbofish.
struct MethodCall {
  syntax::Node name;  // the field_identifier of the method
  syntax::Node receiver;
};
// Nothing for a plain call, a call of a field (`x.0(..)`) or anything that is no call.
std::optional<MethodCall> method_call_of(const syntax::Node& call);

// The argument expressions of a call, without comments and argument attributes.
std::vector<syntax::Node> arguments_of(const syntax::Node& call);

// The expression of a block that holds exactly one expression statement (`{ e }` or `{ e; }`);
// a null node for any other block.
syntax::Node single_statement_expression(const syntax::Node& block);

}  // namespace vellix::analyze::expressions
