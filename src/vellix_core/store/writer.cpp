// platform::writer — layout, writer lock, atomic writes, digests (first file of the module; see writer.hpp).
#include "vellix_core/store/writer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/process.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/version.hpp"
#include "vellix_core/analyze/source_chunks.hpp"
#include "vellix_core/store/snapshots.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::platform::writer {

// ---- Layout ----

std::string vellix_dir(const std::string& workspace) { return os::join_path(workspace, ".vellix"); }
// Snapshot directories, the writer lock and the current pointer all live in this directory, so
// code that lists it must expect entries that are not snapshots.
std::string snapshots_dir(const std::string& workspace) { return os::join_path(vellix_dir(workspace), "snapshots"); }
std::string sessions_dir(const std::string& workspace) { return os::join_path(snapshots_dir(workspace), "sessions"); }
// Joins the id as it stands. An id that comes from a file or a user should pass
// is_plain_snapshot_id first, as read_current_pointer makes sure for the pointer.
std::string snapshot_dir(const std::string& workspace, std::string_view snapshot_id) {
  return snapshots_dir(workspace) + "/" + std::string(snapshot_id);
}
bool is_plain_snapshot_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The explicit length 3 keeps the NUL character in the set; without it the view would end before
  // that character. So "a/b" and an id with an embedded NUL are refused.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}
std::string writer_lock_path(const std::string& workspace) { return snapshots_dir(workspace) + "/.writer.lock"; }
std::string current_pointer_path(const std::string& workspace) { return snapshots_dir(workspace) + "/current.vx"; }

// ---- Errors ----

std::string WriterError::text() const {
  // Only a held lock uses the message field; every other variant takes its text from the i/o
  // error.
  if (variant == Variant::LockHeld) return "another writer holds the workspace lock: " + message;
  return "i/o error: " + io.message;
}

// ---- Writer lock ----

std::string writer_lock_record(const LockHolder& h) {
  // These five fields are what judge_lock_holder reads back, and a record lacking one of them can
  // never be judged stale. A field renamed here must be renamed there too.
  json::Object o;
  o.set("pid", static_cast<uint64_t>(h.pid));
  o.set("created_at", h.created_at);
  o.set("host", h.host);
  o.set("boot_id", h.boot_id);
  o.set("start_time", h.start_time);
  return json::to_compact(json::Value(std::move(o))) + "\n";
}

LockHolder current_lock_holder() {
  const uint32_t pid = os::current_process_id();
  // A start time that cannot be found is stored as 0, which judge_lock_holder takes as not known.
  return LockHolder{pid, time::now_rfc3339_z(), os::host_name(), os::boot_id(),
                    os::process_start_time(pid).value_or(0)};
}

ProcessFacts current_process_facts() {
  // The process lookups are passed as functions, so judge_lock_holder draws everything it knows of
  // this machine from its argument.
  return ProcessFacts{os::host_name(), os::boot_id(), time::now(), &os::process_exists, &os::process_start_time};
}

