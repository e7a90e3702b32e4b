/*
 * Checks symbol extraction from tree-sitter parse trees for Python, Go, Java, C, C++, JavaScript
 * and TypeScript. The extractor returns a list of symbols, or no value when it has none to offer,
 * which is the sign for a caller to use a line scanner instead; it can also fill in declaration
 * lines from the same tree. One table compares brief forms, and a second, through walk_record,
 * compares every field plus those lines. The other tests cover broken sources, size limits, deep
 * nesting and parsing on many threads.
 */
#include "vellix_core/analyze/adapters/tree_sitter_symbols.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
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
  // The path decides much of what counts as a test. For Python, pkg/tests/fixtures.py makes setup
  // a test but tests/fixtures.py does not, since the directory must be nested; tests/test_api.py
  // counts through its file name. In Go the prefixes Test, Benchmark and Fuzz matter only in a
  // file ending in _test.go, and the prefix alone is enough, so Testing matches too. In Java a
  // test directory marks the methods, and so do `@Test` or a name like testPay elsewhere.
  std::string path;
  std::string source;
  std::vector<std::string> expected;  // empty: no result
};

class TreeSitterWalk : public ::testing::TestWithParam<WalkCase> {};

// A source without symbols must give no value at all; an empty list would fail here, because
// callers tell the two apart by has_value.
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

// The parent is the nearest enclosing class, not the enclosing function: inner, defined within
// A.f, is reported as A.inner. A nested class has no parent of its own. Go takes the parent from
// the receiver, dropping the pointer star but keeping type parameters, as in Stack[T]. C++ methods
// have no parent even inside a class body. A decorated Python function is reported at its def
// line, not at its first decorator. In C each line that mentions a struct gives a symbol, but two
// mentions of the same struct on one line give only one.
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

  // With CRLF line ends the first line is "func Run() {" followed by a carriage return, which has
  // to go before the brace can be seen as the last character.
  auto go = extract_tree_sitter_symbols(G::Go, "package a\r\nfunc Run() {\r\n}\r\n", "a.go");
  ASSERT_TRUE(go.has_value());
  EXPECT_EQ((*go)[0].signature, "func Run()");
}

TEST(TreeSitterSymbols, InterfaceKindsAreTypeScriptOnly) {
  // An assignment without const, let or var is not a binding, so this source has no symbols.
  EXPECT_FALSE(extract_tree_sitter_symbols(G::JavaScript, "x = 1;\n", "a.js").has_value());
  auto ts = extract_tree_sitter_symbols(G::TypeScript, "interface P { a: number }\n", "a.ts");
  ASSERT_TRUE(ts.has_value());
  EXPECT_EQ(briefs(*ts), (std::vector<std::string>{"1 P Trait"}));
}

TEST(TreeSitterSymbols, TidySignature) {
  // The outer blanks have to go first, otherwise the colon would not be the last character and
  // would stay.
  EXPECT_EQ(tidy_signature("  def f(x):  "), "def f(x)");
  EXPECT_EQ(tidy_signature("class A {{"), "class A");
  EXPECT_EQ(tidy_signature("case x: {"), "case x:");  // ":" goes only when it ends the line
  // A line with nothing but a brace is reduced to an empty string.
  EXPECT_EQ(tidy_signature("{"), "");
}

