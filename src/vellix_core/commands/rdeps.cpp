// commands — the `rdeps` command: what depends on an entity, transitively; it has no limit, so
// everything found is shown (one file of the commands module; see handlers.hpp and
// graph_output.hpp).
#include "vellix_core/commands/graph_output.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

ExitStatus run_rdeps(Io& io, const Root& root, const cli::cmd::Rdeps& command) {
  static constexpr ClosureCommand kRdeps{
      graph::query::EdgeDirection::Incoming, "Nothing depends on {id}.",
      "Reverse dependencies of {id} (showing {shown}/{total}):", "reverse_dependencies"};
  return run_closure_command(io, root, kRdeps, command.entity, command.graph, std::nullopt, command.format);
}

}  // namespace vellix::commands
