// The task brief: goal normalisation and term matching, each recipe row's terms, kinds and path
// prefixes, the routing of goals with their exact reasons, confidences and candidates, target
// files and entities, the limit, the JSON and text forms, and the change-scope classifier.
#include "vellix_core/search/task_brief.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/write.hpp"
#include "vellix_core/graph/graph_fixture.hpp"

namespace task_brief_test {

namespace tb = vellix::task_brief;
namespace ps = vellix::platform::public_surface;
using vellix::graph::EntityGraph;
using vellix::graph::model::EntityKind;
using vellix::record_enums::Confidence;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;
using Kind = ps::PublicSurfaceKind;

// Finds a row by id, so that tests do not depend on its position in the table. An unknown id
// records a failure.
const tb::TaskRecipe& recipe(std::string_view id) {
  for (const tb::TaskRecipe& r : tb::RECIPES)
    if (r.id == id) return r;
  ADD_FAILURE() << "no recipe " << id;
  // A reference must refer to something, so the first row stands in after the recorded failure and
  // the test can run to its end.
  return tb::RECIPES[0];
}

// The hints name only the options the request leaves out.
constexpr std::string_view kAllOptions = "--file, --entity, or --kind";

// The goal is quoted as the caller gave it, not in normalised form: a goal of three spaces appears
// as three spaces between the backquotes.
std::string fallback_reason(std::string_view goal, std::string_view options = kAllOptions) {
  return "goal `" + std::string(goal) +
         "` did not match a specific workflow recipe; start with the pre-edit planning recipe and add " +
         std::string(options) + " to disambiguate";
}

// The first number is the best score and the second the runner-up's. The second is 0 when no other
// recipe scored, as for the goal "plan", which gives 1 vs 0.
std::string competing(int top, int second, std::string_view options = kAllOptions) {
  return "competing recipes scored similarly (" + std::to_string(top) + " vs " + std::to_string(second) + "); add " +
         std::string(options) + " to disambiguate";
}

// Sets the goal only; file, entity, kind and the item limit keep their defaults until a test sets
// them.
tb::TaskBriefRequest request(std::string goal) {
  tb::TaskBriefRequest r;
  r.goal = std::move(goal);
  return r;
}

// ---- Matching ---------------------------------------------------------------------------------

TEST(TaskBriefMatching, NormalizeGoal) {
  // Runs of white space shrink to one space and both ends are trimmed, so the newline and space
  // before "Tool" become a single space. A goal of white space alone becomes empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Change\tMCP\n Tool  ", "change mcp tool"},
      {"change\u00a0MCP\u2003tool", "change mcp tool"},  // no-break space and em space are white space
      {"\u00c0B \u0130", "\u00e0b i\u0307"},             // full lower case mapping
      {"\xff"
       "MCP",
       "\ufffdmcp"},  // invalid bytes become U+FFFD
      {"", ""},
      {" \t\n", ""},
  };
  for (const auto& [goal, want] : cases) EXPECT_EQ(tb::normalize_goal(goal), want) << goal;
}

// An occurrence counts when neither neighbour is an ASCII letter or digit. The text is searched
// for the term as a whole, so "mcp tool" with a space is not found in "mcp_tool" although both of
// its words are. An empty term matches nothing, even in a non-empty goal.
TEST(TaskBriefMatching, TermsMatchOnAsciiWordBoundaries) {
  struct Case {
    std::string goal;
    std::string term;
    bool matches;
  };
  // In "xa a a" the term "a a" first occurs at offset 1 and is rejected because of the x before
  // it. Another occurrence starts at offset 3, inside the rejected one, and would have good
  // boundaries. The expected false fixes that the search goes on behind the whole rejected
  // occurrence and not one byte further on.
  const std::vector<Case> cases = {
      {"change mcp tool output", "mcp tool", true},
      {"toolkit", "tool", false},
      {"xtool", "tool", false},
      {"tool9", "tool", false},
      {"mcp_tool", "tool", true},  // "_" is a boundary
      {"mcp_tool", "mcp", true},
      {"mcp_tool", "mcp tool", false},
      {"a-tool.b", "tool", true},
      {"see tools/list now", "tools/list", true},
      {"docs/guide", "docs", true},
      {"\u00e9tool\u00e9", "tool", true},  // bytes of non-ASCII characters are boundaries
      {"toolbox tool", "tool", true},      // the first occurrence is rejected, the later one counts
      {"xa a a", "a a", false},            // the search resumes after a rejected occurrence
      {"tool", "", false},
      {"", "", false},
      {"", "tool", false},
      {"env var", "env var", true},
  };
  for (const Case& c : cases) EXPECT_EQ(tb::matches_term(c.goal, c.term), c.matches) << c.goal << " / " << c.term;
}

