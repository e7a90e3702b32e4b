// commands — the `diff` command: what changed between two graph artifacts (one file of the
// commands module; see handlers.hpp).
//
// Relative paths are joined to the workspace. Both paths then go through resolve_graph_path, so
// the default graph location means the active snapshot's graph (where a rebuild leaves it) and
// any other path is read as given.
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/store/diff.hpp"

namespace vellix::commands {

namespace gd = graph::diff;

namespace {

std::string resolve_in_workspace(const Root& root, const std::filesystem::path& given) {
  return resolve_graph_path(given.is_absolute() ? given : std::filesystem::path(root) / given);
}

void write_kind_deltas(std::string_view title, const std::vector<gd::KindDelta>& deltas, std::string& out) {
  if (deltas.empty()) return;
  out += fmt::format("{}:\n", title);
  for (const gd::KindDelta& k : deltas) out += fmt::format("  - {}: {} -> {} ({:+})\n", k.kind, k.old, k.new_, k.delta);
  out += "\n";
}

}  // namespace

std::string render_graph_diff_text(const gd::GraphDiff& d) {
  std::string out = "Vellix Diff\n" + std::string(13, '=') + "\n";
  out += fmt::format("Old: {}\n", d.old_path);
  out += fmt::format("New: {}\n", d.new_path);
  out += fmt::format("Nodes: {} -> {} ({:+})\n", d.old_nodes, d.new_nodes, gd::signed_delta(d.old_nodes, d.new_nodes));
  out +=
      fmt::format("Edges: {} -> {} ({:+})\n\n", d.old_edges, d.new_edges, gd::signed_delta(d.old_edges, d.new_edges));
  write_kind_deltas("Node kind deltas", d.node_kind_deltas, out);
  write_kind_deltas("Edge kind deltas", d.edge_kind_deltas, out);
  gd::write_node_list_section("Added nodes", d.added_nodes, out);
  gd::write_node_list_section("Removed nodes", d.removed_nodes, out);
  gd::write_edge_list_section("Added edges", d.added_edges, out);
  gd::write_edge_list_section("Removed edges", d.removed_edges, out);
  return out;
}

ExitStatus run_diff(Io& io, const Root& root, const cli::cmd::Diff& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const std::string old_path = resolve_in_workspace(root, command.old);
  const std::string new_path = resolve_in_workspace(root, command.new_ ? *command.new_ : command.graph);
  auto diff = gd::diff_graph_files(old_path, new_path, command.max_items);
  if (!diff.ok()) {
    io.err << fmt::format("diff: {}\n", diff.error());
    return kExitUsage;
  }
  if (*format == OutputFormat::Json) {
    std::string text;
    gd::write_graph_diff_json(text, *diff);
    io.out << text << "\n";
  } else {
    io.out << render_graph_diff_text(*diff);
  }
  return kExitSuccess;
}

}  // namespace vellix::commands
