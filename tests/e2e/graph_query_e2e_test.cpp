// The built `vellix` program's graph query commands (`blast-radius`, `reachability`,
// `explain-relation`) on graph artifacts the test writes into a workspace: one table of command
// lines with their exact standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace graph_query_e2e_test {

namespace g = vellix::graph;
using g::EntityKind;
using g::RelationKind;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;
using vellix::testing::TempDir;

// core::f (in src/f.rs with core::h) is called by core::g and a test; an endpoint hands off to g;
// a feature is implemented by g; a page calls the endpoint, an app uses the page.
g::EntityGraph query_graph() {
  // Impact runs against the arrows, from `to` back to `from`. Seen from core::f, core::g, the test
  // and the feature are one step away, api::get and core::h two, ui::page three and ui::app four.
  // `lone` has no edges, so it serves the unreached and missing cases. Entities given without a
  // file print as `:1`.
  g::EntityGraph graph = make_graph(
      {graph_entity("core::f", EntityKind::Function, "", "src/f.rs"), graph_entity("core::g", EntityKind::Function),
       graph_entity("core::tests::t_f", EntityKind::TestFunction),
       graph_entity("api::get", EntityKind::ApiEndpoint, "", "api/src/get.rs"),
       graph_entity("docs::feature", EntityKind::Feature), graph_entity("ui::page", EntityKind::FrontendSurface),
       graph_entity("ui::app", EntityKind::Function), graph_entity("core::h", EntityKind::Function, "", "src/f.rs"),
       graph_entity("lone", EntityKind::Struct, "", "src/lone.rs"),
       graph_entity("crate::core", EntityKind::Crate, "", "Cargo.toml"),
       graph_entity("crate::api", EntityKind::Crate, "", "api/Cargo.toml")},
      {{"core::g", "core::f", RelationKind::Calls},
       {"api::get", "core::g", RelationKind::EndpointHandler},
       {"docs::feature", "core::g", RelationKind::FeatureImplementedBy},
       {"ui::page", "api::get", RelationKind::CallsEndpoint},
       {"ui::app", "ui::page", RelationKind::Uses},
       {"core::h", "core::g", RelationKind::Calls}});
  // Edges given without provenance show up below with labels such as `syntax:medium` or
  // `endpoints:high`. This one carries its own, so that the output can be seen to print
  // `rust-tests:high` instead.
  const g::model::RelationProvenance recorded{"rust-tests", "src/tests.rs", 40, "high", false, std::nullopt};
  EXPECT_TRUE(graph.add_relation({"core::tests::t_f", "core::f", RelationKind::Calls}, recorded).ok());
  // The last field is the detail text, which explain-relation prints on a line of its own. The tag
  // edge also puts the feature one step from core::f, although the feature reaches it through
  // core::g as well.
  const g::model::RelationProvenance tagged{"tags", "src/f.rs", 2, "medium", false, std::string("doc comment tag")};
  EXPECT_TRUE(graph.add_relation({"docs::feature", "core::f", RelationKind::FeatureTaggedBy}, tagged).ok());
  return graph;
}

// A failed write ends this helper but not the calling test, so the path is added to the message to
// explain the rows that fail afterwards.
void write_graph(const std::string& path, g::EntityGraph graph) {
  ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(path, graph.to_snapshot()).ok()) << path;
}

// One run of the program: the words after its name, then the complete standard output and standard
// error and the exit status it must give.
struct Case {
  std::vector<std::string> argv;
  std::string out;
  std::string err;
  int status;
};