// Every parse runs in its thread's tree-sitter store: files of every size, clean or not, parsed on
// many threads at once and in any order, give what they give alone.
TEST(TreeSitterSymbols, ManyFilesOnManyThreadsGiveWhatEachGivesAlone) {
  struct File {
    G grammar;
    std::string path;
    std::string source;
    std::vector<std::string> first;  // the first symbols; empty: no result
  };
  std::string huge;
  for (int i = 0; i < 5000; ++i)
    huge += "class K" + std::to_string(i) + ":\n    def run(self):\n        return [x for x in range(3)]\n\n";
  const std::vector<File> files = {
      {G::Python, "a.py", "def ok():\n    pass\n\ndef broken(:\n    pass\n", {"1 ok Function"}},
      {G::Python, "empty.py", "", {}},
      {G::Python, "huge.py", huge, {"1 K0 Struct", "2 K0.run Function", "5 K1 Struct"}},
      {G::Python, "s.py", "s = '''never closed\ndef f():\n    pass\n", {"2 f Function"}},
      {G::C, "h.h", "int __THROW f(int;\nstatic int g(void) { return 1; }\n", {"2 g Function"}},
      {G::JavaScript,
       "m.js",
       "class A { m() {} }\nfunction f() {}\n",
       {"1 A Struct", "1 A.m Function", "2 f Function"}},
  };
  using Result = std::pair<std::optional<std::vector<ExtractedSymbol>>, std::optional<TreeDeclarationLines>>;
  // Keeps the declaration lines next to the symbols, so the comparison between threads covers both
  // outputs of a parse. It captures nothing and is shared by the threads as it is.
  auto run = [](const File& f) {
    Result r;
    r.first = extract_tree_sitter_symbols(f.grammar, f.source, f.path, &r.second);
    return r;
  };
  // The reference results are made one after another on the main thread, before any worker starts.
  // The workers only read them afterwards, so no lock is needed.
  std::vector<Result> alone;
  for (const File& f : files) {
    SCOPED_TRACE(f.path);
    alone.push_back(run(f));
    // This reference is good only until the next push_back, which may move the elements; it is not
    // used beyond this round of the loop.
    const auto& got = alone.back().first;
    if (f.first.empty()) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      std::vector<std::string> b = briefs(*got);
      // Only the leading symbols are compared, so the 10000 of huge.py are cut to 3. Taking the
      // smaller size matters: growing the list would pad it with empty strings, whereas a list
      // that is too short now simply differs.
      b.resize(std::min(b.size(), f.first.size()));
      EXPECT_EQ(b, f.first);
    }
  }
  constexpr std::size_t kThreads = 8;
  // Each thread writes only to its own inner vector, and the outer one gets its full size before
  // the threads start, so the writes need no lock.
  std::vector<std::vector<std::size_t>> differing(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the thread runs.
    // Everything else is captured by reference and outlives the threads, as they are joined within
    // this test.
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 3; ++round)
        for (std::size_t k = 0; k < files.size(); ++k) {
          // Shifts the starting file by thread and round, so that small, huge, broken and clean
          // files follow each other in different orders. With six files, thread 2 in round 1
          // starts at (0 + 2 + 1) % 6 = 3 and goes on with 4, 5, 0, 1, 2.
          std::size_t i = (k + t + round) % files.size();
          if (run(files[i]) != alone[i]) differing[t].push_back(i);
        }
    });
  }
  // Joining comes before the results are read: it makes the workers' writes visible here, and
  // destroying a thread that is still joinable would end the program.
  for (std::thread& th : threads) th.join();
  for (std::size_t t = 0; t < kThreads; ++t) EXPECT_EQ(differing[t], std::vector<std::size_t>{}) << "thread " << t;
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
  // The two prototypes with `__THROW` are the lines the grammar cannot read; the struct and the
  // two function bodies between and after them are the clean definitions.
  const std::string header =
      "/* This version of the library supports only one compression method (deflation). */\n"
      "struct point { int x; };\n"
      "extern int deflate (z_streamp strm, int flush) __THROW __nonnull ((1));\n"
      "int add(int a, int b) { return a + b; }\n"
      "extern char *strcpy (char *__restrict __dest, const char *__restrict __src) __THROW;\n"
      "static inline int twice(int v) { return 2 * v; }\n";
  auto got = extract_tree_sitter_symbols(G::C, header, "zlib.h");
  ASSERT_TRUE(got.has_value());
  // The words "method (deflation)" in the header's comment look like a name with a parameter list
  // to a text search. The suffix check on the description also proves that each symbol came from
  // the tree and not from a line scanner.
  for (const auto& s : *got) {
    EXPECT_NE(s.name, "method");
    EXPECT_NE(s.name, "asm");
    EXPECT_NE(s.description.find("(tree-sitter)"), std::string::npos) << s.name;
  }
  std::vector<std::string> names;
  for (const auto& s : *got) names.push_back(s.name);
  // Only presence is checked, so further symbols recovered around the broken lines do not fail the
  // test. The printed list shows what was found when a name is missing.
  EXPECT_NE(std::find(names.begin(), names.end(), "add"), names.end()) << ::testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "twice"), names.end()) << ::testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "point"), names.end()) << ::testing::PrintToString(names);
  // With no clean definition at all the adapter's scanner takes the file.
  EXPECT_FALSE(extract_tree_sitter_symbols(G::C, "int f( {\n", "x.c").has_value());
}

