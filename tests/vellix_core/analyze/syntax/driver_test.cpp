/*
 * Checks the Rust file driver and the protobuf include scanner on small sources, comparing results
 * through one-line text dumps of entities and relations. Analysis has two passes: indexing fills a
 * SymbolTable with a file's functions, and the analysis then resolves calls against that table, so
 * a test that expects a call into another file must index that file first. Driver tests pass
 * source text under the made-up root /ws, or write real files into a TempDir when reading from
 * disk matters. Further tests cover files the parser accepts only in part or not at all, and what
 * the report says then.
 */
#include "vellix_core/analyze/syntax/driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analysis_dump.hpp"
#include "vellix_core/analyze/syntax/proto.hpp"

namespace vellix::analyze::syntax {
namespace {

// Entities come first and relations after them, each group in the order the analysis produced.
// ContainmentAndTests cuts out the relations by skipping a.entities.size() lines, so nothing else
// may be put in front.
std::vector<std::string> lines_of(const FileAnalysis& a) {
  std::vector<std::string> out;
  for (const auto& e : a.entities) out.push_back(analyze::testing::dump_entity(e));
  for (const auto& r : a.relations) out.push_back(analyze::testing::dump_relation(r));
  return out;
}

// The package name keeps its hyphen, qdb-cli, while the expected ids start with qdb_cli, so the
// tests cover that conversion as well. rel is joined to root with a slash and must not begin with
// one.
RustFileInput input(const std::string& root, std::string_view rel) {
  return RustFileInput{root + "/" + std::string(rel), root, "qdb-cli", root + "/crates/qdb-cli", nullptr};
}

TEST(RustFileDriver, ModuleEntityAndLineCounts) {
  struct Case {
    const char* text;
    uint64_t end_line;
  } cases[] = {
      {"", 1}, {"\n", 1}, {"// a\n\n", 2}, {"struct A;\nstruct B;", 2}, {"#!/usr/bin/env run\nstruct A;\n", 2}};
  SymbolTable symbols;
  for (const Case& c : cases) {
    FileAnalysis a = analyze_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), c.text, symbols);
    // This is an assert because the next check reads entities[0], which does not exist when the
    // list is empty.
    ASSERT_FALSE(a.entities.empty()) << c.text;
    EXPECT_EQ(analyze::testing::dump_entity(a.entities[0]), "E qdb_cli | Module | crates/qdb-cli/src/lib.rs:1-" +
                                                                std::to_string(c.end_line) +
                                                                " | Public | desc=Rust module `qdb_cli`")
        << c.text;
  }
  EXPECT_TRUE(analyze_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), "fn (", symbols).entities.empty());
  // An inner attribute after `#!` is not a script line.
  EXPECT_FALSE(analyze_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), "#![allow(x)]\nstruct A;\n", symbols)
                   .entities.empty());
  // Outside the root the whole path is the file path.
  FileAnalysis out =
      analyze_rust_text(RustFileInput{"/else/x/src/lib.rs", "/ws", "x", "/else/x", nullptr}, "", symbols);
  EXPECT_EQ(out.entities[0].file_path, "/else/x/src/lib.rs");
}

