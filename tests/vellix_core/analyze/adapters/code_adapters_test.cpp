#include "vellix_core/analyze/adapters/code_adapters.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/adapters/symbol_brief.hpp"

namespace vellix::analyze::adapters {
namespace {

using testing::briefs;
using testing::entity_ids;
using testing::input_for;
using Strings = std::vector<std::string>;

TEST(CodeAdapters, SupportsByExactExtension) {
  struct Row {
    std::string file;
    std::string adapter;  // "" when no adapter takes it
  } rows[] = {{"a.py", "python"},      {"a.pyw", "python"},       {"a.pyi", ""},           {"a.pyx", ""},
              {"a.ipynb", ""},         {"App.TSX", "typescript"}, {"a.ts", "typescript"},  {"a.go", "go"},
              {"a.mjs", "javascript"}, {"a.cjs", "javascript"},   {"a.jsx", "javascript"}, {"a.rs", ""}};
  AdapterList adapters;
  adapters.push_back(std::make_unique<PythonAdapter>());
  adapters.push_back(std::make_unique<GoAdapter>());
  adapters.push_back(std::make_unique<TypeScriptAdapter>());
  adapters.push_back(std::make_unique<JavaScriptAdapter>());
  for (const auto& row : rows) {
    std::string taken;
    for (const auto& a : adapters)
      if (a->supports(input_for(row.file))) taken = std::string(a->id());
    EXPECT_EQ(taken, row.adapter) << row.file;
  }
}

TEST(CodeAdapters, UnreadableFileGivesFileEntityAndDiagnostic) {
  vellix::testing::TempDir dir;
  dir.write("bad.py", "x = '\xff'\n");
  auto out = PythonAdapter().analyze({}, input_for("bad.py", dir.path()));
  ASSERT_EQ(out.entities.size(), 1u);
  EXPECT_EQ(out.entities[0].description, "Python source (unreadable as UTF-8)");
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics[0].adapter, "python");
  EXPECT_EQ(out.diagnostics[0].message, "Python source (unreadable as UTF-8)");
}

TEST(CodeAdapters, PythonSyntaxErrorFallsBackWithTheSameImports) {
  vellix::testing::TempDir dir;
  dir.write("pkg/mod.py", "import os, sys\nfrom os.path import join\nclass A:\n    def f(self):\n        pass\n");
  dir.write("pkg/broken.py", "import os, sys\nfrom os.path import join\nclass A:\n    def f(self:\n        pass\n");
  auto good = PythonAdapter().analyze({}, input_for("pkg/mod.py", dir.path()));
  auto bad = PythonAdapter().analyze({}, input_for("pkg/broken.py", dir.path()));
  EXPECT_EQ(entity_ids(good), (Strings{"file::pkg/mod.py", "py::pkg::mod", "py::import::os", "py::import::os::path",
                                       "py::pkg::mod::A", "py::pkg::mod::A::f"}));
  const Entity* m = testing::find_entity(good, "py::pkg::mod");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->description, "Python module");
  ASSERT_NE(testing::find_entity(good, "py::pkg::mod::A"), nullptr);
  EXPECT_EQ(testing::find_entity(good, "py::pkg::mod::A")->description, "Python class (tree-sitter)");
  ASSERT_NE(testing::find_entity(bad, "py::pkg::broken::A"), nullptr);
  EXPECT_EQ(testing::find_entity(bad, "py::pkg::broken::A")->description, "Python class");
  EXPECT_NE(testing::find_entity(bad, "py::import::os::path"), nullptr);
  EXPECT_TRUE(bad.diagnostics.empty());
}

TEST(CodeAdapters, PythonImports) {
  EXPECT_EQ(scan_python_imports("import os, sys\nfrom os.path import join\nfrom . import x\nfrom .pkg import y\n"
                                "import os\n    import json\n"),
            (Strings{"json", "os", "os.path"}));
}

