/*
 * Builds small indexes through IndexWriter, opens them with Index and checks what comes back:
 * scores, matches, ranking, stored documents, errors, and the bytes of the files. In most tests
 * documents go from field-name/value pairs through make_doc and write_index into a directory, then
 * parse and run turn a query text into hits whose ordinals number the documents in the order they
 * were added. The writer tests rely on that numbering as well: with three workers, document o goes
 * to worker o % 3. Later tests drive segment::Builder and segment::Reader directly, without a
 * writer. Several tests compare whole files or pinned digests, so the document makers must keep
 * giving the same text for the same arguments.
 */
#include "fulltext/index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "fulltext/codec.hpp"
#include "fulltext/fixture.hpp"
#include "fulltext/search_schema.hpp"
#include "fulltext/segment.hpp"
#include "fulltext/tokenizer.hpp"
#include "fulltext/writer.hpp"
#include "support/temp_dir.hpp"

namespace vellix::fulltext {
namespace {

using testing::make_doc;
using testing::open_index;
using testing::stored_text;
using testing::V;
using testing::Values;
using testing::write_index;

// Test documents may leave out any of these fields. The pinned digests further down are taken over
// segments of this schema, so changing a field's order, indexing or storage here makes them no
// longer apply.
Schema title_body_schema() {
  Schema s;
  s.add_text_field("kind", Indexing::Raw, true)
      .add_text_field("title", Indexing::Default, true)
      .add_text_field("body", Indexing::Default, true)
      .add_u64_field("line", true);
  return s.build().value();
}

// Document i of the result is made from values[i], so with a fresh writer its position in the
// table is also its ordinal, which is what the tests compare against.
std::vector<Document> docs_of(const Schema& schema, const std::vector<Values>& values) {
  std::vector<Document> out;
  for (const Values& v : values) out.push_back(make_doc(schema, v));
  return out;
}

// Keeps the ranking order of the hits. A test that cares only about which documents match must
// sort the result first.
std::vector<std::uint64_t> ordinals(const std::vector<Hit>& hits) {
  std::vector<std::uint64_t> out;
  for (const Hit& h : hits) out.push_back(h.ordinal);
  return out;
}

// The defaults are the fields searched by a clause that names none; a query such as title:apple
// names its own, so its callers pass an empty list. Boosts are given by field name and are set on
// the parser before the text is parsed.
Query parse(const Index& index, const std::string& text, const std::vector<std::string>& defaults,
            const std::map<std::string, float>& boosts = {}) {
  std::vector<Field> fields;
  for (const std::string& d : defaults) fields.push_back(index.field(d).value());
  QueryParser parser(index.schema(), fields);
  for (const auto& [f, b] : boosts) parser.set_boost(index.field(f).value(), b);
  auto q = parser.parse(text);
  EXPECT_TRUE(q.ok()) << text << ": " << (q.ok() ? "" : q.error().message);
  return std::move(q).value();
}

// At most 100 hits come back unless k is given, so a test over a larger index has to pass its own
// k. The error is read only when the expectation fails, because gtest evaluates the streamed
// message only then; a failed search then goes on as an empty hit list.
std::vector<Hit> run(const Index& index, const Query& q, std::uint64_t k = 100) {
  auto hits = index.search(q, k);
  EXPECT_TRUE(hits.ok()) << hits.error().message;
  return hits.ok() ? std::move(hits).value() : std::vector<Hit>{};
}

// ---------------------------------------------------------------------------------------------
// Scoring

double idf(double n_docs, double n) { return std::log(1.0 + (n_docs - n + 0.5) / (n + 0.5)); }

// For a field of exactly average length the inner bracket is 1, so one occurrence gives idf * (k1
// + 1) / (1 + k1), which is the idf itself. Longer fields raise the divisor and lower the score;
// more occurrences raise the score, but never past idf * (k1 + 1).
double bm25(double idf_value, double tf, double len, double avglen) {
  return idf_value * tf * (kBm25K1 + 1) / (tf + kBm25K1 * (1 - kBm25B + kBm25B * len / avglen));
}

TEST(Scoring, EqualsTheFormulaFromDecodedNorms) {
  const Schema schema = title_body_schema();
  const std::vector<std::string> titles = {"apple", "apple pie recipe", "cherry"};
  std::string long_body;
  // Sixty words after the four of "apple apple apple date" make the third body 64 tokens long, a
  // length that its norm does not hold exactly.
  for (int i = 0; i < 60; ++i) long_body += "word" + std::to_string(i) + " ";
  const std::vector<std::string> bodies = {"apple banana cherry", "banana", "apple apple apple date " + long_body};
  std::vector<Values> values;
  for (std::size_t i = 0; i < titles.size(); ++i) values.push_back({{"title", titles[i]}, {"body", bodies[i]}});
  RamDirectory dir;
  write_index(dir, schema, docs_of(schema, values));
  const Index index = open_index(dir);

  // Expected scores, computed here from the texts and the decoded norms.
  auto field_stats = [&](const std::vector<std::string>& texts, const std::string& term) {
    // What the formula needs for one term in one field: per document the term's count and the
    // decoded length, and over all documents the number that hold the term and the average length.
    struct Stats {
      std::vector<double> tf, len;
      double n = 0, avglen = 0;
    } st;
    double total = 0;
    for (const std::string& t : texts) {
      const auto tokens = default_tokens(t);
      double tf = 0;
      for (const Token& tok : tokens) tf += tok.text == term;
      st.tf.push_back(tf);
      // The length of each document goes through the norm and back, while the total on the next
      // line adds the exact token counts. The two must not be mixed: the bodies average (3 + 1 +
      // 64) / 3 tokens, about 22.67, although the 64 enters the third document's own score as its
      // decoded value.
      st.len.push_back(static_cast<double>(codec::norm_decode(codec::norm_encode(tokens.size()))));
      total += static_cast<double>(tokens.size());
      st.n += tf > 0;
    }
    st.avglen = total / static_cast<double>(texts.size());
    return st;
  };
  const auto t = field_stats(titles, "apple");
  const auto b = field_stats(bodies, "apple");
  EXPECT_NE(t.avglen, b.avglen);
  EXPECT_EQ(b.len[2], codec::norm_decode(codec::norm_encode(64)));  // above 40: the decoded value
  EXPECT_NE(b.len[2], 64.0);
  const float title_boost = 2.0f, body_boost = 0.7f;
  // The word apple is in titles 0 and 1 and in bodies 0 and 2, so both fields have n = 2 and an
  // idf of ln(1 + 1.5 / 2.5), about 0.47. Document 0 adds up two parts, document 1 has only the
  // title part and document 2 only the body part, which is why all three are hits.
  std::vector<double> expected(3, 0.0);
  for (std::size_t d = 0; d < 3; ++d) {
    if (t.tf[d] > 0) expected[d] += bm25(idf(3, t.n), t.tf[d], t.len[d], t.avglen) * title_boost;
    if (b.tf[d] > 0) expected[d] += bm25(idf(3, b.n), b.tf[d], b.len[d], b.avglen) * body_boost;
  }
  const auto hits =
      run(index, parse(index, "apple", {"title", "body"}, {{"title", title_boost}, {"body", body_boost}}));
  ASSERT_EQ(hits.size(), 3u);
  for (const Hit& h : hits) {
    const double want = expected[h.ordinal];
    // The difference is relative, since the index scores in float and the expectation is in
    // double: 1e-6 allows a few rounding steps of a float but no difference in the formula.
    EXPECT_LT(std::abs(h.score - want) / want, 1e-6) << "doc " << h.ordinal << ": " << h.score << " vs " << want;
  }
}

TEST(Scoring, ShorterFieldRanksFirstAndIdfIsPerField) {
  // Titles of 3, 1 and 1 tokens, where apple is in the first two and pear only in the last.
  const Schema schema = title_body_schema();
  RamDirectory dir;
  write_index(dir, schema,
              docs_of(schema, {{{"title", "apple pie recipe"}, {"body", "rare"}},
                               {{"title", "apple"}, {"body", "common"}},
                               {{"title", "pear"}, {"body", "common rare"}}}));
  const Index index = open_index(dir);
  // Same tf, shorter title first.
  EXPECT_EQ(ordinals(run(index, parse(index, "title:apple", {}))), (std::vector<std::uint64_t>{1, 0}));
  // "rare" is in 2 of 3 bodies, "apple" in 2 of 3 titles, "pear" in 1 title: rarer is worth more.
  const auto pear = run(index, parse(index, "title:pear", {}));
  const auto apple = run(index, parse(index, "title:apple", {}));
  ASSERT_EQ(pear.size(), 1u);
  // The best apple hit is document 1, whose title is one token long, as the pear title is. Count
  // and length are therefore equal, and only the idf separates the scores: about 0.98 for one
  // title in three against 0.47 for two in three.
  EXPECT_GT(pear[0].score, apple[0].score);
  // Boosts multiply the group score.
  const auto plain = run(index, parse(index, "title:pear", {}));
  const auto boosted = run(index, parse(index, "title:pear", {}, {{"title", 3.0f}}));
  EXPECT_FLOAT_EQ(boosted[0].score, plain[0].score * 3.0f);
  // A repeated clause adds again.
  const auto twice = run(index, parse(index, "title:pear title:pear", {}));
  EXPECT_FLOAT_EQ(twice[0].score, plain[0].score * 2.0f);
}

TEST(Scoring, GroupScoresArePartsOfTheScoreInQueryOrder) {
  const Schema schema = title_body_schema();
  RamDirectory dir;
  write_index(dir, schema,
              docs_of(schema, {{{"title", "apple pie"}, {"body", "rare"}}, {{"title", "pear"}, {"body", "apple"}}}));
  const Index index = open_index(dir);
  // Clauses "apple" (title, body), "zzz" (title, body, matching nowhere), "rare" (title, body).
  const Query q = parse(index, "apple zzz rare", {"title", "body"}, {{"title", 2.0f}});
  // The third argument asks for the score of each term group; without it group_scores stays empty.
  auto with = index.search(q, 10, true);
  auto without = index.search(q, 10);
  ASSERT_TRUE(with.ok() && without.ok());
  ASSERT_EQ(with->size(), 2u);
  for (std::size_t i = 0; i < with->size(); ++i) {
    const Hit& h = (*with)[i];
    EXPECT_EQ(h.score, (*without)[i].score);  // asking for the parts changes no score
    EXPECT_TRUE((*without)[i].group_scores.empty());
    // Each clause makes one group for each default field, matching or not, so three clauses over
    // title and body give six: clause c in the title is group 2c, in the body 2c + 1. The groups
    // of zzz are 2 and 3 and hold zero rather than being left out.
    ASSERT_EQ(h.group_scores.size(), 6u);
    // The sum is taken in float and in group order because the comparison below is exact: float
    // addition in another order or in double could round to a different last bit.
    float sum = 0;
    for (float part : h.group_scores) sum += part;
    EXPECT_EQ(sum, h.score);
    EXPECT_EQ(h.group_scores[2], 0.0f);
    EXPECT_EQ(h.group_scores[3], 0.0f);
  }
  const Hit& first = with->front();  // "apple pie" / "rare": apple in the title, rare in the body
  EXPECT_EQ(first.ordinal, 0u);
  // Group 0 is apple in the title and group 5 is rare in the body, the two that match in this
  // document; group 1 is apple in the body and group 4 is rare in the title.
  EXPECT_GT(first.group_scores[0], 0.0f);
  EXPECT_EQ(first.group_scores[1], 0.0f);
  EXPECT_EQ(first.group_scores[4], 0.0f);
  EXPECT_GT(first.group_scores[5], 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Matching

TEST(Matching, PhrasesRawTermsAndOccurrence) {
  const Schema schema = title_body_schema();
  RamDirectory dir;
  // One byte over the token limit of 40, so it becomes no term but still takes up a position. In
  // document 3 foo and bar are thus at positions 0 and 2, and the phrase "foo bar" must not match
  // it.
  const std::string long_token(41, 'z');
  write_index(dir, schema,
              docs_of(schema, {{{"kind", "Function"}, {"body", "foo bar baz"}},
                               {{"kind", "function"}, {"body", "bar foo"}},
                               {{"kind", "Struct"}, {"body", "foo x bar"}},
                               {{"kind", ""}, {"body", "foo " + long_token + " bar"}},
                               {{"body", "foo bar foo bar"}}}));
  const Index index = open_index(dir);
  struct Case {
    std::string query;
    std::vector<std::uint64_t> hits;  // ordinals, in any order
  };
  // Raw terms match only with their exact case, so kind:FUNCTION finds nothing. An unquoted
  // foo-bar gives the hits of the phrase, not of its two words. Clauses without a sign are
  // alternatives, so "x baz" finds both documents 0 and 2; a required clause that matches nothing
  // empties the result, and a query made only of exclusions has nothing to exclude from.
  const std::vector<Case> cases = {
      {"\"foo bar\"", {0, 4}},
      {"\"bar foo\"", {1, 4}},
      {"\"foo x bar\"", {2}},
      {"foo-bar", {0, 4}},
      {"\"foo bar baz\"", {0}},
      {"kind:Function", {0}},
      {"kind:function", {1}},
      {"kind:FUNCTION", {}},
      {"+foo -baz", {1, 2, 3, 4}},
      {"+foo +x", {2}},
      {"foo -\"foo bar\"", {1, 2, 3}},
      {"-foo", {}},
      {"+nothing foo", {}},
      {"nothing", {}},
      {"x baz", {0, 2}},
  };
  for (const Case& c : cases) {
    auto got = ordinals(run(index, parse(index, c.query, {"body"})));
    // The table lists ordinals in ascending order, while the hits come by score.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.hits) << c.query;
  }
  // A phrase's tf is its occurrence count.
  const auto hits = run(index, parse(index, "\"foo bar\"", {"body"}));
  ASSERT_EQ(hits.size(), 2u);
  // Document 4 has four tokens and document 0 only three, so length alone would favour document 0;
  // the first place comes from the phrase occurring twice.
  EXPECT_EQ(hits[0].ordinal, 4u);
  // An empty raw value indexes nothing.
  EXPECT_TRUE(run(index, Query::of({Clause{Occur::Should, {TermGroup{index.field("kind").value(), 1.0f, {""}, {0}}}}}))
                  .empty());
}

// ---------------------------------------------------------------------------------------------
// Top-k

TEST(TopK, LimitsTiesAndEmptyIndexes) {
  const Schema schema = title_body_schema();
  std::vector<Values> values;
  // Every body is the same, so all scores tie and only the ordinal can order the hits. The line
  // value repeats the ordinal, to check later that an address leads to the right stored document.
  for (int i = 0; i < 50; ++i) values.push_back({{"body", "same words"}, {"line", std::uint64_t(i)}});
  RamDirectory dir;
  // Three threads and a tiny budget: the equal documents lie in many segments.
  write_index(dir, schema, docs_of(schema, values), {.threads = 3, .memory_budget = 3000});
  const Index index = open_index(dir);
  EXPECT_GT(index.segment_count(), 3u);
  EXPECT_EQ(index.num_docs(), 50u);
  const Query q = parse(index, "same", {"body"});
  // Asking for no hits is a valid search with an empty result.
  EXPECT_TRUE(run(index, q, 0).empty());
  // Ties go to the lower ordinal across segments, not just within one. The first ten documents are
  // spread over the three workers, so taking the hits segment by segment would give a different
  // list.
  std::vector<std::uint64_t> first_ten;
  for (std::uint64_t i = 0; i < 10; ++i) first_ten.push_back(i);
  EXPECT_EQ(ordinals(run(index, q, 10)), first_ten);
  EXPECT_EQ(run(index, q, 51).size(), 50u);
  // A k far above the document count returns everything. The largest value also shows that k is
  // not used as it stands for a size or with one added, since adding one would wrap to zero.
  EXPECT_EQ(run(index, q, UINT64_MAX).size(), 50u);
  const auto all = run(index, Query::all(), UINT64_MAX);
  ASSERT_EQ(all.size(), 50u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].ordinal, i);
    // A query for all documents gives each the same score of 1, so its hits come in the order the
    // documents were added.
    EXPECT_EQ(all[i].score, 1.0f);
    auto d = index.doc(all[i].address);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->first_u64(index.field("line").value()), i);
  }