// The first occurrence of an item is kept, in the original order. The limit counts distinct items:
// with a limit of 3 the repeated "a" uses no place, so "c" at index 3 still gets in. A limit of 0
// gives an empty list here; the rule that a zero maximum acts as one belongs to the brief builder.
TEST(TaskBriefMatching, DedupLimited) {
  const std::vector<std::string> items = {"a", "b", "a", "c", "b", "d"};
  EXPECT_EQ(tb::dedup_limited(items, 10), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(tb::dedup_limited(items, 3), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(tb::dedup_limited(items, 0), (std::vector<std::string>{}));
  EXPECT_EQ(tb::dedup_limited({"A", "a"}, 5), (std::vector<std::string>{"A", "a"}));  // exact bytes
}

// ---- The recipe rows --------------------------------------------------------------------------

TEST(TaskBriefRecipes, EachRowScoresItsPhrasesAndWords) {
  struct Case {
    std::string id;
    std::string goal;
    int score;
    std::vector<std::string> reasons;
  };
  // A matching phrase is worth 5 points and a matching word 1. "command output render" gives 5 for
  // the phrase and 1 each for output, command and render, so 8. Words inside a matched phrase
  // count again when they are also listed as words. The phrase reason comes first, and the words
  // follow the recipe's own order: output stands before command although the goal has them the
  // other way round.
  const std::vector<Case> cases = {
      {"mcp_surface_change", "tools/list action", 6, {"goal mentions \"tools/list\"", "goal references \"action\""}},
      {"cli_output_change",
       "command output render",
       8,
       {"goal mentions \"command output\"", "goal references \"output\"", "goal references \"command\"",
        "goal references \"render\""}},
      {"packaging_change", "homebrew wrapper", 6, {"goal mentions \"homebrew\"", "goal references \"wrapper\""}},
      {"graph_behavior_change",
       "entity extraction traversal",
       6,
       {"goal mentions \"entity extraction\"", "goal references \"traversal\""}},
      {"endpoint_impact",
       "rest endpoint http",
       7,
       {"goal mentions \"rest endpoint\"", "goal references \"endpoint\"", "goal references \"http\""}},
      {"docs_only_change", "readme wording", 6, {"goal mentions \"readme\"", "goal references \"wording\""}},
      {"post_edit_validation", "what tests gate", 6, {"goal mentions \"what tests\"", "goal references \"gate\""}},
      {"pre_edit", "how do i change prepare", 6, {"goal mentions \"how do i change\"", "goal references \"prepare\""}},
      {"entity_impact",
       "change a type env var",
       7,
       {"goal mentions \"change a type\"", "goal references \"type\"", "goal references \"env var\""}},
      {"scoped_context", "ctx id", 5, {"goal mentions \"ctx id\""}},
      {"maintenance", "data health upkeep", 6, {"goal mentions \"data health\"", "goal references \"upkeep\""}},
  };
  // The cases run parallel to the recipe table. This stops the test before the loop could index
  // past either end, and makes a new recipe row demand a case of its own.
  ASSERT_EQ(cases.size(), tb::RECIPES.size());
  const tb::Targets none;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The row position matters beyond this test, since equal scores are ranked in table order.
    EXPECT_EQ(tb::RECIPES[i].id, c.id) << "row " << i;
    // Scoring expects a goal that is already normalised; the tests that pass literals directly
    // write them in lower case with single spaces.
    const tb::RecipeScore s = tb::score_recipe(tb::RECIPES[i], tb::normalize_goal(c.goal), none);
    EXPECT_EQ(s.recipe, c.id);
    EXPECT_EQ(s.score, c.score) << c.id;
    EXPECT_EQ(s.reasons, c.reasons) << c.id;
    // Each goal here contains a phrase, and a phrase is one of the things that make the signal
    // strong.
    EXPECT_TRUE(s.strong_signal) << c.id;
  }
}

// Two words give 2 points but no strong signal, so words alone cannot reach high confidence in the
// routing tests further down.
TEST(TaskBriefRecipes, WordsAloneAreWeakAndExclusionsSubtractSilently) {
  const tb::Targets none;
  const tb::RecipeScore words = tb::score_recipe(recipe("cli_output_change"), "cli json", none);
  EXPECT_EQ(words.score, 2);
  EXPECT_FALSE(words.strong_signal);
  // Each exclusion that matches counts once, however often it occurs; it adds no reason.
  const tb::RecipeScore excluded =
      tb::score_recipe(recipe("docs_only_change"), "docs cli cli json output packaging", none);
  // The word docs gives 1 and three exclusions take 3 each, so the score is -8. The second cli
  // changes nothing. Scores are not clamped at zero.
  EXPECT_EQ(excluded.score, 1 - 3 - 3 - 3);
  EXPECT_EQ(excluded.reasons, (std::vector<std::string>{"goal references \"docs\""}));
  EXPECT_FALSE(excluded.strong_signal);
}

// A kind hint gives 6 points to each recipe that lists the kind, with one reason naming the
// option. The last two names parse as kinds but belong to no recipe, so the expected list is empty
// for them.
TEST(TaskBriefRecipes, KindHintsReachTheRecipesListingTheKind) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"mcp_tool_schema", {"mcp_surface_change"}},
      {"mcp_workflow_topic", {"mcp_surface_change"}},
      {"cli_json_output", {"cli_output_change"}},
      {"cli_text_output", {"cli_output_change"}},
      {"cli_help", {"cli_output_change"}},
      {"package_contents", {"packaging_change"}},
      {"api_route", {"endpoint_impact"}},
      {"doc_promise", {"docs_only_change"}},
      {"config_key", {"entity_impact"}},
      {"env_var", {"entity_impact"}},
      {"schema_field", {"entity_impact"}},
      {"feature_promise", {}},
      {"website_copy", {}},
  };
  for (const auto& [name, want] : cases) {
    tb::Targets targets;
    targets.kind_hint = ps::parse_surface_kind(name);
    // A misspelt name in the table would parse to nothing and then look like a kind without a
    // recipe, so parsing is checked first.
    ASSERT_TRUE(targets.kind_hint) << name;
    std::vector<std::string> got;
    for (const tb::TaskRecipe& r : tb::RECIPES) {
      // With an empty goal no phrase, word or exclusion can match, so the whole score comes from
      // the hint.
      const tb::RecipeScore s = tb::score_recipe(r, "", targets);
      if (s.score == 0) continue;
      EXPECT_EQ(s.score, 6) << name;
      EXPECT_EQ(s.reasons, (std::vector<std::string>{"--kind " + name + " matches this recipe"}));
      got.push_back(s.recipe);
    }
    EXPECT_EQ(got, want) << name;
  }
}

TEST(TaskBriefRecipes, PathPrefixesMatchAnywhereCaseSensitivelyAndOnce) {
  // A path in a recipe's area gives 6 points. The prefix may stand anywhere in the path, so docs/
  // is found in site/docs/guide.md, but letter case must agree. A path that fits two prefixes of
  // one recipe still gives 6 and a single reason.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"crates/vellix_mcp_core/src/tools.rs", {"mcp_surface_change"}},
      {"crates/vellix_core/src/lib.rs", {"cli_output_change"}},
      {"packaging/npm/index.js", {"packaging_change"}},
      {"crates/vellix/src/main.rs", {"packaging_change"}},
      {"crates/vellix-mcp/Cargo.toml", {"packaging_change"}},
      {"crates/vellix_core/src/analyze/graph.rs", {"graph_behavior_change"}},  // two prefixes, +6 once
      {"crates/vellix_core/src/graph/mod.rs", {"graph_behavior_change"}},
      {"docs/guide.md", {"docs_only_change"}},
      {"site/docs/guide.md", {"docs_only_change"}},  // not only at the start
      {"Docs/guide.md", {}},                         // case-sensitive
      {"src/main.rs", {}},
  };
  for (const auto& [path, want] : cases) {
    tb::Targets targets;
    // The path is set directly on the targets, so neither a graph nor the surfaces of the file
    // take part; those are tested through build_task_brief.
    targets.target_path = path;
    std::vector<std::string> got;
    for (const tb::TaskRecipe& r : tb::RECIPES) {
      const tb::RecipeScore s = tb::score_recipe(r, "", targets);
      if (s.score == 0) continue;
      EXPECT_EQ(s.score, 6) << path;
      EXPECT_EQ(s.reasons, (std::vector<std::string>{"target file `" + path + "` is in this recipe's area"}));
      got.push_back(s.recipe);
    }
    // The recipes are collected in table order, so this also shows that no other row claims the
    // path.
    EXPECT_EQ(got, want) << path;
  }
}

