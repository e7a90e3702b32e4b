// commands — the `explain-relation` command: whether a relation of a kind joins two entities,
// who recorded it, and which other relations join the pair either way (one file of the commands
// module; see handlers.hpp and relation_output.hpp).
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <string>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/relation_output.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::commands {

namespace query = graph::query;

// Names keep the order of `kinds`, so the usage message lists them in the order all_relation_kinds
// supplies.
std::vector<std::string> collect_relation_kind_names(std::span<const graph::RelationKind> kinds) {
  std::vector<std::string> names;
  names.reserve(kinds.size());
  for (const graph::RelationKind kind : kinds) names.emplace_back(graph::model::relation_kind_name(kind));
  return names;
}

std::string render_relation_explanation_text(const query::RelationExplanation& explanation) {
  const graph::Entity& from = explanation.from;
  const graph::Entity& to = explanation.to;
  std::string out = "Vellix Relation Explanation\n" + std::string(29, '=') + "\n";
  out +=
      fmt::format("Relation: {} --{}--> {}\n", from.id, graph::model::relation_kind_name(explanation.relation), to.id);
  // The count accompanies the status because several edges of the same kind may join the pair; two
  // such edges print as "present (2 matching edge(s))".
  out += fmt::format("Status: {} ({} matching edge(s))\n", explanation.exists ? "present" : "missing",
                     explanation.matching_edges);
  out += fmt::format("From: [{}] {}:{}\n", graph::model::entity_kind_name(from.kind), from.file_path, from.line);
  out += fmt::format("To:   [{}] {}:{}\n", graph::model::entity_kind_name(to.kind), to.file_path, to.line);
  // Provenance is optional, and the whole block, including its leading blank line, is left out
  // without it. `detail` is optional again within the block.
  if (const auto& provenance = explanation.provenance) {
    out += fmt::format("\nProvenance:\n  analyzer: {}\n  source: {}:{}\n  confidence: {}\n", provenance->analyzer,
                       provenance->file_path, provenance->line, provenance->confidence);
    if (provenance->detail) out += fmt::format("  detail: {}\n", *provenance->detail);
  }
  query::write_relation_list_section("Relations on this pair", explanation.same_pair_relations, out);
  query::write_relation_list_section("Reverse relations on this pair", explanation.reverse_pair_relations, out);
  return out;
}

ExitStatus run_explain_relation(Io& io, const Root& root, const cli::cmd::ExplainRelation& command) {
  auto output = parse_output_format(command.format, io.err);
  if (!output.ok()) return output.error();
  // The kind is parsed before the graph is loaded, so a mistyped kind is a usage error even in a
  // workspace that has no graph.
  const std::optional<graph::RelationKind> kind = graph::model::parse_relation_kind_lenient(command.kind);
  if (!kind) {
    io.err << fmt::format("explain-relation: unknown relation kind `{}`\n", command.kind)
           << fmt::format("Valid relation kinds: {}\n",
                          fmt::join(collect_relation_kind_names(graph::model::all_relation_kinds()), ", "));
    return kExitUsage;
  }
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  // resolve_entity_id is given the error stream, so nothing is added here when it fails. `from` is
  // resolved first, and if both names are bad the run stops before looking at `to`.
  const std::optional<std::string> from = resolve_entity_id(*graph, command.from, io.err);
  if (!from) return kExitFailure;
  const std::optional<std::string> to = resolve_entity_id(*graph, command.to, io.err);
  if (!to) return kExitFailure;

  // The ids come from this same graph object, so it must not be reloaded or changed between
  // resolving and explaining. An empty result means that the lookup no longer found one of the
  // entities.
  const std::optional<query::RelationExplanation> explanation = query::explain_relation(*graph, *from, *kind, *to);
  if (!explanation) {
    io.err << "explain-relation: resolved entity disappeared while building report\n";
    return kExitUsage;
  }
  if (*output == OutputFormat::Json) {
    std::string text;
    // JsonText wraps `text` and the writer appends through it; the newline is added to the same
    // buffer so that the document and its line end go out together.
    query::write_relation_explanation_json(*explanation, query::JsonText{text});
    text.push_back('\n');
    io.out << text;
  } else {
    io.out << render_relation_explanation_text(*explanation);
  }
  // A missing relation is an answer, not a failure, and gives success too. Callers that need to
  // know must read the report rather than the exit status.
  return kExitSuccess;
}

}  // namespace vellix::commands
