// The MCP server: its constant answers (the `tools/list` catalog and the workflow guide, each
// built anew and serialized compactly as on the wire), one protocol line in process, the tool
// result made from a large `vellix` output, and the start-up of the built program.
// Targets:
//   - the catalog (about 37 KB compact) under 0.3 ms per call, the whole guide ("all", about
//     19 KB) under 1 ms;
//   - handle_line for `ping` and `tools/list` under 2 ms each;
//   - cli_output_result on 10 MB of child JSON within 3x json::parse of the same bytes;
//   - cli_output_result on 40 MB of over-budget blast-radius JSON: reported beside json::parse of
//     the same bytes (it builds no tree of what it does not return);
//   - start-up: spawn, one `ping`, its reply, end of input, exit: under 25 ms wall;
//   - translating a 20-argument `vellix_landmines` add call into words under 5 us;
//   - the routing decision plus translation of a forced-JSON call (no child run) under 20 us;
//   - reported: one whole `vellix_impact` deps call through the built `vellix` on a 10^5-entity
//     graph (start-up and graph load dominate), and the in-process task brief on that graph.
//   - a scoped-context lookup, which rehashes a 50 MB graph and 200 included sources, at no less
//     than 1 GB/s of FNV-1a throughput.
//   - one scoped blast radius built in process on the generated 10^4-file workspace, at page
//     limits 120 and 1,000, in at most 1.3x its blast radius plus scoped DocTree build (measured
//     here as BM_ScopedBlastRadiusParts); one scoped_context_search on the result, freshness
//     rehash of the graph and every included source included, under 50 ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "graph_workload.hpp"
#include "scoped_workspace.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_mcp_core/mcp/output.hpp"
#include "vellix_mcp_core/mcp/protocol.hpp"
#include "vellix_mcp_core/mcp/scoped_context.hpp"
#include "vellix_mcp_core/mcp/tools/catalog.hpp"
#include "vellix_mcp_core/mcp/tools/tools.hpp"
#include "vellix_mcp_core/mcp/translate.hpp"
#include "vellix_mcp_core/mcp/workflow_guide.hpp"

extern char** environ;

namespace {

using vellix::json::Object;
using vellix::json::Value;

void BM_ListTools(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = vellix::json::to_compact(Value(vellix::mcp::tools::catalog::list_tools()));
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListTools)->Unit(benchmark::kMicrosecond);

void BM_WorkflowGuide(benchmark::State& state, const char* topic) {
  Object args;
  args.set("action", Value("workflow_guide"));
  if (topic) args.set("topic", Value(topic));
  const Value arguments(std::move(args));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = vellix::json::to_compact(vellix::mcp::workflow_guide::handle_workflow_guide(arguments));
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_WorkflowGuide, all, "all")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WorkflowGuide, pre_edit, "pre_edit")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WorkflowGuide, unknown, "no_such_topic")->Unit(benchmark::kMicrosecond);

