/*
 * Runs searches over small indexes and checks which hits come back, in what order and with which
 * snippet, together with the pure helpers for fetch sizes, rounding, shortening and sorting. Most
 * tests build an artifact from a graph and a document tree, then query it through search_index or
 * search_doc_tree_via_index; a few write a container or an index by hand to reach damaged or
 * smaller forms. Search treats a missing artifact as having no hits, while load_search_artifact
 * reports it as an error.
 */
#include "vellix_core/search/execution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "fulltext/directory.hpp"
#include "fulltext/writer.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/search/build.hpp"
#include "vellix_core/search/search_fixture.hpp"

// The snippet cases name only the texts that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vellix::search {
namespace {

using doc_tree::DocTreeCorpusKind;
using doc_tree::DocTreeDocument;
using doc_tree::IndexNode;
using vellix::testing::TempDir;
// Stands both for an unlimited request and for the value that size calculations must stop at
// instead of wrapping.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The path comes back even when the build failed, since EXPECT only records the failure. The later
// search on it would then most likely fail in turn, so the first message is the one to read.
std::string build(const graph::EntityGraph& g, const DocTreeDocument& doc, const TempDir& t,
                  const std::string& name = "search.vx") {
  const std::string path = t / name;
  auto stats = build_search_index(g, path, doc);
  EXPECT_TRUE(stats.ok()) << (stats.ok() ? "" : stats.error().message());
  return path;
}

// Keeps the order of the hits, so comparing the result checks the ranking as well as the
// selection.
std::vector<std::string> ids_of(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const SearchHit& h : hits) out.push_back(h.id);
  return out;
}

