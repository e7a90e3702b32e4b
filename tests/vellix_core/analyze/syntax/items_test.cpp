/*
 * Runs the item walker over short Rust sources and compares the entities and relations it emits,
 * order included, with expected text lines. The parsed items first feed a use map and a symbol
 * table; walk_items then reads both while it fills the entity and relation lists. The table must
 * be complete before a direct walk, because calls are looked up in it on the way. The last test
 * sets the calls aside during the walk, settles them afterwards and expects the same result.
 */
#include "vellix_core/analyze/syntax/items.hpp"

#include <gtest/gtest.h>

#include "vellix_core/analyze/analysis_dump.hpp"
#include "vellix_core/analyze/syntax/syntax_test_util.hpp"

namespace vellix::analyze::syntax {
namespace {

using testing::parse_ok;

// Entity and relation lines of walking `source` as module `module` of crate `crate_name`.
std::vector<std::string> walk(std::string_view source, std::string_view module = "m",
                              std::string_view crate_name = "c") {
  SourceFile file = parse_ok(source);
  std::vector<Item> items = file.items();
  // Aliases and functions are collected from all items before the walk, so an item can refer to
  // one declared further down: parser_handles_empty calls helper, which stands last in its source.
  UseMap use_map = build_use_map(items, module);
  SymbolTable symbols;
  symbols.add_items(items, module);
  WalkContext cx{crate_name, "/ws/crates/c", "crates/c/src/lib.rs", "/ws", &symbols, nullptr};
  std::vector<graph::model::Entity> entities;
  std::vector<graph::model::Relation> relations;
  walk_items(items, module, use_map, cx, entities, relations);
  std::vector<std::string> out;
  for (const auto& e : entities) {
    std::string line = analyze::testing::dump_entity(e);
    // The file path is the same everywhere; leave it out of the expectations.
    line.replace(line.find("crates/c/src/lib.rs"), std::string_view("crates/c/src/lib.rs").size(), "");
    out.push_back(line);
  }
  for (const auto& r : relations) out.push_back(analyze::testing::dump_relation(r));
  return out;
}

// expected holds the entity lines first and the relation lines after them, as walk returns them.
// module and crate_name come last with defaults, so a case gives them only when its place in the
// crate matters.
struct Case {
  const char* name;
  const char* source;
  std::vector<std::string> expected;
  const char* module = "m";
  const char* crate_name = "c";
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(walk(c.source, c.module, c.crate_name), c.expected) << c.name;
}

// pub(in crate) counts as pub(crate), while pub(super) and pub(in crate::x) become Private. An
// enum lists its variants only when it is plain pub; pub(crate) is not enough. A trait lists its
// methods once it has some visibility, and they take it over; its associated constants are
// skipped.
TEST(ItemWalker, VisibilityEnumsTraitsAndIgnoredItems) {
  // crate:: stands for the first segment of the module path, so in module m crate::b::Zed becomes
  // m::b::Zed. Supertraits are sorted by target, which puts Alpha before Zed although the source
  // names Zed first. Signatures are tokens joined with spaces, and a constant's signature ends
  // before its value.
  run({
      {"visibility",
       "pub(crate) struct A;\npub(in crate) struct B;\npub(super) struct C;\npub(in crate::x) struct D;\nstruct E;\n",
       {"E m::A | Struct | :1-1 | PublicCrate", "E m::B | Struct | :2-2 | PublicCrate",
        "E m::C | Struct | :3-3 | Private", "E m::D | Struct | :4-4 | Private", "E m::E | Struct | :5-5 | Private"}},
      {"private enum keeps its variants to itself",
       "enum E { A }\npub(crate) enum F { A }\n",
       {"E m::E | Enum | :1-1 | Private", "E m::F | Enum | :2-2 | PublicCrate"}},
      {"pub enum",
       "pub enum E {\n  A,\n  /// second\n  #[spec(\"S-1\")] B = 2,\n}\n",
       {"E m::E | Enum | :1-5 | Public", "E m::E::A | EnumVariant | :2-2 | Public",
        "E m::E::B | EnumVariant | :4-4 | Public | desc=second", "R m::E -EnumContains-> m::E::A",
        "R m::E -EnumContains-> m::E::B"}},
      {"trait without visibility has no methods", "trait T { fn f(); }\n", {"E m::T | Trait | :1-1 | Private"}},
      {"trait methods take the trait's visibility",
       "pub(crate) trait T: Clone + 'static {\n  const N: u8;\n  /// run it\n  fn f<X: Helper>(&self) -> u8 { 0 "
       "}\n}\nstruct Helper;\n",
       {"E m::T | Trait | :1-5 | PublicCrate",
        "E m::T::f | Function | :4-4 | PublicCrate | sig=fn f < X : Helper > (& self) -> u8 | desc=run it",
        "E m::Helper | Struct | :6-6 | Private"}},
      {"supertraits resolve through the use map, sorted; bare unknown names do not",
       "use crate::b::Zed;\nuse crate::a::Alpha;\npub trait T: Zed + Alpha + Unknown {}\n",
       {"E m::Zed | ReExport | :1-1 | Private | desc=Import alias of `m::b::Zed`",
        "E m::Alpha | ReExport | :2-2 | Private | desc=Import alias of `m::a::Alpha`", "E m::T | Trait | :3-3 | Public",
        "R m::Zed -Uses-> m::b::Zed", "R m::Alpha -Uses-> m::a::Alpha", "R m::T -Uses-> m::a::Alpha",
        "R m::T -Uses-> m::b::Zed"}},
      {"ignored items", "static X: u8 = 0;\nunion U { a: u8 }\nextern crate alloc;\nextern \"C\" { fn puts(); }\n", {}},
      {"constants",
       "const N: usize = 3;\nconst P: &'static str = \"\";\n",
       {"E m::N | Constant | :1-1 | Private | sig=const N: usize",
        "E m::P | Constant | :2-2 | Private | sig=const P: & 'static str"}},
      {"type alias ignores its own parameters",
       "pub type Res<T> = Result<T, Error>;\n",
       {"E m::Res | TypeAlias | :1-1 | Public | sig=type Res = Result < T , Error >"}},
  });
}

// stmt entries are given to structs with named fields whose name ends in Stmt, the bare name
// included; InsertStmt has only a tuple field and Statements has another ending. Only pub fields
// are listed, so count is missing, and the text inside @ast-unused is trimmed to give
// alias(legacy).
TEST(ItemWalker, StructsStatementFieldsAndArchivedForms) {
  run({
      {"statement fields",
       "pub struct SelectStmt {\n  pub table: String,\n  /// @ast-unused( legacy )\n  pub alias: String,\n  count: "
       "u32,\n}\n",
       {"E m::SelectStmt | Struct | :1-6 | Public | stmt=table | stmt=alias(legacy)"}},
      {"the bare name Stmt counts",
       "struct Stmt { pub table: String }\n",
       {"E m::Stmt | Struct | :1-1 | Private | stmt=table"}},
      {"tuple and misnamed structs get none",
       "struct InsertStmt(u8);\nstruct Statements { pub a: u8 }\n",
       {"E m::InsertStmt | Struct | :1-1 | Private", "E m::Statements | Struct | :2-2 | Private"}},
      {"archived form once, field references sorted",
       "#[derive(Debug, rkyv::Archive)]\n#[derive(Archive)]\npub struct Row {\n  pub z: Zeta,\n  pub(in crate::x) a: "
       "Alpha,\n}\n",
       {"E m::Row | Struct | :3-6 | Public",
        "E m::ArchivedRow | Struct | :3-6 | Public | desc=rkyv archived form of `m::Row`",
        "R m::ArchivedRow -Uses-> m::Row", "R m::Row -Uses-> m::x"}},
  });
}

// A declared module gives only the containment relation, and none when it has a path attribute; an
// inline module also gives an entity and is walked. An alias made inside a module is visible in
// modules nested in it but not outside: m::a::b::S resolves Thing, while m::T does not.
TEST(ItemWalker, ModulesAndMacros) {
  // An exported macro moves to the crate root, so mk declared in c::a::b becomes c::mk, while
  // local keeps the module's path. Macro-generated items are recognised by the last segment of the
  // macro's path, which is why the crate:: prefix does no harm, and other! gives nothing.
  run({
      {"declared module", "mod inner;\n", {"R m -ModuleContains-> m::inner"}},
      {"path attribute", "#[path = \"other.rs\"]\nmod inner;\n", {}},
      {"inline module",
       "mod inner { struct S; }\n",
       {"E m::inner | Module | :1-1 | Private | desc=Rust module `m::inner`", "E m::inner::S | Struct | :1-1 | Private",
        "R m -ModuleContains-> m::inner"}},
      {"use inside a module stays there",
       "mod a {\n  use crate::x::Thing;\n  mod b { struct S(Thing); }\n}\nstruct T(Thing);\n",
       {"E m::a | Module | :1-4 | Private | desc=Rust module `m::a`",
        "E m::a::Thing | ReExport | :2-2 | Private | desc=Import alias of `m::x::Thing`",
        "E m::a::b | Module | :3-3 | Private | desc=Rust module `m::a::b`", "E m::a::b::S | Struct | :3-3 | Private",
        "E m::T | Struct | :5-5 | Private", "R m -ModuleContains-> m::a", "R m::a::Thing -Uses-> m::x::Thing",
        "R m::a -ModuleContains-> m::a::b", "R m::a::b::S -Uses-> m::x::Thing"}},
      {"exported macro at the crate root",
       "#[macro_export]\nmacro_rules! mk { () => {} }\nmacro_rules! local { () => {} }\n",
       {"E c::mk | Function | :0- | Public | desc=macro_rules! `mk`",
        "E c::a::b::local | Function | :0- | Public | desc=macro_rules! `local`"},
       "c::a::b"},
      {"macro-generated items",
       "define_narrow_int_column!(Int8Column, "
       "i8);\ncrate::select_encoding_int_family!(pick_family);\ndefine_signed_numeric_block! { pub struct X "
       "}\nother!(Y);\n",
       {"E m::Int8Column | Struct | :0- | Public | desc=macro-generated `Int8Column` from `define_narrow_int_column!`",
        "E m::pick_family | Function | :0- | Public | desc=macro-generated `pick_family` from "
        "`select_encoding_int_family!`",
        "E m::pub | Struct | :0- | Public | desc=macro-generated `pub` from `define_signed_numeric_block!`"}},
  });
}

// Uses relations of a function come from its generic bounds only, so Codec is linked but Wrapper
// and Output are not. A test function is Private even when declared pub. tokio::test marks a test,
// but tokio::main and cfg(test) do not. A test inside an impl is named after the module, m::t, and
// not after the type.
TEST(ItemWalker, FunctionsAndImplBlocks) {
  // A trait impl gets an Implements relation unless the trait is a standard one such as Clone or
  // Display. An unresolved trait name is placed in the current module, giving m::MyTrait, but
  // inside c::a::parser_tests it is placed in the parent, giving c::a::Helper. A self type that is
  // not a path, such as &str, is called Unknown. A proc_macro_derive without arguments is ignored;
  // the named one adds an entity at the crate root.
  run({
      {"generics only",
       "use crate::codec::{Codec, Wrapper, Output};\npub fn f<T: Codec>(x: Wrapper) -> Output { todo!() }\n",
       {"E m::Codec | ReExport | :1-1 | Private | desc=Import alias of `m::codec::Codec`",
        "E m::Wrapper | ReExport | :1-1 | Private | desc=Import alias of `m::codec::Wrapper`",
        "E m::Output | ReExport | :1-1 | Private | desc=Import alias of `m::codec::Output`",
        "E m::f | Function | :2-2 | Public | sig=fn f < T : Codec > (x : Wrapper) -> Output",
        "R m::Codec -Uses-> m::codec::Codec", "R m::Wrapper -Uses-> m::codec::Wrapper",
        "R m::Output -Uses-> m::codec::Output", "R m::f -Uses-> m::codec::Codec"}},
      {"tests",
       "#[test]\npub fn parses() {}\n#[tokio::test]\nasync fn fetch() {}\n#[tokio::main]\nasync fn main() "
       "{}\n#[cfg(test)]\nfn helper() {}\n",
       {"E m::parses | TestFunction | :2-2 | Private | sig=fn parses ()",
        "E m::fetch | TestFunction | :4-4 | Private | sig=async fn fetch ()",
        "E m::main | Function | :6-6 | Private | sig=async fn main ()",
        "E m::helper | Function | :8-8 | Private | sig=fn helper ()"}},
      {"a test names its module",
       "#[test]\nfn parser_handles_empty() { helper(); }\n#[test]\nfn it_works() {}\nfn helper() {}\n",
       {"E c::parser::tests::parser_handles_empty | TestFunction | :2-2 | Private | sig=fn parser_handles_empty ()",
        "E c::parser::tests::it_works | TestFunction | :4-4 | Private | sig=fn it_works ()",
        "E c::parser::tests::helper | Function | :5-5 | Private | sig=fn helper ()",
        "R c::parser::tests::parser_handles_empty -Tests-> c::parser::tests",
        "R c::parser::tests::parser_handles_empty -Calls-> c::parser::tests::helper"},
       "c::parser::tests"},
      {"proc-macro derive at the crate root",
       "#[proc_macro_derive]\n#[proc_macro_derive(Row, attributes(row))]\npub fn derive_row(input: TokenStream) -> "
       "TokenStream { input }\n",
       {"E my_macros::derive::derive_row | Function | :3-3 | Public | sig=fn derive_row (input : TokenStream) -> "
        "TokenStream",
        "E my_macros::Row | Function | :3-3 | Public | desc=proc-macro derive `Row`",
        "R my_macros::Row -Uses-> my_macros::derive::derive_row"},
       "my_macros::derive"},
      {"standard traits and the module fallback",
       "use crate::x::X;\nimpl Clone for X {}\nimpl std::fmt::Display for X {}\nimpl MyTrait for X {}\n"
       "impl<T> From<T> for Wrapper<T> {}\nimpl !Send for X {}\n",
       {"E m::X | ReExport | :1-1 | Private | desc=Import alias of `m::x::X`",
        "E m::X::<impl Clone> | TraitImpl | :2-2 | Public | desc=impl Clone for X",
        "E m::X::<impl Display> | TraitImpl | :3-3 | Public | desc=impl Display for X",
        "E m::X::<impl MyTrait> | TraitImpl | :4-4 | Public | desc=impl MyTrait for X",
        "E m::Wrapper::<impl From> | TraitImpl | :5-5 | Public | desc=impl From for Wrapper",
        "E m::X::<impl Send> | TraitImpl | :6-6 | Public | desc=impl Send for X", "R m::X -Uses-> m::x::X",
        "R m::X::<impl Clone> -Uses-> m::x::X", "R m::X::<impl Display> -Uses-> m::x::X",
        "R m::X::<impl MyTrait> -Implements-> m::MyTrait", "R m::X::<impl MyTrait> -Uses-> m::x::X",
        "R m::X::<impl Send> -Uses-> m::x::X"}},
      {"fallback in a tests module targets the parent",
       "impl Helper for X {}\n",
       {"E c::a::parser_tests::X::<impl Helper> | TraitImpl | :1-1 | Public | desc=impl Helper for X",
        "R c::a::parser_tests::X::<impl Helper> -Implements-> c::a::Helper"},
       "c::a::parser_tests"},
      {"methods, test methods and non-path self types",
       "impl Fixture {\n  fn build(&self) {}\n  #[test]\n  fn t() {}\n  const K: u8 = 1;\n}\nimpl Greeter for &str {\n "
       " fn greet(&self) {}\n}\n",
       {"E m::Fixture::build | Function | :2-2 | Private | sig=fn build (& self)",
        "E m::t | TestFunction | :4-4 | Private | sig=fn t ()",
        "E m::Unknown::<impl Greeter> | TraitImpl | :7-9 | Public | desc=impl Greeter for Unknown",
        "E m::Unknown::greet | Function | :8-8 | Private | sig=fn greet (& self)",
        "R m::Unknown::<impl Greeter> -Implements-> m::Greeter"}},
  });
}

// An import of another workspace crate gives two kinds of Uses relation: one from the alias and
// one from the module itself. The module's relation is given once per path, so Store and Store as
// S share one. Imports from the own crate have only the alias relation, and the external re-export
// has an entity but no relation.
TEST(ItemWalker, UseItems) {
  const char* mp = "qdb_cli::commands";
  const char* crate = "qdb-cli";
  // A glob has no name to alias, so only a pub glob gets an entity, with the path as part of its
  // id; a plain one leaves just the module's relation. std imports, super::* and a rename to an
  // underscore give nothing.
  run({
      {"std import", "use std::collections::HashMap;\n", {}, mp, crate},
      {"own crate",
       "use crate::config::Settings;\n",
       {"E qdb_cli::commands::Settings | ReExport | :1-1 | Private | desc=Import alias of `qdb_cli::config::Settings`",
        "R qdb_cli::commands::Settings -Uses-> qdb_cli::config::Settings"},
       mp,
       crate},
      {"renamed re-export",
       "pub use self::inner::Thing as Alias;\n",
       {"E qdb_cli::commands::Alias | ReExport | :1-1 | Public | desc=Re-export of `qdb_cli::commands::inner::Thing`",
        "R qdb_cli::commands::Alias -Uses-> qdb_cli::commands::inner::Thing"},
       mp,
       crate},
      {"external re-export",
       "pub use some_crate;\n",
       {"E qdb_cli::commands::some_crate | ReExport | :1-1 | Public | desc=Re-export of `some_crate`"},
       mp,
       crate},
      {"other workspace crate",
       "use qdb_store::{Store, Txn};\n",
       {"E qdb_cli::commands::Store | ReExport | :1-1 | Private | desc=Import alias of `qdb_store::Store`",
        "E qdb_cli::commands::Txn | ReExport | :1-1 | Private | desc=Import alias of `qdb_store::Txn`",
        "R qdb_cli::commands::Store -Uses-> qdb_store::Store", "R qdb_cli::commands::Txn -Uses-> qdb_store::Txn",
        "R qdb_cli::commands -Uses-> qdb_store::Store", "R qdb_cli::commands -Uses-> qdb_store::Txn"},
       mp,
       crate},
      {"glob re-export",
       "pub use qdb_store::model::*;\n",
       {"E qdb_cli::commands::*::qdb_store::model | ReExport | :1-1 | Public | sig=glob-reexport qdb_store::model | "
        "desc=Glob re-export of `qdb_store::model`",
        "R qdb_cli::commands::*::qdb_store::model -Uses-> qdb_store::model",
        "R qdb_cli::commands -Uses-> qdb_store::model"},
       mp,
       crate},
      {"plain glob import", "use qdb_store::model::*;\n", {"R qdb_cli::commands -Uses-> qdb_store::model"}, mp, crate},
      {"super glob in tests", "use super::*;\n", {}, "qdb_cli::commands::tests", crate},
      {"underscore rename", "use some_crate::Thing as _;\n", {}, mp, crate},
      {"doc comment wins over the re-export text",
       "/// Storage facade\npub use qdb_store::Store;\n",
       {"E qdb_cli::commands::Store | ReExport | :2-2 | Public | desc=Storage facade",
        "R qdb_cli::commands::Store -Uses-> qdb_store::Store", "R qdb_cli::commands -Uses-> qdb_store::Store"},
       mp,
       crate},
      {"duplicate paths",
       "use qdb_store::{Store, Store as S};\n",
       {"E qdb_cli::commands::Store | ReExport | :1-1 | Private | desc=Import alias of `qdb_store::Store`",
        "E qdb_cli::commands::S | ReExport | :1-1 | Private | desc=Import alias of `qdb_store::Store`",
        "R qdb_cli::commands::Store -Uses-> qdb_store::Store", "R qdb_cli::commands::S -Uses-> qdb_store::Store",
        "R qdb_cli::commands -Uses-> qdb_store::Store"},
       mp,
       crate},
  });
}

// The identifier need not start the text: the bracket before Int8Column and the leading é are
// skipped. It may start with an underscore and ends at the first other character, so _x9-y gives
// _x9. Digits cannot start one, which leaves `123 ` with an empty result. Standard trait names are
// compared with their case.
TEST(ItemWalker, HelperTexts) {
  struct Case {
    const char* text;
    const char* ident;
  } cases[] = {{"(Int8Column, i8)", "Int8Column"}, {"  _x9-y", "_x9"}, {"123 ", ""}, {"", ""}, {"é a", "a"}};
  for (const Case& c : cases) EXPECT_EQ(first_identifier(c.text), c.ident) << c.text;
  EXPECT_TRUE(is_standard_trait_name("FromIterator"));
  EXPECT_FALSE(is_standard_trait_name("display"));
  EXPECT_FALSE(is_standard_trait_name("Error"));
}

}  // namespace
}  // namespace vellix::analyze::syntax

