// llm (impact header): what the change-impact analysis (graph::impact) and the context pack share:
// the summary of one entity, the accumulator of blast-radius reports and the record of a file the
// user named. Part of the context-pack module, apart from llm.hpp so that the impact analysis
// below the context pack can use it.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/graph/query.hpp"
#include "vellix_core/graph/reports.hpp"

namespace vellix::llm {

using reports::EntitySummary;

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

}  // namespace vellix::llm
