/*
 * Checks the syntax tree layer, from accepting or refusing a source text to reading items,
 * attributes, fields, macros and string literals out of it. Most tests parse an inline snippet,
 * ask for the items in source order and compare what hangs off them. Two entry points are set
 * against each other: `parse`, which refuses a file without a clean item if it holds errors, and
 * `parse_module`, which is more lenient. Blocks marked `unsafe extern` need their qualifiers
 * blanked before the grammar can read them, and the tests pin down that this leaves the text and
 * its offsets intact. A larger fixture file closes the set.
 */
#include "vellix_core/analyze/syntax/tree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "vellix_core/analyze/syntax/paths.hpp"
#include "vellix_core/analyze/syntax/syntax_test_util.hpp"

namespace vellix::analyze::syntax {
namespace {

using testing::find_first;
using testing::parse_ok;

// `name` becomes the suffix of the generated test name, so it must be unique within the list and
// hold only letters, digits and underscores. `text` is the source handed to the parser.
struct ParseCase {
  const char* name;
  const char* text;
  bool parses;
};

// Carries no state of its own. Despite the name it serves both outcomes; `parses` in the parameter
// says which one is expected.
class DoesNotParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DoesNotParse, FollowsTheItemLevelRules) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parse(c.text).has_value(), c.parses) << c.text;
}

// Many rows are near pairs that show where a rule turns. `foo!(x)` in a module needs its
// semicolon, while `foo! {}` must not have one; `let` is refused where items are expected but fine
// inside a function body. The byte order mark stands in its own string literal because a hex
// escape takes in all hex digits that follow, and the `f` of `fn` would be one.
INSTANTIATE_TEST_SUITE_P(
    Syntax, DoesNotParse,
    ::testing::Values(
        ParseCase{"plain_fn", "fn f() {}", true}, ParseCase{"empty", "", true},
        ParseCase{"syntax_error", "fn f( {", false}, ParseCase{"missing_token", "struct S { a: u8 ", false},
        ParseCase{"let_at_file_level", "let x = 1;", false}, ParseCase{"let_in_module", "mod m { let x = 1; }", false},
        ParseCase{"let_in_impl", "impl X { let a = 1; }", false},
        ParseCase{"expression_at_file_level", "1 + 2;", false}, ParseCase{"stray_semicolon", "struct A {};", false},
        ParseCase{"paren_macro_with_semicolon", "foo!(x);", true},
        ParseCase{"paren_macro_in_module", "mod m { foo!(x); bar![y]; }", true},
        ParseCase{"brace_macro", "foo! { x }\nfn f() {}", true},
        ParseCase{"brace_macro_with_semicolon", "mod m { foo! {}; }", false},
        ParseCase{"paren_macro_without_semicolon", "mod m { foo!(x) }", false},
        ParseCase{"dangling_attribute", "fn f() {}\n#[inline]", false},
        ParseCase{"dangling_doc_comment", "mod m { fn f() {} /// nothing follows\n }", false},
        ParseCase{"inner_attribute_first", "#![allow(x)]\n//! Crate docs.\nfn f() {}", true},
        ParseCase{"inner_attribute_after_item", "fn f() {}\n#![allow(x)]", false},
        ParseCase{"inner_doc_after_outer", "/// a\n//! b\nfn f() {}", false},
        ParseCase{"byte_order_mark",
                  "\xEF\xBB\xBF"
                  "fn f() {}",
                  true},
        ParseCase{"script_line", "#!/usr/bin/env run-cargo-script\nfn main() {}", true},
        ParseCase{"let_inside_body_is_fine", "fn f() { let x = 1; ; }", true},
        ParseCase{"unsafe_extern_block",
                  "unsafe extern \"C\" {\n  pub safe fn abs(x: i32) -> i32;\n"
                  "  pub unsafe fn strlen(p: *const u8) -> usize;\n"
                  "  safe static X: u8;\n}\n",
                  true},
        ParseCase{"unsafe_extern_still_broken", "unsafe extern \"C\" { fn f( }", false}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// A file whose items all hold syntax errors is still a module for `parse_module` as long as its top
// level is a list of items; `parse` wants at least one clean item.
TEST(SyntaxParse, ModuleWhoseEveryItemHoldsAnError) {
  // `module` is the result expected of `parse_module`. The true rows have errors only inside item
  // bodies; the false rows have something at the top level that is not a complete item, such as a
  // stray brace or a `let`.
  struct Case {
    const char* name;
    const char* text;
    bool module;
  } cases[] = {
      {"one_item_with_a_bad_literal", "fn main() {\n    1x;\n}\n", true},
      {"attributes_and_box_patterns",
       "#![feature(box_patterns)]\n#[inline]\nfn a() { let box x = y; }\nfn b() { if let box 0 = z {} }\n", true},
      {"type_ascription", "fn main() {\n    let z = f(y): A;\n}\n", true},
      {"error_node_at_top", "fn f( {", false},
      {"item_cut_short", "struct S { a: u8 ", false},
      {"statement_beside_the_item", "fn a() { 1x; }\nlet y = 2;\n", false},
      {"stray_brace_after_the_item", "fn a() { 1x; }\n}\n", false},
      {"lone_brace", "}", false},
      {"prose", "This is prose, not Rust.\n", false},
      {"expression_fragment", "store.register(vec![\n    a,\n    b,\n])\n", false},
      {"block_fragment", "{\n    store.register(a);\n}\n", false},
  };
  for (const Case& c : cases) {
    std::optional<SourceFile> module = parse_module(c.text);
    EXPECT_EQ(module.has_value(), c.module) << c.name;
    // Holds for the accepted rows too: none of them has a clean item, which is what separates the
    // two functions.
    EXPECT_FALSE(parse(c.text).has_value()) << c.name;
    // A refused text has no module to look into, and the checks below dereference it.
    if (!module) continue;
    // An accepted module must admit its errors: the broken items are missing from `items()` but
    // are counted in `items_left_out()`, so a caller can tell this from an empty file.
    EXPECT_TRUE(module->has_errors()) << c.name;
    EXPECT_TRUE(module->items().empty()) << c.name;
    EXPECT_GE(module->items_left_out(), 1u) << c.name;
  }
  // With one clean item both keep the file, and agree on what it holds.
  const char* mixed = "fn a() {}\nfn b() { 1x; }\n";
  // Both results are dereferenced below, so the test has to stop here if either is empty.
  ASSERT_TRUE(parse(mixed) && parse_module(mixed));
  // Only `a` is listed; `b` holds the bad literal `1x` and is left out.
  EXPECT_EQ(parse(mixed)->items().size(), 1u);
  EXPECT_EQ(parse_module(mixed)->items().size(), 1u);
}

TEST(SyntaxParse, StripsTheByteOrderMarkAndKeepsLines) {
  SourceFile f = parse_ok(
      "\xEF\xBB\xBF"
      "// c\nfn f() {}\n");
  // The mark's three bytes are gone from the stored text, so offsets count from the first real
  // character.
  EXPECT_EQ(f.text().substr(0, 4), "// c");
  std::vector<Item> items = f.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].node.field("name").line(), 2u);
}

