// A default-indexed text given as its runs must be analysed exactly as the text itself: the same
// terms with the same hashes, freqs and positions, the same lengths, bytes and stored record,
// whatever runs recur within a value, across the values of a document and across documents that
// share one RunTerms.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fulltext/codec.hpp"
#include "fulltext/schema.hpp"
#include "fulltext/segment.hpp"

namespace vellix::fulltext {
namespace {

Schema two_text_schema() {
  Schema s;
  s.add_text_field("stored", Indexing::Default, true)
      .add_text_field("raw", Indexing::Raw, true)
      .add_text_field("unstored", Indexing::Default, false);
  return s.build().value();
}

std::string describe(const segment::Analysed& a) {
  std::string out;
  for (const segment::Analysed::Term& t : a.terms) {
    out += std::to_string(t.field) + ":" + std::string(a.text(t)) + " #" + std::to_string(t.hash) + " x" +
           std::to_string(t.freq) + " @";
    codec::ByteReader r(a.positions(t));
    while (!r.at_end() && !r.failed()) out += " " + std::to_string(r.varint());
    out += "\n";
  }
  for (const std::uint32_t n : a.lengths) out += std::to_string(n) + " ";
  return out;
}

// The runs of `text` as a caller would find them: maximal stretches of bytes for which `in_run`
// holds, numbered through `runs` (equal runs, one number).
std::vector<std::uint32_t> runs_of(std::string_view text, bool (*in_run)(char), std::vector<std::string_view>& runs) {
  std::vector<std::uint32_t> ids;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!in_run(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && in_run(text[i])) ++i;
    const std::string_view run = text.substr(start, i - start);
    std::uint32_t id = 0;
    while (id < runs.size() && runs[id] != run) ++id;
    if (id == runs.size()) runs.push_back(run);
    ids.push_back(id);
  }
  return ids;
}

bool alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool identifier(char c) { return alphanumeric(c) || c == '_' || c == '-'; }
bool word_or_dot(char c) { return alphanumeric(c) || c == '.'; }

TEST(AnalyserTextRuns, GivesTheAnalysisOfTheText) {
  const Schema schema = two_text_schema();
  const std::string long_run(41, 'q');
  const std::string just_fits(40, 'R');
  struct Case {
    const char* name;
    std::string stored;
    std::string unstored;
  };
  const std::vector<Case> cases = {
      {"empty values", "", ""},
      {"plain words that recur", "self value self x2 value self", "value other self"},
      {"case and separators inside runs", "Camel_Case foo-bar FOO_bar foo_BAR", "camel CASE Foo--Bar"},
      {"digits and mixed runs", "x86_64 v2Beta3 2fast 0_0", "X86_64 64"},
      {"separators only", "-- __ - _-_", "___"},
      {"long tokens keep their positions", "a " + long_run + " b " + just_fits + "_" + long_run + " a",
       long_run + "-" + long_run + " c " + just_fits},
      {"punctuation between runs", "fn f(a: &str) -> Vec<u8> { a.b.c }\n\tend", "a.b::c; d,e"},
      {"the same run in both values", "shared_Run shared_Run x", "shared_Run y shared_Run"},
  };
  segment::RunTerms run_terms;  // one for all the documents, as a thread keeps it
  for (bool (*in_run)(char) : {identifier, alphanumeric, word_or_dot}) {
    for (const Case& c : cases) {
      segment::Analyser plain(schema);
      plain.text(Field{0}, c.stored);
      plain.text(Field{1}, "raw value");
      plain.text(Field{2}, c.unstored);
      const segment::Analysed want = plain.finish();

      std::vector<std::string_view> runs;
      const std::vector<std::uint32_t> stored_ids = runs_of(c.stored, in_run, runs);
      const std::vector<std::uint32_t> unstored_ids = runs_of(c.unstored, in_run, runs);
      run_terms.reset();
      segment::Analyser by_runs(schema);
      by_runs.text_runs(Field{0}, c.stored, stored_ids, runs, run_terms);
      by_runs.text(Field{1}, "raw value");
      by_runs.text_runs(Field{2}, c.unstored, unstored_ids, runs, run_terms);
      const segment::Analysed got = by_runs.finish();

      EXPECT_EQ(describe(got), describe(want)) << c.name;
      EXPECT_EQ(std::string_view(got.bytes.data(), got.bytes.size()),
                std::string_view(want.bytes.data(), want.bytes.size()))
          << c.name;
      EXPECT_EQ(got.stored, want.stored) << c.name;
    }
  }
}

}  // namespace
}  // namespace vellix::fulltext
