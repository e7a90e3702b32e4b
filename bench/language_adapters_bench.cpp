// The built-in language and document adapters: every line scanner on a 1 MB single line of
// words (each must stay linear; the C-family function pattern is the one at risk), and the
// workspace adapter run with the real adapters over a generated mixed tree of 10^4 files.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

#include "base/os/fs.hpp"
#include "vellix_core/analyze/adapters/adapters.hpp"
#include "vellix_core/analyze/adapters/clojure.hpp"
#include "vellix_core/analyze/adapters/code_adapters.hpp"
#include "vellix_core/analyze/adapters/pattern_scanners.hpp"

namespace {

using namespace vellix;
using namespace vellix::analyze::adapters;

// The string is built on the first call and kept for the rest of the run, so the scanner
// benchmarks share one input and their figures can be compared.
const std::string& long_line_of_words() {
  static const std::string line = [] {
    // Each pass adds 12 bytes after the two leading spaces, so the loop stops after 87,382 passes
    // at 1,048,586 bytes, just over 1 MiB and with no newline in it.
    std::string s = "  ";
    while (s.size() < (1u << 20)) s += "static word ";
    return s;
  }();
  return line;
}

template <typename Scan>
void run_scanner(benchmark::State& state, Scan scan) {
  // Fetched before the timed loop, so building the line on first use is not measured.
  const std::string& text = long_line_of_words();
  // DoNotOptimize keeps the scan result observable; without it the compiler could drop work whose
  // result is unused.
  for (auto _ : state) benchmark::DoNotOptimize(scan(text));
  // Counts the whole line once per iteration, which gives a bytes-per-second rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LongLine_CFamily(benchmark::State& s) {
  // The text comes from the shared line; the benchmark creates no file called a.c.
  run_scanner(s, [](auto& t) { return scan_c_family_symbols(t, "a.c"); });
}
void BM_LongLine_Java(benchmark::State& s) {
  run_scanner(s, [](auto& t) { return scan_java_symbols(t, "A.java"); });
}
void BM_LongLine_Python(benchmark::State& s) {
  run_scanner(s, [](auto& t) { return scan_python_symbols(t, "a.py"); });
}
void BM_LongLine_Script(benchmark::State& s) {
  run_scanner(s, [](auto& t) { return scan_script_symbols(t, "a.ts", ScriptMode::TypeScript); });
}
void BM_LongLine_ScriptImports(benchmark::State& s) {
  run_scanner(s, [](auto& t) { return scan_script_imports(t); });
}
void BM_LongLine_Go(benchmark::State& s) {
  run_scanner(s, [](auto& t) { return scan_go_symbols(t, "a.go"); });
}
void BM_LongLine_Zig(benchmark::State& s) {
  run_scanner(s, [](auto& t) { return scan_zig_symbols(t, "a.zig"); });
}
void BM_LongLine_Clojure(benchmark::State& s) {
  run_scanner(s, [](auto& t) { return scan_clojure(t); });
}
BENCHMARK(BM_LongLine_CFamily)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLine_Java)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLine_Python)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLine_Script)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLine_ScriptImports)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLine_Go)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLine_Zig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLine_Clojure)->Unit(benchmark::kMillisecond);

// Owns the generated directory. The single instance is a function-local static, so the tree is
// removed at normal program exit, after the benchmarks that read it.
struct MixedTree {
  std::string root;
  ~MixedTree() { (void)os::remove_tree(root); }
};

// 10^4 files: 100 directories of 100 files cycling through ten languages and a text file.
const std::string& mixed_tree() {
  // The lambda writes the files once and its returned path becomes root, so both argument runs
  // read the same tree.
  static const MixedTree tree{[] {
    std::string dir = os::make_temp_dir("vellix-language-adapters-bench-").value_or("/tmp");
    const std::pair<const char*, const char*> kinds[] = {
        {"py", "import os\nclass A:\n    def f(self):\n        return g()\n\ndef g():\n    return 1\n"},
        {"go", "package a\nimport \"fmt\"\ntype S struct{}\nfunc (s *S) Run() { fmt.Println(1) }\n"},
        {"java", "import java.util.List;\nclass Shop {\n  void open() { close(); }\n  void close() {}\n}\n"},
        {"c", "#include <stdio.h>\nstruct p { int x; };\nint main(void) { return helper(); }\n"},
        {"ts", "import x from './x';\nexport interface P { a: number }\nexport const run = () => x;\n"},
        {"js", "const fs = require('fs');\nclass V { render() { return 1; } }\nfunction go() {}\n"},
        {"zig", "const std = @import(\"std\");\npub fn main() void {}\ntest \"adds\" {}\n"},
        {"clj", "(ns app.core (:require [clojure.string :as str]))\n(defn run [x] (inc x))\n"},
        {"txt", "# Notes\nsome text\n\n## More\nmore text\n"},
        {"cpp", "#include \"a.hpp\"\nclass Box { public: int get() { return 1; } };\n"},
    };
    for (int d = 0; d < 100; ++d) {
      std::string sub = fmt::format("{}/d{:03}", dir, d);
      (void)os::create_dirs(sub);
      for (int i = 0; i < 100; ++i) {
        // The modulus must match the number of entries in kinds. With ten entries, each directory
        // gets ten files of each extension: f000.py, f010.py and so on, 1,000 per extension
        // overall.
        const auto& [ext, body] = kinds[i % 10];
        // The temporary stream is flushed and closed at the end of the statement, so no file
        // handles pile up over the loop.
        std::ofstream(fmt::format("{}/f{:03}.{}", sub, i, ext)) << body;
      }
    }
    return dir;
  }()};
  return tree.root;
}

void BM_BuiltinAdapterRun(benchmark::State& state) {
  // Called before the loop, so writing the tree is not timed.
  const std::string& root = mixed_tree();
  auto adapters = builtin_adapters();
  // The first option takes the registered argument, 1 or 8; the callback discards the text it is
  // given.
  RunOptions options{static_cast<std::size_t>(state.range(0)), [](std::string_view) {}};
  for (auto _ : state) benchmark::DoNotOptimize(run_workspace_adapters(root, {}, adapters, options));
  // 10000 is 100 directories times 100 files; change it together with the loops in mixed_tree.
  state.SetItemsProcessed(state.iterations() * 10000);
}
// UseRealTime bases the rate on wall time, so work done off the main thread still counts.
BENCHMARK(BM_BuiltinAdapterRun)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
