// staleness: whether the active snapshot's data still matches the workspace on disk, without
// rebuilding anything.
//
// The check compares the content fingerprint of every file the active snapshot's incremental
// manifest recorded (only the bytes count) with the recorded one, then walks the workspace for
// source files no slice names. A file is read only when its status (size, modification time,
// device, inode) differs from the one last seen with its fingerprint (derived_cache.hpp): a
// `touch` costs one read and still reports nothing. Only a file that a rebuild would read counts
// as unindexed (the rebuild's own selection: Markdown only where the documentation walk looks,
// nothing in build output or dependency directories), and only when it would give the rebuild
// something: a file that is empty or not UTF-8 gets no slice from any rebuild. The result is a
// `Staleness` record with three disjoint buckets: modified, deleted and unrepresented. Search,
// context-pack and the preflight report print its one-line warning; context-pack, preflight and
// trust embed the record in their reports.
//
// The check never fails and writes nothing. The manifest is a file of the untrusted workspace, so
// a slice path that is absolute, has a ".." component or leads out through a link is never read
// (it counts as deleted), and a slice naming a FIFO, device or directory is never opened for
// reading or waited on. A slice that was already unreadable when the manifest was built
// (fingerprint "missing") and is still unreadable is not reported: nothing changed. Files are
// hashed while they stream, on a small pool of workers inside the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/os/fs.hpp"
#include "vellix_core/store/incremental_manifest.hpp"

