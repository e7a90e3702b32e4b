/*
 * Checks what happens to a search hit after retrieval: its base score is raised by bonuses for
 * name, path, text and context matches and for the intent, lowered by demotions, and explained as
 * JSON on request. Query and fields are compared as whole words once separators have become
 * spaces. exact_match_tier sorts hits into tiers apart from that score, and limit_explanation_size
 * trims an explanation to a byte limit. Scores are compared exactly or bit by bit, so a changed
 * order of float operations can fail a test.
 */
#include "vellix_core/search/ranking.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// The cases name only the inputs that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vellix::search {
namespace {

// A JSON fragment without outer braces, spliced into each expected explanation. The weights are
// the same for all profiles and are only reported here: the expected scores come from the base
// score and the listed deltas, not from these numbers.
constexpr std::string_view kBoosts =
    R"("field_boosts":[{"field":"name","boost":5.0},{"field":"identifier_terms","boost":4.0},{"field":"id","boost":3.0},)"
    R"({"field":"signature","boost":2.0},{"field":"doc","boost":1.3},{"field":"context","boost":1.1},)"
    R"({"field":"body","boost":0.7}])";

// The count follows characters, not bytes: "é" takes two bytes but becomes one space, and the two
// CJK characters become two spaces out of six bytes. A byte that is not valid UTF-8 becomes one
// space as well. '_' and '-' stay, since they belong to identifiers.
TEST(NormalizeTermSeparators, OneSpacePerCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"graph::query::foo", "graph  query  foo"},
      {"path:src/", "path src "},
      {"a_b-c9", "a_b-c9"},
      {"caf\u00e9!", "caf  "},
      {"\xff"
       "x",
       " x"},
      {"\u4e2d\u6587", "  "},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_term_separators(in), want) << in;
}

// The field name is appended when at least one word of one term occurs in the text as a whole
// word, ignoring case. "query::Thing" is first broken at its separators, so its "thing" alone is
// enough. "is" inside "dispatch" doesn't count, and neither an empty term list nor an empty term
// matches, even against an empty text.
TEST(PushMatchedField, WholeWordsOfAnyTerm) {
  std::vector<std::string> matched;
  push_matched_field({"foo"}, "id", "graph::query::FOO", matched);
  push_matched_field({"bar"}, "file_path", "src/x.rs", matched);
  push_matched_field({"x", "zz"}, "searchable_text", "XYZ", matched);  // a part of a word is no match
  push_matched_field({"is"}, "dispatch", "fn dispatch()", matched);
  push_matched_field({"zz", "query::Thing"}, "words_of_a_term", "a thing", matched);
  push_matched_field({}, "relation_context", "anything", matched);
  push_matched_field({""}, "empty_needle", "", matched);
  EXPECT_EQ(matched, (std::vector<std::string>{"id", "words_of_a_term"}));
}

// One row of the table below. The explain flag is left out of the input because the test sets it
// both ways itself.
struct RerankCase {
  const char* name;
  RerankInput input;
  // Compared with ==, without tolerance; the wanted values, such as 50.5 and -27.25, are exact in
  // binary.
  float want_score;
  std::string want_json;  // compact explanation
};

