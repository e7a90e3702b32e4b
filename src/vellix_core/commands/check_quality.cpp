// commands — the `check-quality` command: the graph quality gates (per-kind counts held against
// the accepted baseline as minimums, endpoints without handlers, endpoint calls to other
// entities) with their text report, and `--write-baseline`, which records the current counts
// instead (one file of the commands module; see handlers.hpp).
//
// A `--baseline` naming one of the two default locations means the workspace's accepted baseline
// (the managed registry or the JSON files read in its place); any other value names a plain JSON
// baseline file. A plain write is refused over a path whose extension is that of the registry
// files, so that a default location spelled another way ("./.vellix/…") cannot have its binary
// registry replaced by JSON text.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/time.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/quality_output.hpp"
#include "vellix_core/commands/registry_output.hpp"
#include "vellix_core/graph/quality.hpp"
#include "vellix_core/registries/quality_registry.hpp"

namespace vellix::commands {

namespace {

namespace gq = graph::quality;
namespace fs = std::filesystem;

constexpr std::string_view kTitle = "Vellix Quality Check";

ExitStatus fail(Io& io, std::string_view message) {
  io.err << fmt::format("check-quality: {}\n", message);
  return kExitUsage;
}

void drop_section(std::string& out, std::string_view title, const std::vector<gq::KindDrop>& drops) {
  if (drops.empty()) return;
  out += fmt::format("{} ({}):\n", title, drops.size());
  for (const gq::KindDrop& d : drops)
    out += fmt::format("  - {}: actual {}, expected at least {}\n", d.kind, d.actual, d.minimum);
  out += '\n';
}

void id_section(std::string& out, std::string_view title, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  out += fmt::format("{} ({}):\n", title, ids.size());
  for (const std::string& id : ids) out += fmt::format("  - {}\n", id);
  out += '\n';
}

// Records the graph's counts at the baseline location and prints what was written.
ExitStatus write_baseline(Io& io, const Root& root, const graph::EntityGraph& graph, bool canonical,
                          const std::string& resolved) {
  if (canonical) {
    auto saved = gq::accept_baseline(root, graph, gq::kResetReason, gq::kResetAcceptedBy, time::now_rfc3339_z,
                                     /*dry_run=*/false);
    if (!saved.ok()) return fail(io, saved.error());
    print_write_plan(io, "check-quality --write-baseline", *saved, /*dry_run=*/false);
    return kExitSuccess;
  }
  if (fs::path(resolved).extension() == ".vx")
    return fail(io, fmt::format("refusing to write a plain JSON baseline over registry path {}", resolved));
  if (auto written = gq::write_baseline_file(resolved, gq::baseline_from_graph(graph)); !written.ok())
    return fail(io, written.error());
  io.out << fmt::format("Quality baseline written to {}\n", resolved);
  return kExitSuccess;
}

struct GateBaseline {
  std::optional<gq::QualityBaseline> baseline;
  std::string label;
};

Result<GateBaseline, std::string> find_baseline(const Root& root, bool canonical, const std::string& resolved) {
  if (canonical) {
    auto loaded = gq::load_gate_baseline(root);
    if (!loaded.ok()) return Err(std::move(loaded).error());
    if (!loaded->has_value()) return GateBaseline{std::nullopt, resolved};
    return GateBaseline{std::move((*loaded)->first), std::move((*loaded)->second)};
  }
  auto read = gq::read_baseline_file(resolved);
  if (!read.ok()) return Err(std::move(read).error());
  return GateBaseline{std::move(read).value(), resolved};
}

}  // namespace

std::string render_check_quality_text(const gq::QualityGateReport& report) {
  std::string out = fmt::format("{}\n{}\n", kTitle, std::string(22, '='));
  out += fmt::format("Graph: {} nodes, {} edges\n", report.total_nodes, report.total_edges);
  if (report.baseline) out += fmt::format("Baseline: {}\n", *report.baseline);
  out += '\n';
  drop_section(out, "Node kind drops", report.node_kind_drops);
  drop_section(out, "Edge kind drops", report.edge_kind_drops);
  id_section(out, "Endpoints without handlers", report.endpoints_without_handlers);
  id_section(out, "Frontend/API call edges with non-endpoint targets", report.non_endpoint_call_targets);
  out += report.passed() ? "OK: graph quality gates passed.\n" : "FAILED: graph quality gates reported regressions.\n";
  return out;
}

ExitStatus run_check_quality(Io& io, const Root& root, const cli::cmd::CheckQuality& command) {
  // Whether the value names a default location is decided on the text as typed.
  const bool canonical = is_canonical_baseline_path(command.baseline.string());
  const fs::path& given = command.baseline;
  const std::string resolved = given.is_absolute() ? given.string() : (fs::path(root) / given).string();
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  if (command.write_baseline) return write_baseline(io, root, *graph, canonical, resolved);

  auto found = find_baseline(root, canonical, resolved);
  if (!found.ok()) return fail(io, found.error());
  const gq::QualityGateReport report = gq::check_quality(*graph, found->label, found->baseline);
  io.out << render_check_quality_text(report);
  return report.passed() ? kExitSuccess : kExitFailure;
}

}  // namespace vellix::commands
