// commands (handlers): the signature of every subcommand's handler, as the dispatcher calls it.
//
// Front ends live one per file, `commands/<subcommand>.cpp` (`blast-radius` ->
// `commands/blast_radius.cpp`), each with its text renderer. Every handler has one shape: the
// output streams, the canonical workspace root and its command's parsed struct from
// cli/cli.hpp, whose fields, in their order, are the values the handler works from. Handlers of
// a command group read the chosen verb from the struct's `command` field; the snapshot-backed
// reads (`search`, `context-pack`, `preflight`, `change-summary`) find the global
// --no-stale-warning flag in the struct's `no_stale_warning` field.
//
// The root is handed to every handler so that one call shape serves them all. The handlers of
// `update`, `ingest`, `adapters`, `contract-check` and `inspect` do not use it: they resolve
// their relative paths against the current directory. `deps`, `rdeps`, `stats`, `export`,
// `list` and `features` use it for their default `--graph` only (the workspace's active graph);
// a typed `--graph` is taken relative to the current directory. Each handler returns the process exit
// status; none ends the process.
#pragma once

#include <string>

#include "vellix_core/cli/cli.hpp"
#include "vellix_core/commands/commands.hpp"

namespace vellix::commands {

using Root = std::string;

ExitStatus run_rebuild(Io& io, const Root& root, const cli::cmd::Rebuild& command);
ExitStatus run_update(Io& io, const Root& root, const cli::cmd::Update& command);
ExitStatus run_blast_radius(Io& io, const Root& root, const cli::cmd::BlastRadius& command);
ExitStatus run_deps(Io& io, const Root& root, const cli::cmd::Deps& command);
ExitStatus run_rdeps(Io& io, const Root& root, const cli::cmd::Rdeps& command);
ExitStatus run_stats(Io& io, const Root& root, const cli::cmd::Stats& command);
ExitStatus run_export(Io& io, const Root& root, const cli::cmd::Export& command);
ExitStatus run_diff(Io& io, const Root& root, const cli::cmd::Diff& command);
ExitStatus run_explain_relation(Io& io, const Root& root, const cli::cmd::ExplainRelation& command);
ExitStatus run_reachability(Io& io, const Root& root, const cli::cmd::Reachability& command);
ExitStatus run_list(Io& io, const Root& root, const cli::cmd::List& command);
ExitStatus run_features(Io& io, const Root& root, const cli::cmd::Features& command);
ExitStatus run_feature_catalog(Io& io, const Root& root, const cli::cmd::FeatureCatalog& command);
ExitStatus run_check_tags(Io& io, const Root& root, const cli::cmd::CheckTags& command);
ExitStatus run_check_layers(Io& io, const Root& root, const cli::cmd::CheckLayers& command);
ExitStatus run_check_quality(Io& io, const Root& root, const cli::cmd::CheckQuality& command);
ExitStatus run_affected_tests(Io& io, const Root& root, const cli::cmd::AffectedTests& command);
ExitStatus run_search(Io& io, const Root& root, const cli::cmd::Search& command);
ExitStatus run_context_pack(Io& io, const Root& root, const cli::cmd::ContextPack& command);
ExitStatus run_doc_tree(Io& io, const Root& root, const cli::cmd::DocTree& command);
ExitStatus run_index_health(Io& io, const Root& root, const cli::cmd::IndexHealth& command);
ExitStatus run_chunk_health(Io& io, const Root& root, const cli::cmd::ChunkHealth& command);
ExitStatus run_change_plan(Io& io, const Root& root, const cli::cmd::ChangePlan& command);
ExitStatus run_ingest(Io& io, const Root& root, const cli::cmd::Ingest& command);
ExitStatus run_workflow_bench(Io& io, const Root& root, const cli::cmd::WorkflowBench& command);
ExitStatus run_partial_rebuild_plan(Io& io, const Root& root, const cli::cmd::PartialRebuildPlan& command);
ExitStatus run_contract_graph(Io& io, const Root& root, const cli::cmd::ContractGraph& command);
ExitStatus run_index_snapshot(Io& io, const Root& root, const cli::cmd::IndexSnapshot& command);
ExitStatus run_index_rollback(Io& io, const Root& root, const cli::cmd::IndexRollback& command);
ExitStatus run_index_diff(Io& io, const Root& root, const cli::cmd::IndexDiff& command);
ExitStatus run_index_prune(Io& io, const Root& root, const cli::cmd::IndexPrune& command);
ExitStatus run_index_check(Io& io, const Root& root, const cli::cmd::IndexCheck& command);
ExitStatus run_artifact_repair(Io& io, const Root& root, const cli::cmd::ArtifactRepair& command);
ExitStatus run_adapters(Io& io, const Root& root, const cli::cmd::Adapters& command);
ExitStatus run_quality_dashboard(Io& io, const Root& root, const cli::cmd::QualityDashboard& command);
ExitStatus run_trust(Io& io, const Root& root, const cli::cmd::Trust& command);
ExitStatus run_feature_truth(Io& io, const Root& root, const cli::cmd::FeatureTruth& command);
ExitStatus run_incremental_manifest(Io& io, const Root& root, const cli::cmd::IncrementalManifest& command);
ExitStatus run_contract_check(Io& io, const Root& root, const cli::cmd::ContractCheck& command);
ExitStatus run_preflight(Io& io, const Root& root, const cli::cmd::Preflight& command);
ExitStatus run_task_brief(Io& io, const Root& root, const cli::cmd::TaskBrief& command);
ExitStatus run_change_summary(Io& io, const Root& root, const cli::cmd::ChangeSummary& command);
ExitStatus run_missing_links(Io& io, const Root& root, const cli::cmd::MissingLinks& command);
ExitStatus run_quality_trends(Io& io, const Root& root, const cli::cmd::QualityTrends& command);
ExitStatus run_check_doc_symbols(Io& io, const Root& root, const cli::cmd::CheckDocSymbols& command);
ExitStatus run_check_invariants(Io& io, const Root& root, const cli::cmd::CheckInvariants& command);
ExitStatus run_check_adr_links(Io& io, const Root& root, const cli::cmd::CheckAdrLinks& command);
ExitStatus run_check_no_internal_json(Io& io, const Root& root, const cli::cmd::CheckNoInternalJson& command);
ExitStatus run_check_ast_field_usage(Io& io, const Root& root, const cli::cmd::CheckAstFieldUsage& command);
ExitStatus run_coverage(Io& io, const Root& root, const cli::cmd::Coverage& command);
ExitStatus run_manage(Io& io, const Root& root, const cli::cmd::Manage& command);
ExitStatus run_adr(Io& io, const Root& root, const cli::cmd::Adr& command);
ExitStatus run_layers(Io& io, const Root& root, const cli::cmd::Layers& command);
ExitStatus run_quality_baseline(Io& io, const Root& root, const cli::cmd::QualityBaseline& command);
ExitStatus run_findings_baseline(Io& io, const Root& root, const cli::cmd::FindingsBaseline& command);
ExitStatus run_landmines(Io& io, const Root& root, const cli::cmd::Landmines& command);
ExitStatus run_invariants(Io& io, const Root& root, const cli::cmd::Invariants& command);
ExitStatus run_doc_symbols(Io& io, const Root& root, const cli::cmd::DocSymbols& command);
ExitStatus run_inspect(Io& io, const Root& root, const cli::cmd::Inspect& command);

}  // namespace vellix::commands
