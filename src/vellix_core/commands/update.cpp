// commands (update): `vellix update`, the front end of the self-update.
//
// Progress lines of a real run go to standard output as each step starts, then the report
// block; a failure prints only "Error: {message}" on standard error (after any progress lines
// already out) and gives status 1.
#include <optional>
#include <string>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/self_update/self_update.hpp"

namespace vellix::commands {

namespace {

void render_report(std::ostream& out, const self_update::UpdateReport& report) {
  out << "vellix update\n";
  out << "  version: " << report.version << '\n';
  out << "  target : " << report.target << '\n';
  out << "  install: " << report.install_dir << '\n';
  out << self_update::status_line(report.status) << '\n';
  for (const self_update::PlannedBinary& binary : report.binaries) {
    out << "   - " << binary.name << " -> " << binary.destination << '\n';
  }
}

}  // namespace

ExitStatus run_update(Io& io, const Root&, const cli::cmd::Update& command) {
  self_update::UpdateSinks sinks;
  sinks.progress = [&io](std::string_view line) {
    io.out << line << '\n';
    io.out.flush();
  };
  sinks.warn = [&io](std::string_view line) {
    io.err << line << '\n';
    io.err.flush();
  };
  std::optional<std::string> bin_dir;
  if (command.bin_dir) bin_dir = command.bin_dir->string();
  auto report = self_update::perform_update({command.version, std::move(bin_dir), command.dry_run}, sinks);
  if (!report) {
    io.err << "Error: " << report.error().message() << '\n';
    return kExitFailure;
  }
  render_report(io.out, *report);
  return kExitSuccess;
}

}  // namespace vellix::commands
