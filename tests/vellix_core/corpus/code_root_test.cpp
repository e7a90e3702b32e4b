// The code root over the fixture workspace tests/fixtures/doc_tree/code_root, its helpers, and
// reads that must not leave the workspace.
#include "vellix_core/corpus/code_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "vellix_core/corpus/corpus_support.hpp"
#include "vellix_core/corpus/walk.hpp"

namespace vellix::doc_tree {
namespace {

using graph::model::Entity;
using graph::model::EntityKind;
using vellix::testing::TempDir;

using corpus_testing::entity;

// One line per node: indentation, title, line range, role and summary.
std::string dump(const IndexNode& root) {
  // The walk takes a list of nodes, so the root is copied into a list of one. It is then visited
  // at depth 0, which gives it no indentation in the expected dumps.
  std::string out;
  std::vector<IndexNode> top{root};
  walk_nodes(top, [&](const IndexNode& n, size_t depth) {
    out.append(2 * depth, ' ');
    out += n.title;
    // Crate nodes have no line number and so show no range. A node with a start but no end would
    // print as [n-0], which makes a lost end line show up in the comparison.
    if (n.line_num) out += " [" + std::to_string(*n.line_num) + "-" + std::to_string(n.end_line.value_or(0)) + "]";
    if (auto it = n.metadata.find("chunk_role"); it != n.metadata.end()) out += " {" + it->second + "}";
    if (n.summary) out += " : " + *n.summary;
    out += "\n";
    // Returning false lets the walk go on; the dumps need the whole tree.
    return false;
  });
  return out;
}

// The entities are out of line order on purpose: b (14) comes before a (1), and m3 before m1. The
// expected dump lists them by start line, so the order must come from the build.
std::vector<Entity> fixture_entities() {
  const EntityKind F = EntityKind::Function;
  return {
      entity("core::b", F, "crates/core/src/lib.rs", 14, 20),
      entity("core::a", F, "crates/core/src/lib.rs", 1, 10),
      entity("core", EntityKind::Module, "crates/core/src/lib.rs", 1),  // not a symbol kind
      entity("core::c", F, "crates/core/src/small_gap.rs", 1, 10),
      entity("core::d", F, "crates/core/src/small_gap.rs", 13, 14),
      entity("core::late", F, "crates/core/src/impl.rs", 10, 15),
      entity("core::x", F, "crates/core/src/impl.rs", 8, 9),
      entity("core::T::m", F, "crates/core/src/impl.rs", 5, 6),
      entity("core::A", EntityKind::TraitImpl, "crates/core/src/impl.rs", 3, 13),
      entity("core::T", EntityKind::Trait, "crates/core/src/impl.rs", 2, 12),
      entity("core::I::f", F, "crates/core/src/first.rs", 2, 4),
      entity("core::I", EntityKind::TraitImpl, "crates/core/src/first.rs", 2, 8),
      entity("core::m3", F, "crates/core/src/missing.rs", 3),
      entity("core::m1", F, "crates/core/src/missing.rs", 1),
      entity("core::m2", F, "crates/core/src/missing.rs", 2),
      entity("w::f", F, "src\\win.rs", 1),
  };
}

TEST(DocTreeCodeRoot, FixtureWorkspace) {
  const std::string root = std::string(VELLIX_FIXTURES_DIR) + "/doc_tree/code_root";
  const auto entities = fixture_entities();
  DocTreeStats stats;
  IndexNode code = build_code_root(entities, root, {}, {}, stats);
  // Lines that no symbol covers become residual nodes: in lib.rs the symbols take 1-10 and 14-20
  // of 30 lines, leaving 11-13 and 21-30. The two-line gap 11-12 in small_gap.rs yields none.
  // Crates and files stand in byte order, so Zeta precedes alpha, and src/a/b.rs precedes
  // src/a_b.rs because '/' sorts before '_'. Paths under no crate directory go to
  // crate::workspace, and the backslash path stays a file of its own. I::f starts on the same line
  // as I, so it is a sibling and not a child.
  EXPECT_EQ(
      dump(code),
      "Code {code_root} : Vellix code entities grouped by crate and file\n"
      "  crate::Zeta {crate} : 1 indexed files\n"
      "    crates/Zeta/src/lib.rs [1-1] {file} : 1 indexed symbols and source chunks\n"
      "      crates/Zeta/src/lib.rs residual lines 1-1 [1-1] {residual_source} : Residual source lines 1-1\n"
      "  crate::alpha {crate} : 1 indexed files\n"
      "    crates/alpha/src/lib.rs [1-1] {file} : 1 indexed symbols and source chunks\n"
      "      crates/alpha/src/lib.rs residual lines 1-1 [1-1] {residual_source} : Residual source lines 1-1\n"
      "  crate::core {crate} : 5 indexed files\n"
      "    crates/core/src/first.rs [1-10] {file} : 2 indexed symbols and source chunks\n"
      "      core::I [2-8] {symbol}\n"
      "      core::I::f [2-4] {symbol}\n"
      "    crates/core/src/impl.rs [1-20] {file} : 4 indexed symbols and source chunks\n"
      "      core::T [2-12] {symbol}\n"
      "        core::T::m [5-6] {symbol}\n"
      "      core::A [3-13] {symbol}\n"
      "        core::x [8-9] {symbol}\n"
      "      core::late [10-15] {symbol}\n"
      "      crates/core/src/impl.rs residual lines 16-20 [16-20] {residual_source} : Residual source lines 16-20\n"
      "    crates/core/src/lib.rs [1-30] {file} : 4 indexed symbols and source chunks\n"
      "      core::a [1-10] {symbol}\n"
      "      core::b [14-20] {symbol}\n"
      "      crates/core/src/lib.rs residual lines 11-13 [11-13] {residual_source} : Residual source lines 11-13\n"
      "      crates/core/src/lib.rs residual lines 21-30 [21-30] {residual_source} : Residual source lines 21-30\n"
      "    crates/core/src/missing.rs [1-3] {file} : 3 indexed symbols and source chunks\n"
      "      core::m1 [1-1] {symbol}\n"
      "      core::m2 [2-2] {symbol}\n"
      "      core::m3 [3-3] {symbol}\n"
      "    crates/core/src/small_gap.rs [1-14] {file} : 2 indexed symbols and source chunks\n"
      "      core::c [1-10] {symbol}\n"
      "      core::d [13-14] {symbol}\n"
      "  crate::hollow {crate} : 0 indexed files\n"
      "  crate::workspace {crate} : 5 indexed files\n"
      "    scripts/build.py [1-2] {file} : 1 indexed symbols and source chunks\n"
      "      scripts/build.py residual lines 1-2 [1-2] {residual_source} : Residual source lines 1-2\n"
      "    src/a/b.rs [1-1] {file} : 1 indexed symbols and source chunks\n"
      "      src/a/b.rs residual lines 1-1 [1-1] {residual_source} : Residual source lines 1-1\n"
      "    src/a_b.rs [1-1] {file} : 1 indexed symbols and source chunks\n"
      "      src/a_b.rs residual lines 1-1 [1-1] {residual_source} : Residual source lines 1-1\n"
      "    src/win.rs [1-1] {file} : 1 indexed symbols and source chunks\n"
      "      src/win.rs residual lines 1-1 [1-1] {residual_source} : Residual source lines 1-1\n"
      "    src\\win.rs [1-1] {file} : 1 indexed symbols and source chunks\n"
      "      w::f [1-1] {symbol}\n");
  // The dump above has 42 lines, one per node; the count leaves out the root.
  EXPECT_EQ(stats.code_nodes, 41u);

  // Indexes follow the sorted dump: crate 2 is core, and its file 2 is lib.rs, after first.rs and
  // impl.rs. A new fixture file or crate that sorts earlier shifts them.
  const IndexNode& lib = code.nodes[2].nodes[2];
  // Child 2 is the first residual node, after the two symbols. Its lines are joined with newlines
  // and have none at the end.
  EXPECT_EQ(lib.nodes[2].text, "// line 11\n// line 12\n// line 13");
  EXPECT_EQ(lib.metadata.at("file_path"), "crates/core/src/lib.rs");
  // The whole map is compared, so an extra key on a crate node fails here too.
  EXPECT_EQ(code.nodes[3].metadata, (std::map<std::string, std::string>{{"chunk_role", "crate"},
                                                                        {"crate_name", "hollow"},
                                                                        {"entity_id", "crate::hollow"},
                                                                        {"entity_kind", "Crate"}}));
  EXPECT_EQ(code.metadata.at("schema_version"), "4");
}

TEST(DocTreeCodeRoot, AwkwardFiles) {
  TempDir ws;
  ws.write("src/bad.rs", "\xff\xfe bad\n");  // not UTF-8: cannot be read
  ws.write("src/bom.rs", "\xEF\xBB\xBF// b\n");
  // The carriage returns must be gone from the node text, which is checked below as "a\nb\nc".
  ws.write("src/crlf.rs", "a\r\nb\r\nc\r\n");
  ws.write("src/huge.rs", std::string(10u << 20, 'x') + "\nend\n");
  // The length is given because a string built from the bare literal would end at the NUL byte.
  ws.write("src/nul.rs", std::string("a\0b\n", 4));
  ws.write("src/past.rs", "x\ny\nz\n");
  const EntityKind F = EntityKind::Function;
  std::vector<Entity> entities = {
      entity("w::bad", F, "src/bad.rs", 1),
      entity("w::huge", F, "src/huge.rs", 1, 2),
      entity("w::past", F, "src/past.rs", 50),
      entity("w::backwards", F, "src/past.rs", 2, 1),
  };
  DocTreeStats stats;
  IndexNode code = build_code_root(entities, ws.path(), {}, {}, stats);
  EXPECT_EQ(dump(code),
            "Code {code_root} : Vellix code entities grouped by crate and file\n"
            "  crate::workspace {crate} : 6 indexed files\n"
            "    src/bad.rs [1-1] {file} : 1 indexed symbols and source chunks\n"
            "      w::bad [1-1] {symbol}\n"
            "    src/bom.rs [1-1] {file} : 1 indexed symbols and source chunks\n"
            "      src/bom.rs residual lines 1-1 [1-1] {residual_source} : Residual source lines 1-1\n"
            "    src/crlf.rs [1-3] {file} : 1 indexed symbols and source chunks\n"
            "      src/crlf.rs residual lines 1-3 [1-3] {residual_source} : Residual source lines 1-3\n"
            "    src/huge.rs [1-2] {file} : 1 indexed symbols and source chunks\n"
            "      w::huge [1-2] {symbol}\n"
            "    src/nul.rs [1-1] {file} : 1 indexed symbols and source chunks\n"
            "      src/nul.rs residual lines 1-1 [1-1] {residual_source} : Residual source lines 1-1\n"
            "    src/past.rs [1-3] {file} : 2 indexed symbols and source chunks\n"
            "      w::backwards [2-2] {symbol}\n"
            "      w::past [50-50] {symbol}\n");
  // Files are in path order: bad, bom, crlf, huge, nul, past.
  const auto& files = code.nodes[0].nodes;
  // A symbol whose source cannot be had carries its own title as text. The same holds for w::past
  // below, whose line does not exist.
  EXPECT_EQ(files[0].nodes[0].text, "w::bad");
  // The byte order mark is kept as part of the first line.
  EXPECT_EQ(files[1].nodes[0].text, "\xEF\xBB\xBF// b");
  EXPECT_EQ(files[2].nodes[0].text, "a\nb\nc");
  EXPECT_EQ(files[3].nodes[0].text, std::string(16000, 'x'));
  EXPECT_EQ(files[4].nodes[0].text, std::string("a\0b", 3));
  EXPECT_EQ(files[5].nodes[0].text, "y");
  EXPECT_EQ(files[5].nodes[1].text, "w::past");
}

TEST(DocTreeCodeRoot, CrateNames) {
  using O = std::optional<std::string>;
  // An empty name and no name are different results: "crates/" gives a crate with an empty name,
  // while "crates" without the slash gives none. The part after the directory counts even when it
  // is a file, as in tools/gen.py, and the directory name is case-sensitive.
  struct Case {
    std::string_view path;
    O crate;
  } cases[] = {
      {"crates/core/src/lib.rs", "core"}, {"apps/web/src/main.ts", "web"},
      {"tools/gen.py", "gen.py"},         {"crates//x.rs", ""},
      {"src/main.rs", std::nullopt},      {"Crates/a/b.rs", std::nullopt},
      {"crates", std::nullopt},           {"crates/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(crate_name_from_path(c.path), c.crate) << c.path;
}

TEST(DocTreeCodeRoot, ParentChoice) {
  // T (2-12) and A (3-13) are both 11 lines wide and both enclose m and x, so width alone cannot
  // decide between them. That leaves the choice to the ids.
  std::vector<Entity> e = {
      entity("a::S", EntityKind::Struct, "f.rs", 1, 20),    entity("a::T", EntityKind::Trait, "f.rs", 2, 12),
      entity("a::A", EntityKind::TraitImpl, "f.rs", 3, 13), entity("a::T::m", EntityKind::Function, "f.rs", 5, 6),
      entity("a::x", EntityKind::Function, "f.rs", 8, 9),   entity("a::B", EntityKind::TraitImpl, "f.rs", 5, 9),
  };
  // The span points into the entity list, so that list must not grow or be moved while spans are
  // in use.
  auto span = [&](size_t i) { return EntitySpan{e[i].line, *e[i].end_line, &e[i]}; };
  // B is held back at first: at 5 lines (5-9) it is narrower than T and A and would settle the
  // choice for x before the tie rules are reached. Both the argument and the result of the choice
  // are positions in this list.
  std::vector<EntitySpan> spans = {span(0), span(1), span(2), span(3), span(4)};
  EXPECT_EQ(choose_parent_container(spans, 3), 1u);            // equal widths: the id prefix wins
  EXPECT_EQ(choose_parent_container(spans, 4), 2u);            // no prefix: the smaller id
  EXPECT_EQ(choose_parent_container(spans, 1), std::nullopt);  // containers never nest
  spans.push_back(span(5));
  EXPECT_EQ(choose_parent_container(spans, 4), 5u);  // the narrowest enclosing container
  EXPECT_EQ(choose_parent_container(spans, 3), 1u);  // B starts on m's first line: not strictly earlier
}

TEST(DocTreeCodeRoot, PruneCoveredChunks) {
  auto node = [](std::string role, uint64_t a, uint64_t b) {
    IndexNode n;
    n.title = role + " " + std::to_string(a);
    n.metadata["chunk_role"] = role;
    n.line_num = a;
    n.end_line = b;
    return n;
  };
  std::vector<IndexNode> eighty = {node("symbol", 1, 80), node("source_chunk", 1, 100),
                                   node("residual_source", 1, 100)};
  prune_covered_source_chunks(eighty);
  EXPECT_EQ(eighty.size(), 2u);  // the 80 % chunk goes, a residual chunk never
  // One line less, 79 of 100, and the chunk stays.
  std::vector<IndexNode> seventy_nine = {node("symbol", 1, 79), node("source_chunk", 1, 100)};
  prune_covered_source_chunks(seventy_nine);
  EXPECT_EQ(seventy_nine.size(), 2u);
  // Children first, at any depth; a list without symbols keeps everything.
  IndexNode parent = node("source_chunk", 200, 300);
  // The inner chunk's 8 lines (2-9) lie wholly within the symbol's 1-10, so it goes and one child
  // is left.
  parent.nodes = {node("symbol", 1, 10), node("source_chunk", 2, 9)};
  // The list holds a copy of the parent, so the result has to be read from the list and not from
  // the parent.
  std::vector<IndexNode> outer = {parent};
  prune_covered_source_chunks(outer);
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer[0].nodes.size(), 1u);
}

TEST(DocTreeCodeRoot, ReadsStayInTheWorkspace) {
  TempDir outer;
  outer.write("outside.rs", "SECRET-OUTSIDE\n");
  // The workspace is a subdirectory, so that "../outside.rs" names a file that really exists and
  // could be read.
  const std::string root = outer / "ws";
  outer.write("ws/crates/core/src/ok.rs", "fn ok() {}\n");
  ASSERT_EQ(::symlink((outer / "outside.rs").c_str(), (root + "/crates/core/src/link.rs").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, so a build that opened this
  // one plainly would hang the test.
  ASSERT_EQ(::mkfifo((root + "/crates/core/src/fifo.rs").c_str(), 0600), 0);
  const EntityKind F = EntityKind::Function;
  // The wide ranges would take in a short file whole if it were read. The last entity is an
  // ordinary file, which shows that reads inside the workspace still work.
  std::vector<Entity> entities = {
      entity("x::out", F, "../outside.rs", 1, 200),
      entity("x::passwd", F, "/etc/passwd", 1, 200),
      entity("x::link", F, "crates/core/src/link.rs", 1, 200),
      entity("x::fifo", F, "crates/core/src/fifo.rs", 1, 200),
      entity("x::dir", F, "crates/core/src", 1, 200),
      entity("x::ok", F, "crates/core/src/ok.rs", 1, 1),
  };
  DocTreeStats stats;
  IndexNode code = build_code_root(entities, root, {}, {}, stats);
  size_t symbols = 0;
  std::vector<IndexNode> top{code};
  walk_nodes(top, [&](const IndexNode& n, size_t) {
    if (n.text) {
      EXPECT_EQ(n.text->find("SECRET"), std::string::npos) << n.title;
      EXPECT_EQ(n.text->find("root:"), std::string::npos) << n.title;
    }
    // File and residual nodes are titled by path, so the id prefix picks out the entities listed
    // above.
    if (n.metadata.contains("entity_id") && n.title.starts_with("x::")) {
      ++symbols;
      EXPECT_TRUE(n.nodes.empty()) << n.title;
      // A path that is refused still gives a node, with its title in place of source text.
      EXPECT_EQ(n.text, n.title == "x::ok" ? "fn ok() {}" : n.title);
    }
    return false;
  });
  // Without this count the checks in the walk would also pass if the build had dropped the
  // entities.
  EXPECT_EQ(symbols, 6u);
}

}  // namespace
}  // namespace vellix::doc_tree
