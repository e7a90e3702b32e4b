/*
 * Checks how parsed Rust source becomes symbol ids, call targets, type references and visibility
 * values. The call tests share a two-module fixture: its source is parsed, its items enter a
 * symbol table under a module path, its `use` lines become an alias map, and a function body is
 * then resolved against both. The reference tests need no symbol table, only a hand-written alias
 * map and a module path. Target and reference lists are compared in sorted order without
 * duplicates, so an expected list must be written sorted rather than in source order.
 */
#include "vellix_core/analyze/syntax/references.hpp"

#include <gtest/gtest.h>

#include "vellix_core/analyze/syntax/syntax_test_util.hpp"

namespace vellix::analyze::syntax {
namespace {

using testing::find_all;
using testing::find_first;
using testing::parse_ok;
using Texts = std::vector<std::string>;

const char* kUtil = "pub fn log(v: &u8) {}\npub struct NotAFunction;\n";
// Each odd item here feeds an assertion below: the import `helper` points to a struct while a
// function `helper` also exists, `twice` is defined under two opposite cfgs, and `free` calls
// itself. Changing one of them alters the expected ids of several tests.
const char* kStore =
    "use crate::util;\n"
    "use crate::util::NotAFunction as helper;\n"
    "pub struct Cache;\n"
    "impl Cache {\n"
    "    fn load(key: u8) -> u8 { key }\n"
    "    fn evict(&self) {}\n"
    "    fn run<T>(&self) {}\n"
    "    fn new() -> Self { Cache }\n"
    "    fn get(&self, key: u8) { let v = Self::load(key); self.evict(); util::log(&v); }\n"
    "}\n"
    "fn helper() {}\n"
    "fn free() { Self::new(); helper(); local(); free(); }\n"
    "fn local() {}\n"
    "#[cfg(unix)] fn twice() {}\n"
    "#[cfg(not(unix))] fn twice() {}\n"
    "mod inner { pub fn deep() {} }\n";

// Only the store module gets a use map, because calls are resolved from `app::store`. Both modules
// must be in `symbols`, or a call across modules such as `util::log` would have no registered
// function to land on.
struct Workspace {
  SourceFile util = parse_ok(kUtil);
  SourceFile store = parse_ok(kStore);
  SymbolTable symbols;
  UseMap use_map;
  Workspace() {
    symbols.add_items(util.items(), "app::util");
    symbols.add_items(store.items(), "app::store");
    use_map = build_use_map(store.items(), "app::store");
  }
  // Searches the whole tree, so methods inside `impl Cache` and functions in `mod inner` are found
  // too. The first match in document order wins, which for `twice` is the unix one. A missing name
  // records a failure but does not stop the test; the caller gets a null node.
  Node function(std::string_view name) const {
    for (Node f : find_all(store.root(), kinds().function_item)) {
      if (f.field("name").text() == name) return f;
    }
    ADD_FAILURE() << "no function " << name;
    return Node();
  }
  Texts calls(std::string_view fn, std::optional<std::string> self_type) const {
    return call_targets_in_block(function(fn).field("body"), use_map, "app::store", symbols, self_type);
  }
};

TEST(SyntaxSymbols, RegistersFreeImplAndInlineModuleFunctions) {
  Workspace w;
  for (const char* id : {"app::store::Cache::load", "app::store::Cache::get", "app::store::helper", "app::store::twice",
                         "app::store::inner::deep", "app::util::log"}) {
    EXPECT_TRUE(w.symbols.has_function(id)) << id;
  }
  // A type is not a function id, even though the unit struct's name can be used as a value, as the
  // body of `new` does.
  EXPECT_FALSE(w.symbols.has_function("app::store::Cache"));
  // Both cfg variants share one id, so the duplicate does not make the lookup by name ambiguous.
  EXPECT_EQ(w.symbols.function_id_by_name("app::store", "twice"), "app::store::twice");
  // Impl functions are not in the by-name map.
  EXPECT_EQ(w.symbols.function_id_by_name("app::store", "load"), std::nullopt);
}

TEST(SyntaxSymbols, AnOverlayAddsAFilesItemsWithoutTouchingTheWorkspaceTable) {
  Workspace w;
  SourceFile extra = parse_ok("fn added() {}\nimpl Unknown for &u8 { fn greet() {} }\n");
  SymbolTable file = SymbolTable::overlay(w.symbols);
  file.add_items(extra.items(), "app::extra");
  EXPECT_TRUE(file.has_function("app::extra::added"));
  EXPECT_TRUE(file.has_function("app::extra::Unknown::greet"));
  // Lookups through the overlay also reach the table beneath it, both by id and, in the next
  // check, by name.
  EXPECT_TRUE(file.has_function("app::util::log"));
  EXPECT_EQ(file.function_id_by_name("app::store", "local"), "app::store::local");
  EXPECT_FALSE(w.symbols.has_function("app::extra::added"));
}

TEST(SyntaxCalls, TheCacheExample) {
  Workspace w;
  Texts got = w.calls("get", "Cache");
  // The body calls `load` first, but the result is sorted, so `evict` leads. `util::log` goes
  // through the alias `util`, which stands for `app::util`.
  EXPECT_EQ(got, (Texts{"app::store::Cache::evict", "app::store::Cache::load", "app::util::log"}));
  std::vector<graph::model::Relation> relations;
  calls_relations("app::store::Cache::get", got, relations);
  ASSERT_EQ(relations.size(), 3u);
  EXPECT_EQ(relations[0].from, "app::store::Cache::get");
  EXPECT_EQ(relations[0].kind, graph::model::RelationKind::Calls);
}

TEST(SyntaxCalls, ResolutionRules) {
  Workspace w;
  // `Self::new` without a self type, `helper` mapped by the use map to a non-function (the module's
  // own `helper` is not consulted), `local` by name, `free` itself (kept here, dropped as a relation).
  EXPECT_EQ(w.calls("free", std::nullopt), (Texts{"app::store::free", "app::store::local"}));
  std::vector<graph::model::Relation> relations;
  calls_relations("app::store::free", w.calls("free", std::nullopt), relations);
  // Two targets go in and one relation comes out, since the caller's own id is skipped.
  ASSERT_EQ(relations.size(), 1u);
  EXPECT_EQ(relations[0].to, "app::store::local");
}

// Closures, async blocks, match arms, call arguments and nested items are entered; macro arguments
// are not. A method call counts when its receiver is `self`, also within parentheses or behind
// `&mut`, but not `*self`, a field or another variable. Names with no registered function are
// dropped, and `Self::load(Self::load(1))` yields one target.
TEST(SyntaxCalls, WhatTheWalkEntersAndWhatItDoesNot) {
  struct Case {
    const char* body;
    Texts calls;
  } cases[] = {
      {"{ let f = || self.evict(); }", {"app::store::Cache::evict"}},
      {"{ let f = async move || { (&mut self).evict() }; }", {"app::store::Cache::evict"}},
      {"{ ((self)).run::<u8>(); }", {"app::store::Cache::run"}},
      {"{ (*self).evict(); self.inner.evict(); client.evict(); (self.evict)(); }", {}},
      {"{ println!(\"{}\", Self::load(1)); vec![Self::load(2)]; assert_eq!(Self::new(), 1); }", {}},
      {"{ if Self::load(1) > 0 { match x { _ => Self::new() } } { util::log(&1) } }",
       {"app::store::Cache::load", "app::store::Cache::new", "app::util::log"}},
      {"{ fn nested() { self::local(); } struct S; impl S { fn m() { crate::store::free(); } } }",
       {"app::store::free", "app::store::local"}},
      {"{ Self::missing(); self.missing(); super::store::local(); }", {"app::store::local"}},
      {"{ Self::load(Self::load(1)); }", {"app::store::Cache::load"}},
  };
  Workspace w;
  for (const Case& c : cases) {
    SourceFile f = parse_ok(std::string("fn probe(&self) ") + c.body);
    Node body = f.items().at(0).node.field("body");
    // `probe` is a free function in its own source, so the self type passed here is what ties
    // `self` and `Self` to `app::store::Cache`.
    EXPECT_EQ(call_targets_in_block(body, w.use_map, "app::store", w.symbols, std::string("Cache")), c.calls) << c.body;
  }
}

// References collected from the type of `type X = ...;` in module app::m.
Texts type_refs(std::string_view type, const UseMap& map) {
  SourceFile f = parse_ok("type X = " + std::string(type) + ";");
  return references_in_type(f.items().at(0).node.field("type"), map, "app::m");
}

TEST(SyntaxReferences, Types) {
  // `Item` is mapped so that `Iterator<Item = Key>` can show that the name of an associated type
  // binding is not a reference. `fmt` leads to `std`, whose paths are left out, while `qdb_store`
  // paths are kept. Unmapped bare names such as `Config` give nothing.
  UseMap map{{"Key", "app::keys::Key"},
             {"Value", "app::Value"},
             {"Store", "qdb_store::Store"},
             {"fmt", "std::fmt"},
             {"Item", "app::Item"}};
  struct Case {
    const char* type;
    Texts refs;
  } cases[] = {
      {"Vec<String>", {}},
      {"Option<u64>", {}},
      {"HashMap<Value, Key>", {"app::Value", "app::keys::Key"}},
      {"(Key, Vec<Key>, &'a Key)", {"app::keys::Key"}},
      {"Config", {}},
      {"crate::tree::Node", {"app::tree::Node"}},
      {"<Key as Store>::Out", {"app::keys::Key", "qdb_store::Store::Out"}},
      {"Box<dyn Fn(Key) -> Value + Send>", {"app::Value", "app::keys::Key"}},
      {"impl Iterator<Item = Key>", {"app::keys::Key"}},
      {"[Key; super::N]", {"app::N", "app::keys::Key"}},
      {"Foo<{ self::M }>", {"app::m::M"}},
      {"fn(x: Key) -> Value", {"app::Value", "app::keys::Key"}},
      {"my_macro!(Key)", {}},
      {"Store::Handle<fmt::Debug>", {"qdb_store::Store::Handle"}},
  };
  for (const Case& c : cases) EXPECT_EQ(type_refs(c.type, map), c.refs) << c.type;
}

TEST(SyntaxReferences, GenericsIgnoreTheirTypeParameters) {
  // `T` is mapped on purpose: `app::T` must still not appear, because the function's own type
  // parameter hides the alias.
  UseMap map{{"Store", "app::store::Store"}, {"fmt", "std::fmt"}, {"T", "app::T"}, {"marker", "app::attrs::marker"}};
  SourceFile f = parse_ok(
      "fn f<'a: 'b, #[marker] T: Store + Clone, const N: usize = { crate::LEN }, U = crate::Def>"
      "(x: crate::Param) -> crate::Ret where T: fmt::Debug, for<'c> &'c U: crate::Tr, T::Assoc: "
      "super::Bound {}");
  Node fn = f.items().at(0).node;
  // Bounds, defaults, parameter attributes and the where clause all contribute; `crate::Param` and
  // `crate::Ret` belong to the signature and do not. `super::Bound` seen from `app::m` becomes
  // `app::Bound`, and `fmt::Debug` drops out as a `std` path.
  EXPECT_EQ(references_in_generics(generics_of(fn), map, "app::m"),
            (Texts{"app::Bound", "app::Def", "app::LEN", "app::Tr", "app::attrs::marker", "app::store::Store"}));
  // Lifetimes and the const parameter `N` are not type parameters, so just `T` and `U` are listed.
  EXPECT_EQ(type_parameter_names(fn.field("type_parameters")), (TextSet{"T", "U"}));
}

TEST(SyntaxReferences, FieldsWithAttributesAndVisibility) {
  UseMap map{{"marker", "app::attrs::marker"}};
  SourceFile f = parse_ok(
      "struct S { #[marker] pub(crate) a: String, pub(super) b: u8, pub(in crate::x) c: u8,"
      " pub(self) d: u8, pub e: Box<crate::store::model::S>, f: Config }\n"
      "struct T(pub(crate) u8);\n");
  std::vector<Item> items = f.items();
  ReferenceCollector c(map, {}, "app::store::model");
  // One collector gathers from both structs, named fields first and then the tuple field, before
  // the result is taken.
  for (const Element& e : fields_of(items[0].node.field("body"))) c.visit_element(e);
  for (const Element& e : fields_of(items[1].node.field("body"))) c.visit_element(e);
  Texts refs = c.take_sorted();
  // Visibility paths count as references: `pub(crate)` gives `app`, `pub(super)` gives
  // `app::store`, `pub(self)` gives the module itself and `pub(in crate::x)` gives `app::x`. `app`
  // is written in both structs but listed once. With six references, one of them `S` itself, five
  // relations remain.
  EXPECT_EQ(refs,
            (Texts{"app", "app::attrs::marker", "app::store", "app::store::model", "app::store::model::S", "app::x"}));
  std::vector<graph::model::Relation> relations;
  uses_relations("app::store::model::S", refs, relations);
  EXPECT_EQ(relations.size(), refs.size() - 1);  // no relation to itself
  for (const auto& r : relations) EXPECT_EQ(r.kind, graph::model::RelationKind::Uses);
}

TEST(SyntaxVisibility, WrittenVisibilityMap) {
  using graph::model::Visibility;
  // Restrictions narrower than the crate all map to Private, so `pub(in crate)` and `pub(in
  // crate::x)` end up with different values.
  struct Case {
    const char* item;
    Visibility v;
  } cases[] = {
      {"pub struct A;", Visibility::Public},
      {"pub(crate) struct A;", Visibility::PublicCrate},
      {"pub(in crate) struct A;", Visibility::PublicCrate},
      {"pub(super) struct A;", Visibility::Private},
      {"pub(self) struct A;", Visibility::Private},
      {"pub(in crate::x) struct A;", Visibility::Private},
      {"struct A;", Visibility::Private},
  };
  for (const Case& c : cases) {
    SourceFile f = parse_ok(c.item);
    // `struct A;` has no modifier child, so this case also covers the lookup finding nothing,
    // which must read as Private.
    EXPECT_EQ(visibility_of(f.items().at(0).node.child_of_kind(kinds().visibility_modifier)), c.v) << c.item;
  }
}

}  // namespace
}  // namespace vellix::analyze::syntax
