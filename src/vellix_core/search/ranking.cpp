// search (ranking): the re-ranking of one hit, its explanation and the explanation size limit.
#include "vellix_core/search/ranking.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace vellix::search {

namespace {

// An empty needle is found in every text, so callers make sure that theirs is not empty before
// they count a match.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Words separated by ASCII spaces (a normalized text has no other white space).
std::vector<std::string_view> space_pieces(std::string_view s) {
  // The pieces are views into the argument, so the caller must keep that string alive for as long
  // as it uses them.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    // Trailing spaces leave i and j both at the end of the text; the check keeps that empty piece
    // out.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The maximal runs of ASCII letters and digits of a text: the words a whole-token match compares.
std::vector<std::string_view> ascii_word_tokens(std::string_view s) {
  // Underscores, punctuation and non-ASCII bytes all part words here, so "foo_bar" gives "foo" and
  // "bar". The tokens are views into the argument.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && !text::is_ascii_alphanumeric(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && text::is_ascii_alphanumeric(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Expects a lower-case path relative to the root: "docs/a.md" matches, "src/docs/a.md" does not.
bool is_document_path(std::string_view pathl) {
  return pathl == "readme.md" || pathl.starts_with("docs/") || pathl.starts_with("design/");
}

bool is_doc_kind(std::string_view kindl) { return is_one_of(kindl, {"markdown", "designdoc", "docsection"}); }

// Collects the named score changes for the explanation and stores nothing when it is off. It never
// touches the score, so each caller must change the score itself and pass the same delta.
struct Recorder {
  bool on;
  std::vector<ScoreAdjustment> bonuses;
  std::vector<ScoreAdjustment> penalties;
  void bonus(std::string_view name, float delta) {
    if (on) bonuses.push_back({std::string(name), delta, std::nullopt});
  }
  void penalty(std::string_view name, float delta) {
    if (on) penalties.push_back({std::string(name), delta, std::nullopt});
  }
};

// Expects lower-case text. For the query "parse json" and a text with both words apart, and no
// further words from identifier_terms, the result is 120 + 2 * 6 + 180 = 312. With only one of the
// two words present it is 120 * 0.25 + 6 + 180 * 0.25 = 81.
float query_term_bonus(std::string_view q, const std::vector<std::string_view>& pieces, std::string_view st) {
  float bonus = 0;
  // The phrase is built from all pieces, one-letter words included, and needs at least three
  // bytes, since shorter strings turn up inside unrelated words.
  const std::string phrase = join_texts(pieces, " ");
  if (phrase.size() >= 3 && contains(st, phrase)) bonus = 14;
  std::vector<std::string_view> terms;
  for (std::string_view p : pieces)
    if (p.size() >= 2) terms.push_back(p);
  // The all-terms bonuses grow with the square of the share of terms found, so one word the
  // text lacks costs a part of them rather than all.
  if (!terms.empty()) {
    const auto found_terms = static_cast<float>(
        std::count_if(terms.begin(), terms.end(), [&](std::string_view t) { return contains(st, t); }));
    const float share = found_terms / static_cast<float>(terms.size());
    bonus += 120.0f * share * share;
  }
  // Needs a name of its own: the set below holds views into this string until the function
  // returns.
  const std::string identifiers = identifier_terms(q);
  std::vector<std::string_view> set = terms;
  for (std::string_view t : space_pieces(identifiers))
    if (t.size() >= 2) set.push_back(t);
  // std::unique drops only neighbouring duplicates, hence the sort. The share computed above still
  // counts repeats: for "map map key" with only "map" found it is 2/3, while among the distinct
  // words it is 1/2.
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  std::size_t found = 0;
  for (std::string_view t : set)
    if (contains(st, t)) {
      bonus += 6;
      ++found;
    }
  if (!set.empty()) {
    const float share = static_cast<float>(found) / static_cast<float>(set.size());
    bonus += 180.0f * share * share;
  }
  return bonus;
}

// All words present earn 72 however they are spread, and 48 more if they also stand together in
// query order, 120 in total. Otherwise each word found earns 8, so two out of three scattered
// words give 16.
float relation_context_bonus(const std::vector<std::string_view>& pieces, std::string_view rcl) {
  std::vector<std::string_view> r;
  for (std::string_view p : pieces)
    if (p.size() >= 2) r.push_back(p);
  // Without this return an empty list would pass the "all words found" comparison below as 0 == 0
  // and earn the full 72.
  if (r.empty()) return 0;
  float bonus = 0;
  const std::string joined = join_texts(r, " ");
  if (joined.size() >= 3 && contains(rcl, joined)) bonus = 48;
  std::size_t c = 0;
  for (std::string_view t : r)
    if (contains(rcl, t)) ++c;
  if (c == r.size())
    bonus += 72;
  else
    bonus += 8.0f * static_cast<float>(c);
  return bonus;
}

// One demotion: s * factor + offset, rounded once.
void demote(float& s, float factor, float offset, std::string_view name, Recorder& rec) {
  // The old score is kept so that the recorded delta is the change that really took place: 100
  // with factor 0.35 and offset -10 becomes 25 and is recorded as -75.
  const float before = s;
  s = std::fmaf(s, factor, offset);
  const float delta = s - before;
  if (!(delta == 0.0f)) rec.penalty(name, delta);
}

// Test code: test functions, items of test modules, files under test directories and fixtures.
bool is_test_code(std::string_view kindl, std::string_view idl, std::string_view pathl) {
  // The arguments must be lower case already. "/tests/" needs a slash in front, so a tests
  // directory at the root has its own prefix check. The id patterns end in "::", so they match the
  // items inside a test module and not the module's own id.
  return kindl == "testfunction" || contains(idl, "::tests::") || contains(idl, "::test::") ||
         contains(pathl, "/tests/") || contains(pathl, "/test/") || pathl.starts_with("tests/") ||
         pathl.ends_with("/tests.rs");
}

// True when a white-space separated word of the query passes the test.
template <typename Test>
bool has_query_word(std::string_view q, Test test) {
  const std::vector<std::string_view> words = text::split_whitespace(q);
  return std::any_of(words.begin(), words.end(), test);
}

// A prefix test, so "test", "tests" and "testing" all count, while "latest" does not.
bool asks_for_tests(std::string_view q) {
  return has_query_word(q, [](std::string_view w) { return w.starts_with("test"); });
}

bool asks_for_modules(std::string_view q) {
  return has_query_word(q, [](std::string_view w) { return w == "module" || w == "modules" || w == "mod"; });
}

// Runs after the query bonuses, because its factors are meant to scale the whole score gathered so
// far. Expects lower-case strings; s is changed in place and each change is mirrored in the
// recorder.
void apply_profile(SearchIntent intent, std::string_view q, std::string_view kindl, std::string_view idl,
                   std::string_view pathl, float& s, Recorder& rec) {
  auto bonus = [&](std::string_view name) {
    s = s + 10.0f;
    rec.bonus(name, 10.0f);
  };
  switch (intent) {
    // An empty query asks for nothing, tests included, so the explicit check for it is what keeps
    // a blank search from demoting test code.
    case SearchIntent::General:
      // A question that does not ask for tests is answered by the code, not by its tests and
      // fixtures, which repeat its words.
      if (!q.empty() && !asks_for_tests(q) && is_test_code(kindl, idl, pathl))
        demote(s, 0.5f, 0.0f, "general_test_code_demotion", rec);
      // A question that asks for a module is answered by the module rather than by its items.
      if (kindl == "module" && asks_for_modules(q)) {
        // The recorder takes differences, so the factor is turned into one: a score of 80 becomes
        // 120 and is recorded as +40.
        const float before = s;
        s = s * 1.5f;
        rec.bonus("module_question_bonus", s - before);
      }
      return;
    case SearchIntent::Tests:
      if (kindl == "testfunction" || contains(pathl, "/tests/") || pathl.ends_with("_tests.rs"))
        bonus("tests_intent_bonus");
      return;
    case SearchIntent::Docs:
      if (is_doc_kind(kindl) || is_document_path(pathl)) bonus("docs_intent_bonus");
      return;
    case SearchIntent::Feature:
      if (kindl == "feature" || idl.starts_with("feature::") || contains(pathl, "/checklist/"))
        bonus("feature_intent_bonus");
      return;
    case SearchIntent::Endpoint:
      if (kindl == "apiendpoint" || idl.starts_with("endpoint::")) bonus("endpoint_intent_bonus");
      return;
    case SearchIntent::Config:
      if (is_one_of(kindl, {"envvar", "configkey", "clicommand"})) bonus("config_intent_bonus");
      return;
    // These adjustments stack, and their order matters. A function under "/tests/" with a score of
    // 100 first rises to 148 and then falls to 148 * 0.25 - 50 = -13. There is no floor, so a
    // result below zero is normal and simply sorts low.
    case SearchIntent::Implementation:
      if (is_one_of(kindl, {"enum", "trait", "struct", "function", "constant", "reexport", "typealias", "traitimpl",
                            "schemafield", "apiendpoint", "pellanqlclause"})) {
        s = s + 48.0f;
        rec.bonus("implementation_kind_bonus", 48.0f);
      }
      if (is_doc_kind(kindl) || is_document_path(pathl)) demote(s, 0.35f, -10.0f, "implementation_doc_demotion", rec);
      if (contains(pathl, "/tests/") || kindl == "testfunction")
        demote(s, 0.25f, -50.0f, "implementation_test_demotion", rec);
      if (contains(pathl, "/gen/") || contains(pathl, "/generated/") || pathl.ends_with(".pb.go") ||
          pathl.ends_with(".pb.rs") || contains(idl, "__generated__"))
        demote(s, 0.4f, -8.0f, "generated_artifact_demotion", rec);
      return;
  }
}

}  // namespace

std::string_view ranking_profile_name(SearchIntent intent) {
  switch (intent) {
    case SearchIntent::General: return "general";
    case SearchIntent::Implementation: return "implementation";
    case SearchIntent::Tests: return "tests";
    case SearchIntent::Docs: return "docs";
    case SearchIntent::Feature: return "feature";
    case SearchIntent::Endpoint: return "endpoint";
    case SearchIntent::Config: return "config";
  }
  // Reached only for a value outside the named enumerators. The switch has no default, which lets
  // a compiler warn when a new intent is not handled.
  return "general";
}

// Each decoded character gives exactly one output byte, so the result never outgrows the reserved
// size. Runs of separators are not merged: "a::b.c_d" becomes "a  b c_d", and space_pieces skips
// the extra space.
std::string normalize_term_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  text::Utf8Iterator it(text);
  text::Decoded d;
  while (it.next(d)) {
    const bool keep =
        d.valid && d.cp < 0x80 && (text::is_ascii_alphanumeric(static_cast<char>(d.cp)) || d.cp == '_' || d.cp == '-');
    out += keep ? static_cast<char>(d.cp) : ' ';
  }
  return out;
}

// Adds the field name at most once, at the first shared token. Whole tokens are compared without
// regard to case, so "map" does not match "mapper", but a query word "foo_bar" matches a text that
// holds just "bar".
void push_matched_field(const std::vector<std::string_view>& terms, std::string_view field, std::string_view text,
                        std::vector<std::string>& matched) {
  std::vector<std::string> wanted;
  for (std::string_view t : terms)
    for (std::string_view token : ascii_word_tokens(t)) wanted.push_back(text::ascii_lower(token));
  if (wanted.empty()) return;
  // The binary search below depends on this order.
  std::sort(wanted.begin(), wanted.end());
  for (std::string_view token : ascii_word_tokens(text))
    if (std::binary_search(wanted.begin(), wanted.end(), text::ascii_lower(token))) {
      matched.emplace_back(field);
      return;
    }
}

// rerank_hit copies this table into the explanation but does not use it in its own arithmetic, so
// changing a number here leaves the re-ranked score as it is.
std::vector<FieldBoost> core_field_boosts() {
  return {{"name", 5.0f}, {"identifier_terms", 4.0f}, {"id", 3.0f},  {"signature", 2.0f},
          {"doc", 1.3f},  {"context", 1.1f},          {"body", 0.7f}};
}

namespace {

// The query's words joined as an id path ("::a::b"), when it has more than one: white space and
// dots part them. Empty for a single word, which the suffix rule already covers.
std::string query_words_as_path(std::string_view query) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Runs one step past the last character so that the final word is closed as if a separator
  // followed; the bounds check must therefore come before the query is indexed.
  for (std::size_t i = 0; i <= query.size(); ++i) {
    if (i < query.size() && query[i] != '.' && !text::is_ascii_whitespace(query[i])) continue;
    // Neighbouring separators, as in "a . b", leave an empty stretch that must not become a word.
    if (i > start) words.push_back(query.substr(start, i - start));
    start = i + 1;
  }
  if (words.size() < 2) return {};
  std::string path;
  for (std::string_view w : words) path.append("::").append(w);
  return path;
}

}  // namespace

