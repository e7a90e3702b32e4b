// commands — the `list` command: every entity of one kind, by id (one file of the commands
// module; see handlers.hpp). The kind is named in lower case after full Unicode lower-casing;
// the short codes that `deps` prints are not names here, except where a table row lists one.
#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "vellix_core/commands/graph_output.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

namespace {

using graph::EntityKind;

// Spellings accepted for each kind, several to a kind: `fn` and `function` both give Function. The
// table is searched from the top and the first equal name wins, so names must stay unique. They
// must also be in lower case, because the typed word is lowered before the comparison and a row
// with a capital could never match.
constexpr std::pair<std::string_view, EntityKind> kKindNames[] = {
    {"crate", EntityKind::Crate},
    {"module", EntityKind::Module},
    {"mod", EntityKind::Module},
    {"file", EntityKind::File},
    {"trait", EntityKind::Trait},
    {"struct", EntityKind::Struct},
    {"enum", EntityKind::Enum},
    {"enumvariant", EntityKind::EnumVariant},
    {"variant", EntityKind::EnumVariant},
    {"var", EntityKind::EnumVariant},
    {"function", EntityKind::Function},
    {"fn", EntityKind::Function},
    {"typealias", EntityKind::TypeAlias},
    {"type", EntityKind::TypeAlias},
    {"alias", EntityKind::TypeAlias},
    {"constant", EntityKind::Constant},
    {"const", EntityKind::Constant},
    {"reexport", EntityKind::ReExport},
    {"pubuse", EntityKind::ReExport},
    {"rex", EntityKind::ReExport},
    {"traitimpl", EntityKind::TraitImpl},
    {"impl", EntityKind::TraitImpl},
    {"test", EntityKind::TestFunction},
    {"testfunction", EntityKind::TestFunction},
    {"endpoint", EntityKind::ApiEndpoint},
    {"api", EntityKind::ApiEndpoint},
    {"frontend", EntityKind::FrontendSurface},
    {"frontendsurface", EntityKind::FrontendSurface},
    {"ui", EntityKind::FrontendSurface},
    {"config", EntityKind::ConfigKey},
    {"configkey", EntityKind::ConfigKey},
    {"config_key", EntityKind::ConfigKey},
    {"cli", EntityKind::CliCommand},
    {"clicommand", EntityKind::CliCommand},
    {"flag", EntityKind::CliCommand},
    {"env", EntityKind::EnvVar},
    {"envvar", EntityKind::EnvVar},
    {"environment", EntityKind::EnvVar},
    {"doc", EntityKind::DesignDoc},
    {"designdoc", EntityKind::DesignDoc},
    {"section", EntityKind::DocSection},
    {"docsection", EntityKind::DocSection},
    {"doc_section", EntityKind::DocSection},
    {"clause", EntityKind::PellanQLClause},
    {"pellanql", EntityKind::PellanQLClause},
    {"pellanqlclause", EntityKind::PellanQLClause},
    {"feature", EntityKind::Feature},
    {"feat", EntityKind::Feature},
    {"schemafield", EntityKind::SchemaField},
    {"schema_field", EntityKind::SchemaField},
    {"field", EntityKind::SchemaField},
};

// Names one spelling for each kind in the table above and leaves out the aliases. It is kept by
// hand, so a new kind needs a row there and a word here.
constexpr std::string_view kValidKinds =
    "Valid kinds: crate, module, file, trait, struct, enum, enumvariant, function, typealias, constant, reexport, "
    "traitimpl, test, endpoint, frontend, config, cli, env, doc, section, clause, feature, schemafield";

// The whole word must match: `FN` is lowered to `fn` and found, while `func` matches no row and
// gives nullopt, which the caller reports as an unknown kind.
std::optional<EntityKind> kind_named(std::string_view typed) {
  const std::string name = text::to_lower(typed);
  for (const auto& [accepted, kind] : kKindNames)
    if (name == accepted) return kind;
  return std::nullopt;
}

// `total` is the count before the limit and the vector is what remains after it, so 120 functions
// under a limit of 20 are headed "120 entities of kind 'fn' (showing 20):".
std::string render_list_text(std::string_view typed_kind, std::size_t total,
                             const std::vector<const graph::Entity*>& shown) {
  std::string text = fmt::format("{} entities of kind '{}' (showing {}):\n", total, typed_kind, shown.size());
  // A back inserter refers to the string itself and not to a position in it, so it stays usable
  // while `+=` grows the same string between its uses.
  auto out = std::back_inserter(text);
  for (const graph::Entity* e : shown) {
    // Control characters are escaped so that a line break inside an id or a description cannot
    // split the entry over several lines.
    text += "  " + text::escape_control_characters(e->id);
    if (!e->description.empty()) text += " \u2014 " + text::escape_control_characters(e->description);
    text += '\n';
    // Entities without a file path get no location line, rather than one that starts with a bare
    // colon.
    if (!e->file_path.empty()) fmt::format_to(out, "    {}:{}\n", e->file_path, e->line);
  }
  return text;
}

}  // namespace

// The format is checked first, then the graph is loaded, then the kind is looked up; a command
// with both a bad graph and a bad kind therefore reports the graph.
ExitStatus run_list(Io& io, const Root& root, const cli::cmd::List& command) {
  auto output = parse_output_format(command.format, io.err);
  if (!output.ok()) return output.error();
  auto graph = load_graph_option_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  const std::optional<EntityKind> kind = kind_named(command.kind);
  if (!kind) {
    io.err << fmt::format("Unknown kind: {}\n{}\n", command.kind, kValidKinds);
    return kExitFailure;
  }

  // Holds pointers into the graph's own entities, so `graph` must stay alive and unchanged until
  // the output is written.
  std::vector<const graph::Entity*> found;
  for (const graph::Entity& e : graph->entities())
    if (e.kind == *kind) found.push_back(&e);
  // Sorting comes before the cut, so a limit keeps the first entities by id and not whichever the
  // graph happened to store first.
  sort_by_id(found);
  const std::size_t total = found.size();
  // shown_count must not return more than `total`: resize would then add null pointers, and the
  // renderers dereference each element.
  found.resize(shown_count(total, command.limit));

  if (*output == OutputFormat::Json) {
    // The kind is echoed as the user typed it, in JSON and in text alike, so `fn` is not rewritten
    // to `function`.
    io.out << to_pretty_json(listing_json("kind", command.kind, total, "entities", found)) << '\n';
  } else {
    io.out << render_list_text(command.kind, total, found);
  }
  return kExitSuccess;
}

}  // namespace vellix::commands
