#include "vellix_core/analyze/adapters/tree_sitter_symbols.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/tree_sitter_languages.hpp"
#include "vellix_core/analyze/adapters/symbol_brief.hpp"

namespace vellix::analyze::adapters {
namespace {

using testing::briefs;
using G = TreeSitterGrammar;

struct WalkCase {
  const char* label;
  G grammar;
  std::string path;
  std::string source;
  std::vector<std::string> expected;  // empty: no result
};

class TreeSitterWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TreeSitterWalk, Symbols) {
  const auto& c = GetParam();
  auto got = extract_tree_sitter_symbols(c.grammar, c.source, c.path);
  if (c.expected.empty()) {
    EXPECT_FALSE(got.has_value());
  } else {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(briefs(*got), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeSitterWalk,
    ::testing::Values(
        WalkCase{
            "py_syntax_error", G::Python, "a.py", "def ok():\n    pass\n\ndef broken(:\n    pass\n", {"1 ok Function"}},
        WalkCase{
            "py_class_methods_nested",
            G::Python,
            "m.py",
            "class A:\n    def f(self):\n        def inner():\n            pass\n\n    def g(self):\n        pass\n"
            "    class B:\n        def h(self):\n            pass\n",
            {"1 A Struct", "2 A.f Function", "3 A.inner Function", "6 A.g Function", "8 B Struct", "9 B.h Function"}},
        WalkCase{"py_decorated_def_line",
                 G::Python,
                 "m.py",
                 "@decorator\n@other(1)\ndef run():\n    pass\n",
                 {"3 run Function"}},
        WalkCase{
            "py_test_file_name", G::Python, "tests/test_api.py", "def setup():\n    pass\n", {"1 setup TestFunction"}},
        WalkCase{"py_tests_dir_at_root_is_not_nested",
                 G::Python,
                 "tests/fixtures.py",
                 "def setup():\n    pass\n",
                 {"1 setup Function"}},
        WalkCase{"py_nested_tests_dir",
                 G::Python,
                 "pkg/tests/fixtures.py",
                 "def setup():\n    pass\n",
                 {"1 setup TestFunction"}},
        WalkCase{"py_only_statements", G::Python, "m.py", "x = 1\nprint(x)\n", {}},
        WalkCase{"go_receiver_and_tests",
                 G::Go,
                 "server_test.go",
                 "package s\n\nfunc (s *Server) Start() {}\nfunc TestStart(t *T) {}\nfunc BenchmarkStart(b *B) {}\n"
                 "func FuzzStart(f *F) {}\nfunc Testing() {}\nfunc setup() {}\n",
                 {"3 Server.Start Function", "4 TestStart TestFunction", "5 BenchmarkStart TestFunction",
                  "6 FuzzStart TestFunction", "7 Testing TestFunction", "8 setup Function"}},
        WalkCase{"go_tests_outside_test_file",
                 G::Go,
                 "server.go",
                 "package s\nfunc TestStart() {}\nfunc BenchmarkStart() {}\n",
                 {"2 TestStart Function", "3 BenchmarkStart Function"}},
        WalkCase{"go_generic_receiver",
                 G::Go,
                 "s.go",
                 "package s\nfunc (s Stack[T]) Push(v T) {}\n",
                 {"2 Stack[T].Push Function"}},
        WalkCase{"go_struct_with_empty_interface_field",
                 G::Go,
                 "s.go",
                 "package s\ntype Box struct {\n\tv interface{}\n}\ntype Plain struct{ n int }\n",
                 {"2 Box Trait", "5 Plain Struct"}},
        WalkCase{"java_class_methods_tests",
                 G::Java,
                 "src/Shop.java",
                 "class Shop {\n  Shop() {}\n\n  void buy() {}\n  @Test void checks() {}\n  void testPay() {}\n"
                 "  enum Kind { A }\n  interface Sink {}\n}\n",
                 {"1 Shop Struct", "2 Shop.Shop Function", "4 Shop.buy Function", "5 Shop.checks TestFunction",
                  "6 Shop.testPay TestFunction", "7 Kind Enum", "8 Sink Trait"}},
        WalkCase{"java_test_dir",
                 G::Java,
                 "src/test/A.java",
                 "class A { void run() {} }\n",
                 {"1 A Struct", "1 A.run TestFunction"}},
        WalkCase{"c_named_return_type",
                 G::C,
                 "m.c",
                 "MyType make(void) { return 0; }\nint make2(void) { return 1; }\n",
                 {"1 MyType Function", "2 make2 Function"}},
        WalkCase{"c_struct_mentions",
                 G::C,
                 "m.c",
                 "struct point { int x; };\nstruct point p;\nstruct point q;\nstruct a x; struct a y;\n"
                 "enum color { RED };\n",
                 {"1 point Struct", "2 point Struct", "3 point Struct", "4 a Struct", "5 color Enum"}},
        WalkCase{"cpp_method_in_class_has_no_parent",
                 G::Cpp,
                 "m.cpp",
                 "class Shop {\n public:\n  int buy() { return 1; }\n};\n",
                 {"1 Shop Struct", "3 buy Function"}},
        WalkCase{
            "ts_bindings_and_types",
            G::TypeScript,
            "src/app.ts",
            "export const handler = async () => {};\nexport const limit = 10;\nconst functionCount = 3;\n"
            "interface Props { a: number }\ntype Id = string;\n",
            {"1 handler Function", "2 limit Constant", "3 functionCount Function", "4 Props Trait", "5 Id TypeAlias"}},
        WalkCase{"ts_class_method_function_test",
                 G::Tsx,
                 "src/view.tsx",
                 "class View {\n  render() { return 1; }\n}\nfunction loginTest() {}\nfunction* gen() {}\n",
                 {"1 View Struct", "2 View.render Function", "4 loginTest TestFunction", "5 gen Function"}},
        WalkCase{"js_test_path",
                 G::JavaScript,
                 "web/tests/a.js",
                 "function check() {}\nlet n = 1;\n",
                 {"1 check TestFunction", "2 n Constant"}},
        WalkCase{"js_syntax_error", G::JavaScript, "a.js", "function (\n", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TreeSitterSymbols, DescriptionsSignaturesAndEndLines) {
  auto got = extract_tree_sitter_symbols(G::Python, "class A:\n    def f(self) -> int:\n        return 1\n", "m.py");
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].description, "Python class (tree-sitter)");
  EXPECT_EQ((*got)[0].signature, "class A");
  EXPECT_EQ((*got)[0].end_line, 3u);
  EXPECT_EQ((*got)[1].description, "Python function (tree-sitter)");
  EXPECT_EQ((*got)[1].signature, "def f(self) -> int");
  EXPECT_EQ((*got)[1].end_line, 3u);

  auto go = extract_tree_sitter_symbols(G::Go, "package a\r\nfunc Run() {\r\n}\r\n", "a.go");
  ASSERT_TRUE(go.has_value());
  EXPECT_EQ((*go)[0].signature, "func Run()");
}

TEST(TreeSitterSymbols, InterfaceKindsAreTypeScriptOnly) {
  EXPECT_FALSE(extract_tree_sitter_symbols(G::JavaScript, "x = 1;\n", "a.js").has_value());
  auto ts = extract_tree_sitter_symbols(G::TypeScript, "interface P { a: number }\n", "a.ts");
  ASSERT_TRUE(ts.has_value());
  EXPECT_EQ(briefs(*ts), (std::vector<std::string>{"1 P Trait"}));
}

TEST(TreeSitterSymbols, TidySignature) {
  EXPECT_EQ(tidy_signature("  def f(x):  "), "def f(x)");
  EXPECT_EQ(tidy_signature("class A {{"), "class A");
  EXPECT_EQ(tidy_signature("case x: {"), "case x:");  // ":" goes only when it ends the line
  EXPECT_EQ(tidy_signature("{"), "");
}

TEST(TreeSitterSymbols, DeepNestingDoesNotExhaustTheStack) {
  std::string source = "x = " + std::string(20000, '[') + std::string(20000, ']') + "\ndef f():\n    pass\n";
  auto got = extract_tree_sitter_symbols(G::Python, source, "deep.py");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(briefs(*got), (std::vector<std::string>{"2 f Function"}));
}

}  // namespace
}  // namespace vellix::analyze::adapters

namespace vellix::analyze::adapters {
namespace {

// System headers carry attribute macros the C grammar refuses (`__THROW`, `__nonnull`): the clean
// top-level definitions still come from the tree, and comment prose is never taken for a function.
TEST(TreeSitterSymbols, CleanTopLevelDefinitionsPastErrors) {
  const std::string header =
      "/* This version of the library supports only one compression method (deflation). */\n"
      "struct point { int x; };\n"
      "extern int deflate (z_streamp strm, int flush) __THROW __nonnull ((1));\n"
      "int add(int a, int b) { return a + b; }\n"
      "extern char *strcpy (char *__restrict __dest, const char *__restrict __src) __THROW;\n"
      "static inline int twice(int v) { return 2 * v; }\n";
  auto got = extract_tree_sitter_symbols(G::C, header, "zlib.h");
  ASSERT_TRUE(got.has_value());
  for (const auto& s : *got) {
    EXPECT_NE(s.name, "method");
    EXPECT_NE(s.name, "asm");
    EXPECT_NE(s.description.find("(tree-sitter)"), std::string::npos) << s.name;
  }
  std::vector<std::string> names;
  for (const auto& s : *got) names.push_back(s.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "add"), names.end()) << ::testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "twice"), names.end()) << ::testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "point"), names.end()) << ::testing::PrintToString(names);
  // With no clean definition at all the adapter's scanner takes the file.
  EXPECT_FALSE(extract_tree_sitter_symbols(G::C, "int f( {\n", "x.c").has_value());
}

