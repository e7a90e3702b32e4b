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

#include "vellix_core/corpus/search_hit.hpp"
#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/llm_impact.hpp"
#include "vellix_core/graph/query.hpp"
#include "vellix_core/graph/reports.hpp"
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

// The entity summary, the blast-radius accumulator and explicit changed-file records are in
// graph/llm_impact.hpp, below the change-impact analysis that uses them.

// The tests that the given files select: first those defined in a file (distance 0), then those
// the files' entities reach, each at its shortest distance from any changed entity (of equal
// ones, the first file's); nearest first, then by id. `tests` holds at most max(max_items, 1)
// of them, each with its command and why it was selected; `total` counts them all.
struct AffectedTestSelection {
  std::vector<reports::AffectedTest> tests;
  std::size_t total = 0;
};
AffectedTestSelection affected_tests_for_files(const graph::EntityGraph& graph, const std::vector<std::string>& files,
                                               uint64_t max_items);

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
// The same with the impact already accumulated: `acc` gives the affected sets, `merged_paths`
// the impact paths as merge_blast_radius orders them, and `report` the paths the tests and
// excerpts are taken from and the total affected.
ContextPack build_context_pack(const graph::EntityGraph& graph, ContextSubject subject,
                               const std::vector<std::string>& entry_ids, std::vector<search::SearchHit> search_hits,
                               std::vector<doc_tree::DocTreeSearchHit> doc_tree_hits, const ImpactAccumulator& acc,
                               const std::vector<graph::query::ImpactPath>& merged_paths,
                               const graph::query::BlastRadiusReport& report, const std::string& root,
                               uint64_t max_items);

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
// line per kept item and an empty line; nothing at all for an empty list. Incoming relations
// point back at the entry: "  - <--{relation}[ [..]]-- ...".
void render_dependency_section(std::string_view title, const LimitedList<RelatedEntity>& list, std::string& out,
                               graph::query::EdgeDirection direction = graph::query::EdgeDirection::Outgoing);
// The text form of a pack (without its staleness), every line ending in a line break.
std::string render_context_pack_text(const ContextPack& pack);

}  // namespace vellix::llm
