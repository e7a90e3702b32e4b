/*
 * Turns the nodes of an entity graph whose kinds count as public promises into contracts, and
 * hangs on each the ids of the nodes that test, implement or document it. build_contract_graph
 * makes one pass over the nodes, which fixes each contract's slot, and then one over the edges,
 * which finds those slots by node index, so the node pass must be finished first. The id lists are
 * then sorted, the fixed tool contracts appended and the whole list put in id order. The JSON
 * writers work on the finished document and do not look at the graph.
 */
#include "vellix_core/graph/contract_graph.hpp"

#include <algorithm>
#include <unordered_map>

namespace vellix::platform::contract_graph {

namespace {

using graph::EntityKind;
using graph::NodeIndex;
using graph::RelationKind;

// Marks a node in `slot_of` that became no contract; the edge pass tests for it before it indexes
// `contracts`.
constexpr uint32_t kNoContract = 0xFFFFFFFFu;

struct McpTool {
  std::string_view name;
  std::string_view description;
};

constexpr McpTool kMcpTools[] = {
    {"vellix_context", "search/context/doc_tree_search/doc_tree_outline/doc_tree_node"},
    {"vellix_impact", "blast_radius/deps/rdeps/preflight/affected_tests/diff/explain_relation"},
    {"vellix_feature", "feature dashboard/catalog/check_tags/tagging_guide"},
    {"vellix_validate",
     "missing_links/layers/quality/quality_trends/index_health/chunk_health/index_check/relevance_bench/"
     "artifact_repair/quality_dashboard/feature_truth/incremental_manifest/contract_check/adapters_*/invariants/"
     "adr_links/doc_symbols/ast_field_usage/no_internal_json/coverage"},
    {"vellix_session", "Session-snapshot pin tool: current/repin/release"},
};

// Leaves the relation lists and `owners` empty; the edge pass fills the relation lists later. A
// signature that is present but empty is still kept, while an empty description or path is left
// out.
Contract entity_contract(const graph::Entity& e, ContractKind kind) {
  Contract c;
  c.id = e.id;
  c.kind = kind;
  if (!e.description.empty()) c.fields.emplace("description", e.description);
  if (!e.file_path.empty()) c.fields.emplace("file_path", e.file_path);
  if (e.signature) c.fields.emplace("signature", *e.signature);
  return c;
}

// Sorting must come first, because std::unique drops only neighbours that are equal: b, a, b
// becomes a, b, b and then a, b.
void sort_unique(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

json::Value string_list(const std::vector<std::string>& items) { return json::string_array(items); }

}  // namespace

const std::array<ContractKind, kContractKindCount>& all_contract_kinds() {
  static constexpr std::array<ContractKind, kContractKindCount> kinds = {
      ContractKind::ApiRoute,    ContractKind::CliJsonOutput, ContractKind::McpToolSchema,
      ContractKind::ConfigKey,   ContractKind::EnvVar,        ContractKind::DatabaseField,
      ContractKind::SchemaField, ContractKind::DocPromise,    ContractKind::FeaturePromise,
  };
  return kinds;
}

std::string_view contract_kind_json_name(ContractKind kind) {
  switch (kind) {
    case ContractKind::ApiRoute: return "api_route";
    case ContractKind::CliJsonOutput: return "cli_json_output";
    case ContractKind::McpToolSchema: return "mcp_tool_schema";
    case ContractKind::ConfigKey: return "config_key";
    case ContractKind::EnvVar: return "env_var";
    case ContractKind::DatabaseField: return "database_field";
    case ContractKind::SchemaField: return "schema_field";
    case ContractKind::DocPromise: return "doc_promise";
    case ContractKind::FeaturePromise: return "feature_promise";
  }
  return "api_route";
}

std::string_view contract_kind_label(ContractKind kind) {
  switch (kind) {
    case ContractKind::ApiRoute: return "ApiRoute";
    case ContractKind::CliJsonOutput: return "CliJsonOutput";
    case ContractKind::McpToolSchema: return "McpToolSchema";
    case ContractKind::ConfigKey: return "ConfigKey";
    case ContractKind::EnvVar: return "EnvVar";
    case ContractKind::DatabaseField: return "DatabaseField";
    case ContractKind::SchemaField: return "SchemaField";
    case ContractKind::DocPromise: return "DocPromise";
    case ContractKind::FeaturePromise: return "FeaturePromise";
  }
  return "ApiRoute";
}

// McpToolSchema and DatabaseField are not returned from here; contracts of the former come from
// mcp_tool_contracts. Because of the default case, an entity kind added later silently yields no
// contract until it gets a case of its own.
std::optional<ContractKind> contract_kind_of(EntityKind kind) {
  switch (kind) {
    case EntityKind::ApiEndpoint: return ContractKind::ApiRoute;
    case EntityKind::CliCommand: return ContractKind::CliJsonOutput;
    case EntityKind::ConfigKey: return ContractKind::ConfigKey;
    case EntityKind::EnvVar: return ContractKind::EnvVar;
    case EntityKind::SchemaField: return ContractKind::SchemaField;
    case EntityKind::DesignDoc: return ContractKind::DocPromise;
    case EntityKind::Feature: return ContractKind::FeaturePromise;
    default: return std::nullopt;
  }
}

ContractGraphDocument build_contract_graph(const graph::EntityGraph& graph) {
  // Contracts keyed by id, a later entity with the same id replacing the earlier one. A graph
  // holds each id once, so the node a relation names is the id lookup itself: `slot_of` maps a
  // node to its contract.
  std::vector<Contract> contracts;
  // The keys are views of ids held by the graph's entities, not by `contracts`, whose strings may
  // move when that vector grows.
  std::unordered_map<std::string_view, uint32_t> slot_by_id;
  std::vector<uint32_t> slot_of(graph.node_count(), kNoContract);
  for (NodeIndex n = 0; n < graph.node_count(); ++n) {
    const graph::Entity& e = graph.entity(n);
    const std::optional<ContractKind> kind = contract_kind_of(e.kind);
    if (!kind) continue;
    // The size before the push is the index the new contract will take: the first gets 0, the
    // second 1. For an id already present emplace changes nothing and `it` leads to the older
    // slot.
    auto [it, inserted] = slot_by_id.emplace(e.id, static_cast<uint32_t>(contracts.size()));
    if (inserted)
      contracts.push_back(entity_contract(e, *kind));
    else
      contracts[it->second] = entity_contract(e, *kind);
    slot_of[n] = it->second;
  }

  if (!contracts.empty()) {
    for (graph::EdgeIndex i = 0; i < graph.edge_count(); ++i) {
      const graph::EntityGraph::EdgeView edge = graph.edge(i);
      const uint32_t at_source = slot_of[edge.source];
      const uint32_t at_target = slot_of[edge.target];
      switch (edge.kind) {
        // These edges run from the test to the thing tested, so the contract is looked up at the
        // target and the source's id is recorded. If test T covers endpoint E, E's contract lists
        // T.
        case RelationKind::Tests:
          if (at_target != kNoContract) contracts[at_target].tested_by.push_back(graph.entity(edge.source).id);
          break;
        case RelationKind::EndpointHandler:
          if (at_target != kNoContract) contracts[at_target].implemented_by.push_back(graph.entity(edge.source).id);
          break;
        // Here the direction is turned round: the feature is the source and its code the target.
        // An entity joined to a feature by both kinds is pushed twice, and sort_unique later
        // leaves it once.
        case RelationKind::FeatureImplementedBy:
        case RelationKind::FeatureTaggedBy:
          if (at_source != kNoContract) contracts[at_source].implemented_by.push_back(graph.entity(edge.target).id);
          break;
        case RelationKind::DocumentDescribesCode:
        case RelationKind::DocumentDescribesFeature:
        case RelationKind::DocumentCitesContract:
          if (at_target != kNoContract) contracts[at_target].documented_by.push_back(graph.entity(edge.source).id);
          break;
        default: break;
      }
    }
  }
  for (Contract& c : contracts) {
    sort_unique(c.documented_by);
    sort_unique(c.tested_by);
    sort_unique(c.implemented_by);
  }

  ContractGraphDocument doc;
  doc.nodes = std::move(contracts);
  // Appended only after the edge pass, as the tools take no part in relations, but before the
  // sort, so that they land in id order.
  mcp_tool_contracts(doc.nodes);
  // Should an entity's id equal a tool's id, the stable sort keeps the entity's contract in front,
  // as it was added earlier.
  std::stable_sort(doc.nodes.begin(), doc.nodes.end(),
                   [](const Contract& a, const Contract& b) { return a.id < b.id; });
  return doc;
}

void mcp_tool_contracts(std::vector<Contract>& contracts) {
  for (const McpTool& tool : kMcpTools) {
    Contract c;
    c.id = "mcp_tool::" + std::string(tool.name);
    c.kind = ContractKind::McpToolSchema;
    c.fields.emplace("description", std::string(tool.description));
    contracts.push_back(std::move(c));
  }
}

json::Value write_contract_kind_json(ContractKind kind) { return json::Value(contract_kind_json_name(kind)); }

json::Value write_contract_json(const Contract& c) {
  json::Object o;
  o.set("id", c.id);
  o.set("kind", write_contract_kind_json(c.kind));
  o.set("version", c.version);
  if (!c.owners.empty()) o.set("owners", string_list(c.owners));
  if (!c.documented_by.empty()) o.set("documented_by", string_list(c.documented_by));
  if (!c.tested_by.empty()) o.set("tested_by", string_list(c.tested_by));
  if (!c.implemented_by.empty()) o.set("implemented_by", string_list(c.implemented_by));
  if (!c.fields.empty()) {
    json::Object fields;
    // The map hands out its keys in ascending order, so description comes before file_path and
    // file_path before signature.
    for (const auto& [key, value] : c.fields) fields.set(key, value);
    o.set("fields", json::Value(std::move(fields)));
  }
  return json::Value(std::move(o));
}

json::Value write_contract_graph_json(const ContractGraphDocument& document) {
  json::Object o;
  o.set("schema_version", static_cast<uint64_t>(document.schema_version));
  json::Array nodes;
  nodes.reserve(document.nodes.size());
  for (const Contract& c : document.nodes) nodes.push_back(write_contract_json(c));
  o.set("nodes", json::Value(std::move(nodes)));
  return json::Value(std::move(o));
}

}  // namespace vellix::platform::contract_graph
