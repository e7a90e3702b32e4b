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
ExitStatus run_rebuild(Io& io, const Root&, const cmd::Rebuild& command) { return not_available(io, command); }
ExitStatus run_update(Io& io, const Root&, const cmd::Update& command) { return not_available(io, command); }
ExitStatus run_blast_radius(Io& io, const Root&, const cmd::BlastRadius& command) { return not_available(io, command); }
ExitStatus run_deps(Io& io, const Root&, const cmd::Deps& command) { return not_available(io, command); }
ExitStatus run_rdeps(Io& io, const Root&, const cmd::Rdeps& command) { return not_available(io, command); }
ExitStatus run_stats(Io& io, const Root&, const cmd::Stats& command) { return not_available(io, command); }
ExitStatus run_export(Io& io, const Root&, const cmd::Export& command) { return not_available(io, command); }
ExitStatus run_diff(Io& io, const Root&, const cmd::Diff& command) { return not_available(io, command); }
ExitStatus run_explain_relation(Io& io, const Root&, const cmd::ExplainRelation& command) { return not_available(io, command); }
ExitStatus run_reachability(Io& io, const Root&, const cmd::Reachability& command) { return not_available(io, command); }
ExitStatus run_list(Io& io, const Root&, const cmd::List& command) { return not_available(io, command); }
ExitStatus run_features(Io& io, const Root&, const cmd::Features& command) { return not_available(io, command); }
ExitStatus run_feature_catalog(Io& io, const Root&, const cmd::FeatureCatalog& command) { return not_available(io, command); }
ExitStatus run_check_tags(Io& io, const Root&, const cmd::CheckTags& command) { return not_available(io, command); }
ExitStatus run_check_layers(Io& io, const Root&, const cmd::CheckLayers& command) { return not_available(io, command); }
ExitStatus run_check_quality(Io& io, const Root&, const cmd::CheckQuality& command) { return not_available(io, command); }
ExitStatus run_affected_tests(Io& io, const Root&, const cmd::AffectedTests& command) { return not_available(io, command); }
ExitStatus run_search(Io& io, const Root&, const cmd::Search& command) { return not_available(io, command); }
ExitStatus run_context_pack(Io& io, const Root&, const cmd::ContextPack& command) { return not_available(io, command); }
ExitStatus run_doc_tree(Io& io, const Root&, const cmd::DocTree& command) { return not_available(io, command); }
ExitStatus run_index_health(Io& io, const Root&, const cmd::IndexHealth& command) { return not_available(io, command); }
ExitStatus run_chunk_health(Io& io, const Root&, const cmd::ChunkHealth& command) { return not_available(io, command); }
ExitStatus run_change_plan(Io& io, const Root&, const cmd::ChangePlan& command) { return not_available(io, command); }
ExitStatus run_ingest(Io& io, const Root&, const cmd::Ingest& command) { return not_available(io, command); }
ExitStatus run_workflow_bench(Io& io, const Root&, const cmd::WorkflowBench& command) { return not_available(io, command); }
ExitStatus run_partial_rebuild_plan(Io& io, const Root&, const cmd::PartialRebuildPlan& command) { return not_available(io, command); }
ExitStatus run_contract_graph(Io& io, const Root&, const cmd::ContractGraph& command) { return not_available(io, command); }
ExitStatus run_index_snapshot(Io& io, const Root&, const cmd::IndexSnapshot& command) { return not_available(io, command); }
ExitStatus run_index_rollback(Io& io, const Root&, const cmd::IndexRollback& command) { return not_available(io, command); }
ExitStatus run_index_diff(Io& io, const Root&, const cmd::IndexDiff& command) { return not_available(io, command); }
ExitStatus run_index_prune(Io& io, const Root&, const cmd::IndexPrune& command) { return not_available(io, command); }
ExitStatus run_index_check(Io& io, const Root&, const cmd::IndexCheck& command) { return not_available(io, command); }
ExitStatus run_artifact_repair(Io& io, const Root&, const cmd::ArtifactRepair& command) { return not_available(io, command); }
ExitStatus run_adapters(Io& io, const Root&, const cmd::Adapters& command) { return not_available(io, command); }
ExitStatus run_quality_dashboard(Io& io, const Root&, const cmd::QualityDashboard& command) { return not_available(io, command); }
ExitStatus run_trust(Io& io, const Root&, const cmd::Trust& command) { return not_available(io, command); }
ExitStatus run_feature_truth(Io& io, const Root&, const cmd::FeatureTruth& command) { return not_available(io, command); }
ExitStatus run_incremental_manifest(Io& io, const Root&, const cmd::IncrementalManifest& command) { return not_available(io, command); }
ExitStatus run_contract_check(Io& io, const Root&, const cmd::ContractCheck& command) { return not_available(io, command); }
ExitStatus run_preflight(Io& io, const Root&, const cmd::Preflight& command) { return not_available(io, command); }
ExitStatus run_task_brief(Io& io, const Root&, const cmd::TaskBrief& command) { return not_available(io, command); }
ExitStatus run_change_summary(Io& io, const Root&, const cmd::ChangeSummary& command) { return not_available(io, command); }
ExitStatus run_missing_links(Io& io, const Root&, const cmd::MissingLinks& command) { return not_available(io, command); }
ExitStatus run_quality_trends(Io& io, const Root&, const cmd::QualityTrends& command) { return not_available(io, command); }
ExitStatus run_check_doc_symbols(Io& io, const Root&, const cmd::CheckDocSymbols& command) { return not_available(io, command); }
ExitStatus run_check_invariants(Io& io, const Root&, const cmd::CheckInvariants& command) { return not_available(io, command); }
ExitStatus run_check_adr_links(Io& io, const Root&, const cmd::CheckAdrLinks& command) { return not_available(io, command); }
ExitStatus run_check_no_internal_json(Io& io, const Root&, const cmd::CheckNoInternalJson& command) { return not_available(io, command); }
ExitStatus run_check_ast_field_usage(Io& io, const Root&, const cmd::CheckAstFieldUsage& command) { return not_available(io, command); }
ExitStatus run_coverage(Io& io, const Root&, const cmd::Coverage& command) { return not_available(io, command); }
ExitStatus run_manage(Io& io, const Root&, const cmd::Manage& command) { return not_available(io, command); }
ExitStatus run_adr(Io& io, const Root&, const cmd::Adr& command) { return not_available(io, command); }
ExitStatus run_layers(Io& io, const Root&, const cmd::Layers& command) { return not_available(io, command); }
ExitStatus run_quality_baseline(Io& io, const Root&, const cmd::QualityBaseline& command) { return not_available(io, command); }
ExitStatus run_findings_baseline(Io& io, const Root&, const cmd::FindingsBaseline& command) { return not_available(io, command); }
ExitStatus run_landmines(Io& io, const Root&, const cmd::Landmines& command) { return not_available(io, command); }
ExitStatus run_invariants(Io& io, const Root&, const cmd::Invariants& command) { return not_available(io, command); }
ExitStatus run_doc_symbols(Io& io, const Root&, const cmd::DocSymbols& command) { return not_available(io, command); }
ExitStatus run_inspect(Io& io, const Root&, const cmd::Inspect& command) { return not_available(io, command); }
// clang-format on

}  // namespace vellix::commands
