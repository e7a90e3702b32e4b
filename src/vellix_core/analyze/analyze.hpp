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

#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/workspace_ignore.hpp"

namespace vellix::analyze {

struct WorkspaceAnalysis {
  std::vector<graph::model::Entity> entities;
  std::vector<graph::model::Relation> relations;
};

// Analyzers that live outside this library and are handed in by the caller: the design-document
// analyzer needs the Markdown section tree of the doc_tree library, which this library cannot link.
struct AnalyzeHooks {
  std::function<WorkspaceAnalysis(const std::string& root)> design_docs;
};

// `root`: the absolute, canonical workspace root. Never fails; writes only the dispatch warning to
// standard error.
WorkspaceAnalysis analyze_workspace(const std::string& root, const AnalyzeHooks& hooks = {});

// --- the pipeline's own steps, exposed for tests and benchmarks --------------------------------

struct RustSourceFile {
  std::string path;           // absolute, as the walk yields it
  std::string relative_path;  // "/" separators
  std::string crate_name;
  std::string crate_dir;
};

// The `.rs` regular files under `root` (ignored entries and target directories left out), each
// attributed to the crate with the longest directory that contains it (ties: the first in list
// order); files in no crate are dropped. Walk order (sorted by name bytes).
std::vector<RustSourceFile> collect_rust_source_files(const std::string& root,
                                                      const std::vector<cargo::WorkspaceCrate>& crates,
                                                      const workspace_ignore::WorkspaceIgnore& ignore);

// Both Rust passes over `files`: per file its `File` entity, then `FileDefines` to each entity of
// the file's analysis, then that analysis.
void analyze_rust_sources(const std::string& root, const std::vector<cargo::WorkspaceCrate>& crates,
                          const std::vector<RustSourceFile>& files, WorkspaceAnalysis& out);

inline constexpr int kMaxGlobExpansionIterations = 8;
// Expands every glob re-export ("<module>::*::<source>", signature "glob-reexport <source>") into a
// re-export per public direct member of the source module, until an iteration adds nothing.
// Returns the number of iterations run.
int expand_glob_reexports(WorkspaceAnalysis& analysis);

// What the statement dispatch analyzer gives back.
struct DispatchAnalysis {
  std::vector<graph::model::Relation> relations;
  std::map<std::string, std::vector<std::string>> read_fields_by_function;
  uint64_t statement_arm_count = 0;
};
// The standard-error line for a low arm count (1 to 89); nothing for 0 or 90 and more.
std::optional<std::string> dispatch_warning(uint64_t statement_arm_count);
// Warning (to `warn`), read-field replacement, relations appended.
void apply_dispatch_analysis(DispatchAnalysis dispatch, WorkspaceAnalysis& analysis,
                             const std::function<void(const std::string&)>& warn);

}  // namespace vellix::analyze
