// artifact_paths: which file a command means when it reads or writes a generated artifact.
//
// An explicit path that exists (and is not just the default ".vellix/<file>") wins; otherwise the
// file of the active snapshot; otherwise the file directly under `.vellix/`. Nothing here fails or
// checks that the chosen file exists: a missing file shows up when the caller reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellix::artifact_paths {

enum class ArtifactFile { Graph, DocTree, DocTreeCache, Search, QualityDashboard, IncrementalManifest, FeatureCatalog };

// "graph.vx", "doc_tree.vx", "doc_tree-cache.vx", "search.vx", "quality-dashboard.vx",
// "incremental-manifest.vx", "feature-catalog.vx".
std::string_view file_name(ArtifactFile file);
// ".vellix/" followed by the file name.
std::string default_relative_path(ArtifactFile file);

// The active snapshot's directory: the pointer's snapshot under .vellix/snapshots when the pointer
// reads and the directory exists; nullopt otherwise. A pointer file that does not read is
// reported once per process on standard error (platform::writer::warn_damaged_pointer_once).
std::optional<std::string> current_snapshot_dir(const std::string& workspace);

std::string resolve_artifact_path(const std::string& workspace, ArtifactFile file,
                                  const std::optional<std::string>& explicit_path = std::nullopt);

// The file in `snapshot_dir` when one is given (a snapshot being staged, not yet active);
// otherwise resolve_artifact_path without an explicit path.
std::string resolve_artifact_path_in(const std::string& workspace, ArtifactFile file,
                                     const std::optional<std::string>& snapshot_dir);
// Whether two paths are equal component by component ("a//b" and "a/./b" equal "a/b").
bool same_path_components(std::string_view a, std::string_view b);

}  // namespace vellix::artifact_paths
