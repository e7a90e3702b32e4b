// search (results): hit and ambiguity records, their JSON values, ambiguity detection and the
// stored-field readers.
#include "vellix_core/search/results.hpp"

#include <algorithm>
#include <cmath>

#include "base/json/write.hpp"
#include "base/text.hpp"

namespace vellix::search {

namespace {

// Builds JSON trees from search records bottom-up: each converter fills an object key by key and
// passes nested records to the converter for their type, so a hit embeds its explanation and an
// ambiguity report its alternatives. Keys are set in a fixed order, and several optional parts are
// left out together with their key instead of being written as null. Apart from the converters,
// one function inspects a ranked hit list for a mix of kinds, and two readers turn a missing
// stored value into a plain default. The functions share no state and leave their inputs
// unchanged.
json::Value texts(const std::vector<std::string>& list) {
  json::Array out;
  out.reserve(list.size());
  for (const std::string& s : list) out.emplace_back(s);
  return json::Value(std::move(out));
}

// Calls `to_value` once per item and keeps the list's order; it takes a named converter or a
// lambda, which lets the nested records below be converted in place.
template <typename T, typename F>
json::Value list_of(const std::vector<T>& list, F&& to_value) {
  json::Array out;
  out.reserve(list.size());
  for (const T& item : list) out.push_back(to_value(item));
  return json::Value(std::move(out));
}

}  // namespace

json::Value score_adjustment_to_json_value(const ScoreAdjustment& a) {
  json::Object v;
  v.set("name", a.name);
  // Kept as a 32-bit float: widened to a double, 0.1f would print as 0.10000000149011612.
  v.set("delta", json::Value::f32(a.delta));
  if (a.detail) v.set("detail", *a.detail);
  return json::Value(std::move(v));
}

json::Value field_boost_to_json_value(const FieldBoost& b) {
  json::Object v;
  v.set("field", b.field);
  v.set("boost", json::Value::f32(b.boost));
  return json::Value(std::move(v));
}

json::Value score_explanation_to_json_value(const ScoreExplanation& e) {
  json::Object v;
  v.set("base_score", json::Value::f32(e.base_score));
  v.set("final_score", json::Value::f32(e.final_score));
  v.set("ranking_profile", e.ranking_profile);
  if (!e.matched_fields.empty()) v.set("matched_fields", texts(e.matched_fields));
  if (!e.field_boosts.empty()) v.set("field_boosts", list_of(e.field_boosts, field_boost_to_json_value));
  // Bonuses and penalties are written even when empty, unlike the lists around them, so a reader
  // finds both keys in every explanation.
  v.set("bonuses", list_of(e.bonuses, score_adjustment_to_json_value));
  v.set("penalties", list_of(e.penalties, score_adjustment_to_json_value));
  if (!e.anti_result_checks.empty()) v.set("anti_result_checks", texts(e.anti_result_checks));
  // Written only when true; a missing key means false.
  if (e.truncated) v.set("truncated", true);
  if (!e.term_matches.empty())
    v.set("term_matches", list_of(e.term_matches, [](const TermMatch& t) {
            json::Object o;
            o.set("term", t.term);
            o.set("fields", list_of(t.fields, [](const FieldScore& f) {
                    json::Object fo;
                    fo.set("field", f.field);
                    fo.set("score", json::Value::f32(f.score));
                    return json::Value(std::move(fo));
                  }));
            return json::Value(std::move(o));
          }));
  if (!e.field_shares.empty())
    v.set("field_shares", list_of(e.field_shares, [](const FieldShare& f) {
            json::Object o;
            o.set("field", f.field);
            o.set("score", json::Value::f32(f.score));
            o.set("share", json::Value::f32(f.share));
            return json::Value(std::move(o));
          }));
  return json::Value(std::move(v));
}

json::Value search_hit_to_json_value(const SearchHit& hit) {
  json::Object v;
  v.set("score", json::Value::f32(hit.score));
  v.set("kind", hit.kind);
  v.set("id", hit.id);
  v.set("file_path", hit.file_path);
  v.set("line", hit.line);
  v.set("snippet", hit.snippet);
  if (hit.node_id) v.set("node_id", *hit.node_id);
  if (!hit.breadcrumb.empty()) v.set("breadcrumb", texts(hit.breadcrumb));
  if (hit.explanation) v.set("explanation", score_explanation_to_json_value(*hit.explanation));
  return json::Value(std::move(v));
}

json::Value search_alternative_to_json_value(const SearchAlternative& a) {
  json::Object v;
  v.set("id", a.id);
  v.set("kind", a.kind);
  v.set("file_path", a.file_path);
  v.set("score", json::Value::f32(a.score));
  // An empty breadcrumb is still written here, whereas a hit leaves the key out.
  v.set("breadcrumb", texts(a.breadcrumb));
  return json::Value(std::move(v));
}

json::Value search_ambiguity_to_json_value(const SearchAmbiguity& a) {
  json::Object v;
  v.set("ambiguous", a.ambiguous);
  v.set("query", a.query);
  v.set("alternatives", list_of(a.alternatives, search_alternative_to_json_value));
  v.set("suggested_queries", texts(a.suggested_queries));
  return json::Value(std::move(v));
}

// Uses the same converter as the hit's embedded explanation, so a key added there also lengthens
// this text.
std::string score_explanation_json(const ScoreExplanation& e) {
  return json::to_compact(score_explanation_to_json_value(e));
}

std::optional<SearchAmbiguity> detect_ambiguity(std::string_view query, const std::vector<SearchHit>& hits) {
  if (hits.size() < 2) return std::nullopt;
  // Relies on the hits being ranked: the first score is taken as the best without searching for
  // it.
  const float best = hits[0].score;
  std::size_t close = 0;
  while (close < hits.size()) {
    const float diff = std::fabs(best - hits[close].score);
    // The bound is inclusive and the run stops at the first miss: with scores 12.0, 10.5 and 10.4,
    // the first two count and nothing after them is looked at.
    if (!(diff <= 1.5f)) break;  // also ends the run on NaN
    ++close;
  }
  if (close < 2) return std::nullopt;
  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < close; ++i) kinds.push_back(hits[i].kind);
  // std::unique drops only adjacent repeats, so the kinds must be sorted first; the sort also puts
  // the suggestions in a stable order, whatever the ranking.
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  if (kinds.size() < 2) return std::nullopt;
  SearchAmbiguity out;
  out.query = std::string(query);
  // The best hit is listed too, as the first alternative.
  for (std::size_t i = 0; i < close; ++i)
    out.alternatives.push_back({hits[i].id, hits[i].kind, hits[i].file_path, hits[i].score, hits[i].breadcrumb});
  // For the query "parse" with kinds "Function" and "Test" this gives "parse kind:function" and
  // "parse kind:test", the word form that take_query_filter_words splits off again.
  for (const std::string& k : kinds) out.suggested_queries.push_back(out.query + " kind:" + text::ascii_lower(k));
  out.suggested_queries.push_back(out.query + " path:src/");
  out.suggested_queries.push_back(out.query + " path:docs/");
  return out;
}

std::string stored_text_field(const fulltext::StoredDocument& doc, std::optional<fulltext::Field> field) {
  if (!field) return "";
  auto t = doc.first_text(*field);
  // Copies the text, so the result doesn't depend on the document's lifetime.
  return t ? std::string(*t) : std::string();
}

std::uint64_t stored_u64_field(const fulltext::StoredDocument& doc, std::optional<fulltext::Field> field) {
  // A caller can't tell this 0 from a stored 0.
  if (!field) return 0;
  return doc.first_u64(*field).value_or(0);
}

}  // namespace vellix::search