TEST(SyntaxParse, RetryKeepsTheOriginalText) {
  SourceFile f = parse_ok("unsafe extern \"C\" { safe fn f(); }\npub unsafe fn g() {}\n");
  // The stored text is the one passed in, not the blanked copy that the grammar read.
  EXPECT_EQ(f.text().substr(0, 6), "unsafe");
  std::vector<Item> items = f.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, ItemKind::ForeignMod);
  // The block's node starts where the grammar saw its first token, after the blanked qualifier.
  EXPECT_EQ(items[0].node.text().substr(0, 6), "extern");
  // Blanking touches the extern block only, so an ordinary unsafe function keeps its qualifier in
  // the node text.
  EXPECT_EQ(items[1].node.text().substr(0, 10), "pub unsafe");
}

TEST(SyntaxParse, BlanksOnlyTheQualifiersOfUnsafeExternBlocks) {
  // Each removed letter becomes a space. `unsafe ` turns into seven spaces, six for the word and
  // the one already there, and ` safe ` inside the block turns into six.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"unsafe extern \"C\" { safe fn f(); }", "       extern \"C\" {      fn f(); }"},
      {"unsafe extern { pub safe static X: u8; }", "       extern { pub      static X: u8; }"},
      {"unsafe /* c */ extern \"C\" {}", "       /* c */ extern \"C\" {}"},
      // Not a block: an unsafe extern function keeps its qualifiers.
      {"unsafe extern \"C\" fn f() {}", "unsafe extern \"C\" fn f() {}"},
      // Text inside literals and comments is left alone; `safe` outside a block too.
      {"const S: &str = \"unsafe extern {\"; // unsafe extern {\nfn safe() {}",
       "const S: &str = \"unsafe extern {\"; // unsafe extern {\nfn safe() {}"},
      {"unsafe extern \"C\" { fn g(); }\nsafe fn h() {}", "       extern \"C\" { fn g(); }\nsafe fn h() {}"},
  };
  for (const Case& c : cases) {
    std::string got = blank_unsafe_extern_qualifiers(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    // Equal length is what lets node offsets found in the blanked text be used on the original.
    EXPECT_EQ(got.size(), c.in.size());
  }
}

