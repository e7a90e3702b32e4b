// The DocTree artifact: a stored document reads back equal, and other kinds are refused.
#include "vellix_core/store/vxb_artifacts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/cbor.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "doc_tree/print.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/store/redaction.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::vxb {
namespace {

TEST(DocTreeArtifact, RoundTripAndKindMismatch) {
  testing::TempDir dir;
  auto doc = doc_tree::DocTreeDocument::from_markdown("d", "Guide", "docs/guide.md", "# Guide\nalpha\n## Next\n",
                                                      doc_tree::MarkdownTreeOptions{});
  ASSERT_TRUE(doc.ok());
  ASSERT_TRUE(write_doc_tree_document_artifact(dir / "doc_tree.vx", *doc).ok());
  auto header = inspect_artifact_file(dir / "doc_tree.vx");
  ASSERT_TRUE(header.ok());
  const json::Value* head = header->as_object().find("head");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(json::to_compact(*head->as_object().find("artifact_kind")), "\"doc_tree\"");
  EXPECT_EQ(json::to_compact(*head->as_object().find("schema_version")), "4");
  EXPECT_EQ(json::to_compact(*head->as_object().find("flags")), "1");
  auto back = read_doc_tree_document_artifact(dir / "doc_tree.vx");
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, *doc);

  ASSERT_TRUE(write_json_value_artifact_file(dir / "graph.vx", ArtifactKind::Graph, 4, json::Value::object()).ok());
  auto wrong = read_doc_tree_document_artifact(dir / "graph.vx");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "artifact kind mismatch: expected doc_tree, found graph");

  // A payload of the right kind that is no document fails with the reader's message.
  ASSERT_TRUE(write_json_value_artifact_file(dir / "bad.vx", ArtifactKind::DocTree, 4, json::Value::object()).ok());
  auto bad = read_doc_tree_document_artifact(dir / "bad.vx");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("missing field `doc_id`"), std::string::npos) << bad.error().message;
}

