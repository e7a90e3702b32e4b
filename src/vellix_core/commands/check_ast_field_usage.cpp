// commands — the `check-ast-field-usage` command: the guard that fails when a statement struct
// carries parser fields its executor handler never reads (one file of the commands module; see
// handlers.hpp).
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "vellix_core/checks/ast_field_usage.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

namespace afu = ::vellix::ast_field_usage;

// Only words the report. The run function below applies the same empty-findings test for the exit
// status, so the OK text and a zero status go together as long as both tests stay alike.
std::string render_field_usage_text(const afu::StmtFieldUsageReport& report) {
  std::string out = "AST Field Usage Check\n=====================\n\n";
  if (report.findings.empty()) {
    out +=
        fmt::format("OK \u2014 all {} dispatched statement structs have their parsed fields read.\n", report.inspected);
    // Over-approximated handlers never fail the command. Their count appears here only when it is
    // not zero, while the summary of a failing run prints it even at 0.
    if (report.over_approximated != 0)
      out += fmt::format("({} handler(s) over-approximated via whole-struct escape.)\n", report.over_approximated);
    return out;
  }
  out += fmt::format("{} statement struct(s) have parser fields that the executor drops:\n\n", report.findings.size());
  for (const afu::StmtFieldUsageFinding& f : report.findings) {
    // One block per struct: the handler's location first, then the struct's, then the unread
    // fields joined on one line, so a struct with three unread fields still counts as one finding
    // in the heading and the summary.
    out +=
        fmt::format("  {} \u2014 handler {} @ {}:{}\n", f.struct_name, f.handler_name, f.handler_file, f.handler_line);
    out += fmt::format("    parser struct @ {}:{}\n", f.struct_file, f.struct_line);
    out += fmt::format("    unread fields: {}\n", fmt::join(f.unread_fields, ", "));
    out += "    fix: read the field in the handler, or annotate it with\n";
    out += "         `/// @ast-unused(reason)` on the AST field definition.\n\n";
  }
  out += fmt::format("Summary: {} finding(s), {} struct(s) inspected, {} handler(s) over-approximated.\n",
                     report.findings.size(), report.inspected, report.over_approximated);
  return out;
}

}  // namespace

ExitStatus run_check_ast_field_usage(Io& io, const Root& root, const cli::cmd::CheckAstFieldUsage& command) {
  // A graph that does not load ends the command with the loader's own status, before anything
  // reaches io.out, so no verdict is printed for a graph that was not checked.
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  const afu::StmtFieldUsageReport report = afu::check_stmt_field_usage(*graph);
  io.out << render_field_usage_text(report);
  return report.findings.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace vellix::commands
