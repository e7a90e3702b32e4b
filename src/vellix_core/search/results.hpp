// search (results): the records search results leave the module in — the ranked hit with its
// optional score explanation, and the ambiguity report with its alternatives — as JSON values
// (pretty and compact text use the same keys, order and omissions); the ambiguity detection;
// and the two readers of stored index values that search execution uses.
//
// Scores, deltas and boosts are 32-bit floats, written in the shortest form that reads back to
// the same float, with a fractional part (12.0); a value that is not finite is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "fulltext/document.hpp"
#include "fulltext/schema.hpp"

namespace vellix::search {

struct ScoreAdjustment {
  std::string name;
  float delta = 0;
  std::optional<std::string> detail;
  friend bool operator==(const ScoreAdjustment&, const ScoreAdjustment&) = default;
};

struct FieldBoost {
  std::string field;
  float boost = 0;
  friend bool operator==(const FieldBoost&, const FieldBoost&) = default;
};

// What one query term matched, as a whole token: each index field it was found in with that
// field's part of the engine's base score.
struct FieldScore {
  std::string field;
  float score = 0;
  friend bool operator==(const FieldScore&, const FieldScore&) = default;
};
struct TermMatch {
  std::string term;
  std::vector<FieldScore> fields;
  friend bool operator==(const TermMatch&, const TermMatch&) = default;
};
// One index field's part of the base score over all terms, and its share (part / base score).
struct FieldShare {
  std::string field;
  float score = 0;
  float share = 0;
  friend bool operator==(const FieldShare&, const FieldShare&) = default;
};

struct ScoreExplanation {
  float base_score = 0;
  float final_score = 0;
  std::string ranking_profile;
  std::vector<std::string> matched_fields;
  std::vector<FieldBoost> field_boosts;
  std::vector<ScoreAdjustment> bonuses;
  std::vector<ScoreAdjustment> penalties;
  std::vector<std::string> anti_result_checks;
  bool truncated = false;
  std::vector<TermMatch> term_matches;   // "term_matches", only when not empty
  std::vector<FieldShare> field_shares;  // "field_shares", only when not empty
  friend bool operator==(const ScoreExplanation&, const ScoreExplanation&) = default;
};

struct SearchHit {
  float score = 0;
  std::string kind;
  std::string id;
  std::string file_path;
  std::uint64_t line = 0;
  std::string snippet;
  std::optional<std::string> node_id;
  std::vector<std::string> breadcrumb;
  std::optional<ScoreExplanation> explanation;
};

struct SearchAlternative {
  std::string id;
  std::string kind;
  std::string file_path;
  float score = 0;
  std::vector<std::string> breadcrumb;
  friend bool operator==(const SearchAlternative&, const SearchAlternative&) = default;
};

struct SearchAmbiguity {
  bool ambiguous = true;
  std::string query;
  std::vector<SearchAlternative> alternatives;
  std::vector<std::string> suggested_queries;
  friend bool operator==(const SearchAmbiguity&, const SearchAmbiguity&) = default;
};

json::Value score_adjustment_to_json_value(const ScoreAdjustment& a);
json::Value field_boost_to_json_value(const FieldBoost& b);
json::Value score_explanation_to_json_value(const ScoreExplanation& e);
json::Value search_hit_to_json_value(const SearchHit& hit);
json::Value search_alternative_to_json_value(const SearchAlternative& a);
json::Value search_ambiguity_to_json_value(const SearchAmbiguity& a);

// The compact JSON text of an explanation (what its size limit measures).
std::string score_explanation_json(const ScoreExplanation& e);

// The report that the leading hits within 1.5 of the best score mix at least two kinds, with
// one follow-up query per kind and two by path; none otherwise. The hits are in final order.
std::optional<SearchAmbiguity> detect_ambiguity(std::string_view query, const std::vector<SearchHit>& hits);

// The first stored text of the field, "" when the index lacks the field (none), the document
// has no value or the value is not text.
std::string stored_text_field(const fulltext::StoredDocument& doc, std::optional<fulltext::Field> field);
// The first stored u64 of the field, 0 when there is none or it is not a number.
std::uint64_t stored_u64_field(const fulltext::StoredDocument& doc, std::optional<fulltext::Field> field);

}  // namespace vellix::search
