// The workflow guide: topic selection, the answer's shape, the recipes' data, and the recipes'
// tool calls against the tool catalog.
#include "vellix_mcp_core/mcp/workflow_guide.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "support/fixture_file.hpp"
#include "vellix_mcp_core/mcp/tools/catalog.hpp"
#include "vellix_mcp_core/mcp/translate.hpp"

namespace vellix::mcp::workflow_guide {
namespace {

// Checks the workflow guide from two sides: the JSON answer that handle_workflow_guide returns,
// and the recipe data from build_recipes. The first group of tests sends requests through the call
// helpers and compares key order, text and structured content, with this list of IDs as the
// expected wording. The second group reads the recipes directly, then runs their tool steps
// through the tool catalog and the CLI argument translation. Recipe order is shared by this list,
// WORKFLOW_GUIDE_RECIPE_TOPICS and the numeric indexes used below, so reordering or adding a
// recipe touches all of them.
constexpr std::string_view kAllIds =
    "endpoint_impact, entity_impact, pre_edit, post_edit_validation, scoped_context, maintenance, "
    "mcp_surface_change, cli_output_change, packaging_change, docs_only_change, graph_behavior_change";

// A null pointer leaves the topic key out of the request altogether, which is a different request
// from passing a JSON null as the topic. The topic test covers both.
json::Value call(std::string_view action, const json::Value* topic) {
  json::Object args;
  args.set("action", json::Value(action));
  if (topic) args.set("topic", *topic);
  return handle_workflow_guide(json::Value(std::move(args)));
}

json::Value call_topic(const json::Value& topic) { return call("workflow_guide", &topic); }

// The returned reference points into the result, so the result must outlive it. Calling this on a
// temporary works only within the same full expression.
const std::string& text_of(const json::Value& result) {
  return result.find("content")->as_array().at(0).find("text")->as_string();
}

// Keys come out in stored order, so comparing this vector with a literal list pins the order of
// the members as well as their names.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

// A parse failure is recorded without stopping the test, and a default Value is returned so that
// the result is not read when it holds an error.
json::Value parse(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::move(r).value() : json::Value();
}

TEST(WorkflowGuide, TopicsThatSelectEveryRecipe) {
  // Besides the two words, any topic tried here that is not a string acts as if it were absent.
  // The array and object both contain the valid ID pre_edit, yet they still select all recipes
  // because the handler does not look inside them.
  const std::vector<json::Value> topics = {json::Value("all"),
                                           json::Value("overview"),
                                           json::Value(7),
                                           json::Value(nullptr),
                                           json::Value(true),
                                           parse(R"(["pre_edit"])"),
                                           parse(R"({"topic":"pre_edit"})")};
  // The request without a topic is the baseline. Comparing serialized text makes member order and
  // number formatting count, not just equal content.
  const std::string all = json::to_compact(call("workflow_guide", nullptr));
  for (const json::Value& topic : topics) {
    SCOPED_TRACE(json::to_compact(topic));
    const json::Value result = call_topic(topic);
    EXPECT_EQ(json::to_compact(result), all);
  }
  const json::Value result = call("workflow_guide", nullptr);
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"content", "isError", "structuredContent"}));
  EXPECT_FALSE(result.find("isError")->as_bool());
  EXPECT_EQ(text_of(result), "Vellix MCP Workflow Guide\nReturned 11 recipe(s): " + std::string(kAllIds) +
                                 "\nUse the exact entity IDs returned by search/list. Rebuild outside MCP when source "
                                 "changes, then call vellix_session repin.");
  const json::Value& guide = *result.find("structuredContent");
  EXPECT_EQ(keys_of(guide), (std::vector<std::string>{"guide_version", "topic", "topics", "prerequisites", "rules",
                                                      "next_recommended_action", "recipes"}));
  EXPECT_EQ(guide.find("topic")->as_string(), "all");
  EXPECT_EQ(guide.find("recipes")->as_array().size(), 11u);
}