// ---- Routing ----------------------------------------------------------------------------------

struct Route {
  std::string recipe;
  Confidence confidence;
  bool needs_more_info;
  std::vector<std::string> reasons;
  std::vector<std::pair<std::string, int>> candidates;
};

// Compares the routing part of a brief with exact texts and order. The candidates' own reasons are
// not compared.
void expect_route(const tb::TaskBrief& brief, const Route& want, const std::string& label) {
  // Adds the label to each failure below, so a failing check in a loop over cases shows which case
  // it came from.
  SCOPED_TRACE(label);
  EXPECT_EQ(brief.selected_recipe, want.recipe);
  EXPECT_EQ(brief.confidence, want.confidence);
  EXPECT_EQ(brief.needs_more_info, want.needs_more_info);
  EXPECT_EQ(brief.reasons, want.reasons);
  std::vector<std::pair<std::string, int>> candidates;
  for (const tb::Candidate& c : brief.candidates) candidates.emplace_back(c.recipe, c.score);
  EXPECT_EQ(candidates, want.candidates);
}

// Confidence depends on the signal and on the lead over the runner-up. With a strong signal a lead
// of 4 or more is high and a smaller one medium. With words alone a lead of 2 is medium and a lead
// of 1 or a tie is low. Low confidence sets needs_more_info and adds either the competing reason
// or, when no recipe scored, the fallback reason with pre_edit selected.
TEST(TaskBriefRouting, GoalsAlone) {
  struct Case {
    std::string goal;
    std::optional<std::string> kind;
    Route want;
  };
  // For "update docs for the CLI" the docs recipe gets 5 for the phrase and 1 for docs, and loses
  // 3 for the excluded cli, which leaves 3. The CLI recipe gets 1. The lead of 2 is below 4, so
  // the result is medium with both listed. A kind that does not parse adds no points, but the hint
  // still drops --kind from its options because the request did give one.
  const std::vector<Case> cases = {
      {"change MCP tool output",
       std::nullopt,
       {"mcp_surface_change",
        Confidence::High,
        false,
        {"goal mentions \"mcp tool\"", "goal references \"mcp\"", "goal references \"tool\""},
        {}}},
      {"", std::nullopt, {"pre_edit", Confidence::Low, true, {fallback_reason("")}, {}}},
      {"   ", std::nullopt, {"pre_edit", Confidence::Low, true, {fallback_reason("   ")}, {}}},
      {"make it better", std::nullopt, {"pre_edit", Confidence::Low, true, {fallback_reason("make it better")}, {}}},
      {"toolkit", std::nullopt, {"pre_edit", Confidence::Low, true, {fallback_reason("toolkit")}, {}}},
      {"mcp_tool",
       std::nullopt,
       {"mcp_surface_change",
        Confidence::Medium,
        false,
        {"goal references \"mcp\"", "goal references \"tool\""},
        {{"mcp_surface_change", 2}}}},
      {"plan",
       std::nullopt,
       {"pre_edit", Confidence::Low, true, {"goal references \"plan\"", competing(1, 0)}, {{"pre_edit", 1}}}},
      {"prepare release",
       std::nullopt,
       {"pre_edit",
        Confidence::Low,
        true,
        {"goal references \"prepare\"", competing(1, 1)},
        {{"pre_edit", 1}, {"maintenance", 1}}}},
      {"update docs for the CLI",
       std::nullopt,
       {"docs_only_change",
        Confidence::Medium,
        false,
        {"goal mentions \"update docs\"", "goal references \"docs\""},
        {{"docs_only_change", 3}, {"cli_output_change", 1}}}},
      {"change output",
       "cli_json_output",
       {"cli_output_change",
        Confidence::High,
        false,
        {"goal references \"output\"", "--kind cli_json_output matches this recipe"},
        {}}},
      {"change output",
       "package_content",  // not a kind name: nothing is added
       {"cli_output_change",
        Confidence::Low,
        true,
        {"goal references \"output\"", competing(1, 0, "--file or --entity")},
        {{"cli_output_change", 1}}}},
      {"change output",
       "CLI_JSON_OUTPUT",  // kind names are case-sensitive
       {"cli_output_change",
        Confidence::Low,
        true,
        {"goal references \"output\"", competing(1, 0, "--file or --entity")},
        {{"cli_output_change", 1}}}},
      // A phrase leading a word by exactly 4 is high; by 3 it is medium and lists the candidates.
      {"blast radius output",
       std::nullopt,
       {"graph_behavior_change", Confidence::High, false, {"goal mentions \"blast radius\""}, {}}},
      {"blast radius json flag",
       std::nullopt,
       {"graph_behavior_change",
        Confidence::Medium,
        false,
        {"goal mentions \"blast radius\""},
        {{"graph_behavior_change", 5}, {"cli_output_change", 2}}}},
      // Words alone: a lead of 2 is medium, of 1 low.
      {"cli json",
       std::nullopt,
       {"cli_output_change",
        Confidence::Medium,
        false,
        {"goal references \"cli\"", "goal references \"json\""},
        {{"cli_output_change", 2}}}},
      {"cli json graph",
       std::nullopt,
       {"cli_output_change",
        Confidence::Low,
        true,
        {"goal references \"cli\"", "goal references \"json\"", competing(2, 1)},
        {{"cli_output_change", 2}, {"graph_behavior_change", 1}}}},
      // At most three candidates, best first, equal scores in table order.
      {"cli mcp graph endpoint",
       std::nullopt,
       {"mcp_surface_change",
        Confidence::Low,
        true,
        {"goal references \"mcp\"", competing(1, 1)},
        {{"mcp_surface_change", 1}, {"cli_output_change", 1}, {"graph_behavior_change", 1}}}},
      // Invalid UTF-8 is replaced and the rest still scores.
      {"\xff"
       "mcp tool",
       std::nullopt,
       {"mcp_surface_change",
        Confidence::High,
        false,
        {"goal mentions \"mcp tool\"", "goal references \"mcp\"", "goal references \"tool\""},
        {}}},
  };
  // With an empty graph and no file or entity, the route rests on the goal and the kind alone.
  const EntityGraph empty;
  for (const Case& c : cases) {
    tb::TaskBriefRequest r = request(c.goal);
    r.kind = c.kind;
    const tb::TaskBrief brief = tb::build_task_brief(empty, r);
    expect_route(brief, c.want, c.goal + " / " + c.kind.value_or("-"));
    // The brief repeats the goal unchanged, including outer spaces and invalid bytes; only
    // matching uses the normalised form.
    EXPECT_EQ(brief.goal, c.goal);
    // No target: the one workflow-guide call and nothing else.
    ASSERT_EQ(brief.first_steps.size(), 1u);
    EXPECT_EQ(brief.first_steps[0].tool, "vellix_context");
    EXPECT_EQ(vellix::json::to_compact(brief.first_steps[0].arguments),
              "{\"action\":\"workflow_guide\",\"topic\":\"" + c.want.recipe + "\"}");
    EXPECT_EQ(brief.first_steps[0].why, "Open the `" + c.want.recipe + "` workflow recipe before editing.");
    // Without a target the context is an empty object, not null and not missing.
    EXPECT_EQ(brief.context, vellix::json::Value::object());
    EXPECT_TRUE(brief.likely_targets.empty());
    EXPECT_TRUE(brief.expected_tests.empty());
    EXPECT_TRUE(brief.affected_public_surfaces.empty());
    EXPECT_TRUE(brief.docs_to_check.empty());
  }
}