  RamDirectory empty_dir;
  // A commit without any document still makes an index that opens. There is no field length to
  // average here, and both kinds of query have to give an empty list rather than an error.
  write_index(empty_dir, schema, {});
  const Index empty = open_index(empty_dir);
  EXPECT_EQ(empty.num_docs(), 0u);
  EXPECT_TRUE(run(empty, Query::all(), UINT64_MAX).empty());
  EXPECT_TRUE(run(empty, parse(empty, "same", {"body"}), 10).empty());
}

// ---------------------------------------------------------------------------------------------
// Stored documents and schemas

TEST(Stored, ValuesAcrossBlocksAndADocumentLargerThanABlock) {
  const Schema schema = title_body_schema();
  std::vector<Values> values;
  // Each body has its own length, 200 + i bytes, and the letter changes with every document, so a
  // stored value taken from a neighbour or cut at a block boundary is noticed.
  for (int i = 0; i < 300; ++i) {
    values.push_back({{"title", "doc " + std::to_string(i)},
                      {"body", std::string(200 + i, static_cast<char>('a' + i % 26))},
                      {"line", std::uint64_t(i) * 1000003}});
  }
  // The subscript 1 is the place in the list of values above, where the body comes second; it is
  // not the number of the field in the schema. The non-ASCII ending shows that the large value is
  // read to its last byte.
  values[150][1].text = std::string(100000, 'q') + " ünïcödé";
  RamDirectory dir;
  write_index(dir, schema, docs_of(schema, values));
  const Index index = open_index(dir);
  const auto all = run(index, Query::all(), UINT64_MAX);
  ASSERT_EQ(all.size(), 300u);
  for (const Hit& h : all) {
    auto d = index.doc(h.address);
    ASSERT_TRUE(d.ok()) << d.error().message;
    EXPECT_EQ(d->first_text(index.field("title").value()), "doc " + std::to_string(h.ordinal));
    EXPECT_EQ(d->first_text(index.field("body").value()), values[h.ordinal][1].text);
    EXPECT_EQ(d->first_u64(index.field("line").value()), h.ordinal * 1000003);
    // Reading a field as the other type, or a field without a value, gives none.
    EXPECT_FALSE(d->first_u64(index.field("title").value()).has_value());
    EXPECT_FALSE(d->first_text(index.field("line").value()).has_value());
    EXPECT_FALSE(d->first_text(index.field("kind").value()).has_value());
  }
  // An address out of range in either part is answered with an error and not with a read past the
  // end: there is no segment 99, and with 300 documents in all no segment holds a document 100000.
  EXPECT_FALSE(index.doc(DocAddress{99, 0}).ok());
  EXPECT_FALSE(index.doc(DocAddress{0, 100000}).ok());
}

TEST(Schemas, TheSearchSchemaReadsBackFieldForField) {
  const Schema schema = testing::search_schema();
  // The count is pinned, so a field added to or removed from the search schema has to be changed
  // here too.
  ASSERT_EQ(schema.size(), 31u);
  Document d;
  for (std::size_t i = 0; i < schema.size(); ++i) {
    const Field f{static_cast<std::uint32_t>(i)};
    if (schema.entry(f).type == FieldType::U64) {
      // The number or the text names the field it was put in, so two fields exchanged on the way
      // through the files cannot pass for each other.
      d.add_u64(f, 1000 + i);
    } else {
      d.add_text(f, "value of " + schema.entry(f).name);
    }
  }
  RamDirectory dir;
  write_index(dir, schema, {d});
  const Index index = open_index(dir);
  // The schema of an opened index is read from its files, and it must equal the one it was written
  // with in full, not just in its field names.
  EXPECT_EQ(index.schema(), schema);
  EXPECT_EQ(index.field_names(), schema.field_names());
  auto stored = index.doc(DocAddress{0, 0});
  ASSERT_TRUE(stored.ok());
  for (std::size_t i = 0; i < schema.size(); ++i) {
    const Field f{static_cast<std::uint32_t>(i)};
    const FieldEntry& e = schema.entry(f);
    if (!e.stored) {
      // A field that is indexed but not stored took part in the search index, yet reads back as
      // having no value.
      EXPECT_FALSE(stored->first_text(f).has_value()) << e.name;
    } else if (e.type == FieldType::U64) {
      EXPECT_EQ(stored->first_u64(f), 1000 + i) << e.name;
    } else {
      EXPECT_EQ(stored->first_text(f), "value of " + e.name) << e.name;
    }
  }
  // identifier_terms is indexed though not stored.
  EXPECT_EQ(run(index, parse(index, "identifier_terms:value", {})).size(), 1u);
}

TEST(Schemas, AnOlderSmallerSchemaOpensWithExactlyItsFields) {
  // The index is opened without being told a schema, so it knows only these three fields; asking
  // for a newer one is an error the caller can tell apart by its kind, with the name in the
  // message.
  Schema old;
  old.add_text_field("kind", Indexing::Raw, true)
      .add_text_field("id", Indexing::Default, true)
      .add_u64_field("line", true);
  const Schema schema = old.build().value();
  RamDirectory dir;
  write_index(dir, schema, docs_of(schema, {{{"kind", "Function"}, {"id", "a::b"}, {"line", std::uint64_t(3)}}}));
  const Index index = open_index(dir);
  EXPECT_EQ(index.field_names(), (std::vector<std::string>{"kind", "id", "line"}));
  auto missing = index.field("breadcrumb");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, Error::Kind::FieldNotFound);
  EXPECT_EQ(missing.error().message, "field `breadcrumb` does not exist");
}

