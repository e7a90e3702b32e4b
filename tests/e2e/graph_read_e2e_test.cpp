// The built `vellix` program's graph read commands (`deps`, `rdeps`, `list`, `stats`, `export`)
// on graph artifacts the test writes: one table of command lines with their exact standard
// output, standard error and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace graph_read_e2e_test {

namespace g = vellix::graph;
using g::EntityKind;
using g::RelationKind;
using g::model::Entity;
using g::model::Relation;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;
using vellix::testing::TempDir;

// The defaults describe a public entity with no description and no source position: file is empty
// and line is 0. In the expected output such an entity gets a bare id line from `list`, and an
// empty file cell and a 0 from the markdown export.
Entity entity(std::string id, EntityKind kind, std::string description = "", std::string file = "", uint64_t line = 0,
              g::model::Visibility visibility = g::model::Visibility::Public) {
  Entity e = graph_entity(std::move(id), kind, std::move(description), std::move(file));
  // The call to graph_entity passes neither line nor visibility, so both are set on the finished
  // entity.
  e.line = line;
  e.visibility = visibility;
  return e;
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves only this function. The
// test goes on without the artifact, so the cases that read it fail as well; the path in the
// message tells which write was the cause.
void write_graph(const std::string& path, g::EntityGraph graph) {
  ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(path, graph.to_snapshot()).ok()) << path;
}

// core::engine::Engine reaches ten entities, and itself again through dep::mid::b.
g::EntityGraph engine_graph() {
  // The ten are four direct targets (dep::zeta, dep::Alpha, dep::alpha, dep::ui) and six further
  // on: dep::zeta::inner, dep::alpha::x, dep::mid, dep::mid::a, dep::mid::b and crate::c.
  // ModuleContains edges count as dependencies, or the walk would stop at dep::mid. Backwards, the
  // cycle gives the engine four dependents: dep::mid::b, dep::mid, dep::alpha::x and dep::alpha.
  // The names carry cases too: dep::Alpha and dep::alpha differ only in case, and app::run and
  // tools::run share a last segment, which makes `run` ambiguous. A new function here also changes
  // the expected count of 7 in `list`.
  return make_graph({entity("core::engine::Engine", EntityKind::Struct), entity("dep::zeta", EntityKind::Function),
                     entity("dep::Alpha", EntityKind::Struct), entity("dep::alpha", EntityKind::Function),
                     entity("dep::ui", EntityKind::FrontendSurface), entity("dep::zeta::inner", EntityKind::Function),
                     entity("dep::alpha::x", EntityKind::Constant), entity("dep::mid", EntityKind::Module),
                     entity("dep::mid::a", EntityKind::Function), entity("dep::mid::b", EntityKind::Function),
                     entity("crate::c", EntityKind::Crate),
                     entity("app::run", EntityKind::Function, "Runs the app", "src/app.rs", 12),
                     entity("tools::run", EntityKind::Function)},
                    {{"core::engine::Engine", "dep::zeta", RelationKind::Calls},
                     {"core::engine::Engine", "dep::Alpha", RelationKind::Uses},
                     {"core::engine::Engine", "dep::alpha", RelationKind::Calls},
                     {"core::engine::Engine", "dep::ui", RelationKind::Uses},
                     {"dep::zeta", "dep::zeta::inner", RelationKind::Calls},
                     {"dep::alpha", "dep::alpha::x", RelationKind::Uses},
                     {"dep::alpha::x", "dep::mid", RelationKind::Uses},
                     {"dep::mid", "dep::mid::a", RelationKind::ModuleContains},
                     {"dep::mid", "dep::mid::b", RelationKind::ModuleContains},
                     {"dep::mid::b", "crate::c", RelationKind::Calls},
                     {"dep::mid::b", "core::engine::Engine", RelationKind::Calls},
                     {"app::run", "tools::run", RelationKind::Calls}});
}

// 1234 functions and two documents that cite each other.
g::EntityGraph stats_graph() {
  std::vector<Entity> entities;
  // A count of four digits tests the padding of the number column. With the two documents below it
  // makes the expected total of 1236 nodes.
  for (int i = 0; i < 1234; ++i) entities.push_back(entity("f" + std::to_string(i), EntityKind::Function));
  entities.push_back(entity("doc::a", EntityKind::DesignDoc));
  entities.push_back(entity("doc::b", EntityKind::DesignDoc));
  // DocumentReferencesDocument has 26 characters, which pushes its count to the right of the
  // column instead of being cut. The relations are given with the document kind first, while the
  // report is expected to put Calls first, so its order is not the order of insertion.
  return make_graph(std::move(entities), {{"doc::a", "doc::b", RelationKind::DocumentReferencesDocument},
                                          {"doc::b", "doc::a", RelationKind::DocumentReferencesDocument},
                                          {"f0", "f1", RelationKind::Calls}});
}

