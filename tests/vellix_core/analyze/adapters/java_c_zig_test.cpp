/*
 * Pins down what the line scanners for Java, C/C++ and Zig find in small sources, and how the
 * adapters use them when a file cannot be parsed. Table rows run one scanner and compare its
 * symbols in brief form; separate tests look at descriptions and signatures, which the brief form
 * leaves out. Import scans are compared as lists of strings. The adapter tests write files into a
 * temporary directory first and then run analyze on an input that points there, so the write has
 * to come before the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/adapters/code_adapters.hpp"
#include "vellix_core/analyze/adapters/symbol_brief.hpp"

namespace vellix::analyze::adapters {
namespace java_c_zig_test {

using testing::briefs;
using testing::input_for;
using Strings = std::vector<std::string>;

struct ScanCase {
  const char* label;
  // A plain function pointer taking source and path, so one table can hold rows for three
  // languages.
  std::vector<ExtractedSymbol> (*scan)(std::string_view, std::string_view);
  std::string source;
  Strings expected;
};

class LineScanners : public ::testing::TestWithParam<ScanCase> {};

// The fixed path names no test directory and has no extension, so a TestFunction in a row can come
// only from the source text.
TEST_P(LineScanners, Symbols) {
  const auto& c = GetParam();
  EXPECT_EQ(briefs(c.scan(c.source, "src/x")), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineScanners,
    ::testing::Values(
        ScanCase{"java_class_and_method",
                 scan_java_symbols,
                 "public class Shop {\n    public void open() {\n",
                 {"1 Shop Struct", "2 Shop.open Function"}},
        // Empty and white-space-only lines between methods keep the class open.
        ScanCase{"java_blank_lines_keep_scope",
                 scan_java_symbols,
                 "public class Shop {\n    public void open() {\n    }\n\n    public void close() {\n    \n"
                 "    public void pay() {\n}\npublic void after() {\n",
                 {"1 Shop Struct", "2 Shop.open Function", "5 Shop.close Function", "7 Shop.pay Function",
                  "9 after Function"}},
        ScanCase{"java_nested_class",
                 scan_java_symbols,
                 "class Shop {\n    static class Inner {\n        void a() {\n    }\n    void b() {\n}\n",
                 {"1 Shop Struct", "2 Inner Struct", "3 Inner.a Function", "5 Shop.b Function"}},
        ScanCase{"java_tests_and_annotations",
                 scan_java_symbols,
                 "class T {\n    public void adds() { // @Test\n    @Test\n    public void plain() {\n"
                 "    @Test public void skipped() {\n    public void testAdds() {\n",
                 {"1 T Struct", "2 T.adds TestFunction", "4 T.plain Function", "6 T.testAdds TestFunction"}},
        ScanCase{"java_interface_enum_control_words",
                 scan_java_symbols,
                 "interface Store {\nenum Color {\n  void m() {\n    return compute(x);\n    if (ready) {\n"
                 "    else if (ready) {\n",
                 {"1 Store Trait", "2 Color Enum", "3 Color.m Function", "4 Color.compute Function"}},
        ScanCase{"c_types_and_functions",
                 scan_c_family_symbols,
                 "template <typename T> class Box {\nint main(void) {\n} else if (x) {\nstatic bool ready(const Item& "
                 "it) const\nfoo(1);\nWidget::Widget() {\nenum class Mode {\nstruct Node;\n",
                 {"1 Box Struct", "2 main Function", "4 ready Function", "7 class Enum", "8 Node Struct"}},
        ScanCase{"zig",
                 scan_zig_symbols,
                 "pub const Point = struct {\nconst Kind = enum(u8) {\npub fn main() void {\n"
                 "test \"adds two numbers\" {\ntest \"!!!\" {\nexport fn hidden() void {\nconst U = extern struct {\n",
                 {"1 Point Struct", "2 Kind Enum", "3 main Function", "4 adds two numbers TestFunction",
                  "5 !!! TestFunction"}}),
    [](const auto& info) { return std::string(info.param.label); });

// The Java class signature keeps its opening brace, while the method signature loses its
// indentation, the trailing blanks and both braces.
TEST(LineScanners, LabelsAndSignatures) {
  auto java = scan_java_symbols("public class Shop {\n    public void run() {{  \n", "Shop.java");
  // The size is asserted before the elements are indexed, so a short result ends the test instead
  // of reading past the end.
  ASSERT_EQ(java.size(), 2u);
  EXPECT_EQ(java[0].description, "Java class");
  EXPECT_EQ(java[0].signature, "public class Shop {");
  EXPECT_EQ(java[1].description, "Java method");
  EXPECT_EQ(java[1].signature, "public void run()");
  auto c = scan_c_family_symbols("struct P {\nint main(void) {\n", "m.c");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].description, "C/C++ struct");
  EXPECT_EQ(c[1].signature, "int main(void)");
  auto zig = scan_zig_symbols("test \"adds two numbers\" {\nconst V = union {\n", "a.zig");
  ASSERT_EQ(zig.size(), 2u);
  EXPECT_EQ(zig[0].description, "Zig test `adds two numbers`");
  EXPECT_EQ(zig[1].description, "Zig union");
}

// The line holds 20000 words, 100000 characters, and no declaration. A matcher that tried every
// way of splitting the words into type and name would take far too long here, so the test guards
// running time as much as the empty result.
TEST(LineScanners, LongLineOfWordsFinishes) {
  std::string line;
  for (int i = 0; i < 20000; ++i) line += "word ";
  EXPECT_TRUE(scan_c_family_symbols(line, "a.c").empty());
  EXPECT_TRUE(scan_java_symbols("  " + line, "A.java").empty());
}

// Import lists come back sorted and without duplicates: java.io.* is third in the source but first
// in the result, and the repeated stdio.h appears once. `static` is dropped from a Java import,
// and a line without its semicolon gives nothing. Zig may hold several imports on one line.
TEST(ImportScans, JavaCAndZig) {
  EXPECT_EQ(scan_java_imports("import java.util.List;\nimport static org.junit.Assert.assertEquals;\n"
                              "import java.io.*;\nimport java.nope\n"),
            (Strings{"java.io.*", "java.util.List", "org.junit.Assert.assertEquals"}));
  EXPECT_EQ(scan_c_includes("#include <stdio.h>\n  # include \"util.h\"\n#include <stdio.h>\n"),
            (Strings{"stdio.h", "util.h"}));
  EXPECT_EQ(scan_zig_imports("const a = @import(\"std\"); const b = @import( \"util.zig\" );\n// @import(\"std\")\n"),
            (Strings{"std", "util.zig"}));
}

TEST(CFamilyAdapter, GrammarByExtensionAndTag) {
  vellix::testing::TempDir dir;
  // `template` is C++ only: the C grammar fails on it and the line scanner takes over.
  const char* source = "template <typename T> class Box {\n};\n";
  dir.write("util.h", source);
  dir.write("util.hpp", source);
  dir.write("util.cc", source);
  // Looks up the first entity with the given id in a fresh analysis of the file.
  auto description = [&](const char* file, const char* id) {
    auto out = CFamilyAdapter().analyze({}, input_for(file, dir.path()));
    for (const auto& e : out.entities)
      if (e.id == id) return e.description;
    // The explicit std::string is needed because both returns of the lambda must deduce the same
    // type; the text also makes a wrong id readable in the failure message.
    return std::string("missing");
  };
  // The missing "(tree-sitter)" suffix is what shows that the line scanner produced this entity.
  EXPECT_EQ(description("util.h", "cpp::util::Box"), "C/C++ class");
  EXPECT_EQ(description("util.hpp", "cpp::util::Box"), "C/C++ type (tree-sitter)");
  EXPECT_EQ(description("util.cc", "cpp::util::Box"), "C/C++ type (tree-sitter)");
  EXPECT_EQ(description("util.cc", "cpp::util"), "C/C++ translation unit");
}

TEST(JavaAdapter, SyntaxErrorFallsBack) {
  vellix::testing::TempDir dir;
  // The unclosed parameter list after open is the syntax error; the import and the class around it
  // are still expected in the output.
  dir.write("src/Shop.java", "import java.util.List;\npublic class Shop {\n    public void open( {\n}\n");
  auto out = JavaAdapter().analyze({}, input_for("src/Shop.java", dir.path()));
  // Shop appears twice in the class id because the first comes from the file name and the second
  // from the class. The order is file, module, import, then symbols.
  EXPECT_EQ(testing::entity_ids(out),
            (Strings{"file::src/Shop.java", "java::src::Shop", "java::import::java::util::List",
                     "java::src::Shop::Shop", "java::src::Shop::Shop::open"}));
}

TEST(CodeAdapters, UnreadableDescriptions) {
  vellix::testing::TempDir dir;
  struct Row {
    const char* file;
    std::string adapter;
    std::string description;
  } rows[] = {{"a.java", "java", "Java source (unreadable as UTF-8)"},
              {"a.hpp", "c-family", "C/C++ source or header (unreadable as UTF-8)"},
              {"a.zig", "zig", "Zig source (unreadable as UTF-8)"},
              {"a.bb", "clojure", "Clojure source (unreadable as UTF-8)"},
              {"a.ts", "typescript", "TypeScript source (unreadable as UTF-8)"},
              {"a.cjs", "javascript", "JavaScript source (unreadable as UTF-8)"},
              {"a.go", "go", "Go source (unreadable as UTF-8)"}};
  // This container owns the adapters, so it has to outlive the raw pointer taken from it below.
  auto adapters = builtin_adapters();
  for (const auto& row : rows) {
    // 0xC3 opens a two-byte UTF-8 sequence, but "(" is not a continuation byte, so the content is
    // invalid in every row.
    dir.write(row.file, "\xc3(\n");
    auto in = input_for(row.file, dir.path());
    const Adapter* taken = nullptr;
    // The first adapter that supports the input wins, so the order of the built-in list decides
    // which one is tested.
    for (const auto& a : adapters)
      if (a->supports(in)) {
        taken = a.get();
        break;
      }
    ASSERT_NE(taken, nullptr) << row.file;
    auto out = taken->analyze({}, in);
    ASSERT_EQ(out.diagnostics.size(), 1u) << row.file;
    EXPECT_EQ(out.diagnostics[0].adapter, row.adapter);
    EXPECT_EQ(out.diagnostics[0].message, row.description);
  }
}

}  // namespace java_c_zig_test
}  // namespace vellix::analyze::adapters
