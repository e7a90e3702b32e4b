// DocTree corpus records and the DocTree cache manifest.
#include "doc_tree/doc_tree.hpp"

#include "../records/record_test_util.hpp"
#include "vellix_core/cbor.hpp"
#include "vellix_core/doc_tree/cache.hpp"
#include "vellix_core/records/cbor_source.hpp"

namespace vellix::doc_tree {
namespace {

using records::testing::expect_errors;
using records::testing::read_ok;

TEST(DocTreeRecords, DocumentAndNodes) {
  auto d = read_ok<DocTreeDocument>(R"({"doc_id": "d", "doc_name": "n", "kind": "markdown", "structure": []})");
  EXPECT_EQ(d.doc_description, "");
  EXPECT_FALSE(d.source_path);
  EXPECT_FALSE(d.line_count);
  auto node = read_ok<IndexNode>(R"({"title": "t", "kind": null, "line_num": null})");
  EXPECT_EQ(node.node_id, "");
  EXPECT_FALSE(node.kind);
  EXPECT_TRUE(node.metadata.empty() && node.links.empty() && node.nodes.empty());
  EXPECT_EQ(read_ok<IndexNode>(R"(["t"])"), node);
  auto link = read_ok<DocTreeLink>(
      R"({"kind": "never-used-kind", "target": "x", "provenance": {"analyzer": "a", "file_path": "f", "line": 1, "confidence": "c", "fallback": true}})");
  EXPECT_EQ(link.kind, "never-used-kind");
  ASSERT_TRUE(link.provenance);
  EXPECT_FALSE(link.provenance->detail);
  auto md = read_ok<IndexNode>(R"({"title": "t", "kind": {"markdown": null}, "metadata": {"b": "2", "a": "1"}})");
  EXPECT_EQ(md.kind, DocTreeCorpusKind::Markdown);
  EXPECT_EQ(md.metadata.begin()->first, "a");

  expect_errors<DocTreeDocument>({
      {R"({"doc_id": "d", "kind": "markdown"})", "missing field `doc_name`"},
      {R"({"doc_id": "d", "doc_name": "n", "kind": null, "structure": []})",
       "invalid type: null, expected string or map"},
      {R"({"doc_id": "d", "doc_name": "n", "kind": "Markdown", "structure": []})",
       "unknown variant `Markdown`, expected one of `markdown`, `text`, `code`, `documentation`, `feature`, `corpus`"},
      {R"(["d", "n"])", "invalid length 3, expected struct DocTreeDocument with 7 elements"},
      {R"(["d", "n", "", "code", null, null])", "invalid length 6, expected struct DocTreeDocument with 7 elements"},
      {R"(["d", "n", "", "code", null, null, []])", "<ok>"},
      // A node three levels down without its title fails the whole document.
      {R"({"doc_id": "d", "doc_name": "n", "kind": "text",
           "structure": [{"title": "1", "nodes": [{"title": "2", "nodes": [{"summary": "no title"}]}]}]})",
       "missing field `title`"},
  });
  expect_errors<IndexNode>({
      {R"({})", "missing field `title`"},
      {R"({"title": "t", "metadata": null})", "invalid type: null, expected a map"},
      {R"({"title": "t", "metadata": {"k": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"title": "t", "line_num": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"title": "t", "links": [{"kind": "k"}]})", "missing field `target`"},
      {R"({"title": "t", "kind": {"text": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"title": "t", "kind": {"text": null, "code": null}})", "invalid value: map, expected map with a single key"},
      {R"(["t", "", null, null, null, null, null, null, null, null, null, {}, [], [], 1])",
       "invalid length 15, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct IndexNode"},
  });
  expect_errors<DocTreeLinkProvenance>({
      {R"({"analyzer": "a", "file_path": "f"})", "missing field `line`"},
      {R"(["a", "f", 1])", "invalid length 3, expected struct DocTreeLinkProvenance with 5 elements"},
      {R"(["a", "f", 1, "c"])", "<ok>"},
  });
  expect_errors<DocTreeLink>({{R"(["k"])", "invalid length 1, expected struct DocTreeLink with 5 elements"},
                              {R"(["k", "t"])", "<ok>"}});
  EXPECT_EQ(index_node_field_index("nodes"), 13u);
  EXPECT_EQ(index_node_field_index("fallback"), 14u);
  EXPECT_EQ(doc_tree_document_field_index("structure"), 6u);
  EXPECT_EQ(*corpus_kind_variant_index("corpus"), 5u);
  EXPECT_FALSE(corpus_kind_variant_index("Corpus").ok());
}

TEST(DocTreeRecords, CacheManifest) {
  auto m = read_ok<DocTreeCacheManifest>(R"({"version": 1, "fingerprint": "f", "stats": [1, 2, 3]})");
  EXPECT_TRUE(m.inputs.empty());
  EXPECT_EQ(m.stats.doc_nodes, 3u);
  expect_errors<DocTreeCacheManifest>({
      {R"({"version": 1, "fingerprint": "f"})", "missing field `stats`"},
      {R"({"version": 1})", "missing field `fingerprint`"},
      {R"({"version": 4294967296, "fingerprint": "f", "stats": [0, 0, 0]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([1, "f"])", "invalid length 3, expected struct DocTreeCacheManifest with 4 elements"},
      {R"([1, "f", [["p", "x", 3]], {"code_nodes": 0, "feature_nodes": 0, "doc_nodes": 0}])", "<ok>"},
      {R"([1, "f", [["p", "x"]], [0, 0, 0]])", "invalid length 2, expected struct DocTreeCacheInput with 3 elements"},
      {R"({"version": 1, "fingerprint": "f", "stats": "s"})", "invalid type: string \"s\", expected struct DocTreeStats"},
  });
}

TEST(DocTreeRecords, DeepDocumentsFromCborAreBoundedNotFatal) {
  // Built as a tree in memory and encoded, since the JSON text reader stops at 127 levels.
  auto build = [](int levels) {
    json::Value root = json::Value::array();
    json::Value* cur = &root;
    for (int i = 0; i < levels; ++i) {
      json::Object node;
      node.set("title", json::Value("t"));
      node.set("nodes", json::Value::array());
      cur->as_array().push_back(json::Value(std::move(node)));
      cur = cur->as_array().back().as_object().find("nodes");
    }
    json::Object doc;
    doc.set("doc_id", json::Value("d"));
    doc.set("doc_name", json::Value("n"));
    doc.set("kind", json::Value("text"));
    doc.set("structure", std::move(root));
    return cbor::encode(json::Value(std::move(doc)));
  };
  // 127 node levels fit the 256 nesting levels of a payload; far deeper input is an error, not a crash.
  auto ok = records::cbor_source::from_cbor<DocTreeDocument>(build(127));
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  auto deep = records::cbor_source::from_cbor<DocTreeDocument>(build(5000));
  EXPECT_FALSE(deep.ok());
  // The same depth given as a tree stops at the tree reader's own limit.
  auto tree = cbor::decode(build(127));
  ASSERT_TRUE(tree.ok());
  EXPECT_TRUE(records::read::from_value<DocTreeDocument>(std::move(tree).value()).ok());
  json::Value very_deep = json::Value::array();
  json::Value* cur = &very_deep;
  for (int i = 0; i < 600; ++i) {
    json::Object node;
    node.set("title", json::Value("t"));
    node.set("nodes", json::Value::array());
    cur->as_array().push_back(json::Value(std::move(node)));
    cur = cur->as_array().back().as_object().find("nodes");
  }
  auto refused = deserialize_index_node_list_from_json_array(std::move(very_deep.as_array()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace vellix::doc_tree