TEST(WorkflowGuide, OneTopicSelectsOneRecipe) {
  const json::Value result = call_topic(json::Value("pre_edit"));
  // This copies the string, so it does not depend on the lifetime of the result.
  const auto lines = text_of(result);
  EXPECT_NE(lines.find("\nReturned 1 recipe(s): pre_edit\n"), std::string::npos);
  const json::Value& guide = *result.find("structuredContent");
  EXPECT_EQ(guide.find("topic")->as_string(), "pre_edit");
  // The topics list stays complete when one recipe is selected: twelve entries fit "all" plus the
  // eleven recipe IDs.
  EXPECT_EQ(guide.find("topics")->as_array().size(), 12u);
  ASSERT_EQ(guide.find("recipes")->as_array().size(), 1u);
  EXPECT_EQ(guide.find("recipes")->as_array()[0].find("id")->as_string(), "pre_edit");
  // The preamble does not depend on the topic.
  const json::Value all_result = call("guide", nullptr);
  const json::Value& all = *all_result.find("structuredContent");
  for (std::string_view key : {"guide_version", "topics", "prerequisites", "rules", "next_recommended_action"}) {
    EXPECT_EQ(*guide.find(key), *all.find(key)) << key;
  }

  // The result needs its own variable because the reference on the next line points inside it;
  // chaining from the call would leave that reference dangling.
  const json::Value maintenance_result = call_topic(json::Value("maintenance"));
  const json::Value& maintenance = maintenance_result.find("structuredContent")->find("recipes")->as_array().at(0);
  EXPECT_EQ(keys_of(maintenance), (std::vector<std::string>{"id", "title", "when", "steps", "notes"}));
  ASSERT_EQ(maintenance.find("steps")->as_array().size(), 15u);
  // Index 3 is the fourth step. The compact text pins the argument order and shows that strict is
  // a JSON boolean, not the string "true".
  EXPECT_EQ(json::to_compact(*maintenance.find("steps")->as_array()[3].find("arguments")),
            R"({"action":"index_check","strict":true})");

  const json::Value graph_result = call_topic(json::Value("graph_behavior_change"));
  const json::Value& graph = graph_result.find("structuredContent")->find("recipes")->as_array().at(0);
  EXPECT_EQ(keys_of(graph), (std::vector<std::string>{"id", "title", "when", "steps", "success_criteria",
                                                      "expected_outputs", "rerun_commands", "rules", "notes"}));
}

TEST(WorkflowGuide, UnknownTopicsGiveTheToolError) {
  // Topics match exactly: changes in case, a hyphen for an underscore, surrounding whitespace and
  // the empty string are all rejected. Unlike the action, a topic has no hyphenated alias.
  for (std::string_view topic :
       {"ALL", "pre-edit", "Overview", " pre_edit", "", "pre_edit\n", "vellix_workflow_guide"}) {
    // The brackets make an empty topic or stray whitespace visible in a failure report.
    SCOPED_TRACE("[" + std::string(topic) + "]");
    const json::Value result = call_topic(json::Value(topic));
    // The rejected topic is echoed unchanged between backticks, so "pre_edit\n" puts a real line
    // break inside the message.
    const std::string message =
        "unknown workflow_guide topic `" + std::string(topic) + "`; valid topics: all, " + std::string(kAllIds);
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"content", "isError", "structuredContent"}));
    EXPECT_TRUE(result.find("isError")->as_bool());
    EXPECT_EQ(text_of(result), message);
    const json::Value* error = result.find("structuredContent")->find("error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(keys_of(*error), (std::vector<std::string>{"code", "message"}));
    EXPECT_EQ(error->find("code")->as_string(), "unknown_workflow_guide_topic");
    EXPECT_EQ(error->find("message")->as_string(), message);
  }
  // An empty topic is an unknown topic, not a missing one: it gives an error with nothing between
  // the backticks instead of the full guide.
  EXPECT_NE(text_of(call_topic(json::Value(""))).find("topic ``; valid topics: all, "), std::string::npos);
}

TEST(WorkflowGuide, AliasesAndRepeatedCallsGiveIdenticalBytes) {
  const json::Value topic("scoped_context");
  const std::string first = json::to_compact(call("workflow_guide", &topic));
  EXPECT_EQ(json::to_compact(call("workflow-guide", &topic)), first);
  EXPECT_EQ(json::to_compact(call("guide", &topic)), first);
  EXPECT_EQ(json::to_compact(call("workflow_guide", &topic)), first);
}

