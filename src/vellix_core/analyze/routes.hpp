// analyze::routes: the HTTP routes the workspace's servers register with
// `.route("/path", get(handler).post(other))`, as `ApiEndpoint` entities and `EndpointHandler`
// relations to the handler functions.
//
// Only the two server packages ("pellan-explorer", "qdb-server") are read, and only files that
// contain ".route(" are parsed. Routes of the gateway directory get the "/api/v1" prefix. Each Rust
// file belongs to the deepest crate that contains it (the pipeline's own attribution), so a package
// at the workspace root does not hide the servers inside it. Nothing here fails or prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"

namespace vellix::analyze::routes {

struct DiscoveredRoute {
  std::string method;   // GET, PUT, POST, PATCH or DELETE
  std::string path;     // the literal as written
  std::string handler;  // the handler path as written, "::"-joined
  uint64_t line = 0;    // line of the `route` method name
  friend bool operator==(const DiscoveredRoute&, const DiscoveredRoute&) = default;
};

struct MethodHandler {
  std::string method;
  std::string handler;
};

// The whole analyzer: crates discovered, files collected and attributed, routes emitted.
WorkspaceAnalysis analyze_routes(const std::string& root);
// The same over files the pipeline has already collected.
WorkspaceAnalysis analyze_routes(const std::string& root, const std::vector<RustSourceFile>& files);

// The routes of one parsed file, sorted by path, method, handler, duplicates removed.
std::vector<DiscoveredRoute> discover_routes(const syntax::SourceFile& file);
// The handler walk over the second argument of a `.route` call.
void collect_method_handlers(const syntax::Node& expr, std::vector<MethodHandler>& out);
// The "::"-joined path of a (parenthesised) path expression; nothing for anything else.
std::optional<std::string> handler_path_of(const syntax::Node& expr);
// "/" in front unless the text already starts with one.
std::string normalize_route_path(std::string_view path);
// The endpoint path of a route literal in the file at `relative_path`.
std::string endpoint_path(std::string_view relative_path, std::string_view route_path);
// The handler as a module path, seen from the file whose module path is `module_path`.
std::string resolve_handler(std::string_view handler, std::string_view module_path);

}  // namespace vellix::analyze::routes
