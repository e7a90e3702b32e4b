// Chunk line ranges and the three kinds of declaration boundaries.
#include "vellix_core/corpus/chunks.hpp"

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "vellix_core/analyze/adapters/adapters.hpp"
#include "vellix_core/analyze/adapters/tree_sitter_symbols.hpp"
#include "vellix_core/analyze/syntax/driver.hpp"

namespace vellix::doc_tree {
namespace {

using R = std::vector<LineRange>;

// `count` lines of `width` bytes, none blank and none opening a declaration.
std::string lines_of(size_t count, size_t width = 10) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += std::string(width, 'x') + "\n";
  return out;
}

std::string with_line(std::string text, size_t number, std::string_view line) {
  size_t pos = 0;
  for (size_t i = 1; i < number; ++i) pos = text.find('\n', pos) + 1;
  size_t end = text.find('\n', pos);
  return text.replace(pos, end - pos, line);
}

TEST(DocTreeChunks, PathExtension) {
  EXPECT_EQ(path_extension("src/build.d/Makefile"), "d/Makefile");
  EXPECT_EQ(path_extension("a/b.tar.gz"), "gz");
  EXPECT_EQ(path_extension("Makefile"), std::nullopt);
}

TEST(DocTreeChunks, LineBudgets) {
  struct Case {
    size_t width;
    uint64_t budget;
  } cases[] = {{36, 64}, {37, 48}, {109, 48}, {110, 36}, {159, 36}, {160, 24}};
  for (const auto& c : cases) {
    auto ranges = chunk_line_ranges("a.txt", lines_of(200, c.width), 1, 200, {});
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges[0], (LineRange{1, c.budget})) << c.width;
  }
}

