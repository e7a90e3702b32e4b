// The MCP tool catalog: what `vellix-mcp` answers to `tools/list`, and the constant tables that
// `tools/call` routes by.
//
// Twelve tools in a fixed order: four action tools whose `action` argument names one operation
// of the action table (`ACTION_TOOLS`), the session pin tool, the read-only policy-surface
// overview, and six surface tools, one per managed policy registry, each with a fixed enum of
// verbs. Every builder returns a new JSON value with insertion-ordered objects; key order is
// part of the output, and two calls give byte-identical serializations. The catalog reads no
// workspace, configuration or environment; its only state is the compact text it answers with.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace vellix::mcp::tools::catalog {

// One operation of an action tool: its accepted names (canonical first, never empty), the legacy
// per-operation tool name that serves it, and the one-line text telling a client when to use it.
struct ActionSpec {
  static constexpr size_t kMaxAliases = 5;

  std::array<std::string_view, kMaxAliases> alias_slots{};
  size_t alias_count = 0;
  std::string_view legacy_tool;
  std::string_view when_to_use;

  std::span<const std::string_view> aliases() const { return {alias_slots.data(), alias_count}; }
};

// Builds a row at compile time; more than kMaxAliases names does not compile.
consteval ActionSpec action_spec(std::initializer_list<std::string_view> aliases, std::string_view legacy_tool,
                                 std::string_view when_to_use) {
  ActionSpec spec;
  if (aliases.size() > ActionSpec::kMaxAliases) throw "too many aliases for one ActionSpec";
  for (std::string_view alias : aliases) spec.alias_slots[spec.alias_count++] = alias;
  spec.legacy_tool = legacy_tool;
  spec.when_to_use = when_to_use;
  return spec;
}

// One action tool: its name, its description, its schema builder and its operations in order.
struct ActionTool {
  std::string_view name;
  std::string_view description;
  json::Value (*input_schema)();
  std::span<const ActionSpec> actions;
};

// vellix_context (14 rows), vellix_impact (9), vellix_feature (11), vellix_validate (22). This is
// the only copy of the aliases: routing resolves a call's `action` against these rows.
extern const std::array<ActionTool, 4> ACTION_TOOLS;

// The row of ACTION_TOOLS named `tool`, byte for byte; nullptr for any other name.
const ActionTool* find_action_tool(std::string_view tool);
// The first operation of `tool` with an alias equal to `action` (rows in order, aliases in order,
// byte for byte); nullptr when the tool is no action tool or no alias matches.
const ActionSpec* find_action(std::string_view tool, std::string_view action);

// The `action` property of an action tool: {type, enum, description}, the enum holding every
// alias row by row and the description one line per row under a fixed header.
json::Value action_property_schema(std::span<const ActionSpec> rows);

// The input schemas of the action tools.
json::Value context_tool_schema();
json::Value impact_tool_schema();
json::Value feature_tool_schema();
json::Value validate_tool_schema();

// The input schemas of the surface tools with builders of their own (vellix_adr's is built inside
// list_tools).
json::Value layers_tool_schema();
json::Value quality_baseline_tool_schema();
json::Value landmines_tool_schema();
json::Value invariants_tool_schema();
json::Value doc_symbols_tool_schema();

// {name, description, inputSchema}, in this order.
json::Value tool_descriptor(std::string_view name, std::string_view description, json::Value schema);

// The twelve descriptors in list order. They are constants: built on the first call, shared after.
const json::Array& list_tools();

// list_tools() in compact JSON, the form `tools/list` answers with: the text given to
// use_prebuilt_compact, or else written on the first call and shared after.
std::string_view list_tools_compact();

// Makes list_tools_compact answer with `text`, a copy of that compact JSON which the program
// carries, written out when it was built (a short-lived server then neither builds the descriptors
// nor writes them at start). Called once, before any thread that could read the catalog starts;
// the copy must be what this library writes, which the build's generator and a test make sure of.
void use_prebuilt_compact(std::string_view text);

// The surface key of a surface tool ("vellix_quality_baseline" -> "quality_baseline"); nullopt for
// every other name. The match is exact: whole name, case included.
std::optional<std::string_view> surface_key_for_tool(std::string_view tool);

}  // namespace vellix::mcp::tools::catalog
