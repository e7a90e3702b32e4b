// manage::layers: the architecture layer registry — its stored records, the loading of the
// policy (the managed file `.vellix/registries/layers.vx`, else the legacy `[[layer]]` tables of
// `vellix.toml`), the normal form every loaded and saved list is in, the save with its dry-run
// preview, and the verbs that edit it (layers_verbs.cpp).
//
// Normal form: each layer's `crates` and `allowed_deps` sorted by bytes without repeats, the layers
// stably sorted by level (signed), then name bytes. Verbs address the first layer of a name in
// that order. Only the save writes, always the managed file; `vellix.toml` is never modified, so
// a policy that lives there moves into the managed file with the first verb that saves. Every
// mutating verb holds registry_io::RegistryWriteLock from its load to its save, so two verbs run
// at once cannot lose each other's change. Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/records/read.hpp"
#include "base/result.hpp"
#include "base/toml/toml.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::graph {
class EntityGraph;
}  // namespace vellix::graph

namespace vellix::manage::layers {

struct LayerSpec {
  std::string name;
  int64_t level = 0;
  std::vector<std::string> crates;
  std::vector<std::string> allowed_deps;
  friend bool operator==(const LayerSpec&, const LayerSpec&) = default;
};

struct LayerRegistry {
  uint32_t schema_version = 0;
  std::vector<LayerSpec> layer;
  friend bool operator==(const LayerRegistry&, const LayerRegistry&) = default;
};

const records::read::Table& record_table(const LayerSpec*);
const records::read::Table& record_table(const LayerRegistry*);

VELLIX_RECORD_READERS(LayerRegistry, layer_registry)
VELLIX_RECORD_READERS(LayerSpec, layer_spec)
VELLIX_RECORD_LIST_READER(LayerSpec, layer_spec)

// ---------------------------------------------------------------------------------------------
// The builders of `layers init`

// Crate names by level (ascending), and by crate-name prefix (ascending bytes).
using CratesByLevel = std::map<int64_t, std::vector<std::string>>;
using CratesByPrefix = std::map<std::string, std::vector<std::string>>;

// "layer-{level}" for every level of the map ("layer--1" for -1).
std::map<int64_t, std::string> layer_names_by_level(const CratesByLevel& levels);

// One layer per level, ascending: its name from `names`, its crates, and every lower level's
// name as an allowed dependency. `names` must hold every level (layer_names_by_level does).
std::vector<LayerSpec> layer_specs_from_levels(const CratesByLevel& levels,
                                               const std::map<int64_t, std::string>& names);

// One layer per prefix, ascending: the i-th (counting from `start`) is named by its prefix, has
// level i and may depend on the first i entries of `prefixes` (the map's keys in order; it must
// hold at least as many).
std::vector<LayerSpec> layer_specs_from_prefixes(CratesByPrefix crates, std::span<const std::string> prefixes,
                                                 size_t start);

// ---------------------------------------------------------------------------------------------
// The registry

// Brings the list into normal form in place.
void normalize_layers(std::vector<LayerSpec>& layers);

// The policy in normal form: the managed file when its metadata can be read (even with no layers;
// an unreadable or undecodable file is an error, never a fallback), else the legacy tables. An
// empty list means no policy. Errors: "read {path}: {error}", "registry {path} contains `{name}`,
// expected `layers`", "parse {path}: {error}".
Result<std::vector<LayerSpec>, std::string> load_layer_registry(const std::filesystem::path& root);

// Normalises and saves the list to the managed file (nothing on disk changes for a dry run or an
// unchanged file). Errors: "encode {path}: {error}", "render {path}: {error}", "write {path}: {error}".
Result<registry_io::RegistryWritePreview, std::string> save_layer_registry(const std::filesystem::path& root,
                                                                           std::vector<LayerSpec> layers, bool dry_run);

// The parsed `vellix.toml` of the root; an empty document when its metadata cannot be read.
Result<toml::Document, std::string> read_legacy_layer_config(const std::filesystem::path& root);

// The layers of the document's top-level `layer` array of tables, in file order: a table needs a
// non-empty string `name`; `level` is its integer or 0; `crates` and `allowed_deps` keep their
// string elements. Any other shape of `layer` gives nothing.
std::vector<LayerSpec> layers_from_legacy_config(const toml::Document& document);

// The number of layers; none when there are none or the policy cannot be loaded.
std::optional<uint64_t> count_layer_records(const std::filesystem::path& root);

// ---------------------------------------------------------------------------------------------
// The verbs (layers_verbs.cpp). Each takes the workspace root first; every error is a text.

struct SingleLayer {
  std::string name;  // used as given, even when empty
};
struct FromCratePrefixes {};
struct FromCurrentGraph {
  const graph::EntityGraph* graph = nullptr;  // never null
};
using LayerInitStrategy = std::variant<SingleLayer, FromCratePrefixes, FromCurrentGraph>;

// A starter policy for a registry without layers (managed or legacy) and a workspace with crates.
Result<registry_io::RegistryWritePreview, std::string> init_layers(const std::filesystem::path& root,
                                                                   const LayerInitStrategy& strategy, bool dry_run);
// A new layer with its first crates (not taken from other layers).
Result<registry_io::RegistryWritePreview, std::string> add_layer(const std::filesystem::path& root,
                                                                 const std::string& name, int64_t level,
                                                                 const std::vector<std::string>& crates, bool dry_run);
// The crate out of every layer and into `layer`.
Result<registry_io::RegistryWritePreview, std::string> move_crate(const std::filesystem::path& root,
                                                                  const std::string& crate_name,
                                                                  const std::string& layer, bool dry_run);
Result<registry_io::RegistryWritePreview, std::string> allow_dependency(const std::filesystem::path& root,
                                                                        const std::string& layer,
                                                                        const std::string& depends_on, bool dry_run);
Result<registry_io::RegistryWritePreview, std::string> disallow_dependency(const std::filesystem::path& root,
                                                                           const std::string& layer,
                                                                           const std::string& depends_on, bool dry_run);
Result<registry_io::RegistryWritePreview, std::string> unassign_crate(const std::filesystem::path& root,
                                                                      const std::string& crate_name, bool dry_run);
// Refuses a layer that still has crates unless `force`; strips its name from every allowed_deps.
Result<registry_io::RegistryWritePreview, std::string> remove_layer(const std::filesystem::path& root,
                                                                    const std::string& layer, bool force, bool dry_run);

struct LayerSyncOutcome {
  enum class Kind : uint8_t { AllAssigned, Suggested, Written };
  Kind kind = Kind::AllAssigned;
  std::vector<std::string> unassigned;                         // Suggested: ascending
  std::unique_ptr<registry_io::RegistryWritePreview> preview;  // Written

