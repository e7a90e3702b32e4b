// Throughput of the JSON writers and reader and of the CBOR codec on a ~100 MB value tree of
// 10^6 small objects. Each case reports MB/s of the encoded form it writes or reads; the read
// cases build the whole tree (freeing it is left out of the timing) or, for skip, only validate.
#include <benchmark/benchmark.h>

#include <string>

#include "base/cbor.hpp"
#include "base/json/document.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"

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

template <typename Write>
void bench_write(benchmark::State& state, Write write) {
  const Value& v = tree();
  size_t n = 0;
  for (auto _ : state) {
    std::string s = write(v);
    n = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  report(state, n);
}

template <typename Read>
void bench_read(benchmark::State& state, const std::string& input, Read read) {
  for (auto _ : state) {
    auto v = read(input);
    if (!v.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(&v);
    // freeing a tree is not part of reading it
    state.PauseTiming();
    { auto drop = std::move(v); }
    state.ResumeTiming();
  }
  report(state, input.size());
}

void BM_JsonWritePretty(benchmark::State& state) {
  bench_write(state, [](const Value& v) { return vellix::json::to_pretty(v); });
}
void BM_JsonWriteCompact(benchmark::State& state) {
  bench_write(state, [](const Value& v) { return vellix::json::to_compact(v); });
}
void BM_CborEncode(benchmark::State& state) {
  bench_write(state, [](const Value& v) { return vellix::cbor::encode(v); });
}
void BM_JsonReadPretty(benchmark::State& state) {
  bench_read(state, pretty_text(), [](const std::string& s) { return vellix::json::parse(s); });
}
void BM_JsonReadCompact(benchmark::State& state) {
  bench_read(state, compact_text(), [](const std::string& s) { return vellix::json::parse(s); });
}
void BM_CborDecode(benchmark::State& state) {
  bench_read(state, cbor_bytes(), [](const std::string& s) { return vellix::cbor::decode(s); });
}
// The read-only document over the same bytes: it takes the payload over (the copy it is given is
// made outside the timing) and adds only its index, so peak memory is payload + index.
void BM_CborDecodeDocument(benchmark::State& state) {
  const std::string& bytes = cbor_bytes();
  size_t index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string input = bytes;
    state.ResumeTiming();
    auto doc = vellix::json::Document::from_cbor(std::move(input));
    if (!doc.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(&doc);
    state.PauseTiming();
    if (doc.ok()) index = doc->index_bytes();
    { auto drop = std::move(doc); }
    state.ResumeTiming();
  }
  report(state, bytes.size());
  const double mb = 1024.0 * 1024.0;
  state.counters["payload_mb"] = static_cast<double>(bytes.size()) / mb;
  state.counters["tree_mb"] = static_cast<double>(index) / mb;
  state.counters["peak_ratio"] = static_cast<double>(bytes.size() + index) / static_cast<double>(bytes.size());
}
// Validation only, as record readers that stream see it.
void BM_JsonSkipCompact(benchmark::State& state) {
  bench_read(state, compact_text(), [](const std::string& s) {
    vellix::json::Reader r(s);
    return r.skip_value();
  });
}
void BM_CborSkip(benchmark::State& state) {
  bench_read(state, cbor_bytes(), [](const std::string& s) {
    vellix::cbor::Decoder d(s);
    return d.skip();
  });
}

}  // namespace

BENCHMARK(BM_JsonWritePretty)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JsonWriteCompact)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JsonReadPretty)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JsonReadCompact)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JsonSkipCompact)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CborEncode)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CborDecode)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CborDecodeDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CborSkip)->Unit(benchmark::kMillisecond)->Iterations(2);
