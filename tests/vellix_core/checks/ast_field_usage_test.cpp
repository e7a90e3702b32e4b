// The statement field usage check over small graphs: which dispatch pairs count, the whole-struct
// escape, exemptions, field order and the order of the findings.
#include "vellix_core/checks/ast_field_usage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vellix_core/graph/graph_fixture.hpp"

namespace vellix::ast_field_usage {
namespace {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using graph::model::StmtField;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;

// A statement struct: `fields` by name, a name ending in "=" carries an exemption (its text after
// the "=" is the reason, possibly empty).
Entity stmt(std::string id, std::vector<std::string> fields, EntityKind kind = EntityKind::Struct) {
  Entity e = graph_entity(std::move(id), kind, "", "crates/q/src/ast.rs");
  for (std::string& f : fields) {
    // Only the first "=" splits the text. "c=later" becomes field c with reason "later", and "a="
    // becomes field a with an empty reason. The empty reason is still a present optional, unlike
    // the nullopt of a plain name, and the "an empty reason still exempts" case depends on that
    // difference.
    const std::size_t eq = f.find('=');
    if (eq == std::string::npos)
      e.stmt_fields.push_back({f, std::nullopt});
    else
      e.stmt_fields.push_back({f.substr(0, eq), f.substr(eq + 1)});
  }
  return e;
}

// The names in `reads` are the fields the handler is taken to read, and a "*" anywhere among them
// stands for the whole struct. The file differs from the one stmt() sets, so a finding that mixed
// up struct and handler would show.
Entity handler(std::string id, std::vector<std::string> reads, EntityKind kind = EntityKind::Function) {
  Entity e = graph_entity(std::move(id), kind, "", "crates/q/src/exec.rs");
  // A fixed line for each handler; the short-name test expects it back as handler_line.
  e.line = 7;
  e.read_fields = std::move(reads);
  return e;
}

// The relation runs from the statement struct to its handler. The check reports `from` as the
// struct and `to` as the handler, so swapping them would leave nothing to inspect.
Relation dispatch(std::string from, std::string to) {
  return {std::move(from), std::move(to), RelationKind::DispatchesTo};
}

// The expected half of a finding. `unread` is ordered, since the check has to keep the order in
// which the struct declares its fields.
struct Pair {
  std::string handler;
  std::vector<std::string> unread;
};

// One graph and what the check should say of it. `inspected` counts dispatch pairs and not
// structs: the last case has two structs but three relations, and expects 3.
struct Case {
  std::string name;
  std::vector<Entity> entities;
  std::vector<Relation> relations;
  uint64_t inspected;
  uint64_t over_approximated;
  std::vector<std::pair<std::string, Pair>> findings;  // struct id -> handler and unread fields
};

// A pair is inspected when a DispatchesTo relation leads from a struct with at least one field to
// a plain function. Other pairs add to neither counter and give no finding. A handler that reads
// "*" is still inspected, is also counted as over-approximated, and leaves nothing unread even
// when other names stand beside the star.
TEST(StmtFieldUsage, Cases) {
  const std::vector<Case> cases = {
      {"no dispatch relations",
       {stmt("q::A", {"x"}), handler("q::h", {})},
       {{"q::A", "q::h", RelationKind::Calls}},
       0,
       0,
       {}},
      {"every field read or exempt",
       {stmt("q::A", {"a", "b", "c=later"}), handler("q::h", {"a", "b"})},
       {dispatch("q::A", "q::h")},
       1,
       0,
       {}},
      {"a star among other names reads everything",
       {stmt("q::A", {"a", "b"}), handler("q::h", {"a", "*"})},
       {dispatch("q::A", "q::h")},
       1,
       1,
       {}},
      {"struct without fields, non-function target and non-struct source are not inspected",
       {stmt("q::A", {}), stmt("q::B", {"x"}), stmt("q::C", {"x"}, EntityKind::Enum), handler("q::h", {}),
        handler("q::t", {}, EntityKind::TestFunction)},
       {dispatch("q::A", "q::h"), dispatch("q::B", "q::t"), dispatch("q::C", "q::h")},
       0,
       0,
       {}},
      {"an empty reason still exempts",
       {stmt("q::A", {"a=", "b"}), handler("q::h", {})},
       {dispatch("q::A", "q::h")},
       1,
       0,
       {{"q::A", {"q::h", {"b"}}}}},
      {"names compare exactly",
       {stmt("q::A", {"Table", "table "}), handler("q::h", {"table"})},
       {dispatch("q::A", "q::h")},
       1,
       0,
       {{"q::A", {"q::h", {"Table", "table "}}}}},
      {"the struct's field order, not the alphabet",
       {stmt("q::A", {"z", "b", "m", "a"}), handler("q::h", {"b"})},
       {dispatch("q::A", "q::h")},
       1,
       0,
       {{"q::A", {"q::h", {"z", "m", "a"}}}}},
      {"one struct with two handlers, sorted by struct id, relation order kept",
       {stmt("q::B", {"a", "b"}), stmt("q::A", {"x"}), handler("q::h2", {"a"}), handler("q::h1", {"b"}),
        handler("q::ha", {})},
       {dispatch("q::B", "q::h2"), dispatch("q::B", "q::h1"), dispatch("q::A", "q::ha")},
       3,
       0,
       {{"q::A", {"q::ha", {"x"}}}, {"q::B", {"q::h2", {"b"}}}, {"q::B", {"q::h1", {"a"}}}}},
  };
  for (const Case& c : cases) {
    // The graph is built afresh for each case, so ids such as q::A can be used again with other
    // fields.
    const graph::EntityGraph g = make_graph(c.entities, c.relations);
    const StmtFieldUsageReport report = check_stmt_field_usage(g);
    EXPECT_EQ(report.inspected, c.inspected) << c.name;
    EXPECT_EQ(report.over_approximated, c.over_approximated) << c.name;
    // Pair has no equality operator, so the findings are brought into the shape of the expected
    // list and compared member by member below.
    std::vector<std::pair<std::string, Pair>> got;
    for (const StmtFieldUsageFinding& f : report.findings)
      got.push_back({f.struct_id, {f.handler_id, f.unread_fields}});
    // The assertion has to come before the loop, which indexes both lists up to the size of `got`.
    // It also ends the test at the first case whose count differs.
    ASSERT_EQ(got.size(), c.findings.size()) << c.name;
    // Comparing by position checks the order too: findings are sorted by struct id, and those of
    // one struct stay in relation order, so h2 comes before h1 for q::B.
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.findings[i].first) << c.name;
      EXPECT_EQ(got[i].second.handler, c.findings[i].second.handler) << c.name;
      EXPECT_EQ(got[i].second.unread, c.findings[i].second.unread) << c.name;
    }
  }
}

