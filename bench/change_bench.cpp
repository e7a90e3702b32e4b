// The change-impact building blocks on the graph workload of graph_bench (graph_workload.hpp),
// with every 50th entity made a surface-like kind and every 50th (offset 1) a test, plus 10^3
// crates joined by 10^5 `CrateDependsOn` edges and one target with 10^5 direct dependents:
//   - affected_public_surfaces for 10^3 changed files (target: under 0.3 s at 10^6 entities, one
//     core; one pass over the nodes with a hash set of the paths);
//   - check_layers for the 10^3 crates in 10 layers (target: under 0.5 s);
//   - build_change_plan for the target (target: under 0.2 s);
//   - build_task_brief for a goal alone (target: under 50 µs) and for a goal with the target's
//     file, which holds 10^3 entities (target: under 0.5 s at 10^6 entities, one core); the
//     target's 10^5 callers reach most of the random workload, so nearly all of that time is the
//     blast radius that the affected-test selection and the change-impact analysis each walk;
//   - the `task-brief` command end to end (graph load included) on the rust-src graph, with
//     `--file` naming the file of that graph with the most entities (target: under 1 s).
// The default size is 10^5 entities; VELLIX_BENCH_FULL=1 adds the 10^6 run the targets are for.
//
// And the change-impact analysis itself:
//   - analyze_changed_files for 100 changed files on a forest of 10^3 trees of 10^3 entities
//     each (10^6 entities), each file defining the root of one tree and so reaching about 10^3
//     entities (target: under 0.5 s on one core, which leaves no room for a walk over all
//     entities per file);
//   - `vellix affected-tests` as a process on the rust-src graph, with the 10 files that define
//     the most entities (target: under 2 s); skipped when rust-src is not installed;
//   - build_preflight_report with the gate for the same 10 files, and the `preflight --files ...
//     --gate` and `change-summary` commands in process on them, graph load included (target: each
//     under 3 s on one core; nearly all of it is the blast radii of the changed files, the rest
//     the graph load and the staleness check).
//
// And the workflow benchmark:
//   - the whole built-in prescriptive suite (run_suite) on a rebuilt generated workspace of 10^3
//     Rust files in 10 crates with the suite's own crate and document paths (target: under 2 s;
//     the cost is the task briefs and the preflight reports);
//   - `workflow-bench --suite prescriptive` in process on the rust-src graph, graph load
//     included (target: under 3 s on one core; none of the fixtures' files exist there, so the
//     time is the three staleness checks).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/process.hpp"
#include "bench_support.hpp"
#include "graph_workload.hpp"
#include "rust_src_graph.hpp"
#include "vellix_core/checks/layers.hpp"
#include "vellix_core/checks/preflight.hpp"
#include "vellix_core/checks/workflow_bench.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/change_plan.hpp"
#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/impact.hpp"
#include "vellix_core/graph/public_surface.hpp"
#include "vellix_core/search/llm.hpp"
#include "vellix_core/search/task_brief.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace {

namespace model = vellix::graph::model;
using vellix::graph::EntityGraph;

constexpr std::size_t kCrates = 1000;
constexpr std::size_t kCrateEdges = 100000;
constexpr std::size_t kDependents = 100000;
constexpr std::size_t kLayers = 10;
constexpr const char* kTarget = "bench::target";
constexpr const char* kTargetFile = "crates/core/src/target.rs";
constexpr std::size_t kTargetFileEntities = 1000;  // the target and its neighbours in one file

std::string crate_id(std::size_t i) { return "crate::k" + std::to_string(i); }

