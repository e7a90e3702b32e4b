// commands (rebuild): the pieces of `vellix rebuild` that have their own text: the generated ADR
// index document and the report of relations the graph could not take. The handler itself is
// declared with the others in handlers.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// Why a relation was refused: "missing source `{from}`", "missing target `{to}`",
// "ambiguous source `{from}` matched {candidates}", "ambiguous target `{to}` matched {candidates}"
// or "self edge `{id}`" (candidates joined with ", ").
std::string unresolved_reason(const graph::Relation& relation, const graph::AddRelationOutcome& outcome);

}  // namespace vellix::commands
