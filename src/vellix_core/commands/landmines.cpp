// commands — the `landmines` command: the landmine verbs, the listing, the registry check and the
// import of design/landmines.md (one file of the commands module; see handlers.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "base/overloaded.hpp"
#include "base/records/read.hpp"
#include "base/time.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/registry_output.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::commands {

namespace {

namespace landmines_verbs = cli::landmines_verbs;
namespace lm = manage::landmines;

// Serves the add, link and unlink verbs, whose types each carry these five reference fields. A
// verb type that lacks one of them fails to compile here rather than losing a reference at run
// time.
template <class Verb>
lm::LandmineReferences references_of(const Verb& v) {
  // The initialiser is positional: paths, symbols, ADRs, features, invariants, in that order.
  // Reordering the members on either side can still compile when the types match, and would then
  // file references under the wrong heading.
  return {v.paths, v.symbols, v.related_adrs, v.related_features, v.related_invariants};
}

// A landmine passes the `--path` filter when one of its paths starts with the filter text.
bool has_path_prefix(const lm::Landmine& l, std::string_view prefix) {
  // The match is on characters, not on whole path components: the filter `src/co` keeps both
  // `src/core/a.rs` and `src/config.rs`. A landmine with no paths never passes, not even with an
  // empty filter.
  return std::any_of(l.paths.begin(), l.paths.end(), [&](const std::string& p) { return p.starts_with(prefix); });
}

// "No landmines." for none, else "{id}  [{severity}/{status}]  {title}" per landmine.
std::string render_landmine_list(const std::vector<lm::Landmine>& landmines) {
  if (landmines.empty()) return "No landmines.\n";
  std::string out;
  for (const lm::Landmine& l : landmines) out += fmt::format("{}  [{}/{}]  {}\n", l.id, l.severity, l.status, l.title);
  return out;
}

// Each landmine is written through its record table, so the fields of the JSON follow that table
// and not a second list kept here. An empty vector gives an empty array.
json::Value landmines_to_json(const std::vector<lm::Landmine>& landmines) {
  json::Array out;
  out.reserve(landmines.size());
  for (const lm::Landmine& l : landmines)
    out.push_back(records::read::write_record(records::read::table_of<lm::Landmine>(), &l));
  return json::Value(std::move(out));
}

}  // namespace

// std::visit picks the lambda by the verb's type, so a verb added to the variant without a lambda
// here does not compile. Each lambda must return the same type, which the explicit `-> ExitStatus`
// pins down in the bodies with several returns.
ExitStatus run_landmines(Io& io, const Root& root, const cli::cmd::Landmines& command) {
  const cli::LandminesCommand::variant& verb = command.command;
  return std::visit(
      Overloaded{
          [&](const landmines_verbs::Add& v) -> ExitStatus {
            const lm::NewLandmine landmine{v.title, v.severity, v.status, v.summary, references_of(v), v.owner};
            auto done = lm::add_landmine(root, landmine, time::now_rfc3339_z, v.dry_run);
            // The error leaves before anything is written to io.out, so an "Allocated" line
            // appears only with a successful result.
            if (!done.ok()) return exit_with_error(io, done.error());
            io.out << "Allocated " << done->first << '\n';
            print_write_plan(io, "landmines add", done->second, v.dry_run);
            return kExitSuccess;
          },
          [&](const landmines_verbs::Link& v) {
            return print_write_plan_or_error(io, "landmines link",
                                             lm::link_landmine(root, v.id, references_of(v), v.dry_run), v.dry_run);
          },
          [&](const landmines_verbs::Unlink& v) {
            return print_write_plan_or_error(io, "landmines unlink",
                                             lm::unlink_landmine(root, v.id, references_of(v), v.dry_run), v.dry_run);
          },
          [&](const landmines_verbs::Update& v) {
            // The correction holds title, severity, summary and owner only; references are changed
            // through link and unlink instead.
            const lm::LandmineCorrection correction{v.title, v.severity, v.summary, v.owner};
            return print_write_plan_or_error(io, "landmines update",
                                             lm::update_landmine(root, v.id, correction, v.dry_run), v.dry_run);
          },
          [&](const landmines_verbs::Remove& v) {
            return print_write_plan_or_error(io, "landmines remove", lm::remove_landmine(root, v.id, v.dry_run),
                                             v.dry_run);
          },
          [&](const landmines_verbs::List& v) -> ExitStatus {
            // Two layers are unwrapped here: an error ends the command, while a successful load
            // may still hold no registry. In that second case `kept` stays empty, so text output
            // says "No landmines." and JSON gives an empty array.
            auto loaded = lm::load_landmine_registry(root);
            if (!loaded.ok()) return exit_with_error(io, loaded.error());
            std::vector<lm::Landmine> kept;
            if (loaded->has_value()) kept = std::move((*loaded)->landmine);
            // Without `--path` nothing is erased. The survivors keep the order they had in the
            // registry.
            if (v.path) std::erase_if(kept, [&](const lm::Landmine& l) { return !has_path_prefix(l, *v.path); });
            return print_text_or_json(
                io, v.format, [&] { return render_landmine_list(kept); }, [&] { return landmines_to_json(kept); });
          },
          [&](const landmines_verbs::Check& v) {
            const graph::EntityGraph graph = load_graph_or_empty(root, v.graph);
            return print_registry_check_report(io, lm::check_landmine_registry(root, graph), v.format);
          },
          [&](const landmines_verbs::Import& v) -> ExitStatus {
            // The file argument goes to this check alone; the import below takes its location from
            // the root.
            check_legacy_import_path(io, v.file, lm::kLegacyMarkdownFile);
            const ExitStatus printed = print_write_plan_or_error(
                io, "landmines import", lm::import_legacy_landmines(root, time::now_rfc3339_z, v.dry_run), v.dry_run);
            // A failed import returns its own status here, which keeps the note about the old
            // document from following an error.
            if (printed != kExitSuccess) return printed;
            io.out << "note: the legacy design/landmines.md is left in place; remove it once migration is verified\n";
            return kExitSuccess;
          },
      },
      verb);
}

}  // namespace vellix::commands
