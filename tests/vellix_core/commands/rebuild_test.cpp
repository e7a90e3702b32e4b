// The parts of `vellix rebuild` that do not need a workspace: the report of refused relations, the
// entities that lose their id and the ADR index document.
#include "vellix_core/commands/rebuild.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rebuild_test {

namespace c = vellix::commands;
namespace g = vellix::graph;
namespace a = vellix::analyze;
using Kind = g::AddRelationOutcome::Kind;
using EK = g::model::EntityKind;
using Strings = std::vector<std::string>;

TEST(UnresolvedRelations, CountsEveryKindAndKeepsTheFirstTwentyExamples) {
  c::UnresolvedRelations report;
  for (int i = 0; i < 25; ++i) {
    const g::RelationKind kind = i % 2 == 0 ? g::RelationKind::Uses : g::RelationKind::Calls;
    const g::Relation r{"a::f" + std::to_string(i), "b::g", kind};
    report.record(r, {Kind::MissingTarget, r.to, {}});
  }
  const std::vector<std::string> lines = report.report_lines();
  ASSERT_EQ(lines.size(), 1u + 2u + 20u);
  EXPECT_EQ(lines[0], "Warning: skipped unresolved vellix relations:");
  EXPECT_EQ(lines[1], "  Calls: 12");
  EXPECT_EQ(lines[2], "  Uses: 13");
  EXPECT_EQ(lines[3], "  example: a::f0 --Uses--> b::g (missing target `b::g`)");
  EXPECT_EQ(lines[4], "  example: a::f1 --Calls--> b::g (missing target `b::g`)");
  EXPECT_EQ(lines.back(), "  example: a::f19 --Calls--> b::g (missing target `b::g`)");
  EXPECT_TRUE(c::UnresolvedRelations().report_lines().empty());
}

TEST(UnresolvedRelations, ReasonTexts) {
  const g::Relation r{"x::a", "y::b", g::RelationKind::Calls};
  const struct {
    g::AddRelationOutcome outcome;
    std::string reason;
  } cases[] = {
      {{Kind::MissingSource, "x::a", {}}, "missing source `x::a`"},
      {{Kind::MissingTarget, "y::b", {}}, "missing target `y::b`"},
      {{Kind::AmbiguousSource, "x::a", {"m::x::a", "n::x::a"}}, "ambiguous source `x::a` matched m::x::a, n::x::a"},
      {{Kind::AmbiguousTarget, "y::b", {"p::y::b", "q::y::b"}}, "ambiguous target `y::b` matched p::y::b, q::y::b"},
      {{Kind::SelfEdge, "x::a", {}}, "self edge `x::a`"},
  };
  for (const auto& t : cases) EXPECT_EQ(c::unresolved_reason(r, t.outcome), t.reason);
}

g::Entity entity(std::string id, EK kind, std::string file, uint64_t line, std::string description = "") {
  g::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  e.line = line;
  e.description = std::move(description);
  return e;
}

