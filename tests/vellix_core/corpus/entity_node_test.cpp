// Code entity nodes: summaries, the uncut text and its cap, chunk nodes and their links.
#include "vellix_core/corpus/entity_node.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vellix::doc_tree {
namespace {

using vellix::testing::TempDir;

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Visibility;

// Builds index nodes for code entities and compares their titles, text, line ranges, links and
// metadata. The helpers make an entity and source text whose lines carry their own numbers, so an
// expected text names the lines it must come from. Source files are written to a temporary folder
// first, because a build reads the entity's lines from disk. A short range stays in the node's own
// text, while a long one moves into overlapping chunk nodes below it. The last test needs no file:
// it turns feature links straight into metadata pairs.
Entity entity(std::string id, std::string path, std::optional<std::string> signature = std::nullopt,
              std::string description = "") {
  Entity e;
  e.id = std::move(id);
  e.kind = EntityKind::Function;
  e.file_path = std::move(path);
  e.signature = std::move(signature);
  e.description = std::move(description);
  return e;
}

// Line i reads "line i" and the last line also ends in a newline, so a range that is off by one
// shows up in the text itself.
std::string numbered_lines(size_t count) {
  std::string out;
  for (size_t i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// Lines a..b of numbered_lines, joined with "\n".
std::string numbered(size_t a, size_t b) {
  // The parentheses around the right-hand part make it a std::string before the join; without them
  // two plain character pointers would be added, which does not compile.
  std::string out;
  for (size_t i = a; i <= b; ++i) out += (i > a ? "\n" : "") + ("line " + std::to_string(i));
  return out;
}

std::vector<std::string> titles(const std::vector<IndexNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.title);
  return out;
}

// Empty maps for the tests that look at text and ranges; the test of chunk links fills its own.
const EntityLinkMap kNoLinks;
const FileFeatureLinkMap kNoFileLinks;

TEST(DocTreeEntityNode, SummaryAndMetadata) {
  struct Case {
    std::optional<std::string> signature;
    std::string description;
    std::string summary;
  } cases[] = {
      {"fn parse(input: &str) -> Ast", "Parses one input", "fn parse(input: &str) -> Ast - Parses one input"},
      {"fn parse(input: &str) -> Ast", "", "fn parse(input: &str) -> Ast"},
      {"", "Parses one input", "Parses one input"},
      {std::nullopt, "Parses one input", "Parses one input"},
      {std::nullopt, "", ""},
  };
  // An empty signature counts as a missing one: in both cases the description stands alone, with
  // no " - " in front of it.
  for (const auto& c : cases) EXPECT_EQ(entity_summary(entity("a::f", "x.rs", c.signature, c.description)), c.summary);

  Entity e = entity("a::f", "missing.rs");
  e.visibility = Visibility::PublicCrate;
  // The root does not exist and the range 3 to 1 runs backwards. The node is built all the same:
  // its end is raised to its start, and its text falls back to the id because there is neither
  // source nor signature.
  IndexNode n = build_entity_node("/nonexistent-root", e, 3, 1, {}, kNoLinks, kNoFileLinks);
  EXPECT_EQ(n.title, "a::f");
  EXPECT_EQ(n.kind, DocTreeCorpusKind::Code);
  EXPECT_EQ(n.source_path, "missing.rs");
  EXPECT_EQ(n.line_num, 3u);
  EXPECT_EQ(n.end_line, 3u);
  EXPECT_FALSE(n.summary);
  EXPECT_EQ(n.text, "a::f");
  // The whole map is compared, so a feature key written for a node without feature links would
  // fail here.
  EXPECT_EQ(n.metadata, (std::map<std::string, std::string>{{"chunk_role", "symbol"},
                                                            {"entity_id", "a::f"},
                                                            {"entity_kind", "Function"},
                                                            {"visibility", "public_crate"}}));
}

// Pins the longest range that stays whole: 10 to 81 is 72 lines, and one line more is cut.
TEST(DocTreeEntityNode, UncutAndCutAt73Lines) {
  TempDir dir;
  dir.write("src/lib.rs", numbered_lines(100));
  Entity e = entity("a::f", "src/lib.rs", "fn f()");
  IndexNode uncut = build_entity_node(dir.path(), e, 10, 81, {}, kNoLinks, kNoFileLinks);
  EXPECT_TRUE(uncut.nodes.empty());
  EXPECT_EQ(uncut.text, "fn f()\n\n" + numbered(10, 81));

  // Chunks are 64 lines long and start 60 lines apart, so neighbours share four lines: the first
  // covers 10-73, the next starts at 70 and stops at the entity's end, 82.
  IndexNode cut = build_entity_node(dir.path(), e, 10, 82, {}, kNoLinks, kNoFileLinks);
  EXPECT_EQ(titles(cut.nodes), (std::vector<std::string>{"a::f lines 10-73", "a::f lines 70-82"}));
  // Once cut, the entity's node keeps the signature alone; the source is found in its chunks.
  EXPECT_EQ(cut.text, "fn f()");
  const IndexNode& chunk = cut.nodes[1];
  EXPECT_EQ(chunk.summary, "Lines 70-82");
  EXPECT_EQ(chunk.text, numbered(70, 82));
  EXPECT_EQ(chunk.line_num, 70u);
  EXPECT_EQ(chunk.end_line, 82u);
  EXPECT_EQ(chunk.metadata, (std::map<std::string, std::string>{{"chunk_role", "source_chunk"},
                                                                {"entity_id", "a::f"},
                                                                {"entity_kind", "Function"},
                                                                {"parent_entity_id", "a::f"}}));

  // A long entity whose file cannot be read: no chunks, the summary or the id as text.
  IndexNode unread = build_entity_node(dir.path(), entity("a::g", "src/none.rs"), 1, 200, {}, kNoLinks, kNoFileLinks);
  EXPECT_TRUE(unread.nodes.empty());
  EXPECT_EQ(unread.text, "a::g");
  // Lines past the end: start 0 reads from line 1, leading empty lines add nothing.
  dir.write("src/gap.rs", "\n\nfirst\n\nlast\n");
  EXPECT_EQ(build_entity_node(dir.path(), entity("a::h", "src/gap.rs"), 0, 9, {}, kNoLinks, kNoFileLinks).text,
            "first\n\nlast");
}

TEST(DocTreeEntityNode, TextCapAtACharacterBoundary) {
  TempDir dir;
  std::string line = "a";
  for (int i = 0; i < 10000; ++i) line += "é";  // byte 16000 falls inside a character
  dir.write("src/long.rs", line + "\nmore\n");
  IndexNode n =
      build_entity_node(dir.path(), entity("a::f", "src/long.rs", "fn f()"), 1, 2, {}, kNoLinks, kNoFileLinks);
  ASSERT_TRUE(n.text);
  // One "a" and 7999 two-byte characters make 15999 bytes, and the next character would end at
  // 16001, so the cut falls back to 15999. The signature and the blank line are not counted
  // against the cap, and "more" lies beyond it.
  EXPECT_EQ(*n.text, "fn f()\n\n" + line.substr(0, 15999));
}

TEST(DocTreeEntityNode, EmptyChunksDropSpaceChunksStay) {
  TempDir dir;
  std::string text = numbered_lines(90);
  for (int i = 0; i < 40; ++i) text += "   \n";  // lines 91-130 hold spaces only
  dir.write("src/a.rs", text);
  IndexNode n = build_entity_node(dir.path(), entity("a::f", "src/a.rs"), 1, 260, {}, kNoLinks, kNoFileLinks);
  // Ranges past line 130 have no text and give no node; the spaces-only range stays.
  std::vector<std::string> expected = {"a::f lines 1-64", "a::f lines 61-124", "a::f lines 121-184"};
  EXPECT_EQ(titles(n.nodes), expected);
  // The title keeps the planned end, 184, while the text stops with the file: ten lines, 121 to
  // 130, joined by nine newlines.
  EXPECT_EQ(n.nodes[2].text, "   \n   \n   \n   \n   \n   \n   \n   \n   \n   ");
}

TEST(DocTreeEntityNode, ChunkLinks) {
  TempDir dir;
  dir.write("src/a.rs", numbered_lines(100));
  EntityLinkMap links;
  add_link(links, "a::f", "calls", "a::g", std::nullopt);
  add_link(links, "a::f", "feature", "feature::core", std::nullopt);
  FileFeatureLinkMap file_links;
  DocTreeLink tag = DocTreeLink::make("feature", "feature::auth::login");
  add_file_link(file_links, "src/a.rs", 70, 70, tag);
  IndexNode n = build_entity_node(dir.path(), entity("a::f", "src/a.rs"), 1, 100, {}, links, file_links);
  ASSERT_EQ(titles(n.nodes), (std::vector<std::string>{"a::f lines 1-64", "a::f lines 61-100"}));
  auto targets = [](const IndexNode& x) {
    std::vector<std::string> out;
    for (const auto& l : x.links) out.push_back(l.kind + " " + l.target);
    return out;
  };
  EXPECT_EQ(targets(n), (std::vector<std::string>{"calls a::g", "feature feature::core"}));
  // A chunk takes over the entity's feature links but not its calls.
  EXPECT_EQ(targets(n.nodes[0]), (std::vector<std::string>{"feature feature::core"}));
  // The file's link and the entity's are merged in order of target, whichever was added first; the
  // metadata below lists them in the same order.
  EXPECT_EQ(targets(n.nodes[1]), (std::vector<std::string>{"feature feature::auth::login", "feature feature::core"}));
  EXPECT_EQ(n.nodes[1].metadata.at("feature_tags"), "auth::login, core");
  EXPECT_EQ(n.nodes[0].metadata.at("feature_ids"), "feature::core");
  EXPECT_FALSE(n.nodes[0].metadata.contains("visibility"));
}

TEST(DocTreeEntityNode, FeatureMetadataPairs) {
  DocTreeLink labelled = DocTreeLink::make("feature", "feature::x");
  labelled.label = "x-tag";
  std::vector<DocTreeLink> links = {DocTreeLink::make("feature", "feature::auth::login"), labelled,
                                    DocTreeLink::make("calls", "core::run"), DocTreeLink::make("feature", "plain"),
                                    DocTreeLink::make("feature", "feature::")};
  using P = std::vector<std::pair<std::string, std::string>>;
  // Ids come out sorted and the call is passed over. A tag is the label if there is one, else the
  // id without "feature::". A bare "feature::" therefore gives an empty tag, hence the leading
  // comma, and "plain", with neither prefix nor label, gives none.
  EXPECT_EQ(feature_link_metadata_pairs(links),
            (P{{"feature_ids", "feature::, feature::auth::login, feature::x, plain"},
               {"feature_tags", ", auth::login, x-tag"}}));
  EXPECT_EQ(feature_link_metadata_pairs(std::vector<DocTreeLink>{DocTreeLink::make("calls", "core::run")}), P{});
  // With no tag to list, the "feature_tags" pair is left out and not written empty.
  EXPECT_EQ(feature_link_metadata_pairs(std::vector<DocTreeLink>{DocTreeLink::make("feature", "f")}),
            (P{{"feature_ids", "f"}}));
}

}  // namespace
}  // namespace vellix::doc_tree