// More candidates are fetched than asked for, and more still when filters will discard some. A
// limit of 50 gives 600 or 1500, that is 12 or 30 times as many; at those rates 5 would give 60 or
// 150, so the minimums of 100 and 200 apply. The largest limit must saturate rather than wrap.
TEST(CandidateFetchSize, OverFetchWithAndWithoutFilters) {
  struct Case {
    std::uint64_t limit;
    bool filter;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {{0, false, 100},  {0, true, 200},   {5, false, 100},     {5, true, 200},
                                   {50, false, 600}, {50, true, 1500}, {kMax, false, kMax}, {kMax, true, kMax}};
  for (const Case& c : cases) EXPECT_EQ(candidate_fetch_size(c.limit, c.filter), c.want) << c.limit << c.filter;
  SearchOptions blank_kind;
  // A blank filter still counts as set when the fetch size is chosen, although the search itself
  // lets every record pass it. The cost is a larger fetch, not a lost hit.
  blank_kind.kind = "   ";
  EXPECT_EQ(candidate_fetch_size(5, blank_kind.any_filter_set()), 200u);
}

// The limit counts characters, not bytes: 220 two-byte letters are 440 bytes and stay whole. One
// more gives 217 letters and three dots, which is 220 characters again.
TEST(ShortenSnippet, TwoHundredTwentyCharacters) {
  std::string at_limit;
  for (int i = 0; i < 220; ++i) at_limit += "\u00e9";
  EXPECT_EQ(shorten_snippet(at_limit), at_limit);
  const std::string over = at_limit + "\u00e9";
  std::string want;
  for (int i = 0; i < 217; ++i) want += "\u00e9";
  want += "...";
  EXPECT_EQ(shorten_snippet(over), want);
  EXPECT_EQ(shorten_snippet(""), "");
}

// Lines with a query term are looked for in the body, then the signature, then the doc. Without a
// match the fallbacks are the first non-blank body line, the whole signature, and the shortened
// doc. The signature is the one text returned at full length, 300 characters here.
TEST(HitSnippet, FirstLineWithATermElseTheFallbacks) {
  const std::string long_line(300, 's');
  const std::string long_doc(300, 'd');
  struct Case {
    const char* name;
    SnippetTexts texts;
    std::vector<std::string> terms;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"trimmed body line",
       {.body = "first\n  Returns the parsed Config  \nlast"},
       {"config"},
       "Returns the parsed Config"},
      {"CRLF", {.body = "a\r\nconfig here\r\n"}, {"config"}, "config here"},
      {"signature before doc",
       {.body = "no", .doc = "config doc", .signature = "fn config()"},
       {"config"},
       "fn config()"},
      {"doc searched last", {.body = "x", .doc = "the config doc"}, {"config"}, "the config doc"},
      {"first non-blank body line without a term",
       {.body = "\n   \n  let x = 1;\nmore", .doc = "doc"},
       {"zzz"},
       "let x = 1;"},
      {"long signature whole", {.doc = long_doc, .signature = long_line}, {"zzz"}, long_line},
      {"long doc shortened", {.doc = long_doc}, {"zzz"}, std::string(217, 'd') + "..."},
      {"blank body falls to the doc", {.body = "  \n ", .doc = " doc "}, {}, "doc"},
      {"nothing", {}, {"zzz"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hit_snippet(c.texts, c.terms), c.want) << c.name;
}

// Halves round up, so 12.5 gives 13 and 0.5 gives 1. Converting a NaN or an out-of-range float to
// an integer is undefined in C++, so these have to be caught before the cast: NaN and negatives
// become 0, anything too large the maximum.
TEST(DocTreeHitScore, RoundedAndClamped) {
  struct Case {
    float score;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {{12.5f, 13},
                                   {12.49f, 12},
                                   {-3.2f, 0},
                                   {std::numeric_limits<float>::quiet_NaN(), 0},
                                   {std::numeric_limits<float>::infinity(), kMax},
                                   {1e30f, kMax},
                                   {0.5f, 1}};
  for (const Case& c : cases) EXPECT_EQ(doc_tree_hit_score(c.score), c.want) << c.score;
  // Four candidates are requested for each wanted hit, with at least 20: a limit of 1 would give 4
  // and is raised, 10 gives 40.
  EXPECT_EQ(doc_tree_request_size(0), 20u);
  EXPECT_EQ(doc_tree_request_size(1), 20u);
  EXPECT_EQ(doc_tree_request_size(10), 40u);
  // The last limit that fits: 4 times 2^62 - 1 is 2^64 - 4, three below the maximum. One more
  // would make the product 2^64, which wraps to 0, so it must saturate.
  EXPECT_EQ(doc_tree_request_size((std::uint64_t{1} << 62) - 1), kMax - 3);
  EXPECT_EQ(doc_tree_request_size(std::uint64_t{1} << 62), kMax);
}

// Writes the lowest byte first, as the payload format does: le(2, 4) is 02 00 00 00. It lets a
// test spell out counts and lengths that the real encoder would refuse or never produce.
std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// The containers are valid in the first group, so each error must come from decoding the payload
// or from filing its entries. The later checks break the container, its kind or its form instead.
TEST(LoadSearchArtifact, DamagedPayloadsAndContainers) {
  TempDir t;
  const std::string truncated = "System error.'search artifact: search artifact truncated'";
  struct Case {
    const char* name;
    std::string payload;
    std::string want;
  };
  // Each payload promises more than it holds. With a content length of 2^64 - 1, position plus
  // length would wrap to a small number, so the length has to be held against the bytes that
  // remain. A name that is not UTF-8 is reported as truncation too. The duplicate decodes well and
  // fails only when the second file is stored.
  const std::vector<Case> cases = {
      {"3-byte payload", "abc", truncated},
      {"count 2, one entry", le(2, 4) + le(1, 2) + "a" + le(1, 8) + "x", truncated},
      {"huge count", le(0xFFFFFFFF, 4), truncated},
      {"name past the end", le(1, 4) + le(10, 2) + "abc", truncated},
      {"non-UTF-8 name", le(1, 4) + le(1, 2) + "\xff" + le(0, 8), truncated},
      {"content length 2^64 - 1", le(1, 4) + le(1, 2) + "a" + le(kMax, 8) + "xyz", truncated},
      {"duplicate name", le(2, 4) + le(1, 2) + "a" + le(0, 8) + le(1, 2) + "a" + le(0, 8),
       "System error.'search artifact ram write: file `a` already exists'"},
  };
  for (const Case& c : cases) {
    const std::string path = t / "bad.vx";
    ASSERT_TRUE(vxb::write_raw_artifact_file(path, vxb::ArtifactKind::Search, 4, c.payload).ok());
    auto loaded = load_search_artifact(path);
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(loaded.error().message(), c.want) << c.name;
  }

  const std::string empty = t / "empty.vx";
  // A count of zero is a well-formed payload, so decoding succeeds and the failure comes from
  // opening an index with no files. That is why its kind is Engine and not System.
  ASSERT_TRUE(vxb::write_raw_artifact_file(empty, vxb::ArtifactKind::Search, 4, le(0, 4)).ok());
  auto no_files = load_search_artifact(empty);
  ASSERT_FALSE(no_files.ok());
  EXPECT_EQ(no_files.error().kind, SearchError::Kind::Engine);

  // Loading names the missing file as an error; only search_index, search_record_count and the
  // document tree search turn it into an empty answer.
  auto missing = load_search_artifact(t / "missing.vx");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("System error.'search artifact: ", 0), 0u);
  EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);

  const std::string graph = t / "graph.vx";
  // The payload would decode, so only the kind written in the container can stop the load.
  ASSERT_TRUE(vxb::write_raw_artifact_file(graph, vxb::ArtifactKind::Graph, 4, le(0, 4)).ok());
  EXPECT_EQ(load_search_artifact(graph).error().message(),
            "System error.'search artifact: artifact kind mismatch: expected search, found graph'");

  const std::string structured = t / "structured.vx";
  ASSERT_TRUE(vxb::write_json_value_artifact_file(structured, vxb::ArtifactKind::Search, 4, json::Value(1)).ok());
  EXPECT_EQ(load_search_artifact(structured).error().message(),
            "System error.'search artifact: payload decode failed: artifact is not a raw payload; use decode'");
}

// A mebibyte of zeros compresses to very little, so the size of the file gives no warning. The
// limit has to act while inflating, at 65536 bytes.
TEST(LoadSearchArtifact, APayloadInflatingPastTheCapIsRefused) {
  TempDir t;
  const std::string path = t / "bomb.vx";
  ASSERT_TRUE(vxb::write_raw_artifact_file(path, vxb::ArtifactKind::Search, 4, std::string(1 << 20, '\0')).ok());
  // The file is written under the normal cap, which is lowered only for the load and restored
  // before the first ASSERT that follows, so that other tests do not inherit it.
  const std::uint64_t limit = vxb::max_decoded_bytes(vxb::ArtifactKind::Search);
  vxb::set_max_decoded_bytes(vxb::ArtifactKind::Search, 1 << 16);
  auto loaded = load_search_artifact(path);
  vxb::set_max_decoded_bytes(vxb::ArtifactKind::Search, limit);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(),
            "System error.'search artifact: payload decompression failed: decoded payload exceeds 65536 bytes'");
}

