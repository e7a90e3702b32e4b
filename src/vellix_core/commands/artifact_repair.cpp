// commands — the `artifact-repair` command: the damaged artifacts of the active snapshot, with
// the derived ones deleted unless `--dry-run` is given (one file of the commands module; see
// handlers.hpp). The format is checked before anything is examined or deleted; after that the
// status is 0 whatever the report says, a failed deletion included.
#include <fmt/format.h>

#include <iterator>
#include <string>

#include "vellix_core/checks/artifact_repair.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

std::string render_artifact_repair_text(const artifact_repair::ArtifactRepairReport& report) {
  std::string text = "Artifact Repair\n" + std::string(15, '=') + '\n';
  auto out = std::back_inserter(text);
  fmt::format_to(out, "dry_run: {}\n", report.dry_run);
  for (const artifact_repair::ArtifactRepairAction& a : report.actions)
    fmt::format_to(out, "- {}: status={} action={} path={} reason={}\n", a.artifact, a.status, a.action, a.path,
                   a.reason);
  return text;
}

ExitStatus run_artifact_repair(Io& io, const Root& root, const cli::cmd::ArtifactRepair& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const artifact_repair::ArtifactRepairReport report = artifact_repair::repair_artifacts(root, command.dry_run);
  if (*format == OutputFormat::Json)
    io.out << artifact_repair::write_repair_report_json(report) << '\n';
  else
    io.out << render_artifact_repair_text(report);
  return kExitSuccess;
}

}  // namespace vellix::commands
