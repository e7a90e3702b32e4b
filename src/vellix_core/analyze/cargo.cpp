/*
 * Finds the Cargo packages of a workspace by parsing manifests, and turns them into crate lists,
 * counts and graph entities with dependency relations. `discover` does the searching: it gathers
 * candidates from the root manifest and the conventional directories, then works through a growing
 * list, alternating between following path dependencies and walking package directories. Within
 * one search a manifest is parsed once into `ManifestFacts`, and the public discovery functions
 * are different views of the resulting sorted `Discovery`. Nothing is cached between calls, so
 * asking for two views separately searches the disk twice.
 */
#include "vellix_core/analyze/cargo.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/text.hpp"
#include "base/toml/toml.hpp"
#include "vellix_core/analyze/source_chunks.hpp"
#include "vellix_core/analyze/syntax/resolve.hpp"

namespace vellix::analyze::cargo {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using graph::model::Visibility;

namespace {

// Adds a slash only when `a` does not already end in one, so "/w" and "/w/" give the same result.
// An empty `a` also gets the slash: ("", "x") becomes "/x", which is why callers with an empty
// relative directory handle that case before calling.
std::string join(const std::string& a, std::string_view b) {
  std::string out = a;
  if (out.empty() || out.back() != '/') out += '/';
  out += b;
  return out;
}

// A bare file name has no directory of its own, so it is taken to lie in `root`. The slash at
// position 0 is kept: "/Cargo.toml" gives "/", not an empty string.
std::string parent_dir(const std::string& path, const std::string& root) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return root;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Empty parts are dropped, so "/a//b/" and "a/b" both give {"a", "b"}; "." and ".." stay as
// ordinary components. The views point into `path`, whose text must outlive the result.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Purely textual: doubled, leading and trailing slashes make no difference, while two different
// links to one file stay different.
bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

// An unreadable file and invalid UTF-8 both come back as nullopt, so callers have a single failure
// to handle before parsing.
std::optional<std::string> read_text(const std::string& path) {
  auto bytes = os::read_file(path, kMaxManifestBytes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// A missing table or key, or a value that is not an array, gives an empty list; items that are not
// strings are skipped without dropping the others.
std::vector<std::string> string_array(const toml::Node& root, std::string_view table, std::string_view key) {
  std::vector<std::string> out;
  const toml::Node* node = root.at_path({table, key});
  if (!node || !node->is_array()) return out;
  for (const toml::Node* item : node->items())
    if (auto s = item->as_string()) out.emplace_back(*s);
  return out;
}

}  // namespace

uint64_t line_count_at_least_one(std::string_view text) {
  // Traced: "a\nb" has one line feed and the tail "b", giving 2; "a\n" has one and an empty tail,
  // giving 1; an empty text gives 0, which the final max raises to 1.
  uint64_t n = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  size_t last = text.rfind('\n');
  std::string_view tail = last == std::string_view::npos ? text : text.substr(last + 1);
  if (!tail.empty()) ++n;
  return std::max<uint64_t>(n, 1);
}

std::string relative_path_text(std::string_view path, std::string_view root) {
  std::string out;
  if (syntax::path_starts_with(path, root)) {
    // With root "/w", the path "/w/crates/a" has three components and the root one, so the loop
    // joins the last two into "crates/a". A path equal to the root gives "", the form the rest of
    // this code uses for the root directory.
    std::vector<std::string_view> p = components(path), r = components(root);
    for (size_t i = r.size(); i < p.size(); ++i) {
      if (!out.empty()) out += '/';
      out += p[i];
    }
  } else {
    out = std::string(path);
  }
  // Runs for both branches, so a path outside the root also comes out as valid UTF-8 with forward
  // slashes.
  out = text::from_utf8_lossy(out);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool path_less(std::string_view a, std::string_view b) {
  // Plain string order would differ: '-' sorts before '/', so "a-b/x" would come ahead of "a/x".
  // By components "a" is a prefix of "a-b" and comes first, and a directory always sorts ahead of
  // what lies below it, which `search_nested` relies on.
  std::vector<std::string_view> ca = components(a), cb = components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

workspace_ignore::WorkspaceIgnore load_ignore_quietly(const std::string& root) {
  return workspace_ignore::WorkspaceIgnore::load(root, [](std::string_view) {});
}

std::optional<PackageManifest> read_package_manifest(const std::string& manifest_path) {
  std::optional<std::string> text = read_text(manifest_path);
  if (!text) return std::nullopt;
  auto doc = toml::parse(*text);
  if (!doc) return std::nullopt;
  const toml::Node* package = doc->root().get("package");
  if (!package || !package->is_table()) return std::nullopt;
  const toml::Node* name = package->get("name");
  if (!name || !name->is_string()) return std::nullopt;
  PackageManifest out;
  out.name = std::string(*name->as_string());
  if (const toml::Node* d = package->get("description"); d && d->is_string())
    out.description = std::string(*d->as_string());
  return out;
}

std::vector<std::string> declared_dependency_names(const std::string& crate_dir) {
  std::vector<std::string> out;
  std::optional<std::string> text = read_text(join(crate_dir, "Cargo.toml"));
  if (!text) return out;
  auto doc = toml::parse(*text);
  if (!doc) return out;
  // The tables under `target` repeat the same three section names, so one lambda serves the
  // document root and each target table.
  auto add_tables = [&](const toml::Node& scope) {
    for (std::string_view section : {"dependencies", "dev-dependencies", "build-dependencies"}) {
      const toml::Node* deps = scope.get(section);
      if (!deps || !deps->is_table()) continue;
      for (const toml::Entry& entry : deps->entries()) out.emplace_back(entry.key);
    }
  };
  add_tables(doc->root());
  if (const toml::Node* targets = doc->root().get("target"); targets && targets->is_table())
    for (const toml::Entry& target : targets->entries())
      if (target.value->is_table()) add_tables(*target.value);
  // `unique` removes only neighbouring duplicates, so the sort has to come first; a key may well
  // appear in several sections.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> expand_member_pattern(const std::string& root, std::string_view pattern) {
  std::string normalized(pattern);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  std::vector<std::string_view> segments;
  for (size_t i = 0;;) {
    size_t j = normalized.find('/', i);
    segments.push_back(std::string_view(normalized).substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  // The patterns come from the workspace: a candidate that would lie outside the root (absolute,
  // through "..", or through a link leading out) is refused, so no outside manifest is read.
  std::vector<std::string> out;
  // Takes a workspace-relative directory and appends the manifest name. A directory that cannot be
  // confined to the root is dropped without a trace, so the result may be shorter than the
  // listing.
  auto add = [&](const std::string& rel) {
    if (auto confined = os::confine(root, rel + "/Cargo.toml")) out.push_back(std::move(*confined));
  };
  auto star = std::find(segments.begin(), segments.end(), std::string_view("*"));
  // Here "crates/foo*" counts as having no wildcard, because the search above matches whole
  // segments, and it is looked up under that literal name.
  if (star == segments.end()) {
    add(normalized);
    return out;
  }
  // Only one level of listing is supported, so a second star refuses the whole pattern instead of
  // expanding half of it.
  for (auto it = star + 1; it != segments.end(); ++it)
    if (it->find('*') != std::string_view::npos) return {};
  std::string base_rel;
  for (auto it = segments.begin(); it != star; ++it) {
    if (it->empty()) continue;
    if (!base_rel.empty()) base_rel += '/';
    base_rel += *it;
  }
  auto base = os::confine(root, base_rel);
  if (!base) return {};
  auto listing = os::list_dir(*base);
  if (!listing) return {};
  for (const os::DirEntry& entry : *listing) {
    // Links to directories are accepted here because `add` still confines each resulting path to
    // the root.
    if (!os::is_directory(join(*base, entry.name), /*follow_symlinks=*/true)) continue;
    std::string rel = base_rel.empty() ? entry.name : base_rel + "/" + entry.name;
    for (auto it = star + 1; it != segments.end(); ++it)
      if (!it->empty()) rel += "/" + std::string(*it);
    add(rel);
  }
  return out;
}

namespace {

enum class PackageSource { Member, Conventional, PathDependency, Nested };

// What one read of a manifest gives every face of the discovery.
struct ManifestFacts {
  // Empty when the manifest has no string package name, as with one that holds just a
  // `[workspace]`. Such a manifest still yields facts, so code that needs a package must test both
  // the facts and this field.
  std::optional<PackageManifest> package;
  uint64_t end_line = 1;
  // The top-level `[dependencies]` keys in byte order, each with whether its value is a table
  // holding "path".
  std::vector<std::pair<std::string, bool>> dependencies;
  std::vector<std::string> dependency_paths;  // the string `path` of every dependency table
  syntax::CrateLayout layout;
  std::vector<std::string> members, exclude;  // `[workspace]`
};

// Accepts a null or non-table node, which lets callers chain it onto a lookup without checking
// first. A value of another type counts as absent.
std::optional<std::string> string_at(const toml::Node* table, std::string_view key) {
  if (!table || !table->is_table()) return std::nullopt;
  const toml::Node* node = table->get(key);
  if (!node) return std::nullopt;
  if (auto s = node->as_string()) return std::string(*s);
  return std::nullopt;
}

syntax::CrateLayout layout_of(const toml::Node& doc) {
  using Kind = syntax::CrateTarget::Kind;
  syntax::CrateLayout layout;
  // `lib` is a single table, whereas the kinds below are arrays of tables. A target without a
  // string `path` adds nothing here, because the layout records explicit placements.
  if (auto path = string_at(doc.get("lib"), "path")) layout.targets.push_back({Kind::Lib, {}, *path});
  for (auto [kind, key] : {std::pair{Kind::Bin, "bin"}, std::pair{Kind::Test, "test"}, std::pair{Kind::Bench, "bench"},
                           std::pair{Kind::Example, "example"}}) {
    const toml::Node* list = doc.get(key);
    if (!list || !list->is_array()) continue;
    for (const toml::Node* target : list->items())
      if (auto path = string_at(target, "path"))
        layout.targets.push_back({kind, string_at(target, "name").value_or(""), *path});
  }
  const toml::Node* package = doc.get("package");
  // `build = false` turns the build script off: an empty path stands for it. `build = true` is the
  // default, "build.rs".
  if (auto build = string_at(package, "build")) {
    layout.targets.push_back({Kind::Build, {}, *build});
  } else if (const toml::Node* flag = package && package->is_table() ? package->get("build") : nullptr;
             flag && flag->as_bool() == false) {
    layout.targets.push_back({Kind::Build, {}, {}});
  }
  // A missing package table, a missing key and a value that is not a boolean all mean true;
  // automatic discovery is turned off only by an explicit false.
  auto flag = [&](std::string_view key) {
    const toml::Node* node = package && package->is_table() ? package->get(key) : nullptr;
    auto value = node ? node->as_bool() : std::nullopt;
    return value.value_or(true);
  };
  layout.auto_tests = flag("autotests");
  layout.auto_benches = flag("autobenches");
  layout.auto_examples = flag("autoexamples");
  return layout;
}

std::optional<ManifestFacts> read_manifest_facts(const std::string& manifest) {
  std::optional<std::string> text = read_text(manifest);
  if (!text) return std::nullopt;
  auto doc = toml::parse(*text);
  if (!doc) return std::nullopt;
  const toml::Node& root = doc->root();
  ManifestFacts facts;
  // Counted from the raw text, since the parsed document is not asked for positions; it becomes
  // the end line of the crate entity.
  facts.end_line = line_count_at_least_one(*text);
  if (const toml::Node* package = root.get("package"); package && package->is_table())
    if (auto name = string_at(package, "name"))
      facts.package = PackageManifest{*name, string_at(package, "description").value_or("")};
  if (const toml::Node* deps = root.get("dependencies"); deps && deps->is_table()) {
    // The flag asks only whether a `path` key exists, whatever its type. `dependency_paths` below
    // is stricter and takes string values, since those are followed on disk.
    for (const toml::Entry& entry : deps->entries())
      facts.dependencies.emplace_back(entry.key, entry.value->is_table() && entry.value->get("path"));
    std::stable_sort(facts.dependencies.begin(), facts.dependencies.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // Paths are kept as written, relative to this manifest and possibly repeated; `discover`
  // resolves them and removes the duplicates.
  auto add_paths = [&](const toml::Node& scope) {
    for (std::string_view section : {"dependencies", "dev-dependencies", "build-dependencies"}) {
      const toml::Node* deps = scope.get(section);
      if (!deps || !deps->is_table()) continue;
      for (const toml::Entry& entry : deps->entries())
        if (auto path = string_at(entry.value, "path")) facts.dependency_paths.push_back(std::move(*path));
    }
  };
  add_paths(root);
  if (const toml::Node* targets = root.get("target"); targets && targets->is_table())
    for (const toml::Entry& target : targets->entries())
      if (target.value->is_table()) add_paths(*target.value);
  facts.layout = layout_of(root);
  facts.members = string_array(root, "workspace", "members");
  facts.exclude = string_array(root, "workspace", "exclude");
  return facts;
}

struct FoundManifest {
  std::string path;
  PackageSource source;
  // Empty when a listed or conventionally placed manifest could not be read or parsed. Its path
  // still appears among the manifests, but it gives no crate and is not counted.
  std::optional<ManifestFacts> facts;
  // Found inside another package's directory, or as a path dependency of one found so: such a
  // package owns its files but is not one the rest of the workspace builds against.
  bool nested = false;
};

struct Discovery {
  std::vector<FoundManifest> found;  // sorted by path
  PackageCounts counts;
  uint64_t manifests_read = 0;
};

// `rel` is `dir` or lies below it (workspace-relative, whole components; "" is the root).
bool at_or_below(std::string_view rel, std::string_view dir) {
  // The test for '/' keeps siblings apart: "crates/ab" is not below "crates/a", while "crates/a/b"
  // is, its character at index 8 being the slash. The size comparison comes first so that index is
  // in range.
  return dir.empty() || rel == dir ||
         (rel.size() > dir.size() && rel.substr(0, dir.size()) == dir && rel[dir.size()] == '/');
}

Discovery discover(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore) {
  Discovery d;
  auto admissible = [&](const std::string& p) {
    // A directory link under crates/, tools/ or apps/ must not lead to a manifest outside the root.
    return os::is_regular_file(p) && os::confine(root, relative_path_text(p, root)).ok() &&
           !ignore.is_ignored(p, false) && !ignore.is_ignored(parent_dir(p, root), true);
  };
  auto read = [&](const std::string& manifest) {
    ++d.manifests_read;
    return read_manifest_facts(manifest);
  };
  // A manifest named twice (listed twice, or once through a link inside the root) is one manifest.
  std::set<std::string> known;
  // Not a pure test: asking also records the manifest, so a second question about the same file
  // returns false. Call it after `admissible`, right before reading. If the path cannot be made
  // canonical, its text serves as the identity.
  auto first_sight = [&](const std::string& manifest) {
    auto canonical = os::canonicalize(manifest);
    return known.insert(canonical ? *canonical : manifest).second;
  };

  std::vector<std::pair<std::string, PackageSource>> candidates;
  std::vector<std::string> excluded;       // manifest paths of the exclude patterns
  std::vector<std::string> excluded_dirs;  // their directories, workspace-relative
  std::string root_manifest = join(root, "Cargo.toml");
  std::optional<ManifestFacts> root_facts;
  if (os::is_regular_file(root_manifest) && !ignore.is_ignored(root_manifest, false)) {
    // The answer is not needed for the first entry, but the record is: a member pattern or path
    // dependency leading back to the root must not read it again.
    first_sight(root_manifest);
    root_facts = read(root_manifest);
    // The facts are copied, not moved, because the exclude and member patterns are read from
    // `root_facts` just below. A root manifest without a package is not added, yet its patterns
    // still apply.
    if (root_facts && root_facts->package) d.found.push_back({root_manifest, PackageSource::Member, root_facts});
    if (root_facts) {
      // Excludes are expanded before members because the member loop filters against them. Each is
      // kept in two forms: the manifest path for that comparison, and the relative directory for
      // the subtree checks on path dependencies and nested packages.
      for (const std::string& pattern : root_facts->exclude)
        for (std::string& p : expand_member_pattern(root, pattern)) {
          excluded_dirs.push_back(relative_path_text(parent_dir(p, root), root));
          excluded.push_back(std::move(p));
        }
      for (const std::string& pattern : root_facts->members)
        for (std::string& p : expand_member_pattern(root, pattern)) {
          bool is_excluded =
              std::any_of(excluded.begin(), excluded.end(), [&](const std::string& e) { return same_path(e, p); });
          if (!is_excluded && admissible(p)) candidates.emplace_back(std::move(p), PackageSource::Member);
        }
    }
  }
  // These candidates are appended after the members, so a package reached both ways is first seen,
  // and counted, as a member.
  for (std::string_view name : {"crates", "tools", "apps"}) {
    std::string dir = join(root, name);
    auto listing = os::list_dir(dir);
    if (!listing) continue;
    for (const os::DirEntry& entry : *listing) {
      std::string p = join(join(dir, entry.name), "Cargo.toml");
      if (admissible(p)) candidates.emplace_back(std::move(p), PackageSource::Conventional);
    }
  }
  for (auto& [path, source] : candidates) {
    if (!first_sight(path)) continue;
    std::optional<ManifestFacts> facts = read(path);
    d.found.push_back({std::move(path), source, std::move(facts)});
  }

  // The path dependencies of every package found, breadth first: a chain of any length or a cycle
  // reads each manifest once.
  const std::string normalized_root = syntax::normalize_lexically(root);
  std::set<std::string> left_out;
  std::set<std::string> dependency_targets;  // each dependency path, lexically normalized, once
  // Then the packages inside the directories of those: Cargo never counts a nested package's files
  // as the outer one's, so a file belongs to the nearest package that holds it. Their path
  // dependencies are followed in turn, and the directories of any new ones searched, until nothing
  // new turns up; each directory is searched once.
  std::vector<std::string> searched;  // package directories searched, workspace-relative
  auto search_nested = [&] {
    // The directories are collected up front because the walks append to `d.found`, which would
    // invalidate a loop running over it.
    std::vector<std::string> dirs;
    for (const FoundManifest& f : d.found)
      if (f.facts && f.facts->package) dirs.push_back(relative_path_text(parent_dir(f.path, root), root));
    // Sorting places an outer directory before those inside it, so one walk covers both and the
    // inner one is then skipped as already searched. With a package at the root, whose directory
    // is "", a single walk covers the workspace.
    std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) { return path_less(a, b); });
    for (const std::string& dir : dirs) {
      if (std::any_of(searched.begin(), searched.end(), [&](const std::string& s) { return at_or_below(dir, s); }))
        continue;
      searched.push_back(dir);
      os::WalkOptions walk;
      walk.visit = [&](const os::WalkEntry& e) {
        // The walk reports paths relative to its own starting point, while the exclusions are
        // relative to the workspace, so the prefix is put back first.
        const std::string rel = dir.empty() ? e.rel : dir + "/" + e.rel;
        if (e.kind == os::FileKind::Dir) {
          // Skipping a directory prunes everything under it, so manifests below an ignored or
          // excluded directory are never visited by the walk.
          bool skip = source_chunks::is_excluded_source_path(rel + "/") || ignore.is_ignored(e.path, true) ||
                      std::any_of(excluded_dirs.begin(), excluded_dirs.end(),
                                  [&](const std::string& x) { return at_or_below(rel, x); });
          return skip ? os::WalkAction::Skip : os::WalkAction::Continue;
        }
        if (e.kind != os::FileKind::File || e.name != "Cargo.toml" || e.depth < 2) return os::WalkAction::Continue;
        if (!admissible(e.path) || !first_sight(e.path)) return os::WalkAction::Continue;
        std::optional<ManifestFacts> facts = read(e.path);
        if (facts && facts->package) d.found.push_back({e.path, PackageSource::Nested, std::move(facts), true});
        return os::WalkAction::Continue;
      };
      (void)os::walk(dir.empty() ? root : join(root, dir), walk);
    }
  };
  // A work list that grows while it is read, hence the index instead of iterators. With two
  // packages found, i reaches 2 and the directories are searched; a nested find makes the size 3
  // and is processed next. At i = 3 the search runs again, and if it adds nothing the loop ends.
  for (size_t i = 0;; ++i) {
    if (i == d.found.size()) {
      search_nested();
      if (i == d.found.size()) break;
    }
    if (!d.found[i].facts) continue;
    const std::string base = parent_dir(d.found[i].path, root);
    const bool from_nested = d.found[i].nested;
    // Copied, like the two values above, because the `push_back` below may move the vector's
    // storage while this loop is still running.
    const std::vector<std::string> paths = d.found[i].facts->dependency_paths;
    for (const std::string& written : paths) {
      std::string value = written;
      std::replace(value.begin(), value.end(), '\\', '/');
      // A relative path is resolved against the manifest that wrote it: "../b" in "/w/crates/a"
      // becomes "/w/crates/b". An absolute path is taken as it is.
      std::string target = syntax::normalize_lexically(!value.empty() && value[0] == '/' ? value : base + "/" + value);
      // A package named by many others is checked once: the same path gives the same answer.
      if (!dependency_targets.insert(target).second) continue;
      if (!syntax::path_starts_with(target, normalized_root)) {
        left_out.insert(target);
        continue;
      }
      // A dependency on the root package itself gives an empty `rel`, which must not turn into
      // "/Cargo.toml".
      std::string rel = relative_path_text(target, normalized_root);
      auto manifest = os::confine(root, rel.empty() ? std::string("Cargo.toml") : rel + "/Cargo.toml");
      // Failing confinement or lying under an exclusion counts as left out. The check after this
      // one is different: a missing, ignored or already known manifest is passed over without
      // being counted.
      if (!manifest || std::any_of(excluded_dirs.begin(), excluded_dirs.end(),
                                   [&](const std::string& e) { return at_or_below(rel, e); })) {
        left_out.insert(target);
        continue;
      }
      if (!admissible(*manifest) || !first_sight(*manifest)) continue;
      std::optional<ManifestFacts> facts = read(*manifest);
      // The dependency inherits the nested mark of the package that named it, so a chain starting
      // inside another package stays nested to its end, even though its source is counted as a
      // path dependency.
      if (facts && facts->package)
        d.found.push_back({std::move(*manifest), PackageSource::PathDependency, std::move(facts), from_nested});
    }
  }

  // Sorting has to wait until the work list is finished, because the loop above depends on new
  // entries landing at the end.
  std::stable_sort(d.found.begin(), d.found.end(),
                   [](const FoundManifest& a, const FoundManifest& b) { return path_less(a.path, b.path); });
  for (const FoundManifest& f : d.found) {
    if (!f.facts || !f.facts->package) continue;
    switch (f.source) {
      case PackageSource::Member: ++d.counts.members; break;
      case PackageSource::Conventional: ++d.counts.conventional; break;
      case PackageSource::PathDependency: ++d.counts.path_dependencies; break;
      case PackageSource::Nested: ++d.counts.nested; break;
    }
  }
  d.counts.left_out = left_out.size();
  return d;
}

// Keeps the order of `d.found` and does not merge equal names, so one name may appear twice with
// different directories.
std::vector<WorkspaceCrate> crates_of(const Discovery& d, const std::string& root) {
  std::vector<WorkspaceCrate> out;
  for (const FoundManifest& f : d.found)
    if (f.facts && f.facts->package)
      out.push_back({f.facts->package->name, parent_dir(f.path, root), f.facts->layout, f.nested});
  return out;
}

}  // namespace

std::vector<std::string> workspace_member_manifests(const std::string& root,
                                                    const workspace_ignore::WorkspaceIgnore& ignore) {
  std::vector<std::string> list;
  for (FoundManifest& f : discover(root, ignore).found) list.push_back(std::move(f.path));
  return list;
}

PackageDiscovery discover_packages(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore) {
  Discovery d = discover(root, ignore);
  PackageDiscovery out;
  // Must run before the loop below, which moves the paths out of `d`; the crate directories are
  // derived from them.
  out.crates = crates_of(d, root);
  for (FoundManifest& f : d.found) out.manifests.push_back(std::move(f.path));
  out.counts = d.counts;
  out.manifests_read = d.manifests_read;
  return out;
}

std::string package_count_line(const PackageCounts& c) {
  // The nested part is printed only when nonzero, but it is always in the total: 2 members, 1
  // conventional, 0 path dependencies and 1 nested give 4. The left-out figure counts paths, not
  // packages, and stays outside the total.
  return "Cargo packages: " + std::to_string(c.total()) + " (" + std::to_string(c.members) + " members, " +
         std::to_string(c.conventional) + " from crates/tools/apps, " + std::to_string(c.path_dependencies) +
         " path dependencies" + (c.nested ? ", " + std::to_string(c.nested) + " inside other packages" : "") + "; " +
         std::to_string(c.left_out) + " left out: outside the workspace or excluded)";
}

std::vector<WorkspaceCrate> discover_workspace_crates(const std::string& root,
                                                      const workspace_ignore::WorkspaceIgnore& ignore) {
  return crates_of(discover(root, ignore), root);
}

std::vector<WorkspaceCrate> discover_workspace_crates(const std::string& root) {
  return discover_workspace_crates(root, load_ignore_quietly(root));
}

CargoAnalysis analyze_cargo_workspace(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore) {
  const Discovery d = discover(root, ignore);
  // Package name → manifest; later manifests win, but a nested package never takes the name of one
  // the workspace builds.
  std::map<std::string, const FoundManifest*> by_name;
  for (const FoundManifest& f : d.found) {
    if (!f.facts || !f.facts->package) continue;
    // The slot is a reference to the map's pointer, so assigning to it updates the map. The stored
    // pointers lead into `d.found`, which must stay alive and unchanged until the entities are
    // built.
    const FoundManifest*& slot = by_name[f.facts->package->name];
    // Traced for one name: an empty slot is filled; a package that is not nested replaces whatever
    // is there; a nested one replaces only another nested one.
    if (!slot || !f.nested || slot->nested) slot = &f;
  }

  CargoAnalysis out;
  for (const auto& [name, found] : by_name) {
    const ManifestFacts& facts = *found->facts;
    Entity e;
    e.id = "crate::" + name;
    e.kind = EntityKind::Crate;
    e.file_path = relative_path_text(found->path, root);
    e.line = 1;
    e.end_line = facts.end_line;
    e.description = facts.package->description;
    e.visibility = Visibility::Public;
    out.entities.push_back(std::move(e));
    // A key without a path gives a relation only if a package of that name was found, which keeps
    // registry crates out. A key with a path always gives one, so the target id may have no entity
    // here, as when the dependency was left out. The target is built from the key, not from a
    // renamed package.
    for (const auto& [key, has_path] : facts.dependencies)
      if (has_path || by_name.count(key))
        out.relations.push_back({"crate::" + name, "crate::" + key, RelationKind::CrateDependsOn});
  }
  // Built from the whole discovery, not from `by_name`, so packages that lost their name to
  // another still own their source files.
  out.crates = crates_of(d, root);
  out.counts = d.counts;
  return out;
}

CargoAnalysis analyze_cargo_workspace(const std::string& root) {
  return analyze_cargo_workspace(root, load_ignore_quietly(root));
}

}  // namespace vellix::analyze::cargo