TEST(GraphQueryE2e, CommandTable) {
  TempDir ws;
  // Every run starts in this directory, which has no graph. A relative graph path can therefore
  // succeed only when it is resolved through --workspace, not by being found in the current
  // directory.
  TempDir elsewhere;
  write_graph(ws / "g.vx", query_graph());
  const std::string w = ws.path();
  // Puts the workspace option before the command name. The words are taken by value, since they
  // are changed.
  const auto in_ws = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"--workspace", w});
    return words;
  };
  const auto run = [&](const std::vector<std::string>& argv) {
    return vellix::testing::run_vellix(argv, elsewhere.path());
  };
  // The reference for the JSON rows is the program's own plain JSON run. Those rows therefore
  // check that a preset, --explain or an absolute graph path leaves the output the same, not what
  // the JSON contains.
  const std::string json_f = run(in_ws({"blast-radius", "core::f", "--graph", "g.vx", "--format", "json"})).out;

  // The three ranks follow distance: 3 entities at one step, 3 at two or three steps, and 1 at
  // four, which makes the total of 7. The presets do not change these numbers, just the sections
  // printed after them.
  const std::string head =
      "Blast radius for: core::f\nMode: {}\nTotal affected entities: 7\n\n"
      "Impact ranking: 3 direct, 3 likely, 1 broad\n\n";
  // Fills the mode into a copy, so `head` can be used again for the next row. The `{}` must be
  // present in it, since `replace` throws when `find` returns npos.
  const auto header = [&](const std::string& mode) {
    std::string out = head;
    return out.replace(out.find("{}"), 2, mode);
  };
  // Begins with a line break because it follows either the header or the groups of the
  // conservative report.
  const std::string tests_body = "\nAffected tests:\n  - core::tests::t_f\n\nAffected endpoints:\n  - api::get\n";
  // This preset lists endpoints, features and frontend surfaces. The functions and the test are
  // left out, though the header still counts them.
  const std::string release_body =
      "Release-note surfaces:\n  [ApiEndpoint] api::get\n  [Feature] docs::feature\n  [FrontendSurface] ui::page\n";
  // All seven entities appear, grouped by the first part of their id: 1 + 3 + 1 + 2. The graph has
  // crate entities for `api` and `core` alone, so `docs` and `ui` form groups without being listed
  // as affected crates.
  const std::string conservative_body =
      "Affected crates:\n  - api\n  - core\n\n"
      "[api]\n  [ApiEndpoint] api::get\n"
      "[core]\n  [Function] core::g\n  [Function] core::h\n  [TestFunction] core::tests::t_f\n"
      "[docs]\n  [Feature] docs::feature\n"
      "[ui]\n  [FrontendSurface] ui::page\n  [Function] ui::app\n" +
      tests_body;
  // Paths are printed for the two hits this preset shows, not for all seven. A path starts with
  // the edge at core::f and works outward, so for api::get the call from core::g comes before the
  // endpoint edge.
  const std::string explained_tests =
      "\nShortest paths:\n"
      "  [direct d=1] [TestFunction] core::tests::t_f\n"
      "    core::tests::t_f --Calls [rust-tests:high]--> core::f\n"
      "  [likely d=2] [ApiEndpoint] api::get\n"
      "    core::g --Calls [syntax:medium]--> core::f | api::get --EndpointHandler [endpoints:high]--> core::g\n";
  // The message names the joined path, workspace and relative name, so the user can see where the
  // graph was looked for.
  const std::string missing_graph_in_ws = "Error loading graph from " + w +
                                          "/missing.vx: No such file or directory\n"
                                          "Run `vellix rebuild` first to generate the graph.\n";
  // The relation rows below give the kind as `FEATURE_TAGGED_BY`, `feature-tagged-by` and `calls`,
  // and the output prints the canonical name. A missing relation is an answer, not an error, so it
  // exits with 0. If an edge runs the other way, as between core::f and core::g, it is listed as a
  // reverse relation; `lone` has none, so that section is absent.
  const std::string relation_head = "Vellix Relation Explanation\n=============================\n";

  // Status 2 marks an unknown format, mode or relation kind, status 1 a graph or entity that
  // cannot be found or was not given, and 0 an answer, even an empty one. Rows with two mistakes
  // fix the order of the checks: the relation kind is refused although missing.vx does not exist.
  // Short names are accepted too: `f` finds core::f and `feature` finds docs::feature.
  const std::vector<Case> cases = {
      {in_ws({"blast-radius", "core::f", "--graph", "g.vx", "--mode", "test-selection"}),
       header("test-selection") + tests_body, "", 0},
      // The short form is the same preset, named by its long name.
      {in_ws({"blast-radius", "f", "--graph", "g.vx", "--mode", "tests"}), header("test-selection") + tests_body, "",
       0},
      {in_ws({"blast-radius", "core::f", "--graph", "g.vx", "--mode", "release"}),
       header("release-notes") + release_body, "", 0},
      {in_ws({"blast-radius", "core::f", "--graph", "g.vx"}), header("conservative") + conservative_body, "", 0},
      {in_ws({"blast-radius", "core::f", "--graph", "g.vx", "--mode", "tests", "--explain"}),
       header("test-selection") + tests_body + explained_tests, "", 0},
      // The file wins over the entity; core::h, a seed of the file, is never a hit.
      {in_ws({"blast-radius", "ui::app", "--file", "src/f.rs", "--graph", "g.vx", "--mode", "tests"}),
       "Blast radius for: src/f.rs\nMode: test-selection\nTotal affected entities: 6\n\n"
       "Impact ranking: 3 direct, 2 likely, 1 broad\n\n" +
           tests_body,
       "", 0},
      {in_ws({"blast-radius", "--file", "src/none.rs", "--graph", "g.vx", "--mode", "tests"}),
       "Blast radius for: src/none.rs\nMode: test-selection\nTotal affected entities: 0\n\n"
       "Impact ranking: 0 direct, 0 likely, 0 broad\n\n",
       "", 0},
      {in_ws({"blast-radius", "core::f", "--graph", "g.vx", "--mode", "Tests"}), "",
       "Error: unknown blast-radius mode `Tests`\nValid modes: conservative, test-selection, release-notes\n", 2},
      // The graph is loaded before the mode is checked, the format before both.
      {in_ws({"blast-radius", "core::f", "--graph", "missing.vx", "--mode", "bogus"}), "", missing_graph_in_ws, 1},
      {in_ws({"blast-radius", "core::f", "--graph", "missing.vx", "--format", "yaml"}), "",
       "Error: unknown output format `yaml`\nValid formats: text, json\n", 2},
      {in_ws({"blast-radius", "--graph", "g.vx"}), "", "Error: specify either an entity name or --file <path>\n", 1},
      // JSON ignores the preset and --explain.
      {in_ws({"blast-radius", "core::f", "--graph", "g.vx", "--format", "json", "--mode", "release", "--explain"}),
       json_f, "", 0},
      {in_ws({"blast-radius", "core::f", "--graph", "g.vx", "--format", "json", "--mode", "tests"}), json_f, "", 0},
      {in_ws({"blast-radius", "core::f", "--graph", "g.vx", "--format", "json", "--explain"}), json_f, "", 0},
      // A relative graph path is read below the workspace, an absolute one as it is.
      {{"blast-radius", "core::f", "--graph", "g.vx", "--format", "json"},
       "",
       "Error loading graph from " + elsewhere.path() +
           "/g.vx: No such file or directory\nRun `vellix rebuild` first to generate the graph.\n",
       1},
      {{"blast-radius", "core::f", "--graph", ws / "g.vx", "--format", "json"}, json_f, "", 0},

      {in_ws({"reachability", "core::f", "--graph", "g.vx"}),
       // core::g handles the endpoint, so it is an entry point one step away.
       // The test that calls core::f covers it.
       "Reachability for: core::f\ntrust: ok\nentry_point_reachable: true\ncovered_by_test: true\n"
       "entry_points_considered: 2\n\nShortest entry path from core::g:\n  core::g --Calls--> core::f\n"
       "\nInbound tests:\n  core::tests::t_f --Calls--> core::f\n",
       "", 0},
      {in_ws({"reachability", "lone", "--graph", "g.vx"}),
       "Reachability for: lone\ntrust: unreached\nentry_point_reachable: false\ncovered_by_test: false\n"
       "entry_points_considered: 2\n",
       "", 0},
      {in_ws({"reachability", "nothing", "--graph", "g.vx"}), "",
       "No entity found matching 'nothing'\nHint: use `vellix search nothing` to see entities of that name\n", 1},

      {in_ws({"explain-relation", "--from", "a", "--kind", "nonsense", "--to", "b", "--graph", "missing.vx"}), "",
       "explain-relation: unknown relation kind `nonsense`\nValid relation kinds: CrateDependsOn, FileDefines, "
       "ModuleContains, EnumContains, Implements, Uses, Calls, Tests, EndpointHandler, CallsEndpoint, Configures, "
       "DocumentDescribes, DocumentContains, ImplementsClause, DocumentsClause, HandlesClause, FeatureImplementedBy, "
       "FeatureTaggedBy, DispatchesTo, FieldDependsOn, DocumentReferencesDocument, DocumentDescribesCode, "
       "DocumentDescribesFeature, DocumentReferencesAdr, DocumentCitesContract, DocumentContainsExample\n",
       2},
      {in_ws({"explain-relation", "--from", "feature", "--kind", "FEATURE_TAGGED_BY", "--to", "core::f", "--graph",
              "g.vx"}),
       relation_head + "Relation: docs::feature --FeatureTaggedBy--> core::f\nStatus: present (1 matching edge(s))\n"
                       "From: [Feature] :1\nTo:   [Function] src/f.rs:1\n\nProvenance:\n  analyzer: tags\n"
                       "  source: src/f.rs:2\n  confidence: medium\n  detail: doc comment tag\n\n"
                       "Relations on this pair:\n  - FeatureTaggedBy [tags:medium]\n",
       "", 0},
      {in_ws({"explain-relation", "--from", "feature", "--kind", "feature-tagged-by", "--to", "core::f", "--graph",
              "g.vx"}),
       relation_head + "Relation: docs::feature --FeatureTaggedBy--> core::f\nStatus: present (1 matching edge(s))\n"
                       "From: [Feature] :1\nTo:   [Function] src/f.rs:1\n\nProvenance:\n  analyzer: tags\n"
                       "  source: src/f.rs:2\n  confidence: medium\n  detail: doc comment tag\n\n"
                       "Relations on this pair:\n  - FeatureTaggedBy [tags:medium]\n",
       "", 0},
      {in_ws({"explain-relation", "--from", "lone", "--kind", "calls", "--to", "core::f", "--graph", "g.vx"}),
       relation_head + "Relation: lone --Calls--> core::f\nStatus: missing (0 matching edge(s))\n"
                       "From: [Struct] src/lone.rs:1\nTo:   [Function] src/f.rs:1\n",
       "", 0},
      {in_ws({"explain-relation", "--from", "core::f", "--kind", "Calls", "--to", "core::g", "--graph", "g.vx"}),
       relation_head + "Relation: core::f --Calls--> core::g\nStatus: missing (0 matching edge(s))\n"
                       "From: [Function] src/f.rs:1\nTo:   [Function] :1\n\n"
                       "Reverse relations on this pair:\n  - Calls [syntax:medium]\n",
       "", 0},
  };
  // The checks are EXPECTs, so one wrong row does not hide the ones after it.
  for (const Case& c : cases) {
    const auto r = run(c.argv);
    // The rows have no names, so the joined command line tells which one failed.
    std::string line;
    for (const auto& a : c.argv) line += a + " ";
    // Both streams are compared whole, so stray output on either one fails the row, even when the
    // status is right.
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.status, c.status) << line;
  }
}

}  // namespace graph_query_e2e_test