TEST(SyntaxItems, AttachesAttributesAndDocCommentsToTheFollowingItem) {
  // The snippet mixes what should attach to an item with what should not. The plain comment
  // between the attributes must not break the run, and the carriage return after the first doc
  // line must not end up in its text.
  SourceFile f = parse_ok(
      "//! Module docs.\n"
      "#![allow(dead_code)]\n"
      "/// Loads it.\r\n"
      "// a plain comment\n"
      "#[derive(Debug)]\n"
      "/** Block doc. */\n"
      "pub struct S;\n"
      "///\n"
      "fn f() {}\n"
      "foo!(x);\n");
  std::vector<Item> items = f.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, ItemKind::Struct);
  // The three are the line doc, the derive and the block doc, in source order. The two inner
  // attributes at the top belong to the file and are not counted here.
  ASSERT_EQ(items[0].attrs.size(), 3u);
  EXPECT_TRUE(items[0].attrs[0].doc_comment);
  EXPECT_EQ(items[0].attrs[0].doc, " Loads it.");
  EXPECT_FALSE(items[0].attrs[1].doc_comment);
  EXPECT_EQ(items[0].attrs[1].meta.text(), "derive(Debug)");
  EXPECT_EQ(items[0].attrs[2].doc, " Block doc. ");
  ASSERT_EQ(items[1].attrs.size(), 1u);
  // A bare `///` still yields an attribute, with empty text.
  EXPECT_EQ(items[1].attrs[0].doc, "");
  EXPECT_EQ(items[2].kind, ItemKind::Macro);
  EXPECT_TRUE(items[2].node.is(kinds().macro_invocation));

  // Inner attributes are asked of the enclosing node, here the root, and cover both the `//!` form
  // and the `#![...]` form.
  std::vector<Attribute> inner = inner_attributes(f.root());
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].doc, " Module docs.");
  EXPECT_TRUE(inner[1].inner);
}

TEST(SyntaxItems, ClassifiesItemKinds) {
  SourceFile f = parse_ok(
      "const A: u8 = 1; enum E {} extern crate alloc; extern \"C\" {} fn f() {} impl X {}\n"
      "macro_rules! m { () => {} } mod n; static S: u8 = 0; struct T; trait Tr {} type Y = u8;\n"
      "union U { a: u8 } use a::b; fn sig(); type Z;\n");
  std::vector<ItemKind> got;
  for (const Item& i : f.items()) got.push_back(i.kind);
  using K = ItemKind;
  // The last two are `fn sig();` and `type Z;`. They parse, but lack the body or the aliased type
  // a full item has, so they are classed as verbatim and not as `Fn` or `Type`.
  EXPECT_EQ(got, (std::vector<K>{K::Const, K::Enum, K::ExternCrate, K::ForeignMod, K::Fn, K::Impl, K::Macro, K::Mod,
                                 K::Static, K::Struct, K::Trait, K::Type, K::Union, K::Use, K::Verbatim, K::Verbatim}));
}

TEST(SyntaxItems, MacroItems) {
  SourceFile f = parse_ok(
      "#[macro_export] macro_rules! mk { () => {} }\n::tonic::include_proto!(\"hello\");\n"
      "define_narrow_int_column!(Int8Column, i8);\n");
  std::vector<Item> items = f.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(macro_path_text(items[0]), "macro_rules");
  EXPECT_EQ(macro_rules_name(items[0]), "mk");
  // A `macro_rules!` definition has rules but no call arguments, so the node is null.
  EXPECT_TRUE(macro_arguments(items[0]).null());
  // The leading `::` is dropped from the path text.
  EXPECT_EQ(macro_path_text(items[1]), "tonic::include_proto");
  EXPECT_EQ(macro_rules_name(items[1]), std::nullopt);
  // The argument node includes its delimiters.
  EXPECT_EQ(macro_arguments(items[2]).text(), "(Int8Column, i8)");
}