// Fixes the whole relation list with its order. serde::Serialize appears nowhere because serde
// does not count as a workspace crate, while qdb_store does. An item hangs from its nearest module
// only, so f belongs to qdb_cli::tests::deeper and not to qdb_cli::tests as well. it_works is
// linked to the other non-module items, even f in the nested module, but not to itself.
TEST(RustFileDriver, ContainmentAndTests) {
  const char* source =
      "use qdb_store::{Store, model::Row};\n"
      "use serde::Serialize;\n"
      "pub struct Outer;\n"
      "mod tests {\n"
      "  #[test]\n"
      "  fn it_works() {}\n"
      "  mod deeper { pub fn f() {} }\n"
      "}\n";
  SymbolTable symbols;
  FileAnalysis a = analyze_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), source, symbols);
  std::vector<std::string> got = lines_of(a);
  std::vector<std::string> relations(got.begin() + static_cast<long>(a.entities.size()), got.end());
  EXPECT_EQ(relations, (std::vector<std::string>{
                           // the walker: aliases, cross-crate uses, the module declaration
                           "R qdb_cli::Store -Uses-> qdb_store::Store",
                           "R qdb_cli::Row -Uses-> qdb_store::model::Row",
                           "R qdb_cli -Uses-> qdb_store::Store",
                           "R qdb_cli -Uses-> qdb_store::model::Row",
                           "R qdb_cli -ModuleContains-> qdb_cli::tests",
                           "R qdb_cli::tests -ModuleContains-> qdb_cli::tests::deeper",
                           // containment by the longest module prefix (the declaration's twice)
                           "R qdb_cli -ModuleContains-> qdb_cli::Store",
                           "R qdb_cli -ModuleContains-> qdb_cli::Row",
                           "R qdb_cli -ModuleContains-> qdb_cli::Outer",
                           "R qdb_cli -ModuleContains-> qdb_cli::tests",
                           "R qdb_cli::tests -ModuleContains-> qdb_cli::tests::it_works",
                           "R qdb_cli::tests -ModuleContains-> qdb_cli::tests::deeper",
                           "R qdb_cli::tests::deeper -ModuleContains-> qdb_cli::tests::deeper::f",
                           // every non-module item of the file, then the imported workspace paths
                           "R qdb_cli::tests::it_works -Tests-> qdb_cli::Store",
                           "R qdb_cli::tests::it_works -Tests-> qdb_cli::Row",
                           "R qdb_cli::tests::it_works -Tests-> qdb_cli::Outer",
                           "R qdb_cli::tests::it_works -Tests-> qdb_cli::tests::deeper::f",
                           "R qdb_cli::tests::it_works -Tests-> qdb_store::Store",
                           "R qdb_cli::tests::it_works -Tests-> qdb_store::model::Row",
                       }));
}

TEST(RustFileDriver, NoTestsNoTestRelations) {
  SymbolTable symbols;
  FileAnalysis a =
      analyze_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), "use qdb_store::Store;\nfn f() {}\n", symbols);
  for (const auto& r : a.relations) EXPECT_NE(r.kind, graph::model::RelationKind::Tests);
}

// lib.rs calls util::helper, and only util.rs is indexed. The first analysis gets an empty table
// and must leave the call out; the second finds qdb_cli::util::helper and reports it. Together
// they show that a path in the source is not enough: the target has to be in the table.
TEST(RustFileDriver, CallsResolveAcrossFilesThroughTheSymbolTable) {
  vellix::testing::TempDir ws;
  ws.write("crates/qdb-cli/src/lib.rs", "pub fn run() { util::helper(); }\nmod util;\n");
  ws.write("crates/qdb-cli/src/util.rs", "pub fn helper() {}\n");
  SymbolTable symbols;
  index_rust_file(input(ws.path(), "crates/qdb-cli/src/util.rs"), symbols);
  FileAnalysis before = analyze_rust_file(input(ws.path(), "crates/qdb-cli/src/lib.rs"), SymbolTable{});
  FileAnalysis after = analyze_rust_file(input(ws.path(), "crates/qdb-cli/src/lib.rs"), symbols);
  auto has_call = [](const FileAnalysis& a) {
    for (const auto& r : a.relations)
      if (r.kind == graph::model::RelationKind::Calls && r.to == "qdb_cli::util::helper") return true;
    return false;
  };
  EXPECT_FALSE(has_call(before));
  EXPECT_TRUE(has_call(after));
  // A missing or non-UTF-8 file gives nothing in either pass.
  ws.write("crates/qdb-cli/src/bad.rs", "fn f() {}\n\xff");
  // A fresh table is needed because symbols already holds helper from util.rs, so its count could
  // not show that bad.rs added nothing. The byte 0xff is never valid in UTF-8, and the good
  // function f in front of it must be lost too.
  SymbolTable untouched;
  index_rust_file(input(ws.path(), "crates/qdb-cli/src/bad.rs"), untouched);
  EXPECT_EQ(untouched.own_function_count(), 0u);
  EXPECT_TRUE(analyze_rust_file(input(ws.path(), "crates/qdb-cli/src/bad.rs"), symbols).entities.empty());
  EXPECT_TRUE(analyze_rust_file(input(ws.path(), "crates/qdb-cli/src/none.rs"), symbols).entities.empty());
}