std::unique_ptr<EntityGraph> build(std::size_t n) {
  vellix::bench::Workload w = vellix::bench::make_workload(n, false);
  const model::EntityKind surfaces[] = {model::EntityKind::ApiEndpoint, model::EntityKind::ConfigKey,
                                        model::EntityKind::CliCommand,  model::EntityKind::EnvVar,
                                        model::EntityKind::Feature,     model::EntityKind::SchemaField};
  for (std::size_t i = 0; i < w.entities.size(); ++i) {
    if (i % 50 == 0) w.entities[i].kind = surfaces[(i / 50) % 6];
    if (i % 50 == 1) w.entities[i].kind = model::EntityKind::TestFunction;
  }
  for (std::size_t i = 0; i < kCrates; ++i) {
    model::Entity crate;
    crate.id = crate_id(i);
    crate.kind = model::EntityKind::Crate;
    w.entities.push_back(std::move(crate));
  }
  model::Entity target;
  target.id = kTarget;
  target.kind = model::EntityKind::Function;
  target.file_path = kTargetFile;
  w.entities.push_back(std::move(target));
  // The rest of the target's file: functions, every tenth a configuration key (a surface).
  for (std::size_t i = 1; i < kTargetFileEntities; ++i) {
    model::Entity e;
    e.id = "bench::target_file::item" + std::to_string(i);
    e.kind = i % 10 == 0 ? model::EntityKind::ConfigKey : model::EntityKind::Function;
    e.file_path = kTargetFile;
    w.entities.push_back(std::move(e));
  }
  std::mt19937_64 rng(7);
  for (std::size_t e = 0; e < kCrateEdges; ++e) {
    const std::size_t a = rng() % kCrates;
    const std::size_t b = (a + 1 + rng() % (kCrates - 1)) % kCrates;
    w.relations.push_back(model::Relation{crate_id(a), crate_id(b), model::RelationKind::CrateDependsOn});
  }
  const std::size_t step = n / kDependents == 0 ? 1 : n / kDependents;
  for (std::size_t d = 0; d < kDependents && d * step < n; ++d)
    w.relations.push_back(model::Relation{w.entities[d * step].id, kTarget, model::RelationKind::Calls});
  auto g = std::make_unique<EntityGraph>();
  g->reserve(w.entities.size(), w.relations.size());
  (void)g->add_nodes(w.entities);
  (void)g->add_relations(w.relations);
  return g;
}

// One graph per size, built on first use and kept for the process.
const EntityGraph& graph_of(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<EntityGraph>> graphs;
  auto& slot = graphs[n];
  if (!slot) slot = build(n);
  return *slot;
}

void BM_AffectedPublicSurfaces(benchmark::State& state) {
  const EntityGraph& g = graph_of(static_cast<std::size_t>(state.range(0)));
  std::vector<vellix::git_changes::ChangedFile> files;
  for (std::size_t i = 0; i < 900; ++i) {
    vellix::git_changes::ChangedFile f;
    f.path = "crates/c" + std::to_string(i % 40) + "/src/m" + std::to_string(i % 997) + ".rs";
    files.push_back(std::move(f));
  }
  for (std::size_t i = 0; i < 100; ++i) {
    vellix::git_changes::ChangedFile f;
    f.path = (i % 2 ? "docs/page" : "crates/vellix_mcp_core/src/m") + std::to_string(i) + ".md";
    files.push_back(std::move(f));
  }
  std::size_t found = 0;
  for (auto _ : state) {
    auto surfaces = vellix::platform::public_surface::affected_public_surfaces(g, files);
    found = surfaces.size();
    benchmark::DoNotOptimize(surfaces.data());
  }
  state.counters["surfaces"] = static_cast<double>(found);
}

