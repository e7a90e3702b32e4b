// doc_tree (core side): the corpus assembly. It builds the one DocTree document of a workspace
// from the finished graph and the workspace's files: typed links from the graph's relations,
// "feature" links of source files (from FeatureTaggedBy relations and from `@feature(ns::name)`
// tags in source comments), the Code, Features and Documentation roots, the node ids, and at the
// end every link's target node. The rebuild stores the document as doc_tree.vx and the counts in
// the cache manifest (cache.hpp); the MCP server builds its scoped corpora the same way.
//
// It writes no file, prints nothing and has no failure: unreadable files and catalogs are left
// out. Source files are read only through the workspace confinement (entity_node.hpp).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/string_index.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/syntax/declarations.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/corpus/file_node_memo.hpp"
#include "vellix_core/corpus/links.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"

namespace vellix::doc_tree {

// The two questions the `@feature` tag scan asks the feature analyzer, which owns the language
// rules behind them. The corpus uses the analyzer's own rules (feature_analyzer_tag_rules);
// tests pass stand-ins. An empty function excludes no path / keeps no line.
struct FeatureTagScanRules {
  // (workspace-relative path) -> the file is never scanned for tags.
  std::function<bool(std::string_view path)> is_excluded_from_tag_scan;
  // (path, line, inside a block comment) -> the line holds "@feature(" in a comment of the
  // file's language. The corpus always passes false for the flag.
  std::function<bool(std::string_view path, std::string_view line, bool inside_block_comment)> is_tag_comment_line;
};

// analyze::features::is_excluded_from_tag_scan and is_tag_comment_line.
FeatureTagScanRules feature_analyzer_tag_rules();

// Where a corpus build spends its wall time, part by part in the order they end (seconds); filled
// only when a build is handed one.
struct CorpusBuildTimings {
  std::vector<std::pair<std::string, double>> parts;
};

// The corpus of the workspace at `root` built from `graph`, with its node counts. With `reuse`,
// the code root takes unchanged files' nodes from an earlier build (build_code_root); with
// `walked`, the workspace walk is the one given (list_corpus_source_files), and with `ignore` the
// ignore rules that walk was taken with; with `known` and `tree_known`, Rust and tree-sitter
// files are cut at the declaration lines the analysis found for their text. `known_final`, when
// given, is called once before the code root reads `known`: the caller may fill it up to then.
// With `timings`, the parts of the build are added to it.
// The tree comes without spare capacity, as release_spare_capacity leaves a tree: each node built
// gives its room back as its piece is finished, and a node taken from an earlier build has none.
std::pair<DocTreeDocument, DocTreeStats> build_corpus(
    const graph::EntityGraph& graph, const std::filesystem::path& root,
    const FeatureTagScanRules& tag_scan = feature_analyzer_tag_rules(), FileNodeReuse* reuse = nullptr,
    const std::vector<std::string>* walked = nullptr, const analyze::syntax::DeclarationLineTable* known = nullptr,
    const analyze::TreeDeclarationLineTable* tree_known = nullptr,
    std::shared_ptr<const workspace_ignore::WorkspaceIgnore> ignore = nullptr,
    const std::function<void()>& known_final = {}, CorpusBuildTimings* timings = nullptr);

// The relation links of every entity of `graph` (a step of build_corpus when it has no earlier
// file nodes to take; with them, each list is finished as asked), held in `links` as the edges
// they come from: each key's list is the one-by-one list of its edges' links at both ends,
// in edge order, finished (finish_link_list), each link with the provenance of its edge.
void collect_relation_links(const graph::EntityGraph& graph, EntityLinkMap& links);

// The "feature" links of source files (steps of build_corpus): from every FeatureTaggedBy
// relation of a Feature to an entity in a source file, over the entity's lines, and from every
// known tag (graph features, then the declared catalog) in a comment line of `source_files`;
// each file's list ordered by (start, end, kind, target, label) without repeats.
FileFeatureLinkMap collect_file_feature_links(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                              std::span<const std::string> source_files,
                                              const FeatureTagScanRules& tag_scan);

// Node title or metadata value -> the id of the first node (in pre-order) that offers it. Both
// are views of the nodes' own texts: the index holds while the titles, metadata and ids of the
// tree it was made from stay as they are (resolve_link_targets changes links only). Kept in
// shards by the key's hash, so that the shards fill side by side; each shard is a first-index
// table (string_index.hpp) over its list of (key, node id) views, placed by the very hash that
// chose the shard: the shard takes the hash's top bits, the table its low ones.
class LinkTargetIndex {
 public:
  static constexpr size_t kShards = 16;
  static uint64_t hash_of(std::string_view key) { return hash::table_hash(key); }
  static size_t shard_of(uint64_t hash) { return static_cast<size_t>(hash >> 60); }
  static_assert(kShards == size_t{1} << 4);
  static size_t shard_of(std::string_view key) { return shard_of(hash_of(key)); }