// The node-by-node writer gives the bytes of the whole value tree, also when every record is
// redacted on its own: the same strings replaced, the same computed members exempt, the same
// count. Rules aim at each kind of member: document, node, nested node, link, metadata, node id.
TEST(DocTreeArtifact, NodeByNodeWriterEqualsTheValueTree) {
  auto parsed = doc_tree::DocTreeDocument::from_markdown(
      "d", "Guide secret", "docs/guide.md", "# Guide\nalpha secret\n## Next\nbeta\n### Deep secret\n## Last\n",
      doc_tree::MarkdownTreeOptions{});
  ASSERT_TRUE(parsed.ok());
  doc_tree::DocTreeDocument doc = std::move(parsed).value();
  doc.doc_description = "about the secret";
  ASSERT_FALSE(doc.structure.empty());
  doc_tree::IndexNode& top = doc.structure.front();
  top.metadata["owner"] = "secret team";
  doc_tree::DocTreeLink link = doc_tree::DocTreeLink::make("doc_link", "docs/secret.md");
  link.target_node_id = top.node_id;
  top.links.push_back(link);
  doc.structure.push_back(doc_tree::IndexNode{});  // a node with no title and nothing else
  doc.structure.back().title = "";

  const struct {
    const char* name;
    std::vector<redaction::RedactionRule> rules;
  } cases[] = {
      {"no rules", {}},
      {"a word everywhere", {{"word", "secret"}}},
      {"node ids stay", {{"ids", "[0-9]{4}"}}},
      {"two rules", {{"word", "secret", "S"}, {"path", "docs/[a-z]+", "P"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const redaction::CompiledRules rules = redaction::CompiledRules::compile(c.rules);
    json::Value tree = doc_tree::doc_tree_document_to_json_value(doc);
    const size_t tree_count = rules.apply(tree);
    size_t count = 0;
    std::string payload;
    doc_tree::encode_doc_tree_document_cbor(payload, doc, [&](json::Value& v) { count += rules.apply(v); });
    EXPECT_EQ(payload, cbor::encode(tree));
    EXPECT_EQ(count, tree_count);
    if (c.rules.empty()) {
      std::string unedited;
      doc_tree::encode_doc_tree_document_cbor(unedited, doc, {});
      EXPECT_EQ(unedited, payload);
    }
  }

  // Written from the bytes: it reads back, and the digest given is the one of the file.
  testing::TempDir dir;
  std::string payload;
  doc_tree::encode_doc_tree_document_cbor(payload, doc, {});
  auto digest = write_cbor_artifact_file(dir / "doc_tree.vx", ArtifactKind::DocTree, 4, payload);
  ASSERT_TRUE(digest.ok()) << digest.error().message;
  EXPECT_EQ(digest.value(), platform::writer::hash_artifact(dir / "doc_tree.vx").value());
  auto back = read_doc_tree_document_artifact(dir / "doc_tree.vx");
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, doc);
}

// The document handed on in pieces gives the same bytes however small the pieces are cut, and
// a sink's error ends it: that error comes back and nothing more is handed on.
TEST(DocTreeArtifact, PiecewiseWriterEqualsTheWholeOne) {
  auto parsed = doc_tree::DocTreeDocument::from_markdown(
      "d", "Guide", "docs/guide.md", "# Guide\nalpha\n## Next\nbeta\n### Deep\ngamma\n## Last\ndelta\n# Two\n",
      doc_tree::MarkdownTreeOptions{});
  ASSERT_TRUE(parsed.ok());
  const doc_tree::DocTreeDocument& doc = *parsed;
  std::string whole;
  doc_tree::encode_doc_tree_document_cbor(whole, doc, {});

  for (const size_t spill : {size_t{1}, size_t{40}, size_t{1} << 20}) {
    SCOPED_TRACE(spill);
    std::string joined;
    size_t pieces = 0;
    auto streamed = doc_tree::stream_doc_tree_document_cbor(
        doc, {},
        [&](std::string_view piece) -> Status<os::Error> {
          ++pieces;
          EXPECT_FALSE(piece.empty());
          joined.append(piece);
          return ok_unit();
        },
        spill);
    ASSERT_TRUE(streamed.ok());
    EXPECT_EQ(joined, whole);
    if (spill == 1) {
      EXPECT_GT(pieces, 2u);
    }
  }

  size_t calls = 0;
  auto failed = doc_tree::stream_doc_tree_document_cbor(
      doc, {},
      [&](std::string_view) -> Status<os::Error> {
        ++calls;
        return Err(os::invalid_data("disk full"));
      },
      1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "disk full");
  EXPECT_EQ(calls, 1u);
}

void drop_node_contents(std::vector<doc_tree::IndexNode>& nodes) {
  for (doc_tree::IndexNode& n : nodes) {
    n.text.reset();
    n.metadata.clear();
    n.links.clear();
    drop_node_contents(n.nodes);
  }
}

// The outline keeps every node, its place and its summaries, and drops only texts, metadata and
// links; a file that does not read as an outline gives exactly the full read's error.
TEST(DocTreeArtifact, OutlineKeepsTheTreeAndFailsAsTheFullRead) {
  testing::TempDir dir;
  auto doc = doc_tree::DocTreeDocument::from_markdown(
      "d", "Guide", "docs/guide.md", "# Guide\nalpha text\n## Install\nbeta text\n### Deep\ngamma\n# Other\nz\n",
      doc_tree::MarkdownTreeOptions{});
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->structure.size(), 2u);
  doc->structure[0].nodes[0] = std::move(doc->structure[0].nodes[0])
                                   .with_metadata("owner", "docs")
                                   .with_links({doc_tree::DocTreeLink::make("mentions", "core::f")});
  const std::string path = dir / "doc_tree.vx";
  ASSERT_TRUE(write_doc_tree_document_artifact(path, *doc).ok());
  auto outline = read_doc_tree_outline_artifact(path);
  ASSERT_TRUE(outline.ok()) << outline.error().message;
  doc_tree::DocTreeDocument expected = *doc;
  drop_node_contents(expected.structure);
  EXPECT_EQ(*outline, expected);
  EXPECT_EQ(outline->find_node(doc->structure[0].nodes[0].nodes[0].node_id)->title, "Deep");

  auto stored = os::read_file(path, std::size_t{1} << 20);
  ASSERT_TRUE(stored.ok());
  std::string flipped = *stored;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
  std::string wrong_payload;
  {
    auto w = dir / "w.vx";
    ASSERT_TRUE(write_json_value_artifact_file(w, ArtifactKind::DocTree, 4, json::Value::object()).ok());
    wrong_payload = *os::read_file(w, std::size_t{1} << 20);
  }
  std::string wrong_kind;
  {
    auto w = dir / "g.vx";
    ASSERT_TRUE(write_json_value_artifact_file(w, ArtifactKind::Graph, 4, json::Value::object()).ok());
    wrong_kind = *os::read_file(w, std::size_t{1} << 20);
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"not a container", "not a container"},
      {"byte flipped", flipped},
      {"truncated", stored->substr(0, stored->size() - 7)},
      {"no document", wrong_payload},
      {"another kind", wrong_kind},
  };
  for (const Case& c : cases) {
    const std::string bad = dir / "bad.vx";
    dir.write("bad.vx", c.bytes);
    auto full = read_doc_tree_document_artifact(bad);
    auto partial = read_doc_tree_outline_artifact(bad);
    ASSERT_FALSE(full.ok()) << c.name;
    ASSERT_FALSE(partial.ok()) << c.name;
    EXPECT_EQ(partial.error().message, full.error().message) << c.name;
  }
  auto missing = read_doc_tree_outline_artifact(dir / "missing.vx");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, read_doc_tree_document_artifact(dir / "missing.vx").error().message);
}

}  // namespace
}  // namespace vellix::vxb
