// The per-file cost of the analysis memo on a one-file edit: every unchanged file's key is made
// from its whole text, and its stored entry is checked before it is decoded.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vellix_core/analyze/file_memo.hpp"

namespace vellix {
namespace {

using analyze::file_memo::FileMemo;
using analyze::file_memo::Key;
using analyze::file_memo::KeyBuilder;

// A text of `size` bytes of source-like lines.
std::string source_text(std::size_t size) {
  std::string text;
  text.reserve(size + 64);
  for (std::size_t i = 0; text.size() < size; ++i)
    text += "    pub fn item_" + std::to_string(i) + "(&self, value: u64) -> Option<u64> { None }\n";
  text.resize(size);
  return text;
}

// The key of a file of the given size, as the Rust pass makes it (program, tag, context, path, text).
void BM_MemoKeyOfText(benchmark::State& state) {
  const std::string text = source_text(static_cast<std::size_t>(state.range(0)));
  const std::string context(32, 'c');
  for (auto _ : state) {
    Key key = KeyBuilder("program identity", "rust-parse")
                  .part(context)
                  .part("crate")
                  .part("/ws/library/std/src/env.rs")
                  .part(text)
                  .finish();
    benchmark::DoNotOptimize(key);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemoKeyOfText)->Arg(512)->Arg(4 << 10)->Arg(64 << 10);

// Finding stored entries of the given size: the lookup and the check of each entry's bytes.
void BM_MemoFindEntry(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kEntries = 256;
  FileMemo kept("program identity");
  std::vector<Key> keys;
  for (std::size_t i = 0; i < kEntries; ++i) {
    std::string result = source_text(size);
    keys.push_back(KeyBuilder("program identity", "bench").part(std::uint64_t{i}).finish());
    kept.keep(keys.back(), std::move(result));
  }
  const std::string stored = kept.render();
  const FileMemo memo("program identity", stored);
  for (auto _ : state)
    for (const Key& key : keys) benchmark::DoNotOptimize(memo.find(key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEntries * size));
}
BENCHMARK(BM_MemoFindEntry)->Arg(512)->Arg(4 << 10)->Arg(64 << 10);

}  // namespace
}  // namespace vellix