  // Keys of one shard, each with the value of the first offer of it (a node's id in the index; the
  // node's place in pre-order where the ids are not made yet).
  template <class Value>
  class FirstOffers {
    struct Entry {
      std::string_view key;
      Value value;
    };
    struct KeyAt {
      const std::vector<Entry>* entries;
      std::string_view operator()(size_t i) const { return (*entries)[i].key; }
    };

   public:
    // Room for `count` keys without growing.
    void reserve(size_t count) {
      table_.reserve(count);
      entries_.reserve(count);
    }
    // Keeps an existing key's value; `hash` is hash_of(key).
    void try_emplace(uint64_t hash, std::string_view key, Value value) {
      if (!table_.insert_hashed(hash, key, entries_.size(), KeyAt{&entries_})) entries_.push_back({key, value});
    }
    const Value* find(uint64_t hash, std::string_view key) const {
      const std::optional<size_t> at = table_.find_hashed(hash, key, KeyAt{&entries_});
      return at ? &entries_[*at].value : nullptr;
    }
    size_t size() const { return entries_.size(); }

   private:
    string_index::FirstIndex table_;
    std::vector<Entry> entries_;
  };
  using Shard = FirstOffers<std::string_view>;

  // The node id for `key`, or null.
  const std::string_view* find(std::string_view key) const {
    const uint64_t h = hash_of(key);
    return shards_[shard_of(h)].find(h, key);
  }
  size_t count(std::string_view key) const { return find(key) ? 1 : 0; }
  // Keeps an existing key's node.
  void try_emplace(std::string_view key, std::string_view node_id) {
    const uint64_t h = hash_of(key);
    shards_[shard_of(h)].try_emplace(h, key, node_id);
  }
  Shard& shard(size_t i) { return shards_[i]; }

 private:
  Shard shards_[kShards];
};

// Offers, for every node in pre-order, its title and its entity_id, feature_id, doc_section_id,
// file_path and crate_name values (empty texts skipped); an existing key keeps its node.
void index_link_targets(std::span<const IndexNode> roots, LinkTargetIndex& index);
// Sets every link's target_node_id to the index's node for its target, or to none.
void resolve_link_targets(std::span<IndexNode> roots, const LinkTargetIndex& index);

// Gives every node under `roots` the id DocTreeDocument::assign_node_ids gives it in a document of
// these roots, and then every link the target that index_link_targets and resolve_link_targets
// give it, in two walks of the tree shared out on the pool by subtree (a step of build_corpus).
void assign_node_ids_and_link_targets(std::vector<IndexNode>& roots);

// The feature tag pattern "@feature(ns::name)" over one line: calls found(tag) for each
// non-overlapping match from left to right (a tag of three parts does not match).
void for_each_feature_tag(std::string_view line, const std::function<void(std::string_view tag)>& found);

}  // namespace vellix::doc_tree