TEST(Schemas, BuilderAndDocumentErrors) {
  // The builder calls can be chained because they report nothing themselves; a duplicate or an
  // empty name shows up when build is called.
  Schema dup;
  dup.add_text_field("a", Indexing::Raw, true).add_text_field("a", Indexing::Default, false);
  EXPECT_EQ(dup.build().error().kind, Error::Kind::InvalidSchema);
  Schema empty_name;
  empty_name.add_u64_field("", true);
  EXPECT_FALSE(empty_name.build().ok());

  const Schema schema = title_body_schema();
  RamDirectory dir;
  auto w = IndexWriter::create(dir, schema);
  ASSERT_TRUE(w.ok());
  const Field title = schema.field("title").value(), line = schema.field("line").value();
  // One document for each rule: a number in a text field, text in a number field, two values for
  // one field, and a byte 0xFF, which occurs nowhere in valid UTF-8.
  std::vector<Document> bad(4);
  bad[0].add_u64(title, 1);
  bad[1].add_text(line, "x");
  bad[2].add_text(title, "a").add_text(title, "b");
  bad[3].add_text(title, std::string("\xFF", 1));
  for (Document& d : bad) {
    auto r = w->add_document(d);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Error::Kind::InvalidDocument) << r.error().message;
    // Both ways into the index, a document added directly and one analysed first, have to refuse
    // the same documents with the same message.
    auto analysed = analyse_document(schema, d);
    ASSERT_FALSE(analysed.ok());
    EXPECT_EQ(analysed.error().message, r.error().message);
  }
  // A document analysed under a schema of another shape is refused.
  Schema other;
  other.add_text_field("title", Indexing::Default, true);
  const Schema narrow = other.build().value();
  auto foreign = analyse_document(narrow, make_doc(narrow, {{"title", "ok"}}));
  ASSERT_TRUE(foreign.ok());
  EXPECT_EQ(w->add_analysed(std::move(foreign).value()).error().kind, Error::Kind::InvalidDocument);
  // Rejected documents take no ordinal.
  EXPECT_EQ(w->add_document(make_doc(schema, {{"title", "ok"}})).value(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Directories and the writer lock

TEST(Writer, ASecondWriterFailsOnTheLock) {
  const Schema schema = title_body_schema();
  vellix::testing::TempDir tmp;
  FsDirectory fs(tmp.path());
  RamDirectory ram;
  // Both kinds of directory must keep the same locking rules, so the body runs once on each.
  for (Directory* dir : std::vector<Directory*>{&fs, &ram}) {
    auto first = IndexWriter::create(*dir, schema);
    ASSERT_TRUE(first.ok());
    auto second = IndexWriter::create(*dir, schema);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, Error::Kind::LockBusy);
    // The refused second writer must leave the lock alone, because it still belongs to the first;
    // removing it would let a third writer in beside the first.
    EXPECT_TRUE(dir->exists("writer.lock"));
    ASSERT_TRUE(first->add_document(make_doc(schema, {{"title", "x"}})).ok());
    ASSERT_TRUE(first->commit().ok());
    ASSERT_TRUE(first->close().ok());
    EXPECT_FALSE(dir->exists("writer.lock"));
    // The lock is free again, but the directory holds an index now.
    auto third = IndexWriter::create(*dir, schema);
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error().kind, Error::Kind::FileExists);
    // The third writer got past the lock and failed only on the index already there, so it must
    // not leave a lock behind. The index it was refused over still opens with its one document.
    EXPECT_FALSE(dir->exists("writer.lock"));
    EXPECT_EQ(open_index(*dir).num_docs(), 1u);
  }
}

// A directory that refuses to create segment files.
class NoSegmentsDirectory final : public Directory {
 public:
  Result<std::vector<std::string>, Error> list() const override { return inner.list(); }
  Result<FileBytes, Error> read(const std::string& name) const override { return inner.read(name); }
  Status<Error> create(const std::string& name, std::string_view content) override {
    // Only segment files fail; the lock and the metadata would be written normally. A test that
    // finds no metadata here therefore shows that the writer held it back, not that the directory
    // refused it.
    if (name.rfind("seg-", 0) == 0) return Err(make_error(Error::Kind::Io, "disk full"));
    return inner.create(name, content);
  }
  Status<Error> remove(const std::string& name) override { return inner.remove(name); }
  RamDirectory inner;
};

TEST(Writer, AFailedSegmentWriteReachesTheCallerAndWritesNoMetadata) {
  const Schema schema = title_body_schema();
  // The small budget makes workers write segments while documents are still being added, so the
  // failure may already come back from add_document. With the large one the documents wait in
  // memory, and the failure has to come from the commit.
  for (const std::uint64_t budget : {std::uint64_t{2000}, std::uint64_t{50'000'000}}) {
    NoSegmentsDirectory dir;
    auto w = IndexWriter::create(dir, schema, {.threads = 3, .memory_budget = budget});
    ASSERT_TRUE(w.ok());
    std::optional<Error> failure;
    // Stops at the first failure: workers write on threads of their own, so which document reports
    // it is not fixed.
    for (int i = 0; i < 5000 && !failure; ++i) {
      auto r = w->add_document(make_doc(schema, {{"body", "text " + std::to_string(i)}}));
      if (!r.ok()) failure = r.error();
    }
    if (!failure) {
      auto c = w->commit();
      ASSERT_FALSE(c.ok());
      failure = c.error();
    }
    EXPECT_EQ(failure->message, "disk full");
    // Closing succeeds even after a failed write, and it is what releases the lock checked below.
    ASSERT_TRUE(w->close().ok());
    EXPECT_FALSE(dir.exists("meta.vxfm"));
    EXPECT_FALSE(dir.exists("writer.lock"));
  }
}

