// commands — the `check-invariants` command: the read-only gate that holds the declared invariants
// against their call sites and the graph's tests, from the invariant registry or else from the
// design file (one file of the commands module; see handlers.hpp).
#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/public_surface.hpp"
#include "vellix_core/registries/invariants.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::commands {

namespace {

namespace fs = std::filesystem;
namespace inv_check = ::vellix::invariants;
using manage::registry_io::RegistryCheckReport;
using manage::registry_io::RegistryCheckState;

// {surface, clean, findings} and, when not clean, the fix advice under `remediation_block`.
void print_invariant_check_json(Io& io, std::string_view surface, bool clean,
                                const std::vector<std::string>& findings) {
  using platform::public_surface::Remediation;
  // The caller passes clean separately instead of having it derived from findings, because the
  // registry path decides it by the report's state and not by whether there are lines to show.
  json::Object object;
  object.set("surface", json::Value(std::string(surface)));
  object.set("clean", json::Value(clean));
  json::Array lines;
  for (const std::string& f : findings) lines.push_back(json::Value(f));
  object.set("findings", json::Value(std::move(lines)));
  if (!clean) {
    Remediation block = Remediation::make(
        "invariant_issue",
        "Edit the managed invariants registry (`vellix invariants ...`) or fix the instrumentation/test, then rerun",
        "vellix --workspace . check-invariants --format json", record_enums::Confidence::High);
    block.likely_files = {".vellix/registries/invariants.vx"};
    object.set("remediation_block", platform::public_surface::remediation_to_json_value(block));
  }
  io.out << to_pretty_json(json::Value(std::move(object))) << '\n';
}

// The registry report as text, or as the check object (a skipped report is clean); the status
// is 1 when the report failed.
ExitStatus print_invariant_registry_check(Io& io, const RegistryCheckReport& report, OutputFormat format) {
  if (format == OutputFormat::Json)
    print_invariant_check_json(io, report.surface, report.state != RegistryCheckState::Failed, report.findings);
  else
    io.out << manage::registry_io::render_registry_check_text(report);
  return report.state == RegistryCheckState::Failed ? kExitFailure : kExitSuccess;
}

// Flattens the three problem lists into lines for the JSON form; the text form is rendered from
// the report itself. An invariant that is in both the uninstrumented and the untested list gives
// two lines, so the number of lines is not the number of invariants.
std::vector<std::string> design_file_findings(const inv_check::InvariantsReport& report) {
  std::vector<std::string> out;
  for (const inv_check::InvariantDecl& d : report.uninstrumented)
    out.push_back(fmt::format("{}: uninstrumented \u2014 no matching debug_assert_invariant! call site", d.id));
  for (const inv_check::InvariantDecl& d : report.untested)
    out.push_back(
        fmt::format("{}: untested \u2014 no test name matches {}", d.id, manage::invariants::debug_list(d.tests)));
  // These lines start from the call site and give its file and line, while the two kinds above
  // start with the id of a declared invariant.
  for (const inv_check::CallSite& c : report.orphaned)
    out.push_back(fmt::format("orphaned call site `{}` at {}:{}", c.id, c.file, c.line));
  return out;
}

}  // namespace

// Picks the source of the invariants in a fixed order: the managed registry, then the design file,
// then the registry check again when neither is there. The format is parsed first, so a bad value
// is refused before any file is looked at.
ExitStatus run_check_invariants(Io& io, const Root& root, const cli::cmd::CheckInvariants& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  // A present registry wins even if the design file exists too. A graph that does not load is
  // replaced by an empty one here, so the registry check still runs and gives the verdict.
  if (manage::invariants::managed_registry_present(root)) {
    const graph::EntityGraph graph = load_graph_or_empty(root, command.graph);
    return print_invariant_registry_check(io, manage::invariants::check_invariant_registry(root, graph), *format);
  }
  // Any stat failure counts as having no design file. The registry check then runs on an empty
  // graph, so this case does not depend on a built graph, and a skipped report passes.
  if (!os::stat((fs::path(root) / inv_check::kDesignFile).string(), /*follow_symlinks=*/true).ok()) {
    const graph::EntityGraph empty;
    return print_invariant_registry_check(io, manage::invariants::check_invariant_registry(root, empty), *format);
  }
  // Unlike the registry path, the design file path needs a real graph and stops with the loader's
  // status when there is none.
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  auto report = inv_check::invariants_report(root, *graph);
  // A report that could not be made gives kExitUsage, which keeps it apart from the kExitFailure
  // of a check that ran and found problems.
  if (!report.ok()) {
    io.err << fmt::format("check-invariants: {}\n", report.error());
    return kExitUsage;
  }
  // These must be the same three lists that design_file_findings turns into lines. If a list were
  // added in only one place, the JSON could say clean beside findings, or not clean with none.
  const bool clean = report->uninstrumented.empty() && report->untested.empty() && report->orphaned.empty();
  if (*format == OutputFormat::Text)
    io.out << inv_check::render_invariants_report_text(*report);
  else
    print_invariant_check_json(io, "invariants", clean, design_file_findings(*report));
  return clean ? kExitSuccess : kExitFailure;
}

}  // namespace vellix::commands
