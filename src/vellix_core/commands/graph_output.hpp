// commands (graph output): what the graph read commands share to show entities — the short kind
// codes of `deps`, `rdeps` and `export`, the id order, the `--limit` rule, the JSON result of a
// listing with its full entity records, and the common body of `deps` and `rdeps`.
//
// Like every handler helper nothing here ends the process: a failure has written its messages
// and hands back the exit status for the handler to return.
#pragma once

#include <cstddef>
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

}  // namespace vellix::commands
