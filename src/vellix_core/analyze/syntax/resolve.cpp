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

// Gives Rust source files their module paths and turns the paths written in code into
// workspace-wide ids. For files, module_path_for_file weighs a file's place in its crate against
// the declared targets, and path_attribute_module_path feeds it the file a `#[path]` attribute
// points to. For names, use declarations become UseTrees, which build_use_map flattens into a
// table from local alias to full path. resolve_reference_text and call_candidate look paths up in
// that table and otherwise judge them by their root or by the module they stand in. The work is
// done on text, without touching the file system.
std::string_view strip_prefix(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p ? s.substr(p.size()) : s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Matches are taken left to right without overlap. `from` must not be empty, as an empty match
// would never move `i` forward.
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

// Strips repeatedly, so "a/mod/mod" without "/mod" is "a". The suffix must not be empty, or the
// loop would not end.
std::string_view strip_suffixes(std::string_view s, std::string_view suffix) {
  while (s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix) {
    s.remove_suffix(suffix.size());
  }
  return s;
}

// A text with a leading "::" has an empty first segment, which is why workspace_rooted removes
// those colons before it asks.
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

// Bounds the recursion of convert_use_tree, so that deeply nested braces in a source file cannot
// exhaust the call stack. A branch below the limit is left out.
constexpr size_t kMaxUseTreeDepth = 256;

// Appends to `segs`, and leaves it as it was when the node is not a readable path.
void path_chain(const Node& path_node, std::vector<std::string_view>& segs) {
  if (std::optional<Path> p = path_of(path_node)) {
    for (const PathSegment& s : p->segments) segs.push_back(s.ident);
  }
}

// Wraps `leaf` in Path steps for `segs`.
UseTree wrap_steps(const std::vector<std::string_view>& segs, UseTree leaf) {
  // Built from the inside out: segments a, b around leaf c give a, then b, then c. Without
  // segments the leaf comes back unchanged.
  for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
    UseTree step;
    step.kind = UseTree::Kind::Path;
    step.ident = *it;
    step.children.push_back(std::move(leaf));
    leaf = std::move(step);
  }
  return leaf;
}