TEST(DocTreeChunks, Cutting) {
  const std::string hundred = lines_of(100);
  struct Case {
    std::string name;
    std::string text;
    uint64_t start, end;
    std::vector<uint64_t> preferred;
    R expected;
  } cases[] = {
      {"50 short lines", lines_of(50), 1, 50, {}, {{1, 50}}},
      {"start 0", lines_of(50), 0, 50, {}, {{1, 50}}},
      {"end before start", lines_of(50), 10, 5, {}, {{10, 10}}},
      {"no boundary", hundred, 1, 100, {}, {{1, 64}, {61, 100}}},
      {"paragraphs", with_line(with_line(hundred, 39, ""), 69, ""), 1, 100, {}, {{1, 39}, {36, 69}, {66, 100}}},
      {"preferred first and earliest", with_line(hundred, 49, ""), 1, 100, {30}, {{1, 29}, {26, 49}, {46, 100}}},
      {"a quarter past the budget", with_line(hundred, 75, "fn later() {"), 1, 100, {}, {{1, 74}, {71, 100}}},
      {"keyword line", with_line(hundred, 40, "// @feature(auth::login)"), 1, 100, {}, {{1, 39}, {36, 99}, {96, 100}}},
      {"a long first line",
       std::string(7000, 'y') + "\n" + lines_of(99),
       1,
       100,
       {},
       {{1, 1}, {2, 49}, {46, 93}, {90, 100}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chunk_line_ranges("a.txt", c.text, c.start, c.end, c.preferred), c.expected) << c.name;
}

TEST(DocTreeChunks, SaturatesAtTheTop) {
  const uint64_t top = UINT64_MAX;
  EXPECT_EQ(chunk_line_ranges("a.txt", lines_of(3), top - 5, top, {}), (R{{top - 5, top}}));
  auto far = chunk_line_ranges("a.txt", lines_of(3), top - 200, top, std::vector<uint64_t>{top});
  ASSERT_FALSE(far.empty());
  EXPECT_EQ(far.back().end, top);
}

TEST(DocTreeChunks, LineTest) {
  struct Case {
    std::string_view ext;
    std::string_view line;
    bool opens;
  } cases[] = {
      {"py", "    @app.route(\"/\")", true},
      {"py", "# def commented()", false},
      {"py", "async def main():", true},
      {"c", "if (x) {", false},
      {"c", "int main(void) {", true},
      {"hpp", "struct S", true},
      {"sql", "create table t (", true},
      {"sql", "  select 1", true},
      {"sql", "drop table t", false},
      {"ts", "export default async function main() {", true},
      {"js", "const f = () => 1;", true},
      {"js", "const x = 1;", false},
      {"tsx", "public static readonly x = 1", false},
      {"java", "public static final class Registry {", true},
      {"java", "sealed interface Shape", true},
      {"java", "return f(x) {", true},
      {"go", "func (s *S) Run() {", true},
      {"go", "var x = 1", false},
      {"zig", "pub fn main() void {", true},
      {"zig", "pub  fn spaced()", false},  // only "pub " is removed, not the space after it
      {"zig", "const Point = struct {", true},
      {"clj", "(defn- helper [x]", true},
      {"proto", "rpc Get(Req) returns (Resp);", true},
      {"graphql", "input Filter {", true},
      {"rs", "fn main() {", false},  // Rust has no line test
      {"d/Makefile", "class X {", false},
      {"py", "// def x", false},
      {"py", "   ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(heuristic_declaration_line(c.ext, 6, c.line), c.opens ? std::optional<uint64_t>(7) : std::nullopt)
        << c.ext << ": " << c.line;
}

// The whole text's boundaries that are not paragraph starts (line 1 always is one).
std::vector<uint64_t> boundaries(std::string_view path, std::string_view text) {
  FileChunker chunker(path, text);
  return chunker.content_boundaries();
}

bool has(const std::vector<uint64_t>& v, uint64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST(DocTreeChunks, EveryGrammarGivesItsOwnBoundary) {
  // Each text holds a multi-line declaration followed by a line that neither the line test nor the
  // paragraph scan takes: only a syntax tree that loaded gives that line.
  const std::string c = "int f(void) {\n  return 1;\n}\nint x;\n";
  const std::string js = "function f() {\n  return 1;\n}\nf();\n";
  struct Case {
    std::string path;
    std::string text;
    uint64_t line;
  } cases[] = {
      {"a.c", c, 4},
      {"a.cpp", c, 4},
      {"a.py", "def f():\n    return 1\nx = 2\n", 3},
      {"a.js", js, 4},
      {"a.ts", js, 4},
      {"a.tsx", js, 4},
      {"a.go", "package main\nfunc f() int {\n\treturn 1\n}\nvar x = f()\n", 5},
      {"A.java", "class A {\n  int f() {\n    return 1;\n  }\n  int x = 2;\n}\n", 5},
      {"a.rs", "fn f() {\n    1\n}\nuse a::b;\n", 4},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(has(boundaries(c.path, c.text), c.line)) << c.path;
    // The same text under an extension without grammar or line test lacks that boundary.
    EXPECT_FALSE(has(boundaries("a.txt", c.text), c.line)) << c.path;
  }
}

TEST(DocTreeChunks, BrokenTreesAndUnknownExtensions) {
  // A syntax error anywhere sends a TypeScript file to the line test for the whole file.
  const std::string ts = "function f() {\n  return 1;\n}\nf();\nclass K {\n  x = ;\n}\n";
  auto from_ts = boundaries("a.ts", ts);
  EXPECT_FALSE(has(from_ts, 4));
  EXPECT_TRUE(has(from_ts, 5));  // "class " by the line test (and the keyword scan)
  // A Rust file that does not parse gives no declaration boundaries at all.
  EXPECT_EQ(boundaries("a.rs", "fn f() {\n    1\n}\nuse a::b;\nfn g( {\n"), (std::vector<uint64_t>{1, 5}));
  EXPECT_EQ(boundaries("src/build.d/Makefile", "x\nint main() {\n  y\n"), (std::vector<uint64_t>{1}));
}

TEST(DocTreeChunks, SyntaxDeclarations) {
  std::string java = "class A {\n";
  for (int i = 2; i < 12; ++i) java += "  // " + std::to_string(i) + "\n";
  java += "  void m() {\n";  // 12
  for (int i = 13; i < 20; ++i) java += "    x();\n";
  java += "  }\n";             // 20
  java += "  void n() { }\n";  // 21: one line
  java += "}\n";
  auto b = boundaries("A.java", java);
  EXPECT_TRUE(has(b, 12));
  EXPECT_TRUE(has(b, 21));   // 20 + 1, and n's own first line
  EXPECT_FALSE(has(b, 22));  // n ends on its first line
}

TEST(DocTreeChunks, RustItems) {
  std::string rs;
  for (int i = 1; i < 10; ++i) rs += "// " + std::to_string(i) + "\n";
  rs += "impl A {\n";  // 10
  rs += "    // 11\n";
  rs += "    fn a() {\n";  // 12
  for (int i = 13; i < 30; ++i) rs += "        let x = 1;\n";
  rs += "    }\n";  // 30
  rs += "    // 31\n";
  rs += "    /// doc\n";  // 32: the doc comment starts the item
  rs += "    fn b() {\n";
  for (int i = 34; i < 78; ++i) rs += "        let y = 2;\n";
  rs += "    }\n";  // 78
  rs += "    // 79\n";
  rs += "}\n";  // 80
  auto file = analyze::syntax::parse(rs);
  ASSERT_TRUE(file);
  auto items = file->items();
  ASSERT_EQ(items.size(), 1u);
  std::vector<uint64_t> out;
  rust_item_boundaries(items[0], out);
  EXPECT_EQ(out, (std::vector<uint64_t>{10, 81, 12, 31, 32, 79}));

  auto nested = analyze::syntax::parse(
      "#[derive(Debug)]\nenum E {\n    /// a\n    A,\n    B,\n}\nmod m {\n    mod n {\n        struct S;\n    }\n}\n");
  ASSERT_TRUE(nested);
  out.clear();
  for (const auto& item : nested->items()) rust_item_boundaries(item, out);
  EXPECT_EQ(out, (std::vector<uint64_t>{1, 7, 3, 5, 5, 6, 7, 12, 8, 11, 9, 10}));
}

TEST(DocTreeChunks, DeepNestingIsBounded) {
  std::string rs;
  for (int i = 0; i < 10000; ++i) rs += "mod m {\n";
  for (int i = 0; i < 10000; ++i) rs += "}\n";
  FileChunker chunker("deep.rs", rs);
  // Modules are followed 256 levels down, the first 257 starts; the walk does not recurse deeper.
  const auto& b = chunker.content_boundaries();
  EXPECT_TRUE(has(b, 257));
  EXPECT_FALSE(has(b, 258));
  EXPECT_TRUE(has(b, 20001));
  std::string js;
  for (int i = 0; i < 10000; ++i) js += "{\n";
  for (int i = 0; i < 10000; ++i) js += "}\n";
  FileChunker blocks("deep.js", js);
  EXPECT_FALSE(blocks.chunk_line_ranges(1, 20000, {}).empty());
}

TEST(DocTreeChunks, MostlyCovered) {
  struct Case {
    R ranges;
    bool covered;
  } cases[] = {
      {{{1, 17}}, true},
      {{{12, 18}}, false},
      {{{20, 30}}, false},
      {{{10, 13}, {14, 17}}, true},
      {{{10, 14}, {12, 17}}, true},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(range_mostly_covered(10, 19, c.ranges), c.covered);
  EXPECT_TRUE(range_mostly_covered(0, UINT64_MAX, R{{1, UINT64_MAX}}));
}

}  // namespace
}  // namespace vellix::doc_tree

namespace vellix::doc_tree {
namespace {

// The analysis hands over the declaration lines of the files it parsed: cutting with them must
// give exactly the boundaries of parsing the text again, whatever the text, and an entry found
// for any other text is not taken.
TEST(DocTreeChunks, DeclarationLinesOfAnEarlierParseAreTheParsesOwn) {
  std::string long_impl = "impl A {\n";
  for (int i = 0; i < 80; ++i) long_impl += "    fn f" + std::to_string(i) + "() {}\n";
  long_impl += "}\n";
  const std::string_view texts[] = {
      "fn f() {\n    1\n}\n\n/// doc\npub struct S;\n",
      "#[derive(Debug)]\nenum E {\n    /// a\n    A,\n    B,\n}\nmod m {\n    mod n {\n        struct S;\n    }\n}\n",
      long_impl,
      "fn f() {\n    1\n}\nuse a::b;\nfn g( {\n",  // a syntax error: no declaration lines
      "\xEF\xBB\xBF"
      "fn f() {}\nfn g() {}\n",                                   // a byte order mark
      "unsafe extern \"C\" {\n    fn f();\n}\nfn g() {}\n",       // parsed on the retry
      "fn outer() {\n    fn inner() {}\n    struct Local;\n}\n",  // bodies are not looked into
      "trait T {\n    fn a(&self) {}\n    #[inline]\n    fn b(&self);\n}\nimpl T for u8 {\n    fn b(&self) {}\n}\n",
      "fn f() {\r\n    1\r\n}\r\n\r\nstruct S;\r\n",  // CRLF
      "",
  };
  for (std::string_view text : texts) {
    analyze::syntax::RustFileInput input{"/w/src/lib.rs", "/w", "w", "/w"};
    const auto extracted = analyze::syntax::extract_rust_text(input, text);
    ASSERT_TRUE(extracted.declaration_lines) << text;
    analyze::syntax::DeclarationLineTable known;
    known["src/lib.rs"] = {text.size(), hash::fnv1a64(text), *extracted.declaration_lines};
    FileChunker parsed("src/lib.rs", text);
    FileChunker handed("src/lib.rs", text, &known);
    EXPECT_EQ(handed.content_boundaries(), parsed.content_boundaries()) << text;
  }

  // The table is read when it holds this very text, and only then.
  const std::string text = "fn f() {}\nfn g() {}\n";
  const std::string other = "fn f() {}\nfn h() {}\n";
  analyze::syntax::DeclarationLineTable planted;
  planted["a.rs"] = {text.size(), hash::fnv1a64(text), std::vector<uint64_t>{7}};
  EXPECT_EQ(FileChunker("a.rs", text, &planted).content_boundaries(), (std::vector<uint64_t>{1, 2, 7}));
  EXPECT_EQ(FileChunker("a.rs", other, &planted).content_boundaries(), FileChunker("a.rs", other).content_boundaries());
  EXPECT_EQ(FileChunker("b.rs", text, &planted).content_boundaries(), FileChunker("b.rs", text).content_boundaries());
}

}  // namespace
}  // namespace vellix::doc_tree

namespace vellix::doc_tree {
namespace {

// What the code adapter that takes `path` leaves for the corpus after analysing `text`; unset
// when it did not parse it.
std::optional<analyze::TreeDeclarationLines> adapter_parse(std::string_view path, std::string_view text) {
  const analyze::adapters::AdapterList adapters = analyze::adapters::builtin_adapters();
  const analyze::adapters::AdapterInput input{"/w/" + std::string(path), std::string(path),
                                              analyze::adapters::path_extension(path)};
  std::optional<analyze::TreeDeclarationLines> lines;
  for (const auto& adapter : adapters) {
    if (!adapter->supports(input)) continue;
    const auto* code = dynamic_cast<const analyze::adapters::FileTextAdapter*>(adapter.get());
    if (code) (void)code->analyze_text(input, text, lines);
    break;
  }
  return lines;
}

// The code adapters hand over the declaration lines of their parse: cutting with them must give
// exactly the boundaries of the corpus's own parse of the text (or its line test, where the tree
// is refused), for each grammar the two share.
TEST(DocTreeChunks, DeclarationLinesOfTheAdaptersParseAreTheCorpussOwn) {
  std::string long_class = "class Long:\n";
  for (int i = 0; i < 80; ++i) long_class += "    def m" + std::to_string(i) + "(self):\n        return 1\n";
  struct Case {
    std::string_view path;
    std::string text;
  };
  const Case cases[] = {
      {"pkg/nested.py", "def outer():\n    def inner():\n        return 1\n    return inner\n\nx = 1\n"},
      {"pkg/decorated.py", "@property\n@other(1)\ndef f(self):\n    pass\n\n@dataclass\nclass C:\n    a: int\n"},
      {"pkg/async.py", "async def fetch():\n    await go()\n\nasync def other():\n    async with x:\n        pass\n"},
      {"pkg/class_in_fn.py",
       "def make():\n    class Local:\n        def m(self):\n            pass\n    return Local\n"},
      {"pkg/long.py", long_class},
      {"pkg/broken.py", "def f(:\n    pass\nclass C:\n    pass\n"},  // a syntax error: the line test
      {"pkg/crlf.py", "def f():\r\n    return 1\r\n\r\nclass C:\r\n    pass\r\n"},
      {"pkg/bom.py",
       "\xEF\xBB\xBF"
       "def f():\n    pass\n\ndef g():\n    pass\n"},
      {"pkg/plain.py", "x = 1\ny = 2\n"},  // no declaration: the line test
      {"pkg/empty.py", ""},
      {"web/app.js", "function f() {\n  return 1;\n}\nconst g = () => {\n  return 2;\n};\nclass K {\n  m() {}\n}\n"},
      {"web/app.ts", "interface I {\n  a: number;\n}\ntype T = {\n  b: string;\n};\nexport function f(): void {}\n"},
      {"svc/main.go", "package main\n\ntype S struct {\n\tA int\n}\n\nfunc (s S) M() {\n}\n"},
      {"lib/a.c", "struct s {\n  int a;\n};\nint f(void) {\n  return 0;\n}\n"},
      {"lib/a.hpp", "class C {\n public:\n  void m();\n};\n"},
      {"App.java", "public class App {\n  public void m() {\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    std::optional<analyze::TreeDeclarationLines> lines = adapter_parse(c.path, c.text);
    ASSERT_TRUE(lines) << c.path;
    analyze::TreeDeclarationLineTable known;
    known[std::string(c.path)] = *lines;
    FileChunker parsed(c.path, c.text);
    FileChunker handed(c.path, c.text, nullptr, &known);
    EXPECT_EQ(handed.content_boundaries(), parsed.content_boundaries()) << c.path;
  }
  EXPECT_FALSE(adapter_parse("pkg/broken.py", "def f(:\n    pass\n")->lines);
  EXPECT_TRUE(adapter_parse("pkg/nested.py", cases[0].text)->lines);
}

// An entry is taken for this very text and grammar only: another text, another grammar (a ".h"
// file is C to the corpus) or a path the corpus gives no grammar ("A.PY") parse or test lines.
TEST(DocTreeChunks, AdaptersDeclarationLinesServeTheirOwnTextAndGrammarOnly) {
  const std::string text = "def f():\n    pass\ndef g():\n    pass\n";
  auto planted = [&](std::string_view path, std::string_view grammar, std::string_view found_in) {
    analyze::TreeDeclarationLineTable table;
    table[std::string(path)] = {grammar, found_in.size(), hash::fnv1a64(found_in), std::vector<uint64_t>{3, 7}};
    return table;
  };
  const auto own = planted("a.py", "python", text);
  EXPECT_EQ(FileChunker("a.py", text, nullptr, &own).content_boundaries(), (std::vector<uint64_t>{1, 3, 7}));
  auto none = planted("a.py", "python", text);
  none["a.py"].lines.reset();  // the adapter's tree had an error: the line test, as the corpus's own parse
  EXPECT_EQ(FileChunker("a.py", text, nullptr, &none).content_boundaries(), (std::vector<uint64_t>{1, 3}));

  const struct {
    std::string_view path;
    std::string_view grammar;
    std::string found_in;
  } refused[] = {
      {"a.py", "python", text + "\n"},
      {"a.py", "javascript", text},
      {"A.PY", "python", text},
      {"b.h", "cpp", "int f(void) {\n  return 0;\n}\nint g;\n"},
  };
  for (const auto& r : refused) {
    const std::string_view own_text = r.path == "b.h" ? std::string_view(r.found_in) : std::string_view(text);
    const auto table = planted(r.path, r.grammar, r.found_in);
    EXPECT_EQ(FileChunker(r.path, own_text, nullptr, &table).content_boundaries(),
              FileChunker(r.path, own_text).content_boundaries())
        << r.path << " " << r.grammar;
  }
}

}  // namespace
}  // namespace vellix::doc_tree