TEST(TaskBriefRouting, TheExampleGoalScoresSevenAndLeadsBySix) {
  const tb::Targets none;
  const std::string goal = tb::normalize_goal("change MCP tool output");
  // The phrase "mcp tool" gives 5, and the words mcp and tool 1 each.
  EXPECT_EQ(tb::score_recipe(recipe("mcp_surface_change"), goal, none).score, 7);
  EXPECT_EQ(tb::score_recipe(recipe("cli_output_change"), goal, none).score, 1);
  // Two exclusions take 3 points each with nothing to offset them. The negative score does not
  // make the recipe a candidate: the routing case for this goal lists none.
  EXPECT_EQ(tb::score_recipe(recipe("docs_only_change"), goal, none).score, -6);
}

// ---- Targets ----------------------------------------------------------------------------------

// A small workspace graph: a command, a feature, a frontend page, a design document and a
// configuration key, each in its own file, and a crate without a file.
EntityGraph target_graph() {
  // The files differ so that a test can tell which entity a path or surface came from. None of the
  // paths but docs/design.md lies in a recipe's area, so points for the others come from surfaces
  // or from the entity itself.
  return make_graph({
      graph_entity("cli::rebuild", EntityKind::CliCommand, "", "src/cli.rs"),
      graph_entity("feature::search", EntityKind::Feature, "", "src/search.rs"),
      graph_entity("web::SearchPage", EntityKind::FrontendSurface, "", "web/search.tsx"),
      graph_entity("doc::docs/design.md", EntityKind::DesignDoc, "", "docs/design.md"),
      graph_entity("config::timeout", EntityKind::ConfigKey, "", "src/config.rs"),
      graph_entity("app", EntityKind::Crate),
  });
}

// Reads the files named by the preflight call, which is the second step after the workflow guide.
// An empty result means that the brief does not have exactly two steps, which is how a brief
// without target files looks.
std::vector<std::string> preflight_files(const tb::TaskBrief& brief) {
  if (brief.first_steps.size() != 2) return {};
  std::vector<std::string> files;
  for (const vellix::json::Value& f : brief.first_steps[1].arguments.find("files")->as_array())
    files.push_back(f.as_string());
  return files;
}

// Keeps the brief's order. An id is the kind name, a double colon, and then the entity id or path,
// as in config_key::config::timeout.
std::vector<std::string> surface_ids(const tb::TaskBrief& brief) {
  std::vector<std::string> ids;
  for (const ps::PublicSurface& s : brief.affected_public_surfaces) ids.push_back(s.id);
  return ids;
}

TEST(TaskBriefTargets, AFileSharpensTheRouteAndAddsThePreflightCall) {
  tb::TaskBriefRequest r = request("change CLI json output");
  // The path lacks its .rs ending on purpose: it lies in the recipe's area but exposes no surface,
  // so the file brings the 6 points of the prefix and nothing more. With 5 for the phrase and 3
  // for the words the recipe reaches 14.
  r.file = "crates/vellix_core/src/lib";
  const tb::TaskBrief brief = tb::build_task_brief(EntityGraph{}, r);
  expect_route(brief,
               {"cli_output_change",
                Confidence::High,
                false,
                {"goal mentions \"json output\"", "goal references \"cli\"", "goal references \"output\"",
                 "goal references \"json\"", "target file `crates/vellix_core/src/lib` is in this recipe's area"},
                {}},
               "lib");
  ASSERT_EQ(brief.first_steps.size(), 2u);
  EXPECT_EQ(brief.first_steps[0].tool, "vellix_context");
  EXPECT_EQ(brief.first_steps[1].tool, "vellix_impact");
  EXPECT_EQ(vellix::json::to_compact(brief.first_steps[1].arguments),
            "{\"action\":\"preflight\",\"files\":[\"crates/vellix_core/src/lib\"],\"gate\":true}");
  EXPECT_EQ(brief.first_steps[1].why, "Validate the edited files against the pre-commit gate.");
  EXPECT_EQ(brief.likely_targets, (std::vector<std::string>{"crates/vellix_core/src/lib"}));
  // A target file is enough to bring the member into the context, even with an empty graph.
  ASSERT_NE(brief.context.find("affected_crates"), nullptr);
}

