// search (execution): one search request against `search.vx`, from options to ranked hits.
//
// Every call loads the artifact anew, or takes the one its command loaded once for all its
// requests. It takes the `path:` and `kind:` words out of the query as filters, parses the rest
// (its words without function words, their identifier terms, joined pairs and inflections, and
// the whole query as a phrase on name and id) with fixed field boosts — retried once with its
// separators turned into spaces —, over-fetches candidates, applies the metadata filters,
// gives each survivor a snippet, re-ranks it, orders the hits by exact-match
// tier, then final score, file path, line and id, and keeps the best hit of each id. No partial
// results: a failed stored read ends the whole query. Also the DocTree search through the index
// and the record count of an artifact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "doc_tree/doc_tree.hpp"
#include "fulltext/index.hpp"
#include "vellix_core/corpus/search_hit.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/search/results.hpp"
#include "vellix_core/search/search.hpp"
#include "vellix_core/store/doc_tree_nodes.hpp"

namespace vellix::search {

inline constexpr std::size_t kSnippetMaxChars = 220;

// The text itself when it has at most 220 characters, else its first 217 and "...".
std::string shorten_snippet(std::string_view text);

// How many candidates a request retrieves: max(30 x L, 200) with a filter set, else
// max(12 x L, 100), L = max(limit, 1), saturating.
std::uint64_t candidate_fetch_size(std::uint64_t limit, bool any_filter);

// The snippet of a hit: the first line of body, signature or doc that holds a term (ASCII
// case-insensitively), trimmed and shortened; else the first non-blank body line, the signature
// whole, or the doc, trimmed and shortened.
struct SnippetTexts {
  std::string_view body, doc, signature;
};
std::string hit_snippet(const SnippetTexts& texts, const std::vector<std::string>& terms);

// The final order of hits, stable: score descending, NaN scores after every number (tying with
// each other), then file_path, line and id ascending in byte order.
void sort_hits(std::vector<SearchHit>& hits);

// The final order of a query's hits: by exact-match tier of the query (search/ranking.hpp), in
// the exact tiers the shallower id first, then as sort_hits.
void order_hits(std::vector<SearchHit>& hits, std::string_view query);

// One hit per id, the first (best) of each, at most `limit` of them, in order.
void keep_best_per_id(std::vector<SearchHit>& hits, std::uint64_t limit);

// The artifact loaded once for the several requests of one command; no index when the artifact
// path does not exist (nothing is opened).
struct LoadedSearchIndex {
  std::optional<fulltext::Index> index;
};
// `cache` as for load_search_artifact.
Result<LoadedSearchIndex, SearchError> load_search_index(const std::string& artifact_path,
                                                         CacheUse cache = CacheUse::Allowed);

// The ranked hits of a query: at most max(limit, 1), none when the artifact path does not exist.
// `query` is the expanded query text; options.raw_query, when present, is what is parsed.
Result<std::vector<SearchHit>, SearchError> search_index(const std::string& artifact_path, std::string_view query,
                                                         const SearchOptions& options);
Result<std::vector<SearchHit>, SearchError> search_index(const LoadedSearchIndex& loaded, std::string_view query,
                                                         const SearchOptions& options);

// The DocTree hits of a query through the index: at most max(limit, 1), one per node, best first.
Result<std::vector<doc_tree::DocTreeSearchHit>, SearchError> search_doc_tree_via_index(
    const std::string& artifact_path, const doc_tree::DocTreeDocument& doc, std::string_view query,
    std::uint64_t limit);
Result<std::vector<doc_tree::DocTreeSearchHit>, SearchError> search_doc_tree_via_index(
    const LoadedSearchIndex& loaded, const doc_tree::DocTreeDocument& doc, std::string_view query, std::uint64_t limit);
// The same over a node table (the lookups answer alike, see store/doc_tree_nodes.hpp).
Result<std::vector<doc_tree::DocTreeSearchHit>, SearchError> search_doc_tree_via_index(
    const LoadedSearchIndex& loaded, const doc_tree_nodes::NodeTable& nodes, std::string_view query,
    std::uint64_t limit);
// Its two halves, for a caller that runs the index's request before the nodes are read: the
// request (max(4 x limit, 20) hits, general intent), and the DocTree hits of its hits.
Result<std::vector<SearchHit>, SearchError> search_doc_tree_index(const LoadedSearchIndex& loaded,
                                                                  std::string_view query, std::uint64_t limit);
std::vector<doc_tree::DocTreeSearchHit> doc_tree_hits_from(std::vector<SearchHit> index_hits,
                                                           const doc_tree_nodes::NodeTable& nodes, std::uint64_t limit);

// The records of the artifact; 0 when the path does not exist (nothing is opened).
Result<std::uint64_t, SearchError> search_record_count(const std::string& artifact_path);

// The DocTree hit score of a final score: rounded half away from zero; negative and NaN give 0,
// values beyond u64 the largest one.
std::uint64_t doc_tree_hit_score(float score);

// The number of hits the DocTree search requests for a limit: max(4 x cap, 20) with
// cap = max(limit, 1); the largest u64 from a cap of 2^62 on.
std::uint64_t doc_tree_request_size(std::uint64_t limit);

}  // namespace vellix::search