// Only definitions are symbols: a prototype (a declaration with a function declarator) gives none,
// while a struct named in a declaration still does.
TEST(TreeSitterSymbols, HeaderPrototypesAreNotFunctions) {
  // The third line gives point, because its return type names the struct, but not make_point. The
  // typedef of a function pointer gives nothing either.
  const std::string header =
      "int add(int a, int b);\n"
      "extern void reset(void);\n"
      "struct point *make_point(int x, int y);\n"
      "typedef int (*callback)(int);\n";
  auto got = extract_tree_sitter_symbols(G::C, header, "api.h");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(briefs(*got), (std::vector<std::string>{"3 point Struct"}));
  // With the struct gone only prototypes are left, so the result is no value rather than an empty
  // list.
  EXPECT_FALSE(extract_tree_sitter_symbols(G::C, "int add(int a, int b);\nvoid reset(void);\n", "api.h").has_value());
}

// Over the parse limits (size, or one very long line) a file never reaches tree-sitter.
TEST(TreeSitterSymbols, OverBudgetFilesTakeTheScannerPath) {
  // The digits alone reach the line limit, and the text around them on the same line pushes it 13
  // bytes over.
  std::string long_line =
      "def f():\n    return [" + std::string(tree_sitter_languages::kMaxParsedLineBytes, '1') + "]\n";
  EXPECT_FALSE(extract_tree_sitter_symbols(G::Python, long_line, "long.py").has_value());
  // Grows by short lines until the text is just past the size limit, so only the total size can be
  // the reason for the refusal.
  std::string many_lines;
  while (many_lines.size() <= tree_sitter_languages::kMaxParsedBytes) many_lines += "def f():\n    pass\n";
  EXPECT_FALSE(extract_tree_sitter_symbols(G::Python, many_lines, "big.py").has_value());
  // The same function in a small file is accepted, which shows that the refusals above come from
  // the limits and not from the source.
  EXPECT_TRUE(extract_tree_sitter_symbols(G::Python, "def f():\n    pass\n", "small.py").has_value());
  // The limit is inclusive and does not count the line break: "cd" fits into 2 and "cde" does not.
  // An empty text passes even with a limit of 0.
  EXPECT_TRUE(tree_sitter_languages::lines_within("ab\ncd", 2));
  EXPECT_FALSE(tree_sitter_languages::lines_within("ab\ncde", 2));
  EXPECT_TRUE(tree_sitter_languages::lines_within("", 0));
}

}  // namespace
}  // namespace vellix::analyze::adapters

