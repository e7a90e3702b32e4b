// Parse and syntax-layer extraction over the Rust sources of the Debian `rust-src` package
// (/usr/src/rustc-*/, about 22,000 files). Reports bytes per second, the files that do not parse,
// and the peak resident set. Skips with a message when the package is not installed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/tree_sitter_languages.hpp"
#include "bench_support.hpp"
#include "vellix_core/analyze/syntax.hpp"

namespace {

using vellix::bench::peak_rss_mb;

namespace fs = std::filesystem;
namespace syn = vellix::analyze::syntax;

struct Corpus {
  std::vector<std::string> files;
  size_t bytes = 0;
};

// Reads the sources into memory on the first call and returns the same corpus afterwards. The
// benchmarks call it before their loops, so disk reads are not part of the measured time.
const Corpus& rust_src() {
  static const Corpus corpus = [] {
    Corpus c;
    std::error_code ec;
    std::vector<fs::path> roots;
    // If /usr/src cannot be opened, the iterator starts at its end, the corpus stays empty and the
    // benchmarks are skipped.
    for (const auto& e : fs::directory_iterator("/usr/src", ec)) {
      if (e.path().filename().string().rfind("rustc-", 0) == 0) roots.push_back(e.path());
    }
    std::sort(roots.begin(), roots.end());
    std::vector<fs::path> paths;
    for (const fs::path& root : roots) {
      // An error while advancing ends the walk of this root but keeps the paths gathered so far.
      for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
        // The link test is needed because is_regular_file follows symbolic links, which would let
        // a linked file be counted a second time.
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        if (it->path().extension() == ".rs") paths.push_back(it->path());
      }
    }
    // Directory order is unspecified; sorting gives the same parse order in repeated runs.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      c.bytes += ss.str().size();
      c.files.push_back(ss.str());
    }
    return c;
  }();
  return corpus;
}

// What the item analysis asks of the layer, for every item of a file (inline modules included).
size_t extract(const syn::SourceFile& file, syn::SymbolTable& symbols) {
  const syn::Kinds& k = syn::kinds();
  // A running total of text lengths and result counts. Its value has no meaning of its own; it
  // makes the result depend on the work done.
  size_t facts = 0;
  // Pending modules with their paths. An explicit stack replaces recursion for nested inline
  // modules.
  std::vector<std::pair<std::vector<syn::Item>, std::string>> work;
  work.emplace_back(file.items(), "bench::m");
  symbols.add_items(work.back().first, "bench::m");
  while (!work.empty()) {
    // The entry is moved out before the pop, so items and module stay valid when a nested module
    // is pushed below and the vector reallocates.
    auto [items, module] = std::move(work.back());
    work.pop_back();
    // Built anew for each module, since Rust imports apply to the module that declares them.
    syn::UseMap use_map = syn::build_use_map(items, module);
    for (const syn::Item& item : items) {
      auto [doc, ids] = syn::doc_and_spec_ids(item.attrs);
      facts += doc.size() + ids.size();
      switch (item.kind) {
        case syn::ItemKind::Fn: {
          facts += syn::has_test_attribute(item.attrs);
          facts += syn::signature_text(item.node).size();
          facts += syn::references_in_generics(syn::generics_of(item.node), use_map, module).size();
          // A free function has no Self type, hence nullopt; the methods of an impl pass theirs.
          facts += syn::call_targets_in_block(item.node.field("body"), use_map, module, symbols, std::nullopt).size();
          break;
        }
        case syn::ItemKind::Impl: {
          std::string self_type = syn::type_path_text(item.node.field("type"));
          if (syn::Node body = item.node.field("body")) {
            for (const syn::Item& m : syn::items_of(body)) {
              // An impl body can also hold constants and types, which have no signature or calls
              // to collect.
              if (!m.node.is(k.function_item)) continue;
              facts += syn::signature_text(m.node).size();
              facts += syn::call_targets_in_block(m.node.field("body"), use_map, module, symbols, self_type).size();
            }
          }
          break;
        }
        case syn::ItemKind::Struct: {
          syn::ReferenceCollector c(use_map, {}, module);
          for (const syn::Element& f : syn::fields_of(item.node.field("body"))) c.visit_element(f);
          facts += c.take_sorted().size();
          for (const syn::Attribute& a : item.attrs) facts += syn::derive_list_names(a, "Archive");
          break;
        }
        case syn::ItemKind::Macro:
          if (syn::Node args = item.node.child_of_kind(k.token_tree)) {
            // The comparison binds before the addition, so a macro adds 1 if its arguments have
            // text and 0 otherwise.
            facts += syn::token_text(args).size() > 0;
          }
          break;
        case syn::ItemKind::Mod:
          // A declaration such as `mod x;` has no body and adds no work. An inline module `tests`
          // in the root is queued as bench::m::tests.
          if (syn::Node body = item.node.field("body")) {
            work.emplace_back(syn::items_of(body), module + "::" + std::string(item.node.field("name").text()));
          }
          break;
        default: break;
      }
    }
  }
  return facts;
}

// Returns true after marking the benchmark as skipped; the caller must then return without
// entering its loop.
bool skip_without_corpus(benchmark::State& state, const Corpus& c) {
  if (!c.files.empty()) return false;
  state.SkipWithError("rust-src is not installed (/usr/src/rustc-*/); apt-get install rust-src");
  return true;
}

// tree-sitter alone on the same files: the speed the layer's parse is measured against.
void BM_RustSrcTreeSitterOnly(benchmark::State& state) {
  const Corpus& c = rust_src();
  if (skip_without_corpus(state, c)) return;
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, vellix::tree_sitter_languages::language("rust"));
  for (auto _ : state) {
    for (const std::string& f : c.files) {
      // The null old tree requests a full parse rather than an incremental one, although the
      // parser is reused across files.
      TSTree* tree = ts_parser_parse_string(parser, nullptr, f.data(), static_cast<uint32_t>(f.size()));
      benchmark::DoNotOptimize(tree);
      // Freed inside the timed loop, so only one tree is alive at a time and its release is part
      // of the cost.
      ts_tree_delete(tree);
    }
  }
  ts_parser_delete(parser);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_RustSrcTreeSitterOnly)->Unit(benchmark::kSecond)->Iterations(1);

void BM_RustSrcParse(benchmark::State& state) {
  const Corpus& c = rust_src();
  if (skip_without_corpus(state, c)) return;
  size_t rejected = 0;
  for (auto _ : state) {
    // Reset per round, so the counter reports the failures of one pass and not a sum over rounds.
    rejected = 0;
    for (const std::string& f : c.files) {
      std::optional<syn::SourceFile> file = syn::parse(f);
      rejected += !file.has_value();
      benchmark::DoNotOptimize(file);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["files"] = static_cast<double>(c.files.size());
  state.counters["not_parsed"] = static_cast<double>(rejected);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_RustSrcParse)->Unit(benchmark::kSecond)->Iterations(1);

void BM_RustSrcParseAndExtract(benchmark::State& state) {
  const Corpus& c = rust_src();
  if (skip_without_corpus(state, c)) return;
  size_t facts = 0;
  for (auto _ : state) {
    // Created per round and shared by the files of that round, so it grows as the pass goes on.
    syn::SymbolTable symbols;
    for (const std::string& f : c.files) {
      std::optional<syn::SourceFile> file = syn::parse(f);
      // A file that does not parse contributes no facts, but its size is still in the byte total.
      if (file) facts += extract(*file, symbols);
    }
  }
  // Uses the total once after the loop, so the compiler cannot discard the extraction as dead
  // code.
  benchmark::DoNotOptimize(facts);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_RustSrcParseAndExtract)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
