// derived_cache: the files under `.vellix/cache/` that let read commands skip work they did before.
//
// Nothing here is an artifact and nothing is ever required: every entry is derived from data the
// workspace already holds, and any fault (a missing, truncated, corrupted or foreign file, a
// link, a FIFO or a directory where a file should be, a read-only or full `.vellix/`) makes the
// caller do the work itself, silently. The cache directory is used only when `.vellix/` and
// `.vellix/cache/` are real directories (no link is followed out of the workspace); files are
// opened without following a final link, read only when regular, bounded, and written atomically.
//
// The entries that live here:
//   - `file-stats.bin`: the content fingerprint last seen for a workspace file together with its
//     status (size, modification time, device, inode), so the staleness check reads only files
//     whose status changed (`staleness::fingerprint_files_stat_first`);
//   - `search-{snapshot}.idx`: the unpacked search index of one snapshot (search/index_cache.hpp);
//   - `manifest-slices.bin`: the path and fingerprint of every slice of the incremental manifest
//     last decoded, with the manifest file's status, so the staleness check need not decode it;
//   - `walk-state.bin`: what the staleness check's walk for unindexed files found, with the
//     status of every directory and rule file it depends on (staleness.hpp);
//   - `slice-verdict.bin`: the outcome of the last settled staleness check with every status it
//     rested on, taken again only while all of them hold (staleness.hpp);
//   - `search-checked.bin`: the status and header of the search index cache whose whole check
//     last passed, so that check is not repeated while the file keeps that status
//     (search/index_cache.hpp);
//   - `graph-{snapshot}.img`: the load-ready image of one snapshot's graph (EntityGraph::to_image),
//     so a graph read neither inflates the artifact nor resolves its relations by id text again;
//   - `doc-tree-{snapshot}.nodes`: the node table of one snapshot's DocTree (ids, titles, places,
//     summaries and parents; store/doc_tree_nodes.hpp), so a lookup of a few nodes by id does not
//     inflate and walk the whole corpus;
//   - keyed entries (`read_keyed_entry`): one result derived from files named by their SHA-256,
//     such as the chunk health of a DocTree file and the scan of a search file against a DocTree
//     file, taken again only for the very same digests; the rebuild keeps four more of them, the
//     digest of everything an incremental manifest was made from (`manifest-basis.bin`), the
//     encoded ends of a dashboard around its embedded manifest (`dashboard-ends.bin`), and for a
//     DocTree file the manifest's part of it (`doc-tree-attribution.bin`) and the index check's
//     findings on it with what they looked at outside it (`doc-tree-check.bin`), so that an
//     unchanged rebuild copies the DocTree without decoding it.
//
// The rebuild's own memos live here too, each checked whole and tied to this program before use:
//   - `analysis-record.bin` and `analysis-graph.img`: what the last analysis read and gave
//     (store/analysis_record.hpp), and `analysis-files.bin`, its per-file results (Rust parses
//     and the code adapters' outputs) keyed by each file's bytes and context (analyze/file_memo.hpp);
//   - `doc-tree-files.bin` (corpus/file_node_memo.hpp) and `doc-tree-inputs.bin`
//     (corpus/input_status_memo.hpp): the DocTree's file nodes and the status of every input its
//     fingerprint read;
//   - `search-segments.memo`: the digests of the search index's segments (search/build_memo.hpp);
//   - `graph-pieces.bin`: a keyed entry, the digests of the compressed pieces of the graph file of
//     that SHA-256 (vxb::PieceDigests), so that the next graph file copies its unchanged pieces;
//     `doc-tree-pieces.bin` the same for the DocTree file and `manifest-pieces.bin` for the
//     incremental manifest's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/os/error.hpp"
#include "base/os/fs.hpp"
#include "base/result.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::derived_cache {

inline constexpr std::string_view kCacheDirName = "cache";
inline constexpr std::string_view kFileStatsName = "file-stats.bin";
inline constexpr std::string_view kManifestSlicesName = "manifest-slices.bin";
inline constexpr std::string_view kWalkStateName = "walk-state.bin";

// `{root}/.vellix/cache` when `.vellix` is a real directory below `root` and the cache directory
// is one too, or was just created (with `create`); nothing otherwise.
std::optional<std::string> cache_dir(const std::string& root, bool create);
// The cache directory of the workspace that holds `vellix_dir` (a path ending in ".vellix").
std::optional<std::string> cache_dir_of_store(const std::string& vellix_dir, bool create);

// A small cache entry's bytes are `magic`, a body, and the FNV-1a 64 of both (little-endian).
// `seal` completes a writer that began with `magic`; `unseal` gives the body of an entry that is
// whole and carries `magic`, nothing otherwise.
std::string seal(fulltext::codec::ByteWriter&& out);
std::optional<std::string_view> unseal(std::string_view bytes, std::string_view magic);

