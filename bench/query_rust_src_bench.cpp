// Read commands as whole processes on a scratch copy of the Rust toolchain's sources, rebuilt
// once: searches (with the staleness check on and off) against `rg -l -w WORD --type rust .` for
// the same words in the same run, the graph reads, the context packs and the MCP calls through
// the built `vellix-mcp` over stdio. Every command runs five times in fresh processes; counters
// are the median wall and CPU seconds and the largest peak RSS in MiB (wait4), the first search
// after the rebuild (which makes the index cache) and the first query pack (which makes the DocTree
// node table) apart, and for searches the ratio to rg. A long sentence search shows the peak RSS of
// a query that looks up many terms; the JSON blast radius piped to a reader that only drains it
// splits the MCP call's cost into moving the answer and the server's own work, and the server fed
// a saved copy of the answer (pretty and compact) by a program that only prints it shows what its
// intake and measure cost apart from the child.
// Targets (8 cores): search at most 0.5x rg and 200 MiB; stats, deps, rdeps, blast-radius and
// reachability at most 0.3 s; context-pack --entity 0.5 s, --query 1 s; each MCP answer (blast
// radius, search, context pack) at most 1.1x its CLI command (ratios against the CLI writing to
// /dev/null and through a pipe are both reported) and tools/list 2 ms, measured as a whole process
// and call by call inside one running server. Skipped when rust-src or ripgrep is not installed.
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

#include "base/json/read.hpp"
#include "base/json/write.hpp"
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

// One server answering `calls` tools/list requests in turn over its standard input and output,
// each sent once the answer before it has arrived: the median and the largest seconds from a
// request's last byte written to its answer's line feed read. The first call, which the server's
// start-up precedes, is left out. Negative when the server cannot be run.
std::pair<double, double> tools_list_in_one_session(const std::string& mcp, const std::string& cwd, int calls) {
  int to_server[2], from_server[2];
  if (::pipe2(to_server, O_CLOEXEC) != 0) return {-1, -1};
  if (::pipe2(from_server, O_CLOEXEC) != 0) {
    ::close(to_server[0]);
    ::close(to_server[1]);
    return {-1, -1};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::string program = mcp;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_server[0]);
  ::close(from_server[1]);
  std::vector<double> seconds;
  std::string pending;
  char buf[1 << 16];
  for (int i = 0; spawned == 0 && i < calls; ++i) {
    const std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                                R"(,"method":"tools/list"})"
                                "\n";
    if (::write(to_server[1], request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
    const auto start = std::chrono::steady_clock::now();
    bool answered = false;
    while (!answered) {
      const ssize_t got = ::read(from_server[0], buf, sizeof buf);
      if (got <= 0) break;
      pending.append(buf, static_cast<std::size_t>(got));
      if (const std::size_t end = pending.find('\n'); end != std::string::npos) {
        pending.erase(0, end + 1);
        answered = true;
      }
    }
    if (!answered) break;
    if (i > 0) seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ::close(to_server[1]);
  ::close(from_server[0]);
  if (spawned == 0) {
    int status = 0;
    (void)::waitpid(pid, &status, 0);
  }
  if (seconds.empty() || static_cast<int>(seconds.size()) != calls - 1) return {-1, -1};
  std::sort(seconds.begin(), seconds.end());
  return {seconds[seconds.size() / 2], seconds.back()};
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
        {"mcp_context_pack",
         R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"vellix_context","arguments":{"action":"context_pack","entity":"std::env::_var"}}})"},
    };
    for (const auto& [name, request] : calls) {
      const std::string input = scratch.value() + "/" + name + ".jsonl";
      if (!vellix::os::write_atomic(input, request + "\n").ok()) continue;
      const QueryRun run = median_of_runs({mcp}, ws, input);
      put_figures(state, name, run);
    }
    // tools/list inside one running server, against its 2 ms target.
    const auto [list_median, list_max] = tools_list_in_one_session(mcp, ws, 21);
    state.counters["mcp_tools_list_in_session_median_s"] = list_median;
    state.counters["mcp_tools_list_in_session_max_s"] = list_max;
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
    // The server fed the same answer by a `vellix` that only prints a saved copy of it, pretty (as
    // the command writes it) and compact: what taking in and measuring the answer costs the server
    // apart from the child's own work, and how much of that the answer's white space makes.
    const std::string saved = scratch.value() + "/blast_radius";
    const std::string save_script = "\"$0\" blast-radius --file \"$1\" --format json > \"$2.pretty.json\"";
    // The compact copy is made in a process of its own: a child started from this one would
    // otherwise report this process's peak resident size, which the parse raised, as its own.
    bool saved_both = false;
    if (run_query_process({"sh", "-c", save_script, vellix, file, saved}, ws).status == 0) {
      const pid_t maker = ::fork();
      if (maker == 0) {
        auto pretty = vellix::os::read_file(saved + ".pretty.json", std::size_t(1) << 30);
        auto value = pretty ? vellix::json::parse(*pretty) : vellix::json::parse("");
        const bool made =
            value && vellix::os::write_atomic(saved + ".compact.json", vellix::json::to_compact(*value)).ok();
        ::_exit(made ? 0 : 1);
      }
      int status = 0;
      saved_both = maker > 0 && ::waitpid(maker, &status, 0) == maker && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    for (const std::string form : {"pretty", "compact"}) {
      if (!saved_both) break;
      const std::string dir = scratch.value() + "/printer_" + form;
      std::error_code ec;
      fs::create_directories(dir, ec);
      fs::copy_file(mcp, dir + "/vellix-mcp", fs::copy_options::overwrite_existing, ec);
      if (ec ||
          !vellix::os::write_atomic(dir + "/vellix", "#!/bin/sh\nexec cat '" + saved + "." + form + ".json'\n").ok())
        continue;
      fs::permissions(dir + "/vellix", fs::perms::owner_all, fs::perm_options::add, ec);
      const QueryRun printed = median_of_runs({dir + "/vellix-mcp"}, ws, scratch.value() + "/mcp_blast_radius.jsonl");
      put_figures(state, "mcp_blast_radius_printed_" + form, printed);
    }
    if (const double cli_search = state.counters["search_HashMap_wall_s"]; cli_search > 0)
      state.counters["mcp_search_x_cli"] = state.counters["mcp_search_wall_s"] / cli_search;
    if (const double cli_pack = wall_of("pack_entity"); cli_pack > 0)
      state.counters["mcp_context_pack_x_cli"] = state.counters["mcp_context_pack_wall_s"] / cli_pack;

    // Last, as it leaves the workspace changed: a touched slice, which the staleness check reads
    // once and keeps no record of while it is that recent.
    if (::utimensat(AT_FDCWD, (ws + "/library/std/src/env.rs").c_str(), nullptr, 0) == 0)
      put_figures(state, "search_after_touch", run_query_process({vellix, "search", "HashMap"}, ws));
  }
  (void)vellix::os::remove_tree(scratch.value());
}
BENCHMARK(BM_QueryRustSrc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