TEST(WorkflowGuide, AllMatchesTheGoldenFile) {
  // The whole pretty-printed answer is compared as text, so any change to wording, member order or
  // indentation needs a matching change to the fixture.
  EXPECT_EQ(json::to_pretty(call("workflow_guide", nullptr)),
            vellix::testing::read_fixture("mcp/workflow_guide_all.json"));
}

// ---------------------------------------------------------------------------------------------
// The recipes

TEST(Recipes, IdsStepCountsAndRecordShapes) {
  const json::Array recipes = build_recipes();
  // This must be fatal, since the loop uses one index for the recipes, the topic constant and the
  // step counts.
  ASSERT_EQ(recipes.size(), WORKFLOW_GUIDE_RECIPE_TOPICS.size());
  // One count per recipe, in topic order; the sixth, 15, belongs to maintenance. A new recipe
  // needs its count at the same position and also changes the total of 54 checked at the end.
  const size_t steps[] = {6, 5, 3, 5, 5, 15, 3, 3, 2, 2, 5};
  size_t total = 0;
  for (size_t i = 0; i < recipes.size(); ++i) {
    const json::Value& r = recipes[i];
    SCOPED_TRACE(WORKFLOW_GUIDE_RECIPE_TOPICS[i]);
    EXPECT_EQ(r.find("id")->as_string(), WORKFLOW_GUIDE_RECIPE_TOPICS[i]);
    // The first six recipes have five members. The remaining five also carry success_criteria,
    // expected_outputs, rerun_commands and rules, which makes nine.
    EXPECT_EQ(r.as_object().size(), i < 6 ? 5u : 9u);
    const json::Array& list = r.find("steps")->as_array();
    EXPECT_EQ(list.size(), steps[i]);
    total += list.size();
    for (const json::Value& step : list) {
      const auto keys = keys_of(step);
      // The presence of "kind" separates the two step shapes: a command run outside the tools, or
      // a tool call whose first argument must be the action.
      if (step.find("kind")) {
        EXPECT_EQ(keys, (std::vector<std::string>{"kind", "command", "why"}));
        EXPECT_EQ(step.find("kind")->as_string(), "external_command");
      } else {
        EXPECT_EQ(keys, (std::vector<std::string>{"tool", "arguments", "why"}));
        EXPECT_EQ(step.find("arguments")->as_object().at_index(0).key, "action");
      }
      EXPECT_TRUE(step.find("why")->as_string().ends_with(".")) << step.find("why")->as_string();
    }
  }
  EXPECT_EQ(total, 54u);
}

TEST(Recipes, ValuesKeepTheirJsonTypes) {
  const json::Array recipes = build_recipes();
  // Both indexes start at zero, so args(3, 1) is the second step of post_edit_validation.
  // Returning text rather than a reference lets the expectations check types: 12 and "12" would
  // differ.
  const auto args = [&](size_t recipe, size_t step) {
    return json::to_compact(*recipes[recipe].find("steps")->as_array()[step].find("arguments"));
  };
  EXPECT_EQ(args(0, 2),
            R"({"action":"blast_radius","entity":"<exact endpoint ID>","explain":true,"scoped_context":true})");
  EXPECT_EQ(args(0, 5), R"({"action":"affected_tests","files":["<changed file>"]})");
  EXPECT_EQ(args(1, 4), R"({"action":"context_pack","entity":"<exact entity ID>","max_items":12})");
  EXPECT_EQ(args(3, 1), R"({"action":"preflight","worktree":true,"gate":true,"max_items":12})");
  EXPECT_EQ(args(3, 2), R"({"action":"missing_links"})");
  EXPECT_EQ(args(10, 2), R"({"action":"blast_radius","entity":"<representative entity>","explain":true})");
  const std::string& criterion = recipes[8].find("success_criteria")->as_array()[0].as_string();
  // The size counts bytes, and the em dash takes three of them in UTF-8. Together with the next
  // check, this catches a dash that was replaced or badly encoded.
  EXPECT_EQ(criterion.size(), 122u);
  EXPECT_NE(criterion.find("binaries — never"), std::string::npos);
}

