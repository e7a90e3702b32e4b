// Parse speed of the tree-sitter Rust grammar on a generated source file.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/tree_sitter_languages.hpp"
#include "base/tree_sitter_store.hpp"

// Parses `src` with the grammar `language` once per iteration.
static void parse_each_iteration(benchmark::State& state, const char* language, const std::string& src) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, vellix::tree_sitter_languages::language(language));
  for (auto _ : state) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, src.data(), static_cast<uint32_t>(src.size()));
    benchmark::DoNotOptimize(tree);
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}

static void BM_ParseRust(benchmark::State& state) {
  std::string src;
  for (int i = 0; i < 2000; ++i) {
    src += "/// Doc for f" + std::to_string(i) + "\npub fn f" + std::to_string(i) +
           "(a: &str, b: Vec<u8>) -> Result<usize, String> { let x = a.len() + b.len(); Ok(x) }\n";
  }
  parse_each_iteration(state, "rust", src);
}
BENCHMARK(BM_ParseRust)->Unit(benchmark::kMillisecond);

// Parse speed of the tree-sitter Python grammar on the largest module of the Debian Python 3.11
// standard library that is ordinary code (`_pydecimal.py`, 229 KB): the parse is most of a Python
// workspace's analysis.
static std::string python_module() {
  std::ifstream in("/usr/lib/python3.11/_pydecimal.py", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

static void BM_ParsePythonModule(benchmark::State& state) {
  std::string src = python_module();
  if (src.empty()) {
    state.SkipWithError("/usr/lib/python3.11/_pydecimal.py is not installed");
    return;
  }
  parse_each_iteration(state, "python", src);
}
BENCHMARK(BM_ParsePythonModule)->Unit(benchmark::kMillisecond);

// The same parse as the Python adapter runs it: a parser made in the thread's tree-sitter store
// for each file, the tree let go with the store rather than freed node by node.
static void BM_ParsePythonModuleInStore(benchmark::State& state) {
  std::string src = python_module();
  if (src.empty()) {
    state.SkipWithError("/usr/lib/python3.11/_pydecimal.py is not installed");
    return;
  }
  for (auto _ : state) {
    vellix::tree_sitter_store::Scope store;
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, vellix::tree_sitter_languages::language("python"));
    TSTree* tree = ts_parser_parse_string(parser, nullptr, src.data(), static_cast<uint32_t>(src.size()));
    benchmark::DoNotOptimize(tree);
    ts_parser_delete(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_ParsePythonModuleInStore)->Unit(benchmark::kMillisecond);
