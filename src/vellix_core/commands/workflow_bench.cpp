// commands — the `workflow-bench` command: runs the built-in prescriptive suite (task-brief
// routings and change summaries, in process) against the workspace and its graph and prints the
// counts as one line or the JSON report (one file of the commands module; see
// workflow_bench.hpp and handlers.hpp). It writes nothing; with --strict a failed fixture makes
// the status 1.
#include "vellix_core/commands/workflow_bench.hpp"

#include <fmt/format.h>

#include <string>

#include "vellix_core/checks/workflow_bench.hpp"

namespace vellix::commands {

namespace wb = workflow_bench;

ExitStatus run_workflow_bench_with_suite(Io& io, const Root& root, const cli::cmd::WorkflowBench& command,
                                         std::string_view suite_text) {
  // The suite is chosen before anything is read.
  if (!command.suite) {
    io.err << "workflow-bench: specify --suite prescriptive (or --replay in dev-tools builds)\n";
    return kExitUsage;
  }
  if (*command.suite != "prescriptive") {
    io.err << fmt::format("workflow-bench: unknown suite `{}` (expected: prescriptive)\n", *command.suite);
    return kExitUsage;
  }
  auto suite = wb::load_prescriptive_suite_from(suite_text);
  if (!suite.ok()) {
    io.err << fmt::format("workflow-bench: {}\n", suite.error());
    return kExitUsage;
  }
  const graph::EntityGraph graph = load_graph_or_empty(root, ".vellix/graph.vx");
  const wb::WorkflowBenchReport report = wb::run_suite(graph, root, *suite, wb::kDefaultResponseBudget);

  // The format is looked at only once the suite has run.
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  if (*format == OutputFormat::Json) {
    std::string text;
    wb::write_bench_report_json(report, text);
    io.out << text << '\n';
  } else {
    io.out << wb::render_bench_report_text(report);
  }
  return command.strict && report.failed > 0 ? kExitFailure : kExitSuccess;
}

ExitStatus run_workflow_bench(Io& io, const Root& root, const cli::cmd::WorkflowBench& command) {
  return run_workflow_bench_with_suite(io, root, command, wb::embedded_prescriptive_suite_text());
}

}  // namespace vellix::commands
