// The Markdown heading tree: heading and fence recognition, the line model, section ranges and
// texts, summaries, folding of small sections and the document built from them.
#include "doc_tree/markdown.hpp"

#include <gtest/gtest.h>

#include "doc_tree/print.hpp"

namespace vellix::doc_tree::markdown {
namespace {

MarkdownTreeOptions opts(uint64_t summary = 220) { return MarkdownTreeOptions{std::nullopt, summary, true}; }

DocTreeDocument parse(std::string_view md, MarkdownTreeOptions o = opts(),
                      std::optional<std::string_view> source = std::nullopt) {
  auto d = DocTreeDocument::from_markdown("doc", "Doc", source, md, o);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().message());
  return d.ok() ? std::move(d).value() : DocTreeDocument{};
}

// "title lines-range" per node in pre-order, children indented.
std::string shape(const std::vector<IndexNode>& nodes, int depth = 0) {
  std::string out;
  for (const auto& n : nodes) {
    out += std::string(2 * depth, ' ') + n.title + " " + std::to_string(n.line_num.value_or(0)) + "-" +
           std::to_string(n.end_line.value_or(0)) + "\n";
    out += shape(n.nodes, depth + 1);
  }
  return out;
}

TEST(MarkdownTree, GuideExample) {
  // Both spellings of the source give the same stored path and therefore the same ids.
  for (std::string_view source : {"docs/guide.md", "docs\\guide.md"}) {
    auto d = parse("# Guide\nalpha\nbeta\ngamma\n## Next\ndelta\n", opts(), source);
    EXPECT_EQ(d.kind, DocTreeCorpusKind::Markdown);
    EXPECT_EQ(d.source_path, "docs/guide.md");
    EXPECT_EQ(d.line_count, 6u);
    // The whole expected tree, so that no field is set that should not be.
    auto section = [](std::string title, uint64_t line, uint64_t end, std::string text, std::string summary,
                      std::string id) {
      IndexNode n;
      n.title = std::move(title);
      n.node_id = std::move(id);
      n.kind = DocTreeCorpusKind::Markdown;
      n.source_path = "docs/guide.md";
      n.line_num = line;
      n.end_line = end;
      n.summary = std::move(summary);
      n.text = std::move(text);
      return n;
    };
    // Ids: FNV-1a 64 of kind=Markdown|source=docs/guide.md|line=1|end=4|title=Guide| and of
    // kind=Markdown|source=docs/guide.md|line=5|end=6|title=Next|
    IndexNode guide = section("Guide", 1, 4, "# Guide\nalpha\nbeta\ngamma", "alpha", "node-11469c300f8e3f2b");
    guide.nodes.push_back(section("Next", 5, 6, "## Next\ndelta", "delta", "node-9ccf4a771f4e9dc0"));
    EXPECT_EQ(d.structure, std::vector<IndexNode>{guide});
  }
}

TEST(MarkdownTree, WhichLinesAreHeadings) {
  struct Case {
    std::string_view line;
    std::string_view title;  // "Document" when the line is no heading
  };
  for (const Case& c : std::initializer_list<Case>{
           {"# Title", "Title"},
           {"#Title", "Document"},
           {"####### Seven", "Document"},
           {"#", "Document"},
           {"# #", "Document"},
           {"## C#", "C"},
           {"## Title ##", "Title"},
           {"    # Note", "Note"},
           {"#\tTabbed", "Tabbed"},
           {"#\xc2\xa0No-break", "No-break"},  // U+00A0 is White_Space
           {"###### Six", "Six"},
           {"Title\n=====", "Document"},  // no setext headings
       }) {
    auto nodes = build_section_tree(c.line, std::nullopt, 220);
    ASSERT_EQ(nodes.size(), 1u) << c.line;
    EXPECT_EQ(nodes[0].title, c.title) << c.line;
  }
  auto single = parse("# Title\n");
  ASSERT_EQ(single.structure.size(), 1u);
  EXPECT_EQ(shape(single.structure), "Title 1-1\n");
  EXPECT_EQ(single.structure[0].text, "# Title");
  EXPECT_EQ(single.structure[0].summary, "Title");
  EXPECT_EQ(single.structure[0].node_id, "node-42675a26ffd36909");  // kind=Markdown|line=1|end=1|title=Title|
}

// Every section repeats its ancestors' titles in its breadcrumb, so a title is kept short: a huge
// heading over many sections would cost its size once per section.
TEST(MarkdownTree, LongTitlesAreCutAtACharacterBoundary) {
  // "é" is two bytes; one of them would stand past the cut.
  const std::string long_title = std::string(kMaxTitleBytes - 1, 'a') + "\xc3\xa9" + std::string(5000, 'b');
  const std::string spaced = std::string(kMaxTitleBytes - 2, 'a') + "  " + std::string(10, 'b');
  struct Case {
    std::string line;
    std::string title;
  };
  for (const Case& c : std::vector<Case>{
           {"# " + long_title, std::string(kMaxTitleBytes - 1, 'a')},
           {"## " + spaced, std::string(kMaxTitleBytes - 2, 'a')},
           {"# " + std::string(kMaxTitleBytes, 'c') + " #", std::string(kMaxTitleBytes, 'c')},
       }) {
    auto nodes = build_section_tree(c.line, std::nullopt, 220);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].title, c.title);
    // The section's text keeps the whole heading line.
    EXPECT_EQ(nodes[0].text, c.line);
  }
  std::string md = "# " + std::string(1 << 20, 'x') + "\n";
  for (int i = 0; i < 100; ++i) md += "## s" + std::to_string(i) + "\n";
  auto nodes = build_section_tree(md, std::nullopt, 220);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].title.size(), kMaxTitleBytes);
  EXPECT_EQ(nodes[0].nodes.size(), 100u);
}