TEST(StmtFieldUsage, FindingCarriesShortNamesFilesAndLines) {
  Entity s = stmt("qdb::parser::ast::SelectStmt", {"where_clause"});
  // Set before `s` is copied into the graph; a later change would not reach the finding.
  s.line = 12;
  // `s` is copied and not moved here, so s.id is still whole when the dispatch relation in the
  // same call reads it.
  const graph::EntityGraph g = make_graph({s, handler("qdb::executor::Executor::execute_select", {})},
                                          {dispatch(s.id, "qdb::executor::Executor::execute_select")});
  const StmtFieldUsageReport report = check_stmt_field_usage(g);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0], (StmtFieldUsageFinding{
                                    .struct_id = "qdb::parser::ast::SelectStmt",
                                    .struct_name = "SelectStmt",
                                    .struct_file = "crates/q/src/ast.rs",
                                    .struct_line = 12,
                                    .handler_id = "qdb::executor::Executor::execute_select",
                                    .handler_name = "execute_select",
                                    .handler_file = "crates/q/src/exec.rs",
                                    .handler_line = 7,
                                    .unread_fields = {"where_clause"},
                                }));
  // The short name is what follows the last "::". Without a separator that is the whole id, and
  // after a trailing separator it is empty.
  EXPECT_EQ(short_name("plain"), "plain");
  EXPECT_EQ(short_name("a::"), "");
}

}  // namespace
}  // namespace vellix::ast_field_usage