// imp is bound three times: by the use alias and by two mod declarations with a path attribute.
// The last declaration wins, so imp::Thing becomes qdb_cli::two::Thing, with the module named
// after the file two.rs. Neither one.rs nor two.rs is written to disk, so the result cannot depend
// on reading them.
TEST(RustFileDriver, PathAttributeOverridesUseAlias) {
  vellix::testing::TempDir ws;
  ws.write("crates/qdb-cli/src/lib.rs",
           "use crate::elsewhere as imp;\n#[path = \"one.rs\"] mod imp;\n#[path = \"two.rs\"] mod imp;\n"
           "pub struct S(imp::Thing);\n");
  SymbolTable symbols;
  FileAnalysis a = analyze_rust_file(input(ws.path(), "crates/qdb-cli/src/lib.rs"), symbols);
  // Without this flag the test would pass when S has no Uses relation at all, since the check in
  // the loop would never run.
  bool found = false;
  for (const auto& r : a.relations)
    if (r.from == "qdb_cli::S" && r.kind == graph::model::RelationKind::Uses) {
      EXPECT_EQ(r.to, "qdb_cli::two::Thing");
      found = true;
    }
  EXPECT_TRUE(found);
}

// Paths are sorted within one use item, not across the result: {b, a} comes out as a, b, yet
// pellan_io::z stays behind them because its item comes later. Inline modules are entered but
// function bodies are not, so qdb_x::y inside g is missing.
TEST(WorkspaceUsePaths, OnlyWorkspaceCratesSortedPerItem) {
  SourceFile f =
      *parse("use qdb_store::{b, a};\nuse serde::x;\nmod m { use pellan_io::z; }\nfn g() { use qdb_x::y; }\n");
  std::vector<std::string> out;
  collect_workspace_use_paths(f.items(), out);
  EXPECT_EQ(out, (std::vector<std::string>{"qdb_store::a", "qdb_store::b", "pellan_io::z"}));
}

// --- protobuf includes -----------------------------------------------------------------------

std::vector<std::string> proto_ids(std::string_view proto) {
  std::vector<graph::model::Entity> entities;
  scan_proto_declarations(proto, "mp", "src/lib.rs", entities);
  std::vector<std::string> out;
  for (const auto& e : entities) out.push_back(e.id + ":" + std::string(graph::model::entity_kind_name(e.kind)));
  return out;
}

