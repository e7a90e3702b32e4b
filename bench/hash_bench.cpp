// Throughput of the content hashes and of the regex engine on inputs that are slow for
// backtracking engines.
#include <benchmark/benchmark.h>

#include <string>

#include "base/hash.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

namespace {

// Builds each input once outside the timed loop, then times one library call per iteration; all
// but the pattern-compile case also report bytes processed, so that runs of different sizes
// compare as throughput. The hash cases share this generator, whose text is the same on every run:
// 31 mod 26 is 5, so the letters go a, f, k, p and repeat after 26 bytes.
std::string payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 31) % 26);
  return s;
}

void BM_Sha256(benchmark::State& state) {
  std::string data = payload(std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vellix::hash::sha256(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(1 << 20);

void BM_Fnv1a64(benchmark::State& state) {
  std::string data = payload(std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vellix::hash::fnv1a64(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Fnv1a64)->Arg(64)->Arg(1 << 20);

void BM_SipHash13(benchmark::State& state) {
  std::string data = payload(std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vellix::hash::siphash13(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SipHash13)->Arg(64)->Arg(1 << 20);

void BM_RegexAdversarialLine(benchmark::State& state) {
  // The pattern can't match, since an x would have to follow the end of the text. The engine must
  // therefore reject the whole line, where backtracking would try exponentially many ways to split
  // the run of a's.
  static const auto re = vellix::regex::Regex::must_compile("(a+)+$x");
  std::string line(std::size_t(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(re.is_match(line));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// The second size is 16 times the first, so bytes per second stay roughly level only if matching
// time is linear.
BENCHMARK(BM_RegexAdversarialLine)->Arg(1 << 16)->Arg(1 << 20);

void BM_RegexUnicodeClassesFindAll(benchmark::State& state) {
  static const auto re = vellix::regex::Regex::must_compile("\\w+\\s*\\d*");
  std::string text;
  while (text.size() < (1u << 20)) text += "na\xC3\xAFve \xD9\xA3\xD9\xA4 word_42\xC2\xA0";
  for (auto _ : state) benchmark::DoNotOptimize(re.find_all(text).size());
  // Uses the real size, because the loop adds whole 21-byte units and ends slightly past 1 MiB.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RegexUnicodeClassesFindAll);

void BM_RegexCompileWithUnicodeClasses(benchmark::State& state) {
  // Compilation itself is timed here, so the pattern is not kept in a static as in the matching
  // cases.
  for (auto _ : state)
    benchmark::DoNotOptimize(vellix::regex::Regex::compile("(?x) [\\w.-]+ \\s* = \\s* [^\\W\\d]+ \\S*"));
}
BENCHMARK(BM_RegexCompileWithUnicodeClasses);

void BM_LossyDecode(benchmark::State& state) {
  std::string data = payload(1 << 20);
  // 0xFF never occurs in valid UTF-8, so each run of valid ASCII is at most 96 bytes long.
  for (std::size_t i = 0; i < data.size(); i += 97) data[i] = char(0xFF);
  for (auto _ : state) benchmark::DoNotOptimize(vellix::text::from_utf8_lossy(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_LossyDecode);

}  // namespace