// What may wait for a worker is bounded in bytes (its queue, a few MiB). A document bigger than
// the bound still goes in whole, and a run of big documents behind workers whose segment
// writes fail ends in that failure, not in a caller waiting for room that never comes; documents
// given as analyses are held the same way.
TEST(Writer, BigDocumentsPassTheQueueBoundAndFailuresStillReachTheCaller) {
  const Schema schema = title_body_schema();
  struct Case {
    std::size_t threads;
    std::size_t docs;
    std::size_t body_bytes;
    bool disk_full;  // a segment per document, each write failing
    bool analysed;
  };
  const std::vector<Case> cases = {
      {1, 4, 5u << 20, false, false},  // each document above the bound
      {2, 6, 5u << 20, false, true},   // the same over two workers, as analyses
      {1, 60, 1u << 20, true, false},  // the queue fills while the worker fails
      {3, 60, 1u << 20, true, false},  // the same over three workers
      {3, 60, 1u << 20, true, true},   // and as analyses
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.docs << " x " << c.body_bytes
                                      << " bytes, disk full " << c.disk_full << ", analysed " << c.analysed);
    NoSegmentsDirectory failing;
    RamDirectory ram;
    // The cast gives both arms of the conditional the common base type; the two directory classes
    // are not otherwise related by inheritance, so without it the expression would not compile.
    Directory& dir = c.disk_full ? static_cast<Directory&>(failing) : ram;
    // A budget of 2,000 bytes is far below a single body of 1 MiB, so each document ends a segment
    // and each of those writes fails.
    const std::uint64_t budget = c.disk_full ? 2000 : 4u << 20;
    auto w = IndexWriter::create(dir, schema, {.threads = c.threads, .memory_budget = budget});
    ASSERT_TRUE(w.ok());
    std::optional<Error> failure;
    for (std::size_t d = 0; d < c.docs && !failure; ++d) {
      std::string body;
      // The number makes a word that belongs to one document, so that each can be searched for by
      // itself after the commit.
      const std::string unique = " only" + std::to_string(d);
      while (body.size() < c.body_bytes) body += "common" + unique;
      Document doc = make_doc(schema, {{"body", body}, {"line", std::uint64_t(d)}});
      // Called on the spot, so that either way of adding gives one result to check. The document
      // is moved away in the first branch and must not be used after this.
      auto added = [&] {
        if (!c.analysed) return w->add_document(std::move(doc));
        auto a = analyse_document(schema, doc);
        EXPECT_TRUE(a.ok());
        return w->add_analysed(std::move(a).value());
      }();
      if (!added.ok()) failure = added.error();
    }
    if (!failure) {
      if (auto st = w->commit(); !st) failure = st.error();
    }
    ASSERT_TRUE(w->close().ok());
    // With a failing directory, reaching the end of the loop without an error is itself a failure
    // of the test; there is no index to open afterwards, so the case ends here.
    if (c.disk_full) {
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->message, "disk full");
      continue;
    }
    ASSERT_FALSE(failure.has_value()) << failure->message;
    const Index index = open_index(ram);
    ASSERT_EQ(index.num_docs(), c.docs);
    EXPECT_EQ(run(index, parse(index, "common", {"body"}), 100).size(), c.docs);
    for (std::size_t d = 0; d < c.docs; ++d) {
      const auto hits = run(index, parse(index, "only" + std::to_string(d), {"body"}));
      ASSERT_EQ(hits.size(), 1u) << d;
      // Documents that passed the queue one at a time, or over two workers, still have the
      // ordinals of the order in which they were added.
      EXPECT_EQ(hits[0].ordinal, d);
      EXPECT_GE(stored_text(index, hits[0].address, "body").size(), c.body_bytes) << d;
    }
  }
}

TEST(Directories, CreateNeverReplacesAndViewsShareTheirBuffer) {
  RamDirectory ram;
  ASSERT_TRUE(ram.create("a", "1").ok());
  auto again = ram.create("a", "2");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "file `a` already exists");
  EXPECT_EQ(ram.read("a").value().bytes, "1");
  EXPECT_EQ(ram.read("b").error().kind, Error::Kind::FileNotFound);
  // File names are plain names within the directory: one with a slash, or the parent directory, is
  // refused.
  EXPECT_FALSE(ram.create("x/y", "").ok());
  EXPECT_FALSE(ram.create("..", "").ok());

  // The word header takes 6 bytes, so the 4 bytes from offset 6 are BODY. The directory is given
  // the owner of the buffer along with the view into it.
  auto buffer = std::make_shared<const std::string>("headerBODYtail");
  ASSERT_TRUE(ram.add_view("v", buffer, std::string_view(*buffer).substr(6, 4)).ok());
  auto v = ram.read("v").value();
  EXPECT_EQ(v.bytes, "BODY");
  EXPECT_EQ(v.bytes.data(), buffer->data() + 6);  // no copy
  EXPECT_EQ(ram.list().value(), (std::vector<std::string>{"a", "v"}));

  vellix::testing::TempDir tmp;
  FsDirectory fs(tmp.path());
  ASSERT_TRUE(fs.create("f", "x").ok());
  EXPECT_EQ(fs.create("f", "y").error().message, "file `f` already exists");
  // The refused second create left nothing beside the first file.
  EXPECT_EQ(fs.list().value(), (std::vector<std::string>{"f"}));
}

TEST(Index, AnIndexBuiltOnDiskOpensFromViewsOfOneBuffer) {
  const Schema schema = title_body_schema();
  vellix::testing::TempDir tmp;
  FsDirectory fs(tmp.path());
  std::vector<Values> values;
  for (int i = 0; i < 200; ++i)
    values.push_back({{"title", "t" + std::to_string(i % 9)}, {"body", "b" + std::to_string(i)}});
  write_index(fs, schema, docs_of(schema, values), {.threads = 2, .memory_budget = 20'000});
  EXPECT_FALSE(fs.exists("writer.lock"));

  // All files back to back in one buffer, as an unpacked artifact holds them.
  const auto names = fs.list().value();
  auto buffer = std::make_shared<std::string>();
  // Offset and length of each file within the buffer.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const std::string& n : names) {
    const FileBytes file = fs.read(n).value();
    // The offset is the size of the buffer before this file is appended, so it must be taken
    // first.
    spans.emplace_back(buffer->size(), file.bytes.size());
    buffer->append(file.bytes);
  }
  // Views are taken only now that the buffer is complete: an append may move a string's bytes,
  // which would leave earlier views pointing at freed memory.
  RamDirectory ram;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(ram.add_view(names[i], buffer, std::string_view(*buffer).substr(spans[i].first, spans[i].second)).ok());
  }
  const Index from_disk = open_index(fs);
  const Index from_views = open_index(ram);
  EXPECT_GT(from_views.segment_count(), 1u);
  EXPECT_EQ(from_views.num_docs(), 200u);
  const auto a = run(from_disk, parse(from_disk, "t3 b17", {"title", "body"}));
  const auto b = run(from_views, parse(from_views, "t3 b17", {"title", "body"}));
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(b.empty());
  // The term b17 is in one body of 200 and t3 in 22 titles (3, 12, up to 192). Document 17 has the
  // title t8, so it ranks first through the rarer term alone.
  EXPECT_EQ(b[0].ordinal, 17u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].ordinal, b[i].ordinal);
  EXPECT_EQ(stored_text(from_views, b[0].address, "body"), "b17");
}

// A mapped file as the tests see it: reads come from a copy of the file (`file`), and every part
// given back is recorded. `fail_reads` makes each read fail, as for a file cut short.
class RecordingSource final : public MappedSource {
 public:
  RecordingSource(std::string_view mapping, std::string file) : mapping_(mapping), file_(std::move(file)) {}
  bool read(std::string_view part, std::string& out) const override {
    ++reads;
    if (fail_reads) return false;
    // A part is known by where it lies in the mapping, and the same offset is used in the copy.
    // The part must therefore point into the mapping, and the two must have the same layout; a
    // view of equal bytes elsewhere would give a meaningless offset.
    out.assign(file_, static_cast<std::size_t>(part.data() - mapping_.data()), part.size());
    return true;
  }
  void release(std::string_view part) const noexcept override {
    const std::lock_guard<std::mutex> hold(lock);  // segments are searched on several threads
    released.push_back(part);
  }
  // Mutable, like the records below, because both functions of the interface are const.
  mutable std::mutex lock;
  mutable int reads = 0;
  mutable std::vector<std::string_view> released;
  bool fail_reads = false;

 private:
  // Only a view: the mapping must live as long as this object is used.
  std::string_view mapping_;
  std::string file_;
};

// Over a mapped file, stored documents are read from the file, never from the mapping (here the
// mapping's stored blocks are zeroed, so a read of them fails), and each segment is given back
// once opened and after each pass of a search over it (the segments of a pass in any order, as
// they are searched in parallel); a read the file no longer answers is the corrupt-index error.
TEST(Index, AMappedIndexReadsStoredDocumentsFromItsFileAndGivesBackEachSegment) {
  const Schema schema = title_body_schema();
  RamDirectory built;
  std::vector<Values> values;
  for (int i = 0; i < 300; ++i)
    values.push_back({{"title", "t" + std::to_string(i % 7)}, {"body", "b" + std::to_string(i)}});
  write_index(built, schema, docs_of(schema, values), {.threads = 2, .memory_budget = 20'000});
  const auto names = built.list().value();
  std::string file;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const std::string& n : names) {
    spans.emplace_back(file.size(), built.read(n).value().bytes.size());
    file += built.read(n).value().bytes;
  }
  // A second copy of the bytes, so that zeroing parts of the mapping leaves the file contents as
  // they were.
  auto mapping = std::make_shared<std::string>(file);
  std::size_t segments = 0;
  std::vector<std::string_view> segment_views;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].rfind("seg-", 0) != 0) continue;
    ++segments;
    segment_views.push_back(std::string_view(*mapping).substr(spans[i].first, spans[i].second));
    const char* seg = mapping->data() + spans[i].first;
    // The header holds the offset of the stored blocks at byte 48 and their length at byte 56, and
    // the offset counts from the start of the segment, not of the whole mapping.
    const std::uint64_t at = codec::load_u64(seg + 48), length = codec::load_u64(seg + 56);
    std::memset(mapping->data() + spans[i].first + at, 0, length);
  }
  ASSERT_GT(segments, 1u);
  auto source = std::make_shared<RecordingSource>(*mapping, file);
  RamDirectory ram;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view view = std::string_view(*mapping).substr(spans[i].first, spans[i].second);
    ASSERT_TRUE(ram.add_view(names[i], mapping, view, source).ok());
  }
  const Index index = open_index(ram);
  // Each pass over the segments gives back every segment once.
  const auto each_segment_given_back = [&](std::size_t passes) {
    // Only segments are given back, so the metadata file, though also a view with this source,
    // does not count here.
    ASSERT_EQ(source->released.size(), passes * segments);
    for (std::size_t pass = 0; pass < passes; ++pass) {
      // The record is one list over all passes; pass p covers the entries from p * segments up to
      // (p + 1) * segments.
      std::vector<std::string_view> given(source->released.begin() + pass * segments,
                                          source->released.begin() + (pass + 1) * segments);
      std::vector<std::string_view> expected = segment_views;
      // Both lists are sorted by address, since the order within a pass depends on which thread
      // finishes first.
      const auto by_place = [](std::string_view a, std::string_view b) { return a.data() < b.data(); };
      std::sort(given.begin(), given.end(), by_place);
      std::sort(expected.begin(), expected.end(), by_place);
      EXPECT_EQ(given, expected);
    }
  };
  each_segment_given_back(1);
  const auto hits = run(index, parse(index, "t3 b17", {"title", "body"}));
  ASSERT_FALSE(hits.empty());
  // With titles cycling by 7, document 17 has the title t3 as well as the body b17, so it matches
  // both words.
  EXPECT_EQ(hits[0].ordinal, 17u);
  // Once after the term lookups, once after the segment's matches are scored.
  each_segment_given_back(3);
  EXPECT_EQ(stored_text(index, hits[0].address, "body"), "b17");
  EXPECT_GT(source->reads, 0);

  // A document of a stored block not read yet, once the file no longer answers.
  source->fail_reads = true;
  // The search still works, because terms and postings come from the mapping, which is untouched
  // there; only reading the stored document goes to the file.
  const auto last = run(index, parse(index, "b299", {"body"}));
  ASSERT_EQ(last.size(), 1u);
  auto d = index.doc(last[0].address);
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().message.find("stored bytes cannot be read from the file"), std::string::npos);
}

