// commands: what every command handler shares — the output streams it writes to, the exit
// statuses it returns, and the few operations that must fail in the same words everywhere:
// loading the graph a command works on, turning a typed entity name into one id, the
// output-format check and the JSON text of a report.
//
// Nothing here ends the process. An operation that fails has already written its messages to
// the error stream and hands back the exit status; the handler returns it, the dispatcher
// returns it to the worker thread, and `main` exits with it.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::commands {

using ExitStatus = int;
inline constexpr ExitStatus kExitSuccess = 0;
inline constexpr ExitStatus kExitFailure = 1;  // a runtime failure or a failed check
inline constexpr ExitStatus kExitUsage = 2;    // a usage problem the grammar cannot catch
inline constexpr ExitStatus kExitFatal = 101;  // an internal fatal error

// Results go to `out`, messages, warnings and errors to `err`, one line each. The program
// passes buffered process streams; tests pass string streams.
struct Io {
  std::ostream& out;
  std::ostream& err;
  // Set by a program whose process ends once the command returns: a handler may then leave its
  // largest structures to the end of the process rather than free them piece by piece.
  bool process_ends_after = false;
  // Set by a program whose `err` is its own standard error: a handler may then show progress
  // lines that erase themselves when that is a terminal.
  bool err_is_process_stderr = false;
};

// ---- Graph loading ----

// The file a graph path means. Only the default location — `.vellix/graph.vx` as given, or
// `<dir>/.vellix/graph.vx` as the handlers that take the workspace root build it — follows the
// active snapshot: an existing file there wins unless it is the bare relative default, and
// otherwise the active snapshot's graph of `<dir>` (the current directory for the bare
// default) is meant, or the default file itself when there is none. Every other path is the
// file it names, relative to the current directory, so that a mistyped `--graph` is reported
// as missing instead of silently reading some other graph.
std::string resolve_graph_path(const std::filesystem::path& graph);

// Loads the graph of `resolve_graph_path(graph)`. On failure writes
// "Error loading graph from {resolved}: {error}" and
// "Run `vellix rebuild` first to generate the graph." to `err` and gives kExitFailure.
Result<graph::EntityGraph, ExitStatus> load_graph_or_exit(const std::filesystem::path& graph, std::ostream& err);

// For the handlers that take the workspace: a relative `graph` is joined to `workspace` (an
// absolute one is used as it is), then loaded as load_graph_or_exit does.
Result<graph::EntityGraph, ExitStatus> load_workspace_graph_or_exit(const std::string& workspace,
                                                                    const std::filesystem::path& graph,
                                                                    std::ostream& err);

// For the graph reads that historically took their graph relative to the current directory
// (`deps`, `rdeps`, `list`, `stats`, `export`, `features`): the grammar's default `--graph`
// means the active snapshot of `workspace`, as for every other handler; any other path is taken
// as typed, through load_graph_or_exit.
Result<graph::EntityGraph, ExitStatus> load_graph_option_or_exit(const std::string& workspace,
                                                                 const std::filesystem::path& graph, std::ostream& err);

// For commands that work without a graph: a relative `graph` is joined to `workspace`, the
// result resolved as above, and a graph that cannot be loaded for any reason is an empty one.
// Prints nothing.
graph::EntityGraph load_graph_or_empty(const std::string& workspace, const std::filesystem::path& graph);
// The same load, for a handler that mentions a graph it could not read: the graph, or the
// resolved path that did not load. Prints nothing.
Result<graph::EntityGraph, std::string> load_workspace_graph(const std::string& workspace,
                                                             const std::filesystem::path& graph);

// ---- Entity names ----

// The one id a typed name means: the name itself when it is an id, otherwise the single id
// that ends with "::" + name. No match or several matches write their messages to `err`
// (every candidate, ascending) and give nullopt; the caller then returns kExitFailure.
std::optional<std::string> resolve_entity_id(const graph::EntityGraph& graph, std::string_view name, std::ostream& err);

// ---- Output ----

enum class OutputFormat { Text, Json };
enum class SummaryFormat { Markdown, Json };

// "text" or "json", byte for byte. Anything else writes
// "Error: unknown output format `{value}`" and "Valid formats: text, json" to `err` and gives
// kExitUsage.
Result<OutputFormat, ExitStatus> parse_output_format(std::string_view value, std::ostream& err);
// The formats of `change-summary`: "markdown" or "md" (Markdown) and "json", byte for byte.
// Anything else writes "Error: unknown change-summary format `{value}`" and
// "Valid formats: markdown, json" to `err` and gives kExitUsage.
Result<SummaryFormat, ExitStatus> parse_summary_format(std::string_view value, std::ostream& err);

// The pretty JSON text of a value (two-space indentation); no line break after the last bracket,
// the caller adds it.
std::string to_pretty_json(const json::Value& value);

// A report that could not be rendered as JSON: writes "json: {message}" to `err`, gives kExitUsage.
ExitStatus json_error(std::string_view message, std::ostream& err);

}  // namespace vellix::commands