// Only definitions are symbols: a prototype (a declaration with a function declarator) gives none,
// while a struct named in a declaration still does.
TEST(TreeSitterSymbols, HeaderPrototypesAreNotFunctions) {
  const std::string header =
      "int add(int a, int b);\n"
      "extern void reset(void);\n"
      "struct point *make_point(int x, int y);\n"
      "typedef int (*callback)(int);\n";
  auto got = extract_tree_sitter_symbols(G::C, header, "api.h");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(briefs(*got), (std::vector<std::string>{"3 point Struct"}));
  EXPECT_FALSE(extract_tree_sitter_symbols(G::C, "int add(int a, int b);\nvoid reset(void);\n", "api.h").has_value());
}

// Over the parse limits (size, or one very long line) a file never reaches tree-sitter.
TEST(TreeSitterSymbols, OverBudgetFilesTakeTheScannerPath) {
  std::string long_line =
      "def f():\n    return [" + std::string(tree_sitter_languages::kMaxParsedLineBytes, '1') + "]\n";
  EXPECT_FALSE(extract_tree_sitter_symbols(G::Python, long_line, "long.py").has_value());
  std::string many_lines;
  while (many_lines.size() <= tree_sitter_languages::kMaxParsedBytes) many_lines += "def f():\n    pass\n";
  EXPECT_FALSE(extract_tree_sitter_symbols(G::Python, many_lines, "big.py").has_value());
  EXPECT_TRUE(extract_tree_sitter_symbols(G::Python, "def f():\n    pass\n", "small.py").has_value());
  EXPECT_TRUE(tree_sitter_languages::lines_within("ab\ncd", 2));
  EXPECT_FALSE(tree_sitter_languages::lines_within("ab\ncde", 2));
  EXPECT_TRUE(tree_sitter_languages::lines_within("", 0));
}

}  // namespace
}  // namespace vellix::analyze::adapters
