// graph::layers: the architecture layer policy held against the crate dependencies of a graph.
//
// The policy is a list of layers (name, level, crates, the layers each may depend on), read by a
// loader in its normal form: layers by level then name, each layer's lists sorted without repeats.
// `check_layers` finds the graph crates no layer claims, the policy crates the graph lacks, the
// crates several layers claim (the first keeps it) and the `CrateDependsOn` edges the policy
// forbids: any edge to a higher level, and an edge to another layer of lower or equal level that
// the source layer does not allow. `layer_findings` turns the result into uniform findings with
// fix advice; the JSON writers print that report. Nothing here prints or writes; the check only
// tests two paths for existence and calls the loader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "base/result.hpp"
#include "vellix_core/checks/manage/layers.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/public_surface.hpp"

namespace vellix::graph::layers {

using manage::layers::LayerSpec;
using platform::public_surface::Remediation;

inline constexpr std::string_view kNoPolicyReason = "no layer policy configured";
inline constexpr std::string_view kEmptyPolicyReason = "layer policy has no entries";
inline constexpr std::string_view kLayerRegistryFile = ".vellix/registries/layers.vx";
inline constexpr std::string_view kLayerRerunCommand = "vellix --workspace . check-layers --format json";

struct DuplicateAssignment {
  std::string crate_name;
  std::vector<std::string> layers;  // in claim order; the first keeps the crate
  friend bool operator==(const DuplicateAssignment&, const DuplicateAssignment&) = default;
};

struct ForbiddenEdge {
  std::string from_crate;
  std::string from_layer;
  std::string to_crate;
  std::string to_layer;
  bool upward = false;  // to a higher level; otherwise the target layer is not allowed
  friend bool operator==(const ForbiddenEdge&, const ForbiddenEdge&) = default;
};

struct LayerCheckResult {
  std::string layers_file;                     // display form of the managed file when it exists, else vellix.toml
  std::vector<std::string> unassigned_crates;  // ascending bytes
  std::vector<std::string> unknown_crates;     // ascending bytes
  std::vector<DuplicateAssignment> duplicate_assignments;  // by crate name
  std::vector<ForbiddenEdge> forbidden_edges;              // by (from, to), stable in edge order
  std::optional<std::string> skipped_reason;
  uint64_t total_crates_in_graph = 0;
  uint64_t total_crates_assigned = 0;
  uint64_t total_edges_checked = 0;  // CrateDependsOn edges with both crates claimed
  bool skipped = false;
  friend bool operator==(const LayerCheckResult&, const LayerCheckResult&) = default;
};

struct LayerFinding {
  std::string category;
  std::string message;
  Remediation remediation_block;

  // The advice names the layer registry, reruns the JSON check and is sure of itself.
  static LayerFinding make(std::string_view category, std::string_view message, std::string_view example_fix);
  friend bool operator==(const LayerFinding&, const LayerFinding&) = default;
};

struct LayerReport {
  std::string layers_file;
  std::vector<LayerFinding> findings;  // unassigned, unknown, duplicate, forbidden
  uint64_t total_crates_in_graph = 0;
  uint64_t total_crates_assigned = 0;
  uint64_t total_edges_checked = 0;
  bool skipped = false;
  bool clean = true;
  friend bool operator==(const LayerReport&, const LayerReport&) = default;
};

const records::read::Table& record_table(const LayerFinding*);
const records::read::Table& record_table(const LayerReport*);
VELLIX_RECORD_READERS(LayerFinding, layer_finding)
VELLIX_RECORD_READERS(LayerReport, layer_report)

// The policy of a workspace root in its normal form, or the loader's error text.
using LayerPolicyLoader = std::function<Result<std::vector<LayerSpec>, std::string>(const std::filesystem::path&)>;

// A crate entity's id as a crate name: without a leading "crate::".
std::string_view crate_name_of(std::string_view id);

// The crate names of the graph's `Crate` nodes, a leading "crate::" removed.
std::unordered_set<std::string> collect_graph_crate_names(std::span<const model::Entity> nodes);

// The check of the policy `load` gives for `workspace_root`. A missing or empty policy is a
// skipped (clean) result; the loader's error passes through unchanged, and an `allowed_deps`
// entry naming no layer is the error "layer '{}' references unknown layer '{}' in allowed_deps".
Result<LayerCheckResult, std::string> check_layers(const std::filesystem::path& workspace_root,
                                                   const EntityGraph& graph, const LayerPolicyLoader& load);
// The same over the workspace's own policy (manage::layers::load_layer_registry).
Result<LayerCheckResult, std::string> check_layers(const std::filesystem::path& workspace_root,
                                                   const EntityGraph& graph);

// The findings of a result in four groups, each in the result's order. A skipped result is clean.
LayerReport layer_findings(const LayerCheckResult& result);

// Pretty JSON text (two-space indent) of the report and of one finding.
std::string write_layer_report_json(const LayerReport& report);
std::string write_layer_finding_json(const LayerFinding& finding);

}  // namespace vellix::graph::layers
