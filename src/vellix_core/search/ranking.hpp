// search (ranking): the re-ranking of one engine hit into its final score.
//
// A fixed sequence of named adjustments — an identifier match, a query-term bonus, a
// relation-context bonus, then the ranking profile of the intent — turns the engine's base
// score into the final one, and, when asked, an explanation records each of them. All
// arithmetic is single precision; the implementation profile's demotions are each one fused
// multiply-add (std::fmaf), and the module is compiled without any other contraction. Matching
// folds only ASCII letters. Pure: no files, no state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/search/results.hpp"
#include "vellix_core/search/search.hpp"

namespace vellix::search {

inline constexpr std::size_t kMaxExplanationBytes = 8192;

// The name of the intent's ranking profile: "general", "implementation", …
std::string_view ranking_profile_name(SearchIntent intent);

// Every character other than an ASCII letter, digit, '_' or '-' replaced by one space (one per
// character, whatever its encoded length; an invalid UTF-8 sequence is one character).
std::string normalize_term_separators(std::string_view text);

// Appends `field` to `matched` when a word of the terms (a run of ASCII letters and digits) is a
// whole word of the text, ignoring ASCII case: "is" does not match "dispatch".
void push_matched_field(const std::vector<std::string_view>& terms, std::string_view field, std::string_view text,
                        std::vector<std::string>& matched);

// The seven core field boosts of the query parser, as every explanation lists them.
std::vector<FieldBoost> core_field_boosts();

struct RerankInput {
  float base_score = 0;
  std::string_view query;  // the ranking query: raw_query when present, else the query text
  SearchIntent intent = SearchIntent::General;
  std::string_view kind;
  std::string_view id;
  std::string_view file_path;
  std::string_view match_text;
  std::string_view relation_context;
  bool explain = false;
};

struct RerankResult {
  float score = 0;
  std::optional<ScoreExplanation> explanation;  // only when explain was set
};

RerankResult rerank_hit(const RerankInput& input);

// How directly a hit names what the query asks for, compared after trimming and ASCII case
// folding; the final order puts a lower tier first, whatever the scores:
//   kExactId       the id is the query, or a Module or File record's path is;
//   kExactName     the bare name (after the last "::") is the query, or a Module or File
//                  record's file name is;
//   kExactAlias    as kExactName, for a re-export or an item of a test module (`tests` or
//                  `test` segment), which stand for the definition rather than being it;
//   kOther         anything else, and every hit of a blank query.
enum class MatchTier : std::uint8_t { kExactId, kExactName, kExactAlias, kOther };
MatchTier exact_match_tier(std::string_view query, std::string_view kind, std::string_view id,
                           std::string_view file_path);

// The size limit of an explanation's compact JSON: over kMaxExplanationBytes it is marked
// truncated, its details dropped, then its last term match removed until it fits or none is
// left, then the last entry of the longer adjustment list (bonuses on a tie) removed until it
// fits or both lists are empty.
void limit_explanation_size(ScoreExplanation& e);

}  // namespace vellix::search
