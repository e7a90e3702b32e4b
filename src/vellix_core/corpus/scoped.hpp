// doc_tree (core side): the scoped DocTree of a blast radius. It builds the workspace corpus,
// keeps only the pages that one blast-radius report touches (with their ancestors as context),
// and tells for every kept page why it is there: the seed, the impact path that reached it, its
// impact category and distance. The MCP server stores the result as a scoped context.
//
// The build reads the workspace only through the corpus builder, writes nothing and has no
// failure: any report, even one naming ids the graph lacks, gives a complete (maybe empty)
// document. The steps of one impact path are held once and shared by every reason it gives, so
// a report with many long paths costs memory in its paths, not in paths times reasons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/corpus/views.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/query.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"

namespace vellix::doc_tree {

struct ScopedDocTreeOptions {
  uint64_t path_limit = 120;     // admitted paths that end neither at a test nor at an endpoint; 0 acts as 1
  uint64_t top_page_limit = 12;  // 0 acts as 1
  uint64_t outline_limit = 40;   // 0 acts as 1
  bool include_broad = true;
};

// The steps of one impact path; null for a reason without a path (the seed).
using ReasonPath = std::shared_ptr<const std::vector<graph::query::ImpactStep>>;

// One reason why a page belongs to the scoped document. `category` is one of the nine names of
// kReasonCategories.
struct DocTreeReason {
  std::string category;
  std::string detail;
  std::optional<std::string> impact_category;  // "direct", "likely" or "broad"
  std::optional<uint64_t> distance;
  ReasonPath path;

  std::span<const graph::query::ImpactStep> steps() const {
    return path ? std::span<const graph::query::ImpactStep>(*path) : std::span<const graph::query::ImpactStep>();
  }
  // Paths compare by their steps, not by identity.
  friend bool operator==(const DocTreeReason& a, const DocTreeReason& b);
};

// The reason categories, in section order.
inline constexpr std::string_view kReasonCategories[] = {
    "Seed",          "Direct impact",    "Likely impact",       "Broad impact", "Affected test", "Affected endpoint",
    "Relevant docs", "Relevant feature", "Impact path context",
};

struct DocTreeManifestSection {
  std::string name;
  uint64_t pages = 0;
  friend bool operator==(const DocTreeManifestSection&, const DocTreeManifestSection&) = default;
};

struct DocTreeTopPage {
  std::string node_id;
  std::string title;
  std::optional<std::string> source_path;
  std::string reason;  // the detail of the page's first reason
  friend bool operator==(const DocTreeTopPage&, const DocTreeTopPage&) = default;
};

using ReasonList = std::vector<DocTreeReason>;
using ReasonMap = std::map<std::string, ReasonList, std::less<>>;

// The reasons of one build, filed by entity id, by file path and by feature id (without its
// "feature::" prefix), each map in ascending key order and each list in insertion order. It also
// indexes the entity keys for title matching, so that finding the keys a title matches costs one
// pass over the title, whatever the number of keys.
class ScopedReasonIndex {
 public:
  ScopedReasonIndex() = default;
  // The key table points into by_entity's nodes: a move keeps them, a copy would not.
  ScopedReasonIndex(const ScopedReasonIndex&) = delete;
  ScopedReasonIndex& operator=(const ScopedReasonIndex&) = delete;
  ScopedReasonIndex(ScopedReasonIndex&&) = default;
  ScopedReasonIndex& operator=(ScopedReasonIndex&&) = default;

  const ReasonMap& by_entity() const { return by_entity_; }
  const ReasonMap& by_path() const { return by_path_; }
  const ReasonMap& by_feature() const { return by_feature_; }

  void add_by_entity(std::string_view id, DocTreeReason reason);
  void add_by_path(std::string_view path, DocTreeReason reason);
  void add_by_feature(std::string_view feature, DocTreeReason reason);

  // The by_entity keys that title_matches_key accepts for `title`, each once, in no fixed order.
  std::vector<const std::string*> title_keys(std::string_view title) const;
  bool any_title_key(std::string_view title) const;

 private:
  // Calls f(key) for every matching key until f returns true; returns whether it did.
  bool visit_title_keys(std::string_view title, const std::function<bool(const std::string&)>& f) const;

  ReasonMap by_entity_;
  ReasonMap by_path_;
  ReasonMap by_feature_;
  // FNV-1a 64 of each by_entity key -> the keys with that hash (keys live in by_entity_'s nodes).
  std::unordered_map<uint64_t, std::vector<const std::string*>> entity_key_hashes_;
};

struct ScopedDocTree {
  DocTreeDocument doc;
  std::string source;
  std::string mode;  // "conservative", "test-selection" or "release-notes"
  std::string summary;
  std::vector<DocTreeManifestSection> sections;
  std::vector<DocTreeOutlineItem> outline;
  std::vector<DocTreeTopPage> top_pages;
  std::vector<std::string> suggested_queries;  // at most 8
  DocTreeStats stats;
  ReasonMap reasons;  // node id -> its reasons, never an empty list
};

// The scoped document of `report` over the corpus of the workspace at `root` built from `graph`.
ScopedDocTree build_blast_radius_context(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                         const graph::query::BlastRadiusReport& report,
                                         graph::query::BlastRadiusMode mode, ScopedDocTreeOptions options);

// Files `reason` under the entity of exactly `id`: a design document or section under its file
// path, a feature under its id without "feature::" (and under its file path when it has one),
// any other entity under its id. An id the graph lacks drops the reason.
void add_entity_reason(ScopedReasonIndex& index, const graph::EntityGraph& graph, std::string_view id,
                       DocTreeReason reason);
// Files `reason` under a file path; an empty path drops it.
void add_path_reason(ScopedReasonIndex& index, std::string_view path, DocTreeReason reason);

// The node as the scoped document keeps it: whole when it or an ancestor matches the index,
// as a context copy without text holding only its surviving children, or not at all.
std::optional<IndexNode> prune_scoped_node(const IndexNode& node, const ScopedReasonIndex& index,
                                           bool ancestor_matched);

// The title is the key, or starts with the key followed by "::" or by " lines ".
bool title_matches_key(std::string_view title, std::string_view key);

// The last non-empty piece of `id` split at ':', '/' and '\' (the whole text when none), with
// every trailing ".rs" and then every trailing ".md" removed.
std::string query_term_for_id(std::string_view id);

// "blast-radius-context" followed by "-" and the lower-cased ASCII letters and digits of
// `source`, every other run of characters one "-", no trailing "-".
std::string scoped_doc_id(std::string_view source);

}  // namespace vellix::doc_tree
