// The tool catalog: the action table's data, the rendered `action` properties, every schema's
// shape, and the whole `tools/list` value against a golden file and against the copy that
// vellix-mcp carries.
#include "vellix_mcp_core/mcp/tools/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/write.hpp"
#include "support/fixture_file.hpp"

namespace vellix::mcp::prebuilt {
// The copy of the compact text that vellix-mcp carries, written when the program is built.
extern const std::string_view kToolsListCompact;
}  // namespace vellix::mcp::prebuilt

namespace vellix::mcp::tools::catalog {
namespace {

// Returns the member names in the order the object stores them. Callers compare the result with a
// list written in order, so a reordered key fails a test just as a missing one does.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

// Copies the strings out of a JSON array in their order. Every element must be a string, since
// each is read with as_string() without a type check.
std::vector<std::string> strings_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& item : v.as_array()) out.push_back(item.as_string());
  return out;
}

// Splits at each newline and keeps what follows the last one, even when that is empty: "a\nb"
// gives two strings, "a\n" gives "a" and "", and empty text gives one empty string. The line
// counts below therefore also notice a stray newline at the end of a description.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

// Finds a tool by its exact name and returns a reference into `tools`, so the caller must keep the
// array in a local for as long as it uses the result.
const json::Value& tool_named(const json::Array& tools, std::string_view name) {
  for (const auto& t : tools) {
    if (t.find("name")->as_string() == name) return t;
  }
  // The failure is recorded without ending the test. The static null value gives the function
  // something that outlives the call to return a reference to.
  ADD_FAILURE() << "no tool " << name;
  static const json::Value none;
  return none;
}

// Follows inputSchema and then properties without a null check, so the tool must have both. The
// result points into `tool` and is valid only while that tool is.
const json::Value& properties_of(const json::Value& tool) { return *tool.find("inputSchema")->find("properties"); }

// ---------------------------------------------------------------------------------------------
// The action table

TEST(ActionTable, RowsAliasesAndTextsHoldTheTableRules) {
  // The expected size of one tool: its number of table rows, and the number of aliases summed over
  // those rows.
  struct Expect {
    std::string_view tool;
    size_t rows;
    size_t aliases;
  };
  const Expect expect[] = {
      {"vellix_context", 14, 18}, {"vellix_impact", 9, 13}, {"vellix_feature", 11, 18}, {"vellix_validate", 22, 53}};
  // The loop indexes `expect` with the table's own index, so both must have four entries in the
  // same order. A mismatch ends the test before anything is read out of range.
  ASSERT_EQ(ACTION_TOOLS.size(), 4u);
  // Declared outside the loop so that an alias has to be unique across the four tools together,
  // not just within its own tool.
  std::set<std::string_view> seen;
  for (size_t i = 0; i < ACTION_TOOLS.size(); ++i) {
    const ActionTool& tool = ACTION_TOOLS[i];
    SCOPED_TRACE(tool.name);
    EXPECT_EQ(tool.name, expect[i].tool);
    EXPECT_EQ(tool.actions.size(), expect[i].rows);
    size_t aliases = 0;
    for (const ActionSpec& spec : tool.actions) {
      // A row without an alias could never be found by find_action and would add nothing to the
      // enum, so the test stops there.
      ASSERT_FALSE(spec.aliases().empty());
      for (std::string_view alias : spec.aliases()) {
        ++aliases;
        // insert() reports false in `second` when the alias was already in the set, which is how a
        // repeated name shows up.
        EXPECT_TRUE(seen.insert(alias).second) << "alias twice: " << alias;
      }
      EXPECT_TRUE(spec.legacy_tool.starts_with("vellix_")) << spec.legacy_tool;
      // The text follows the dash in the rendered line, so it has to open with "use" or, for the
      // rows marked so, with "MUTATES:".
      EXPECT_TRUE(spec.when_to_use.starts_with("use") || spec.when_to_use.starts_with("MUTATES:")) << spec.when_to_use;
    }
    EXPECT_EQ(aliases, expect[i].aliases);
  }
}

