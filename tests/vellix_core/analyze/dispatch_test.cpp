/*
 * Checks how statement types in Rust source are linked to the executor methods that handle them.
 * The first tests parse inline Rust text and look at one step alone: the fields a handler reads,
 * the payload type of an enum variant, or the handler an arm calls. The fixture tests write a
 * small crate to a temporary directory and give analyze_dispatch a hand-made entity list. There
 * the steps meet: an arm's variant leads to a struct entity, its handler name to a function
 * entity, and the pair becomes a relation.
 */
#include "vellix_core/analyze/dispatch.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vellix::analyze::dispatch {
namespace {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using Fields = std::vector<std::string>;

// The read fields of the method `h` in `impl E { <method> }`.
Fields read_fields_of(const std::string& method) {
  // The impl wrapper turns the snippet into a method, which is what collect_executor_methods
  // gathers.
  auto file = syntax::parse("impl E {\n" + method + "\n}\n");
  EXPECT_TRUE(file) << method;
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed parse returns a
  // placeholder. Neither placeholder can equal a real result, because a Rust field name holds no
  // angle brackets.
  if (!file) return {"<parse>"};
  ExecutorMethods table;
  collect_executor_methods(file->items(), "x.rs", table);
  // Each snippet has to name its method h, or the lookup ends in the second placeholder.
  auto it = table.find("h");
  if (it == table.end()) return {"<none>"};
  return handler_read_fields(it->second.first_param, it->second.body);
}

// Field names are expected in sorted order, not in reading order: the first case reads table
// before columns and still expects columns first. A star stands for the statement as a whole, an
// empty list for no field found.
TEST(HandlerReadFields, FollowsTheStatementParameter) {
  struct Case {
    std::string method;
    Fields fields;
  };
  // A star is expected where the statement is used as a value: cloned, passed on, returned,
  // stored, destructured, or bound with a type annotation. Plain lets are followed as aliases, so
  // t.offset and s.limit give limit and offset. Of a longer path the first step counts:
  // stmt.from.table.len() gives from. Struct patterns in if let and match add field names, not
  // bindings: P { a: y, b } gives a and b, though x is not the statement. The first parameter
  // after self is followed, even ctx, but _ is passed over; a missing or tuple parameter gives a
  // star.
  const std::vector<Case> cases = {
      {"fn h(&self, stmt: &SelectStmt) { let t = &stmt.table; for c in &stmt.columns { use_it(c, t); } }",
       {"columns", "table"}},
      {"fn h(&self, stmt: &S) { let x = stmt.clone(); }", {"*"}},
      {"fn h(&self, stmt: &S) { other(stmt) }", {"*"}},
      {"fn h(&self, stmt: &S) -> &S { stmt }", {"*"}},
      {"fn h(&self, stmt: &S) { Wrap { stmt }; }", {"*"}},
      {"fn h(&self, stmt: &S) { log(format!(\"{}\", stmt.name)); }", {"name"}},
      {"fn h(&self, stmt: &S) { assert!(stmt . limit > 0 && xstmt.other == 1); }", {"limit"}},
      {"fn h(&self, stmt: &S) { let s = stmt; s.limit }", {"limit"}},
      {"fn h(&self, stmt: &S) { let mut s = stmt; let t = s; t.offset + s.limit }", {"limit", "offset"}},
      {"fn h(&self, stmt: &S) { let s = stmt; s }", {"*"}},
      // Aliases are not looked for inside macros.
      {"fn h(&self, stmt: &S) { let s = stmt; println!(\"{}\", s.name); }", {}},
      {"fn h(&self, stmt: &S) { let SelectStmt { table, .. } = stmt; }", {"*"}},
      {"fn h(&self, stmt: &S) { let s: &SelectStmt = stmt; s.limit }", {"*"}},
      {"fn h(&self, stmt: &S) { if let Some(Range { start, end }) = other { f(start, end) } }", {"end", "start"}},
      {"fn h(&self, stmt: &S) { match x { P { a: y, b } => y, _ => 0 } }", {"a", "b"}},
      {"fn h(&self, stmt: &S) { stmt.from.table.len() }", {"from"}},
      {"fn h(&self, stmt: &S) { stmt.0 }", {}},
      {"fn h(&self, stmt: &S) { other.stmt; crate::stmt::f(); }", {}},
      {"fn h(&self, stmt: &S) { self.run(&stmt.where_clause) }", {"where_clause"}},
      {"fn h(&self) { }", {"*"}},
      {"fn h(&self, (a, b): (u8, u8)) { a.x }", {"*"}},
      {"fn h(&self, ctx: &Ctx, stmt: &S) { ctx.db; stmt.table }", {"db"}},
      {"fn h(&self, _: &Ctx, stmt: &S) { stmt.table }", {"table"}},
      {"fn h(&self, stmt: &S) { 1 }", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_fields_of(c.method), c.fields) << c.method;
}

// A variant is kept when it has exactly one unnamed field whose type is a path, and the type's
// name is stored without generics: Box<SelectStmt> gives Box. Begin, S, Two and Ref fail that
// rule. The enum has to be called Statement but may sit two modules deep. A later variant of the
// same name replaces the earlier one, so the inner Select(Other) wins.
TEST(StatementVariants, OneFieldPathVariantsInNestedModules) {
  auto file = syntax::parse(R"(
pub enum Statement { Select(ast::SelectStmt), Boxed(Box<SelectStmt>), Begin, S { a: u8 }, Two(A, B), Ref(&X), N(u64) }
mod inner { mod deeper { enum Statement { Insert(InsertStmt), Select(Other) } } }
enum NotStatement { Drop(DropStmt) }
)");
  ASSERT_TRUE(file);
  std::map<std::string, std::string> variants;
  collect_statement_variants(file->items(), variants);
  EXPECT_EQ(variants, (std::map<std::string, std::string>{
                          {"Boxed", "Box"}, {"Insert", "InsertStmt"}, {"N", "u64"}, {"Select", "Other"}}));
}

// An arm is recorded when its pattern is Statement::X, with or without a tuple payload; the longer
// path of Q, the braces of R and the wildcard give no record. An or-pattern gives one record per
// alternative, both with the same handler. The handler is the method called on self, found through
// ?, .await, parentheses, a guard on the arm or a block of one expression. Ok(...), a free
// function, Self:: or a block with a further statement leaves the record without a handler.
TEST(DispatchArms, PatternsAndHandlers) {
  auto file = syntax::parse(R"(
impl E {
    fn dispatch(&self, st: Statement) {
        match st {
            Statement::Select(s) => self.execute_select(s).await?,
            Statement::Insert(s) | Statement::Upsert(s) => self.execute_write(s),
            Statement::Begin => { self.begin() }
            Statement::Wrapped(s) if s.ok => (self.wrapped(s).await),
            Statement::Show(s) => Ok(self.show(s)?),
            Statement::Free(s) => show(s),
            Statement::Assoc(s) => Self::show(s),
            Statement::Many(s) => { let x = 1; self.many(s) }
            ast::Statement::Q(s) => self.q(s),
            Statement::R { .. } => self.r(),
            _ => other(),
        }
    }
}
)");
  ASSERT_TRUE(file);
  auto h = [](const char* s) { return std::optional<std::string>(s); };
  EXPECT_EQ(dispatch_arms(*file), (std::vector<ArmRecord>{{"Select", h("execute_select")},
                                                          {"Insert", h("execute_write")},
                                                          {"Upsert", h("execute_write")},
                                                          {"Begin", h("begin")},
                                                          {"Wrapped", h("wrapped")},
                                                          {"Show", std::nullopt},
                                                          {"Free", std::nullopt},
                                                          {"Assoc", std::nullopt},
                                                          {"Many", std::nullopt}}));
}

// The wildcard arm is not recorded, so match_with(3, "N") counts as three arms: N0, N1 and N2.
std::string match_with(int arms, const std::string& tag) {
  std::string text = "    match x {\n";
  for (int i = 0; i < arms; ++i) text += "        Statement::" + tag + std::to_string(i) + "(s) => self.h(s),\n";
  return text + "        _ => (),\n    }\n";
}

TEST(DispatchArms, TheLongestMatchWinsAndTheFirstOfEqualLength) {
  // A comes first but has fewer arms, so position alone must not decide; B and C tie at 95.
  auto longest = syntax::parse("fn f() {\n" + match_with(40, "A") + match_with(95, "B") + match_with(95, "C") + "}\n");
  ASSERT_TRUE(longest);
  auto arms = dispatch_arms(*longest);
  ASSERT_EQ(arms.size(), 95u);
  // The size fits B and C alike; the first variant shows which of the two was taken.
  EXPECT_EQ(arms[0].variant, "B0");
  // A match nested inside a shorter one is still examined.
  auto nested = syntax::parse("fn f() { match y { Statement::Z(s) => { " + match_with(3, "N") + " } } }\n");
  ASSERT_TRUE(nested);
  // The outer match has one arm and the longer text, the inner one has three arms. A result of 3
  // therefore means that length is counted in arms.
  EXPECT_EQ(dispatch_arms(*nested).size(), 3u);
}

Entity entity(std::string id, EntityKind kind, std::string file) {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  return e;
}

// Holds one statement for each way a link can succeed or fail. File paths and ids in the entity
// list have to agree with the files written here, since the analysis joins the two.
class DispatchWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Insert and Upsert share one payload type, and Begin has none, so it can never lead to a
    // struct.
    ws.write("crates/qdb-query/src/parser/ast.rs",
             "pub enum Statement { Select(SelectStmt), Insert(InsertStmt), Upsert(InsertStmt), Drop(DropStmt),\n"
             "  Alias(AliasStmt), Nested(NestedStmt), Free(FreeStmt), Begin }\n");
    ws.write("crates/qdb-query/src/executor/mod.rs", R"(
impl Executor {
    pub async fn run(&self, stmt: Statement) -> Result<()> {
        match stmt {
            Statement::Select(s) => self.execute_select(s).await?,
            Statement::Insert(s) | Statement::Upsert(s) => self.execute_write(s).await?,
            Statement::Drop(s) => self.execute_drop(s)?,
            Statement::Alias(s) => self.execute_alias(s),
            Statement::Nested(s) => self.execute_nested(s),
            Statement::Free(s) => self.execute_free(s),
            Statement::Begin => self.begin(),
        }
    }
}
)");
    // execute_write passes on a clone of its statement, so its read fields are the star and not a
    // list of names.
    ws.write("crates/qdb-query/src/executor/select.rs", R"(
impl Executor {
    async fn execute_select(&self, stmt: &SelectStmt) -> Result<()> {
        let rows = self.scan(&stmt.table)?;
        for c in &stmt.columns { project(&rows, c); }
        Ok(())
    }
    fn execute_write(&self, stmt: &InsertStmt) { self.log(stmt.clone()); }
}
)");
    ws.write("crates/qdb-query/src/executor/alias.rs", R"(
impl Executor {
    fn execute_alias(&self, stmt: &AliasStmt) { let s = stmt; let t = s; t.offset + s.limit }
}
)");
    // Sorts after select.rs: the first definition of a name wins.
    ws.write("crates/qdb-query/src/executor/write_late.rs",
             "impl Executor { fn execute_write(&self, stmt: &InsertStmt) { stmt.later_definition_loses } }\n");
    // The method exists and its arm names it, but its entity below is a TestFunction, so no
    // relation follows.
    ws.write("crates/qdb-query/src/executor/drop.rs",
             "impl Executor { fn execute_drop(&self, s: &DropStmt) { s.name } }\n");
    // This file lies one directory below executor/, and its handler stays unlinked although a
    // matching Function entity exists.
    ws.write("crates/qdb-query/src/executor/sub/nested.rs",
             "impl Executor { fn execute_nested(&self, s: &NestedStmt) { s.x } }\n");
    // A free function outside an impl block is no executor method, even with the right name and a
    // Function entity.
    ws.write("crates/qdb-query/src/executor/free.rs", "fn execute_free(s: &FreeStmt) { s.x }\n");
    const std::string ast = "crates/qdb-query/src/parser/ast.rs";
    const std::string ex = "crates/qdb-query/src/executor/";
    // Two structs share the short name SelectStmt. The one whose file is the parser's ast.rs has
    // to be chosen, not the one in other.rs.
    entities = {
        entity("qdb_query::parser::ast::SelectStmt", EntityKind::Struct, ast),
        entity("qdb_query::parser::ast::InsertStmt", EntityKind::Struct, ast),
        entity("qdb_query::parser::ast::DropStmt", EntityKind::Struct, ast),
        entity("qdb_query::parser::ast::AliasStmt", EntityKind::Struct, ast),
        entity("qdb_query::parser::ast::NestedStmt", EntityKind::Struct, ast),
        entity("qdb_query::parser::ast::FreeStmt", EntityKind::Struct, ast),
        entity("qdb_query::other::SelectStmt", EntityKind::Struct, "crates/qdb-query/src/other.rs"),
        entity("qdb_query::executor::select::Executor::execute_select", EntityKind::Function, ex + "select.rs"),
        entity("qdb_query::executor::select::Executor::execute_write", EntityKind::Function, ex + "select.rs"),
        entity("qdb_query::executor::write_late::Executor::execute_write", EntityKind::Function, ex + "write_late.rs"),
        entity("qdb_query::executor::alias::Executor::execute_alias", EntityKind::Function, ex + "alias.rs"),
        // Only a Function counts, and only one from the defining file.
        entity("qdb_query::executor::drop::Executor::execute_drop", EntityKind::TestFunction, ex + "drop.rs"),
        entity("qdb_query::executor::sub::nested::Executor::execute_nested", EntityKind::Function,
               ex + "sub/nested.rs"),
        entity("qdb_query::executor::free::execute_free", EntityKind::Function, ex + "free.rs"),
    };
  }
  // GoogleTest builds a new fixture object for each test, so a file added in one test is not seen
  // by another.
  vellix::testing::TempDir ws;
  std::vector<Entity> entities;
};

