// mcp::tools: what a `tools/call` request does.
//
// handle_tools_call picks one route per call from the tool name and a few arguments, in a fixed
// order: the answers computed in process (the tagging guide, the workflow guide, the task brief,
// the session tool, the scoped context actions and the scoped blast radius), the change summary,
// which runs `vellix` twice to return Markdown together with JSON, and the general route, where
// the call becomes one `vellix` command line whose output turns into the tool result. Names and
// actions are compared exactly; the catalog's action aliases are applied later, by the
// translation, on the command-line route only.
//
// Every call but the guides, the task brief and the session tool first pins the session to the
// active snapshot, before any of its arguments is looked at.
//
// Paths a client names for files that `vellix` writes or echoes (a feature catalog, its import
// source, the file of a registry import) must lie inside the workspace; the call is refused
// before anything runs otherwise. Graph paths are read-only artifact inputs and are not checked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "vellix_core/graph/query.hpp"
#include "vellix_mcp_core/mcp/bridge.hpp"
#include "vellix_mcp_core/mcp/protocol.hpp"
#include "vellix_mcp_core/mcp/scoped_context.hpp"

namespace vellix::mcp::tools {

// Legacy tool names whose command line always prints JSON.
inline constexpr std::array<std::string_view, 30> JSON_LEGACY_TOOLS = {
    "vellix_diff",
    "vellix_deps",
    "vellix_list",
    "vellix_trust",
    "vellix_rdeps",
    "vellix_search",
    "vellix_features",
    "vellix_preflight",
    "vellix_index_check",
    "vellix_context_pack",
    "vellix_blast_radius",
    "vellix_reachability",
    "vellix_index_health",
    "vellix_chunk_health",
    "vellix_doc_tree_node",
    "vellix_missing_links",
    "vellix_feature_truth",
    "vellix_adapters_list",
    "vellix_workflow_bench",
    "vellix_quality_trends",
    "vellix_contract_check",
    "vellix_doc_tree_search",
    "vellix_relevance_bench",
    "vellix_artifact_repair",
    "vellix_feature_catalog",
    "vellix_doc_tree_outline",
    "vellix_explain_relation",
    "vellix_quality_dashboard",
    "vellix_adapters_diagnose",
    "vellix_incremental_manifest",
};

// Subcommands whose command line is made to print JSON, whatever follows them. "doc_tree" (with
// "node", "outline" or "search") and "adapters" (with "list" or "diagnose") are matched on their
// second word as well, by force_json_output.
inline constexpr std::array<std::string_view, 24> JSON_SUBCOMMANDS = {
    "diff",
    "deps",
    "list",
    "trust",
    "rdeps",
    "search",
    "features",
    "preflight",
    "index-check",
    "context-pack",
    "blast-radius",
    "reachability",
    "index-health",
    "chunk-health",
    "missing-links",
    "feature-truth",
    "quality-trends",
    "contract-check",
    "feature-catalog",
    "relevance-bench",
    "artifact-repair",
    "explain-relation",
    "quality-dashboard",
    "incremental-manifest",
};

// `feature-catalog` verbs that are run exactly as built.
inline constexpr std::array<std::string_view, 7> FEATURE_CATALOG_WRITE_VERBS = {
    "init", "add", "tag", "untag", "check", "update", "remove",
};

// The text of the feature tagging guide: 29 lines, each ended by a line feed.
extern const std::string_view TAGGING_GUIDE_TEXT;

// ---- Argument readings ----
// A member of another type than the reading asks for counts as absent. A value that is not an
// object has no members.

// A member whose value is a JSON string.
const std::string* string_argument(const json::Value& arguments, std::string_view key);
// A member whose value is JSON true (a string saying "true" is not).
bool true_flag(const json::Value& arguments, std::string_view key);
// A member whose value is a non-negative integer that fits 64 bits unsigned.
std::optional<std::uint64_t> count_argument(const json::Value& arguments, std::string_view key);

// ---- Routing ----

// The response envelope for one `tools/call` (`params` null when the request had none). Never
// fails: every problem is a JSON-RPC error envelope or a tool result in a success envelope.
json::Value handle_tools_call(protocol::ServerState& state, std::optional<json::Value> id, const json::Value& params);

// The output-format decision for a built command line. Returns whether JSON was forced; when it
// was, the element after the first whole "--format" has become "json" (or "json" was appended
// after a trailing "--format", or both words appended when there was none).
bool force_json_output(std::string_view name, std::vector<std::string>& args);

// The text of a run that ended unsuccessfully: "vellix exited non-zero", then both streams whole.
std::string exit_failure_text(const bridge::CliRun& run);

// The graph file a call reads. An explicit `graph` argument is used as the client gave it
// (absolute as it is, relative under the workspace); without one the default resolution applies:
// the active snapshot's graph, else .vellix/graph.vx.
using scoped_context::GraphChoice;
GraphChoice choose_graph(const std::string& workspace, const json::Value& arguments);

// The scoped blast radius readings: the mode words ("conservative"; "tests" or "test-selection";
// "release" or "release-notes"), and the page limit from `scoped_context_max_pages`, or only
// when that member is missing, `context_index_max_pages`: 0 counts as 1, and a member that is not
// a count, or none, gives 120.
std::optional<graph::query::BlastRadiusMode> scoped_blast_mode(std::string_view text);
std::uint64_t scoped_blast_page_limit(const json::Value& arguments);

// Whether a path a client named stays inside the workspace: a relative path is confined under it
// (no "..", no link leading out), an absolute one must lie under it once canonicalized.
bool path_inside_workspace(const std::string& workspace, const std::string& path);

// ---- In-process answers ----

// The feature tagging guide: TAGGING_GUIDE_TEXT and its seven-member summary. No budgets apply.
json::Value tagging_guide_result();

// The task brief for the `goal` (with the optional `file`, `entity`, `kind` and `max_items`) over
// the workspace graph; an error result "missing_goal" when the goal is absent, not a string or
// white space only. A graph that cannot be found or read is an empty one, without an error.
json::Value task_brief_result(const json::Value& arguments);

}  // namespace vellix::mcp::tools
