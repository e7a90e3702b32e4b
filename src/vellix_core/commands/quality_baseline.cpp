// commands — the `quality-baseline` command: the accepted graph quality baseline shown against
// the current graph (`status`, `diff`) and recorded (`accept`, `reset`, `import`) with the write
// plans of the registry (one file of the commands module; see handlers.hpp).
//
// `accept` and `reset` read the graph with the loader that fails: recording the counts of a graph
// that could not be read would store an empty baseline, and every later check would pass against
// it. `status` and `diff` only compare, so they work on an empty graph.
#include <fmt/format.h>

#include <string>
#include <variant>

#include "base/overloaded.hpp"
#include "base/time.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/quality_output.hpp"
#include "vellix_core/commands/registry_output.hpp"
#include "vellix_core/registries/quality_registry.hpp"

namespace vellix::commands {

namespace {

namespace gq = graph::quality;
namespace quality_baseline_verbs = cli::quality_baseline_verbs;

ExitStatus run_status(Io& io, const Root& root, const quality_baseline_verbs::Status& v) {
  const graph::EntityGraph graph = load_graph_or_empty(root, v.graph);
  auto status = gq::baseline_status(root, graph);
  if (!status.ok()) return exit_with_error(io, status.error());
  return print_text_or_json(
      io, v.format, [&] { return render_quality_baseline_status_text(*status); },
      [&] { return gq::baseline_status_to_json_value(*status); });
}

ExitStatus run_diff(Io& io, const Root& root, const quality_baseline_verbs::Diff& v) {
  const graph::EntityGraph graph = load_graph_or_empty(root, v.graph);
  auto rows = gq::baseline_diff(root, graph);
  if (!rows.ok()) return exit_with_error(io, rows.error());
  // Drops are reported, never failed on.
  return print_text_or_json(
      io, v.format, [&] { return render_quality_baseline_diff_text(*rows); },
      [&] { return gq::diff_rows_to_json_value(*rows); });
}

// Records the graph's counts; a graph that does not load ends the verb before anything is written.
ExitStatus accept_current(Io& io, const Root& root, const std::filesystem::path& graph_path, std::string_view label,
                          std::string_view reason, std::string_view accepted_by, bool dry_run) {
  auto graph = load_workspace_graph_or_exit(root, graph_path, io.err);
  if (!graph.ok()) return graph.error();
  return print_write_plan_or_error(
      io, label, gq::accept_baseline(root, *graph, reason, accepted_by, time::now_rfc3339_z, dry_run), dry_run);
}

ExitStatus run_reset(Io& io, const Root& root, const quality_baseline_verbs::Reset& v) {
  if (!v.from_current) return exit_with_error(io, "quality-baseline reset currently requires --from-current");
  return accept_current(io, root, v.graph, "quality-baseline reset", gq::kResetReason, gq::kResetAcceptedBy, v.dry_run);
}

ExitStatus run_import(Io& io, const Root& root, const quality_baseline_verbs::Import& v) {
  check_legacy_import_path(io, v.file, gq::kLegacyLabel);
  return print_write_plan_or_error(io, "quality-baseline import",
                                   gq::import_baseline(root, time::now_rfc3339_z, v.dry_run), v.dry_run);
}

}  // namespace

ExitStatus run_quality_baseline(Io& io, const Root& root, const cli::cmd::QualityBaseline& command) {
  return std::visit(Overloaded{
                        [&](const quality_baseline_verbs::Status& v) { return run_status(io, root, v); },
                        [&](const quality_baseline_verbs::Diff& v) { return run_diff(io, root, v); },
                        [&](const quality_baseline_verbs::Accept& v) {
                          return accept_current(io, root, v.graph, "quality-baseline accept", v.reason, v.accepted_by,
                                                v.dry_run);
                        },
                        [&](const quality_baseline_verbs::Reset& v) { return run_reset(io, root, v); },
                        [&](const quality_baseline_verbs::Import& v) { return run_import(io, root, v); },
                    },
                    command.command);
}

}  // namespace vellix::commands
