// commands — the `check-no-internal-json` command: the guard that fails when configured Rust scan
// paths call the JSON library directly outside their boundary files (one file of the commands
// module; see handlers.hpp).
#include "vellix_core/checks/no_internal_json.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

ExitStatus run_check_no_internal_json(Io& io, const Root& root, const cli::cmd::CheckNoInternalJson&) {
  auto checked = check::no_internal_json::check_no_internal_json(root, io.out, io.err);
  if (checked.ok()) return kExitSuccess;
  io.err << checked.error() << '\n';
  return kExitFailure;
}

}  // namespace vellix::commands
