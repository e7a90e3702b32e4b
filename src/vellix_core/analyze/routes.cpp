/*
 * Reads server source files and turns route registrations with a literal path into endpoint
 * entities, each with a relation to its handler function. Files pass the cheap checks on crate,
 * path and text before they are parsed; discover_routes then finds the `route` calls and hands
 * their second argument to collect_method_handlers, which unwinds the chain of method calls. Path
 * and handler stay as written until the end, when endpoint_path and resolve_handler turn them into
 * the public path and the full module path.
 */
#include "vellix_core/analyze/routes.hpp"

#include <algorithm>
#include <array>

#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/expressions.hpp"
#include "vellix_core/analyze/syntax/driver.hpp"
#include "vellix_core/analyze/syntax/paths.hpp"
#include "vellix_core/analyze/syntax/resolve.hpp"

namespace vellix::analyze::routes {

namespace {

using expressions::arguments_of;
using expressions::method_call_of;
using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using syntax::Node;

constexpr std::string_view kGatewayDir = "apps/pellan-explorer/src/gateway/";
constexpr std::string_view kGatewayPrefix = "/api/v1";

bool is_route_method(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kMethods = {"get", "put", "post", "patch", "delete"};
  return std::find(kMethods.begin(), kMethods.end(), name) != kMethods.end();
}

std::string upper(std::string_view s) {
  std::string out(s);
  // Subtracting 32 maps ASCII lower case to upper case, 'g' (103) to 'G' (71); other bytes stay as
  // they are.
  for (char& c : out) c = static_cast<char>(c - ('a' <= c && c <= 'z' ? 32 : 0));
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_test_path(std::string_view rel) {
  return rel.find("/tests/") != std::string_view::npos || ends_with(rel, "_test.rs");
}

bool is_server_crate(std::string_view name) { return name == "pellan-explorer" || name == "qdb-server"; }

}  // namespace

std::optional<std::string> handler_path_of(const Node& expr) {
  const syntax::Kinds& k = syntax::kinds();
  Node cur = expr;
  while (cur.is(k.parenthesized_expression)) cur = cur.first_named_child();
  auto path = syntax::path_of(cur);
  if (!path || path->segments.empty()) return std::nullopt;
  return syntax::path_text(*path);
}

// Walks from the outermost call inwards. For `get(a).post(b)` the node is the `post` call, so POST
// b is added first; its receiver `get(a)` is a plain call, which adds GET a and ends the walk.
// Names that are no route method add nothing, but the walk goes on through their receiver.
// Handlers thus come out in reverse source order, and discover_routes sorts them.
void collect_method_handlers(const Node& expr, std::vector<MethodHandler>& out) {
  const syntax::Kinds& k = syntax::kinds();
  auto add = [&](std::string_view name, const Node& call) {
    if (!is_route_method(name)) return;
    std::vector<Node> args = arguments_of(call);
    if (args.empty()) return;
    if (auto handler = handler_path_of(args[0])) out.push_back({upper(name), std::move(*handler)});
  };
  Node cur = expr;
  while (cur) {
    if (cur.is(k.block)) {
      cur = expressions::single_statement_expression(cur);
    } else if (cur.is(k.parenthesized_expression)) {
      cur = cur.first_named_child();
    } else if (auto method = method_call_of(cur)) {
      add(method->name.text(), cur);
      cur = method->receiver;
    } else if (cur.is(k.call_expression)) {
      auto callee = syntax::path_of(cur.field("function"));
      // The last segment decides, so `routing::get(a)` counts like `get(a)`.
      if (callee && !callee->segments.empty()) add(callee->segments.back().ident, cur);
      return;
    } else {
      return;
    }
  }
}

std::vector<DiscoveredRoute> discover_routes(const syntax::SourceFile& file) {
  std::vector<DiscoveredRoute> routes;
  expressions::for_each_node(file.root(), [&](const Node& node) {
    auto method = method_call_of(node);
    if (!method || method->name.text() != "route") return;
    std::vector<Node> args = arguments_of(node);
    // A path given as a constant or built by an expression has no literal text to record, so such
    // a call is skipped.
    if (args.size() < 2 || !syntax::is_str_literal(args[0])) return;
    auto literal = syntax::decode_string_literal(args[0].text());
    if (!literal) return;
    std::vector<MethodHandler> pairs;
    collect_method_handlers(args[1], pairs);
    std::sort(pairs.begin(), pairs.end(), [](const MethodHandler& a, const MethodHandler& b) {
      return a.method != b.method ? a.method < b.method : a.handler < b.handler;
    });
    for (size_t i = 0; i < pairs.size(); ++i) {
      // Equal pairs are neighbours after the sort, so looking one back is enough.
      if (i > 0 && pairs[i].method == pairs[i - 1].method && pairs[i].handler == pairs[i - 1].handler) continue;
      routes.push_back({pairs[i].method, *literal, pairs[i].handler, method->name.line()});
    }
  });

  std::stable_sort(routes.begin(), routes.end(), [](const DiscoveredRoute& a, const DiscoveredRoute& b) {
    if (a.path != b.path) return a.path < b.path;
    if (a.method != b.method) return a.method < b.method;
    return a.handler < b.handler;
  });
  // Equality includes the line: the same route registered on two lines stays as two records.
  routes.erase(std::unique(routes.begin(), routes.end()), routes.end());
  return routes;
}

std::string normalize_route_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return "/" + std::string(path);
}

// Only files under the gateway directory, `ws.rs` and `mod.rs` excepted, get the prefix: "nodes"
// in a gateway file becomes "/nodes", then "/api/v1/nodes". The slashes at the join are stripped
// on both sides, so exactly one remains; "/" gives "/api/v1/".
std::string endpoint_path(std::string_view relative_path, std::string_view route_path) {
  std::string normalized = normalize_route_path(route_path);
  const bool prefixed = relative_path.substr(0, kGatewayDir.size()) == kGatewayDir &&
                        !ends_with(relative_path, "/ws.rs") && !ends_with(relative_path, "/mod.rs");
  if (!prefixed) return normalized;
  std::string_view prefix = kGatewayPrefix;
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  std::string_view rest = normalized;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(prefix) + "/" + std::string(rest);
}

// With the module path "app::gateway::nodes", "crate::a" becomes "app::a", "self::a" becomes
// "app::gateway::nodes::a" and "super::a" becomes "app::gateway::a". A module path without "::" is
// its own root and its own parent.
std::string resolve_handler(std::string_view handler, std::string_view module_path) {
  const size_t first = module_path.find("::");
  const size_t last = module_path.rfind("::");
  const std::string_view crate_root = first == std::string_view::npos ? module_path : module_path.substr(0, first);
  const std::string_view parent = last == std::string_view::npos ? module_path : module_path.substr(0, last);
  auto starts = [&](std::string_view p) { return handler.substr(0, p.size()) == p; };
  auto join = [](std::string_view a, std::string_view b) { return std::string(a) + "::" + std::string(b); };
  if (starts("crate::")) return join(crate_root, handler.substr(7));
  if (starts("self::")) return join(module_path, handler.substr(6));
  if (starts("super::")) return join(parent, handler.substr(7));
  // The "::" after the crate name is required, so that a crate `app` does not claim "apple::a".
  // The size check leaves out a path with nothing after the separator.
  if (handler.size() > crate_root.size() + 2 && starts(crate_root) && handler.substr(crate_root.size(), 2) == "::") {
    return std::string(handler);
  }
  // Anything else, such as a bare `list`, is taken as relative to the file's own module.
  return join(module_path, handler);
}

WorkspaceAnalysis analyze_routes(const std::string& /*root*/, const std::vector<RustSourceFile>& files) {
  WorkspaceAnalysis out;
  for (const RustSourceFile& f : files) {
    if (!is_server_crate(f.crate_name) || is_test_path(f.relative_path)) continue;
    auto bytes = os::read_file(f.path, syntax::kMaxRustFileBytes);
    if (!bytes || !text::is_valid_utf8(*bytes)) continue;
    if (bytes->find(".route(") == std::string::npos) continue;
    auto parsed = syntax::parse(*bytes);
    if (!parsed) continue;
    const std::vector<DiscoveredRoute> routes = discover_routes(*parsed);
    if (routes.empty()) continue;
    const std::string module_path = syntax::module_path_for_file(f.path, f.crate_dir, f.crate_name, f.layout.get());
    for (const DiscoveredRoute& route : routes) {
      std::string description = route.method + " " + endpoint_path(f.relative_path, route.path);
      Entity e;
      e.id = "endpoint::" + description;
      e.kind = EntityKind::ApiEndpoint;
      e.file_path = f.relative_path;
      e.line = route.line;
      e.end_line = route.line;
      e.description = std::move(description);
      e.visibility = graph::model::Visibility::Public;
      // Must come before the push below, which moves `e` and its id away.
      out.relations.push_back({e.id, resolve_handler(route.handler, module_path), RelationKind::EndpointHandler});
      out.entities.push_back(std::move(e));
    }
  }
  return out;
}

// The same ignore rules serve both crate discovery and file collection.
WorkspaceAnalysis analyze_routes(const std::string& root) {
  workspace_ignore::WorkspaceIgnore ignore = cargo::load_ignore_quietly(root);
  std::vector<cargo::WorkspaceCrate> crates = cargo::discover_workspace_crates(root, ignore);
  return analyze_routes(root, collect_rust_source_files(root, crates, ignore));
}

}  // namespace vellix::analyze::routes