void BM_CheckLayers(benchmark::State& state) {
  const EntityGraph& g = graph_of(static_cast<std::size_t>(state.range(0)));
  std::vector<vellix::manage::layers::LayerSpec> layers(kLayers);
  for (std::size_t l = 0; l < kLayers; ++l) {
    layers[l].name = "layer" + std::to_string(l);
    layers[l].level = static_cast<int64_t>(l);
    for (std::size_t i = l; i < kCrates; i += kLayers) layers[l].crates.push_back("k" + std::to_string(i));
    std::sort(layers[l].crates.begin(), layers[l].crates.end());
    for (std::size_t lower = 0; lower < l; ++lower) layers[l].allowed_deps.push_back("layer" + std::to_string(lower));
  }
  const vellix::graph::layers::LayerPolicyLoader load =
      [&](const std::filesystem::path&) -> vellix::Result<std::vector<vellix::manage::layers::LayerSpec>, std::string> {
    return layers;
  };
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "vellix-change-bench-no-workspace";
  std::size_t forbidden = 0;
  for (auto _ : state) {
    auto result = vellix::graph::layers::check_layers(root, g, load);
    forbidden = result.ok() ? result->forbidden_edges.size() : 0;
    benchmark::DoNotOptimize(forbidden);
  }
  state.counters["forbidden_edges"] = static_cast<double>(forbidden);
}

void BM_BuildChangePlan(benchmark::State& state) {
  const EntityGraph& g = graph_of(static_cast<std::size_t>(state.range(0)));
  const vellix::platform::change_plan::ChangeRequest request{vellix::platform::change_plan::ChangeKind::RemoveSymbol,
                                                             kTarget, ""};
  std::size_t evidence = 0;
  for (auto _ : state) {
    auto plan = vellix::platform::change_plan::build_change_plan(g, request);
    evidence = plan.evidence.size();
    benchmark::DoNotOptimize(plan.affected.files.data());
  }
  state.counters["evidence"] = static_cast<double>(evidence);
  state.counters["peak_rss_mb"] = vellix::bench::peak_rss_mb();
}

void BM_TaskBriefGoalOnly(benchmark::State& state) {
  const EntityGraph empty;
  vellix::task_brief::TaskBriefRequest request;
  request.goal = "Change the MCP tool output and update docs for the CLI json output";
  for (auto _ : state) {
    auto brief = vellix::task_brief::build_task_brief(empty, request);
    benchmark::DoNotOptimize(brief.reasons.data());
  }
}

void BM_TaskBriefWithFile(benchmark::State& state) {
  const EntityGraph& g = graph_of(static_cast<std::size_t>(state.range(0)));
  vellix::task_brief::TaskBriefRequest request;
  request.goal = "change CLI json output";
  request.file = kTargetFile;
  std::size_t surfaces = 0;
  for (auto _ : state) {
    auto brief = vellix::task_brief::build_task_brief(g, request);
    surfaces = brief.affected_public_surfaces.size();
    benchmark::DoNotOptimize(brief.likely_targets.data());
  }
  state.counters["surfaces"] = static_cast<double>(surfaces);
  state.counters["peak_rss_mb"] = vellix::bench::peak_rss_mb();
}

// A temporary workspace whose .vellix/graph.vx is the rust-src graph, and the path of the file of
// that graph with the most entities; an empty root when rust-src is missing or a step fails.
struct RustSrcBriefWorkspace {
  std::string root;
  std::string largest_file;
  std::size_t largest_count = 0;
  RustSrcBriefWorkspace() {
    const std::string src = vellix::bench::rust_src_root();
    auto dir = vellix::os::make_temp_dir("vellix-task-brief-bench-");
    if (src.empty() || !dir || !vellix::os::create_dirs(*dir + "/.vellix").ok()) return;
    const EntityGraph& g = *vellix::bench::rust_src_graph(src);
    std::unordered_map<std::string_view, std::size_t> per_file;
    for (const model::Entity& e : g.entities())
      if (!e.file_path.empty() && ++per_file[e.file_path] > largest_count) {
        largest_count = per_file[e.file_path];
        largest_file = e.file_path;
      }
    if (!vellix::vxb::write_graph_snapshot_artifact(*dir + "/.vellix/graph.vx", g.to_snapshot()).ok()) return;
    root = *dir;
  }
  ~RustSrcBriefWorkspace() {
    if (!root.empty()) (void)vellix::os::remove_tree(root);
  }
};

