// analyze::interfaces: the ways a workspace is driven from outside.
//
// Three scans feed one collector (`InterfaceOutput`):
//   - the frontend scan: every `.ts/.tsx/.js/.jsx` file below apps/pellan-explorer/frontend gives a
//     `File` entity, `FrontendSurface` entities for its declarations and `CallsEndpoint` relations
//     for the calls it makes to the system's own HTTP API (`frontend_api_calls`);
//   - the Rust scan (`analyze_rust_interfaces`): command-line subcommands and flags, environment
//     variables and configuration keys, with `Configures` relations to the item that declares them;
//   - the mention pass: design documents that name one of those entities get `DocumentDescribes`.
// Nothing here fails or prints; whatever cannot be read or parsed is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/regex.hpp"
#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/file_memo.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::analyze::interfaces {

using graph::model::Entity;
using graph::model::Relation;
using graph::model::RelationKind;

// --- the collector ------------------------------------------------------------------------------

struct RelationKey {
  std::string from, to;
  RelationKind kind;
  bool operator==(const RelationKey&) const = default;
};
struct RelationKeyHash {
  size_t operator()(const RelationKey& k) const;
};

// First entity of an id wins; a repeated (from, to, kind) triple is dropped.
struct InterfaceOutput {
  std::vector<Entity> entities;
  std::vector<Relation> relations;
  std::unordered_set<std::string> entity_ids;
  std::unordered_set<RelationKey, RelationKeyHash> relation_keys;

  void push_entity(Entity entity);
  void push_relation(std::string from, std::string to, RelationKind kind);
};

// Frontend files and documents larger than this are not read.
inline constexpr size_t kMaxInterfaceFileBytes = 32u << 20;

// --- shared helpers -----------------------------------------------------------------------------

// `path` relative to `root` (whole components), "/" separators, lossy UTF-8; the whole path when it
// does not lie below the root.
std::string relative_path(std::string_view root, std::string_view path);

// Calls f(captures, line) for each non-overlapping match from left to right; `line` is one plus the
// line feeds before the start of the match.
void for_each_match_line(const regex::Regex& re, std::string_view text,
                         const std::function<void(const regex::Captures&, uint64_t)>& f);

// "FeatureIndex" → "feature-index", "dry_run" → "dry-run", "XMLParser" → "x-m-l-parser". Upper-case
// letters outside ASCII get their dash but keep their case ("NaïveÉtat" → "naïve-État").
std::string to_kebab_case(std::string_view text);

// --- frontend API calls ---------------------------------------------------------------------------

struct EndpointKeyHash {
  size_t operator()(const std::pair<std::string, std::string>& k) const;
};
// (HTTP method, request path) → endpoint entity id.
using EndpointMap = std::unordered_map<std::pair<std::string, std::string>, std::string, EndpointKeyHash>;

// The endpoint map of the `ApiEndpoint` entities whose ids read "endpoint::<METHOD> <path>".
EndpointMap endpoint_map_of(const std::vector<Entity>& entities);

struct ApiCall {
  std::string endpoint_id;
  uint64_t line = 0;  // 1-based line of the call's first letter
  friend bool operator==(const ApiCall&, const ApiCall&) = default;
  friend auto operator<=>(const ApiCall&, const ApiCall&) = default;
};

// The calls in one frontend file (fetchJson relative to the API base, fetch, EventSource) that
// resolve to a known endpoint: by exact (method, path), else by segments with placeholders matching
// placeholders (several candidates: the smallest endpoint id). Sorted by id then line, unique.
std::vector<ApiCall> frontend_api_calls(std::string_view text, const EndpointMap& endpoints);

// --- Rust interfaces ------------------------------------------------------------------------------

// Builds the EnvVar entity for `name` (dropped when the id is known) and returns its id.
std::string record_env_var(std::string_view name, const std::string& file_path, uint64_t line, InterfaceOutput& output);

// Does a `#[derive(...)]` among the attributes name `name` (last path segment)? Items before a
// malformed entry still count.
bool has_derive(const std::vector<syntax::Attribute>& attributes, std::string_view name);

// Readers of one `#[arg(...)]` attribute. Each returns false on a parse error; either way `slot`
// holds the last value read before the end or the fault. `field_name` is empty for a tuple field.
bool parse_arg_env(const syntax::Attribute& arg, std::optional<std::string>& slot);
bool parse_arg_long(const syntax::Attribute& arg, std::string_view field_name, std::optional<std::string>& slot);

// The Rust files of the Cargo member crates (target directories and ignored paths left out).
void analyze_rust_interfaces(const std::string& root, InterfaceOutput& output);
// The same over a crate list and ignore rules the caller already has.
void analyze_rust_interfaces(const std::string& root, const std::vector<cargo::WorkspaceCrate>& crates,
                             const workspace_ignore::WorkspaceIgnore& ignore, InterfaceOutput& output);
// The interface records of one Rust file, in the order the scan finds them; with a memo, a scan
// that needs the file's parse comes from it when the memo has it (`key` and `earlier` are set) or
// is to be kept in it (`key` and `computed`).
struct RustFileScan {
  InterfaceOutput out;
  std::optional<file_memo::Key> key;
  std::optional<std::string_view> earlier;
  std::string computed;
};
// The scan of `f` whose text, read whole as UTF-8 (the Rust analysis's read), is `text`. The memo
// is only looked in; keeping is the caller's, in file order.
RustFileScan scan_rust_text(const RustSourceFile& f, std::string_view text, const file_memo::FileMemo* memo);
// The scans of a file list made by a step that held the texts anyway: one slot per file of the
// list, empty for a file that step did not read as text (scanned here as usual).
using RustFileScans = std::vector<std::optional<RustFileScan>>;

// The same over the Rust file list the pipeline already has; with a `memo`, a file's scan that
// needs its parse is taken from it when its key is there, and kept in it either way. With
// `scanned` (one slot per file), a filled slot is taken as that file's scan and emptied.
void analyze_rust_interfaces(const std::vector<RustSourceFile>& files, InterfaceOutput& output,
                             file_memo::FileMemo* memo = nullptr, RustFileScans* scanned = nullptr);

// --- the analyzer -------------------------------------------------------------------------------

struct InterfaceAnalysis {
  std::vector<Entity> entities;
  std::vector<Relation> relations;
};

// The frontend scan (with the `ApiEndpoint` entities of `entities` as call targets), the Rust scan,
// then `DocumentDescribes` from each `DesignDoc` of `entities` under docs/ or design/ to the
// command-line, environment and configuration entities it mentions. Entities and relations in
// insertion order.
InterfaceAnalysis analyze_interfaces(const std::string& root, const std::vector<Entity>& entities);
// The same with the ignore rules and the pipeline's Rust file list given instead of found again.
InterfaceAnalysis analyze_interfaces(const std::string& root, const std::vector<Entity>& entities,
                                     const workspace_ignore::WorkspaceIgnore& ignore,
                                     const std::vector<RustSourceFile>& rust_files, file_memo::FileMemo* memo = nullptr,
                                     RustFileScans* scanned = nullptr);

}  // namespace vellix::analyze::interfaces
