/*
 * Decides whether a workspace path is to be skipped, from the root's ignore files, fixed
 * cache-directory names and the dependencies that the workspace's manifests declare. Loading
 * builds the ignore matcher first because the walk that looks for manifests obeys it; the
 * manifests are then read and parsed in parallel and merged one by one into a single rule set. A
 * query strips the root, normalises the separators and asks the rules before the matcher. Names
 * and vendor directories are stored lower-cased, so both sides of a lookup have to go through the
 * same normalisation. A manifest that cannot be read or parsed is dropped silently, while trouble
 * with an ignore file goes to the warning sink.
 */
#include "vellix_core/analyze/workspace_ignore.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "base/os/walk.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "base/toml/toml.hpp"

namespace vellix::workspace_ignore {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Small text helpers

using text::ascii_lower;
using text::trim;
bool iequals(std::string_view a, std::string_view b) { return text::eq_ignore_ascii_case(a, b); }
std::string lower_ascii(std::string_view s) { return text::ascii_lower(s); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
// `substr` clamps to the length of `s`, so a text shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The lines of a manifest: split at "\n", one "\r" before it dropped.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  // An empty text gives no line at all, and a final newline adds none: "a\n\nb\n" gives "a", ""
  // and "b".
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A "\r" at the very end of a text without a newline stays on the line; both users of this
    // helper trim each line anyway.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Components of a "/"-separated text: the non-empty pieces. `f` returns false to stop.
template <typename F>
void for_each_component(std::string_view s, F&& f) {
  size_t start = 0;
  const size_t n = s.size();
  // The index runs to `n` inclusive so that the end of the text closes the last piece; "a//b/"
  // gives "a" and "b", the empty pieces failing the length test below.
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && s[i] != '/') continue;
    if (i > start && !f(s.substr(start, i - start))) return;
    start = i + 1;
  }
}

// The pieces are views into `s`, so the text has to outlive the vector.
std::vector<std::string_view> components(std::string_view s) {
  std::vector<std::string_view> out;
  for_each_component(s, [&](std::string_view c) {
    out.push_back(c);
    return true;
  });
  return out;
}

