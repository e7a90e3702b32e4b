// Workspace ignore queries over the paths of a large real tree (the Rust toolchain sources of
// the rust-src package when installed, else a generated tree of the same shape) with a
// 200-line ignore file. Target: more than 2 million paths per second per core.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/gitignore.hpp"
#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPathCount = 150000;

struct PathEntry {
  std::string path;
  bool is_dir;
};

std::vector<PathEntry> rust_src_paths() {
  std::vector<PathEntry> out;
  std::error_code ec;
  for (const auto& top : fs::directory_iterator("/usr/src", ec)) {
    if (top.path().filename().string().rfind("rustc-", 0) != 0) continue;
    fs::path root = top.path();
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      bool dir = it->is_directory(ec) && !it->is_symlink(ec);
      out.push_back(PathEntry{fs::relative(it->path(), root).generic_string(), dir});
    }
    break;
  }
  return out;
}

std::vector<PathEntry> generated_paths() {
  static const char* kDirs[] = {"compiler", "library", "src", "tests", "tools", "docs", "vendor"};
  static const char* kLeaves[] = {"lib.rs",   "mod.rs",    "main.rs",   "README.md", "Cargo.toml",
                                  "build.rs", "data.json", "notes.txt", "x.o",       "trace.log"};
  std::vector<PathEntry> out;
  for (size_t i = 0; out.size() < kPathCount; ++i) {
    std::string p = kDirs[i % 7];
    p += "/rustc_crate" + std::to_string(i % 97) + "/src";
    for (size_t d = 0; d < i % 4; ++d) p += "/module" + std::to_string((i / 7 + d) % 31);
    out.push_back(PathEntry{p, true});
    out.push_back(PathEntry{p + "/" + kLeaves[i % 10], false});
  }
  return out;
}

// The tree's paths, repeated under numbered prefixes until there are kPathCount of them.
const std::vector<PathEntry>& paths() {
  static const std::vector<PathEntry> all = [] {
    std::vector<PathEntry> base = rust_src_paths();
    if (base.empty()) base = generated_paths();
    std::vector<PathEntry> out;
    for (size_t copy = 0; out.size() < kPathCount; ++copy) {
      for (const auto& p : base) {
        if (out.size() >= kPathCount) break;
        out.push_back(copy == 0 ? p : PathEntry{"copy" + std::to_string(copy) + "/" + p.path, p.is_dir});
      }
    }
    return out;
  }();
  return all;
}

// 200 lines in the proportions of real ignore files: mostly literal names and extensions, some
// anchored paths and directory rules, a few wildcards and negations.
std::string ignore_file() {
  std::string s = "# generated benchmark ignore file\n";
  size_t lines = 1;
  auto add = [&](const std::string& l) {
    s += l + "\n";
    ++lines;
  };
  for (int i = 0; i < 50; ++i) add("name_" + std::to_string(i));
  for (const char* n : {"node_modules", ".DS_Store", "Thumbs.db", ".idea", ".vscode", "__pycache__", "npm-debug.log",
                        ".env.local", "target", "build"})
    add(n);
  for (int i = 0; i < 35; ++i) add("*.ext" + std::to_string(i));
  for (const char* e : {"*.o", "*.a", "*.so", "*.pyc", "*.swp"}) add(e);
  for (int i = 0; i < 30; ++i) add("/generated/out" + std::to_string(i));
  for (int i = 0; i < 20; ++i) add("cache" + std::to_string(i) + "/");
  for (int i = 0; i < 10; ++i) add("tmp" + std::to_string(i) + "*");
  for (int i = 0; i < 10; ++i) add("*~" + std::to_string(i));
  for (const char* g : {"**/fixtures/*.bin",
                        "src/**/gen_*.rs",
                        "[Dd]ebug/",
                        "*.py[cod]",
                        "**/logs/**/*.log",
                        "docs/*/draft-*",
                        "/library/*/target-*",
                        "**/.cache/**",
                        "tests/**/snapshots/*.new",
                        "*.tar.[gx]z",
                        "compiler/rustc_*/out/",
                        "**/node_modules/**/*.map",
                        "[0-9][0-9]-*.tmp",
                        "tools/*/dist/",
                        "*.min.js",
                        "**/coverage-*/",
                        "src/tools/*/tests/*.stderr~",
                        "?.bak",
                        "**/*.orig",
                        "library/**/*.rej"})
    add(g);
  for (int i = 0; i < 9; ++i) add("!name_" + std::to_string(i * 5));
  while (lines < 200) add("# padding");
  return s;
}

