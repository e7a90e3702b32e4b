// commands — the `change-summary` command: the preflight report of a change set with its gate,
// condensed for review and printed as Markdown or JSON (one file of the commands module; see
// change_summary.hpp and handlers.hpp). It recommends tests and commands and runs none of them;
// whatever the gate says, the command ends with status 0.
#include "vellix_core/commands/change_summary.hpp"

#include <fmt/format.h>

#include "vellix_core/checks/preflight.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

using record_enums::to_text;

}  // namespace

std::string render_change_summary_markdown(const change_summary::ChangeSummary& summary) {
  std::string out = "## Behavior Change\n";
  for (const std::string& line : summary.behavior_change) out += fmt::format("- {}\n", line);
  if (summary.behavior_change.empty()) out += "- (none detected)\n";

  out += "\n## Public Surfaces\n";
  for (const auto& surface : summary.affected_public_surfaces.items)
    out += fmt::format("- {} ({}) \u2014 {}\n", platform::public_surface::surface_kind_name(surface.kind),
                       to_text(surface.confidence), surface.path.value_or(surface.id));
  if (summary.affected_public_surfaces.items.empty()) out += "- (none)\n";

  out += "\n## Tests\nRecommended tests (run these; not yet run):\n";
  for (const auto& test : summary.recommended_tests.items)
    out += fmt::format("- `{}` \u2014 {} ({})\n", test.command, test.rationale, to_text(test.confidence));
  if (summary.recommended_tests.items.empty()) out += "- (none identified)\n";

  out += "\n## Docs And Features\n";
  for (const auto& doc : summary.affected_docs.items) out += fmt::format("- doc: {}\n", doc.path.value_or(doc.id));
  for (const std::string& feature : summary.affected_features.items) out += fmt::format("- feature: {}\n", feature);
  if (summary.affected_docs.items.empty() && summary.affected_features.items.empty()) out += "- (none)\n";

  out += "\n## Risks\n";
  for (const auto& risk : summary.risks) out += fmt::format("- [{}] {}\n", to_text(risk.severity), risk.detail);
  if (summary.risks.empty()) out += "- (none identified)\n";

  out += "\n## Recommended Commands\n";
  for (const auto& command : summary.recommended_commands)
    out += fmt::format("- `{}` \u2014 {}\n", command.command, command.why);
  if (summary.recommended_commands.empty()) out += "- (none)\n";
  return out;
}

ExitStatus run_change_summary(Io& io, const Root& root, const cli::cmd::ChangeSummary& command) {
  auto format = parse_summary_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto source = git_changes::resolve_change_source(command.files, command.worktree, command.since);
  if (!source.ok()) {
    io.err << fmt::format("change-summary: {}\n", source.error());
    return kExitUsage;
  }
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();

  const auto limit = static_cast<uint64_t>(command.max_items);
  auto report = build_preflight_report(root, *graph, *source, limit, /*gate=*/true, /*strict=*/false,
                                       command.no_stale_warning, io.err);
  if (!report.ok()) {
    io.err << fmt::format("change-summary: {}\n", report.error());
    return kExitUsage;
  }
  change_summary::ChangeSummaryEnvelope envelope{change_summary::build_change_summary(*report, limit, *source)};
  if (*format == SummaryFormat::Json)
    io.out << envelope.write_json() << '\n';
  else {
    // Named paths that no entity has come first: the summary below says nothing about them.
    if (source->kind == git_changes::ChangeSource::Kind::Files) {
      for (const std::string& note : unknown_file_notes(*report)) io.out << note << "\n\n";
    }
    io.out << render_change_summary_markdown(envelope.summary);
  }
  return kExitSuccess;
}

}  // namespace vellix::commands
