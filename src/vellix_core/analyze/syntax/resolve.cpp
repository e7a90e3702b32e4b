// analyze::syntax — module paths, use trees and path resolution (one file of the layer; see resolve.hpp).
// Module paths, use trees and path resolution.
#include "vellix_core/analyze/syntax/resolve.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "vellix_core/analyze/syntax/attributes.hpp"
#include "vellix_core/analyze/syntax/symbols.hpp"

namespace vellix::analyze::syntax {

namespace {

std::string_view strip_prefix(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p ? s.substr(p.size()) : s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  while (true) {
    size_t pos = s.find(from, i);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(i, pos - i));
    out.append(to);
    i = pos + from.size();
  }
  out.append(s.substr(i));
  return out;
}

std::string_view strip_suffixes(std::string_view s, std::string_view suffix) {
  while (s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix) {
    s.remove_suffix(suffix.size());
  }
  return s;
}

std::string_view first_segment(std::string_view t) {
  size_t pos = t.find("::");
  return pos == std::string_view::npos ? t : t.substr(0, pos);
}

// The file path relative to `base` when it lies below it (whole components), else the whole path;
// lossy text with "/" separators.
std::string relative_text(std::string_view file, std::string_view base) {
  std::string f = replace_all(text::from_utf8_lossy(file), "\\", "/");
  std::string b = replace_all(text::from_utf8_lossy(base), "\\", "/");
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  if (!b.empty() && path_starts_with(f, b)) {
    std::string_view rest = std::string_view(f).substr(b.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return std::string(rest);
  }
  return f;
}

constexpr size_t kMaxUseTreeDepth = 256;

void path_chain(const Node& path_node, std::vector<std::string_view>& segs) {
  if (std::optional<Path> p = path_of(path_node)) {
    for (const PathSegment& s : p->segments) segs.push_back(s.ident);
  }
}

// Wraps `leaf` in Path steps for `segs`.
UseTree wrap_steps(const std::vector<std::string_view>& segs, UseTree leaf) {
  for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
    UseTree step;
    step.kind = UseTree::Kind::Path;
    step.ident = *it;
    step.children.push_back(std::move(leaf));
    leaf = std::move(step);
  }
  return leaf;
}

std::optional<UseTree> convert_use_tree(const Node& n, size_t depth) {
  const Kinds& k = kinds();
  if (!n || depth > kMaxUseTreeDepth) return std::nullopt;
  if (n.is(k.use_list)) {
    UseTree g;
    g.kind = UseTree::Kind::Group;
    for_each_child(n, [&](const Node& c) {
      if (!c.named() || is_comment(c)) return;
      if (std::optional<UseTree> t = convert_use_tree(c, depth + 1)) g.children.push_back(std::move(*t));
    });
    return g;
  }
  if (n.is(k.scoped_use_list)) {
    std::vector<std::string_view> segs;
    path_chain(n.field("path"), segs);
    std::optional<UseTree> list = convert_use_tree(n.field("list"), depth + 1);
    if (!list) return std::nullopt;
    return wrap_steps(segs, std::move(*list));
  }
  if (n.is(k.use_as_clause)) {
    std::vector<std::string_view> segs;
    path_chain(n.field("path"), segs);
    Node alias = n.field("alias");
    if (segs.empty() || !alias) return std::nullopt;
    UseTree r;
    r.kind = UseTree::Kind::Rename;
    r.ident = segs.back();
    r.rename = alias.text();
    segs.pop_back();
    return wrap_steps(segs, std::move(r));
  }
  if (n.is(k.use_wildcard)) {
    std::vector<std::string_view> segs;
    for_each_child(n, [&](const Node& c) {
      if (c.named() && !is_comment(c)) path_chain(c, segs);
    });
    UseTree g;
    g.kind = UseTree::Kind::Glob;
    return wrap_steps(segs, std::move(g));
  }
  std::vector<std::string_view> segs;
  path_chain(n, segs);
  if (segs.empty()) return std::nullopt;
  UseTree name;
  name.kind = UseTree::Kind::Name;
  name.ident = segs.back();
  segs.pop_back();
  return wrap_steps(segs, std::move(name));
}

// join(P, x) of the rules: x when P is empty.
std::string join(std::string_view p, std::string_view x) {
  return p.empty() ? std::string(x) : std::string(p) + "::" + std::string(x);
}

// Explicit-stack walk over a use tree: `f(tree, prefix)` for every tree that is not a step or a group.
template <typename F>
void for_each_use_leaf(const UseTree& tree, std::string_view prefix, F&& f) {
  std::vector<std::pair<const UseTree*, std::string>> stack;
  stack.emplace_back(&tree, std::string(prefix));
  while (!stack.empty()) {
    auto [t, p] = std::move(stack.back());
    stack.pop_back();
    if (t->kind == UseTree::Kind::Path) {
      if (!t->children.empty()) stack.emplace_back(&t->children[0], join(p, t->ident));
    } else if (t->kind == UseTree::Kind::Group) {
      for (auto it = t->children.rbegin(); it != t->children.rend(); ++it) stack.emplace_back(&*it, p);
    } else {
      f(*t, p);
    }
  }
}

constexpr std::array<std::string_view, 103> kExternalCrates = {
    "csv", "geo", "lru", "ort", "std", "syn", "axum", "clap", "core", "cron", "dirs", "foca", "half", "libc", "loom",
    "pyo3", "rand", "rkyv", "sha3", "toml", "uuid", "zstd", "alloc", "ahash", "bytes", "insta", "prost", "quinn",
    "quote", "rcgen", "regex", "rstar", "serde", "tokio", "tonic", "anyhow", "bitvec", "blake3", "rustls", "utoipa",
    "dashmap", "fastcdc", "futures", "memmap2", "metrics", "ndarray", "ratatui", "reqwest", "syntect", "sysinfo",
    "tantivy", "tracing", "walkdir", "arc_swap", "bytemuck", "io_uring", "lz4_flex", "petgraph", "proptest", "rat_text",
    "tempfile", "wasmtime", "aws_lc_rs", "crc32fast", "criterion", "crossbeam", "crossterm", "rand_foca", "rat_event",
    "rat_focus", "rat_salsa", "rustyline", "simd_json", "siphasher", "thiserror", "proc_macro", "rat_widget",
    "serde_json", "serde_yaml", "tokio_util", "async_trait", "compact_str", "comfy_table", "include_dir", "parking_lot",
    "proc_macro2", "tonic_prost", "windows_sys", "rat_scrolled", "tokio_stream", "async_graphql", "clap_complete",
    "nucleo_matcher", "pqcrypto_traits", "tonic_prost_build", "async_graphql_axum", "crossbeam_skiplist",
    "pqcrypto_dilithium", "tracing_subscriber", "pqcrypto_sphincsplus", "metrics_exporter_prometheus",
    // The two names of our own choosing.
    "log", "once_cell"};

}  // namespace