void BM_WorkspaceIgnore_IsIgnored(benchmark::State& state) {
  const auto& all = paths();
  char tmpl[] = "/tmp/vellix-ignore-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  fs::path root = tmpl;
  std::ofstream(root / ".gitignore") << ignore_file();
  std::ofstream(root / "go.mod") << "module bench\nrequire github.com/pkg/errors v0.9.1\n";
  auto rules = vellix::workspace_ignore::WorkspaceIgnore::load(root, [](std::string_view) {});
  size_t ignored = 0;
  for (auto _ : state) {
    for (const auto& p : all) ignored += rules.is_ignored(p.path, p.is_dir);
  }
  benchmark::DoNotOptimize(ignored);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
  state.counters["ignored_share"] = static_cast<double>(ignored) / static_cast<double>(state.iterations() * all.size());
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_WorkspaceIgnore_IsIgnored)->Unit(benchmark::kMillisecond);

// The two walks that open an analysis of the rust-src tree: the ignore rules' search for
// manifests and the run's listing, each listing the directories it enters for itself (0) or
// both taking them from one set of listings (1), as the pipeline does. Files listed and the
// directories listed once are counters; the pipeline's analysis of a one-file edit has 0.4 s
// for everything, these walks included.
void BM_WorkspaceWalks_RustSrc(benchmark::State& state) {
  const std::string root = vellix::bench::rust_src_root();
  if (root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src); nothing to walk");
    return;
  }
  const bool shared = state.range(0) == 1;
  size_t files = 0, listed = 0;
  for (auto _ : state) {
    vellix::os::DirectoryListings listings, own;
    const auto ignore = vellix::workspace_ignore::WorkspaceIgnore::load(
        root, [](std::string_view) {}, listings);
    const vellix::analyze::WorkspaceFiles listing =
        vellix::analyze::list_workspace_files(root, ignore, shared ? listings : own);
    files = listing.files.size();
    listed = listings.size() + own.size();
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["directories_listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_WorkspaceWalks_RustSrc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Gitignore_MatchedPathOrAnyParents(benchmark::State& state) {
  const auto& all = paths();
  vellix::gitignore::Builder b("/ws");
  (void)b.add_text(ignore_file(), "bench");
  auto m = b.build();
  if (!m.ok()) {
    state.SkipWithError("build failed");
    return;
  }
  size_t ignored = 0;
  for (auto _ : state) {
    for (const auto& p : all) ignored += m->matched_path_or_any_parents(p.path, p.is_dir).is_ignore();
  }
  benchmark::DoNotOptimize(ignored);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_Gitignore_MatchedPathOrAnyParents)->Unit(benchmark::kMillisecond);

// Compiling a matcher: one per ignore file met in a walk, so a small file must compile in
// microseconds. The 200-line file above, and a typical five-line one.
void BM_Gitignore_Build(benchmark::State& state) {
  const std::string small = "target/\n*.o\n/build\n!keep.o\nsrc/**/gen_[a-z]?.rs\n";
  const std::string& text = state.range(0) == 0 ? small : ignore_file();
  size_t patterns = 0;
  for (auto _ : state) {
    vellix::gitignore::Builder b("/ws");
    (void)b.add_text(text, "bench");
    auto m = b.build();
    if (!m.ok()) {
      state.SkipWithError("build failed");
      return;
    }
    patterns += m->num_patterns();
  }
  benchmark::DoNotOptimize(patterns);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Gitignore_Build)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