void BM_TaskBriefCommandRustSrc(benchmark::State& state) {
  static const RustSrcBriefWorkspace ws;
  if (ws.root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src) or the graph cannot be written");
    return;
  }
  vellix::cli::cmd::TaskBrief command;
  command.goal = "change CLI json output";
  command.file = ws.largest_file;
  command.max_items = 20;
  command.format = "json";
  command.graph = ".vellix/graph.vx";
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out, err;
    vellix::commands::Io io{out, err};
    if (vellix::commands::run_task_brief(io, ws.root, command) != vellix::commands::kExitSuccess) {
      state.SkipWithError(err.str().c_str());
      break;
    }
    bytes = out.str().size();
  }
  state.counters["file_entities"] = static_cast<double>(ws.largest_count);
  state.counters["output_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_mb"] = vellix::bench::peak_rss_mb();
}

constexpr std::size_t kTrees = 1000;
constexpr std::size_t kTreeSize = 1000;
constexpr std::size_t kChangedTrees = 100;

std::string tree_root_file(std::size_t tree) { return "crates/t" + std::to_string(tree) + "/src/lib.rs"; }

// 10^3 binary trees of 10^3 entities; every child calls its parent, so a change to a root reaches
// its whole tree. The root's file defines the root alone; the other entities of a tree are spread
// over 20 module files.
const EntityGraph& forest() {
  static const std::unique_ptr<EntityGraph> g = [] {
    std::vector<model::Entity> entities;
    std::vector<model::Relation> relations;
    entities.reserve(kTrees * kTreeSize);
    relations.reserve(kTrees * (kTreeSize - 1));
    const model::EntityKind kinds[] = {model::EntityKind::Function, model::EntityKind::Struct,
                                       model::EntityKind::ConfigKey, model::EntityKind::Feature,
                                       model::EntityKind::DocSection};
    for (std::size_t t = 0; t < kTrees; ++t) {
      const std::string prefix = "forest::t" + std::to_string(t) + "::n";
      for (std::size_t j = 0; j < kTreeSize; ++j) {
        model::Entity e;
        e.id = prefix + std::to_string(j);
        e.kind = j % 50 == 1 ? model::EntityKind::TestFunction : kinds[j % 5];
        e.visibility = j % 3 == 0 ? model::Visibility::Public : model::Visibility::Private;
        e.file_path =
            j == 0 ? tree_root_file(t) : "crates/t" + std::to_string(t) + "/src/m" + std::to_string(j % 20) + ".rs";
        e.line = j + 1;
        entities.push_back(std::move(e));
        if (j > 0)
          relations.push_back(model::Relation{prefix + std::to_string(j), prefix + std::to_string((j - 1) / 2),
                                              model::RelationKind::Calls});
      }
    }
    auto graph = std::make_unique<EntityGraph>();
    graph->reserve(entities.size(), relations.size());
    (void)graph->add_nodes(entities);
    (void)graph->add_relations(relations);
    return graph;
  }();
  return *g;
}

void BM_AnalyzeChangedFilesForest(benchmark::State& state) {
  const EntityGraph& g = forest();
  std::vector<std::string> files;
  for (std::size_t t = 0; t < kChangedTrees; ++t) files.push_back(tree_root_file(t * (kTrees / kChangedTrees)));
  uint64_t reached = 0;
  uint64_t tests = 0;
  for (auto _ : state) {
    vellix::commands::PreflightReport report = vellix::graph::impact::analyze_changed_files(g, files, 20);
    reached = 0;
    for (const auto& file : report.changed_files) reached += file.total_affected;
    tests = report.affected_tests.total;
    benchmark::DoNotOptimize(report.impact_paths.items.data());
  }
  state.counters["entities"] = static_cast<double>(g.node_count());
  state.counters["reached"] = static_cast<double>(reached);
  state.counters["affected_tests"] = static_cast<double>(tests);
  state.counters["peak_rss_mb"] = vellix::bench::peak_rss_mb();
}

