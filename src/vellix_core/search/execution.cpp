// search (execution): search_index, snippets, the DocTree search through the index and the
// record count.
#include "vellix_core/search/execution.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include "base/os/fs.hpp"
#include "base/os/mapped_guard.hpp"
#include "base/text.hpp"
#include "fulltext/query.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/search/ranking.hpp"
#include "vellix_core/search/records.hpp"

namespace vellix::search {

namespace {

// Answers text queries against the search index: it opens the artifact, builds a parsed query,
// fetches more candidates than were asked for, filters and reranks them, then sorts and cuts to
// the limit. The search_index() that takes a path loads the index and calls the one that takes a
// loaded index, asking again when damage to mapped data was counted meanwhile. DocTree searches
// run the same query path with a raised limit, then keep the hits that name a node the given
// lookup knows. Field handles are resolved at the start of each query and passed along, so nothing
// here keeps state between calls.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// The division tests for overflow without causing it, and a zero `a` is ruled out before it is
// divided by. A limit of 2^62 times 12 gives kMaxU64 instead of a small wrapped number.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kMaxU64 / a ? kMaxU64 : a * b; }

// The index fields a query reads: handles of the fields present, none for absent optional ones.
struct QueryFields {
  fulltext::Field kind, id, name, identifier_terms, signature, doc, body, context, file_path, line, end_line;
  std::optional<fulltext::Field> metadata, links, breadcrumb, page_node_id;
  std::array<std::optional<fulltext::Field>, kMetadataFieldCount> meta;
};

// One missing required field fails the whole query, while a missing optional one only leaves its
// slot empty, so an index without those fields can still be searched.
Result<QueryFields, SearchError> resolve_fields(const fulltext::Index& index) {
  QueryFields f;
  const std::pair<std::string_view, fulltext::Field*> required[] = {
      {"kind", &f.kind},           {"id", &f.id},
      {"name", &f.name},           {"identifier_terms", &f.identifier_terms},
      {"signature", &f.signature}, {"doc", &f.doc},
      {"body", &f.body},           {"context", &f.context},
      {"file_path", &f.file_path}, {"line", &f.line},
      {"end_line", &f.end_line}};
  for (const auto& [name, slot] : required) {
    auto field = index.field(name);
    if (!field) return Err(SearchError::engine_error(std::move(field).error()));
    *slot = field.value();
  }
  auto optional = [&](std::string_view name) -> std::optional<fulltext::Field> {
    auto field = index.field(name);
    if (!field) return std::nullopt;
    return field.value();
  };
  f.metadata = optional("metadata");
  f.links = optional("links");
  f.breadcrumb = optional("breadcrumb");
  f.page_node_id = optional("page_node_id");
  // Slot i belongs to kMetadataFieldNames[i]. The boosts and the filter positions below use the
  // same numbering, so the three have to change together.
  for (std::size_t i = 0; i < kMetadataFieldCount; ++i) f.meta[i] = optional(kMetadataFieldNames[i]);
  return f;
}

// Boosts of the optional metadata fields, in field order; 1.0 (the engine's neutral boost) for
// the ones the table does not name.
constexpr std::array<float, kMetadataFieldCount> kMetadataBoosts = {
    1.8f,  // chunk_role
    2.5f,  // feature_phase
    1.8f,  // feature_source
    2.0f,  // feature_state
    1.0f,  // doc_depth
    1.6f,  // doc_source_kind
    1.0f,  // doc_parent_section_id
    1.0f,  // doc_has_table
    1.0f,  // doc_has_list
    1.0f,  // doc_has_code
    2.0f,  // doc_references
    1.8f,  // doc_code_languages
    1.0f,  // doc_table_count
    1.0f,  // doc_list_count
    1.0f,  // doc_link_count
    1.7f,  // link_kinds
};

fulltext::QueryParser make_parser(const fulltext::Index& index, const QueryFields& f) {
  // A match in the name weighs about seven times one in the body (5.0 against 0.7), so that
  // records called by a word come before those that merely mention it.
  std::vector<std::pair<fulltext::Field, float>> defaults = {
      {f.name, 5.0f}, {f.identifier_terms, 4.0f}, {f.id, 3.0f},  {f.signature, 2.0f},
      {f.doc, 1.3f},  {f.context, 1.1f},          {f.body, 0.7f}};
  if (f.breadcrumb) defaults.emplace_back(*f.breadcrumb, 1.4f);
  // `metadata` is not searched: its "key value" lines ("file_path …", "entity_kind Function")
  // would make "file" or "function" match every record of that shape.
  if (f.links) defaults.emplace_back(*f.links, 1.8f);
  // Fields the index lacks are passed over, so the parser is only given handles that were
  // resolved.
  for (std::size_t i = 0; i < kMetadataFieldCount; ++i)
    if (f.meta[i]) defaults.emplace_back(*f.meta[i], kMetadataBoosts[i]);
  std::vector<fulltext::Field> fields;
  for (const auto& [field, boost] : defaults) fields.push_back(field);
  fulltext::QueryParser parser(index.schema(), fields);
  for (const auto& [field, boost] : defaults) parser.set_boost(field, boost);
  return parser;
}

// The query the index is searched with: the query's words without function words, their
// identifier terms, their joined pairs and their other inflections; then, so that a record named by the whole query is
// always among the candidates, the whole query as one phrase on `name` and on `id`.
Result<fulltext::Query, SearchError> parse_query(const fulltext::Index& index, const QueryFields& f,
                                                 const fulltext::QueryParser& parser, std::string_view q) {
  const std::string words = drop_query_stop_words(q);
  std::string text(text::trim(words));
  // Empty additions are skipped. If dropping the function words left nothing, the first addition
  // that is not empty becomes the text, without a leading space.
  for (const std::string& more : {identifier_terms(words), joined_word_pairs(words), word_inflections(words)})
    if (!more.empty()) text += text.empty() ? more : " " + more;
  auto parsed = parser.parse(text);
  // Text that does not parse as typed gets a second try with its separators normalized. Only when
  // both fail is the query refused, with the message of the second attempt.
  if (!parsed) parsed = parser.parse(normalize_term_separators(text));
  if (!parsed) return Err(SearchError::invalid_argument("query parse error: " + parsed.error().message));

  // Built from `q` and not from `words`: the phrase keeps the function words, so a record whose
  // name contains one can still be matched as a whole.
  const std::string phrase(text::trim(normalize_term_separators(q)));
  if (phrase.empty()) return std::move(parsed).value();
  fulltext::QueryParser whole(index.schema(), {f.name, f.id});
  whole.set_boost(f.name, 5.0f);
  whole.set_boost(f.id, 3.0f);
  auto named = whole.parse("\"" + phrase + "\"");
  // The phrase is an extra, so failing to parse it does not fail the query.
  if (!named) return std::move(parsed).value();
  // The phrase clauses go after the word clauses. explain_token_matches() walks the clauses of
  // this combined query, so the engine has to be given the same one.
  std::vector<fulltext::Clause> clauses = parsed->clauses();
  for (const fulltext::Clause& c : named->clauses()) clauses.push_back(c);
  return fulltext::Query::of(std::move(clauses));
}

// "A > B > C" gives three titles and "A" gives one. Empty text gives an empty list, not a list
// with one empty title, which lets the DocTree search tell that a hit has no breadcrumb.
std::vector<std::string> split_breadcrumb(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(" > ", start);
    if (at == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 3;
  }
}

bool passes_filters(const SearchOptions& o, const std::string& kind, const std::string& path,
                    const std::array<std::string, kMetadataFieldCount>& m) {
  // Positions in kMetadataFieldNames.
  enum : std::size_t {
    // The gaps in the numbers are metadata fields that have no filter. A field inserted in the
    // middle of kMetadataFieldNames would shift the numbers after it.
    kChunkRole = 0,
    kFeaturePhase = 1,
    kFeatureSource = 2,
    kFeatureState = 3,
    kDocSourceKind = 5,
    kDocHasTable = 7,
    kDocHasList = 8,
    kDocHasCode = 9,
    kDocCodeLanguages = 11,
    kLinkKinds = 15,
  };
  // The tests are joined by "and": one that fails drops the candidate.
  return substring_filter_matches(kind, o.kind) && substring_filter_matches(path, o.path) &&
         exact_filter_matches(m[kChunkRole], o.chunk_role) && exact_filter_matches(m[kFeaturePhase], o.feature_phase) &&
         exact_filter_matches(m[kFeatureSource], o.feature_source) &&
         exact_filter_matches(m[kFeatureState], o.feature_state) &&
         exact_filter_matches(m[kDocSourceKind], o.doc_source_kind) &&
         list_filter_matches(m[kDocCodeLanguages], o.doc_code_language) &&
         flag_filter_matches(m[kDocHasTable], o.doc_has_table) && flag_filter_matches(m[kDocHasList], o.doc_has_list) &&
         flag_filter_matches(m[kDocHasCode], o.doc_has_code) && list_filter_matches(m[kLinkKinds], o.link_kind);
}

// Final order: score descending with NaN after every number (NaN scores tie with each other),
// then file path, line and id ascending.
bool hit_before(const SearchHit& a, const SearchHit& b) {
  // NaN compares false both ways, so without this step it would tie with any score and the order
  // would no longer be consistent, which the sort requires. Scores 2.0, NaN and 1.0 come out as
  // 2.0, 1.0, NaN.
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  if (a_nan != b_nan) return b_nan;
  // Equal scores fall through to path, line and id, so ties do not depend on the order in which
  // the engine returned the candidates.
  if (!a_nan && a.score != b.score) return a.score > b.score;
  if (int c = a.file_path.compare(b.file_path); c != 0) return c < 0;
  if (a.line != b.line) return a.line < b.line;
  return a.id.compare(b.id) < 0;
}

bool path_exists(const std::string& path) { return os::stat(path, true).ok(); }

// Term matches listed per explanation; the rest of a long query's terms are left out.
constexpr std::size_t kMaxExplainedTerms = 64;

// What each query term matched in the hit, from the engine's part of the score per term group:
// per term (a clause's words, merged when clauses repeat them) the fields it was found in with
// their parts, and per field its part and its share of the base score, in field order. The
// matched fields are then the names of those fields.
void explain_token_matches(ScoreExplanation& e, const fulltext::Query& query, const std::vector<float>& parts,
                           const std::vector<std::string>& field_names) {
  std::vector<float> per_field(field_names.size(), 0.0f);
  // `parts` is a flat list with one entry per term group, in the order of the two loops below;
  // `slot` is the position in it.
  std::size_t slot = 0;
  for (const fulltext::Clause& clause : query.clauses()) {
    for (const fulltext::TermGroup& g : clause.groups) {
      // A list shorter than the number of groups counts as zero for the rest.
      const float part = slot < parts.size() ? parts[slot] : 0.0f;
      // Advanced before any `continue`, because a skipped group still owns its entry; otherwise
      // later groups would read their neighbour's part.
      ++slot;
      if (part == 0.0f || g.field.id >= field_names.size()) continue;
      // Added before the limit on terms applies, so the field totals also cover terms that are not
      // listed.
      per_field[g.field.id] += part;
      const std::string term = join_texts(g.terms, " ");
      auto t = std::find_if(e.term_matches.begin(), e.term_matches.end(),
                            [&](const TermMatch& m) { return m.term == term; });
      if (t == e.term_matches.end()) {
        if (e.term_matches.size() == kMaxExplainedTerms) continue;
        t = e.term_matches.insert(e.term_matches.end(), TermMatch{term, {}});
      }
      const std::string& field = field_names[g.field.id];
      // A term found twice in a field is summed: parts of 2.0 and 1.0 for the same term in `name`
      // show as one entry of 3.0.
      auto f = std::find_if(t->fields.begin(), t->fields.end(), [&](const FieldScore& x) { return x.field == field; });
      if (f == t->fields.end())
        t->fields.push_back({field, part});
      else
        f->score += part;
    }
  }
  // Replaces whatever the reranking step listed, so that the names agree with the shares added
  // below.
  e.matched_fields.clear();
  for (std::size_t i = 0; i < per_field.size(); ++i) {
    if (per_field[i] == 0.0f) continue;
    // A part of 3 in a base score of 12 is a share of 0.25. With a base score of zero the share is
    // set to zero instead of dividing.
    e.field_shares.push_back({field_names[i], per_field[i], e.base_score != 0.0f ? per_field[i] / e.base_score : 0.0f});
    e.matched_fields.push_back(field_names[i]);
  }
  // Comes last, once the lists it has to limit are filled.
  limit_explanation_size(e);
}

}  // namespace

void sort_hits(std::vector<SearchHit>& hits) { std::stable_sort(hits.begin(), hits.end(), hit_before); }

// Tier and depth are worked out once per hit before sorting, as the comparison runs many times.
// The hits are moved into the keyed list and back, so the vector keeps its size and only its order
// changes.
void order_hits(std::vector<SearchHit>& hits, std::string_view query) {
  struct Keyed {
    MatchTier tier;
    std::size_t depth;  // "::" separators of the id; counted in the exact tiers only
    SearchHit hit;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(hits.size());
  for (SearchHit& h : hits) {
    const MatchTier tier = exact_match_tier(query, h.kind, h.id, h.file_path);
    std::size_t depth = 0;
    // Each step skips both colons, so "a::b::c" has depth 2. For other hits the depth stays 0 and
    // cannot affect their order.
    if (tier != MatchTier::kOther)
      for (std::size_t at = h.id.find("::"); at != std::string::npos; at = h.id.find("::", at + 2)) ++depth;
    keyed.push_back({tier, depth, std::move(h)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // The tier outranks the score: a hit in an earlier tier comes first however low it scored.
    // Within a tier the id with fewer separators wins, so an outer item comes before its members.
    if (a.tier != b.tier) return a.tier < b.tier;
    if (a.depth != b.depth) return a.depth < b.depth;
    return hit_before(a.hit, b.hit);
  });
  for (std::size_t i = 0; i < hits.size(); ++i) hits[i] = std::move(keyed[i].hit);
}

// Expects sorted hits, as it keeps the first of each id. Ids a, b, a, c with a limit of 3 become
// a, b, c. The kept hits are moved forward in place, and a limit of zero empties the list.
void keep_best_per_id(std::vector<SearchHit>& hits, std::uint64_t limit) {
  std::unordered_set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < hits.size() && kept < limit; ++i) {
    if (!seen.insert(hits[i].id).second) continue;
    // The test avoids moving a hit onto itself, which could empty it.
    if (kept != i) hits[kept] = std::move(hits[i]);
    ++kept;
  }
  hits.resize(kept);
}

// Lengths are counted in Unicode scalars, not bytes, so a multi-byte character is not cut in half.
// Three places are held back for the dots, which keeps the result within kSnippetMaxChars.
std::string shorten_snippet(std::string_view text) {
  if (text::scalar_count(text) <= kSnippetMaxChars) return std::string(text);
  return std::string(text::first_scalars(text, kSnippetMaxChars - 3)) + "...";
}

// Extra candidates make up for those lost to filters and repeated ids, and give reranking room to
// lift hits the engine placed low. A limit of 10 fetches 120, or 300 with a filter; a limit of 5
// fetches the minimum, 100 or 200. Zero counts as one.
std::uint64_t candidate_fetch_size(std::uint64_t limit, bool any_filter) {
  const std::uint64_t l = std::max<std::uint64_t>(limit, 1);
  return any_filter ? std::max<std::uint64_t>(saturating_mul(l, 30), 200)
                    : std::max<std::uint64_t>(saturating_mul(l, 12), 100);
}

std::string hit_snippet(const SnippetTexts& t, const std::vector<std::string>& terms) {
  // Only the texts a reader recognises as the hit's own: its code, signature and documentation.
  // Context, metadata and link lines describe the record, not its content.
  if (!terms.empty()) {
    // The field loop is outermost, so a body line matching the last term wins over a signature
    // matching the first.
    for (std::string_view field : {t.body, t.signature, t.doc})
      for (std::string_view line : text::lines(field))
        for (const std::string& term : terms)
          if (text::find_ignore_ascii_case(line, term) != std::string_view::npos)
            return shorten_snippet(text::trim(line));
  }
  // With no matching line, the first body line that is not blank stands in, then the signature,
  // which is returned whole and not shortened, and then the documentation, which may leave the
  // snippet empty.
  for (std::string_view line : text::lines(t.body))
    if (!text::trim(line).empty()) return shorten_snippet(text::trim(line));
  if (!t.signature.empty()) return std::string(t.signature);
  return shorten_snippet(text::trim(t.doc));
}

Result<LoadedSearchIndex, SearchError> load_search_index(const std::string& artifact_path, CacheUse cache) {
  LoadedSearchIndex loaded;
  // A missing artifact is not an error: the result holds no index, and searching it gives no hits.
  // An artifact that exists but cannot be loaded is an error.
  if (!path_exists(artifact_path)) return loaded;
  auto index = load_search_artifact(artifact_path, cache);
  if (!index) return Err(std::move(index).error());
  loaded.index.emplace(std::move(index).value());
  return loaded;
}

Result<std::vector<SearchHit>, SearchError> search_index(const std::string& artifact_path, std::string_view query,
                                                         const SearchOptions& options) {
  // A cached index whose file shrank under the query read zeros for what it lost: the query is
  // asked again of the artifact itself, read without the cache.
  for (int attempt = 1;; ++attempt) {
    // Counted before loading, so damage met while the index is being opened also leads to another
    // attempt.
    const std::uint64_t faults = os::damaged_region_count();
    auto loaded = load_search_index(artifact_path, attempt == 1 ? CacheUse::Allowed : CacheUse::Bypassed);
    if (!loaded) return Err(std::move(loaded).error());
    auto hits = search_index(loaded.value(), query, options);
    // The count is compared even when the search failed, since the damage may have caused the
    // error. The third attempt's result is returned whatever the count says, so the loop ends.
    if (os::damaged_region_count() == faults || attempt == 3) return hits;
  }
}

Result<std::vector<SearchHit>, SearchError> search_index(const LoadedSearchIndex& loaded, std::string_view query,
                                                         const SearchOptions& options) {
  if (!loaded.index) return std::vector<SearchHit>{};
  const fulltext::Index* index = &*loaded.index;
  auto fields = resolve_fields(*index);
  if (!fields) return Err(std::move(fields).error());
  const QueryFields& f = fields.value();
  const fulltext::QueryParser parser = make_parser(*index, f);
  // `path:` and `kind:` words filter; the rest of the words are what is searched and ranked.
  const QueryFilterWords filter_words =
      take_query_filter_words(options.raw_query ? std::string_view(*options.raw_query) : query);
  const std::string_view q = filter_words.text;
  // Reranking sees the query without function words, while order_hits() gets `q` with them, so
  // that an exact name containing one still counts as exact.
  const std::string ranking_query = drop_query_stop_words(q);
  auto parsed = parse_query(*index, f, parser, q);
  if (!parsed) return Err(std::move(parsed).error());

  const std::uint64_t limit = std::max<std::uint64_t>(options.limit, 1);
  // A `path:` or `kind:` word inside the query discards candidates just as an option does, so it
  // raises the fetch size too.
  const bool any_filter = options.any_filter_set() || filter_words.any();
  auto candidates = index->search(parsed.value(), candidate_fetch_size(options.limit, any_filter), options.explain);
  if (!candidates) return Err(SearchError::engine_error(std::move(candidates).error()));

  // Made from `query` and not from the raw query, so a caller can search with one text and
  // highlight with another.
  const std::string normalized_terms = normalize_term_separators(identifier_terms(take_query_filter_words(query).text));
  std::vector<std::string> snippet_terms;
  for (std::string_view t : text::split_whitespace(normalized_terms)) snippet_terms.emplace_back(t);

  const std::vector<std::string> field_names = options.explain ? index->field_names() : std::vector<std::string>{};
  std::vector<SearchHit> hits;
  std::array<std::string, kMetadataFieldCount> meta;
  for (const fulltext::Hit& candidate : candidates.value()) {
    auto stored = index->doc(candidate.address);
    if (!stored) return Err(SearchError::engine_error(std::move(stored).error()));
    const fulltext::StoredDocument& d = stored.value();
    // Only the fields the filters need are read before the filters run; the longer texts are not
    // copied out for a candidate that is about to be dropped.
    std::string kind = stored_text_field(d, f.kind);
    std::string file_path = stored_text_field(d, f.file_path);
    // The array is reused for each candidate. Every slot is written again, so no value carries
    // over from the one before.
    for (std::size_t i = 0; i < kMetadataFieldCount; ++i) meta[i] = stored_text_field(d, f.meta[i]);
    if (!passes_filters(options, kind, file_path, meta) || !filter_words.pass(kind, file_path)) continue;

    const std::string id = stored_text_field(d, f.id);
    const std::string signature = stored_text_field(d, f.signature);
    const std::string doc = stored_text_field(d, f.doc);
    const std::string body = stored_text_field(d, f.body);
    const std::string context = stored_text_field(d, f.context);
    const std::string metadata = stored_text_field(d, f.metadata);
    const std::string links = stored_text_field(d, f.links);
    const std::string breadcrumb = stored_text_field(d, f.breadcrumb);
    const std::string page_node_id = stored_text_field(d, f.page_node_id);
    const std::string metadata_lines = join_texts(meta, "\n");
    const std::string match_text =
        join_texts(std::initializer_list<std::string_view>{id, file_path, signature, doc, body, context, links,
                                                           metadata_lines, breadcrumb},
                   "\n");

    SearchHit hit;
    hit.kind = std::move(kind);
    hit.id = id;
    // Moved only after the match text was joined, since that text includes the path; from here on
    // the path is read from the hit.
    hit.file_path = std::move(file_path);
    hit.line = stored_u64_field(d, f.line);
    hit.snippet = hit_snippet({body, doc, signature}, snippet_terms);
    if (f.page_node_id && !page_node_id.empty()) hit.node_id = page_node_id;
    hit.breadcrumb = split_breadcrumb(breadcrumb);
    RerankResult ranked = rerank_hit({.base_score = candidate.score,
                                      .query = ranking_query,
                                      .intent = options.intent,
                                      .kind = hit.kind,
                                      .id = hit.id,
                                      .file_path = hit.file_path,
                                      .match_text = match_text,
                                      .relation_context = context,
                                      .explain = options.explain});
    hit.score = ranked.score;
    hit.explanation = std::move(ranked.explanation);
    // Has to follow reranking: it divides by the base score in the explanation and replaces the
    // matched fields listed there.
    if (hit.explanation) explain_token_matches(*hit.explanation, parsed.value(), candidate.group_scores, field_names);
    hits.push_back(std::move(hit));
  }
  // Sorting comes before removing repeats, so that the copy kept of each id is its best one. The
  // limit applies last, after all the surviving candidates have been reranked.
  order_hits(hits, q);
  keep_best_per_id(hits, limit);
  return hits;
}

std::uint64_t doc_tree_hit_score(float score) {
  // Zero, negative and NaN scores all become 0. Above that, halves round up: 2.5 gives 3 and 0.4
  // gives 0.
  if (std::isnan(score) || score <= 0) return 0;
  const double rounded = std::round(static_cast<double>(score));
  // The constant is 2^64, the first value that no longer fits. Converting it or anything larger,
  // infinity included, would be undefined, so the result is capped before the cast.
  if (rounded >= 18446744073709551616.0) return kMaxU64;
  return static_cast<std::uint64_t>(rounded);
}

// Asks for more than the limit because several hits may name one node and others none. A limit of
// 3 asks for 20 and a limit of 10 for 40; from 2^62 on, four times the limit would wrap, so the
// maximum is used.
std::uint64_t doc_tree_request_size(std::uint64_t limit) {
  const std::uint64_t cap = std::max<std::uint64_t>(limit, 1);
  if (cap >= (std::uint64_t{1} << 62)) return kMaxU64;
  return std::max<std::uint64_t>(4 * cap, 20);
}

Result<std::vector<doc_tree::DocTreeSearchHit>, SearchError> search_doc_tree_via_index(
    const std::string& artifact_path, const doc_tree::DocTreeDocument& doc, std::string_view query,
    std::uint64_t limit) {
  // When the artifact does not exist this yields an empty index, and the search then ends with no
  // hits rather than an error.
  auto loaded = load_search_index(artifact_path);
  if (!loaded) return Err(std::move(loaded).error());
  return search_doc_tree_via_index(loaded.value(), doc, query, limit);
}

namespace {

// The facts of a node as the index-backed DocTree search shows them, from either lookup.
struct DocTreeNodeFacts {
  std::string_view title;
  std::optional<std::string_view> source_path;
  std::optional<std::uint64_t> line_num;
  std::string_view summary;
};

// The two overloads give both kinds of lookup one shape, so doc_tree_hits_of() is written once.
// The facts are views and not copies: they are good only while the lookup and its nodes live.
std::optional<DocTreeNodeFacts> node_facts(const DocTreeNodeIndex& nodes, std::string_view node_id) {
  const doc_tree::IndexNode* node = nodes.find_node(node_id);
  if (!node) return std::nullopt;
  DocTreeNodeFacts f;
  f.title = node->title;
  if (node->source_path) f.source_path = *node->source_path;
  f.line_num = node->line_num;
  // The node's own summary is preferred over the prefix summary; with neither, the view stays
  // empty.
  if (node->summary)
    f.summary = *node->summary;
  else if (node->prefix_summary)
    f.summary = *node->prefix_summary;
  return f;
}

std::optional<DocTreeNodeFacts> node_facts(const doc_tree_nodes::NodeTable& nodes, std::string_view node_id) {
  const std::optional<doc_tree_nodes::NodeFacts> node = nodes.find_node(node_id);
  if (!node) return std::nullopt;
  return DocTreeNodeFacts{node->title, node->source_path, node->line_num, node->summary};
}

// The query's DocTree hits: the index's hits that name a node the lookup knows, one per node.
template <typename Nodes>
std::vector<doc_tree::DocTreeSearchHit> doc_tree_hits_of(std::vector<SearchHit> hits, const Nodes& nodes,
                                                         std::uint64_t limit) {
  const std::uint64_t cap = std::max<std::uint64_t>(limit, 1);
  std::unordered_set<std::string> seen;
  std::vector<doc_tree::DocTreeSearchHit> out;
  for (SearchHit& hit : hits) {
    if (out.size() >= cap) break;
    // The id is marked as seen before the lookup, so a node the lookup does not know is tried once
    // and not again for each further hit. Hits arrive best first, which makes the first hit of a
    // node the one that is kept.
    if (!hit.node_id || !seen.insert(*hit.node_id).second) continue;
    const std::optional<DocTreeNodeFacts> node = node_facts(nodes, *hit.node_id);
    if (!node) continue;
    doc_tree::DocTreeSearchHit h;
    h.score = doc_tree_hit_score(hit.score);
    h.node_id = *hit.node_id;
    h.title = std::string(node->title);
    // The breadcrumb stored in the index is used when there is one. Otherwise the titles come from
    // the node lookup, and a node without any gets an empty list.
    h.breadcrumb = !hit.breadcrumb.empty() ? std::move(hit.breadcrumb)
                                           : nodes.breadcrumb_titles(*hit.node_id).value_or(std::vector<std::string>{});
    if (node->source_path) h.source_path = std::string(*node->source_path);
    h.line = node->line_num;
    h.summary = std::string(node->summary);
    h.snippet = std::move(hit.snippet);
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace

Result<std::vector<SearchHit>, SearchError> search_doc_tree_index(const LoadedSearchIndex& loaded,
                                                                  std::string_view query, std::uint64_t limit) {
  SearchOptions options;
  // The same text is passed as the raw query and as the query, so searching and snippets work from
  // the same words.
  options.raw_query = std::string(query);
  options.limit = doc_tree_request_size(limit);
  options.intent = SearchIntent::General;
  options.explain = false;
  return search_index(loaded, query, options);
}

// The second half of a DocTree search, for callers that already hold the index hits. Hits from
// search_doc_tree_index() should come with the same limit, since that limit decided how many were
// fetched.
std::vector<doc_tree::DocTreeSearchHit> doc_tree_hits_from(std::vector<SearchHit> index_hits,
                                                           const doc_tree_nodes::NodeTable& nodes,
                                                           std::uint64_t limit) {
  return doc_tree_hits_of(std::move(index_hits), nodes, limit);
}

Result<std::vector<doc_tree::DocTreeSearchHit>, SearchError> search_doc_tree_via_index(
    const LoadedSearchIndex& loaded, const doc_tree::DocTreeDocument& doc, std::string_view query,
    std::uint64_t limit) {
  auto hits = search_doc_tree_index(loaded, query, limit);
  if (!hits) return Err(std::move(hits).error());
  // The node index is a temporary that lives until this call returns. That is enough, as the
  // titles and summaries are copied into the hits.
  return doc_tree_hits_of(std::move(hits).value(), DocTreeNodeIndex(doc), limit);
}

Result<std::vector<doc_tree::DocTreeSearchHit>, SearchError> search_doc_tree_via_index(
    const LoadedSearchIndex& loaded, const doc_tree_nodes::NodeTable& nodes, std::string_view query,
    std::uint64_t limit) {
  // Works like the overload above, but with a node table the caller already has, so no node index
  // is built from a document.
  auto hits = search_doc_tree_index(loaded, query, limit);
  if (!hits) return Err(std::move(hits).error());
  return doc_tree_hits_of(std::move(hits).value(), nodes, limit);
}

Result<std::uint64_t, SearchError> search_record_count(const std::string& artifact_path) {
  // No artifact counts as zero records, while one that cannot be loaded is reported as an error,
  // so a caller can tell the two apart.
  if (!path_exists(artifact_path)) return std::uint64_t{0};
  auto index = load_search_artifact(artifact_path);
  if (!index) return Err(std::move(index).error());
  return index->num_docs();
}

}  // namespace vellix::search