// In each row the base score plus the listed deltas gives the final score. Empty matched_fields
// are left out of the JSON, while empty bonuses and penalties are written as [].
TEST(RerankHit, ScoresAndExplanations) {
  // A std::string is needed here because operator+ joins it with the raw literals, which it does
  // not do for a string_view.
  const std::string boosts(kBoosts);
  // Only the strongest name match counts: 50 for the exact id, else 35 for the bare name, else 30
  // for a path suffix. With both words found, "parse config" earns 120 + 2 * 6 + 180 = 312. In the
  // chained row 2 + 48 = 50 becomes 50 * 0.35 - 10 = 7.5, then 7.5 * 0.25 - 50 = -48.125. The last
  // demotion raises the score to -27.25, because scaling a negative number moves it toward zero.
  const std::vector<RerankCase> cases = {
      {"bare name",
       {.base_score = 1.0f, .query = "Foo", .kind = "Function", .id = "graph::query::foo"},
       36.0f,
       R"({"base_score":1.0,"final_score":36.0,"ranking_profile":"general","matched_fields":["id"],)" + boosts +
           R"(,"bonuses":[{"name":"exact_bare_name_match","delta":35.0}],"penalties":[]})"},
      {"path suffix",
       {.base_score = 1.0f, .query = "query::foo", .kind = "Function", .id = "graph::query::foo"},
       31.0f,
       R"({"base_score":1.0,"final_score":31.0,"ranking_profile":"general","matched_fields":["id"],)" + boosts +
           R"(,"bonuses":[{"name":"id_path_suffix_match","delta":30.0}],"penalties":[]})"},
      {"words written apart as a path",
       {.base_score = 1.0f, .query = "shutil copytree", .kind = "Function", .id = "py::shutil::copytree"},
       31.0f,
       R"({"base_score":1.0,"final_score":31.0,"ranking_profile":"general","matched_fields":["id"],)" + boosts +
           R"(,"bonuses":[{"name":"id_path_suffix_match","delta":30.0}],"penalties":[]})"},
      {"dotted words as a path; a longer last segment is no match",
       {.base_score = 1.0f, .query = "shutil.copytree", .kind = "Function", .id = "py::shutil::_copytree"},
       1.0f,
       R"({"base_score":1.0,"final_score":1.0,"ranking_profile":"general","matched_fields":["id"],)" + boosts +
           R"(,"bonuses":[],"penalties":[]})"},
      {"exact id",
       {.base_score = 0.5f, .query = " GRAPH::query::foo ", .id = "graph::query::foo"},
       50.5f,
       R"({"base_score":0.5,"final_score":50.5,"ranking_profile":"general","matched_fields":["id"],)" + boosts +
           R"(,"bonuses":[{"name":"exact_id_match","delta":50.0}],"penalties":[]})"},
      {"one-letter words: the phrase only",
       {.base_score = 2.0f, .query = "a b", .id = "m::z", .match_text = "x a b y"},
       16.0f,
       R"({"base_score":2.0,"final_score":16.0,"ranking_profile":"general","matched_fields":["searchable_text"],)" +
           boosts + R"(,"bonuses":[{"name":"query_term_bonus","delta":14.0}],"penalties":[]})"},
      {"every term and the term set",
       {.base_score = 1.0f, .query = "parse config", .id = "m::load", .match_text = "fn parse_config()"},
       313.0f,
       R"({"base_score":1.0,"final_score":313.0,"ranking_profile":"general","matched_fields":["searchable_text"],)" +
           boosts + R"(,"bonuses":[{"name":"query_term_bonus","delta":312.0}],"penalties":[]})"},
      {"relation context",
       {.base_score = 1.0f,
        .query = "helper",
        .id = "m::other",
        .file_path = "src/m.rs",
        .relation_context = "Calls to app::helper  src/h.rs"},
       121.0f,
       R"({"base_score":1.0,"final_score":121.0,"ranking_profile":"general","matched_fields":["relation_context"],)" +
           boosts + R"(,"bonuses":[{"name":"relation_context_bonus","delta":120.0}],"penalties":[]})"},
      {"path substring and partial context",
       {.base_score = 1.0f,
        .query = "src alpha",
        .id = "m::x",
        .file_path = "src alpha/x.rs",
        .relation_context = "Uses alpha"},
       15.0f,
       R"({"base_score":1.0,"final_score":15.0,"ranking_profile":"general","matched_fields":["file_path","relation_context"],)" +
           boosts +
           R"(,"bonuses":[{"name":"path_substring_match","delta":6.0},{"name":"relation_context_bonus","delta":8.0}],"penalties":[]})"},
      {"one missing word costs a share of the all-terms bonuses",
       {.base_score = 1.0f, .query = "parse yaml", .id = "m::load", .match_text = "fn parse()"},
       82.0f,  // 1 + 120 * (1/2)^2 + 6 + 180 * (1/2)^2
       R"({"base_score":1.0,"final_score":82.0,"ranking_profile":"general","matched_fields":["searchable_text"],)" +
           boosts + R"(,"bonuses":[{"name":"query_term_bonus","delta":81.0}],"penalties":[]})"},
      {"test code halved when the question is not about tests",
       {.base_score = 10.0f, .query = "zzz", .kind = "Function", .id = "m::tests::x"},
       5.0f,
       R"({"base_score":10.0,"final_score":5.0,"ranking_profile":"general",)" + boosts +
           R"(,"bonuses":[],"penalties":[{"name":"general_test_code_demotion","delta":-5.0}]})"},
      {"test code kept when the question asks for tests",
       {.base_score = 10.0f, .query = "zzz tests", .kind = "TestFunction", .id = "m::x", .file_path = "a/tests/x.rs"},
       10.0f,
       R"({"base_score":10.0,"final_score":10.0,"ranking_profile":"general","matched_fields":["file_path"],)" + boosts +
           R"(,"bonuses":[],"penalties":[]})"},
      {"a module question raises modules by half",
       {.base_score = 10.0f, .query = "zzz module", .kind = "Module", .id = "m::io"},
       15.0f,
       R"({"base_score":10.0,"final_score":15.0,"ranking_profile":"general",)" + boosts +
           R"(,"bonuses":[{"name":"module_question_bonus","delta":5.0}],"penalties":[]})"},
      {"three chained demotions",
       {.base_score = 2.0f,
        .query = "  ",
        .intent = SearchIntent::Implementation,
        .kind = "Function",
        .id = "m::gen",
        .file_path = "docs/tests/gen/x.pb.rs"},
       -27.25f,
       R"({"base_score":2.0,"final_score":-27.25,"ranking_profile":"implementation",)" + boosts +
           R"(,"bonuses":[{"name":"implementation_kind_bonus","delta":48.0}],"penalties":[)"
           R"({"name":"implementation_doc_demotion","delta":-42.5},)"
           R"({"name":"implementation_test_demotion","delta":-55.625},)"
           R"({"name":"generated_artifact_demotion","delta":20.875}]})"},
      {"test function under tests: only the test demotion",
       {.base_score = 100.0f,
        .query = "",
        .intent = SearchIntent::Implementation,
        .kind = "TestFunction",
        .id = "t::x",
        .file_path = "crate/tests/x.rs"},
       -25.0f,
       R"({"base_score":100.0,"final_score":-25.0,"ranking_profile":"implementation",)" + boosts +
           R"(,"bonuses":[],"penalties":[{"name":"implementation_test_demotion","delta":-125.0}]})"},
      {"generated file outside the implementation profile",
       {.base_score = 3.0f, .query = "", .intent = SearchIntent::Docs, .kind = "Function", .file_path = "a/x.pb.rs"},
       3.0f,
       R"({"base_score":3.0,"final_score":3.0,"ranking_profile":"docs",)" + boosts +
           R"(,"bonuses":[],"penalties":[]})"},
      {"tests profile, kind case ignored",
       {.base_score = 1.0f, .query = "", .intent = SearchIntent::Tests, .kind = "TestFunction"},
       11.0f,
       R"({"base_score":1.0,"final_score":11.0,"ranking_profile":"tests",)" + boosts +
           R"(,"bonuses":[{"name":"tests_intent_bonus","delta":10.0}],"penalties":[]})"},
      {"docs profile by path",
       {.base_score = 1.0f, .query = "", .intent = SearchIntent::Docs, .kind = "Function", .file_path = "README.md"},
       11.0f,
       R"({"base_score":1.0,"final_score":11.0,"ranking_profile":"docs",)" + boosts +
           R"(,"bonuses":[{"name":"docs_intent_bonus","delta":10.0}],"penalties":[]})"},
      {"feature, endpoint and config profiles",
       {.base_score = 0.0f, .query = "", .intent = SearchIntent::Feature, .id = "feature::x"},
       10.0f,
       R"({"base_score":0.0,"final_score":10.0,"ranking_profile":"feature",)" + boosts +
           R"(,"bonuses":[{"name":"feature_intent_bonus","delta":10.0}],"penalties":[]})"},
      {"endpoint",
       {.base_score = 0.0f, .query = "", .intent = SearchIntent::Endpoint, .kind = "ApiEndpoint"},
       10.0f,
       R"({"base_score":0.0,"final_score":10.0,"ranking_profile":"endpoint",)" + boosts +
           R"(,"bonuses":[{"name":"endpoint_intent_bonus","delta":10.0}],"penalties":[]})"},
      {"config",
       {.base_score = 0.0f, .query = "", .intent = SearchIntent::Config, .kind = "EnvVar"},
       10.0f,
       R"({"base_score":0.0,"final_score":10.0,"ranking_profile":"config",)" + boosts +
           R"(,"bonuses":[{"name":"config_intent_bonus","delta":10.0}],"penalties":[]})"},
  };
  for (const RerankCase& c : cases) {
    // Each case runs twice, with and without an explanation, since asking for one must not change
    // the score.
    RerankInput with = c.input;
    with.explain = true;
    const RerankResult explained = rerank_hit(with);
    EXPECT_EQ(explained.score, c.want_score) << c.name;
    // Stops the test here if there is no explanation, because the next lines dereference it.
    ASSERT_TRUE(explained.explanation) << c.name;
    EXPECT_EQ(score_explanation_json(*explained.explanation), c.want_json) << c.name;
    EXPECT_FALSE(explained.explanation->truncated);

    RerankInput without = c.input;
    without.explain = false;
    const RerankResult plain = rerank_hit(without);
    // Comparing bits is stricter than ==: it also tells 0.0 from -0.0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(plain.score), std::bit_cast<std::uint32_t>(explained.score)) << c.name;
    EXPECT_FALSE(plain.explanation) << c.name;
  }
}