// With an empty goal, all points come from the file. Being in a recipe's area gives 6 and a
// surface of the file gives 4. Two matching surfaces still count once: lib.rs exposes both JSON
// and text output, but only the first appears in the reasons, while the brief lists both surfaces.
TEST(TaskBriefTargets, FilePathsAndTheirSurfaces) {
  struct Case {
    std::string file;
    std::string target;
    Route want;
    std::vector<std::string> surfaces;
  };
  // src/config.rs lies in no recipe's area. Its config_key surface alone gives 4 points against 0,
  // which is just the lead that high confidence needs. The fallback hint for the unknown file
  // leaves out --file because a file was given.
  const std::vector<Case> cases = {
      {"crates\\vellix_core\\src\\lib",
       "crates/vellix_core/src/lib",
       {"cli_output_change",
        Confidence::High,
        false,
        {"target file `crates/vellix_core/src/lib` is in this recipe's area"},
        {}},
       {}},
      // Only the separators change; the prefix need not stand at the start.
      {"D:\\ws\\docs\\x.md",
       "D:/ws/docs/x.md",
       {"docs_only_change", Confidence::High, false, {"target file `D:/ws/docs/x.md` is in this recipe's area"}, {}},
       {}},
      // The prefix and the first matching surface of the file, each once.
      {"crates/vellix_core/src/lib.rs",
       "crates/vellix_core/src/lib.rs",
       {"cli_output_change",
        Confidence::High,
        false,
        {"target file `crates/vellix_core/src/lib.rs` is in this recipe's area",
         "changed file exposes a cli_json_output surface"},
        {}},
       {"cli_json_output::crates/vellix_core/src/lib.rs", "cli_text_output::crates/vellix_core/src/lib.rs"}},
      {"docs/guide.md",
       "docs/guide.md",
       {"docs_only_change",
        Confidence::High,
        false,
        {"target file `docs/guide.md` is in this recipe's area", "changed file exposes a doc_promise surface"},
        {}},
       {"doc_promise::docs/guide.md"}},
      // A surface entity defined in the file counts for its recipe.
      {"src/config.rs",
       "src/config.rs",
       {"entity_impact", Confidence::High, false, {"changed file exposes a config_key surface"}, {}},
       {"config_key::config::timeout"}},
      // A file the graph does not know is still a target.
      {"nowhere/x.txt",
       "nowhere/x.txt",
       {"pre_edit", Confidence::Low, true, {fallback_reason("", "--entity or --kind")}, {}},
       {}},
  };
  const EntityGraph graph = target_graph();
  for (const Case& c : cases) {
    tb::TaskBriefRequest r = request("");
    r.file = c.file;
    const tb::TaskBrief brief = tb::build_task_brief(graph, r);
    expect_route(brief, c.want, c.file);
    EXPECT_EQ(brief.likely_targets, (std::vector<std::string>{c.target})) << c.file;
    // The preflight call gets the path with forward slashes too, the same form as in the likely
    // targets.
    EXPECT_EQ(preflight_files(brief), (std::vector<std::string>{c.target})) << c.file;
    EXPECT_EQ(surface_ids(brief), c.surfaces) << c.file;
  }
}

// An entity whose surface kind belongs to a recipe gives that recipe 6 points. In the other cases
// the route falls back to pre_edit, although the entity may still supply a likely target and a
// file to check.
TEST(TaskBriefTargets, EntitiesAddTheirIdFileAndSurfaceKind) {
  struct Case {
    std::string entity;
    Route want;
    std::vector<std::string> likely_targets;
    std::vector<std::string> files;
  };
  // The last case names an entity that is not in the graph. It yields no target, yet the hint
  // still leaves out --entity, because the option was given.
  const std::vector<Case> cases = {
      // The command is a cli_help surface: +6 from the entity; the surfaces of its file add
      // nothing without `file`.
      {"cli::rebuild",
       {"cli_output_change", Confidence::High, false, {"target entity is a cli_help surface"}, {}},
       {"cli::rebuild"},
       {"src/cli.rs"}},
      // feature_promise belongs to no recipe; frontend pages and design documents have no kind.
      {"feature::search",
       {"pre_edit", Confidence::Low, true, {fallback_reason("", "--file or --kind")}, {}},
       {"feature::search"},
       {"src/search.rs"}},
      {"web::SearchPage",
       {"pre_edit", Confidence::Low, true, {fallback_reason("", "--file or --kind")}, {}},
       {"web::SearchPage"},
       {"web/search.tsx"}},
      {"doc::docs/design.md",
       {"pre_edit", Confidence::Low, true, {fallback_reason("", "--file or --kind")}, {}},
       {"doc::docs/design.md"},
       {"docs/design.md"}},
      // A crate has no file: a likely target, but no file to check.
      {"app", {"pre_edit", Confidence::Low, true, {fallback_reason("", "--file or --kind")}, {}}, {"app"}, {}},
      // Exact ids only: a suffix or an unknown id is ignored.
      {"rebuild", {"pre_edit", Confidence::Low, true, {fallback_reason("", "--file or --kind")}, {}}, {}, {}},
  };
  const EntityGraph graph = target_graph();
  for (const Case& c : cases) {
    tb::TaskBriefRequest r = request("");
    r.entity = c.entity;
    const tb::TaskBrief brief = tb::build_task_brief(graph, r);
    expect_route(brief, c.want, c.entity);
    EXPECT_EQ(brief.likely_targets, c.likely_targets) << c.entity;
    EXPECT_EQ(preflight_files(brief), c.files) << c.entity;
    // The preflight step is present exactly when there is a file to check, so the crate and the
    // unknown id leave the guide step alone.
    EXPECT_EQ(brief.first_steps.size(), c.files.empty() ? 1u : 2u) << c.entity;
  }
}

// Points and output are separate: feature_promise belongs to no recipe and earns nothing, but the
// surface, the entity's file and the affected crates are still reported.
TEST(TaskBriefTargets, AnEntityAloneFillsTheOutputWithoutPoints) {
  tb::TaskBriefRequest r = request("");
  r.entity = "feature::search";
  const tb::TaskBrief brief = tb::build_task_brief(target_graph(), r);
  EXPECT_EQ(brief.selected_recipe, "pre_edit");
  EXPECT_EQ(surface_ids(brief), (std::vector<std::string>{"feature_promise::feature::search"}));
  EXPECT_EQ(preflight_files(brief), (std::vector<std::string>{"src/search.rs"}));
  EXPECT_NE(brief.context.find("affected_crates"), nullptr);
}

