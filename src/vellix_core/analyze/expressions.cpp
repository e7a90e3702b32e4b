/*
 * Takes Rust syntax nodes apart by checking their kinds: a call becomes a method name and receiver
 * or a list of arguments, and a block becomes its one expression. The functions share no state and
 * may be called in any order. A shape they do not accept gives an empty result instead of an
 * error.
 */
#include "vellix_core/analyze/expressions.hpp"

namespace vellix::analyze::expressions {

using syntax::Node;

std::optional<MethodCall> method_call_of(const Node& call) {
  const syntax::Kinds& k = syntax::kinds();
  if (!call.is(k.call_expression)) return std::nullopt;
  Node fn = call.field("function");
  // In `x.parse::<u32>()` the field expression sits inside a generic_function node, so one layer
  // is taken off first.
  if (fn.is(k.generic_function)) fn = fn.field("function");
  if (!fn.is(k.field_expression)) return std::nullopt;
  Node name = fn.field("field");
  if (!name.is(k.field_identifier)) return std::nullopt;
  return MethodCall{name, fn.field("value")};
}

std::vector<Node> arguments_of(const Node& call) {
  std::vector<Node> args;
  Node list = call.field("arguments");
  if (!list) return args;
  for (const Node& child : list.named_children()) {
    if (syntax::is_comment(child) || child.is(syntax::kinds().attribute_item)) continue;
    args.push_back(child);
  }
  return args;
}

Node single_statement_expression(const Node& block) {
  const syntax::Kinds& k = syntax::kinds();
  Node only;
  int count = 0;
  for (const Node& child : block.named_children()) {
    if (syntax::is_comment(child)) continue;
    only = child;
    ++count;
  }
  if (count != 1 || only.is(k.let_declaration) || only.is(k.label) || only.is(k.empty_statement)) return Node();
  // `{ e }` holds the expression itself, `{ e; }` an expression statement around it; an item
  // (a nested fn, a use) is no expression.
  if (only.is(k.expression_statement)) return only.first_named_child();
  const std::string_view kind = only.kind();
  if (kind.size() > 5 && kind.substr(kind.size() - 5) == "_item") return Node();
  if (kind == "use_declaration" || kind == "extern_crate_declaration" || kind == "attribute_item") return Node();
  return only;
}

}  // namespace vellix::analyze::expressions
