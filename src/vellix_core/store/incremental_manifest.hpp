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
// The records themselves are in incremental_manifest_records.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/error.hpp"
#include "base/os/fs.hpp"
#include "base/records/read.hpp"
#include "base/records/text.hpp"
#include "base/result.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/store/incremental_manifest_records.hpp"

namespace vellix::graph {
class EntityGraph;
}
namespace vellix::doc_tree {
struct DocTreeDocument;
}

namespace vellix::incremental_manifest {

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
// The same with the fingerprints taken by `fingerprint`, which gives what fingerprint_files gives
// (staleness::fingerprint_files_stat_first: unread where a file's status says it is unchanged),
// called only before the call it was handed to returns.
using FingerprintFiles = std::function<std::vector<FileContent>(
    const std::string& root, std::span<const std::string_view> paths, std::size_t threads)>;
// With `basis`, also gives the manifest's basis (manifest_basis below).
IncrementalManifest build_manifest(const std::string& root, const graph::EntityGraph& graph,
                                   const doc_tree::DocTreeDocument* document, bool force, std::size_t threads,
                                   FingerprintFiles fingerprint, std::string* basis = nullptr);

struct BasisParts;

// What build_manifest makes, held as positions in the graph and the document rather than as the
// manifest's texts, which are made a slice at a time when they are wanted: the whole manifest is
// a great many small texts (every relation key once or twice, every node id twice), larger by far
// than the bytes it encodes to. The graph, the document and `root` must outlive the encoder and
// stay unchanged; the time stamp is taken when it is made.
class ManifestEncoder {
 public:
  ManifestEncoder(const std::string& root, const graph::EntityGraph& graph, const doc_tree::DocTreeDocument* document,
                  bool force, std::size_t threads, FingerprintFiles fingerprint);
  ~ManifestEncoder();
  ManifestEncoder(const ManifestEncoder&) = delete;
  ManifestEncoder& operator=(const ManifestEncoder&) = delete;

  const IncrementalTotals& totals() const;
  // manifest_basis of its inputs; with `parts` (its graph's own), made from them and kept there.
  std::string basis(BasisParts* parts = nullptr) const;
  // The manifest build_manifest gives.
  IncrementalManifest manifest() const;
  // Hands `sink` the bytes encode_incremental_manifest_cbor gives for manifest() with the editor
  // `each` (none: no editor), in order, a window of slices at a time; the sink's first error is
  // returned, and no byte goes to it after that. May be called again.
  Status<os::Error> encode(const os::ByteSink& sink, const std::function<void(json::Value&)>& each = {}) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- An unchanged manifest made from the stored one -------------------------------------------
//
// A manifest is a function of the workspace text, what the graph and the DocTree attribute to
// files, every input's fingerprint, the stored manifest and the clock. The basis is a SHA-256 over
// all of those but the last two: the entities' ids and paths, the relations' endpoints and kinds
// (graph order), the DocTree nodes' ids and source paths (pre-order), and each input path with its
// fingerprint. When the stored manifest was built on the same basis, a new build would find every
// readable slice unchanged: it is the stored one with another time stamp and every readable slice
// reused (missing ones stay missing). When the stored one rebuilt no slice, that is the stored one
// restamped, written with only the compressed piece holding the stamp made again; else its payload
// is rewritten as it streams, each slice's state and reason set, without reading any input.

// The basis of build_manifest for these inputs (attributed and fixed, sorted) and their contents.
std::string manifest_basis(const std::string& root, const graph::EntityGraph& graph,
                           const doc_tree::DocTreeDocument* document, std::span<const std::string_view> inputs,
                           std::span<const FileContent> contents);
// The parts of the basis one rebuild takes once for every call that needs them: the graph's
// (its entities and its relations), which can be taken as soon as the graph is final, and the
// last basis made with them, with the inputs and contents it was made of (the try at an
// unchanged manifest and the manifest built when that try fails come to the same basis). They
// stand for the one graph they were taken of, which must stay as it was.
// The DocTree's part, when set, is that of the document the calls are handed (a kept attribution's).
struct BasisParts {
  std::string entities;
  std::string relations;
  std::optional<std::string> doc_tree;
  std::string made;  // empty until one is made
  std::string made_doc_tree;
  std::vector<std::string> made_inputs;
  std::vector<FileContent> made_contents;
};
BasisParts graph_basis_parts(const graph::EntityGraph& graph);
// Keeps, in the workspace's derived cache, the basis and totals of the manifest file whose SHA-256
// is `file_sha256`, written unredacted from a manifest built on that basis.
void keep_manifest_basis(const std::string& root, const std::string& file_sha256, const std::string& basis,
                         const IncrementalTotals& totals);
// The manifest payload `start` (its first bytes at least) with `generated_at` set to `stamp`;
// nothing when it does not begin as a manifest payload or the stamp's length differs.
std::optional<std::string> restamp_manifest_cbor(std::string_view start, std::string_view stamp);

// What the basis and the input list take from a DocTree document: the basis's DocTree part (the
// nodes' ids and source paths in pre-order) and every source path its nodes attribute, each once.
// Kept in the workspace's derived cache for a DocTree file (by this program, for its SHA-256), so
// that a rebuild that copies that file needs no decoded document for its unchanged manifest.
struct DocTreeAttribution {
  std::string basis_part;
  std::vector<std::string> paths;
  friend bool operator==(const DocTreeAttribution&, const DocTreeAttribution&) = default;
};
DocTreeAttribution doc_tree_attribution(const doc_tree::DocTreeDocument* document);
void keep_doc_tree_attribution(const std::string& root, const std::string& doc_tree_sha256,
                               const DocTreeAttribution& attribution);
std::optional<DocTreeAttribution> kept_doc_tree_attribution(const std::string& root,
                                                            const std::string& doc_tree_sha256);

struct UnchangedManifest {
  Result<std::string, os::Error> written;  // the file's SHA-256
  IncrementalTotals totals;
  std::string generated_at;     // the new stamp
  std::string previous_sha256;  // of the stored file it was made from
  // The stored payload with only its stamp changed (the stored manifest rebuilt no slice).
  bool restamped = true;
};
// Writes to `path` what build_manifest(root, graph, document, false, threads, fingerprint) would
// give, encoded unredacted, when the stored manifest (load_manifest's file, intact) was kept with
// its basis and that basis says it is that; nothing and no file otherwise.
std::optional<UnchangedManifest> write_unchanged_manifest(const std::string& root, const graph::EntityGraph& graph,
                                                          const doc_tree::DocTreeDocument* document,
                                                          const std::string& path, std::size_t threads,
                                                          FingerprintFiles fingerprint);
// The same with the document's attribution in place of the document; with `parts` (the graph's
// own), the basis is made from them and kept there.
std::optional<UnchangedManifest> write_unchanged_manifest(const std::string& root, const graph::EntityGraph& graph,
                                                          const DocTreeAttribution& document, const std::string& path,
                                                          std::size_t threads, FingerprintFiles fingerprint,
                                                          BasisParts* parts = nullptr);

// Writes the manifest file at `path` from the payload `produce` hands out, byte for byte the file
// vxb::write_cbor_artifact_file_streamed writes, and keeps the digests of its compressed pieces: a
// later rebuild on its basis then reads it in pieces side by side and copies the pieces it makes
// again unchanged, rather than inflating the whole and compressing it anew. Gives the file's SHA-256.
Result<std::string, os::Error> write_manifest_file(
    const std::string& root, const std::string& path,
    const std::function<Status<os::Error>(const os::ByteSink&)>& produce);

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
