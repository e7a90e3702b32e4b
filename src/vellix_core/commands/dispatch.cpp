// commands — the worker thread and the dispatcher (one file of the commands module; see dispatch.hpp).
#include "vellix_core/commands/dispatch.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <variant>

#include "base/os/path.hpp"
#include "base/os/thread.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

namespace c = cli::cmd;

// One call per subcommand: the root where the handler takes one, the fields in the handler's
// order, and --no-stale-warning for the four snapshot-backed reads only.
struct Call {
  Io& io;
  const Root& r;
  bool nsw;

  // clang-format off
  ExitStatus operator()(const c::Rebuild& x) const { return run_rebuild(io, r, x.output, x.profile, x.emit_docs, x.force); }
  ExitStatus operator()(const c::Update& x) const { return run_update(io, x.version, x.bin_dir, x.dry_run); }
  ExitStatus operator()(const c::BlastRadius& x) const { return run_blast_radius(io, r, x.entity, x.file, x.graph, x.mode, x.explain, x.format); }
  ExitStatus operator()(const c::Deps& x) const { return run_deps(io, x.entity, x.graph, x.limit, x.format); }
  ExitStatus operator()(const c::Rdeps& x) const { return run_rdeps(io, x.entity, x.graph, x.format); }
  ExitStatus operator()(const c::Stats& x) const { return run_stats(io, x.graph); }
  ExitStatus operator()(const c::Export& x) const { return run_export(io, x.format, x.graph); }
  ExitStatus operator()(const c::Diff& x) const { return run_diff(io, r, x.old, x.new_, x.graph, x.max_items, x.format); }
  ExitStatus operator()(const c::ExplainRelation& x) const { return run_explain_relation(io, r, x.from, x.kind, x.to, x.graph, x.format); }
  ExitStatus operator()(const c::Reachability& x) const { return run_reachability(io, r, x.entity, x.graph, x.format); }
  ExitStatus operator()(const c::List& x) const { return run_list(io, x.kind, x.graph, x.limit, x.format); }
  ExitStatus operator()(const c::Features& x) const { return run_features(io, x.phase, x.incomplete, x.graph, x.format); }
  ExitStatus operator()(const c::FeatureCatalog& x) const { return run_feature_catalog(io, r, x.graph, x.format, x.command); }
  ExitStatus operator()(const c::CheckTags& x) const { return run_check_tags(io, r, x.graph, x.format, x.new_, x.all, x.worktree, x.since); }
  ExitStatus operator()(const c::CheckLayers& x) const { return run_check_layers(io, r, x.graph, x.format); }
  ExitStatus operator()(const c::CheckQuality& x) const { return run_check_quality(io, r, x.graph, x.baseline, x.write_baseline); }
  ExitStatus operator()(const c::AffectedTests& x) const { return run_affected_tests(io, r, x.files, x.graph, x.max_items, x.format); }
  ExitStatus operator()(const c::Search& x) const { return run_search(io, r, x, nsw); }
  ExitStatus operator()(const c::ContextPack& x) const { return run_context_pack(io, r, x.entity, x.file, x.query, x.max_items, x.intent, x.format, x.graph, x.index_dir, nsw); }
  ExitStatus operator()(const c::DocTree& x) const { return run_doc_tree(io, r, x.command); }
  ExitStatus operator()(const c::IndexHealth& x) const { return run_index_health(io, r, x.format); }
  ExitStatus operator()(const c::ChunkHealth& x) const { return run_chunk_health(io, r, x.format, x.index, x.strict); }
  ExitStatus operator()(const c::ChangePlan& x) const { return run_change_plan(io, r, x.target, x.kind, x.hint, x.format); }
  ExitStatus operator()(const c::Ingest& x) const { return run_ingest(io, x.format, x.input, x.output_format); }
  ExitStatus operator()(const c::WorkflowBench& x) const { return run_workflow_bench(io, r, x.suite, x.strict, x.format); }
  ExitStatus operator()(const c::PartialRebuildPlan& x) const { return run_partial_rebuild_plan(io, r, x.format); }
  ExitStatus operator()(const c::ContractGraph& x) const { return run_contract_graph(io, r, x.format); }
  ExitStatus operator()(const c::IndexSnapshot& x) const { return run_index_snapshot(io, r, x.format); }
  ExitStatus operator()(const c::IndexRollback& x) const { return run_index_rollback(io, r, x.snapshot, x.format); }
  ExitStatus operator()(const c::IndexDiff& x) const { return run_index_diff(io, r, x.from, x.to, x.cursor, x.format); }
  ExitStatus operator()(const c::IndexPrune& x) const { return run_index_prune(io, r, x.keep, x.keep_days, x.dry_run, x.format); }
  ExitStatus operator()(const c::IndexCheck& x) const { return run_index_check(io, r, x.format, x.strict); }
  ExitStatus operator()(const c::ArtifactRepair& x) const { return run_artifact_repair(io, r, x.dry_run, x.format); }
  ExitStatus operator()(const c::Adapters& x) const { return run_adapters(io, x.command); }
  ExitStatus operator()(const c::QualityDashboard& x) const { return run_quality_dashboard(io, r, x.format, x.write); }
  ExitStatus operator()(const c::Trust& x) const { return run_trust(io, r, x.format, x.max_items, x.graph); }
  ExitStatus operator()(const c::FeatureTruth& x) const { return run_feature_truth(io, r, x.format, x.strict, x.new_, x.all, x.worktree, x.since); }
  ExitStatus operator()(const c::IncrementalManifest& x) const { return run_incremental_manifest(io, r, x.format, x.write); }
  ExitStatus operator()(const c::ContractCheck& x) const { return run_contract_check(io, x.format, x.strict); }
  ExitStatus operator()(const c::Preflight& x) const { return run_preflight(io, r, x.files, x.worktree, x.since, x.gate, x.strict, x.max_items, x.format, x.graph, nsw); }
  ExitStatus operator()(const c::TaskBrief& x) const { return run_task_brief(io, r, x.goal, x.file, x.entity, x.kind, x.max_items, x.format, x.graph); }
  ExitStatus operator()(const c::ChangeSummary& x) const { return run_change_summary(io, r, x.files, x.worktree, x.since, x.max_items, x.format, x.graph, nsw); }
  ExitStatus operator()(const c::MissingLinks& x) const { return run_missing_links(io, r, x.max_items, x.severity, x.category, x.format, x.strict, x.new_, x.all, x.worktree, x.since, x.graph); }
  ExitStatus operator()(const c::QualityTrends& x) const { return run_quality_trends(io, r, x.max_items, x.severity, x.format, x.graph); }
  ExitStatus operator()(const c::CheckDocSymbols& x) const { return run_check_doc_symbols(io, r, x.graph, x.format); }
  ExitStatus operator()(const c::CheckInvariants& x) const { return run_check_invariants(io, r, x.graph, x.format); }
  ExitStatus operator()(const c::CheckAdrLinks&) const { return run_check_adr_links(io, r); }
  ExitStatus operator()(const c::CheckNoInternalJson&) const { return run_check_no_internal_json(io, r); }
  ExitStatus operator()(const c::CheckAstFieldUsage& x) const { return run_check_ast_field_usage(io, r, x.graph); }
  ExitStatus operator()(const c::Coverage& x) const { return run_coverage(io, r, x.kind, x.graph, x.strict, x.format); }
  ExitStatus operator()(const c::Manage& x) const { return run_manage(io, r, x.command); }
  ExitStatus operator()(const c::Adr& x) const { return run_adr(io, r, x.command); }
  ExitStatus operator()(const c::Layers& x) const { return run_layers(io, r, x.command); }
  ExitStatus operator()(const c::QualityBaseline& x) const { return run_quality_baseline(io, r, x.command); }
  ExitStatus operator()(const c::FindingsBaseline& x) const { return run_findings_baseline(io, r, x.command); }
  ExitStatus operator()(const c::Landmines& x) const { return run_landmines(io, r, x.command); }
  ExitStatus operator()(const c::Invariants& x) const { return run_invariants(io, r, x.command); }
  ExitStatus operator()(const c::DocSymbols& x) const { return run_doc_symbols(io, r, x.command); }
  ExitStatus operator()(const c::Inspect& x) const { return run_inspect(io, x.path); }
  // clang-format on
};

}  // namespace

ExitStatus dispatch(Io& io, const std::string& root, const cli::Cli& cli) {
  const cli::Commands::variant& command = cli.command;
  return std::visit(Call{io, root, cli.no_stale_warning}, command);
}

ExitStatus run_cli(const std::vector<std::string>& args, Io& io) {
  auto parsed = cli::parse_cli(args);
  if (!parsed.ok()) {
    const cli::parser::Exit& exit = parsed.error();
    (exit.stream == cli::parser::Stream::Stdout ? io.out : io.err) << exit.text;
    return exit.status;
  }
  const cli::Cli& cli = parsed.value();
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
  return run_on_cli_thread([&] { return run_cli(args, io); }, io.err);
}

namespace {

void abort_handler(int) {
  static constexpr char kReport[] = "fatal: vellix CLI thread panicked\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kReport, sizeof kReport - 1);
  ::_exit(kExitFatal);
}

}  // namespace

void report_aborts_as_fatal() {
  struct sigaction action {};
  action.sa_handler = abort_handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGABRT, &action, nullptr);
}

}  // namespace vellix::commands