TEST(ActionTable, FindActionMatchesAliasesExactly) {
  // One lookup: the tool and action as a client would spell them, and the legacy tool of the row
  // that should be found.
  struct Case {
    std::string_view tool;
    std::string_view action;
    std::string_view legacy;  // "" for no match
  };
  // Both `blast_radius` and `blast-radius` match because each spelling is an alias of its own;
  // nothing is normalised, so a capital letter or a trailing space finds no row. Different actions
  // may lead to one legacy tool, as catalog_add and tag-list do. Aliases are looked up within the
  // named tool only, and a legacy tool's name is not accepted as the tool.
  const Case cases[] = {
      {"vellix_impact", "blast_radius", "vellix_blast_radius"},
      {"vellix_impact", "blast-radius", "vellix_blast_radius"},
      {"vellix_impact", "Blast_Radius", ""},
      {"vellix_impact", "blast_radius ", ""},
      {"vellix_feature", "catalog_add", "vellix_feature_catalog"},
      {"vellix_feature", "tag-list", "vellix_feature_catalog"},
      {"vellix_feature", "features", "vellix_features"},
      {"vellix_context", "guide", "vellix_workflow_guide"},
      {"vellix_context", "context_pack", "vellix_context_pack"},
      {"vellix_validate", "check-adr-links", "vellix_check_adr_links"},
      {"vellix_validate", "coverage", "vellix_coverage"},
      {"vellix_context", "blast_radius", ""},  // another tool's action
      {"vellix_manage", "status", ""},         // not an action tool
      {"vellix_blast_radius", "blast_radius", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.action));
    const ActionSpec* spec = find_action(c.tool, c.action);
    if (c.legacy.empty()) {
      EXPECT_EQ(spec, nullptr);
    } else {
      // Ends the test before the pointer is dereferenced when the row was not found.
      ASSERT_NE(spec, nullptr);
      EXPECT_EQ(spec->legacy_tool, c.legacy);
    }
  }
  // Compares addresses: the lookup must return the table's own entry and not a copy. Entry 3 is
  // vellix_validate.
  EXPECT_EQ(find_action_tool("vellix_validate"), &ACTION_TOOLS[3]);
  EXPECT_EQ(find_action_tool("VELLIX_VALIDATE"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The rendered `action` property

TEST(ActionProperty, DescriptionsHaveTheirLengthsAndShape) {
  // Lengths in bytes, in the order of ACTION_TOOLS. An em dash takes three bytes in UTF-8, so
  // these are larger than the character counts. Changing the wording of a row means changing its
  // tool's number here.
  const size_t bytes[] = {2497, 1841, 1570, 3319};
  for (size_t i = 0; i < ACTION_TOOLS.size(); ++i) {
    SCOPED_TRACE(ACTION_TOOLS[i].name);
    const json::Value prop = action_property_schema(ACTION_TOOLS[i].actions);
    // The order of the keys counts as well, because the serialized list is compared as text
    // further down.
    EXPECT_EQ(keys_of(prop), (std::vector<std::string>{"type", "enum", "description"}));
    EXPECT_EQ(prop.find("type")->as_string(), "string");
    const std::string& text = prop.find("description")->as_string();
    EXPECT_EQ(text.size(), bytes[i]);
    EXPECT_NE(text.back(), '\n');
    // One heading line plus one line per row: vellix_context has 14 rows, so 15 lines. The
    // equality is asserted because lines[0] is read next.
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), ACTION_TOOLS[i].actions.size() + 1);
    EXPECT_EQ(lines[0],
              "Pick exactly one action. Each line is `action — when to use it; what it returns`; parenthesised names "
              "are equivalent aliases.");
    // The enum is every alias, row by row.
    std::vector<std::string> aliases;
    for (const ActionSpec& spec : ACTION_TOOLS[i].actions) {
      for (std::string_view a : spec.aliases()) aliases.emplace_back(a);
    }
    // Clients may send any spelling that the enum lists, so it has to hold the same aliases that
    // find_action matches, in table order.
    EXPECT_EQ(strings_of(*prop.find("enum")), aliases);
  }
}

TEST(ActionProperty, ImpactDescriptionIsTheFixtureByteForByte) {
  // Entry 1 is vellix_impact. Comparing the whole text catches a change of wording that happens to
  // keep the byte length checked above.
  const json::Value prop = action_property_schema(ACTION_TOOLS[1].actions);
  EXPECT_EQ(prop.find("description")->as_string(), vellix::testing::read_fixture("mcp/impact_action_description.txt"));
}