TEST(Index, OpeningADirectoryWithoutAnIndexFails) {
  RamDirectory ram;
  auto idx = Index::open(ram);
  ASSERT_FALSE(idx.ok());
  // A directory with no index at all is reported as a missing file, which a caller can tell apart
  // from a damaged index.
  EXPECT_EQ(idx.error().kind, Error::Kind::FileNotFound);
}

// ---------------------------------------------------------------------------------------------
// Segment layout and determinism

std::vector<Document> zipf_docs(const Schema& schema, std::size_t count) {
  // The fixed seed makes every call within one build give the same documents, and the tests that
  // compare two writers rest on that. The results of discrete_distribution may differ between
  // standard libraries, so no digest is pinned over these documents.
  std::mt19937 rng(42);
  std::vector<std::string> vocab;
  for (int i = 0; i < 2000; ++i) vocab.push_back("w" + std::to_string(i));
  std::vector<double> weights;
  // Word i has the weight 1 / (i + 1): w0 is drawn twice as often as w1 and 2,000 times as often
  // as w1999. This gives long and short posting lists in one index.
  for (std::size_t i = 0; i < vocab.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  std::vector<Document> docs;
  for (std::size_t d = 0; d < count; ++d) {
    std::string title, body;
    for (int i = 0; i < 3; ++i) title += vocab[pick(rng)] + " ";
    // From 5 to 64 words.
    const int words = 5 + static_cast<int>(rng() % 60);
    for (int i = 0; i < words; ++i) body += vocab[pick(rng)] + " ";
    docs.push_back(make_doc(
        schema,
        {{"kind", d % 3 ? "Function" : "Struct"}, {"title", title}, {"body", body}, {"line", std::uint64_t(d)}}));
  }
  return docs;
}

// The map is ordered by name, so two directories compare equal, and a digest over the entries is
// the same, whatever order the directory lists its files in. The bytes are copied, so the result
// does not depend on the directory afterwards.
std::map<std::string, std::string> files_of(const Directory& dir) {
  std::map<std::string, std::string> out;
  const auto names = dir.list().value();
  for (const std::string& name : names) out[name] = std::string(dir.read(name).value().bytes);
  return out;
}

TEST(Layout, SegmentLayoutNeverChangesResultsAndEqualSettingsGiveEqualBytes) {
  const Schema schema = title_body_schema();
  const auto docs = zipf_docs(schema, 10000);
  RamDirectory one, many, many_again;
  write_index(one, schema, docs, {.threads = 1, .memory_budget = 50'000'000});
  // The budget is shared by the workers, so each has about 21,845 bytes before it ends a segment,
  // and 10,000 documents give many segments.
  write_index(many, schema, docs, {.threads = 3, .memory_budget = 64 * 1024});
  write_index(many_again, schema, docs, {.threads = 3, .memory_budget = 64 * 1024});
  const Index a = open_index(one), b = open_index(many);
  EXPECT_EQ(a.segment_count(), 1u);
  EXPECT_GT(b.segment_count(), 20u);
  // Three threads ran in both writers, yet neither the place where a segment ends nor its bytes
  // may depend on how they were scheduled.
  EXPECT_EQ(files_of(many), files_of(many_again));

  const std::vector<std::string> queries = {
      "w1", "w0 w5 w17", "\"w0 w1\"", "+w2 -w3 w4", "title:w7 body:w7", "kind:Struct w9", "w1999 w1500", "+w0 +w1"};
  for (const std::string& text : queries) {
    const auto ha = run(a, parse(a, text, {"title", "body"}, {{"title", 2.5f}}), 1500);
    const auto hb = run(b, parse(b, text, {"title", "body"}, {{"title", 2.5f}}), 1500);
    ASSERT_EQ(ha.size(), hb.size()) << text;
    EXPECT_FALSE(ha.empty()) << text;
    for (std::size_t i = 0; i < ha.size(); ++i) {
      EXPECT_EQ(ha[i].ordinal, hb[i].ordinal) << text << " #" << i;
      // The floats must agree in every bit. That holds only if document counts and average lengths
      // are taken over the whole index: figures of each segment alone would give another score for
      // each layout.
      EXPECT_EQ(std::memcmp(&ha[i].score, &hb[i].score, sizeof(float)), 0) << text << " #" << i;
      if (i > 0) {
        // Score falling, then ordinal rising, with no two hits equal in both; this makes the order
        // complete and the lists above comparable entry by entry.
        EXPECT_TRUE(ha[i - 1].score > ha[i].score ||
                    (ha[i - 1].score == ha[i].score && ha[i - 1].ordinal < ha[i].ordinal));
      }
    }
    // The stored document behind each hit is the one added with that ordinal.
    for (std::size_t i = 0; i < hb.size(); i += 97) {
      auto d = b.doc(hb[i].address);
      ASSERT_TRUE(d.ok());
      EXPECT_EQ(d->first_u64(b.field("line").value()), hb[i].ordinal);
    }
  }
}

// Documents whose tokens repeat and interleave within a field, change case, leave the ASCII range
// (with full lower-case mapping), run over the token limit, or are empty, with raw values that
// repeat across documents; the text is made by a fixed recurrence, not a library distribution.
std::vector<Document> mixed_docs(const Schema& schema, std::size_t count) {
  // The list covers case variants, separators, non-ASCII letters, an invalid byte and tokens of 40
  // and 41 bytes. One literal is split before its letter e because a hex escape takes all the hex
  // digits that follow it, so the e would otherwise become part of the escape.
  const std::vector<std::string> words = {"parse",
                                          "Parse",
                                          "PARSE",
                                          "hash_map",
                                          "HashMap",
                                          "\xC3\x89T\xC3\x89",
                                          "stra\xC3\x9F"
                                          "e",
                                          "\xC4\xB0stanbul",
                                          std::string(41, 'x'),
                                          std::string(40, 'y'),
                                          "a1b2",
                                          "z",
                                          "entry",
                                          "\xE2\x80\x94",
                                          "x\xFFy",
                                          "fn"};
  const std::vector<std::string> kinds = {"Function", "Struct", "", "Markdown", "fn\xC3\xA9"};
  std::uint64_t x = 7;
  auto next = [&] {
    // Unsigned arithmetic wraps at 64 bits by definition, so the sequence is the same on every
    // platform.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the upper 31 bits: the low bits of a recurrence modulo a power of two repeat after
    // short periods, and the callers take small remainders.
    return static_cast<std::size_t>(x >> 33);
  };
  std::vector<Document> docs;
  for (std::size_t d = 0; d < count; ++d) {
    std::string title, body;
    for (std::size_t i = next() % 4; i > 0; --i) title += words[next() % words.size()] + " ";
    // Each draw in a statement of its own: the order of a call's operands is the compiler's.
    for (std::size_t i = next() % 90; i > 0; --i) {
      // Drawn before the word, and four times in five a plain space. Exchanging the two draws
      // would change every following text and with it the pinned digests.
      const bool space = next() % 5 != 0;
      body += words[next() % words.size()] + (space ? " " : ", ");
    }
    // Two draws in one statement are in order here because the elements of a braced list are
    // evaluated from left to right: the kind first, then the line. The lossy conversion replaces
    // the invalid byte of the word list, which the writer would otherwise refuse.
    docs.push_back(make_doc(schema, {{"kind", kinds[next() % kinds.size()]},
                                     {"title", text::from_utf8_lossy(title)},
                                     {"body", text::from_utf8_lossy(body)},
                                     {"line", std::uint64_t(next() % 1000)}}));
  }
  return docs;
}

// The bytes of every file the writer makes (and so where it cuts segments, which follows its
// memory accounting) are a fixed function of the documents and settings: a change to how
// documents are taken apart, filed or accounted must leave them as they are.
TEST(Layout, SegmentFilesKeepTheirBytes) {
  const Schema schema = title_body_schema();
  const auto docs = mixed_docs(schema, 2000);
  struct Case {
    WriterOptions options;
    bool analysed;  // the documents are analysed on other threads and added so
    std::size_t segments;
    std::string digest;
  };
  const std::string one = "cc253175aefd4f06d20f9eb3c7c94074ef459c2b530568acd9acf84696687aef";
  const std::string three = "9cfe9aebee0cf39cfbdcbcec0c0d29c90368673b428a337eeb53ff6047796eb0";
  // Cases with the same settings share a digest: analysing the documents beforehand on other
  // threads may not change a byte.
  const std::vector<Case> cases = {
      {{.threads = 1, .memory_budget = 50'000'000}, false, 1, one},
      {{.threads = 3, .memory_budget = 96 * 1024}, false, 38, three},
      {{.threads = 1, .memory_budget = 50'000'000}, true, 1, one},
      {{.threads = 3, .memory_budget = 96 * 1024}, true, 38, three},
  };
  for (const Case& c : cases) {
    RamDirectory dir;
    if (c.analysed) {
      // Sized before the threads start, so each thread writes only its own elements, t, t + 4, t +
      // 8 and so on, and needs no lock. The documents are added after all have joined, in their
      // original order, which gives them the same ordinals as in the other cases.
      std::vector<std::optional<AnalysedDocument>> analysed(docs.size());
      std::vector<std::thread> threads;
      for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
          for (std::size_t i = t; i < docs.size(); i += 4) analysed[i] = analyse_document(schema, docs[i]).value();
        });
      }
      for (std::thread& t : threads) t.join();
      auto w = IndexWriter::create(dir, schema, c.options);
      ASSERT_TRUE(w.ok());
      for (auto& a : analysed) ASSERT_TRUE(w->add_analysed(std::move(*a)).ok());
      ASSERT_TRUE(w->commit().ok());
      ASSERT_TRUE(w->close().ok());
    } else {
      write_index(dir, schema, docs, c.options);
    }
    std::string all;
    // Name and size go in front of the bytes, so that content moved from one file to the next
    // changes the digest even if the joined bytes stay the same.
    for (const auto& [name, bytes] : files_of(dir)) all += name + "\n" + std::to_string(bytes.size()) + "\n" + bytes;
    EXPECT_EQ(open_index(dir).segment_count(), c.segments) << c.options.threads << c.analysed;
    EXPECT_EQ(hash::sha256_hex(all), c.digest) << c.options.threads << c.analysed;
  }
}