// One small analysis per way two entities come to share an id: which repeats are reported, which
// node keeps the id, and which FileDefines relations remain to be added.
TEST(AddAnalysisEntities, EachKindOfRepeat) {
  struct Row {
    std::string label;
    std::vector<g::Entity> entities;
    std::vector<a::IdCollision> analyzers_own;
    uint64_t dropped;
    std::string kept_file;  // of the id both entities had
    Strings defines;        // the FileDefines relations left, from each entity's file to the id
  };
  const std::string root = "Rust module `app`";
  const std::vector<Row> rows = {
      {"a test lost to a library function of another file",
       {entity("app::run", EK::Function, "src/lib.rs", 1), entity("app::run", EK::TestFunction, "tests/it.rs", 2)},
       {},
       1,
       "src/lib.rs",
       {"file::src/lib.rs -> app::run"}},
      // Items of one name and kind in one module share the id by design (under different `cfg`s,
      // methods of two trait impls): the first stands for them, and nothing is reported.
      {"a redefinition in one file",
       {entity("app::f", EK::Function, "src/lib.rs", 3), entity("app::f", EK::Function, "src/lib.rs", 9)},
       {},
       0,
       "src/lib.rs",
       {"file::src/lib.rs -> app::f", "file::src/lib.rs -> app::f"}},
      {"an imported module of every importing file",
       {entity("py::import::os", EK::Module, "a.py", 1, "Imported module `os`"),
        entity("py::import::os", EK::Module, "b.py", 1, "Imported module `os`")},
       {},
       0,
       "a.py",
       {"file::a.py -> py::import::os", "file::b.py -> py::import::os"}},
      {"a module that an imported-module stand-in took first",
       {entity("py::import::y", EK::Module, "a.py", 1, "Imported module `import.y`"),
        entity("py::import::y", EK::Module, "import/y.py", 1, "Python module")},
       {},
       1,
       "a.py",
       {"file::a.py -> py::import::y"}},
      {"the library root and a binary root of a crate",
       {entity("app", EK::Module, "src/lib.rs", 1, root), entity("app", EK::Module, "src/main.rs", 1, root)},
       {},
       0,
       "src/lib.rs",
       {"file::src/lib.rs -> app", "file::src/main.rs -> app"}},
      {"a library and a binary root placed by the manifest",
       {entity("app", EK::Module, "lib.rs", 1, root), entity("app", EK::Module, "bin/tool.rs", 1, root)},
       {},
       0,
       "lib.rs",
       {"file::lib.rs -> app", "file::bin/tool.rs -> app"}},
      {"two modules of a crate sharing a path id are no roots",
       {entity("app::util", EK::Module, "src/util.rs", 1, root),
        entity("app::util", EK::Module, "src/util/mod.rs", 1, root)},
       {},
       1,
       "src/util.rs",
       {"file::src/util.rs -> app::util"}},
      {"the build script of a package left out of the discovery, before a binary root",
       {entity("app", EK::Module, "dummy/build.rs", 1, root), entity("app", EK::Module, "src/main.rs", 1, root)},
       {},
       1,
       "dummy/build.rs",
       {"file::dummy/build.rs -> app"}},
      {"an item of another kind in one file",
       {entity("app::P", EK::Struct, "src/ptr.rs", 3), entity("app::P", EK::Function, "src/ptr.rs", 9)},
       {},
       1,
       "src/ptr.rs",
       {"file::src/ptr.rs -> app::P", "file::src/ptr.rs -> app::P"}},
      {"an overload an adapter left out itself",
       {entity("cpp::v::f", EK::Function, "v.cpp", 1)},
       {{"cpp::v::f", {EK::Function, "v.cpp", 1}, {EK::Function, "v.cpp", 4}}},
       0,
       "v.cpp",
       {"file::v.cpp -> cpp::v::f"}},
      {"a symbol of another kind an adapter left out itself",
       {entity("py::v::Job", EK::Struct, "v.py", 1)},
       {{"py::v::Job", {EK::Struct, "v.py", 1}, {EK::Function, "v.py", 4}}},
       1,
       "v.py",
       {"file::v.py -> py::v::Job"}},
  };
  for (const Row& row : rows) {
    a::WorkspaceAnalysis analysis;
    analysis.entities = row.entities;
    analysis.id_collisions = row.analyzers_own;
    for (const g::Entity& e : row.entities) {
      analysis.relations.push_back({"file::" + e.file_path, e.id, g::RelationKind::FileDefines});
      analysis.relations.push_back({e.id, "elsewhere", g::RelationKind::Calls});
    }
    g::EntityGraph graph;
    const c::GraphNodes nodes = c::add_analysis_entities(graph, analysis);
    EXPECT_EQ(nodes.dropped.count(), row.dropped) << row.label;
    EXPECT_EQ(nodes.refused, 0u) << row.label;
    EXPECT_TRUE(analysis.entities.empty()) << row.label;
    ASSERT_EQ(graph.node_count(), 1u) << row.label;
    EXPECT_EQ(graph.entity(0).file_path, row.kept_file) << row.label;
    Strings defines;
    size_t others = 0;
    for (const g::Relation& r : analysis.relations) {
      if (r.kind == g::RelationKind::FileDefines) {
        defines.push_back(r.from + " -> " + r.to);
      } else {
        ++others;
      }
    }
    EXPECT_EQ(defines, row.defines) << row.label;
    EXPECT_EQ(others, row.entities.size()) << row.label;  // only FileDefines relations are taken out
  }
}

TEST(DroppedEntities, CountsAllAndShowsTheFirstFive) {
  c::DroppedEntities report;
  EXPECT_TRUE(report.report_lines().empty());
  for (uint64_t i = 0; i < 7; ++i) {
    report.record("app::run" + std::to_string(i), {EK::Function, "src/lib.rs", 10 + i},
                  {EK::TestFunction, "tests/it.rs", 2 + i});
  }
  const Strings lines = report.report_lines();
  ASSERT_EQ(lines.size(), 1u + 5u);
  EXPECT_EQ(lines[0], "Warning: 7 entities dropped because their id was taken:");
  EXPECT_EQ(lines[1], "  example: app::run0: TestFunction at tests/it.rs:2 lost to Function at src/lib.rs:10");
  EXPECT_EQ(lines[5], "  example: app::run4: TestFunction at tests/it.rs:6 lost to Function at src/lib.rs:14");
}

TEST(AdrIndex, RowsAreVerbatimAndRegistrySourcesUnlinked) {
  const std::string text = c::render_adr_index({
      {"ADR-0002", "Pipes | bars", "accepted", ".vellix/registries/adr.vx#ADR-0002"},
      {"ADR-0003", "Docs", "proposed", "design/adr/0003-docs.md"},
  });
  EXPECT_NE(text.find("| `ADR-0002` | Pipes | bars | accepted | `.vellix/registries/adr.vx#ADR-0002` |\n"),
            std::string::npos);
  EXPECT_NE(text.find("| `ADR-0003` | Docs | proposed | [`design/adr/0003-docs.md`](../design/adr/0003-docs.md) |\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("|\n"));
}

TEST(AdrIndex, EmptyListGivesTheNoAdrsLine) {
  const std::string text = c::render_adr_index({});
  EXPECT_TRUE(
      text.starts_with("<!-- AUTO-GENERATED by `vellix rebuild` \u2014 DO NOT EDIT -->\n"
                       "# Architecture Decision Records\n\n"));
  EXPECT_TRUE(text.ends_with(".`.\n\n_No ADRs yet. Use `vellix adr add --title \"...\"` to add one._\n") ||
              text.ends_with("summary>`.\n\n_No ADRs yet. Use `vellix adr add --title \"...\"` to add one._\n"));
}

}  // namespace rebuild_test
