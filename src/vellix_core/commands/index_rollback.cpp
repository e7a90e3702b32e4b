// commands — the `index-rollback` command: makes another snapshot the active one by rewriting the
// active-snapshot pointer (one file of the commands module; see handlers.hpp). The id goes to
// the store as typed; the store accepts only plain snapshot names, so no id reaches outside
// `.vellix/snapshots/`.
#include <fmt/format.h>

#include <string>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/store/snapshots.hpp"

namespace vellix::commands {

ExitStatus run_index_rollback(Io& io, const Root& root, const cli::cmd::IndexRollback& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto report = snapshots::activate_snapshot(root, command.snapshot);
  if (!report.ok()) {
    io.err << fmt::format("index-rollback failed: {}\n", report.error().text());
    return kExitFailure;
  }
  if (*format == OutputFormat::Json)
    io.out << to_pretty_json(snapshots::activation_report_to_json_value(*report)) << "\n";
  else
    io.out << fmt::format("Activated snapshot {} (was {})\n", report->new_active,
                          report->previous_active ? *report->previous_active : std::string("none"));
  return kExitSuccess;
}

}  // namespace vellix::commands
