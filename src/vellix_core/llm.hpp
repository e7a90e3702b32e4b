// llm: the context pack, bounded context about an entity, a file or a query, as
// `context-pack` prints it: the pack's records and JSON writer, its builder and three entry
// points, and its text form; and the impact helpers that the change commands share with it: the
// accumulator of blast-radius reports, the test selection for changed files and the record of a
// file the user listed.
//
// Files: llm.cpp (records, JSON), llm_impact.cpp (impact helpers), llm_context_pack.cpp (the
// builder: dependency lists, source excerpts and decision-record citations read confined to the
// workspace, linked registries), llm_context_entry.cpp (entry points) and llm_context_text.cpp
// (text form). Search hits, impact paths and staleness are carried in their
// owners' written form. Nothing here prints or fails: missing pieces only make sections smaller.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/doc_tree/search_hit.hpp"
#include "vellix_core/git_changes.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/query.hpp"
#include "vellix_core/reports.hpp"
#include "vellix_core/search/results.hpp"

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
  LimitedList<doc_tree::DocTreeSearchHit> doc_tree_hits;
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
  std::optional<json::Value> staleness;  // filled by the command, never by the builder
  friend bool operator==(const ContextPack&, const ContextPack&) = default;
};

const records::read::Table& record_table(const ContextSubject*);
const records::read::Table& record_table(const SelectionExplanation*);
const records::read::Table& record_table(const RelatedEntity*);
const records::read::Table& record_table(const ContextSnippet*);
const records::read::Table& record_table(const ContextPack*);

VELLIX_RECORD_READERS(ContextPack, context_pack)

std::string write_context_pack_json(const ContextPack& pack);

// ---- Impact helpers ---------------------------------------------------------------------------

// The summary of one entity: id, kind, file path, line and description, copied out.
EntitySummary context_entity_from_entity(const graph::model::Entity& entity);
// The same function under the name the change-impact analysis uses.
inline constexpr auto& entity_summary = context_entity_from_entity;

// What one or more blast-radius reports reach together. The paths are ordered by (category,
// distance, entity id), with no two neighbours equal in all three; the six sets are byte-ordered.
struct ImpactAccumulator {
  std::vector<graph::query::ImpactPath> impact_paths;
  std::set<std::string> affected_crates;
  std::set<std::string> affected_tests;
  std::set<std::string> affected_endpoints;
  std::set<std::string> affected_features;
  std::set<std::string> affected_docs;        // DesignDoc and DocSection
  std::set<std::string> affected_interfaces;  // FrontendSurface, ConfigKey, CliCommand and EnvVar
};

// Adds the report's crates, tests and endpoints, its features, documents and interfaces (from
// `affected_by_kind`) and its paths. The paths are merged in as a second sorted run, the
// accumulator's own first among equals, and a path equal to the one before it in category,
// distance and id is dropped; the result equals a stable sort of both lists followed by that
// drop, in time linear in the two lists.
void merge_blast_radius(ImpactAccumulator& acc, const graph::query::BlastRadiusReport& report);
// The reports one after another, as one merge_blast_radius call each in order would merge them,
// with their path runs merged pairwise: time in the paths times the log of the reports, where
// one call per report costs the paths times the reports. The reports' paths are moved out.
void merge_blast_radii(ImpactAccumulator& acc, std::vector<graph::query::BlastRadiusReport> reports);

// A file the user named: modified, no old path, included in the analysis, reason
// "explicit_files".
git_changes::ChangedFile explicit_changed_file(std::string_view path);

// The tests that the given files reach, at most max(max_items, 1) of them in ascending id order,
// each with its command and why it was selected. A test reached from several files is explained
// by the first path found for it, taking the files in the given order.
std::vector<reports::AffectedTest> affected_tests_for_files(const graph::EntityGraph& graph,
                                                            const std::vector<std::string>& files, uint64_t max_items);

// ---- Context pack -----------------------------------------------------------------------------

// The one number that bounds every list of a pack: max(max_items, 1).
uint64_t pack_limit(uint64_t max_items);

// Every outgoing (or incoming) edge of the entry entities, once per (relation, neighbour) over
// all entries, in the graph's adjacency order per entry and then stably by neighbour id, each with
// its stored provenance and why it was selected. Unknown entry ids are skipped.
std::vector<RelatedEntity> collect_dependencies(const graph::EntityGraph& graph,
                                                const std::vector<std::string>& entry_ids,
                                                graph::query::EdgeDirection direction);
// The list cut to its first pack_limit(max_items) entries.
LimitedList<RelatedEntity> limit_dependencies(std::vector<RelatedEntity> dependencies, uint64_t max_items);

// The pack about the given entry ids (unknown ones skipped everywhere) and the blast radius the
// entry point ran for them, with source excerpts and decision-record citations read below `root`
// (the canonical workspace), and the invariants and landmines of the workspace's registries that
// apply. `staleness` is left absent.
ContextPack build_context_pack(const graph::EntityGraph& graph, ContextSubject subject,
                               const std::vector<std::string>& entry_ids, std::vector<search::SearchHit> search_hits,
                               std::vector<doc_tree::DocTreeSearchHit> doc_tree_hits,
                               graph::query::BlastRadiusReport report, const std::string& root, uint64_t max_items);

// The entities stored with exactly this file path (no normalisation), all of them as entries.
ContextPack context_pack_for_file(const graph::EntityGraph& graph, const std::string& root, std::string_view path,
                                  uint64_t max_items);
// One entity, by its full id.
ContextPack context_pack_for_entity(const graph::EntityGraph& graph, const std::string& root, std::string_view id,
                                    uint64_t max_items);
// The entities that the hits map to: the pack_limit(max_items) byte-smallest distinct ids (not
// the best-ranked), with one report combined from their blast radii.
ContextPack context_pack_for_query(const graph::EntityGraph& graph, const std::string& root, std::string_view query,
                                   std::vector<search::SearchHit> search_hits,
                                   std::vector<doc_tree::DocTreeSearchHit> doc_tree_hits, uint64_t max_items);
// The graph entity a search hit stands for: its own id when the graph has it; for a Markdown hit
// (kind "markdown" in any ASCII case) the document section "doc-section::{id}" when the id holds a
// "#", else (or when that section is missing) the document "doc::{file_path}"; otherwise none.
std::optional<std::string> graph_id_for_search_hit(const graph::EntityGraph& graph, const search::SearchHit& hit);

// "{title} (showing {shown}/{total}):", one "  - --{relation}[ [{analyzer}:{confidence}]]--> ..."
// line per kept item and an empty line; nothing at all for an empty list.
void render_dependency_section(std::string_view title, const LimitedList<RelatedEntity>& list, std::string& out);
// The text form of a pack (without its staleness), every line ending in a line break.
std::string render_context_pack_text(const ContextPack& pack);

}  // namespace vellix::llm
