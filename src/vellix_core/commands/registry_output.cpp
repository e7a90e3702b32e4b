// commands — the output conventions of the registry commands (see registry_output.hpp).
#include "vellix_core/commands/registry_output.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"

namespace vellix::commands {

namespace registry_io = manage::registry_io;

// Takes two callbacks so that only the chosen form is built. The format is parsed before either
// runs, which is why a wrong one leaves `out` untouched.
ExitStatus print_text_or_json(Io& io, std::string_view format, const std::function<std::string()>& text,
                              const std::function<json::Value()>& json) {
  auto chosen = parse_output_format(format, io.err);
  if (!chosen.ok()) return chosen.error();
  if (*chosen == OutputFormat::Text) {
    io.out << text();
  } else {
    io.out << to_pretty_json(json()) << '\n';
  }
  return kExitSuccess;
}

ExitStatus print_registry_check_report(Io& io, const registry_io::RegistryCheckReport& report,
                                       std::string_view format) {
  const ExitStatus printed = print_text_or_json(
      io, format, [&] { return registry_io::render_registry_check_text(report); },
      [&] { return registry_io::write_registry_check_report_json(report); });
  // A printing failure takes precedence over the verdict: a failed report with an unknown format
  // returns the format's status, not `kExitFailure`.
  if (printed != kExitSuccess) return printed;
  return report.state == registry_io::RegistryCheckState::Failed ? kExitFailure : kExitSuccess;
}

void print_write_plan(Io& io, std::string_view label, const registry_io::RegistryWritePreview& preview, bool dry_run) {
  io.out << registry_io::render_registry_write_plan(label, preview, dry_run);
}

// The service has already run when this is called, since its result is an argument. `dry_run`
// affects only how the plan is shown, so callers must pass the same value they gave the service.
ExitStatus print_write_plan_or_error(Io& io, std::string_view label,
                                     const Result<registry_io::RegistryWritePreview, std::string>& saved,
                                     bool dry_run) {
  if (!saved.ok()) return exit_with_error(io, saved.error());
  print_write_plan(io, label, *saved, dry_run);
  return kExitSuccess;
}

void print_write_plans(Io& io, std::string_view label, std::span<const registry_io::RegistryWritePreview> previews,
                       bool dry_run) {
  for (const registry_io::RegistryWritePreview& preview : previews) print_write_plan(io, label, preview, dry_run);
}

ExitStatus exit_with_error(Io& io, std::string_view message) {
  io.err << "Error: " << message << '\n';
  return kExitUsage;
}

void check_legacy_import_path(Io& io, const std::filesystem::path& given, std::string_view canonical) {
  std::string shown = text::from_utf8_lossy(given.native());
  // Only the given path is normalised, so `canonical` must itself be written with "/". A path
  // typed with backslashes can then match, but one with a leading "./" still gets the note.
  std::replace(shown.begin(), shown.end(), '\\', '/');
  if (shown == canonical) return;
  io.err << fmt::format("note: FP1 imports from the canonical legacy path `{}`; ignoring `{}`\n", canonical, shown);
}

warnings::WarningSink warnings_to(Io& io) {
  // The sink holds `io` by reference and must not be called after that `Io` is gone.
  return [&io](std::string_view line) { io.err << line << '\n'; };
}

}  // namespace vellix::commands
