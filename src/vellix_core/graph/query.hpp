// graph::query: searches over a loaded graph — what an entity depends on, transitively, and what
// depends on it; what a change to an entity or a file reaches and by which path (the blast
// radius); whether an entity lies on a path from an entry point and is tested (reachability); and
// which relations join two entities (relation explanation). With the text and JSON forms of their
// results, which the commands and the MCP server print.
//
// Library functions of a read-only `EntityGraph`: they return references into the graph, print
// nothing and never fail; an id the graph does not hold gives an empty result. Walks are
// breadth-first with an explicit queue (no recursion, so a chain of a million entities is as safe
// as a short one) and take a node's relations in container order, newest first, so equal-ranked
// results follow that order. The direction type and its two helpers are shared by every search
// that walks relations one way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::graph::query {

// `Outgoing` follows relations from their `from` side to their `to` side, `Incoming` back from
// `to` to `from`.
enum class EdgeDirection { Outgoing, Incoming };

// The relations of `node` in that direction, in container order.
EntityGraph::EdgeRange edges_of(const EntityGraph& graph, NodeIndex node, EdgeDirection direction);
// The end of `edge` that a walk in that direction reaches.
NodeIndex far_end(const EntityGraph::EdgeView& edge, EdgeDirection direction);

// Every entity reachable from the entity of exactly `id` over relations of any kind in that
// direction, each once, in breadth-first discovery order; the start itself is never listed, not
// even when a cycle leads back to it. Unknown ids give an empty list. Neither depth nor count is
// limited: callers limit what they show. The pointers stay valid while the graph lives.
std::vector<const Entity*> transitive_dependencies(const EntityGraph& graph, std::string_view id,
                                                   EdgeDirection direction);

// ---- Blast radius ------------------------------------------------------------------------------

using record_enums::ImpactCategory;

// One relation on a path, always as stored (from, kind, to), whichever way the search walked it.
struct ImpactStep {
  std::string from;
  RelationKind relation = RelationKind::CrateDependsOn;
  std::string to;
  std::optional<RelationProvenance> provenance;

  friend bool operator==(const ImpactStep&, const ImpactStep&) = default;
};

// The paths of one search, shared by all its hits: per hit the edge that reached it and the hit it
// was reached from, so a report costs memory in its hits, not hits times depth. A path's steps
// are made when asked for, and borrow the graph: a forest lives no longer than its graph.
class ImpactForest {
 public:
  static constexpr uint32_t kRoot = 0xFFFFFFFFu;  // the parent of a first step; also "no path"

  explicit ImpactForest(const EntityGraph& graph) : graph_(&graph) {}
  // Room for this many links, so that a walk that may reach every node never regrows them (room
  // a small walk leaves unused is never touched).
  void reserve(std::size_t links) { links_.reserve(links); }
  // A new link: `edge` walked from the hit of link `parent` (kRoot at the source).
  uint32_t add(EdgeIndex edge, uint32_t parent);
  // The edges from the source out to the hit of `link`; empty for kRoot.
  std::vector<EdgeIndex> edges(uint32_t link) const;
  std::vector<ImpactStep> steps(uint32_t link) const;
  uint64_t depth(uint32_t link) const;
  const EntityGraph& graph() const { return *graph_; }

 private:
  struct Link {
    EdgeIndex edge;
    uint32_t parent;
  };
  const EntityGraph* graph_;
  std::vector<Link> links_;
};

// Where a hit's path is kept: a link of a shared forest. Empty (no forest) means no steps.
struct ImpactTrail {
  std::shared_ptr<const ImpactForest> forest;
  uint32_t link = ImpactForest::kRoot;

  std::vector<ImpactStep> steps() const;
};

// One entity reached by the impact search; `distance` is its number of steps. The id is the
// graph's own text (a hit, like its trail, lives no longer than the graph it was found in), so a
// search copies no id; a caller that keeps one past the graph copies it.
struct ImpactHit {
  std::string_view entity_id;
  ImpactTrail trail;
  uint64_t distance = 0;

  std::vector<ImpactStep> steps() const { return trail.steps(); }
};

// An optional text held behind one pointer: read like a std::optional<std::string>, but eight
// bytes wide when unset, for a field that a million records carry and almost none sets.
class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) {}
  OptionalText(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}
  OptionalText(const OptionalText& other)
      : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
  OptionalText(OptionalText&&) noexcept = default;
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
    return *this;
  }
  OptionalText& operator=(OptionalText&&) noexcept = default;
  ~OptionalText() = default;

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_.get(); }

 private:
  std::unique_ptr<std::string> text_;
};

