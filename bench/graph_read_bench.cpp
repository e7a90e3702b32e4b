// The graph read commands on a synthetic graph artifact of 10^5 entities and 10^6 relations, in
// which one hub reaches every entity: `stats`, `deps` of the hub as text and as JSON,
// `blast-radius` of the entity every other one reaches, and `export --format dot`, each run
// through its handler with the load included (target: at most 1 s each on one core). Output goes
// to a discarding stream, so only producing it is measured.
//
// `inspect` of a large structured artifact runs the built program in a child process, whose peak
// resident set is reported as peak_rss_mb beside the payload size (target: at most twice the
// decoded payload). The payload is 50 MB by default; VELLIX_BENCH_FULL=1 makes it 500 MB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "base/cbor.hpp"
#include "base/os/fs.hpp"
#include "bench_support.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

extern char** environ;

namespace {

namespace cmd = vellix::commands;
namespace g = vellix::graph;

constexpr std::size_t kNodes = 100000;
constexpr std::size_t kEdges = 1000000;

// Discards everything written to it.
class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Fixture {
  std::string dir;
  std::string graph_path;
  ~Fixture() {
    if (!dir.empty()) (void)vellix::os::remove_tree(dir);
  }
};

const Fixture& fixture() {
  static Fixture fx = [] {
    Fixture f;
    f.dir = vellix::os::make_temp_dir("graph-read-bench-").value();
    f.graph_path = f.dir + "/graph.vx";
    g::EntityGraph graph;
    graph.reserve(kNodes + 1, kEdges);
    const g::EntityKind kinds[] = {g::EntityKind::Function, g::EntityKind::Struct, g::EntityKind::Module,
                                   g::EntityKind::TestFunction};
    for (std::size_t i = 0; i < kNodes; ++i) {
      g::model::Entity e;
      e.id = "crate" + std::to_string(i % 50) + "::m" + std::to_string(i % 997) + "::item" + std::to_string(i);
      e.kind = kinds[i % 4];
      e.file_path = "crates/c" + std::to_string(i % 50) + "/src/m" + std::to_string(i % 997) + ".rs";
      e.line = i % 5000 + 1;
      e.description = "generated entity";
      (void)graph.add_node(std::move(e));
    }
    g::model::Entity hub;
    hub.id = "hub";
    hub.kind = g::EntityKind::Crate;
    (void)graph.add_node(std::move(hub));
    // A chain through every entity from the hub, then random relations up to the edge count.
    std::vector<g::model::Relation> relations;
    relations.reserve(kEdges);
    const auto id = [&](std::size_t i) { return graph.entity(static_cast<g::NodeIndex>(i)).id; };
    relations.push_back({"hub", id(0), g::RelationKind::Uses});
    for (std::size_t i = 1; i < kNodes; ++i) relations.push_back({id(i - 1), id(i), g::RelationKind::Calls});
    std::mt19937_64 rng(11);
    const g::RelationKind kinds2[] = {g::RelationKind::Calls, g::RelationKind::Uses, g::RelationKind::Tests};
    while (relations.size() < kEdges) {
      const std::size_t a = rng() % kNodes, b = rng() % kNodes;
      if (a != b) relations.push_back({id(a), id(b), kinds2[relations.size() % 3]});
    }
    (void)graph.add_relations(relations);
    (void)vellix::vxb::write_graph_snapshot_artifact(f.graph_path, graph.to_snapshot());
    return f;
  }();
  return fx;
}

template <class Run>
void run_command(benchmark::State& state, Run&& run) {
  const Fixture& f = fixture();
  NullBuffer null;
  std::ostream out(&null), err(&null);
  cmd::Io io{out, err};
  for (auto _ : state) {
    const int status = run(io, f);
    if (status != 0) state.SkipWithError("command failed");
  }
}

// The graph load alone, which every command below includes: the streamed load, and beside it
// the plain one (every record read, then the graph built from them), with the peak heap growth
// of one load of each.
void BM_LoadGraphOnly(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(g::EntityGraph::load_from_artifact(f.graph_path));
  state.counters["peak_heap_mb"] = vellix::bench::peak_heap_mb_during(
      [&] { benchmark::DoNotOptimize(g::EntityGraph::load_from_artifact(f.graph_path)); });
}

g::EntityGraph load_graph_plain(const std::string& path) {
  auto snapshot = vellix::vxb::read_graph_snapshot_artifact(path);
  return g::EntityGraph::from_snapshot(std::move(snapshot).value()).value();
}

void BM_LoadGraphPlain(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(load_graph_plain(f.graph_path));
  state.counters["peak_heap_mb"] =
      vellix::bench::peak_heap_mb_during([&] { benchmark::DoNotOptimize(load_graph_plain(f.graph_path)); });
}

void BM_StatsCommand(benchmark::State& state) {
  run_command(state, [](cmd::Io& io, const Fixture& f) {
    return cmd::run_stats(io, f.dir, vellix::cli::cmd::Stats{f.graph_path});
  });
}

void BM_DepsOfHubText(benchmark::State& state) {
  run_command(state, [](cmd::Io& io, const Fixture& f) {
    return cmd::run_deps(io, f.dir, vellix::cli::cmd::Deps{"hub", f.graph_path, std::nullopt, "text"});
  });
}

void BM_DepsOfHubJson(benchmark::State& state) {
  run_command(state, [](cmd::Io& io, const Fixture& f) {
    return cmd::run_deps(io, f.dir, vellix::cli::cmd::Deps{"hub", f.graph_path, std::nullopt, "json"});
  });
}

// The end of the chain: every entity reaches it, so a change to it reaches the whole graph.
void BM_BlastRadiusOfChainEndText(benchmark::State& state) {
  const std::size_t last = kNodes - 1;
  const std::string id =
      "crate" + std::to_string(last % 50) + "::m" + std::to_string(last % 997) + "::item" + std::to_string(last);
  run_command(state, [&](cmd::Io& io, const Fixture& f) {
    return cmd::run_blast_radius(
        io, f.dir, vellix::cli::cmd::BlastRadius{id, std::nullopt, f.graph_path, "conservative", false, "text"});
  });
}

void BM_ExportDot(benchmark::State& state) {
  run_command(state, [](cmd::Io& io, const Fixture& f) {
    return cmd::run_export(io, f.dir, vellix::cli::cmd::Export{"dot", f.graph_path});
  });
}

// A structured artifact whose decoded payload is `bytes` long: one array of short, varied texts.
std::string write_large_artifact(const std::string& dir, std::size_t bytes) {
  constexpr std::size_t kText = 96;
  const std::size_t count = bytes / (kText + 2);
  std::string payload;
  payload.reserve(bytes + 16);
  vellix::cbor::append_head(payload, 4, count);
  std::mt19937_64 rng(5);
  std::string text(kText, 'a');
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < 8; ++j) text[(rng() % kText)] = static_cast<char>('a' + rng() % 26);
    vellix::cbor::append_head(payload, 3, kText);
    payload += text;
  }
  const std::string path = dir + "/large.vx";
  auto container =
      vellix::vxb::encode_container(vellix::vxb::ArtifactKind::DocTree, 4, vellix::vxb::kFlagsStructured, payload);
  (void)vellix::vxb::write_file_atomically(path, container.value());
  return path;
}

