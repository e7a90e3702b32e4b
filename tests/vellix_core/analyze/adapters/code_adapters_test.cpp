/*
 * Runs the language adapters end to end, from a file name and its text to entities, relations and
 * diagnostics. An adapter first decides by extension whether it takes a file, then reads it,
 * parses it and falls back to a line scanner when the parse has errors; the descriptions show
 * which way was taken. Files are written to a temporary directory where reading is part of the
 * test, while other tests hand text straight to the scanners or to `analyze_text`. The later tests
 * fix how calls are found and how similar names get separate ids.
 */
#include "vellix_core/analyze/adapters/code_adapters.hpp"

#include <gtest/gtest.h>

#include <map>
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
  // Four adapters take part, which is why "a.rs" and "a.ipynb" end up with no taker here.
  AdapterList adapters;
  adapters.push_back(std::make_unique<PythonAdapter>());
  adapters.push_back(std::make_unique<GoAdapter>());
  adapters.push_back(std::make_unique<TypeScriptAdapter>());
  adapters.push_back(std::make_unique<JavaScriptAdapter>());
  for (const auto& row : rows) {
    // A later adapter overwrites an earlier one, so if two accepted the same file the last in the
    // list would be compared.
    std::string taken;
    for (const auto& a : adapters)
      if (a->supports(input_for(row.file))) taken = std::string(a->id());
    EXPECT_EQ(taken, row.adapter) << row.file;
  }
}

TEST(CodeAdapters, UnreadableFileGivesFileEntityAndDiagnostic) {
  vellix::testing::TempDir dir;
  // The byte 0xFF can't occur in valid UTF-8, so reading fails before there is any text to parse.
  // The file still gets its entity, and the same message is used for the description and the
  // diagnostic.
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
  // This differs from the good file in the missing ")" after `self`. That is enough to make the
  // parse fail, while the line scanner can still recognise the class and the imports.
  dir.write("pkg/broken.py", "import os, sys\nfrom os.path import join\nclass A:\n    def f(self:\n        pass\n");
  auto good = PythonAdapter().analyze({}, input_for("pkg/mod.py", dir.path()));
  auto bad = PythonAdapter().analyze({}, input_for("pkg/broken.py", dir.path()));
  // From `import os, sys` only `os` becomes an import entity.
  EXPECT_EQ(entity_ids(good), (Strings{"file::pkg/mod.py", "py::pkg::mod", "py::import::os", "py::import::os::path",
                                       "py::pkg::mod::A", "py::pkg::mod::A::f"}));
  const Entity* m = testing::find_entity(good, "py::pkg::mod");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->description, "Python module");
  ASSERT_NE(testing::find_entity(good, "py::pkg::mod::A"), nullptr);
  // The suffix "(tree-sitter)" marks a symbol that came from the parser. The broken file below
  // gives the same class without it, which proves that the fallback ran.
  EXPECT_EQ(testing::find_entity(good, "py::pkg::mod::A")->description, "Python class (tree-sitter)");
  ASSERT_NE(testing::find_entity(bad, "py::pkg::broken::A"), nullptr);
  EXPECT_EQ(testing::find_entity(bad, "py::pkg::broken::A")->description, "Python class");
  EXPECT_NE(testing::find_entity(bad, "py::import::os::path"), nullptr);
  // Falling back is not reported as a diagnostic; that is kept for files that can't be read.
  EXPECT_TRUE(bad.diagnostics.empty());
}

// Relative imports (`from . import x`, `from .pkg import y`) are dropped, an indented import
// counts, and the second `import os` is merged with the first. The result is sorted.
TEST(CodeAdapters, PythonImports) {
  EXPECT_EQ(scan_python_imports("import os, sys\nfrom os.path import join\nfrom . import x\nfrom .pkg import y\n"
                                "import os\n    import json\n"),
            (Strings{"json", "os", "os.path"}));
}

// An alias is cut off and the path kept, so `log "team/log"` gives "team/log". A blank import `_`
// is kept, while a dot import is left out both inside a block and on a single line.
TEST(CodeAdapters, GoImports) {
  EXPECT_EQ(scan_go_imports("import (\n\t\"fmt\"\n\tlog \"team/log\"\n\t_ \"embed\"\n\t. \"dot\"\n)\n"),
            (Strings{"embed", "fmt", "team/log"}));
  EXPECT_EQ(scan_go_imports("import \"os\"\nimport . \"dot\"\n"), Strings{"os"});
  // A block opened and closed on one line leaves the block state set until a line starting ")".
  EXPECT_EQ(scan_go_imports("import (\"a\")\n\"b\"\n)\n\"c\"\n"), Strings{"b"});
}

// One source for the Go line scanner. The path matters as well as the text, because the file name
// decides whether a function can be a test.
struct GoCase {
  const char* label;
  std::string path;
  std::string source;
  Strings expected;
};

