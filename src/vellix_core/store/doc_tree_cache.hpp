// doc_tree (in vellix_core): the records of the DocTree cache: the manifest written beside every
// stored corpus (doc_tree-cache.vx) with its per-file input entries and the node counts, and the
// cache health the index-health command, the index check and the quality dashboard show, with
// their readers and writers. The operations over them are in corpus_cache.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// What health reports show of the active snapshot's manifest; version and stats are none (null)
// when the manifest is missing or does not read.
struct DocTreeCacheHealth {
  bool exists = false;
  std::optional<uint32_t> version;
  uint64_t input_count = 0;
  uint64_t total_input_bytes = 0;
  std::optional<DocTreeStats> stats;
  friend bool operator==(const DocTreeCacheHealth&, const DocTreeCacheHealth&) = default;
};

inline constexpr uint32_t kDocTreeCacheVersion = 4;
// The fingerprint of an empty input (and the entry of a file that cannot be read).
inline constexpr std::string_view kEmptyInputFingerprint = "cbf29ce484222325";

const records::read::Table& record_table(const DocTreeCacheInput*);
const records::read::Table& record_table(const DocTreeStats*);
const records::read::Table& record_table(const DocTreeCacheManifest*);
const records::read::Table& record_table(const DocTreeCacheHealth*);

VELLIX_RECORD_READERS(DocTreeCacheManifest, doc_tree_cache_manifest)
VELLIX_RECORD_READERS(DocTreeCacheInput, doc_tree_cache_input)
VELLIX_RECORD_LIST_READER(DocTreeCacheInput, doc_tree_cache_input)
VELLIX_RECORD_READERS(DocTreeStats, doc_tree_stats)
VELLIX_RECORD_READERS(DocTreeCacheHealth, doc_tree_cache_health)

// Pretty JSON text of the records (every key written, absent values as null).
std::string doc_tree_cache_input_to_json_string(const DocTreeCacheInput& input);
std::string doc_tree_cache_manifest_to_json_string(const DocTreeCacheManifest& manifest);
std::string doc_tree_cache_health_to_json_string(const DocTreeCacheHealth& health);
// The payload writer of the manifest under the name the cache operations use.
inline json::Value cache_manifest_to_json_value(const DocTreeCacheManifest& m) {
  return doc_tree_cache_manifest_to_json_value(m);
}

}  // namespace vellix::doc_tree
