// platform::contract_graph: the promises a workspace makes to the outside world, as contracts.
//
// HTTP routes, CLI commands whose JSON output is consumed, configuration keys, environment
// variables, schema fields, design documents and declared features each become one contract that
// lists who tests, implements and documents it; the five MCP tools of `vellix-mcp` are added as
// fixed contracts. The builder reads a loaded graph and nothing else: it prints nothing, changes
// nothing and cannot fail. The JSON writers give value trees; the caller prints them pretty or
// compact.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::platform::contract_graph {

// In this order. `DatabaseField` is never produced; it exists only in the enumeration.
enum class ContractKind : uint8_t {
  ApiRoute,
  CliJsonOutput,
  McpToolSchema,
  ConfigKey,
  EnvVar,
  DatabaseField,
  SchemaField,
  DocPromise,
  FeaturePromise,
};
inline constexpr std::size_t kContractKindCount = 9;

const std::array<ContractKind, kContractKindCount>& all_contract_kinds();
// "api_route", "cli_json_output", ...: the kind as the JSON document writes it.
std::string_view contract_kind_json_name(ContractKind kind);
// "ApiRoute", "CliJsonOutput", ...: the kind as text reports print it.
std::string_view contract_kind_label(ContractKind kind);
// The contract kind an entity of this kind becomes, or nullopt for entities that are no contract.
std::optional<ContractKind> contract_kind_of(graph::EntityKind kind);

struct Contract {
  std::string id;  // the entity id, or "mcp_tool::{tool}"
  ContractKind kind = ContractKind::ApiRoute;
  std::string version = "1";
  std::vector<std::string> owners;  // never filled
  // Entity ids, ascending byte order, no repeats.
  std::vector<std::string> documented_by;
  std::vector<std::string> tested_by;
  std::vector<std::string> implemented_by;
  // "description" and "file_path" when not empty, "signature" whenever the entity has one; only
  // "description" for MCP tool contracts.
  std::map<std::string, std::string> fields;

  friend bool operator==(const Contract&, const Contract&) = default;
};

struct ContractGraphDocument {
  uint32_t schema_version = 1;
  std::vector<Contract> nodes;  // by id, ascending byte order (stable; equal ids are kept)
};

ContractGraphDocument build_contract_graph(const graph::EntityGraph& graph);

// Appends the five MCP tool contracts, in their fixed order, to `contracts`.
void mcp_tool_contracts(std::vector<Contract>& contracts);

// {schema_version, nodes}.
json::Value write_contract_graph_json(const ContractGraphDocument& document);
// {id, kind, version, then owners, documented_by, tested_by, implemented_by and fields, each
// only when not empty}.
json::Value write_contract_json(const Contract& contract);
json::Value write_contract_kind_json(ContractKind kind);

}  // namespace vellix::platform::contract_graph