// Builds the score in a fixed order: the base score, at most one name match bonus, the term bonus,
// the relation context bonus, then the adjustments of the intent. The score is the same with or
// without an explanation.
RerankResult rerank_hit(const RerankInput& in) {
  // Every comparison below is an exact byte match, so the query, id, path and kind are all lowered
  // once here and kept in locals.
  const std::string q = text::ascii_lower(text::trim(in.query));
  const std::string idl = text::ascii_lower(in.id);
  const std::string pathl = text::ascii_lower(in.file_path);
  const std::string kindl = text::ascii_lower(in.kind);
  Recorder rec{in.explain, {}, {}};
  float s = in.base_score;

  if (!q.empty()) {
    // The bare name is what follows the last "::", or the whole id if there is none; the 2 steps
    // over the separator.
    const std::string bare =
        text::ascii_lower(in.id.substr(in.id.rfind("::") == std::string_view::npos ? 0 : in.id.rfind("::") + 2));
    struct Rule {
      bool holds;
      std::string_view name;
      float bonus;
    };
    const std::string suffix = "::" + q;
    // Words written apart ("shutil copytree", "shutil.copytree") name a path as "::" would.
    const std::string word_path = query_words_as_path(q);
    // The rules run from strongest to weakest and only the first that holds counts. For the id
    // "a::b::parse", the query "parse" earns 35 as the bare name and "b::parse" earns 30 as a
    // suffix, although both are also substrings. Reordering the list changes scores.
    for (const Rule& r :
         {Rule{idl == q, "exact_id_match", 50}, Rule{bare == q, "exact_bare_name_match", 35},
          Rule{idl.ends_with(suffix) || (!word_path.empty() && idl.ends_with(word_path)), "id_path_suffix_match", 30},
          Rule{contains(idl, q), "id_substring_match", 12}, Rule{contains(pathl, q), "path_substring_match", 6}}) {
      if (!r.holds) continue;
      s = r.bonus + s;
      rec.bonus(r.name, r.bonus);
      break;
    }

    // Must outlive pieces, which are views into it and are used again for the relation context.
    const std::string normalized = text::ascii_lower(normalize_term_separators(q));
    const std::vector<std::string_view> pieces = space_pieces(normalized);
    const float term_bonus = query_term_bonus(q, pieces, text::ascii_lower(in.match_text));
    s = s + term_bonus;
    if (!(term_bonus == 0.0f)) rec.bonus("query_term_bonus", term_bonus);

    if (!text::trim(in.relation_context).empty()) {
      const float context_bonus = relation_context_bonus(pieces, text::ascii_lower(in.relation_context));
      s = s + context_bonus;
      if (!(context_bonus == 0.0f)) rec.bonus("relation_context_bonus", context_bonus);
    }
  }

  // Stands outside the query check, so an intent also shapes the ranking of a blank search.
  apply_profile(in.intent, q, kindl, idl, pathl, s, rec);

  RerankResult out;
  out.score = s;
  if (!in.explain) return out;
  ScoreExplanation e;
  e.base_score = in.base_score;
  e.final_score = s;
  e.ranking_profile = std::string(ranking_profile_name(in.intent));
  const std::vector<std::string_view> words = text::split_whitespace(q);
  push_matched_field(words, "id", in.id, e.matched_fields);
  push_matched_field(words, "file_path", in.file_path, e.matched_fields);
  push_matched_field(words, "searchable_text", in.match_text, e.matched_fields);
  push_matched_field(words, "relation_context", in.relation_context, e.matched_fields);
  e.field_boosts = core_field_boosts();
  e.bonuses = std::move(rec.bonuses);
  e.penalties = std::move(rec.penalties);
  // Has to come after the lists are moved in, since it shortens them. The base and final scores
  // are left alone, so in a truncated explanation the listed changes need not add up to their
  // difference.
  limit_explanation_size(e);
  out.explanation = std::move(e);
  return out;
}