// Each GoCase runs as its own test, so one failing source does not hide the others.
class GoScanner : public ::testing::TestWithParam<GoCase> {};

TEST_P(GoScanner, Symbols) {
  const auto& c = GetParam();
  EXPECT_EQ(briefs(scan_go_symbols(c.source, c.path)), c.expected);
}

// A method is listed under its receiver type, with or without a receiver variable: `(s *Store)`
// gives "Store.Get" and `(Server)` gives "Server.Run". `TestRun` is a TestFunction in
// "worker_test.go" but a plain Function in "worker.go". The label becomes the last part of the
// test name, so it must be unique and hold just letters, digits and underscores.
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
  // The indent and the trailing spaces are trimmed from the signature, but the opening brace
  // stays.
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
  // The same text is analysed under two extensions, so the difference in the descriptions can come
  // from nothing but the grammar chosen by extension.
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
  // The leading "./" of a module path leaves no trace in the id, so './a' becomes `js::import::a`.
  // The line with `require` counts twice: as the import of './b' and as the binding `b`.
  EXPECT_EQ(entity_ids(out), (Strings{"file::web/app.js", "js::web::app", "js::import::a", "js::import::b",
                                      "js::web::app::b", "js::web::app::main"}));
  EXPECT_EQ(testing::find_entity(out, "js::web::app")->description, "JavaScript module");
}

}  // namespace
}  // namespace vellix::analyze::adapters

