// The whole analysis pipeline over the Rust sources of the Debian `rust-src` package
// (/usr/src/rustc-*/, a Cargo workspace of about 22,000 `.rs` files): wall time and peak resident
// set after each step, the crates found against the workspace members, the files attributed to a
// crate and the share of them that does not parse. Skips with a message when the package is absent.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/analyze/syntax.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vellix;

std::string rust_src_root() {
  std::error_code ec;
  std::vector<std::string> roots;
  for (const auto& e : fs::directory_iterator("/usr/src", ec))
    if (e.path().filename().string().rfind("rustc-", 0) == 0 && fs::exists(e.path() / "Cargo.toml", ec))
      roots.push_back(fs::canonical(e.path(), ec).string());
  std::sort(roots.begin(), roots.end());
  return roots.empty() ? std::string() : roots.back();
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void count_not_parsing(benchmark::State& state, const std::vector<analyze::RustSourceFile>& files) {
  // VELLIX_LIST_NOT_PARSING=1 names the files on standard error.
  const char* list = std::getenv("VELLIX_LIST_NOT_PARSING");
  size_t failed = 0;
  for (const auto& f : files) {
    auto bytes = os::read_file(f.path, analyze::syntax::kMaxRustFileBytes);
    if (!bytes || !text::is_valid_utf8(*bytes) || !analyze::syntax::parse(*bytes)) {
      ++failed;
      if (list && std::string_view(list) == "1") std::fprintf(stderr, "does not parse: %s\n", f.relative_path.c_str());
    }
  }
  state.counters["not_parsing"] = static_cast<double>(failed);
  state.counters["not_parsing_pct"] = files.empty() ? 0.0 : 100.0 * static_cast<double>(failed) / files.size();
}

void BM_AnalyzeRustSrc(benchmark::State& state) {
  const std::string root = rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to analyse");
    return;
  }
  for (auto _ : state) {
    using clock = std::chrono::steady_clock;
    auto seconds = [](clock::time_point a, clock::time_point b) {
      return std::chrono::duration<double>(b - a).count();
    };
    auto t0 = clock::now();
    analyze::WorkspaceAnalysis out;
    auto ignore = analyze::cargo::load_ignore_quietly(root);
    analyze::cargo::CargoAnalysis cargo = analyze::cargo::analyze_cargo_workspace(root, ignore);
    auto crates = analyze::cargo::discover_workspace_crates(root, ignore);
    auto t1 = clock::now();
    state.counters["cargo_s"] = seconds(t0, t1);
    state.counters["cargo_rss_mb"] = peak_rss_mb();

    auto files = analyze::collect_rust_source_files(root, crates, ignore);
    auto t2 = clock::now();
    state.counters["walk_s"] = seconds(t1, t2);
    state.counters["files"] = static_cast<double>(files.size());

    out.entities = std::move(cargo.entities);
    out.relations = std::move(cargo.relations);
    analyze::analyze_rust_sources(root, crates, files, out);
    auto t3 = clock::now();
    state.counters["rust_passes_s"] = seconds(t2, t3);
    state.counters["rust_rss_mb"] = peak_rss_mb();

    int rounds = analyze::expand_glob_reexports(out);
    auto t4 = clock::now();
    state.counters["glob_s"] = seconds(t3, t4);
    state.counters["glob_rounds"] = rounds;
    state.counters["total_s"] = seconds(t0, t4);
    state.counters["entities"] = static_cast<double>(out.entities.size());
    state.counters["relations"] = static_cast<double>(out.relations.size());
    state.counters["peak_rss_mb"] = peak_rss_mb();

    // Every member with a package must have become a Crate entity.
    std::set<std::string> crate_ids;
    for (const auto& e : out.entities)
      if (e.kind == graph::model::EntityKind::Crate) crate_ids.insert(e.id);
    size_t missing = 0;
    for (const auto& c : crates) missing += crate_ids.count("crate::" + c.name) ? 0 : 1;
    state.counters["crates"] = static_cast<double>(crate_ids.size());
    state.counters["members_without_crate"] = static_cast<double>(missing);

    // The does-not-parse share among the attributed files (a separate parse, not timed above).
    count_not_parsing(state, files);
  }
}
BENCHMARK(BM_AnalyzeRustSrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The workspace's members cover only part of the tree (the compiler crates are path dependencies,
// not members), so this variant makes every package manifest of the tree a crate and runs the two
// Rust passes over all ~22,000 files: the scale the pipeline must handle.
void BM_RustPassesAllPackages(benchmark::State& state) {
  const std::string root = rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to analyse");
    return;
  }
  auto ignore = analyze::cargo::load_ignore_quietly(root);
  std::vector<analyze::cargo::WorkspaceCrate> crates;
  os::WalkOptions options;
  options.visit = [&](const os::WalkEntry& e) {
    if (e.kind == os::FileKind::File && e.name == "Cargo.toml")
      if (auto package = analyze::cargo::read_package_manifest(e.path))
        crates.push_back({package->name, e.path.substr(0, e.path.size() - std::string_view("/Cargo.toml").size())});
    return os::WalkAction::Continue;
  };
  (void)os::walk(root, options);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto files = analyze::collect_rust_source_files(root, crates, ignore);
    analyze::WorkspaceAnalysis out;
    analyze::analyze_rust_sources(root, crates, files, out);
    analyze::expand_glob_reexports(out);
    state.counters["total_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["packages"] = static_cast<double>(crates.size());
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["entities"] = static_cast<double>(out.entities.size());
    state.counters["relations"] = static_cast<double>(out.relations.size());
    state.counters["peak_rss_mb"] = peak_rss_mb();
    count_not_parsing(state, files);
  }
}
BENCHMARK(BM_RustPassesAllPackages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
