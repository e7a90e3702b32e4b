// The whole analysis pipeline over the Rust sources of the Debian `rust-src` package
// (/usr/src/rustc-*/, a Cargo workspace of about 22,000 `.rs` files): wall time and peak resident
// set after each step, the crates found against the workspace members, the files attributed to a
// crate and the share of them that does not parse. Skips with a message when the package is absent.
//
// Beside each run, `ctags -R` (Debian `universal-ctags`) indexes the same files, and the counters
// give the ratio of our wall time to its: targets on 8 cores are the Rust passes at most 1.5x ctags
// over the same files, the whole `analyze_workspace` at most 1x `ctags -R` over the whole tree, and a
// peak resident set under 512 MB (1 GB with the path dependencies, which make about 98 packages and
// 5,000 attributed files of the 26 members and 3,100 files). `BM_AnalyzeRustSrc` counts the
// packages by where discovery found them. The parser counters (files partly analysed, items left out, files
// without their `Module` entity, the statement fragments for `include!` among them) and the
// re-exports whose target is no entity come with them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <unordered_set>

#include "base/os/fs.hpp"
#include "base/os/process.hpp"
#include "base/text.hpp"
#include "bench_support.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/analyze/syntax.hpp"

namespace {

using vellix::bench::peak_rss_mb;
using vellix::bench::rust_src_root;

namespace fs = std::filesystem;
using namespace vellix;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall seconds of `ctags` over `files` (or, with none, `-R` over `root`), tags thrown away; 0 when
// ctags is not installed or fails.
double ctags_seconds(const std::string& root, const std::vector<analyze::RustSourceFile>* files) {
  auto ctags = os::find_program("ctags");
  if (!ctags) return 0;
  std::vector<std::string> argv{*ctags, "-f", "/dev/null"};
  std::string list_path;
  if (files) {
    list_path = (fs::temp_directory_path() / ("vellix-ctags-" + std::to_string(::getpid()) + ".list")).string();
    std::string list;
    for (const auto& f : *files) list += f.path + "\n";
    if (!os::write_atomic(list_path, list)) return 0;
    argv.insert(argv.end(), {"-L", list_path});
  } else {
    argv.insert(argv.end(), {"-R", root});
  }
  auto t0 = std::chrono::steady_clock::now();
  auto run = os::run_process(argv);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!list_path.empty()) (void)os::remove_file(list_path);
  return run && run->success() ? s : 0;
}

void ctags_ratio(benchmark::State& state, const std::string& name, double ours, double ctags) {
  state.counters[name + "_ctags_s"] = ctags;
  state.counters[name + "_vs_ctags"] = ctags > 0 ? ours / ctags : 0;
}