namespace vellix::analyze::adapters {
namespace {

// Two classes with a method of one name each: the name at a method's own definition is no call of
// the other class's method, in any language; a real call still is.
TEST(CodeAdapters, ADefinitionIsNotACallOfItself) {
  struct Row {
    const char* file;
    const char* text;
    std::unique_ptr<Adapter> adapter;
  };
  // A Row owns its adapter through a unique_ptr and can't be copied. The rows are therefore moved
  // in one at a time, since a braced initializer list would need copies.
  std::vector<Row> rows;
  rows.push_back({"m.py",
                  "class A:\n    def __init__(self):\n        pass\n\nclass B:\n    def __init__(self):\n"
                  "        pass\n\n    def make(self):\n        return __init__(self)\n",
                  std::make_unique<PythonAdapter>()});
  rows.push_back(
      {"m.go",
       "package m\n\nfunc (a ByName) Less(i, j int) bool {\n\treturn true\n}\n\n"
       "func (b ByWeight) Less(i, j int) bool {\n\treturn false\n}\n\nfunc make() bool {\n\treturn Less(1, 2)\n}\n",
       std::make_unique<GoAdapter>()});
  rows.push_back(
      {"M.java",
       "class A {\n  void run() {\n  }\n}\nclass B {\n  void run() {\n  }\n  void make() {\n    run();\n  }\n}\n",
       std::make_unique<JavaAdapter>()});
  rows.push_back({"m.cpp", "void A::run() {\n}\n\nvoid B::run() {\n}\n\nvoid make() {\n  run();\n}\n",
                  std::make_unique<CFamilyAdapter>()});
  rows.push_back({"m.ts", "class A {\n  run() {\n  }\n}\nclass B {\n  run() {\n  }\n  make() {\n    run();\n  }\n}\n",
                  std::make_unique<TypeScriptAdapter>()});
  rows.push_back({"m.js", "class A {\n  run() {\n  }\n}\nclass B {\n  run() {\n  }\n  make() {\n    run();\n  }\n}\n",
                  std::make_unique<JavaScriptAdapter>()});
  for (const Row& row : rows) {
    // A new directory for each row keeps one language's file away from the next; `analyze` reads
    // the text back from disk.
    vellix::testing::TempDir dir;
    dir.write(row.file, row.text);
    AdapterOutput out = row.adapter->analyze({}, input_for(row.file, dir.path()));
    std::vector<std::string> calls;
    for (const auto& r : out.relations)
      if (r.kind == graph::model::RelationKind::Calls) calls.push_back(r.from + " -> " + r.to);
    // Every call comes from `make`: none between the two same-named methods.
    size_t from_make = 0;
    for (const std::string& c : calls) {
      // The caller's id stands before the arrow, so a relation from `make` contains "make -> ".
      // One that starts at either same-named method does not, and fails here.
      EXPECT_NE(c.find("make -> "), std::string::npos) << row.file << ": " << c;
      ++from_make;
    }
    // Without this check an adapter that found no calls at all would pass, because the loop above
    // would have nothing to look at.
    EXPECT_GE(from_make, 1u) << row.file << "\n" << ::testing::PrintToString(entity_ids(out));
  }
}

// Names that differ only in characters the slug drops stay apart in every code language: the one
// equal to its slug keeps it, the other is written out; the same name twice keeps the first.
TEST(CodeAdapters, NamesSharingASlugGetTwoIds) {
  struct Row {
    std::string file;
    std::string text;
    const CodeLanguage& language;
    Strings symbol_ids;  // every id past the file, module and import entities
    size_t collisions;
  };
  // In "conn.go" the two `Close` methods have different parents and stay apart, while the second
  // plain `func Close` repeats an id and is the one collision. In "v.cpp" both operators have the
  // slug "operator", which neither equals, so both are written out; the second `f` collides. In
  // "m.zig" the function `add` and the test "add" share one name, and "add two" takes the slug
  // `add_two`, so "add-two" keeps its hyphen.
  const Row rows[] = {
      {"shutil.py",
       "def _copytree(e):\n    pass\ndef copytree(s):\n    _copytree(s)\nclass _P:\n    def m(self):\n"
       "        pass\nclass P:\n    def m(self):\n        pass\n",
       python_language(),
       {"py::shutil::_copytree", "py::shutil::copytree", "py::shutil::_P", "py::shutil::_P::m", "py::shutil::P",
        "py::shutil::P::m"},
       0},
      {"conn.go",
       "package p\ntype _conn struct{}\ntype conn struct{}\nfunc (c *_conn) Close() {}\nfunc (c *conn) Close() {}\n"
       "func Close() {}\nfunc Close() {}\n",
       go_language(),
       {"go::conn::_conn", "go::conn::conn", "go::conn::_conn::Close", "go::conn::conn::Close", "go::conn::Close"},
       1},
      {"A.java",
       "class A {\n  void _run() {}\n  void run() {}\n  void run(int x) {}\n}\n",
       java_language(),
       {"java::A::A", "java::A::A::_run", "java::A::A::run"},
       1},
      {"m.js", "function $x() {}\nfunction x() {}\n", javascript_language(), {"js::m::$x", "js::m::x"}, 0},
      {"m.ts", "function $x(): void {}\nfunction x(): void {}\n", typescript_language(), {"ts::m::$x", "ts::m::x"}, 0},
      {"v.cpp",
       "struct A {};\nbool operator==(A a, A b) { return true; }\nbool operator<(A a, A b) { return false; }\n"
       "int f(int a) { return a; }\nint f(double a) { return 0; }\nA::~A() {}\n",
       c_family_language(),
       {"cpp::v::A", "cpp::v::operator==", "cpp::v::operator<", "cpp::v::f", "cpp::v::~A"},
       1},
      {"m.zig",
       "fn add() void {}\ntest \"add\" {}\ntest \"add two\" {}\ntest \"add-two\" {}\n",
       zig_language(),
       {"zig::m::add", "zig::m::add_two", "zig::m::add-two"},
       1},
      {"core.clj",
       "(ns app.core)\n(defn valid? [x] x)\n(defn valid [x] x)\n",
       clojure_language(),
       {"clj::core::app_core", "clj::core::app_core::valid?", "clj::core::app_core::valid"},
       0},
  };
  for (const Row& row : rows) {
    // The text is passed in directly, so no file has to exist under this name.
    AdapterOutput out = CodeAdapter(row.language).analyze_text(input_for(row.file), row.text);
    Strings ids = entity_ids(out);
    // Entities come in a fixed order: file, module, imports, symbols. None of these sources has an
    // import, so what remains after the first two are symbols.
    ids.erase(ids.begin(), ids.begin() + 2);  // the file and its module
    EXPECT_EQ(ids, row.symbol_ids) << row.file;
    EXPECT_EQ(out.id_collisions.size(), row.collisions) << row.file;
  }
}

TEST(CodeOutput, DefinitionNameIsSkippedOnlyForTheCallersOwnName) {
  // The result is the offset just behind the name: "def " takes 4 bytes and `run` 3, which gives
  // 7. In the Go line the receiver is passed over and `Less` covers bytes 11 to 14, so the search
  // goes on at 15.
  EXPECT_EQ(past_definition_name("def run(self): run_all()", "run"), 7u);
  EXPECT_EQ(past_definition_name("func (b T) Less(i int) {", "Less"), 15u);
  // When the name isn't found the offset is 0, so a call search starting there covers the whole
  // body.
  EXPECT_EQ(past_definition_name("nothing here", "run"), 0u);
  EXPECT_FALSE(body_calls("def run(self):\n  pass", "run", past_definition_name("def run(self):\n  pass", "run")));
  // The offset skips one occurrence and no more, so a function that calls itself is still seen as
  // a call.
  EXPECT_TRUE(body_calls("def run(self):\n  run()", "run", past_definition_name("def run(self):\n  run()", "run")));
}

}  // namespace
}  // namespace vellix::analyze::adapters
