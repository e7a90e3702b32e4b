// commands — the `blast-radius` command: what a change to an entity or to the entities of a file
// reaches, ranked by distance (one file of the commands module; see handlers.hpp).
#include <fmt/format.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/os/process.hpp"
#include "vellix_core/commands/graph_output.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/query.hpp"

namespace vellix::commands {

namespace {

namespace query = graph::query;

std::optional<query::BlastRadiusMode> parse_mode(std::string_view value) {
  if (value == "conservative") return query::BlastRadiusMode::Conservative;
  if (value == "test-selection" || value == "tests") return query::BlastRadiusMode::TestSelection;
  if (value == "release-notes" || value == "release") return query::BlastRadiusMode::ReleaseNotes;
  return std::nullopt;
}

}  // namespace

ExitStatus run_blast_radius(Io& io, const Root& root, const cli::cmd::BlastRadius& command) {
  auto output = parse_output_format(command.format, io.err);
  if (!output.ok()) return output.error();
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  const std::optional<query::BlastRadiusMode> mode = parse_mode(command.mode);
  if (!mode) {
    io.err << fmt::format("Error: unknown blast-radius mode `{}`\n", command.mode)
           << "Valid modes: conservative, test-selection, release-notes\n";
    return kExitUsage;
  }

  query::BlastRadiusReport report;
  if (command.file) {
    report = query::blast_radius_for_file(*graph, *command.file);
  } else if (command.entity) {
    const std::optional<std::string> id = resolve_entity_id(*graph, *command.entity, io.err);
    if (!id) return kExitFailure;
    report = query::blast_radius_for_entity(*graph, *id);
  } else {
    io.err << "Error: specify either an entity name or --file <path>\n";
    return kExitFailure;
  }

  if (*output == OutputFormat::Json) {
    // The MCP server's bridge, which keeps a bounded part of a large answer, asks for that part.
    if (const std::optional<BridgeAnswerRequest> request = bridge_answer_request_from_env()) {
      io.out << blast_radius_bridge_answer(report, *request);
      return kExitSuccess;
    }
    // Written out in pieces as it is made: the report of a widely used file runs to many megabytes,
    // which a pipe of the default size would take in some thousands of waits for its reader.
    constexpr std::size_t kWidePipeFromPaths = 2048;
    if (report.impact_paths.size() > kWidePipeFromPaths) os::widen_pipe(STDOUT_FILENO);
    std::string text;
    query::write_blast_radius_json(report, query::JsonText{text}, [&](std::string& done) {
      io.out << done;
      done.clear();
    });
    text.push_back('\n');
    io.out << text;
  } else {
    io.out << query::render_blast_radius_text(report, *mode, command.explain);
  }
  return kExitSuccess;
}

}  // namespace vellix::commands
