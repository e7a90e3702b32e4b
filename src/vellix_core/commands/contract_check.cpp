// commands — the `contract-check` command: the system's own output-contract table against the
// surfaces and the schema field it must classify (one file of the commands module; see
// handlers.hpp). Reads nothing from the workspace.
#include <fmt/format.h>

#include <string>

#include "vellix_core/checks/budgets.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

std::string render_contract_check_text(const budgets::ContractCheckReport& report) {
  std::string out = "Contract Check\n==============\n";
  out += fmt::format("clean: {}\n", report.clean);
  out += fmt::format("artifact_schema_version: {}\n", report.artifact_schema_version);
  out +=
      fmt::format("supported_graph_schema_versions: [{}]\n", fmt::join(report.supported_graph_schema_versions, ", "));
  out += fmt::format("contracts: {}\n", report.contracts.size());
  if (report.findings.empty()) return out + "findings: none\n";
  out += "findings:\n";
  for (const budgets::ContractCheckFinding& f : report.findings)
    out += fmt::format("- [{}] {}: {} ({})\n", f.severity, f.category, f.message, f.remediation);
  return out;
}

}  // namespace

ExitStatus run_contract_check(Io& io, const Root&, const cli::cmd::ContractCheck& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const budgets::ContractCheckReport report = budgets::contract_check(command.strict);
  if (*format == OutputFormat::Json)
    io.out << budgets::write_contract_check_report_json(report) << '\n';
  else
    io.out << render_contract_check_text(report);
  return command.strict && !report.clean ? kExitFailure : kExitSuccess;
}

}  // namespace vellix::commands
