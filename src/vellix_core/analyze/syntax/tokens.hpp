// Tokens of a syntax node, and the token-text printer used for signatures.
//
// The printer follows the Rust token model, not tree-sitter's leaves:
// - Outside macro arguments, each tree-sitter leaf is one token and prints as written; a multi-
//   character operator leaf (`::`, `->`, `=>`, `..`, `...`, `>=`, ...) prints joined, because the
//   grammar only forms such a leaf where Rust has that operator (in types `>>` arrives as two `>`).
// - Inside a token tree (macro and attribute arguments) tree-sitter merges punctuation freely
//   (`>>=` is one leaf). There every punctuation character is its own token, joined to the next one
//   exactly when the next source byte is punctuation too; `_` is an identifier; the apostrophe of a
//   lifetime is joined to its name.
// - Doc comments inside the printed node stand for the attribute they mean: `# [doc = "..."]`
//   (`# ! [doc = "..."]` for inner ones); other comments are dropped.
// Tokens are separated by one space except after a joined punctuation character; groups print as
// "(" + tokens + ")", "[" + tokens + "]" and "{ " + tokens + " }" ("{ }" when empty).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/syntax/tree.hpp"

namespace vellix::analyze::syntax {

struct Token {
  enum class Kind { Ident, Punct, Literal, Group };
  Kind kind = Kind::Ident;
  std::string text;          // identifier or literal as written; one character for punctuation
  bool joint = false;        // punctuation joined to the next token
  char delimiter = 0;        // groups: '(', '[' or '{'
  Node node;                 // the literal's node when it came from the tree (null for doc comments)
  std::vector<Token> inner;  // groups: the tokens between the delimiters
};
using TokenStream = std::vector<Token>;

// The tokens of `node` (a token tree gives one group token holding its contents).
TokenStream token_stream(const Node& node);
// The tokens between the delimiters of a token tree.
TokenStream token_tree_contents(const Node& token_tree);
std::string print_tokens(const TokenStream& tokens);
// Token text of a node.
std::string token_text(const Node& node);
// Token text of the children of `parent` from `first` up to, not including, `stop` (a null `stop`
// runs to the end).
std::string token_text_range(const Node& parent, const Node& first, const Node& stop);

}  // namespace vellix::analyze::syntax
