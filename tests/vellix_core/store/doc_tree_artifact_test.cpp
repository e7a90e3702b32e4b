// The DocTree artifact: a stored document reads back equal, and other kinds are refused.
#include "vellix_core/store/vxb_artifacts.hpp"

#include <gtest/gtest.h>

#include "base/json/write.hpp"
#include "doc_tree/print.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"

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

}  // namespace
}  // namespace vellix::vxb
