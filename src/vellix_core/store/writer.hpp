// platform::writer: the hidden workspace directory `.vellix/` as far as snapshots go.
//
// It owns the layout paths, the writer lock that keeps two rebuilds apart, the guard that clears a
// foreign (older) layout, the reading and atomic writing of the snapshot bookkeeping records
// (writer_records.hpp: manifest.vx of each snapshot, the active-snapshot pointer current.vx), and
// the SHA-256 helpers of digests and fingerprints.
//
// Nothing here deletes files from a destructor: a lock file outlives a failed rebuild on purpose,
// and is removed by an explicit release at the rebuild's successful end, or taken over by a later
// rebuild once its holder has provably exited.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os/error.hpp"
#include "base/os/fs.hpp"
#include "base/records/read.hpp"
#include "base/time.hpp"
#include "base/warnings.hpp"
#include "vellix_core/store/writer_records.hpp"

namespace vellix::platform::writer {

// ---- Layout ----

// <workspace>/.vellix, .vellix/snapshots and .vellix/snapshots/sessions.
std::string vellix_dir(const std::string& workspace);
std::string snapshots_dir(const std::string& workspace);
std::string sessions_dir(const std::string& workspace);
// <workspace>/.vellix/snapshots/<id>; the id is joined as one component, unchanged.
std::string snapshot_dir(const std::string& workspace, std::string_view snapshot_id);
// Whether an id (from a user or a stored file) is one plain path component: not empty, not "." or
// "..", and without "/", "\" or NUL. Other ids name no snapshot.
bool is_plain_snapshot_id(std::string_view snapshot_id);
std::string writer_lock_path(const std::string& workspace);
std::string current_pointer_path(const std::string& workspace);

// ---- Errors ----

struct WriterError {
  enum class Variant { Io, LockHeld };
  Variant variant = Variant::Io;
  os::Error io;         // Io
  std::string message;  // LockHeld
  static WriterError from_io(os::Error e) { return WriterError{Variant::Io, std::move(e), {}}; }
  static WriterError lock_held(std::string m) { return WriterError{Variant::LockHeld, {}, std::move(m)}; }
  // "i/o error: {}" or "another writer holds the workspace lock: {}".
  std::string text() const;
};

// ---- Writer lock ----

// Who took a writer lock. `pid` and `created_at` are all that older builds recorded; the host,
// the boot and the start time of the process tell a holder that has gone from one that runs.
struct LockHolder {
  uint32_t pid = 0;
  std::string created_at;  // YYYY-MM-DDTHH:MM:SSZ
  std::string host;
  std::string boot_id;
  uint64_t start_time = 0;  // clock ticks since boot
};
// This process, now.
LockHolder current_lock_holder();

// What the machine says about a recorded holder, for `judge_lock_holder`; tests supply their own.
struct ProcessFacts {
  std::string host;
  std::string boot_id;
  time::Timestamp now{};
  std::function<bool(uint32_t)> exists;
  std::function<std::optional<uint64_t>(uint32_t)> start_time;
};
ProcessFacts current_process_facts();

// Live: the holder still runs. Gone: it provably ended (this host, and another boot, no process
// of that id, or one that started at another time). Unknown: anything else — a record of an
// older build, another host, a record that does not read (empty, truncated, pid 0, a time in
// the future), or a process whose start time cannot be read.
enum class LockHolderState { Live, Gone, Unknown };
LockHolderState judge_lock_holder(std::string_view record, const ProcessFacts& here);

// The held lock: the lock file's existence. No handle stays open and destroying the value deletes
// nothing; `release` at the end of a successful rebuild is the only removal.
//
// A lock file that is already there refuses the lock with its content, unless it is a regular
// file whose holder is Gone: that stale lock is taken over, with the warning
// "Warning: took over the stale writer lock {path} of process {pid}" on `warn` (standard error
// when unset). Takeovers of one workspace are serialised by an advisory lock on `.vellix/`, and
// the stale file is moved aside and checked before it is removed, so a live lock is never removed.
class WriterLock {
 public:
  static Result<WriterLock, WriterError> acquire(const std::string& workspace, const warnings::WarningSink& warn = {});
  const std::string& path() const { return path_; }
  // Deletes the lock file; the caller decides whether a failure matters.
  Status<os::Error> release() const;

