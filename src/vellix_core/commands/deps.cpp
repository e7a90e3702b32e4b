// commands — the `deps` command: what an entity depends on, transitively (one file of the
// commands module; see handlers.hpp and graph_output.hpp).
#include "vellix_core/commands/graph_output.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

ExitStatus run_deps(Io& io, const Root& root, const cli::cmd::Deps& command) {
  static constexpr ClosureCommand kDeps{graph::query::EdgeDirection::Outgoing, "{id} has no dependencies.",
                                        "Dependencies of {id} (showing {shown}/{total}):", "dependencies"};
  return run_closure_command(io, root, kDeps, command.entity, command.graph, command.limit, command.format);
}

}  // namespace vellix::commands
