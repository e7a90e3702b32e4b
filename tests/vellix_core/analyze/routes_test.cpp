/*
 * Checks how HTTP routes are read from Rust source and turned into endpoint entities with links to
 * their handlers. The tests follow the stages in turn: discovery of route calls in a parsed file,
 * building the endpoint path from file and literal, and resolving the handler against the module
 * path. The last test runs the stages together on a workspace and checks which files take part.
 * Parsing comes first, so a text that does not parse has no routes.
 */
#include "vellix_core/analyze/routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"

namespace vellix::analyze::routes {
namespace {

using graph::model::EntityKind;
using graph::model::RelationKind;

// "METHOD path handler" per route of the text, in the analyzer's order.
std::vector<std::string> routes_in(const std::string& text) {
  // A text that fails to parse is reported and gives an empty list, so a case that expects no
  // routes cannot pass just because its Rust is malformed.
  auto file = syntax::parse(text);
  EXPECT_TRUE(file) << text;
  std::vector<std::string> out;
  if (!file) return out;
  for (const DiscoveredRoute& r : discover_routes(*file)) out.push_back(r.method + " " + r.path + " " + r.handler);
  return out;
}

// Each case is the tail of a router chain. The walk goes down the method calls, passing over ones
// such as layer, and looks through parentheses and a block with a single statement. The handler
// must be a plain path, whose leading colons and generic arguments are dropped, and the route path
// must be a string literal. Method names count in lower case, and any is not one of them.
TEST(RouteDiscovery, HandlerWalkShapes) {
  struct Case {
    std::string call;
    std::vector<std::string> routes;
  };
  const std::vector<Case> cases = {
      {R"(.route("/items", get(list).post(create)))", {"GET /items list", "POST /items create"}},
      {R"(.route("/i", get(h).layer(l)))", {"GET /i h"}},
      {R"(.route("/i", get(h).get(h)))", {"GET /i h"}},
      {R"(.route("/i", { get(h) }))", {"GET /i h"}},
      {R"(.route("/i", { get(h); }))", {"GET /i h"}},
      {R"(.route("/i", (get(h))))", {"GET /i h"}},
      {R"(.route("/i", get((a::h))))", {"GET /i a::h"}},
      {R"(.route("/i", routing::delete(h).patch(::x::y::<T>).put(h2)))", {"DELETE /i h", "PATCH /i x::y", "PUT /i h2"}},
      {R"(.route(r"/raw", get(h)))", {"GET /raw h"}},
      {R"(.route("", get(h)))", {"GET  h"}},
      {R"(.route("/i", get(|| async {})))", {}},
      {R"(.route("/i", get(h.clone())))", {}},
      {R"(.route("/i", any(h)))", {}},
      {R"(.route("/i", GET(h)))", {}},
      {R"(.route(PATH, get(h)))", {}},
      {R"(.route(concat!("/a", "b"), get(h)))", {}},
      {R"(.route("/i"))", {}},
      {R"(.route("/i", h))", {}},
      // A plain call ends the walk: its callee and arguments are not searched.
      {R"(.route("/i", wrap(get(h))))", {}},
      {R"(.route("/i", { let x = 1; get(h) }))", {}},
  };
  for (const Case& c : cases) {
    // The call is wrapped in a function to make it a complete file that parses.
    EXPECT_EQ(routes_in("fn f() { Router::new()" + c.call + "; }"), c.routes) << c.call;
  }
}

TEST(RouteDiscovery, ChainsNestingMacrosAndOrder) {
  const std::string text = R"(
fn app() -> Router {
    let inner = Router::new().route("/y", get(y));
    Router::new()
        .route("/b", post(b))
        .route("/a", get(a))
        .nest("/v2", inner)
        .merge(Router::new().route("/c", get(c)))
}
fn hidden() { m!(Router::new().route("/m", get(m))); }
mod nested { fn f() { x.route("/a", get(a)); } }
)";
  // Nesting prefixes are not applied; the same route on another line stays.
  EXPECT_EQ(routes_in(text), (std::vector<std::string>{"GET /a a", "GET /a a", "POST /b b", "GET /c c", "GET /y y"}));
  auto file = syntax::parse(text);
  ASSERT_TRUE(file);
  // Routes are sorted by path rather than by place in the text, and the two for /a by line, 6
  // before 11. routes_in does not show lines, hence the second parse.
  auto routes = discover_routes(*file);
  ASSERT_EQ(routes.size(), 5u);
  EXPECT_EQ(routes[0].line, 6u);  // the line of the `route` name, not of the chain's start
  EXPECT_EQ(routes[1].line, 11u);
  EXPECT_EQ(routes[2].line, 5u);
}

// Files under the explorer's gateway directory get /api/v1 in front, except mod.rs and ws.rs;
// elsewhere the path just gains a leading slash if it has none. Extra leading slashes collapse, so
// //items becomes /api/v1/items, and an empty literal still ends in a slash.
TEST(RoutePaths, PrefixAndNormalisation) {
  struct Case {
    std::string file, literal, expected;
  };
  const std::vector<Case> cases = {
      {"apps/pellan-explorer/src/gateway/items.rs", "/items", "/api/v1/items"},
      {"apps/pellan-explorer/src/gateway/items.rs", "items", "/api/v1/items"},
      {"apps/pellan-explorer/src/gateway/items.rs", "//items", "/api/v1/items"},
      {"apps/pellan-explorer/src/gateway/items.rs", "/", "/api/v1/"},
      {"apps/pellan-explorer/src/gateway/sub/x.rs", "", "/api/v1/"},
      {"apps/pellan-explorer/src/gateway/mod.rs", "/items", "/items"},
      {"apps/pellan-explorer/src/gateway/ws.rs", "items", "/items"},
      {"apps/pellan-explorer/src/main.rs", "/items", "/items"},
      {"crates/qdb-server/src/http.rs", "", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(endpoint_path(c.file, c.literal), c.expected) << c.file << " " << c.literal;
}

// crate:: is replaced by the first segment of the module, self:: by the whole module, and super::
// by the module without its last segment, or by the crate itself at the top. One super is taken
// off, so a second stays in the result. A path that already starts with the crate name is kept,
// compared by whole segment: ab does not pass for a. Anything else is appended to the module.
TEST(RouteHandlers, ResolutionAgainstTheModulePath) {
  struct Case {
    std::string handler, module, expected;
  };
  const std::vector<Case> cases = {
      {"crate::api::h", "a::b::c", "a::api::h"},
      {"self::h", "a::b::c", "a::b::c::h"},
      {"super::h", "a::b::c", "a::b::h"},
      {"super::super::h", "a::b::c", "a::b::super::h"},
      {"a::x::h", "a::b::c", "a::x::h"},
      {"h", "a::b::c", "a::b::c::h"},
      {"other_crate::h", "a::b::c", "a::b::c::other_crate::h"},
      {"ab::h", "a::b::c", "a::b::c::ab::h"},
      {"super::h", "a", "a::h"},
      {"crate::h", "a", "a::h"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_handler(c.handler, c.module), c.expected) << c.handler;
}

// A workspace with both servers, a root package that contains them, and files that must be left out.
TEST(AnalyzeRoutes, ServerCratesOfAWorkspace) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[package]\nname = \"umbrella\"\n[workspace]\nmembers = [\"apps/*\", \"crates/*\"]\n");
  ws.write("apps/pellan-explorer/Cargo.toml", "[package]\nname = \"pellan-explorer\"\n");
  ws.write("crates/qdb-server/Cargo.toml", "[package]\nname = \"qdb-server\"\n");
  ws.write("crates/other/Cargo.toml", "[package]\nname = \"other\"\n");
  const std::string route =
      "pub fn r() -> Router { Router::new().route(\"/items\", get(list_items).post(create_item)) }\n";
  ws.write("apps/pellan-explorer/src/gateway/items.rs", route);
  // mod.rs and ws.rs get no /api/v1 prefix, so both give GET /items. The expected list holds that
  // id twice, once for each file.
  ws.write("apps/pellan-explorer/src/gateway/mod.rs", "pub fn r() { x.route(\"/items\", get(crate::h)); }\n");
  ws.write("apps/pellan-explorer/src/gateway/ws.rs", "pub fn r() { x.route(\"items\", get(super::h)); }\n");
  ws.write("crates/qdb-server/src/lib.rs", "pub fn r() { x.route(\"\", get(self::root)); }\n");
  // The space between route and its parenthesis is enough for this file to give no endpoint.
  ws.write("crates/qdb-server/src/spaced.rs", "pub fn r() { x.route (\"/s\", get(h)); }\n");
  // The function is never closed; the file is passed over and the rest of the crate is still
  // analysed.
  ws.write("crates/qdb-server/src/broken.rs", "pub fn r() { x.route(\"/b\", get(h)) \n");
  // From here to src/lib.rs the same route is put where it must not count: a tests directory, a
  // _test file, target, a crate that is no server, and the root package around them all.
  ws.write("crates/qdb-server/tests/t.rs", route);
  ws.write("crates/qdb-server/src/items_test.rs", route);
  ws.write("crates/qdb-server/target/gen.rs", route);
  ws.write("crates/other/src/lib.rs", route);
  ws.write("src/lib.rs", route);
  // One entry names a single file, the other a directory that is matched below the root as well,
  // here under the explorer's src.
  ws.write(".vellixignore", "apps/pellan-explorer/src/gateway/hidden.rs\ngenerated/\n");
  ws.write("apps/pellan-explorer/src/gateway/hidden.rs", route);
  ws.write("apps/pellan-explorer/src/generated/api.rs", route);

  WorkspaceAnalysis a = analyze_routes(ws.path());
  // Entities and relations are paired by index in the loop below, so their counts must agree
  // first.
  ASSERT_EQ(a.entities.size(), a.relations.size());
  std::vector<std::string> got;
  for (size_t i = 0; i < a.entities.size(); ++i) {
    const auto& e = a.entities[i];
    EXPECT_EQ(e.kind, EntityKind::ApiEndpoint);
    EXPECT_EQ(e.end_line, e.line);
    EXPECT_EQ("endpoint::" + e.description, e.id);
    EXPECT_EQ(a.relations[i].from, e.id);
    EXPECT_EQ(a.relations[i].kind, RelationKind::EndpointHandler);
    got.push_back(e.id + " @" + e.file_path + ":" + std::to_string(e.line) + " -> " + a.relations[i].to);
  }
  // Sorted before comparing, so the order in which crates and files are visited is not fixed by
  // this test.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "endpoint::GET / @crates/qdb-server/src/lib.rs:1 -> qdb_server::root",
                     "endpoint::GET /api/v1/items @apps/pellan-explorer/src/gateway/items.rs:1 -> "
                     "pellan_explorer::gateway::items::list_items",
                     "endpoint::GET /items @apps/pellan-explorer/src/gateway/mod.rs:1 -> pellan_explorer::h",
                     "endpoint::GET /items @apps/pellan-explorer/src/gateway/ws.rs:1 -> pellan_explorer::gateway::h",
                     "endpoint::POST /api/v1/items @apps/pellan-explorer/src/gateway/items.rs:1 -> "
                     "pellan_explorer::gateway::items::create_item",
                 }));
}

}  // namespace
}  // namespace vellix::analyze::routes
