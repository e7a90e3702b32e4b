// commands — the `coverage` command: requirement anchors of the technical specification against
// the spec ids that functions and tests claim (one file of the commands module; see handlers.hpp).
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "vellix_core/checks/coverage.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

// Builds the whole text from the computed result without reading anything. The four counts are
// printed even when zero, whereas each detail section appears only when its list has entries.
std::string render_coverage_text(const coverage::SpecCoverage& c) {
  std::string out = "Spec Coverage Report\n====================\n\n";
  out += fmt::format("Anchors declared : {}\n", c.anchors.size());
  out += fmt::format("References in tests: {}\n", c.references.size());
  out += fmt::format("Uncovered        : {}\n", c.uncovered.size());
  out += fmt::format("Orphaned         : {}\n\n", c.orphaned.size());
  if (!c.uncovered.empty()) {
    out += "Uncovered spec IDs (no test references):\n";
    for (const coverage::SpecAnchor& a : c.uncovered) out += fmt::format("  {}  ({}:{})\n", a.id, a.file, a.line);
    out += '\n';
  }
  if (!c.orphaned.empty()) {
    out += "Orphaned spec references (no matching anchor):\n";
    for (const coverage::SpecReference& ref : c.orphaned)
      out += fmt::format("  {}  via {}  ({}:{})\n", ref.spec_id, ref.entity_id, ref.file_path, ref.line);
    out += '\n';
  }
  // Depends on the two lists alone, not on the number of anchors, so it also appears when nothing
  // was declared and nothing is orphaned.
  if (c.uncovered.empty() && c.orphaned.empty()) out += "All declared spec IDs are covered by tests.\n";
  return out;
}

}  // namespace

ExitStatus run_coverage(Io& io, const Root& root, const cli::cmd::Coverage& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  // Checked before the graph is loaded, so an unsupported kind gives the usage status even in a
  // workspace that has no graph yet.
  if (command.kind != "spec") {
    io.err << fmt::format(
        "coverage: unknown kind `{}` \u2014 currently only `spec` is supported. `invariant` ships with item 5 of the "
        "AI guardrail plan.\n",
        command.kind);
    return kExitUsage;
  }
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  const coverage::SpecCoverage result = coverage::compute_spec_coverage(root, *graph);
  if (*format == OutputFormat::Json)
    io.out << coverage::write_coverage_report_json(coverage::build_coverage_report(result)) << '\n';
  else
    io.out << render_coverage_text(result);
  // The report is already printed by now; only the status is decided here. Orphaned references
  // fail in either mode, uncovered anchors only under strict: with 3 uncovered and 0 orphaned the
  // status is 0 normally and 1 with strict, while a single orphaned reference gives 1 both ways.
  if (!result.orphaned.empty() || (command.strict && !result.uncovered.empty())) return kExitFailure;
  return kExitSuccess;
}

}  // namespace vellix::commands
