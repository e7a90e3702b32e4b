// commands — the `findings-baseline` command: the status of the accepted findings against what
// the three checks report now, and the `accept`, `reset` and `prune` edits with their write plans
// (one file of the commands module; see handlers.hpp).
//
// `prune` reads the graph with the loader that fails: with no graph every missing-link and
// feature-truth acceptance would look stale and be dropped. It also always keeps every id live in
// any surface, since the ids carry no surface that would tell another surface's acceptances apart;
// its `--surface` is still checked.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <variant>

#include "base/overloaded.hpp"
#include "base/time.hpp"
#include "vellix_core/commands/check_filters.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/registry_output.hpp"
#include "vellix_core/registries/findings_baseline.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::commands {

namespace {

namespace fb = findings_baseline;
namespace findings_baseline_verbs = cli::findings_baseline_verbs;

std::string render_status_text(const fb::FindingsBaselineStatus& s) {
  std::string out = "Findings Baseline\n" + std::string(17, '=') + "\n";
  out += fmt::format("configured: {}\npath: {}\n", s.configured, s.path);
  out += fmt::format("accepted: {}\nlive: {}\nnew: {}\nstale: {}\n", s.accepted, s.live, s.new_, s.stale);
  return out;
}

ExitStatus run_status(Io& io, const Root& root, const findings_baseline_verbs::Status& v) {
  auto live = collect_live_finding_ids(root, "all", io.err);
  if (!live.ok()) return live.error();
  auto status = fb::status(root, *live);
  if (!status.ok()) return exit_with_error(io, status.error());
  auto format = parse_output_format(v.format, io.err);
  if (!format.ok()) return format.error();
  if (*format == OutputFormat::Json)
    io.out << fb::write_status_json(*status) << '\n';
  else
    io.out << render_status_text(*status);
  return kExitSuccess;
}

ExitStatus run_accept(Io& io, const Root& root, const findings_baseline_verbs::Accept& v) {
  auto live = collect_live_finding_ids(root, v.surface, io.err);
  if (!live.ok()) return live.error();
  auto done = fb::accept(root, *live, v.reason, v.accepted_by, time::now_rfc3339_z, v.dry_run);
  if (!done.ok()) return exit_with_error(io, done.error());
  print_write_plan(io, "findings-baseline accept", *done, v.dry_run);
  return kExitSuccess;
}

ExitStatus run_prune(Io& io, const Root& root, const findings_baseline_verbs::Prune& v) {
  auto graph = load_graph_or_exit(std::filesystem::path(root) / ".vellix/graph.vx", io.err);
  if (!graph.ok()) return graph.error();
  // The surface is validated, but every surface's live ids are kept.
  if (auto checked = check_finding_surface(v.surface, io.err); !checked.ok()) return checked.error();
  auto live = collect_live_finding_ids(root, "all", *graph, io.err);
  if (!live.ok()) return live.error();
  auto done = fb::prune(root, *live, time::now_rfc3339_z, v.dry_run);
  if (!done.ok()) return exit_with_error(io, done.error());
  print_write_plan(io, "findings-baseline prune", *done, v.dry_run);
  return kExitSuccess;
}

}  // namespace

ExitStatus run_findings_baseline(Io& io, const Root& root, const cli::cmd::FindingsBaseline& command) {
  return std::visit(Overloaded{
                        [&](const findings_baseline_verbs::Status& v) { return run_status(io, root, v); },
                        [&](const findings_baseline_verbs::Accept& v) { return run_accept(io, root, v); },
                        [&](const findings_baseline_verbs::Reset& v) -> ExitStatus {
                          auto done = fb::reset(root, time::now_rfc3339_z, v.dry_run);
                          if (!done.ok()) return exit_with_error(io, done.error());
                          print_write_plan(io, "findings-baseline reset", *done, v.dry_run);
                          return kExitSuccess;
                        },
                        [&](const findings_baseline_verbs::Prune& v) { return run_prune(io, root, v); },
                    },
                    command.command);
}

}  // namespace vellix::commands
