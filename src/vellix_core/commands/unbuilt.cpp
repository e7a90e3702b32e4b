// commands — the handlers not built yet (one file of the commands module; see handlers.hpp).
// SCAFFOLDING: the handlers of commands whose implementation has not landed yet. Each one only
// reports that its command is not available (status 1) through `not_available`. A command's
// own change deletes its line here and defines the handler in `commands/<subcommand>.cpp`; the
// dispatcher and the signatures in handlers.hpp stay as they are.
#include <fmt/format.h>

#include <string_view>
#include <variant>

#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

namespace cmd = cli::cmd;

// "Error: {command} is not available in this build", the command spelled as the grammar names it.
template <typename Command>
ExitStatus not_available(Io& io, const Command&) {
  const std::string_view name = cli::Commands(std::in_place_type<Command>).name();
  io.err << fmt::format("Error: {} is not available in this build\n", name);
  return kExitFailure;
}

}  // namespace

// clang-format off
ExitStatus run_workflow_bench(Io& io, const Root&, const cmd::WorkflowBench& command) { return not_available(io, command); }
// clang-format on

}  // namespace vellix::commands