TEST(Layout, PeakAccountedMemoryStaysWithinBudgetPlusOneDocument) {
  const Schema schema = title_body_schema();
  const auto docs = zipf_docs(schema, 3000);
  RamDirectory dir;
  auto w = IndexWriter::create(dir, schema, {.threads = 3, .memory_budget = 300'000});
  ASSERT_TRUE(w.ok());
  for (const Document& d : docs) ASSERT_TRUE(w->add_document(d).ok());
  ASSERT_TRUE(w->commit().ok());
  // The figures are read after the commit, which has ended the last segments, and before the
  // writer is closed.
  const WriterStats st = w->stats();
  EXPECT_EQ(st.documents, 3000u);
  EXPECT_GT(st.segments, 3u);
  // Each of the 3 workers stops at 100,000 bytes plus the document that crossed it.
  EXPECT_LE(st.peak_accounted_bytes, 300'000u + 3 * 8'000u);
}

// A writer that takes some segments of an earlier index with the same settings and builds the rest
// writes exactly the earlier index; segments that would not be its own are refused.
TEST(Writer, AdoptedSegmentsGiveTheSameIndexAndForeignOnesAreRefused) {
  const Schema schema = title_body_schema();
  const auto docs = zipf_docs(schema, 2000);
  const WriterOptions options{.threads = 3, .memory_budget = 64 * 1024};
  RamDirectory earlier;
  write_index(earlier, schema, docs, options);
  const std::map<std::string, std::string> files = files_of(earlier);
  // Segment files are named by worker and then by their number within that worker. The test needs
  // a second segment of worker 0 and a first one of worker 1.
  ASSERT_TRUE(files.count("seg-0-000001.vxfs") && files.count("seg-1-000000.vxfs"));

  RamDirectory dir;
  auto w = IndexWriter::create(dir, schema, options);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->adopt_segment(0, files.at("seg-0-000000.vxfs")).ok());
  ASSERT_TRUE(w->adopt_segment(0, files.at("seg-0-000001.vxfs")).ok());
  ASSERT_TRUE(w->adopt_segment(1, files.at("seg-1-000000.vxfs")).ok());
  // How many documents each worker has taken over; each entry of worker_segments is a file name
  // with its document count.
  std::vector<std::uint64_t> adopted(3, 0);
  const auto segments = w->worker_segments();
  ASSERT_EQ(segments.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k)
    for (const auto& entry : segments[k]) adopted[k] += entry.second;
  for (std::uint64_t o = 0; o < docs.size(); ++o) {
    // Document o is number o / 3 of worker o % 3, so it is already in an adopted segment if that
    // number is below the worker's count. With 100 adopted documents, worker 0 would skip ordinals
    // 0, 3, up to 297 and be given 300 again.
    if (o / 3 < adopted[o % 3]) {
      // A skipped document still uses up its ordinal, which keeps the later ones in step. A
      // failure turns into UINT64_MAX, which equals no ordinal here.
      EXPECT_EQ(w->skip_document().value_or(UINT64_MAX), o);
    } else {
      EXPECT_EQ(w->add_document(docs[o]).value_or(UINT64_MAX), o);
    }
  }
  ASSERT_TRUE(w->commit().ok());
  ASSERT_TRUE(w->close().ok());
  EXPECT_EQ(files_of(dir), files);

  struct Refusal {
    const char* name;
    std::function<bool(IndexWriter&)> run;  // whether the refusal came
  };
  const std::vector<Refusal> refusals = {
      {"another worker's segment", [&](IndexWriter& x) { return !x.adopt_segment(0, files.at("seg-1-000000.vxfs")); }},
      {"a segment out of turn", [&](IndexWriter& x) { return !x.adopt_segment(0, files.at("seg-0-000001.vxfs")); }},
      {"bytes that are no segment", [&](IndexWriter& x) { return !x.adopt_segment(0, "VXFS not a segment"); }},
      {"no such worker", [&](IndexWriter& x) { return !x.adopt_segment(3, files.at("seg-0-000000.vxfs")); }},
      {"after its worker was given a document",
       [&](IndexWriter& x) {
         return x.add_document(docs[0]).ok() && !x.adopt_segment(0, files.at("seg-0-000000.vxfs"));
       }},
      {"a skip with nothing adopted", [&](IndexWriter& x) { return !x.skip_document(); }},
      {"a document where an adopted one is due",
       [&](IndexWriter& x) {
         return x.adopt_segment(0, files.at("seg-0-000000.vxfs")).ok() && !x.add_document(docs[0]);
       }},
  };
  for (const Refusal& r : refusals) {
    // Each refusal is tried on a new writer and directory, so that nothing adopted or added in one
    // case affects the next.
    RamDirectory fresh;
    auto x = IndexWriter::create(fresh, schema, options);
    ASSERT_TRUE(x.ok());
    EXPECT_TRUE(r.run(*x)) << r.name;
    // A refused segment must not have been written either. The last case is left out, because it
    // adopts this segment properly before the document is refused.
    EXPECT_FALSE(fresh.exists("seg-0-000000.vxfs") && std::string(r.name) != "a document where an adopted one is due")
        << r.name;
  }
}

// The segment hook sees every segment the writer builds, with the bytes of its file, whether the
// budget or the commit ended it, and no adopted one; it leaves the files as they are without it.
TEST(Writer, TheSegmentHookSeesEveryBuiltSegmentsBytes) {
  const Schema schema = title_body_schema();
  const auto docs = zipf_docs(schema, 2000);
  const WriterOptions plain{.threads = 3, .memory_budget = 64 * 1024};
  RamDirectory without;
  write_index(without, schema, docs, plain);
  const std::map<std::string, std::string> files = files_of(without);

  // The workers call the hook from their own threads, so the map needs the lock.
  std::mutex mu;
  std::map<std::string, std::string> seen;
  WriterOptions hooked = plain;
  hooked.segment_written = [&](std::string_view name, std::string_view bytes) {
    const std::lock_guard lock(mu);
    // An insertion that finds the name already there would mean that a segment was reported twice.
    EXPECT_TRUE(seen.emplace(name, bytes).second) << name;
  };
  RamDirectory with;
  write_index(with, schema, docs, hooked);
  EXPECT_EQ(files_of(with), files);
  std::map<std::string, std::string> segments = files;
  // The hook reports segments only, so the metadata file is taken out before comparing.
  segments.erase("meta.vxfm");
  ASSERT_GT(segments.size(), 3u);  // budget-ended segments as well as the commit's
  EXPECT_EQ(seen, segments);

  // An adopted segment is not built, so the hook does not see it.
  seen.clear();
  RamDirectory adopting;
  auto w = IndexWriter::create(adopting, schema, hooked);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->adopt_segment(0, files.at("seg-0-000000.vxfs")).ok());
  // The document count of the one segment adopted so far, the first of worker 0; its documents are
  // the ones to skip below.
  const std::uint64_t adopted = w->worker_segments()[0][0].second;
  for (std::uint64_t o = 0; o < docs.size(); ++o) {
    if (o % 3 == 0 && o / 3 < adopted) {
      ASSERT_TRUE(w->skip_document().ok());
    } else {
      ASSERT_TRUE(w->add_document(docs[o]).ok());
    }
  }
  ASSERT_TRUE(w->commit().ok());
  ASSERT_TRUE(w->close().ok());
  EXPECT_EQ(files_of(adopting), files);
  segments.erase("seg-0-000000.vxfs");
  EXPECT_EQ(seen, segments);
}

