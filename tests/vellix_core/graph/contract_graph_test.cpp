// The contract graph: which entities become contracts, who tests, implements and documents them,
// the five MCP tool contracts, the order of everything, and the JSON omission rules.
#include "vellix_core/graph/contract_graph.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "vellix_core/graph/graph_fixture.hpp"

namespace {

namespace cg = vellix::platform::contract_graph;
using vellix::graph::EntityKind;
using vellix::graph::RelationKind;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;
using Ids = std::vector<std::string>;

// Kept in ascending id order, because tests compare it element by element with the ids in document
// order; a new tool must go in at its sorted place.
const Ids kMcpIds = {"mcp_tool::vellix_context", "mcp_tool::vellix_feature", "mcp_tool::vellix_impact",
                     "mcp_tool::vellix_session", "mcp_tool::vellix_validate"};

// Keeps the order of the nodes, so comparing the result with a list checks order and repeats as
// well as membership.
Ids ids_of(const cg::ContractGraphDocument& doc) {
  Ids out;
  for (const cg::Contract& c : doc.nodes) out.push_back(c.id);
  return out;
}

// Returns the first node with this id, or null when there is none. The pointer leads into
// doc.nodes, so the document must outlive it and stay unchanged.
const cg::Contract* find(const cg::ContractGraphDocument& doc, const std::string& id) {
  for (const cg::Contract& c : doc.nodes)
    if (c.id == id) return &c;
  return nullptr;
}

TEST(ContractGraph, WithoutContractEntitiesOnlyTheMcpToolsInIdOrder) {
  // None of these four kinds yields a contract, and the Tests relation joins two entities that are
  // not contracts, so the graph must add nothing to the five tool contracts.
  auto g =
      make_graph({graph_entity("crate::f", EntityKind::Function), graph_entity("ui::page", EntityKind::FrontendSurface),
                  graph_entity("doc::s", EntityKind::DocSection), graph_entity("q::c", EntityKind::PellanQLClause)},
                 {{"crate::f", "ui::page", RelationKind::Tests}});
  const cg::ContractGraphDocument doc = cg::build_contract_graph(g);
  EXPECT_EQ(doc.schema_version, 1u);
  EXPECT_EQ(ids_of(doc), kMcpIds);
  for (const cg::Contract& c : doc.nodes) {
    EXPECT_EQ(c.kind, cg::ContractKind::McpToolSchema);
    EXPECT_EQ(c.version, "1");
    // Exactly one field means that a tool contract has neither file_path nor signature, unlike one
    // built from an entity that carries them.
    ASSERT_EQ(c.fields.size(), 1u);
    EXPECT_TRUE(c.fields.contains("description"));
  }
  // Descriptions are compared as exact text, so rewording either of these two in the tool list
  // means changing it here too.
  EXPECT_EQ(find(doc, "mcp_tool::vellix_session")->fields.at("description"),
            "Session-snapshot pin tool: current/repin/release");
  EXPECT_EQ(find(doc, "mcp_tool::vellix_impact")->fields.at("description"),
            "blast_radius/deps/rdeps/preflight/affected_tests/diff/explain_relation");
}

TEST(ContractGraph, EntityKindsMapToTheirContractKinds) {
  struct Case {
    EntityKind entity;
    std::string json_name;
  };
  // Each row pairs an entity kind with the JSON name of its contract kind. The names often differ
  // from the kind, for example CliCommand gives cli_json_output and DesignDoc gives doc_promise.
  const std::vector<Case> cases = {
      {EntityKind::ApiEndpoint, "api_route"},    {EntityKind::CliCommand, "cli_json_output"},
      {EntityKind::ConfigKey, "config_key"},     {EntityKind::EnvVar, "env_var"},
      {EntityKind::SchemaField, "schema_field"}, {EntityKind::DesignDoc, "doc_promise"},
      {EntityKind::Feature, "feature_promise"},
  };
  for (const Case& c : cases) {
    // A new graph for each row lets the same id be used again, and leaves one entity contract
    // beside the tool contracts.
    auto g = make_graph({graph_entity("x::e", c.entity)});
    const cg::ContractGraphDocument doc = cg::build_contract_graph(g);
    const cg::Contract* contract = find(doc, "x::e");
    // Must be fatal, since the next check dereferences the pointer; the message names the failing
    // row.
    ASSERT_NE(contract, nullptr) << c.json_name;
    EXPECT_EQ(cg::contract_kind_json_name(contract->kind), c.json_name);
  }
  // No entity kind ever becomes a database field.
  for (EntityKind k : vellix::graph::model::all_entity_kinds())
    EXPECT_NE(cg::contract_kind_of(k), std::optional<cg::ContractKind>(cg::ContractKind::DatabaseField));
}

TEST(ContractGraph, RelationsFillTheThreeListsSortedAndWithoutRepeats) {
  // The contract is not at the same end of each relation: FeatureImplementedBy and FeatureTaggedBy
  // start at the feature, while EndpointHandler, Tests and the document relations point at the
  // contract. The implementers are listed with z before a, so insertion order cannot pass for
  // sorted order.
  auto g = make_graph(
      {graph_entity("feature::search", EntityKind::Feature), graph_entity("crate::z_impl", EntityKind::Function),
       graph_entity("crate::a_impl", EntityKind::Function), graph_entity("api::get", EntityKind::ApiEndpoint),
       graph_entity("crate::handler", EntityKind::Function), graph_entity("tests::t_api", EntityKind::TestFunction),
       graph_entity("tests::t_fn", EntityKind::TestFunction), graph_entity("docs/design.md", EntityKind::DesignDoc)},
      {
          {"feature::search", "crate::z_impl", RelationKind::FeatureImplementedBy},
          {"feature::search", "crate::a_impl", RelationKind::FeatureImplementedBy},
          {"feature::search", "crate::a_impl", RelationKind::FeatureTaggedBy},
          {"crate::handler", "api::get", RelationKind::EndpointHandler},
          {"tests::t_api", "api::get", RelationKind::Tests},
          {"tests::t_fn", "crate::a_impl", RelationKind::Tests},  // target is no contract
          {"docs/design.md", "feature::search", RelationKind::DocumentDescribesFeature},
          {"docs/design.md", "api::get", RelationKind::DocumentCitesContract},
          {"docs/design.md", "api::get", RelationKind::DocumentDescribesCode},
          {"crate::handler", "api::get", RelationKind::Calls},  // ignored kind
      });
  const cg::ContractGraphDocument doc = cg::build_contract_graph(g);
  // The functions and test functions get no node of their own, but the design document does, since
  // DesignDoc is itself a contract kind. Tool contracts are sorted in among the rest by id.
  EXPECT_EQ(ids_of(doc), (Ids{"api::get", "docs/design.md", "feature::search", "mcp_tool::vellix_context",
                              "mcp_tool::vellix_feature", "mcp_tool::vellix_impact", "mcp_tool::vellix_session",
                              "mcp_tool::vellix_validate"}));
  const cg::Contract& feature = *find(doc, "feature::search");
  // Three relations give two entries: crate::a_impl arrives through both FeatureImplementedBy and
  // FeatureTaggedBy and is listed once.
  EXPECT_EQ(feature.implemented_by, (Ids{"crate::a_impl", "crate::z_impl"}));
  EXPECT_EQ(feature.documented_by, (Ids{"docs/design.md"}));
  const cg::Contract& api = *find(doc, "api::get");
  // tests::t_fn is missing here because its target, crate::a_impl, is a different entity and no
  // contract.
  EXPECT_EQ(api.tested_by, (Ids{"tests::t_api"}));
  EXPECT_EQ(api.implemented_by, (Ids{"crate::handler"}));
  // The same document reaches the endpoint by two relation kinds, DocumentCitesContract and
  // DocumentDescribesCode, which collapse to one entry.
  EXPECT_EQ(api.documented_by, (Ids{"docs/design.md"}));
  EXPECT_TRUE(find(doc, "docs/design.md")->tested_by.empty());
}

// An empty description or file path is left out, whereas a signature counts as present as soon as
// it is set, even to empty text. The three entities cover set to empty, set to text and never set.
TEST(ContractGraph, FieldsHoldDescriptionFilePathAndAnyPresentSignature) {
  auto bare = graph_entity("env::HOME", EntityKind::EnvVar);
  bare.file_path = "";
  bare.signature = "";
  auto full = graph_entity("cfg::port", EntityKind::ConfigKey, "The listening port", "vellix.toml");
  full.signature = "port = 8080";
  auto none = graph_entity("cli::list", EntityKind::CliCommand);
  auto g = make_graph({bare, full, none});
  const cg::ContractGraphDocument doc = cg::build_contract_graph(g);
  using Fields = std::map<std::string, std::string>;
  // Only the signature was assigned on purpose as empty text, so it is the one key that remains.
  EXPECT_EQ(find(doc, "env::HOME")->fields, (Fields{{"signature", ""}}));
  EXPECT_EQ(
      find(doc, "cfg::port")->fields,
      (Fields{{"description", "The listening port"}, {"file_path", "vellix.toml"}, {"signature", "port = 8080"}}));
  // This entity differs from the one above in that its signature was never assigned, and so the
  // map has no keys at all.
  EXPECT_TRUE(find(doc, "cli::list")->fields.empty());
}

TEST(ContractGraph, JsonLeavesOutEmptyListsAndFields) {
  auto g =
      make_graph({graph_entity("cli::list", EntityKind::CliCommand), graph_entity("t::x", EntityKind::TestFunction)},
                 {{"t::x", "cli::list", RelationKind::Tests}});
  const cg::ContractGraphDocument doc = cg::build_contract_graph(g);
  // The pretty form is compared as text, which pins key order, indentation and the omission of
  // empty members together.
  const std::string json = vellix::json::to_pretty(cg::write_contract_graph_json(doc));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // first node shows tested_by without fields, the second shows fields without tested_by, and
  // neither shows implemented_by or documented_by.
  EXPECT_EQ(json.rfind("{\n  \"schema_version\": 1,\n  \"nodes\": [\n    {\n      \"id\": \"cli::list\",\n"
                       "      \"kind\": \"cli_json_output\",\n      \"version\": \"1\",\n      \"tested_by\": [\n"
                       "        \"t::x\"\n      ]\n    },\n    {\n      \"id\": \"mcp_tool::vellix_context\",\n"
                       "      \"kind\": \"mcp_tool_schema\",\n      \"version\": \"1\",\n      \"fields\": {\n"
                       "        \"description\": \"search/context/doc_tree_search/doc_tree_outline/doc_tree_node\"\n"
                       "      }\n    },\n",
                       0),
            0u)
      << json;
  EXPECT_EQ(json.find("\"owners\""), std::string::npos);
  EXPECT_EQ(json.find("database_field"), std::string::npos);
  // A kind on its own is written as a bare JSON string, not as an object.
  EXPECT_EQ(vellix::json::to_compact(cg::write_contract_kind_json(cg::ContractKind::DocPromise)), "\"doc_promise\"");
}

TEST(ContractGraph, EqualIdsFromTheMcpListAreNotMerged) {
  // An entity whose id happens to be an MCP tool contract's id stands beside it.
  auto g = make_graph({graph_entity("mcp_tool::vellix_context", EntityKind::CliCommand)});
  const cg::ContractGraphDocument doc = cg::build_contract_graph(g);
  // One contract from the entity plus the five tools makes six; the check is fatal because the
  // lines below index the first two nodes.
  ASSERT_EQ(doc.nodes.size(), 6u);
  EXPECT_EQ(doc.nodes[0].id, "mcp_tool::vellix_context");
  EXPECT_EQ(doc.nodes[0].kind, cg::ContractKind::CliJsonOutput);  // stable: the entity came first
  EXPECT_EQ(doc.nodes[1].id, "mcp_tool::vellix_context");
  // The tool contract follows the entity with the same id, so a lookup that stops at the first
  // match would return the entity's contract.
  EXPECT_EQ(doc.nodes[1].kind, cg::ContractKind::McpToolSchema);
}

}  // namespace
