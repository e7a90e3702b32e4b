// commands (handlers): the signature of every subcommand's handler, as the dispatcher calls it.
//
// Arguments, in this order: the output streams; the canonical workspace root, for handlers that
// work in the workspace; the parsed fields of the subcommand in the order below; and, for
// `search`, `context-pack`, `preflight` and `change-summary` only, the --no-stale-warning flag.
// Handlers without a root resolve their relative paths (the default graph path included)
// against the current directory. Each returns the process exit status; none ends the process.
//
// Each handler is defined in its command's own file; those not built yet are in unbuilt.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "vellix_core/cli/cli.hpp"
#include "vellix_core/commands/commands.hpp"

namespace vellix::commands {

using cli::OptText;
using cli::Path;
using cli::Texts;
using Root = std::string;
using OptPath = std::optional<Path>;
using OptCount = std::optional<std::size_t>;

ExitStatus run_rebuild(Io& io, const Root& root, const Path& output, const OptText& profile, bool emit_docs,
                       bool force);
ExitStatus run_update(Io& io, const OptText& version, const OptPath& bin_dir, bool dry_run);
ExitStatus run_blast_radius(Io& io, const Root& root, const OptText& entity, const OptText& file, const Path& graph,
                            const std::string& mode, bool explain, const std::string& format);
ExitStatus run_deps(Io& io, const std::string& entity, const Path& graph, OptCount limit, const std::string& format);
ExitStatus run_rdeps(Io& io, const std::string& entity, const Path& graph, const std::string& format);
ExitStatus run_stats(Io& io, const Path& graph);
ExitStatus run_export(Io& io, const std::string& format, const Path& graph);
ExitStatus run_diff(Io& io, const Root& root, const Path& old, const OptPath& new_, const Path& graph,
                    std::size_t max_items, const std::string& format);
ExitStatus run_explain_relation(Io& io, const Root& root, const std::string& from, const std::string& kind,
                                const std::string& to, const Path& graph, const std::string& format);
ExitStatus run_reachability(Io& io, const Root& root, const std::string& entity, const Path& graph,
                            const std::string& format);
ExitStatus run_list(Io& io, const std::string& kind, const Path& graph, OptCount limit, const std::string& format);
ExitStatus run_features(Io& io, const OptText& phase, bool incomplete, const Path& graph, const std::string& format);
ExitStatus run_feature_catalog(Io& io, const Root& root, const Path& graph, const std::string& format,
                               const std::optional<cli::FeatureCatalogCommand>& command);
ExitStatus run_check_tags(Io& io, const Root& root, const Path& graph, const std::string& format, bool new_, bool all,
                          bool worktree, const OptText& since);
ExitStatus run_check_layers(Io& io, const Root& root, const Path& graph, const std::string& format);
ExitStatus run_check_quality(Io& io, const Root& root, const Path& graph, const Path& baseline, bool write_baseline);
ExitStatus run_affected_tests(Io& io, const Root& root, const Texts& files, const Path& graph, std::size_t max_items,
                              const std::string& format);
ExitStatus run_search(Io& io, const Root& root, const cli::cmd::Search& options, bool no_stale_warning);
ExitStatus run_context_pack(Io& io, const Root& root, const OptText& entity, const OptText& file, const OptText& query,
                            std::size_t max_items, const std::string& intent, const std::string& format,
                            const Path& graph, const OptPath& index_dir, bool no_stale_warning);
ExitStatus run_doc_tree(Io& io, const Root& root, const cli::DocTreeCommand& command);
ExitStatus run_index_health(Io& io, const Root& root, const std::string& format);
ExitStatus run_chunk_health(Io& io, const Root& root, const std::string& format, const OptPath& index, bool strict);
ExitStatus run_change_plan(Io& io, const Root& root, const std::string& target, const std::string& kind,
                           const OptText& hint, const std::string& format);
ExitStatus run_ingest(Io& io, const std::string& format, const Path& input, const std::string& output_format);
ExitStatus run_workflow_bench(Io& io, const Root& root, const OptText& suite, bool strict, const std::string& format);
ExitStatus run_partial_rebuild_plan(Io& io, const Root& root, const std::string& format);
ExitStatus run_contract_graph(Io& io, const Root& root, const std::string& format);
ExitStatus run_index_snapshot(Io& io, const Root& root, const std::string& format);
ExitStatus run_index_rollback(Io& io, const Root& root, const std::string& snapshot, const std::string& format);
ExitStatus run_index_diff(Io& io, const Root& root, const std::string& from, const std::string& to,
                          const OptText& cursor, const std::string& format);
ExitStatus run_index_prune(Io& io, const Root& root, std::size_t keep, std::uint64_t keep_days, bool dry_run,
                           const std::string& format);
ExitStatus run_index_check(Io& io, const Root& root, const std::string& format, bool strict);
ExitStatus run_artifact_repair(Io& io, const Root& root, bool dry_run, const std::string& format);
ExitStatus run_adapters(Io& io, const cli::AdaptersCommand& command);
ExitStatus run_quality_dashboard(Io& io, const Root& root, const std::string& format, bool write);
ExitStatus run_trust(Io& io, const Root& root, const std::string& format, std::size_t max_items, const Path& graph);
ExitStatus run_feature_truth(Io& io, const Root& root, const std::string& format, bool strict, bool new_, bool all,
                             bool worktree, const OptText& since);
ExitStatus run_incremental_manifest(Io& io, const Root& root, const std::string& format, bool write);
ExitStatus run_contract_check(Io& io, const std::string& format, bool strict);
ExitStatus run_preflight(Io& io, const Root& root, const Texts& files, bool worktree, const OptText& since, bool gate,
                         bool strict, std::size_t max_items, const std::string& format, const Path& graph,
                         bool no_stale_warning);
ExitStatus run_task_brief(Io& io, const Root& root, const std::string& goal, const OptText& file, const OptText& entity,
                          const OptText& kind, std::size_t max_items, const std::string& format, const Path& graph);
ExitStatus run_change_summary(Io& io, const Root& root, const Texts& files, bool worktree, const OptText& since,
                              std::size_t max_items, const std::string& format, const Path& graph,
                              bool no_stale_warning);
ExitStatus run_missing_links(Io& io, const Root& root, std::size_t max_items, const std::string& severity,
                             const OptText& category, const std::string& format, bool strict, bool new_, bool all,
                             bool worktree, const OptText& since, const Path& graph);
ExitStatus run_quality_trends(Io& io, const Root& root, std::size_t max_items, const std::string& severity,
                              const std::string& format, const Path& graph);
ExitStatus run_check_doc_symbols(Io& io, const Root& root, const Path& graph, const std::string& format);
ExitStatus run_check_invariants(Io& io, const Root& root, const Path& graph, const std::string& format);
ExitStatus run_check_adr_links(Io& io, const Root& root);
ExitStatus run_check_no_internal_json(Io& io, const Root& root);
ExitStatus run_check_ast_field_usage(Io& io, const Root& root, const Path& graph);
ExitStatus run_coverage(Io& io, const Root& root, const std::string& kind, const Path& graph, bool strict,
                        const std::string& format);
ExitStatus run_manage(Io& io, const Root& root, const cli::ManageCommand& command);
ExitStatus run_adr(Io& io, const Root& root, const cli::AdrCommand& command);
ExitStatus run_layers(Io& io, const Root& root, const cli::LayersCommand& command);
ExitStatus run_quality_baseline(Io& io, const Root& root, const cli::QualityBaselineCommand& command);
ExitStatus run_findings_baseline(Io& io, const Root& root, const cli::FindingsBaselineCommand& command);
ExitStatus run_landmines(Io& io, const Root& root, const cli::LandminesCommand& command);
ExitStatus run_invariants(Io& io, const Root& root, const cli::InvariantsCommand& command);
ExitStatus run_doc_symbols(Io& io, const Root& root, const cli::DocSymbolsCommand& command);
ExitStatus run_inspect(Io& io, const Path& path);

}  // namespace vellix::commands