TEST(ActionProperty, LinesForOneAndManyAliases) {
  // The property is a temporary that lives until the end of this statement. split_lines copies the
  // text into its own strings, so the lines stay valid afterwards.
  const auto context = split_lines(action_property_schema(ACTION_TOOLS[0].actions).find("description")->as_string());
  EXPECT_EQ(context[3],
            "- search — use first when you don't yet know where something lives; searches code, docs, features, and "
            "design markdown; returns ranked file:line hits.");
  const json::Value validate = action_property_schema(ACTION_TOOLS[3].actions);
  const auto lines = split_lines(validate.find("description")->as_string());
  // Row 18 has four aliases: the first stands in front and the other three follow in parentheses.
  // It also shows a line with no `; returns` part, which ends after the usage text.
  EXPECT_EQ(lines[18],
            "- adr_links (adr-links, check_adr_links, check-adr-links) — use to validate managed ADR records and their "
            "code citations.");
  EXPECT_TRUE(validate.find("description")->as_string().ends_with("reports uncovered requirements."));
  const auto names = strings_of(*validate.find("enum"));
  // The four spellings must stand next to each other in the enum, in the same order as in the line
  // above: the leading name first, then the parenthesised ones.
  const auto at = std::find(names.begin(), names.end(), "adr_links");
  ASSERT_LE(at + 4, names.end());
  const std::vector<std::string> adr(at, at + 4);
  EXPECT_EQ(adr, (std::vector<std::string>{"adr_links", "adr-links", "check_adr_links", "check-adr-links"}));
}

// ---------------------------------------------------------------------------------------------
// Schemas

// Within a property: `type` first, `description` last, and at most one of enum/items/minimum
// between them.
void expect_property_shape(const std::string& where, const json::Value& prop) {
  SCOPED_TRACE(where);
  // A failed ASSERT leaves only this helper, so the caller's loop goes on to the next property.
  // The trace set above tells which tool and property a failure belongs to.
  ASSERT_TRUE(prop.is_object());
  const auto keys = keys_of(prop);
  // Two keys are the bare form, `type` and `description`. A third is the one middle key, which is
  // checked below against the type it belongs to.
  ASSERT_GE(keys.size(), 2u);
  ASSERT_LE(keys.size(), 3u);
  EXPECT_EQ(keys.front(), "type");
  EXPECT_EQ(keys.back(), "description");
  if (keys.size() == 3) {
    const std::string& middle = keys[1];
    const std::string& type = prop.find("type")->as_string();
    if (middle == "enum") {
      EXPECT_EQ(type, "string");
    }
    if (middle == "items") {
      EXPECT_EQ(type, "array");
      // Array arguments are lists of plain strings: the item schema may hold a type and nothing
      // else.
      EXPECT_EQ(json::to_compact(*prop.find("items")), R"({"type":"string"})");
    }
    if (middle == "minimum") {
      EXPECT_EQ(type, "integer");
      // The bound is checked both as a stored unsigned integer and as text, so a 1 kept as a
      // floating-point number does not pass.
      EXPECT_TRUE(prop.find("minimum")->is_u64());
      EXPECT_EQ(json::to_compact(*prop.find("minimum")), "1");
    }
    EXPECT_TRUE(middle == "enum" || middle == "items" || middle == "minimum") << middle;
  }
}

TEST(Schemas, EveryToolHasTheCommonShape) {
  const json::Array tools = list_tools();
  // Four action tools and eight others. A tool added to the catalog must raise this number and
  // extend the name list in the ListTools tests.
  ASSERT_EQ(tools.size(), 12u);
  for (const auto& tool : tools) {
    const std::string& name = tool.find("name")->as_string();
    SCOPED_TRACE(name);
    EXPECT_EQ(keys_of(tool), (std::vector<std::string>{"name", "description", "inputSchema"}));
    const json::Value& schema = *tool.find("inputSchema");
    EXPECT_EQ(keys_of(schema), (std::vector<std::string>{"type", "properties", "required"}));
    EXPECT_EQ(schema.find("type")->as_string(), "object");
    // Only `action` is required by the schema, even where an action needs more. Those further
    // needs are not visible to a client here and have to be checked when the call is handled.
    EXPECT_EQ(json::to_compact(*schema.find("required")), R"(["action"])");
    const json::Value& props = *schema.find("properties");
    ASSERT_FALSE(props.as_object().empty());
    // `action` comes first among the properties, and the test stops on an empty object before
    // index 0 is read.
    EXPECT_EQ(props.as_object().at_index(0).key, "action");
    EXPECT_EQ(keys_of(*props.find("action")), (std::vector<std::string>{"type", "enum", "description"}));
    // This covers `action` as well, so its enum also has to go with the type "string".
    for (const auto& m : props.as_object()) expect_property_shape(name + "." + m.key, m.value);
  }
}