TEST(LoadSearchArtifact, TrailingBytesAreIgnored) {
  graph::EntityGraph g;
  testing::fill_fixture_graph(g);
  TempDir t;
  const std::string path = build(g, testing::fixture_doc_tree(), t);
  auto payload = vxb::read_raw_artifact_file(path, vxb::ArtifactKind::Search, 4);
  ASSERT_TRUE(payload.ok());
  // The extra bytes go inside the container, after the last entry, and the container is written
  // anew around them. The reader stops after the number of files the payload announces.
  ASSERT_TRUE(vxb::write_raw_artifact_file(path, vxb::ArtifactKind::Search, 4, *payload + "trailing junk").ok());
  auto index = load_search_artifact(path);
  ASSERT_TRUE(index.ok()) << index.error().message();
  EXPECT_EQ(index->num_docs(), 6u);  // five node records and app::helper's own
}

// Three outcomes are kept apart: no file counts as zero, a good file gives its number of records,
// and a file that is no container is an error rather than zero.
TEST(SearchRecordCount, MissingArtifactIsZeroElseTheRecords) {
  TempDir t;
  EXPECT_EQ(search_record_count(t / "never-built.vx").value(), 0u);
  graph::EntityGraph g;
  testing::fill_fixture_graph(g);
  EXPECT_EQ(search_record_count(build(g, testing::fixture_doc_tree(), t)).value(), 6u);
  t.write("garbage.vx", "not a container");
  EXPECT_FALSE(search_record_count(t / "garbage.vx").ok());
}

// A corpus of entity records: id, kind, file, line, text.
struct Item {
  std::string id;
  graph::EntityKind kind;
  std::string file;
  std::uint64_t line;
  std::string text;
};

// Each item becomes an entity and a node with the same id, so the two join in one record: kind,
// file and line come from the entity, the searchable text from the node.
std::string build_items(const std::vector<Item>& items, const TempDir& t) {
  graph::EntityGraph g;
  std::vector<IndexNode> nodes;
  for (const Item& i : items) {
    testing::add(g, testing::entity(i.id, i.kind, i.file, i.line));
    nodes.push_back(testing::node(i.id, i.text));
  }
  return build(g, DocTreeDocument::make("d", "D", DocTreeCorpusKind::Code, std::move(nodes)), t);
}

TEST(SearchIndex, MissingArtifactGivesNoHits) {
  TempDir t;
  auto hits = search_index(t / "none.vx", "anything", SearchOptions{});
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
}

// User input often breaks the query syntax, with colons inside ids, slashes or a lone quote. Such
// input must still find what it plainly names instead of returning a parse error.
TEST(SearchIndex, UnparsableQueriesRunSanitized) {
  TempDir t;
  const std::string path = build_items({{"graph::query::foo", graph::EntityKind::Function, "src/q.rs", 3, "fn foo"},
                                        {"app::bar", graph::EntityKind::Struct, "lib/b.rs", 1, "struct bar"},
                                        {"app::baz", graph::EntityKind::Function, "lib/z.rs", 1, "fn baz"}},
                                       t);
  SearchOptions o;
  // Above the number of items, so a missing hit is the fault of the query and not of the limit.
  o.limit = 10;
  auto in_src = search_index(path, "fn path:src/", o);
  ASSERT_TRUE(in_src.ok()) << in_src.error().message();
  EXPECT_EQ(ids_of(*in_src), std::vector<std::string>{"graph::query::foo"});  // a filter, not the word "src"

  // Each "::" would read as a field separator, yet the id has to be found as it is written, and
  // first.
  auto by_id = search_index(path, "graph::query::foo", o);
  ASSERT_TRUE(by_id.ok()) << by_id.error().message();
  ASSERT_FALSE(by_id->empty());
  EXPECT_EQ(by_id->front().id, "graph::query::foo");

  // No text contains zzz. If the kind filter could match by itself, both functions would come
  // back.
  auto by_kind = search_index(path, "zzz kind:Function", o);  // a filter adds no candidates
  ASSERT_TRUE(by_kind.ok()) << by_kind.error().message();
  EXPECT_TRUE(by_kind->empty());

  auto field_term = search_index(path, "bar name:bar", o);  // other field terms stay the parser's
  ASSERT_TRUE(field_term.ok()) << field_term.error().message();
  EXPECT_EQ(ids_of(*field_term), std::vector<std::string>{"app::bar"});

  // The quote opens a phrase that never closes; with it treated as plain text, the word foo still
  // finds its record.
  auto unterminated = search_index(path, "\"foo", o);
  ASSERT_TRUE(unterminated.ok()) << unterminated.error().message();
  EXPECT_EQ(ids_of(*unterminated), std::vector<std::string>{"graph::query::foo"});
}

