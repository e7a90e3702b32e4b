// Trees parsed with tree-sitter's allocations in the thread's store are the trees the heap gives,
// on any number of threads, and the store hands its memory back as it promises.
#include "base/tree_sitter_store.hpp"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/tree_sitter_languages.hpp"

namespace {

using vellix::tree_sitter_store::Scope;

struct Source {
  const char* label;
  const char* language;
  std::string text;
};

std::string many_python_functions(int n) {
  std::string s = "import os\n\n";
  for (int i = 0; i < n; ++i) {
    s += "class C" + std::to_string(i) + ":\n    def f(self, x=" + std::to_string(i) +
         "):\n        return [y * 2 for y in range(x) if y % 3]  # note\n\n";
  }
  return s;
}

std::vector<Source> sources() {
  return {
      {"python", "python", "def f(x):\n    return x\n\nclass C:\n    def g(self):\n        pass\n"},
      {"python_syntax_errors", "python", "def ok():\n    pass\n\ndef broken(:\n    pass\n\nclass (:\n  x = [1, 2\n"},
      {"empty", "python", ""},
      {"python_unclosed_string", "python", "s = '''never closed\nx = 1\n"},
      {"deep_nesting", "python", std::string(3000, '[') + std::string(3000, ']') + "\n"},
      // Its tree is larger than what a store keeps between scopes.
      {"huge_python", "python", many_python_functions(6000)},
      {"c_with_errors", "c", "int main(void) { return 0; }\nint __THROW broken(int;\n"},
      {"javascript", "javascript", "export function f(x) { return x * 2; }\nconst g = () => f(1);\n"},
  };
}

// The whole tree as text, with every node's byte range, so that any difference shows.
std::string describe(TSNode root) {
  std::string out;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  bool more = true;
  while (more) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    out += ts_node_type(node);
    out += ' ' + std::to_string(ts_node_start_byte(node)) + '-' + std::to_string(ts_node_end_byte(node));
    out += ts_node_is_missing(node) ? "!" : "";
    out += '\n';
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

// Parses with a parser of its own; inside a scope the tree is left to the store.
std::string parse(const Source& s, bool in_store) {
  std::optional<Scope> scope;
  if (in_store) scope.emplace();
  TSParser* parser = ts_parser_new();
  EXPECT_TRUE(ts_parser_set_language(parser, vellix::tree_sitter_languages::language(s.language)));
  TSTree* tree = ts_parser_parse_string(parser, nullptr, s.text.data(), static_cast<uint32_t>(s.text.size()));
  std::string out = describe(ts_tree_root_node(tree));
  // The S-expression is a block tree-sitter hands to its caller: in the store it goes with the scope.
  char* sexp = ts_node_string(ts_tree_root_node(tree));
  out += sexp;
  if (!in_store) {
    std::free(sexp);
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  return out;
}

TEST(TreeSitterStore, TreesAreTheHeapsOnOneThread) {
  for (const Source& s : sources()) {
    SCOPED_TRACE(s.label);
    const std::string heap = parse(s, false);
    EXPECT_EQ(parse(s, true), heap);
    // A scope reused after a parse of another size gives the same again.
    EXPECT_EQ(parse(s, true), heap);
  }
}

TEST(TreeSitterStore, TreesAreTheHeapsOnManyThreads) {
  const std::vector<Source> all = sources();
  std::vector<std::string> expected;
  for (const Source& s : all) expected.push_back(parse(s, false));
  constexpr int kThreads = 8;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at another source, and parses outside the store between times, so that
      // parses of all sizes, and heap and store blocks, interleave across threads.
      for (int round = 0; round < 3; ++round) {
        for (std::size_t k = 0; k < all.size(); ++k) {
          const std::size_t i = (k + static_cast<std::size_t>(t)) % all.size();
          std::string tree = parse(all[i], (round + t) % 3 != 0);
          if (round == 2) got[t].push_back(i < expected.size() && tree == expected[i] ? all[i].label : "differs");
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::string> want;
    for (std::size_t k = 0; k < all.size(); ++k) want.push_back(all[(k + t) % all.size()].label);
    EXPECT_EQ(got[t], want) << "thread " << t;
  }
}

TEST(TreeSitterStore, KeepsNoMoreThanItsShareBetweenScopes) {
  const Source huge{"huge", "python", many_python_functions(6000)};
  for (int i = 0; i < 3; ++i) {
    {
      Scope scope;
      TSParser* parser = ts_parser_new();
      ts_parser_set_language(parser, vellix::tree_sitter_languages::language("python"));
      TSTree* tree = ts_parser_parse_string(parser, nullptr, huge.text.data(), static_cast<uint32_t>(huge.text.size()));
      ASSERT_NE(tree, nullptr);
      EXPECT_GT(vellix::tree_sitter_store::reserved_bytes(), vellix::tree_sitter_store::kKeptBytes);
      ts_parser_delete(parser);
    }
    EXPECT_LE(vellix::tree_sitter_store::reserved_bytes(), vellix::tree_sitter_store::kKeptBytes);
  }
}

TEST(TreeSitterStore, HeapBlocksMadeOutsideAScopeMayEndInsideOne) {
  const Source s = sources()[1];
  const std::string heap = parse(s, false);
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, vellix::tree_sitter_languages::language(s.language));
  TSTree* tree = ts_parser_parse_string(parser, nullptr, s.text.data(), static_cast<uint32_t>(s.text.size()));
  TSTree* copy = ts_tree_copy(tree);
  {
    Scope scope;
    // Freed inside the scope, to the heap they came from, beside a parse in the store.
    ts_tree_delete(tree);
    ts_parser_delete(parser);
    EXPECT_EQ(parse(s, true), heap);
  }
  EXPECT_EQ(describe(ts_tree_root_node(copy)), heap.substr(0, describe(ts_tree_root_node(copy)).size()));
  ts_tree_delete(copy);
}

}  // namespace
