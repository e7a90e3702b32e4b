// Reachability and relation explanation over hand-built graphs: entry points, the path kinds,
// ties between entry points, the verdicts, the text and JSON forms; the two-walk search against
// one search per entry point on random graphs; relations between a pair, both ways.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/graph/query.hpp"

namespace {

namespace g = vellix::graph;
namespace q = vellix::graph::query;
using g::EntityKind;
using g::RelationKind;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;

// Joins the steps into one string, so an expected path fits in a table cell and a failed
// comparison shows the whole route. No steps give an empty string.
std::string steps_text(const std::vector<q::ImpactStep>& steps) {
  std::string out;
  for (const q::ImpactStep& s : steps) {
    if (!out.empty()) out += " | ";
    out += s.from + " -" + std::string(g::model::relation_kind_name(s.relation)) + "-> " + s.to;
  }
  return out;
}

// Two endpoints (b before a in node order) reach t in two steps; h is a handler with nothing else;
// u is reached only through Uses; w is tested and unreached; v has nothing at all; mid1 is
// covered by a test that calls it.
g::EntityGraph entry_graph() {
  // Node order follows this list, so ep::b gets a lower index than ep::a. Both are two steps from
  // t, which makes the expected winner ep::a a check that ties go by id and not by index. The
  // order of the relations matters too, because it fixes the order of the inbound tests.
  return make_graph({graph_entity("ep::b", EntityKind::ApiEndpoint), graph_entity("ep::a", EntityKind::ApiEndpoint),
                     graph_entity("ep::z", EntityKind::ApiEndpoint), graph_entity("h", EntityKind::Function),
                     graph_entity("mid1", EntityKind::Function), graph_entity("mid2", EntityKind::Function),
                     graph_entity("t", EntityKind::Function), graph_entity("u", EntityKind::Function),
                     graph_entity("w", EntityKind::Function), graph_entity("v", EntityKind::Function),
                     graph_entity("test1", EntityKind::TestFunction), graph_entity("test2", EntityKind::TestFunction),
                     graph_entity("test3", EntityKind::TestFunction)},
                    {{"ep::b", "mid1", RelationKind::Calls},
                     {"mid1", "t", RelationKind::DispatchesTo},
                     {"ep::a", "mid2", RelationKind::CallsEndpoint},
                     {"mid2", "t", RelationKind::Calls},
                     {"ep::z", "h", RelationKind::EndpointHandler},
                     {"ep::z", "u", RelationKind::Uses},
                     {"t", "u", RelationKind::Implements},
                     {"test1", "t", RelationKind::Tests},
                     {"test2", "t", RelationKind::Tests},
                     {"test1", "w", RelationKind::Tests},
                     // A test that calls covers; one that also names its target is listed once.
                     {"test3", "mid1", RelationKind::Calls},
                     {"test1", "t", RelationKind::Calls}});
}

// Runs each target through reachability and checks every verdict: ok is reached and tested,
// untested is reached only, not_on_entry_path is tested only, and unreached is neither. The
// booleans are derived from whether the entry and tests columns are empty.
TEST(Reachability, Table) {
  const g::EntityGraph graph = entry_graph();
  struct Case {
    std::string target;
    std::string trust;
    std::string entry;  // empty: no path
    std::string path;
    std::string tests;
  };
  // For t, test2 comes before test1 although its edge was added later. The extra Calls edge from
  // test1 adds no third entry, and test1 is shown with its Tests relation. For mid1, test3 has
  // only a Calls edge, so that is the relation listed.
  const std::vector<Case> cases = {
      {"t", "ok", "ep::a", "ep::a -CallsEndpoint-> mid2 | mid2 -Calls-> t", "test2 -Tests-> t | test1 -Tests-> t"},
      {"mid1", "ok", "ep::b", "ep::b -Calls-> mid1", "test3 -Calls-> mid1"},
      {"ep::z", "untested", "ep::z", "", ""},  // an entry point itself: distance 0, no steps
      {"h", "untested", "h", "", ""},          // a handler is an entry point itself
      {"u", "unreached", "", "", ""},          // Uses and Implements do not count
      {"w", "not_on_entry_path", "", "", "test1 -Tests-> w"},
      {"v", "unreached", "", "", ""},
  };
  for (const Case& c : cases) {
    const q::ReachabilityReport r = q::reachability(graph, c.target);
    EXPECT_EQ(r.trust, c.trust) << c.target;
    EXPECT_EQ(r.entry_points_considered, 4u) << c.target;  // three endpoints and the handler
    // The lookup is dereferenced unchecked, so each target in the table has to be an entity of the
    // graph. The unknown id is tested apart from the table for that reason.
    EXPECT_EQ(r.target_kind, graph.find_entity(c.target)->kind);
    EXPECT_EQ(r.reachable_from_entry, !c.entry.empty()) << c.target;
    EXPECT_EQ(r.covered_by_test, !c.tests.empty()) << c.target;
    if (!c.entry.empty()) {
      // ASSERT leaves the test here when there is no path, since the lines below dereference the
      // optional.
      ASSERT_TRUE(r.shortest_entry_path) << c.target;
      EXPECT_EQ(r.shortest_entry_path->entry, c.entry) << c.target;
      EXPECT_EQ(steps_text(r.shortest_entry_path->steps), c.path) << c.target;
      EXPECT_EQ(r.shortest_entry_path->distance, r.shortest_entry_path->steps.size());
    } else {
      EXPECT_FALSE(r.shortest_entry_path) << c.target;
    }
    EXPECT_EQ(steps_text(r.inbound_tests), c.tests) << c.target;
  }
  // An unknown target reports 0 entry points although this graph has four, so the count is not
  // filled in for a target that isn't found. An empty graph gives the same verdict for any id.
  const q::ReachabilityReport missing = q::reachability(graph, "nope");
  EXPECT_EQ(missing.trust, "inconsistent");
  EXPECT_FALSE(missing.target_kind);
  EXPECT_EQ(missing.entry_points_considered, 0u);
  EXPECT_EQ(q::reachability(g::EntityGraph(), "t").trust, "inconsistent");
}

TEST(Reachability, TextAndJson) {
  const g::EntityGraph graph = entry_graph();
  EXPECT_EQ(q::render_reachability_text(q::reachability(graph, "t")),
            "Reachability for: t\ntrust: ok\nentry_point_reachable: true\ncovered_by_test: true\n"
            "entry_points_considered: 4\n\nShortest entry path from ep::a:\n"
            "  ep::a --CallsEndpoint--> mid2\n  mid2 --Calls--> t\n\n"
            "Inbound tests:\n  test2 --Tests--> t\n  test1 --Tests--> t\n");
  // With a distance of 0 the path heading is still printed, with no step lines under it. The
  // inbound tests section is left out entirely when there are none.
  EXPECT_EQ(q::render_reachability_text(q::reachability(graph, "ep::z")),
            "Reachability for: ep::z\ntrust: untested\nentry_point_reachable: true\ncovered_by_test: false\n"
            "entry_points_considered: 4\n\nShortest entry path from ep::z:\n");
  std::string json;
  // With no path the shortest_entry_path key is absent, while target_kind is written as null and
  // inbound_tests as an empty array. The whole string is compared, so key order and indentation
  // count as well.
  q::write_reachability_json(q::reachability(graph, "nope"), q::JsonText{json});
  EXPECT_EQ(json,
            "{\n  \"target\": \"nope\",\n  \"target_kind\": null,\n  \"reachable_from_entry\": false,\n"
            "  \"covered_by_test\": false,\n  \"trust\": \"inconsistent\",\n  \"entry_points_considered\": 0,\n"
            "  \"inbound_tests\": []\n}");
  json.clear();
  q::write_reachability_json(q::reachability(graph, "ep::z"), q::JsonText{json});
  // Only this fragment is checked. It separates a target that is itself an entry point, which has
  // a path object with distance 0 and no steps, from one without a path, where the key is missing.
  EXPECT_NE(json.find("\"shortest_entry_path\": {\n    \"entry\": \"ep::z\",\n    \"distance\": 0,\n"
                      "    \"steps\": []\n  },"),
            std::string::npos)
      << json;
}

// The ids of the entry points, in id order.
std::vector<std::string> naive_entry_ids(const g::EntityGraph& graph) {
  std::vector<std::string> entries;
  for (g::NodeIndex n = 0; n < graph.node_count(); ++n) {
    bool entry = graph.entity(n).kind == EntityKind::ApiEndpoint;
    // A node becomes an entry point through its own kind or through an incoming EndpointHandler
    // edge. The flag gathers both, so an endpoint that is also a handler, or a handler with
    // several such edges, is added once.
    for (const g::EdgeIndex e : graph.incoming(n)) entry = entry || graph.edge(e).kind == RelationKind::EndpointHandler;
    if (entry) entries.push_back(graph.entity(n).id);
  }
  // Id order is what lets the strict comparison in naive_entry_path settle ties in favour of the
  // smallest id.
  std::sort(entries.begin(), entries.end());
  return entries;
}

uint64_t naive_entry_points(const g::EntityGraph& graph) { return naive_entry_ids(graph).size(); }

// The plain form: one search per entry point, in id order, a strictly shorter path wins.
std::optional<q::EntryPath> naive_entry_path(const g::EntityGraph& graph, const std::string& target) {
  const std::vector<std::string> entries = naive_entry_ids(graph);
  std::optional<q::EntryPath> best;
  for (const std::string& entry : entries) {
    // The entry starts out as visited, so a cycle back to it cannot queue it again.
    std::unordered_set<std::string> visited{entry};
    // Each queue item carries its full path, so no parent links have to be followed back. This
    // costs copies, which is acceptable on graphs of at most 13 nodes.
    std::vector<std::pair<std::string, std::vector<q::ImpactStep>>> queue{{entry, {}}};
    for (std::size_t head = 0; head < queue.size(); ++head) {
      // This has to be a copy: push_back below can reallocate the queue, and a reference into it
      // would dangle.
      const auto front = queue[head];
      if (front.first == target) {
        // Entries come in id order, so an equal length never replaces the earlier one. In
        // entry_graph, ep::a reaches t in 2 steps first, and ep::b with 2 steps is then turned
        // down.
        if (!best || front.second.size() < best->distance)
          best = q::EntryPath{entry, front.second, front.second.size()};
        break;
      }
      for (const g::EdgeIndex e : graph.outgoing(*graph.node_index(front.first))) {
        const auto edge = graph.edge(e);
        const std::string& to = graph.entity(edge.target).id;
        // The kind is tested before the insert, so an edge that isn't followed does not mark its
        // target as visited. Otherwise a Uses edge met first would hide a Calls edge to the same
        // node.
        if ((edge.kind != RelationKind::Calls && edge.kind != RelationKind::EndpointHandler &&
             edge.kind != RelationKind::CallsEndpoint && edge.kind != RelationKind::DispatchesTo) ||
            !visited.insert(to).second)
          continue;
        auto path = front.second;
        path.push_back({front.first, edge.kind, to, graph.relation_provenance(front.first, to, edge.kind)});
        queue.push_back({to, path});
      }
    }
  }
  return best;
}

TEST(Reachability, SameAsOneSearchPerEntryOnRandomGraphs) {
  // The fixed seed gives the same graphs on every run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 rng(11);
  // The first four kinds are the ones naive_entry_path follows. Uses and Tests are mixed in as
  // edges that must not extend a path.
  const RelationKind kinds[] = {RelationKind::Calls,         RelationKind::EndpointHandler,
                                RelationKind::CallsEndpoint, RelationKind::DispatchesTo,
                                RelationKind::Uses,          RelationKind::Tests};
  for (int round = 0; round < 300; ++round) {
    const int n = 2 + static_cast<int>(rng() % 12);
    std::vector<g::model::Entity> entities;
    for (int i = 0; i < n; ++i) {
      // The index at the end keeps ids unique, while the random number in front makes id order
      // differ from node order. For example, e7_0 is node 0 but sorts after e512_1.
      entities.push_back(graph_entity("e" + std::to_string(rng() % 1000) + "_" + std::to_string(i),
                                      rng() % 4 == 0 ? EntityKind::ApiEndpoint : EntityKind::Function));
    }
    std::vector<std::string> ids;
    // The ids are copied now because the entities are moved into make_graph further down.
    for (const auto& e : entities) ids.push_back(e.id);
    std::vector<g::model::Relation> relations;
    const int m = static_cast<int>(rng() % (3 * n));
    for (int r = 0; r < m; ++r) {
      const int a = static_cast<int>(rng() % n);
      int b = static_cast<int>(rng() % n);
      // Avoids self-loops. As n is at least 2, the next index modulo n is always another node.
      if (a == b) b = (b + 1) % n;
      relations.push_back({ids[a], ids[b], kinds[rng() % 6]});
    }
    g::EntityGraph graph = make_graph(std::move(entities), relations);
    // Along the edge lists, then over packed layouts of the same graph.
    for (const vellix::testing::GraphLayout layout : vellix::testing::kGraphLayouts) {
      // Changes the layout of the same graph object in place, so the expected path is also
      // computed again over each layout.
      vellix::testing::lay_out(graph, layout);
      for (const std::string& id : ids) {
        const q::ReachabilityReport report = q::reachability(graph, id);
        const std::optional<q::EntryPath> expected = naive_entry_path(graph, id);
        const std::string what =
            std::to_string(round) + " " + id + " " + std::string(vellix::testing::layout_name(layout));
        ASSERT_EQ(report.shortest_entry_path.has_value(), expected.has_value()) << what;
        EXPECT_EQ(report.entry_points_considered, naive_entry_points(graph)) << what;
        if (!expected) continue;
        EXPECT_EQ(report.shortest_entry_path->entry, expected->entry) << what;
        // Compares the steps themselves and not just their number, so among equally short paths
        // from one entry the search must pick the same route as the plain one.
        EXPECT_EQ(report.shortest_entry_path->steps, expected->steps) << what;
      }
    }
  }
}

TEST(ExplainRelation, PairsBothWays) {
  g::EntityGraph graph = make_graph({graph_entity("a", EntityKind::Crate), graph_entity("b", EntityKind::Crate)},
                                    {{"a", "b", RelationKind::CrateDependsOn},
                                     {"a", "b", RelationKind::Configures},
                                     {"a", "b", RelationKind::CallsEndpoint},
                                     {"a", "b", RelationKind::Calls},
                                     {"b", "a", RelationKind::Calls}});
  std::vector<std::string> kinds;
  // Indices 0 and 1 are a and b, in the order the entities were listed. The b to a relation must
  // not appear here.
  for (const q::PairRelation& r : q::relations_between(graph, 0, 1))
    kinds.emplace_back(g::model::relation_kind_name(r.relation));
  EXPECT_EQ(kinds, (std::vector<std::string>{"Calls", "CallsEndpoint", "Configures", "CrateDependsOn"}));

  // Only b Calls a: nothing from b to a of the asked kind... asked the other way round.
  const auto reverse = q::explain_relation(graph, "b", RelationKind::CrateDependsOn, "a");
  // The result is set even though the relation doesn't exist. It is empty only when one of the two
  // ids is unknown, as the last two checks show.
  ASSERT_TRUE(reverse);
  EXPECT_FALSE(reverse->exists);
  EXPECT_EQ(reverse->matching_edges, 0u);
  EXPECT_FALSE(reverse->provenance);
  // Same pair means the direction that was asked, b to a, which has one Calls edge. The four
  // relations from a to b count as the reverse.
  EXPECT_EQ(reverse->same_pair_relations.size(), 1u);
  EXPECT_EQ(reverse->reverse_pair_relations.size(), 4u);

  const auto present = q::explain_relation(graph, "a", RelationKind::Calls, "b");
  ASSERT_TRUE(present);
  EXPECT_TRUE(present->exists);
  EXPECT_EQ(present->matching_edges, 1u);
  EXPECT_EQ(present->provenance, graph.relation_provenance("a", "b", RelationKind::Calls));
  EXPECT_EQ(present->from.id, "a");
  EXPECT_FALSE(q::explain_relation(graph, "a", RelationKind::Calls, "missing"));
  EXPECT_FALSE(q::explain_relation(graph, "missing", RelationKind::Calls, "a"));
}

// An edge that runs the other way with the asked kind is not a match. It shows up only among the
// reverse relations.
TEST(ExplainRelation, OnlyTheReverseEdge) {
  const g::EntityGraph graph =
      make_graph({graph_entity("A", EntityKind::Function), graph_entity("B", EntityKind::Function)},
                 {{"B", "A", RelationKind::Calls}});
  const auto e = q::explain_relation(graph, "A", RelationKind::Calls, "B");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->exists);
  EXPECT_EQ(e->matching_edges, 0u);
  EXPECT_FALSE(e->provenance);
  EXPECT_TRUE(e->same_pair_relations.empty());
  ASSERT_EQ(e->reverse_pair_relations.size(), 1u);
  EXPECT_EQ(e->reverse_pair_relations[0].relation, RelationKind::Calls);
}

TEST(WriteRelationListSection, Table) {
  // Of these fields only the first and the fourth reach the rendered text, as [an:medium].
  const g::model::RelationProvenance p{"an", "x.rs", 3, "medium", false, std::nullopt};
  struct Case {
    std::vector<q::PairRelation> relations;
    std::string expected;
  };
  // An empty list writes nothing, not even the title. A relation without provenance gets its name
  // and no brackets.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{RelationKind::Calls, p}, {RelationKind::Uses, std::nullopt}}, "\nTitle:\n  - Calls [an:medium]\n  - Uses\n"},
  };
  for (const Case& c : cases) {
    // The text already in the string shows that the section is appended and does not replace what
    // was there.
    std::string out = "before";
    q::write_relation_list_section("Title", c.relations, out);
    EXPECT_EQ(out, "before" + c.expected);
  }
}

}  // namespace