// Two texts play different parts: raw_query decides which records match, while the expanded query
// only supplies the words for picking a snippet line. Were the expanded text parsed, m::other
// would match through "handler".
TEST(SearchIndex, RawQueryIsParsedButTheExpandedTextGivesTheSnippetTerms) {
  TempDir t;
  const std::string path =
      build_items({{"m::alpha", graph::EntityKind::Function, "src/a.rs", 1, "line one handler here\nalpha stuff"},
                   {"m::other", graph::EntityKind::Function, "src/o.rs", 1, "only a handler"}},
                  t);
  SearchOptions o;
  o.raw_query = "alpha";
  o.limit = 10;
  auto hits = search_index(path, expand_query("alpha", SearchIntent::Endpoint), o);
  ASSERT_TRUE(hits.ok()) << hits.error().message();
  ASSERT_EQ(ids_of(*hits), std::vector<std::string>{"m::alpha"});
  // The first line holds "handler", which the endpoint expansion adds, and so wins over the line
  // with alpha. Without expansion, below, the snippet is the alpha line.
  EXPECT_EQ((*hits)[0].snippet, "line one handler here");

  SearchOptions plain;
  plain.raw_query = "alpha";
  auto unexpanded = search_index(path, "alpha", plain);
  ASSERT_TRUE(unexpanded.ok());
  EXPECT_EQ((*unexpanded)[0].snippet, "alpha stuff");

  // Set but empty is not the same as unset: the search must not fall back to the query argument,
  // so nothing is found.
  SearchOptions empty_raw;
  empty_raw.raw_query = "";
  auto none = search_index(path, "alpha", empty_raw);  // an empty raw query is what is parsed
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(SearchIndex, FiltersAndLimit) {
  TempDir t;
  const std::string path = build_items({{"m::f", graph::EntityKind::Function, "src/f.rs", 1, "common"},
                                        {"m::t", graph::EntityKind::TestFunction, "tests/t.rs", 1, "common"},
                                        {"m::s", graph::EntityKind::Struct, "src/s.rs", 1, "common"}},
                                       t);
  SearchOptions o;
  o.limit = 10;
  // The kind filter ignores case and also accepts TestFunction, whose name contains the word,
  // while Struct is left out.
  o.kind = "function";
  auto hits = search_index(path, "common", o);
  ASSERT_TRUE(hits.ok());
  // Sorted because only the selection is of interest here, not the ranking among equal texts.
  std::vector<std::string> got = ids_of(*hits);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"m::f", "m::t"}));
  // Surrounding spaces and case do not count in the path filter. It joins the kind filter set
  // above: m::t fails on the path, m::s on the kind, and m::f alone passes both.
  o.path = " SRC/ ";
  EXPECT_EQ(ids_of(search_index(path, "common", o).value()), std::vector<std::string>{"m::f"});
  SearchOptions one;
  // A limit of zero is raised to one, so the answer is a single hit, not an empty list.
  one.limit = 0;
  EXPECT_EQ(search_index(path, "common", one).value().size(), 1u);
}

TEST(SearchIndex, HugeQueryHugeLimitAndBlankFilters) {
  TempDir t;
  const std::string path = build_items({{"m::f", graph::EntityKind::Function, "src/f.rs", 1, "common"},
                                        {"m::g", graph::EntityKind::Function, "src/g.rs", 1, "common other"}},
                                       t);
  SearchOptions o;
  // The largest limit must survive the multiplication that over-fetches candidates, and must not
  // lead to reserving that much memory.
  o.limit = kMax;
  for (auto* f :
       {&o.kind, &o.path, &o.chunk_role, &o.feature_phase, &o.feature_source, &o.feature_state, &o.doc_source_kind,
        &o.doc_code_language, &o.doc_has_table, &o.doc_has_list, &o.doc_has_code, &o.link_kind})
    *f = " ";
  // Twelve characters are repeated until the query passes 100,000, which takes 8334 copies. Each
  // brings a stray field separator and a quote, so the clean-up of the query has to cope with both
  // length and bad syntax.
  std::string query;
  while (query.size() < 100'000) query += "common:: \"x ";
  auto hits = search_index(path, query, o);
  ASSERT_TRUE(hits.ok()) << hits.error().message();
  // Both records hold "common", and every blank filter has to let them through.
  EXPECT_EQ(hits->size(), 2u);
}

TEST(SearchIndex, EqualScoresOrderByPathLineId) {
  TempDir t;
  const std::string path = build_items({{"b1", graph::EntityKind::Function, "src/a.rs", 5, "common words"},
                                        {"a1", graph::EntityKind::Function, "src/a.rs", 5, "common words"},
                                        {"c1", graph::EntityKind::Function, "src/a.rs", 2, "common words"},
                                        {"d1", graph::EntityKind::Function, "lib/z.rs", 9, "common words"}},
                                       t);
  SearchOptions o;
  o.limit = 10;
  auto hits = search_index(path, "common", o);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 4u);
  // Confirms the ground for the order check: with unequal scores the tie-breakers would never be
  // used.
  for (const SearchHit& h : *hits) EXPECT_EQ(h.score, (*hits)[0].score);
  EXPECT_EQ(ids_of(*hits), (std::vector<std::string>{"d1", "c1", "a1", "b1"}));
}

