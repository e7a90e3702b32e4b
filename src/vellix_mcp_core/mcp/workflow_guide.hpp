// The workflow guide: fixed recipes of tool calls for the common pieces of work
// an MCP client plans (impact of an endpoint or entity, the edit cycle,
// maintenance, surface changes).
//
// This header owns the one list of the guide's topic ids. The guide's recipe
// ids, its list of valid topics and the `topic` description of the
// `vellix_context` input schema are all built from it; nothing else spells the
// ids out.
//
// The guide is answered in process from constant data: it reads no file,
// environment or clock, and two calls with the same arguments give
// byte-identical results.
#pragma once

#include <array>
#include <string_view>

#include "base/json/value.hpp"

namespace vellix::mcp::workflow_guide {

// The eleven recipe ids, in recipe order. "all" (and its spelling "overview")
// are not among them: they select every recipe.
inline constexpr std::array<std::string_view, 11> WORKFLOW_GUIDE_RECIPE_TOPICS = {
    "endpoint_impact",       "entity_impact",      "pre_edit",          "post_edit_validation", "scoped_context",
    "maintenance",           "mcp_surface_change", "cli_output_change", "packaging_change",     "docs_only_change",
    "graph_behavior_change",
};

// The eleven recipes (GuideRecipe objects) in recipe order, built anew on every
// call. Each recipe holds id, title, when, steps, [success_criteria,
// expected_outputs, rerun_commands, rules,] notes; each step (GuideStep) is
// {tool, arguments, why} or {kind "external_command", command, why}.
json::Array build_recipes();

// Answers a `workflow_guide` action of `vellix_context`. Reads only the `topic`
// member of `arguments` (a JSON string, else "all"; "overview" means "all");
// returns an MCP tool result, the guide for the selected recipes or, for an
// unknown topic, a tool error result with the code
// "unknown_workflow_guide_topic".
json::Value handle_workflow_guide(const json::Value& arguments);

}  // namespace vellix::mcp::workflow_guide