TEST(CodeAdapters, GoImports) {
  EXPECT_EQ(scan_go_imports("import (\n\t\"fmt\"\n\tlog \"team/log\"\n\t_ \"embed\"\n\t. \"dot\"\n)\n"),
            (Strings{"embed", "fmt", "team/log"}));
  EXPECT_EQ(scan_go_imports("import \"os\"\nimport . \"dot\"\n"), Strings{"os"});
  // A block opened and closed on one line leaves the block state set until a line starting ")".
  EXPECT_EQ(scan_go_imports("import (\"a\")\n\"b\"\n)\n\"c\"\n"), Strings{"b"});
}

struct GoCase {
  const char* label;
  std::string path;
  std::string source;
  Strings expected;
};

class GoScanner : public ::testing::TestWithParam<GoCase> {};

TEST_P(GoScanner, Symbols) {
  const auto& c = GetParam();
  EXPECT_EQ(briefs(scan_go_symbols(c.source, c.path)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoScanner,
    ::testing::Values(
        GoCase{"types_and_receivers",
               "store.go",
               "type Store interface {\ntype Item struct {\nfunc (s *Store) Get(k string) {\nfunc (Server) Run() {\n"
               "func (s *Cache[K, V]) Put() {\nfunc (*) Odd() {\n",
               {"1 Store Trait", "2 Item Struct", "3 Store.Get Function", "4 Server.Run Function", "5 V].Put Function",
                "6 Odd Function"}},
        GoCase{"tests_only_in_test_files",
               "worker_test.go",
               "func TestRun(t *testing.T) {\nfunc setup() {\n",
               {"1 TestRun TestFunction", "2 setup Function"}},
        GoCase{"no_tests_elsewhere", "worker.go", "func TestRun() {\n", {"1 TestRun Function"}},
        GoCase{"generic_declarations_skipped", "g.go", "func Map[T any](x T) {\ntype List[T any] struct {\n", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CodeAdapters, GoFallbackLabelsAndSignature) {
  auto s = scan_go_symbols("  func (s *Store) Get(k string) {  \ntype Store interface {\n", "s.go");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].description, "Go function");
  EXPECT_EQ(s[0].signature, "func (s *Store) Get(k string) {");
  EXPECT_EQ(s[1].description, "Go interface");
}

TEST(CodeAdapters, TypeScriptGrammarByExtensionAndFallback) {
  vellix::testing::TempDir dir;
  dir.write("view.tsx", "export const View = () => <div>hi</div>;\n");
  dir.write("view.ts", "export const View = () => <div>hi</div>;\n");  // JSX is an error in plain TypeScript
  auto tsx = TypeScriptAdapter().analyze({}, input_for("view.tsx", dir.path()));
  auto ts = TypeScriptAdapter().analyze({}, input_for("view.ts", dir.path()));
  ASSERT_NE(testing::find_entity(tsx, "ts::view::View"), nullptr);
  EXPECT_EQ(testing::find_entity(tsx, "ts::view::View")->description,
            "JavaScript/TypeScript callable binding (tree-sitter)");
  ASSERT_NE(testing::find_entity(ts, "ts::view::View"), nullptr);
  EXPECT_EQ(testing::find_entity(ts, "ts::view::View")->description, "JavaScript/TypeScript callable binding");
}

TEST(CodeAdapters, JavaScriptModuleAndImports) {
  vellix::testing::TempDir dir;
  dir.write("web/app.js", "import x from './a'\nconst b = require('./b')\nfunction main() { x(); }\n");
  auto out = JavaScriptAdapter().analyze({}, input_for("web/app.js", dir.path()));
  EXPECT_EQ(entity_ids(out), (Strings{"file::web/app.js", "js::web::app", "js::import::a", "js::import::b",
                                      "js::web::app::b", "js::web::app::main"}));
  EXPECT_EQ(testing::find_entity(out, "js::web::app")->description, "JavaScript module");
}

}  // namespace
}  // namespace vellix::analyze::adapters
