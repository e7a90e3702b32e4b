// Fix advice and public surfaces: the constructor and JSON forms, the path and entity rules of
// the change-set classification, its de-duplication and sort, and the exact kind parser.
#include "vellix_core/graph/public_surface.hpp"

#include <gtest/gtest.h>

#include "base/json/write.hpp"
#include "vellix_core/graph/graph_fixture.hpp"

namespace vellix::platform::public_surface {
namespace {

// An empty list of likely files leaves out its key, and a filled one stands between rule and
// example_fix. The same record is used for both states.
TEST(Remediation, JsonLeavesOutEmptyLikelyFiles) {
  Remediation r =
      Remediation::make("layer_violation", "Move the call.", "vellix --workspace . check-layers", Confidence::Medium);
  EXPECT_TRUE(r.likely_files.empty());
  EXPECT_EQ(write_remediation_json(r),
            "{\n"
            "  \"rule\": \"layer_violation\",\n"
            "  \"example_fix\": \"Move the call.\",\n"
            "  \"rerun_command\": \"vellix --workspace . check-layers\",\n"
            "  \"confidence\": \"medium\"\n"
            "}");
  // Asks the JSON value as well as the text, since the two are made by separate functions.
  EXPECT_FALSE(remediation_to_json_value(r).as_object().contains("likely_files"));

  r.likely_files = {".vellix/registries/layers.vx"};
  r.confidence = Confidence::Low;
  const std::string expected =
      "{\n"
      "  \"rule\": \"layer_violation\",\n"
      "  \"likely_files\": [\n"
      "    \".vellix/registries/layers.vx\"\n"
      "  ],\n"
      "  \"example_fix\": \"Move the call.\",\n"
      "  \"rerun_command\": \"vellix --workspace . check-layers\",\n"
      "  \"confidence\": \"low\"\n"
      "}";
  EXPECT_EQ(write_remediation_json(r), expected);
  // The direct writer and the pretty-printed value must give the same text, so a change to one
  // form has to be made in the other.
  EXPECT_EQ(json::to_pretty(remediation_to_json_value(r)), expected);
  // The written form reads back to the same record.
  EXPECT_EQ(deserialize_remediation_from_json_value(remediation_to_json_value(r)).value(), r);
}

}  // namespace
}  // namespace vellix::platform::public_surface

