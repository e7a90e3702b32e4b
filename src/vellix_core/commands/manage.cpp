// commands — the `manage` command: the read-only overview of the six managed policy surfaces,
// their fixed catalogue and the status of each in the workspace (one file of the commands module;
// see handlers.hpp).
#include <fmt/format.h>

#include <array>
#include <string>
#include <variant>

#include "base/overloaded.hpp"
#include "vellix_core/checks/manage/layers.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/registry_output.hpp"
#include "vellix_core/registries/doc_symbols.hpp"
#include "vellix_core/registries/invariants.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registries.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/registries/quality_registry.hpp"

namespace vellix::commands {

namespace {

namespace manage_verbs = cli::manage_verbs;
namespace registries = manage::registries;
namespace registry_io = manage::registry_io;
using registries::RecordCounter;

// The record counters by surface number.
std::array<RecordCounter, 6> surface_counters() {
  // Position is the only link between a counter and its surface, so this order must follow that of
  // kManagedSurfaces. Two swapped entries would still compile and would print each count beside
  // the wrong surface.
  return {
      [](const std::filesystem::path& root) -> std::optional<uint64_t> {
        // The count is unwrapped and wrapped again to give the optional<uint64_t> that this lambda
        // declares. No count stays nullopt and does not turn into 0.
        if (auto n = manage::adr::count_adr_records(root)) return *n;
        return std::nullopt;
      },
      [](const std::filesystem::path& root) { return manage::layers::count_layer_records(root); },
      [](const std::filesystem::path& root) { return graph::quality::count_baseline_records(root); },
      [](const std::filesystem::path& root) { return manage::landmines::count_landmine_records(root); },
      [](const std::filesystem::path& root) { return manage::invariants::count_invariant_records(root); },
      [](const std::filesystem::path& root) { return doc_symbols::count_allow_entries(root); },
  };
}

// Says where a surface's records come from. The None case leaves the switch for the final return,
// which also covers a value outside the enumerators, so the function returns a text on every path.
std::string source_text(const registry_io::RegistrySource& source) {
  switch (source.kind) {
    case registry_io::RegistrySource::Kind::Managed: return fmt::format("managed ({})", source.path);
    case registry_io::RegistrySource::Kind::Legacy: return fmt::format("legacy ({})", source.path);
    case registry_io::RegistrySource::Kind::None: break;
  }
  return "not configured";
}

}  // namespace

// Built from the fixed catalogue alone: it takes no root, so the text is the same in every
// workspace and shows where a registry would be, not whether it exists.
std::string render_managed_surfaces() {
  std::string out =
      "Managed Surfaces\n================\n\n"
      "Flat top-level commands (parallel to `vellix feature`); `manage` is a read-only aggregator.\n\n";
  for (registry_io::ManagedSurface s : registry_io::kManagedSurfaces) {
    out += fmt::format("  vellix {}\n", registry_io::surface_registry_name(s));
    out += fmt::format("    registry: {}\n", registry_io::surface_managed_path(s));
    out += fmt::format("    legacy:   {}\n", registry_io::surface_legacy_display_path(s));
    // The verbs come from the registries module, so a changed verb list shows up here without an
    // edit to this text.
    out += fmt::format("    verbs:    {}\n", fmt::join(registries::surface_verbs(s), ", "));
  }
  return out;
}

// Lays out an overview that is already built; the configured and total figures are taken from it
// and not counted again from the rows.
std::string render_surface_status(const registries::SurfacesOverview& overview) {
  std::string out = fmt::format("Managed Surface Status\n======================\n{}/{} surface(s) configured\n\n",
                                overview.configured, overview.total);
  for (const registries::SurfaceRow& row : overview.surfaces) {
    // A dash means that there is no count, which differs from a count of 0. Turning both into
    // strings lets one format column hold either.
    const std::string count = row.records ? std::to_string(*row.records) : std::string("-");
    // The name is padded to 17 characters and the count right-aligned in 4, so 12 is printed with
    // two spaces before it. These are minimum widths: a longer name is not cut but pushes the rest
    // of its row to the right.
    out += fmt::format("  {:<17} {:>4} record(s)  [{}]\n", row.surface, count, source_text(row.source));
  }
  return out;
}

// `list` needs neither the root nor the counters, so it works without reading the workspace;
// `status` reads it through the counters and the overview builder.
ExitStatus run_manage(Io& io, const Root& root, const cli::cmd::Manage& command) {
  const cli::ManageCommand::variant& verb = command.command;
  return std::visit(Overloaded{
                        [&](const manage_verbs::List&) -> ExitStatus {
                          io.out << render_managed_surfaces();
                          return kExitSuccess;
                        },
                        [&](const manage_verbs::Status& v) -> ExitStatus {
                          const auto counters = surface_counters();
                          // Surfaces and counters are passed as parallel sequences. The overview
                          // is built once, before the format is chosen, so text and JSON describe
                          // the same state.
                          const registries::SurfacesOverview overview =
                              registries::build_surfaces_overview(root, registry_io::kManagedSurfaces, counters);
                          return print_text_or_json(
                              io, v.format, [&] { return render_surface_status(overview); },
                              [&] { return registries::write_registry_surfaces_json(overview); });
                        },
                    },
                    verb);
}

}  // namespace vellix::commands
