// commands — the `partial-rebuild-plan` command: what a rebuild of the workspace now would reuse,
// rebuild, invalidate or delete compared with the stored incremental manifest (one file of the
// commands module; see handlers.hpp). Without a stored manifest every slice is planned as
// rebuilt. The plan is only printed: nothing is stored, the manifest included.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/incremental_manifest_report.hpp"

namespace vellix::commands {

namespace im = incremental_manifest;

std::string render_partial_rebuild_plan_text(const im::PartialRebuildPlan& plan) {
  std::string out = fmt::format(
      "partial-rebuild plan: reused={} rebuilt={} invalidated={} deleted={} widened_scope={}\n", plan.totals.reused,
      plan.totals.rebuilt, plan.totals.invalidated, plan.totals.deleted, plan.widened_scope);
  for (const im::PartialRebuildSlice& s : plan.slices) {
    if (s.kind == im::PartialRebuildKind::Reused) continue;
    out += fmt::format("  [{}] {} ({})\n", im::partial_rebuild_kind_display_name(s.kind), s.path, s.reason);
  }
  return out;
}

ExitStatus run_partial_rebuild_plan(Io& io, const Root& root, const cli::cmd::PartialRebuildPlan& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto current = build_current_manifest_or_exit(root, io.err);
  if (!current.ok()) return current.error();
  const std::optional<im::IncrementalManifest> stored = im::load_manifest(root);
  const im::PartialRebuildPlan plan = im::plan_partial_rebuild(*current, stored ? &*stored : nullptr);
  if (*format == OutputFormat::Json)
    io.out << im::write_partial_rebuild_plan_json(plan) << "\n";
  else
    io.out << render_partial_rebuild_plan_text(plan);
  return kExitSuccess;
}

}  // namespace vellix::commands