namespace vellix::platform::public_surface {
namespace {

using git_changes::ChangedFile;
using graph::model::EntityKind;
using testing::graph_entity;
using testing::make_graph;

// Makes a changed file with the path exactly as given, backslashes included, so a test can see
// what the classification itself does to it.
ChangedFile changed(std::string path, bool included = true) {
  ChangedFile f;
  f.path = std::move(path);
  f.included_in_analysis = included;
  // A file left out of the analysis is also marked as deleted; an included one keeps the default
  // status of the record.
  if (!included) f.status = git_changes::ChangeStatus::Deleted;
  return f;
}

// "{id} {confidence}" per surface, in result order.
std::vector<std::string> summary(const std::vector<PublicSurface>& surfaces) {
  // Kind, path and evidence are not in these strings, so tests that care about them compare whole
  // records.
  std::vector<std::string> out;
  for (const PublicSurface& s : surfaces) out.push_back(s.id + " " + std::string(record_enums::to_text(s.confidence)));
  return out;
}

// The expected entries are in result order, so each row checks the sort as well as the rules.
struct PathCase {
  std::string name;
  std::vector<std::string> paths;
  std::vector<std::string> expected;
};

TEST(PublicSurfaces, PathRules) {
  // Directory rules end at a slash: "docs" alone and "crates/vellixx/a" match nothing. One file
  // can give two surfaces, as the lib.rs of vellix_core does for JSON output (high) and text
  // output (medium). Paths are not resolved, so the dot-dot row counts as documentation only and
  // gives no cli surfaces.
  const std::vector<PathCase> cases = {
      {"empty change set", {}, {}},
      {"unmatched file", {"src/main.rs", "README.md"}, {}},
      {"docs", {"docs/guide.md"}, {"doc_promise::docs/guide.md medium"}},
      {"backslashes become slashes", {"docs\\guide.md"}, {"doc_promise::docs/guide.md medium"}},
      {"the same path twice is one surface",
       {"docs/guide.md", "docs\\guide.md"},
       {"doc_promise::docs/guide.md medium"}},
      {"a file named docs", {"docs"}, {}},
      {"case matters", {"Docs/guide.md"}, {}},
      {"a trailing blank is part of the path", {"crates/vellix_core/src/lib.rs "}, {}},
      {"cli definitions",
       {"crates/vellix_core/src/lib.rs"},
       {"cli_json_output::crates/vellix_core/src/lib.rs high",
        "cli_text_output::crates/vellix_core/src/lib.rs medium"}},
      {"lib.rs with a suffix", {"crates/vellix_core/src/lib.rs.bak", "crates/vellix_core/src/lib.rsx"}, {}},
      {"mcp server is not packaging",
       {"crates/vellix_mcp_core/src/lib.rs"},
       {"mcp_tool_schema::crates/vellix_mcp_core/src/lib.rs high",
        "mcp_workflow_topic::crates/vellix_mcp_core/src/lib.rs medium"}},
      {"website assets are high",
       {"crates/vellix-website/src/page.html", "crates/vellix-website/assets/logo.svg"},
       {"website_copy::crates/vellix-website/assets/logo.svg high",
        "website_copy::crates/vellix-website/src/page.html medium"}},
      {"assets anywhere in the path",
       {"crates/vellix-website/a/assets/x.css"},
       {"website_copy::crates/vellix-website/a/assets/x.css high"}},
      {"packaging wrappers",
       {"packaging/install.sh", "crates/vellix-mcp/Cargo.toml", "crates/vellix/src/main.rs", "crates/vellixx/a"},
       {"package_contents::crates/vellix-mcp/Cargo.toml high", "package_contents::crates/vellix/src/main.rs high",
        "package_contents::packaging/install.sh high"}},
      {"dot-dot is compared as given",
       {"docs/../crates/vellix_core/src/lib.rs"},
       {"doc_promise::docs/../crates/vellix_core/src/lib.rs medium"}},
  };
  // With no entities in the graph, whatever comes out is due to the path rules.
  const graph::EntityGraph empty;
  for (const PathCase& c : cases) {
    std::vector<ChangedFile> files;
    // Every file here counts as included in the analysis, so an empty result means that no rule
    // matched.
    for (const std::string& p : c.paths) files.push_back(changed(p));
    EXPECT_EQ(summary(affected_public_surfaces(empty, files)), c.expected) << c.name;
  }
}

TEST(PublicSurfaces, PathRuleRecordsCarryTheTableTexts) {
  const graph::EntityGraph empty;
  // Two files give three surfaces, because a file of the MCP server is both a tool schema and a
  // workflow topic.
  const std::vector<ChangedFile> files = {changed("docs\\a.md"), changed("crates/vellix_mcp_core/x.rs")};
  const std::vector<PublicSurface> got = affected_public_surfaces(empty, files);
  // The indexing below needs three elements, so a wrong size must end the test here.
  ASSERT_EQ(got.size(), 3u);
  // The documentation file came first in the input, but its surface is only medium, so the high
  // one goes ahead of it.
  EXPECT_EQ(got[0], (PublicSurface{"mcp_tool_schema::crates/vellix_mcp_core/x.rs", PublicSurfaceKind::McpToolSchema,
                                   "crates/vellix_mcp_core/x.rs",
                                   "changed MCP server source (tools/list + input schemas)", Confidence::High}));
  // This surface and the next are both medium. The rank decides: 0 for the workflow topic comes
  // before 4 for the documentation.
  EXPECT_EQ(got[1].evidence, "workflow-guide recipes are defined in the MCP server");
  EXPECT_EQ(got[2], (PublicSurface{"doc_promise::docs/a.md", PublicSurfaceKind::DocPromise, "docs/a.md",
                                   "changed user-facing documentation", Confidence::Medium}));
}

// An entity becomes a surface when its kind is a public one and its file is among the changed
// files that are part of the analysis.
TEST(PublicSurfaces, EntityRules) {
  // api::helper is a Function and gives no surface, although its id begins like that of an
  // endpoint. docs::route lies in a documentation file, so that file gives one surface by the
  // entity rule and one by the path rule.
  const graph::EntityGraph g = make_graph({
      graph_entity("api::get_users", EntityKind::ApiEndpoint, "", "src/api.rs"),
      graph_entity("cfg::port", EntityKind::ConfigKey, "", "src/api.rs"),
      graph_entity("cli::serve", EntityKind::CliCommand, "", "src/api.rs"),
      graph_entity("env::HOME", EntityKind::EnvVar, "", "src/api.rs"),
      graph_entity("feature::login", EntityKind::Feature, "", "src/api.rs"),
      graph_entity("schema::name", EntityKind::SchemaField, "", "src/api.rs"),
      graph_entity("api::helper", EntityKind::Function, "", "src/api.rs"),
      graph_entity("api::other", EntityKind::ApiEndpoint, "", "src/other.rs"),
      graph_entity("gone::route", EntityKind::ApiEndpoint, "", "src/gone.rs"),
      graph_entity("docs::route", EntityKind::ApiEndpoint, "", "docs/guide.md"),
  });
  // Two of these files lead to no entity. src/gone.rs is not part of the analysis, and
  // src\other.rs is compared with the entity's file as given, so api::other is not found; only the
  // path rules turn backslashes into slashes.
  const std::vector<ChangedFile> files = {changed("src/api.rs"), changed("src/gone.rs", /*included=*/false),
                                          changed("src\\other.rs"), changed("docs/guide.md")};
  const std::vector<PublicSurface> got = affected_public_surfaces(g, files);
  // The first four are high with rank 1 and so ordered by id. cli_help is high too, but its rank
  // of 6 puts it after them. The two medium ones share rank 4 and are again ordered by id.
  EXPECT_EQ(summary(got), (std::vector<std::string>{
                              "api_route::api::get_users high",
                              "api_route::docs::route high",
                              "config_key::cfg::port high",
                              "env_var::env::HOME high",
                              "schema_field::schema::name high",
                              "cli_help::cli::serve high",
                              "doc_promise::docs/guide.md medium",
                              "feature_promise::feature::login medium",
                          }));
  EXPECT_EQ(got[0], (PublicSurface{"api_route::api::get_users", PublicSurfaceKind::ApiRoute, "src/api.rs",
                                   "public surface defined in a changed file", Confidence::High}));
}

TEST(PublicSurfaces, SortsByConfidenceThenRankThenId) {
  const graph::EntityGraph g = make_graph({graph_entity("r", EntityKind::ApiEndpoint, "", "src/r.rs")});
  // The input order is not the result order: the documentation comes first here and last in the
  // result.
  const std::vector<ChangedFile> files = {changed("docs/a.md"), changed("src/r.rs"),
                                          changed("crates/vellix_mcp_core/src/lib.rs")};
  std::vector<std::string> kinds;
  // The MCP file also gives a workflow topic with medium confidence and rank 0, which would stand
  // between api_route and doc_promise. It is skipped to keep the expected list to one surface for
  // each file.
  for (const PublicSurface& s : affected_public_surfaces(g, files))
    if (s.kind != PublicSurfaceKind::McpWorkflowTopic) kinds.emplace_back(surface_kind_name(s.kind));
  EXPECT_EQ(kinds, (std::vector<std::string>{"mcp_tool_schema", "api_route", "doc_promise"}));
}

TEST(PublicSurfaces, KindNamesRanksAndParsing) {
  // The position in this table is the value of the enum, so the rows must follow the declaration
  // order. The number is the rank; a lower one sorts first, and kinds may share it.
  const std::vector<std::pair<std::string, unsigned>> table = {
      {"api_route", 1},        {"cli_help", 6},           {"cli_text_output", 2}, {"cli_json_output", 2},
      {"mcp_tool_schema", 0},  {"mcp_workflow_topic", 0}, {"config_key", 1},      {"env_var", 1},
      {"schema_field", 1},     {"doc_promise", 4},        {"feature_promise", 4}, {"website_copy", 5},
      {"package_contents", 3},
  };
  for (size_t i = 0; i < table.size(); ++i) {
    // The index is cast straight to the enum, which works only while the enumerators run from 0
    // without gaps.
    const auto kind = static_cast<PublicSurfaceKind>(i);
    EXPECT_EQ(surface_kind_name(kind), table[i].first);
    EXPECT_EQ(surface_kind_rank(kind), table[i].second) << table[i].first;
    EXPECT_EQ(parse_surface_kind(table[i].first), kind);
  }
  // The parser takes the exact name only: no other case, no blanks around it, no hyphen for an
  // underscore and no shortened form.
  for (const std::string_view refused : {"package_content", "API_ROUTE", " api_route", "api_route ", "", "api-route"})
    EXPECT_EQ(parse_surface_kind(refused), std::nullopt) << refused;
}

// The path is optional: when absent its key is left out, not written as null or as an empty
// string.
TEST(PublicSurfaces, JsonLeavesOutAnAbsentPath) {
  PublicSurface s{"package_contents::packaging/x", PublicSurfaceKind::PackageContents, "packaging/x", "why",
                  Confidence::High};
  EXPECT_EQ(json::to_pretty(public_surface_to_json_value(s)),
            "{\n  \"id\": \"package_contents::packaging/x\",\n  \"kind\": \"package_contents\",\n"
            "  \"path\": \"packaging/x\",\n  \"evidence\": \"why\",\n  \"confidence\": \"high\"\n}");
  s.path.reset();
  EXPECT_FALSE(public_surface_to_json_value(s).as_object().contains("path"));
  // Reading back a value without the key must give an absent path again, or the two records would
  // differ.
  EXPECT_EQ(deserialize_public_surface_from_json_value(public_surface_to_json_value(s)).value(), s);
}

}  // namespace
}  // namespace vellix::platform::public_surface
