// The documentation root: metadata pairs, Markdown section annotation, adapter documents and the
// nesting of their sections.
#include "vellix_core/corpus/doc_root.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "vellix_core/corpus/corpus_support.hpp"

namespace vellix::doc_tree {
namespace {

using namespace corpus_testing;
using graph::model::DocumentMetadata;
using vellix::testing::TempDir;

// The pairs come back as an ordered vector, so these checks fix the order of the output as well as
// its content.
TEST(DocumentMetadataPairs, FiveAlwaysThenFlagsListsAndCounts) {
  DocumentMetadata m;
  m.source_kind = "pdf";
  m.title = "T";
  m.depth = 2;
  m.start_line = 3;
  m.end_line = 9;
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Heading level, table and code flags, languages, list count and references are still unset
  // here, and each is left out rather than written as zero, false or empty.
  EXPECT_EQ(document_metadata_pairs(m), (Pairs{{"doc_source_kind", "pdf"},
                                               {"doc_title", "T"},
                                               {"doc_depth", "2"},
                                               {"doc_start_line", "3"},
                                               {"doc_end_line", "9"}}));
  m.heading_level = 2;
  m.has_table = true;
  m.has_code = true;
  m.code_languages = {"c", "rust"};
  m.list_count = 4;
  m.references = {"a.md", "b.md"};
  // Lists collapse into one string joined with ", ", so {"c", "rust"} becomes "c, rust". Adding
  // the optional fields leaves the first five pairs and their order as they were.
  EXPECT_EQ(document_metadata_pairs(m), (Pairs{{"doc_source_kind", "pdf"},
                                               {"doc_title", "T"},
                                               {"doc_depth", "2"},
                                               {"doc_start_line", "3"},
                                               {"doc_end_line", "9"},
                                               {"doc_heading_level", "2"},
                                               {"doc_has_table", "true"},
                                               {"doc_has_code", "true"},
                                               {"doc_code_languages", "c, rust"},
                                               {"doc_list_count", "4"},
                                               {"doc_references", "a.md, b.md"}}));
}

TEST(AnnotateMarkdownSections, SetsIdsDepthParentsAndLinks) {
  IndexNode top;
  top.title = "Top";
  top.node_id = "node-1";
  top.line_num = 1;
  top.end_line = 5;
  top.text = "intro";
  IndexNode child;
  child.title = "";
  // No line is set on this node and its title is empty, which exercises both fallbacks checked
  // below.
  child.node_id = "node-2";
  IndexNode grandchild;
  grandchild.title = "Deep";
  grandchild.node_id = "node-3";
  // push_back copies the node, so the tree has to be built from the deepest section upwards; a
  // change to grandchild after this line would not reach the tree.
  child.nodes.push_back(grandchild);
  top.nodes.push_back(child);
  std::vector<IndexNode> sections{top};

  EntityLinkMap links;
  // Links are found by entity id, so this key must match the id the annotation builds from path
  // and node id: "doc-section::" + "d.md" + "#" + "node-3". The same link is added twice on
  // purpose.
  add_link(links, "doc-section::d.md#node-3", "describes", "x::y", std::nullopt);
  add_link(links, "doc-section::d.md#node-3", "describes", "x::y", std::nullopt);
  // Annotation works in place and recurses. The top section gets the given depth 1 and no parent,
  // and each level below adds one, giving 2 and 3.
  annotate_markdown_sections(sections, "d.md", links, std::nullopt, 1);

  const IndexNode& t = sections[0];
  EXPECT_EQ(meta(t, "entity_id"), "doc-section::d.md#node-1");
  EXPECT_EQ(meta(t, "doc_section_id"), "doc-section::d.md#node-1");
  EXPECT_EQ(meta(t, "entity_kind"), "DocSection");
  EXPECT_EQ(meta(t, "chunk_role"), "markdown_section");
  EXPECT_EQ(meta(t, "file_path"), "d.md");
  EXPECT_EQ(meta(t, "doc_depth"), "1");
  EXPECT_EQ(meta(t, "doc_start_line"), "1");
  EXPECT_EQ(meta(t, "doc_end_line"), "5");
  EXPECT_EQ(meta(t, "doc_parent_section_id"), "<none>");
  EXPECT_TRUE(t.links.empty());
  const IndexNode& c = t.nodes[0];
  EXPECT_EQ(meta(c, "doc_heading_title"), "");  // set even when empty
  EXPECT_EQ(meta(c, "doc_depth"), "2");
  EXPECT_EQ(meta(c, "doc_start_line"), "1");  // no line: 1
  EXPECT_EQ(meta(c, "doc_parent_section_id"), "doc-section::d.md#node-1");
  const IndexNode& g = c.nodes[0];
  EXPECT_EQ(meta(g, "doc_depth"), "3");
  // The parent is the section directly above, node-2, and not the top of the tree.
  EXPECT_EQ(meta(g, "doc_parent_section_id"), "doc-section::d.md#node-2");
  ASSERT_EQ(g.links.size(), 1u);  // finished: the repeat dropped
  EXPECT_EQ(g.links[0].target, "x::y");
}

// An adapter-extracted document "doc.pdf" with sections given as (name, line, signature).
struct Section {
  std::string name;
  // Used as both start and end line of the section entity.
  uint64_t line;
  // Leading # marks give the heading level; text without them makes a section with no level.
  std::optional<std::string> signature;
  std::string description = "";
};
// Section ids take the form "doc-section::<path>#<name>", which the containment tests below spell
// out by hand when they relate sections.
void add_adapter_doc(graph::EntityGraph& g, std::string path, const std::vector<Section>& sections,
                     std::string doc_id = "") {
  add(g, entity(doc_id.empty() ? "doc::" + path : doc_id, EntityKind::DesignDoc, path, 1, 50, "A document"));
  for (const Section& s : sections) {
    Entity e = entity("doc-section::" + path + "#" + s.name, EntityKind::DocSection, path, s.line, s.line,
                      s.description.empty() ? s.name : s.description);
    e.signature = s.signature;
    add(g, std::move(e));
  }
}

// Renders the whole documentation tree as text, two spaces per level, for tests that care only
// about titles and nesting; the links start empty and the stats are dropped.
std::string doc_outline(const graph::EntityGraph& g, const std::filesystem::path& root) {
  EntityLinkMap links;
  DocTreeStats stats;
  IndexNode r = build_documentation_root(g, root, links, stats);
  std::vector<IndexNode> top{r};
  return outline(top);
}

// No containment relations are added here, so the heading levels alone decide the nesting.
TEST(DocumentationRoot, AdapterSectionsNestByHeadingLevels) {
  TempDir w;
  struct Case {
    std::string name;
    std::vector<Section> sections;
    std::string outline;
  };
  // In the first case B and C (level 2) go under A (level 1), X has no level and hangs under the
  // section before it, and D (level 1) returns to the top. In the second, B has a higher rank than
  // A and so cannot nest under it. In the third, X has nothing before it and stays at the top, and
  // A does not nest under X.
  const Case cases[] = {
      {"levels 1 2 2 1, levelless X under C",
       {{"A", 1, "# A"}, {"B", 2, "## B"}, {"C", 3, "## C"}, {"X", 4, "plain words"}, {"D", 5, "# D"}},
       "Documentation\n  doc.pdf\n    A\n      B\n      C\n        plain words\n    D\n"},
      {"2 then 1", {{"A", 1, "## A"}, {"B", 2, "# B"}}, "Documentation\n  doc.pdf\n    A\n    B\n"},
      {"levelless first", {{"X", 1, "words"}, {"A", 2, "# A"}}, "Documentation\n  doc.pdf\n    words\n    A\n"},
  };
  for (const Case& c : cases) {
    graph::EntityGraph g;
    add_adapter_doc(g, "doc.pdf", c.sections);
    EXPECT_EQ(doc_outline(g, w.path()), c.outline) << c.name;
  }
}

TEST(DocumentationRoot, ContainmentNestsAndFallsBackOnCycles) {
  TempDir w;
  {
    graph::EntityGraph g;
    // All four headings are level 1, so by level they would be siblings; any nesting in the result
    // must come from the relations.
    add_adapter_doc(g, "doc.pdf", {{"P", 1, "# P"}, {"Q", 3, "# Q"}, {"R", 2, "# R"}, {"S", 4, "# S"}});
    relate(g, "doc-section::doc.pdf#P", "doc-section::doc.pdf#Q", RelationKind::DocumentContains);
    relate(g, "doc-section::doc.pdf#P", "doc-section::doc.pdf#R", RelationKind::DocumentContains);
    relate(g, "doc-section::doc.pdf#R", "doc-section::doc.pdf#S", RelationKind::DocumentContains);
    EntityLinkMap links;
    DocTreeStats stats;
    IndexNode r = build_documentation_root(g, w.path(), links, stats);
    std::vector<IndexNode> top{r};
    EXPECT_EQ(outline(top), "Documentation\n  doc.pdf\n    P\n      R\n        S\n      Q\n");
    // One document plus four sections; the documentation root is not counted.
    EXPECT_EQ(stats.doc_nodes, 5u);
    const IndexNode* s = find_titled(top, "S");
    ASSERT_TRUE(s);
    EXPECT_EQ(meta(*s, "doc_parent_section_id"), "doc-section::doc.pdf#R");
    // Depth follows the containment chain P, R, S, not the heading level, which is 1.
    EXPECT_EQ(meta(*s, "doc_depth"), "3");
  }
  {
    // Every section on a cycle: the heading levels decide.
    graph::EntityGraph g;
    add_adapter_doc(g, "doc.pdf", {{"P", 1, "# P"}, {"Q", 2, "## Q"}});
    // With each section containing the other, neither is left without a parent to start the tree
    // from.
    relate(g, "doc-section::doc.pdf#P", "doc-section::doc.pdf#Q", RelationKind::DocumentContains);
    relate(g, "doc-section::doc.pdf#Q", "doc-section::doc.pdf#P", RelationKind::DocumentContains);
    EXPECT_EQ(doc_outline(g, w.path()), "Documentation\n  doc.pdf\n    P\n      Q\n");
  }
  {
    // A parent in another document: the section is a root of its own, nested by levels.
    graph::EntityGraph g;
    add_adapter_doc(g, "a.pdf", {{"A1", 1, "# A1"}});
    add_adapter_doc(g, "b.pdf", {{"B1", 1, "# B1"}, {"B2", 2, "## B2"}});
    // B2 must not move into a.pdf. The relation is disregarded and B2 lands under B1 because level
    // 2 follows level 1.
    relate(g, "doc-section::a.pdf#A1", "doc-section::b.pdf#B2", RelationKind::DocumentContains);
    EXPECT_EQ(doc_outline(g, w.path()), "Documentation\n  a.pdf\n    A1\n  b.pdf\n    B1\n      B2\n");
  }
}

TEST(DocumentationRoot, AdapterDocumentsSortedAndDuplicatesGetNoSections) {
  TempDir w;
  graph::EntityGraph g;
  add_adapter_doc(g, "z.pdf", {{"Z", 1, "# Z"}});
  add_adapter_doc(g, "a.docx", {{"S", 1, "# S"}});
  // A second document entity for the same path still gets its own node, but the section Z is
  // listed only once.
  add(g, entity("doc::second", EntityKind::DesignDoc, "z.pdf", 1, 2, "again"));
  // The temporary directory has no notes.md, so neither this entity nor its section appears in the
  // outline.
  add(g, entity("doc::ignored", EntityKind::DesignDoc, "notes.md", 1, 2, "markdown is read from files"));
  add(g, entity("doc-section::notes.md#x", EntityKind::DocSection, "notes.md", 1, 2, "x"));
  // The path matches z.pdf, but the id lacks the "doc-section::" prefix, so the section is left
  // out.
  add(g, entity("stray-section", EntityKind::DocSection, "z.pdf", 1, 2, "no prefix"));
  EXPECT_EQ(doc_outline(g, w.path()), "Documentation\n  a.docx\n    S\n  z.pdf\n    Z\n  z.pdf\n");
}

TEST(AdapterSectionNode, FieldsMetadataAndTextRule) {
  Entity e = entity("doc-section::doc.pdf#s1", EntityKind::DocSection, "doc.pdf", 0, std::nullopt, "Intro > Scope");
  e.signature = "## Scope\nbody";
  EntityLinkMap links;
  add_link(links, e.id, "describes", "x", std::nullopt);
  IndexNode n = adapter_section_node(e, links);
  EXPECT_EQ(n.title, "Scope");
  EXPECT_EQ(n.kind, DocTreeCorpusKind::Documentation);
  EXPECT_EQ(n.line_num, 1u);
  EXPECT_EQ(n.end_line, 1u);
  EXPECT_EQ(n.summary, "Intro > Scope");
  EXPECT_EQ(n.text, "## Scope\nbody");
  EXPECT_EQ(meta(n, "chunk_role"), "document_section");
  EXPECT_EQ(meta(n, "doc_section_id"), e.id);
  EXPECT_EQ(meta(n, "doc_depth"), "2");  // from the metadata pairs
  EXPECT_EQ(meta(n, "doc_heading_level"), "2");
  EXPECT_EQ(meta(n, "doc_heading_title"), "Scope");
  EXPECT_EQ(n.links.size(), 1u);

  // An empty signature leaves the description as the text, under both names.
  e.signature = "";
  EXPECT_EQ(adapter_section_node(e, links).text, "Intro > Scope");
  EXPECT_EQ(document_section_node(e, links), adapter_section_node(e, links));
  e.description.clear();
  // With neither signature nor description, the text is left unset instead of holding an empty
  // string.
  EXPECT_FALSE(adapter_section_node(e, links).text);
}

TEST(InheritParentSection, DepthAndParentId) {
  struct Case {
    std::map<std::string, std::string> parent;
    std::string depth;
    std::string parent_id;
  };
  // Depth is the parent's plus one, and a missing or unreadable depth counts as 1, giving 2. The
  // largest 64-bit value stays as it is instead of wrapping to 0, while one more than that no
  // longer fits, so it is treated as unreadable. The parent id is set only when the parent has an
  // entity_id.
  const Case cases[] = {
      {{{"entity_id", "p"}, {"doc_depth", "3"}}, "4", "p"},
      {{{"entity_id", "p"}}, "2", "p"},
      {{{"doc_depth", "+1"}}, "2", "<none>"},
      {{{"doc_depth", "x"}}, "2", "<none>"},
      {{{"doc_depth", "18446744073709551615"}}, "18446744073709551615", "<none>"},
      {{{"doc_depth", "18446744073709551616"}}, "2", "<none>"},
  };
  for (const Case& c : cases) {
    IndexNode child;
    inherit_parent_section(child, c.parent);
    EXPECT_EQ(meta(child, "doc_depth"), c.depth);
    EXPECT_EQ(meta(child, "doc_parent_section_id"), c.parent_id);
  }
}

TEST(DocumentationRoot, MarkdownReadmeAndHeadinglessFile) {
  TempDir w;
  w.write("README.md", "# Title\ntext\n");
  w.write("docs/plain.md", "no headings here\n");
  // The graph stays empty, so both documents come from the files on disk.
  graph::EntityGraph g;
  EntityLinkMap links;
  DocTreeStats stats;
  IndexNode r = build_documentation_root(g, w.path(), links, stats);
  ASSERT_EQ(r.nodes.size(), 2u);
  EXPECT_EQ(r.nodes[0].title, "README.md");
  EXPECT_EQ(r.nodes[0].summary, "README");
  EXPECT_EQ(meta(r.nodes[0], "entity_id"), "doc::README.md");
  EXPECT_EQ(meta(r.nodes[0], "chunk_role"), "markdown_document");
  EXPECT_EQ(r.nodes[1].title, "docs/plain.md");
  ASSERT_EQ(r.nodes[1].nodes.size(), 1u);
  // A file without headings still gets one section, with the fixed title "Document", so its text
  // has a node to live in.
  EXPECT_EQ(r.nodes[1].nodes[0].title, "Document");
  // Two documents with one section each.
  EXPECT_EQ(stats.doc_nodes, 4u);
  EXPECT_EQ(meta(r, "schema_version"), "4");
  EXPECT_EQ(meta(r, "chunk_role"), "documentation_root");
}

}  // namespace
}  // namespace vellix::doc_tree