  LayerSyncOutcome();
  LayerSyncOutcome(LayerSyncOutcome&&) noexcept;
  LayerSyncOutcome& operator=(LayerSyncOutcome&&) noexcept;
  ~LayerSyncOutcome();
};

// The workspace crates no layer lists: all assigned; suggested (no fallback: never writes); or
// appended to the fallback layer and saved.
Result<LayerSyncOutcome, std::string> sync_unassigned_crates(const std::filesystem::path& root,
                                                             const std::optional<std::string>& fallback, bool dry_run);

// The registry view of the layer policy check over the caller's graph: failed with the error as
// its only finding, skipped without a policy, else unassigned, doubly claimed and forbidden
// findings (failing) and unknown crates as notes (not failing). Never fails itself.
registry_io::RegistryCheckReport check_layer_registry(const std::filesystem::path& root,
                                                      const graph::EntityGraph& graph);

// The package names of the workspace's crates, ascending without repeats.
std::vector<std::string> workspace_crate_names(const std::filesystem::path& root);
// Those that no layer lists, ascending; or the registry's load error.
Result<std::vector<std::string>, std::string> unassigned_workspace_crates(const std::filesystem::path& root);

// Crate → the crates it depends on, both ascending.
using DependencyMap = std::map<std::string, std::set<std::string>, std::less<>>;
using DepthMemo = std::unordered_map<std::string, uint64_t>;
using VisitingSet = std::unordered_set<std::string>;

// The length of the longest dependency chain below `crate`, cut at cycles: a crate on the
// visiting set counts 0, so depths inside a cycle follow the visiting order (a <-> b visited from
// a gives a 2, b 1). The memo is shared by every call of one computation; the visiting set starts
// empty for each crate. Walks with an explicit stack, so a long chain cannot exhaust the thread's.
uint64_t dependency_depth(const std::string& crate, const DependencyMap& dependencies, DepthMemo& memo,
                          VisitingSet& visiting);

}  // namespace vellix::manage::layers

// The layer registry's envelope and its typed read and write, in registry_io's namespace beside the
// other registries' (kept here so that the registry plumbing does not depend on the layer policy,
// whose verbs read the workspace's crates).
namespace vellix::manage::registry_io {

using LayerRegistryEnvelope = Envelope<layers::LayerRegistry>;  // "layers"

VELLIX_ENVELOPE_POSITIONAL(layer_registry, LayerRegistryEnvelope)
VELLIX_ENVELOPE_TO_JSON(layer_registry, layers::LayerRegistry)

inline Result<std::optional<layers::LayerRegistry>, std::string> read_managed_layer_registry(
    const std::filesystem::path& root) {
  return read_managed_registry<layers::LayerRegistry>(root, "layers");
}

inline WriteRegistry write_managed_layer_registry(const std::filesystem::path& root, const layers::LayerRegistry& p,
                                                  bool dry_run) {
  return write_managed_registry(root, "layers", p, dry_run);
}

}  // namespace vellix::manage::registry_io
