// The outline and node views, and the corpus of the one-document guide fixture.
#include "vellix_core/corpus/views.hpp"

#include <gtest/gtest.h>

#include "base/json/write.hpp"
#include "doc_tree/markdown.hpp"

namespace vellix::doc_tree {
namespace views_test {

// Exercises two read views of a document tree. build_outline flattens the tree in pre-order into a
// capped item list, while node_view looks up one node by id and returns it with its breadcrumb,
// descendant count and direct children. The helpers build small trees through
// DocTreeDocument::make and set no ids themselves, so lookups by id first read it from the
// finished document's structure. JSON and text results are mostly compared whole, which makes key
// order, spacing and line breaks part of the expectation.
IndexNode node(std::string title, std::vector<IndexNode> children = {}) {
  IndexNode n;
  n.title = std::move(title);
  n.nodes = std::move(children);
  return n;
}

// The fixed id and name reappear in the expected JSON and in the "# Doc" heading, so changing them
// here breaks those strings.
DocTreeDocument doc_of(std::vector<IndexNode> nodes) {
  return DocTreeDocument::make("d", "Doc", DocTreeCorpusKind::Corpus, std::move(nodes));
}

// A(B, C(D, E)), F: six nodes, C has two children.
DocTreeDocument sample() { return doc_of({node("A", {node("B"), node("C", {node("D"), node("E")})}), node("F")}); }

// Joining title and depth, as in "C@1", lets one vector comparison check both order and nesting.
std::vector<std::string> item_titles(const DocTreeOutline& o) {
  std::vector<std::string> out;
  for (const auto& i : o.outline) out.push_back(i.title + "@" + std::to_string(i.depth));
  return out;
}

// The cap keeps the first nodes in pre-order, not the shallowest ones: with limit 5 the depth-2
// nodes D and E are listed while the root-level F is cut.
TEST(DocTreeOutlineView, LimitsAndPreorder) {
  using V = std::vector<std::string>;
  struct Case {
    uint64_t limit;
    V items;
    bool truncated;
  } cases[] = {
      {0, {"A@0"}, true},
      {3, {"A@0", "B@1", "C@1"}, true},
      {5, {"A@0", "B@1", "C@1", "D@2", "E@2"}, true},
      {6, {"A@0", "B@1", "C@1", "D@2", "E@2", "F@0"}, false},
      {100, {"A@0", "B@1", "C@1", "D@2", "E@2", "F@0"}, false},
  };
  auto d = sample();
  for (const auto& c : cases) {
    auto o = build_outline(d, c.limit);
    EXPECT_EQ(item_titles(o), c.items) << c.limit;
    // A limit of 0 is raised to 1, which is why the first case still lists A.
    EXPECT_EQ(o.max_items, std::max<uint64_t>(c.limit, 1));
    EXPECT_EQ(o.total_nodes, 6u);
    EXPECT_EQ(o.shown, c.items.size());
    EXPECT_EQ(o.truncated, c.truncated);
  }
  auto five = doc_of({node("1"), node("2"), node("3"), node("4"), node("5")});
  // Truncated means some node was left out: limit 3 drops two of five roots, while a limit equal
  // to the count drops none.
  EXPECT_TRUE(build_outline(five, 3).truncated);
  EXPECT_FALSE(build_outline(five, 5).truncated);
  EXPECT_EQ(build_outline(five, 5).shown, 5u);
}

TEST(DocTreeOutlineView, ItemsAndJson) {
  auto d = doc_of({node("A")});
  d.doc_description = "";
  d.source_path = "docs/a.md";
  IndexNode& a = d.structure[0];
  // With summary left unset, the JSON outline item falls back to this text.
  a.prefix_summary = "only prefix";
  a.kind = DocTreeCorpusKind::Markdown;
  a.line_num = 5;
  // Replacing the id on the finished document lets the expected strings spell it out.
  a.node_id = "node-a";
  auto o = build_outline(d, 0);
  ASSERT_EQ(o.outline.size(), 1u);
  EXPECT_EQ(o.outline[0].summary, "only prefix");
  EXPECT_EQ(json::to_compact(doc_tree_outline_to_json_value(o)),
            R"({"doc_id":"d","doc_name":"Doc","kind":"corpus","source_path":"docs/a.md","max_items":1,)"
            R"("total_nodes":1,"shown":1,"truncated":false,"outline":[{"node_id":"node-a","depth":0,"title":"A",)"
            R"("kind":"markdown","line_num":5,"summary":"only prefix"}]})");
  // The plain-text outline never shows a prefix summary.
  EXPECT_EQ(d.render_outline_text({.max_items = 1, .include_summaries = true, .include_lines = true}),
            "# Doc\n\n- [node-a] A (lines 5-5)\n");

  // An outline of no nodes keeps the requested limit of 10 and is not truncated. The source_path
  // key is left out here because the document has none.
  auto empty = build_outline(doc_of({}), 10);
  EXPECT_EQ(empty.total_nodes, 0u);
  EXPECT_EQ(empty.shown, 0u);
  EXPECT_FALSE(empty.truncated);
  EXPECT_EQ(write_outline_json(empty),
            "{\n  \"doc_id\": \"d\",\n  \"doc_name\": \"Doc\",\n  \"kind\": \"corpus\",\n  \"max_items\": 10,\n"
            "  \"total_nodes\": 0,\n  \"shown\": 0,\n  \"truncated\": false,\n  \"outline\": []\n}");
}

TEST(DocTreeNodeView, ViewsAndLookups) {
  auto d = sample();
  auto leaf = node_view(d, d.structure[1].node_id);
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->descendants, 0u);
  EXPECT_TRUE(leaf->children.empty());
  // A leaf gets no Children section, and the location and summary lines are absent because F has
  // neither.
  EXPECT_EQ(render_node_view_text(*leaf), "[" + d.structure[1].node_id + "] F\npath: F\ndescendants: 0\n");