// The entry `name` of the workspace's cache directory, mapped: a regular file (no final link) of
// at most `max_bytes`; nothing on any fault.
std::optional<os::MappedFile> open_entry(const std::string& root, std::string_view name, std::uint64_t max_bytes);
// Replaces the entry `name` atomically, creating the cache directory when needed; faults are
// ignored (the entry is only ever an aid).
void write_entry(const std::string& root, std::string_view name, std::string_view bytes);

// An entry that holds one result derived from the files whose SHA-256 digests make `key`: its body
// is the key (length first) and then the result. `read_keyed_entry` gives the result only when the
// entry is intact (magic, checksum) and was written for exactly this key; nothing otherwise. An
// empty key names no file and is never stored or found.
std::optional<std::string> read_keyed_entry(const std::string& root, std::string_view name, std::string_view magic,
                                            std::string_view key, std::uint64_t max_bytes);
void write_keyed_entry(const std::string& root, std::string_view name, std::string_view magic, std::string_view key,
                       std::string_view result);

// A file status as recorded in an entry and compared on use: kind, size, mode, modification and
// change times, device and inode.
void put_status(fulltext::codec::ByteWriter& out, const os::FileInfo& info);
os::FileInfo get_status(fulltext::codec::ByteReader& in);

// The file name of the search-index cache of `snapshot` (`search-{snapshot}.idx`), and the
// snapshot a cache file name belongs to (empty when the name is no such cache's).
std::string search_cache_name(std::string_view snapshot);
std::string_view snapshot_of_search_cache(std::string_view name);

// The file name of the graph image cache of `snapshot` (`graph-{snapshot}.img`).
std::string graph_cache_name(std::string_view snapshot);
// The file name of the DocTree node table of `snapshot` (`doc-tree-{snapshot}.nodes`).
std::string doc_tree_nodes_cache_name(std::string_view snapshot);

// What identifies an artifact file as it is now: its status (links followed) and its container
// checksum (the SHA-256 trailer). Any write, rename or rollback of the file changes it (the
// kernel sets the change time on each).
struct ArtifactStamp {
  os::FileInfo info;
  std::array<char, 32> checksum{};
  friend bool operator==(const ArtifactStamp&, const ArtifactStamp&) = default;
};
// The stamp of the regular file at `path`; nothing when it cannot be inspected or is too short.
std::optional<ArtifactStamp> stamp_artifact(const std::string& path);
// Appends the stamp as a cache header records it: device, inode and size (8 bytes each), change
// and modification times (8-byte seconds, 4-byte nanoseconds), little-endian, then the checksum.
void append_stamp(std::string& out, const ArtifactStamp& stamp);

// The cache file `entry_name(snapshot)` for the artifact at `artifact_path`, when that is a
// snapshot's `artifact_file` (`{ws}/.vellix/snapshots/{snapshot}/{artifact_file}`, the snapshot a
// plain name) and the workspace's cache directory is usable (with `create`, made when missing).
std::optional<std::string> entry_path_for_artifact(const std::string& artifact_path, std::string_view artifact_file,
                                                   std::string (*entry_name)(std::string_view snapshot), bool create);

// The cache file for the graph artifact at `artifact_path` (`graph.vx` of a snapshot).
std::optional<std::string> graph_cache_path_for(const std::string& artifact_path, bool create);

// The bytes of a graph cache entry for an artifact of this stamp, and the graph of such bytes when
// they are an intact entry made for exactly this stamp (header, image checksum and image all
// verified); nothing on any mismatch.
std::string render_graph_cache(const ArtifactStamp& stamp, std::string_view image);
std::optional<graph::EntityGraph> graph_from_cache_bytes(std::string_view bytes, const ArtifactStamp& stamp);

// The graph of the artifact at `path`: from its cache entry when one matches the artifact as it
// is now, otherwise EntityGraph::load_from_artifact (the same result and the same errors), after
// which an entry is written when the artifact did not change during the load. Cache faults are
// silent. For the commands that only read a graph; checks of the artifact itself load it directly.
Result<graph::EntityGraph, os::Error> load_graph(const std::string& path);
// What load_graph keeps in its entry for `loaded`, the graph that loading a graph artifact gives
// (load_from_artifact's result, not yet packed): its image once packed as load_graph packs it.
std::optional<std::string> graph_entry_image(graph::EntityGraph& loaded);
// Writes the entry load_graph would write for the graph artifact at `path`, given the image
// graph_entry_image made of the graph that loading that file gives, stamped with the file as it
// is now: the first graph read of a snapshot then finds its entry. Silent on any fault, which
// leaves no entry.
void keep_graph_entry(const std::string& path, std::string_view image);
// keep_graph_entry for the graph artifact at `path` whose graph is the one the artifact at
// `previous_path` loads as (the same records, another time stamp), with the image of the
// previous artifact's entry when that entry is intact and made for that artifact as it is now
// (header, stamp and image checksum). Tells whether there was such an entry.
bool carry_graph_entry(const std::string& previous_path, const std::string& path);

// Removes the cache entries derived from artifacts that no longer exist (a search index cache,
// graph image or DocTree node table whose snapshot is gone). Quiet; returns the number removed.
std::size_t prune(const std::string& root);

}  // namespace vellix::derived_cache
