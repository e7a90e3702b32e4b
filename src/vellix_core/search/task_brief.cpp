/*
 * Turns a goal sentence and optional file, entity and kind hints into a brief that names one
 * workflow recipe and the first tool calls to make. The hints are resolved against the entity
 * graph first, then each row of a constant recipe table is scored against the normalised goal and
 * those targets, and the ranking settles recipe, confidence and listed alternatives. Impact data
 * is added only when at least one file is known. The finished brief can be written as JSON or as
 * plain text. A separate classifier maps a set of public surfaces straight to a recipe topic,
 * without a goal.
 */
#include "vellix_core/search/task_brief.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/json/write.hpp"
#include "base/text.hpp"
#include "vellix_core/graph/impact.hpp"
#include "vellix_core/search/llm.hpp"

namespace vellix::task_brief {

namespace r = records::read;
using Kind = PublicSurfaceKind;

// ---- The recipe table -------------------------------------------------------------------------

namespace {

using Terms = std::span<const std::string_view>;
using Kinds = std::span<const Kind>;

// Terms in these lists must be lower case with single spaces, because they are searched for in the
// output of normalize_goal. Punctuation survives that step, so "tools/list" can match as written.
constexpr std::string_view kMcpPhrases[] = {"mcp tool",       "mcp surface",     "mcp output",
                                            "mcp server",     "tool schema",     "input schema",
                                            "workflow guide", "workflow recipe", "tools/list"};
// Words also count inside a matching phrase. The goal "change the mcp tool schema" scores 5 for
// "mcp tool", 5 for "tool schema" and 1 each for "mcp", "tool" and "schema", 13 in all.
constexpr std::string_view kMcpWords[] = {"mcp", "tool", "schema", "action"};
constexpr std::string_view kMcpPrefixes[] = {"crates/vellix_mcp_core/"};
constexpr Kind kMcpKinds[] = {Kind::McpToolSchema, Kind::McpWorkflowTopic};

constexpr std::string_view kCliPhrases[] = {"cli output",  "json output", "command help",
                                            "text output", "cli command", "command output"};
constexpr std::string_view kCliWords[] = {"cli", "output", "command", "json", "flag", "render"};
// There is no slash at the end, so the prefix covers both a file such as lib.rs and whatever lies
// in a directory whose name starts with lib.
constexpr std::string_view kCliPrefixes[] = {"crates/vellix_core/src/lib"};
constexpr Kind kCliKinds[] = {Kind::CliJsonOutput, Kind::CliTextOutput, Kind::CliHelp};

constexpr std::string_view kPackagingPhrases[] = {
    "packaging", "published artifact", "install behavior", "npm package", "crates.io",       "pip package",
    "homebrew",  "brew formula",       "trampoline",       "stub crate",  "published binary"};
constexpr std::string_view kPackagingWords[] = {"package", "publish", "install", "npm", "pip", "brew", "wrapper"};
// The closing slashes matter: "crates/vellix/" must not also take in paths under
// crates/vellix_core/, which belong to other recipes.
constexpr std::string_view kPackagingPrefixes[] = {"packaging/", "crates/vellix/", "crates/vellix-mcp/"};
constexpr Kind kPackagingKinds[] = {Kind::PackageContents};

constexpr std::string_view kGraphPhrases[] = {"graph behavior", "how the graph is built", "blast radius",
                                              "relation kind",  "graph traversal",        "entity extraction",
                                              "impact path"};
// Both "analyzer" and "analyze" are needed, since matches_term accepts whole words only and
// neither matches the other.
constexpr std::string_view kGraphWords[] = {"analyzer", "analyze", "relation", "traversal", "graph"};
constexpr std::string_view kGraphPrefixes[] = {"crates/vellix_core/src/analyze", "crates/vellix_core/src/graph"};

constexpr std::string_view kEndpointPhrases[] = {"http endpoint", "api route", "rest endpoint", "http route",
                                                 "api endpoint"};
constexpr std::string_view kEndpointWords[] = {"endpoint", "route", "http", "api"};
constexpr Kind kEndpointKinds[] = {Kind::ApiRoute};

constexpr std::string_view kDocsPhrases[] = {"docs only", "documentation only", "update docs", "fix a typo", "fix typo",
                                             "readme",    "doc comment"};
constexpr std::string_view kDocsWords[] = {"docs", "documentation", "prose", "wording"};
constexpr std::string_view kDocsPrefixes[] = {"docs/"};
constexpr Kind kDocsKinds[] = {Kind::DocPromise};
// Each of these found in the goal takes 3 points from the docs recipe, so that a goal naming a
// code contract leans to another row. "update docs for the cli" gets 5 + 1 - 3 = 3 here, against 1
// for the CLI recipe.
constexpr std::string_view kDocsExclusions[] = {"cli",    "mcp",         "schema", "api",      "endpoint",
                                                "config", "json output", "tool",   "packaging"};

// The "i" in "before i commit" is lower case because the goal is lower-cased before matching.
constexpr std::string_view kPostEditPhrases[] = {"after editing",   "validate my change", "what tests",
                                                 "ready to commit", "before i commit",    "post edit",
                                                 "verify my change"};
constexpr std::string_view kPostEditWords[] = {"validate", "verify", "gate", "commit"};

constexpr std::string_view kPreEditPhrases[] = {"before editing",  "plan a change",   "plan the change",  "pre edit",
                                                "before i change", "how do i change", "where do i change"};
constexpr std::string_view kPreEditWords[] = {"plan", "prepare"};

// "rename a" is matched as whole words: it is found in "rename a struct" but not in "rename all
// structs".
constexpr std::string_view kEntityPhrases[] = {"change a function", "change a type", "rename a", "remove a field",
                                               "add a field"};
constexpr std::string_view kEntityWords[] = {"function", "type",     "trait",  "module", "struct",
                                             "field",    "refactor", "rename", "config", "env var"};
constexpr Kind kEntityKinds[] = {Kind::ConfigKey, Kind::EnvVar, Kind::SchemaField};

// This recipe has phrases only, so a goal gives it either nothing or at least 5 points. Phrases
// may overlap: "use the scoped_context handle" meets both "scoped_context handle" and "context
// handle", as an underscore is a word boundary, and scores 10.
constexpr std::string_view kScopedPhrases[] = {"scoped context", "scoped_context handle", "ctx id", "context handle"};

constexpr std::string_view kMaintenancePhrases[] = {"maintenance", "data health", "reconcile registries",
                                                    "before a release", "periodic upkeep"};
constexpr std::string_view kMaintenanceWords[] = {"reconcile", "upkeep", "release"};

}  // namespace

// Row order is part of the behaviour: the ranking uses a stable sort, so on equal scores the
// earlier row wins. An empty Terms or Kinds list simply adds nothing to the score. The ids also
// serve as workflow_guide topics in the suggested calls, so renaming one changes the topic that
// callers are sent to.
constexpr std::array<TaskRecipe, kRecipeCount> RECIPES = {{
    {"mcp_surface_change", "Changing the MCP tool catalog, a tool's input schema, or a workflow-guide recipe/topic.",
     kMcpPhrases, kMcpWords, kMcpPrefixes, kMcpKinds, Terms{}},
    {"cli_output_change", "Changing CLI command help, human text output, or JSON output.", kCliPhrases, kCliWords,
     kCliPrefixes, kCliKinds, Terms{}},
    {"packaging_change", "Changing published artifact contents, install behavior, or the published stub trampolines.",
     kPackagingPhrases, kPackagingWords, kPackagingPrefixes, kPackagingKinds, Terms{}},
    {"graph_behavior_change", "Changing how the graph is built \u2014 analyzers, relations, blast-radius traversal.",
     kGraphPhrases, kGraphWords, kGraphPrefixes, Kinds{}, Terms{}},
    {"endpoint_impact", "Changing or investigating an HTTP endpoint.", kEndpointPhrases, kEndpointWords, Terms{},
     kEndpointKinds, Terms{}},
    {"docs_only_change", "Changing docs/** (or other prose) without touching a code contract.", kDocsPhrases,
     kDocsWords, kDocsPrefixes, kDocsKinds, kDocsExclusions},
    {"post_edit_validation", "After making source, test, docs, or registry changes \u2014 validate before commit.",
     kPostEditPhrases, kPostEditWords, Terms{}, Kinds{}, Terms{}},
    {"pre_edit", "Before proposing or making code changes \u2014 plan the change.", kPreEditPhrases, kPreEditWords,
     Terms{}, Kinds{}, Terms{}},
    {"entity_impact", "Changing a function, type, trait, module, config surface, or file.", kEntityPhrases,
     kEntityWords, Terms{}, kEntityKinds, Terms{}},
    {"scoped_context", "After blast_radius returns a scoped_context handle.", kScopedPhrases, Terms{}, Terms{}, Kinds{},
     Terms{}},
    {"maintenance", "Periodic upkeep \u2014 reconcile registries, ADRs, feature tags, and generated artifacts.",
     kMaintenancePhrases, kMaintenanceWords, Terms{}, Kinds{}, Terms{}},
}};

// ---- Records ----------------------------------------------------------------------------------

const r::Table& record_table(const Candidate*) {
  using R = Candidate;
  // The table is built on the first call and lives until the program ends, so returning a
  // reference to it is sound. The pointer parameter carries no data; its type alone selects the
  // overload.
  static const r::Table t("Candidate", {
                                           r::required<&R::recipe, r::Str>("recipe"),
                                           r::required<&R::score, r::I32>("score"),
                                           r::required<&R::reasons, r::List<r::Str>>("reasons"),
                                       });
  return t;
}

const r::Table& record_table(const ToolCall*) {
  using R = ToolCall;
  static const r::Table t("ToolCall", {
                                          r::required<&R::tool, r::Str>("tool"),
                                          r::required<&R::arguments, r::AnyValue>("arguments"),
                                          r::required<&R::why, r::Str>("why"),
                                      });
  return t;
}

const r::Table& record_table(const TaskBrief*) {
  using R = TaskBrief;
  // The disambiguate text has no entry here, so it reaches the JSON only as part of a reason
  // sentence. Candidates are left out when empty, as they are for a High confidence choice and for
  // the fallback recipe.
  static const r::Table t(
      "TaskBrief",
      {
          r::required<&R::goal, r::Str>("goal"),
          r::required<&R::selected_recipe, r::Str>("selected_recipe"),
          r::required<&R::confidence, r::Enum<Confidence>>("confidence"),
          r::required<&R::needs_more_info, r::Bool>("needs_more_info"),
          r::required<&R::reasons, r::List<r::Str>>("reasons"),
          r::required<&R::likely_targets, r::List<r::Str>>("likely_targets"),
          r::required<&R::first_steps, r::List<r::Rec<ToolCall>>>("first_steps"),
          r::required<&R::context, r::AnyValue>("context"),
          r::required<&R::expected_tests, r::List<r::Rec<reports::AffectedTest>>>("expected_tests"),
          r::required<&R::affected_public_surfaces, r::List<r::Rec<PublicSurface>>>("affected_public_surfaces"),
          r::required<&R::docs_to_check, r::List<r::Str>>("docs_to_check"),
          r::defaulted<&R::candidates, r::List<r::Rec<Candidate>>>("candidates", r::Omit::WhenEmpty),
      });
  return t;
}

std::string write_candidate_json(const Candidate& candidate) { return reports::to_pretty_json(candidate); }
std::string write_tool_call_json(const ToolCall& call) { return reports::to_pretty_json(call); }
std::string write_task_brief_json(const TaskBrief& brief) { return reports::to_pretty_json(brief); }

// ---- Matching ---------------------------------------------------------------------------------

std::string normalize_goal(std::string_view goal) {
  // Lower-casing and collapsing white space lets the phrase lists hold one spelling each: "
  // Update\tDOCS " becomes "update docs". The pieces are views into this string, so it has to stay
  // alive through the loop.
  const std::string lowered = text::to_lower(goal);
  std::string out;
  out.reserve(lowered.size());
  for (std::string_view piece : text::split_whitespace(lowered)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

// Finds the term as a whole word or phrase, where a neighbouring ASCII letter or digit on either
// side rejects an occurrence. In "rapid api" the "api" at offset 1 fails because "r" precedes it;
// the search resumes at offset 4 and accepts the one at offset 6, which ends the text. Plurals
// therefore do not match: "endpoints" does not contain the term "endpoint".
bool matches_term(std::string_view normalized_goal, std::string_view term) {
  // An empty term would be found at every position without moving the search forward, so the loop
  // might never end.
  if (term.empty()) return false;
  std::size_t from = 0;
  while (from <= normalized_goal.size()) {
    const std::size_t start = normalized_goal.find(term, from);
    if (start == std::string_view::npos) return false;
    const std::size_t end = start + term.size();
    const bool open_before = start == 0 || !text::is_ascii_alphanumeric(normalized_goal[start - 1]);
    const bool open_after = end == normalized_goal.size() || !text::is_ascii_alphanumeric(normalized_goal[end]);
    if (open_before && open_after) return true;
    // One rejected occurrence does not settle the answer, so the search goes on behind it. The
    // term is not empty here, so this always advances.
    from = end;
  }
  return false;
}

// ---- Targets ----------------------------------------------------------------------------------

git_changes::ChangedFile changed_file_for_target(std::string_view path) {
  git_changes::ChangedFile file;
  file.path = std::string(path);
  file.status = git_changes::ChangeStatus::Modified;
  file.included_in_analysis = true;
  file.reason = "task_brief";
  return file;
}

// Collects what the request points at. A given file comes first in likely_targets and the entity
// id second, and that order decides what survives the later cut to max. Only a given file sets
// target_path; the file of an entity goes into target_files alone, which feeds the impact lookup
// but not the path score.
Targets resolve_targets(const graph::EntityGraph& graph, const TaskBriefRequest& request) {
  Targets targets;
  // A limit of 0 acts as 1, so the lists cut to this limit can still show one item.
  targets.max = request.max_items == 0 ? 1 : request.max_items;
  // An empty path names no file: it would only put "" into the targets and the preflight call.
  if (request.file && !request.file->empty()) {
    std::string path = *request.file;
    // The recipe path prefixes are written with forward slashes, so a path typed with backslashes
    // has to be converted before it can match.
    std::replace(path.begin(), path.end(), '\\', '/');
    targets.likely_targets.push_back(path);
    targets.target_files.push_back(path);
    targets.target_path = std::move(path);
  }
  if (request.entity) {
    if (const graph::model::Entity* entity = graph.find_entity(*request.entity)) {
      targets.likely_targets.push_back(entity->id);
      // An entity without a file (a crate, a feature declared nowhere) names no file to check.
      const std::string& file = entity->file_path;
      // The entity may live in the very file the request names; the check keeps that file from
      // being analysed and passed to preflight twice.
      if (!file.empty() &&
          std::find(targets.target_files.begin(), targets.target_files.end(), file) == targets.target_files.end())
        targets.target_files.push_back(file);
      targets.entity_surface = platform::public_surface::entity_surface_kind(entity->kind);
    }
  }
  if (request.kind) targets.kind_hint = platform::public_surface::parse_surface_kind(*request.kind);
  if (!targets.target_files.empty()) {
    std::vector<git_changes::ChangedFile> changed;
    changed.reserve(targets.target_files.size());
    for (const std::string& file : targets.target_files) changed.push_back(changed_file_for_target(file));
    targets.surfaces = platform::public_surface::affected_public_surfaces(graph, changed);
  }
  return targets;
}

// ---- Scoring ----------------------------------------------------------------------------------

namespace {

bool has_kind(const TaskRecipe& recipe, Kind kind) {
  return std::find(recipe.surface_kinds.begin(), recipe.surface_kinds.end(), kind) != recipe.surface_kinds.end();
}

std::string_view kind_name(Kind kind) { return platform::public_surface::surface_kind_name(kind); }

}  // namespace

// Adds up the evidence for one recipe: 5 per phrase, 1 per word, minus 3 per exclusion, 6 for the
// path area, 4 for an exposed surface, and 6 each for the kind hint and the entity's own surface.
// Everything but single words marks a strong signal, which select_recipe needs for High
// confidence. The score can go below zero, and exclusions leave no reason text and do not clear a
// strong signal.
RecipeScore score_recipe(const TaskRecipe& recipe, std::string_view normalized_goal, const Targets& targets) {
  RecipeScore s;
  s.recipe = std::string(recipe.id);
  for (std::string_view phrase : recipe.phrases) {
    if (!matches_term(normalized_goal, phrase)) continue;
    s.score += 5;
    s.reasons.push_back(fmt::format("goal mentions \"{}\"", phrase));
    s.strong_signal = true;
  }
  for (std::string_view word : recipe.words) {
    if (!matches_term(normalized_goal, word)) continue;
    s.score += 1;
    s.reasons.push_back(fmt::format("goal references \"{}\"", word));
  }
  for (std::string_view exclusion : recipe.exclusions)
    if (matches_term(normalized_goal, exclusion)) s.score -= 3;
  if (targets.target_path) {
    const std::string& path = *targets.target_path;
    // The prefix is looked for anywhere in the path, so an absolute path or one starting with "./"
    // matches as well as one relative to the repository root.
    const bool in_area = std::any_of(recipe.path_prefixes.begin(), recipe.path_prefixes.end(),
                                     [&](std::string_view prefix) { return path.find(prefix) != std::string::npos; });
    if (in_area) {
      s.score += 6;
      s.reasons.push_back(fmt::format("target file `{}` is in this recipe's area", path));
      s.strong_signal = true;
    }
    for (const PublicSurface& surface : targets.surfaces) {
      if (!has_kind(recipe, surface.kind)) continue;
      s.score += 4;
      s.reasons.push_back(fmt::format("changed file exposes a {} surface", kind_name(surface.kind)));
      s.strong_signal = true;
      // Surfaces count once per recipe. A file with five matching surfaces adds 4 points, not 20,
      // so a large file cannot outweigh the goal by numbers alone.
      break;
    }
  }
  if (targets.kind_hint && has_kind(recipe, *targets.kind_hint)) {
    s.score += 6;
    s.reasons.push_back(fmt::format("--kind {} matches this recipe", kind_name(*targets.kind_hint)));
    s.strong_signal = true;
  }
  if (targets.entity_surface && has_kind(recipe, *targets.entity_surface)) {
    s.score += 6;
    s.reasons.push_back(fmt::format("target entity is a {} surface", kind_name(*targets.entity_surface)));
    s.strong_signal = true;
  }
  return s;
}

// ---- Assembly ---------------------------------------------------------------------------------

std::vector<std::string> dedup_limited(const std::vector<std::string>& items, std::size_t limit) {
  std::vector<std::string> out;
  // The views point into items, which does not change during the loop. Views into out would be
  // unsound, because its strings can move when the vector grows.
  std::unordered_set<std::string_view> seen;
  for (const std::string& item : items) {
    if (out.size() >= limit) break;
    if (seen.insert(item).second) out.push_back(item);
  }
  return out;
}

namespace {

// "add --file, --entity, or --kind to disambiguate", naming only the options not given.
std::string disambiguate_hint(const TaskBriefRequest& request) {
  std::vector<std::string_view> missing;
  // An option given as an empty string counts as not given. With only a file set, the result is
  // "add --entity or --kind to disambiguate".
  if (!request.file || request.file->empty()) missing.push_back("--file");
  if (!request.entity || request.entity->empty()) missing.push_back("--entity");
  if (!request.kind || request.kind->empty()) missing.push_back("--kind");
  switch (missing.size()) {
    case 0: return "reword the goal to disambiguate";
    case 1: return fmt::format("add {} to disambiguate", missing[0]);
    case 2: return fmt::format("add {} or {} to disambiguate", missing[0], missing[1]);
    default: return fmt::format("add {}, {}, or {} to disambiguate", missing[0], missing[1], missing[2]);
  }
}

ToolCall workflow_guide_call(std::string_view recipe) {
  json::Object arguments;
  arguments.set("action", "workflow_guide");
  arguments.set("topic", recipe);
  return ToolCall{"vellix_context", json::Value(std::move(arguments)),
                  fmt::format("Open the `{}` workflow recipe before editing.", recipe)};
}

ToolCall preflight_call(const std::vector<std::string>& files) {
  json::Object arguments;
  arguments.set("action", "preflight");
  arguments.set("files", json::string_array(files));
  arguments.set("gate", true);
  return ToolCall{"vellix_impact", json::Value(std::move(arguments)),
                  "Validate the edited files against the pre-commit gate."};
}

// Chooses the recipe, its confidence and the candidates from the scores in table order.
void select_recipe(std::vector<RecipeScore> scores, TaskBrief& brief, std::string_view disambiguate) {
  // The sort must be stable so that equal scores stay in table order. The list must hold at least
  // one score, since the first is read without a check.
  std::stable_sort(scores.begin(), scores.end(),
                   [](const RecipeScore& a, const RecipeScore& b) { return a.score > b.score; });
  const int32_t top = scores[0].score;
  const int32_t second = scores.size() > 1 ? scores[1].score : 0;
  // No recipe gained a positive score, so the fallback is chosen, and the early return leaves the
  // candidates empty.
  if (top <= 0) {
    brief.selected_recipe = std::string(kFallbackRecipe);
    brief.confidence = Confidence::Low;
    brief.needs_more_info = true;
    brief.reasons = {fmt::format(
        "goal `{}` did not match a specific workflow recipe; start with the pre-edit planning recipe and {}",
        brief.goal, disambiguate)};
    return;
  }
  RecipeScore& first = scores[0];
  brief.selected_recipe = first.recipe;
  // The reasons are copied rather than moved because the candidate loop below reads them again
  // from the same score.
  brief.reasons = first.reasons;
  const int64_t lead = int64_t{top} - int64_t{second};
  bool listed = true;
  if (first.strong_signal) {
    // With a strong signal, 7 against 3 is a lead of 4 and gives High, with no alternatives
    // listed; 6 against 3 gives Medium and lists them.
    brief.confidence = lead >= 4 ? Confidence::High : Confidence::Medium;
    listed = lead < 4;
  } else if (lead >= 2) {
    brief.confidence = Confidence::Medium;
  } else {
    brief.confidence = Confidence::Low;
    brief.needs_more_info = true;
    brief.reasons.push_back(
        fmt::format("competing recipes scored similarly ({} vs {}); {}", top, second, disambiguate));
  }
  if (!listed) return;
  for (const RecipeScore& s : scores) {
    // The list starts with the selected recipe itself, so it shows at most two alternatives. The
    // scores are in descending order, so the first one at or below zero ends the walk.
    if (brief.candidates.size() >= 3 || s.score <= 0) break;
    brief.candidates.push_back(Candidate{s.recipe, s.score, s.reasons});
  }
}

}  // namespace

// Runs the steps in a fixed order: targets, scores, recipe, then impact. Scoring has to come
// before the impact block, which moves the surfaces out of targets.
TaskBrief build_task_brief(const graph::EntityGraph& graph, const TaskBriefRequest& request) {
  TaskBrief brief;
  brief.goal = request.goal;
  Targets targets = resolve_targets(graph, request);
  const std::string goal = normalize_goal(request.goal);
  std::vector<RecipeScore> scores;
  scores.reserve(RECIPES.size());
  for (const TaskRecipe& recipe : RECIPES) scores.push_back(score_recipe(recipe, goal, targets));
  // The hint is stored before the selection because select_recipe receives it as a view into this
  // very field, which must stay unchanged during that call.
  brief.disambiguate = disambiguate_hint(request);
  select_recipe(std::move(scores), brief, brief.disambiguate);

  brief.first_steps.push_back(workflow_guide_call(brief.selected_recipe));
  // Without target files the context stays an empty object.
  brief.context = json::Value::object();
  std::vector<std::string> docs;
  if (!targets.target_files.empty()) {
    // Surfaces are cut to the limit only here, after scoring has seen all of them. The bound also
    // keeps the end iterator inside the vector when there are fewer surfaces than the limit.
    const std::size_t shown = std::min(targets.max, targets.surfaces.size());
    brief.affected_public_surfaces.assign(std::make_move_iterator(targets.surfaces.begin()),
                                          std::make_move_iterator(targets.surfaces.begin() + shown));
    brief.expected_tests = llm::affected_tests_for_files(graph, targets.target_files, targets.max).tests;
    commands::PreflightReport impact = graph::impact::analyze_changed_files(graph, targets.target_files, targets.max);
    docs = std::move(impact.affected_docs.items);
    // Interfaces and endpoints go behind the file and entity named by the request, so when
    // dedup_limited cuts the list, the explicit targets are kept first. With a limit of 2 and both
    // given as distinct targets, none of these ids remain.
    for (std::string& id : impact.affected_interfaces.items) targets.likely_targets.push_back(std::move(id));
    for (std::string& id : impact.affected_endpoints.items) targets.likely_targets.push_back(std::move(id));
    json::Object context;
    context.set("affected_crates", json::string_array(impact.affected_crates.items));
    brief.context = json::Value(std::move(context));
    brief.first_steps.push_back(preflight_call(targets.target_files));
  }
  brief.likely_targets = dedup_limited(targets.likely_targets, targets.max);
  brief.docs_to_check = dedup_limited(docs, targets.max);
  return brief;
}

// ---- Change-scope classifier ------------------------------------------------------------------

std::optional<reports::RecommendedAction> scope_class_for_surfaces(std::span<const PublicSurface> surfaces) {
  auto high = [&](Kind kind) {
    return std::any_of(surfaces.begin(), surfaces.end(),
                       [&](const PublicSurface& s) { return s.kind == kind && s.confidence == Confidence::High; });
  };
  auto action = [](std::string_view topic, std::string_view reason) {
    json::Object arguments;
    arguments.set("action", "workflow_guide");
    arguments.set("topic", topic);
    return reports::RecommendedAction{"vellix_context", json::Value(std::move(arguments)), std::string(reason),
                                      Confidence::High};
  };
  if (high(Kind::McpToolSchema)) return action("mcp_surface_change", "MCP tool/source files are in scope");
  if (high(Kind::CliJsonOutput)) return action("cli_output_change", "CLI output source is in scope");
  if (high(Kind::PackageContents)) return action("packaging_change", "packaging or stub-crate source is in scope");
  // The emptiness test is needed because all_of is true for an empty range, which would report an
  // empty scope as documentation only. Confidence is not looked at here, unlike in the three cases
  // above.
  const bool docs_only = !surfaces.empty() && std::all_of(surfaces.begin(), surfaces.end(), [](const PublicSurface& s) {
    return s.kind == Kind::DocPromise;
  });
  if (docs_only) return action("docs_only_change", "only documentation is in scope");
  return std::nullopt;
}

// ---- Text -------------------------------------------------------------------------------------

namespace {

// An empty line, the heading and "  - {item}" per item; nothing for an empty list.
template <typename T, typename Line>
void append_block(std::string& out, std::string_view heading, const std::vector<T>& items, Line&& line) {
  if (items.empty()) return;
  out += '\n';
  out += heading;
  out += '\n';
  for (const T& item : items) {
    out += "  - ";
    // The callback writes the item's text only; the bullet and the line end belong to this
    // function, so every block has the same layout.
    line(out, item);
    out += '\n';
  }
}

void append_text(std::string& out, const std::string& item) { out += item; }

}  // namespace

// Lays the brief out in a fixed order of sections, where a list without items drops its heading
// too. The first steps are the exception: their heading is written unconditionally, and
// build_task_brief always supplies at least the workflow guide call.
std::string render_task_brief_text(const TaskBrief& brief) {
  std::string out = "Vellix Task Brief\n";
  out += std::string(20, '=');
  out += '\n';
  out += fmt::format("Goal: {}\n", brief.goal);
  out += fmt::format("Selected recipe: {} ({} confidence)\n", brief.selected_recipe,
                     record_enums::to_text(brief.confidence));
  if (brief.needs_more_info) out += fmt::format("Needs more info: yes \u2014 {}.\n", brief.disambiguate);
  append_block(out, "Why:", brief.reasons, append_text);
  append_block(out, "Other candidates:", brief.candidates,
               [](std::string& o, const Candidate& c) { o += fmt::format("{} (score {})", c.recipe, c.score); });
  out += "\nFirst steps:\n";
  for (const ToolCall& step : brief.first_steps)
    out += fmt::format("  - {} {}\n    {}\n", step.tool, json::to_compact(step.arguments), step.why);
  append_block(out, "Likely targets:", brief.likely_targets, append_text);
  append_block(out, "Expected tests:", brief.expected_tests, [](std::string& o, const reports::AffectedTest& t) {
    o += fmt::format("{} ({})", t.command, t.rationale.reason);
  });
  append_block(out, "Affected public surfaces:", brief.affected_public_surfaces,
               [](std::string& o, const PublicSurface& s) {
                 o += fmt::format("{} [{}]", s.id, record_enums::to_text(s.confidence));
               });
  append_block(out, "Docs to check:", brief.docs_to_check, append_text);
  return out;
}

}  // namespace vellix::task_brief
