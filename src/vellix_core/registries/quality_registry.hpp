// graph::quality (second header): the accepted baseline of a workspace, the managed registry
// "quality-baseline" (.vellix/registries/quality-baseline.vx), with the two JSON files read in
// its place while it does not exist. Kept apart from graph/quality.hpp so that the registry layer,
// which stores the baseline records, sits between the two.
//
// Owns the loader that picks the source, the baseline handed to the quality gates, the
// comparison of the accepted counts with a graph (status and diff rows with their JSON), the
// `accept` and `import` writes (each under the registry write lock from its read to its write;
// `reset` is an accept with fixed texts) and the record count of the `manage` overview. Errors
// are texts; nothing here prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "vellix_core/graph/quality.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::graph::quality {

inline constexpr std::string_view kRegistryName = "quality-baseline";
// The three sources, as the workspace-relative texts that labels and reports show.
inline constexpr std::string_view kManagedLabel = ".vellix/registries/quality-baseline.vx";
inline constexpr std::string_view kCommittedLabel = "vellix.quality-baseline.json";
inline constexpr std::string_view kLegacyLabel = ".vellix/quality-baseline.json";

// What `reset` (and `check-quality --write-baseline` on a default location) records.
inline constexpr std::string_view kResetAcceptedBy = "reset";
inline constexpr std::string_view kResetReason = "reset from current graph";

struct LoadedBaseline {
  CommittedBaseline committed;
  std::string label;  // one of the three label texts
  bool managed = false;
  friend bool operator==(const LoadedBaseline&, const LoadedBaseline&) = default;
};

struct BaselineDiffRow {
  std::string kind;
  uint64_t baseline = 0;  // 0 when the baseline has no entry
  uint64_t current = 0;   // 0 when the graph has none
  int64_t delta = 0;      // current - baseline, saturated at the ends of the signed range
  friend bool operator==(const BaselineDiffRow&, const BaselineDiffRow&) = default;
};

struct QualityBaselineStatus {
  manage::registry_io::RegistrySource source;
  std::string accepted_at;
  std::string accepted_by;
  std::string reason;
  uint64_t total_nodes = 0;
  uint64_t total_edges = 0;
  std::vector<BaselineDiffRow> drops;      // negative deltas
  std::vector<BaselineDiffRow> increases;  // positive deltas
  friend bool operator==(const QualityBaselineStatus&, const QualityBaselineStatus&) = default;
};

// The first source that exists: the managed registry (any read error, or a file without a
// payload — "missing registry at {path}" — is returned, never passed over), then the committed
// file (a CommittedBaseline), then the legacy file (a bare baseline, taken as accepted by
// "legacy"). A schema version of 0 reads as 1. The JSON files' errors are "read {path}: {error}"
// and "parse {path}: {error}", {path} the root joined with the file's relative path. None when no
// source exists.
Result<std::optional<LoadedBaseline>, std::string> load_committed_baseline(const std::filesystem::path& root);

// The accepted baseline with its source label, for the quality gates.
Result<std::optional<std::pair<QualityBaseline, std::string>>, std::string> load_gate_baseline(
    const std::filesystem::path& root);

// One row per name of either map, in ascending byte order.
std::vector<BaselineDiffRow> diff_rows(const KindCounts& baseline, const KindCounts& current);

// The non-zero rows of the graph's tracked counts against the accepted baseline, node rows first;
// without a baseline every tracked kind of the graph is an increase from 0.
Result<std::vector<BaselineDiffRow>, std::string> baseline_diff(const std::filesystem::path& root,
                                                                const EntityGraph& graph);

// Where the baseline comes from, who accepted it and why, and its drops and increases against
// the graph; without a baseline the source is none and nothing is compared.
Result<QualityBaselineStatus, std::string> baseline_status(const std::filesystem::path& root, const EntityGraph& graph);

// {"kind", "baseline", "current", "delta"}.
json::Value diff_row_to_json_value(const BaselineDiffRow& row);
json::Value diff_rows_to_json_value(const std::vector<BaselineDiffRow>& rows);
json::Value baseline_status_to_json_value(const QualityBaselineStatus& status);
// The status as pretty JSON text (no line break after it).
std::string write_baseline_status_json(const QualityBaselineStatus& status);

// Records the graph's tracked counts as the accepted baseline: {1, clock(), accepted_by, reason}
// with both texts stored as given. A reason that is blank after Unicode White_Space trimming is
// refused before anything is read or written. The clock is read once.
Result<manage::registry_io::RegistryWritePreview, std::string> accept_baseline(
    const std::filesystem::path& root, const EntityGraph& graph, std::string_view reason, std::string_view accepted_by,
    const manage::Clock& clock, bool dry_run);

// Moves the first existing source into the managed registry: the managed payload as read, the
// committed file (schema 0 read as 1), or the legacy file as accepted by "import" at clock();
// "no legacy baseline at .vellix/quality-baseline.json to import" when none exists. The source
// files are never changed.
Result<manage::registry_io::RegistryWritePreview, std::string> import_baseline(const std::filesystem::path& root,
                                                                               const manage::Clock& clock,
                                                                               bool dry_run);

// Node-kind plus relation-kind entries of the accepted baseline; none when there is no baseline
// or it cannot be loaded.
std::optional<uint64_t> count_baseline_records(const std::filesystem::path& root);

}  // namespace vellix::graph::quality
