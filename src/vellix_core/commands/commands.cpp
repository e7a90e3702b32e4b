// commands — what every handler shares (one file of the commands module; see commands.hpp).
#include "vellix_core/commands/commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/derived_cache.hpp"

namespace vellix::commands {

namespace fs = std::filesystem;
using artifact_paths::ArtifactFile;

namespace {

// The grammar's default of every `--graph` option.
constexpr const char* kCommandsDefaultGraphOption = ".vellix/graph.vx";

// `<dir>/.vellix/graph.vx`, with `dir` possibly empty (the bare relative default).
bool is_default_graph_location(const fs::path& p) {
  // Compares only the last two path components and never touches the disk, so
  // `a/b/.vellix/graph.vx` passes whether or not it exists, while `.vellix/other.vx` and a plain
  // `graph.vx` do not.
  return p.filename() == artifact_paths::file_name(ArtifactFile::Graph) && p.parent_path().filename() == ".vellix";
}

void write_line(std::ostream& err, std::string_view text) { err << text << '\n'; }

}  // namespace

// Takes a path through up to three steps: anything but the default location is returned as typed,
// an existing file at a spelled-out default wins, and the rest goes to the artifact lookup for its
// directory.
std::string resolve_graph_path(const fs::path& graph) {
  const std::string given = graph.string();
  if (!is_default_graph_location(graph)) return given;
  // Going up two levels strips the file name and `.vellix`: `/w/.vellix/graph.vx` gives `/w`, and
  // `.vellix/graph.vx` gives an empty string. `./.vellix/graph.vx` gives `.`, so it is not bare
  // and an existing file there is used.
  const std::string dir = graph.parent_path().parent_path().string();
  // The bare default always means the active snapshot; a default location spelled out with its
  // directory (as root-taking handlers build it) is read as such when it exists.
  const bool bare = dir.empty() && !graph.is_absolute();
  // The stat follows links, so a link whose target is gone does not count as an existing file and
  // falls through to the lookup below.
  if (!bare && os::exists(given) && os::stat(given, /*follow_symlinks=*/true).ok()) return given;
  return artifact_paths::resolve_artifact_path(dir, ArtifactFile::Graph);
}

Result<graph::EntityGraph, ExitStatus> load_graph_or_exit(const fs::path& graph, std::ostream& err) {
  // Resolved once and kept, so that the error message names the file that was really tried, which
  // may differ from the path the user typed.
  const std::string path = resolve_graph_path(graph);
  auto loaded = derived_cache::load_graph(path);
  if (loaded.ok()) return std::move(loaded).value();
  write_line(err, fmt::format("Error loading graph from {}: {}", path, loaded.error().message));
  write_line(err, "Run `vellix rebuild` first to generate the graph.");
  return Err(kExitFailure);
}

namespace {

// Joining comes before resolution, which changes what the default means: `.vellix/graph.vx` with
// workspace `/w` becomes `/w/.vellix/graph.vx`, no longer bare, so a file already there takes
// precedence.
fs::path join_to_workspace(const std::string& workspace, const fs::path& graph) {
  return graph.is_absolute() ? graph : fs::path(workspace) / graph;
}

}  // namespace

Result<graph::EntityGraph, ExitStatus> load_workspace_graph_or_exit(const std::string& workspace, const fs::path& graph,
                                                                    std::ostream& err) {
  return load_graph_or_exit(join_to_workspace(workspace, graph), err);
}

Result<graph::EntityGraph, ExitStatus> load_graph_option_or_exit(const std::string& workspace, const fs::path& graph,
                                                                 std::ostream& err) {
  // Paths compare by component, without normalizing: `.vellix//graph.vx` equals the default and is
  // joined to the workspace, but `./.vellix/graph.vx` does not and is read from the current
  // directory.
  if (graph == fs::path(kCommandsDefaultGraphOption)) return load_workspace_graph_or_exit(workspace, graph, err);
  return load_graph_or_exit(graph, err);
}

// Drops the failed path, so a caller cannot tell an unreadable graph from one with no entities;
// load_workspace_graph keeps that difference.
graph::EntityGraph load_graph_or_empty(const std::string& workspace, const fs::path& graph) {
  auto loaded = load_workspace_graph(workspace, graph);
  if (loaded.ok()) return std::move(loaded).value();
  return graph::EntityGraph();
}

Result<graph::EntityGraph, std::string> load_workspace_graph(const std::string& workspace, const fs::path& graph) {
  // Not const, because the failure branch moves this string out as the error value.
  std::string path = resolve_graph_path(join_to_workspace(workspace, graph));
  auto loaded = derived_cache::load_graph(path);
  if (loaded.ok()) return std::move(loaded).value();
  return Err(std::move(path));
}

namespace {

// The name as one word of a shell command: single-quoted unless it is plain.
std::string shell_word(std::string_view name) {
  // An empty name must be quoted, or the word would vanish from the suggested command.
  // `core::parse` stays bare, while `operator<` is quoted so that the shell does not take `<` as a
  // redirection.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return text::is_ascii_alphanumeric(c) || c == '_' || c == ':' || c == '.' || c == '/' || c == '-';
  });
  return plain ? std::string(name) : text::shell_single_quote(name);
}

}  // namespace