// Every comparison with NaN is false, so a plain score comparison would not give the consistent
// order that sorting requires. NaN scores therefore go behind all numbers and are ordered among
// themselves by path, line and id.
TEST(SortHits, NotANumberSortsLastAndFallsToTheTieBreakers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto h = [](float score, std::string path, std::uint64_t line, std::string id) {
    SearchHit out;
    out.score = score;
    out.file_path = std::move(path);
    out.line = line;
    out.id = std::move(id);
    return out;
  };
  std::vector<SearchHit> hits = {h(nan, "b", 1, "n1"), h(1.0f, "z", 1, "low"),  h(nan, "a", 2, "n2"),
                                 h(5.0f, "b", 1, "x"), h(nan, "a", 2, "n0"),    h(5.0f, "a", 9, "y"),
                                 h(5.0f, "a", 9, "y"), h(-0.0f, "a", 1, "neg"), h(0.0f, "a", 0, "pos")};
  // Marks the second of two hits that agree in score, path, line and id, so that a swap of the two
  // becomes visible.
  hits[6].snippet = "second copy";
  sort_hits(hits);
  EXPECT_EQ(ids_of(hits), (std::vector<std::string>{"y", "y", "x", "low", "pos", "neg", "n0", "n2", "n1"}));
  EXPECT_EQ(hits[1].snippet, "second copy");  // full ties keep their order
}

// An index without links, metadata, page node and breadcrumb must remain searchable. Hits then
// come without those parts, and filters on them find nothing.
TEST(SearchIndex, AnIndexOfOnlyTheRequiredFields) {
  TempDir t;
  fulltext::Schema s;
  for (const char* name :
       {"kind", "id", "name", "identifier_terms", "signature", "doc", "body", "context", "file_path"})
    s.add_text_field(name,
                     std::string(name) == "kind" || std::string(name) == "file_path" ? fulltext::Indexing::Raw
                                                                                     : fulltext::Indexing::Default,
                     true);
  s.add_u64_field("line", true).add_u64_field("end_line", true);
  fulltext::Document d;
  // A field is addressed by its position in the schema, so the values must follow the order in
  // which the fields were added: text takes 0 to 8, and line and end_line take 9 and 10.
  std::uint32_t i = 0;
  for (const char* v : {"Function", "m::old", "old", "old", "", "old doc", "old body", "", "src/old.rs"})
    d.add_text(fulltext::Field{i++}, v);
  d.add_u64(fulltext::Field{i++}, 4).add_u64(fulltext::Field{i++}, 4);
  std::vector<fulltext::Document> docs;
  docs.push_back(std::move(d));
  const std::string path = testing::write_index_artifact(s.build().value(), std::move(docs), t, "old.vx");

  SearchOptions o;
  auto hits = search_index(path, "old", o);
  ASSERT_TRUE(hits.ok()) << hits.error().message();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_TRUE((*hits)[0].breadcrumb.empty());
  // Without a page_node_id field the hit has no node at all, rather than an empty id.
  EXPECT_FALSE((*hits)[0].node_id);
  EXPECT_EQ((*hits)[0].line, 4u);
  // A real filter on a field the index lacks rejects every record, while the blank one below is
  // treated as no filter.
  o.chunk_role = "summary";
  EXPECT_TRUE(search_index(path, "old", o).value().empty());
  o.chunk_role = " ";
  EXPECT_EQ(search_index(path, "old", o).value().size(), 1u);
}

TEST(SearchIndex, MissingRequiredFieldIsTheEnginesError) {
  TempDir t;
  // Only kind exists, so id is the first required field to be missed. The message has no "System
  // error" wrapper because it is the engine's own.
  const fulltext::Schema schema =
      fulltext::Schema().add_text_field("kind", fulltext::Indexing::Raw, true).build().value();
  const std::string path = testing::write_index_artifact(schema, {}, t, "tiny.vx");
  auto hits = search_index(path, "x", SearchOptions{});
  ASSERT_FALSE(hits.ok());
  EXPECT_EQ(hits.error().message(), "field `id` does not exist");
}

