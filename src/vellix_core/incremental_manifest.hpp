// incremental_manifest: the incremental manifest (incremental-manifest.vx), the per-input-file
// inventory of a rebuild, and the partial-rebuild plan that compares two manifests.
//
// A slice is one input file: its content fingerprint (FNV-1a 64), the parser and adapter versions
// for files of its kind, what the graph and the DocTree hold from it, and whether it is unchanged
// since the stored manifest (reused), has to be produced again (rebuilt) or cannot be read
// (missing). The plan lists every slice as reused, rebuilt, invalidated (unchanged, but one of
// its relation keys names a changed file's stem) or deleted. Both are records and reports: no
// step of the system skips work because of them.
//
// Inputs are read as regular files below the workspace root only. A path that is absolute, has a
// ".." component or leads out through a link is a missing slice and is never opened; one that
// names a FIFO, device or directory is a missing slice and is never read or waited on. So a
// crafted graph cannot make a build read files elsewhere, or hang it. Files are streamed through
// one buffer per worker, whatever their size.
//
// `search_records` of a slice and of the totals is also accepted under the alias key
// "index_documents" (older manifests); a record holding both fails with
// "duplicate field `search_records`". The writers always use `search_records`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/error.hpp"
#include "base/records/read.hpp"
#include "base/records/text.hpp"
#include "base/result.hpp"
#include "vellix_core/record_enums.hpp"

namespace vellix::graph {
class EntityGraph;
}
namespace vellix::doc_tree {
struct DocTreeDocument;
}