TEST(TaskBriefTargets, FileAndEntityTogether) {
  const EntityGraph graph = target_graph();
  // With `file`, the entity's file surfaces count too; its file is listed once.
  tb::TaskBriefRequest same = request("");
  same.file = "src/cli.rs";
  same.entity = "cli::rebuild";
  const tb::TaskBrief a = tb::build_task_brief(graph, same);
  EXPECT_EQ(a.selected_recipe, "cli_output_change");
  // The two reasons stand for 4 points from the surface of the file and 6 from the entity. One
  // surface may count both ways because they are separate signals.
  EXPECT_EQ(a.reasons, (std::vector<std::string>{"changed file exposes a cli_help surface",
                                                 "target entity is a cli_help surface"}));
  EXPECT_EQ(preflight_files(a), (std::vector<std::string>{"src/cli.rs"}));
  // The file comes before the entity id in the likely targets.
  EXPECT_EQ(a.likely_targets, (std::vector<std::string>{"src/cli.rs", "cli::rebuild"}));

  tb::TaskBriefRequest other = request("");
  other.file = "docs/guide.md";
  other.entity = "config::timeout";
  const tb::TaskBrief b = tb::build_task_brief(graph, other);
  // The requested file comes first and the entity's file second. The surfaces on the next line do
  // not follow that order: config_key stands before doc_promise.
  EXPECT_EQ(preflight_files(b), (std::vector<std::string>{"docs/guide.md", "src/config.rs"}));
  EXPECT_EQ(surface_ids(b), (std::vector<std::string>{"config_key::config::timeout", "doc_promise::docs/guide.md"}));
  // docs: prefix 6 + doc_promise 4; entity_impact: config_key surface 4 + entity surface 6.
  ASSERT_EQ(b.selected_recipe, "docs_only_change");
  EXPECT_EQ(b.confidence, Confidence::Medium);
  std::vector<std::pair<std::string, int>> candidates;
  for (const tb::Candidate& c : b.candidates) candidates.emplace_back(c.recipe, c.score);
  EXPECT_EQ(candidates, (std::vector<std::pair<std::string, int>>{{"docs_only_change", 10}, {"entity_impact", 10}}));
}

TEST(TaskBriefTargets, EmptyPathsNameNoFile) {
  tb::TaskBriefRequest r = request("plan");
  // An option set to an empty string must behave like one without a file: no empty path among the
  // likely targets, no preflight call and no affected crates.
  r.file = "";
  r.entity = "app";  // a crate without a file
  const tb::TaskBrief brief = tb::build_task_brief(target_graph(), r);
  EXPECT_EQ(brief.likely_targets, (std::vector<std::string>{"app"}));
  EXPECT_EQ(brief.first_steps.size(), 1u);
  EXPECT_EQ(brief.context, vellix::json::Value::object());
}

// A command reached by two tests, two design documents, a page and an endpoint.
EntityGraph impact_graph() {
  using vellix::graph::model::RelationKind;
  // The relations point from the dependent item to the command, so a change to src/cli.rs has to
  // be followed backwards to reach the tests, documents, page and endpoint. Pairs of tests and
  // documents are needed so that cutting the lists to one item can be seen.
  return make_graph(
      {
          graph_entity("cli::rebuild", EntityKind::CliCommand, "", "src/cli.rs"),
          graph_entity("tests::a", EntityKind::TestFunction, "", "tests/a.rs"),
          graph_entity("tests::b", EntityKind::TestFunction, "", "tests/b.rs"),
          graph_entity("doc::a.md", EntityKind::DesignDoc, "", "a.md"),
          graph_entity("doc::b.md", EntityKind::DesignDoc, "", "b.md"),
          graph_entity("web::Page", EntityKind::FrontendSurface, "", "web/page.tsx"),
          graph_entity("api::GET /x", EntityKind::ApiEndpoint, "", "src/api.rs"),
          graph_entity("crate::app", EntityKind::Crate, "", "Cargo.toml"),
      },
      {
          {"tests::a", "cli::rebuild", RelationKind::Tests},
          {"tests::b", "cli::rebuild", RelationKind::Tests},
          {"doc::a.md", "cli::rebuild", RelationKind::Uses},
          {"doc::b.md", "cli::rebuild", RelationKind::Uses},
          {"web::Page", "cli::rebuild", RelationKind::Uses},
          {"api::GET /x", "cli::rebuild", RelationKind::EndpointHandler},
      });
}

// Takes just the ids, so the tests do not depend on the command or rationale of an expected test.
std::vector<std::string> test_ids(const tb::TaskBrief& brief) {
  std::vector<std::string> ids;
  for (const vellix::reports::AffectedTest& t : brief.expected_tests) ids.push_back(t.id);
  return ids;
}

TEST(TaskBriefTargets, ChangeImpactFillsTestsDocumentsTargetsAndCrates) {
  tb::TaskBriefRequest r = request("change CLI output");
  r.file = "src/cli.rs";
  r.entity = "web::Page";  // also a reached interface: listed once
  const tb::TaskBrief brief = tb::build_task_brief(impact_graph(), r);
  // The order is file, entity, then the interfaces reached by the change. web::Page arrives twice,
  // as the entity and as a reached interface, and keeps its first place. Tests and documents go to
  // their own sections.
  EXPECT_EQ(brief.likely_targets, (std::vector<std::string>{"src/cli.rs", "web::Page", "api::GET /x"}));
  EXPECT_EQ(test_ids(brief), (std::vector<std::string>{"tests::a", "tests::b"}));
  EXPECT_EQ(brief.docs_to_check, (std::vector<std::string>{"doc::a.md", "doc::b.md"}));
  // Only the requested file and the entity's own file are checked; src/api.rs is reached by the
  // change but not named.
  EXPECT_EQ(preflight_files(brief), (std::vector<std::string>{"src/cli.rs", "web/page.tsx"}));
  const vellix::json::Value* crates = brief.context.find("affected_crates");
  ASSERT_NE(crates, nullptr);
  // The crate entity is crate::app, and the context lists it without that prefix.
  EXPECT_EQ(vellix::json::to_compact(*crates), R"(["app"])");

  r.max_items = 0;  // every section keeps one item; the services are asked for one too
  const tb::TaskBrief one = tb::build_task_brief(impact_graph(), r);
  EXPECT_EQ(one.likely_targets, (std::vector<std::string>{"src/cli.rs"}));
  EXPECT_EQ(test_ids(one), (std::vector<std::string>{"tests::a"}));
  EXPECT_EQ(one.docs_to_check, (std::vector<std::string>{"doc::a.md"}));
  EXPECT_EQ(one.affected_public_surfaces.size(), 1u);
  // The limit does not shorten the preflight call. Dropping web/page.tsx there would leave an
  // edited file outside the gate.
  EXPECT_EQ(preflight_files(one), (std::vector<std::string>{"src/cli.rs", "web/page.tsx"}));
}

