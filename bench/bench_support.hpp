// What several benchmarks share: the Debian `rust-src` tree they run over (and private copies of
// it for the ones that change files or store data in it), its graph, the process's peak resident
// set they report, the peak heap growth of one call, and the cost of one child process.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::bench {

// The canonical path of the newest /usr/src/rustc-*/ that holds a Cargo.toml; empty when the
// package is not installed.
inline std::string rust_src_root() {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> roots;
  for (const auto& e : fs::directory_iterator("/usr/src", ec))
    if (e.path().filename().string().rfind("rustc-", 0) == 0 && fs::exists(e.path() / "Cargo.toml", ec))
      roots.push_back(fs::canonical(e.path(), ec).string());
  std::sort(roots.begin(), roots.end());
  return roots.empty() ? std::string() : roots.back();
}

// A copy of the directory `source` at "{new temporary directory}/{leaf}", so the original is
// never written to; empty when it is absent or the copy fails. The caller removes the temporary
// directory (the copy's parent).
inline std::string copy_tree_to_temp(const std::string& source, std::string_view prefix,
                                     std::string_view leaf = "tree") {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (source.empty() || !fs::is_directory(source, ec)) return {};
  auto dir = os::make_temp_dir(prefix);
  if (!dir) return {};
  const std::string root = *dir + "/" + std::string(leaf);
  fs::copy(source, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    (void)os::remove_tree(*dir);
    return {};
  }
  return root;
}

// A copy of the rust-src tree at "{new temporary directory}/rust-src"; empty when the package is
// absent or the copy fails.
inline std::string copy_rust_src_to_temp(std::string_view prefix) {
  return copy_tree_to_temp(rust_src_root(), prefix, "rust-src");
}

// The graph the analysis pipeline builds for a workspace, as a rebuild inserts it.
inline graph::EntityGraph analysed_graph(const std::string& root) {
  analyze::WorkspaceAnalysis analysis = analyze::analyze_workspace(root);
  graph::EntityGraph graph;
  graph.reserve(analysis.entities.size(), analysis.relations.size());
  (void)graph.add_nodes(analysis.entities);
  (void)graph.add_relations(analysis.relations);
  return graph;
}

// Peak resident set of the process so far, in MiB.
inline double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The resident high-water mark can be reset (Linux: "5" into /proc/self/clear_refs, after what
// setup freed has gone back to the system), so that a benchmark reports the peak of its measured
// loop alone: reset_peak_rss before it, peak_rss_since_reset_mb after it (-1 when unreadable).
inline void reset_peak_rss() {
  malloc_trim(0);
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}
inline double peak_rss_since_reset_mb() {
  auto status = os::read_file("/proc/self/status", 1 << 20);
  if (!status.ok()) return -1;
  const std::size_t at = status->find("VmHWM:");
  if (at == std::string::npos) return -1;
  return std::strtod(status->c_str() + at + 6, nullptr) / 1024.0;
}

// Peak heap growth, in MiB, while `run` executes: every allocation and free of the benchmark
// program is counted inside the window (records_bench.cpp replaces the allocation functions).
double peak_heap_mb_during(const std::function<void()>& run);

// What one child process cost: its exit status (-1 when it did not start or did not exit), wall
// and CPU seconds, and its peak resident set.
struct ProcessFigures {
  int status = -1;
  double wall = 0;
  double cpu = 0;
  double rss_mb = 0;
};

// Where a measured child runs: its working directory (empty: ours), the file on its standard input
// (empty: /dev/null) and environment entries added to ours. Both outputs go to /dev/null.
struct ProcessSetting {
  std::string cwd;
  std::string input;
  std::vector<std::string> extra_env;
};

inline ProcessFigures run_measured(std::vector<std::string> argv, const ProcessSetting& setting = {}) {
  ProcessFigures f;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), setting.extra_env.begin(), setting.extra_env.end());
  std::vector<char*> c_args, c_env;
  for (auto& a : argv) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  for (auto& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!setting.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, setting.cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, setting.input.empty() ? "/dev/null" : setting.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, c_args[0], &fa, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return f;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  f.rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

}  // namespace vellix::bench
