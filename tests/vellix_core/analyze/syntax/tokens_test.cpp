/*
 * Checks how parsed Rust nodes are turned into token text and token streams. The tests parse a
 * small snippet, pick a node out of the tree, and compare its printed form or the tokens inside a
 * token tree with a fixed expectation. Printed text separates tokens by a space, but leaves none
 * where one punctuation token is joined to the next. Outside and inside macro arguments the same
 * characters can split differently, so several tests set the two side by side.
 */
#include "vellix_core/analyze/syntax/tokens.hpp"

#include <gtest/gtest.h>

#include "vellix_core/analyze/syntax/syntax_test_util.hpp"

namespace vellix::analyze::syntax {
namespace {

using testing::find_first;
using testing::parse_ok;

// Token text of the type of `type X = <type>;`.
std::string type_text(std::string_view type) {
  // The parser takes whole files, so the type is wrapped in an alias item and its `type` field
  // hands back just the node under test.
  SourceFile f = parse_ok("type X = " + std::string(type) + ";");
  return token_text(f.items().at(0).node.field("type"));
}

TEST(SyntaxTokens, PrintsTypesWithTheTokenSpacing) {
  // Grouping follows the syntax and not the characters: `&&mut T` is two references and prints `&
  // & mut T`, while `&&c` among macro arguments stays `&&`. Braces get inner spaces; parentheses
  // and square brackets do not.
  struct Case {
    const char* type;
    const char* text;
  } cases[] = {
      {"Vec<Option<&'static str>>", "Vec < Option < & 'static str > >"},
      {"[u8; 4]", "[u8 ; 4]"},
      {"&'static str", "& 'static str"},
      {"Result<T, Error>", "Result < T , Error >"},
      {"std::path::PathBuf", "std :: path :: PathBuf"},
      {"::std::vec::Vec<u8>", ":: std :: vec :: Vec < u8 >"},
      {"&&mut T", "& & mut T"},
      {"()", "()"},
      {"(A, B)", "(A , B)"},
      {"dyn Fn(u8) -> u32 + Send", "dyn Fn (u8) -> u32 + Send"},
      {"<T as Tr<X>>::Out", "< T as Tr < X > > :: Out"},
      {"*const u8", "* const u8"},
      {"Foo<{ N + 1 }>", "Foo < { N + 1 } >"},
      {"Foo<{}>", "Foo < { } >"},
      {"impl Iterator<Item = u8> + use<'a, T>", "impl Iterator < Item = u8 > + use < 'a , T >"},
      {"m!(a >>= b, x::y, 'a, &&c, $x)", "m ! (a >>= b , x :: y , 'a , && c , $ x)"},
      {"m!{ x: ::y }", "m ! { x : :: y }"},
      {"m![_a, _]", "m ! [_a , _]"},
  };
  for (const Case& c : cases) EXPECT_EQ(type_text(c.type), c.text) << c.type;
}

TEST(SyntaxTokens, MacroArgumentsFollowTheTokenModel) {
  // The doc comment must come out as the attribute it stands for, with its quotes escaped, and the
  // plain comment must vanish.
  SourceFile f = parse_ok("define_block! {\n    /// Doc \"quoted\"\n    // plain comment\n    pub struct X<'a>;\n}\n");
  Node args = f.items().at(0).node.child_of_kind(kinds().token_tree);
  // `<` is joined to the apostrophe and `>` to the `;` that follow them directly.
  EXPECT_EQ(token_text(args), "{ # [doc = \" Doc \\\"quoted\\\"\"] pub struct X <'a >; }");

  // The contents leave out the outer braces, so index 0 is the `#` and index 1 the bracketed
  // group.
  TokenStream inner = token_tree_contents(args);
  ASSERT_GE(inner.size(), 3u);
  EXPECT_EQ(inner[0].kind, Token::Kind::Punct);
  EXPECT_EQ(inner[0].text, "#");
  EXPECT_EQ(inner[1].kind, Token::Kind::Group);
  EXPECT_EQ(inner[1].delimiter, '[');
  ASSERT_EQ(inner[1].inner.size(), 3u);
  EXPECT_EQ(inner[1].inner[0].text, "doc");
  EXPECT_EQ(inner[1].inner[2].kind, Token::Kind::Literal);
  EXPECT_EQ(print_tokens(inner), "# [doc = \" Doc \\\"quoted\\\"\"] pub struct X <'a >;");
}

// A node handed over alone prints as it would inside its surroundings: a metavariable in a macro
// body (a token tree) is two tokens, the one in the matcher (a pattern, not a token tree) one.
TEST(SyntaxTokens, ALoneNodeKnowsTheTokenTreeAroundIt) {
  SourceFile f = parse_ok("macro_rules! m {\n    ($x:expr) => { $x + 1 };\n}\npub fn f() {}\n");
  std::vector<std::string> got;
  std::vector<Node> stack{f.root()};
  // Children are pushed in reverse so that they are popped in source order. The expected list
  // relies on this: matcher first, body second.
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (n.is(kinds().metavariable)) got.push_back(token_text(n));
    std::vector<Node> children = n.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"$x", "$ x"}));
}

TEST(SyntaxTokens, SplitsMergedPunctuationInsideTokenTrees) {
  // `>>=` becomes three tokens, the first two joint because the next character follows at once.
  // The `+` touches only a comment, so it is not joint.
  SourceFile f = parse_ok("m!(a >>= b::c +// comment\n d);");
  TokenStream t = token_tree_contents(find_first(f.root(), kinds().token_tree));
  std::vector<std::pair<std::string, bool>> got;
  for (const Token& tok : t) got.emplace_back(tok.text, tok.joint);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"a", false},
                                                            {">", true},
                                                            {">", true},
                                                            {"=", false},
                                                            {"b", false},
                                                            {":", true},
                                                            {":", false},
                                                            {"c", false},
                                                            {"+", false},
                                                            {"d", false}}));
}

}  // namespace
}  // namespace vellix::analyze::syntax
