// commands — the `export` command: the whole graph as Graphviz DOT or as a Markdown table (one
// file of the commands module; see handlers.hpp). Unlike the other graph commands it loads the
// graph before it looks at the format, and an unknown format is a runtime failure (status 1).
//
// DOT numbers nodes by their position in the loaded graph, so the same artifact always exports
// with the same numbers; edges follow the graph's edge order, one line per relation.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/commands/graph_output.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::commands {

namespace {

// Fill colours, indexed by the kind's position in EntityKind.
constexpr std::array<std::string_view, graph::model::kEntityKindCount> kKindColours{
    "#4FC3F7", "#81C784", "#E0E0E0", "#FFB74D", "#BA68C8", "#F06292", "#F8BBD0", "#FFF176",
    "#B0BEC5", "#FFE082", "#80CBC4", "#FFD54F", "#A5D6A7", "#EF5350", "#4DB6AC", "#9575CD",
    "#7986CB", "#AED581", "#90CAF9", "#B3E5FC", "#CE93D8", "#66BB6A", "#26A69A",
};

// A DOT string body: backslashes first, then quotes, then line breaks.
void append_dot_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
}

}  // namespace

std::string render_graph_dot(const graph::EntityGraph& graph) {
  std::string text = "digraph vellix {\n  rankdir=LR;\n  node [style=filled, fontname=\"Helvetica\"];\n\n";
  auto out = std::back_inserter(text);
  const std::span<const graph::Entity> entities = graph.entities();
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const graph::Entity& e = entities[i];
    fmt::format_to(out, "  n{} [label=\"", i);
    append_dot_escaped(text, e.id);
    fmt::format_to(out, " [{}]\", fillcolor=\"{}\"];\n", short_kind_code(e.kind),
                   kKindColours[static_cast<std::size_t>(e.kind)]);
  }
  text += '\n';
  for (graph::EdgeIndex i = 0; i < graph.edge_count(); ++i) {
    const graph::EntityGraph::EdgeView edge = graph.edge(i);
    fmt::format_to(out, "  n{} -> n{} [label=\"{}\"];\n", edge.source, edge.target,
                   graph::model::relation_kind_name(edge.kind));
  }
  text += "}\n";
  return text;
}

std::string render_graph_markdown(const graph::EntityGraph& graph) {
  std::vector<const graph::Entity*> sorted;
  sorted.reserve(graph.node_count());
  for (const graph::Entity& e : graph.entities()) sorted.push_back(&e);
  sort_by_id(sorted);
  std::string text =
      "# Dependency Graph\n\n"
      "| Kind | ID | File | Line | Visibility | Description |\n"
      "|------|----|------|------|------------|-------------|\n";
  auto out = std::back_inserter(text);
  for (const graph::Entity* e : sorted)
    fmt::format_to(out, "| {} | `{}` | `{}` | {} | {} | {} |\n", graph::model::entity_kind_name(e->kind), e->id,
                   e->file_path, e->line, graph::model::visibility_name(e->visibility), e->description);
  return text;
}

ExitStatus run_export(Io& io, const Root& root, const cli::cmd::Export& command) {
  auto graph = load_graph_option_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  std::string text;
  if (command.format == "dot") {
    text = render_graph_dot(*graph);
  } else if (command.format == "markdown" || command.format == "md") {
    text = render_graph_markdown(*graph);
  } else {
    io.err << fmt::format("Unknown format: {}. Use 'dot' or 'markdown'.\n", command.format);
    return kExitFailure;
  }
  io.out << text << '\n';
  return kExitSuccess;
}

}  // namespace vellix::commands
