// The two workspace scans of the registries: `// ADR-NNNN:` citations and
// `debug_assert_invariant!` call sites, over a workspace whose crates/ holds the compiler/ and
// library/ trees of rust-src and whose tools/ holds its src/ (about 22,000 .rs files, hard-linked
// into a temporary workspace), as it is and with 100,000 citations and call sites added. Each
// scan should stay within 1.5 s on one core with a warm page cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "vellix_core/registries/adr.hpp"
#include "vellix_core/registries/invariants.hpp"

namespace {

namespace fs = std::filesystem;
namespace os = vellix::os;

using vellix::bench::rust_src_root;

// Built once per process; the tree is left for the operating system's temporary cleanup only
// when the process dies early.
class ScanWorkspace {
 public:
  explicit ScanWorkspace(bool injected) {
    const std::string src = rust_src_root();
    if (src.empty()) return;
    root_ = os::make_temp_dir("registry-scans-bench-").value();
    const auto how = fs::copy_options::recursive | fs::copy_options::create_hard_links;
    std::error_code ec;
    fs::create_directories(fs::path(root_) / "crates", ec);
    fs::copy(fs::path(src) / "compiler", fs::path(root_) / "crates" / "compiler", how, ec);
    fs::copy(fs::path(src) / "library", fs::path(root_) / "crates" / "library", how, ec);
    fs::copy(fs::path(src) / "src", fs::path(root_) / "tools", how, ec);
    if (injected) {
      // 100 files of 1,000 lines, each line with one citation and one call site.
      for (int f = 0; f < 100; ++f) {
        std::string text;
        for (int l = 0; l < 1000; ++l)
          text += "    debug_assert_invariant!(\"VX-INV-" + std::to_string(l) + "\", x); // ADR-" +
                  std::to_string(1000 + l % 9000) + ": why\n";
        (void)os::write_atomic(root_ + "/crates/injected/f" + std::to_string(f) + ".rs", text,
                               {.create_parents = true});
      }
    }
  }
  ~ScanWorkspace() {
    if (!root_.empty()) (void)os::remove_tree(root_);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

const ScanWorkspace& workspace(bool injected) {
  static const ScanWorkspace plain(false), with_citations(true);
  return injected ? with_citations : plain;
}

template <class Scan>
void run_scan(benchmark::State& state, Scan scan) {
  const std::string& root = workspace(state.range(0) != 0).root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to scan");
    return;
  }
  size_t found = 0;
  for (auto _ : state) found = scan(root).size();
  state.counters["found"] = static_cast<double>(found);
}

void BM_ScanAdrCitations(benchmark::State& state) { run_scan(state, vellix::adr::scan_adr_citations); }
BENCHMARK(BM_ScanAdrCitations)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScanInvariantCallSites(benchmark::State& state) { run_scan(state, vellix::invariants::scan_call_sites); }
BENCHMARK(BM_ScanInvariantCallSites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