// The test selection of the same 100 files: their own tests, then the tests they reach, nearest
// first, with the total the cut leaves out.
void BM_AffectedTestsForFilesForest(benchmark::State& state) {
  const EntityGraph& g = forest();
  std::vector<std::string> files;
  for (std::size_t t = 0; t < kChangedTrees; ++t) files.push_back(tree_root_file(t * (kTrees / kChangedTrees)));
  std::size_t total = 0;
  for (auto _ : state) {
    const vellix::llm::AffectedTestSelection selection = vellix::llm::affected_tests_for_files(g, files, 20);
    total = selection.total;
    benchmark::DoNotOptimize(selection.tests.data());
  }
  state.counters["affected_tests"] = static_cast<double>(total);
  state.counters["peak_rss_mb"] = vellix::bench::peak_rss_mb();
}

// The floor under that: the 100 files' blast radii alone, their seeds and packages found in one
// pass each.
void BM_ForestFileBlastRadii(benchmark::State& state) {
  const EntityGraph& g = forest();
  std::vector<std::string> files;
  for (std::size_t t = 0; t < kChangedTrees; ++t) files.push_back(tree_root_file(t * (kTrees / kChangedTrees)));
  for (auto _ : state) {
    const auto seeds = vellix::graph::impact::entities_of_files(g, files);
    const vellix::graph::query::PackageDirs packages(g);
    uint64_t reached = 0;
    for (std::size_t i = 0; i < files.size(); ++i)
      reached += vellix::graph::query::blast_radius_for_seeds(g, files[i], seeds[i], packages).total_affected;
    benchmark::DoNotOptimize(reached);
  }
}

// A workspace holding the rust-src graph at g.vx and the 10 files that define the most entities
// (ties by path); empty when rust-src is not installed or the artifact cannot be written.
struct RustSrcAffectedWorkspace {
  std::string root;
  std::string files;  // comma-separated, as --files takes them
  RustSrcAffectedWorkspace() {
    const std::string src = vellix::bench::rust_src_root();
    if (src.empty()) return;
    auto dir = vellix::os::make_temp_dir("vellix-change-bench-");
    if (!dir) return;
    const EntityGraph& g = *vellix::bench::rust_src_graph(src);
    if (!vellix::vxb::write_graph_snapshot_artifact(*dir + "/g.vx", g.to_snapshot()).ok()) {
      (void)vellix::os::remove_tree(*dir);
      return;
    }
    std::map<std::string, std::size_t> per_file;
    for (const model::Entity& e : g.entities())
      if (!e.file_path.empty()) ++per_file[e.file_path];
    std::vector<std::pair<std::string, std::size_t>> ranked(per_file.begin(), per_file.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < ranked.size() && i < 10; ++i) files += (i ? "," : "") + ranked[i].first;
    root = *dir;
  }
  ~RustSrcAffectedWorkspace() {
    if (!root.empty()) (void)vellix::os::remove_tree(root);
  }
};

const RustSrcAffectedWorkspace& rust_src_affected_workspace() {
  static const RustSrcAffectedWorkspace ws;
  return ws;
}

std::vector<std::string> split_files(const std::string& joined) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= joined.size()) {
    const std::size_t comma = std::min(joined.find(',', start), joined.size());
    out.push_back(joined.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

void BM_AffectedTestsCommandRustSrc(benchmark::State& state) {
  const RustSrcAffectedWorkspace& ws = rust_src_affected_workspace();
  if (ws.root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src) or the graph cannot be written");
    return;
  }
  const std::vector<std::string> args = {VELLIX_BIN_PATH, "--workspace", ws.root,   "affected-tests",
                                         "--graph",       "g.vx",        "--files", ws.files};
  for (auto _ : state) {
    const auto run = vellix::os::run_process(args);
    if (!run) {
      state.SkipWithError("cannot start vellix");
      break;
    }
    if (!run->success()) {
      state.SkipWithError("affected-tests failed");
      break;
    }
  }
}

void BM_PreflightReportRustSrc(benchmark::State& state) {
  const RustSrcAffectedWorkspace& ws = rust_src_affected_workspace();
  if (ws.root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src) or the graph cannot be written");
    return;
  }
  const EntityGraph& g = *vellix::bench::rust_src_graph(vellix::bench::rust_src_root());
  const auto source = vellix::git_changes::ChangeSource::from_files(split_files(ws.files));
  uint64_t affected = 0;
  for (auto _ : state) {
    std::ostringstream err;
    auto report = vellix::commands::build_preflight_report(ws.root, g, source, 20, true, false, true, err);
    if (!report.ok()) {
      state.SkipWithError(report.error().c_str());
      break;
    }
    affected = 0;
    for (const auto& file : report->changed_files) affected += file.total_affected;
  }
  state.counters["total_affected"] = static_cast<double>(affected);
  state.counters["peak_rss_mb"] = vellix::bench::peak_rss_mb();
}

