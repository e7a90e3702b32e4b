// Hostile stored and Markdown input: what a few kilobytes of crafted bytes cost the readers.
//
// - BM_RegistryBomb: a 66 KB `.vellix/registries/adr.vx` whose payload inflates to 64 MiB,
//   read as the ADR registry (refused by the registry kind's decoded-size limit).
// - BM_ContainerBomb: a 34 KB snapshot-manifest container whose payload is a CBOR array of
//   34 million zeros, through decode_value (refused by the small-record limit) and through the
//   typed graph reader (graph kind, read straight from the CBOR, refused at the first element).
// - BM_MarkdownImageBomb: a document in docs/ whose title line is 600 KB of "![[]()", through the
//   design-document analyzer and the entity writer that derives the document metadata.
// - BM_DuplicateKeyRejection: one JSON object of 400,000 keys read with repeated keys refused.
// - BM_ReadLargeRegistry: an ADR registry of about 10 MB decoded, through the streamed reader
//   (arg 1) and through a value tree as before (arg 0): some 80,000 small records.
// - BM_LongLineSources: eight 8 MB single-line Python files and eight 1.5 MB ones of ordinary lines,
//   through the language adapters on 8 workers (tree-sitter's tree of one 8 MB line took 834 MB;
//   the parse limits send such files to the line scanner and the shared parse budget bounds the
//   rest), and a 16 MB single-line Rust file through both Rust passes.
// - BM_DenseMcpLine, BM_DenseMcpServer: MCP messages of many small values (below).
//
// Each reports `peak_rss_mb`, the process's peak resident set after the run; it is a high-water
// mark of the whole process, so run one benchmark per process for that figure
// (--benchmark_filter=BM_RegistryBomb and so on).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/cbor.hpp"
#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "vellix_core/analyze/adapters/adapters.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/analyze/docs.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_mcp_core/mcp/protocol.hpp"