// Tiers compare the whole trimmed query, ignoring case, with the id, the last segment of the id or
// the path.
TEST(ExactMatchTier, IdThenNameThenAliasThenTheRest) {
  struct Case {
    const char* query;
    const char* kind;
    const char* id;
    const char* path;
    MatchTier want;
  };
  // "memorybackend" equals the last segment of store::MemoryBackend and ranks as a name, but
  // "Memory" is only its beginning and ranks as other. A re-export, or an item inside tests, drops
  // to the alias tier although its name matches exactly. For a module or file the full path counts
  // like an id and the file name like a name. A blank query matches nothing.
  const std::vector<Case> cases = {
      {" Store::MemoryBackend ", "Struct", "store::MemoryBackend", "src/store.rs", MatchTier::kExactId},
      {"memorybackend", "Struct", "store::MemoryBackend", "src/store.rs", MatchTier::kExactName},
      {"Backend", "ReExport", "api::Backend", "src/api.rs", MatchTier::kExactAlias},
      {"HashMap", "Struct", "std::map::tests::HashMap", "src/map/tests.rs", MatchTier::kExactAlias},
      {"src/store.rs", "Module", "store", "src/store.rs", MatchTier::kExactId},
      {"store.rs", "File", "file::src/store.rs", "src/store.rs", MatchTier::kExactName},
      {"store.rs", "Function", "store::f", "src/store.rs", MatchTier::kOther},  // paths count for modules and files
      {"Memory", "Struct", "store::MemoryBackend", "src/store.rs", MatchTier::kOther},
      {"  ", "Struct", "x", "", MatchTier::kOther},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exact_match_tier(c.query, c.kind, c.id, c.path), c.want) << c.query << " " << c.id;
}

