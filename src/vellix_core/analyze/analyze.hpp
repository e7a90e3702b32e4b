// analyze: the one entry point through which a rebuild turns a workspace into graph data.
//
// `analyze_workspace` runs every analyzer once, in a fixed order, on the calling thread, and appends
// what each returns — without sorting or removing duplicates (the graph keeps the first entity of an
// id and drops relations whose endpoints do not resolve). Besides calling the analyzers it walks the
// workspace for Rust files, attributes each to the deepest Cargo package that contains it, drives the
// two Rust passes, emits a `File` entity per Rust file with `FileDefines` to everything the file's
// analysis produced, expands glob re-exports, and applies the statement dispatch result.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/warnings.hpp"
#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/file_memo.hpp"
#include "vellix_core/analyze/interfaces.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::analyze {

// `root`: the absolute, canonical workspace root. Never fails; writes only the warnings of the
// workspace ignore rules (loaded once for every step), the adapters' diagnostics, the dispatch
// warning and the feature analysis's once-per-process line for an unreadable `vellix.toml` to
// standard error.
WorkspaceAnalysis analyze_workspace(const std::string& root);
// The same, calling `after_step` with each step's name as it ends ("cargo", "rust_files",
// "rust_sources", "glob_reexports", then the later analyzers): a benchmark times the steps with it.
WorkspaceAnalysis analyze_workspace(const std::string& root, const std::function<void(std::string_view)>& after_step);
// The same, taking per-file results from `memo` where their key matches and keeping in it every
// per-file result of this run (in file order) for the next one. The analysis is the one without
// a memo, whatever the memo holds.
WorkspaceAnalysis analyze_workspace(const std::string& root, file_memo::FileMemo& memo,
                                    const std::function<void(std::string_view)>& after_step = {});

// Whether a later entity with the id of an earlier one is a repeat the analyzers make on purpose,
// which the graph may drop without a word: an adapter's stand-in for an imported module (one per
// importing file), the module of a crate's library root and of its binary roots, which share the
// crate's id, or an entity of the same kind in the same file. Items of one name and kind in one
// module share their id by design (two trait impls of one type and trait, their methods, items
// under different `cfg`s, a function defined in both branches of an `if`, a property's getter and
// setter); the first stands for all, and nothing a rebuild could change would tell them apart.
// An entity of another file or another kind is lost.
bool is_intended_repeat(const graph::model::Entity& kept, const graph::model::Entity& dropped);
// The same for what an analyzer left out itself (its `id_collisions`), known by place alone.
bool is_intended_repeat(const EntityPlace& kept, const EntityPlace& dropped);
// Whether a rebuild's walks would read the workspace-relative file `rel` (after the ignore
// rules, which the caller applies): a Markdown file ("md" in any letter case) only when the
// documentation walk takes it, anything else when the source walks do not exclude it (build
// output, version control, dependency and artifact directories, lock files, secret-bearing
// names). The staleness check asks it so that what no rebuild reads never counts as unindexed.
bool is_rebuild_input_path(std::string_view rel);

// --- the pipeline's own steps, exposed for tests and benchmarks --------------------------------

// Both Rust passes over `files`: per file its `File` entity, then `FileDefines` to each entity of
// the file's analysis, then that analysis; `out.rust_parse` counts what the parser left out. Each
// pass runs on a work pool of `threads` workers (0: one per logical processor) with one result slot
// per file, so the output is identical for any thread count. Paths into the dependencies a
// package's manifest declares count as external-crate paths for that package's files. With a
// `memo`, a file's parse is taken from it when its key is there, and kept in it either way.
// With a `share`, the pass also does, for each file it reads as text, what the later analyzers
// would read the file again for (its interface scan, looked up in the memo but not kept there, and
// its text notes), each in the file's slot. With `after_part`, it is called with the name of each
// of the pass's own parts as that part ends (for the rebuild's step timings).
struct RustPassShare {
  interfaces::RustFileScans interface_scans;
  std::vector<std::optional<WorkspaceFiles::TextNote>> text_notes;
};
void analyze_rust_sources(const std::string& root, const std::vector<cargo::WorkspaceCrate>& crates,
                          const std::vector<RustSourceFile>& files, WorkspaceAnalysis& out, std::size_t threads = 0,
                          file_memo::FileMemo* memo = nullptr, RustPassShare* share = nullptr,
                          const std::function<void(std::string_view)>* after_part = nullptr);

inline constexpr int kMaxGlobExpansionIterations = 8;
// Expands every glob re-export ("<module>::*::<source>", signature "glob-reexport <source>") into a
// re-export per public direct member of the source module, until an iteration adds nothing.
// Returns the number of iterations run.
int expand_glob_reexports(WorkspaceAnalysis& analysis);

// The standard-error line for a low arm count (1 to 89); nothing for 0 or 90 and more.
std::optional<std::string> dispatch_warning(uint64_t statement_arm_count);
// Warning (to `warn`, standard error when unset), read-field replacement, relations appended.
void apply_dispatch_analysis(DispatchAnalysis dispatch, WorkspaceAnalysis& analysis, const warnings::WarningSink& warn);

}  // namespace vellix::analyze