 private:
  explicit WriterLock(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The lock file's bytes: {"pid":N,"created_at":"YYYY-MM-DDTHH:MM:SSZ","host":"…","boot_id":"…",
// "start_time":N} and a line feed.
std::string writer_lock_record(const LockHolder& holder);

// ---- Foreign-version guard ----

bool has_current_pointer(const std::string& vellix_dir_path);
bool has_legacy_layout(const std::string& vellix_dir_path);
// Clears a foreign layout (legacy graph.json/doc_tree.json without a pointer): prints the notice on
// `warn` (standard error when unset) and removes every top-level entry except snapshots/, registries/ and the user's
// own data (quality-baseline.json, trends/). Returns whether it cleared anything.
Result<bool, WriterError> clean_foreign_layout(const std::string& workspace, const warnings::WarningSink& warn);

// ---- Digests ----

std::array<uint8_t, 32> sha256_digest(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// ---- Active-snapshot pointer ----

// The pointer, nullopt when there is none. A pointer that does not decode, or whose snapshot id is
// not a plain path component, is an invalid-data error.
Result<std::optional<CurrentPointer>, os::Error> read_current_pointer(const std::string& workspace);
// The same, for the commands that mend the pointer (rollback, the snapshot listing): a pointer
// file that does not read is taken as none, after `damaged_pointer_warning` went to `warn`
// (standard error when unset).
std::optional<CurrentPointer> read_current_pointer_or_none(const std::string& workspace,
                                                           const warnings::WarningSink& warn = {});
// "Warning: active-snapshot pointer {path} is damaged ({cause}); generated data is read from
// .vellix/ directly. Run `vellix index-rollback --snapshot <id>` or `vellix rebuild` to mend it."
std::string damaged_pointer_warning(const std::string& workspace, std::string_view cause);
// Emits that warning the first time this process meets a damaged pointer, and never again: many
// reads of one command resolve artifacts through the pointer.
void warn_damaged_pointer_once(const std::string& workspace, std::string_view cause,
                               const warnings::WarningSink& warn = {});

// How the pointer switch renames and waits; tests replace both.
using PointerWriteHooks = os::RenameHooks;
// Writes current.vx.tmp and renames it over current.vx, retrying a rename refused because the file
// is busy or access is denied (EBUSY, ETXTBSY, EACCES, EPERM) after 40, 80, 160, 320 and 640 ms.
// An advisory lock on the snapshots directory keeps two writers from interleaving.
Status<os::Error> write_current_pointer(const std::string& workspace, std::string_view snapshot_id,
                                        const PointerWriteHooks& hooks = {});

// ---- Fingerprints ----

// SHA-256 hex of every workspace source path (sorted, '/'-separated) followed by a line feed. It
// changes when a file is added, removed or renamed, not when a file's content changes.
std::string workspace_fingerprint_from_paths(const std::vector<std::string>& sorted_paths);
// The same over the workspace's source files as the source-file listing selects them.
std::string workspace_fingerprint(const std::string& workspace);

// SHA-256 hex of the workspace ignore files (name, NUL, content, line feed each; an unreadable file
// adds nothing) followed by the three profile switches that change generated output.
std::string build_inputs_fingerprint(const std::string& workspace, bool redaction_strict, bool ocr_enabled,
                                     bool external_metadata_enabled);

// "%Y%m%dT%H%M%SZ" of `now`, "-", and the first eight hex digits of the fingerprint ("00000000"
// when it has none).
std::string new_snapshot_id(std::string_view workspace_fingerprint, int64_t now_seconds);

// Ids have a resolution of one second. A snapshot begun while the id of the current second is
// taken gets that id followed by "_" and a sequence number of three digits, 001 to 999, one above
// the highest one present. The names then sort in the order the snapshots were begun, compared
// byte by byte, also with a "/" after each (as a shell lists directories): "_" sorts above "/".
inline constexpr unsigned kMaxSnapshotIdSequence = 999;
// `plain_id` itself for sequence 0, else `plain_id` "_" and the sequence as three digits.
std::string sequenced_snapshot_id(std::string_view plain_id, unsigned sequence);
// 0 when `name` is `plain_id`, the sequence number (1 to 999) when it is one of its sequenced
// successors, absent otherwise ("_000", "_01", "_1000" and other look-alikes included).
std::optional<unsigned> snapshot_id_sequence(std::string_view name, std::string_view plain_id);

// Digest of a recorded artifact: SHA-256 hex of a file, or of the sorted (relative path, NUL,
// digest, line feed) listing of a directory's regular files.
Result<std::string, os::Error> hash_artifact(const std::string& path);
// The (relative path, SHA-256 hex) pairs of the regular files below `dir`, sorted.
Result<std::vector<std::pair<std::string, std::string>>, os::Error> collect_file_digests(const std::string& dir);

// ---- Snapshot staging and commit ----

// The clock `begin` reads, and how it waits for the next second when all 999 sequence numbers of
// the current one are taken; unset: the system clock and a real sleep.
struct BeginHooks {
  std::function<time::Timestamp()> now{};
  std::function<void(std::chrono::nanoseconds)> sleep{};
};

// A snapshot being written. `begin` creates its directory exclusively (an id already taken within
// the same second gets the next sequence number, see `sequenced_snapshot_id`: an existing
// directory is never reused); `commit` writes the manifest, switches the pointer and prunes.
// Destroying an uncommitted builder removes nothing, so a rebuild that stops in between leaves
// the staged directory for the index check to report until the next successful commit, whose
// prune (under the writer lock) removes it; a failed commit removes what it staged at once.
class SnapshotBuilder {
 public:
  static Result<SnapshotBuilder, WriterError> begin(const std::string& workspace, std::string workspace_fingerprint,
                                                    const BeginHooks& hooks = {});

  const std::string& snapshot_id() const { return snapshot_id_; }
  const std::string& snapshot_dir() const { return snapshot_dir_; }
  const std::optional<std::string>& parent_snapshot_id() const { return parent_snapshot_id_; }
  const std::map<std::string, ArtifactEntry>& artifacts() const { return artifacts_; }

  std::string redaction_policy_version;
  std::string build_inputs_fingerprint;
  std::string built_against_commit;

  // Records an artifact written into the snapshot directory; a second entry of a name replaces it.
  Status<os::Error> record_artifact(const std::string& name, const std::string& relative_path, uint32_t schema_version);
  // The same with the file's SHA-256 (lowercase hex) known from writing it: nothing is read.
  void record_written_artifact(const std::string& name, const std::string& relative_path, uint32_t schema_version,
                               std::string sha256);

  // Writes manifest.vx, switches the pointer and prunes (keep 10, 14 days); prune warnings and the
  // "Pruned {} stale snapshot(s), freed {} bytes" line go to `notice`, standard error when it is
  // unset. Returns the snapshot id.
  Result<std::string, WriterError> commit(const warnings::WarningSink& notice = {});

 private:
  SnapshotBuilder() = default;
  std::string workspace_;
  std::string snapshot_id_;
  std::string workspace_fingerprint_;
  std::string snapshot_dir_;
  std::optional<std::string> parent_snapshot_id_;
  std::map<std::string, ArtifactEntry> artifacts_;
};

}  // namespace vellix::platform::writer