// Multiplying and subtracting in one step rounds once instead of twice, and the last bit of the
// score shows which was done.
TEST(RerankHit, EachDemotionIsOneFusedMultiplyAdd) {
  // 100.000008 x 0.35 - 10 rounds to 0x41c80002 when the product is rounded first.
  RerankInput in{.base_score = std::bit_cast<float>(std::uint32_t{0x42c80001}),
                 .query = "",
                 .intent = SearchIntent::Implementation,
                 .kind = "Markdown"};
  // Compared as bits, so that a failure prints the exact patterns and a difference of one step is
  // plain to see.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(rerank_hit(in).score), 0x41c80001u);
}

// NaN runs through the arithmetic unchanged, and the demotion must still be listed although its
// delta is NaN as well. JSON has no NaN, so all three numbers are written as null.
TEST(RerankHit, NotANumberIsRecordedAndWrittenAsNull) {
  RerankInput in{.base_score = std::numeric_limits<float>::quiet_NaN(),
                 .query = "",
                 .intent = SearchIntent::Implementation,
                 .kind = "DesignDoc",
                 .explain = true};
  const RerankResult r = rerank_hit(in);
  // NaN is unequal even to itself, so an ordinary equality check would fail here.
  EXPECT_TRUE(std::isnan(r.score));
  ASSERT_TRUE(r.explanation);
  // Guards the text comparison below: DesignDoc must get the doc demotion and no second one.
  ASSERT_EQ(r.explanation->penalties.size(), 1u);
  EXPECT_EQ(score_explanation_json(*r.explanation),
            R"({"base_score":null,"final_score":null,"ranking_profile":"implementation",)" + std::string(kBoosts) +
                R"(,"bonuses":[],"penalties":[{"name":"implementation_doc_demotion","delta":null}]})");
}