// Decides whether the process that wrote a lock record still runs. Gone needs positive evidence,
// and whatever is malformed or in doubt gives Unknown. WriterLock::acquire takes over on Gone
// alone, so a wrong Gone would let two writers into one workspace.
LockHolderState judge_lock_holder(std::string_view record, const ProcessFacts& here) {
  auto parsed = json::parse(record);
  if (!parsed.ok() || !parsed->is_object()) return LockHolderState::Unknown;
  const json::Value& v = parsed.value();
  const json::Value* pid = v.find("pid");
  const json::Value* created = v.find("created_at");
  const json::Value* host = v.find("host");
  const json::Value* boot = v.find("boot_id");
  const json::Value* start = v.find("start_time");
  // The upper bound matters because the pid is narrowed to 32 bits further down: 4294967297 would
  // turn into 1 and the wrong process would be examined.
  if (!pid || !pid->is_u64() || pid->as_u64() == 0 || pid->as_u64() > UINT32_MAX) return LockHolderState::Unknown;
  if (!created || !created->is_string()) return LockHolderState::Unknown;
  const auto taken = time::parse_rfc3339(created->as_string());
  // A creation time in the future means that the clocks disagree, so the record proves nothing.
  if (!taken.ok() || taken.value() > here.now) return LockHolderState::Unknown;
  if (!host || !host->is_string() || !boot || !boot->is_string() || !start || !start->is_u64())
    return LockHolderState::Unknown;
  // A pid has meaning only on the machine that issued it, so a record from another host, or a host
  // name unknown here, ends the judgement.
  if (here.host.empty() || host->as_string() != here.host) return LockHolderState::Unknown;
  // Two different boot ids on the same host mean a restart since the lock was taken, which no
  // process survives. If either id is empty the test is skipped and the pid decides.
  if (!here.boot_id.empty() && !boot->as_string().empty() && boot->as_string() != here.boot_id)
    return LockHolderState::Gone;
  const auto holder = static_cast<uint32_t>(pid->as_u64());
  if (!here.exists(holder)) return LockHolderState::Gone;
  const std::optional<uint64_t> started = here.start_time(holder);
  // A process with that pid exists, but without both start times nobody can tell whether it is the
  // same one.
  if (!started || start->as_u64() == 0) return LockHolderState::Unknown;
  // Pids are reused. A record with pid 4210 and start time 900 is Gone when today's process 4210
  // started at 1500, and Live when it started at 900.
  return *started == start->as_u64() ? LockHolderState::Live : LockHolderState::Gone;
}