// A message gives a struct; a service gives two modules, a trait, a server struct and a client
// struct. A oneof gives the message's module and an enum, but only while a message is open: early
// comes before any message, after follows a service, and late and other follow a closing brace, so
// these give nothing. M has no closing braces, so both its oneofs count and its module is listed
// twice.
TEST(ProtoIncludes, DeclarationScan) {
  // Ids use converted names: the oneof kind becomes the enum Kind, and XMLService becomes the
  // module xml_service_server with the trait XmlService. The keyword is matched as a plain prefix,
  // so `messages x` leaves `s x`, whose first word gives S.
  struct Case {
    const char* proto;
    std::vector<std::string> ids;
  } cases[] = {
      {"message Foo{\n", {"mp::Foo:Struct"}},
      {"message {\n", {}},
      {"messages x\n", {"mp::S:Struct"}},
      {"message Outer {\n  message Inner {\n  }\n  oneof late { }\n}\n", {"mp::Outer:Struct", "mp::Inner:Struct"}},
      {"message Req {\n oneof kind {\n  int32 a = 1;\n }\n oneof other {\n }\n}\n",
       {"mp::Req:Struct", "mp::req:Module", "mp::req::Kind:Enum"}},
      {"oneof early {\nservice S {\noneof after {\n",
       {"mp::s_server:Module", "mp::s_client:Module", "mp::s_server::S:Trait", "mp::s_server::SServer:Struct",
        "mp::s_client::SClient:Struct"}},
      {"service XMLService {}\n",
       {"mp::xml_service_server:Module", "mp::xml_service_client:Module", "mp::xml_service_server::XmlService:Trait",
        "mp::xml_service_server::XmlServiceServer:Struct", "mp::xml_service_client::XmlServiceClient:Struct"}},
      {"message M {\n oneof a {\n oneof b {\n",
       {"mp::M:Struct", "mp::m:Module", "mp::m::A:Enum", "mp::m:Module", "mp::m::B:Enum"}},
      {"// message Hidden\n  \n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(proto_ids(c.proto), c.ids) << c.proto;

  // Ids carry the converted name, while the trait, server and message descriptions keep the
  // spelling of the proto text. The service fills entries 0 to 4, which puts my_req at index 5.
  std::vector<graph::model::Entity> entities;
  scan_proto_declarations("service XMLService {\nmessage my_req {\n", "mp", "src/lib.rs", entities);
  EXPECT_EQ(entities[0].description, "tonic generated service module `mp::xml_service_server`");
  EXPECT_EQ(entities[2].description, "tonic generated service trait `XMLService`");
  EXPECT_EQ(entities[3].description, "tonic generated service server `XMLServiceServer`");
  EXPECT_EQ(entities[5].id, "mp::MyReq");
  EXPECT_EQ(entities[5].description, "tonic generated protobuf message `my_req`");
  EXPECT_EQ(entities[5].line, 0u);
  EXPECT_FALSE(entities[5].end_line);
}

// In snake case, XMLRequest splits before its last capital and V2Request after the digit. An
// underscore is added even behind an existing one, so Foo_Bar gives foo__bar, and the leading É is
// not lowered. Camel case joins the parts between underscores or hyphens, raises the first letter
// of each and keeps capitals already there, so my-oneof gives MyOneof.
TEST(ProtoIncludes, NameConversions) {
  struct Case {
    const char* in;
    const char* snake;
    const char* camel;
  } cases[] = {{"XMLRequest", "xml_request", "XMLRequest"},
               {"HelloRequest", "hello_request", "HelloRequest"},
               {"V2Request", "v2_request", "V2Request"},
               {"Foo_Bar", "foo__bar", "FooBar"},
               {"hello_request", "hello_request", "HelloRequest"},
               {"my-oneof", "my-oneof", "MyOneof"},
               {"ÉtatMajor", "État_major", "ÉtatMajor"}};
  for (const Case& c : cases) {
    EXPECT_EQ(snake_case(c.in), c.snake) << c.in;
    EXPECT_EQ(upper_camel_case(c.in), c.camel) << c.in;
  }
  EXPECT_EQ(keyword_declaration_name("message\u00a0Foo bar", "message"), "Foo");
  EXPECT_EQ(keyword_declaration_name("service", "service"), std::nullopt);
}

std::vector<std::string> include_ids(const std::string& root, std::string_view source) {
  // The source must be valid Rust because the parse result is dereferenced at once; that holds for
  // the refused invocations too.
  SourceFile f = *parse(source);
  std::vector<graph::model::Entity> entities;
  for (const Item& item : f.items()) analyze_proto_include(item.node, root, "my_crate::pb", "src/lib.rs", entities);
  std::vector<std::string> out;
  for (const auto& e : entities) out.push_back(e.id);
  return out;
}

TEST(ProtoIncludes, InvocationAndFileLookup) {
  vellix::testing::TempDir ws;
  ws.write("proto/helloworld.proto", "message HelloRequest {}\nservice Greeter {}\n");
  ws.write("proto/a.b.proto", "message Dotted {}\n");
  vellix::testing::TempDir outside;
  outside.write("x.proto", "message Secret {}\n");
  // This must be an assert: without the link, the case below would find no file and pass for the
  // wrong reason. The linked file holds a message, so an empty result there comes from where the
  // link leads and not from empty content.
  ASSERT_EQ(::symlink((outside / "x.proto").c_str(), (ws / "proto/link.proto").c_str()), 0);
  EXPECT_EQ(include_ids(ws.path(), "tonic::include_proto!(\"helloworld\");"),
            (std::vector<std::string>{"my_crate::pb::HelloRequest", "my_crate::pb::greeter_server",
                                      "my_crate::pb::greeter_client", "my_crate::pb::greeter_server::Greeter",
                                      "my_crate::pb::greeter_server::GreeterServer",
                                      "my_crate::pb::greeter_client::GreeterClient"}));
  EXPECT_EQ(include_ids(ws.path(), "::tonic::include_proto!(r\"a.b\");"),
            (std::vector<std::string>{"my_crate::pb::Dotted"}));
  // helloworld.proto exists, so the forms that name it would show entities if they were accepted.
  // They are refused for lacking the tonic path, for using concat! in place of a string literal,
  // or for a trailing comma. The others have no argument, name a missing file, or lead out of the
  // root.
  struct Case {
    const char* source;
  } nothing[] = {{"include_proto!(\"helloworld\");"},         {"tonic::include_proto!(concat!(\"hello\", \"world\"));"},
                 {"tonic::include_proto!(\"helloworld\",);"}, {"tonic::include_proto!();"},
                 {"tonic::include_proto!(\"missing\");"},     {"tonic::include_proto!(\"../../x\");"},
                 {"tonic::include_proto!(\"link\");"}};  // a link leading out of the workspace
  for (const Case& c : nothing) EXPECT_TRUE(include_ids(ws.path(), c.source).empty()) << c.source;
}

}  // namespace
}  // namespace vellix::analyze::syntax