std::optional<std::string> resolve_entity_id(const graph::EntityGraph& graph, std::string_view name,
                                             std::ostream& err) {
  using Kind = graph::EndpointResolution::Kind;
  const graph::EndpointResolution found = graph.resolve_endpoint(name);
  switch (found.kind) {
    // Gives back the id stored in the graph rather than the typed name, which may have been only
    // its suffix. The node is read in this case alone.
    case Kind::Resolved: return graph.entity(found.node).id;
    case Kind::NotFound:
      write_line(err, fmt::format("No entity found matching '{}'", name));
      write_line(err, fmt::format("Hint: use `vellix search {}` to see entities of that name", shell_word(name)));
      return std::nullopt;
    case Kind::Ambiguous:
      write_line(err, fmt::format("Ambiguous entity '{}'. Matches:", name));
      // Printed in the order the graph returned them; no sorting happens here, so the ascending
      // order promised in the header depends on resolve_endpoint.
      for (const std::string& id : found.candidates) write_line(err, fmt::format("  {}", id));
      write_line(err, "Please use a more specific identifier.");
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Matching is exact, so `JSON` or an empty value ends in the usage error. The caller's first name
// is both the accepted word and the one listed in the message.
template <typename F>
Result<F, ExitStatus> pick_format(std::string_view value, std::string_view first_name, F first, F json,
                                  std::ostream& err) {
  if (value == first_name) return first;
  if (value == "json") return json;
  write_line(err, fmt::format("Error: unknown output format `{}`", value));
  write_line(err, fmt::format("Valid formats: {}, json", first_name));
  return Err(kExitUsage);
}

}  // namespace

Result<OutputFormat, ExitStatus> parse_output_format(std::string_view value, std::ostream& err) {
  return pick_format(value, "text", OutputFormat::Text, OutputFormat::Json, err);
}

Result<SummaryFormat, ExitStatus> parse_summary_format(std::string_view value, std::ostream& err) {
  // Markdown has two accepted spellings, which pick_format with its single first name cannot
  // express, so the check is written out here.
  if (value == "markdown" || value == "md") return SummaryFormat::Markdown;
  if (value == "json") return SummaryFormat::Json;
  write_line(err, fmt::format("Error: unknown change-summary format `{}`", value));
  write_line(err, "Valid formats: markdown, json");
  return Err(kExitUsage);
}

std::string to_pretty_json(const json::Value& value) { return json::to_pretty(value); }

ExitStatus json_error(std::string_view message, std::ostream& err) {
  write_line(err, fmt::format("json: {}", message));
  return kExitUsage;
}

}  // namespace vellix::commands
