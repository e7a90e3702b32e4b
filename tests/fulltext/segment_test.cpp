// The segment builder keeps a document's postings in the order they come and sorts them by term
// only when the segment is made: every term must come back under its own field with exactly its
// documents, freqs and positions.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fulltext/document.hpp"
#include "fulltext/schema.hpp"
#include "fulltext/segment.hpp"

namespace vellix::fulltext {
namespace {

struct Occurrence {
  std::uint32_t doc = 0;
  std::vector<std::uint32_t> positions;  // empty for a raw field
};

// Thousands of terms (the term tables grow many times), terms in every document, in some and in
// one, freqs of one and of several in one list, the same word in two fields, documents that leave
// a field empty, and a raw field; checked against the occurrences the documents were made of.
TEST(SegmentBuilder, EveryTermReadsBackWithItsDocumentsFreqsAndPositions) {
  Schema built;
  built.add_text_field("kind", Indexing::Raw, true)
      .add_text_field("title", Indexing::Default, false)
      .add_text_field("body", Indexing::Default, true);
  auto schema = std::make_shared<const Schema>(built.build().value());
  const Field kind{0}, title{1}, body{2};
  std::map<std::pair<std::uint32_t, std::string>, std::vector<Occurrence>> expected;
  const auto occur = [&](Field f, const std::string& term, std::uint32_t doc, std::uint32_t position, bool raw) {
    auto& list = expected[{f.id, term}];
    if (list.empty() || list.back().doc != doc) list.push_back({doc, {}});
    if (!raw) list.back().positions.push_back(position);
  };

  segment::Builder builder(*schema);
  constexpr std::uint32_t kDocs = 3000;
  for (std::uint32_t d = 0; d < kDocs; ++d) {
    Document doc;
    const std::string k = "k" + std::to_string(d % 5);
    doc.add_text(kind, k);
    occur(kind, k, d, 0, true);
    std::vector<std::string> title_words = {"all", "t" + std::to_string(d % 13)};
    if (d % 2 == 0) title_words.pop_back();
    std::string title_text;
    for (std::uint32_t i = 0; i < title_words.size(); ++i) {
      title_text += title_words[i] + " ";
      occur(title, title_words[i], d, i, false);
    }
    doc.add_text(title, title_text);
    if (d % 10 != 3) {
      std::vector<std::string> words = {"u" + std::to_string(d), "all"};
      for (std::uint32_t r = 0; r <= d % 4; ++r) {
        words.push_back("m" + std::to_string(d % 97));
        words.push_back("pad");
      }
      if (d % 250 == 0)
        for (int r = 0; r < 200; ++r) words.push_back("far");
      std::string text;
      for (std::uint32_t i = 0; i < words.size(); ++i) {
        text += words[i] + " ";
        occur(body, words[i], d, i, false);
      }
      doc.add_text(body, text);
    }
    builder.add(doc, 10 + 2 * std::uint64_t{d});
  }
  const std::string bytes = builder.finish();
  auto opened = segment::Reader::open("seg", FileBytes{nullptr, bytes, nullptr}, schema);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  const segment::Reader& reader = **opened;
  ASSERT_EQ(reader.doc_count(), kDocs);
  EXPECT_EQ(reader.ordinal(kDocs - 1), 10 + 2 * std::uint64_t{kDocs - 1});

  std::vector<std::uint32_t> positions;
  for (const auto& [key, list] : expected) {
    const Field f{key.first};
    const std::string& term = key.second;
    auto found = reader.lookup(f, term);
    ASSERT_TRUE(found.ok()) << term;
    ASSERT_TRUE(found->has_value()) << "field " << f.id << " lacks " << term;
    const segment::TermInfo& info = **found;
    ASSERT_EQ(info.doc_freq, list.size()) << term;
    const bool with_positions = f.id != kind.id;
    segment::PostingCursor cursor(reader, reader.field(f), info, with_positions);
    for (const Occurrence& o : list) {
      ASSERT_EQ(cursor.doc(), o.doc) << term;
      if (with_positions) {
        EXPECT_EQ(cursor.freq(), o.positions.size()) << term << " doc " << o.doc;
        cursor.positions(positions);
        EXPECT_EQ(positions, o.positions) << term << " doc " << o.doc;
      }
      cursor.next();
    }
    EXPECT_EQ(cursor.doc(), segment::kEnd) << term;
    EXPECT_FALSE(cursor.corrupt()) << term;
  }
  // A word of one field is not a term of another, and a word no document holds is no term.
  for (const auto& [f, term] : std::vector<std::pair<Field, std::string>>{
           {kind, "all"}, {title, "u7"}, {body, "t3"}, {body, "u3000"}, {title, "al"}}) {
    auto found = reader.lookup(f, term);
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(found->has_value()) << "field " << f.id << " has " << term;
  }
}

}  // namespace
}  // namespace vellix::fulltext