// Shortening goes in stages and stops once the JSON fits: details go first, then entries from the
// end of the longer list. An explanation that fits from the start stays untouched and is not
// marked as truncated.
TEST(LimitExplanationSize, DetailsFirstThenTheLongerList) {
  ScoreExplanation small;
  small.ranking_profile = "general";
  small.bonuses = {{"b", 1.0f, "short detail"}};
  limit_explanation_size(small);
  EXPECT_FALSE(small.truncated);
  EXPECT_EQ(small.bonuses[0].detail, "short detail");

  // The three details add up to 10,100 bytes, and without them the rest fits. They are dropped
  // together, so the short one of the penalty goes too, but no bonus or penalty is lost.
  ScoreExplanation details;
  details.ranking_profile = "general";
  details.bonuses = {{"b1", 1.0f, std::string(5000, 'x')}, {"b2", 2.0f, std::string(5000, 'y')}};
  details.penalties = {{"p1", -1.0f, std::string(100, 'z')}};
  limit_explanation_size(details);
  EXPECT_TRUE(details.truncated);
  EXPECT_EQ(details.bonuses.size(), 2u);  // dropping the details was enough
  EXPECT_EQ(details.penalties.size(), 1u);
  for (const auto& a : details.bonuses) EXPECT_FALSE(a.detail);
  EXPECT_FALSE(details.penalties[0].detail);
  // The flag has to reach the written JSON as well, so that a reader of the output knows something
  // was left out.
  EXPECT_NE(score_explanation_json(details).find(R"("truncated":true)"), std::string::npos);

  // There are no details to drop here, so the 400 entries themselves have to be shortened.
  ScoreExplanation lists;
  lists.ranking_profile = "general";
  for (int i = 0; i < 200; ++i) lists.bonuses.push_back({"bonus_" + std::to_string(i), 1.0f, std::nullopt});
  for (int i = 0; i < 200; ++i) lists.penalties.push_back({"penalty_" + std::to_string(i), -1.0f, std::nullopt});
  limit_explanation_size(lists);
  EXPECT_TRUE(lists.truncated);
  // The limit is checked on the serialized text with the truncated flag already in it, not on an
  // estimate from the list lengths.
  EXPECT_LE(score_explanation_json(lists).size(), kMaxExplanationBytes);
  // Equal lengths lose a bonus first, so the bonuses are never longer than the penalties.
  EXPECT_TRUE(lists.penalties.size() == lists.bonuses.size() || lists.penalties.size() == lists.bonuses.size() + 1);
  // Names carry their index, so if the last one left is number size - 1, entries were taken from
  // the end and none from the middle.
  EXPECT_EQ(lists.bonuses.back().name, "bonus_" + std::to_string(lists.bonuses.size() - 1));
  ScoreExplanation one_more = lists;
  if (one_more.bonuses.size() >= one_more.penalties.size())
    one_more.bonuses.push_back({"bonus_" + std::to_string(one_more.bonuses.size()), 1.0f, std::nullopt});
  else
    one_more.penalties.push_back({"penalty_" + std::to_string(one_more.penalties.size()), -1.0f, std::nullopt});
  EXPECT_GT(score_explanation_json(one_more).size(), kMaxExplanationBytes);  // it stopped as soon as it fit
}

// The 300 term matches alone make the explanation too long, and they have to shrink before the
// single bonus is touched.
TEST(LimitExplanationSize, TermMatchesGoBeforeAdjustments) {
  ScoreExplanation e;
  e.ranking_profile = "general";
  e.bonuses = {{"b", 1.0f, std::nullopt}};
  for (int i = 0; i < 300; ++i) e.term_matches.push_back({"term_" + std::to_string(i), {{"body", 1.0f}}});
  limit_explanation_size(e);
  EXPECT_TRUE(e.truncated);
  EXPECT_LE(score_explanation_json(e).size(), kMaxExplanationBytes);
  // Term matches are cut one end at a time rather than cleared: some have to remain.
  EXPECT_FALSE(e.term_matches.empty());
  EXPECT_EQ(e.term_matches.back().term, "term_" + std::to_string(e.term_matches.size() - 1));  // the first kept
  // The bonus is part of what explains the score, so it outlives the term matches that were cut.
  EXPECT_EQ(e.bonuses.size(), 1u);
}

}  // namespace
}  // namespace vellix::search
