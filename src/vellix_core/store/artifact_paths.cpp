/*
 * Turns an artifact kind and a workspace into the path a command should use. resolve_artifact_path
 * makes the choice, comparing paths by component so that an explicit path that merely spells the
 * default still leads to the active snapshot. The snapshot pointer is read anew on each such
 * lookup, so a caller that needs several files from one snapshot should fetch the directory once
 * and pass it to resolve_artifact_path_in.
 */
#include "vellix_core/store/artifact_paths.hpp"

#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::artifact_paths {

namespace {

// Components as a path comparison sees them: separators collapse, "." inside a path is dropped
// (a leading "." stays), and an absolute path starts with the root.
std::vector<std::string_view> components(std::string_view p) {
  // The pieces are views into `p`, which must outlive the result.
  std::vector<std::string_view> out;
  // The root is a component of its own, so "/a" gives "/", "a" and differs from "a".
  if (!p.empty() && p.front() == '/') out.push_back("/");
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    // Only a "." at the very start is kept: "./a" gives ".", "a", while "a/./b" gives "a", "b". A
    // ".." is kept as it is and not resolved.
    if (!c.empty() && !(c == "." && !(out.empty() && i == 0))) out.push_back(c);
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string_view file_name(ArtifactFile file) {
  switch (file) {
    case ArtifactFile::Graph: return "graph.vx";
    case ArtifactFile::DocTree: return "doc_tree.vx";
    case ArtifactFile::DocTreeCache: return "doc_tree-cache.vx";
    case ArtifactFile::Search: return "search.vx";
    case ArtifactFile::QualityDashboard: return "quality-dashboard.vx";
    case ArtifactFile::IncrementalManifest: return "incremental-manifest.vx";
    case ArtifactFile::FeatureCatalog: return "feature-catalog.vx";
  }
  // Reached only for a value outside the enumerators.
  return "graph.vx";
}

std::string default_relative_path(ArtifactFile file) { return ".vellix/" + std::string(file_name(file)); }

bool same_path_components(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::optional<std::string> current_snapshot_dir(const std::string& workspace) {
  auto pointer = platform::writer::read_current_pointer(workspace);
  // The fallback below keeps commands working; the warning tells why they see older data.
  if (!pointer.ok()) platform::writer::warn_damaged_pointer_once(workspace, pointer.error().message);
  // A damaged pointer and an absent one both give nullopt; only the damaged one warns.
  if (!pointer.ok() || !pointer.value().has_value()) return std::nullopt;
  std::string dir = platform::writer::snapshot_dir(workspace, pointer.value()->snapshot_id);
  if (!os::is_directory(dir, /*follow_symlinks=*/true)) return std::nullopt;
  return dir;
}

std::string resolve_artifact_path_in(const std::string& workspace, ArtifactFile file,
                                     const std::optional<std::string>& snapshot_dir) {
  // The given directory is used without checking that it exists.
  if (snapshot_dir) return *snapshot_dir + "/" + std::string(file_name(file));
  return resolve_artifact_path(workspace, file);
}

std::string resolve_artifact_path(const std::string& workspace, ArtifactFile file,
                                  const std::optional<std::string>& explicit_path) {
  if (explicit_path) {
    const std::string& given = *explicit_path;
    // A relative path is taken from the workspace, not from the current directory.
    std::string candidate = !given.empty() && given.front() == '/' ? given : os::join_path(workspace, given);
    if (os::exists(candidate) && os::stat(candidate, /*follow_symlinks=*/true).ok() &&
        !same_path_components(given, default_relative_path(file))) {
      return candidate;
    }
  }
  if (auto dir = current_snapshot_dir(workspace)) return *dir + "/" + std::string(file_name(file));
  return os::join_path(workspace, default_relative_path(file));
}

}  // namespace vellix::artifact_paths
