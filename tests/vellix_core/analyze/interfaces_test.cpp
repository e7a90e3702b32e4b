// Interface analyzers: collector, helpers and frontend API call discovery.
#include "vellix_core/analyze/interfaces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellix::analyze::interfaces {
namespace {

using graph::model::EntityKind;

// Builds the least that endpoint_map_of needs: the kind and an id of the form endpoint::METHOD
// /path.
Entity endpoint(const std::string& id) {
  Entity e;
  e.id = id;
  e.kind = EntityKind::ApiEndpoint;
  return e;
}

EndpointMap endpoints(const std::vector<std::string>& ids) {
  std::vector<Entity> es;
  for (const std::string& id : ids) es.push_back(endpoint(id));
  return endpoint_map_of(es);
}

// Some entries exist to catch a particular reading of a call: the path with /api/v1 twice is what
// fetchJson gives when API_BASE is written inside it, and the one holding
// encodeURIComponent(run.id) can be reached just by its exact text.
const std::vector<std::string> kEndpoints = {
    "endpoint::GET /api/v1/runs",        "endpoint::POST /api/v1/runs/{id}/cancel",
    "endpoint::GET /api/v1/events",      "endpoint::GET /api/v1/runs/{id}",
    "endpoint::GET /api/v1/api/v1/runs", "endpoint::GET /api/v1/runs/${encodeURIComponent(run.id)}",
    "endpoint::GET /api/v1/x",
};

// One source text and the calls expected from it, each an endpoint id with the 1-based line of the
// call.
struct CallCase {
  const char* name;
  std::string text;
  std::vector<ApiCall> want;
};

// fetchJson puts /api/v1 in front of its argument, while fetch needs the full path or API_BASE. A
// path is cut at the first question mark, then looked up together with its method, GET if no
// literal method follows. Expected pairs are in id order, not text order: events comes before runs
// even where runs is called first.
TEST(InterfacesApiCalls, Patterns) {
  const std::string runs = "endpoint::GET /api/v1/runs";
  const std::string run = "endpoint::GET /api/v1/runs/{id}";
  const std::string cancel = "endpoint::POST /api/v1/runs/{id}/cancel";
  const std::string events = "endpoint::GET /api/v1/events";
  // 200 spaces push the second call past the 180 characters after a call that are searched for its
  // method. Closer by, as in the case before, the second call's POST is taken for the first and
  // the second is not reported itself.
  std::string far(200, ' ');
  // Where neighbouring calls are both expected, they use different quote characters. In the case
  // that lends its method the quotes are the same, so changing quotes in a case can change its
  // result.
  const std::vector<CallCase> cases = {
      {"generic fetchJson", "x = fetchJson<RunSummary[]>('/runs')", {{runs, 1}}},
      {"template literal with method",
       "\n\nfetch(`${API_BASE}/runs/${encodeURIComponent(runId)}/cancel`, {\n  method: 'post' })",
       {{cancel, 3}}},
      {"event source with query", "const s = new EventSource('/api/v1/events?topic=' + t);", {{events, 1}}},
      {"relative forms all under the base",
       "fetchJson('runs')\nfetchJson(\"/runs\")\nfetchJson(`//runs`)",
       {{runs, 1}, {runs, 2}, {runs, 3}}},
      {"API_BASE inside fetchJson doubles the base",
       "fetchJson(`${API_BASE}/runs`)",
       {{"endpoint::GET /api/v1/api/v1/runs", 1}}},
      {"bare relative and absolute fetch dropped", "fetch('runs'); fetch('https://h/api/v1/runs')", {}},
      {"url variable dropped", "fetch(`${url}`); fetchJson(`/runs${url}`)", {}},
      {"trailing slash changes segment count", "fetch('/api/v1/runs/')", {}},
      {"literal segment is no placeholder", "fetch('/api/v1/runs/latest')", {}},
      {"plain placeholder matches template", "fetch(`/api/v1/runs/${runId}`)", {{run, 1}}},
      {"expression stays as written, exact key only",
       "fetch(`/api/v1/runs/${encodeURIComponent(run.id)}`)\nfetch(`/api/v1/runs/${run.id}`)",
       {{"endpoint::GET /api/v1/runs/${encodeURIComponent(run.id)}", 1}}},
      {"question mark inside an expression cuts there", "fetch(`/api/v1/runs/${a ? b : c}`)", {}},
      {"question mark cut before placeholders", "fetch(`/api/v1/runs/${id}?x=${y}`)", {{run, 1}}},
      {"method through a variable is GET", "fetch('/api/v1/runs', { method: m })", {{runs, 1}}},
      {"no word boundary before fetch",
       "window.fetch('/api/v1/runs'); prefetch(\"/api/v1/events\")",
       {{events, 1}, {runs, 1}}},
      {"comments are searched", "// fetch('/api/v1/runs')", {{runs, 1}}},
      {"generic with a closing bracket matches nothing", "fetchJson<Map<string, Run>>('/x')", {}},
      {"same endpoint twice on a line gives one pair", "fetch('/api/v1/runs'); fetch(\"/api/v1/runs\")", {{runs, 1}}},
      {"later call inside the tail lends its method",
       "fetch('/api/v1/runs/{id}/cancel'); fetch('/api/v1/runs', { method: 'POST' })",
       {{cancel, 1}}},
      {"later call beyond the tail is found",
       "fetch('/api/v1/events');" + far + "fetch('/api/v1/runs')",
       {{events, 1}, {runs, 1}}},
  };
  // One map serves all cases, so a new endpoint in kEndpoints can turn an expected empty result
  // into a match.
  EndpointMap map = endpoints(kEndpoints);
  for (const CallCase& c : cases) EXPECT_EQ(frontend_api_calls(c.text, map), c.want) << c.name;
}

TEST(InterfacesApiCalls, TailIsCountedInCharacters) {
  EndpointMap map = endpoints({"endpoint::POST /api/v1/runs"});
  // 160 two-byte characters: beyond 180 bytes but inside 180 characters.
  std::string pad;
  // The letter takes two bytes in UTF-8, so the padding is 320 bytes but 160 characters. With the
  // 14 characters of the method text that makes 174, still within 180.
  for (int i = 0; i < 160; ++i) pad += "é";
  EXPECT_EQ(frontend_api_calls("fetch('/api/v1/runs'" + pad + "method:'post')", map),
            (std::vector<ApiCall>{{"endpoint::POST /api/v1/runs", 1}}));
  // Now the padding alone is 320 characters, so the method is out of reach and the call counts as
  // GET. The map holds just a POST endpoint, hence no result.
  EXPECT_TRUE(frontend_api_calls("fetch('/api/v1/runs'" + pad + pad + "method:'post')", map).empty());
}

// Both GET templates fit the call segment by segment, and {id} sorts before {name}. The POST entry
// with {a} would sort first of all, but its method differs.
TEST(InterfacesApiCalls, SegmentTiesTakeSmallestIdAndEmptyMapGivesNothing) {
  EndpointMap map = endpoints(
      {"endpoint::GET /api/v1/runs/{name}", "endpoint::GET /api/v1/runs/{id}", "endpoint::POST /api/v1/runs/{a}"});
  EXPECT_EQ(frontend_api_calls("fetch(`/api/v1/runs/${r}`)", map),
            (std::vector<ApiCall>{{"endpoint::GET /api/v1/runs/{id}", 1}}));
  EXPECT_TRUE(frontend_api_calls("fetch('/api/v1/runs')", EndpointMap{}).empty());
}

// The rejected ids fail one condition each: no space between method and path, a prefix other than
// endpoint::, and a well-formed id on an entity of another kind. The map key is the pair of method
// and path.
TEST(InterfacesApiCalls, EndpointMapTakesOnlyWellFormedEndpointIds) {
  Entity other = endpoint("endpoint::GET /a");
  other.kind = EntityKind::Function;
  EndpointMap map =
      endpoint_map_of({endpoint("endpoint::GET /x"), endpoint("endpoint::nospace"), endpoint("route::GET /y"), other});
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at({"GET", "/x"}), "endpoint::GET /x");
}