// The same limit on a graph without relations, with a file that exposes two surfaces: of the JSON
// and text surfaces of lib.rs only the first stays.
TEST(TaskBriefTargets, MaxZeroActsAsOne) {
  tb::TaskBriefRequest r = request("");
  r.file = "crates/vellix_core/src/lib.rs";
  r.entity = "cli::rebuild";
  r.max_items = 0;
  const tb::TaskBrief brief = tb::build_task_brief(target_graph(), r);
  EXPECT_EQ(brief.likely_targets, (std::vector<std::string>{"crates/vellix_core/src/lib.rs"}));
  EXPECT_EQ(surface_ids(brief), (std::vector<std::string>{"cli_json_output::crates/vellix_core/src/lib.rs"}));
  // The preflight call still names every target file.
  EXPECT_EQ(preflight_files(brief), (std::vector<std::string>{"crates/vellix_core/src/lib.rs", "src/cli.rs"}));
  // This graph has no test entities or relations, so only an upper bound is checked here; the
  // exact single items are covered by the change impact test.
  EXPECT_LE(brief.expected_tests.size(), 1u);
  EXPECT_LE(brief.docs_to_check.size(), 1u);
}

// The path is taken over as given, backslashes included. The change to forward slashes seen in the
// file tests is not made by this function.
TEST(TaskBriefTargets, ChangedFileForTarget) {
  const vellix::git_changes::ChangedFile f = tb::changed_file_for_target("a\\b.rs");
  EXPECT_EQ(f, (vellix::git_changes::ChangedFile{"a\\b.rs", vellix::git_changes::ChangeStatus::Modified, std::nullopt,
                                                 true, "task_brief"}));
}

// ---- JSON and text ----------------------------------------------------------------------------

tb::TaskBrief full_brief() {
  // Every section has at least one entry, so that the JSON and text tests see each of them. The
  // values need not fit together as a built brief would: more information is asked for at medium
  // confidence, and one candidate has a negative score. The quotes in the goal exercise JSON
  // escaping.
  tb::TaskBrief b;
  b.goal = "Change \"it\"";
  b.selected_recipe = "cli_output_change";
  b.confidence = Confidence::Medium;
  b.needs_more_info = true;
  b.reasons = {"goal references \"cli\""};
  b.likely_targets = {"src/cli.rs"};
  b.first_steps = {
      tb::ToolCall{"vellix_context", vellix::json::Value(vellix::json::Object()), "Open it."},
  };
  // The arguments were created as an object above; as_object needs that before a member can be
  // set.
  b.first_steps[0].arguments.as_object().set("action", "workflow_guide");
  vellix::json::Object context;
  context.set("affected_crates", vellix::json::string_array({"app"}));
  b.context = vellix::json::Value(std::move(context));
  vellix::reports::AffectedTest test;
  test.id = "tests::parses";
  test.command = "cargo test --workspace -- parses";
  test.rationale.reason = "directly tests a changed entity (distance 1)";
  b.expected_tests = {test};
  b.affected_public_surfaces = {
      ps::PublicSurface{"cli_help::cli::rebuild", Kind::CliHelp, "src/cli.rs", "evidence", Confidence::High}};
  b.docs_to_check = {"docs/cli.md"};
  b.candidates = {tb::Candidate{"cli_output_change", 2, {"goal references \"cli\""}},
                  tb::Candidate{"maintenance", -1, {}}};
  return b;
}

// Fixes the member order as part of the format, then the text of single members.
TEST(TaskBriefJson, MembersInOrderAndCandidatesOnlyWhenPresent) {
  const tb::TaskBrief b = full_brief();
  const vellix::json::Value v = tb::task_brief_to_json_value(b);
  std::vector<std::string> keys;
  for (const vellix::json::Member& m : v.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"goal", "selected_recipe", "confidence", "needs_more_info", "reasons",
                                            "likely_targets", "first_steps", "context", "expected_tests",
                                            "affected_public_surfaces", "docs_to_check", "candidates"}));
  auto compact = [&](std::string_view key) { return vellix::json::to_compact(*v.find(key)); };
  EXPECT_EQ(compact("goal"), "\"Change \\\"it\\\"\"");
  EXPECT_EQ(compact("confidence"), "\"medium\"");
  EXPECT_EQ(compact("needs_more_info"), "true");
  EXPECT_EQ(compact("first_steps"),
            "[{\"tool\":\"vellix_context\",\"arguments\":{\"action\":\"workflow_guide\"},\"why\":\"Open it.\"}]");
  EXPECT_EQ(compact("context"), "{\"affected_crates\":[\"app\"]}");
  // Compared with the reports writer instead of a literal, so the format of an expected test is
  // left to that writer and only its use here is checked.
  EXPECT_EQ(*v.find("expected_tests"), vellix::reports::affected_test_list_to_json_value(b.expected_tests));
  EXPECT_EQ(compact("affected_public_surfaces"),
            "[{\"id\":\"cli_help::cli::rebuild\",\"kind\":\"cli_help\",\"path\":\"src/cli.rs\",\"evidence\":"
            "\"evidence\",\"confidence\":\"high\"}]");
  EXPECT_EQ(compact("candidates"),
            "[{\"recipe\":\"cli_output_change\",\"score\":2,\"reasons\":[\"goal references \\\"cli\\\"\"]},"
            "{\"recipe\":\"maintenance\",\"score\":-1,\"reasons\":[]}]");

  // Confidence is not set, so the expected "low" also fixes the default. The context is set to an
  // object explicitly, to be written as empty braces.
  tb::TaskBrief empty;
  empty.selected_recipe = "pre_edit";
  empty.context = vellix::json::Value::object();
  // Empty lists are written as empty brackets, except for candidates, which is left out
  // altogether.
  EXPECT_EQ(tb::write_task_brief_json(empty),
            "{\n  \"goal\": \"\",\n  \"selected_recipe\": \"pre_edit\",\n  \"confidence\": \"low\",\n"
            "  \"needs_more_info\": false,\n  \"reasons\": [],\n  \"likely_targets\": [],\n  \"first_steps\": [],\n"
            "  \"context\": {},\n  \"expected_tests\": [],\n  \"affected_public_surfaces\": [],\n"
            "  \"docs_to_check\": []\n}");
}

