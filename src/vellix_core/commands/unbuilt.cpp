// commands — the handlers not built yet (one file of the commands module; see handlers.hpp).
// SCAFFOLDING: the handlers of commands whose implementation has not landed yet. Each one only
// reports that its command is not available (status 1) through `not_available`. A command's
// own change deletes its line here and defines the handler in that command's file; the
// dispatcher and the signatures in handlers.hpp stay as they are.
#include <fmt/format.h>

#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

ExitStatus not_available(Io& io, std::string_view command) {
  io.err << fmt::format("Error: {} is not available in this build\n", command);
  return kExitFailure;
}

using S = const std::string&;

}  // namespace

// clang-format off
ExitStatus run_rebuild(Io& io, const Root&, const Path&, const OptText&, bool, bool) { return not_available(io, "rebuild"); }
ExitStatus run_update(Io& io, const OptText&, const OptPath&, bool) { return not_available(io, "update"); }
ExitStatus run_blast_radius(Io& io, const Root&, const OptText&, const OptText&, const Path&, S, bool, S) { return not_available(io, "blast-radius"); }
ExitStatus run_deps(Io& io, S, const Path&, OptCount, S) { return not_available(io, "deps"); }
ExitStatus run_rdeps(Io& io, S, const Path&, S) { return not_available(io, "rdeps"); }
ExitStatus run_stats(Io& io, const Path&) { return not_available(io, "stats"); }
ExitStatus run_export(Io& io, S, const Path&) { return not_available(io, "export"); }
ExitStatus run_diff(Io& io, const Root&, const Path&, const OptPath&, const Path&, std::size_t, S) { return not_available(io, "diff"); }
ExitStatus run_explain_relation(Io& io, const Root&, S, S, S, const Path&, S) { return not_available(io, "explain-relation"); }
ExitStatus run_reachability(Io& io, const Root&, S, const Path&, S) { return not_available(io, "reachability"); }
ExitStatus run_list(Io& io, S, const Path&, OptCount, S) { return not_available(io, "list"); }
ExitStatus run_features(Io& io, const OptText&, bool, const Path&, S) { return not_available(io, "features"); }
ExitStatus run_feature_catalog(Io& io, const Root&, const Path&, S, const std::optional<cli::FeatureCatalogCommand>&) { return not_available(io, "feature-catalog"); }
ExitStatus run_check_tags(Io& io, const Root&, const Path&, S, bool, bool, bool, const OptText&) { return not_available(io, "check-tags"); }
ExitStatus run_check_layers(Io& io, const Root&, const Path&, S) { return not_available(io, "check-layers"); }
ExitStatus run_check_quality(Io& io, const Root&, const Path&, const Path&, bool) { return not_available(io, "check-quality"); }
ExitStatus run_affected_tests(Io& io, const Root&, const Texts&, const Path&, std::size_t, S) { return not_available(io, "affected-tests"); }
ExitStatus run_search(Io& io, const Root&, const cli::cmd::Search&, bool) { return not_available(io, "search"); }
ExitStatus run_context_pack(Io& io, const Root&, const OptText&, const OptText&, const OptText&, std::size_t, S, S, const Path&, const OptPath&, bool) { return not_available(io, "context-pack"); }
ExitStatus run_doc_tree(Io& io, const Root&, const cli::DocTreeCommand&) { return not_available(io, "doc_tree"); }
ExitStatus run_index_health(Io& io, const Root&, S) { return not_available(io, "index-health"); }
ExitStatus run_chunk_health(Io& io, const Root&, S, const OptPath&, bool) { return not_available(io, "chunk-health"); }
ExitStatus run_change_plan(Io& io, const Root&, S, S, const OptText&, S) { return not_available(io, "change-plan"); }
ExitStatus run_ingest(Io& io, S, const Path&, S) { return not_available(io, "ingest"); }
ExitStatus run_workflow_bench(Io& io, const Root&, const OptText&, bool, S) { return not_available(io, "workflow-bench"); }
ExitStatus run_partial_rebuild_plan(Io& io, const Root&, S) { return not_available(io, "partial-rebuild-plan"); }
ExitStatus run_contract_graph(Io& io, const Root&, S) { return not_available(io, "contract-graph"); }
ExitStatus run_index_snapshot(Io& io, const Root&, S) { return not_available(io, "index-snapshot"); }
ExitStatus run_index_rollback(Io& io, const Root&, S, S) { return not_available(io, "index-rollback"); }
ExitStatus run_index_diff(Io& io, const Root&, S, S, const OptText&, S) { return not_available(io, "index-diff"); }
ExitStatus run_index_prune(Io& io, const Root&, std::size_t, std::uint64_t, bool, S) { return not_available(io, "index-prune"); }
ExitStatus run_index_check(Io& io, const Root&, S, bool) { return not_available(io, "index-check"); }
ExitStatus run_artifact_repair(Io& io, const Root&, bool, S) { return not_available(io, "artifact-repair"); }
ExitStatus run_adapters(Io& io, const cli::AdaptersCommand&) { return not_available(io, "adapters"); }
ExitStatus run_quality_dashboard(Io& io, const Root&, S, bool) { return not_available(io, "quality-dashboard"); }
ExitStatus run_trust(Io& io, const Root&, S, std::size_t, const Path&) { return not_available(io, "trust"); }
ExitStatus run_feature_truth(Io& io, const Root&, S, bool, bool, bool, bool, const OptText&) { return not_available(io, "feature-truth"); }
ExitStatus run_incremental_manifest(Io& io, const Root&, S, bool) { return not_available(io, "incremental-manifest"); }
ExitStatus run_contract_check(Io& io, S, bool) { return not_available(io, "contract-check"); }
ExitStatus run_preflight(Io& io, const Root&, const Texts&, bool, const OptText&, bool, bool, std::size_t, S, const Path&, bool) { return not_available(io, "preflight"); }
ExitStatus run_task_brief(Io& io, const Root&, S, const OptText&, const OptText&, const OptText&, std::size_t, S, const Path&) { return not_available(io, "task-brief"); }
ExitStatus run_change_summary(Io& io, const Root&, const Texts&, bool, const OptText&, std::size_t, S, const Path&, bool) { return not_available(io, "change-summary"); }
ExitStatus run_missing_links(Io& io, const Root&, std::size_t, S, const OptText&, S, bool, bool, bool, bool, const OptText&, const Path&) { return not_available(io, "missing-links"); }
ExitStatus run_quality_trends(Io& io, const Root&, std::size_t, S, S, const Path&) { return not_available(io, "quality-trends"); }
ExitStatus run_check_doc_symbols(Io& io, const Root&, const Path&, S) { return not_available(io, "check-doc-symbols"); }
ExitStatus run_check_invariants(Io& io, const Root&, const Path&, S) { return not_available(io, "check-invariants"); }
ExitStatus run_check_adr_links(Io& io, const Root&) { return not_available(io, "check-adr-links"); }
ExitStatus run_check_no_internal_json(Io& io, const Root&) { return not_available(io, "check-no-internal-json"); }
ExitStatus run_check_ast_field_usage(Io& io, const Root&, const Path&) { return not_available(io, "check-ast-field-usage"); }
ExitStatus run_coverage(Io& io, const Root&, S, const Path&, bool, S) { return not_available(io, "coverage"); }
ExitStatus run_manage(Io& io, const Root&, const cli::ManageCommand&) { return not_available(io, "manage"); }
ExitStatus run_adr(Io& io, const Root&, const cli::AdrCommand&) { return not_available(io, "adr"); }
ExitStatus run_layers(Io& io, const Root&, const cli::LayersCommand&) { return not_available(io, "layers"); }
ExitStatus run_quality_baseline(Io& io, const Root&, const cli::QualityBaselineCommand&) { return not_available(io, "quality-baseline"); }
ExitStatus run_findings_baseline(Io& io, const Root&, const cli::FindingsBaselineCommand&) { return not_available(io, "findings-baseline"); }
ExitStatus run_landmines(Io& io, const Root&, const cli::LandminesCommand&) { return not_available(io, "landmines"); }
ExitStatus run_invariants(Io& io, const Root&, const cli::InvariantsCommand&) { return not_available(io, "invariants"); }
ExitStatus run_doc_symbols(Io& io, const Root&, const cli::DocSymbolsCommand&) { return not_available(io, "doc-symbols"); }
ExitStatus run_inspect(Io& io, const Path&) { return not_available(io, "inspect"); }
// clang-format on

}  // namespace vellix::commands
