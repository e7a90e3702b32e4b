// commands (incremental manifest reports): what `incremental-manifest` and `partial-rebuild-plan`
// share — the manifest of the workspace as it is now — and their two text reports. The manifest
// text and the common start are defined with the `incremental-manifest` handler
// (commands/incremental_manifest.cpp), the plan text with the `partial-rebuild-plan` handler.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "base/result.hpp"
#include "vellix_core/commands/commands.hpp"
#include "vellix_core/store/incremental_manifest.hpp"

namespace vellix::commands {

// How many slices that were not reused the manifest text lists; the rest go unmentioned.
inline constexpr std::size_t kManifestTextSliceLines = 25;

// The manifest of the workspace now, compared with the stored one (force off): the graph of the
// default location `<root>/.vellix/graph.vx` (through load_graph_or_exit, whose messages and
// status a failure gives) and the active snapshot's DocTree when it reads (else none, silently).
Result<incremental_manifest::IncrementalManifest, ExitStatus> build_current_manifest_or_exit(const std::string& root,
                                                                                             std::ostream& err);

// "Incremental Manifest", 20 "=", "generated_at: {}", "slices: {} reused={} rebuilt={} missing={}"
// (missing counted over the list), then "- {State} {path}: {reason} (entities={} doc_tree_nodes={})"
// for the first 25 slices that were not reused.
std::string render_incremental_manifest_text(const incremental_manifest::IncrementalManifest& manifest);

// "partial-rebuild plan: reused={} rebuilt={} invalidated={} deleted={} widened_scope={}", then
// "  [{Kind}] {path} ({reason})" for every slice that is not reused, without a cap.
std::string render_partial_rebuild_plan_text(const incremental_manifest::PartialRebuildPlan& plan);

}  // namespace vellix::commands
