// doc_tree (in vellix_core): the DocTree cache manifest (doc_tree-cache.vx), the fingerprints of
// the corpus inputs and the node counts of the last build.
// Only the record shapes with their readers and writers live here so far.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records/read.hpp"

namespace vellix::doc_tree {

struct DocTreeCacheInput {
  std::string path;
  std::string fingerprint;
  uint64_t bytes = 0;
  friend bool operator==(const DocTreeCacheInput&, const DocTreeCacheInput&) = default;
};

struct DocTreeStats {
  uint64_t code_nodes = 0;
  uint64_t feature_nodes = 0;
  uint64_t doc_nodes = 0;
  friend bool operator==(const DocTreeStats&, const DocTreeStats&) = default;
};

struct DocTreeCacheManifest {
  uint32_t version = 0;
  std::string fingerprint;
  std::vector<DocTreeCacheInput> inputs;
  DocTreeStats stats;
  friend bool operator==(const DocTreeCacheManifest&, const DocTreeCacheManifest&) = default;
};

const records::read::Table& record_table(const DocTreeCacheInput*);
const records::read::Table& record_table(const DocTreeStats*);
const records::read::Table& record_table(const DocTreeCacheManifest*);

VELLIX_RECORD_READERS(DocTreeCacheManifest, doc_tree_cache_manifest)
VELLIX_RECORD_READERS(DocTreeCacheInput, doc_tree_cache_input)
VELLIX_RECORD_LIST_READER(DocTreeCacheInput, doc_tree_cache_input)
VELLIX_RECORD_READERS(DocTreeStats, doc_tree_stats)

}  // namespace vellix::doc_tree
