// Read commands as whole processes on a scratch copy of the Rust toolchain's sources, rebuilt
// once: searches (with the staleness check on and off) against `rg -l -w WORD --type rust .` for
// the same words in the same run, the graph reads, the context packs and the MCP calls through
// the built `vellix-mcp` over stdio. Every command runs five times in fresh processes; counters
// are the median wall and CPU seconds and the largest peak RSS in MiB (wait4), the first search
// after the rebuild (which makes the index cache) and the first query pack (which makes the DocTree
// node table) apart, and for searches the ratio to rg. A long sentence search shows the peak RSS of
// a query that looks up many terms; the JSON blast radius piped to a reader that only drains it
// splits the MCP call's cost into moving the answer and the server's own work.
// Targets (8 cores): search at most 0.5x rg and 200 MiB; stats, deps, rdeps, blast-radius and
// reachability at most 0.3 s; context-pack --entity 0.5 s, --query 1 s; each MCP answer at most
// 1.1x its CLI command and tools/list 2 ms. Skipped when rust-src or ripgrep is not installed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/process.hpp"
#include "bench_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using QueryRun = vellix::bench::ProcessFigures;

// Runs argv in `cwd` with stdin from `input` (or /dev/null) and both outputs discarded.
QueryRun run_query_process(std::vector<std::string> argv, const std::string& cwd, const std::string& input = "") {
  return vellix::bench::run_measured(std::move(argv), {.cwd = cwd, .input = input, .extra_env = {}});
}

constexpr int kQueryRuns = 5;

// Median wall and CPU, largest RSS of kQueryRuns runs.
QueryRun median_of_runs(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input = "") {
  std::vector<QueryRun> runs;
  for (int i = 0; i < kQueryRuns; ++i) runs.push_back(run_query_process(argv, cwd, input));
  QueryRun out;
  out.status = 0;
  for (const QueryRun& r : runs) {
    if (r.status != 0) out.status = r.status;
    out.rss_mb = std::max(out.rss_mb, r.rss_mb);
  }
  std::sort(runs.begin(), runs.end(), [](const QueryRun& a, const QueryRun& b) { return a.wall < b.wall; });
  out.wall = runs[runs.size() / 2].wall;
  std::sort(runs.begin(), runs.end(), [](const QueryRun& a, const QueryRun& b) { return a.cpu < b.cpu; });
  out.cpu = runs[runs.size() / 2].cpu;
  return out;
}

void put_figures(benchmark::State& state, const std::string& name, const QueryRun& run) {
  state.counters[name + "_wall_s"] = run.wall;
  state.counters[name + "_cpu_s"] = run.cpu;
  state.counters[name + "_rss_mb"] = run.rss_mb;
}

