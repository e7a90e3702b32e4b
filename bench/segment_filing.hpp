// How a writer worker files analysed documents, timed the same way by every benchmark of the
// segment builder: one builder, each segment ended at a worker's share of the search build's
// budget and encoded on the same thread; encoding time, documents, segments and segment bytes
// reported beside the total.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fulltext/schema.hpp"
#include "fulltext/segment.hpp"

namespace vellix::bench {

inline constexpr std::uint64_t kWriterWorkerBudget = 50'000'000 / 3;

inline void file_like_a_worker(benchmark::State& state, const fulltext::Schema& schema,
                               const std::vector<fulltext::segment::Analysed>& docs) {
  std::size_t segments = 0;
  std::uint64_t bytes = 0;
  double encoding = 0;
  for (auto _ : state) {
    fulltext::segment::Builder builder(schema);
    segments = 0;
    bytes = 0;
    encoding = 0;
    const auto encode = [&] {
      const auto start = std::chrono::steady_clock::now();
      bytes += builder.finish().size();
      encoding += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ++segments;
    };
    for (std::size_t i = 0; i < docs.size(); ++i) {
      builder.add(docs[i], i);
      if (builder.accounted_reaches(kWriterWorkerBudget)) encode();
    }
    encode();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["encoding_ms"] = encoding * 1e3;
  state.counters["docs"] = static_cast<double>(docs.size());
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["segment_MB"] = static_cast<double>(bytes) / 1e6;
}

}  // namespace vellix::bench
