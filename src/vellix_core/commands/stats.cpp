// commands — the `stats` command: node and edge counts of a graph, per kind in name order (one
// file of the commands module; see handlers.hpp). Text only.
#include <fmt/format.h>

#include <iterator>
#include <string>

#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

std::string render_stats_text(const graph::GraphStats& stats) {
  std::string text = "Dependency Graph Statistics\n" + std::string(26, '=') + '\n';
  auto out = std::back_inserter(text);
  fmt::format_to(out, "Total nodes: {}\nTotal edges: {}\n\nNodes by kind:\n", stats.total_nodes, stats.total_edges);
  // The maps are keyed by kind name, so they already run in byte order.
  for (const auto& [kind, count] : stats.nodes_by_kind) fmt::format_to(out, "  {:<15} {:>5}\n", kind, count);
  text += "\nEdges by kind:\n";
  for (const auto& [kind, count] : stats.edges_by_kind) fmt::format_to(out, "  {:<20} {:>5}\n", kind, count);
  return text;
}

ExitStatus run_stats(Io& io, const Root& root, const cli::cmd::Stats& command) {
  auto graph = load_graph_option_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  io.out << render_stats_text(graph->stats());
  return kExitSuccess;
}

}  // namespace vellix::commands
