// commands (graph output): what the graph read commands share to show entities — the short kind
// codes of `deps`, `rdeps` and `export`, the id order, the `--limit` rule, the JSON result of a
// listing with its full entity records, and the common body of `deps` and `rdeps`.
//
// Also the measured answer a `blast-radius` run gives the MCP server's bridge in place of its
// JSON when the bridge asks for one (below).
//
// Like every handler helper nothing here ends the process: a failure has written its messages
// and hands back the exit status for the handler to return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "vellix_core/commands/commands.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/query.hpp"

namespace vellix::commands {

// "crt", "mod", "fil", ..., "fn", "ui", ...: two or three letters per kind.
std::string_view short_kind_code(graph::EntityKind kind);

// Ascending by id bytes (a prefix before the longer id).
void sort_by_id(std::vector<const graph::Entity*>& entities);

// How many of `total` entities a `--limit` keeps: the limit when one is given and not above the
// total, otherwise all.
std::size_t shown_count(std::size_t total, std::optional<std::size_t> limit);

// The JSON result of a listing: {first_key: first, "total", "shown", records_key: [records]}, the
// records full (as the stored graph writes them, derived metadata included).
json::Value listing_json(std::string_view first_key, std::string_view first, std::size_t total,
                         std::string_view records_key, std::span<const graph::Entity* const> shown);

// What tells `deps` from `rdeps`. The texts are format strings with the named arguments {id},
// {shown} and {total}.
struct ClosureCommand {
  graph::query::EdgeDirection direction;
  std::string_view empty_text;   // the one line when nothing is found
  std::string_view header_text;  // the line before the entity lines
  std::string_view json_key;     // the array's key in the JSON result
};

// The whole of `deps` and `rdeps`: the format checked before anything is loaded, the graph (the
// workspace's for the default path, else the path as given), the entity name resolved, the closure sorted
// by id and cut to the limit, then text lines or the JSON object {entity, total, shown, key}.
ExitStatus run_closure_command(Io& io, const std::string& workspace, const ClosureCommand& command,
                               std::string_view entity, const std::filesystem::path& graph_path,
                               std::optional<std::size_t> limit, std::string_view format);

// ---- The bridge's measured answer ------------------------------------------------------------
//
// The MCP server answers a tool call that ran `vellix` with structured content of at most a byte
// budget (in compact JSON), and a larger answer with a bounded summary: its compact size and its
// lists cut to the largest common length that fits. For a blast radius that reaches much of a
// workspace the JSON runs to a hundred megabytes and more, of which the server keeps half a
// megabyte; so the server's bridge asks the `blast-radius` child for what it would keep instead:
// it sets BRIDGE_ANSWER_ENV (which it removes from every other child's environment) to the
// budget and the client's item limit. This is the bridge's own channel to the program it runs:
// nothing from the workspace or from a client's arguments reaches the variable, and a run without
// it (every run from a shell) writes the JSON as ever.
//
// A child asked writes, in place of the JSON:
// - when the answer fits the budget once its lists are cut to the item limit: the JSON of that
//   cut answer (each list cut to the limit gets `{key}_total` with its full length after it), which
//   the server reads exactly as it reads the whole JSON;
// - otherwise one compact JSON line, the measured answer: `{"<BRIDGE_ANSWER_MARKER>":1,
//   "original_bytes":N,"bucket_bytes":[...],"value":{...}}`. `original_bytes` is the compact size
//   of the cut answer. `bucket_bytes[L]` holds the bytes that stay only while every list keeps at
//   least L items (bucket 0 what stays with all lists empty), up to the first L at which the
//   answer no longer fits; `value` is the cut answer with every list, at any depth, cut to the
//   largest length that does fit (all lists empty when none does).
// Sizes count strings as the server reads them back: invalid UTF-8 replaced by U+FFFD.
inline constexpr std::string_view BRIDGE_ANSWER_ENV = "VELLIX_MCP_BRIDGE_ANSWER";
inline constexpr std::string_view BRIDGE_ANSWER_MARKER = "vellix_bridge_measured_answer";

// The bridge's other channel, set to "1" for every child it runs: the server reads a child's
// standard error only when the child exits non-zero (in the failure text of its answer). A command
// whose standard error would otherwise carry only warnings (the stale-data warning of `search`)
// may then make them only once it knows it fails, and print them before its error as ever; a
// successful run leaves them out. Every run without the variable writes them as ever.
inline constexpr std::string_view BRIDGE_STDERR_ON_FAILURE_ENV = "VELLIX_MCP_BRIDGE_STDERR_ON_FAILURE";

struct BridgeAnswerRequest {
  std::uint64_t max_structured_bytes = 0;
  std::optional<std::size_t> max_items;  // at least 1 when given
};

// "max_structured_bytes=N" or "max_structured_bytes=N max_items=M", and back; anything else
// reads as no request.
std::string bridge_answer_request_text(const BridgeAnswerRequest& request);
std::optional<BridgeAnswerRequest> parse_bridge_answer_request(std::string_view text);
// The request in this process's environment, if any.
std::optional<BridgeAnswerRequest> bridge_answer_request_from_env();

// The compact size of a blast-radius answer with its top lists cut to `max_items`, by buckets as
// above (`bucket_bytes` whole: one more than the longest list kept).
struct AnswerMeasure {
  std::uint64_t total = 0;
  std::vector<std::uint64_t> bucket_bytes;
};
AnswerMeasure measure_blast_radius_answer(const graph::query::BlastRadiusReport& report,
                                          std::optional<std::size_t> max_items);
// The answer as a value: top lists cut to `max_items` with their totals, and every list cut to
// `cut` items.
json::Value blast_radius_answer_value(const graph::query::BlastRadiusReport& report,
                                      std::optional<std::size_t> max_items, std::size_t cut);
// What the child writes for the request (the JSON, or the measured answer line), with its line
// break.
std::string blast_radius_bridge_answer(const graph::query::BlastRadiusReport& report,
                                       const BridgeAnswerRequest& request);

}  // namespace vellix::commands
