/*
 * Checks how query language clauses are gathered from documentation pages and tied to the code
 * that handles them. The clause list starts with a fixed table of 32 entries and is extended by
 * the headings of pages in docs/pellan-ql; the analysis then makes an entity for a clause that has
 * a page or a handler. Handlers are picked from entities passed in by the caller, first by whether
 * they belong to query language code and then by names derived from the clause. Tests build a
 * temporary workspace, and most expected results are compared as dumped text or ordered lists, so
 * order matters.
 */
#include "vellix_core/analyze/querylang_docs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analysis_dump.hpp"

namespace vellix::analyze::querylang_docs {
namespace {

using analyze::testing::dump;
using graph::model::Entity;
using graph::model::EntityKind;

// Sets just the fields these tests depend on; the line stays at its default, which is why the
// dumps show 0 after the file name.
Entity code(std::string id, EntityKind kind, std::string file) {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  return e;
}

// The type name would suit MATCH, but neither its id nor its path marks it as query language code.
// With no pages either, even the clauses of the fixed table give no entities.
TEST(ClauseDocs, EmptyWorkspaceGivesNothing) {
  vellix::testing::TempDir ws;
  WorkspaceAnalysis a = analyze_clause_docs(ws.path(), {code("app::MatchClause", EntityKind::Struct, "src/lib.rs")});
  EXPECT_EQ(dump(a.entities, a.relations), "");
}

// The page exists, so its table clause gets an entity located at the page and a DocumentsClause
// relation from the doc id of that file.
TEST(ClauseDocs, OnlyTheMatchPage) {
  vellix::testing::TempDir ws;
  ws.write("docs/pellan-ql/06-match.md", "# MATCH\n\nPatterns.\n");
  WorkspaceAnalysis a = analyze_clause_docs(ws.path(), {});
  EXPECT_EQ(dump(a.entities, a.relations),
            "E pellanql::MATCH | PellanQLClause | docs/pellan-ql/06-match.md:0- | Public | desc=PellanQL MATCH clause\n"
            "R doc::docs/pellan-ql/06-match.md -DocumentsClause-> pellanql::MATCH\n");
}

TEST(ClauseDocs, ScannedPagesExtendTheTable) {
  vellix::testing::TempDir ws;
  // The heading is on the second line and the lines end in CRLF, so the scan must look past the
  // intro and drop the carriage return. INDEX is shared out, giving CREATE INDEX and DROP INDEX.
  ws.write("docs/pellan-ql/22-index.md", "intro\r\n# CREATE / DROP INDEX\r\n");
  ws.write("docs/pellan-ql/23-tx.md", "# BEGIN / SAVEPOINT / RELEASE\n");
  // A title that is not all upper case names no clause.
  ws.write("docs/pellan-ql/24-lower.md", "# Match patterns\n");
  ws.write("docs/pellan-ql/25-again.md", "# MATCH\n# DROP INDEX\n");  // MATCH is known; only the first H1 counts
  ws.write("docs/pellan-ql/26-late.md", "# DROP INDEX / VACUUM\n");   // DROP INDEX already claimed
  // The title would pass as a clause, so it is the file name that keeps this page out. The next
  // two are left out for the upper case extension and for lying in a subdirectory.
  ws.write("docs/pellan-ql/README.md", "# README CLAUSE\n");
  ws.write("docs/pellan-ql/27-upper.MD", "# UPPER\n");
  ws.write("docs/pellan-ql/sub/28-deep.md", "# DEEP\n");
  const auto all = clause_list(ws.path());
  // Guards the slice below, which starts 32 entries in, right after the fixed table.
  ASSERT_GE(all.size(), 32u);
  std::vector<std::pair<std::string, std::string>> scanned(all.begin() + 32, all.end());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CREATE INDEX", "docs/pellan-ql/22-index.md"}, {"DROP INDEX", "docs/pellan-ql/22-index.md"},
      {"SAVEPOINT", "docs/pellan-ql/23-tx.md"},       {"RELEASE", "docs/pellan-ql/23-tx.md"},
      {"VACUUM", "docs/pellan-ql/26-late.md"},
  };
  // Order is by page and, within a page, by place in the title. BEGIN is missing from the result
  // because the table already has it, and VACUUM is kept though DROP INDEX beside it was claimed
  // by the earlier page.
  EXPECT_EQ(scanned, expected);

  WorkspaceAnalysis a = analyze_clause_docs(ws.path(), {});
  // Table pages do not exist here, and a scanned page naming a table clause (MATCH, BEGIN)
  // does not replace the table's page, so only the new clauses have entities.
  std::vector<std::string> ids;
  for (const Entity& e : a.entities) ids.push_back(e.id + " @ " + e.file_path);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "pellanql::CREATE INDEX @ docs/pellan-ql/22-index.md",
                     "pellanql::DROP INDEX @ docs/pellan-ql/22-index.md",
                     "pellanql::SAVEPOINT @ docs/pellan-ql/23-tx.md",
                     "pellanql::RELEASE @ docs/pellan-ql/23-tx.md",
                     "pellanql::VACUUM @ docs/pellan-ql/26-late.md",
                 }));
}