// normalize_relative_path without allocating when there is no backslash to replace.
std::string_view normalize_view(std::string_view path, std::string& scratch) {
  // The result views either the caller's text or `scratch`, so both must stay alive and unchanged
  // while it is used. `.\src\a\` becomes `./src/a/` and ends as `src/a`. Components ".." are kept,
  // which `add_vendor_dir` relies on to refuse directories above the root.
  if (path.find('\\') != std::string_view::npos) {
    scratch.assign(path);
    std::replace(scratch.begin(), scratch.end(), '\\', '/');
    path = scratch;
  }
  while (starts_with(path, "./")) path.remove_prefix(2);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// ---------------------------------------------------------------------------------------------
// Files

constexpr uint64_t kMaxManifestBytes = 16u << 20;

// A failed read and text that is not valid UTF-8 give the same nullopt, so callers skip the file
// without knowing why.
std::optional<std::string> read_text(const fs::path& path) {
  auto content = os::read_file(path.string(), kMaxManifestBytes);
  if (!content.ok() || !text::is_valid_utf8(*content)) return std::nullopt;
  return std::move(content).value();
}

// The manifest rules read both formats through one value tree: TOML tables become objects,
// arrays stay arrays, and the scalars the rules never look at keep a faithful value.
json::Value toml_to_value(const toml::Node& node) {
  // Works recursively, so nested tables keep their shape and the rules can follow a key path such
  // as tool, poetry, group.
  if (node.is_table()) {
    json::Object obj;
    for (const toml::Entry& e : node.entries()) obj.set(std::string(e.key), toml_to_value(*e.value));
    return json::Value(std::move(obj));
  }
  if (node.is_array()) {
    json::Array arr;
    for (const toml::Node* item : node.items()) arr.push_back(toml_to_value(*item));
    return json::Value(std::move(arr));
  }
  // The scalar types are tried in turn. A date-time becomes its text, so the rules would see it as
  // a string, and a node that matches nothing becomes a default value.
  if (auto s = node.as_string()) return json::Value(*s);
  if (auto i = node.as_integer()) return json::Value(static_cast<long long>(*i));
  if (auto f = node.as_float()) return json::Value(*f);
  if (auto b = node.as_bool()) return json::Value(*b);
  if (const toml::DateTime* d = node.as_datetime()) return json::Value(d->to_string());
  return json::Value();
}

std::optional<json::Value> parse_json_document(std::string_view content) {
  auto v = json::parse(content);
  if (!v.ok()) return std::nullopt;
  return std::move(v).value();
}

std::optional<json::Value> parse_toml_document(std::string_view content) {
  auto doc = toml::parse(content);
  if (!doc.ok()) return std::nullopt;
  return toml_to_value(doc->root());
}

// The path relative to `root` with "/" separators when it lies lexically below (or at) the
// root; nullopt otherwise.
std::optional<std::string> relative_to(const fs::path& root, const fs::path& path) {
  // Compares whole components, so root `/w/app` does not contain `/w/apple`. For that root,
  // `/w/app/src/a.rs` gives `src/a.rs` and the root itself gives an empty text, which callers test
  // for separately. Nothing is looked up on disk: symbolic links and ".." are taken as written.
  auto r = root.begin(), re = root.end();
  auto p = path.begin(), pe = path.end();
  for (; r != re; ++r) {
    if (r->empty()) continue;  // trailing "/" of the root
    while (p != pe && p->empty()) ++p;
    if (p == pe || *p != *r) return std::nullopt;
    ++p;
  }
  std::string out;
  for (; p != pe; ++p) {
    if (p->empty()) continue;
    if (!out.empty()) out.push_back('/');
    out += p->string();
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Fixed name lists

bool is_cache_component(std::string_view c) {
  // Every name starts with one of these and is 4 to 13 bytes long; most components are turned
  // away here.
  if (c.size() < 4 || c.size() > 13) return false;
  // A name added to the table below has to pass both the length test and this first-letter test,
  // otherwise it can never match. The letter is lower-cased because the table is compared without
  // regard to case.
  char f = ascii_lower(c[0]);
  if (f != 'v' && f != '.' && f != '_' && f != 'n' && f != 's') return false;
  static constexpr std::string_view kNames[] = {"venv",          ".venv",        ".tox",        ".pnpm",
                                                ".gradle",       "__pycache__",  ".mypy_cache", "node_modules",
                                                "site-packages", ".pytest_cache"};
  for (std::string_view n : kNames)
    if (iequals(c, n)) return true;
  return false;
}

// These tools' directories also hold files that belong to the project, so the first name alone is
// not enough: `.cargo/registry` is a cache, `.cargo/config.toml` is not.
bool is_cache_pair(std::string_view a, std::string_view b) {
  if (a.empty() || a[0] != '.') return false;
  if (iequals(a, ".cargo")) return iequals(b, "registry") || iequals(b, "git");
  if (iequals(a, ".yarn")) return iequals(b, "cache") || iequals(b, "unplugged");
  if (iequals(a, ".m2")) return iequals(b, "repository");
  return false;
}

// Used for manifest discovery alone, and wider than the cache list: manifests under `dist`,
// `target` or `vendor` must not add rules, yet a path is not ignored merely for having such a
// component.
bool is_discovery_pruned_component(std::string_view c) {
  static constexpr std::string_view kNames[] = {".git",    "dist",     "venv",    ".tox",        ".pnpm",
                                                ".yarn",   ".venv",    "target",  "vendor",      ".cargo",
                                                ".gradle", "coverage", ".vellix", "__pycache__", "node_modules"};
  for (std::string_view n : kNames)
    if (iequals(c, n)) return true;
  return false;
}

enum class ManifestKind { None, GoMod, Cargo, PackageJson, Pyproject, Requirements };

// File names are matched with exact case, unlike directory names elsewhere in these rules.
ManifestKind manifest_kind(std::string_view name) {
  if (name == "go.mod") return ManifestKind::GoMod;
  if (name == "Cargo.toml") return ManifestKind::Cargo;
  if (name == "package.json") return ManifestKind::PackageJson;
  if (name == "pyproject.toml") return ManifestKind::Pyproject;
  if (name == "requirements.txt") return ManifestKind::Requirements;
  // The prefix takes 13 bytes and the suffix 4, so 17 is the shortest name that holds both;
  // `requirements-dev.txt` has 20.
  if (starts_with(name, "requirements-") && ends_with(name, ".txt") && name.size() >= 17)
    return ManifestKind::Requirements;
  return ManifestKind::None;
}

// Follows the keys one level at a time and gives null as soon as one is absent or is not an
// object. The result points into `v`, which must outlive it.
const json::Value* table_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* cur = &v;
  for (std::string_view k : keys) {
    cur = cur->find(k);
    if (!cur || !cur->is_object()) return nullptr;
  }
  return cur;
}

// The caller has to check that the value is an array; elements that are not strings are passed
// over.
void add_text_elements_as_requirements(DependencyRules& rules, const json::Value& array) {
  for (const json::Value& e : array.as_array())
    if (e.is_string()) rules.add_requirement(e.as_string());
}

// Takes null so that callers can hand over the result of `find` directly. Poetry lists the
// interpreter's version under "python" beside the real packages, hence the exception.
void add_keys_except_python(DependencyRules& rules, const json::Value* table) {
  if (!table || !table->is_object()) return;
  for (const auto& m : table->as_object())
    if (m.key != "python") rules.add_name(m.key);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Free functions

std::string normalize_relative_path(std::string_view path) {
  std::string scratch;
  return std::string(normalize_view(path, scratch));
}

std::string normalize_dependency_name(std::string_view name) {
  // For example `'@Scope/Pkg',` loses its comma, then its quotes, and becomes `@scope/pkg`.
  // Slashes stay, since scoped packages and Go modules need them. The result may be empty, which
  // `add_name` checks for.
  std::string_view s = trim(name);
  // Commas are dropped before the quotes as well as after them, so that a quoted name followed
  // by a comma (`"Serde",`) comes out bare rather than keeping its closing quote.
  while (!s.empty() && s.back() == ',') s.remove_suffix(1);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  while (!s.empty() && s.back() == ',') s.remove_suffix(1);
  return lower_ascii(s);
}

namespace {

// One pass over the components of a normalised path: true when it is a cache path; also tells
// whether some "vendor" component has a further component after it.
bool scan_components(std::string_view norm, bool& vendor_inside) {
  // The scan stops at the first cache match, so `vendor_inside` is complete only when the result
  // is false, the one case in which `contains_normalized` reads it.
  bool found = false;
  std::string_view prev;
  for_each_component(norm, [&](std::string_view c) {
    // Tested while visiting the component after "vendor", so `a/vendor` alone leaves the flag
    // unset and `a/vendor/x` sets it.
    if (prev.size() == 6 && iequals(prev, "vendor")) vendor_inside = true;
    if (is_cache_component(c) || (!prev.empty() && prev[0] == '.' && is_cache_pair(prev, c))) {
      found = true;
      return false;
    }
    prev = c;
    return true;
  });
  return found;
}

}  // namespace

bool is_dependency_cache_path(std::string_view path) {
  std::string scratch;
  bool vendor_inside = false;
  return scan_components(normalize_view(path, scratch), vendor_inside);
}

bool is_secret_bearing_path(std::string_view path) {
  // Only the last component counts. Both separators are accepted because this function does not
  // normalise its input.
  size_t slash = path.find_last_of("/\\");
  std::string name = lower_ascii(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // Comes before the source endings on purpose of order: `.env.ts` is reported as secret although
  // it ends like a source file.
  if (name == ".env" || starts_with(name, ".env.")) return true;
  static constexpr std::string_view kKeyEndings[] = {".pem", ".key", ".p12",   ".pfx",
                                                     "_rsa", "_dsa", "_ecdsa", "_ed25519"};
  for (std::string_view e : kKeyEndings)
    if (ends_with(name, e)) return true;
  if (name == "id_rsa" || name == "id_ed25519") return true;
  static constexpr std::string_view kSourceEndings[] = {
      ".rs",      ".py",  ".ts",  ".tsx",      ".js",  ".jsx",  ".mjs",  ".cjs", ".go",  ".java",  ".kt",    ".kts",
      ".c",       ".cc",  ".cpp", ".cxx",      ".h",   ".hpp",  ".cs",   ".rb",  ".php", ".swift", ".scala", ".clj",
      ".ex",      ".exs", ".erl", ".hs",       ".ml",  ".dart", ".lua",  ".jl",  ".nim", ".zig",   ".sql",   ".proto",
      ".graphql", ".md",  ".mdx", ".markdown", ".rst", ".adoc", ".html", ".htm", ".css", ".scss"};
  // Source and documentation files are let through before the word search, so `tokenizer.rs` is
  // not taken for a secret while `token.json` is. The key endings above have already had their say
  // by then.
  for (std::string_view e : kSourceEndings)
    if (ends_with(name, e)) return false;
  return name.find("secret") != std::string::npos || name.find("token") != std::string::npos ||
         name.find("credential") != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// DependencyRules

void DependencyRules::add_name(std::string_view name) {
  std::string n = normalize_dependency_name(name);
  if (n.empty()) return;
  // Remembers the longest name in slash-separated parts, 3 for `github.com/a/b`.
  // `vendor_component_match` joins no more directories than that.
  size_t parts = 1 + static_cast<size_t>(std::count(n.begin(), n.end(), '/'));
  max_name_parts_ = std::max(max_name_parts_, parts);
  // Each name is stored as written, with hyphens only and with underscores only, because lookups
  // do not convert between the two: `my_lib` is also found as `my-lib`. The copies must be made
  // before `n` is moved into the set.
  std::string hyphens = n, underscores = n;
  std::replace(hyphens.begin(), hyphens.end(), '_', '-');
  std::replace(underscores.begin(), underscores.end(), '-', '_');
  names_.insert(std::move(n));
  names_.insert(std::move(hyphens));
  names_.insert(std::move(underscores));
}

void DependencyRules::add_requirement(std::string_view requirement) {
  // Keeps what stands before the first version operator, extra or marker: `requests[socks]>=2.0`
  // gives `requests`. With none of these characters the whole text is the name.
  size_t cut = requirement.find_first_of(" <=>~^[;");
  std::string_view name = trim(requirement.substr(0, cut));
  if (name.empty() || name == "python") return;
  add_name(name);
}

void DependencyRules::add_vendor_dir(const fs::path& root, const fs::path& base, std::string_view dir) {
  std::string_view text = trim(dir);
  // A text with "$" is left out because variables are not expanded here and the literal text would
  // name no real directory.
  if (text.empty() || text.find('$') != std::string_view::npos) return;
  fs::path p{std::string(text)};
  std::string rel;
  // An absolute directory outside the root is dropped, as paths in the workspace could not match
  // it. A relative one is resolved against `base`: with root `/w`, base `/w/svc` and directory
  // `Vendor`, the stored entry is `svc/vendor`.
  if (p.is_absolute()) {
    auto r = relative_to(root, p);
    if (!r) return;
    rel = *r;
  } else {
    fs::path joined = base / p;
    auto r = relative_to(root, joined);
    rel = r ? *r : joined.string();
  }
  std::string norm = lower_ascii(normalize_relative_path(rel));
  // Refuses the root itself, which would otherwise stand for the whole workspace, and anything
  // that starts with two dots.
  if (norm.empty() || norm == "." || starts_with(norm, "..")) return;
  vendor_dirs_.insert(std::move(norm));
}

void DependencyRules::add_cargo_dependency_tables(const json::Value& table) {
  if (!table.is_object()) return;
  // Shared by the top level and by each target table, since both hold the same three dependency
  // tables.
  auto add_tables_of = [&](const json::Value& t) {
    for (std::string_view key : {"dependencies", "dev-dependencies", "build-dependencies"}) {
      const json::Value* deps = t.find(key);
      if (!deps || !deps->is_object()) continue;
      for (const auto& m : deps->as_object()) {
        add_name(m.key);
        // A renamed dependency such as `foo = { package = "bar" }` adds both names: code refers to
        // `foo`, while `cargo vendor` names the directory after `bar`.
        if (const json::Value* pkg = m.value.find("package"); pkg && pkg->is_string()) add_name(pkg->as_string());
      }
    }
  };
  add_tables_of(table);
  // The key between "target" and the dependency table, such as `cfg(unix)`, is not evaluated, so
  // dependencies of every platform count.
  if (const json::Value* target = table.find("target"); target && target->is_object())
    for (const auto& m : target->as_object())
      if (m.value.is_object()) add_tables_of(m.value);
}

void DependencyRules::add_cargo_config_sources(const fs::path& root, const fs::path& config_file) {
  auto text = read_text(config_file);
  if (!text) return;
  auto doc = parse_toml_document(*text);
  if (!doc) return;
  const json::Value* sources = table_at(*doc, {"source"});
  if (!sources) return;
  for (const auto& m : sources->as_object()) {
    if (!m.value.is_object()) continue;
    // Cargo resolves paths in this file against the directory that holds `.cargo`, which here is
    // the root, so the root is passed as the base too.
    if (const json::Value* d = m.value.find("directory"); d && d->is_string())
      add_vendor_dir(root, root, d->as_string());
  }
}

void DependencyRules::add_go_mod(const fs::path& root, const fs::path& manifest, std::string_view text) {
  fs::path base = manifest.has_parent_path() ? manifest.parent_path() : root;
  // The `vendor` directory beside a go.mod is taken as a whole, whatever modules the file requires
  // and whether or not it exists.
  add_vendor_dir(root, base, "vendor");
  bool in_block = false;
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    std::string_view req;
    // Has to be tested before the single-line form, because the opening of a block also starts
    // with "require ".
    if (starts_with(line, "require (")) {
      in_block = true;
      return;
    } else if (starts_with(line, "require ")) {
      req = line.substr(8);
    } else if (in_block) {
      // Leaving the block here keeps later directives, such as `replace`, from being read as
      // requirements.
      if (line == ")") {
        in_block = false;
        return;
      }
      req = line;
    } else {
      return;
    }
    while (!req.empty() && req.front() == '\t') req.remove_prefix(1);
    req = trim(req);
    if (req.empty() || starts_with(req, "//")) return;
    // The first word: up to the first white space.
    size_t end = 0;
    while (end < req.size()) {
      // Goes by code points so that white space outside ASCII also ends the word, and steps by the
      // decoded length to stay on character boundaries.
      text::Decoded d = text::decode_utf8(req, end);
      if (d.valid && text::is_whitespace(d.cp)) break;
      end += d.len;
    }
    // `github.com/a/b v1.2.3 // indirect` adds `github.com/a/b`; the version and the trailing
    // comment are dropped.
    add_name(req.substr(0, end));
  });
}

void DependencyRules::add_cargo_manifest(const json::Value& document) {
  if (!document.is_object()) return;
  add_cargo_dependency_tables(document);
  // `[workspace.dependencies]` sits one level down but has the same layout, so the same routine
  // reads it.
  if (const json::Value* ws = document.find("workspace"); ws && ws->is_object()) add_cargo_dependency_tables(*ws);
}

void DependencyRules::add_package_json(const json::Value& document) {
  if (!document.is_object()) return;
  for (std::string_view key : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
    const json::Value* deps = document.find(key);
    if (!deps || !deps->is_object()) continue;
    for (const auto& m : deps->as_object()) add_name(m.key);
  }
  // npm accepts both spellings, and the value may be a list of names. Values of other types, such
  // as `true`, add nothing.
  for (std::string_view key : {"bundledDependencies", "bundleDependencies"}) {
    const json::Value* deps = document.find(key);
    if (!deps) continue;
    if (deps->is_array()) {
      for (const json::Value& e : deps->as_array())
        if (e.is_string()) add_name(e.as_string());
    } else if (deps->is_object()) {
      for (const auto& m : deps->as_object()) add_name(m.key);
    }
  }
}

void DependencyRules::add_pyproject(const json::Value& document) {
  if (!document.is_object()) return;
  // The standard `project` table lists requirement strings that still have to be cut down to a
  // name, whereas Poetry's tables below have the names as keys. A file may have both, and both are
  // used.
  if (const json::Value* project = table_at(document, {"project"})) {
    if (const json::Value* deps = project->find("dependencies"); deps && deps->is_array())
      add_text_elements_as_requirements(*this, *deps);
    if (const json::Value* opt = project->find("optional-dependencies"); opt && opt->is_object())
      for (const auto& m : opt->as_object())
        if (m.value.is_array()) add_text_elements_as_requirements(*this, m.value);
  }
  if (const json::Value* poetry = table_at(document, {"tool", "poetry"})) {
    add_keys_except_python(*this, poetry->find("dependencies"));
    add_keys_except_python(*this, poetry->find("dev-dependencies"));
    // Covers `[tool.poetry.group.<name>.dependencies]`; the group's name does not matter.
    if (const json::Value* groups = poetry->find("group"); groups && groups->is_object())
      for (const auto& g : groups->as_object())
        if (g.value.is_object()) add_keys_except_python(*this, g.value.find("dependencies"));
  }
}

void DependencyRules::add_requirements_file(std::string_view text) {
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    // Lines starting with "-" are pip options, such as `-r other.txt` or `-e .`; an included file
    // is not followed from here.
    if (line.empty() || line.front() == '#' || line.front() == '-') return;
    add_requirement(line);
  });
}

// Needs `v + 1 < comps.size()`, as it reads the component after "vendor" at once. It tries the
// plain name, the name without a version, a scoped name and finally a path of several directories.
bool DependencyRules::vendor_component_match(const std::vector<std::string_view>& comps, size_t v) const {
  std::string n = normalize_dependency_name(comps[v + 1]);
  if (names_.count(n)) return true;
  // Allows for directories that carry a version: `serde-1.0.2` is cut at its last hyphen, since a
  // digit follows it, and looked up as `serde`. For `serde-json` a letter follows, so the name is
  // not shortened.
  size_t dash = n.rfind('-');
  if (dash != std::string::npos && dash + 1 < n.size() && n[dash + 1] >= '0' && n[dash + 1] <= '9' &&
      names_.count(std::string_view(n).substr(0, dash)))
    return true;
  // An npm scope takes a directory of its own, so `vendor/@scope/pkg/index.js` is looked up as
  // `@scope/pkg`.
  if (!n.empty() && n[0] == '@' && v + 2 < comps.size()) {
    std::string scoped = normalize_dependency_name(std::string(comps[v + 1]) + "/" + std::string(comps[v + 2]));
    if (names_.count(scoped)) return true;
  }
  // A Go module path spread over directories; no name has more parts than max_name_parts_.
  std::string joined;
  // `k - v` is the number of parts joined so far. With a limit of 3, `vendor/github.com/a/b/c.go`
  // is tried as `github.com`, `github.com/a` and `github.com/a/b`, then the loop ends.
  for (size_t k = v + 1; k < comps.size() && k - v <= max_name_parts_; ++k) {
    if (k > v + 1) joined.push_back('/');
    joined += normalize_dependency_name(comps[k]);
    if (names_.count(joined)) return true;
  }
  return false;
}

bool DependencyRules::contains_path(std::string_view path) const {
  std::string scratch;
  return contains_normalized(normalize_view(path, scratch));
}

// Expects a path that has been through `normalize_view`; backslashes or a leading slash would
// defeat the comparisons below.
bool DependencyRules::contains_normalized(std::string_view norm) const {
  if (norm.empty()) return false;
  bool vendor_inside = false;
  if (scan_components(norm, vendor_inside)) return true;
  for (const std::string& dir : vendor_dirs_) {
    if (norm.size() < dir.size()) continue;
    if (!iequals(norm.substr(0, dir.size()), dir)) continue;
    // The match must end at a component boundary: the entry `vendor` covers `vendor` and
    // `vendor/x` but not `vendored/x`.
    if (norm.size() == dir.size() || norm[dir.size()] == '/') return true;
  }
  // Lets most paths leave before the component vector is allocated; without a declared name or
  // something inside a "vendor" directory the loop below could not match.
  if (names_.empty() || !vendor_inside) return false;
  std::vector<std::string_view> comps = components(norm);
  // Every "vendor" component is tried, since the first one may be an ordinary directory with a
  // real one further down.
  for (size_t v = 0; v + 1 < comps.size(); ++v)
    if (iequals(comps[v], "vendor") && vendor_component_match(comps, v)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Manifest discovery

namespace {

bool excluded_relative(std::string_view rel, const gitignore::Matcher* matcher, bool is_dir) {
  bool pruned = false;
  for_each_component(rel, [&](std::string_view c) {
    // The visit stops at the first pruned component, so `pruned` keeps that verdict and is not
    // overwritten by a later component.
    pruned = is_discovery_pruned_component(c);
    return !pruned;
  });
  if (pruned) return true;
  if (is_secret_bearing_path(rel)) return true;
  // Asked last, after the plain name tests; `matcher` is null when the root has no ignore file.
  return matcher && matcher->matched_path_or_any_parents(rel, is_dir).is_ignore();
}

struct Found {
  std::vector<std::string> rel_components;
  fs::path path;
  ManifestKind kind;
};

// Given to both the prefetch and the walk so that they cover the same levels; manifests deeper
// than this add no rules.
constexpr size_t kDiscoveryDepth = 8;

bool excluded_entry(const os::WalkEntry& e, const gitignore::Matcher* matcher) {
  std::string scratch;
  return excluded_relative(normalize_view(e.rel, scratch), matcher, e.kind == os::FileKind::Dir);
}

// The manifests below the root that discovery keeps, in no particular order.
std::vector<Found> discover_manifests(const fs::path& root, const gitignore::Matcher* matcher,
                                      os::DirectoryListings& listings) {
  std::vector<Found> found;
  // Uses the same exclusion test as the walk below, so directories that the walk would skip are
  // not listed in advance.
  os::prefetch_listings(
      root.string(), [&](const os::WalkEntry& dir) { return !excluded_entry(dir, matcher); }, listings,
      kDiscoveryDepth);
  os::WalkOptions options;
  options.max_depth = kDiscoveryDepth;
  options.listings = &listings;
  options.visit = [&](const os::WalkEntry& e) {
    if (excluded_entry(e, matcher)) return os::WalkAction::Skip;
    // The name is checked as UTF-8 before it is compared or stored, and only regular file entries
    // can be manifests.
    if (e.kind == os::FileKind::File && text::is_valid_utf8(e.name)) {
      ManifestKind kind = manifest_kind(e.name);
      if (kind != ManifestKind::None) {
        std::vector<std::string> comps;
        for_each_component(e.rel, [&](std::string_view c) {
          comps.emplace_back(c);
          return true;
        });
        found.push_back(Found{std::move(comps), root / e.rel, kind});
      }
    }
    return os::WalkAction::Continue;
  };
  (void)os::walk(root.string(), options);
  // The walk's own result is discarded, so when it fails, whatever was found up to then is still
  // used.
  return found;
}

}  // namespace

bool is_excluded_from_manifest_discovery(const fs::path& root, const gitignore::Matcher* matcher, const fs::path& entry,
                                         fs::file_type type) {
  auto rel = relative_to(root, entry);
  // The root is never excluded, whatever its own name is. An entry outside the root has no
  // relative path and is judged by its full text instead.
  if (rel && rel->empty()) return false;
  std::string text = rel ? *rel : entry.string();
  std::string scratch;
  return excluded_relative(normalize_view(text, scratch), matcher, type == fs::file_type::directory);
}

// ---------------------------------------------------------------------------------------------
// WorkspaceIgnore

WorkspaceIgnore WorkspaceIgnore::load(const fs::path& root) { return load(root, warnings::standard_error()); }

WorkspaceIgnore WorkspaceIgnore::load(const fs::path& root, const warnings::WarningSink& warn) {
  // These listings live only for this call; callers that walk the same tree themselves can pass
  // their own to the overload below.
  os::DirectoryListings listings;
  return load(root, warn, listings);
}

WorkspaceIgnore WorkspaceIgnore::load(const fs::path& root, const warnings::WarningSink& warn,
                                      os::DirectoryListings& listings) {
  WorkspaceIgnore w;
  w.root_ = root;
  // Kept without trailing slashes so that `strip_absolute_root` can expect the separator right
  // after it; a root of "/" stays as it is.
  w.root_text_ = root.native();
  while (w.root_text_.size() > 1 && w.root_text_.back() == '/') w.root_text_.pop_back();

  gitignore::Builder builder(root.native());
  bool any_file = false;
  for (const char* name : {".gitignore", ".vellixignore", ".vellyxignore"}) {
    fs::path file = root / name;
    std::error_code ec;
    // The overload with an error code does not throw, so a missing or inaccessible ignore file is
    // simply passed over.
    if (!fs::is_regular_file(file, ec)) continue;
    // Set before the file is added, so a matcher is still built when reading one of the files
    // fails. With no file at all `matcher_` stays empty and the rules decide alone.
    any_file = true;
    if (auto r = builder.add_file(file); !r.ok())
      warnings::emit(warn, fmt::format("warning: failed to read {}: {}", file.string(), r.error().message));
  }
  if (any_file) {
    auto built = builder.build();
    if (built.ok()) {
      w.matcher_ = std::move(built).value();
    } else {
      warnings::emit(warn, fmt::format("warning: failed to build vellix ignore matcher: {}", built.error().message));
      // One bad set of patterns must not stop loading, so an empty matcher takes its place. A
      // failure to build even that can only be a programming error, hence the exception.
      auto empty = gitignore::Builder(root.native()).build();
      if (!empty.ok()) throw std::logic_error("empty gitignore matcher build");
      w.matcher_ = std::move(empty).value();
    }
  }

  // Read by path because discovery prunes `.cargo`. Cargo accepts the file with and without the
  // extension, and both are used if present.
  w.rules_.add_cargo_config_sources(root, root / ".cargo" / "config.toml");
  w.rules_.add_cargo_config_sources(root, root / ".cargo" / "config");

  std::vector<Found> found = discover_manifests(root, w.matcher_ ? &*w.matcher_ : nullptr, listings);
  // The walk promises no order, so sorting makes loading repeatable. Comparing by component puts
  // `a/go.mod` before `a-b/go.mod`, although "-" sorts below "/" in plain text. The removal of
  // duplicates below depends on equal entries being adjacent.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.rel_components < b.rel_components; });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Found& a, const Found& b) { return a.rel_components == b.rel_components; }),
              found.end());
  // Read and parsed on the pool, one slot per manifest; the rules take them in path order.
  struct Read {
    // Empty when the file could not be read; `doc` is also empty when parsing failed or the format
    // is handled line by line.
    std::optional<std::string> text;
    std::optional<json::Value> doc;
  };
  // Sized before the workers start, so each one writes to its own element and no lock is needed.
  std::vector<Read> read(found.size());
  os::parallel_for(found.size(), os::pool_size(0, found.size()), [&](std::size_t i) {
    Read& r = read[i];
    r.text = read_text(found[i].path);
    if (!r.text) return;
    switch (found[i].kind) {
      case ManifestKind::Cargo:
      case ManifestKind::Pyproject: r.doc = parse_toml_document(*r.text); break;
      case ManifestKind::PackageJson: r.doc = parse_json_document(*r.text); break;
      case ManifestKind::GoMod:
      case ManifestKind::Requirements:
      case ManifestKind::None: break;
    }
  });
  // Merging stays on one thread because the `add_` methods change shared sets without locking.
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Found& f = found[i];
    const Read& r = read[i];
    if (!r.text) continue;
    switch (f.kind) {
      case ManifestKind::GoMod: w.rules_.add_go_mod(root, f.path, *r.text); break;
      case ManifestKind::Cargo:
        if (r.doc) w.rules_.add_cargo_manifest(*r.doc);
        break;
      case ManifestKind::PackageJson:
        if (r.doc) w.rules_.add_package_json(*r.doc);
        break;
      case ManifestKind::Pyproject:
        if (r.doc) w.rules_.add_pyproject(*r.doc);
        break;
      case ManifestKind::Requirements: w.rules_.add_requirements_file(*r.text); break;
      case ManifestKind::None: break;
    }
  }
  return w;
}

std::string_view WorkspaceIgnore::strip_absolute_root(std::string_view path) const {
  // Relative paths come back untouched, as does everything when the root is itself relative or
  // empty. The result is a view into the caller's text.
  if (path.empty() || path[0] != '/' || root_text_.empty() || root_text_[0] != '/') return path;
  if (root_text_ == "/") return path.substr(1);
  // The length test guards the index after it. With root `/w/app`, `/w/app/src` gives `src`, while
  // `/w/apple/x` fails the separator test and is returned whole.
  if (path.size() > root_text_.size() && path[root_text_.size()] == '/' &&
      path.substr(0, root_text_.size()) == root_text_)
    return path.substr(root_text_.size() + 1);
  if (path == root_text_) return {};
  return path;
}

bool WorkspaceIgnore::is_ignored(std::string_view path, bool is_dir) const {
  path = strip_absolute_root(path);
  std::string scratch;
  std::string_view norm = normalize_view(path, scratch);
  // Without a slash `find` gives npos and the whole path is the first component. Only a top-level
  // `.vellix` is caught this way, not `sub/.vellix`.
  std::string_view first = norm.substr(0, norm.find('/'));
  if (iequals(first, ".vellix")) return true;
  if (rules_.contains_normalized(norm)) return true;
  // Parents are asked about too, so a file counts as ignored when a pattern names only its
  // directory. `is_dir` matters for patterns that end in "/" and match directories alone.
  return matcher_ && matcher_->matched_path_or_any_parents(path, is_dir).is_ignore();
}

bool WorkspaceIgnore::is_ignored_entry(const fs::path& path, fs::file_type type) const {
  auto rel = relative_to(root_, path);
  // The root itself is never ignored, since that would hide the whole workspace.
  if (rel && rel->empty()) return false;
  bool is_dir = type == fs::file_type::directory;
  if (rel) return is_ignored(std::string_view(*rel), is_dir);
  return is_ignored(std::string_view(path.native()), is_dir);
}

bool WorkspaceIgnore::is_ignored_entry(const os::WalkEntry& entry) const {
  // `entry.rel` is taken as relative to this object's root, so the entry has to come from a walk
  // that started there; an empty one is the root.
  if (entry.rel.empty()) return false;
  return is_ignored(std::string_view(entry.rel), entry.kind == os::FileKind::Dir);
}

bool WorkspaceIgnore::is_dependency_path(std::string_view path) const {
  // Answers from the dependency rules alone: a path that only an ignore file excludes, or one
  // under `.vellix`, gives false unless the rules match it too.
  return rules_.contains_path(strip_absolute_root(path));
}

}  // namespace vellix::workspace_ignore
