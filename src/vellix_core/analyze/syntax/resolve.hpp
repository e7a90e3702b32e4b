// Module paths, use trees and the resolution of written paths to workspace ids.
//
// Everything here is text work over module paths ("crate::a::b"), path texts and use maps; none of
// it fails. Two deliberate departures from a plain reading of the rules:
// - `module_path_for_file` takes the file's *crate directory* and the targets its manifest places,
//   so a crate at the workspace root, under a directory named `src` or with its library root
//   elsewhere gets the module ids its layout implies, and an integration test, bench or example is
//   a crate of its own rather than a second copy of the library's ids.
// - `workspace_rooted` also accepts the crates that Cargo discovery found in the analysed workspace
//   (the optional `CrateSet`), so cross-crate paths resolve in any workspace.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vellix_core/analyze/syntax/paths.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"

namespace vellix::analyze::syntax {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
// Alias → resolved path, from the `use` declarations in scope.
using UseMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
// Crate identifiers ("-" already turned into "_") of the crates found in the workspace; beside them,
// the external crates that the current file's package declares as dependencies in its manifest,
// which paths leave unchanged like the built-in external crate names.
struct CrateSet : TextSet {
  using TextSet::TextSet;
  TextSet declared_external;
};

class SymbolTable;

// --- module paths -----------------------------------------------------------------------------

// A target that a package manifest places with a `path` key (`[lib]`, `[[bin]]`, `[[test]]`,
// `[[bench]]`, `[[example]]`, and `[package].build`), the path as written, relative to the crate
// directory.
struct CrateTarget {
  enum class Kind { Lib, Bin, Test, Bench, Example, Build };
  Kind kind = Kind::Lib;
  std::string name;  // the target's `name`; empty when the manifest gives none
  std::string path;
  friend bool operator==(const CrateTarget&, const CrateTarget&) = default;
};
// The declared targets of one package, in manifest order, and whether Cargo finds further tests,
// benches and examples in their conventional directories (`autotests`, `autobenches`,
// `autoexamples`). The default value is the conventional layout (`src/lib.rs`, `src/main.rs`,
// `tests/`, `benches/`, `examples/`).
struct CrateLayout {
  std::vector<CrateTarget> targets;
  bool auto_tests = true;
  bool auto_benches = true;
  bool auto_examples = true;
  friend bool operator==(const CrateLayout&, const CrateLayout&) = default;
};

// The crate identifier: the package name with every "-" replaced by "_".
std::string crate_identifier(std::string_view crate_name);
// Module path of a source file, from its path relative to the directory of its target's root
// file. The library and the binaries share the crate identifier C: with the library root in `src/`
// (or where `[lib] path` puts it), "src/a/b.rs" gives C::a::b and "src/lib.rs", "src/main.rs" give
// C. Integration tests, benches and examples are crates of their own under C with a segment
// "<kind>-<name>" that no Rust identifier can equal: "tests/it.rs" gives C::test-it,
// "tests/common/util.rs" C::test-common::util, "benches/load.rs" C::bench-load; the build script
// ("build.rs", or where `[package].build` puts it) is C::build-script. A file that no
// target covers, or one outside the crate directory (read whole, "/" separators), is named by the
// first "/src/" or "/tests/" in its path.
std::string module_path_for_file(std::string_view file, std::string_view crate_dir, std::string_view crate_name,
                                 const CrateLayout* layout = nullptr);
// The root of the crate a module path lies in: its first segment, with the "<kind>-<name>" segment
// of a test, bench or example crate ("app::test-it::util" → "app::test-it").
std::string_view crate_root_path(std::string_view module_path);
// The module path of the file a `#[path = "..."]` attribute of a `mod` item names, relative to the
// declaring file (`relative_path`, below `root`); nothing when there is no such attribute, its value
// does not decode, or the target leaves the workspace root.
std::optional<std::string> path_attribute_module_path(const std::vector<Attribute>& attrs, std::string_view root,
                                                      std::string_view relative_path, std::string_view crate_name,
                                                      std::string_view crate_dir, const CrateLayout* layout = nullptr);
// "." dropped, ".." removes the previous component (none above the root), "/" separators.
std::string normalize_lexically(std::string_view path);
// Whether `path` is `root` or lies below it, comparing whole components.
bool path_starts_with(std::string_view path, std::string_view root);

std::string join_path(std::string_view a, std::string_view b);
std::string join_path3(std::string_view a, std::string_view b, std::string_view c);
std::string trait_impl_id(std::string_view module_path, std::string_view type_text, std::string_view trait_name);
// The part after the last "::" (after the last two colons of a longer run); the whole text when
// it holds no "::".
std::string last_path_segment(std::string_view text);

// --- use trees --------------------------------------------------------------------------------

struct UseTree {
  enum class Kind { Path, Name, Rename, Glob, Group };
  Kind kind = Kind::Name;
  std::string_view ident;         // Path, Name, Rename
  std::string_view rename;        // Rename
  std::vector<UseTree> children;  // Path: the one inner tree; Group: the members
};
// The tree of a `use` declaration (a leading "::" is dropped). Trees nested deeper than a few hundred
// groups are cut off there.
std::optional<UseTree> use_tree_of(const Node& use_declaration);

void use_tree_paths(const UseTree& tree, std::string_view prefix, std::vector<std::string>& out);
void use_tree_aliases(const UseTree& tree, std::string_view prefix,
                      std::vector<std::pair<std::string, std::string>>& out);
void glob_use_prefixes(const UseTree& tree, std::string_view prefix, std::vector<std::string>& out);
// The use map of the `use` declarations among `items` (not those inside modules or bodies).
UseMap build_use_map(const std::vector<Item>& items, std::string_view module_path,
                     const CrateSet* workspace_crates = nullptr);

// --- resolution -------------------------------------------------------------------------------

// The 103 crate names that paths leave unchanged.
bool is_external_crate(std::string_view first_segment);
// Those, or a dependency the package declares (`CrateSet::declared_external`).
bool is_external_crate(std::string_view first_segment, const CrateSet* crates);
std::string resolve_relative(std::string_view module_path, std::string_view text,
                             const CrateSet* workspace_crates = nullptr);
bool workspace_rooted(std::string_view text, const CrateSet* workspace_crates = nullptr);
bool relative_keyword(std::string_view text);
bool rooted_in_crate(std::string_view text, std::string_view module_path);
std::optional<std::string> resolve_via_use_map(std::string_view text, const UseMap& map);
// Target of a path written in a type or bound.
std::optional<std::string> resolve_reference_text(std::string_view text, const UseMap& map, const TextSet& ignored,
                                                  std::string_view module_path,
                                                  const CrateSet* workspace_crates = nullptr);
std::optional<std::string> resolve_reference(const Path& path, const UseMap& map, const TextSet& ignored,
                                             std::string_view module_path, const CrateSet* workspace_crates = nullptr);
// What a call names before the workspace's functions are known: the id, and whether only a free
// function of that id answers it (a bare name) or any function does (a path, `Self::`, a method).
// Settling it against the table later gives what resolving it then would have.
struct CallCandidate {
  std::string id;
  bool free_function_only = false;
  auto operator<=>(const CallCandidate&) const = default;
};
std::optional<CallCandidate> call_candidate(const Path& path, std::string_view module_path, const UseMap& map,
                                            const std::optional<std::string>& self_type,
                                            const CrateSet* workspace_crates = nullptr);
// The workspace function a call names.
std::optional<std::string> resolve_call_target(const Path& path, std::string_view module_path, const UseMap& map,
                                               const SymbolTable& symbols, const std::optional<std::string>& self_type,
                                               const CrateSet* workspace_crates = nullptr);

}  // namespace vellix::analyze::syntax
