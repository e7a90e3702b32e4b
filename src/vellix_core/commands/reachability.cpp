// commands — the `reachability` command: whether an entity lies on a path from an entry point
// and whether a test points at it (one file of the commands module; see handlers.hpp).
#include <optional>
#include <string>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/query.hpp"

namespace vellix::commands {

// The verdict is information, not a check: every run that gets this far exits 0.
ExitStatus run_reachability(Io& io, const Root& root, const cli::cmd::Reachability& command) {
  namespace query = graph::query;
  auto output = parse_output_format(command.format, io.err);
  if (!output.ok()) return output.error();
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  const std::optional<std::string> id = resolve_entity_id(*graph, command.entity, io.err);
  if (!id) return kExitFailure;

  const query::ReachabilityReport report = query::reachability(*graph, *id);
  if (*output == OutputFormat::Json) {
    std::string text;
    query::write_reachability_json(report, query::JsonText{text});
    text.push_back('\n');
    io.out << text;
  } else {
    io.out << query::render_reachability_text(report);
  }
  return kExitSuccess;
}

}  // namespace vellix::commands
