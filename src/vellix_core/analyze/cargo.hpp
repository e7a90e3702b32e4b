// analyze::cargo: the Cargo packages of a workspace.
//
// One manifest discovery (`workspace_member_manifests`: the root manifest, the `[workspace]` member
// patterns minus the exclusions, a one-level scan of "crates", "tools" and "apps", the path
// dependencies of all of those inside the workspace, and the packages nested in their
// directories) feeds two
// faces: the crate list that attributes source files to packages (`discover_workspace_crates`), and
// the first analyzer of the pipeline, which emits one `Crate` entity per package and the
// `CrateDependsOn` relations between them (`analyze_cargo_workspace`). Nothing here fails or prints:
// whatever cannot be read, parsed or listed is skipped.
//
// The module also holds two small text helpers that every analyzer here shares: the line count that
// entities store as `end_line`, and the workspace-relative form of a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/syntax/resolve.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::analyze::cargo {

struct PackageManifest {
  std::string name;
  std::string description;  // empty when absent or not a string
};

// One Cargo package of the workspace.
struct WorkspaceCrate {
  std::string name;              // as written in the manifest, hyphens included
  std::string dir;               // the directory that holds the manifest
  syntax::CrateLayout layout{};  // the targets the manifest places with `path` keys
  // Inside another package (or a path dependency only of such): it owns its files, but other
  // packages do not see its name as a crate of the workspace.
  bool nested = false;
  friend bool operator==(const WorkspaceCrate&, const WorkspaceCrate&) = default;
};

// Where discovery found the packages: the root package and the `[workspace]` members, the scan of
// "crates", "tools" and "apps", the `path` dependencies of those, followed transitively, and the
// packages inside the directory of another (a package found twice counts where it was found
// first); and how many distinct dependency paths were left out because they lead outside the
// workspace root or into an excluded directory.
struct PackageCounts {
  uint64_t members = 0;
  uint64_t conventional = 0;
  uint64_t path_dependencies = 0;
  uint64_t left_out = 0;
  uint64_t nested = 0;
  uint64_t total() const { return members + conventional + path_dependencies + nested; }
  friend bool operator==(const PackageCounts&, const PackageCounts&) = default;
};

struct PackageDiscovery {
  std::vector<std::string> manifests;  // as `workspace_member_manifests` gives them
  std::vector<WorkspaceCrate> crates;  // as `discover_workspace_crates` gives them
  PackageCounts counts;
  uint64_t manifests_read = 0;  // each manifest is read once, however often it is named
};

struct CargoAnalysis {
  std::vector<graph::model::Entity> entities;
  std::vector<graph::model::Relation> relations;
  std::vector<WorkspaceCrate> crates;  // of the same discovery, as `discover_workspace_crates` gives them
  PackageCounts counts;
};

// Manifests larger than this are not read (no real manifest comes near it).
inline constexpr size_t kMaxManifestBytes = 4u << 20;

// nullopt when the file is unreadable, not UTF-8, not TOML, or has no string `[package].name`.
std::optional<PackageManifest> read_package_manifest(const std::string& manifest_path);

// The candidate manifest paths of one member pattern. The only wildcard is a segment that is
// exactly "*" (directories listed, symbolic links followed); a later segment holding "*" gives
// nothing, and "*" inside a longer segment is literal. Without a wildcard the one path is returned
// unchecked.
std::vector<std::string> expand_member_pattern(const std::string& root, std::string_view pattern);

// Absolute manifest paths, sorted component by component (byte order per component), unique: the
// root manifest when it holds a package, the `[workspace]` members not excluded, the packages one
// level below "crates", "tools" and "apps", and, transitively, every `path` dependency of those
// (in `[dependencies]`, `[dev-dependencies]`, `[build-dependencies]` and their `[target.*]` forms),
// as Cargo makes them members too, when it lies under the root (no link leading out), outside every
// `[workspace].exclude` directory (whole components) and is not ignored; and every package at any
// depth inside the directory of a package found (not through a link, an ignored or excluded
// directory, or a build output, `.git` or `.vellix` directory), since its files are its own, with
// the path dependencies of those in turn. No manifest outside the root is read, and none twice.
std::vector<std::string> workspace_member_manifests(const std::string& root,
                                                    const workspace_ignore::WorkspaceIgnore& ignore);
// The same discovery with the crate list and the counts.
PackageDiscovery discover_packages(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore);
// "Cargo packages: N (M members, C from crates/tools/apps, P path dependencies; L left out: outside
// the workspace or excluded)", with ", K inside other packages" after the path dependencies when
// there are any.
std::string package_count_line(const PackageCounts& counts);

// The dependency keys the package manifest in `crate_dir` declares: `[dependencies]`,
// `[dev-dependencies]` and `[build-dependencies]`, also under `[target.<cfg>]`, each key as written
// (a `package = "..."` rename is listed under its key, the name the code uses). Sorted, unique;
// empty when the manifest cannot be read or parsed.
std::vector<std::string> declared_dependency_names(const std::string& crate_dir);

// The packages in manifest order; two manifests with one name give two entries.
std::vector<WorkspaceCrate> discover_workspace_crates(const std::string& root);
std::vector<WorkspaceCrate> discover_workspace_crates(const std::string& root,
                                                      const workspace_ignore::WorkspaceIgnore& ignore);

// `Crate` entities (in package-name order; of two packages with one name, the manifest that sorts
// last wins) each followed by its `CrateDependsOn` relations from the top-level `[dependencies]`.
CargoAnalysis analyze_cargo_workspace(const std::string& root);
CargoAnalysis analyze_cargo_workspace(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore);

// --- shared helpers ---------------------------------------------------------------------------

// Line feeds, plus one for a non-empty text after the last one; at least 1.
uint64_t line_count_at_least_one(std::string_view text);
// `path` with `root` removed as whole leading components ("/"-separated, lossy UTF-8, "\" → "/");
// the whole path when it does not lie under `root`.
std::string relative_path_text(std::string_view path, std::string_view root);
// Component-wise path order (each component by its bytes).
bool path_less(std::string_view a, std::string_view b);

// Ignore rules loaded without printing their warnings: the analyzers load them for themselves and
// the rebuild reports the warnings once.
workspace_ignore::WorkspaceIgnore load_ignore_quietly(const std::string& root);

}  // namespace vellix::analyze::cargo