void BM_QueryRustSrc(benchmark::State& state) {
  const std::string source = vellix::bench::rust_src_root();
  if (source.empty() || !vellix::os::find_program("rg")) {
    state.SkipWithError("rust-src or ripgrep is not installed");
    return;
  }
  const auto scratch = vellix::os::make_temp_dir("vellix-bench-query-");
  if (!scratch) {
    state.SkipWithError("cannot create a scratch directory");
    return;
  }
  const std::string ws = scratch.value() + "/ws";
  fs::copy(source, ws, fs::copy_options::recursive);
  // VELLIX_QUERY_BENCH_BIN and VELLIX_QUERY_BENCH_MCP_BIN name other builds to compare with.
  const std::string vellix = vellix::os::get_env("VELLIX_QUERY_BENCH_BIN").value_or(VELLIX_BIN_PATH);
  const std::string mcp = vellix::os::get_env("VELLIX_QUERY_BENCH_MCP_BIN").value_or(VELLIX_MCP_BIN_PATH);
  if (run_query_process({vellix, "--workspace", ws, "rebuild"}, ws).status != 0) {
    state.SkipWithError("the rebuild failed");
    (void)vellix::os::remove_tree(scratch.value());
    return;
  }

  for (auto _ : state) {
    const QueryRun first = run_query_process({vellix, "search", "HashMap"}, ws);
    put_figures(state, "first_search", first);
    // What a search records to skip work later (the index cache's check, the staleness outcome)
    // is recorded only for files settled for two seconds; the rows below are of a settled workspace.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    (void)run_query_process({vellix, "search", "HashMap"}, ws);

    const std::vector<std::string> words = {"HashMap", "parse", "allocator"};
    double worst_on = 0, worst_off = 0;
    for (const std::string& word : words) {
      const QueryRun rg = median_of_runs({"rg", "-l", "-w", word, "--type", "rust", "."}, ws);
      const QueryRun on = median_of_runs({vellix, "search", word}, ws);
      const QueryRun off = median_of_runs({vellix, "search", word, "--no-stale-warning"}, ws);
      put_figures(state, "rg_" + word, rg);
      put_figures(state, "search_" + word, on);
      put_figures(state, "search_quiet_" + word, off);
      if (rg.wall > 0) {
        worst_on = std::max(worst_on, on.wall / rg.wall);
        worst_off = std::max(worst_off, off.wall / rg.wall);
      }
    }
    state.counters["search_x_rg"] = worst_on;
    state.counters["search_quiet_x_rg"] = worst_off;
    // A long sentence looks up many terms in every segment: the pages it maps add up across the
    // segments unless they are given back as it goes, so its peak RSS is the one to watch.
    put_figures(state, "search_sentence",
                median_of_runs({vellix, "search", "how", "does", "the", "environment", "variable", "lookup", "work",
                                "on", "unix", "platforms", "with", "threads", "and", "locks"},
                               ws));

    const std::string entity = "std::env::_var";
    const std::string file = "library/std/src/env.rs";
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"stats", {vellix, "stats"}},
        {"deps", {vellix, "deps", entity}},
        {"rdeps", {vellix, "rdeps", entity}},
        {"blast_radius", {vellix, "blast-radius", entity}},
        {"blast_radius_json", {vellix, "blast-radius", "--file", file, "--format", "json"}},
        {"reachability", {vellix, "reachability", entity}},
        {"pack_entity", {vellix, "context-pack", "--entity", entity}},
        {"pack_query", {vellix, "context-pack", "--query", "environment variable lookup"}},
    };
    // The first query pack after the rebuild makes the DocTree node table; it is reported apart.
    put_figures(state, "first_pack_query", run_query_process(commands.back().second, ws));
    std::vector<std::pair<std::string, QueryRun>> cli;
    for (const auto& [name, argv] : commands) {
      cli.emplace_back(name, median_of_runs(argv, ws));
      put_figures(state, name, cli.back().second);
    }

    // The MCP calls, each a fresh server answering one request.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"mcp_tools_list", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"},
        {"mcp_blast_radius",
         R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"vellix_impact","arguments":{"action":"blast_radius","file":"library/std/src/env.rs"}}})"},
        {"mcp_search",
         R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"vellix_context","arguments":{"action":"search","query":"HashMap"}}})"},
    };
    for (const auto& [name, request] : calls) {
      const std::string input = scratch.value() + "/" + name + ".jsonl";
      if (!vellix::os::write_atomic(input, request + "\n").ok()) continue;
      const QueryRun run = median_of_runs({mcp}, ws, input);
      put_figures(state, name, run);
    }
    const auto wall_of = [&](const std::string& name) {
      for (const auto& [n, r] : cli)
        if (n == name) return r.wall;
      return 0.0;
    };
    if (const double cli_blast = wall_of("blast_radius_json"); cli_blast > 0)
      state.counters["mcp_blast_radius_x_cli"] = state.counters["mcp_blast_radius_wall_s"] / cli_blast;
    // The same command with its output through a pipe to a reader that only drains it: what
    // moving the answer from the child costs before the server does anything with it.
    const QueryRun piped = median_of_runs(
        {"sh", "-c", "\"$0\" blast-radius --file \"$1\" --format json | cat >/dev/null", vellix, file}, ws);
    put_figures(state, "blast_radius_json_piped", piped);
    if (piped.wall > 0)
      state.counters["mcp_blast_radius_x_piped"] = state.counters["mcp_blast_radius_wall_s"] / piped.wall;
    if (const double cli_search = state.counters["search_HashMap_wall_s"]; cli_search > 0)
      state.counters["mcp_search_x_cli"] = state.counters["mcp_search_wall_s"] / cli_search;

    // Last, as it leaves the workspace changed: a touched slice, which the staleness check reads
    // once and keeps no record of while it is that recent.
    if (::utimensat(AT_FDCWD, (ws + "/library/std/src/env.rs").c_str(), nullptr, 0) == 0)
      put_figures(state, "search_after_touch", run_query_process({vellix, "search", "HashMap"}, ws));
  }
  (void)vellix::os::remove_tree(scratch.value());
}
BENCHMARK(BM_QueryRustSrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