// No key that constrains beyond type, enum, items and minimum appears anywhere.
void expect_no_forbidden_keys(const json::Value& v, const std::string& path) {
  // Walks the value depth first. An array passes its own path on to its elements unchanged, while
  // an object adds a dot and the key.
  if (v.is_array()) {
    for (size_t i = 0; i < v.as_array().size(); ++i) expect_no_forbidden_keys(v.as_array()[i], path);
  } else if (v.is_object()) {
    for (const auto& m : v.as_object()) {
      // `minimum` is left out of this list because limits use it.
      for (std::string_view bad : {"default", "maximum", "pattern", "additionalProperties", "format"}) {
        // `format` is a property name in most tools; only a keyword inside a property would be wrong.
        if (m.key == bad && !(bad == "format" && path.ends_with("properties"))) {
          ADD_FAILURE() << path << " has " << m.key;
        }
      }
      expect_no_forbidden_keys(m.value, path + "." + m.key);
    }
  } else if (v.is_number()) {
    // Wherever a number appears in the list it must be an unsigned integer, which rules out
    // negative and fractional values.
    EXPECT_TRUE(v.is_u64()) << path;
  }
}

// Since array elements add nothing to the path, a failure reads like
// `tools.inputSchema.properties.limit has maximum` and does not name the tool. The exemption for
// `format` applies exactly at `tools.inputSchema.properties`.
TEST(Schemas, NoDefaultsBoundsPatternsOrClosedObjects) { expect_no_forbidden_keys(json::Value(list_tools()), "tools"); }

TEST(Schemas, ActionToolPropertyCounts) {
  const json::Array tools = list_tools();
  // The counts include `action` itself, so vellix_feature has twelve arguments beside it.
  const std::pair<std::string_view, size_t> counts[] = {
      {"vellix_context", 24}, {"vellix_impact", 20}, {"vellix_feature", 13}, {"vellix_validate", 16}};
  for (const auto& [name, count] : counts) {
    EXPECT_EQ(properties_of(tool_named(tools, name)).as_object().size(), count) << name;
  }
}

TEST(Schemas, ContextTopicLimitAndGoal) {
  // Builds the schema on its own instead of taking it from the list. `props` refers into `schema`,
  // which therefore stays in a local.
  const json::Value schema = context_tool_schema();
  const json::Value& props = *schema.find("properties");
  EXPECT_EQ(props.find("topic")->find("description")->as_string(),
            "workflow_guide topic. One of: all, endpoint_impact, entity_impact, pre_edit, post_edit_validation, "
            "scoped_context, maintenance, mcp_surface_change, cli_output_change, packaging_change, docs_only_change, "
            "graph_behavior_change.");
  // Comparing the compact text pins the keys, their order and the bound of 1 in a single check.
  EXPECT_EQ(json::to_compact(*props.find("limit")),
            R"({"type":"integer","minimum":1,"description":"Max hits to return (search/doc_tree_search/list)."})");
  const std::string goal = json::to_compact(*props.find("goal"));
  // Counts the places where a backslash is followed by a double quote in the compact text. Two
  // means that the description contains two quote marks and that the writer escaped both.
  size_t escaped = 0;
  for (size_t at = goal.find("\\\""); at != std::string::npos; at = goal.find("\\\"", at + 1)) ++escaped;
  EXPECT_EQ(escaped, 2u);
}

TEST(Schemas, FormatTextsDifferByTool) {
  const json::Array tools = list_tools();
  // The wording is not shared between tools, so merging these texts into one constant would change
  // the output. Tools with a `format` property that are not listed here are covered by the golden
  // file.
  const std::pair<std::string_view, std::string_view> formats[] = {
      {"vellix_context", "Output format: text or json."},
      {"vellix_impact", "text or json"},
      {"vellix_feature", "Output format: text or json (read actions)."},
      {"vellix_validate", "Output format: text or json."},
      {"vellix_manage", "text or json"},
      {"vellix_adr", "Read actions only: text or json."},
      {"vellix_doc_symbols", "Read actions only: text or json."},
  };
  for (const auto& [tool, text] : formats) {
    EXPECT_EQ(properties_of(tool_named(tools, tool)).find("format")->find("description")->as_string(), text) << tool;
  }
}

