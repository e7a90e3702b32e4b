// commands — the `adr` command: the decision-record lifecycle through its named verbs, the
// listing and the registry check (one file of the commands module; see handlers.hpp).
#include <fmt/format.h>

#include <string>
#include <variant>

#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/registry_output.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::commands {

namespace {

namespace adr_verbs = cli::adr_verbs;
namespace manage_adr = manage::adr;

// "No managed ADR records." for none, else "{id}  [{status}]{ -> replacement}  {title}" per record.
std::string render_adr_list(const std::vector<::vellix::adr::AdrSummary>& adrs) {
  if (adrs.empty()) return "No managed ADR records.\n";
  std::string out;
  for (const auto& a : adrs) {
    // The arrow carries its own leading space, so a record without a replacement leaves no gap: "X
    // [superseded] -> Y  Title" against "X  [accepted]  Title".
    const std::string replacement = a.superseded_by ? " -> " + *a.superseded_by : std::string();
    // Titles are free text; escaping their control characters keeps a line break in one from
    // splitting its record over two lines.
    out += fmt::format("{}  [{}]{}  {}\n", a.id, a.status, replacement, text::escape_control_characters(a.title));
  }
  return out;
}

// The three plain transitions share one service; each has its status and plan label.
ExitStatus transition(Io& io, const Root& root, const std::string& id, bool dry_run, const char* status,
                      std::string_view label) {
  // The status goes to the service as given, while the label serves only the printed plans. On an
  // error nothing is printed to io.out here and exit_with_error supplies the status.
  auto done = manage_adr::set_adr_status(root, id, status, dry_run);
  if (!done.ok()) return exit_with_error(io, done.error());
  print_write_plans(io, label, *done, dry_run);
  return kExitSuccess;
}

}  // namespace

ExitStatus run_adr(Io& io, const Root& root, const cli::cmd::Adr& command) {
  const cli::AdrCommand::variant& verb = command.command;
  // std::visit needs the same return type from each lambda, hence the explicit ExitStatus on the
  // longer ones. The verbs that write pass their dry_run flag both to the service and to the
  // printer, and the two must agree for the output to describe what was done.
  return std::visit(
      Overloaded{
          [&](const adr_verbs::Init& v) -> ExitStatus {
            auto done = manage_adr::init_adr_registry(root, v.dry_run);
            if (!done.ok()) return exit_with_error(io, done.error());
            print_write_plan(io, "adr init", *done, v.dry_run);
            return kExitSuccess;
          },
          [&](const adr_verbs::Add& v) -> ExitStatus {
            // A new record starts as "proposed"; the other statuses are reached through the verbs
            // below. The clock is passed as a function and not called here, so add_adr decides
            // when to read it.
            auto done = manage_adr::add_adr(root, v.title, "proposed", time::now_rfc3339_z, v.dry_run);
            if (!done.ok()) return exit_with_error(io, done.error());
            // The result pairs the allocated id with the write plan. The id is printed first, and
            // under a dry run as well.
            io.out << "Allocated " << done->first << '\n';
            print_write_plan(io, "adr add", done->second, v.dry_run);
            return kExitSuccess;
          },
          [&](const adr_verbs::List& v) -> ExitStatus {
            // The listing has no error branch: problems are reported through the warnings sink,
            // and the records that were returned are still printed.
            const auto adrs = manage_adr::list_adrs(root, warnings_to(io));
            // Both renderings are passed as lambdas over the same records, so neither is built
            // until print_text_or_json calls it.
            return print_text_or_json(
                io, v.format, [&] { return render_adr_list(adrs); },
                [&] { return manage_adr::adr_summaries_to_json(adrs); });
          },
          [&](const adr_verbs::Accept& v) { return transition(io, root, v.id, v.dry_run, "accepted", "adr accept"); },
          [&](const adr_verbs::Reject& v) { return transition(io, root, v.id, v.dry_run, "rejected", "adr reject"); },
          [&](const adr_verbs::Deprecate& v) {
            return transition(io, root, v.id, v.dry_run, "deprecated", "adr deprecate");
          },
          [&](const adr_verbs::Supersede& v) -> ExitStatus {
            // Takes two ids, the record being replaced and then its replacement; swapping them
            // would reverse the relation. The result is a list of plans, as in transition, so it
            // goes to the plural printer.
            auto done = manage_adr::supersede_adr(root, v.old, v.by, v.dry_run);
            if (!done.ok()) return exit_with_error(io, done.error());
            print_write_plans(io, "adr supersede", *done, v.dry_run);
            return kExitSuccess;
          },
          [&](const adr_verbs::Check& v) {
            // Unlike the verbs above that return kExitSuccess themselves, the exit status here is
            // whatever the report printer returns.
            return print_registry_check_report(io, manage_adr::check_adr_registry(root), v.format);
          },
      },
      verb);
}

}  // namespace vellix::commands