// Compares the whole brief after a round trip, so a member that the writer or the reader forgets
// shows up as a difference, as long as full_brief gives it a value other than the default.
TEST(TaskBriefJson, ReadsBackWhatItWrites) {
  const tb::TaskBrief b = full_brief();
  auto back = tb::deserialize_task_brief_from_json_value(tb::task_brief_to_json_value(b));
  // The parsed value exists only on success, so a failure must end the test before the next line
  // reads it.
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, b);
  EXPECT_EQ(tb::write_tool_call_json(b.first_steps[0]),
            "{\n  \"tool\": \"vellix_context\",\n  \"arguments\": {\n    \"action\": \"workflow_guide\"\n  },\n"
            "  \"why\": \"Open it.\"\n}");
  // A negative score and an empty reason list are both written out.
  EXPECT_EQ(tb::write_candidate_json(b.candidates[1]),
            "{\n  \"recipe\": \"maintenance\",\n  \"score\": -1,\n  \"reasons\": []\n}");
}

TEST(TaskBriefText, EverySection) {
  // The text form shows less than the JSON: an expected test appears as its command with the
  // reason in brackets and without its id, a surface as id and confidence without path or
  // evidence, and a candidate without its reasons. The hint after "Needs more info" names all
  // three options.
  EXPECT_EQ(tb::render_task_brief_text(full_brief()),
            "Vellix Task Brief\n"
            "====================\n"
            "Goal: Change \"it\"\n"
            "Selected recipe: cli_output_change (medium confidence)\n"
            "Needs more info: yes \u2014 add --file, --entity, or --kind to disambiguate.\n"
            "\n"
            "Why:\n"
            "  - goal references \"cli\"\n"
            "\n"
            "Other candidates:\n"
            "  - cli_output_change (score 2)\n"
            "  - maintenance (score -1)\n"
            "\n"
            "First steps:\n"
            "  - vellix_context {\"action\":\"workflow_guide\"}\n"
            "    Open it.\n"
            "\n"
            "Likely targets:\n"
            "  - src/cli.rs\n"
            "\n"
            "Expected tests:\n"
            "  - cargo test --workspace -- parses (directly tests a changed entity (distance 1))\n"
            "\n"
            "Affected public surfaces:\n"
            "  - cli_help::cli::rebuild [high]\n"
            "\n"
            "Docs to check:\n"
            "  - docs/cli.md\n");
}

// With needs_more_info false its line goes as well. The heading "First steps:" stays even with
// nothing below it, so the text ends with that heading.
TEST(TaskBriefText, EmptySectionsAreLeftOutButFirstSteps) {
  tb::TaskBrief b;
  b.goal = "x";
  b.selected_recipe = "pre_edit";
  b.confidence = Confidence::High;
  EXPECT_EQ(tb::render_task_brief_text(b),
            "Vellix Task Brief\n====================\nGoal: x\nSelected recipe: pre_edit (high confidence)\n\n"
            "First steps:\n");
}

// ---- Change-scope classifier ------------------------------------------------------------------

TEST(TaskBriefScope, FirstRuleThatHoldsDecides) {
  // Only kind and confidence vary; the path is left unset, so the classifier has to decide without
  // one.
  auto surface = [](Kind kind, Confidence confidence) {
    return ps::PublicSurface{std::string(ps::surface_kind_name(kind)) + "::x", kind, std::nullopt, "e", confidence};
  };
  struct Case {
    std::string label;
    std::vector<ps::PublicSurface> surfaces;
    std::optional<std::pair<std::string, std::string>> want;  // topic, reason
  };
  const std::pair<std::string, std::string> mcp{"mcp_surface_change", "MCP tool/source files are in scope"};
  const std::pair<std::string, std::string> cli{"cli_output_change", "CLI output source is in scope"};
  const std::pair<std::string, std::string> packaging{"packaging_change", "packaging or stub-crate source is in scope"};
  const std::pair<std::string, std::string> docs{"docs_only_change", "only documentation is in scope"};
  // High confidence MCP surfaces are tried first, then CLI JSON output, then packaging, whatever
  // the order of the list. At medium confidence these do not decide: a medium MCP surface lets the
  // high CLI one win, and medium packaging alone gives no result. CLI help and text never select
  // the CLI topic here. The documentation rule needs every surface to be a doc promise but accepts
  // low and medium ones, and an empty list does not satisfy it.
  const std::vector<Case> cases = {
      {"medium mcp, high cli",
       {surface(Kind::McpToolSchema, Confidence::Medium), surface(Kind::CliJsonOutput, Confidence::High)},
       cli},
      {"high mcp beats high cli",
       {surface(Kind::CliJsonOutput, Confidence::High), surface(Kind::McpToolSchema, Confidence::High)},
       mcp},
      {"high packaging",
       {surface(Kind::DocPromise, Confidence::Medium), surface(Kind::PackageContents, Confidence::High)},
       packaging},
      {"medium packaging", {surface(Kind::PackageContents, Confidence::Medium)}, std::nullopt},
      {"empty", {}, std::nullopt},
      {"doc and cli text",
       {surface(Kind::DocPromise, Confidence::High), surface(Kind::CliTextOutput, Confidence::High)},
       std::nullopt},
      {"cli help and text",
       {surface(Kind::CliHelp, Confidence::High), surface(Kind::CliTextOutput, Confidence::High)},
       std::nullopt},
      {"all doc promises",
       {surface(Kind::DocPromise, Confidence::Low), surface(Kind::DocPromise, Confidence::Medium)},
       docs},
  };
  for (const Case& c : cases) {
    const auto got = tb::scope_class_for_surfaces(c.surfaces);
    // Once both sides agree on having a value, checking one of them is enough before the wanted
    // pair is read below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.label;
    if (!got) continue;
    EXPECT_EQ(got->tool, "vellix_context") << c.label;
    EXPECT_EQ(vellix::json::to_compact(got->arguments),
              "{\"action\":\"workflow_guide\",\"topic\":\"" + c.want->first + "\"}")
        << c.label;
    EXPECT_EQ(got->reason, c.want->second) << c.label;
    // This is the confidence of the class, not of the surfaces: the documentation case has only
    // low and medium surfaces and still expects high.
    EXPECT_EQ(got->confidence, Confidence::High) << c.label;
  }
}

}  // namespace task_brief_test
