// The answers of mcp::tools computed in process: the feature tagging guide and the task brief.
#include "vellix_mcp_core/mcp/tools/tools.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/search/task_brief.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_mcp_core/mcp/bridge.hpp"
#include "vellix_mcp_core/mcp/output.hpp"

namespace vellix::mcp::tools {

// Adjacent literals join into one constant, so each line needs its own `\n` where a line break is
// wanted; a literal without one runs on into the next. tagging_guide_summary repeats parts of this
// text by hand, so a changed tag syntax, path or command has to be changed in both.
const std::string_view TAGGING_GUIDE_TEXT =
    "Vellix Feature Tagging Guide\n"
    "==============================\n"
    "\n"
    "Feature tags connect declared feature registry items to the code and docs that implement them. Maintain "
    "feature names and valid tags in `.vellix/registries/features.vx` through `vellix_feature_catalog` operations; "
    "legacy `vellix.features.toml` files are bootstrap/fallback inputs, and unmarked checklist headings are "
    "non-authoritative suggestions by default. Inferred and suggested candidates may appear as discovery evidence, "
    "but they are not authoritative until promoted into the registry or marked explicitly.\n"
    "\n"
    "Syntax:\n"
    "- Rust item tag: `// @feature(phase-N::slug)` directly above the implementing item.\n"
    "- Rust module tag: `//! @feature(phase-N::slug)` in the first 10 lines applies to supported entities in that "
    "file.\n"
    "- Other indexed source languages: place `@feature(phase-N::slug)` in a language-native comment directly above "
    "the implementation surface.\n"
    "- Markdown tag: `<!-- @feature(phase-N::slug) -->` near the described feature documentation.\n"
    "\n"
    "How to choose a tag:\n"
    "- Use `vellix_feature_catalog` or `vellix_feature` action `catalog` for the canonical machine-readable tag "
    "list.\n"
    "- The canonical tag list comes from the managed feature registry plus workspace evidence; snapshot "
    "`feature-catalog.vx` files are generated resolved views, and a human-readable `docs/feature-index.md` is "
    "written only when you run `rebuild --emit-docs`.\n"
    "- The format is `prefix::slug`; `phase-N::slug` is common, but generated tags may use prefixes such as "
    "`phase-r9`, `pki-a`, or a domain prefix.\n"
    "- Do not invent a new explicit tag unless you add it with `vellix_feature_catalog` operation `add` or `tag`, "
    "or mark the corresponding checklist heading with `<!-- vellix: feature -->`.\n"
    "- If `check-tags` reports an inferred or suggested candidate, either promote it to the managed feature "
    "registry, mark it explicitly in a checklist, or keep it as non-authoritative discovery evidence.\n"
    "\n"
    "Placement rules:\n"
    "- Tag primary public implementation surfaces: functions, structs, enums, traits, type aliases, constants, "
    "re-exports, trait impls, frontend surfaces, config keys, CLI commands, or env vars.\n"
    "- Keep Rust item tags within five lines before the target entity.\n"
    "- In non-Rust source files, vellix links to the nearest supported entity within ten lines, then falls back to "
    "the file.\n"
    "- Generated DocTree code nodes and source chunks include structured `feature` links plus `feature_ids` and "
    "`feature_tags` metadata.\n"
    "- Tag primary surfaces, not every helper.\n"
    "\n"
    "Validate:\n"
    "- Run `vellix --workspace . rebuild` after code, docs, registry, or checklist changes.\n"
    "- Run `vellix --workspace . check-tags` to catch unknown tags, likely typos, inferred tag candidates, "
    "suggested checklist candidates, and untagged explicit features.\n"
    "- Run `vellix --workspace . missing-links --category feature_traceability` for broader traceability "
    "findings.\n";

namespace {

// Builds a JSON array of strings in the order given; an empty list gives an empty array, not null.
json::Value text_array(std::initializer_list<std::string_view> items) {
  json::Array out;
  for (std::string_view item : items) out.emplace_back(item);
  return json::Value(std::move(out));
}

// The structured half of the guide answer, with the facts a client would otherwise have to parse
// out of the prose. Nothing derives it from TAGGING_GUIDE_TEXT.
json::Value tagging_guide_summary() {
  json::Object o;
  o.set("tag_syntax", json::Value("@feature(prefix::slug)"));
  o.set("canonical_reference", json::Value("vellix_feature_catalog"));
  o.set("human_reference", json::Value("docs/feature-index.md (opt-in: rebuild --emit-docs)"));
  o.set("definition_source",
        json::Value(".vellix/registries/features.vx or checklist headings marked with <!-- vellix: feature -->"));
  // Not the whole set of operations: the feature catalog table in translate.cpp also has rows for
  // export, remove and untag.
  o.set("registry_operations", text_array({"init", "add", "update", "tag", "check"}));
  // The same three commands, in the same order, as the Validate section of the guide text.
  o.set("validation_commands", text_array({"vellix --workspace . rebuild", "vellix --workspace . check-tags",
                                           "vellix --workspace . missing-links --category feature_traceability"}));
  // Filled completely before it is moved into the outer object below; a placement set after that
  // move would not reach the answer.
  json::Object placements;
  placements.set("rust_item", json::Value("// @feature(phase-N::slug)"));
  placements.set("rust_module", json::Value("//! @feature(phase-N::slug)"));
  // One example of a language-native comment, here with `#`; the guide text asks for the comment
  // form of the language at hand.
  placements.set("source_comment", json::Value("# @feature(phase-N::slug)"));
  placements.set("markdown", json::Value("<!-- @feature(phase-N::slug) -->"));
  o.set("placements", json::Value(std::move(placements)));
  return json::Value(std::move(o));
}

// Used when count_argument yields no value for `max_items`.
constexpr std::uint64_t kDefaultBriefItems = 20;

// The workspace graph of a task brief; an empty graph when it cannot be found or read.
graph::EntityGraph task_brief_graph(const json::Value& arguments) {
  // Both failures below end in the same empty graph, and the reason is dropped. The caller
  // therefore still answers with a brief, built without any entities, and cannot tell a missing
  // workspace from an unreadable graph.
  auto workspace = bridge::current_workspace();
  if (!workspace) return graph::EntityGraph();
  // The arguments take part in the choice of the graph file, so two calls in the same workspace
  // may read different graphs.
  auto loaded = derived_cache::load_graph(choose_graph(*workspace, arguments).path);
  if (!loaded) return graph::EntityGraph();
  // The cast to an rvalue lets the graph be moved out of the local result instead of copied.
  return std::move(loaded).value();
}

}  // namespace

// Takes no arguments and reads no workspace, so the answer is the same for each call. The view is
// turned into an owned string for the result.
json::Value tagging_guide_result() {
  return output::tool_result(std::string(TAGGING_GUIDE_TEXT), false, tagging_guide_summary());
}

// Validates the goal, gathers the optional narrowing fields, then builds the brief and answers
// with a one-line text and the full JSON, both made from the same brief.
json::Value task_brief_result(const json::Value& arguments) {
  const std::string* goal = string_argument(arguments, "goal");
  // The null test has to come first, as the trim dereferences the pointer. Trimming serves this
  // test alone: a goal of two spaces is refused, while " fix parser " passes and goes into the
  // request with its spaces.
  if (!goal || text::trim(*goal).empty())
    return output::tool_error_result("missing_goal", "task_brief requires a non-empty `goal` argument");
  task_brief::TaskBriefRequest request;
  request.goal = *goal;
  // The three optional fields are assigned only when a string argument is found; otherwise the
  // request keeps its own default for them.
  if (const std::string* file = string_argument(arguments, "file")) request.file = *file;
  if (const std::string* entity = string_argument(arguments, "entity")) request.entity = *entity;
  if (const std::string* kind = string_argument(arguments, "kind")) request.kind = *kind;
  // value_or replaces a missing count only, so a count that was read is passed on as it is,
  // without an upper bound here.
  request.max_items = static_cast<std::size_t>(count_argument(arguments, "max_items").value_or(kDefaultBriefItems));
  // The graph is loaded only after the goal has passed. It is a temporary that dies at the end of
  // this statement, so the brief must not hold references or views into it.
  const task_brief::TaskBrief brief = task_brief::build_task_brief(task_brief_graph(arguments), request);
  std::string line =
      fmt::format("Task brief: selected_recipe={} confidence={} needs_more_info={}", brief.selected_recipe,
                  record_enums::to_text(brief.confidence), brief.needs_more_info ? "true" : "false");
  return output::tool_result(std::move(line), false, task_brief::task_brief_to_json_value(brief));
}

}  // namespace vellix::mcp::tools