// A step's arguments with every "<placeholder>" text replaced by a real value.
json::Value filled(const json::Value& v) {
  // The empty check must come before front(), which is undefined on an empty string. Only the
  // first character decides, and the whole string is replaced.
  if (v.is_string() && !v.as_string().empty() && v.as_string().front() == '<') return json::Value("x");
  if (v.is_array()) {
    json::Array out;
    // Recursion reaches placeholders inside lists: {"files":["<changed file>"]} becomes
    // {"files":["x"]}.
    for (const json::Value& e : v.as_array()) out.push_back(filled(e));
    return json::Value(std::move(out));
  }
  if (v.is_object()) {
    json::Object out;
    for (const auto& m : v.as_object()) out.set(m.key, filled(m.value));
    return json::Value(std::move(out));
  }
  return v;
}

// Every tool step names a listed tool and one of its actions, passes only arguments that the
// tool's input schema declares, with the declared JSON type, and (placeholders filled in)
// translates to words or is one of the routes answered in process.
TEST(Recipes, ToolStepsAreCallsTheCatalogOffers) {
  // The session tool and these legacy names are answered by the router itself.
  const std::vector<std::string> in_process = {"unknown tool: vellix_session",
                                               "unknown tool: vellix_workflow_guide",
                                               "unknown tool: vellix_task_brief",
                                               "unknown tool: vellix_feature_tagging_guide",
                                               "unknown tool: vellix_scoped_context_summary",
                                               "unknown tool: vellix_scoped_context_search",
                                               "unknown tool: vellix_scoped_context_node",
                                               "unknown tool: vellix_scoped_context_neighbors",
                                               "unknown tool: vellix_scoped_context_dispose"};
  const json::Array tools = tools::catalog::list_tools();
  // Returns a pointer into tools, which lives until the test ends, or null when the catalog does
  // not list the name.
  const auto schema_of = [&](const std::string& name) -> const json::Value* {
    for (const auto& t : tools) {
      if (t.find("name")->as_string() == name) return t.find("inputSchema")->find("properties");
    }
    return nullptr;
  };
  // Gives the JSON schema name for a value's type. Whatever is not a boolean, integer or array is
  // reported as "string".
  const auto type_of = [](const json::Value& v) -> std::string {
    if (v.is_bool()) return "boolean";
    if (v.is_integer()) return "integer";
    if (v.is_array()) return "array";
    return "string";
  };
  json::Array steps;
  for (const json::Value& r : build_recipes()) {
    for (const json::Value& s : r.find("steps")->as_array()) steps.push_back(s);
  }
  // The guide is kept in a variable because the loop walks an array inside it. The prerequisites
  // are tool calls too, so they join the recipe steps and pass the same checks.
  const json::Value guide = call("workflow_guide", nullptr);
  for (const json::Value& s : guide.find("structuredContent")->find("prerequisites")->as_array()) steps.push_back(s);
  for (const json::Value& step : steps) {
    // External commands have no tool member and nothing to look up in the catalog.
    if (!step.find("tool")) continue;
    const std::string& tool = step.find("tool")->as_string();
    SCOPED_TRACE(tool + " " + json::to_compact(*step.find("arguments")));
    const json::Value* props = schema_of(tool);
    // Fatal because props is dereferenced below; an unlisted tool therefore ends the test before
    // the later steps are checked.
    ASSERT_NE(props, nullptr);
    bool listed = false;
    const std::string& action = step.find("arguments")->find("action")->as_string();
    for (const auto& a : props->find("action")->find("enum")->as_array()) listed = listed || a.as_string() == action;
    EXPECT_TRUE(listed);
    // Types are checked on the original arguments. Filling placeholders turns strings into
    // strings, so it would not alter the outcome.
    for (const auto& m : step.find("arguments")->as_object()) {
      const json::Value* prop = props->find(m.key);
      ASSERT_NE(prop, nullptr) << m.key;
      EXPECT_EQ(prop->find("type")->as_string(), type_of(m.value)) << m.key;
    }
    auto words = bridge::build_cli_args(tool, filled(*step.find("arguments")));
    const std::string failure = words ? std::string() : words.error();
    // A failed translation is accepted only if its full error text equals an entry in in_process.
    // Any other error, such as one about an argument, fails the step.
    EXPECT_TRUE(words || std::find(in_process.begin(), in_process.end(), failure) != in_process.end()) << failure;
  }
}

}  // namespace
}  // namespace vellix::mcp::workflow_guide