std::string crate_identifier(std::string_view crate_name) {
  std::string c(crate_name);
  std::replace(c.begin(), c.end(), '-', '_');
  return c;
}

std::string module_path_for_file(std::string_view file, std::string_view crate_dir, std::string_view crate_name) {
  std::string c = crate_identifier(crate_name);
  // Relative to the crate directory the text starts with the crate's own `src/` or `tests/`, which
  // the leading "/" lets the searches below find.
  std::string r = "/" + relative_text(file, crate_dir);
  if (size_t pos = r.find("/src/"); pos != std::string::npos) {
    std::string_view s = strip_suffixes(std::string_view(r).substr(pos + 5), ".rs");
    if (s == "main" || s == "lib") return c;
    s = strip_suffixes(s, "/mod");
    return c + "::" + replace_all(s, "/", "::");
  }
  if (size_t pos = r.find("/tests/"); pos != std::string::npos) {
    std::string_view s = strip_suffixes(std::string_view(r).substr(pos + 7), ".rs");
    if (s == "common/mod") return c + "::common";
    if (starts_with(s, "common/")) return c + "::common::" + replace_all(s.substr(7), "/", "::");
    return c;
  }
  return c;
}

std::string normalize_lexically(std::string_view path) {
  std::string p = replace_all(path, "\\", "/");
  bool absolute = !p.empty() && p[0] == '/';
  std::vector<std::string_view> parts;
  std::string_view rest(p);
  while (!rest.empty()) {
    size_t pos = rest.find('/');
    std::string_view comp = rest.substr(0, pos);
    rest = pos == std::string_view::npos ? std::string_view() : rest.substr(pos + 1);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(comp);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

bool path_starts_with(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (!starts_with(path, root)) return false;
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

std::optional<std::string> path_attribute_module_path(const std::vector<Attribute>& attrs, std::string_view root,
                                                      std::string_view relative_path, std::string_view crate_name,
                                                      std::string_view crate_dir) {
  const Attribute* found = nullptr;
  for (const Attribute& a : attrs) {
    if (a.doc_comment || !a.meta || !attribute_path(a).is_ident("path")) continue;
    Node value = a.meta.field("value");
    if (!value || !is_str_literal(value)) continue;
    found = &a;
    break;
  }
  if (!found) return std::nullopt;
  std::optional<std::string> target = decode_string_literal(found->meta.field("value").text());
  if (!target) return std::nullopt;
  std::string declaring = normalize_lexically(std::string(root) + "/" + std::string(relative_path));
  size_t slash = declaring.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string dir = slash == 0 ? "/" : declaring.substr(0, slash);
  std::string joined = (!target->empty() && (*target)[0] == '/') ? *target : dir + "/" + *target;
  std::string normalized = normalize_lexically(joined);
  std::string normalized_root = normalize_lexically(root);
  if (!path_starts_with(normalized, normalized_root)) return std::nullopt;
  return module_path_for_file(normalized, crate_dir, crate_name);
}

std::string join_path(std::string_view a, std::string_view b) {
  std::string out(a);
  out += "::";
  out += b;
  return out;
}

std::string join_path3(std::string_view a, std::string_view b, std::string_view c) {
  return join_path(join_path(a, b), c);
}

std::string trait_impl_id(std::string_view module_path, std::string_view type_text, std::string_view trait_name) {
  return join_path(join_path(module_path, type_text), "<impl " + std::string(trait_name) + ">");
}

std::string last_path_segment(std::string_view t) {
  size_t pos = t.rfind("::");
  return pos == std::string_view::npos ? std::string(t) : std::string(t.substr(pos + 2));
}

std::optional<UseTree> use_tree_of(const Node& use_declaration) {
  return convert_use_tree(use_declaration.field("argument"), 0);
}

void use_tree_paths(const UseTree& tree, std::string_view prefix, std::vector<std::string>& out) {
  for_each_use_leaf(tree, prefix, [&](const UseTree& t, const std::string& p) {
    switch (t.kind) {
      case UseTree::Kind::Name: out.push_back(t.ident == "self" && !p.empty() ? p : join(p, t.ident)); break;
      case UseTree::Kind::Rename:
        if (t.rename == "_") break;
        out.push_back(t.ident == "self" && !p.empty() ? p : join(p, t.ident));
        break;
      case UseTree::Kind::Glob:
        if (!p.empty()) out.push_back(p);
        break;
      default: break;
    }
  });
}

void use_tree_aliases(const UseTree& tree, std::string_view prefix,
                      std::vector<std::pair<std::string, std::string>>& out) {
  for_each_use_leaf(tree, prefix, [&](const UseTree& t, const std::string& p) {
    if (t.kind == UseTree::Kind::Name) {
      if (t.ident == "self" && !p.empty()) {
        out.emplace_back(last_path_segment(p), p);
      } else {
        out.emplace_back(std::string(t.ident), join(p, t.ident));
      }
    } else if (t.kind == UseTree::Kind::Rename) {
      if (t.rename == "_") return;
      out.emplace_back(std::string(t.rename), t.ident == "self" && !p.empty() ? p : join(p, t.ident));
    }
  });
}

void glob_use_prefixes(const UseTree& tree, std::string_view prefix, std::vector<std::string>& out) {
  for_each_use_leaf(tree, prefix, [&](const UseTree& t, const std::string& p) {
    if (t.kind == UseTree::Kind::Glob && !p.empty()) out.push_back(p);
  });
}

UseMap build_use_map(const std::vector<Item>& items, std::string_view module_path, const CrateSet* workspace_crates) {
  UseMap map;
  std::vector<std::pair<std::string, std::string>> aliases;
  for (const Item& item : items) {
    if (item.kind != ItemKind::Use) continue;
    std::optional<UseTree> tree = use_tree_of(item.node);
    if (!tree) continue;
    aliases.clear();
    use_tree_aliases(*tree, "", aliases);
    for (auto& [alias, path] : aliases) {
      map.insert_or_assign(alias, resolve_relative(module_path, path, workspace_crates));
    }
  }
  return map;
}

bool is_external_crate(std::string_view seg) {
  return std::find(kExternalCrates.begin(), kExternalCrates.end(), seg) != kExternalCrates.end();
}

bool is_external_crate(std::string_view seg, const CrateSet* crates) {
  return is_external_crate(seg) || (crates != nullptr && crates->declared_external.count(seg) > 0);
}

std::string resolve_relative(std::string_view m, std::string_view t, const CrateSet* workspace_crates) {
  std::string_view c = first_segment(m);
  if (t == "crate") return std::string(c);
  if (starts_with(t, "crate::")) return join_path(c, t.substr(7));
  if (t == "self") return std::string(m);
  if (starts_with(t, "self::")) return join_path(m, t.substr(6));
  if (t == "super" || starts_with(t, "super::")) {
    std::string current(m);
    std::string_view rest = t;
    while (true) {
      size_t pos = current.rfind("::");
      current = pos == std::string::npos ? std::string(c) : current.substr(0, pos);
      rest = rest == "super" ? std::string_view() : strip_prefix(rest, "super::");
      while (starts_with(rest, "::")) rest.remove_prefix(2);
      if (rest.empty()) return current;
      if (rest == "super" || starts_with(rest, "super::")) continue;
      return join_path(current, rest);
    }
  }
  if (workspace_rooted(t, workspace_crates)) return std::string(t);
  if (is_external_crate(first_segment(t), workspace_crates)) return std::string(t);
  return join_path(m, t);
}

bool workspace_rooted(std::string_view t, const CrateSet* workspace_crates) {
  while (starts_with(t, "::")) t.remove_prefix(2);
  std::string_view seg = first_segment(t);
  if (starts_with(seg, "qdb_") || starts_with(seg, "pellan_") || seg == "doc_tree" || seg == "vellix_mcp" ||
      seg == "vellix" || starts_with(seg, "test_crate")) {
    return true;
  }
  return workspace_crates != nullptr && !seg.empty() && workspace_crates->count(seg) > 0;
}

bool relative_keyword(std::string_view t) {
  return t == "crate" || t == "self" || t == "super" || starts_with(t, "crate::") || starts_with(t, "self::") ||
         starts_with(t, "super::");
}

bool rooted_in_crate(std::string_view t, std::string_view m) {
  std::string_view c = first_segment(m);
  return t == c || (starts_with(t, c) && t.substr(c.size(), 2) == "::");
}

std::optional<std::string> resolve_via_use_map(std::string_view t, const UseMap& map) {
  size_t pos = t.find("::");
  std::string_view head = pos == std::string_view::npos ? t : t.substr(0, pos);
  auto it = map.find(head);
  if (it == map.end()) return std::nullopt;
  if (pos == std::string_view::npos) return it->second;
  return join_path(it->second, t.substr(pos + 2));
}

std::optional<std::string> resolve_reference_text(std::string_view t, const UseMap& map, const TextSet& ignored,
                                                  std::string_view m, const CrateSet* workspace_crates) {
  if (t.empty()) return std::nullopt;
  if (ignored.count(first_segment(t)) > 0) return std::nullopt;
  if (std::optional<std::string> v = resolve_via_use_map(t, map)) {
    if (workspace_rooted(*v, workspace_crates) || rooted_in_crate(*v, m)) return v;
    if (relative_keyword(*v)) return resolve_relative(m, *v, workspace_crates);
    return std::nullopt;
  }
  if (workspace_rooted(t, workspace_crates)) return std::string(t);
  if (relative_keyword(t)) return resolve_relative(m, t, workspace_crates);
  return std::nullopt;
}

std::optional<std::string> resolve_reference(const Path& path, const UseMap& map, const TextSet& ignored,
                                             std::string_view m, const CrateSet* workspace_crates) {
  return resolve_reference_text(path_text(path), map, ignored, m, workspace_crates);
}

std::optional<CallCandidate> call_candidate(const Path& path, std::string_view m, const UseMap& map,
                                            const std::optional<std::string>& self_type,
                                            const CrateSet* workspace_crates) {
  std::string t = path_text(path);
  if (t.empty()) return std::nullopt;
  if (self_type && starts_with(t, "Self::")) {
    return CallCandidate{join_path3(m, *self_type, std::string_view(t).substr(6)), false};
  }
  if (t.find("::") != std::string::npos) {
    std::optional<std::string> candidate = resolve_via_use_map(t, map);
    return CallCandidate{candidate ? std::move(*candidate) : resolve_relative(m, t, workspace_crates), false};
  }
  if (auto it = map.find(t); it != map.end()) return CallCandidate{it->second, false};
  return CallCandidate{join_path(m, t), true};
}

std::optional<std::string> resolve_call_target(const Path& path, std::string_view m, const UseMap& map,
                                               const SymbolTable& symbols, const std::optional<std::string>& self_type,
                                               const CrateSet* workspace_crates) {
  std::optional<CallCandidate> c = call_candidate(path, m, map, self_type, workspace_crates);
  if (!c || !symbols.knows(*c)) return std::nullopt;
  return std::move(c->id);
}

}  // namespace vellix::analyze::syntax
