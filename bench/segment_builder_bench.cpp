// The segment builder alone, on synthetic records shaped like the search build's: a kind, a
// unique id, a name and a path (raw and default fields), identifier terms given as tokens, and a
// body of Zipf-distributed words over a large vocabulary (most terms rare, a few in every
// record). The records are analysed once outside the timing, as the search build analyses them
// on its pool; the timing is the filing of them by one builder, ended at a writer worker's share
// of the search build's budget as a worker ends its segments, and the encoding of each segment.
//
// Reported: filing and encoding time per iteration (encoding_ms of it), documents, segments,
// segment bytes. Compare two builds of the engine by running both in the same minute.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fulltext/schema.hpp"
#include "fulltext/segment.hpp"
#include "segment_filing.hpp"

namespace {

namespace ft = vellix::fulltext;

ft::Schema record_schema() {
  ft::Schema s;
  s.add_text_field("kind", ft::Indexing::Raw, true)
      .add_text_field("id", ft::Indexing::Raw, true)
      .add_text_field("name", ft::Indexing::Default, true)
      .add_text_field("identifier_terms", ft::Indexing::Default, false)
      .add_text_field("body", ft::Indexing::Default, true)
      .add_text_field("file_path", ft::Indexing::Raw, true)
      .add_u64_field("line", true);
  return s.build().value();
}

// The word of rank k: short for the frequent ranks, longer for the rare ones, as in code.
std::string word(std::size_t k) {
  static constexpr char kLetters[] = "etaoinshrdlucmfwypvbgkqjxz";
  std::string w;
  std::size_t v = k + 1;
  while (v > 0) {
    w.push_back(kLetters[v % 26]);
    v /= 26;
  }
  if (k % 7 == 0) w += "_" + std::to_string(k % 1000);
  return w;
}

const std::vector<ft::segment::Analysed>& records(const ft::Schema& schema) {
  static const std::vector<ft::segment::Analysed> analysed = [&] {
    std::mt19937_64 rng(7);
    std::vector<double> cdf(400'000);
    double sum = 0;
    for (std::size_t i = 0; i < cdf.size(); ++i) cdf[i] = (sum += 1.0 / static_cast<double>(i + 1));
    std::uniform_real_distribution<double> u(0, sum);
    const auto draw = [&] {
      return word(static_cast<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin()));
    };
    std::vector<ft::segment::Analysed> out;
    constexpr std::size_t kRecords = 60'000;
    for (std::size_t d = 0; d < kRecords; ++d) {
      const std::string path = "src/m" + std::to_string(d % 1'511) + "/f" + std::to_string(d % 9'973) + ".rs";
      const std::string name = draw() + "_" + draw();
      const std::string id = path + "::" + name + "#" + std::to_string(d);
      std::vector<std::string> idents;
      for (int i = 0; i < 4 + static_cast<int>(rng() % 12); ++i) idents.push_back(draw());
      std::string body;
      const int words = 20 + static_cast<int>(rng() % 300);
      for (int w = 0; w < words; ++w) (body += draw()) += (w % 9 == 8 ? "\n" : " ");
      std::vector<ft::segment::Analyser::TermAt> tokens;
      for (std::size_t i = 0; i < idents.size(); ++i) tokens.push_back({idents[i], static_cast<std::uint32_t>(i)});
      ft::segment::Analyser a(schema);
      a.text(ft::Field{0}, d % 5 == 0 ? "Function" : "FileChunk");
      a.text(ft::Field{1}, id);
      a.text(ft::Field{2}, name);
      a.tokens(ft::Field{3}, tokens);
      a.text(ft::Field{4}, body);
      a.text(ft::Field{5}, path);
      a.u64(ft::Field{6}, d);
      out.push_back(a.finish());
    }
    return out;
  }();
  return analysed;
}

void BM_SegmentBuilderFileRecords(benchmark::State& state) {
  const ft::Schema schema = record_schema();
  vellix::bench::file_like_a_worker(state, schema, records(schema));
}

}  // namespace

BENCHMARK(BM_SegmentBuilderFileRecords)->Unit(benchmark::kMillisecond)->UseRealTime();