// `preflight --files ... --gate` (Arg 0) or `change-summary --files ...` (Arg 1), graph load included.
void BM_ChangeCommandRustSrc(benchmark::State& state) {
  const RustSrcAffectedWorkspace& ws = rust_src_affected_workspace();
  if (ws.root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src) or the graph cannot be written");
    return;
  }
  const bool summary = state.range(0) == 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out, err;
    vellix::commands::Io io{out, err};
    vellix::commands::ExitStatus status = 0;
    if (summary) {
      vellix::cli::cmd::ChangeSummary command;
      command.files = split_files(ws.files);
      command.max_items = 20;
      command.format = "json";
      command.graph = "g.vx";
      command.no_stale_warning = true;
      status = vellix::commands::run_change_summary(io, ws.root, command);
    } else {
      vellix::cli::cmd::Preflight command;
      command.files = split_files(ws.files);
      command.gate = true;
      command.max_items = 20;
      command.format = "json";
      command.graph = "g.vx";
      command.no_stale_warning = true;
      status = vellix::commands::run_preflight(io, ws.root, command);
    }
    if (status == vellix::commands::kExitUsage) {
      state.SkipWithError(err.str().c_str());
      break;
    }
    bytes = out.str().size();
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_mb"] = vellix::bench::peak_rss_mb();
}

// A generated Cargo workspace of 10^3 files, rebuilt by the `vellix` program: crates c0..c7 and
// the suite's vellix_core and vellix_mcp_core, 100 files each, with docs/usage.md; an empty root
// when a step fails.
struct SuiteWorkspace {
  std::string root;
  SuiteWorkspace() {
    auto dir = vellix::os::make_temp_dir("vellix-workflow-bench-");
    if (!dir) return;
    root = *dir;
    const std::vector<std::string> crates = {"c0", "c1", "c2", "c3",          "c4",
                                             "c5", "c6", "c7", "vellix_core", "vellix_mcp_core"};
    std::string members;
    for (const std::string& c : crates) members += (members.empty() ? "\"crates/" : ", \"crates/") + c + "\"";
    bool ok = vellix::os::write_atomic(root + "/Cargo.toml", "[workspace]\nmembers = [" + members + "]\n",
                                       {.create_parents = true})
                  .ok() &&
              vellix::os::write_atomic(root + "/docs/usage.md", "# Usage\n\nRun `vellix rebuild`.\n",
                                       {.create_parents = true})
                  .ok();
    for (const std::string& c : crates) {
      const std::string base = root + "/crates/" + c;
      ok =
          ok && vellix::os::write_atomic(base + "/Cargo.toml", "[package]\nname = \"" + c + "\"\nversion = \"0.1.0\"\n",
                                         {.create_parents = true})
                    .ok();
      std::string lib;
      for (int m = 0; m < 99; ++m) {
        lib += "pub mod m" + std::to_string(m) + ";\n";
        std::string text;
        for (int f = 0; f < 5; ++f)
          text += "pub fn f" + std::to_string(f) + "(x: u32) -> u32 {\n    super::lib_fn(x) + " + std::to_string(f) +
                  "\n}\n";
        text += "#[cfg(test)]\nmod tests {\n    #[test]\n    fn t() {\n        super::f0(1);\n    }\n}\n";
        ok = ok &&
             vellix::os::write_atomic(base + "/src/m" + std::to_string(m) + ".rs", text, {.create_parents = true}).ok();
      }
      lib += "pub fn lib_fn(x: u32) -> u32 {\n    x\n}\n";
      ok = ok && vellix::os::write_atomic(base + "/src/lib.rs", lib, {.create_parents = true}).ok();
    }
    if (ok) {
      const auto run = vellix::os::run_process({VELLIX_BIN_PATH, "--workspace", root, "rebuild"});
      ok = run && run->success();
    }
    if (!ok) {
      (void)vellix::os::remove_tree(root);
      root.clear();
    }
  }
  ~SuiteWorkspace() {
    if (!root.empty()) (void)vellix::os::remove_tree(root);
  }
};