// What the parser left out, and the re-exports whose `Uses` target is no entity of the run.
void parser_counters(benchmark::State& state, const analyze::WorkspaceAnalysis& out, size_t files) {
  const auto& p = out.rust_parse;
  state.counters["files_partly_analysed"] = static_cast<double>(p.files_partly_analysed);
  state.counters["items_left_out"] = static_cast<double>(p.items_left_out);
  state.counters["files_without_module"] = static_cast<double>(p.files_not_parsed);
  state.counters["module_pct"] =
      files == 0 ? 0.0 : 100.0 * static_cast<double>(files - p.files_not_parsed) / static_cast<double>(files);
  // Files that `include!` splices into a function body are statements, not modules: the share of
  // the rest that gave their module.
  size_t fragments = 0;
  for (const auto& [path, reason] : p.not_parsed) fragments += reason == analyze::syntax::kStatementFragmentReason;
  state.counters["statement_fragments"] = static_cast<double>(fragments);
  state.counters["module_pct_of_modules"] =
      files <= fragments
          ? 0.0
          : 100.0 * static_cast<double>(files - p.files_not_parsed) / static_cast<double>(files - fragments);
  std::unordered_set<std::string_view> ids, reexports;
  for (const auto& e : out.entities) {
    ids.insert(e.id);
    if (e.kind == graph::model::EntityKind::ReExport) reexports.insert(e.id);
  }
  size_t dangling = 0;
  for (const auto& r : out.relations)
    if (r.kind == graph::model::RelationKind::Uses && reexports.count(r.from) && !ids.count(r.to)) ++dangling;
  state.counters["reexports_dangling_uses"] = static_cast<double>(dangling);
  // VELLIX_LIST_NOT_PARSING=1 names the files without their module, with the reason, on standard error.
  if (const char* list = std::getenv("VELLIX_LIST_NOT_PARSING"); list && std::string_view(list) == "1")
    for (const auto& [path, reason] : p.not_parsed)
      std::fprintf(stderr, "no module: %s: %s\n", path.c_str(), reason.c_str());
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
    const double cpu_start = cpu_seconds();
    analyze::WorkspaceAnalysis out;
    auto ignore = analyze::cargo::load_ignore_quietly(root);
    analyze::cargo::CargoAnalysis cargo = analyze::cargo::analyze_cargo_workspace(root, ignore);
    analyze::cargo::PackageDiscovery packages = analyze::cargo::discover_packages(root, ignore);
    const auto& crates = packages.crates;
    auto t1 = clock::now();
    state.counters["cargo_s"] = seconds(t0, t1);
    state.counters["cargo_rss_mb"] = peak_rss_mb();
    // Where the packages come from: members, the crates/tools/apps scan, path dependencies.
    state.counters["packages"] = static_cast<double>(packages.counts.total());
    state.counters["packages_members"] = static_cast<double>(packages.counts.members);
    state.counters["packages_conventional"] = static_cast<double>(packages.counts.conventional);
    state.counters["packages_path_deps"] = static_cast<double>(packages.counts.path_dependencies);
    state.counters["packages_left_out"] = static_cast<double>(packages.counts.left_out);

    auto files = analyze::collect_rust_source_files(root, crates, ignore);
    auto t2 = clock::now();
    state.counters["walk_s"] = seconds(t1, t2);
    state.counters["files"] = static_cast<double>(files.size());

    out.entities = std::move(cargo.entities);
    out.relations = std::move(cargo.relations);
    double cpu0 = cpu_seconds();
    analyze::analyze_rust_sources(root, crates, files, out);
    auto t3 = clock::now();
    state.counters["rust_passes_s"] = seconds(t2, t3);
    state.counters["rust_passes_cpu_s"] = cpu_seconds() - cpu0;
    state.counters["rust_rss_mb"] = peak_rss_mb();
    ctags_ratio(state, "rust_passes", seconds(t2, t3), ctags_seconds(root, &files));

    auto t3b = clock::now();  // ctags ran in between
    int rounds = analyze::expand_glob_reexports(out);
    auto t4 = clock::now();
    state.counters["glob_s"] = seconds(t3b, t4);
    state.counters["glob_rounds"] = rounds;
    const double total = seconds(t0, t3) + seconds(t3b, t4);
    state.counters["total_s"] = total;
    state.counters["total_cpu_s"] = cpu_seconds() - cpu_start;  // ctags is a child: not counted
    state.counters["entities"] = static_cast<double>(out.entities.size());
    state.counters["relations"] = static_cast<double>(out.relations.size());
    state.counters["peak_rss_mb"] = peak_rss_mb();
    // The whole tree through `ctags -R` in the same run, against the steps above.
    ctags_ratio(state, "total", total, ctags_seconds(root, nullptr));

    // Every member with a package must have become a Crate entity.
    std::set<std::string> crate_ids;
    for (const auto& e : out.entities)
      if (e.kind == graph::model::EntityKind::Crate) crate_ids.insert(e.id);
    size_t missing = 0;
    for (const auto& c : crates) missing += crate_ids.count("crate::" + c.name) ? 0 : 1;
    state.counters["crates"] = static_cast<double>(crate_ids.size());
    state.counters["members_without_crate"] = static_cast<double>(missing);
    parser_counters(state, out, files.size());

    // The does-not-parse share among the attributed files (a separate parse, not timed above).
    count_not_parsing(state, files);
  }
}
BENCHMARK(BM_AnalyzeRustSrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Discovery covers the members and their path dependencies, not every package of the tree (the
// test suites, the excluded and the vendored ones), so this variant makes every package manifest of
// the tree a crate and runs the two Rust passes over all ~22,000 files: the scale the pipeline must
// handle.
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
    auto t1 = std::chrono::steady_clock::now();
    double cpu0 = cpu_seconds();
    analyze::analyze_rust_sources(root, crates, files, out);
    double passes = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    state.counters["rust_passes_s"] = passes;
    state.counters["rust_passes_cpu_s"] = cpu_seconds() - cpu0;
    ctags_ratio(state, "rust_passes", passes, ctags_seconds(root, &files));
    parser_counters(state, out, files.size());
    // `library/core/src/lib.rs` uses nightly syntax the grammar refuses; it must still be the
    // crate's root module, with the modules of the crate's other files beside it.
    size_t core_root = 0, core_modules = 0;
    for (const auto& e : out.entities) {
      if (e.kind != graph::model::EntityKind::Module || !e.file_path.starts_with("library/core/src/")) continue;
      ++core_modules;
      core_root += e.id == "core" && e.file_path == "library/core/src/lib.rs";
    }
    state.counters["core_lib_rs_module"] = static_cast<double>(core_root);
    state.counters["core_modules"] = static_cast<double>(core_modules);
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

// The Rust passes over the rust-src members on one worker and on eight: the two outputs must be
// equal entity for entity and relation for relation ("identical" is 1), with the times of both.
void BM_RustPassesOneAndEightThreads(benchmark::State& state) {
  const std::string root = rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to analyse");
    return;
  }
  auto ignore = analyze::cargo::load_ignore_quietly(root);
  auto crates = analyze::cargo::discover_workspace_crates(root, ignore);
  auto files = analyze::collect_rust_source_files(root, crates, ignore);
  for (auto _ : state) {
    auto run = [&](std::size_t threads, const char* name) {
      analyze::WorkspaceAnalysis out;
      auto t0 = std::chrono::steady_clock::now();
      analyze::analyze_rust_sources(root, crates, files, out, threads);
      analyze::expand_glob_reexports(out);
      state.counters[std::string(name) + "_s"] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      return out;
    };
    analyze::WorkspaceAnalysis one = run(1, "one_thread");
    analyze::WorkspaceAnalysis eight = run(8, "eight_threads");
    const bool same = one.entities == eight.entities && one.relations == eight.relations &&
                      one.rust_parse.files_partly_analysed == eight.rust_parse.files_partly_analysed &&
                      one.rust_parse.items_left_out == eight.rust_parse.items_left_out &&
                      one.rust_parse.files_not_parsed == eight.rust_parse.files_not_parsed;
    state.counters["identical"] = same ? 1 : 0;
    state.counters["entities"] = static_cast<double>(one.entities.size());
    state.counters["relations"] = static_cast<double>(one.relations.size());
    if (!same) state.SkipWithError("the outputs at 1 and 8 threads differ");
  }
}
BENCHMARK(BM_RustPassesOneAndEightThreads)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The callback that files the wall time of each analysis step, since the step before it (or since
// the callback was made), as the counter "step_<name>_s".
std::function<void(std::string_view)> step_counters(benchmark::State& state) {
  return [&state, last = std::chrono::steady_clock::now()](std::string_view step) mutable {
    const auto now = std::chrono::steady_clock::now();
    state.counters["step_" + std::string(step) + "_s"] = std::chrono::duration<double>(now - last).count();
    last = now;
  };
}

// The whole pipeline as a rebuild runs it over the tree, against `ctags -R` over the same tree.
void BM_AnalyzeWorkspaceRustSrc(benchmark::State& state) {
  const std::string root = rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to analyse");
    return;
  }
  for (auto _ : state) {
    double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    analyze::WorkspaceAnalysis out = analyze::analyze_workspace(root, step_counters(state));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["total_s"] = wall;
    state.counters["cpu_s"] = cpu_seconds() - cpu0;
    state.counters["entities"] = static_cast<double>(out.entities.size());
    state.counters["relations"] = static_cast<double>(out.relations.size());
    state.counters["peak_rss_mb"] = peak_rss_mb();
    ctags_ratio(state, "analyze_workspace", wall, ctags_seconds(root, nullptr));
    state.counters["files_partly_analysed"] = static_cast<double>(out.rust_parse.files_partly_analysed);
    state.counters["items_left_out"] = static_cast<double>(out.rust_parse.items_left_out);
  }
}
BENCHMARK(BM_AnalyzeWorkspaceRustSrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The pipeline after a comment is appended to `edited` (relative to `root`, a scratch copy),
// taking the per-file results of the analysis before the edit from its memo, as a rebuild does.
// "same_as_fresh" is 1 when the result equals an analysis without a memo (not timed).
void analyze_after_one_file_edit(benchmark::State& state, const std::string& root, std::string_view edited,
                                 std::string_view comment) {
  for (auto _ : state) {
    state.PauseTiming();
    // A checkout's files were last written well before the rebuild that follows an edit; those
    // of a fresh copy are not, and a result found by a file's status is kept only for a read made
    // two seconds or more after the file's last write.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    analyze::file_memo::FileMemo before("analysis bench");
    (void)analyze::analyze_workspace(root, before);
    const std::string stored = before.render();
    const std::string path = root + "/" + std::string(edited);
    (void)os::write_atomic(path, os::read_file(path, 1 << 24).value_or("") + std::string(comment));
    state.ResumeTiming();

    analyze::file_memo::FileMemo memo("analysis bench", stored);
    double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    analyze::WorkspaceAnalysis out = analyze::analyze_workspace(root, memo, step_counters(state));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["total_s"] = wall;
    state.counters["cpu_s"] = cpu_seconds() - cpu0;
    state.counters["files_reused"] = static_cast<double>(memo.reused());
    state.counters["files_kept"] = static_cast<double>(memo.kept_count());
    state.counters["peak_rss_mb"] = peak_rss_mb();

    state.PauseTiming();
    ctags_ratio(state, "analyze_workspace", wall, ctags_seconds(root, nullptr));
    const analyze::WorkspaceAnalysis fresh = analyze::analyze_workspace(root);
    state.counters["same_as_fresh"] = fresh.entities == out.entities && fresh.relations == out.relations ? 1 : 0;
    state.ResumeTiming();
  }
}

// A comment appended to `library/std/src/env.rs` of a copy of rust-src: the target on 8 cores is
// at most 0.35 s (about 0.16x `ctags -R` over the tree).
void BM_AnalyzeWorkspaceRustSrcOneFileEdit(benchmark::State& state) {
  const std::string root = vellix::bench::copy_rust_src_to_temp("vellix-analyze-edit-");
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src) or could not be copied");
    return;
  }
  analyze_after_one_file_edit(state, root, "library/std/src/env.rs", "// an edit\n");
  (void)os::remove_tree(fs::path(root).parent_path().string());
}
BENCHMARK(BM_AnalyzeWorkspaceRustSrcOneFileEdit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The first analysis of a copy of the Debian Python 3.11 standard library, as a first rebuild runs
// it (an empty memo that keeps every file's result): the target on 8 cores is at most 0.15 s.
void BM_AnalyzeWorkspacePythonStdlib(benchmark::State& state) {
  const std::string root = vellix::bench::copy_tree_to_temp("/usr/lib/python3.11", "vellix-analyze-py-first-");
  if (root.empty()) {
    state.SkipWithError("the Python 3.11 standard library is not installed or could not be copied");
    return;
  }
  for (auto _ : state) {
    analyze::file_memo::FileMemo memo("analysis bench", "");
    double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    analyze::WorkspaceAnalysis out = analyze::analyze_workspace(root, memo, step_counters(state));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["total_s"] = wall;
    state.counters["cpu_s"] = cpu_seconds() - cpu0;
    state.counters["entities"] = static_cast<double>(out.entities.size());
    state.counters["relations"] = static_cast<double>(out.relations.size());
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.PauseTiming();
    ctags_ratio(state, "analyze_workspace", wall, ctags_seconds(root, nullptr));
    state.ResumeTiming();
  }
  (void)os::remove_tree(fs::path(root).parent_path().string());
}
BENCHMARK(BM_AnalyzeWorkspacePythonStdlib)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// A comment appended to `json/encoder.py` of a copy of the Debian Python 3.11 standard library:
// the target on 8 cores is at most 0.15 s.
void BM_AnalyzeWorkspacePythonStdlibOneFileEdit(benchmark::State& state) {
  const std::string root = vellix::bench::copy_tree_to_temp("/usr/lib/python3.11", "vellix-analyze-py-edit-");
  if (root.empty()) {
    state.SkipWithError("the Python 3.11 standard library is not installed or could not be copied");
    return;
  }
  analyze_after_one_file_edit(state, root, "json/encoder.py", "# an edit\n");
  (void)os::remove_tree(fs::path(root).parent_path().string());
}
BENCHMARK(BM_AnalyzeWorkspacePythonStdlibOneFileEdit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