TEST(SearchIndex, MarkdownGuideExplained) {
  // The graph stays empty, so every record comes from the Markdown sections and the top hit owes
  // nothing to an entity.
  auto doc = DocTreeDocument::from_markdown("guide", "Guide", "docs/guide.md",
                                            "# Guide\nalpha\nbeta\ngamma\n## Next\ndelta\n", {});
  ASSERT_TRUE(doc.ok());
  graph::EntityGraph g;
  TempDir t;
  const std::string path = build(g, *doc, t);
  SearchOptions o;
  o.raw_query = "guide";
  o.explain = true;
  auto hits = search_index(path, "guide", o);
  ASSERT_TRUE(hits.ok()) << hits.error().message();
  // Asserted because the next line binds a reference to the first element, which an empty vector
  // does not have.
  ASSERT_FALSE(hits->empty());
  const SearchHit& top = (*hits)[0];
  EXPECT_EQ(top.kind, "Markdown");
  EXPECT_TRUE(top.node_id);
  ASSERT_TRUE(top.explanation);
  EXPECT_EQ(top.explanation->ranking_profile, "general");
  const json::Value v = score_explanation_to_json_value(*top.explanation);
  EXPECT_TRUE(v.as_object().contains("bonuses"));
  EXPECT_TRUE(v.as_object().contains("penalties"));
  // Compares the exact text, so it fixes the order of the fields, from the highest boost to the
  // lowest, as well as the number format, with 5.0 not cut to 5.
  EXPECT_EQ(json::to_compact(*v.as_object().find("field_boosts")),
            R"([{"field":"name","boost":5.0},{"field":"identifier_terms","boost":4.0},{"field":"id","boost":3.0},)"
            R"({"field":"signature","boost":2.0},{"field":"doc","boost":1.3},{"field":"context","boost":1.1},)"
            R"({"field":"body","boost":0.7}])");
}

// The same search over the document's node table, which must answer alike.
std::vector<doc_tree::DocTreeSearchHit> via_node_table(const std::string& path, const DocTreeDocument& doc,
                                                       std::string_view query, std::uint64_t limit) {
  // Opens the index itself and passes it in already loaded, whereas the other overload takes a
  // path. Callers compare the two results for equality, so both lookups must agree in order, score
  // and every other field of a hit.
  auto loaded = load_search_index(path);
  EXPECT_TRUE(loaded.ok());
  auto hits = search_doc_tree_via_index(*loaded, doc_tree_nodes::NodeTable::of_document(doc), query, limit);
  EXPECT_TRUE(hits.ok());
  // The value is taken only from a successful result; a failure has been recorded by then, and an
  // empty list stands in for it.
  return hits.ok() ? std::move(hits).value() : std::vector<doc_tree::DocTreeSearchHit>{};
}

TEST(SearchDocTreeViaIndex, NodesFoundOncePerCall) {
  graph::EntityGraph g;
  testing::fill_fixture_graph(g);
  const DocTreeDocument doc = testing::fixture_doc_tree();
  TempDir t;
  const std::string path = build(g, doc, t);

  auto hits = search_doc_tree_via_index(path, doc, "parse", 10);
  ASSERT_TRUE(hits.ok()) << hits.error().message();
  // The function named parse ranks first, before the feature whose relation context names it.
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[1].title, "search");
  EXPECT_EQ((*hits)[1].breadcrumb, (std::vector<std::string>{"Features", "search"}));
  const doc_tree::DocTreeSearchHit& top = (*hits)[0];
  // The id must resolve in the document that was passed in, which ties the hit to a node and not
  // just to matching text.
  EXPECT_EQ(doc.find_node(top.node_id)->title, "app::parse");
  EXPECT_EQ(top.title, "app::parse");
  EXPECT_EQ(top.breadcrumb, (std::vector<std::string>{"Code", "crate::app", "src/lib.rs", "app::parse"}));
  EXPECT_EQ(top.source_path, "src/lib.rs");
  EXPECT_EQ(top.line, 3u);
  EXPECT_EQ(top.summary, "");
  EXPECT_GT(top.score, 0u);
  EXPECT_EQ(via_node_table(path, doc, "parse", 10), *hits);
  // A limit of zero may give one hit at most, the same floor that the record search applies.
  EXPECT_LE(search_doc_tree_via_index(path, doc, "search", 0).value().size(), 1u);

  // Hits on nodes another document lacks are skipped.
  const DocTreeDocument other = DocTreeDocument::make("o", "O", DocTreeCorpusKind::Corpus, {testing::node("x")});
  // The index matches, but none of its node ids exist in the other document, so the hits are
  // dropped instead of being returned without a title.
  EXPECT_TRUE(search_doc_tree_via_index(path, other, "parse", 10).value().empty());
  EXPECT_TRUE(search_doc_tree_via_index(t / "missing.vx", doc, "parse", 10).value().empty());
}

// The index may have been built from an older document than the one searched with it, so node ids
// can repeat or have an older form. Each node is still reported once, and old ids still lead to a
// node.
TEST(SearchDocTreeViaIndex, RepeatedNodeIdsAndLegacyIds) {
  graph::EntityGraph g;
  IndexNode first = testing::node("First", "needle needle needle");
  IndexNode second = testing::node("Second", "needle");
  IndexNode third = testing::node("Third", "needle once more, a longer text that scores lower");
  // Only this copy has its ids altered, and the index is built from it. The current document below
  // is made from the same nodes and keeps the ids that make gives them.
  DocTreeDocument stored = DocTreeDocument::make("d", "D", DocTreeCorpusKind::Text, {first, second, third});
  stored.structure[1].node_id = stored.structure[0].node_id;  // two records on one node
  stored.structure[2].node_id = "0002";                       // a legacy pre-order id
  TempDir t;
  const std::string path = build(g, stored, t);

  const DocTreeDocument current = DocTreeDocument::make("d", "D", DocTreeCorpusKind::Text, {first, second, third});
  auto hits = search_doc_tree_via_index(path, current, "needle", 10);
  ASSERT_TRUE(hits.ok()) << hits.error().message();
  std::vector<std::string> titles;
  for (const auto& h : *hits) titles.push_back(h.title);
  // "First" and "Second" share an id, so the better of them (First) stands for it; "0002" is
  // the third node of the current document.
  EXPECT_EQ(titles, (std::vector<std::string>{"First", "Third"}));
  // The hit keeps the id found in the index, while title and breadcrumb come from the node it
  // resolves to. Counting from zero in document order, 0002 is the third node.
  EXPECT_EQ((*hits)[1].node_id, "0002");
  EXPECT_EQ((*hits)[1].breadcrumb, std::vector<std::string>{"Third"});
  EXPECT_EQ(via_node_table(path, current, "needle", 10), *hits);
}