TEST(Schemas, SessionAndManage) {
  const json::Array tools = list_tools();
  // Positions 4 and 5 are vellix_session and vellix_manage in the fixed order. The session tool
  // takes nothing but `action`, and its description lists the verbs on one line instead of one
  // line per verb.
  EXPECT_EQ(
      json::to_compact(properties_of(tools[4])),
      R"({"action":{"type":"string","enum":["current","repin","release"],"description":"current | repin | release"}})");
  const json::Value& manage = properties_of(tools[5]);
  EXPECT_EQ(keys_of(manage), (std::vector<std::string>{"action", "format"}));
  EXPECT_EQ(strings_of(*manage.find("action")->find("enum")), (std::vector<std::string>{"status", "list"}));
}

// ---------------------------------------------------------------------------------------------
// The surface tools

TEST(SurfaceTools, PropertiesVerbsAndVerbTexts) {
  // What one surface tool must show: its properties and verbs in order, and the byte length of the
  // description of `action`.
  struct Expect {
    std::string_view tool;
    std::vector<std::string> properties;
    std::vector<std::string> verbs;
    size_t text_bytes;
  };
  const Expect expect[] = {
      {"vellix_adr",
       {"action", "title", "id", "old", "by", "dry_run", "format"},
       {"list", "check", "init", "add", "accept", "reject", "deprecate", "supersede"},
       636},
      {"vellix_layers",
       {"action", "name", "level", "crates", "crate_name", "to", "layer", "depends_on", "fallback", "single_layer",
        "from_crate_prefixes", "from_current_graph", "force", "graph", "dry_run", "format"},
       {"list", "check", "init", "add", "move", "allow", "disallow", "unassign", "remove", "sync"},
       922},
      {"vellix_quality_baseline",
       {"action", "reason", "accepted_by", "from_current", "file", "graph", "dry_run", "format"},
       {"status", "diff", "accept", "reset", "import"},
       449},
      {"vellix_landmines",
       {"action", "id", "title", "severity", "status", "summary", "owner", "paths", "symbols", "related_adrs",
        "related_features", "related_invariants", "path", "file", "graph", "dry_run", "format"},
       {"list", "check", "add", "link", "unlink", "update", "remove", "import"},
       773},
      {"vellix_invariants",
       {"action", "id", "statement", "module", "owner", "status", "sites", "tests", "symbols", "related_adrs",
        "from_call_sites", "file", "graph", "dry_run", "format"},
       {"list", "check", "add", "link", "unlink", "update", "deprecate", "reactivate", "remove", "import"},
       826},
      {"vellix_doc_symbols",
       {"action", "symbol", "reason", "paths", "owner", "expires_at", "file", "graph", "dry_run", "format"},
       {"list", "check", "allow", "update", "remove", "import"},
       484},
  };
  const json::Array tools = list_tools();
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.tool);
    const json::Value& props = properties_of(tool_named(tools, e.tool));
    EXPECT_EQ(keys_of(props), e.properties);
    const json::Value& action = *props.find("action");
    EXPECT_EQ(strings_of(*action.find("enum")), e.verbs);
    const std::string& text = action.find("description")->as_string();
    EXPECT_EQ(text.size(), e.text_bytes);
    const auto lines = split_lines(text);
    // A heading and one line per verb, asserted so that the lines[k + 1] below stay in range.
    ASSERT_EQ(lines.size(), e.verbs.size() + 1);
    EXPECT_TRUE(lines[0].starts_with("Pick exactly one verb.")) << lines[0];
    for (size_t k = 0; k < e.verbs.size(); ++k) {
      // Line k + 1 belongs to verb k, so the text and the enum must agree in order. For vellix_adr
      // the first verb gives a line starting with "- list — ".
      EXPECT_TRUE(lines[k + 1].starts_with("- " + e.verbs[k] + " — ")) << lines[k + 1];
    }
    // vellix_adr has no `graph` property, so looking it up there would give a null pointer.
    if (e.tool != "vellix_adr") {
      EXPECT_EQ(props.find("graph")->find("description")->as_string(), "Optional graph path override.");
    }
    EXPECT_EQ(props.find("dry_run")->find("description")->as_string(),
              "Preview the planned write without changing files.");
  }
  // A layer's level is an integer without a minimum, unlike `limit`, so the schema does not rule
  // out zero or a negative level.
  const json::Value& level = *properties_of(tool_named(tools, "vellix_layers")).find("level");
  EXPECT_EQ(json::to_compact(level), R"({"type":"integer","description":"add: layer level (ordering)."})");
}

