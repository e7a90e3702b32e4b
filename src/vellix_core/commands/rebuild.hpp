// commands (rebuild): the pieces of `vellix rebuild` that have their own text: the generated ADR
// index document and the report of relations the graph could not take. The handler itself is
// declared with the others in handlers.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::commands {

// ---- The ADR index document (`docs/adr-index.md`, written with --emit-docs) ----

struct AdrIndexEntry {
  std::string id;
  std::string title;
  std::string status;
  std::string source;  // a document's workspace-relative path, or ".vellix/registries/adr.vx#{id}"
  friend bool operator==(const AdrIndexEntry&, const AdrIndexEntry&) = default;
};

// The managed ADR registry's records in registry order when it loads (an empty registry gives
// none), else the documents of `design/adr`.
std::vector<AdrIndexEntry> adr_index_entries(const std::string& workspace);

// The whole document: the generated-file banner, the heading, the fixed paragraph and either the
// no-ADRs line or the table. Cells are written verbatim; the text holds no time stamp, so the
// same entries always give the same bytes.
std::string render_adr_index(const std::vector<AdrIndexEntry>& entries);

// ---- Relations the graph refused ----

inline constexpr std::size_t kMaxUnresolvedExamples = 20;

// The relations a rebuild could not add: a count per relation kind name and the first twenty
// examples in the order they were met.
class UnresolvedRelations {
 public:
  void record(const graph::Relation& relation, const graph::AddRelationOutcome& outcome);
  bool empty() const { return counts_.empty(); }
  // "Warning: skipped unresolved vellix relations:", one "  {Kind}: {n}" per kind in ascending
  // byte order, then "  example: {line}" per example; nothing when no relation was refused.
  std::vector<std::string> report_lines() const;

 private:
  std::map<std::string, uint64_t> counts_;
  std::vector<std::string> examples_;
};

// ---- Entities that lost their id to an earlier one ----

inline constexpr std::size_t kMaxDroppedExamples = 5;

// The entities a rebuild lost because an earlier entity had their id: a count and the first five
// as examples, in the order recorded.
class DroppedEntities {
 public:
  void record(std::string_view id, const analyze::EntityPlace& kept, const analyze::EntityPlace& dropped);
  uint64_t count() const { return count_; }
  // "Warning: {n} entities dropped because their id was taken:", then per example
  // "  example: {id}: {kind} at {file}:{line} lost to {kind} at {file}:{line}" (the dropped one,
  // then the kept one); nothing when none was dropped.
  std::vector<std::string> report_lines() const;

 private:
  uint64_t count_ = 0;
  std::vector<std::string> examples_;
};

// The nodes of a rebuild's graph: the entities that lost their id, and the ones the graph refused
// for its size (only past its 32-bit limits), with the first such error.
struct GraphNodes {
  DroppedEntities dropped;
  uint64_t refused = 0;
  std::string first_error;
};

// Adds the analysis's entities to `graph` in order and empties that list. A later entity with a
// known id is dropped (the first keeps the id) and recorded, unless the analyzers repeat it on
// purpose (analyze::is_intended_repeat); then the analyzers' own `id_collisions` are recorded,
// again unless intended.
// When a dropped entity came from another file than the kept one, that file's `FileDefines`
// relation to the id is removed from the analysis's relations: it would claim the kept entity.
// The graph takes the list over (a graph with nodes already has its entities moved in one by
// one), so `emptied`, when given, is left empty.
GraphNodes add_analysis_entities(graph::EntityGraph& graph, analyze::WorkspaceAnalysis& analysis,
                                 std::vector<graph::Entity>* emptied = nullptr);

// Why a relation was refused: "missing source `{from}`", "missing target `{to}`",
// "ambiguous source `{from}` matched {candidates}", "ambiguous target `{to}` matched {candidates}"
// or "self edge `{id}`" (candidates joined with ", ").
std::string unresolved_reason(const graph::Relation& relation, const graph::AddRelationOutcome& outcome);

}  // namespace vellix::commands
