/*
 * Checks the helpers that read attributes, doc comments and signatures out of parsed Rust code.
 * Most tests parse a small snippet with parse_ok, take the attributes or syntax node of an item
 * from it and hand that to the helper under test. Several helpers answer with an optional, and the
 * tables pair accepted shapes with near misses that must yield nothing. The last test needs no
 * parsing, as it works on plain strings.
 */
#include "vellix_core/analyze/syntax/attributes.hpp"

#include <gtest/gtest.h>

#include "vellix_core/analyze/syntax/syntax_test_util.hpp"

namespace vellix::analyze::syntax {
namespace {

using testing::find_first;
using testing::parse_ok;

// The attributes of the one item in `text`.
std::vector<Attribute> item_attrs(const SourceFile& f) { return f.items().at(0).attrs; }

// Names are compared by the last path segment, in full and with case, so rkyv::Archive matches but
// ArchiveExt does not. Reading stops at the first thing that is not a plain path and keeps what
// came before: Archive ahead of a stray literal is found, Archive behind one is not. Any of the
// three bracket kinds may hold the list.
TEST(SyntaxAttributes, DeriveListNamesReadsPathsUntilTheFirstMisfit) {
  struct Case {
    const char* attr;
    bool archive;
  } cases[] = {
      {"#[derive(Debug, Archive)]", true},
      {"#[derive(rkyv::Archive)]", true},
      {"#[derive(::rkyv::Archive)]", true},
      {"#[derive(Debug, Archive,)]", true},
      {"#[derive[Archive]]", true},
      {"#[derive{Archive}]", true},
      {"#[derive(ArchiveExt)]", false},
      {"#[derive(archive)]", false},
      {"#[derive]", false},
      {"#[derive = \"Archive\"]", false},
      {"#[derive(Debug \"x\" Archive)]", false},
      {"#[derive(Archive, Debug \"x\")]", true},
      {"#[derive(a::<T>, Archive)]", false},
      {"#[derive()]", false},
  };
  for (const Case& c : cases) {
    SourceFile f = parse_ok(std::string(c.attr) + "\nstruct S;");
    EXPECT_EQ(derive_list_names(item_attrs(f).at(0), "Archive"), c.archive) << c.attr;
  }
}

// The last segment of the first path is the result, so path::MyDerive gives MyDerive. A keyword
// such as fn is accepted as a name, but a string literal is not.
TEST(SyntaxAttributes, FirstNestedMetaName) {
  struct Case {
    const char* attr;
    std::optional<std::string> name;
  } cases[] = {
      {"#[proc_macro_derive(MyDerive, attributes(my_attr))]", "MyDerive"},
      {"#[proc_macro_derive(path::MyDerive)]", "MyDerive"},
      {"#[proc_macro_derive(fn)]", "fn"},
      {"#[proc_macro_derive()]", std::nullopt},
      {"#[proc_macro_derive(\"MyDerive\")]", std::nullopt},
      {"#[proc_macro_derive]", std::nullopt},
  };
  for (const Case& c : cases) {
    SourceFile f = parse_ok(std::string(c.attr) + "\nfn f() {}");
    EXPECT_EQ(first_nested_meta_name(item_attrs(f).at(0)), c.name) << c.attr;
  }
}

TEST(SyntaxAttributes, SingleStringArgument) {
  struct Case {
    const char* attr;
    std::optional<std::string> value;
  } cases[] = {
      {"#[spec(\"ABC-1\")]", "ABC-1"},   {"#[spec(r\"a\\b\")]", "a\\b"},
      {"#[spec(\"a\\u{41}\")]", "aA"},   {"#[spec(\"a\", \"b\")]", std::nullopt},
      {"#[spec(\"a\",)]", std::nullopt}, {"#[spec(abc)]", std::nullopt},
      {"#[spec()]", std::nullopt},       {"#[spec(b\"x\")]", std::nullopt},
      {"#[spec]", std::nullopt},         {"#[spec = \"x\"]", std::nullopt},
  };
  for (const Case& c : cases) {
    SourceFile f = parse_ok(std::string(c.attr) + "\nfn f() {}");
    EXPECT_EQ(single_string_argument(item_attrs(f).at(0)), c.value) << c.attr;
  }
  // A macro's tokens: exactly one literal and nothing else.
  SourceFile f = parse_ok("tonic::include_proto!(\"helloworld\");\nm!(concat!(\"a\", \"b\"));");
  std::vector<Item> items = f.items();
  // The outermost token tree holds the macro's arguments. For the second macro that is a nested
  // concat! call, and strings deeper inside it must not be picked up.
  Node args0 = items[0].node.child_of_kind(kinds().token_tree);
  Node args1 = items[1].node.child_of_kind(kinds().token_tree);
  EXPECT_EQ(single_string_argument(token_tree_contents(args0)), "helloworld");
  EXPECT_EQ(single_string_argument(token_tree_contents(args1)), std::nullopt);
}

TEST(SyntaxAttributes, StmtFieldAnnotations) {
  SourceFile f = parse_ok(
      "struct SelectStmt {\n"
      "    /// @ast-unused(kept for wire format)\n"
      "    pub kind: u8,\n"
      "    /// @ast-unused()\n"
      "    pub empty: u8,\n"
      "    /// x @ast-unused(  spaced  ) y\n"
      "    pub spaced: u8,\n"
      "    /// @ast-unused(a(b))\n"
      "    pub nested: u8,\n"
      "    /// @ast-unused(first)\n"
      "    /// @ast-unused(second)\n"
      "    pub two: u8,\n"
      "    /// @ast-unused\n"
      "    #[doc = \"@ast-unused(from attr)\"]\n"
      "    pub attr: u8,\n"
      "    /// @ast-unused(hidden)\n"
      "    pub(crate) a: u8,\n"
      "    /// @ast-unused(hidden)\n"
      "    b: u8,\n"
      "    pub plain: u8,\n"
      "}\n");
  std::vector<StmtField> got = stmt_field_annotations(fields_of(f.items().at(0).node.field("body")));
  // Only fields that are plainly pub are listed, so the pub(crate) and private ones are missing
  // despite their notes. An empty string means a note with empty parentheses, and no value means
  // no note at all. The text stops at the first closing parenthesis, which turns a(b)) into "a(b",
  // and the first complete note wins. A bare tag without parentheses does not count, so the search
  // goes on to the doc attribute.
  std::vector<StmtField> want = {{"kind", "kept for wire format"},
                                 {"empty", ""},
                                 {"spaced", "spaced"},
                                 {"nested", "a(b"},
                                 {"two", "first"},
                                 {"attr", "from attr"},
                                 {"plain", std::nullopt}};
  EXPECT_EQ(got, want);
}

TEST(SyntaxAttributes, DocAndSpecIds) {
  // Ids come from both "spec:" doc lines and spec attributes, whatever path leads to the
  // attribute. CACHE-LOAD-1 is given twice and kept once, and the blank or missing values add no
  // id.
  SourceFile f = parse_ok(
      "/// Loads the cache.\n"
      "/// spec: CACHE-LOAD-1\n"
      "/// More text.\n"
      "/// spec:   \n"
      "#[spec(\"CACHE-LOAD-2\")]\n"
      "#[qdb_meta_macros::spec(\"CACHE-LOAD-1\")]\n"
      "#[spec(\"\")]\n"
      "#[spec]\n"
      "fn load() {}\n");
  auto [doc, ids] = doc_and_spec_ids(item_attrs(f));
  EXPECT_EQ(doc, "Loads the cache.");
  EXPECT_EQ(ids, (std::vector<std::string>{"CACHE-LOAD-1", "CACHE-LOAD-2"}));

  // Blank doc lines are passed over, so the summary is the first line with text, trimmed, even
  // when it comes from a doc attribute.
  SourceFile g = parse_ok("///\n///   \n#[doc = \"  From attr  \"]\n/// later\nfn f() {}\n");
  EXPECT_EQ(doc_and_spec_ids(item_attrs(g)).first, "From attr");
}

// The attribute must be test itself or a longer path ending in it, with or without arguments. A
// leading :: is allowed on the longer path but not on test alone, and the word inside cfg(test) or
// a doc comment does not count.
TEST(SyntaxAttributes, HasTestAttribute) {
  struct Case {
    const char* attr;
    bool test;
  } cases[] = {
      {"#[test]", true},          {"#[tokio::test]", true},  {"#[tokio::test(flavor = \"multi_thread\")]", true},
      {"#[::tokio::test]", true}, {"#[::test]", false},      {"#[cfg(test)]", false},
      {"#[rstest]", false},       {"#[tokio::main]", false}, {"/// test", false},
  };
  for (const Case& c : cases) {
    SourceFile f = parse_ok(std::string(c.attr) + "\nfn f() {}");
    EXPECT_EQ(has_test_attribute(item_attrs(f)), c.test) << c.attr;
  }
}

// Tokens are joined by single spaces, with none just inside brackets. The text starts after
// attributes, doc comments and visibility and ends before the body, but keeps qualifiers such as
// async and the where clause. Whitespace inside a literal is collapsed too, so a string broken
// over two lines comes out as "a b".
TEST(SyntaxAttributes, SignatureText) {
  struct Case {
    const char* item;
    const char* signature;
  } cases[] = {
      {"fn load(&self, path: &Path) -> Result<Vec<u8>, Error> {}",
       "fn load (& self , path : & Path) -> Result < Vec < u8 > , Error >"},
      {"pub async fn run<'a, T: Clone>(x: &'a T) -> T where T: Send {}",
       "async fn run < 'a , T : Clone > (x : & 'a T) -> T where T : Send"},
      {"fn root(&self) -> std::path::PathBuf {}", "fn root (& self) -> std :: path :: PathBuf"},
      {"#[inline]\n/// doc\npub(crate) const unsafe extern \"C\" fn f(\n    a: u8,\n) {}",
       "const unsafe extern \"C\" fn f (a : u8 ,)"},
      {"fn s(x: &str) -> &'static str { \"a\nb\" }", "fn s (x : & str) -> & 'static str"},
      {"fn d(x: [u8; \"a\n  b\".len()]) {}", "fn d (x : [u8 ; \"a b\" . len ()])"},
      {"fn never() -> ! { loop {} }", "fn never () -> !"},
  };
  for (const Case& c : cases) {
    SourceFile f = parse_ok(c.item);
    EXPECT_EQ(signature_text(f.items().at(0).node), c.signature) << c.item;
  }
  // A trait method without a body is a different node kind and sits below the top-level item, so
  // it is searched for in the tree. Both default and the closing semicolon are left out of its
  // text.
  SourceFile t = parse_ok("trait T { default fn x(&self) -> u8; }");
  Node sig = find_first(t.root(), kinds().function_signature_item);
  EXPECT_EQ(signature_text(sig), "fn x (& self) -> u8");
}

TEST(SyntaxAttributes, PathIfSegmentIn) {
  // A path is returned whole when one of its segments appears in the name as a complete word
  // between underscores: parser matches here, but app does not match application. A segment called
  // tests is ignored, which is why tests_only finds nothing.
  EXPECT_EQ(path_if_segment_in("parser_handles_empty_input", "app::parser::tests"), "app::parser::tests");
  EXPECT_EQ(path_if_segment_in("parser_handles_empty_input", "app::io::tests"), std::nullopt);
  EXPECT_EQ(path_if_segment_in("tests_only", "app::x::tests"), std::nullopt);
  EXPECT_EQ(path_if_segment_in("application", "app"), std::nullopt);
  EXPECT_EQ(path_if_segment_in("uses_app_name", "app::io"), "app::io");
}

}  // namespace
}  // namespace vellix::analyze::syntax