namespace vellix::analyze::adapters {
namespace {

// Everything a symbol carries, and the declaration lines the corpus takes from the same tree, as
// one line each: the walk over the tree must give these exactly, whatever way it moves.
std::vector<std::string> walk_record(TreeSitterGrammar grammar, std::string_view source, std::string_view path) {
  // Two optionals are nested here and give three outcomes: the outer one stays empty if the
  // extractor never filled it ("unparsed"), the inner one is empty if it gave no lines ("none"),
  // and otherwise there is a list to print.
  std::optional<TreeDeclarationLines> lines;
  auto symbols = extract_tree_sitter_symbols(grammar, source, path, &lines);
  std::vector<std::string> out;
  if (symbols) {
    for (const ExtractedSymbol& s : *symbols) {
      // A dash stands for a missing end line or signature, so that an absent value shows up in the
      // comparison.
      out.push_back(testing::brief(s) + " end=" + (s.end_line ? std::to_string(*s.end_line) : "-") +
                    " sig=" + s.signature.value_or("-") + " desc=" + s.description);
    }
  }
  std::string declarations = "lines:";
  if (!lines) {
    declarations += " unparsed";
  } else if (!lines->lines) {
    declarations += " none";
  } else {
    // Sorts a copy, so the order in which the walk collects lines does not matter. Duplicates are
    // kept on purpose of the comparison: a line that is recorded twice must be printed twice.
    std::vector<uint64_t> sorted = *lines->lines;
    std::sort(sorted.begin(), sorted.end());
    for (uint64_t line : sorted) declarations += " " + std::to_string(line);
  }
  out.push_back(declarations);
  return out;
}

struct RecordCase {
  const char* label;
  TreeSitterGrammar grammar;
  std::string path;
  std::string source;
  // The expected entries hold one string per symbol in the extractor's order, followed by the
  // declaration lines.
  std::vector<std::string> expected;
};

class TreeSitterWalkRecord : public ::testing::TestWithParam<RecordCase> {};

// Compares the whole record, so a changed end line, signature or description fails here even where
// the brief form would still match.
TEST_P(TreeSitterWalkRecord, SymbolsAndDeclarationLines) {
  const auto& c = GetParam();
  EXPECT_EQ(walk_record(c.grammar, c.source, c.path), c.expected) << c.label;
}

// The long line has 200013 bytes and must stay within the parse limit for lines, otherwise the row
// would lose its symbols. The definitions after it show that line numbers stay right past such a
// line.
std::string huge_line_python() {
  return "def f():\n    return [" + std::string(200000, '1') + "]\nclass K:\n    def m(self): pass\n";
}

// In the Python rows a definition gives its first line and, if it spans several, the line after
// its end; a decorated one also counts from its decorator. In py_crlf_and_bom, W covers 2 to 4 and
// gives 2 and 5, run gives 3 and 5, test_w gives 6 and 8: "2 3 5 5 6 8". A syntax error in the
// file turns the lines into "none" even when symbols survive. A signature is the whole first line,
// so members of a one-line class repeat the class's text. Symbols on the same line are ordered by
// name: inner precedes run, which encloses it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeSitterWalkRecord,
    ::testing::Values(
        RecordCase{"py_empty", G::Python, "e.py", "", {"lines: none"}},
        RecordCase{"py_nested_decorated_async",
                   G::Python,
                   "pkg/m.py",
                   "import os\n\n@dec\nclass A(Base):\n    @property\n    def p(self):\n        return 1\n\n"
                   "    async def fetch(self, url):\n        async def inner():\n            pass\n"
                   "        return await inner()\n\n    class Inner:\n        def deep(self): ...\n\n"
                   "def outer():\n    class Local:\n        def method(self):\n            pass\n"
                   "    def helper():\n        return Local\n    return helper\n",
                   {"4 A Struct end=15 sig=class A(Base) desc=Python class (tree-sitter)",
                    "6 A.p Function end=7 sig=def p(self) desc=Python function (tree-sitter)",
                    "9 A.fetch Function end=12 sig=async def fetch(self, url) desc=Python function (tree-sitter)",
                    "10 A.inner Function end=11 sig=async def inner() desc=Python function (tree-sitter)",
                    "14 Inner Struct end=15 sig=class Inner desc=Python class (tree-sitter)",
                    "15 Inner.deep Function end=15 sig=def deep(self): ... desc=Python function (tree-sitter)",
                    "17 outer Function end=23 sig=def outer() desc=Python function (tree-sitter)",
                    "18 Local Struct end=20 sig=class Local desc=Python class (tree-sitter)",
                    "19 Local.method Function end=20 sig=def method(self) desc=Python function (tree-sitter)",
                    "21 helper Function end=22 sig=def helper() desc=Python function (tree-sitter)",
                    "lines: 3 4 5 6 8 8 9 10 12 13 14 15 16 16 16 17 18 19 21 21 21 23 24"}},
        RecordCase{"py_definitions_in_every_statement",
                   G::Python,
                   "pkg/s.py",
                   "if X:\n    def in_if(): pass\nelif Y:\n    class InElif: pass\nelse:\n    def in_else(): pass\n"
                   "for i in range(3):\n    def in_for(): pass\nelse:\n    def for_else(): pass\n"
                   "while f(lambda a=1: a):\n    def in_while(): pass\n"
                   "try:\n    def in_try(): pass\nexcept (E, F) as e:\n    def in_except(): pass\n"
                   "finally:\n    def in_finally(): pass\n"
                   "with open(p) as fh, ctx():\n    class InWith:\n        def m(self, x=[1, 2], *a, **k) -> int: ...\n"
                   "match command:\n    case [a, *rest] if a:\n        def in_case(): pass\n    case _:\n"
                   "        @register(name='x')\n        async def in_default(): pass\n"
                   "async def runner():\n    async for x in y:\n        def in_async_for(): pass\n"
                   "    async with z as w:\n        class InAsyncWith: pass\n"
                   "value = {k: (lambda: v) for k, v in d.items()}; x = [c for c in s if c]\n"
                   "def one_line(): return 1\n",
                   {"2 in_if Function end=2 sig=def in_if(): pass desc=Python function (tree-sitter)",
                    "4 InElif Struct end=4 sig=class InElif: pass desc=Python class (tree-sitter)",
                    "6 in_else Function end=6 sig=def in_else(): pass desc=Python function (tree-sitter)",
                    "8 in_for Function end=8 sig=def in_for(): pass desc=Python function (tree-sitter)",
                    "10 for_else Function end=10 sig=def for_else(): pass desc=Python function (tree-sitter)",
                    "12 in_while Function end=12 sig=def in_while(): pass desc=Python function (tree-sitter)",
                    "14 in_try Function end=14 sig=def in_try(): pass desc=Python function (tree-sitter)",
                    "16 in_except Function end=16 sig=def in_except(): pass desc=Python function (tree-sitter)",
                    "18 in_finally Function end=18 sig=def in_finally(): pass desc=Python function (tree-sitter)",
                    "20 InWith Struct end=21 sig=class InWith desc=Python class (tree-sitter)",
                    "21 InWith.m Function end=21 sig=def m(self, x=[1, 2], *a, **k) -> int: ... desc=Python function "
                    "(tree-sitter)",
                    "24 in_case Function end=24 sig=def in_case(): pass desc=Python function (tree-sitter)",
                    "27 in_default Function end=27 sig=async def in_default(): pass desc=Python function (tree-sitter)",
                    "28 runner Function end=32 sig=async def runner() desc=Python function (tree-sitter)",
                    "30 in_async_for Function end=30 sig=def in_async_for(): pass desc=Python function (tree-sitter)",
                    "32 InAsyncWith Struct end=32 sig=class InAsyncWith: pass desc=Python class (tree-sitter)",
                    "34 one_line Function end=34 sig=def one_line(): return 1 desc=Python function (tree-sitter)",
                    "lines: 2 4 6 8 10 12 14 16 18 20 21 22 24 26 27 28 28 30 32 33 34"}},
        RecordCase{"py_syntax_error_mid_file",
                   G::Python,
                   "m.py",
                   "class Good:\n    def a(self):\n        pass\n\ndef bad(:\n    pass\n\ndef after():\n    return 2\n",
                   {"1 Good Struct end=3 sig=class Good desc=Python class (tree-sitter)",
                    "2 Good.a Function end=3 sig=def a(self) desc=Python function (tree-sitter)",
                    "8 after Function end=9 sig=def after() desc=Python function (tree-sitter)", "lines: none"}},
        RecordCase{
            "py_crlf_and_bom",
            G::Python,
            "w.py",
            "\xEF\xBB\xBF# coding: utf-8\r\nclass W:\r\n    def run(self):\r\n        pass\r\n\r\ndef test_w():\r\n"
            "    W().run()\r\n",
            {"2 W Struct end=4 sig=class W desc=Python class (tree-sitter)",
             "3 W.run Function end=4 sig=def run(self) desc=Python function (tree-sitter)",
             "6 test_w TestFunction end=7 sig=def test_w() desc=Python test function (tree-sitter)",
             "lines: 2 3 5 5 6 8"}},
        RecordCase{
            "py_huge_line",
            G::Python,
            "h.py",
            huge_line_python(),
            {"1 f Function end=2 sig=def f() desc=Python function (tree-sitter)",
             "3 K Struct end=4 sig=class K desc=Python class (tree-sitter)",
             "4 K.m Function end=4 sig=def m(self): pass desc=Python function (tree-sitter)", "lines: 1 3 3 4 5"}},
        RecordCase{"py_invalid_utf8_name",
                   G::Python,
                   "u.py",
                   "def ok():\n    pass\n\ndef caf\xC3(x):\n    pass\nclass \xFF\xFE:\n    pass\n",
                   {"lines: none"}},
        RecordCase{"py_only_error", G::Python, "x.py", "(((\n", {"lines: none"}},
        RecordCase{"go_methods_types",
                   G::Go,
                   "s_test.go",
                   "package s\n\ntype Server struct{ n int }\ntype Runner interface{ Run() }\n"
                   "func (s *Server) Run() {}\nfunc TestRun(t *T) {\n\tfunc() {}()\n}\n",
                   {"3 Server Struct end=3 sig=type Server struct{ n int } desc=Go type (tree-sitter)",
                    "4 Runner Trait end=4 sig=type Runner interface{ Run() } desc=Go interface (tree-sitter)",
                    "5 Server.Run Function end=5 sig=func (s *Server) Run() {} desc=Go function (tree-sitter)",
                    "6 TestRun TestFunction end=8 sig=func TestRun(t *T) desc=Go test function (tree-sitter)",
                    "lines: 3 3 3 4 4 4 5 6 9"}},
        RecordCase{
            "java_nested_classes",
            G::Java,
            "src/test/A.java",
            "class A {\n  enum E { X }\n  interface I { void m(); }\n  A() {}\n  @Test void check() {}\n"
            "  class B { int g() { return 1; } }\n}\n",
            {"1 A Struct end=7 sig=class A desc=Java class (tree-sitter)",
             "2 E Enum end=2 sig=enum E { X } desc=Java enum (tree-sitter)",
             "3 I Trait end=3 sig=interface I { void m(); } desc=Java interface (tree-sitter)",
             "3 I.m TestFunction end=3 sig=interface I { void m(); } desc=Java test method (tree-sitter)",
             "4 A.A TestFunction end=4 sig=A() {} desc=Java test method (tree-sitter)",
             "5 A.check TestFunction end=5 sig=@Test void check() {} desc=Java test method (tree-sitter)",
             "6 B Struct end=6 sig=class B { int g() { return 1; } } desc=Java class (tree-sitter)",
             "6 B.g TestFunction end=6 sig=class B { int g() { return 1; } } desc=Java test method (tree-sitter)",
             "lines: 1 2 3 3 5 6 6 8"}},
        RecordCase{
            "c_with_errors",
            G::C,
            "z.h",
            "struct p { int x; };\nextern int f (int a) __THROW;\nint add(int a, int b) { return a + b; }\n"
            "enum colour { RED };\n",
            {"1 p Struct end=1 sig=struct p { int x; }; desc=C/C++ type (tree-sitter)",
             "3 add Function end=3 sig=int add(int a, int b) { return a + b; } desc=C/C++ function (tree-sitter)",
             "4 colour Enum end=4 sig=enum colour { RED }; desc=C/C++ enum (tree-sitter)", "lines: none"}},
        RecordCase{
            "cpp_operator_and_class",
            G::Cpp,
            "a.cpp",
            "class V { public: bool operator==(const V& o) const { return true; } ~V() {} };\n"
            "namespace n { struct S {}; int run() { return 0; } }\n",
            {"1 V Struct end=1 sig=class V { public: bool operator==(const V& o) const { return true; } ~V() {} }; "
             "desc=C/C++ type (tree-sitter)",
             "1 operator== Function end=1 sig=class V { public: bool operator==(const V& o) const { return true; } "
             "~V() {} }; desc=C/C++ function (tree-sitter)",
             "1 ~V Function end=1 sig=class V { public: bool operator==(const V& o) const { return true; } ~V() {} }; "
             "desc=C/C++ function (tree-sitter)",
             "2 S Struct end=2 sig=namespace n { struct S {}; int run() { return 0; } } desc=C/C++ type (tree-sitter)",
             "2 run Function end=2 sig=namespace n { struct S {}; int run() { return 0; } } desc=C/C++ function "
             "(tree-sitter)",
             "lines: 1 1 1 1 1 2 2 2"}},
        RecordCase{"ts_exports_and_bindings",
                   G::TypeScript,
                   "src/app.ts",
                   "export class App {\n  start(): void {}\n}\nexport interface P { a: number }\n"
                   "type Id = string;\nexport const handler = () => 1;\nlet n = 2;\n"
                   "export function run() { function inner() {} }\n",
                   {"1 App Struct end=3 sig=export class App desc=TypeScript class (tree-sitter)",
                    "2 App.start Function end=2 sig=start(): void {} desc=TypeScript method (tree-sitter)",
                    "4 P Trait end=4 sig=export interface P { a: number } desc=TypeScript interface (tree-sitter)",
                    "5 Id TypeAlias end=5 sig=type Id = string; desc=TypeScript type alias (tree-sitter)",
                    "6 handler Function end=6 sig=export const handler = () => 1; desc=JavaScript/TypeScript callable "
                    "binding (tree-sitter)",
                    "7 n Constant end=7 sig=let n = 2; desc=JavaScript/TypeScript binding (tree-sitter)",
                    "8 inner Function end=8 sig=export function run() { function inner() {} } desc=TypeScript function "
                    "(tree-sitter)",
                    "8 run Function end=8 sig=export function run() { function inner() {} } desc=TypeScript function "
                    "(tree-sitter)",
                    "lines: 1 2 4 4 5 6 6 7 8 8"}},
        RecordCase{
            "js_generators_and_methods",
            G::JavaScript,
            "test/a.js",
            "class C { m() {} static s() {} }\nfunction* gen() { yield 1; }\nvar f = function() {}, g = 3;\n",
            {"1 C Struct end=1 sig=class C { m() {} static s() {} } desc=JavaScript class (tree-sitter)",
             "1 C.m Function end=1 sig=class C { m() {} static s() {} } desc=JavaScript method (tree-sitter)",
             "1 C.s Function end=1 sig=class C { m() {} static s() {} } desc=JavaScript method (tree-sitter)",
             "2 gen Function end=2 sig=function* gen() { yield 1; } desc=JavaScript function (tree-sitter)",
             "3 f Function end=3 sig=var f = function() {}, g = 3; desc=JavaScript/TypeScript callable binding "
             "(tree-sitter)",
             "3 g Constant end=3 sig=var f = function() {}, g = 3; desc=JavaScript/TypeScript binding (tree-sitter)",
             "lines: 1 1 1 2 3"}}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vellix::analyze::adapters