TEST(Writer, ASegmentIsAdoptedWhereTheWorkersOwnSegmentEnds) {
  const Schema schema = title_body_schema();
  const auto docs = zipf_docs(schema, 2000);
  const WriterOptions options{.threads = 3, .memory_budget = 64 * 1024};
  RamDirectory earlier;
  std::vector<std::vector<std::pair<std::string, std::uint32_t>>> earlier_segments;
  {
    auto w = IndexWriter::create(earlier, schema, options);
    ASSERT_TRUE(w.ok());
    for (const Document& d : docs) ASSERT_TRUE(w->add_document(d).ok());
    ASSERT_TRUE(w->commit().ok());
    // Asked after the commit, when the last segment of each worker is included, and while the
    // writer is still open; write_index would have closed it without giving this list.
    earlier_segments = w->worker_segments();
    ASSERT_TRUE(w->close().ok());
  }
  const std::map<std::string, std::string> files = files_of(earlier);
  ASSERT_EQ(earlier_segments.size(), 3u);
  // The cases below name segment 3 of worker 0 and segment 2 of worker 1, so that many must exist.
  ASSERT_GE(earlier_segments[0].size(), 4u);
  ASSERT_GE(earlier_segments[1].size(), 3u);
  const std::string last_of_2 = earlier_segments[2].back().first;

  struct Case {
    const char* name;
    std::vector<std::string> adopted;  // taken where they start; every other segment is built
    std::vector<std::string> early;    // offered one document before they start: refused
  };
  const std::vector<Case> cases = {
      {"one segment after a built one", {"seg-0-000001.vxfs"}, {}},
      {"segments between built ones", {"seg-0-000001.vxfs", "seg-0-000003.vxfs", "seg-1-000002.vxfs"}, {}},
      {"a run of segments after a built one", {"seg-1-000001.vxfs", "seg-1-000002.vxfs"}, {}},
      {"a worker's last segment", {last_of_2}, {}},
      {"a segment offered inside the one before it", {"seg-0-000003.vxfs"}, {"seg-0-000002.vxfs"}},
  };
  for (const Case& c : cases) {
    // Per worker, where each of the earlier segments starts.
    std::map<std::pair<std::size_t, std::uint64_t>, std::string> starts;
    for (std::size_t w = 0; w < 3; ++w) {
      std::uint64_t at = 0;
      for (const auto& [name, count] : earlier_segments[w]) {
        // Keyed by worker and by the number of the segment's first document within that worker.
        // Segments of 100 and 120 documents, for instance, would start at 0 and 100, and the next
        // one at 220.
        starts[{w, at}] = name;
        at += count;
      }
    }
    RamDirectory dir;
    auto w = IndexWriter::create(dir, schema, options);
    ASSERT_TRUE(w.ok());
    std::vector<std::uint64_t> skip_until(3, 0);  // per worker: its documents below this are adopted
    for (std::uint64_t o = 0; o < docs.size(); ++o) {
      const std::size_t worker = o % 3;
      const std::uint64_t position = o / 3;
      if (position < skip_until[worker]) {
        EXPECT_EQ(w->skip_document().value_or(UINT64_MAX), o) << c.name;
        continue;
      }
      // Looks one document ahead: the worker's own segment still lacks its last document, so the
      // following one cannot be adopted yet.
      if (auto next = starts.find({worker, position + 1}); next != starts.end()) {
        if (std::find(c.early.begin(), c.early.end(), next->second) != c.early.end()) {
          EXPECT_FALSE(w->adopt_segment(worker, files.at(next->second)).ok()) << c.name;
        }
      }
      // All earlier documents of this worker have been handed over, so its previous segment ends
      // exactly here and the next may be adopted in place of being built.
      if (auto here = starts.find({worker, position}); here != starts.end()) {
        if (std::find(c.adopted.begin(), c.adopted.end(), here->second) != c.adopted.end()) {
          ASSERT_TRUE(w->adopt_segment(worker, files.at(here->second)).ok()) << c.name << " " << here->second;
          for (const auto& [name, count] : earlier_segments[worker])
            if (name == here->second) skip_until[worker] = position + count;
          // The current document is the first of the adopted segment, so it is skipped at once;
          // the check at the top of the loop handles the rest.
          EXPECT_EQ(w->skip_document().value_or(UINT64_MAX), o) << c.name;
          continue;
        }
      }
      ASSERT_EQ(w->add_document(docs[o]).value_or(UINT64_MAX), o) << c.name;
    }
    ASSERT_TRUE(w->commit().ok());
    // Adopted and built segments must appear with the same names and counts as in the earlier
    // writer, so numbering goes on across both.
    EXPECT_EQ(w->worker_segments(), earlier_segments) << c.name;
    ASSERT_TRUE(w->close().ok());
    EXPECT_EQ(files_of(dir), files) << c.name;
  }
}

TEST(Writer, AWriterLeftWithoutCommitEndsItsThreadsAndWritesNoMetadata) {
  const Schema schema = title_body_schema();
  const auto docs = zipf_docs(schema, 3000);
  // Closed explicitly, or only destroyed, with documents still queued for the workers.
  for (const bool close_first : {true, false}) {
    RamDirectory dir;
    {
      // The writer lives in a block of its own, so that in the second round its destructor has run
      // before the directory is checked.
      auto w = IndexWriter::create(dir, schema, {.threads = 3, .memory_budget = 64 * 1024});
      ASSERT_TRUE(w.ok());
      for (const Document& d : docs) ASSERT_TRUE(w->add_document(d).ok());
      if (close_first) {
        ASSERT_TRUE(w->close().ok());
        // A closed writer takes no more documents, and says so with an error.
        EXPECT_FALSE(w->add_document(docs.front()).ok());
      }
    }
    EXPECT_FALSE(dir.exists("meta.vxfm")) << close_first;
    EXPECT_FALSE(dir.exists("writer.lock")) << close_first;
  }
}

// The segment files of a table of documents, pinned by digest: how the builder keeps its terms
// and postings while a segment grows must not show in the file. The same builder used for a second
// segment gives that segment's bytes as a fresh one does.
TEST(Segments, FileBytesAreFixedForATableOfDocuments) {
  const Schema schema = title_body_schema();
  struct Case {
    std::string name;
    std::vector<Values> docs;
    std::string sha256;
    // The memory figure of the builder just before it finishes. It is pinned because it decides
    // where a writer ends its segments.
    std::uint64_t accounted;
  };
  std::vector<Case> cases;
  cases.push_back({"no document", {}, "3391c9ded4c2fc95719cd8143de19d3402da48dabae4a9173deb7602c14a78b1", 0});
  cases.push_back({"one empty document", {{}}, "41e62cd510d5935cf7ee8426f70ec21312203a5e3dde7b0e5d0c3254ccf62e61", 13});
  // The second body holds bytes that are not UTF-8. A writer refuses such a document, but the
  // builder is used directly here and has to give fixed bytes for it as well.
  cases.push_back({"raw, Unicode and numbers",
                   {{{"kind", "Fn"}, {"title", "\xC3\x89t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC caf\xC3\xA9"}, {"line", 7}},
                    {{"kind", "Fn"},
                     {"title",
                      "STRASSE stra\xC3\x9F"
                      "e"},
                     {"body", "x\xFF\xFEy"}}},
                   "d0d38e8131708eb8d348c80755f841f751763d94d022c8d95a4e9dfecc235cb4",
                   1811});
  {
    // Terms in every document (postings of many blocks with skip tables), terms in a few, long
    // terms at and over the token limit, and documents with many positions of one term.
    Case c{"long lists, long terms, many positions",
           {},
           "d6117e98828aede24af1032cd0a3f6d787142acece6565b7a10b6cf90a52af88",
           1226778};
    // The numbers are taken from the generator itself with a remainder and not through a
    // distribution: the sequence of mt19937 is set by the standard, so the pinned digest holds
    // with any library.
    std::mt19937 rng(11);
    for (int i = 0; i < 700; ++i) {
      std::string body = "common ";
      for (int w = 0; w < 40; ++w) body += "w" + std::to_string(rng() % 3000) + ' ';
      // Every fifth document has a term of 40 bytes, the longest kept, and one of 41, which is
      // over the limit.
      if (i % 5 == 0) body += std::string(40, 'q') + ' ' + std::string(41, 'r') + ' ';
      if (i % 50 == 0)
        for (int k = 0; k < 300; ++k) body += "again ";
      c.docs.push_back(
          {{"kind", "k" + std::to_string(i % 3)}, {"title", "Title " + std::to_string(i)}, {"body", body}});
    }
    cases.push_back(std::move(c));
  }
  {
    // Terms of several posting blocks whose documents lie far apart, whose positions lie far
    // into their documents and whose freqs are high: their lists and the skip tables' position
    // offsets hold varints of more than one byte.
    Case c{"far documents, far positions, high freqs",
           {},
           "d20b50650a97b26db546aeadc60ea9fff50330d825bb85bacca99d322f0f091b",
           72238};
    for (int i = 0; i < 600; ++i) {
      std::string body = "lead ";
      if (i % 4 == 0)
        for (int k = 0; k < 150; ++k) body += "pad ";
      // After lead and 150 times pad this word is at position 151, and with the 130 repeats below
      // its count is 131. Both are above 127, the largest value that fits in one varint byte.
      body += "far ";
      if (i % 7 == 0)
        for (int k = 0; k < 130; ++k) body += "far ";
      // Documents 0, 200 and 400 only, so the gaps of 200 also need a second byte.
      if (i % 200 == 0) body += "sparse ";
      c.docs.push_back({{"body", body}});
    }
    cases.push_back(std::move(c));
  }
  {
    Case c{"one huge field", {}, "9d434f2db96e31e524a25bb9e62b3e0eb20e22f281512175de1a1b427599a7b1", 2059237};
    std::string body;
    // The numbers run through 9,000 terms a little over four times: the first 4,000 occur five
    // times each and the others four times, at positions far apart.
    for (int i = 0; i < 40000; ++i) body += "tok" + std::to_string(i % 9000) + (i % 7 == 0 ? "\n" : " ");
    c.docs.push_back({{"body", body}});
    c.docs.push_back({{"title", "after"}});
    cases.push_back(std::move(c));
  }
  // Kept over all the cases, so anything that finish leaves behind from one segment would show in
  // the bytes of the next.
  segment::Builder reused(schema);
  for (const Case& c : cases) {
    segment::Builder fresh(schema);
    for (std::size_t i = 0; i < c.docs.size(); ++i) {
      const Document d = make_doc(schema, c.docs[i]);
      fresh.add(d, i);
      reused.add(d, i);
    }
    // Must be read before finish, which sets the builder back to an empty state.
    const std::uint64_t accounted = fresh.accounted_bytes();
    const std::string a = fresh.finish();
    const std::string b = reused.finish();
    EXPECT_EQ(hash::sha256_hex(a), c.sha256) << c.name;
    EXPECT_EQ(accounted, c.accounted) << c.name;
    EXPECT_EQ(b, a) << c.name;
  }
}