namespace vellix::analyze::syntax {
namespace {

// Walking with the calls deferred and settled afterwards gives the same lines, in the same order,
// as resolving them during the walk, against a table that also holds another file's functions.
TEST(ItemWalker, DeferredCallsSettleWhereTheWalkWouldHavePutThem) {
  // The sources vary how a call finds its target: plain names, an alias beside the full path of
  // the same function, Self and self including a parenthesised (&self), and paths into and out of
  // an inline module. missing has no target, and lonely makes no calls, which covers an empty
  // pending list.
  const char* sources[] = {
      "fn a() { b(); c(); }\nfn b() {}\nfn c<T: Bound>() { a(); }\npub struct Bound;\n",
      "use crate::other::far;\nfn a() { far(); crate::other::far(); missing(); }\n",
      "struct S;\nimpl S {\n  fn new() -> Self { Self::make() }\n  fn make() -> Self { S }\n"
      "  fn go(&self) { self.go(); (&self).stop(); }\n  fn stop(&self) {}\n}\n",
      "mod inner {\n  pub fn x() { y(); super::top(); }\n  pub fn y() {}\n}\nfn top() { inner::x(); }\n"
      "#[test]\nfn checks() { top(); }\n",
      "fn lonely() {}\n",
  };
  for (const char* source : sources) {
    SourceFile file = parse_ok(source);
    std::vector<Item> items = file.items();
    UseMap use_map = build_use_map(items, "c");
    SymbolTable symbols;
    symbols.add_items(items, "c");
    // far goes in under c::other as if a second file had been indexed, so the calls in the second
    // source can resolve although that source does not define it.
    symbols.add_items(parse_ok("pub fn far() {}\n").items(), "c::other");

    // Puts entities before relations whatever the argument order, and keeps the order within each
    // list, so that the comparison below notices a call settled in the wrong place.
    auto lines = [&](std::vector<graph::model::Relation>& relations, std::vector<graph::model::Entity>& entities) {
      std::vector<std::string> out;
      for (const auto& e : entities) out.push_back(analyze::testing::dump_entity(e));
      for (const auto& r : relations) out.push_back(analyze::testing::dump_relation(r));
      return out;
    };
    WalkContext direct{"c", "/ws/crates/c", "crates/c/src/lib.rs", "/ws", &symbols, nullptr};
    std::vector<graph::model::Entity> e1;
    std::vector<graph::model::Relation> r1;
    walk_items(items, "c", use_map, direct, e1, r1);

    std::vector<PendingCalls> pending;
    // The table pointer is null here and a pending list is given instead. The walk must therefore
    // finish without looking up a function, and the table comes in only when settle_pending_calls
    // runs.
    WalkContext deferred{"c", "/ws/crates/c", "crates/c/src/lib.rs", "/ws", nullptr, nullptr, &pending};
    std::vector<graph::model::Entity> e2;
    std::vector<graph::model::Relation> r2;
    walk_items(items, "c", use_map, deferred, e2, r2);
    settle_pending_calls(r2, pending, symbols);

    // r2 already holds the other relations when the calls are settled, so equality requires each
    // call to be inserted at its place among them.
    EXPECT_EQ(lines(r2, e2), lines(r1, e1)) << source;
    // Settling must also drain the list, so that no call is left waiting to be added again.
    EXPECT_TRUE(pending.empty());
  }
}

}  // namespace
}  // namespace vellix::analyze::syntax