TEST(MarkdownTree, FencesAndNesting) {
  struct Case {
    std::string_view md;
    std::string_view shape;
  };
  for (const Case& c : std::initializer_list<Case>{
           // Text before the first heading belongs to no section.
           {"```\n# Hidden\n~~~\n# Shown\n", "Shown 4-4\n"},
           {"  ````js\n# Hidden\n```\n# Shown\n", "Shown 4-4\n"},
           {"# A\n```rust\n# B\n## C\n", "A 1-4\n"},  // never closed: hides the rest
           {"# A\n### B\n## C\n", "A 1-1\n  B 2-2\n  C 3-3\n"},
           {"# A\n## B\n### C\n## D\n# E\n", "A 1-1\n  B 2-2\n    C 3-3\n  D 4-4\nE 5-5\n"},
           {"# A\n2\n3\n4\n# B\n6\n7\n8\n9\n10\n", "A 1-4\nB 5-10\n"},
           {"# A\n# B\n", "A 1-1\nB 2-2\n"},
       }) {
    EXPECT_EQ(shape(parse(c.md).structure), c.shape) << c.md;
  }
}

TEST(MarkdownTree, LineModelAndFallbackDocument) {
  auto blank = parse("\n\n");
  EXPECT_EQ(blank.line_count, 2u);
  ASSERT_EQ(blank.structure.size(), 1u);
  EXPECT_EQ(shape(blank.structure), "Document 1-2\n");
  EXPECT_FALSE(blank.structure[0].text);
  EXPECT_FALSE(blank.structure[0].summary);

  // Whitespace alone is a document, not an empty one; no final line feed still makes one line.
  auto space = parse(" ");
  EXPECT_EQ(space.line_count, 1u);
  EXPECT_EQ(shape(space.structure), "Document 1-1\n");

  auto crlf = parse("# A\r\nx\r\n## B\r\ny\r\n");
  EXPECT_EQ(crlf.line_count, 4u);
  EXPECT_EQ(crlf.structure[0].text, "# A\nx");
  EXPECT_EQ(crlf.structure[0].nodes[0].text, "## B\ny");

  // The fallback keeps the input's own line endings; it carries no source path of its own.
  auto plain = parse("a\r\nb\r\n", opts(), "notes.md");
  EXPECT_EQ(plain.source_path, "notes.md");
  EXPECT_EQ(plain.structure[0].text, "a\r\nb");
  EXPECT_EQ(plain.structure[0].summary, "a");
  EXPECT_FALSE(plain.structure[0].source_path);

  auto empty = DocTreeDocument::from_markdown("doc", "Doc", "a.md", "", opts());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "document is empty");
}

TEST(MarkdownTree, Summaries) {
  struct Case {
    std::string_view text;
    uint64_t limit;
    std::string_view summary;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"abcdefghijklmno", 10, "abcdefg..."},
           {"abcdefghijklmno", 2, "..."},
           {"abc", 3, "abc"},
           {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 10,
            "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9..."},  // counts characters, not bytes
           {"# Head\n\n  body line  \n", 100, "body line"},
           {"#tag-like\nplain", 100, "plain"},
           {"## Only ##\n", 100, "Only ##"},
           {" \n\t\n", 100, ""},
       }) {
    EXPECT_EQ(section_summary(c.text, c.limit), c.summary) << c.text;
  }
}

TEST(MarkdownTree, FoldingAndStrippingTexts) {
  const std::string_view md = "# A\nalpha text\n# B\nb\n## B1\nchild\n# C\nc\n";
  auto folded = merge_small_sections(build_section_tree(md, std::nullopt, 220), 50);
  // B (5 characters, one sub-section) goes into A; C is small but has no sub-sections.
  EXPECT_EQ(shape(folded), "A 1-2\n  B1 5-6\nC 7-8\n");
  EXPECT_EQ(folded[0].text, "# A\nalpha text\n\n# B\nb");
  EXPECT_EQ(folded[0].summary, "alpha text");
  // A small first section has no sibling to go into.
  EXPECT_EQ(shape(merge_small_sections(build_section_tree("# X\n## Y\n", std::nullopt, 220), 50)), "X 1-1\n  Y 2-2\n");

  // Ids are given to the folded tree.
  auto doc = parse(md, MarkdownTreeOptions{50, 220, true});
  EXPECT_EQ(shape(doc.structure), shape(folded));
  EXPECT_FALSE(doc.structure[0].nodes[0].node_id.empty());

  auto with_text = parse("# Guide\nalpha\n## Next\ndelta\n");
  auto without = parse("# Guide\nalpha\n## Next\ndelta\n", MarkdownTreeOptions{std::nullopt, 220, false});
  auto a = with_text.preorder_nodes();
  auto b = without.preorder_nodes();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_FALSE(b[i]->text);
    EXPECT_EQ(b[i]->summary, a[i]->summary);
    EXPECT_EQ(b[i]->node_id, a[i]->node_id);
  }
}

}  // namespace
}  // namespace vellix::doc_tree::markdown
