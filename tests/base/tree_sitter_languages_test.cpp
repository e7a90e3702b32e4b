// Every compiled grammar loads into a parser and parses a small sample without error.
#include "base/tree_sitter_languages.hpp"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <string>

namespace {

struct Sample {
  const char* language;
  const char* source;
};

const Sample kSamples[] = {
    {"rust", "pub fn add(a: i32, b: i32) -> i32 { a + b }\nstruct S { x: u8 }\n"},
    {"c", "#include <stdio.h>\nint main(void) { return 0; }\n"},
    {"cpp", "namespace n { class A { public: int f() const { return 1; } }; }\n"},
    {"go", "package main\n\nfunc main() {}\n"},
    {"java", "class A { void f() {} }\n"},
    {"javascript", "export function f(x) { return x * 2; }\n"},
    {"python", "def f(x):\n    return x\n\nclass C:\n    pass\n"},
    {"typescript", "interface I { x: number }\nexport const f = (a: string): number => a.length;\n"},
    {"tsx", "export const App = () => <div className=\"a\">hi</div>;\n"},
};

TEST(TreeSitterLanguages, EveryGrammarLoadsAndParses) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.language);
    const TSLanguage* lang = vellix::tree_sitter_languages::language(s.language);
    ASSERT_NE(lang, nullptr);
    // 13 to 15 is the range of ABI versions accepted here; a grammar outside it is reported by its
    // number before the parser gets to refuse it.
    uint32_t abi = ts_language_abi_version(lang);
    EXPECT_GE(abi, 13u);
    EXPECT_LE(abi, 15u);
    TSParser* parser = ts_parser_new();
    // ts_parser_set_language returns false for a grammar whose ABI the library cannot use, and the
    // parse below needs a language to be set.
    ASSERT_TRUE(ts_parser_set_language(parser, lang));
    std::string src = s.source;
    // The length is passed explicitly, and the null old tree asks for a full parse and not an
    // incremental one.
    TSTree* tree = ts_parser_parse_string(parser, nullptr, src.data(), static_cast<uint32_t>(src.size()));
    ASSERT_NE(tree, nullptr);
    // An error anywhere in the tree marks its ancestors too, so asking the root covers the whole
    // sample.
    EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree)));
    ts_tree_delete(tree);
    ts_parser_delete(parser);
  }
}

TEST(TreeSitterLanguages, UnknownNameHasNoGrammar) {
  EXPECT_EQ(vellix::tree_sitter_languages::language("cobol"), nullptr);
}

}  // namespace