// Stored blocks are compressed beside the builder: a builder left to run gives the bytes, the
// accounting and the budget answers of one that waits for every block as it is cut.
TEST(Segments, StoredBlocksCompressedBesideGiveTheSameSegmentAndAccounting) {
  const Schema schema = title_body_schema();
  struct Case {
    std::string name;
    std::vector<Values> docs;
  };
  std::vector<Case> cases;
  cases.push_back({"no document", {}});
  cases.push_back({"one empty document", {{}}});
  cases.push_back({"one term", {{{"title", "alpha"}}}});
  {
    // Far more blocks than wait for the compressing thread at once.
    Case many{"many blocks", {}};
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
      std::string body;
      for (int w = 0; w < 60; ++w) body += "w" + std::to_string(rng() % 5000) + ' ';
      many.docs.push_back({{"kind", "k" + std::to_string(i % 7)}, {"body", body}});
    }
    cases.push_back(std::move(many));
  }
  {
    // A document larger than a block between small ones, and Unicode text.
    Case big{"a document larger than a block", {}};
    big.docs.push_back({{"title", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"}});
    // Defined by the block size, so the document stays larger than a block if that constant
    // changes.
    big.docs.push_back({{"body", std::string(3 * segment::kStoreBlockBytes, 'x')}});
    big.docs.push_back({{"title", "after"}});
    cases.push_back(std::move(big));
  }
  for (const Case& c : cases) {
    segment::Builder waiting(schema), running(schema);
    std::uint64_t peak = 0;
    std::vector<std::uint64_t> after_each;
    for (std::size_t i = 0; i < c.docs.size(); ++i) {
      const Document d = make_doc(schema, c.docs[i]);
      waiting.add(d, i);
      // Asking for the exact figure makes this builder wait for its blocks, so it never runs
      // ahead; the other one is asked for it only after the last document.
      after_each.push_back(waiting.accounted_bytes());
      peak = std::max(peak, after_each.back());
      running.add(d, i);
      // Thresholds just below, at and above the exact figure get the answers it gives.
      for (const std::uint64_t budget : {after_each.back() - std::min<std::uint64_t>(after_each.back(), 1),
                                         after_each.back(), after_each.back() + 1, after_each.back() + 20'000}) {
        // The running builder is questioned only at every 97th document and at the last one, so in
        // between it is left to work without interruption.
        if (i % 97 == 0 || i + 1 == c.docs.size()) {
          EXPECT_EQ(running.accounted_reaches(budget), after_each.back() >= budget) << c.name << " doc " << i;
        }
      }
    }
    EXPECT_EQ(running.accounted_bytes(), waiting.accounted_bytes()) << c.name;
    EXPECT_EQ(running.peak_accounted_bytes(), peak) << c.name;
    EXPECT_EQ(waiting.peak_accounted_bytes(), peak) << c.name;
    const std::string a = waiting.finish();
    const std::string b = running.finish();
    EXPECT_EQ(hash::sha256_hex(a), hash::sha256_hex(b)) << c.name;
    // The stored documents read back from the free-running builder's segment.
    auto bytes = std::make_shared<std::string>(b);
    // The view points into the shared string, which is handed over with it as its owner. The last
    // member is null because there is no mapped file behind these bytes.
    auto reader =
        segment::Reader::open("seg", FileBytes{bytes, *bytes, nullptr}, std::make_shared<const Schema>(schema));
    ASSERT_TRUE(reader.ok()) << c.name << ": " << reader.error().message;
    ASSERT_EQ((*reader)->doc_count(), c.docs.size()) << c.name;
    for (std::uint32_t i = 0; i < c.docs.size(); ++i) {
      auto stored = (*reader)->document(i);
      ASSERT_TRUE(stored.ok()) << c.name;
      // Compares values as text, which works because the cases of this test hold no numbers; a
      // number field would read back as having no text.
      for (const V& v : c.docs[i])
        EXPECT_EQ(stored->first_text(schema.field(v.field).value()), std::optional<std::string_view>(v.text))
            << c.name << " doc " << i;
    }
    // A builder that finished starts its next segment from nothing.
    EXPECT_EQ(running.accounted_bytes(), 0u) << c.name;
    EXPECT_EQ(running.peak_accounted_bytes(), 0u) << c.name;
  }
}

TEST(Segments, EveryTermIsFoundWithItsDocumentsFreqsAndPositions) {
  const Schema schema = title_body_schema();
  const auto shared = std::make_shared<const Schema>(schema);
  // Raw terms that order only by their later bytes, by length, by a NUL byte or by a byte above
  // 0x7F; with enough terms for several dictionary blocks.
  std::vector<std::string> raw = {
      "abcdefgh",        "abcdefghA",         "abcdefgh", "abcdefg", std::string("abcdefg\0", 8), "abcdefg\x7F",
      "abcdefg\xC3\xA9", "\xC3\xA9t\xC3\xA9", "b",        "",        std::string("a\0b", 3)};
  // The factor leaves the remainder 919, which has no divisor in common with 1000, so the 150
  // terms are all different and come in scattered rather than sorted order.
  for (int i = 0; i < 150; ++i) raw.push_back("k" + std::to_string(i * 7919 % 1000));
  // Each document i holds its raw term, "common" i % 3 + 1 times (so it spans posting blocks with
  // varying freqs) and "rare" in the last document only.
  segment::Builder builder(schema);
  // Built beside the index as the expected posting lists. There are 161 raw values for 400
  // documents, so they come round two or three times, and one of them is in the list twice.
  std::map<std::string, std::vector<std::uint32_t>> want_docs;
  const std::uint32_t ndocs = 400;
  for (std::uint32_t i = 0; i < ndocs; ++i) {
    std::string body;
    // Puts common at positions 0, 2 and 4, as far as it is repeated, with x between.
    for (std::uint32_t j = 0; j <= i % 3; ++j) body += "common x ";
    if (i + 1 == ndocs) body += "rare";
    Values v = {{"body", body}};
    const std::string& term = raw[i % raw.size()];
    // The empty value is left out of the document altogether, so it has no expected posting list.
    if (!term.empty()) {
      v.push_back({"kind", term});
      auto& docs = want_docs[term];
      if (docs.empty() || docs.back() != i) docs.push_back(i);
    }
    builder.add(make_doc(schema, v), i);
  }
  auto bytes = std::make_shared<std::string>(builder.finish());
  auto reader = segment::Reader::open("seg", FileBytes{bytes, *bytes, nullptr}, shared);
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  const segment::Reader& seg = **reader;
  auto postings = [&](std::string_view field, std::string_view term, bool freqs) {
    const Field f = schema.field(std::string(field)).value();
    auto info = seg.lookup(f, term);
    EXPECT_TRUE(info.ok() && info->has_value()) << term;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> out;
    // The expectation above does not end the function, so without this return a missing term would
    // be read through an empty value.
    if (!info.ok() || !info->has_value()) return out;
    segment::PostingCursor c(seg, seg.field(f), **info, freqs);
    for (; c.doc() != segment::kEnd; c.next()) {
      std::vector<std::uint32_t> pos;
      c.positions(pos);
      // Counts are compared only if the cursor was opened with them; the raw field is read
      // without.
      if (freqs) {
        EXPECT_EQ(pos.size(), c.freq()) << term;
      }
      out.emplace_back(c.doc(), pos);
    }
    // Checked after the loop, because the loop itself watches only for the end mark.
    EXPECT_FALSE(c.corrupt()) << term;
    return out;
  };
  for (const auto& [term, docs] : want_docs) {
    std::vector<std::uint32_t> got;
    for (const auto& d : postings("kind", term, false)) got.push_back(d.first);
    EXPECT_EQ(got, docs) << term;
  }
  const auto common = postings("body", "common", true);
  ASSERT_EQ(common.size(), ndocs);
  for (std::uint32_t i = 0; i < ndocs; ++i) {
    std::vector<std::uint32_t> want;
    for (std::uint32_t j = 0; j <= i % 3; ++j) want.push_back(2 * j);
    EXPECT_EQ(common[i].first, i);
    EXPECT_EQ(common[i].second, want) << "document " << i;
  }
  const auto rare = postings("body", "rare", true);
  ASSERT_EQ(rare.size(), 1u);
  // The last document, number 399, has common and x once each (399 % 3 + 1 = 1), so rare is at
  // position 2, which 2 * (400 % 3) also gives. The formula holds only while ndocs is not a
  // multiple of 3: with 300 documents the word would be at position 6, but the formula would give
  // 0.
  EXPECT_EQ(rare[0], (std::pair<std::uint32_t, std::vector<std::uint32_t>>{ndocs - 1, {2 * (ndocs % 3)}}));
}

}  // namespace
}  // namespace vellix::fulltext
