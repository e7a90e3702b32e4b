// commands — the `contract-graph` command: the workspace's contracts (routes, CLI JSON outputs,
// configuration keys, environment variables, schema fields, documentation and feature promises,
// the MCP tools) from the active graph, as a count by kind or as the whole JSON document (one
// file of the commands module; see handlers.hpp).
#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/contract_graph.hpp"

namespace vellix::commands {

namespace cg = platform::contract_graph;

namespace {

std::string render_contract_graph_text(const cg::ContractGraphDocument& document) {
  // By label, byte order; only the kinds that occur.
  std::map<std::string_view, uint64_t> by_label;
  for (const cg::Contract& c : document.nodes) ++by_label[cg::contract_kind_label(c.kind)];
  std::string out = fmt::format("contract-graph: {} contract node(s)\n", document.nodes.size());
  for (const auto& [label, count] : by_label) out += fmt::format("  {}: {}\n", label, count);
  return out;
}

}  // namespace

ExitStatus run_contract_graph(Io& io, const Root& root, const cli::cmd::ContractGraph& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto graph = load_graph_or_exit(std::filesystem::path(root) / ".vellix" / "graph.vx", io.err);
  if (!graph.ok()) return graph.error();

  const cg::ContractGraphDocument document = cg::build_contract_graph(*graph);
  if (*format == OutputFormat::Json)
    io.out << to_pretty_json(cg::write_contract_graph_json(document)) << "\n";
  else
    io.out << render_contract_graph_text(document);
  return kExitSuccess;
}

}  // namespace vellix::commands
