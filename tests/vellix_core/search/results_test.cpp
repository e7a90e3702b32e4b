/*
 * Pins down three parts of the search result code with hand-built values, without opening an
 * index: when a ranked hit list counts as ambiguous, how hits and score explanations turn into
 * JSON, and what reading a stored field gives when it is missing or has another type. The hit
 * helper makes the inputs for the first two groups and derives the file path from the id, so the
 * expected paths follow from it. The JSON checks compare whole strings, so member order, number
 * format and left-out members all count. The tests share no state and can run in any order.
 */
#include "vellix_core/search/results.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/json/write.hpp"

namespace vellix::search {
namespace {

SearchHit hit(float score, std::string kind, std::string id) {
  SearchHit h;
  h.score = score;
  h.kind = std::move(kind);
  h.id = std::move(id);
  h.file_path = "src/" + h.id + ".rs";
  return h;
}

TEST(DetectAmbiguity, CloseRunAndDistinctKinds) {
  struct Case {
    const char* name;
    std::vector<SearchHit> hits;
    bool want;
  };
  // Every ordered comparison with NaN is false, so a NaN score must not slip through as close to
  // its neighbour.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"one hit", {hit(10.0f, "Function", "a")}, false},
      {"exactly 1.5 apart", {hit(10.0f, "Function", "a"), hit(8.5f, "Struct", "b")}, true},
      {"1.6 apart", {hit(10.0f, "Function", "a"), hit(8.4f, "Struct", "b")}, false},
      {"one kind, two ids", {hit(10.0f, "Function", "a"), hit(10.0f, "Function", "b")}, false},
      {"NaN best score", {hit(nan, "Function", "a"), hit(10.0f, "Struct", "b")}, false},
      {"NaN second ends the run",
       {hit(10.0f, "Function", "a"), hit(nan, "Struct", "b"), hit(10.0f, "Enum", "c")},
       false},
      {"far hit ends the run",
       {hit(10.0f, "Function", "a"), hit(9.0f, "Function", "b"), hit(1.0f, "Struct", "c"), hit(10.0f, "Enum", "d")},
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_ambiguity("q", c.hits).has_value(), c.want) << c.name;
}

TEST(DetectAmbiguity, ReportWithSuggestions) {
  std::vector<SearchHit> hits = {hit(10.0f, "Struct", "radius_t"), hit(9.5f, "Function", "radius"),
                                 hit(9.0f, "Struct", "radius2"), hit(2.0f, "Module", "far")};
  hits[1].breadcrumb = {"Code", "radius"};
  auto a = detect_ambiguity(" radius", hits);
  ASSERT_TRUE(a);
  // The query goes in with its leading space. The two Struct hits give one suggestion, kinds are
  // in lower case, and function comes before struct although the best hit is a Struct.
  EXPECT_EQ(a->suggested_queries, (std::vector<std::string>{" radius kind:function", " radius kind:struct",
                                                            " radius path:src/", " radius path:docs/"}));
  // The hit at 2.0 is 8 below the best, so it is dropped from the alternatives.
  ASSERT_EQ(a->alternatives.size(), 3u);
  EXPECT_EQ(a->alternatives[1], (SearchAlternative{"radius", "Function", "src/radius.rs", 9.5f, {"Code", "radius"}}));
  EXPECT_EQ(
      json::to_compact(search_ambiguity_to_json_value(*a)),
      R"({"ambiguous":true,"query":" radius","alternatives":[)"
      R"({"id":"radius_t","kind":"Struct","file_path":"src/radius_t.rs","score":10.0,"breadcrumb":[]},)"
      R"({"id":"radius","kind":"Function","file_path":"src/radius.rs","score":9.5,"breadcrumb":["Code","radius"]},)"
      R"({"id":"radius2","kind":"Struct","file_path":"src/radius2.rs","score":9.0,"breadcrumb":[]}],)"
      R"("suggested_queries":[" radius kind:function"," radius kind:struct"," radius path:src/"," radius path:docs/"]})");
}

TEST(SearchHitJson, OmissionsInBothWriters) {
  SearchHit plain = hit(12.0f, "Function", "a");
  plain.line = 7;
  plain.snippet = "fn a(x)";
  // The J delimiter is needed because the snippet ends in a parenthesis followed by a quote, which
  // would close a plain raw string early.
  const std::string plain_json =
      R"J({"score":12.0,"kind":"Function","id":"a","file_path":"src/a.rs","line":7,"snippet":"fn a(x)"})J";
  EXPECT_EQ(json::to_compact(search_hit_to_json_value(plain)), plain_json);

  SearchHit full = plain;
  // JSON has no infinity, so the score is expected as null.
  full.score = std::numeric_limits<float>::infinity();
  full.node_id = "node-1";
  full.breadcrumb = {"Code", ""};
  ScoreExplanation e;
  // These must print as short float values; widening 0.1f to double first would show extra digits.
  e.base_score = 0.1f;
  e.final_score = 1e-7f;
  e.ranking_profile = "general";
  e.penalties = {{"p", -2.5f, "why"}};
  e.anti_result_checks = {"check"};
  e.truncated = true;
  full.explanation = e;
  const std::string full_json =
      R"J({"score":null,"kind":"Function","id":"a","file_path":"src/a.rs","line":7,"snippet":"fn a(x)",)J"
      R"J("node_id":"node-1","breadcrumb":["Code",""],"explanation":{"base_score":0.1,"final_score":1e-7,)J"
      R"J("ranking_profile":"general","bonuses":[],"penalties":[{"name":"p","delta":-2.5,"detail":"why"}],)J"
      R"J("anti_result_checks":["check"],"truncated":true}})J";
  EXPECT_EQ(json::to_compact(search_hit_to_json_value(full)), full_json);
  // A default explanation keeps its empty bonuses and penalties but leaves out the empty check
  // list and the false truncated flag.
  EXPECT_EQ(json::to_pretty(score_explanation_to_json_value(ScoreExplanation{})),
            "{\n  \"base_score\": 0.0,\n  \"final_score\": 0.0,\n  \"ranking_profile\": \"\",\n  \"bonuses\": [],\n"
            "  \"penalties\": []\n}");
}

TEST(StoredFields, MissingFieldsAndWrongTypesReadAsEmpty) {
  const fulltext::Field text{0};
  const fulltext::Field number{1};
  const fulltext::StoredDocument d({{text, std::string("hello")}, {number, std::uint64_t{42}}});
  EXPECT_EQ(stored_text_field(d, text), "hello");
  EXPECT_EQ(stored_text_field(d, number), "");
  EXPECT_EQ(stored_text_field(d, fulltext::Field{5}), "");
  EXPECT_EQ(stored_text_field(d, std::nullopt), "");
  EXPECT_EQ(stored_u64_field(d, number), 42u);
  EXPECT_EQ(stored_u64_field(d, text), 0u);
  EXPECT_EQ(stored_u64_field(d, std::nullopt), 0u);
}

}  // namespace
}  // namespace vellix::search