// One entry of a report. `cutoff_applied` is never set by the builder here. The id is the
// graph's own text, like a hit's: a path lives no longer than the graph it was found in.
struct ImpactPath {
  std::string_view entity_id;
  EntityKind entity_kind = EntityKind::Crate;
  uint64_t distance = 0;
  ImpactCategory category = ImpactCategory::Direct;
  ImpactTrail trail;
  OptionalText cutoff_applied;

  std::vector<ImpactStep> steps() const { return trail.steps(); }
};

// Kinds of affected entities, iterated by their names in byte order.
struct KindNameLess {
  bool operator()(EntityKind a, EntityKind b) const;
};
using AffectedByKind = std::map<EntityKind, std::vector<std::string_view>, KindNameLess>;

// The ids and crate names of a report are views of the graph's text (a report, like its paths,
// lives no longer than its graph), so that building one copies no id; they are copied where
// they are written.
struct BlastRadiusReport {
  std::string source;                                // the entity id, or the file path, unchanged
  std::vector<std::string_view> affected_crates;     // no repeats, ascending bytes
  std::vector<std::string_view> affected_tests;      // TestFunction ids, ascending bytes
  std::vector<std::string_view> affected_endpoints;  // ApiEndpoint ids, ascending bytes
  std::vector<ImpactPath> impact_paths;              // by category, distance, id
  AffectedByKind affected_by_kind;                   // ids in hit order
  uint64_t total_affected = 0;                       // the hits the report was built from
};

// The output preset of the text form; it changes nothing else.
enum class BlastRadiusMode { Conservative, TestSelection, ReleaseNotes };
// "conservative", "test-selection", "release-notes".
std::string_view display_text(BlastRadiusMode mode);

// The order of a report's paths: category, then distance, then entity id in byte order.
bool impact_order(const ImpactPath& a, const ImpactPath& b);

// 0 and 1 Direct, 2 and 3 Likely, 4 and more Broad.
ImpactCategory impact_category(uint64_t distance);

// Which ways the impact search follows each relation kind (the graph's table, which its packed
// layout follows too).
using graph::ImpactDirections;
using graph::kImpactDirections;

// Feature, ApiEndpoint, DesignDoc, DocSection, FrontendSurface, ConfigKey, CliCommand, EnvVar.
bool is_release_note_surface(EntityKind kind);

// Breadth-first from the entity of exactly `id`: per front entity its incoming relations, then its
// outgoing ones, each in container order and filtered by kImpactDirections; an entity is taken at
// discovery, so it keeps the first shortest path. The source is never a hit; unknown ids give none.
std::vector<ImpactHit> impact_search(const EntityGraph& graph, std::string_view id);

BlastRadiusReport blast_radius_for_entity(const EntityGraph& graph, std::string_view id);
// Seeds: the entities whose file_path equals `file_path` byte for byte, in node order. One walk
// from all seeds at distance 0: an entity keeps its shortest distance from any seed, with the
// first path found at it (seeds taken in node order); no seed is a hit.
BlastRadiusReport blast_radius_for_file(const EntityGraph& graph, std::string_view file_path);
// The packages of a graph (its Crate entities) by the directory of their manifest, "" for one at
// the workspace root. An entity belongs to the package whose directory holds its file most
// closely; a file outside every package (absolute, climbing out, or with no package above it)
// belongs to none. Built with one pass over the entities; borrows the graph's text.
class PackageDirs {
 public:
  explicit PackageDirs(const EntityGraph& graph);
  std::optional<std::string_view> package_of(std::string_view file_path) const;
  // No packages: package_of gives nothing for any file.
  bool empty() const { return by_dir_.empty(); }

 private:
  std::unordered_map<std::string_view, std::string_view> by_dir_;
};

// The same walk from seeds the caller found already (a file's entities, in node order), so that a
// caller with many files finds all their seeds in one pass; `source` names the report. A caller
// with many reports passes the packages it found once.
BlastRadiusReport blast_radius_for_seeds(const EntityGraph& graph, std::string_view source,
                                         std::span<const NodeIndex> seeds);
BlastRadiusReport blast_radius_for_seeds(const EntityGraph& graph, std::string_view source,
                                         std::span<const NodeIndex> seeds, const PackageDirs& packages);
