/*
 * Tests the shared step that turns the symbols and imports found in a source file into entities
 * and relations. The text helpers come first: ids and slugs, line access, brace counting and the
 * rule for what counts as a call. The assembly tests then build on them, since slugs form the ids,
 * brace counts and neighbouring symbols give the end lines, and the lines of a symbol are searched
 * for calls to others. Symbols are written by hand here, so no language parser is needed for that
 * part. The last tests cover reading a file and the output for one that can't be read.
 */
#include "vellix_core/analyze/adapters/code_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tree_sitter_languages.hpp"
#include "support/temp_dir.hpp"

namespace vellix::analyze::adapters {
namespace code_output_test {

// The directory does not exist on purpose: assembly gets its text as an argument and must not need
// the file. `path` is built before `rel` is moved away, and the extension is then read from the
// stored copy.
AdapterInput input_for(std::string rel) {
  AdapterInput in;
  in.path = "/nowhere/" + rel;
  in.relative_path = std::move(rel);
  in.extension = path_extension(in.relative_path);
  return in;
}

// The end line is left unset, so assembly has to work it out unless a test fills it in.
ExtractedSymbol fn(std::string name, uint64_t line, std::optional<std::string> parent = std::nullopt,
                   EntityKind kind = EntityKind::Function) {
  ExtractedSymbol s;
  s.name = std::move(name);
  s.kind = kind;
  s.parent = std::move(parent);
  s.line = line;
  s.description = "test function";
  return s;
}

// The pointer refers into `out` and is good only as long as that output lives unchanged. With a
// repeated id the first entity is returned.
const Entity* find(const AdapterOutput& out, std::string_view id) {
  for (const auto& e : out.entities)
    if (e.id == id) return &e;
  return nullptr;
}

// The relations stay in output order, so the comparisons below also fix the order in which they
// are produced.
std::vector<std::string> relations_of(const AdapterOutput& out, RelationKind kind) {
  std::vector<std::string> r;
  for (const auto& rel : out.relations)
    if (rel.kind == kind) r.push_back(rel.from + " -> " + rel.to);
  return r;
}

TEST(CodeOutputText, IdentifierAndLineHelpers) {
  // A run of characters that can't be in an identifier becomes one "::", and such runs at either
  // end vanish. "../--/" has nothing else, so it falls back to "root".
  EXPECT_EQ(identifier_path("src/my-lib/2.0/util"), "src::my::lib::2::0::util");
  EXPECT_EQ(identifier_path("../--/"), "root");
  EXPECT_EQ(identifier_path("os.path"), "os::path");
  EXPECT_EQ(identifier_path("caf\xC3\xA9/x"), "caf::x");  // non-ASCII letters separate

  // A slug is lossy: each run of other characters or underscores shrinks to one "_", and the ends
  // are trimmed. That is how "a_-b" becomes "a_b" and "__init__" becomes "init", and why different
  // names can meet in one slug. Nothing left gives "item".
  const std::pair<std::string_view, std::string_view> slugs[] = {
      {"operator==", "operator"},
      {"__init__", "init"},
      {"Map<K, V>", "Map_K_V"},
      {"a_-b", "a_b"},
      {"***", "item"},
      {"", "item"},
      {"x\xC3\xA9y", "x_y"},
  };
  for (const auto& [in, out] : slugs) EXPECT_EQ(identifier_slug(in), out) << in;

  // A tab counts as 4 columns, so a tab and two spaces make 6. Width is counted in characters, not
  // bytes: the NO-BREAK SPACE below has two bytes and counts 1.
  EXPECT_EQ(indent_width("\t  x"), 6u);
  EXPECT_EQ(indent_width("   "), 3u);
  EXPECT_EQ(indent_width("\xC2\xA0x"), 1u);  // NO-BREAK SPACE is white space
  EXPECT_EQ(indent_width("x  "), 0u);

  for (std::string_view k : {"if", "for", "while", "catch", "switch", "return", "sizeof"})
    EXPECT_TRUE(is_control_keyword(k)) << k;
  for (std::string_view k : {"If", "else", "do", "main", ""}) EXPECT_FALSE(is_control_keyword(k)) << k;

  EXPECT_EQ(line_text("a\r\nb\nc", 0), std::optional<std::string_view>("a"));
  EXPECT_EQ(line_text("a\r\nb\nc", 3), std::optional<std::string_view>("c"));
  EXPECT_EQ(line_text("a\nb\n", 3), std::nullopt);
  EXPECT_EQ(line_text("", 1), std::nullopt);

  // The type is the last word with its stars removed, so a receiver of only a type works too. If
  // nothing remains, as in "s **", there is no name.
  EXPECT_EQ(receiver_type_name("s *Server"), std::optional<std::string>("Server"));
  EXPECT_EQ(receiver_type_name("Server"), std::optional<std::string>("Server"));
  EXPECT_EQ(receiver_type_name("s **"), std::nullopt);
  EXPECT_EQ(receiver_type_name("  "), std::nullopt);
}

TEST(CodeOutputText, NodeTextTrimmed) {
  std::string source = "x = 1\n";
  TSParser* parser = ts_parser_new();
  ASSERT_TRUE(ts_parser_set_language(parser, tree_sitter_languages::language("python")));
  TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(), source.size());
  TSNode root = ts_tree_root_node(tree);
  EXPECT_EQ(node_text_trimmed(root, source), std::optional<std::string>("x = 1"));
  // A node holds just a byte range, so the same root can be laid over another text. Here it covers
  // white space alone, and trimming leaves nothing to return.
  EXPECT_EQ(node_text_trimmed(root, "   \n  "), std::nullopt);
  EXPECT_EQ(node_text_trimmed(root, "x\xFF 1\n"), std::nullopt);
  // The node refers to the tree, so the tree may be deleted only after the last use of `root`.
  ts_tree_delete(tree);
  ts_parser_delete(parser);
}

TEST(CodeOutputText, BraceCounting) {
  // The pair is {opened, closed}, counted for one line with no memory of the line before. They are
  // kept apart because a net count would lose information: "} else {" is {1, 1}, not zero. Braces
  // inside double quotes, single quotes, backticks or after "//" do not count, and an unclosed
  // quote hides the rest of the line.
  const std::pair<std::string_view, BraceCount> cases[] = {
      {"fn f() {", {1, 0}},
      {"}", {0, 1}},
      {"} else {", {1, 1}},
      {"s = \"{\" + '{' + `{`", {0, 0}},
      {"s = \"\\\"{\"", {0, 0}},   // an escaped quote does not end the run
      {"s = \"\\\\\" {", {1, 0}},  // two backslashes cancel: the run ends, the brace counts
      {"x { // }", {1, 0}},
      {"a/{", {0, 0}},  // the character after "/" is skipped
      {"a / {", {1, 0}},
      {"\"unterminated {", {0, 0}},
      {"{{}", {2, 1}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(count_line_braces(line), want) << line;
}

TEST(CodeOutputText, CallRule) {
  struct Case {
    std::string_view body;
    bool call;
  };
  // A name counts in two forms: directly followed by "(", or directly after "(" and then followed
  // by white space, ")" or the end, which is the Lisp style. It must also be a whole name: "$" and
  // "_" in front or "-" behind make it part of a longer one. Comments are searched like code, so
  // "// foo()" counts.
  const Case cases[] = {
      {"  foo(x)", true},       {"obj.foo(x)", true}, {"$foo(x)", false},
      {"my_foo(x)", false},     {"(foo x)", true},    {"(foo)", true},
      {"(foo-bar x)", false},   {"(foo", true},       {"foo(", true},
      {"foo", false},           {"foo bar", false},   {"x foo y", false},
      {"// foo()", true},       {"[foo]", false},     {"(foo\xC2\xA0x)", true},
      {"foox(y) foo(z)", true},  // the search goes on after an occurrence that does not count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_calls(c.body, "foo"), c.call) << c.body;
    // The two implementations are held to the same table, since a caller may use either one.
    EXPECT_EQ(CalledNames(c.body).calls("foo"), c.call) << c.body;
  }
  // An empty name would match at any position, so it is defined as never called.
  EXPECT_FALSE(body_calls("anything()", ""));
  EXPECT_FALSE(CalledNames("anything()").calls(""));
}

// The one-pass scan gives what the per-name search gives, for every name of identifier characters
// in bodies where runs touch, overlap a longer name, repeat, or stand at either end.
TEST(CodeOutputText, CalledNamesAnswerAsTheSearch) {
  // The last body starts with an EM SPACE after the bracket and ends in half of a two-byte
  // character. Its literal is split because a hex escape takes as many hex digits as follow, and
  // would otherwise swallow the "ab".
  const std::string_view bodies[] = {
      "aa(aaa(a(",
      "x.run()\nrun_all() (runner) [run] $run() (run\t1)",
      "f(g(h(i)))",
      "(a)(b}(c]",
      "__init__(self) super().__init__()",
      "a1(b_2 (C3\r\n",
      "",
      "((((",
      "x y z",
      "(\xE2\x80\x83"
      "ab\xC2\xA0(cd\xC2",
  };
  for (std::string_view body : bodies) {
    // The body is scanned once here and then asked about many names; that saving is the point of
    // the class, while `body_calls` searches again for each name.
    CalledNames called(body);
    std::vector<std::string> names = {"a", "aa", "aaa",      "run",   "run_all", "runner", "f",  "g", "h",  "i",
                                      "b", "c",  "__init__", "super", "a1",      "b_2",    "C3", "x", "ab", "cd"};
    for (const std::string& name : names)
      EXPECT_EQ(called.calls(name), body_calls(body, name)) << body << " / " << name;
  }
  // The scan collects runs of ASCII letters, digits and underscores, so it can't answer for a name
  // with other characters. Ask `answers_for` first, and use `body_calls` for names such as
  // "operator==".
  EXPECT_TRUE(CalledNames::answers_for("run_2"));
  EXPECT_FALSE(CalledNames::answers_for("operator=="));
  EXPECT_FALSE(CalledNames::answers_for("caf\xC3\xA9"));
  EXPECT_FALSE(CalledNames::answers_for(""));
}

TEST(CodeOutput, EmptyFileGivesFileAndModule) {
  AdapterOutput out = assemble_code_output(input_for("src/pkg/mod.py"), "py", "Python module", "", {}, {});
  ASSERT_EQ(out.entities.size(), 2u);
  EXPECT_EQ(out.entities[0].id, "file::src/pkg/mod.py");
  EXPECT_EQ(out.entities[0].kind, EntityKind::File);
  EXPECT_EQ(out.entities[0].end_line, std::optional<uint64_t>(1));
  EXPECT_EQ(out.entities[0].description, "");
  // The module id is the language prefix plus the relative path without its extension, with "/"
  // turned into "::".
  EXPECT_EQ(out.entities[1].id, "py::src::pkg::mod");
  EXPECT_EQ(out.entities[1].kind, EntityKind::Module);
  EXPECT_EQ(out.entities[1].description, "Python module");
  EXPECT_EQ(relations_of(out, RelationKind::FileDefines),
            std::vector<std::string>{"file::src/pkg/mod.py -> py::src::pkg::mod"});
  EXPECT_TRUE(out.diagnostics.empty());

  // Without a dot the whole path is used. In "-/.py" nothing usable remains once the extension is
  // cut, so the module is named "root".
  EXPECT_EQ(assemble_code_output(input_for("Makefile"), "py", "m", "", {}, {}).entities[1].id, "py::Makefile");
  EXPECT_EQ(assemble_code_output(input_for("-/.py"), "py", "m", "", {}, {}).entities[1].id, "py::root");
  // The last "." of the whole path, even inside a directory name.
  EXPECT_EQ(assemble_code_output(input_for("a.d/Makefile"), "go", "m", "", {}, {}).entities[1].id, "go::a");
}

TEST(CodeOutput, ImportsAreKeptAsGiven) {
  AdapterOutput out =
      assemble_code_output(input_for("m.py"), "py", "Python module", "import os\n", {}, {"os.path", "os.path"});
  // Two imports on top of the file and module entities make four.
  ASSERT_EQ(out.entities.size(), 4u);
  EXPECT_EQ(out.entities[2].id, "py::import::os::path");
  EXPECT_EQ(out.entities[2].description, "Imported module `os.path`");
  EXPECT_EQ(out.entities[2].end_line, std::optional<uint64_t>(1));
  EXPECT_EQ(out.entities[3].id, "py::import::os::path");  // not de-duplicated here
  EXPECT_EQ(relations_of(out, RelationKind::Uses).size(), 2u);
}

TEST(CodeOutput, EndLines) {
  // Brace language: f from line 3 to its closing brace on line 7, g on line 20; in the file of
  // 25 lines g runs to the end. "a/{" on line 4 opens nothing; the string brace neither.
  std::vector<std::string> brace_lines(25, "");
  brace_lines[2] = "func f() {";
  brace_lines[3] = "  x := a/{";
  brace_lines[4] = "  s := \"{\"";
  brace_lines[5] = "  if y { z() }";
  brace_lines[6] = "}";
  brace_lines[19] = "func g() {";
  std::string brace_text;
  for (const auto& l : brace_lines) brace_text += l + "\n";
  // The symbols are handed over with `g` before `f`, so the end lines must not depend on the input
  // order.
  AdapterOutput go =
      assemble_code_output(input_for("a.go"), "go", "Go package source", brace_text, {fn("g", 20), fn("f", 3)}, {});
  EXPECT_EQ(find(go, "go::a::f")->end_line, std::optional<uint64_t>(7));
  EXPECT_EQ(find(go, "go::a::g")->end_line, std::optional<uint64_t>(25));

  // No braces (Python): ended by the next top-level symbol, the last by the line count.
  std::string py(30, '\n');
  // A scanner that knows the real end can supply it. The value is trusted except for the clamp: 99
  // becomes 30, the number of lines.
  ExtractedSymbol given = fn("h", 25);
  given.end_line = 99;  // kept, clamped to the line count
  AdapterOutput p = assemble_code_output(input_for("m.py"), "py", "Python module", py,
                                         {fn("f", 3), fn("g", 20), given, fn("beyond", 40)}, {});
  EXPECT_EQ(find(p, "py::m::f")->end_line, std::optional<uint64_t>(19));
  EXPECT_EQ(find(p, "py::m::g")->end_line, std::optional<uint64_t>(24));
  EXPECT_EQ(find(p, "py::m::h")->end_line, std::optional<uint64_t>(30));
  EXPECT_EQ(find(p, "py::m::beyond")->end_line, std::optional<uint64_t>(40));  // beyond the text: its line

  // A method of A ends at the next method of A or the next top-level symbol, not at B's method.
  std::string cls(30, '\n');
  AdapterOutput m = assemble_code_output(input_for("c.py"), "py", "Python module", cls,
                                         {fn("A", 1, std::nullopt, EntityKind::Struct), fn("m1", 5, "A"),
                                          fn("n1", 8, "B"), fn("m2", 12, "A"), fn("top", 20)},
                                         {});
  EXPECT_EQ(find(m, "py::c::A::m1")->end_line, std::optional<uint64_t>(11));
  EXPECT_EQ(find(m, "py::c::A::m2")->end_line, std::optional<uint64_t>(19));
  EXPECT_EQ(find(m, "py::c::B::n1")->end_line, std::optional<uint64_t>(19));
  EXPECT_EQ(find(m, "py::c::A")->end_line, std::optional<uint64_t>(19));
  // No symbol named B was passed in, yet `n1` is placed under `py::c::B`: the parent's id is built
  // from its name alone. The relations follow the line order of the symbols.
  EXPECT_EQ(relations_of(m, RelationKind::ModuleContains),
            (std::vector<std::string>{"py::c -> py::c::A", "py::c::A -> py::c::A::m1", "py::c::B -> py::c::B::n1",
                                      "py::c::A -> py::c::A::m2", "py::c -> py::c::top"}));
}

TEST(CodeOutputText, ScopeSegments) {
  using Names = std::vector<std::string_view>;
  // The function gets the names of one scope together and returns one segment per name, in the
  // same positions. A name whose slug nobody shares gets the slug; in a shared slug, the name
  // equal to it keeps it and the others are written out.
  struct Row {
    Names names;
    std::vector<std::string> segments;
  } rows[] = {
      {{"_copytree", "copytree"}, {"_copytree", "copytree"}},
      {{"copytree", "_copytree", "copytree_"}, {"copytree", "_copytree", "copytree_"}},
      {{"__init__"}, {"init"}},                        // alone it keeps its slug
      {{"__init__", "_init"}, {"__init__", "_init"}},  // none equals the slug: both written
      {{"f", "f"}, {"f", "f"}},                        // the same name twice: the caller keeps the first
      {{"operator==", "operator<"}, {"operator==", "operator<"}},
      {{"$x", "x"}, {"$x", "x"}},
      {{"x?", "x"}, {"x?", "x"}},
      {{"ns::f", "ns_f"}, {"ns__f", "ns_f"}},                // ":" becomes "_"
      {{"adds two", "adds-two"}, {"adds_two", "adds-two"}},  // white space becomes "_"
      {{"a", "b"}, {"a", "b"}},
  };
  for (const Row& row : rows) EXPECT_EQ(scope_segments(row.names), row.segments) << row.names.front();
  // Unlike the slug, the written form replaces characters one by one and trims nothing, so the
  // underscores of "__x__" survive.
  EXPECT_EQ(written_segment("a\tb c"), "a_b_c");
  EXPECT_EQ(written_segment("__x__"), "__x__");
}

TEST(CodeOutput, NamesSharingASlugKeepTheirOwnIds) {
  std::string text =
      "def _copytree(entries):\n"    // 1
      "    return entries\n"         // 2
      "def copytree(src):\n"         // 3
      "    return _copytree(src)\n"  // 4
      "def move(src):\n"             // 5
      "    copytree(src)\n"          // 6
      "class _K:\n"                  // 7
      "    def m(self): pass\n"      // 8
      "class K:\n"                   // 9
      "    def m(self): pass\n";     // 10
  // Both classes have a method `m`. Its id hangs on the parent's segment, so `_K` and `K` must be
  // kept apart for the methods to stay apart as well.
  std::vector<ExtractedSymbol> symbols = {fn("_copytree", 1), fn("copytree", 3),
                                          fn("move", 5),      fn("_K", 7, std::nullopt, EntityKind::Struct),
                                          fn("m", 8, "_K"),   fn("K", 9, std::nullopt, EntityKind::Struct),
                                          fn("m", 10, "K")};
  AdapterOutput out = assemble_code_output(input_for("shutil.py"), "py", "Python module", text, symbols, {});
  EXPECT_EQ(relations_of(out, RelationKind::ModuleContains),
            (std::vector<std::string>{"py::shutil -> py::shutil::_copytree", "py::shutil -> py::shutil::copytree",
                                      "py::shutil -> py::shutil::move", "py::shutil -> py::shutil::_K",
                                      "py::shutil::_K -> py::shutil::_K::m", "py::shutil -> py::shutil::K",
                                      "py::shutil::K -> py::shutil::K::m"}));
  EXPECT_EQ(relations_of(out, RelationKind::Calls),
            (std::vector<std::string>{"py::shutil::copytree -> py::shutil::_copytree",
                                      "py::shutil::move -> py::shutil::copytree"}));
  // Names that merely share a slug are not collisions, since each got its own id.
  EXPECT_TRUE(out.id_collisions.empty());
}

TEST(CodeOutput, TheSameNameTwiceKeepsTheFirstAndReportsTheOther) {
  std::string text =
      "int f(int a) {\n"                               // 1
      "  return g(a);\n"                               // 2
      "}\n"                                            // 3
      "int f(double a) {\n"                            // 4
      "  return h(a);\n"                               // 5
      "}\n"                                            // 6
      "int g(int a) { return a; }\n"                   // 7
      "int h(double a) { return a; }\n"                // 8
      "bool operator==(A a, A b) { return true; }\n";  // 9
  ExtractedSymbol first = fn("f", 1);
  first.description = "first";
  ExtractedSymbol eq = fn("operator==", 9);
  AdapterOutput out = assemble_code_output(input_for("v.cpp"), "cpp", "C/C++ translation unit", text,
                                           {fn("f", 4), eq, fn("g", 7), first, fn("h", 8)}, {});
  ASSERT_NE(find(out, "cpp::v::f"), nullptr);
  EXPECT_EQ(find(out, "cpp::v::f")->description, "first");
  EXPECT_NE(find(out, "cpp::v::operator"), nullptr);  // alone, the operator keeps its slug
  // The lost overload brings no relation of its own: nothing of it lands on the kept one.
  EXPECT_EQ(relations_of(out, RelationKind::Calls), std::vector<std::string>{"cpp::v::f -> cpp::v::g"});
  // Four symbols are left of the five: `f`, `g`, `h` and the operator.
  EXPECT_EQ(relations_of(out, RelationKind::ModuleContains).size(), 4u);
  ASSERT_EQ(out.id_collisions.size(), 1u);
  EXPECT_EQ(out.id_collisions[0],
            (IdCollision{"cpp::v::f", {EntityKind::Function, "v.cpp", 1}, {EntityKind::Function, "v.cpp", 4}}));
}

TEST(CodeOutput, CallsAndTests) {
  std::string text =
      "def helper(x):\n"   // 1
      "    return x\n"     // 2
      "def run():\n"       // 3
      "    helper(1)\n"    // 4
      "    test_it()\n"    // 5
      "def test_it():\n"   // 6
      "    run()\n"        // 7
      "    \"helper(\"\n"  // 8: a name in a string still counts
      "class K:\n";        // 9
  std::vector<ExtractedSymbol> symbols = {fn("helper", 1), fn("run", 3),
                                          fn("test_it", 6, std::nullopt, EntityKind::TestFunction),
                                          fn("K", 9, std::nullopt, EntityKind::Struct)};
  AdapterOutput out = assemble_code_output(input_for("t.py"), "py", "Python module", text, symbols, {});
  // Calls are listed by caller in line order, and within one caller by the order of the called
  // symbols: `test_it` names `run` first, but `helper` is listed before it.
  EXPECT_EQ(relations_of(out, RelationKind::Calls),
            (std::vector<std::string>{"py::t::run -> py::t::helper", "py::t::test_it -> py::t::helper",
                                      "py::t::test_it -> py::t::run"}));
  EXPECT_EQ(relations_of(out, RelationKind::Tests), std::vector<std::string>{"py::t::run -> py::t::test_it"});
}

TEST(CodeOutput, ReadSourceText) {
  vellix::testing::TempDir dir;
  dir.write("ok.py", "print('hi')\n");
  dir.write("bad.py", "\xFF\xFE");
  EXPECT_EQ(read_source_text(dir / "ok.py").value_or(""), "print('hi')\n");

  auto missing = read_source_text(dir / "missing.py");
  ASSERT_FALSE(missing);
  // The prefix tells which step failed. A missing file fails when its metadata is asked for,
  // before any reading, while the file with bytes that are not UTF-8 gets as far as the text read.
  EXPECT_TRUE(missing.error().message.starts_with("metadata failed: ")) << missing.error().message;

  auto bad = read_source_text(dir / "bad.py");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("text read failed: ")) << bad.error().message;

  // Exactly the limit is read; one byte more is refused by size.
  dir.write("limit.txt", std::string(kAdapterFileLimit, 'a'));
  // The limit is 8388608 bytes, which is 8 times 1024 times 1024. The second file has one byte
  // more, and its message gives both numbers, so changing the constant means changing the text
  // below.
  dir.write("over.txt", std::string(kAdapterFileLimit + 1, 'a'));
  EXPECT_TRUE(read_source_text(dir / "limit.txt"));
  auto over = read_source_text(dir / "over.txt");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "file is 8388609 bytes, above the 8388608 byte adapter limit");
}

TEST(CodeOutput, UnreadableFileOutput) {
  // The path is never opened here; the caller has already failed to read it and passes the message
  // to report.
  AdapterOutput out = unreadable_file_output(input_for("x/y.go"), "go", "Go source (unreadable as UTF-8)");
  ASSERT_EQ(out.entities.size(), 1u);
  EXPECT_EQ(out.entities[0].id, "file::x/y.go");
  // No line count is known without the text, so the end line stays unset, unlike the 1 given to an
  // empty file.
  EXPECT_EQ(out.entities[0].end_line, std::nullopt);
  EXPECT_EQ(out.entities[0].description, "Go source (unreadable as UTF-8)");
  EXPECT_TRUE(out.relations.empty());
  ASSERT_EQ(out.diagnostics.size(), 1u);
  // The diagnostic names the adapter, the relative path and the message, and the message is the
  // same as the entity's description.
  EXPECT_EQ(out.diagnostics[0], (AdapterDiagnostic{"go", "x/y.go", "Go source (unreadable as UTF-8)"}));
}

}  // namespace code_output_test
}  // namespace vellix::analyze::adapters
