#include "vellix_core/analyze/syntax/resolve.hpp"

#include <gtest/gtest.h>

#include "vellix_core/analyze/syntax/syntax_test_util.hpp"

namespace vellix::analyze::syntax {
namespace {

using testing::find_first;
using testing::parse_ok;

TEST(SyntaxModulePaths, FromTheFileWithinItsCrate) {
  struct Case {
    const char* file;
    const char* crate_dir;
    const char* crate;
    const char* module;
  } cases[] = {
      {"/ws/crates/net-core/src/lib.rs", "/ws/crates/net-core", "net-core", "net_core"},
      {"/ws/crates/net-core/src/client/mod.rs", "/ws/crates/net-core", "net-core", "net_core::client"},
      {"/ws/crates/net-core/src/bin/tool.rs", "/ws/crates/net-core", "net-core", "net_core::bin::tool"},
      // Integration tests, benches and examples are crates of their own (the plain rule gave them
      // all the bare crate id, so a test `run` took the id of the library's `run`).
      {"/ws/crates/net-core/tests/common/util.rs", "/ws/crates/net-core", "net-core", "net_core::test-common::util"},
      {"/ws/crates/net-core/tests/common/mod.rs", "/ws/crates/net-core", "net-core", "net_core::test-common"},
      {"/ws/crates/net-core/tests/api.rs", "/ws/crates/net-core", "net-core", "net_core::test-api"},
      {"/ws/crates/net-core/tests/api/main.rs", "/ws/crates/net-core", "net-core", "net_core::test-api"},
      {"/ws/crates/net-core/tests/api/a/mod.rs", "/ws/crates/net-core", "net-core", "net_core::test-api::a"},
      {"/ws/crates/net-core/benches/load.rs", "/ws/crates/net-core", "net-core", "net_core::bench-load"},
      {"/ws/crates/net-core/examples/demo.rs", "/ws/crates/net-core", "net-core", "net_core::example-demo"},
      // The build script is a crate of its own too: its `main` is not the binary's.
      {"/ws/crates/net-core/build.rs", "/ws/crates/net-core", "net-core", "net_core::build-script"},
      {"/ws/crates/net-core/other/x.rs", "/ws/crates/net-core", "net-core", "net_core"},
      {"/ws/crates/net-core/other/src/x.rs", "/ws/crates/net-core", "net-core", "net_core::x"},
      {"/ws/crates/x/src/a/b/mod.rs", "/ws/crates/x", "x", "x::a::b"},
      {"/ws/crates/x/src/mod.rs", "/ws/crates/x", "x", "x::mod"},
      {"/ws/crates/x/src/bin/main.rs", "/ws/crates/x", "x", "x::bin::main"},
      {"/ws/crates/x/tests/common.rs", "/ws/crates/x", "x", "x::test-common"},
      {"/ws/crates/x/src/a.rs.rs", "/ws/crates/x", "x", "x::a"},
      {"/ws/crates/x/src/a/mod/mod.rs", "/ws/crates/x", "x", "x::a"},
      // Outside the crate directory the whole path is searched.
      {"/elsewhere/y/src/z.rs", "/ws/crates/x", "x", "x::z"},
      {"/elsewhere/y/other.rs", "/ws/crates/x", "x", "x"},
      // Mended: a crate at the workspace root (the plain rule gave every file the bare crate id) ...
      {"/ws/src/net/client.rs", "/ws", "app", "app::net::client"},
      {"/ws/src/lib.rs", "/ws", "app", "app"},
      // ... and a crate below a directory named `src` (the plain rule cut at the outer `src`).
      {"/ws/src/tools/gen/src/emit.rs", "/ws/src/tools/gen", "gen", "gen::emit"},
      // Whole components only: /ws/cr is not a prefix of /ws/crate.
      {"/ws/crate/src/a.rs", "/ws/cr", "c", "c::a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(module_path_for_file(c.file, c.crate_dir, c.crate), c.module) << c.file;
  }
}

TEST(SyntaxModulePaths, FromTheTargetsTheManifestPlaces) {
  using Kind = CrateTarget::Kind;
  const CrateLayout library_at_top{
      {{Kind::Lib, "", "lib.rs"}, {Kind::Bin, "bootstrap", "bin/main.rs"}, {Kind::Bin, "rustc", "bin/rustc.rs"}}};
  const CrateLayout binary_beside{{{Kind::Bin, "tool", "main.rs"}, {Kind::Bin, "cli", "src/bin/cli.rs"}}};
  CrateLayout one_test_suite{{{Kind::Test, "coretests", "tests/lib.rs"},
                              {Kind::Bench, "corebenches", "benches/lib.rs"},
                              {Kind::Bench, "append", "benches/append.rs"}}};
  one_test_suite.auto_tests = one_test_suite.auto_benches = false;
  const CrateLayout suites_and_searched{{{Kind::Test, "suite", "tests/suite.rs"},
                                         {Kind::Bench, "perf", "perf/main.rs"},
                                         {Kind::Example, "demo", "examples/demo/main.rs"},
                                         {Kind::Build, "", "tools/gen.rs"}}};
  const CrateLayout leaving{{{Kind::Lib, "", "../other/lib.rs"}, {Kind::Test, "t", "/etc/t.rs"}}};
  const CrateLayout nested_library{{{Kind::Lib, "", "src/core/mod.rs"}}};
  const CrateLayout build_off{{{Kind::Build, "", ""}}};  // `build = false`
  const CrateLayout build_outside{{{Kind::Build, "", "../gen/build.rs"}}};
  struct Case {
    const CrateLayout* layout;
    const char* file;  // relative to /ws/c, crate `c`
    const char* module;
  } cases[] = {
      // `[lib] path` at the crate's top: every file is a module of the library.
      {&library_at_top, "lib.rs", "c"},
      {&library_at_top, "native.rs", "c::native"},
      {&library_at_top, "config/mod.rs", "c::config"},
      {&library_at_top, "bin/main.rs", "c::bin::main"},  // binaries inside the library's directory
      {&library_at_top, "bin/rustc.rs", "c::bin::rustc"},
      {&library_at_top, "build.rs", "c::build-script"},  // a crate of its own, not the library's root
      {&library_at_top, "src/main.rs", "c"},
      {&library_at_top, "tests/it.rs", "c::test-it"},
      // `[[bin]] path` outside `src/`: its root shares the crate id, its modules lie beside it.
      {&binary_beside, "main.rs", "c"},
      {&binary_beside, "cli_args.rs", "c::cli_args"},
      {&binary_beside, "src/lib.rs", "c"},
      {&binary_beside, "src/bin/cli.rs", "c::bin::cli"},  // as without the key
      // `[[test]]` and `[[bench]]` roots in their conventional directories with auto discovery off:
      // the directory's other files are that target's modules.
      {&one_test_suite, "tests/lib.rs", "c::test-coretests"},
      {&one_test_suite, "tests/num/mod.rs", "c::test-coretests::num"},
      {&one_test_suite, "tests/iter.rs", "c::test-coretests::iter"},
      {&one_test_suite, "benches/lib.rs", "c::bench-corebenches"},
      {&one_test_suite, "benches/append.rs", "c::bench-append"},
      {&one_test_suite, "benches/hash/sip.rs", "c::bench-corebenches::hash::sip"},
      // With discovery on, the other files of `tests/` stay crates of their own; a root elsewhere
      // takes its directory; `[[example]]` and `[package].build` likewise.
      {&suites_and_searched, "tests/suite.rs", "c::test-suite"},
      {&suites_and_searched, "tests/other.rs", "c::test-other"},
      {&suites_and_searched, "perf/main.rs", "c::bench-perf"},
      {&suites_and_searched, "perf/util.rs", "c::bench-perf::util"},
      {&suites_and_searched, "examples/demo/main.rs", "c::example-demo"},
      {&suites_and_searched, "examples/demo/ui.rs", "c::example-demo::ui"},
      {&suites_and_searched, "tools/gen.rs", "c::build-script"},
      {&suites_and_searched, "src/gen.rs", "c::gen"},
      {&suites_and_searched, "build.rs", "c"},  // not the build script: no target covers it
      // With the build script turned off, or placed outside the crate, "build.rs" is no build script.
      {&build_off, "build.rs", "c"},
      {&build_off, "src/lib.rs", "c"},
      {&build_outside, "build.rs", "c"},
      // A target path that leaves the crate directory is passed over.
      {&leaving, "src/a.rs", "c::a"},
      {&leaving, "tests/t.rs", "c::test-t"},
      // A library root below `src/`: its directory first, the rest of `src/` as before.
      {&nested_library, "src/core/mod.rs", "c"},
      {&nested_library, "src/core/a.rs", "c::a"},
      {&nested_library, "src/main.rs", "c"},
      {&nested_library, "src/other.rs", "c::other"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(module_path_for_file(std::string("/ws/c/") + c.file, "/ws/c", "c", c.layout), c.module) << c.file;
}

TEST(SyntaxModulePaths, PathAttributes) {
  SourceFile f = parse_ok(
      "#[path = \"../shared/util.rs\"] mod util;\n"
      "#[path = \"../../../../x.rs\"] mod escape;\n"
      "#[path(\"x.rs\")] #[path = \"inner/./deep.rs\"] mod deep;\n"
      "#[path = \"/etc/x.rs\"] mod absolute;\n"
      "#[path = \"\\q\"] mod bad;\n"
      "mod plain;\n");
  std::vector<Item> items = f.items();
  auto target = [&](size_t i) {
    return path_attribute_module_path(items.at(i).attrs, "/ws", "crates/a/src/lib.rs", "a", "/ws/crates/a");
  };
  EXPECT_EQ(target(0), "a");  // crates/a/shared/util.rs: no src/ in it
  EXPECT_EQ(target(1), std::nullopt);
  EXPECT_EQ(target(2), "a::inner::deep");
  EXPECT_EQ(target(3), std::nullopt);
  EXPECT_EQ(target(4), std::nullopt);
  EXPECT_EQ(target(5), std::nullopt);
}

TEST(SyntaxModulePaths, Normalization) {
  EXPECT_EQ(normalize_lexically("/ws/a/./b/../c"), "/ws/a/c");
  EXPECT_EQ(normalize_lexically("/../x"), "/x");
  EXPECT_EQ(normalize_lexically("a//b/"), "a/b");
  EXPECT_TRUE(path_starts_with("/ws/a", "/ws"));
  EXPECT_TRUE(path_starts_with("/ws", "/ws/"));
  EXPECT_FALSE(path_starts_with("/wsx/a", "/ws"));
}

TEST(SyntaxPathTexts, JoiningAndLastSegment) {
  EXPECT_EQ(join_path("", "x"), "::x");
  EXPECT_EQ(join_path3("a", "b", "c"), "a::b::c");
  EXPECT_EQ(trait_impl_id("m", "T", "Display"), "m::T::<impl Display>");
  EXPECT_EQ(trait_impl_id("m", "T", ""), "m::T::<impl >");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"net_core::client::Connection", "Connection"},
               {"", ""},
               {"::", ""},
               {"a::b::", ""},
               {"a:b", "a:b"},
               {"plain", "plain"},
               {"a:::b", "b"}};
  for (const Case& c : cases) EXPECT_EQ(last_path_segment(c.in), c.out) << c.in;
}

TEST(SyntaxPathTexts, PathAndTypePathText) {
  SourceFile f = parse_ok(
      "type A = crate::a::Foo<T>;\ntype B = &Foo;\ntype C = <A as B>::C;\ntype D = ::std::Vec<u8>;\n"
      "type E = [u8; 2];\ntype F = dyn Tr;\ntype G = Fn(u8) -> u8;\ntype H = r#type::X;\n"
      "type I = ();\ntype J = impl Tr;\ntype K = fn();\ntype L = m!();\ntype M = !;\ntype N = u8;\n");
  std::vector<std::string> got;
  for (const Item& i : f.items()) got.push_back(type_path_text(i.node.field("type")));
  EXPECT_EQ(got, (std::vector<std::string>{"crate::a::Foo", "Unknown", "B::C", "std::Vec", "Unknown", "Unknown", "Fn",
                                           "r#type::X", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "u8"}));
  SourceFile g = parse_ok("fn f() { Vec::<u8>::new(); }");
  Node callee = find_first(g.root(), kinds().call_expression).field("function");
  EXPECT_EQ(path_text(callee), "Vec::new");
}

// The use tree of the first item, with the three walks' results.
struct UseWalks {
  std::vector<std::string> paths, globs;
  std::vector<std::pair<std::string, std::string>> aliases;
};
UseWalks walk_use(std::string_view text) {
  SourceFile f = parse_ok(text);
  UseWalks w;
  std::optional<UseTree> t = use_tree_of(f.items().at(0).node);
  EXPECT_TRUE(t.has_value()) << text;
  if (!t) return w;
  use_tree_paths(*t, "", w.paths);
  use_tree_aliases(*t, "", w.aliases);
  glob_use_prefixes(*t, "", w.globs);
  return w;
}

TEST(SyntaxUseTrees, TheThreeWalks) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  using Texts = std::vector<std::string>;
  UseWalks w = walk_use("use crate::model::{self, Item as Row, *};");
  EXPECT_EQ(w.paths, (Texts{"crate::model", "crate::model::Item", "crate::model"}));
  EXPECT_EQ(w.aliases, (Pairs{{"model", "crate::model"}, {"Row", "crate::model::Item"}}));
  EXPECT_EQ(w.globs, (Texts{"crate::model"}));

  w = walk_use("use a::b::{self as c};");
  EXPECT_EQ(w.aliases, (Pairs{{"c", "a::b"}}));
  w = walk_use("use a::Trait as _;");
  EXPECT_TRUE(w.aliases.empty());
  EXPECT_TRUE(w.paths.empty());
  w = walk_use("use ::std::fmt;");
  EXPECT_EQ(w.aliases, (Pairs{{"fmt", "std::fmt"}}));
  w = walk_use("use *;");
  EXPECT_TRUE(w.paths.empty());
  w = walk_use("use {a, b::{c, d::*}};");
  EXPECT_EQ(w.paths, (Texts{"a", "b::c", "b::d"}));
  EXPECT_EQ(w.globs, (Texts{"b::d"}));
  w = walk_use("use self;");
  EXPECT_EQ(w.aliases, (Pairs{{"self", "self"}}));
}

TEST(SyntaxUseTrees, BuildUseMapResolvesAndLaterAliasesWin) {
  SourceFile f = parse_ok(
      "use crate::model::{self, Item as Row, *};\nuse a::b;\nmod m { use z::Inner; }\nuse c::b;\n"
      "pub(crate) use super::sibling;\nuse std::fmt;\n");
  UseMap map = build_use_map(f.items(), "app::ui");
  EXPECT_EQ(map.at("model"), "app::model");
  EXPECT_EQ(map.at("Row"), "app::model::Item");
  EXPECT_EQ(map.at("b"), "app::ui::c::b");
  EXPECT_EQ(map.at("sibling"), "app::sibling");
  EXPECT_EQ(map.at("fmt"), "std::fmt");
  EXPECT_EQ(map.count("Inner"), 0u);
}

TEST(SyntaxResolve, ResolveRelative) {
  struct Case {
    const char* module;
    const char* text;
    const char* out;
  } cases[] = {
      {"app::ui::forms", "super::widgets::Button", "app::ui::widgets::Button"},
      {"app::ui::forms", "super::super::Model", "app::Model"},
      {"app::ui::forms", "super", "app::ui"},
      {"app::ui::forms", "crate::db", "app::db"},
      {"app::ui::forms", "crate", "app"},
      {"app::ui::forms", "self", "app::ui::forms"},
      {"app::ui::forms", "self::x", "app::ui::forms::x"},
      {"app::ui::forms", "std::fmt::Display", "std::fmt::Display"},
      {"app::ui::forms", "util::format", "app::ui::forms::util::format"},
      {"app", "super::x", "app::x"},
      {"app", "super", "app"},
      {"app::a", "super::super::super::x", "app::x"},
      {"app::m", "selfish::x", "app::m::selfish::x"},
      {"app::m", "Self::x", "app::m::Self::x"},
      {"app::m", "Crate::x", "app::m::Crate::x"},
      {"app::m", "qdb_store::x", "qdb_store::x"},
      {"app::m", "once_cell::sync", "once_cell::sync"},
      // In an integration test, `crate` is the test's root and `super` stops there.
      {"app::test-it", "crate::helpers::x", "app::test-it::helpers::x"},
      {"app::test-it::a::b", "crate", "app::test-it"},
      {"app::test-it::a", "super::x", "app::test-it::x"},
      {"app::test-it::a", "super::super::x", "app::test-it::x"},
      {"app::test-it", "super", "app::test-it"},
      {"app::bench-load::m", "self::y", "app::bench-load::m::y"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_relative(c.module, c.text), c.out) << c.text;
  EXPECT_EQ(crate_root_path("app::test-it::a::b"), "app::test-it");
  EXPECT_EQ(crate_root_path("app::build-script::gen"), "app::build-script");
  EXPECT_EQ(crate_root_path("app::tests::it"), "app");
  EXPECT_EQ(crate_root_path("app"), "app");
}

TEST(SyntaxResolve, WorkspaceRootedAlsoKnowsDiscoveredCrates) {
  EXPECT_TRUE(workspace_rooted("::vellix::graph"));
  EXPECT_FALSE(workspace_rooted("vellix_core::x"));
  EXPECT_TRUE(workspace_rooted("qdb_query::x"));
  EXPECT_TRUE(workspace_rooted("test_crate_2::x"));
  EXPECT_TRUE(workspace_rooted("doc_tree"));
  EXPECT_FALSE(workspace_rooted("net_core::client"));
  // Mended: crates that discovery found count as the workspace's own.
  CrateSet crates{"net_core"};
  EXPECT_TRUE(workspace_rooted("net_core::client", &crates));
  EXPECT_EQ(resolve_relative("app::m", "net_core::client", &crates), "net_core::client");
  EXPECT_FALSE(workspace_rooted("", &crates));

  EXPECT_TRUE(relative_keyword("super"));
  EXPECT_TRUE(relative_keyword("crate::x"));
  EXPECT_FALSE(relative_keyword("selfish"));
  EXPECT_TRUE(rooted_in_crate("app", "app::m"));
  EXPECT_TRUE(rooted_in_crate("app::x", "app::m"));
  EXPECT_FALSE(rooted_in_crate("apple::x", "app::m"));
}

TEST(SyntaxResolve, ResolveReference) {
  UseMap map{{"model", "app::model"},
             {"T", "app::T"},
             {"ext", "serde::Ser"},
             {"rel", "crate::x"},
             {"store", "qdb_store::Store"}};
  TextSet ignored{"T"};
  struct Case {
    const char* text;
    std::optional<std::string> out;
  } cases[] = {
      {"model::Item", "app::model::Item"},
      {"T", std::nullopt},  // a generic parameter, even though the map has it
      {"T::Assoc", std::nullopt},
      {"ext", std::nullopt},
      {"store", "qdb_store::Store"},
      {"String", std::nullopt},
      {"Config", std::nullopt},
      {"a::b::C", std::nullopt},
      {"crate::tree::Node", "app::tree::Node"},
      {"super::Thing", "app::Thing"},
      {"qdb_query::Plan", "qdb_query::Plan"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_reference_text(c.text, map, ignored, "app::m"), c.out) << c.text;
  }
}

}  // namespace
}  // namespace vellix::analyze::syntax