// Hits whose id the graph lacks are skipped but counted in total_affected.
BlastRadiusReport build_blast_radius_report(std::string_view source, const std::vector<ImpactHit>& hits,
                                            const EntityGraph& graph);

// The text form, ending with a line break; `explain` adds at most 25 shortest paths.
std::string render_blast_radius_text(const BlastRadiusReport& report, BlastRadiusMode mode, bool explain);
// "{from} --{kind}[ [{analyzer}:{confidence}]]--> {to}", one line (without a break) per step.
std::vector<std::string> format_impact_steps(const std::vector<ImpactStep>& steps);

// JSON text writer: the objects below are appended as pretty text (two spaces per level) as if
// they stood `depth` containers deep; the first line is not indented, no break follows.
struct JsonText {
  std::string& out;
  std::size_t depth = 0;
};
void write_blast_radius_json(const BlastRadiusReport& report, JsonText writer);
// The same text, handed out in pieces: whenever what `writer.out` holds has grown past a
// megabyte after an impact path, `drain` is called with it and takes it out (leaving it empty),
// so that a report of many paths is never held whole. The pieces, end to end, are the text above.
void write_blast_radius_json(const BlastRadiusReport& report, JsonText writer,
                             const std::function<void(std::string&)>& drain);
// The same report as a value, members in the same order.
json::Value blast_radius_report_to_json_value(const BlastRadiusReport& report);
void write_impact_path_json(const ImpactPath& path, JsonText writer);
void write_impact_step_json(const ImpactStep& step, JsonText writer);
// The same step as a value: from, relation, to, and provenance when present.
json::Value impact_step_to_json_value(const ImpactStep& step);

// ---- Reachability and relation explanation ----------------------------------------------------

struct EntryPath {
  std::string entry;
  std::vector<ImpactStep> steps;
  uint64_t distance = 0;  // 0 when the target is itself an entry point
};

struct ReachabilityReport {
  std::string target;
  std::optional<EntityKind> target_kind;  // absent when the id is not in the graph
  bool reachable_from_entry = false;
  bool covered_by_test = false;
  std::string trust;  // "ok", "untested", "not_on_entry_path", "unreached", "inconsistent"
  uint64_t entry_points_considered = 0;
  std::optional<EntryPath> shortest_entry_path;
  std::vector<ImpactStep> inbound_tests;  // the target's incoming Tests relations, container order
};

// Entry points: ApiEndpoints and the `to` sides of EndpointHandler relations. A path follows
// Calls, EndpointHandler, CallsEndpoint and DispatchesTo forward; among equally short paths the
// entry point with the smallest id wins. Two breadth-first walks in all, whatever the number of
// entry points. Never fails: an unknown target is "inconsistent".
ReachabilityReport reachability(const EntityGraph& graph, std::string_view target);
std::string render_reachability_text(const ReachabilityReport& report);
void write_reachability_json(const ReachabilityReport& report, JsonText writer);
void write_entry_path_json(const EntryPath& path, JsonText writer);

struct PairRelation {
  RelationKind relation = RelationKind::CrateDependsOn;
  std::optional<RelationProvenance> provenance;

  friend bool operator==(const PairRelation&, const PairRelation&) = default;
};

struct RelationExplanation {
  Entity from;
  RelationKind relation = RelationKind::CrateDependsOn;
  Entity to;
  bool exists = false;
  uint64_t matching_edges = 0;
  std::optional<RelationProvenance> provenance;
  std::vector<PairRelation> same_pair_relations;
  std::vector<PairRelation> reverse_pair_relations;
};

// Every relation from `source` to `target`, stably sorted by kind name bytes.
std::vector<PairRelation> relations_between(const EntityGraph& graph, NodeIndex source, NodeIndex target);
// Nothing when either id is not in the graph.
std::optional<RelationExplanation> explain_relation(const EntityGraph& graph, std::string_view from, RelationKind kind,
                                                    std::string_view to);
// "\n{title}:\n" and "  - {kind}[ [{analyzer}:{confidence}]]\n" per relation; nothing at all
// for an empty list.
void write_relation_list_section(std::string_view title, const std::vector<PairRelation>& relations, std::string& out);
void write_relation_explanation_json(const RelationExplanation& explanation, JsonText writer);
void write_pair_relation_json(const PairRelation& relation, JsonText writer);

}  // namespace vellix::graph::query