// Ids with a quote, a backslash and a line break; parallel relations of two kinds.
g::EntityGraph export_graph() {
  // The ids are already in byte order (S before p before t), and the DOT output is expected to
  // number them n0 to n3 in that order. The Calls and Uses relations between the same two entities
  // must stay two separate edges, both written as n1 -> n2. The three visibilities and the line of
  // 0 fill the columns of the markdown table.
  return make_graph(
      {entity("app", EntityKind::Crate, "The app | main", "Cargo.toml", 1),
       entity("app::Say\"Hi\"", EntityKind::Function, "", "src/lib.rs", 3, g::model::Visibility::Private),
       entity("app::path\\to", EntityKind::Struct, "Back\\slash", "", 0, g::model::Visibility::PublicCrate),
       entity("app::two\nlines", EntityKind::DocSection)},
      {{"app", "app::Say\"Hi\"", RelationKind::ModuleContains},
       {"app::Say\"Hi\"", "app::path\\to", RelationKind::Calls},
       {"app::Say\"Hi\"", "app::path\\to", RelationKind::Uses},
       {"app::path\\to", "app::two\nlines", RelationKind::Uses}});
}

// The JSON result of `deps` ({entity, ...}, "dependencies") or `list` ({kind, ...}, "entities")
// as the records of the graph give it.
std::string records_json(const g::EntityGraph& graph, const std::string& first_key, const std::string& first,
                         uint64_t total, const std::string& array_key, const std::vector<std::string>& shown) {
  vellix::json::Array records;
  // The result of find_entity is dereferenced unchecked, so each id in shown must exist in graph.
  for (const std::string& s : shown) records.push_back(g::model::to_json_value(*graph.find_entity(s)));
  vellix::json::Object o;
  o.set(first_key, first);
  // The total is passed in because it counts the matches before --limit is applied, while shown is
  // the length of the list that is left. With --limit 3 the engine case has total 10 and shown 3.
  o.set("total", total);
  o.set("shown", static_cast<uint64_t>(shown.size()));
  o.set(array_key, std::move(records));
  // The keys are set in the order that the handwritten JSON cases use: the name, total, shown,
  // then the array. The final newline belongs to the program's output and is compared too.
  return vellix::json::to_pretty(vellix::json::Value(std::move(o))) + "\n";
}

// Byte order puts dep::Alpha before dep::alpha, and an id before the longer ids that begin with
// it. Tags of two letters are padded on the left to three, as in [ fn]; the DOT labels carry the
// same tag without padding.
const std::string kEngineDeps =
    "  [crt] crate::c\n"
    "  [str] dep::Alpha\n"
    "  [ fn] dep::alpha\n"
    "  [con] dep::alpha::x\n"
    "  [mod] dep::mid\n"
    "  [ fn] dep::mid::a\n"
    "  [ fn] dep::mid::b\n"
    "  [ ui] dep::ui\n"
    "  [ fn] dep::zeta\n"
    "  [ fn] dep::zeta::inner\n";

// This is the text of the error, not the full set of accepted words: the table also expects `FN`
// and `Ui` to work, though neither short form is listed here. The tag `crt`, shown by `deps`, is
// refused as a kind.
const std::string kValidKinds =
    "Valid kinds: crate, module, file, trait, struct, enum, enumvariant, function, typealias, constant, reexport, "
    "traitimpl, test, endpoint, frontend, config, cli, env, doc, section, clause, feature, schemafield\n";

// It ends with a blank line after the node defaults. The node lines follow, then one empty line,
// the edges and the closing brace, so an empty graph still prints that separating line before the
// brace.
const std::string kDotHeader = "digraph vellix {\n  rankdir=LR;\n  node [style=filled, fontname=\"Helvetica\"];\n\n";
// The export adds one more newline after the last row, so an empty graph yields this header and a
// single blank line.
const std::string kMarkdownHeader =
    "# Dependency Graph\n\n| Kind | ID | File | Line | Visibility | Description |\n"
    "|------|----|------|------|------------|-------------|\n";
// The path is echoed as it was typed, so this text fits only cases that pass exactly `missing.vx`.
const std::string kMissingGraph =
    "Error loading graph from missing.vx: No such file or directory\nRun `vellix rebuild` first to generate the "
    "graph.\n";