namespace vellix::analyze::syntax {
namespace {

// Constructs the grammar refuses although Rust accepts them (the first nine are stable Rust, the
// last four nightly syntax). Each sits in an item of its own between two clean items, so the file
// keeps its module, the clean items with their lines and relations, and counts one item left out.
struct RefusedConstruct {
  const char* name;
  const char* item;
};

class ItemsPastParseErrors : public ::testing::TestWithParam<RefusedConstruct> {};

// The source has seven lines: before on 1, the construct on 2, the impl from 3 to 6 with after on
// 4 and broken on 5, and the free after on 7. The construct's item is dropped whole, but the impl
// loses only its broken member. before calls after across the gap, which shows that items behind
// the error still reach the table.
TEST_P(ItemsPastParseErrors, KeepTheCleanItemsAndCountTheRest) {
  std::string source = std::string("pub fn before() { after(); }\n") + GetParam().item +
                       "\nimpl Holder {\n  pub fn after() {}\n  pub fn broken() where (): Send {}\n}\n"
                       "pub fn after() {}\n";
  SymbolTable symbols;
  symbols.merge(index_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), source));
  EXPECT_TRUE(symbols.has_function("qdb_cli::after"));
  EXPECT_TRUE(symbols.has_function("qdb_cli::Holder::after"));
  EXPECT_FALSE(symbols.has_function("qdb_cli::Holder::broken"));
  FileAnalysis a = analyze_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), source, symbols);
  std::vector<std::string> got = lines_of(a);
  // Matches a prefix because the lines continue with visibility, signature and description. The
  // space at the end of an expected position closes the number, so 1-7 does not also accept 1-70.
  auto has = [&](std::string_view prefix) {
    return std::any_of(got.begin(), got.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_TRUE(has("E qdb_cli | Module | crates/qdb-cli/src/lib.rs:1-7 ")) << ::testing::PrintToString(got);
  EXPECT_TRUE(has("E qdb_cli::before | Function | crates/qdb-cli/src/lib.rs:1-1 "));
  EXPECT_TRUE(has("E qdb_cli::after | Function | crates/qdb-cli/src/lib.rs:7-7 "));
  EXPECT_TRUE(has("E qdb_cli::Holder::after | Function | crates/qdb-cli/src/lib.rs:4-4 "));
  EXPECT_TRUE(has("R qdb_cli::before -Calls-> qdb_cli::after"));
  EXPECT_TRUE(has("R qdb_cli -ModuleContains-> qdb_cli::before"));
  EXPECT_FALSE(has("E qdb_cli::Holder::broken "));
  EXPECT_TRUE(a.report.parsed);
  EXPECT_TRUE(a.report.partly);
  EXPECT_EQ(a.report.items_left_out, 2u);  // the construct's item and the impl's broken member
}

INSTANTIATE_TEST_SUITE_P(Syntax, ItemsPastParseErrors,
                         ::testing::Values(RefusedConstruct{"unit_where_predicate", "fn w() where (): Send {}"},
                                           RefusedConstruct{"raw_as_a_name", "fn w() { let raw = 1; let r = &raw; }"},
                                           RefusedConstruct{"empty_trait_generics", "trait T<> {}"},
                                           RefusedConstruct{"empty_struct_where", "struct S where;"},
                                           RefusedConstruct{"cast_to_fn_pointer", "fn w() { let g = x as fn(&_); }"},
                                           RefusedConstruct{"empty_bounds_in_where", "impl<T> Tr for T where T: {}"},
                                           RefusedConstruct{"trailing_plus_in_bounds", "fn w<T: Clone +>() {}"},
                                           RefusedConstruct{"empty_lifetime_bounds", "fn w<'a:>() {}"},
                                           RefusedConstruct{"empty_generic_arguments",
                                                            "fn w() { let v: Vec<> = Vec::new(); }"},
                                           RefusedConstruct{"box_pattern", "fn w() { let box x = y; }"},
                                           RefusedConstruct{"impl_const", "impl const Tr for S {}"},
                                           RefusedConstruct{"pub_macro", "pub macro m() {}"},
                                           RefusedConstruct{"auto_trait", "pub auto trait Marker {}"}),
                         [](const ::testing::TestParamInfo<RefusedConstruct>& i) { return std::string(i.param.name); });

// A file whose only function uses syntax the grammar refuses is still its crate's module: the
// module and nothing else, counted as partly analysed with one item left out.
TEST(RustFileDriver, KeepsTheModuleWhenEveryItemIsLeftOut) {
  const std::string source = "#![feature(box_patterns)]\n/// Docs.\nfn main() {\n    let box x = y;\n}\n";
  SymbolTable symbols;
  symbols.merge(index_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), source));
  EXPECT_EQ(symbols.own_function_count(), 0u);
  FileAnalysis a = analyze_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), source, symbols);
  EXPECT_EQ(lines_of(a), (std::vector<std::string>{"E qdb_cli | Module | crates/qdb-cli/src/lib.rs:1-5 | Public | "
                                                   "desc=Rust module `qdb_cli`"}));
  EXPECT_TRUE(a.report.parsed);
  EXPECT_TRUE(a.report.partly);
  EXPECT_EQ(a.report.items_left_out, 1u);
}