// The link sits among the pages with a fitting name, but its target is outside the workspace. The
// count of 33 is the table plus INSIDE, which leaves no room for LEAKED.
TEST(ClauseDocs, PageLinkLeadingOutsideIsNotRead) {
  vellix::testing::TempDir outside;
  outside.write("secret.md", "# LEAKED\n");
  vellix::testing::TempDir ws;
  ws.write("docs/pellan-ql/01-a.md", "# INSIDE\n");
  ASSERT_EQ(::symlink((outside / "secret.md").c_str(), (ws / "docs/pellan-ql/02-b.md").c_str()), 0);
  auto clauses = clause_list(ws.path());
  ASSERT_EQ(clauses.size(), 33u);
  EXPECT_EQ(clauses.back().first, "INSIDE");
}

// No pages exist, so each clause takes its location from its handler. MATCH has three candidates:
// one lies outside query language code, one is a trait, and the struct in pellan-ql remains.
// Parser functions match by prefix with no word boundary, so parse_settings counts for SET through
// parse_set. The output does not follow the input order.
TEST(ClauseDocs, Handlers) {
  vellix::testing::TempDir ws;
  const std::vector<Entity> entities = {
      code("pellan_ql::ast::MatchClause", EntityKind::Struct, "crates/pellan-ql/src/ast.rs"),
      code("other::MatchClause", EntityKind::Struct, "crates/other/src/lib.rs"),
      code("pellan_ql::MatchStatement", EntityKind::Trait, "crates/pellan-ql/src/ast.rs"),
      code("pellan_ql::parser::parse_order_by_list", EntityKind::Function, "crates/pellan-ql/src/parser.rs"),
      code("pellan_ql::parser::parse_settings", EntityKind::Function, "crates/pellan-ql/src/parser.rs"),
      code("qdb::Stmt::DetachDelete", EntityKind::EnumVariant, "crates/qdb-query/src/stmt.rs"),
  };
  WorkspaceAnalysis a = analyze_clause_docs(ws.path(), entities);
  EXPECT_EQ(
      dump(a.entities, a.relations),
      "E pellanql::ORDER BY | PellanQLClause | crates/pellan-ql/src/parser.rs:0- | Public | desc=PellanQL ORDER BY "
      "clause\n"
      "E pellanql::MATCH | PellanQLClause | crates/pellan-ql/src/ast.rs:0- | Public | desc=PellanQL MATCH clause\n"
      "E pellanql::SET | PellanQLClause | crates/pellan-ql/src/parser.rs:0- | Public | desc=PellanQL SET clause\n"
      "E pellanql::DETACH DELETE | PellanQLClause | crates/qdb-query/src/stmt.rs:0- | Public | desc=PellanQL DETACH "
      "DELETE clause\n"
      "R pellan_ql::parser::parse_order_by_list -HandlesClause-> pellanql::ORDER BY\n"
      "R pellan_ql::ast::MatchClause -HandlesClause-> pellanql::MATCH\n"
      "R pellan_ql::parser::parse_settings -HandlesClause-> pellanql::SET\n"
      "R qdb::Stmt::DetachDelete -HandlesClause-> pellanql::DETACH DELETE\n");
}

// Ids and paths are searched for different spellings, underscores in ids and hyphens in paths,
// ignoring ASCII case. Either one matching is enough.
TEST(ClauseDocs, QueryLanguageCodeByIdOrPathInAnyCase) {
  struct Case {
    std::string id, file;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"PellanQL::Parser", "src/lib.rs", true},  // id, mixed case
      {"app::QDB_QUERY", "src/lib.rs", true},    // id, upper case
      {"app::x_pellan_ql", "src/lib.rs", true},  // the needle ends the id
      {"app::pellan-ql", "src/lib.rs", false},   // the path spelling is not an id one
      {"app::pellanq", "src/lib.rs", false},     // cut one short at the end
      {"app::Parser", "crates/Pellan-QL/a.rs", true},
      {"app::Parser", "crates/QDB-Query/a.rs", true},
      {"app::Parser", "crates/qdb_query/a.rs", false},
      {"app::Parser", "crates/pellan\xC3\x9Fql/a.rs", false},  // a non-ASCII byte is no letter
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_query_language_entity(code(c.id, EntityKind::Function, c.file)), c.expected) << c.id << " " << c.file;
  }
}

// Words of a clause are joined with underscores after parse_ for functions and in camel case for
// types and variants; the type names add five suffixes to the bare name.
TEST(ClauseDocs, DerivedNames) {
  ClauseHandlerNames n = clause_handler_names("DETACH DELETE");
  EXPECT_EQ(n.parser_prefix, "parse_detach_delete");
  EXPECT_EQ(n.variant_name, "DetachDelete");
  EXPECT_EQ(n.type_names, (std::array<std::string, 6>{"DetachDelete", "DetachDeleteStatement", "DetachDeleteStmt",
                                                      "DetachDeleteCommand", "DetachDeleteCmd", "DetachDeleteClause"}));
  // The trailing word of the last part is given to the earlier ones. If the last part is a single
  // word, the parts stand alone, and a slash without spaces around it does not split at all.
  EXPECT_EQ(expand_clause_title("CREATE / ALTER / DROP INDEX"),
            (std::vector<std::string>{"CREATE INDEX", "ALTER INDEX", "DROP INDEX"}));
  EXPECT_EQ(expand_clause_title("BEGIN / COMMIT / ROLLBACK"),
            (std::vector<std::string>{"BEGIN", "COMMIT", "ROLLBACK"}));
  EXPECT_EQ(expand_clause_title("CREATE/DROP"), (std::vector<std::string>{"CREATE/DROP"}));
}

}  // namespace
}  // namespace vellix::analyze::querylang_docs
