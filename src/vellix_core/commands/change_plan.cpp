// commands — the `change-plan` command: the dry-run plan of one proposed change to one entity of
// the active graph, as text or JSON (one file of the commands module; see handlers.hpp). A target
// the graph lacks is a plan that says so, not an error.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/change_plan.hpp"

namespace vellix::commands {

namespace {

namespace plan = platform::change_plan;

std::string_view risk_label(record_enums::RiskLevel level) {
  switch (level) {
    case record_enums::RiskLevel::Low: return "Low";
    case record_enums::RiskLevel::Medium: return "Medium";
    case record_enums::RiskLevel::High: return "High";
  }
  return "Medium";
}

// "  {title} ({n}):" and one indented line per item; nothing for an empty list.
void append_list(std::string& out, std::string_view title, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out += fmt::format("  {} ({}):\n", title, items.size());
  for (const std::string& item : items) out += fmt::format("    {}\n", item);
}

std::string render_change_plan_text(const plan::ChangePlanReport& report) {
  std::string out = fmt::format("change-plan for {}\n", report.change.target);
  out += fmt::format("  risk: {} ({})\n", risk_label(report.risk.level), report.risk.rationale);
  append_list(out, "affected files", report.affected.files);
  append_list(out, "affected tests", report.affected.tests);
  append_list(out, "affected contracts", report.affected.contracts);
  out += "  migration steps:\n";
  for (const std::string& step : report.migration_steps) out += fmt::format("    - {}\n", step);
  return out;
}

}  // namespace

ExitStatus run_change_plan(Io& io, const Root& root, const cli::cmd::ChangePlan& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const std::optional<plan::ChangeKind> kind = plan::parse_change_kind(command.kind);
  if (!kind) {
    io.err << fmt::format("change-plan: unknown kind `{}`\n", command.kind);
    return kExitUsage;
  }
  auto graph = load_graph_or_exit(std::filesystem::path(root) / ".vellix/graph.vx", io.err);
  if (!graph.ok()) return graph.error();

  const plan::ChangeRequest request{*kind, command.target, command.hint.value_or("")};
  const plan::ChangePlanReport report = plan::build_change_plan(*graph, request);
  if (*format == OutputFormat::Json)
    io.out << plan::write_change_plan_json(report) << '\n';
  else
    io.out << render_change_plan_text(report);
  return kExitSuccess;
}

}  // namespace vellix::commands