// A fragment is made of statements or a single expression and nothing else. Only the last
// expression may lack its semicolon, so `a()` followed by `b();` counts as broken. So does a let
// beside a function, although a function body could hold both, and so does an expression with an
// error inside, such as 1x.
TEST(RustFileDriver, ReportsWhyAFileGaveNothing) {
  SymbolTable symbols;
  // Files spliced into a function body by `include!` are told apart from broken ones.
  struct Case {
    const char* name;
    const char* text;
    std::string_view reason;
  } cases[] = {
      {"broken", "fn f( {", kDoesNotParseReason},
      {"expression_without_semicolon", "// generated\nstore.register(true, vec![\n    a,\n    b,\n])\n",
       kStatementFragmentReason},
      {"match_expression", "match name {\n    \"a\" => 1,\n    _ => 0,\n}\n", kStatementFragmentReason},
      {"block_of_statements", "{\n    store.add(1);\n    store.add(2);\n}\n", kStatementFragmentReason},
      {"let_statements", "let a = 1;\nlet b = a + 1;\n", kStatementFragmentReason},
      {"missing_semicolon_not_last", "a()\nb();\n", kDoesNotParseReason},
      {"error_inside_the_expression", "store.register(1x)\n", kDoesNotParseReason},
      {"statement_beside_an_item", "fn f() {}\nlet a = 1;\n", kDoesNotParseReason},
      {"lone_brace", "}", kDoesNotParseReason},
  };
  for (const Case& c : cases) {
    FileAnalysis a = analyze_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), c.text, symbols);
    EXPECT_TRUE(a.entities.empty()) << c.name;
    EXPECT_FALSE(a.report.parsed) << c.name;
    EXPECT_EQ(a.report.reason, c.reason) << c.name;
  }
  // Over the parser's budget the file is not parsed at all, whatever it holds.
  std::string big(kMaxParsedRustBytes + 1, ' ');
  // Ten characters replace ten, so the text stays one byte over the limit. It is valid Rust with
  // one function, so the empty results below come from its size and not from its syntax.
  big.replace(0, 10, "fn f() {}\n");
  FileAnalysis over = analyze_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), big, symbols);
  EXPECT_TRUE(over.entities.empty());
  EXPECT_EQ(over.report.reason, over_parser_budget_reason(big.size()));
  EXPECT_EQ(index_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), big).own_function_count(), 0u);
  // So is a file with a line over the line limit, whatever its size.
  std::string wide = "const X: &str = \"" + std::string(tree_sitter_languages::kMaxParsedLineBytes + 1, 'a') + "\";\n";
  // The literal alone exceeds the line limit by one byte. The reason is still built from the
  // length of the whole text, not from that of the long line.
  FileAnalysis long_line = analyze_rust_text(input("/ws", "crates/qdb-cli/src/lib.rs"), wide, symbols);
  EXPECT_FALSE(long_line.report.parsed);
  EXPECT_EQ(long_line.report.reason, over_parser_budget_reason(wide.size()));
}

}  // namespace
}  // namespace vellix::analyze::syntax
