// analyze::syntax — the reference and call collectors (one file of the Rust syntax layer; see references.hpp).
// Reference and call collection over tree-sitter subtrees.
#include "vellix_core/analyze/syntax/references.hpp"

#include <algorithm>
#include <cstring>

#include "vellix_core/analyze/syntax/attributes.hpp"
#include "vellix_core/analyze/syntax/paths.hpp"

namespace vellix::analyze::syntax {

namespace {

// Gathers from Rust syntax subtrees the workspace ids that types, generics and attributes mention
// and the functions that bodies call, then turns both into graph relations. ReferenceCollector
// walks a subtree with a stack, passes path texts to resolve_reference_text and keeps the hits
// until take_sorted hands them out. Calls take two steps: call_candidates_in_block names what a
// body may call without the symbol table, and settle_call_candidates keeps what the table knows. A
// caller that must wait for the table stores candidates as PendingCalls, and settle_pending_calls
// later weaves their relations into the recorded list.
void sort_unique_refs(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Children the reference walk never enters: names being declared (parameters, bindings, fields),
// patterns, method and field names, labels. Their identifiers are not paths.
bool skipped_field(const char* field) {
  if (field == nullptr) return false;
  return std::strcmp(field, "name") == 0 || std::strcmp(field, "pattern") == 0 || std::strcmp(field, "field") == 0 ||
         std::strcmp(field, "alias") == 0;
}

// Judges the node itself, where skipped_field judges its role in the parent. Punctuation and
// keyword tokens are unnamed and so dropped too. visit repeats this test on every popped node,
// because roots and directly pushed nodes do not pass through push_children.
bool skipped_kind(const Node& n) {
  const Kinds& k = kinds();
  return n.is(k.token_tree) || n.is(k.lifetime) || n.is(k.label) || n.is(k.use_bounds) || n.is(k.closure_parameters) ||
         n.is(k.visibility_modifier) || n.is(k.field_identifier) || is_comment(n) || !n.named();
}

// Pushes the children of `n` that the walk enters, last first so they pop in order.
void push_children(const Node& n, std::vector<Node>& stack) {
  // Only the part above this mark is reversed, so entries already waiting keep their order.
  // Children A, B, C end up stacked as C, B, A, and A pops first.
  size_t mark = stack.size();
  TSTreeCursor cursor = ts_tree_cursor_new(n.raw());
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      Node c(ts_tree_cursor_current_node(&cursor), n.source());
      // In a do-while, `continue` still evaluates the condition, so a skipped child moves the
      // cursor on to its sibling.
      if (skipped_field(ts_tree_cursor_current_field_name(&cursor)) || skipped_kind(c)) continue;
      stack.push_back(c);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  // The cursor owns memory inside tree-sitter, so an early return added above would have to delete
  // it as well.
  ts_tree_cursor_delete(&cursor);
  std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
}

// The method call `receiver.name(...)` a call expression makes, if it makes one.
bool method_call(const Node& call, Node& receiver, std::string_view& name) {
  const Kinds& k = kinds();
  Node callee = call.field("function");
  // A turbofish call such as `self.parse::<u32>()` wraps the field expression in a
  // generic_function, which is peeled off first.
  if (callee.is(k.generic_function)) callee = callee.field("function");
  if (!callee.is(k.field_expression)) return false;
  Node field = callee.field("field");
  // A tuple index as in `self.0` is also a field expression, but its field is a number and names
  // no method.
  if (!field.is(k.field_identifier)) return false;
  receiver = callee.field("value");
  name = field.text();
  return true;
}

// Strips parentheses and `&` / `&mut` (not `&raw`) around a receiver.
Node unwrap_receiver(Node n) {
  // Wrappers can nest, hence the loop: `(&mut (self))` sheds the parentheses, the reference and
  // the inner parentheses, leaving `self`.
  const Kinds& k = kinds();
  while (true) {
    if (n.is(k.parenthesized_expression)) {
      n = n.first_named_child();
    } else if (n.is(k.reference_expression)) {
      bool raw = false;
      // `raw` is a bare token without a field name, so the children are searched for its text.
      for_each_child(n, [&](const Node& c) {
        if (!c.named() && c.text() == "raw") raw = true;
      });
      if (raw) return n;
      n = n.field("value");
    } else {
      return n;
    }
  }
}

}  // namespace

Generics generics_of(const Node& item) {
  return Generics{item.field("type_parameters"), item.child_of_kind(kinds().where_clause)};
}

TextSet type_parameter_names(const Node& params) {
  TextSet names;
  if (!params) return names;
  for_each_child(params, [&](const Node& c) {
    if (!c.is(kinds().type_parameter)) return;
    if (Node name = c.field("name")) names.emplace(name.text());
  });
  return names;
}

void ReferenceCollector::hook_text(std::string_view text) {
  if (std::optional<std::string> target =
          resolve_reference_text(text, use_map_, ignored_, module_path_, workspace_crates_)) {
    // Texts that do not resolve are dropped without a trace; the others are appended as met,
    // repeats included.
    references_.push_back(std::move(*target));
  }
}

void ReferenceCollector::visit(const Node& node) {
  const Kinds& k = kinds();
  if (!node) return;
  std::vector<Node> stack{node};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (skipped_kind(n)) continue;
    if (n.is(k.attribute_item)) {
      // An attribute met inside the subtree is wrapped by hand so that it takes the same route as
      // those gathered on an Element.
      visit_attribute(Attribute{n, n.child_of_kind(k.attribute), false, false, {}});
      continue;
    }
    if (n.is(k.macro_invocation)) {  // the macro's path only
      if (std::optional<Path> p = path_of(n.field("macro"))) hook_text(path_text(*p));
      continue;
    }
    if (n.is(k.struct_expression)) {
      // The type's path sits in the field `name`, which push_children would skip, so it is read
      // here. The body still has to be walked for the paths in its field values.
      if (std::optional<Path> p = path_of(n.field("name"))) hook_text(path_text(*p));
      if (Node body = n.field("body")) stack.push_back(body);
      continue;
    }
    if (is_path_node(n)) {
      // A path node that cannot be read as a Path falls through to push_children, so its parts are
      // still walked.
      std::optional<Path> p = path_of(n);
      if (p) {
        hook_text(path_text(*p));
        // Generic arguments, last segment first on the stack so the first pops first.
        for (auto it = p->segments.rbegin(); it != p->segments.rend(); ++it) {
          // Within a segment this order makes the generic arguments pop first, then the inputs and
          // last the output of a form like `Fn(A) -> B`.
          if (it->fn_output) stack.push_back(it->fn_output);
          if (it->fn_inputs) stack.push_back(it->fn_inputs);
          if (it->generic_args) stack.push_back(it->generic_args);
        }
        // Pushed last, so it is walked before the arguments of the segments.
        if (p->qself) stack.push_back(p->qself);
        continue;
      }
    }
    push_children(n, stack);
  }
}

void ReferenceCollector::visit_attribute(const Attribute& attr) {
  if (attr.doc_comment) {
    // A `///` comment is shorthand for a `#[doc]` attribute, so it is looked up under that path.
    hook_text("doc");
    return;
  }
  if (!attr.meta) return;
  AttributePath path = attribute_path(attr);
  hook_text(path.joined());
  // Covers the `#[name = value]` form, whose value is an expression of its own.
  if (Node value = attr.meta.field("value")) visit(value);
}

void ReferenceCollector::visit_element(const Element& element) {
  for (const Attribute& a : element.attrs) visit_attribute(a);
  if (element.visibility) {
    // `pub(crate)`, `pub(super)`, `pub(self)`, `pub(in some::path)`: the restriction's path.
    Node path;
    for_each_child(element.visibility, [&](const Node& c) {
      if (c.named() && !is_comment(c)) path = c;
    });
    // A plain `pub` has no named child, which leaves the path null and nothing to look up.
    if (path) hook_text(path_text(path));
  }
  visit(element.node);
}

void ReferenceCollector::visit_generics(const Generics& generics) {
  for (const Element& e : generic_params_of(generics.params)) visit_element(e);
  if (generics.where_clause) visit(generics.where_clause);
}

std::vector<std::string> ReferenceCollector::take_sorted() {
  std::vector<std::string> out = std::move(references_);
  // A moved-from vector has an unspecified content; clearing it lets the collector be used again.
  references_.clear();
  sort_unique_refs(out);
  return out;
}

std::vector<std::string> references_in_type(const Node& type, const UseMap& use_map, std::string_view module_path,
                                            const CrateSet* workspace_crates) {
  ReferenceCollector c(use_map, {}, std::string(module_path), workspace_crates);
  c.visit(type);
  return c.take_sorted();
}

std::vector<std::string> references_in_generics(const Generics& generics, const UseMap& use_map,
                                                std::string_view module_path, const CrateSet* workspace_crates) {
  // The item's own type parameters are ignored, so `T::Item` is not resolved through an import
  // that happens to be called `T`.
  ReferenceCollector c(use_map, type_parameter_names(generics.params), std::string(module_path), workspace_crates);
  c.visit_generics(generics);
  return c.take_sorted();
}

std::vector<CallCandidate> call_candidates_in_block(const Node& block, const UseMap& use_map,
                                                    std::string_view module_path,
                                                    const std::optional<std::string>& self_type,
                                                    const CrateSet* workspace_crates) {
  const Kinds& k = kinds();
  std::vector<CallCandidate> calls;
  if (!block) return calls;
  std::vector<Node> stack{block};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (n.is(k.call_expression)) {
      Node receiver;
      std::string_view method;
      if (method_call(n, receiver, method)) {
        // In module `app::net`, `self.run()` inside an impl of `Engine` gives
        // `app::net::Engine::run`. Other receivers give nothing, since syntax alone does not tell
        // their type.
        if (self_type && unwrap_receiver(receiver).is(k.self))
          calls.push_back({join_path3(module_path, *self_type, method), false});
      } else if (std::optional<Path> p = path_of(n.field("function"))) {
        if (std::optional<CallCandidate> c = call_candidate(*p, module_path, use_map, self_type, workspace_crates))
          calls.push_back(std::move(*c));
      }
    }
    // A call's own children are entered too, so `a(b(c()))` yields three candidates. This walk
    // does not use push_children, whose skipped fields and kinds, closure parameters among them,
    // do not apply here.
    size_t mark = stack.size();
    for_each_child(n, [&](const Node& c) {
      if (c.named() && !c.is(k.token_tree) && !is_comment(c)) stack.push_back(c);
    });
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
  std::sort(calls.begin(), calls.end());
  calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
  return calls;
}

std::vector<std::string> settle_call_candidates(const std::vector<CallCandidate>& candidates,
                                                const SymbolTable& symbols) {
  std::vector<std::string> calls;
  for (const CallCandidate& c : candidates)
    if (symbols.knows(c)) calls.push_back(c.id);
  // Without an import of `foo`, the calls `foo()` and `self::foo()` in one module give the same id
  // with different flags, so the ids are made unique again.
  sort_unique_refs(calls);
  return calls;
}

std::vector<std::string> call_targets_in_block(const Node& block, const UseMap& use_map, std::string_view module_path,
                                               const SymbolTable& symbols, const std::optional<std::string>& self_type,
                                               const CrateSet* workspace_crates) {
  return settle_call_candidates(call_candidates_in_block(block, use_map, module_path, self_type, workspace_crates),
                                symbols);
}

namespace {

void append_relations(std::string_view from, const std::vector<std::string>& targets, graph::model::RelationKind kind,
                      std::vector<graph::model::Relation>& relations) {
  for (const std::string& t : targets) {
    // A recursive function or a type that mentions itself gets no relation to itself.
    if (t == from) continue;
    relations.push_back(graph::model::Relation{std::string(from), t, kind});
  }
}

}  // namespace

void uses_relations(std::string_view from, const std::vector<std::string>& targets,
                    std::vector<graph::model::Relation>& relations) {
  append_relations(from, targets, graph::model::RelationKind::Uses, relations);
}

void calls_relations(std::string_view from, const std::vector<std::string>& targets,
                     std::vector<graph::model::Relation>& relations) {
  append_relations(from, targets, graph::model::RelationKind::Calls, relations);
}

void settle_pending_calls(std::vector<graph::model::Relation>& relations, std::vector<PendingCalls>& pending,
                          const SymbolTable& symbols) {
  if (pending.empty()) return;
  std::vector<graph::model::Relation> merged;
  // Only an estimate: a pending entry may add no relation or several.
  merged.reserve(relations.size() + pending.size());
  size_t next = 0;
  for (PendingCalls& p : pending) {
    // Positions count entries of the old list, so a new list is built; inserting in place would
    // shift the later positions. They must not decrease. With relations R0, R1 and bodies pending
    // at 1 and 2, the result is R0, first calls, R1, second calls. A position past the end is
    // clamped to it.
    size_t at = std::min(p.position, relations.size());
    for (; next < at; ++next) merged.push_back(std::move(relations[next]));
    calls_relations(p.from, settle_call_candidates(p.candidates, symbols), merged);
  }
  for (; next < relations.size(); ++next) merged.push_back(std::move(relations[next]));
  relations = std::move(merged);
  pending.clear();
}

}  // namespace vellix::analyze::syntax
