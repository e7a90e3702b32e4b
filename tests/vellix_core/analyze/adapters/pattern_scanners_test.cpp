/*
 * Checks the text-based scanners for Python and for JavaScript/TypeScript, which work without a
 * syntax tree. Two tables feed sources to the symbol scanners and compare the brief forms; the
 * script table also chooses the language mode. Separate tests cover Python signatures and
 * descriptions, and the list of modules a script imports.
 */
#include "vellix_core/analyze/adapters/pattern_scanners.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellix_core/analyze/adapters/symbol_brief.hpp"

namespace vellix::analyze::adapters {
namespace pattern_scanners_test {

using testing::briefs;
using Strings = std::vector<std::string>;

struct ScanCase {
  const char* label;
  // The path takes part in the result: under pkg/tests/ the method setup becomes a TestFunction,
  // while the class around it stays a Struct.
  std::string path;
  std::string source;
  Strings expected;
};

class PythonScanner : public ::testing::TestWithParam<ScanCase> {};

TEST_P(PythonScanner, Symbols) {
  const auto& c = GetParam();
  EXPECT_EQ(briefs(scan_python_symbols(c.source, c.path)), c.expected);
}

// Parents are found by indentation width. In nested_classes_pop_by_width, b is indented by 4, the
// same as Inner, so Inner is closed and b belongs to Outer. A tab counts as 4, which makes the
// tab-indented f and the space-indented g siblings in A. The scanner does not track strings, so a
// def inside triple quotes is reported, and a broken parameter list does not stop it from reading
// on.
INSTANTIATE_TEST_SUITE_P(
    Cases, PythonScanner,
    ::testing::Values(
        // Blank lines (empty or indented) inside a class keep the class open.
        ScanCase{"blank_lines_keep_class",
                 "m.py",
                 "class A:\n    def f(self):\n        pass\n\n    def g(self):\n        pass\n  \t\n    def h(self):\n"
                 "def top():\n    pass\n",
                 {"1 A Struct", "2 A.f Function", "5 A.g Function", "8 A.h Function", "9 top Function"}},
        ScanCase{
            "nested_classes_pop_by_width",
            "m.py",
            "class Outer:\n    class Inner:\n        def a(self):\n            pass\n    def b(self):\n        pass\n",
            {"1 Outer Struct", "2 Inner Struct", "3 Inner.a Function", "5 Outer.b Function"}},
        ScanCase{"async_and_string_defs",
                 "m.py",
                 "async def load():\n    s = '''\ndef fake(x):\n'''\n",
                 {"1 load Function", "3 fake Function"}},
        ScanCase{"tests_dir_makes_tests",
                 "pkg/tests/helpers.py",
                 "class T:\n    def setup(self):\n        pass\n",
                 {"1 T Struct", "2 T.setup TestFunction"}},
        ScanCase{"tab_indent_counts_four",
                 "m.py",
                 "class A:\n\tdef f(self):\n    def g(self):\n",
                 {"1 A Struct", "2 A.f Function", "3 A.g Function"}},
        ScanCase{"syntax_error_file",
                 "m.py",
                 "def broken(:\n    pass\nclass Ok:\n    pass\n",
                 {"1 broken Function", "3 Ok Struct"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Both colons and the blanks around the line are gone from the signature. A line scan sees only
// where a definition starts, so there is no end line, and classes carry no signature at all.
TEST(PythonScanner, SignatureAndDescription) {
  auto s = scan_python_symbols("  def run(x)::  \nclass A:\n", "m.py");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].signature, "def run(x)");
  EXPECT_EQ(s[0].description, "Python function");
  EXPECT_FALSE(s[0].end_line.has_value());
  EXPECT_FALSE(s[1].signature.has_value());
  EXPECT_EQ(s[1].description, "Python class");
}

struct ScriptCase {
  const char* label;
  // Interfaces are reported in TypeScript mode only: the same line gives nothing for JavaScript.
  ScriptMode mode;
  std::string path;
  std::string source;
  Strings expected;
};

class ScriptScanner : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptScanner, Symbols) {
  const auto& c = GetParam();
  EXPECT_EQ(briefs(scan_script_symbols(c.source, c.path, c.mode)), c.expected);
}

// A line gives at most one symbol in these rows, and a class on it wins over a function. For a
// binding, the text after `=` decides between Function and Constant: an arrow or the word
// function, even inside quotes, makes it a Function. The test rule, by path or by a name ending in
// Test, applies to function declarations, so the binding helperTest stays a Function even under
// web/tests/.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptScanner,
    ::testing::Values(
        ScriptCase{"interface_js_vs_ts", ScriptMode::JavaScript, "a.js", "export interface Props {\n", {}},
        ScriptCase{"interface_ts",
                   ScriptMode::TypeScript,
                   "a.ts",
                   "export interface Props {\ntype Id = string\n",
                   {"1 Props Trait", "2 Id TypeAlias"}},
        ScriptCase{"default_class_and_async_function",
                   ScriptMode::JavaScript,
                   "a.js",
                   "export default class Foo {}\nexport async function load() {}\n",
                   {"2 load Function"}},
        ScriptCase{"bindings",
                   ScriptMode::JavaScript,
                   "a.js",
                   "const handler = () => 1\nconst count = 1\nconst label = \"function\"\n",
                   {"1 handler Function", "2 count Constant", "3 label Function"}},
        ScriptCase{"class_wins_over_function",
                   ScriptMode::TypeScript,
                   "a.ts",
                   "class A { function b() {} }\n",
                   {"1 A Struct"}},
        ScriptCase{"script_test_rule",
                   ScriptMode::TypeScript,
                   "web/tests/x.ts",
                   "function run() {}\nconst helperTest = () => 1\n",
                   {"1 run TestFunction", "2 helperTest Function"}},
        ScriptCase{"name_ending_in_test",
                   ScriptMode::JavaScript,
                   "a.js",
                   "function loginTest() {}\nfunction Test() {}\n",
                   {"1 loginTest TestFunction", "2 Test TestFunction"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ScriptImports, Table) {
  EXPECT_EQ(scan_script_imports("import x from './a'; require('./b')\n"), (Strings{"./a", "./b"}));
  // The scan needs the import and its module on one line, so an import spread over several lines
  // gives nothing.
  EXPECT_EQ(scan_script_imports("import {\n  a,\n} from './c'\n"), Strings{});
  EXPECT_EQ(scan_script_imports("export { a } from './d'\n"), Strings{});
  // Three mentions of one module collapse into a single entry, whichever quotes or spacing they
  // use.
  EXPECT_EQ(scan_script_imports("import 'x'\nimport y from \"x\"\nconst z = require ( 'x' )\n"), Strings{"x"});
  // The result is sorted by name and not by position: b comes first in the source, but a comes
  // first in the list.
  EXPECT_EQ(scan_script_imports("const a = require('b'), c = require('a')\n"), (Strings{"a", "b"}));
}

}  // namespace pattern_scanners_test
}  // namespace vellix::analyze::adapters
