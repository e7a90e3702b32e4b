// llm: the context pack, bounded context about an entity, a file or a query, as
// `context-pack --format json` prints it.
// Only the report shape and its writer live here so far; the builder comes with the context
// subsystem. Items of other subsystems (search hits, DocTree hits, impact paths, staleness) are
// carried in their written form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vellix_core/reports.hpp"

namespace vellix::llm {

using reports::EntitySummary;
using reports::LimitedList;

struct ContextSubject {
  std::string kind;  // "entity", "file" or "query"
  std::string value;
  friend bool operator==(const ContextSubject&, const ContextSubject&) = default;
};

struct SelectionExplanation {
  std::string budget_bucket;  // "direct_dependencies" or "direct_reverse_dependencies"
  std::string selection_reason;
  std::optional<graph::model::RelationProvenance> evidence_edge;
  friend bool operator==(const SelectionExplanation&, const SelectionExplanation&) = default;
};

// "{kind} edge from selected entity (provenance available)" and its variants.
std::string selection_reason(graph::model::RelationKind kind, bool dependency, bool provenance_available);

struct RelatedEntity {
  graph::model::RelationKind relation = graph::model::RelationKind::CrateDependsOn;
  std::optional<graph::model::RelationProvenance> provenance;
  EntitySummary entity;
  std::optional<SelectionExplanation> explanation;
  friend bool operator==(const RelatedEntity&, const RelatedEntity&) = default;
};

struct ContextSnippet {
  std::string entity_id;
  graph::model::EntityKind kind = graph::model::EntityKind::Crate;
  std::string file_path;
  uint64_t line = 0;
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  std::string text;
  friend bool operator==(const ContextSnippet&, const ContextSnippet&) = default;
};

struct ContextPack {
  ContextSubject subject;
  LimitedList<EntitySummary> entry_entities;
  LimitedList<json::Value> search_hits;
  LimitedList<json::Value> doc_tree_hits;
  LimitedList<RelatedEntity> direct_dependencies;
  LimitedList<RelatedEntity> direct_reverse_dependencies;
  LimitedList<std::string> affected_crates;
  LimitedList<std::string> affected_tests;
  LimitedList<std::string> affected_endpoints;
  LimitedList<std::string> affected_features;
  LimitedList<std::string> affected_docs;
  LimitedList<std::string> affected_interfaces;
  LimitedList<json::Value> impact_paths;
  LimitedList<ContextSnippet> snippets;
  uint64_t total_affected = 0;
  LimitedList<std::string> linked_invariants;  // the four linked lists: left out when total is 0
  LimitedList<std::string> linked_adrs;
  LimitedList<std::string> linked_landmines;
  LimitedList<std::string> public_contracts;
  std::optional<json::Value> staleness;
  friend bool operator==(const ContextPack&, const ContextPack&) = default;
};

const records::read::Table& record_table(const ContextSubject*);
const records::read::Table& record_table(const SelectionExplanation*);
const records::read::Table& record_table(const RelatedEntity*);
const records::read::Table& record_table(const ContextSnippet*);
const records::read::Table& record_table(const ContextPack*);

VELLIX_RECORD_READERS(ContextPack, context_pack)

std::string write_context_pack_json(const ContextPack& pack);

}  // namespace vellix::llm
