// The DocTree cache manifest record.
#include "vellix_core/store/doc_tree_cache.hpp"

#include "support/record_test_util.hpp"

namespace vellix::doc_tree {
namespace {

using records::testing::expect_errors;
using records::testing::read_ok;

// A record reads from an object by key or from an array by position, and both forms must give the
// exact error text listed.
TEST(DocTreeRecords, CacheManifest) {
  auto m = read_ok<DocTreeCacheManifest>(R"({"version": 1, "fingerprint": "f", "stats": [1, 2, 3]})");
  EXPECT_TRUE(m.inputs.empty());
  EXPECT_EQ(m.stats.doc_nodes, 3u);
  // 4294967296 is 2^32, one more than u32 holds. `[1, "f"]` reports length 3, not 2: `inputs` may
  // be left out, so the first element really missed is `stats`, at index 3.
  expect_errors<DocTreeCacheManifest>({
      {R"({"version": 1, "fingerprint": "f"})", "missing field `stats`"},
      {R"({"version": 1})", "missing field `fingerprint`"},
      {R"({"version": 4294967296, "fingerprint": "f", "stats": [0, 0, 0]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([1, "f"])", "invalid length 3, expected struct DocTreeCacheManifest with 4 elements"},
      {R"([1, "f", [["p", "x", 3]], {"code_nodes": 0, "feature_nodes": 0, "doc_nodes": 0}])", "<ok>"},
      {R"([1, "f", [["p", "x"]], [0, 0, 0]])", "invalid length 2, expected struct DocTreeCacheInput with 3 elements"},
      {R"({"version": 1, "fingerprint": "f", "stats": "s"})",
       "invalid type: string \"s\", expected struct DocTreeStats"},
  });
}

}  // namespace
}  // namespace vellix::doc_tree