void BM_WorkflowBenchSuite(benchmark::State& state) {
  static const SuiteWorkspace ws;
  if (ws.root.empty()) {
    state.SkipWithError("the generated workspace could not be written or rebuilt");
    return;
  }
  auto suite = vellix::workflow_bench::load_prescriptive_suite();
  const EntityGraph g = vellix::commands::load_graph_or_empty(ws.root, ".vellix/graph.vx");
  uint64_t passed = 0;
  for (auto _ : state) {
    const auto report = vellix::workflow_bench::run_suite(g, ws.root, *suite);
    passed = report.passed;
  }
  state.counters["entities"] = static_cast<double>(g.entities().size());
  state.counters["passed"] = static_cast<double>(passed);
}

void BM_WorkflowBenchCommandRustSrc(benchmark::State& state) {
  static const RustSrcBriefWorkspace ws;
  if (ws.root.empty()) {
    state.SkipWithError("rust-src is not installed (apt-get install rust-src) or the graph cannot be written");
    return;
  }
  vellix::cli::cmd::WorkflowBench command;
  command.suite = "prescriptive";
  command.format = "text";
  std::string out_text;
  for (auto _ : state) {
    std::ostringstream out, err;
    vellix::commands::Io io{out, err};
    if (vellix::commands::run_workflow_bench(io, ws.root, command) != vellix::commands::kExitSuccess) {
      state.SkipWithError(err.str().c_str());
      break;
    }
    out_text = out.str();
  }
  state.SetLabel(out_text.substr(0, out_text.find('\n')));
  state.counters["peak_rss_mb"] = vellix::bench::peak_rss_mb();
}

void register_all() {
  std::vector<int64_t> sizes = {100000};
  if (const char* full = std::getenv("VELLIX_BENCH_FULL"); full != nullptr && std::string(full) == "1")
    sizes.push_back(1000000);
  for (const int64_t n : sizes) {
    benchmark::RegisterBenchmark("BM_AffectedPublicSurfaces", BM_AffectedPublicSurfaces)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CheckLayers", BM_CheckLayers)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BuildChangePlan", BM_BuildChangePlan)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_TaskBriefWithFile", BM_TaskBriefWithFile)->Arg(n)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_TaskBriefGoalOnly", BM_TaskBriefGoalOnly)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_TaskBriefCommandRustSrc", BM_TaskBriefCommandRustSrc)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_AnalyzeChangedFilesForest", BM_AnalyzeChangedFilesForest)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ForestFileBlastRadii", BM_ForestFileBlastRadii)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_AffectedTestsForFilesForest", BM_AffectedTestsForFilesForest)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_AffectedTestsCommandRustSrc", BM_AffectedTestsCommandRustSrc)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_PreflightReportRustSrc", BM_PreflightReportRustSrc)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_ChangeCommandRustSrc", BM_ChangeCommandRustSrc)
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_WorkflowBenchSuite", BM_WorkflowBenchSuite)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_WorkflowBenchCommandRustSrc", BM_WorkflowBenchCommandRustSrc)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

const bool registered = (register_all(), true);

}  // namespace
