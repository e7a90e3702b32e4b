// search: the search index and retrieval of the system, over the full-text engine.
//
// This header holds the pieces every other part of the module shares: the search error, and the
// pure text processing of a request that needs no index — the intent words, query expansion,
// the identifier terms that split code identifiers into searchable words, the options record of
// one request and the four tests its metadata filters apply to a retrieved hit. The records of
// the index and their build are in search/records.hpp and search/build.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fulltext/error.hpp"

namespace vellix::search {

// The texts of `parts` joined with `sep` (the module's one joiner: breadcrumbs, lines, words).
template <typename Range>
std::string join_texts(const Range& parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += sep;
    out += part;
    first = false;
  }
  return out;
}

// The one error value of search build, load and query.
struct SearchError {
  enum class Kind : std::uint8_t {
    Engine,           // an error of the full-text engine, passed on unchanged
    System,           // a system error with a message text
    InvalidArgument,  // a request the index cannot answer (a query that does not parse)
  };
  Kind kind = Kind::System;
  fulltext::Error engine;  // Engine
  std::string text;        // System and InvalidArgument

  static SearchError engine_error(fulltext::Error e);
  static SearchError system(std::string message);
  static SearchError invalid_argument(std::string message);

  // The display text: the engine's message, "System error.'{message}'", or the message itself.
  std::string message() const;
};

enum class SearchIntent : std::uint8_t { General, Implementation, Tests, Docs, Feature, Endpoint, Config };

// The intent of one of its accepted words, compared exactly (no trimming, case-sensitive).
std::optional<SearchIntent> parse_search_intent(std::string_view word);

// The query, trimmed, followed by the topic phrases its lower-cased text triggers and the
// intent's phrase; empty parts and a part equal to the one before it are dropped.
std::string expand_query(std::string_view query, SearchIntent intent);

// The identifier terms of all the texts together: ASCII identifier tokens, each whole and split
// into its words (at '_' and '-' and at case changes), ASCII-lower-cased, in byte order without
// duplicates, joined by single spaces.
std::string identifier_terms(std::span<const std::string_view> texts);
std::string identifier_terms(std::string_view text);
// The same terms handed to `emit` one by one, in the order identifier_terms joins them.
void for_each_identifier_term(std::span<const std::string_view> texts,
                              const std::function<void(std::string_view term)>& emit);
// The same terms at once, for a caller that walks them in a loop of its own. The views stay valid
// until the next call of this function on the same thread.
std::span<const std::string_view> identifier_term_views(std::span<const std::string_view> texts);

// The identifier terms of one record's texts, found text by text, with the identifier runs kept
// for the texts that ask: the maximal runs of ASCII letters, digits, '_' and '-' of a text of
// ASCII bytes only, in order, as numbers into runs() (equal runs have one number). No letter or
// digit of such a text lies outside its runs, so its default tokens are theirs, for the analysis
// to find once per distinct run (fulltext::segment::Analyser::text_runs). Reused from one
// record to the next on one thread.
class IdentifierScan {
 public:
  IdentifierScan();
  ~IdentifierScan();
  IdentifierScan(const IdentifierScan&) = delete;
  IdentifierScan& operator=(const IdentifierScan&) = delete;

  // Starts a record whose texts hold about `bytes` bytes in all.
  void begin(std::size_t bytes);
  // Adds the identifier terms of `text`, which must stay unchanged until the next begin(). With
  // `keep`, for a text of ASCII bytes only, its runs are kept: the number to give runs_of().
  std::optional<std::size_t> scan(std::string_view text, bool keep);
  std::span<const std::uint32_t> runs_of(std::size_t kept) const;
  // Every distinct run of the texts scanned since begin(), by number.
  std::span<const std::string_view> runs() const;
  // The identifier terms of the texts scanned since begin(), as identifier_term_views gives those
  // of the same texts; valid until the next begin().
  std::span<const std::string_view> terms();

  struct Scratch;

 private:
  std::unique_ptr<Scratch> s_;
};

// The options of one search request. A filter that is present counts as set, even when blank.
struct SearchOptions {
  std::optional<std::string> raw_query;  // the unexpanded query; parsed when present
  std::optional<std::string> kind;
  std::optional<std::string> path;
  std::optional<std::string> chunk_role;
  std::optional<std::string> feature_phase;
  std::optional<std::string> feature_source;
  std::optional<std::string> feature_state;
  std::optional<std::string> doc_source_kind;
  std::optional<std::string> doc_code_language;
  std::optional<std::string> doc_has_table;
  std::optional<std::string> doc_has_list;
  std::optional<std::string> doc_has_code;
  std::optional<std::string> link_kind;
  std::uint64_t limit = 10;  // 0 acts as 1
  SearchIntent intent = SearchIntent::General;
  bool explain = false;

  bool any_filter_set() const;
};

// The filter tests: true when a hit whose stored text is `stored` passes. The filter is trimmed
// of Unicode white space first; an absent or blank filter passes everything. The stored text is
// used as stored.
bool substring_filter_matches(std::string_view stored, const std::optional<std::string>& filter);
bool exact_filter_matches(std::string_view stored, const std::optional<std::string>& filter);
bool list_filter_matches(std::string_view stored, const std::optional<std::string>& filter);
bool flag_filter_matches(std::string_view stored, const std::optional<std::string>& filter);

// Filter words written into the query: a white-space separated word `path:X` or `kind:X` is taken
// out of the text and kept as a path or kind filter with the value X (the substring tests of
// --path and --kind). A word `path:` or `kind:` with nothing after it is removed and filters
// nothing. `text` is the rest of the words, joined by single spaces.
struct QueryFilterWords {
  std::string text;
  std::vector<std::string> paths;
  std::vector<std::string> kinds;
  bool any() const { return !paths.empty() || !kinds.empty(); }
  // True when the stored kind and path pass every filter word.
  bool pass(std::string_view stored_kind, std::string_view stored_path) const;
};
QueryFilterWords take_query_filter_words(std::string_view query);

// The query without its function words ("the", "of", "how", "is", ...): white-space separated
// words compared ignoring ASCII case; the words kept are joined by single spaces. A query made
// only of such words is returned whole (trimmed, single-spaced).
std::string drop_query_stop_words(std::string_view query);

// Each pair of adjacent query words that are both ASCII letters only, at least 2 of them, written
// together in lower case ("line writer" gives "linewriter"), so that a description written as
// words meets the identifier that runs them together; joined by single spaces.
std::string joined_word_pairs(std::string_view query);

// Other inflections of the query's plain words (ASCII letters only), so that "parsing" meets
// "parse" and "headers" meets "header": a final "ing" or "ed" taken off, with and without an "e"
// put back; a final "es" taken off, and its "s" alone; else a final "s" (not "ss"); only forms of
// at least 3 letters that differ from the word; lower case, joined by single spaces.
std::string word_inflections(std::string_view query);

}  // namespace vellix::search