// A capital gets a dash before it unless it comes first, and an underscore becomes a dash, so
// Foo_Bar ends up with two. The accented capital also gets its dash but keeps its case, because
// lowering touches ASCII letters alone.
TEST(InterfacesHelpers, KebabCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"FeatureIndex", "feature-index"},
      {"dry_run", "dry-run"},
      {"XMLParser", "x-m-l-parser"},
      {"Foo_Bar", "foo--bar"},
      {"NaïveÉtat", "naïve-État"},
      {"run", "run"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_kebab_case(in), want) << in;
}

TEST(InterfacesHelpers, CollectorKeepsFirstEntityAndDropsRepeatedTriples) {
  InterfaceOutput out;
  Entity a;
  a.id = "env::X";
  a.line = 1;
  Entity b = a;
  b.line = 2;
  out.push_entity(a);
  out.push_entity(b);
  out.push_relation("env::X", "m", RelationKind::Configures);
  out.push_relation("env::X", "m", RelationKind::Configures);
  out.push_relation("env::X", "m", RelationKind::Uses);
  ASSERT_EQ(out.entities.size(), 1u);
  EXPECT_EQ(out.entities[0].line, 1u);
  EXPECT_EQ(out.relations.size(), 2u);
}

}  // namespace
}  // namespace vellix::analyze::interfaces