namespace vellix::incremental_manifest {

inline constexpr std::string_view kSearchAliasKey = "index_documents";
// The fingerprint of a slice whose file could not be read.
inline constexpr std::string_view kMissingFingerprint = "missing";

enum class SliceState : uint8_t { Reused, Rebuilt, Missing };
std::span<const std::string_view> enum_names(SliceState);

struct IncrementalTotals {
  uint64_t slices = 0;
  uint64_t reused_slices = 0;
  uint64_t rebuilt_slices = 0;
  uint64_t bytes = 0;
  uint64_t entities = 0;
  uint64_t edges = 0;
  uint64_t doc_tree_nodes = 0;
  uint64_t search_records = 0;
  friend bool operator==(const IncrementalTotals&, const IncrementalTotals&) = default;
};

struct IncrementalSlice {
  std::string path;
  std::string fingerprint;
  uint64_t bytes = 0;
  SliceState state = SliceState::Reused;
  std::string reason;
  std::string parser_version;
  std::string adapter_version;
  std::vector<std::string> graph_entities;
  std::vector<std::string> graph_edges;
  std::vector<std::string> doc_tree_nodes;
  std::vector<std::string> search_records;
  friend bool operator==(const IncrementalSlice&, const IncrementalSlice&) = default;
};

struct IncrementalManifest {
  uint32_t schema_version = 0;
  std::string generated_at;
  std::string workspace;
  IncrementalTotals totals;
  std::vector<IncrementalSlice> slices;
  friend bool operator==(const IncrementalManifest&, const IncrementalManifest&) = default;
};

const records::read::Table& record_table(const IncrementalTotals*);
const records::read::Table& record_table(const IncrementalSlice*);
const records::read::Table& record_table(const IncrementalManifest*);

VELLIX_RECORD_READERS(IncrementalManifest, incremental_manifest)
VELLIX_RECORD_READERS(IncrementalTotals, incremental_totals)
VELLIX_RECORD_READERS(IncrementalSlice, incremental_slice)
VELLIX_RECORD_LIST_READER(IncrementalSlice, incremental_slice)

// Key tables: the field's position in declared order (the alias maps to `search_records`), or
// the field count for any other key.
size_t incremental_slice_field_index(std::string_view key);
size_t incremental_totals_field_index(std::string_view key);

// The stored text of a state: "reused", "rebuilt", "missing".
std::string_view slice_state_name(SliceState s);
// The text reports' name: "Reused", "Rebuilt", "Missing".
std::string_view slice_state_display_name(SliceState s);
// Maps a variant name to the state; the value that came with it must be null (the unit check of
// the one-key object form). An unknown name is reported first and the value is dropped.
records::read::ReadResult<SliceState> slice_state_from_json_value(std::string name, json::Value value);
// The state from a string or a one-key object.
records::read::ReadResult<SliceState> deserialize_slice_state_from_json_value(json::Value v);
records::read::ReadResult<SliceState> deserialize_slice_state_from_json_enum_object(json::Object o);

// JSON-text forms: one slice at the reader's position, and the `slices` list from a reader
// positioned just inside the array's opening bracket.
records::read::ReadResult<IncrementalSlice> incremental_slice_from_json(records::text::TextSource& s);
// A slice state at the text reader's position: a quoted name or a one-key object.
records::read::ReadResult<SliceState> slice_state_from_json(records::text::TextSource& s);
records::read::ReadResult<std::vector<IncrementalSlice>> deserialize_incremental_slice_list_from_json_text(
    records::text::TextSource& s);
// A whole manifest document as JSON text.
records::read::ReadResult<IncrementalManifest> incremental_manifest_from_json(std::string_view text);

// ---- Building, storing and loading -----------------------------------------------------------

// The version identifiers of the parser and of the adapter family for a slice path, chosen by
// its extension: the text after the last "." of the whole path (not of its last component), or
// the whole path when it has none; compared exactly, so "RS" is not "rs".
std::string_view parser_version_for_path(std::string_view path);
std::string_view adapter_version_for_path(std::string_view path);

// The content fingerprint of each of `paths` (relative to `root`), read below the root only (see
// above: anything else is unread), streamed through one buffer per worker on `threads` workers
// (0: one per processor). Results are in input order; one that could not be read has `read`
// false.
struct FileContent {
  bool read = false;
  uint64_t hash = 0;  // FNV-1a 64 of the bytes
  uint64_t bytes = 0;
};
std::vector<FileContent> fingerprint_files(const std::string& root, std::span<const std::string_view> paths,
                                           std::size_t threads = 0);

// The manifest of the workspace at `root` as the graph and the optional DocTree document see it.
// Every attributed path is an input whether or not it still exists, and so are "vellix.toml",
// ".gitignore", ".vellixignore", ".vellyxignore" and the registries under .vellix/registries/
// when they are regular files. States come from the stored manifest (load_manifest) unless
// `force` marks every known slice rebuilt. Never fails; unreadable inputs are missing slices.
// Files are read on `threads` workers (0: one per processor); the result is the same for any
// count.
IncrementalManifest build_manifest(const std::string& root, const graph::EntityGraph& graph,
                                   const doc_tree::DocTreeDocument* document, bool force, std::size_t threads = 0);

// The stored manifest: the active snapshot's incremental-manifest.vx, else
// .vellix/incremental-manifest.vx. Any failure (absent, damaged, undecodable) gives nothing.
std::optional<IncrementalManifest> load_manifest(const std::string& root);
// Stores the manifest atomically where load_manifest reads it and returns that path; on failure
// the container writer's error, unchanged.
Result<std::string, os::Error> write_manifest(const std::string& root, const IncrementalManifest& manifest);

// ---- The partial-rebuild plan ----------------------------------------------------------------

using record_enums::PartialRebuildKind;
// "Reused", "Rebuilt", "Invalidated", "Deleted".
std::string_view partial_rebuild_kind_display_name(PartialRebuildKind kind);

struct PartialRebuildSlice {
  std::string path;
  PartialRebuildKind kind = PartialRebuildKind::Reused;
  std::string reason;
  friend bool operator==(const PartialRebuildSlice&, const PartialRebuildSlice&) = default;
};

struct PartialRebuildTotals {
  uint64_t reused = 0;
  uint64_t rebuilt = 0;
  uint64_t invalidated = 0;
  uint64_t deleted = 0;
  friend bool operator==(const PartialRebuildTotals&, const PartialRebuildTotals&) = default;
};

struct PartialRebuildPlan {
  uint32_t schema_version = 1;
  std::vector<PartialRebuildSlice> slices;  // current slices in manifest order, then deleted ones
  PartialRebuildTotals totals;
  bool widened_scope = false;
  friend bool operator==(const PartialRebuildPlan&, const PartialRebuildPlan&) = default;
};

const records::read::Table& record_table(const PartialRebuildSlice*);
const records::read::Table& record_table(const PartialRebuildTotals*);
const records::read::Table& record_table(const PartialRebuildPlan*);

// The needle a changed path widens the plan with: the stem of its last component ("/" and "\"
// both separate), i.e. without the part from the last "." on, unless that "." is the
// component's first character; the whole path when there is no last component (it ends in "..",
// or is empty, "." or a separator).
std::string_view widening_needle(std::string_view path);

// Compares a freshly built manifest with the stored one (none: every slice rebuilt). Only the
// fingerprint and the two versions are compared. Unchanged slices with a relation key that
// contains a needle of a rebuilt or deleted path become invalidated; the widening is one step.
PartialRebuildPlan plan_partial_rebuild(const IncrementalManifest& current, const IncrementalManifest* previous);

// ---- JSON output ----------------------------------------------------------------------------

// Pretty JSON text, every field written, `[]` for empty lists; no newline at the end.
std::string write_incremental_manifest_json(const IncrementalManifest& manifest);
json::Value partial_rebuild_plan_to_json_value(const PartialRebuildPlan& plan);
std::string write_partial_rebuild_plan_json(const PartialRebuildPlan& plan);

}  // namespace vellix::incremental_manifest
