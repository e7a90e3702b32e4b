// commands — what the graph read commands share to show entities (one file of the commands
// module; see graph_output.hpp).
#include "vellix_core/commands/graph_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "vellix_core/graph/model.hpp"

namespace vellix::commands {

namespace {

// Indexed by the kind's position in EntityKind.
constexpr std::array<std::string_view, graph::model::kEntityKindCount> kShortKindCodes{
    "crt", "mod", "fil", "trt", "str", "enm", "var", "fn",  "typ", "con", "rex", "imp",
    "tst", "api", "ui",  "cfg", "cli", "env", "doc", "sec", "rql", "ftr", "sfd",
};

}  // namespace

std::string_view short_kind_code(graph::EntityKind kind) { return kShortKindCodes[static_cast<std::size_t>(kind)]; }

void sort_by_id(std::vector<const graph::Entity*>& entities) {
  std::sort(entities.begin(), entities.end(),
            [](const graph::Entity* a, const graph::Entity* b) { return a->id.compare(b->id) < 0; });
}

std::size_t shown_count(std::size_t total, std::optional<std::size_t> limit) {
  return limit && *limit <= total ? *limit : total;
}

json::Value listing_json(std::string_view first_key, std::string_view first, std::size_t total,
                         std::string_view records_key, std::span<const graph::Entity* const> shown) {
  json::Array records;
  records.reserve(shown.size());
  for (const graph::Entity* e : shown) records.push_back(graph::model::to_json_value(*e));
  json::Object result;
  result.set(std::string(first_key), first);
  result.set("total", static_cast<uint64_t>(total));
  result.set("shown", static_cast<uint64_t>(shown.size()));
  result.set(std::string(records_key), std::move(records));
  return json::Value(std::move(result));
}

ExitStatus run_closure_command(Io& io, const std::string& workspace, const ClosureCommand& command,
                               std::string_view entity, const std::filesystem::path& graph_path,
                               std::optional<std::size_t> limit, std::string_view format) {
  auto output = parse_output_format(format, io.err);
  if (!output.ok()) return output.error();
  auto graph = load_graph_option_or_exit(workspace, graph_path, io.err);
  if (!graph.ok()) return graph.error();
  const std::optional<std::string> id = resolve_entity_id(*graph, entity, io.err);
  if (!id) return kExitFailure;

  std::vector<const graph::Entity*> found = graph::query::transitive_dependencies(*graph, *id, command.direction);
  sort_by_id(found);
  const std::size_t total = found.size();
  const std::size_t shown = shown_count(total, limit);
  found.resize(shown);

  if (*output == OutputFormat::Json) {
    io.out << to_pretty_json(listing_json("entity", *id, total, command.json_key, found)) << '\n';
    return kExitSuccess;
  }
  std::string text;
  if (total == 0) {
    text = fmt::format(fmt::runtime(command.empty_text), fmt::arg("id", *id)) + '\n';
  } else {
    text = fmt::format(fmt::runtime(command.header_text), fmt::arg("id", *id), fmt::arg("shown", shown),
                       fmt::arg("total", total)) +
           '\n';
    auto out = std::back_inserter(text);
    for (const graph::Entity* e : found) fmt::format_to(out, "  [{:>3}] {}\n", short_kind_code(e->kind), e->id);
  }
  io.out << text;
  return kExitSuccess;
}

}  // namespace vellix::commands
