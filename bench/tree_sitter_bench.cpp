// Parse speed of the tree-sitter Rust grammar on a generated source file.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <string>

#include "base/tree_sitter_languages.hpp"

static void BM_ParseRust(benchmark::State& state) {
  std::string src;
  for (int i = 0; i < 2000; ++i) {
    src += "/// Doc for f" + std::to_string(i) + "\npub fn f" + std::to_string(i) +
           "(a: &str, b: Vec<u8>) -> Result<usize, String> { let x = a.len() + b.len(); Ok(x) }\n";
  }
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, vellix::tree_sitter_languages::language("rust"));
  for (auto _ : state) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, src.data(), static_cast<uint32_t>(src.size()));
    benchmark::DoNotOptimize(tree);
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_ParseRust)->Unit(benchmark::kMillisecond);
