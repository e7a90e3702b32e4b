// workspace_ignore: which paths of a workspace the system leaves alone.
//
// A WorkspaceIgnore is loaded by each operation that walks the workspace, at its start, and is
// only read afterwards. It combines the root's ignore files (.gitignore, .vellixignore,
// .vellyxignore, in that order, as one gitignore matcher), the dependency names and source
// directories declared by the package manifests and the Cargo configuration, and the built-in
// rules (the .vellix artifact directory and the well-known dependency caches). Loading never
// fails: problems become warnings. Queries touch no files and are safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/gitignore.hpp"
#include "base/json/value.hpp"
#include "base/os/fs.hpp"
#include "base/warnings.hpp"

namespace vellix::workspace_ignore {

// Backslashes become "/", leading "./" are removed (repeatedly), then every leading and
// trailing "/".
std::string normalize_relative_path(std::string_view path);

// Trims white space, then double quotes, then single quotes at both ends, drops trailing
// commas and lower-cases ASCII letters.
std::string normalize_dependency_name(std::string_view name);

// True when a component is a well-known dependency or tool cache (node_modules, .venv, ...) or
// two adjacent components form one (.cargo/registry, .m2/repository, ...). Any ASCII case.
bool is_dependency_cache_path(std::string_view path);

// True when the file name (only the last component) looks like keys, certificates or an
// environment file. Names with common source and document endings are never secret-bearing.
bool is_secret_bearing_path(std::string_view path);

class DependencyRules {
 public:
  using NameSet = std::set<std::string, std::less<>>;

  const NameSet& names() const { return names_; }
  const NameSet& vendor_dirs() const { return vendor_dirs_; }

  // The dependency test: a cache path, a path at or below a dependency directory, or a path
  // below a "vendor" directory through a component named after a declared dependency.
  bool contains_path(std::string_view path) const;

  // Adds the normalised name with its hyphen and underscore spellings.
  void add_name(std::string_view name);
  // Adds the name of a requirement line ("pkg[extra]>=1; marker" adds "pkg").
  void add_requirement(std::string_view requirement);
  // Adds a dependency source directory given relative to `base` (or absolute below `root`).
  void add_vendor_dir(const std::filesystem::path& root, const std::filesystem::path& base, std::string_view dir);
  // The [dependencies], [dev-dependencies], [build-dependencies] and [target.*.…] tables of
  // one Cargo manifest table (the document, or its [workspace] table).
  void add_cargo_dependency_tables(const json::Value& table);
  // The `source.*.directory` entries of a Cargo configuration file.
  void add_cargo_config_sources(const std::filesystem::path& root, const std::filesystem::path& config_file);

  // One manifest of each kind, given as its text or its parsed document.
  void add_go_mod(const std::filesystem::path& root, const std::filesystem::path& manifest, std::string_view text);
  void add_cargo_manifest(const json::Value& document);
  void add_package_json(const json::Value& document);
  void add_pyproject(const json::Value& document);
  void add_requirements_file(std::string_view text);

 private:
  friend class WorkspaceIgnore;
  bool contains_normalized(std::string_view normalized) const;
  bool vendor_component_match(const std::vector<std::string_view>& comps, size_t vendor) const;
  NameSet names_;
  NameSet vendor_dirs_;
  size_t max_name_parts_ = 0;  // most "/"-separated parts of any name
};

class WorkspaceIgnore {
 public:
  // Warnings about unreadable ignore files go to `warn`; the first form sends them to standard
  // error.
  static WorkspaceIgnore load(const std::filesystem::path& root);
  static WorkspaceIgnore load(const std::filesystem::path& root, const warnings::WarningSink& warn);
  // The same, keeping in `listings` the directory listings its search for manifests took, for a
  // later walk of the same tree to take rather than list again.
  static WorkspaceIgnore load(const std::filesystem::path& root, const warnings::WarningSink& warn,
                              os::DirectoryListings& listings);

  const std::filesystem::path& root() const { return root_; }
  const std::optional<gitignore::Matcher>& matcher() const { return matcher_; }
  const DependencyRules& dependency_rules() const { return rules_; }

  // `path` is relative to the root, or absolute and below it (pass a std::filesystem::path as
  // its native() text).
  bool is_ignored(std::string_view path, bool is_dir) const;
  // For a walk entry below the root (its path joined to the root as the walk built it): false
  // for the root itself; a symbolic link is never treated as a directory.
  bool is_ignored_entry(const std::filesystem::path& path, std::filesystem::file_type type) const;
  // The same for an entry of os::walk below this rule set's root (its `rel` is used).
  bool is_ignored_entry(const os::WalkEntry& entry) const;
  // Only the dependency test; neither the artifact directory nor the ignore files count.
  bool is_dependency_path(std::string_view path) const;

 private:
  std::string_view strip_absolute_root(std::string_view path) const;

  std::filesystem::path root_;
  std::string root_text_;  // root_ without trailing "/", for prefix tests
  std::optional<gitignore::Matcher> matcher_;
  DependencyRules rules_;
};

// The prune predicate of the manifest discovery walk: true when the entry must be skipped (and,
// for a directory, not entered).
bool is_excluded_from_manifest_discovery(const std::filesystem::path& root, const gitignore::Matcher* matcher,
                                         const std::filesystem::path& entry, std::filesystem::file_type type);

}  // namespace vellix::workspace_ignore