void BM_TranslateLandminesAdd(benchmark::State& state) {
  Object args;
  args.set("action", Value("add"));
  args.set("title", Value("Lock order between store and index"));
  args.set("severity", Value("high"));
  args.set("status", Value("open"));
  args.set("summary", Value("Taking the index lock first deadlocks the rebuild"));
  for (const char* key : {"paths", "symbols", "related_adrs", "related_features", "related_invariants"})
    args.set(key, Value(vellix::json::Array{Value("src/store/lock.rs"), Value("src/index/writer.rs")}));
  args.set("owner", Value("storage"));
  args.set("dry_run", Value(true));
  for (const char* key : {"format", "graph", "workspace", "limit", "query", "entity", "kind", "mode"})
    args.set(key, Value("ignored"));
  const Value arguments(std::move(args));
  size_t words = 0;
  for (auto _ : state) {
    auto out = vellix::mcp::bridge::build_cli_args("vellix_landmines", arguments);
    words = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_TranslateLandminesAdd)->Unit(benchmark::kMicrosecond);

void BM_HandleLine(benchmark::State& state, const char* line) {
  vellix::mcp::protocol::ServerState server;
  size_t bytes = 0;
  for (auto _ : state) {
    auto response = vellix::mcp::protocol::handle_line(server, line);
    bytes = response ? response->size() : 0;
    benchmark::DoNotOptimize(response);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_HandleLine, ping, R"({"jsonrpc":"2.0","id":1,"method":"ping"})")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HandleLine, tools_list, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")
    ->Unit(benchmark::kMicrosecond);

// About 10 MB of pretty-printed search output, as `vellix ... --format json` prints it.
const std::string& child_json() {
  static const std::string text = [] {
    std::string out = "{\n  \"schema_version\": 1,\n  \"query\": \"graph snapshot\",\n  \"hits\": [";
    for (size_t i = 0; out.size() < (size_t(10) << 20); ++i) {
      out += fmt::format(
          "{}\n    {{\n      \"id\": \"vellix_core::graph::module_{}::item_{}\",\n      \"kind\": \"Function\",\n"
          "      \"file_path\": \"crates/vellix_core/src/graph/module_{}.rs\",\n      \"line\": {},\n"
          "      \"score\": {}.25,\n      \"snippet\": \"fn item_{}(graph: &Graph) -> Result<Snapshot, Error> {{ "
          "\\\"x\\\" }}\"\n    }}",
          i ? "," : "", i / 50, i, i / 50, i % 900 + 1, i % 17, i);
    }
    out += "\n  ]\n}\n";
    return out;
  }();
  return text;
}

void BM_ChildJsonParse(benchmark::State& state) {
  const std::string& text = child_json();
  for (auto _ : state) {
    auto v = vellix::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ChildJsonParse)->Unit(benchmark::kMillisecond);

void BM_CliOutputResult(benchmark::State& state) {
  const std::string& text = child_json();
  for (auto _ : state) {
    auto result = vellix::mcp::output::cli_output_result(text, true);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CliOutputResult)->Unit(benchmark::kMillisecond);

// About 40 MB of pretty-printed blast-radius output, as `vellix blast-radius --format json` prints
// a wide one: impact paths of a few steps, each with its provenance. Far over the structured
// budget, so the answer is the bounded summary with its partial. Reported beside a json::parse of
// the same bytes (BM_ImpactJsonParse), which the answer used to start with.
const std::string& impact_json() {
  static const std::string text = [] {
    std::string out = "{\n  \"source\": \"library/std/src/env.rs\",\n  \"impact_paths\": [";
    for (size_t i = 0; out.size() < (size_t(40) << 20); ++i) {
      out += fmt::format(
          "{}\n    {{\n      \"entity_id\": \"crate_{}::module::item_{}\",\n      \"distance\": {},\n"
          "      \"steps\": [",
          i ? "," : "", i % 300, i, i % 5 + 1);
      for (size_t j = 0; j <= i % 4; ++j)
        out += fmt::format(
            "{}\n        {{\n          \"from\": \"crate_{}::module::item_{}\",\n          \"relation\": \"Uses\",\n"
            "          \"provenance\": {{\n            \"file_path\": \"src/module_{}.rs\",\n            \"line\": "
            "{},\n"
            "            \"confidence\": \"medium\"\n          }}\n        }}",
            j ? "," : "", i % 300, i + j, i % 300, j + 1);
      out += "\n      ]\n    }";
    }
    out += "\n  ],\n  \"total_affected\": 1\n}\n";
    return out;
  }();
  return text;
}

void BM_ImpactJsonParse(benchmark::State& state) {
  const std::string& text = impact_json();
  for (auto _ : state) {
    auto v = vellix::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ImpactJsonParse)->Unit(benchmark::kMillisecond);

void BM_CliOutputResultOverBudget(benchmark::State& state) {
  const std::string& text = impact_json();
  for (auto _ : state) {
    auto result = vellix::mcp::output::cli_output_result(text, true);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CliOutputResultOverBudget)->Unit(benchmark::kMillisecond);

// The same answer measured while the output arrives in 1 MiB parts, as from a child's pipe: the
// time of the parts (`feed_ms`, the while the child writes) apart from the time left once all has
// arrived (the benchmark's own time, what follows the child's exit).
void BM_CliOutputResultStreamed(benchmark::State& state) {
  const std::string& text = impact_json();
  const std::string_view view(text);
  double feed_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    vellix::mcp::output::OutputStream streamed(vellix::mcp::output::AnswerBounds{});
    for (std::size_t end = std::size_t(1) << 20; end < text.size(); end += std::size_t(1) << 20)
      streamed.feed(view.substr(0, end));
    streamed.feed(view);
    feed_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
    auto result = vellix::mcp::output::cli_output_result(text, true, vellix::mcp::output::AnswerBounds{}, streamed);
    benchmark::DoNotOptimize(result);
  }
  state.counters["feed_ms"] = benchmark::Counter(1000 * feed_seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CliOutputResultStreamed)->Unit(benchmark::kMillisecond);

// The built server from start to exit: one ping answered, then end of input.
void BM_ServerStartup(benchmark::State& state) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  for (auto _ : state) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char* argv[] = {const_cast<char*>(VELLIX_MCP_BIN_PATH), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, VELLIX_MCP_BIN_PATH, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
      close(in[1]);
      close(out[0]);
      state.SkipWithError("cannot start vellix-mcp");
      break;
    }
    bool answered = write(in[1], ping.data(), ping.size()) == static_cast<ssize_t>(ping.size());
    std::string reply;
    char buf[256];
    while (answered && (reply.empty() || reply.back() != '\n')) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    if (reply != R"({"jsonrpc":"2.0","id":1,"result":{}})"
                 "\n" ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the server did not answer the ping and exit cleanly");
      break;
    }
  }
}
BENCHMARK(BM_ServerStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the router decides before it runs anything: the row, the words and the JSON decision.
void BM_RouteForcedJsonCall(benchmark::State& state) {
  Object args;
  args.set("action", Value("search"));
  args.set("query", Value("graph snapshot pruning"));
  args.set("limit", Value(20));
  args.set("kind", Value("function"));
  args.set("format", Value("text"));
  const Value arguments(std::move(args));
  size_t words = 0;
  for (auto _ : state) {
    auto row = vellix::mcp::bridge::resolve_row("vellix_context", arguments);
    auto out = vellix::mcp::bridge::build_cli_args("vellix_context", arguments);
    bool forced = row && out && vellix::mcp::tools::force_json_output("vellix_context", *out);
    words = forced ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  if (words == 0) state.SkipWithError("the call was not translated with JSON forced");
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_RouteForcedJsonCall)->Unit(benchmark::kMicrosecond);

// A workspace whose .vellix/graph.vx holds the 10^5-entity workload; the process works in it, with
// the built `vellix` first on PATH.
struct RoutedWorkspace {
  std::string dir;
  RoutedWorkspace() {
    dir = vellix::os::make_temp_dir("mcp-bench-ws-").value_or("");
    if (dir.empty()) return;
    vellix::bench::Workload w = vellix::bench::make_workload(100000, false);
    vellix::graph::EntityGraph graph;
    graph.reserve(w.entities.size(), w.relations.size());
    (void)graph.add_nodes(w.entities);
    (void)graph.add_relations(w.relations);
    (void)vellix::os::create_dirs(dir + "/.vellix");
    if (!vellix::vxb::write_graph_snapshot_artifact(dir + "/.vellix/graph.vx", graph.to_snapshot()).ok() ||
        ::chdir(dir.c_str()) != 0) {
      dir.clear();
      return;
    }
    const std::string bin(VELLIX_BIN_PATH);
    vellix::os::set_env("PATH", bin.substr(0, bin.rfind('/')) + ":" + vellix::os::get_env("PATH").value_or(""));
  }
  ~RoutedWorkspace() {
    if (!dir.empty()) (void)vellix::os::remove_tree(dir);
  }
};

const std::string& routed_workspace() {
  static const RoutedWorkspace ws;
  return ws.dir;
}

Value tool_call(const char* name, Object arguments) {
  Object params;
  params.set("name", Value(name));
  params.set("arguments", Value(std::move(arguments)));
  return Value(std::move(params));
}

bool is_error_result(const Value& envelope) {
  const Value* result = envelope.find("result");
  const Value* is_error = result ? result->find("isError") : nullptr;
  return !is_error || !is_error->is_bool() || is_error->as_bool();
}

void BM_ImpactDepsThroughVellix(benchmark::State& state) {
  if (routed_workspace().empty()) {
    state.SkipWithError("cannot set up the workspace");
    return;
  }
  Object args;
  args.set("action", Value("deps"));
  args.set("entity", Value(vellix::bench::id_of(4242)));
  const Value params = tool_call("vellix_impact", std::move(args));
  vellix::mcp::protocol::ServerState server;
  for (auto _ : state) {
    Value response = vellix::mcp::tools::handle_tools_call(server, Value(1), params);
    if (is_error_result(response)) {
      state.SkipWithError(vellix::json::to_compact(response).substr(0, 300).c_str());
      break;
    }
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ImpactDepsThroughVellix)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TaskBriefInProcess(benchmark::State& state) {
  if (routed_workspace().empty()) {
    state.SkipWithError("cannot set up the workspace");
    return;
  }
  Object args;
  args.set("action", Value("task_brief"));
  args.set("goal", Value("change the graph snapshot output of the CLI"));
  args.set("file", Value("crates/c7/src/m7.rs"));
  const Value params = tool_call("vellix_context", std::move(args));
  vellix::mcp::protocol::ServerState server;
  bool answered = false;
  for (auto _ : state) {
    Value response = vellix::mcp::tools::handle_tools_call(server, Value(1), params);
    answered = !is_error_result(response);
    benchmark::DoNotOptimize(response);
  }
  // Until the brief builder is linked in, this measures the graph load alone.
  state.counters["brief_built"] = answered ? 1 : 0;
}
BENCHMARK(BM_TaskBriefInProcess)->Unit(benchmark::kMillisecond);
// A scoped context over a 50 MB graph file and 200 sources of 16 KB, looked up again and again:
// every lookup reads and fingerprints all of them, so its cost is the FNV-1a pass over 53 MB.
void BM_ScopedContextLookupRehash(benchmark::State& state) {
  namespace sc = vellix::mcp::scoped_context;
  auto dir = vellix::os::make_temp_dir("vellix-bench-");
  if (!dir) {
    state.SkipWithError("no temporary directory");
    return;
  }
  uint64_t bytes = 0;
  auto write = [&](const std::string& rel, size_t size, char seed) {
    std::string content(size, seed);
    for (size_t i = 0; i < size; i += 61) content[i] = static_cast<char>(seed + i % 97);
    bytes += size;
    return vellix::os::write_atomic(*dir + "/" + rel, content, {.create_parents = true}).ok();
  };
  bool written = write("graph.vx", size_t(50) << 20, 'g');
  sc::ScopedContextStore store;
  sc::ContentHasher hasher;
  sc::ScopedContext context;
  context.id = sc::take_next_id(store);
  context.workspace_root = *dir;
  context.graph_choice = {*dir + "/graph.vx", true};
  context.graph_revision = hasher.fingerprint_file(context.graph_choice.path).value_or("");
  for (int i = 0; i < 200 && written; ++i) {
    const std::string rel = fmt::format("crates/c{}/src/m{}.rs", i % 10, i);
    written = write(rel, 16 << 10, static_cast<char>('a' + i % 26));
    context.source_hashes[rel] = hasher.fingerprint_source(*dir, rel).value_or("");
  }
  if (!written) {
    (void)vellix::os::remove_tree(*dir);
    state.SkipWithError("cannot write the fixture");
    return;
  }
  context.created_at = context.last_access = store.clock.monotonic();
  const std::string id = context.id;
  sc::insert_scoped_context(store, std::move(context));
  for (auto _ : state) {
    auto view = sc::lookup_scoped_context(store, id);
    if (!view) {
      state.SkipWithError(view.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(view);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  (void)vellix::os::remove_tree(*dir);
}
BENCHMARK(BM_ScopedContextLookupRehash)->Unit(benchmark::kMillisecond);

// What a scoped build adds its graph load, fingerprints and bookkeeping to: the blast radius of
// the seed and the scoped DocTree of its report.
void BM_ScopedBlastRadiusParts(benchmark::State& state) {
  const vellix::bench::ScopedWorkspace& w = vellix::bench::scoped_workspace();
  if (w.root.empty()) {
    state.SkipWithError("cannot write the fixture");
    return;
  }
  vellix::doc_tree::ScopedDocTreeOptions options;
  options.path_limit = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    auto report = vellix::graph::query::blast_radius_for_entity(w.graph, w.seed);
    auto scoped = vellix::doc_tree::build_blast_radius_context(
        w.graph, w.root, report, vellix::graph::query::BlastRadiusMode::Conservative, options);
    benchmark::DoNotOptimize(scoped);
  }
}
BENCHMARK(BM_ScopedBlastRadiusParts)->Arg(120)->Arg(1000)->Unit(benchmark::kMillisecond);

Value scoped_build_arguments(const std::string& entity) {
  Object args;
  args.set("entity", Value(entity));
  return Value(std::move(args));
}

void BM_ScopedContextBuild(benchmark::State& state) {
  namespace sc = vellix::mcp::scoped_context;
  const vellix::bench::ScopedWorkspace& w = vellix::bench::scoped_workspace();
  if (w.root.empty()) {
    state.SkipWithError("cannot write the fixture");
    return;
  }
  const Value arguments = scoped_build_arguments(w.seed);
  vellix::mcp::protocol::ServerState server;
  uint64_t sources = 0, size = 0;
  for (auto _ : state) {
    Value response = sc::build_scoped_context(server, Value(1), arguments, w.root, sc::GraphChoice{w.graph_path, true},
                                              vellix::graph::query::BlastRadiusMode::Conservative,
                                              static_cast<uint64_t>(state.range(0)));
    if (is_error_result(response)) {
      state.SkipWithError(vellix::json::to_compact(response).substr(0, 300).c_str());
      break;
    }
    state.PauseTiming();
    sc::ScopedContextStore& store = sc::store_of(server);
    if (!store.contexts.empty()) {
      sources = store.contexts.begin()->second.source_hashes.size();
      size = store.contexts.begin()->second.size_bytes;
    }
    store.contexts.clear();
    state.ResumeTiming();
  }
  state.counters["included_sources"] = static_cast<double>(sources);
  state.counters["size_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ScopedContextBuild)->Arg(120)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ScopedContextSearch(benchmark::State& state) {
  namespace sc = vellix::mcp::scoped_context;
  const vellix::bench::ScopedWorkspace& w = vellix::bench::scoped_workspace();
  if (w.root.empty()) {
    state.SkipWithError("cannot write the fixture");
    return;
  }
  vellix::mcp::protocol::ServerState server;
  Value built = sc::build_scoped_context(server, Value(1), scoped_build_arguments(w.seed), w.root,
                                         sc::GraphChoice{w.graph_path, true},
                                         vellix::graph::query::BlastRadiusMode::Conservative, 120);
  if (is_error_result(built)) {
    state.SkipWithError(vellix::json::to_compact(built).substr(0, 300).c_str());
    return;
  }
  Object args;
  args.set("action", Value("scoped_context_search"));
  args.set("id", Value("ctx_00000001"));
  args.set("query", Value("f0 helper value"));
  const Value arguments(std::move(args));
  size_t hits = 0;
  for (auto _ : state) {
    Value response = sc::handle_scoped_context_action(server, Value(2), arguments);
    if (is_error_result(response)) {
      state.SkipWithError(vellix::json::to_compact(response).substr(0, 300).c_str());
      break;
    }
    hits = response.find("result")->find("structuredContent")->find("hits")->as_array().size();
    benchmark::DoNotOptimize(response);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["included_sources"] =
      static_cast<double>(sc::store_of(server).contexts.begin()->second.source_hashes.size());
}
BENCHMARK(BM_ScopedContextSearch)->Unit(benchmark::kMillisecond);

}  // namespace
