// Throughput of the JSON writers and reader and of the CBOR codec on a ~100 MB value tree of
// 10^6 small objects. Each case reports MB/s of the encoded form it writes or reads; the read
// cases build the whole tree (freeing it is left out of the timing).
#include <benchmark/benchmark.h>

#include <string>

#include "vellix_core/cbor.hpp"
#include "vellix_core/json/read.hpp"
#include "vellix_core/json/write.hpp"

namespace {

using vellix::json::Array;
using vellix::json::Object;
using vellix::json::Value;

constexpr size_t kObjects = 1'000'000;

const Value& tree() {
  static const Value v = [] {
    Array items;
    items.reserve(kObjects);
    for (size_t i = 0; i < kObjects; ++i) {
      Object o;
      o.set("id", Value("crate::module_" + std::to_string(i % 977) + "::item_" + std::to_string(i)));
      o.set("kind", Value(i % 3 ? "Function" : "Struct"));
      o.set("file_path", Value("src/m" + std::to_string(i % 131) + "/f" + std::to_string(i % 71) + ".rs"));
      o.set("line", Value(static_cast<unsigned long long>(i % 5000 + 1)));
      o.set("score", Value(static_cast<double>(i % 1000) / 7.0));
      o.set("public", Value(i % 2 == 0));
      o.set("tags", Value(Array{Value("a"), Value(-static_cast<long long>(i % 100))}));
      items.push_back(Value(std::move(o)));
    }
    return Value(std::move(items));
  }();
  return v;
}

const std::string& compact_text() {
  static const std::string s = vellix::json::to_compact(tree());
  return s;
}
const std::string& pretty_text() {
  static const std::string s = vellix::json::to_pretty(tree());
  return s;
}
const std::string& cbor_bytes() {
  static const std::string s = vellix::cbor::encode(tree());
  return s;
}

void report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_JsonWritePretty(benchmark::State& state) {
  const Value& v = tree();
  size_t n = 0;
  for (auto _ : state) {
    std::string s = vellix::json::to_pretty(v);
    n = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  report(state, n);
}

void BM_JsonWriteCompact(benchmark::State& state) {
  const Value& v = tree();
  size_t n = 0;
  for (auto _ : state) {
    std::string s = vellix::json::to_compact(v);
    n = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  report(state, n);
}

void BM_JsonReadPretty(benchmark::State& state) {
  const std::string& s = pretty_text();
  for (auto _ : state) {
    auto v = vellix::json::parse(s);
    if (!v.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(&v);
    // freeing the tree is not part of reading it
    state.PauseTiming();
    { auto drop = std::move(v); }
    state.ResumeTiming();
  }
  report(state, s.size());
}

void BM_JsonReadCompact(benchmark::State& state) {
  const std::string& s = compact_text();
  for (auto _ : state) {
    auto v = vellix::json::parse(s);
    if (!v.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(&v);
    // freeing the tree is not part of reading it
    state.PauseTiming();
    { auto drop = std::move(v); }
    state.ResumeTiming();
  }
  report(state, s.size());
}

void BM_JsonSkipCompact(benchmark::State& state) {
  const std::string& s = compact_text();
  for (auto _ : state) {
    vellix::json::Reader r(s);
    if (!r.skip_value().ok()) state.SkipWithError("skip failed");
  }
  report(state, s.size());
}

void BM_CborEncode(benchmark::State& state) {
  const Value& v = tree();
  size_t n = 0;
  for (auto _ : state) {
    std::string s = vellix::cbor::encode(v);
    n = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  report(state, n);
}

void BM_CborDecode(benchmark::State& state) {
  const std::string& s = cbor_bytes();
  for (auto _ : state) {
    auto v = vellix::cbor::decode(s);
    if (!v.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(&v);
    // freeing the tree is not part of reading it
    state.PauseTiming();
    { auto drop = std::move(v); }
    state.ResumeTiming();
  }
  report(state, s.size());
}

void BM_CborSkip(benchmark::State& state) {
  const std::string& s = cbor_bytes();
  for (auto _ : state) {
    vellix::cbor::Decoder d(s);
    if (!d.skip().ok()) state.SkipWithError("skip failed");
  }
  report(state, s.size());
}

}  // namespace

BENCHMARK(BM_JsonWritePretty)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JsonWriteCompact)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JsonReadPretty)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JsonReadCompact)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JsonSkipCompact)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CborEncode)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CborDecode)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CborSkip)->Unit(benchmark::kMillisecond)->Iterations(2);