namespace {

namespace os = vellix::os;
namespace vxb = vellix::vxb;
namespace rio = vellix::manage::registry_io;

// The peak of the measured loop alone: the high-water mark is reset before it.
using vellix::bench::reset_peak_rss;
double peak_rss_mb() { return vellix::bench::peak_rss_since_reset_mb(); }

std::string write_workspace_file(const std::string& ws, const std::string& rel, std::string_view bytes) {
  const std::string path = ws + "/" + rel;
  (void)os::write_atomic(path, bytes, {.create_parents = true});
  return path;
}

void BM_RegistryBomb(benchmark::State& state) {
  const std::string ws = os::make_temp_dir("hostile-bench-").value();
  const std::string bomb =
      vxb::encode_container(vxb::ArtifactKind::ManagedRegistry, 1, vxb::kFlagsStructured, std::string(64 << 20, '\0'))
          .value();
  write_workspace_file(ws, ".vellix/registries/adr.vx", bomb);
  reset_peak_rss();
  for (auto _ : state) {
    auto r = rio::read_managed_adr_registry(ws);
    if (r.ok()) state.SkipWithError("the bomb was read");
    benchmark::DoNotOptimize(r);
  }
  state.counters["file_kb"] = static_cast<double>(bomb.size()) / 1024.0;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  (void)os::remove_tree(ws);
}

// A CBOR array head of `n` elements followed by n zeros (unsigned 0): one byte per element.
std::string zeros_array(uint32_t n) {
  std::string cbor;
  vellix::cbor::append_head(cbor, 4, n);
  cbor.append(n, '\0');
  return cbor;
}

void BM_ContainerBomb(benchmark::State& state) {
  const bool typed_graph = state.range(0) == 1;
  const vxb::ArtifactKind kind = typed_graph ? vxb::ArtifactKind::Graph : vxb::ArtifactKind::SnapshotManifest;
  const uint32_t schema = typed_graph ? 4 : 1;
  const std::string bomb = vxb::encode_container(kind, schema, vxb::kFlagsStructured, zeros_array(34u << 20)).value();
  const std::string ws = os::make_temp_dir("hostile-bench-").value();
  const std::string path = write_workspace_file(ws, "graph.vx", bomb);
  reset_peak_rss();
  for (auto _ : state) {
    if (typed_graph) {
      auto r = vxb::read_graph_snapshot_artifact(path);
      if (r.ok()) state.SkipWithError("the bomb was read");
      benchmark::DoNotOptimize(r);
    } else {
      auto r = vxb::decode_value(bomb, kind, schema);
      if (r.ok()) state.SkipWithError("the bomb was read");
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["file_kb"] = static_cast<double>(bomb.size()) / 1024.0;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  (void)os::remove_tree(ws);
}
BENCHMARK(BM_ContainerBomb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MarkdownImageBomb(benchmark::State& state) {
  std::string text;
  while (text.size() < 600000) text += "![[]()";
  const std::string ws = os::make_temp_dir("hostile-bench-").value();
  // The first line is the document's title and its one section's breadcrumb: the metadata of
  // both entities is derived from it.
  write_workspace_file(ws, "docs/bomb.md", "# " + text + "\n\nBody.\n");
  reset_peak_rss();
  for (auto _ : state) {
    auto analysis = vellix::analyze::docs::analyze_design_docs(ws);
    size_t bytes = 0;
    for (const auto& e : analysis.entities) bytes += vellix::graph::model::to_json_text(e).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
  (void)os::remove_tree(ws);
}

// Arg 1 refuses repeated keys; arg 0 is the same read without the check, for comparison.
void BM_DuplicateKeyRejection(benchmark::State& state) {
  std::string text = "{";
  for (int i = 0; i < 400000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  reset_peak_rss();
  for (auto _ : state) {
    auto v = vellix::json::parse(text, {.reject_duplicate_keys = state.range(0) == 1});
    if (!v.ok()) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_ReadLargeRegistry(benchmark::State& state) {
  const bool streamed = state.range(0) == 1;
  const std::string ws = os::make_temp_dir("hostile-bench-").value();
  size_t decoded = 0;
  {
    vellix::manage::adr::AdrRegistry registry;
    registry.schema_version = 1;
    for (int i = 0; decoded < (10u << 20); ++i) {
      vellix::manage::adr::AdrRecord r;
      r.id = "ADR-" + std::to_string(10000 + i);
      r.title = "Decision number " + std::to_string(i);
      r.status = i % 3 ? "accepted" : "proposed";
      r.created_at = "2026-01-01";
      r.body = "Context and consequences of decision " + std::to_string(i * 7919);
      decoded += r.body.size() + r.title.size() + 64;
      registry.adr.push_back(std::move(r));
    }
    (void)rio::write_managed_adr_registry(ws, registry, false);
  }
  reset_peak_rss();
  for (auto _ : state) {
    if (streamed) {
      auto r = rio::read_managed_adr_registry(ws);
      if (!r.ok() || !r->has_value()) state.SkipWithError("not read");
      benchmark::DoNotOptimize(r);
    } else {
      auto v = rio::read_registry_envelope_value(rio::managed_registry_path(ws, "adr"));
      if (!v.ok() || !v->has_value()) {
        state.SkipWithError("not read");
        break;
      }
      auto e = rio::deserialize_registry_envelope_from_json_value<vellix::manage::adr::AdrRegistry>(std::move(**v));
      benchmark::DoNotOptimize(e);
    }
  }
  state.counters["decoded_mb"] = static_cast<double>(decoded) / (1 << 20);
  state.counters["peak_rss_mb"] = peak_rss_mb();
  (void)os::remove_tree(ws);
}

}  // namespace

void BM_LongLineSources(benchmark::State& state) {
  char tmpl[] = "/tmp/vellix-long-lines-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (dir == nullptr) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  const std::string ws = dir;
  {
    std::string one_line = "x = [" + std::string(8u << 20, '1') + "]\n";
    std::string many_lines;
    while (many_lines.size() < (3u << 19)) many_lines += "def f(a, b):\n    return [a, b, (a + b) * 2]\n";
    for (int i = 0; i < 8; ++i) {
      write_workspace_file(ws, "long" + std::to_string(i) + ".py", one_line);
      write_workspace_file(ws, "many" + std::to_string(i) + ".py", many_lines);
    }
    write_workspace_file(ws, "Cargo.toml", "[package]\nname = \"w\"\n");
    write_workspace_file(ws, "src/lib.rs", "const X: [u8; 1] = [" + std::string(16u << 20, '1') + "];\n");
  }
  reset_peak_rss();
  for (auto _ : state) {
    namespace ad = vellix::analyze::adapters;
    ad::AdapterList adapters = ad::builtin_adapters();
    ad::RunOptions options;
    options.threads = 8;
    options.warn = [](std::string_view) {};
    auto result = ad::run_workspace_adapters(ws, {}, adapters, options);
    benchmark::DoNotOptimize(result);
    auto ignore = vellix::analyze::cargo::load_ignore_quietly(ws);
    auto crates = vellix::analyze::cargo::discover_workspace_crates(ws, ignore);
    vellix::analyze::WorkspaceAnalysis out;
    vellix::analyze::analyze_rust_sources(ws, crates, vellix::analyze::collect_rust_source_files(ws, crates, ignore),
                                          out, 8);
    state.counters["rust_files_not_parsed"] = static_cast<double>(out.rust_parse.files_not_parsed);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
  (void)os::remove_tree(ws);
}

BENCHMARK(BM_RegistryBomb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownImageBomb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuplicateKeyRejection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLargeRegistry)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLineSources)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Dense MCP messages: `ping` requests whose params are one line of many small values, the line
// held within MAX_MESSAGE_BYTES. Arg: 0 = 32,505,856 zeros (about 62 MiB), 1 = 10,485,760
// empty objects, 2 = 8 Mi zeros, 3 = 4 Mi zeros.
//
// - BM_DenseMcpLine answers the line with handle_line in process; `rss_per_line` is the peak
//   resident set of the loop over the line's size (the line itself counts as 1).
// - BM_DenseMcpServer feeds the line and one more ping to the built `vellix-mcp` from a file and
//   reports the server's peak (`rss_per_line`, `peak_rss_kb`) and its wall time over that of
//   `rg --count-matches 0` on the same file in the same run (`time_vs_rg`).
namespace {

std::string dense_ping_line(int64_t which) {
  const std::size_t count = which == 0 ? 32505856 : which == 1 ? 10485760 : which == 2 ? (8u << 20) : (4u << 20);
  const std::string_view element = which == 1 ? "{}" : "0";
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[)";
  line.reserve(line.size() + count * (element.size() + 1) + 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) line.push_back(',');
    line.append(element);
  }
  line.append("]}");
  return line;
}

void BM_DenseMcpLine(benchmark::State& state) {
  const std::string line = dense_ping_line(state.range(0));
  vellix::mcp::protocol::ServerState server;
  reset_peak_rss();
  for (auto _ : state) {
    auto response = vellix::mcp::protocol::handle_line(server, line);
    if (!response || response->find("\"result\":{}") == std::string::npos) state.SkipWithError("not answered");
    benchmark::DoNotOptimize(response);
  }
  state.counters["line_mb"] = static_cast<double>(line.size()) / (1 << 20);
  state.counters["rss_per_line"] = peak_rss_mb() * (1 << 20) / static_cast<double>(line.size());
}

uint64_t child_high_water_kb(pid_t pid) {
  auto status = os::read_file("/proc/" + std::to_string(pid) + "/status", 1 << 20);
  if (!status.ok()) return 0;
  const std::size_t at = status->find("VmHWM:");
  return at == std::string::npos ? 0 : std::strtoull(status->c_str() + at + 6, nullptr, 10);
}

// Runs `argv` with stdin from `input` and stdout to /dev/null; wall seconds and the peak (KiB),
// sampled while it runs.
struct ChildRun {
  double seconds = -1;
  uint64_t peak_kb = 0;
};
ChildRun run_child(std::vector<std::string> argv, const std::string& input) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  ChildRun out;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, raw[0], &fa, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return out;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    out.peak_kb = std::max(out.peak_kb, child_high_water_kb(pid));
    usleep(1000);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

void BM_DenseMcpServer(benchmark::State& state) {
  const std::string ws = os::make_temp_dir("hostile-bench-").value();
  std::string line = dense_ping_line(state.range(0));
  const std::size_t line_bytes = line.size();
  line.append("\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  const std::string input = write_workspace_file(ws, "dense.jsonl", line);
  line = std::string();
  ChildRun server, rg;
  for (auto _ : state) {
    server = run_child({VELLIX_MCP_BIN_PATH}, input);
    rg = run_child({"rg", "--count-matches", "0", input}, "/dev/null");
    if (server.seconds < 0 || rg.seconds < 0) state.SkipWithError("a run failed");
  }
  state.counters["line_mb"] = static_cast<double>(line_bytes) / (1 << 20);
  state.counters["peak_rss_kb"] = static_cast<double>(server.peak_kb);
  state.counters["rss_per_line"] = static_cast<double>(server.peak_kb) * 1024.0 / static_cast<double>(line_bytes);
  state.counters["server_s"] = server.seconds;
  state.counters["rg_s"] = rg.seconds;
  state.counters["time_vs_rg"] = rg.seconds > 0 ? server.seconds / rg.seconds : -1;
  (void)os::remove_tree(ws);
}

}  // namespace

BENCHMARK(BM_DenseMcpLine)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DenseMcpServer)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
