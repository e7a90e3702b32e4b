// graph::quality: the structural quality baseline (minimum node and edge counts per kind), its
// committed acceptance record (managed registry "quality-baseline" and the workspace file
// vellix.quality-baseline.json), the kinds a baseline tracks, the baseline taken from a graph, a
// baseline kept as a plain JSON file at a path of the caller's choice, and the quality gates that
// hold a graph against a baseline and against two structural rules (every API endpoint has a
// handler; every endpoint call reaches an API endpoint). The registry that holds the accepted
// baseline of a workspace is in registries/quality_registry.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/read.hpp"
#include "base/result.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::graph::quality {

struct QualityBaseline {
  std::map<std::string, uint64_t> min_nodes_by_kind;
  std::map<std::string, uint64_t> min_edges_by_kind;
  friend bool operator==(const QualityBaseline&, const QualityBaseline&) = default;
};

struct CommittedBaseline {
  uint32_t schema_version = 0;
  std::string accepted_at;
  std::string accepted_by;
  std::string reason;
  QualityBaseline baseline;
  friend bool operator==(const CommittedBaseline&, const CommittedBaseline&) = default;
};

const records::read::Table& record_table(const QualityBaseline*);
const records::read::Table& record_table(const CommittedBaseline*);

VELLIX_RECORD_READERS(QualityBaseline, quality_baseline)
VELLIX_RECORD_READERS(CommittedBaseline, committed_baseline)

// JSON-text readers: the whole text is one record followed by whitespace only; errors end with
// " at line {} column {}"; a repeated field key is "duplicate field `{}`", while inside the two
// count maps a repeated key keeps its last value.
records::read::ReadResult<QualityBaseline> quality_baseline_from_json(std::string_view text);
records::read::ReadResult<CommittedBaseline> committed_baseline_from_json(std::string_view text);

// ---- Tracked kinds ----

// The kinds whose counts a baseline records, by variant name: 15 node kinds, then 14 relation
// kinds. Node and relation names never collide, so one list filters either kind of count map.
inline constexpr std::array<std::string_view, 15> kTrackedNodeKinds = {
    "Trait",     "Struct",     "Enum",   "Function",  "TraitImpl",  "TestFunction", "ApiEndpoint", "FrontendSurface",
    "ConfigKey", "CliCommand", "EnvVar", "DesignDoc", "DocSection", "Feature",      "SchemaField",
};
inline constexpr std::array<std::string_view, 14> kTrackedRelationKinds = {
    "CrateDependsOn",
    "Implements",
    "Uses",
    "Calls",
    "Tests",
    "EndpointHandler",
    "CallsEndpoint",
    "Configures",
    "DocumentDescribes",
    "DocumentContains",
    "FeatureImplementedBy",
    "FeatureTaggedBy",
    "DispatchesTo",
    "FieldDependsOn",
};
// The 29 names, nodes first, each list in its order above.
const std::array<std::string_view, 29>& tracked_kinds();
bool is_tracked_kind(std::string_view name);

using KindCounts = std::map<std::string, uint64_t>;

// The entries of `counts` whose name is a tracked kind, counts unchanged.
KindCounts retain_tracked_kinds(const KindCounts& counts);

// The graph's current counts of the tracked kinds; a kind without any node or relation is absent.
QualityBaseline baseline_from_graph(const EntityGraph& graph);
// The same from counts already taken.
QualityBaseline baseline_from_stats(const GraphStats& stats);

// ---- A baseline as a plain JSON file ----

// A baseline file larger than this is refused unread; it is far above what any real baseline
// holds (each name costs a few dozen bytes).
inline constexpr std::size_t kMaxBaselineFileBytes = std::size_t{16} << 20;

// The baseline stored at `path`: none when the file's metadata cannot be read (it does not
// exist); "failed to read {path}: {error}" when it is not a regular file, too large or cannot be
// read; "failed to parse {path}: {error}" when it is not one QualityBaseline object (the parser's
// message names a missing field).
Result<std::optional<QualityBaseline>, std::string> read_baseline_file(const std::string& path);

// The baseline's pretty JSON text (two-space indentation, keys in declaration order, map keys in
// byte order) with one final line feed.
std::string baseline_file_text(const QualityBaseline& baseline);

// Stores the baseline at `path`: missing parent directories are created ("failed to create
// {dir}: {error}"), then the text of baseline_file_text replaces the file atomically through a
// temporary sibling, so that a crash never leaves a half-written baseline ("failed to write
// {path}: {error}").
Status<std::string> write_baseline_file(const std::string& path, const QualityBaseline& baseline);

// One kind whose current count fell below its accepted minimum (`actual` is 0 for a kind that
// does not occur).
struct KindDrop {
  std::string kind;
  uint64_t minimum = 0;
  uint64_t actual = 0;
  friend bool operator==(const KindDrop&, const KindDrop&) = default;
};

// The gates' findings; they pass when all four lists are empty.
struct QualityGateReport {
  std::vector<KindDrop> node_kind_drops;  // ascending byte order of the kind name
  std::vector<KindDrop> edge_kind_drops;
  std::vector<std::string> endpoints_without_handlers;  // byte-sorted
  std::vector<std::string> non_endpoint_call_targets;   // byte-sorted, one entry per relation
  std::optional<std::string> baseline;                  // the caller's label of the baseline
  uint64_t total_nodes = 0;
  uint64_t total_edges = 0;

  bool passed() const {
    return node_kind_drops.empty() && edge_kind_drops.empty() && endpoints_without_handlers.empty() &&
           non_endpoint_call_targets.empty();
  }
  friend bool operator==(const QualityGateReport&, const QualityGateReport&) = default;
};

// Every minimum (in key order) whose current count, 0 when absent, is strictly smaller. Kinds
// found only among the current counts are not looked at.
std::vector<KindDrop> kind_drops(const std::map<std::string, uint64_t>& minimums,
                                 const std::map<std::string, uint64_t>& current);

// Runs the gates over the graph; never fails and never changes it. Without a baseline both drop
// lists stay empty and only the structural rules apply.
QualityGateReport check_quality(const EntityGraph& graph, const std::optional<std::string>& baseline_label,
                                const std::optional<QualityBaseline>& baseline);

}  // namespace vellix::graph::quality