// A two-crate workspace: a trait and a struct with a re-export, a test, a caller whose relation
// context names the struct, a module that no DocTree node stands for, a function cut into source
// chunks and a chunk whose only mention of the query is in its metadata.
struct AnsweringWorkspace {
  graph::EntityGraph graph;
  DocTreeDocument doc;
};

// Several ids share words on purpose, so that ranking has to choose between a definition, its
// re-export, a test and a caller that all mention the same name.
AnsweringWorkspace answering_workspace() {
  using graph::EntityKind;
  AnsweringWorkspace w;
  std::vector<IndexNode> nodes;
  // Adds an entity and a node under one id. The id and file are used more than once and are
  // copied, while description and text are moved at their only use. The metadata names the entity,
  // which is how records are later recognised as belonging together.
  auto item = [&](std::string id, EntityKind kind, std::string file, std::string description, std::string text) {
    testing::add(w.graph, testing::entity(id, kind, file, 1, std::move(description)));
    IndexNode n = testing::node(id, std::move(text));
    n.source_path = file;
    n.metadata = {{"entity_id", id}, {"chunk_role", "symbol"}};
    nodes.push_back(std::move(n));
  };
  item("store::Backend", EntityKind::Trait, "src/store.rs", "Storage backend", "pub trait Backend {}");
  item("store::MemoryBackend", EntityKind::Struct, "src/store.rs", "A backend in memory", "pub struct MemoryBackend;");
  item("api::Backend", EntityKind::ReExport, "src/api.rs", "", "pub use store::Backend;");
  item("store::tests::memory_backend_works", EntityKind::TestFunction, "src/store/tests.rs", "",
       "fn memory_backend_works() { MemoryBackend; Backend; }");
  item("app::serve", EntityKind::Function, "src/app.rs", "Serves requests", "fn serve() {}");
  // The node text of app::serve names neither type, so it can match "Backend" only through the
  // context that these relations produce.
  for (const char* callee : {"store::MemoryBackend", "store::Backend"})
    testing::relate(w.graph, "app::serve", callee, graph::RelationKind::Calls);
  // Neither the module nor the file gets a node, so they can be found only if entities without one
  // still receive records of their own. Both have the same path, which makes them compete in a
  // search for it.
  testing::add(w.graph, testing::entity("store", EntityKind::Module, "src/store.rs", 1, "Rust module `store`"));
  testing::add(w.graph, testing::entity("file::src/store.rs", EntityKind::File, "src/store.rs", 1));

  item("core::Config::parse_config", EntityKind::Function, "src/config.rs", "Parses the config", "fn parse_config() {");
  // The chunk titles differ from the symbol's id, and only entity_id in the metadata says that the
  // three belong to one function.
  for (const char* lines : {" lines 2-40", " lines 41-80"}) {
    IndexNode chunk = testing::node(std::string("core::Config::parse_config") + lines, "parse_config body");
    chunk.source_path = "src/config.rs";
    chunk.metadata = {{"entity_id", "core::Config::parse_config"}, {"chunk_role", "source_chunk"}};
    nodes.push_back(std::move(chunk));
  }
  // The text begins with an empty line, so a snippet taken from the very first line would be
  // blank.
  item("widget::render", EntityKind::Function, "src/widget.rs", "", "\n/// Draws it\n/// on the screen");
  w.doc = DocTreeDocument::make("d", "D", DocTreeCorpusKind::Code, std::move(nodes));
  return w;
}