TEST(SyntaxElements, FieldsCarryVisibilityAndAttributes) {
  // Covers the four places where attributes sit on a part of an item: named fields, tuple fields,
  // enum variants, and the generic and value parameters of a function.
  SourceFile f = parse_ok(
      "struct N { /// doc a\n pub a: u8, #[serde(skip)] pub(crate) b: u8, c: u8 }\n"
      "struct T(#[a] pub u8, /// d\n String);\n"
      "enum E { /// first\n A, #[default] B(u8) }\n"
      "fn g<#[cfg(x)] T, 'a>(#[attr] x: u8, y: u16) {}\n");
  std::vector<Item> items = f.items();
  std::vector<Element> named = fields_of(items[0].node.field("body"));
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0].visibility.text(), "pub");
  EXPECT_EQ(named[0].attrs.at(0).doc, " doc a");
  EXPECT_EQ(named[1].visibility.text(), "pub(crate)");
  EXPECT_EQ(named[1].attrs.size(), 1u);
  // No visibility in the source gives a null node, not an empty text to compare with.
  EXPECT_TRUE(named[2].visibility.null());
  EXPECT_TRUE(named[2].attrs.empty());

  std::vector<Element> tuple = fields_of(items[1].node.field("body"));
  ASSERT_EQ(tuple.size(), 2u);
  // A tuple field has no name, so its node is the type alone; visibility and attributes are
  // carried beside it.
  EXPECT_EQ(tuple[0].node.text(), "u8");
  EXPECT_EQ(tuple[0].visibility.text(), "pub");
  EXPECT_EQ(tuple[0].attrs.size(), 1u);
  EXPECT_EQ(tuple[1].node.text(), "String");
  EXPECT_EQ(tuple[1].attrs.at(0).doc, " d");
  // Starting from the bare type node, the lookup still finds the doc comment written before it.
  EXPECT_EQ(attributes_of(tuple[1].node).size(), 1u);

  std::vector<Element> variants = variants_of(items[2].node.field("body"));
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0].attrs.at(0).doc, " first");
  EXPECT_EQ(variants[1].attrs.at(0).meta.text(), "default");

  std::vector<Element> generics = generic_params_of(items[3].node.field("type_parameters"));
  // The lifetime `'a` counts as a parameter along with the type `T`.
  ASSERT_EQ(generics.size(), 2u);
  EXPECT_EQ(generics[0].attrs.size(), 1u);
  EXPECT_TRUE(generics[1].attrs.empty());
  std::vector<Element> params = parameters_of(items[3].node.field("parameters"));
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].attrs.size(), 1u);
  EXPECT_TRUE(params[1].attrs.empty());
}

TEST(SyntaxStrings, DecodesRustStringLiterals) {
  // An empty `value` means the literal is refused: byte and C strings, characters, unknown
  // escapes, `\x` above 7F, surrogates, more than six hex digits and a missing end quote. The
  // second row gives its length, 9, because the text holds a NUL that would otherwise cut it
  // short. A backslash at a line end swallows the break and the indentation after it, and a CRLF
  // inside the literal decodes to a single line feed.
  struct Case {
    std::string_view lit;
    std::optional<std::string> value;
  } cases[] = {
      {R"("ABC-1")", "ABC-1"},
      {R"("a\nb\r\t\\\0\'\"")", std::string("a\nb\r\t\\\0'\"", 9)},
      {R"("\x41\u{e9}\u{1F_600}")", "A\xC3\xA9\xF0\x9F\x98\x80"},
      {"\"one \\\n    two\"", "one two"},
      {"\"line\r\nbreak\"", "line\nbreak"},
      {R"(r"a\b")", "a\\b"},
      {R"(r#"say "hi""#)", "say \"hi\""},
      {R"("suffixed"x)", "suffixed"},
      {R"(b"bytes")", std::nullopt},
      {R"(c"cstr")", std::nullopt},
      {R"(br"raw bytes")", std::nullopt},
      {R"("\q")", std::nullopt},
      {R"("\x80")", std::nullopt},
      {R"("\u{D800}")", std::nullopt},
      {R"("\u{1234567}")", std::nullopt},
      {R"("unterminated)", std::nullopt},
      {"'c'", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_string_literal(c.lit), c.value) << c.lit;
}

}  // namespace
}  // namespace vellix::analyze::syntax

namespace vellix::analyze::syntax {
namespace {

// Reads in binary mode so line endings arrive unchanged. A file that cannot be opened gives an
// empty string and no error.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(VELLIX_FIXTURES_DIR) + "/rust_syntax/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SyntaxCorpus, ModernRustParsesWithoutError) {
  std::string text = read_fixture("modern.rs");
  // Empty text parses successfully, so without this check a missing fixture would show up only as
  // a wrong function count.
  ASSERT_FALSE(text.empty());
  std::optional<SourceFile> f = parse(text);
  ASSERT_TRUE(f.has_value());
  size_t functions = 0;
  // Adds one for every item that is a function. The expected total is tied to the fixture, so
  // adding or removing such a function there means changing it here.
  for (const Item& i : f->items()) functions += i.kind == ItemKind::Fn;
  EXPECT_EQ(functions, 7u);
}

}  // namespace
}  // namespace vellix::analyze::syntax
