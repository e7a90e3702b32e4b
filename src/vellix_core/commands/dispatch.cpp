// commands — the worker thread and the dispatcher (one file of the commands module; see dispatch.hpp).
#include "vellix_core/commands/dispatch.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>

#include "base/os/path.hpp"
#include "base/os/thread.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

// Every handler, one per command struct; `dispatch` picks the one whose parameter is the
// parsed struct's type.
// clang-format off
constexpr std::tuple kHandlers{
    &run_rebuild, &run_update, &run_blast_radius, &run_deps, &run_rdeps, &run_stats, &run_export, &run_diff,
    &run_explain_relation, &run_reachability, &run_list, &run_features, &run_feature_catalog, &run_check_tags,
    &run_check_layers, &run_check_quality, &run_affected_tests, &run_search, &run_context_pack, &run_doc_tree,
    &run_index_health, &run_chunk_health, &run_change_plan, &run_ingest, &run_workflow_bench,
    &run_partial_rebuild_plan, &run_contract_graph, &run_index_snapshot, &run_index_rollback, &run_index_diff,
    &run_index_prune, &run_index_check, &run_artifact_repair, &run_adapters, &run_quality_dashboard, &run_trust,
    &run_feature_truth, &run_incremental_manifest, &run_contract_check, &run_preflight, &run_task_brief,
    &run_change_summary, &run_missing_links, &run_quality_trends, &run_check_doc_symbols, &run_check_invariants,
    &run_check_adr_links, &run_check_no_internal_json, &run_check_ast_field_usage, &run_coverage, &run_manage,
    &run_adr, &run_layers, &run_quality_baseline, &run_findings_baseline, &run_landmines, &run_invariants,
    &run_doc_symbols, &run_inspect
};
// clang-format on

static_assert(std::tuple_size_v<decltype(kHandlers)> == std::variant_size_v<cli::Commands::variant>);

}  // namespace

// The result of the handler is returned untouched, so a handler's status reaches run_cli's caller
// exactly as the handler gave it.
ExitStatus dispatch(Io& io, const std::string& root, const cli::Cli& cli) {
  const cli::Commands::variant& command = cli.command;
  // The visit turns the runtime choice of subcommand into a static type: inside the lambda
  // `chosen` is the concrete command struct, and its decayed type spells the handler's signature.
  return std::visit(
      [&](const auto& chosen) {
        using Handler = ExitStatus (*)(Io&, const Root&, const std::decay_t<decltype(chosen)>&);
        // Lookup is by function pointer type, not by position, so the order of kHandlers does not
        // matter. std::get by type compiles only if exactly one element has that type; a command
        // without a handler, or two handlers taking the same struct, stops the build. The size
        // assertion above then rules out a leftover handler.
        return std::get<Handler>(kHandlers)(io, root, chosen);
      },
      command);
}

ExitStatus run_cli(const std::vector<std::string>& args, Io& io) {
  auto parsed = cli::parse_cli(args);
  if (!parsed.ok()) {
    // Help and version requests also arrive here as a parser exit, which is why the exit carries
    // its own stream and status.
    const cli::parser::Exit& exit = parsed.error();
    (exit.stream == cli::parser::Stream::Stdout ? io.out : io.err) << exit.text;
    return exit.status;
  }
  const cli::Cli& cli = parsed.value();
  // The one setting that sizes the bulk artifacts' decoded-size limit for large monorepos.
  const char* limit = std::getenv(std::string(vxb::kMaxArtifactBytesVariable).c_str());
  // This must run before dispatch, because handlers load artifacts under the limit it sets. An
  // unset variable is passed as nullopt, which keeps it distinct from one set to an empty string.
  auto applied = vxb::apply_max_artifact_bytes_setting(limit ? std::optional<std::string_view>(limit) : std::nullopt);
  if (!applied.ok()) {
    io.err << "Error: " << applied.error() << "\n";
    return kExitUsage;
  }
  // Every subcommand gets the canonical root, even those that never look at it, so that a
  // mistyped --workspace is reported the same way everywhere.
  auto root = os::canonicalize(cli.workspace.string());
  if (!root.ok()) {
    io.err << fmt::format("Error: cannot resolve workspace path: {}\n", root.error().message);
    return kExitFailure;
  }
  return dispatch(io, root.value(), cli);
}

ExitStatus run_on_cli_thread(const std::function<ExitStatus()>& body, std::ostream& err, std::size_t stack_size) {
  auto status = os::run_on_thread_with_result(kCliThreadName, stack_size, body);
  // An ok result only means that the body returned; its value may still be a failure status from a
  // handler. The branches below deal with the thread itself failing.
  if (status.ok()) return status.value();
  const os::ThreadError& e = status.error();
  if (e.kind == os::ThreadError::Kind::SpawnFailed) {
    err << fmt::format("fatal: spawn vellix CLI thread: {}\n", e.message);
  } else {
    err << fmt::format("thread '{}' panicked: {}\n", kCliThreadName, e.message);
    err << "fatal: vellix CLI thread panicked\n";
  }
  return kExitFatal;
}

ExitStatus run_main(const std::vector<std::string>& args, Io& io) {
  // Capturing `args` and `io` by reference relies on run_on_cli_thread waiting for the body before
  // it returns.
  return run_on_cli_thread([&] { return run_cli(args, io); }, io.err);
}

namespace {

void abort_handler(int) {
  static constexpr char kReport[] = "fatal: vellix CLI thread panicked\n";
  // write and _exit may be called from a signal handler, while iostreams and fmt may not.
  // Subtracting one from sizeof leaves out the terminating NUL, and the result is ignored because
  // the process ends either way.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kReport, sizeof kReport - 1);
  ::_exit(kExitFatal);
}

}  // namespace

void report_aborts_as_fatal() {
  // Value initialisation zeroes sa_flags, so no optional signal behaviour is switched on.
  struct sigaction action {};
  action.sa_handler = abort_handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGABRT, &action, nullptr);
}

}  // namespace vellix::commands