TEST(SearchIndex, WhatIsAskedComesFirst) {
  const AnsweringWorkspace w = answering_workspace();
  TempDir t;
  const std::string path = build(w.graph, w.doc, t);
  // Only the leading ids are compared, because the order of the remaining hits is not promised. A
  // count is given where filters must leave exactly that many.
  struct Case {
    std::string query;
    std::optional<std::string> kind_option;
    std::vector<std::string> want_first;  // the leading ids, in order
    std::optional<std::size_t> want_count;
  };
  // With the option Trait, path:src/api finds nothing: the record at that path is a re-export, and
  // both filters have to hold. In the last case the length 10 is given so that the NUL and the x
  // after it stay part of the query.
  const std::vector<Case> cases = {
      // The struct itself, not the test or the caller whose context names it.
      {"MemoryBackend", {}, {"store::MemoryBackend"}, {}},
      // The trait, then its re-export, then the rest.
      {"Backend", {}, {"store::Backend", "api::Backend"}, {}},
      {"store::memorybackend", {}, {"store::MemoryBackend"}, {}},
      // The module by name, by path and by kind; the File entity is the module's.
      {"store", {}, {"store"}, {}},
      {"src/store.rs", {}, {"store"}, {}},
      {"store", "Module", {"store"}, 1},
      // Query words that filter, alone or beside the option; an empty one filters nothing.
      {"Backend kind:trait", {}, {"store::Backend"}, 1},
      {"Backend path:src/api", {}, {"api::Backend"}, 1},
      {"Backend path:src/api", "Trait", {}, 0},
      {"Backend path:", {}, {"store::Backend", "api::Backend"}, {}},
      {"kind:struct memory", {}, {"store::MemoryBackend"}, 1},
      // Odd bytes are plain characters: the query still answers.
      {"Backend \xff\x01", {}, {}, {}},
      {std::string("Backend \0x", 10), {}, {}, {}},
  };
  for (const Case& c : cases) {
    SearchOptions o;
    o.limit = 10;
    o.raw_query = c.query;
    o.kind = c.kind_option;
    auto hits = search_index(path, c.query, o);
    ASSERT_TRUE(hits.ok()) << c.query << ": " << hits.error().message();
    const std::vector<std::string> ids = ids_of(*hits);
    // Has to hold before the next line, which advances an iterator by the number of wanted ids and
    // would run past the end of a shorter list.
    ASSERT_GE(ids.size(), c.want_first.size()) << c.query;
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(c.want_first.size())),
              c.want_first)
        << c.query;
    if (c.want_count) {
      EXPECT_EQ(ids.size(), *c.want_count) << c.query;
    }
  }
}

// Long functions are cut into chunks, each with its own record, and without grouping they would
// fill the result list with one function.
TEST(SearchIndex, OneHitPerEntityAndCodeSnippets) {
  const AnsweringWorkspace w = answering_workspace();
  TempDir t;
  const std::string path = build(w.graph, w.doc, t);
  SearchOptions o;
  // Leaves room for all three records of the function, so a single hit proves that they were
  // merged and not merely cut off.
  o.limit = 5;
  auto hits = search_index(path, "parse_config", o);
  ASSERT_TRUE(hits.ok()) << hits.error().message();
  // The symbol and its two source chunks are one entity: one hit, its best record.
  EXPECT_EQ(ids_of(*hits), std::vector<std::string>{"core::Config::parse_config"});

  // The chunk names "widget" only in its id, path and metadata: its snippet is its first code line.
  auto widget = search_index(path, "widget", SearchOptions{});
  ASSERT_TRUE(widget.ok()) << widget.error().message();
  ASSERT_FALSE(widget->empty());
  EXPECT_EQ(widget->front().id, "widget::render");
  // The blank first line is skipped, and the line after it is returned although it holds no query
  // word.
  EXPECT_EQ(widget->front().snippet, "/// Draws it");
}

// The explanation has to add up: the shares of the fields give the base score, and every field
// named under a term also appears among the matched fields.
TEST(SearchIndex, TheExplanationNamesTermsAndFields) {
  const AnsweringWorkspace w = answering_workspace();
  TempDir t;
  const std::string path = build(w.graph, w.doc, t);
  SearchOptions o;
  o.raw_query = "memory backend is";
  // Must be set for the hit to carry an explanation, which is then dereferenced further down.
  o.explain = true;
  auto hits = search_index(path, "memory backend is", o);
  ASSERT_TRUE(hits.ok()) << hits.error().message();
  ASSERT_FALSE(hits->empty());
  const SearchHit& top = hits->front();
  ASSERT_TRUE(top.explanation);
  const ScoreExplanation& e = *top.explanation;
  std::vector<std::string> terms;
  for (const TermMatch& m : e.term_matches) terms.push_back(m.term);
  EXPECT_NE(std::find(terms.begin(), terms.end(), "backend"), terms.end());
  EXPECT_EQ(std::find(terms.begin(), terms.end(), "is"), terms.end());  // a function word is not searched
  float sum = 0;
  for (const FieldShare& f : e.field_shares) sum += f.score;
  // The shares are sums of floats, so the tolerance scales with the score: a base score of 20
  // allows a difference of 0.02.
  EXPECT_NEAR(sum, e.base_score, 1e-3f * e.base_score);
  // The two lists run side by side, one entry per field in the same order. Equal sizes are
  // asserted first because the loop indexes both.
  ASSERT_EQ(e.matched_fields.size(), e.field_shares.size());
  for (std::size_t i = 0; i < e.field_shares.size(); ++i) EXPECT_EQ(e.matched_fields[i], e.field_shares[i].field);
  for (const TermMatch& m : e.term_matches)
    for (const FieldScore& f : m.fields)
      EXPECT_NE(std::find(e.matched_fields.begin(), e.matched_fields.end(), f.field), e.matched_fields.end());
  const std::string text = score_explanation_json(e);
  // The pattern includes the start of a first entry, so an empty array does not satisfy it.
  EXPECT_NE(text.find(R"("term_matches":[{"term":")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("field_shares":[{"field":")"), std::string::npos) << text;
}

}  // namespace
}  // namespace vellix::search