  auto top = node_view(d, d.structure[0].node_id);
  ASSERT_TRUE(top);
  // Descendants cover every level below A (B, C, D and E), while children holds only B and C.
  EXPECT_EQ(top->descendants, 4u);
  EXPECT_EQ(top->children.size(), 2u);
  // The node inside the view has its own child list emptied; the children travel in the view's
  // separate list.
  EXPECT_TRUE(top->node.nodes.empty());

  auto five = doc_of({node("R", {node("x"), node("y", {node("y1"), node("y2")}), node("z")})});
  auto r = node_view(five, five.structure[0].node_id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->descendants, 5u);
  ASSERT_EQ(r->children.size(), 3u);
  auto json = doc_tree_node_view_to_json_value(*r);
  ASSERT_TRUE(json.is_object());
  // The local variable json does not get in the way here: lookup of a name before :: ignores
  // variables, so json::Object still resolves through the namespace.
  const json::Object& o = json.as_object();
  std::vector<std::string> keys;
  for (const auto& m : o) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"node", "breadcrumb", "descendants", "children"}));
  EXPECT_FALSE(o.find("node")->as_object().contains("nodes"));

  // Legacy four-digit ids are pre-order positions; one at or past the count names nothing.
  EXPECT_EQ(node_view(d, "0000")->node.title, "A");
  EXPECT_EQ(node_view(d, "0003")->node.title, "D");
  // Counting from 0 in pre-order gives A, B, C, D, so D is 0003. The breadcrumb runs from the root
  // and ends with the node itself.
  EXPECT_EQ(node_view(d, "0003")->breadcrumb, (std::vector<std::string>{"A", "C", "D"}));
  EXPECT_FALSE(node_view(d, "0006"));
  EXPECT_FALSE(node_view(d, "node-none"));
}

