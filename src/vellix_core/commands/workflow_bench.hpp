// commands (workflow bench): the `workflow-bench` command over any suite text, so that a suite
// with an expectation the built-in one never fails can show the failure path. The handler itself
// (run_workflow_bench in handlers.hpp) passes the built-in suite.
#pragma once

#include <string_view>

#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

// run_workflow_bench with `suite_text` in place of the built-in suite; its parse errors read as
// the built-in suite's would.
ExitStatus run_workflow_bench_with_suite(Io& io, const Root& root, const cli::cmd::WorkflowBench& command,
                                         std::string_view suite_text);

}  // namespace vellix::commands
