// task_brief: routes a natural-language goal to one of eleven fixed workflow recipes and composes
// what an agent should do first — the recipe with a confidence, whether the goal is too vague to
// act on, the reasons, first tool calls, likely targets, expected tests, affected public surfaces
// and documents to check — in one bounded record.
//
// One builder serves the `task-brief` command, the workflow benchmark and the MCP server's
// in-process task-brief tool. It only reads the graph, keeps no state, prints nothing and has no
// error path: an unknown entity or kind, an empty goal or a limit of 0 still give a brief (at
// worst the `pre_edit` fallback asking for more information). The module also holds the
// change-scope classifier behind the preflight report's next recommended action.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/public_surface.hpp"
#include "vellix_core/graph/reports.hpp"

namespace vellix::task_brief {

using platform::public_surface::PublicSurface;
using platform::public_surface::PublicSurfaceKind;
using record_enums::Confidence;

// ---- Request and recipes ----------------------------------------------------------------------

struct TaskBriefRequest {
  std::string goal;                   // as typed; only its normalised form is matched
  std::optional<std::string> file;    // one target file path; an empty one counts as none
  std::optional<std::string> entity;  // one target entity id, looked up exactly
  std::optional<std::string> kind;    // a public-surface kind name; other text is ignored
  std::size_t max_items = 20;         // per output section; 0 counts as 1
};

// One workflow recipe. Terms are lower case and matched on ASCII word boundaries; path prefixes
// use "/" and are matched case-sensitively anywhere in the target path.
struct TaskRecipe {
  std::string_view id;  // also a topic of the MCP workflow guide
  std::string_view description;
  std::span<const std::string_view> phrases;  // +5 each
  std::span<const std::string_view> words;    // +1 each
  std::span<const std::string_view> path_prefixes;
  std::span<const PublicSurfaceKind> surface_kinds;
  std::span<const std::string_view> exclusions;  // -3 each
};

inline constexpr std::size_t kRecipeCount = 11;
// The recipes in their fixed order, which is also the tie-break of the ranking.
extern const std::array<TaskRecipe, kRecipeCount> RECIPES;

// The recipe chosen when nothing scores above zero.
inline constexpr std::string_view kFallbackRecipe = "pre_edit";

// ---- Records ----------------------------------------------------------------------------------

// The score of one recipe for one request.
struct RecipeScore {
  std::string recipe;
  int32_t score = 0;
  std::vector<std::string> reasons;  // in the order the signals were found
  bool strong_signal = false;        // any signal but goal words and exclusions
  friend bool operator==(const RecipeScore&, const RecipeScore&) = default;
};

struct Candidate {
  std::string recipe;
  int32_t score = 0;
  std::vector<std::string> reasons;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// A recommended MCP tool call; `arguments` is an object whose members keep insertion order.
struct ToolCall {
  std::string tool;
  json::Value arguments;
  std::string why;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct TaskBrief {
  std::string goal;  // the request's goal unchanged
  std::string selected_recipe;
  Confidence confidence = Confidence::Low;
  bool needs_more_info = false;
  // What would settle an unsure choice: "add {the options not given} to disambiguate". Only the
  // text form shows it; it is not part of the JSON form.
  std::string disambiguate = "add --file, --entity, or --kind to disambiguate";
  std::vector<std::string> reasons;
  std::vector<std::string> likely_targets;
  std::vector<ToolCall> first_steps;  // one or two
  json::Value context;                // {} or {"affected_crates": [...]}
  std::vector<reports::AffectedTest> expected_tests;
  std::vector<PublicSurface> affected_public_surfaces;
  std::vector<std::string> docs_to_check;
  std::vector<Candidate> candidates;  // zero to three; left out of the JSON when empty
  friend bool operator==(const TaskBrief&, const TaskBrief&) = default;
};

const records::read::Table& record_table(const Candidate*);
const records::read::Table& record_table(const ToolCall*);
const records::read::Table& record_table(const TaskBrief*);
VELLIX_RECORD_READERS(Candidate, candidate)
VELLIX_RECORD_READERS(ToolCall, tool_call)
VELLIX_RECORD_READERS(TaskBrief, task_brief)

// The pretty JSON texts (two-space indentation, no final line break) of the values above.
std::string write_candidate_json(const Candidate& candidate);
std::string write_tool_call_json(const ToolCall& call);
std::string write_task_brief_json(const TaskBrief& brief);

// ---- Matching ---------------------------------------------------------------------------------

// Full Unicode lower case, split on Unicode white space, pieces joined with one space. Invalid
// UTF-8 becomes U+FFFD.
std::string normalize_goal(std::string_view goal);

// Whether `term` occurs in `normalized_goal` with no ASCII letter or digit right before or after
// it. A rejected occurrence resumes the search at its end; an empty term never matches.
bool matches_term(std::string_view normalized_goal, std::string_view term);

// ---- Building ---------------------------------------------------------------------------------

// What a request points at, worked out once before scoring.
struct Targets {
  std::size_t max = 1;                     // max_items, 0 read as 1
  std::optional<std::string> target_path;  // `file` with "\" turned into "/"
  std::vector<std::string> likely_targets;
  std::vector<std::string> target_files;
  std::optional<PublicSurfaceKind> entity_surface;
  std::optional<PublicSurfaceKind> kind_hint;
  std::vector<PublicSurface> surfaces;  // of all target files, in classification order
};

Targets resolve_targets(const graph::EntityGraph& graph, const TaskBriefRequest& request);

// One recipe scored against the normalised goal and the targets.
RecipeScore score_recipe(const TaskRecipe& recipe, std::string_view normalized_goal, const Targets& targets);

// The brief for a request; never fails.
TaskBrief build_task_brief(const graph::EntityGraph& graph, const TaskBriefRequest& request);

// The items in order without repeats (exact bytes), cut to the first `limit`.
std::vector<std::string> dedup_limited(const std::vector<std::string>& items, std::size_t limit);

// The changed-file record that hands a target path to the public-surface classification:
// modified, no old path, included in the analysis, reason "task_brief".
git_changes::ChangedFile changed_file_for_target(std::string_view path);

// The workflow guide to open for a change that touches these surfaces, when one clearly applies:
// high-confidence MCP, CLI JSON output or packaging surfaces (in that order of precedence), or
// documentation alone.
std::optional<reports::RecommendedAction> scope_class_for_surfaces(std::span<const PublicSurface> surfaces);

// ---- Text -------------------------------------------------------------------------------------

// The brief as `task-brief` prints it: title, goal, recipe, the optional needs-more-info line,
// then the non-empty sections (first steps always), each line ending with "\n".
std::string render_task_brief_text(const TaskBrief& brief);

}  // namespace vellix::task_brief