// VmHWM of a running process, in KiB; 0 when it cannot be read.
uint64_t high_water_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

void BM_InspectLargeArtifact(benchmark::State& state) {
  const std::size_t payload = (std::getenv("VELLIX_BENCH_FULL") ? 500 : 50) * std::size_t{1000000};
  const Fixture& f = fixture();
  const std::string path = write_large_artifact(f.dir, payload);
  double peak_mb = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string program = VELLIX_BIN_PATH, verb = "inspect", file = path;
    char* argv[] = {program.data(), verb.data(), file.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) != 0) state.SkipWithError("cannot start vellix");
    posix_spawn_file_actions_destroy(&fa);
    // The child's own high-water mark, sampled until it exits: the rusage of a spawned child
    // starts from the parent's peak, which would hide the child's.
    int status = 0;
    uint64_t hwm_kb = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      hwm_kb = std::max(hwm_kb, high_water_kb(pid));
      usleep(2000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("inspect failed");
    peak_mb = static_cast<double>(hwm_kb) / 1024.0;
  }
  (void)vellix::os::remove_file(path);
  state.counters["payload_mb"] = static_cast<double>(payload) / (1024.0 * 1024.0);
  state.counters["peak_rss_mb"] = peak_mb;
}

}  // namespace

BENCHMARK(BM_LoadGraphOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadGraphPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StatsCommand)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DepsOfHubText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DepsOfHubJson)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BlastRadiusOfChainEndText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportDot)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InspectLargeArtifact)->Unit(benchmark::kMillisecond)->Iterations(1);
