#include "vellix_core/analyze/cargo.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/text.hpp"
#include "base/toml/toml.hpp"
#include "vellix_core/analyze/syntax/resolve.hpp"

namespace vellix::analyze::cargo {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using graph::model::Visibility;

namespace {

std::string join(const std::string& a, std::string_view b) {
  std::string out = a;
  if (out.empty() || out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string parent_dir(const std::string& path, const std::string& root) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return root;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::optional<std::string> read_text(const std::string& path) {
  auto bytes = os::read_file(path, kMaxManifestBytes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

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
  uint64_t n = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  size_t last = text.rfind('\n');
  std::string_view tail = last == std::string_view::npos ? text : text.substr(last + 1);
  if (!tail.empty()) ++n;
  return std::max<uint64_t>(n, 1);
}

std::string relative_path_text(std::string_view path, std::string_view root) {
  std::string out;
  if (syntax::path_starts_with(path, root)) {
    std::vector<std::string_view> p = components(path), r = components(root);
    for (size_t i = r.size(); i < p.size(); ++i) {
      if (!out.empty()) out += '/';
      out += p[i];
    }
  } else {
    out = std::string(path);
  }
  out = text::from_utf8_lossy(out);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool path_less(std::string_view a, std::string_view b) {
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
  auto add = [&](const std::string& rel) {
    if (auto confined = os::confine(root, rel + "/Cargo.toml")) out.push_back(std::move(*confined));
  };
  auto star = std::find(segments.begin(), segments.end(), std::string_view("*"));
  if (star == segments.end()) {
    add(normalized);
    return out;
  }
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
    if (!os::is_directory(join(*base, entry.name), /*follow_symlinks=*/true)) continue;
    std::string rel = base_rel.empty() ? entry.name : base_rel + "/" + entry.name;
    for (auto it = star + 1; it != segments.end(); ++it)
      if (!it->empty()) rel += "/" + std::string(*it);
    add(rel);
  }
  return out;
}

std::vector<std::string> workspace_member_manifests(const std::string& root,
                                                    const workspace_ignore::WorkspaceIgnore& ignore) {
  std::vector<std::string> list;
  auto admissible = [&](const std::string& p) {
    // A directory link under crates/, tools/ or apps/ must not lead to a manifest outside the root.
    return os::is_regular_file(p) && os::confine(root, relative_path_text(p, root)).ok() &&
           !ignore.is_ignored(p, false) && !ignore.is_ignored(parent_dir(p, root), true);
  };
  std::string root_manifest = join(root, "Cargo.toml");
  if (os::is_regular_file(root_manifest) && !ignore.is_ignored(root_manifest, false)) {
    if (read_package_manifest(root_manifest)) list.push_back(root_manifest);
    std::optional<std::string> text = read_text(root_manifest);
    auto doc = text ? toml::parse(*text) : Result<toml::Document, toml::TomlReadError>(Err(toml::TomlReadError{}));
    if (doc) {
      std::vector<std::string> excluded;
      for (const std::string& pattern : string_array(doc->root(), "workspace", "exclude"))
        for (std::string& p : expand_member_pattern(root, pattern)) excluded.push_back(std::move(p));
      for (const std::string& pattern : string_array(doc->root(), "workspace", "members")) {
        for (std::string& p : expand_member_pattern(root, pattern)) {
          bool is_excluded =
              std::any_of(excluded.begin(), excluded.end(), [&](const std::string& e) { return same_path(e, p); });
          if (!is_excluded && admissible(p)) list.push_back(std::move(p));
        }
      }
    }
  }
  for (std::string_view name : {"crates", "tools", "apps"}) {
    std::string dir = join(root, name);
    auto listing = os::list_dir(dir);
    if (!listing) continue;
    for (const os::DirEntry& entry : *listing) {
      std::string p = join(join(dir, entry.name), "Cargo.toml");
      if (admissible(p)) list.push_back(std::move(p));
    }
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return path_less(a, b); });
  list.erase(
      std::unique(list.begin(), list.end(), [](const std::string& a, const std::string& b) { return same_path(a, b); }),
      list.end());
  return list;
}

std::vector<WorkspaceCrate> discover_workspace_crates(const std::string& root,
                                                      const workspace_ignore::WorkspaceIgnore& ignore) {
  std::vector<WorkspaceCrate> out;
  for (const std::string& manifest : workspace_member_manifests(root, ignore))
    if (auto package = read_package_manifest(manifest)) out.push_back({package->name, parent_dir(manifest, root)});
  return out;
}

std::vector<WorkspaceCrate> discover_workspace_crates(const std::string& root) {
  return discover_workspace_crates(root, load_ignore_quietly(root));
}

CargoAnalysis analyze_cargo_workspace(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore) {
  std::map<std::string, std::string> by_name;  // package name → manifest; later manifests win
  for (const std::string& manifest : workspace_member_manifests(root, ignore))
    if (auto package = read_package_manifest(manifest)) by_name[package->name] = manifest;

  CargoAnalysis out;
  for (const auto& [name, manifest] : by_name) {
    std::optional<std::string> text = read_text(manifest);
    if (!text) continue;
    auto doc = toml::parse(*text);
    if (!doc) continue;
    Entity e;
    e.id = "crate::" + name;
    e.kind = EntityKind::Crate;
    e.file_path = relative_path_text(manifest, root);
    e.line = 1;
    e.end_line = line_count_at_least_one(*text);
    if (const toml::Node* d = doc->root().at_path({"package", "description"}); d && d->is_string())
      e.description = std::string(*d->as_string());
    e.visibility = Visibility::Public;
    out.entities.push_back(std::move(e));

    const toml::Node* deps = doc->root().get("dependencies");
    if (!deps || !deps->is_table()) continue;
    std::vector<std::pair<std::string_view, const toml::Node*>> entries;
    for (const toml::Entry& entry : deps->entries()) entries.emplace_back(entry.key, entry.value);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, value] : entries) {
      bool qualifies = (value->is_table() && value->get("path")) || by_name.count(std::string(key));
      if (qualifies)
        out.relations.push_back({"crate::" + name, "crate::" + std::string(key), RelationKind::CrateDependsOn});
    }
  }
  return out;
}

CargoAnalysis analyze_cargo_workspace(const std::string& root) {
  return analyze_cargo_workspace(root, load_ignore_quietly(root));
}

}  // namespace vellix::analyze::cargo