// `use a::{b, c as d}` becomes a Path step a holding a Group of Name b and Rename c to d. A null
// node or a part that cannot be read gives nothing.
std::optional<UseTree> convert_use_tree(const Node& n, size_t depth) {
  const Kinds& k = kinds();
  if (!n || depth > kMaxUseTreeDepth) return std::nullopt;
  if (n.is(k.use_list)) {
    UseTree g;
    g.kind = UseTree::Kind::Group;
    for_each_child(n, [&](const Node& c) {
      if (!c.named() || is_comment(c)) return;
      // A member that does not convert is dropped while its siblings stay.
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
    // Only the last segment is renamed; the ones before it become steps. `a::b as c` is a step a
    // around a Rename of b to c.
    r.ident = segs.back();
    r.rename = alias.text();
    segs.pop_back();
    return wrap_steps(segs, std::move(r));
  }
  if (n.is(k.use_wildcard)) {
    std::vector<std::string_view> segs;
    // The path of a wildcard carries no field name in the grammar, so it is found among the named
    // children. A bare `*` has none and becomes a Glob without steps.
    for_each_child(n, [&](const Node& c) {
      if (c.named() && !is_comment(c)) path_chain(c, segs);
    });
    UseTree g;
    g.kind = UseTree::Kind::Glob;
    return wrap_steps(segs, std::move(g));
  }
  // What remains is a plain path or a single name, including `self` inside a group.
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
  // Each entry carries the prefix gathered so far: a step extends it, a group hands it on
  // unchanged. For `a::{b, c::d}` the callback gets b with prefix "a", then d with prefix "a::c".
  // The stack points into `tree`, which must not change meanwhile.
  std::vector<std::pair<const UseTree*, std::string>> stack;
  stack.emplace_back(&tree, std::string(prefix));
  while (!stack.empty()) {
    // The entry is moved into locals before pop_back destroys it.
    auto [t, p] = std::move(stack.back());
    stack.pop_back();
    if (t->kind == UseTree::Kind::Path) {
      if (!t->children.empty()) stack.emplace_back(&t->children[0], join(p, t->ident));
    } else if (t->kind == UseTree::Kind::Group) {
      // Reversed so that members are met in source order, which decides the winner when
      // build_use_map sees one alias twice.
      for (auto it = t->children.rbegin(); it != t->children.rend(); ++it) stack.emplace_back(&*it, p);
    } else {
      f(*t, p);
    }
  }
}

// First segments that resolve_relative leaves alone: `serde::Serialize` stays as written and is
// not placed under the current module. Entries use underscores, as paths in code do. The array
// size must follow the list: with too few names the rest would be empty views, which match an
// empty segment.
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

// Cargo allows '-' in a package name but Rust identifiers do not, so "my-app" is `my_app` in
// paths.
std::string crate_identifier(std::string_view crate_name) {
  std::string c(crate_name);
  std::replace(c.begin(), c.end(), '-', '_');
  return c;
}

namespace {

// The rule for a file that no target of its crate covers: the text after the first "/src/", else
// the common modules under the first "/tests/", else the crate itself.
std::string module_path_by_src_or_tests(std::string_view r, const std::string& c) {
  // "/w/app/src/net/mod.rs" leaves "net/mod", then "net", and gives c::net. The 5 is the length of
  // "/src/", as 7 below is that of "/tests/".
  if (size_t pos = r.find("/src/"); pos != std::string_view::npos) {
    std::string_view s = strip_suffixes(r.substr(pos + 5), ".rs");
    if (s == "main" || s == "lib") return c;
    s = strip_suffixes(s, "/mod");
    return c + "::" + replace_all(s, "/", "::");
  }
  if (size_t pos = r.find("/tests/"); pos != std::string_view::npos) {
    std::string_view s = strip_suffixes(r.substr(pos + 7), ".rs");
    if (s == "common/mod") return c + "::common";
    // "common/db/util" becomes c::common::db::util.
    if (starts_with(s, "common/")) return c + "::common::" + replace_all(s.substr(7), "/", "::");
    return c;
  }
  return c;
}

// `rel` lies inside directory `dir` (both crate-relative, "/" separators; "" is the crate
// directory itself).
bool lies_in(std::string_view rel, std::string_view dir) {
  // The slash test keeps "src2/a.rs" out of "src". A directory does not lie in itself.
  return dir.empty() || (rel.size() > dir.size() && starts_with(rel, dir) && rel[dir.size()] == '/');
}

std::string_view inside_of(std::string_view rel, std::string_view dir) {
  // Holds only where lies_in is true; the added 1 steps over the slash.
  return dir.empty() ? rel : rel.substr(dir.size() + 1);
}

size_t dir_depth(std::string_view dir) {
  // "" is 0, "src" is 1 and "src/bin" is 2, so a nested directory outranks the one around it.
  return dir.empty() ? 0 : static_cast<size_t>(std::count(dir.begin(), dir.end(), '/')) + 1;
}

std::string_view parent_of(std::string_view rel) {
  size_t slash = rel.rfind('/');
  // A file at the top of the crate has the parent "", which lies_in reads as the crate directory.
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

// A target path as the manifest writes it, relative to the crate directory and normalised; nothing
// when it names the crate directory itself or leaves it.
std::optional<std::string> target_relative_path(std::string_view crate_dir, std::string_view path) {
  // Both sides are normalised, so that the prefix test compares like with like. For the crate
  // "/w/app", "./it/a.rs" gives "it/a.rs", while "../x/a.rs" becomes "/w/x/a.rs" and gives
  // nothing.
  std::string dir = normalize_lexically(text::from_utf8_lossy(crate_dir));
  std::string p = replace_all(path, "\\", "/");
  std::string joined = normalize_lexically(!p.empty() && p[0] == '/' ? p : dir + "/" + p);
  // The 1 accounts for the slash after the directory; the root "/" already ends in it.
  if (!path_starts_with(joined, dir) || joined.size() <= dir.size() + (dir == "/" ? 0 : 1)) return std::nullopt;
  std::string_view rest = std::string_view(joined).substr(dir.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

// A directory whose files are modules of one crate: the library's (and the conventional
// binaries' `src/`) with "main"/"lib" at its top naming the crate, a declared target's, or one of
// the conventional directories of tests, benches and examples, whose every file or sub-directory
// is a crate of its own.
struct ModuleSpace {
  // Relative to the crate directory, which is itself written as "".
  std::string dir;
  std::string prefix;          // the crate root's module path (empty for a conventional directory)
  bool library = false;        // "main" and "lib" at the top name the crate
  std::string_view kind_word;  // conventional directory: "test", "bench" or "example"
};

std::string_view target_kind_word(CrateTarget::Kind kind) {
  switch (kind) {
    case CrateTarget::Kind::Test: return "test";
    case CrateTarget::Kind::Bench: return "bench";
    case CrateTarget::Kind::Example: return "example";
    // An empty word also tells module_path_in_space that a space is not a conventional directory.
    default: return {};
  }
}

// The directories that Cargo searches by default for such targets.
std::string_view conventional_dir(CrateTarget::Kind kind) {
  switch (kind) {
    case CrateTarget::Kind::Test: return "tests";
    case CrateTarget::Kind::Bench: return "benches";
    case CrateTarget::Kind::Example: return "examples";
    default: return {};
  }
}

std::string modules_below(const std::string& prefix, std::string_view inside) {
  // "net/tcp.rs" under prefix p gives p::net::tcp, and "net/mod.rs" gives p::net.
  std::string_view s = strip_suffixes(strip_suffixes(inside, ".rs"), "/mod");
  return s.empty() ? prefix : prefix + "::" + replace_all(s, "/", "::");
}

std::string module_path_in_space(const ModuleSpace& space, std::string_view rel, const std::string& c) {
  std::string_view inside = inside_of(rel, space.dir);
  if (space.library) {
    std::string_view s = strip_suffixes(inside, ".rs");
    // Compared with the whole remaining path, so a deeper "net/main.rs" is the module
    // c::net::main.
    if (s == "main" || s == "lib") return c;
    return modules_below(c, inside);
  }
  if (space.kind_word.empty()) return modules_below(space.prefix, inside);
  // A conventional directory: a file at its top is a crate, and so is a sub-directory (its
  // `main.rs` the root, its `mod.rs` what a `mod` of that name reads).
  size_t slash = inside.find('/');
  // "tests/api.rs" gives c::test-api, "tests/api/main.rs" the same, and "tests/api/util.rs" gives
  // c::test-api::util.
  std::string first(slash == std::string_view::npos ? strip_suffixes(inside, ".rs") : inside.substr(0, slash));
  // The '-' cannot occur in a Rust identifier. crate_root_path relies on it to tell a target's
  // root from an ordinary module.
  std::string root = c + "::" + std::string(space.kind_word) + "-" + first;
  if (slash == std::string_view::npos) return root;
  std::string_view below = inside.substr(slash + 1);
  std::string_view s = strip_suffixes(below, ".rs");
  if (s == "main" || s == "mod") return root;
  return modules_below(root, below);
}

// First turns the declared targets into root files and module directories, then matches `rel`,
// which is relative to the crate directory: an exact root wins, else the directory that holds it.
// Without declared targets the conventional src, tests, benches, examples and build.rs remain.
std::string module_path_in_crate(std::string_view rel, std::string_view crate_dir, const std::string& c,
                                 const CrateLayout& layout) {
  // Root files first: each names its crate.
  std::vector<std::pair<std::string, std::string>> roots;  // (crate-relative root file, module path)
  std::vector<ModuleSpace> declared;
  std::string lib_dir = "src";
  bool build_declared = false;
  // Held back until the loop is over, because the Lib target that settles lib_dir may come later
  // in the list.
  std::vector<std::string> bin_roots;
  // The build script is a crate of its own, compiled and run before the others: its `main` is not
  // the binary's.
  const std::string build_script = c + "::build-script";
  for (const CrateTarget& t : layout.targets) {
    // A declared build script, wherever it lies (or none, for an empty path), leaves "build.rs" an
    // ordinary file.
    if (t.kind == CrateTarget::Kind::Build) build_declared = true;
    std::optional<std::string> path = t.path.empty() ? std::nullopt : target_relative_path(crate_dir, t.path);
    // A target without a path, or with one outside the crate directory, adds no root.
    if (!path) continue;
    std::string dir(parent_of(*path));
    switch (t.kind) {
      case CrateTarget::Kind::Lib:
        lib_dir = dir;
        roots.emplace_back(*path, c);
        break;
      case CrateTarget::Kind::Build: roots.emplace_back(*path, build_script); break;
      case CrateTarget::Kind::Bin: bin_roots.push_back(*path); break;
      default: {
        // The file name without its extension stands in for a missing target name: an unnamed test
        // at "it/smoke.rs" becomes c::test-smoke.
        std::string_view stem = strip_suffixes(std::string_view(*path).substr(dir.empty() ? 0 : dir.size() + 1), ".rs");
        std::string prefix =
            c + "::" + std::string(target_kind_word(t.kind)) + "-" + (t.name.empty() ? std::string(stem) : t.name);
        // Copies the prefix, which is moved from further down.
        roots.emplace_back(*path, prefix);
        bool automatic = t.kind == CrateTarget::Kind::Test    ? layout.auto_tests
                         : t.kind == CrateTarget::Kind::Bench ? layout.auto_benches
                                                              : layout.auto_examples;
        // In a conventional directory that Cargo still searches, the other files are crates of
        // their own; the declared root alone belongs to this target.
        if (dir != conventional_dir(t.kind) || !automatic) declared.push_back({dir, std::move(prefix), false, {}});
      }
    }
  }
  if (!build_declared) roots.emplace_back("build.rs", build_script);

  std::vector<ModuleSpace> spaces;
  // Listed first, so that the library wins over other spaces of equal depth.
  spaces.push_back({lib_dir, c, true, {}});
  // A library elsewhere does not change where the conventional binaries lie, so "src" keeps its
  // meaning.
  if (lib_dir != "src") spaces.push_back({"src", c, true, {}});
  // A binary outside the library's directories shares the crate id; its modules lie beside it.
  for (const std::string& bin : bin_roots) {
    std::string dir(parent_of(bin));
    // Looks at library spaces only, so the binary spaces added in earlier rounds do not count.
    bool in_library = std::any_of(spaces.begin(), spaces.end(), [&](const ModuleSpace& s) {
      return s.library && (dir == s.dir || lies_in(dir, s.dir));
    });
    // Such a binary needs no root of its own: the library rule already maps "src/main.rs" to the
    // crate and "src/bin/x.rs" to c::bin::x.
    if (in_library) continue;
    // For a binary at "cli/main.rs" that file is c, and "cli/args.rs" is c::args.
    roots.emplace_back(bin, c);
    spaces.push_back({std::move(dir), c, false, {}});
  }
  // Exact roots are tried before directories, so a declared name beats the one its file name would
  // give.
  for (const auto& [root, module] : roots)
    if (rel == root) return module;
  // Appended after the library and binaries but before the conventional directories, which fixes
  // the order among equals: a declared target in "tests" wins over "tests" itself.
  std::move(declared.begin(), declared.end(), std::back_inserter(spaces));
  for (CrateTarget::Kind kind : {CrateTarget::Kind::Test, CrateTarget::Kind::Bench, CrateTarget::Kind::Example})
    spaces.push_back({std::string(conventional_dir(kind)), {}, false, target_kind_word(kind)});

  // The deepest directory that holds the file decides; of equal ones the first listed.
  const ModuleSpace* owner = nullptr;
  // The strict comparison keeps the earlier of two equally deep spaces. For "tests/api/util.rs", a
  // declared "tests/api" of depth 2 beats "tests" of depth 1.
  for (const ModuleSpace& space : spaces)
    if (lies_in(rel, space.dir) && (!owner || dir_depth(space.dir) > dir_depth(owner->dir))) owner = &space;
  // Reached by files such as "sub/src/a.rs", which gives c::a.
  if (!owner) return module_path_by_src_or_tests("/" + std::string(rel), c);
  return module_path_in_space(*owner, rel, c);
}

}  // namespace

std::string module_path_for_file(std::string_view file, std::string_view crate_dir, std::string_view crate_name,
                                 const CrateLayout* layout) {
  std::string c = crate_identifier(crate_name);
  std::string f = replace_all(text::from_utf8_lossy(file), "\\", "/");
  std::string b = replace_all(text::from_utf8_lossy(crate_dir), "\\", "/");
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  // A file outside the crate directory, or the directory itself, has no relative path, so only the
  // shape of its full path is judged.
  if (b.empty() || !path_starts_with(f, b) || f.size() <= b.size()) return module_path_by_src_or_tests(f, c);
  // A null layout means one without declared targets. The static is built once and shared by later
  // calls.
  static const CrateLayout kConventional;
  return module_path_in_crate(relative_text(f, b), b, c, layout ? *layout : kConventional);
}

// `app::net::tcp` gives `app`, while `app::test-api::util` gives `app::test-api`. Only the second
// segment is examined. The result is a view into the argument and must not outlive it.
std::string_view crate_root_path(std::string_view module_path) {
  size_t first = module_path.find("::");
  if (first == std::string_view::npos) return module_path;
  size_t second = module_path.find("::", first + 2);
  std::string_view next =
      module_path.substr(first + 2, second == std::string_view::npos ? std::string_view::npos : second - first - 2);
  return next.find('-') != std::string_view::npos ? module_path.substr(0, first + 2 + next.size())
                                                  : module_path.substr(0, first);
}

std::string normalize_lexically(std::string_view path) {
  std::string p = replace_all(path, "\\", "/");
  bool absolute = !p.empty() && p[0] == '/';
  // These views point into `p`, which has to stay unchanged until the result is assembled.
  std::vector<std::string_view> parts;
  std::string_view rest(p);
  while (!rest.empty()) {
    size_t pos = rest.find('/');
    std::string_view comp = rest.substr(0, pos);
    rest = pos == std::string_view::npos ? std::string_view() : rest.substr(pos + 1);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // Works on the text alone, without following symbolic links: "/a/b/../c" is "/a/c". A ".."
      // with nothing left to remove is dropped, so the result never climbs above its start.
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
  // "/w/application" starts with the text "/w/app" but does not lie below it, so a slash must
  // follow. The root "/" is exempt, since its slash is already part of the prefix.
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

std::optional<std::string> path_attribute_module_path(const std::vector<Attribute>& attrs, std::string_view root,
                                                      std::string_view relative_path, std::string_view crate_name,
                                                      std::string_view crate_dir, const CrateLayout* layout) {
  const Attribute* found = nullptr;
  for (const Attribute& a : attrs) {
    // The first `path` attribute with a string literal value is used; those with other values are
    // passed over.
    if (a.doc_comment || !a.meta || !attribute_path(a).is_ident("path")) continue;
    Node value = a.meta.field("value");
    if (!value || !is_str_literal(value)) continue;
    found = &a;
    break;
  }
  if (!found) return std::nullopt;
  std::optional<std::string> target = decode_string_literal(found->meta.field("value").text());
  if (!target) return std::nullopt;
  // The target is relative to the directory of the declaring file. With root "/w", file
  // "app/src/lib.rs" and target "../gen/x.rs", the result is "/w/app/gen/x.rs".
  std::string declaring = normalize_lexically(std::string(root) + "/" + std::string(relative_path));
  size_t slash = declaring.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string dir = slash == 0 ? "/" : declaring.substr(0, slash);
  std::string joined = (!target->empty() && (*target)[0] == '/') ? *target : dir + "/" + *target;
  std::string normalized = normalize_lexically(joined);
  std::string normalized_root = normalize_lexically(root);
  // Checked after normalising, because only then do the ".." parts show where the target really
  // points.
  if (!path_starts_with(normalized, normalized_root)) return std::nullopt;
  return module_path_for_file(normalized, crate_dir, crate_name, layout);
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
  // For module m, type Foo and trait Display this is `m::Foo::<impl Display>`, which keeps the
  // trait's items apart from the type's own.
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
      // In `use a::b::{self}` the name means the prefix, so the path is a::b and not a::b::self.
      case UseTree::Kind::Name: out.push_back(t.ident == "self" && !p.empty() ? p : join(p, t.ident)); break;
      case UseTree::Kind::Rename:
        // `as _` brings in a trait without a name, so it adds no path here and no alias below.
        if (t.rename == "_") break;
        out.push_back(t.ident == "self" && !p.empty() ? p : join(p, t.ident));
        break;
      case UseTree::Kind::Glob:
        // A glob stands for the module it opens; a bare `*` without a prefix names none.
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
        // `use a::b::{self, c as d}` gives the pairs (b, a::b) and (d, a::b::c).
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
      // Paths are made absolute against the declaring module now, so later lookups need no
      // knowledge of the import. A later import of the same alias replaces the earlier one.
      map.insert_or_assign(alias, resolve_relative(module_path, path, workspace_crates));
    }
  }
  return map;
}

bool is_external_crate(std::string_view seg) {
  return std::find(kExternalCrates.begin(), kExternalCrates.end(), seg) != kExternalCrates.end();
}

bool is_external_crate(std::string_view seg, const CrateSet* crates) {
  // Adds the externals declared for the workspace to the fixed list; without a CrateSet only that
  // list counts.
  return is_external_crate(seg) || (crates != nullptr && crates->declared_external.count(seg) > 0);
}

std::string resolve_relative(std::string_view m, std::string_view t, const CrateSet* workspace_crates) {
  // `crate` is the root of the crate the module lies in: of a test, bench or example, that
  // target's root, which `super` never climbs above either.
  std::string_view c = crate_root_path(m);
  if (t == "crate") return std::string(c);
  if (starts_with(t, "crate::")) return join_path(c, t.substr(7));
  if (t == "self") return std::string(m);
  if (starts_with(t, "self::")) return join_path(m, t.substr(6));
  if (t == "super" || starts_with(t, "super::")) {
    std::string current(m);
    std::string_view rest = t;
    // Each round uses up one `super`. From app::a::b, `super::super::x` goes to app::a, then to
    // app, and gives app::x.
    while (true) {
      size_t pos = current.rfind("::");
      // The length test stops at the crate root. Without it, `super` in `app::test-api` would cut
      // the path down to `app`.
      current = pos == std::string::npos || current.size() <= c.size() ? std::string(c) : current.substr(0, pos);
      rest = rest == "super" ? std::string_view() : strip_prefix(rest, "super::");
      while (starts_with(rest, "::")) rest.remove_prefix(2);
      if (rest.empty()) return current;
      if (rest == "super" || starts_with(rest, "super::")) continue;
      return join_path(current, rest);
    }
  }
  // Paths that start with a known crate are already absolute and stay as they are.
  if (workspace_rooted(t, workspace_crates)) return std::string(t);
  if (is_external_crate(first_segment(t), workspace_crates)) return std::string(t);
  // Anything else is taken as relative to the module: `util::f` in app::net is app::net::util::f.
  return join_path(m, t);
}

bool workspace_rooted(std::string_view t, const CrateSet* workspace_crates) {
  while (starts_with(t, "::")) t.remove_prefix(2);
  std::string_view seg = first_segment(t);
  // These names count as workspace crates even when no CrateSet is given.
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
  // Takes the first segment and not crate_root_path, so that code in `app::test-api` can still
  // refer to ids of the library under `app`.
  std::string_view c = first_segment(m);
  // The separator test keeps `app2::x` from counting as part of `app`.
  return t == c || (starts_with(t, c) && t.substr(c.size(), 2) == "::");
}

std::optional<std::string> resolve_via_use_map(std::string_view t, const UseMap& map) {
  size_t pos = t.find("::");
  // Only the first segment can be an alias: with `fs` mapped to std::fs, `fs::read` becomes
  // std::fs::read.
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
    // An import settles the matter: a name brought in from outside the workspace gives nothing,
    // even if a workspace crate has the same name.
    return std::nullopt;
  }
  if (workspace_rooted(t, workspace_crates)) return std::string(t);
  if (relative_keyword(t)) return resolve_relative(m, t, workspace_crates);
  // A bare name without an import, whether `String` or a type of the same module, gives no
  // reference.
  return std::nullopt;
}

std::optional<std::string> resolve_reference(const Path& path, const UseMap& map, const TextSet& ignored,
                                             std::string_view m, const CrateSet* workspace_crates) {
  return resolve_reference_text(path_text(path), map, ignored, m, workspace_crates);
}

std::optional<CallCandidate> call_candidate(const Path& path, std::string_view m, const UseMap& map,
                                            const std::optional<std::string>& self_type,
                                            const CrateSet* workspace_crates) {
  // Unlike resolve_reference_text, this does not filter by workspace. It names a likely target and
  // leaves it to the symbol table whether that exists.
  std::string t = path_text(path);
  if (t.empty()) return std::nullopt;
  if (self_type && starts_with(t, "Self::")) {
    // `Self::new()` in an impl of Foo in module m gives m::Foo::new; the 6 is the length of
    // "Self::".
    return CallCandidate{join_path3(m, *self_type, std::string_view(t).substr(6)), false};
  }
  if (t.find("::") != std::string::npos) {
    std::optional<std::string> candidate = resolve_via_use_map(t, map);
    // Imports come first, as they may rename the head of the path; without one the path is
    // resolved from the module.
    return CallCandidate{candidate ? std::move(*candidate) : resolve_relative(m, t, workspace_crates), false};
  }
  if (auto it = map.find(t); it != map.end()) return CallCandidate{it->second, false};
  // The one case that sets the flag: a bare name without an import, placed in the calling module.
  return CallCandidate{join_path(m, t), true};
}

std::optional<std::string> resolve_call_target(const Path& path, std::string_view m, const UseMap& map,
                                               const SymbolTable& symbols, const std::optional<std::string>& self_type,
                                               const CrateSet* workspace_crates) {
  std::optional<CallCandidate> c = call_candidate(path, m, map, self_type, workspace_crates);
  // Both steps at once, for a caller whose symbol table is already complete.
  if (!c || !symbols.knows(*c)) return std::nullopt;
  return std::move(c->id);
}

}  // namespace vellix::analyze::syntax