TEST(SurfaceTools, SurfaceKeysMatchExactly) {
  // The key is the tool's name without `vellix_`, but only for these six. Other case, a trailing
  // space, the bare key, a verb, or another tool's name gives no key, and neither does a longer
  // name that merely contains `adr`.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"vellix_adr", "adr"},
      {"vellix_layers", "layers"},
      {"vellix_quality_baseline", "quality_baseline"},
      {"vellix_landmines", "landmines"},
      {"vellix_invariants", "invariants"},
      {"vellix_doc_symbols", "doc_symbols"},
      {"VELLIX_ADR", ""},
      {"vellix_adr ", ""},
      {"", ""},
      {"vellix_manage", ""},
      {"vellix_session", ""},
      {"vellix_context", ""},
      {"vellix_check_adr_links", ""},
      {"adr", ""},
      {"list", ""},
  };
  for (const auto& [tool, key] : cases) {
    const auto got = surface_key_for_tool(tool);
    // An empty key in the table stands for "no value". It is not an expected empty string.
    if (key.empty()) {
      EXPECT_FALSE(got.has_value()) << tool;
    } else {
      ASSERT_TRUE(got.has_value()) << tool;
      EXPECT_EQ(*got, key);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The whole list

TEST(ListTools, NamesInOrderWithoutLegacyTools) {
  const json::Array tools = list_tools();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.find("name")->as_string());
  // The order is part of the contract, because other tests address tools by position and the whole
  // list is compared as text.
  EXPECT_EQ(names, (std::vector<std::string>{"vellix_context", "vellix_impact", "vellix_feature", "vellix_validate",
                                             "vellix_session", "vellix_manage", "vellix_adr", "vellix_layers",
                                             "vellix_quality_baseline", "vellix_landmines", "vellix_invariants",
                                             "vellix_doc_symbols"}));
  const std::set<std::string> listed(names.begin(), names.end());
  for (const ActionTool& tool : ACTION_TOOLS) {
    // A row's legacy tool name must not be offered as a tool of its own; clients reach it through
    // the `action` of one of the four tools.
    for (const ActionSpec& spec : tool.actions) EXPECT_FALSE(listed.contains(std::string(spec.legacy_tool)));
  }
}

TEST(ListTools, TwoCallsSerializeIdentically) {
  // Each call builds the list anew, so state kept between calls or an unstable key order would
  // show up as a difference.
  EXPECT_EQ(json::to_compact(json::Value(list_tools())), json::to_compact(json::Value(list_tools())));
}

// A copy gone stale (a catalog edited without the program's text written again) would answer
// tools/list with yesterday's tools.
TEST(ListTools, TheProgramsBuiltInTextIsTheCatalogWrittenNow) {
  // Compares the compact form byte for byte, so a changed description matters as much as a changed
  // tool.
  EXPECT_EQ(prebuilt::kToolsListCompact, json::to_compact(json::Value(list_tools())));
}

TEST(ListTools, MatchesTheGoldenFile) {
  // The fixture holds the indented form, and its white space and final newline count too. A
  // deliberate change to the catalog has to be made in this file as well.
  EXPECT_EQ(json::to_pretty(json::Value(list_tools())), vellix::testing::read_fixture("mcp/tools_list.json"));
}

TEST(ToolDescriptor, KeysInOrder) {
  // Pins the order name, description, inputSchema for a descriptor built from plain arguments, and
  // shows that an empty schema is kept as {} and not dropped.
  const json::Value d = tool_descriptor("n", "d", json::Value::object());
  EXPECT_EQ(json::to_compact(d), R"({"name":"n","description":"d","inputSchema":{}})");
}

}  // namespace
}  // namespace vellix::mcp::tools::catalog