// The five artifacts are written once and then only read, so the order of the cases does not
// matter. Each case starts the program anew with the temporary directory, which is where the
// relative --graph names are found.
TEST(GraphReadE2e, CommandTable) {
  TempDir dir;
  write_graph(dir / "g.vx", engine_graph());
  write_graph(dir / "stats.vx", stats_graph());
  write_graph(dir / "export.vx", export_graph());
  write_graph(dir / "empty.vx", make_graph({}));
  write_graph(dir / "noedges.vx", make_graph({entity("only", EntityKind::Trait)}));
  // The expected JSON records come from this graph in memory, while the program reads the same
  // graph back from its artifact. A field that got lost in writing or loading would therefore show
  // up as a difference.
  const g::EntityGraph engine = engine_graph();

  // The three results are compared in full, so an empty out or err means that nothing may be
  // printed on that stream.
  struct Case {
    std::vector<std::string> argv;
    std::string out;
    std::string err;
    // In this table 2 stands for a --format value that `deps`, `rdeps` or `list` refuses. A graph
    // that cannot be loaded, an unknown or ambiguous entity, an unknown kind and a format that
    // `export` refuses give 1.
    int status;
  };
  // Several cases fix which check comes first. An unknown kind with a missing graph reports the
  // graph, and adding a bad format reports the format instead. The --limit cases cover zero, a
  // value below the total and one above it: 11 shows 10/10. With --limit 0 the engine still prints
  // its heading with 0/10, while crate::c is said to have no dependencies, because that message
  // depends on the total and not on the number shown. Format names are case-sensitive, kinds are
  // not.
  const std::vector<Case> cases = {
      // The format is checked before the graph is opened.
      {{"deps", "Foo", "--format", "yaml", "--graph", "/nonexistent.vx"},
       "",
       "Error: unknown output format `yaml`\nValid formats: text, json\n",
       2},
      {{"rdeps", "Foo", "--format", "JSON", "--graph", "missing.vx"},
       "",
       "Error: unknown output format `JSON`\nValid formats: text, json\n",
       2},
      {{"deps", "Engine", "--graph", "missing.vx"}, "", kMissingGraph, 1},
      // A unique last segment names the entity; dependencies in byte order, the start left out
      // although a cycle leads back to it.
      {{"deps", "Engine", "--graph", "g.vx"},
       "Dependencies of core::engine::Engine (showing 10/10):\n" + kEngineDeps,
       "",
       0},
      {{"deps", "Engine", "--limit", "3", "--graph", "g.vx"},
       "Dependencies of core::engine::Engine (showing 3/10):\n  [crt] crate::c\n  [str] dep::Alpha\n  [ fn] "
       "dep::alpha\n",
       "",
       0},
      {{"deps", "Engine", "--limit", "3", "--graph", "g.vx", "--format", "json"},
       records_json(engine, "entity", "core::engine::Engine", 10, "dependencies",
                    {"crate::c", "dep::Alpha", "dep::alpha"}),
       "",
       0},
      {{"deps", "Engine", "--limit", "0", "--graph", "g.vx"},
       "Dependencies of core::engine::Engine (showing 0/10):\n",
       "",
       0},
      {{"deps", "core::engine::Engine", "--limit", "11", "--graph", "g.vx"},
       "Dependencies of core::engine::Engine (showing 10/10):\n" + kEngineDeps,
       "",
       0},
      {{"deps", "crate::c", "--limit", "0", "--graph", "g.vx"}, "crate::c has no dependencies.\n", "", 0},
      {{"deps", "crate::c", "--graph", "g.vx", "--format", "json"},
       "{\n  \"entity\": \"crate::c\",\n  \"total\": 0,\n  \"shown\": 0,\n  \"dependencies\": []\n}\n",
       "",
       0},
      {{"rdeps", "Engine", "--graph", "g.vx"},
       "Reverse dependencies of core::engine::Engine (showing 4/4):\n"
       "  [ fn] dep::alpha\n  [con] dep::alpha::x\n  [mod] dep::mid\n  [ fn] dep::mid::b\n",
       "",
       0},
      {{"rdeps", "tools::run", "--graph", "g.vx"},
       "Reverse dependencies of tools::run (showing 1/1):\n  [ fn] app::run\n",
       "",
       0},
      {{"rdeps", "app::run", "--graph", "g.vx"}, "Nothing depends on app::run.\n", "", 0},
      {{"rdeps", "app::run", "--graph", "g.vx", "--format", "json"},
       "{\n  \"entity\": \"app::run\",\n  \"total\": 0,\n  \"shown\": 0,\n  \"reverse_dependencies\": []\n}\n",
       "",
       0},
      {{"deps", "ZzNoSuch", "--graph", "g.vx"},
       "",
       "No entity found matching 'ZzNoSuch'\nHint: use `vellix search ZzNoSuch` to see entities of that name\n",
       1},
      {{"rdeps", "run", "--graph", "g.vx"},
       "",
       "Ambiguous entity 'run'. Matches:\n  app::run\n  tools::run\nPlease use a more specific identifier.\n",
       1},
      // `list`: the kind lower-cased for the lookup and echoed as typed; both entity-line forms.
      {{"list", "--kind", "FN", "--graph", "g.vx"},
       "7 entities of kind 'FN' (showing 7):\n"
       "  app::run \xE2\x80\x94 Runs the app\n    src/app.rs:12\n"
       "  dep::alpha\n  dep::mid::a\n  dep::mid::b\n  dep::zeta\n  dep::zeta::inner\n  tools::run\n",
       "",
       0},
      {{"list", "--kind", "function", "--limit", "2", "--graph", "g.vx", "--format", "json"},
       records_json(engine, "kind", "function", 7, "entities", {"app::run", "dep::alpha"}),
       "",
       0},
      {{"list", "--kind", "Ui", "--limit", "9", "--graph", "g.vx"},
       "1 entities of kind 'Ui' (showing 1):\n  dep::ui\n",
       "",
       0},
      {{"list", "--kind", "crt", "--graph", "g.vx"}, "", "Unknown kind: crt\n" + kValidKinds, 1},
      {{"list", "--kind", "trait", "--graph", "g.vx"}, "0 entities of kind 'trait' (showing 0):\n", "", 0},
      {{"list", "--kind", "crt", "--graph", "missing.vx"}, "", kMissingGraph, 1},
      {{"list", "--kind", "crt", "--graph", "missing.vx", "--format", "yaml"},
       "",
       "Error: unknown output format `yaml`\nValid formats: text, json\n",
       2},
      // `stats`: padded columns, long names and wide counts printed whole, only kinds that occur.
      {{"stats", "--graph", "stats.vx"},
       "Dependency Graph Statistics\n==========================\nTotal nodes: 1236\nTotal edges: 3\n\n"
       "Nodes by kind:\n  DesignDoc           2\n  Function         1234\n\n"
       "Edges by kind:\n  Calls                    1\n  DocumentReferencesDocument     2\n",
       "",
       0},
      {{"stats", "--graph", "noedges.vx"},
       "Dependency Graph Statistics\n==========================\nTotal nodes: 1\nTotal edges: 0\n\n"
       "Nodes by kind:\n  Trait               1\n\nEdges by kind:\n",
       "",
       0},
      {{"stats", "--graph", "missing.vx"}, "", kMissingGraph, 1},
      // `export`: the graph is loaded before its own format values are looked at.
      {{"export", "--format", "dot", "--graph", "export.vx"},
       kDotHeader + "  n0 [label=\"app [crt]\", fillcolor=\"#4FC3F7\"];\n"
                    "  n1 [label=\"app::Say\\\"Hi\\\" [fn]\", fillcolor=\"#FFF176\"];\n"
                    "  n2 [label=\"app::path\\\\to [str]\", fillcolor=\"#BA68C8\"];\n"
                    "  n3 [label=\"app::two\\nlines [sec]\", fillcolor=\"#B3E5FC\"];\n"
                    "\n"
                    "  n0 -> n1 [label=\"ModuleContains\"];\n"
                    "  n1 -> n2 [label=\"Calls\"];\n"
                    "  n1 -> n2 [label=\"Uses\"];\n"
                    "  n2 -> n3 [label=\"Uses\"];\n"
                    "}\n\n",
       "",
       0},
      {{"export", "--format", "markdown", "--graph", "export.vx"},
       kMarkdownHeader + "| Crate | `app` | `Cargo.toml` | 1 | Public | The app | main |\n"
                         "| Function | `app::Say\"Hi\"` | `src/lib.rs` | 3 | Private |  |\n"
                         "| Struct | `app::path\\to` | `` | 0 | PublicCrate | Back\\slash |\n"
                         "| DocSection | `app::two\nlines` | `` | 0 | Public |  |\n\n",
       "",
       0},
      {{"export", "--format", "dot", "--graph", "empty.vx"},
       "digraph vellix {\n  rankdir=LR;\n  node [style=filled, fontname=\"Helvetica\"];\n\n\n}\n\n",
       "",
       0},
      {{"export", "--format", "md", "--graph", "empty.vx"}, kMarkdownHeader + "\n", "", 0},
      {{"export", "--format", "DOT", "--graph", "empty.vx"}, "", "Unknown format: DOT. Use 'dot' or 'markdown'.\n", 1},
      {{"export", "--format", "yaml", "--graph", "missing.vx"}, "", kMissingGraph, 1},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined command line is attached to the checks below, since otherwise a failure in the
    // loop would not tell which case it came from.
    for (const std::string& w : c.argv) line += w + " ";
    const vellix::testing::ProgramRun r = vellix::testing::run_vellix(c.argv, dir.path());
    // These are EXPECT checks, so a failing case still reports its other streams and the loop goes
    // on to the next case.
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.status, c.status) << line;
  }
}

}  // namespace graph_read_e2e_test