TEST(DocTreeNodeView, TextLines) {
  IndexNode n = node("N", {node("kid")});
  n.source_path = "src/n.rs";  // no line: the path alone
  n.summary = "";
  // Stays hidden while summary is engaged; the reset further down uncovers it.
  n.prefix_summary = "not shown";
  n.text = "";
  auto d = doc_of({std::move(n)});
  auto v = node_view(d, d.structure[0].node_id);
  ASSERT_TRUE(v);
  const std::string id = d.structure[0].node_id;
  const std::string kid = d.structure[0].nodes[0].node_id;
  EXPECT_EQ(render_node_view_text(*v), "[" + id + "] N\npath: N\nlocation: src/n.rs\nsummary: \ndescendants: 1\n" +
                                           "Children:\n  - [" + kid + "] kid\n");
  // Rendering takes only the view, so editing the view is enough: the prefix summary now fills the
  // summary line, and the cleared breadcrumb drops the path line.
  v->node.summary.reset();
  v->breadcrumb.clear();
  EXPECT_EQ(render_node_view_text(*v), "[" + id + "] N\nlocation: src/n.rs\nsummary: not shown\ndescendants: 1\n" +
                                           "Children:\n  - [" + kid + "] kid\n");
}

// The documentation corpus of one file, docs/guide.md, built by hand the way the corpus assembly
// lays it out: the "Documentation" root, the file node, then the file's heading tree.
DocTreeDocument guide_corpus() {
  const std::string markdown = "# Guide\nalpha\nbeta\ngamma\n## Next\ndelta\n";
  auto md = DocTreeDocument::from_markdown("docs/guide.md", "docs/guide.md", "docs/guide.md", markdown, {});
  // EXPECT is used because ASSERT macros return without a value and so cannot be used in a
  // function that returns a document.
  EXPECT_TRUE(md.ok());
  IndexNode file = node("docs/guide.md", std::move(md.value().structure));
  file.kind = DocTreeCorpusKind::Documentation;
  file.source_path = "docs/guide.md";
  // The range 1 to 6 matches the six lines of the markdown string above and must be changed
  // together with it.
  file = std::move(file).with_line_range(1, 6).with_summary("guide");
  IndexNode root = node("Documentation", {std::move(file)});
  root.kind = DocTreeCorpusKind::Documentation;
  return DocTreeDocument::make("corpus", "Corpus", DocTreeCorpusKind::Corpus, {std::move(root)});
}

TEST(DocTreeViews, GuideFixture) {
  auto d = guide_corpus();
  auto o = build_outline(d, 50);
  std::vector<std::string> ids;
  for (const auto& i : o.outline) ids.push_back(i.node_id + "@" + std::to_string(i.depth));
  // These ids are pinned literally, so a change in how they are derived fails here even if the
  // tree keeps its shape.
  EXPECT_EQ(ids, (std::vector<std::string>{"node-ae2b51f0017c84bb@0", "node-12e86734558a0c09@1",
                                           "node-11469c300f8e3f2b@2", "node-9ccf4a771f4e9dc0@3"}));
  EXPECT_EQ(o.total_nodes, 4u);
  EXPECT_FALSE(o.truncated);

  const std::string expected =
      "[node-11469c300f8e3f2b] Guide\n"
      "path: Documentation > docs/guide.md > Guide\n"
      "location: docs/guide.md:1\n"
      "summary: alpha\n"
      "descendants: 1\n"
      "Children:\n"
      "  - [node-9ccf4a771f4e9dc0] Next\n"
      "Text:\n"
      "# Guide\n"
      "alpha\n"
      "beta\n"
      "gamma\n";
  // Guide is third in pre-order, after the root and the file node, so position 0002 must give the
  // same view as its full id. Its text stops before the "## Next" heading, which belongs to the
  // child.
  for (std::string_view id : {"node-11469c300f8e3f2b", "0002"}) {
    auto v = node_view(d, id);
    ASSERT_TRUE(v) << id;
    EXPECT_EQ(render_node_view_text(*v), expected) << id;
  }
}

}  // namespace views_test
}  // namespace vellix::doc_tree
