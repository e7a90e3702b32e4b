// The follow-up actions of a scoped context: summary, search, node, neighbors and dispose.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "vellix_core/corpus/search.hpp"
#include "vellix_core/corpus/views.hpp"
#include "vellix_mcp_core/mcp/output.hpp"
#include "vellix_mcp_core/mcp/scoped_context.hpp"

namespace vellix::mcp::scoped_context {

namespace {

using protocol::error_response;
using protocol::INVALID_PARAMS;
using protocol::success_response;

struct ActionName {
  std::string_view name;
  ScopedAction action;
};
// Both names of a pair lead to the same action, and scoped_action searches this table. The array
// size has to follow the rows: with fewer than ten, the rest would be filled with an empty name
// mapped to Summary, the first enumerator.
constexpr std::array<ActionName, 10> kActionNames = {{
    {"scoped_context_summary", ScopedAction::Summary},
    {"context_index_summary", ScopedAction::Summary},
    {"scoped_context_search", ScopedAction::Search},
    {"context_index_search", ScopedAction::Search},
    {"scoped_context_node", ScopedAction::Node},
    {"context_index_node", ScopedAction::Node},
    {"scoped_context_neighbors", ScopedAction::Neighbors},
    {"context_index_neighbors", ScopedAction::Neighbors},
    {"scoped_context_dispose", ScopedAction::Dispose},
    {"context_index_dispose", ScopedAction::Dispose},
}};

// These apply when `limit` is absent or is not a non-negative integer.
constexpr uint64_t kDefaultSearchLimit = 10;
constexpr uint64_t kDefaultNeighborLimit = 20;

// The arguments of one call, read and checked before anything else happens.
struct ActionCall {
  ScopedAction action = ScopedAction::Summary;
  std::string id;
  std::string query_or_node;  // `query` for a search, `node_id` for node and neighbors
  // Only search and neighbors read a limit from the arguments; for the other actions this value
  // stays 1 and is not used.
  uint64_t limit = 1;
};

// A member of another type counts as absent, so an `id` given as the number 5 is reported as a
// missing field. The pointer leads into `arguments` and is good only while that value lives.
const std::string* string_member(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

std::string missing(std::string_view field) { return fmt::format("missing required field '{}'", field); }

// A non-negative JSON integer, 0 counting as 1; anything else gives the default.
uint64_t limit_argument(const json::Value& arguments, uint64_t fallback) {
  const json::Value* v = arguments.find("limit");
  const std::optional<uint64_t> n = v ? v->to_u64() : std::nullopt;
  // For a search, 0 gives 1, 5 gives 5, and -1 or the string "5" gives 10. There is no upper bound
  // here.
  return n ? std::max<uint64_t>(*n, 1) : fallback;
}

// The order of the checks decides which error a client sees: an unknown action sent without an id
// is reported as a missing id. The first problem ends the reading, so one message covers one
// field.
Result<ActionCall, std::string> read_call(const json::Value& arguments) {
  const std::string* action = string_member(arguments, "action");
  if (!action) return Err(missing("action"));
  const std::string* id = string_member(arguments, "id");
  if (!id) return Err(missing("id"));
  const std::optional<ScopedAction> which = scoped_action(*action);
  if (!which) return Err(fmt::format("unknown vellix_context action: {}", *action));
  ActionCall call;
  call.action = *which;
  call.id = *id;
  // Summary and dispose need nothing but the id, so a query or node_id sent along with them is
  // ignored.
  if (call.action == ScopedAction::Search || call.action == ScopedAction::Node ||
      call.action == ScopedAction::Neighbors) {
    const std::string_view key = call.action == ScopedAction::Search ? "query" : "node_id";
    const std::string* text = string_member(arguments, key);
    if (!text) return Err(missing(key));
    call.query_or_node = *text;
  }
  if (call.action == ScopedAction::Search) call.limit = limit_argument(arguments, kDefaultSearchLimit);
  if (call.action == ScopedAction::Neighbors) call.limit = limit_argument(arguments, kDefaultNeighborLimit);
  return call;
}

// The failure travels inside a successful JSON-RPC response, as a tool result. Only bad arguments
// become a JSON-RPC error, in handle_scoped_context_action.
json::Value tool_error(std::optional<json::Value> id, std::string_view code, std::string message) {
  return success_response(std::move(id), output::tool_error_result(code, std::move(message)));
}

json::Value node_not_found(std::optional<json::Value> id, std::string_view node_id, std::string_view context_id) {
  return tool_error(std::move(id), "scoped_context_node_not_found",
                    fmt::format("node `{}` was not found in scoped context `{}`", node_id, context_id));
}

// A node without stored reasons gets the shared empty list, so the result can be a reference in
// both cases and the JSON shows an empty array. Otherwise the reference points into the view and
// must not outlive it.
const doc_tree::ReasonList& reasons_for(const ScopedContextView& view, std::string_view node_id) {
  static const doc_tree::ReasonList kNone;
  auto it = view.reasons.find(node_id);
  return it == view.reasons.end() ? kNone : it->second;
}

template <class T, class F>
json::Value array_of(std::span<const T> items, F&& to_value) {
  json::Array a;
  a.reserve(items.size());
  for (const T& item : items) a.push_back(to_value(item));
  return json::Value(std::move(a));
}

json::Value summaries_json(std::span<const ContextIndexNodeSummary> items, uint64_t limit) {
  // The count is cut to the size first because span::first requires a count within the span: 3
  // items with a limit of 20 ask for 3.
  return array_of(items.first(std::min<std::size_t>(items.size(), limit)), context_index_node_summary_to_json_value);
}

// The members every reading action but summary starts with.
json::Object context_head(const ScopedContextView& view) {
  json::Object o;
  o.set("id", json::Value(view.manifest.id));
  o.set("expires_at", json::Value(view.manifest.expires_at));
  return o;
}

json::Value search(std::optional<json::Value> id, const ActionCall& call, const ScopedContextView& view) {
  std::vector<ScopedSearchHit> hits;
  for (doc_tree::DocTreeSearchHit& hit : doc_tree::search_nodes(view.doc, call.query_or_node, call.limit)) {
    // The reasons are fetched before the hit is moved, since the lookup reads hit.node_id. They
    // are copied because the view is const and several hits may draw on it.
    doc_tree::ReasonList reasons = reasons_for(view, hit.node_id);
    hits.push_back(ScopedSearchHit{std::move(hit), std::move(reasons)});
  }
  std::string text = fmt::format("{} scoped hit(s) for: {}", hits.size(), call.query_or_node);
  json::Object o;
  // The members are set one by one instead of through context_head, because here `query` stands
  // between `id` and `expires_at`.
  o.set("id", json::Value(view.manifest.id));
  o.set("query", json::Value(call.query_or_node));
  o.set("expires_at", json::Value(view.manifest.expires_at));
  o.set("hits", array_of(std::span<const ScopedSearchHit>(hits), scoped_search_hit_to_json_value));
  return success_response(std::move(id), scoped_result(std::move(text), json::Value(std::move(o))));
}

json::Value node(std::optional<json::Value> id, const ActionCall& call, const ScopedContextView& view) {
  // The view returned by the lookup is already a private copy, so nothing done here reaches the
  // stored context.
  std::optional<doc_tree::DocTreeNodeView> found = doc_tree::node_view(view.doc, call.query_or_node);
  if (!found) return node_not_found(std::move(id), call.query_or_node, view.manifest.id);
  std::string text = fmt::format("[{}] {}", found->node.node_id, found->node.title);
  json::Value reasons = doc_tree_reason_list_to_json_value(reasons_for(view, found->node.node_id));
  json::Object o = context_head(view);
  o.set("view", doc_tree::doc_tree_node_view_to_json_value(*found));
  o.set("reasons", std::move(reasons));
  return success_response(std::move(id), scoped_result(std::move(text), json::Value(std::move(o))));
}

json::Value neighbors(std::optional<json::Value> id, const ActionCall& call, const ScopedContextView& view) {
  const doc_tree::IndexNode* found = view.doc.find_node(call.query_or_node);
  if (!found) return node_not_found(std::move(id), call.query_or_node, view.manifest.id);
  // find_node yields the node but not its surroundings, so a second walk finds its parent and
  // level. It starts at the top level, which has no parent, hence the null.
  std::optional<NodePlace> place = locate_node(view.doc.structure, found->node_id, nullptr);
  if (!place) return node_not_found(std::move(id), call.query_or_node, view.manifest.id);
  std::vector<ContextIndexNodeSummary> children;
  // Children are cut before their summaries are built, which spares the work for a node with many
  // of them. Siblings arrive complete from locate_node and are cut in summaries_json. The limit
  // holds for each list separately: a limit of 20 allows 20 children and 20 siblings.
  const std::size_t child_count = std::min<std::size_t>(found->nodes.size(), call.limit);
  children.reserve(child_count);
  for (std::size_t i = 0; i < child_count; ++i) children.push_back(node_summary(found->nodes[i]));

  std::string text = fmt::format("Neighbors for scoped context node {}", call.query_or_node);
  json::Object o = context_head(view);
  o.set("node", context_index_node_summary_to_json_value(node_summary(*found)));
  // A top-level node still gets the `parent` member, filled with a default-constructed value, so
  // the key is present in every answer.
  o.set("parent", place->parent ? context_index_node_summary_to_json_value(*place->parent) : json::Value());
  o.set("children", summaries_json(children, call.limit));
  o.set("siblings", summaries_json(place->siblings, call.limit));
  o.set("reasons", doc_tree_reason_list_to_json_value(reasons_for(view, found->node_id)));
  return success_response(std::move(id), scoped_result(std::move(text), json::Value(std::move(o))));
}

json::Value dispose(std::optional<json::Value> id, const ActionCall& call, ScopedContextStore& store) {
  // Expired contexts go first, so disposing of one that has run out answers false, just like an
  // unknown id. Neither is an error, and a client may repeat the call. The files are not checked,
  // so a context whose graph changed can still be disposed of with true.
  prune_expired(store, store.clock.monotonic());
  const bool disposed = remove_scoped_context(store, call.id);
  std::string text = fmt::format("Scoped context {} disposed: {}", call.id, disposed);
  json::Object o;
  o.set("id", json::Value(call.id));
  o.set("disposed", json::Value(disposed));
  return success_response(std::move(id), scoped_result(std::move(text), json::Value(std::move(o))));
}

}  // namespace

// The match is exact, including case; read_call turns a miss into the unknown action message.
std::optional<ScopedAction> scoped_action(std::string_view name) {
  for (const ActionName& a : kActionNames) {
    if (a.name == name) return a.action;
  }
  return std::nullopt;
}

json::Value scoped_result(std::string text, json::Value structured) {
  return output::tool_result(std::move(text), false, std::move(structured));
}

ContextIndexNodeSummary node_summary(const doc_tree::IndexNode& node) {
  ContextIndexNodeSummary s;
  s.node_id = node.node_id;
  s.title = node.title;
  s.source_path = node.source_path;
  s.line = node.line_num;
  // The choice depends on presence, not content: a summary that is present but empty still wins
  // over the prefix summary, and the JSON form then leaves it out.
  s.summary = node.summary ? node.summary : node.prefix_summary;
  return s;
}

// With top-level nodes A and D, and B and C under A, a search for C looks at A, enters its
// children, passes B and stops at C. The result has A as the parent and B as the only sibling; D
// is never looked at.
std::optional<NodePlace> locate_node(std::span<const doc_tree::IndexNode> nodes, std::string_view node_id,
                                     const doc_tree::IndexNode* parent) {
  // One frame per level entered: its nodes, their parent and the next node to look at.
  struct Level {
    std::span<const doc_tree::IndexNode> nodes;
    const doc_tree::IndexNode* parent;
    std::size_t next;
  };
  std::vector<Level> stack{{nodes, parent, 0}};
  while (!stack.empty()) {
    // This reference is taken anew in each round because the push_back at the end of the loop may
    // move the stack's elements. `node` points into the tree instead, so it stays valid as the
    // parent of the pushed level.
    Level& level = stack.back();
    if (level.next == level.nodes.size()) {
      stack.pop_back();
      continue;
    }
    // The position advances before the node's children are entered, so when their level is popped
    // this one continues with the next sibling instead of visiting the same node again.
    const doc_tree::IndexNode& node = level.nodes[level.next++];
    if (node.node_id == node_id) {
      NodePlace place;
      if (level.parent) place.parent = node_summary(*level.parent);
      for (const doc_tree::IndexNode& other : level.nodes) {
        if (other.node_id != node_id) place.siblings.push_back(node_summary(other));
      }
      return place;
    }
    // A node that is not the one is searched below before its next sibling.
    if (!node.nodes.empty()) stack.push_back(Level{node.nodes, &node, 0});
  }
  return std::nullopt;
}

json::Value handle_scoped_context_action(protocol::ServerState& state, std::optional<json::Value> id,
                                         const json::Value& arguments) {
  // Arguments are read before store_of is called, so a malformed call neither creates a store nor
  // renews or removes a context.
  auto call = read_call(arguments);
  if (!call) return error_response(std::move(id), INVALID_PARAMS, std::move(call).error());
  ScopedContextStore& store = store_of(state);
  // Dispose leaves before the lookup, which would hash the graph and the sources just to drop the
  // context, and would answer an expired or stale one with an error.
  if (call->action == ScopedAction::Dispose) return dispose(std::move(id), *call, store);

  // A successful lookup renews the context whatever follows, so asking for a node it does not have
  // still extends its life. The actions below work on the returned copies and not on the store.
  auto view = lookup_scoped_context(store, call->id);
  if (!view) return tool_error(std::move(id), view.error().code, view.error().message);
  switch (call->action) {
    case ScopedAction::Summary: {
      std::string text = fmt::format("Scoped context {} summary", view->manifest.id);
      json::Object o;
      o.set("scoped_context", runtime_context_index_manifest_to_json_value(view->manifest));
      return success_response(std::move(id), scoped_result(std::move(text), json::Value(std::move(o))));
    }
    case ScopedAction::Search: return search(std::move(id), *call, *view);
    case ScopedAction::Node: return node(std::move(id), *call, *view);
    case ScopedAction::Neighbors: return neighbors(std::move(id), *call, *view);
    case ScopedAction::Dispose: break;
  }
  return dispose(std::move(id), *call, store);
}

}  // namespace vellix::mcp::scoped_context