namespace vellix::staleness {

inline constexpr std::string_view kRecommendedCommand = "vellix --workspace . rebuild";

struct StaleBucket {
  uint64_t total = 0;              // paths in the bucket before the cap
  std::vector<std::string> items;  // the first of them in byte order
  friend bool operator==(const StaleBucket&, const StaleBucket&) = default;
};

struct Staleness {
  bool is_stale = false;
  std::optional<std::string> snapshot_id;  // from the active-snapshot pointer, when it reads
  StaleBucket modified;                    // readable slices whose fingerprint differs
  StaleBucket deleted;                     // slices that cannot be read (and could be at build time)
  StaleBucket unrepresented;               // walked source files that no slice names
  std::string recommended_command{kRecommendedCommand};
  friend bool operator==(const Staleness&, const Staleness&) = default;
};

// The staleness of the workspace at `root` (the canonical workspace directory). Each bucket keeps
// its first max(max_items, 1) paths. Slice files are statted and hashed on `threads` workers
// (0: pools sized by the processors, smaller for reading than for status queries). Without a usable incremental
// manifest nothing is read or walked and the record is not stale. Only the ignore-rule loader may write to standard
// error.
Staleness check_staleness(const std::string& root, std::size_t max_items, std::size_t threads = 0);

// The content fingerprints (FNV-1a 64) of the workspace files `paths`, as
// incremental_manifest::fingerprint_files gives them, but a file whose size, modification time,
// device and inode equal those recorded with a fingerprint in `file-stats.bin` is not read: the
// recorded fingerprint stands. Every file that is read and whose modification time lies more than
// two seconds in the past is recorded afresh (a file written in the same instant as its status
// was taken could change again without its time changing); the cache is rewritten only when its
// entries change. So touching a file costs one read, and an edit is found as before.
std::vector<incremental_manifest::FileContent> fingerprint_files_stat_first(const std::string& root,
                                                                            std::span<const std::string_view> paths,
                                                                            std::size_t threads = 0);
// As above; `vouched` is set, for each path, to the status that stands for its fingerprint: the
// one recorded with it, or the one its read was made under and recorded afresh; empty otherwise.
std::vector<incremental_manifest::FileContent> fingerprint_files_stat_first(
    const std::string& root, std::span<const std::string_view> paths, std::size_t threads,
    std::vector<std::optional<os::FileInfo>>* vouched);

// The path and recorded fingerprint of each slice of the active snapshot's incremental manifest,
// in its order; nothing without a usable manifest. The list is taken from `manifest-slices.bin`
// when that entry was made from the manifest file with its present status (path, size, times,
// device, inode), and recorded there after a decode otherwise.
struct RecordedSlice {
  std::string path;
  std::string fingerprint;
};
std::optional<std::vector<RecordedSlice>> recorded_slices(const std::string& root);

// The files the walk for unindexed files finds (source files a rebuild reads, outside the
// ignore rules), in walk order, whether a slice names them or not. The list is taken from
// `walk-state.bin` when the program, every directory below the root (outside `.vellix/`) and
// every file the ignore rules are read from have the status recorded there; otherwise the rules
// are loaded (their warnings go to standard error), the workspace is walked, and the result is
// recorded when nothing it depends on changed meanwhile, nothing is modified too recently to
// tell, and the rule loader warned of nothing.
std::vector<std::string> unindexed_candidates(const std::string& root);

// The length and CRC-32 of a `walk-state.bin` entry: which recorded walk a result came from.
struct RecordedWalkDigest {
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
  friend bool operator==(const RecordedWalkDigest&, const RecordedWalkDigest&) = default;
};
// As above; `recorded` is set to the digest of the entry the list was taken from or written to,
// and left empty when it is neither.
std::vector<std::string> unindexed_candidates(const std::string& root, std::optional<RecordedWalkDigest>* recorded);
// The digest of the recorded walk when it still holds (as for unindexed_candidates), without
// taking its list.
std::optional<RecordedWalkDigest> valid_recorded_walk(const std::string& root);

// The outcome of a check for the slices and the unindexed files before they are read, as
// `slice-verdict.bin` recorded it: modified and deleted slice paths (in manifest order) and
// walked files no slice names. A check records it when every slice it read had a status that
// vouched for its fingerprint (settled, as for `file-stats.bin`), the manifest kept its settled
// status throughout and the walk came from a recorded one. It is taken again only while the
// manifest, every slice (size, modification and change times to the nanosecond, device, inode)
// and the recorded walk keep what it recorded, so that a touch or an edit of any slice, a new
// manifest or any change the walk depends on gives the check its full course.
struct SettledSlices {
  std::vector<std::string> modified;
  std::vector<std::string> deleted;
  std::vector<std::string> unrepresented;
};
std::optional<SettledSlices> settled_slices(const std::string& root, std::size_t threads = 0);

// What a full check saw, for the record above. `states[i]` is 0 for an unchanged slice, 1 for a
// modified one and 2 for one whose path is never read; `vouched[i]` the status standing for a
// read slice's fingerprint.
struct SliceOutcome {
  std::string_view path;
  std::uint8_t state = 0;
  std::optional<os::FileInfo> vouched;
};
void record_settled_slices(const std::string& root, const std::string& manifest_path,
                           const os::FileInfo& manifest_status, std::span<const SliceOutcome> slices,
                           const RecordedWalkDigest& walk, std::span<const std::string> unrepresented);

// For a caller that has no use for the record: what the check would write to standard error and
// nothing else, that is the ignore-rule loader's warnings, when a stored manifest exists.
void report_ignore_warnings(const std::string& root);

// Whether a workspace-relative path counts as source: its extension — the text after the last
// "." of the whole path, or the whole path when there is none — is, ASCII-lowercased, one of
// c h rs py go ts js cc hh md pyw tsx jsx mjs cjs cpp cxx hpp hxx java.
bool is_source_path(std::string_view rel);

// "warning: vellix data may be stale: {m} modified, {d} deleted, {u} unindexed file(s); run
// `{command}`." with the bucket totals, or nothing when the record is not stale.
std::optional<std::string> stale_warning_line(const Staleness& staleness);
// Writes the warning line with a newline to `err`, unless `no_stale_warning` is set.
void print_stale_warning(const Staleness& staleness, bool no_stale_warning, std::ostream& err);

// JSON: {total, items} and {is_stale, snapshot_id (left out when absent), modified, deleted,
// unrepresented, recommended_command}. The text form is pretty (two-space indent), without a
// newline at the end.
json::Value stale_bucket_to_json_value(const StaleBucket& bucket);
json::Value staleness_to_json_value(const Staleness& staleness);
std::string write_staleness_json(const Staleness& staleness);

}  // namespace vellix::staleness