// Sorts a hit by how exactly the query names it. A full id match wins at once, even for a
// re-export or a test item; the alias tier applies only to matches by bare name or file name.
MatchTier exact_match_tier(std::string_view query, std::string_view kind, std::string_view id,
                           std::string_view file_path) {
  const std::string q = text::ascii_lower(text::trim(query));
  if (q.empty()) return MatchTier::kOther;
  // The kind is compared in its original case here, unlike in rerank_hit, which lowers it first.
  const bool file_like = kind == "Module" || kind == "File";
  const std::string pathl = text::ascii_lower(file_path);
  if (text::ascii_lower(id) == q || (file_like && pathl == q)) return MatchTier::kExactId;
  const std::size_t cut = id.rfind("::");
  const std::string_view bare = cut == std::string_view::npos ? id : id.substr(cut + 2);
  const std::size_t slash = pathl.rfind('/');
  // With no slash the whole path is the file name. The view points into pathl, which must stay in
  // scope.
  const std::string_view file_name = std::string_view(pathl).substr(slash == std::string::npos ? 0 : slash + 1);
  if (text::ascii_lower(bare) != q && !(file_like && file_name == q)) return MatchTier::kOther;
  const bool in_test_module = contains(id, "::tests::") || contains(id, "::test::") || id.starts_with("tests::");
  // For the query "parse", the id "a::parse" gives kExactName and "a::tests::parse" gives
  // kExactAlias, which keeps a definition apart from a namesake among the tests.
  return kind == "ReExport" || in_test_module ? MatchTier::kExactAlias : MatchTier::kExactName;
}

// The limit applies to the JSON text, which is written anew for each check. Content goes in steps:
// first all details, then term matches from the end, then single adjustments. Everything else is
// kept whatever its size.
void limit_explanation_size(ScoreExplanation& e) {
  if (score_explanation_json(e).size() <= kMaxExplanationBytes) return;
  e.truncated = true;
  for (ScoreAdjustment& a : e.bonuses) a.detail.reset();
  for (ScoreAdjustment& a : e.penalties) a.detail.reset();
  while (!e.term_matches.empty() && score_explanation_json(e).size() > kMaxExplanationBytes) e.term_matches.pop_back();
  while (score_explanation_json(e).size() > kMaxExplanationBytes && (!e.bonuses.empty() || !e.penalties.empty())) {
    // Trims the longer list and takes a bonus on a tie: 3 bonuses and 2 penalties go to 2/2, 1/2,
    // then 1/1. As one list is non-empty, the chosen one is too, so pop_back is never called on an
    // empty list. The last recorded entries go first.
    if (e.bonuses.size() >= e.penalties.size())
      e.bonuses.pop_back();
    else
      e.penalties.pop_back();
  }
}

}  // namespace vellix::search
