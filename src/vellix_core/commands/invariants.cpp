// commands — the `invariants` command: the invariant registry edited through its named verbs,
// the listing and the registry check (one file of the commands module; see handlers.hpp).
#include <fmt/format.h>

#include <string>
#include <variant>
#include <vector>

#include "base/overloaded.hpp"
#include "base/time.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/registry_output.hpp"
#include "vellix_core/registries/invariants.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::commands {

namespace {

namespace invariants_verbs = cli::invariants_verbs;
namespace inv = manage::invariants;

// "No invariants." for none, else "{id}  [{status}]  {statement}" per record.
std::string render_invariant_list(const std::vector<inv::Invariant>& records) {
  if (records.empty()) return "No invariants.\n";
  std::string out;
  for (const inv::Invariant& r : records) out += fmt::format("{}  [{}]  {}\n", r.id, r.status, r.statement);
  return out;
}

// The end of every write verb: the error exit, or the plan under the verb's label.
ExitStatus report_write(Io& io, const Result<inv::Preview, std::string>& done, std::string_view label, bool dry_run) {
  // This test has to come first, since *done holds a plan only when the write succeeded.
  if (!done.ok()) return exit_with_error(io, done.error());
  print_write_plan(io, label, *done, dry_run);
  return kExitSuccess;
}

}  // namespace

// std::visit picks the lambda by the type of the parsed verb. All of them must return ExitStatus,
// and a verb type without a matching lambda does not compile, so a new verb needs its branch here.
ExitStatus run_invariants(Io& io, const Root& root, const cli::cmd::Invariants& command) {
  // Stands for the list that `site` and `test` leave out when they call link_invariant.
  const std::vector<std::string> none;
  return std::visit(
      Overloaded{
          [&](const invariants_verbs::Add& v) -> ExitStatus {
            // The values are matched by position, so their order must follow the members of
            // NewInvariant; swapping two of the same type would still compile.
            const inv::NewInvariant fields{v.id,    v.statement, v.module,  v.status,
                                           v.sites, v.tests,     v.symbols, v.related_adrs};
            // The clock is handed over as a callable, not as a finished timestamp, so reading it
            // is left to add_invariant.
            auto done = inv::add_invariant(root, fields, time::now_rfc3339_z, v.dry_run);
            // Written out here instead of through report_write because a successful add yields a
            // pair, the value for the "Invariant" line and the plan, while report_write takes a
            // plan alone.
            if (!done.ok()) return exit_with_error(io, done.error());
            io.out << "Invariant " << done->first << '\n';
            print_write_plan(io, "invariants add", done->second, v.dry_run);
            return kExitSuccess;
          },
          [&](const invariants_verbs::Link& v) {
            return report_write(io, inv::link_invariant(root, v.id, v.sites, v.tests, v.dry_run), "invariants link",
                                v.dry_run);
          },
          [&](const invariants_verbs::Unlink& v) {
            return report_write(io, inv::unlink_invariant(root, v.id, v.sites, v.tests, v.dry_run), "invariants unlink",
                                v.dry_run);
          },
          [&](const invariants_verbs::Update& v) {
            return report_write(io, inv::update_invariant(root, v.id, v.statement, v.module, v.owner, v.dry_run),
                                "invariants update", v.dry_run);
          },
          [&](const invariants_verbs::Deprecate& v) {
            // `deprecate` and `reactivate` are one operation with a different status word,
            // "deprecated" here and "active" below.
            return report_write(io, inv::set_invariant_status(root, v.id, "deprecated", v.dry_run),
                                "invariants deprecate", v.dry_run);
          },
          [&](const invariants_verbs::Reactivate& v) {
            return report_write(io, inv::set_invariant_status(root, v.id, "active", v.dry_run), "invariants reactivate",
                                v.dry_run);
          },
          [&](const invariants_verbs::Remove& v) {
            return report_write(io, inv::remove_invariant(root, v.id, v.dry_run), "invariants remove", v.dry_run);
          },
          [&](const invariants_verbs::Site& v) {
            // A shorthand for `link` with a single site: the path `src/a.cpp` becomes the site
            // list {src/a.cpp} with an empty test list.
            return report_write(io, inv::link_invariant(root, v.id, {v.path}, none, v.dry_run), "invariants site",
                                v.dry_run);
          },
          [&](const invariants_verbs::Test& v) {
            // The mirror of `site`: one test name and an empty site list.
            return report_write(io, inv::link_invariant(root, v.id, none, {v.name}, v.dry_run), "invariants test",
                                v.dry_run);
          },
          [&](const invariants_verbs::List& v) -> ExitStatus {
            // The result has three outcomes: an error ends the command, a success without a
            // registry counts as an empty list, and a success with one gives its records.
            auto loaded = inv::load_invariant_registry(root);
            if (!loaded.ok()) return exit_with_error(io, loaded.error());
            const std::vector<inv::Invariant> records =
                loaded->has_value() ? (*loaded)->invariant : std::vector<inv::Invariant>{};
            // Only the form that v.format selects needs to be built, so both are passed as
            // lambdas. The format is first used here, after loading, so a registry that fails to
            // load is reported before a bad format.
            return print_text_or_json(
                io, v.format, [&] { return render_invariant_list(records); },
                [&] {
                  // Without records the array stays empty, so the JSON form is `[]` where the text
                  // form says "No invariants."
                  json::Array list;
                  for (const inv::Invariant& r : records) list.push_back(inv::invariant_to_json_value(r));
                  return json::Value(std::move(list));
                });
          },
          [&](const invariants_verbs::Check& v) {
            // The loader returns a plain graph, not a result, so there is no error branch and the
            // registry check runs with whatever graph comes back.
            const graph::EntityGraph graph = load_graph_or_empty(root, v.graph);
            return print_registry_check_report(io, inv::check_invariant_registry(root, graph), v.format);
          },
          [&](const invariants_verbs::Import& v) {
            // This source wins over a file: when it is set, v.file is not looked at.
            if (v.from_call_sites)
              return report_write(io, inv::import_from_call_sites(root, time::now_rfc3339_z, v.dry_run),
                                  "invariants import", v.dry_run);
            // The typed path goes into this call only. The import below receives just the root, so
            // v.file does not choose what it reads.
            check_legacy_import_path(io, v.file, ::vellix::invariants::kDesignFile);
            return report_write(io, inv::import_legacy_invariants(root, time::now_rfc3339_z, v.dry_run),
                                "invariants import", v.dry_run);
          },
      },
      command.command);
}

}  // namespace vellix::commands