TEST_F(DispatchWorkspace, LinksStatementsToHandlersWithTheirReadFields) {
  DispatchAnalysis a = analyze_dispatch(ws.path(), entities);
  // All arms count, linked or not: Select, Insert, Upsert, Drop, Alias, Nested, Free and Begin
  // make 8.
  EXPECT_EQ(a.statement_arm_count, 8u);
  const std::string ast = "qdb_query::parser::ast::";
  const std::string ex = "qdb_query::executor::";
  // Relations follow the order of the arms, one per linked arm. Insert and Upsert lead to the same
  // struct and handler, so that triple appears twice.
  EXPECT_EQ(a.relations, (std::vector<Relation>{
                             {ast + "SelectStmt", ex + "select::Executor::execute_select", RelationKind::DispatchesTo},
                             {ast + "InsertStmt", ex + "select::Executor::execute_write", RelationKind::DispatchesTo},
                             {ast + "InsertStmt", ex + "select::Executor::execute_write", RelationKind::DispatchesTo},
                             {ast + "AliasStmt", ex + "alias::Executor::execute_alias", RelationKind::DispatchesTo},
                         }));
  // Keyed by function id, so execute_write has one entry despite its two arms. Handlers that got
  // no relation are absent.
  EXPECT_EQ(a.read_fields_by_function, (std::map<std::string, std::vector<std::string>>{
                                           {ex + "select::Executor::execute_select", {"columns", "table"}},
                                           {ex + "select::Executor::execute_write", {"*"}},
                                           {ex + "alias::Executor::execute_alias", {"limit", "offset"}},
                                       }));
}

TEST_F(DispatchWorkspace, IgnoredOrMissingFilesGiveNothing) {
  // Ignoring the parser directory hides the enum, so no variant has a payload type and no relation
  // can form. The match in executor/mod.rs is still read, which keeps the arm count at 8.
  ws.write(".vellixignore", "crates/qdb-query/src/parser/\n");
  DispatchAnalysis ignored = analyze_dispatch(ws.path(), entities);
  EXPECT_TRUE(ignored.relations.empty());
  EXPECT_EQ(ignored.statement_arm_count, 8u);

  // The entities are passed unchanged; without source files they yield nothing by themselves.
  vellix::testing::TempDir empty;
  DispatchAnalysis none = analyze_dispatch(empty.path(), entities);
  EXPECT_TRUE(none.relations.empty());
  EXPECT_TRUE(none.read_fields_by_function.empty());
  EXPECT_EQ(none.statement_arm_count, 0u);
}

}  // namespace
}  // namespace vellix::analyze::dispatch
