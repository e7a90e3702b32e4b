// What one parallel_for call costs beside its inputs' own work: a rebuild makes some hundreds of
// such calls, many of them over a few blocks of cheap work, so the start of the call's workers
// can weigh as much as what they do. Compare the per-call time at several worker counts (and with
// calls made from inside a body) before and after a change to how the workers are had.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>

#include "base/os/work_pool.hpp"

namespace {

// One call of 16 trivial inputs on range(0) workers.
void BM_ParallelForCallOverhead(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  std::atomic<std::size_t> sum{0};
  for (auto _ : state) {
    vellix::os::parallel_for(16, threads, [&](std::size_t i) { sum.fetch_add(i, std::memory_order_relaxed); });
  }
  benchmark::DoNotOptimize(sum.load());
}
BENCHMARK(BM_ParallelForCallOverhead)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// One call of range(0) inputs, each making a call of 4 trivial inputs of its own.
void BM_ParallelForNestedCallOverhead(benchmark::State& state) {
  const auto outer = static_cast<std::size_t>(state.range(0));
  std::atomic<std::size_t> sum{0};
  for (auto _ : state) {
    vellix::os::parallel_for(outer, 0, [&](std::size_t) {
      vellix::os::parallel_for(4, 4, [&](std::size_t j) { sum.fetch_add(j, std::memory_order_relaxed); });
    });
  }
  benchmark::DoNotOptimize(sum.load());
}
BENCHMARK(BM_ParallelForNestedCallOverhead)->Arg(4)->Arg(8)->UseRealTime();

}  // namespace
