// commands (registry output): how the registry commands and the checks that share their report
// hand their results to the user — the check report with its exit status, the write plan of a
// mutating verb (with the line diff of a dry run), the "Error: ..." exit of a failed service,
// text or JSON chosen by the `--format` value, and the note of an `import` given another path than
// the canonical legacy file.
//
// Like every handler helper these routines end nothing: where a registry command "ends the
// process with status N", the routine returns N and the handler returns it at once. They read and
// write no registry file; the registry services do, and return the values printed here.
//
// The format is looked at only when printing, after the work, so a service error wins over a
// wrong format and a check has run before its format is refused.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/warnings.hpp"
#include "vellix_core/commands/commands.hpp"
#include "vellix_core/registries/manage/registries.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::commands {

// Prints `text()` for "text" (as it is; renderers end their lines) or the pretty JSON of `json()`
// and a line end for "json", and gives kExitSuccess. Any other format writes the two format error
// lines and gives kExitUsage; nothing reaches `out` then.
ExitStatus print_text_or_json(Io& io, std::string_view format, const std::function<std::string()>& text,
                              const std::function<json::Value()>& json);

// The result of a registry `check` verb in `format`: kExitFailure when the report failed, else
// kExitSuccess (also when skipped); kExitUsage for an unknown format, with the report unprinted.
ExitStatus print_registry_check_report(Io& io, const manage::registry_io::RegistryCheckReport& report,
                                       std::string_view format);

// "{label}: {action} {path}" for one written or planned registry file, and on a dry run that
// changes the file the line diff after it. `label` names command and verb ("adr accept").
void print_write_plan(Io& io, std::string_view label, const manage::registry_io::RegistryWritePreview& preview,
                      bool dry_run);
// The plan of a service that saved (or planned) one registry file, or its error through
// exit_with_error.
ExitStatus print_write_plan_or_error(Io& io, std::string_view label,
                                     const Result<manage::registry_io::RegistryWritePreview, std::string>& saved,
                                     bool dry_run);
// A service that returns several previews: one plan each, in order, with the same label.
void print_write_plans(Io& io, std::string_view label,
                       std::span<const manage::registry_io::RegistryWritePreview> previews, bool dry_run);

// "Error: {message}" on `err`, no hint; gives kExitUsage, the status of a failed registry service.
ExitStatus exit_with_error(Io& io, std::string_view message);

// The `import` verbs always read the canonical legacy file of the workspace. When the path given
// on the command line — as lossy UTF-8 text with every "\" turned into "/", compared byte for byte
// and never resolved or opened — differs from `canonical`, the note
// "note: FP1 imports from the canonical legacy path `{canonical}`; ignoring `{given}`" goes to `err`.
void check_legacy_import_path(Io& io, const std::filesystem::path& given, std::string_view canonical);

// The texts of `manage list` (the fixed catalogue of the six surfaces; reads nothing) and of
// `manage status` (one row per surface: name, record count or "-", and where its data lives).
// Defined with the command in manage.cpp.
std::string render_managed_surfaces();
std::string render_surface_status(const manage::registries::SurfacesOverview& overview);

// A warning sink that writes each line and a line end to `err`, for the services that warn.
warnings::WarningSink warnings_to(Io& io);

}  // namespace vellix::commands