namespace {

constexpr std::size_t kMaxLockRecordBytes = 64 * 1024;

// The record is shown trimmed because it ends with a newline. The text also tells the user the
// manual way out for locks that cannot be judged.
WriterError lock_refusal(const std::string& path, std::string_view content) {
  return WriterError::lock_held("lock file at " + path + " already exists (" + std::string(text::trim(content)) +
                                "). If a previous writer crashed, delete the file manually.");
}

// An i/o failure of taking the lock, naming the file or directory it concerns.
WriterError lock_io_error(const std::string& path, os::Error error) {
  error.message = path + ": " + error.message;
  return WriterError::from_io(std::move(error));
}

// The lock file as it is now: a regular file's content (never through a link, never blocking on
// a FIFO), or nothing.
std::optional<std::string> read_lock_record(const std::string& path) {
  auto bytes = os::read_file(path, kMaxLockRecordBytes, {.follow_symlinks = false});
  // All failures look the same to the callers: acquire refuses the lock, and remove_stale_lock
  // sees a record unlike the judged one.
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// Moves a stale lock out of the way. The file is renamed aside first and compared with the
// record that was judged: should another writer have replaced it meanwhile, it goes back.
bool remove_stale_lock(const std::string& path, const std::string& judged) {
  // The pid in the name keeps the files that two processes move aside apart.
  const std::string aside = path + ".stale-" + std::to_string(os::current_process_id());
  if (!os::rename_file(path, aside).ok()) return false;
  // The lock is put back by a hard link and not by a rename, because a link fails when the path is
  // already taken, whereas a rename would overwrite a lock created in the meantime.
  if (read_lock_record(aside) != judged) {
    (void)os::hard_link(aside, path);
    (void)os::remove_file(aside);
    return false;
  }
  // True only when the moved file is deleted as well; otherwise acquire gives up the takeover and
  // refuses.
  return os::remove_file(aside).ok();
}

}  // namespace

// Takes the lock by creating its file. When the file exists, the holder is judged under a second
// lock, and only a holder proved gone is replaced. The workspace then counts as locked until
// release() removes the file.
Result<WriterLock, WriterError> WriterLock::acquire(const std::string& workspace, const warnings::WarningSink& warn) {
  const std::string path = writer_lock_path(workspace);
  // The directory must exist before the lock file can be created in it, and creating it also makes
  // the .vellix directory that the takeover locks.
  if (auto made = os::create_dirs(snapshots_dir(workspace)); !made.ok()) {
    return Err(lock_io_error(snapshots_dir(workspace), std::move(made).error()));
  }
  const std::string record = writer_lock_record(current_lock_holder());
  // Creation fails if the file exists, so of several processes trying at once just one succeeds.
  // Checking first and creating afterwards would leave a gap between the two.
  auto created = os::create_exclusive(path, record);
  if (created.ok()) return WriterLock(path);
  if (!created.error().already_exists()) return Err(lock_io_error(path, std::move(created).error()));

  // One takeover at a time per workspace; plain acquisitions never wait for this.
  auto guard = os::FileLock::acquire(vellix_dir(workspace), os::FileLock::Mode::Exclusive, /*wait=*/true);
  // Read after the takeover lock was requested, so a process that waited sees the record as the
  // previous takeover left it. If the holder released the lock in between, nothing is read and
  // this call still refuses; a later attempt can succeed.
  const std::optional<std::string> existing = read_lock_record(path);
  // Show who holds it; an unreadable or empty file shows as "()".
  if (!guard.ok() || !existing) return Err(lock_refusal(path, existing.value_or("")));
  // The order of the two tests matters: remove_stale_lock moves the file, so it may run only after
  // the holder was judged gone.
  if (judge_lock_holder(*existing, current_process_facts()) != LockHolderState::Gone ||
      !remove_stale_lock(path, *existing)) {
    // The record is read again because another writer may own the path by now, and the refusal
    // should show that one.
    return Err(lock_refusal(path, read_lock_record(path).value_or("")));
  }
  // Plain acquisitions do not wait for the takeover lock, so one may slip in between the removal
  // and this line. It then owns the workspace and this call refuses.
  created = os::create_exclusive(path, record);
  if (!created.ok()) {
    if (!created.error().already_exists()) return Err(lock_io_error(path, std::move(created).error()));
    return Err(lock_refusal(path, read_lock_record(path).value_or("")));
  }
  // Parsed once more only to name the old process. The warning comes after the new lock exists, so
  // a failed takeover announces nothing.
  auto old = json::parse(*existing);
  const json::Value* pid = old.ok() ? old->find("pid") : nullptr;
  warnings::emit(warn, fmt::format("Warning: took over the stale writer lock {} of process {}", path,
                                   pid && pid->is_u64() ? pid->as_u64() : 0));
  return WriterLock(path);
}

Status<os::Error> WriterLock::release() const { return os::remove_file(path_); }

// ---- Foreign-version guard ----

bool has_current_pointer(const std::string& dir) {
  // Expects the .vellix directory, not the workspace; the same holds for has_legacy_layout.
  return os::is_regular_file(dir + "/snapshots/current.vx", /*follow_symlinks=*/true);
}

bool has_legacy_layout(const std::string& dir) {
  const bool legacy =
      os::is_regular_file(dir + "/graph.json", true) || os::is_regular_file(dir + "/doc_tree.json", true);
  // A directory with both graph.json and a current pointer is not legacy: the pointer shows that
  // the present layout is already in use there.
  return legacy && !has_current_pointer(dir);
}

// Returns true when old files were cleared and false when there was nothing to do. It deletes
// everything in .vellix except the names listed below, so a new entry that must survive has to
// join that list.
Result<bool, WriterError> clean_foreign_layout(const std::string& workspace, const warnings::WarningSink& warn) {
  const std::string dir = vellix_dir(workspace);
  if (!os::is_directory(dir, true) || has_current_pointer(dir) || !has_legacy_layout(dir)) return false;
  warnings::emit(warn, "vellix: foreign-version .vellix/ detected; regenerating from source");
  auto entries = os::list_dir(dir);
  if (!entries.ok()) return Err(WriterError::from_io(std::move(entries).error()));
  // The first failed removal ends the loop with an error, and the entries removed before it stay
  // removed.
  for (const os::DirEntry& e : entries.value()) {
    // snapshots/ and registries/ belong to the new layout; the quality baseline and the trend
    // history are the user's own records and cannot be regenerated from source.
    if (e.name == "snapshots" || e.name == "registries" || e.name == "quality-baseline.json" || e.name == "trends") {
      continue;
    }
    const std::string path = dir + "/" + e.name;
    // Links and special files are not of kind Dir, so they go to remove_file and no tree behind
    // them is walked.
    auto removed = e.kind == os::FileKind::Dir ? os::remove_tree(path) : os::remove_file(path);
    if (!removed.ok()) return Err(WriterError::from_io(std::move(removed).error()));
  }
  return true;
}

// ---- Digests ----

std::array<uint8_t, 32> sha256_digest(std::string_view bytes) { return hash::sha256(bytes); }
std::string sha256_hex(std::string_view bytes) { return hash::sha256_hex(bytes); }

// ---- Active-snapshot pointer ----

namespace {

// Stored in the pointer record and expected of the container on reading. encode_current_pointer
// writes the container's schema as its own literal 1, so the two must change together.
constexpr uint32_t kPointerSchema = 1;
constexpr int kRenameAttempts = 6;

}  // namespace

// Has three outcomes: an empty optional when there is no pointer file, a pointer whose id passed
// the check, or an error. Callers that want damage treated like absence use
// read_current_pointer_or_none.
Result<std::optional<CurrentPointer>, os::Error> read_current_pointer(const std::string& workspace) {
  auto bytes = os::read_file(current_pointer_path(workspace), 1 << 20);
  if (!bytes.ok()) {
    if (bytes.error().not_found()) return std::optional<CurrentPointer>{};
    return Err(std::move(bytes).error());
  }
  auto pointer = vxb::decode_current_pointer(bytes.value(), vxb::ArtifactKind::CurrentPointer, kPointerSchema);
  if (!pointer.ok()) return Err(pointer.error().to_io_error());
  // The id is later joined into a path, so a value such as "../x" must not get past this point.
  if (!is_plain_snapshot_id(pointer->snapshot_id)) {
    return Err(os::invalid_data("current pointer names an invalid snapshot id `" + pointer->snapshot_id + "`"));
  }
  return std::optional<CurrentPointer>(std::move(pointer).value());
}

std::string damaged_pointer_warning(const std::string& workspace, std::string_view cause) {
  return fmt::format(
      "Warning: active-snapshot pointer {} is damaged ({}); generated data is read from .vellix/ directly. Run "
      "`vellix index-rollback --snapshot <id>` or `vellix rebuild` to mend it.",
      current_pointer_path(workspace), cause);
}

void warn_damaged_pointer_once(const std::string& workspace, std::string_view cause,
                               const warnings::WarningSink& warn) {
  // One flag serves the whole process, not one per workspace, so damage in a second workspace goes
  // unannounced. The exchange lets a single thread through even when several arrive together.
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  warnings::emit(warn, damaged_pointer_warning(workspace, cause));
}

// A missing and a damaged pointer both give an empty result, but only the damaged one causes a
// warning.
std::optional<CurrentPointer> read_current_pointer_or_none(const std::string& workspace,
                                                           const warnings::WarningSink& warn) {
  auto pointer = read_current_pointer(workspace);
  if (pointer.ok()) return std::move(pointer).value();
  warn_damaged_pointer_once(workspace, pointer.error().message, warn);
  return std::nullopt;
}

Status<os::Error> write_current_pointer(const std::string& workspace, std::string_view snapshot_id,
                                        const PointerWriteHooks& hooks) {
  const std::string dir = snapshots_dir(workspace);
  if (auto made = os::create_dirs(dir); !made.ok()) return made;
  // Encoding comes before the lock, so a failure here leaves the old pointer untouched and makes
  // nobody wait.
  auto bytes = vxb::encode_current_pointer(CurrentPointer{kPointerSchema, std::string(snapshot_id)});
  if (!bytes.ok()) return Err(bytes.error().to_io_error());
  // A rebuild and an activation in two processes must not interleave their write and rename.
  auto guard = os::FileLock::acquire(dir, os::FileLock::Mode::Exclusive, /*wait=*/true);
  if (!guard.ok()) return Err(std::move(guard).error());
  // The lock keeps other writers away from the fixed temporary name.
  os::AtomicWriteOptions options;
  // A fixed temporary name works only under the lock above. Two writers without it would write to
  // the same temporary file.
  options.temp_prefix = "{name}.tmp";
  options.temp_naming = os::TempNaming::Fixed;
  options.mode = 0644;
  options.rename_attempts = kRenameAttempts;
  options.rename_first_wait_ms = 40;
  options.rename_hooks = hooks;
  // The new content replaces the pointer by a rename, so a reader finds either the old pointer or
  // the new one, not a half-written file.
  return os::write_atomic(current_pointer_path(workspace), bytes.value(), options);
}

// ---- Fingerprints ----

std::string workspace_fingerprint_from_paths(const std::vector<std::string>& sorted_paths) {
  // Covers the names of the files, not their contents. The caller must sort, since order changes
  // the hash. The newline after each path keeps lists apart: "ab", "c" hashes as "ab\nc\n", while
  // "a", "bc" hashes as "a\nbc\n".
  hash::Sha256 h;
  for (const std::string& p : sorted_paths) {
    h.update(p);
    h.update("\n");
  }
  return h.finish_hex();
}

std::string workspace_fingerprint(const std::string& workspace) {
  return workspace_fingerprint_from_paths(source_chunks::list_workspace_source_files(workspace));
}

std::string build_inputs_fingerprint(const std::string& workspace, bool redaction_strict, bool ocr_enabled,
                                     bool external_metadata_enabled) {
  hash::Sha256 h;
  for (const char* name : {".gitignore", ".vellixignore", ".vellyxignore"}) {
    auto content = os::read_file(os::join_path(workspace, name), 64u << 20);
    // A file that cannot be read adds nothing, not even its name, so a missing ignore file and an
    // empty one give different fingerprints.
    if (!content.ok()) continue;
    h.update(name);
    // The NUL separates the name from the content. The length must be given, as a plain "\0"
    // literal would hash as empty text.
    h.update(std::string_view("\0", 1));
    h.update(content.value());
    h.update("\n");
  }
  auto flag = [](bool b) { return b ? "true" : "false"; };
  // Every flag is written with its name and value, so switching any one of them changes the
  // fingerprint. Rewording this text changes it for unchanged workspaces too.
  h.update(std::string("redaction_strict=") + flag(redaction_strict) + "\nocr_enabled=" + flag(ocr_enabled) +
           "\nexternal_metadata_enabled=" + flag(external_metadata_enabled) + "\n");
  return h.finish_hex();
}

// Joins the UTC second and up to eight hex digits of the fingerprint. Second 0 with a fingerprint
// starting 3fa9c27b51 gives 19700101T000000Z-3fa9c27b. The fixed width of the time makes ids sort
// by age.
std::string new_snapshot_id(std::string_view workspace_fingerprint, int64_t now_seconds) {
  std::string suffix;
  for (char c : workspace_fingerprint) {
    if (text::is_ascii_hexdigit(c)) suffix.push_back(c);
    if (suffix.size() == 8) break;
  }
  if (suffix.empty()) suffix = "00000000";
  return time::format_utc(time::from_unix_seconds(now_seconds), "%Y%m%dT%H%M%SZ") + "-" + suffix;
}

// Number 7 gives the suffix _007, and 0 leaves the id plain, which sorts before all numbered ones.
// Above 999 the suffix would have four digits, which snapshot_id_sequence does not accept.
std::string sequenced_snapshot_id(std::string_view plain_id, unsigned sequence) {
  if (sequence == 0) return std::string(plain_id);
  return fmt::format("{}_{:03}", plain_id, sequence);
}

// The reverse of sequenced_snapshot_id: gives the number when the name belongs to this plain id,
// and nothing for any other name.
std::optional<unsigned> snapshot_id_sequence(std::string_view name, std::string_view plain_id) {
  if (!name.starts_with(plain_id)) return std::nullopt;
  const std::string_view rest = name.substr(plain_id.size());
  if (rest.empty()) return 0u;
  if (rest.size() != 4 || rest[0] != '_' || !std::all_of(rest.begin() + 1, rest.end(), text::is_ascii_digit)) {
    return std::nullopt;
  }
  // The digits were checked above, so the subtraction is sound: _042 gives 0 * 100 + 4 * 10 + 2 =
  // 42.
  const unsigned n = static_cast<unsigned>((rest[1] - '0') * 100 + (rest[2] - '0') * 10 + (rest[3] - '0'));
  // The suffix _000 is not produced by sequenced_snapshot_id, whose number 0 is the plain id, so
  // such a name is not counted.
  if (n == 0) return std::nullopt;
  return n;
}

namespace {
// An artifact file's digest, read in pieces: artifacts can be as large as the graph of a big
// workspace, and hashing must not hold one whole in memory.
Result<std::string, os::Error> sha256_hex_of_file(const std::string& path, os::ReadOptions options) {
  hash::Sha256 h;
  // One buffer of 1 MiB bounds the memory used, whatever the size of the file.
  std::vector<char> buffer(std::size_t{1} << 20);
  auto read = os::read_file_chunked(
      path, buffer, [&h](std::string_view piece) { h.update(piece); }, options);
  if (!read.ok()) return Err(std::move(read).error());
  return h.finish_hex();
}
}  // namespace

Result<std::vector<std::pair<std::string, std::string>>, os::Error> collect_file_digests(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  // Relative paths of directories still to be listed, beginning with the root as an empty string.
  // A stack replaces recursion, so deep trees do not use up the call stack.
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    const std::string path = rel.empty() ? dir : dir + "/" + rel;
    auto entries = os::list_dir(path);
    if (!entries.ok()) {
      if (entries.error().not_found()) continue;  // vanished while walking
      return Err(std::move(entries).error());
    }
    for (const os::DirEntry& e : entries.value()) {
      const std::string child = rel.empty() ? e.name : rel + "/" + e.name;
      if (e.kind == os::FileKind::Dir) {
        stack.push_back(child);
      } else if (e.kind == os::FileKind::File) {
        // Links are not followed here either, in case the file was replaced by one after the
        // directory was listed.
        auto digest = sha256_hex_of_file(dir + "/" + child, {.follow_symlinks = false});
        if (!digest.ok()) {
          if (digest.error().not_found()) continue;
          return Err(std::move(digest).error());
        }
        out.emplace_back(child, std::move(digest).value());
      }
      // Symbolic links and special files are skipped.
    }
  }
  // Listing order depends on the file system. Sorting by relative path makes the result, and the
  // directory hash built from it, repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// A file gives the hash of its content. A directory gives one hash over the sorted relative paths
// and digests of its files, so it does not depend on where the directory lies. Empty
// subdirectories leave no trace in it.
Result<std::string, os::Error> hash_artifact(const std::string& path) {
  auto info = os::stat(path, /*follow_symlinks=*/true);
  if (!info.ok()) return Err(std::move(info).error());
  if (info->kind == os::FileKind::File) {
    return sha256_hex_of_file(path, {});
  }
  if (info->kind == os::FileKind::Dir) {
    auto pairs = collect_file_digests(path);
    if (!pairs.ok()) return Err(std::move(pairs).error());
    hash::Sha256 h;
    for (const auto& [rel, digest] : pairs.value()) {
      h.update(rel);
      h.update(std::string_view("\0", 1));
      h.update(digest);
      h.update("\n");
    }
    return h.finish_hex();
  }
  return Err(os::refusal(os::Error::Kind::InvalidInput, "unsupported artifact: neither file nor directory"));
}

// ---- Snapshot staging and commit ----

namespace {

// The sequence number the next snapshot of `plain_id`'s second takes: one above the highest name
// of that second in the snapshots directory, staged, committed or dead alike, so a later snapshot
// never sorts before an earlier one even when some of that second's snapshots were removed. An
// unreadable directory gives 0; creating the directory then tells what is taken.
unsigned next_snapshot_id_sequence(const std::string& snapshots, std::string_view plain_id) {
  auto entries = os::list_dir(snapshots);
  if (!entries.ok()) return 0;
  // Empty means that no name of this second was found, which differs from a highest number of 0.
  // No match gives 0, the plain id alone gives 1, and the plain id together with _002 gives 3.
  std::optional<unsigned> highest;
  for (const os::DirEntry& e : entries.value()) {
    if (auto n = snapshot_id_sequence(e.name, plain_id); n && (!highest || *n > *highest)) highest = n;
  }
  return highest ? *highest + 1 : 0;
}

}  // namespace

// Claims a new directory for the snapshot and remembers its parent. Artifacts are then written
// into that directory and recorded, and commit() makes the snapshot active.
Result<SnapshotBuilder, WriterError> SnapshotBuilder::begin(const std::string& workspace,
                                                            std::string workspace_fingerprint,
                                                            const BeginHooks& hooks) {
  SnapshotBuilder b;
  b.workspace_ = workspace;
  b.workspace_fingerprint_ = std::move(workspace_fingerprint);
  const std::string snapshots = snapshots_dir(workspace);
  if (auto made = os::create_dirs(snapshots); !made.ok()) {
    return Err(WriterError::from_io(std::move(made).error()));
  }
  const auto now = [&] { return hooks.now ? hooks.now() : time::now(); };
  // A directory that already exists belongs to another snapshot (perhaps the active one) and is
  // never shared: a clash takes the next sequence number of the second. Only when a whole second's
  // numbers are used up does it wait for the next second.
  const auto stage = [&](const std::string& plain) -> Result<bool, os::Error> {
    // Starts above the highest number in use and moves on when another process takes a name first.
    // If the range is used up, the result is false and the caller waits.
    for (unsigned sequence = next_snapshot_id_sequence(snapshots, plain); sequence <= kMaxSnapshotIdSequence;
         ++sequence) {
      b.snapshot_id_ = sequenced_snapshot_id(plain, sequence);
      b.snapshot_dir_ = writer::snapshot_dir(workspace, b.snapshot_id_);
      // Creating the directory is the claim itself. The id and path were set just before, so after
      // success they name the directory that was made.
      auto made = os::create_dir(b.snapshot_dir_);
      if (made.ok()) return true;
      if (!made.error().already_exists()) return Err(std::move(made).error());
    }
    return false;
  };
  for (int waits = 0;; ++waits) {
    // The same reading of the clock serves for the id and for the length of the pause, so both
    // refer to one second.
    const time::Timestamp at = now();
    auto staged = stage(new_snapshot_id(b.workspace_fingerprint_, at.seconds));
    if (!staged.ok()) return Err(WriterError::from_io(std::move(staged).error()));
    if (staged.value()) break;
    // Allows six attempts with five pauses between them, then reports that the name exists.
    if (waits >= 5) return Err(WriterError::from_io(os::os_error(EEXIST)));
    // Waits for the rest of the second and one millisecond more. With 400,000,000 nanoseconds
    // gone, the pause is 601,000,000 nanoseconds, which lands just inside the next second.
    const auto pause = std::chrono::nanoseconds(1'000'000'000 - static_cast<int64_t>(at.nanos) + 1'000'000);
    if (hooks.sleep) {
      hooks.sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  // The parent is the snapshot active at this moment, before commit() switches the pointer. A
  // missing or damaged pointer leaves it unset and does not stop the build.
  if (auto pointer = read_current_pointer(workspace); pointer.ok() && pointer.value()) {
    b.parent_snapshot_id_ = pointer.value()->snapshot_id;
  }
  return b;
}

// Hashes what is on disk now, so call it once the artifact is completely written; a later change
// would not match the recorded digest. Recording a name again replaces its entry, and a failed
// hash leaves the entries as they were.
Status<os::Error> SnapshotBuilder::record_artifact(const std::string& name, const std::string& relative_path,
                                                   uint32_t schema_version) {
  auto digest = hash_artifact(snapshot_dir_ + "/" + relative_path);
  if (!digest.ok()) return Err(std::move(digest).error());
  artifacts_[name] = ArtifactEntry{relative_path, std::move(digest).value(), schema_version};
  return ok_unit();
}

// For a writer that already knows the digest and spares a second read of the file. The digest is
// not compared with the file here, so it must belong to the final bytes.
void SnapshotBuilder::record_written_artifact(const std::string& name, const std::string& relative_path,
                                              uint32_t schema_version, std::string sha256) {
  artifacts_[name] = ArtifactEntry{relative_path, std::move(sha256), schema_version};
}

// Writes the manifest, switches the pointer and then prunes. The writer lock must be held
// throughout, because pruning treats other unfinished directories as dead.
Result<std::string, WriterError> SnapshotBuilder::commit(const warnings::WarningSink& notice) {
  const auto say = [&](std::string_view line) { warnings::emit(notice, line); };
  SnapshotManifest m;
  m.schema_version = 1;
  m.snapshot_id = snapshot_id_;
  m.created_at = time::now_rfc3339_z();
  m.built_at = m.created_at;
  m.vellix_version = kVersion;
  m.workspace_fingerprint = workspace_fingerprint_;
  m.build_inputs_fingerprint = build_inputs_fingerprint;
  m.built_against_commit = built_against_commit;
  m.redaction_policy_version = redaction_policy_version;
  m.artifacts = artifacts_;
  m.parent_snapshot_id = parent_snapshot_id_;
  // Discards the whole staging directory, so it may be used only up to the pointer switch. After
  // that the directory is the active snapshot.
  auto fail = [&](os::Error e) -> Result<std::string, WriterError> {
    (void)os::remove_tree(snapshot_dir_);
    return Err(WriterError::from_io(std::move(e)));
  };
  // The manifest comes before the pointer, so the pointer is not moved to a snapshot that lacks
  // one.
  if (auto written = vxb::write_snapshot_manifest_artifact(snapshot_dir_ + "/manifest.vx", m); !written.ok()) {
    return fail(std::move(written).error());
  }
  // From here on readers find the new snapshot; until this call succeeds they keep using the
  // previous one.
  if (auto switched = write_current_pointer(workspace_, snapshot_id_); !switched.ok()) {
    return fail(std::move(switched).error());
  }
  // The writer lock is held here, so staging directories other than this one are dead.
  auto pruned =
      snapshots::prune_snapshots(workspace_, snapshots::PrunePolicy{10, 1209600, false, snapshot_id_}, notice);
  // The new snapshot is already active, so a failed prune is reported as a warning and the commit
  // still succeeds.
  if (!pruned.ok()) {
    say("Warning: snapshot prune skipped: " + pruned.error().message);
  } else {
    if (!pruned->pruned.empty()) {
      say("Pruned " + std::to_string(pruned->pruned.size()) + " stale snapshot(s), freed " +
          std::to_string(pruned->bytes_freed) + " bytes");
    }
    if (!pruned->removed_staging.empty()) {
      say("Removed " + std::to_string(pruned->removed_staging.size()) + " unfinished snapshot staging director" +
          (pruned->removed_staging.size() == 1 ? "y" : "ies") + " left by an earlier rebuild");
    }
  }
  return snapshot_id_;
}

}  // namespace vellix::platform::writer
