/*
 * Maps each policy surface to its files and carries registry content between disk, CBOR and JSON.
 * A read goes from an existence test through a size-capped file read to container unpacking and
 * CBOR decoding. A write encodes the envelope first, then takes the directory lock, compares with
 * the current file, and replaces it only if the bytes differ; a dry run stops at the preview.
 * Locks are tracked per thread, so a verb that already holds the directory can call the write path
 * without locking it a second time. The remaining code reads legacy and settings files, which are
 * limited in size, and renders previews and check reports.
 */
#include "vellix_core/registries/manage/registry_io.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/cbor.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/text.hpp"
#include "base/toml/record.hpp"
#include "vellix_core/artifacts/vxb.hpp"

namespace vellix::manage::registry_io {

namespace fs = std::filesystem;

namespace {

// One row of the surface table. `legacy_count` tells how many slots of `legacy` are in use, and
// `shown` is the legacy path for messages, which need not be the first one tried.
struct SurfaceInfo {
  std::string_view name;
  std::string_view managed;
  std::array<std::string_view, 2> legacy;
  size_t legacy_count;
  std::string_view shown;
};

// Rows must stay in the numeric order of ManagedSurface, because info() uses the enum value as the
// index. Within a row, the order of the legacy paths is their precedence: vellix.landmines.toml is
// tried before design/landmines.md.
constexpr SurfaceInfo kSurfaceTable[] = {
    {"adr", ".vellix/registries/adr.vx", {"design/adr", ""}, 1, "design/adr"},
    {"layers", ".vellix/registries/layers.vx", {"vellix.toml", ""}, 1, "vellix.toml"},
    {"quality-baseline",
     ".vellix/registries/quality-baseline.vx",
     {"vellix.quality-baseline.json", ".vellix/quality-baseline.json"},
     2,
     ".vellix/quality-baseline.json"},
    {"landmines",
     ".vellix/registries/landmines.vx",
     {"vellix.landmines.toml", "design/landmines.md"},
     2,
     "design/landmines.md"},
    {"invariants",
     ".vellix/registries/invariants.vx",
     {"vellix.invariants.toml", "design/invariants.toml"},
     2,
     "design/invariants.toml"},
    {"doc-symbols",
     ".vellix/registries/doc-symbols.vx",
     {"vellix.doc-symbols.toml", "docs/.symbol-allowlist.txt"},
     2,
     "docs/.symbol-allowlist.txt"},
};

// There is no range check, so a new enumerator needs its table row at the same time.
const SurfaceInfo& info(ManagedSurface s) { return kSurfaceTable[static_cast<size_t>(s)]; }

// Registries are small policy documents: a file is read only up to what the registry kind's
// decoded-size limit lets a stored payload be, plus the container's header and trailer.
size_t max_registry_file_bytes() {
  // The decoded limit can stand in for the stored size, so a file above this sum is refused before
  // any unpacking.
  return static_cast<size_t>(vxb::max_decoded_bytes(vxb::ArtifactKind::ManagedRegistry) + vxb::kHeaderLen +
                             vxb::kTrailerLen);
}

// Links are followed, so a dangling link counts as absent, while a directory counts as present. A
// stat that fails for another reason, such as a denied permission, also gives false.
bool metadata_readable(const fs::path& p) { return os::stat(p.string(), true).ok(); }

// The current content of a registry file, refusing a directory with the system's own text.
Result<std::string, os::Error> read_registry_bytes(const fs::path& file) {
  // A failed stat is not reported here: the read below then fails with its own error, which
  // describes the problem better.
  auto st = os::stat(file.string(), true);
  if (st.ok() && st->kind == os::FileKind::Dir) return Err(os::os_error(EISDIR));
  return os::read_file(file.string(), max_registry_file_bytes());
}

// Removes every line feed at the end and appends exactly one.
std::string with_one_final_newline(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  // Gives "a\n" for "a", "a\n" and "a\n\n" alike, so previous and new JSON cannot differ merely in
  // their final line feeds. An empty text becomes a single line feed.
  std::string out(s);
  out.push_back('\n');
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The registry table

std::string_view surface_registry_name(ManagedSurface s) { return info(s).name; }
std::string_view surface_managed_path(ManagedSurface s) { return info(s).managed; }
std::string no_managed_registry(ManagedSurface surface) {
  return fmt::format("no managed registry at {}", surface_managed_path(surface));
}
// Cut to legacy_count, so the unused second slot of adr and layers is never probed as a path.
std::span<const std::string_view> surface_legacy_paths(ManagedSurface s) {
  return std::span<const std::string_view>(info(s).legacy.data(), info(s).legacy_count);
}
std::string_view surface_legacy_display_path(ManagedSurface s) { return info(s).shown; }

fs::path managed_registry_path(const fs::path& root, std::string_view name) {
  return root / kRegistriesDir / (std::string(name) + ".vx");
}

std::string_view RegistrySource::kind_word() const {
  switch (kind) {
    case Kind::Managed: return "managed";
    case Kind::Legacy: return "legacy";
    case Kind::None: break;
  }
  return "none";
}

json::Value write_registry_source_json(const RegistrySource& source) {
  json::Object o;
  o.set("kind", json::Value(source.kind_word()));
  if (source.kind != RegistrySource::Kind::None) o.set("path", json::Value(source.path));
  return json::Value(std::move(o));
}

// A managed file hides every legacy file even if its content turns out to be unreadable, since the
// content is not opened here. Among legacy files the first in table order wins.
RegistrySource locate_registry_source(const fs::path& root, ManagedSurface surface) {
  const SurfaceInfo& s = info(surface);
  if (metadata_readable(root / s.managed)) return RegistrySource::managed(std::string(s.managed));
  for (std::string_view legacy : surface_legacy_paths(surface))
    if (metadata_readable(root / legacy)) return RegistrySource::legacy(std::string(legacy));
  return RegistrySource::none();
}

// ---------------------------------------------------------------------------------------------
// Reading

Result<std::optional<RegistryPayload>, std::string> read_registry_payload(const fs::path& file) {
  // Absence is a normal result, kept apart from the errors below so that callers can fall back to
  // a legacy file or start an empty registry.
  if (!metadata_readable(file)) return std::optional<RegistryPayload>();
  const std::string shown = file.string();
  auto bytes = read_registry_bytes(file);
  if (!bytes.ok()) return Err("read " + shown + ": " + bytes.error().message);
  RegistryPayload out;
  // The bytes live in their own heap string because the payload may view them. Moving the
  // RegistryPayload then moves just the pointer, whereas a string held directly could relocate a
  // short content and leave the view dangling.
  out.file = std::make_unique<std::string>(std::move(bytes).value());
  // Unpacking reports a raw payload after the container's own faults, with the decode error text.
  auto unpacked = vxb::unpack_structured_view(*out.file, vxb::ArtifactKind::ManagedRegistry, 1);
  if (!unpacked.ok()) return Err("read " + shown + ": " + unpacked.error().message());
  out.payload = std::move(unpacked).value();
  return std::optional<RegistryPayload>(std::move(out));
}

// Decodes while `read` is still in scope, as the payload bytes may point into the file it owns. A
// decode failure is worded through ContainerError, so it looks like the faults found during
// unpacking.
Result<std::optional<json::Value>, std::string> read_registry_envelope_value(const fs::path& file) {
  auto read = read_registry_payload(file);
  if (!read.ok()) return Err(std::move(read).error());
  if (!read->has_value()) return std::optional<json::Value>();
  auto value = cbor::decode((*read)->payload.bytes);
  if (!value.ok())
    return Err("read " + file.string() + ": " + vxb::ContainerError::cbor(value.error().message).message());
  return std::optional<json::Value>(std::move(value).value());
}

// ---------------------------------------------------------------------------------------------
// Legacy workspace files

Result<std::optional<std::string>, os::Error> read_legacy_text(const fs::path& root, std::string_view rel) {
  const std::string file = (root / rel).string();
  // Tested before confinement, so that a missing file gives none instead of a resolution error.
  if (!metadata_readable(file)) return std::optional<std::string>();
  // The file exists, so confinement resolves it and refuses a link whose target leaves the root.
  auto confined = os::confine(root.string(), rel);
  if (!confined.ok()) return Err(std::move(confined).error());
  auto bytes = os::read_file(file, kMaxLegacyFileBytes);
  if (!bytes.ok()) return Err(std::move(bytes).error());
  // Checked here once, so the parsers that receive this text can rely on valid UTF-8.
  if (!text::is_valid_utf8(*bytes)) return Err(os::invalid_data("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(bytes).value());
}

// ---------------------------------------------------------------------------------------------
// Previews and the line diff

std::string_view registry_write_status_word(RegistryWriteStatus status, bool dry_run) {
  // Unchanged reads the same in both modes, as neither writes anything. For the other two,
  // `dry_run` selects the "would" form.
  switch (status) {
    case RegistryWriteStatus::Unchanged: return "unchanged";
    case RegistryWriteStatus::Created: return dry_run ? "would create" : "created";
    case RegistryWriteStatus::Updated: break;
  }
  return dry_run ? "would update" : "updated";
}

std::string render_registry_write_plan(std::string_view command, const RegistryWritePreview& preview, bool dry_run) {
  std::string out =
      fmt::format("{}: {} {}\n", command, registry_write_status_word(preview.status, dry_run), preview.display_path);
  // A planned creation has no previous JSON and is compared with an empty text, so all its lines
  // appear with "+ ".
  if (dry_run && preview.status != RegistryWriteStatus::Unchanged)
    out += unified_line_diff(preview.previous_json.value_or(""), preview.new_json);
  return out;
}

std::string display_registry_path(const fs::path& file) {
  std::string s = text::from_utf8_lossy(file.string());
  // Slashes are unified first, since the prefixes below are matched in their forward-slash form:
  // `\\?\C:\a` becomes `//?/C:/a` and then `C:/a`. The UNC form is tested first because the
  // shorter prefix matches it too.
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.rfind("//?/UNC/", 0) == 0)
    s.erase(0, 8);
  else if (s.rfind("//?/", 0) == 0)
    s.erase(0, 4);
  return s;
}

namespace {

// An update's preview: the previous content, as the inspection of the current file's bytes
// renders it.
void render_previous(RegistryWritePreview& p, const Result<vxb::Inspection, vxb::ContainerError>& inspected) {
  p.status = RegistryWriteStatus::Updated;
  // A file that cannot be inspected as a container is still an update, with a fixed placeholder as
  // its previous text, so damaged content does not stop it from being replaced.
  if (!inspected.ok()) {
    p.previous_json = std::string(kPreviousNotContainer);
    return;
  }
  // The pretty printer accepts every stored tree, so kPreviousNotRenderable is never needed here.
  p.previous_json = with_one_final_newline(json::to_pretty(inspected->body));
}

}  // namespace

RegistryWritePreview prepare_registry_write(const fs::path& file, std::string new_bytes, std::string_view new_json) {
  RegistryWritePreview p;
  p.display_path = display_registry_path(file);
  p.new_json = with_one_final_newline(new_json);
  p.new_bytes = std::move(new_bytes);
  auto current = read_registry_bytes(file);
  // Any read failure lands here, not just a missing file: a directory or an oversized file at the
  // path is also previewed as created. previous_json stays absent.
  if (!current.ok()) {
    p.status = RegistryWriteStatus::Created;
    return p;
  }
  // The comparison is on container bytes, not on values. The same envelope stored in a differently
  // encoded container therefore counts as an update, although its line diff may say that there are
  // no changes.
  if (*current == p.new_bytes) {
    p.status = RegistryWriteStatus::Unchanged;
    // Equal bytes hold the same envelope, so the new JSON serves as the previous one and the file
    // needs no inspection.
    p.previous_json = p.new_json;
    return p;
  }
  // Only printed, so the stored body is read as a document rather than built into a tree.
  render_previous(p, vxb::inspect_artifact(*current));
  return p;
}

namespace {

// The preview of a dry run whose payload differs from the one the current file holds, or none
// when it may not: then the file may hold exactly the new bytes, or there is none, and the full
// comparison decides. Two containers with different payloads never share their bytes, so a
// planned update needs no encoding of the new file, the costliest step of a large registry; its
// preview has no new bytes, as nothing will be written.
std::optional<RegistryWritePreview> planned_update(const fs::path& file, std::string_view payload,
                                                   std::string_view new_json) {
  auto current = read_registry_bytes(file);
  if (!current.ok()) return std::nullopt;
  auto inspected = vxb::inspect_artifact(*current);
  // An equal payload proves nothing about the container around it, so the caller must encode and
  // compare in full. A file that fails inspection skips this test and is planned as an update.
  if (inspected.ok() && inspected->body.bytes() == payload) return std::nullopt;
  RegistryWritePreview p;
  p.display_path = display_registry_path(file);
  p.new_json = with_one_final_newline(new_json);
  render_previous(p, inspected);
  return p;
}

// Splits into views of `s`, which must outlive the result. A final line feed ends the last line
// and does not start an empty one: "a\r\nb\n" gives "a" and "b", and "" gives no lines.
std::vector<std::string_view> diff_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    // A carriage return is dropped only as part of a CRLF ending; on a last line without a line
    // feed it is kept as content.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

// Finds one changed region by trimming equal lines from both ends, with no search for matches in
// between. For x, y, z against x, q, z the head is 1 and the tail is 1, which leaves "- y" and "+
// q". Two separate edits are shown as one region, along with the unchanged lines between them.
std::string unified_line_diff(std::string_view old_text, std::string_view new_text) {
  if (old_text == new_text) return "(no changes)\n";
  auto a = diff_lines(old_text);
  auto b = diff_lines(new_text);
  size_t h = 0;
  while (h < a.size() && h < b.size() && a[h] == b[h]) ++h;
  // The tail stops where the head ended, so no line is counted in both. For old a, a and new a,
  // the head takes one line, the tail stays 0, and one "- a" remains; without the bound the single
  // new line would be matched twice.
  size_t t = 0;
  while (h < a.size() - t && h < b.size() - t && a[a.size() - 1 - t] == b[b.size() - 1 - t]) ++t;
  std::string out;
  if (h > 0) out += fmt::format("  @@ {} unchanged line(s) above @@\n", h);
  for (size_t i = h; i < a.size() - t; ++i) out += fmt::format("- {}\n", a[i]);
  for (size_t i = h; i < b.size() - t; ++i) out += fmt::format("+ {}\n", b[i]);
  if (t > 0) out += fmt::format("  @@ {} unchanged line(s) below @@\n", t);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Atomic replacement

Result<bool, os::Error> write_registry_file_atomic(const fs::path& file, const RegistryWritePreview& preview) {
  // An unchanged file is left untouched, so its modification time does not move.
  if (preview.status == RegistryWriteStatus::Unchanged) return false;
  os::AtomicWriteOptions options;
  options.temp_prefix = ".tmp";
  options.temp_naming = os::TempNaming::RandomAlnum;
  options.temp_attempts = 65536;
  options.temp_path_in_errors = true;
  // write_registry_envelope_value has already created the parent when it locked it; a direct
  // caller may not have.
  options.create_parents = true;
  if (auto r = os::write_atomic(file.string(), preview.new_bytes, options); !r.ok()) return Err(std::move(r).error());
  return true;
}

// ---------------------------------------------------------------------------------------------
// The registry directory lock

namespace {

// One file lock shared by all live RegistryWriteLock objects of this thread on the same directory.
// `count` is the number of those objects and is at least 1 while the entry exists.
struct HeldLock {
  os::FileLock lock;
  size_t count;
};

// Locks this thread holds, by device and inode of the directory.
std::map<std::pair<uint64_t, uint64_t>, HeldLock>& held_locks() {
  // Being thread-local, the map needs no mutex, and another thread finds no entry and has to take
  // the file lock itself. It also means that a RegistryWriteLock must be released on the thread
  // that acquired it, where its entry is.
  thread_local std::map<std::pair<uint64_t, uint64_t>, HeldLock> held;
  return held;
}

}  // namespace

Result<RegistryWriteLock, os::Error> RegistryWriteLock::acquire(const fs::path& dir, bool create) {
  // Creation comes before the stat, because the lock is keyed by the identity of a directory that
  // exists.
  if (create)
    if (auto r = os::create_dirs(dir.string()); !r.ok()) return Err(std::move(r).error());
  auto st = os::stat(dir.string(), /*follow_symlinks=*/true);
  if (!st.ok()) {
    // Only a missing directory gives the empty lock. Other stat failures stay errors, so a caller
    // cannot mistake an inaccessible registry for one that has nothing to protect.
    if (st.error().not_found() && !create) return RegistryWriteLock();
    return Err(std::move(st).error());
  }
  // Device and inode identify the directory however it was spelled, so a relative path and a
  // linked path to it share one entry.
  auto key = std::make_pair(st->device, st->inode);
  auto& held = held_locks();
  auto it = held.find(key);
  if (it != held.end()) {
    // Nested use: the save inside a locked verb raises the count from 1 to 2 and asks for no
    // second file lock, which could wait for the one this thread already holds.
    ++it->second.count;
  } else {
    // The entry is added only after the file lock is granted, so a failure leaves no count behind.
    auto lock = os::FileLock::acquire(dir.string(), os::FileLock::Mode::Exclusive, true);
    if (!lock.ok()) return Err(std::move(lock).error());
    held.emplace(key, HeldLock{std::move(lock).value(), 1});
  }
  RegistryWriteLock l;
  l.dev_ = key.first;
  l.ino_ = key.second;
  l.active_ = true;
  return l;
}

Result<RegistryWriteLock, os::Error> RegistryWriteLock::acquire_for_workspace(const fs::path& root, bool create) {
  return acquire(root / kRegistriesDir, create);
}

// The count is not raised, as ownership passes on. Clearing `active_` in the source keeps its
// destructor from giving up the same hold a second time.
RegistryWriteLock::RegistryWriteLock(RegistryWriteLock&& other) noexcept
    : active_(other.active_), dev_(other.dev_), ino_(other.ino_) {
  other.active_ = false;
}

RegistryWriteLock& RegistryWriteLock::operator=(RegistryWriteLock&& other) noexcept {
  if (this != &other) {
    // The hold this object already has is given up first; overwriting its key would leave that
    // count raised and the directory locked. The self-assignment test protects against releasing
    // the very hold being kept.
    release();
    active_ = other.active_;
    dev_ = other.dev_;
    ino_ = other.ino_;
    other.active_ = false;
  }
  return *this;
}

RegistryWriteLock::~RegistryWriteLock() { release(); }

void RegistryWriteLock::release() {
  if (!active_) return;
  auto& held = held_locks();
  auto it = held.find({dev_, ino_});
  // The file lock goes with the map entry, and only when the last holder leaves: after a nested
  // save the count falls from 2 to 1 and the verb stays protected, then its own release brings it
  // to 0.
  if (it != held.end() && --it->second.count == 0) held.erase(it);
  // Makes a repeated call harmless, for instance the destructor after a move assignment.
  active_ = false;
}

std::string registry_lock_error(const fs::path& root, const os::Error& error) {
  return "lock " + display_registry_path(root / kRegistriesDir) + ": " + error.message;
}

// ---------------------------------------------------------------------------------------------
// Writing

Result<RegistryWritePreview, std::string> write_registry_envelope_value(const fs::path& file,
                                                                        const json::Value& envelope, bool dry_run) {
  const std::string shown = file.string();
  std::string payload = cbor::encode(envelope);
  // A registry the reader would refuse is never written: every later verb would fail on it.
  const uint64_t limit = vxb::max_decoded_bytes(vxb::ArtifactKind::ManagedRegistry);
  if (payload.size() > limit)
    return Err(fmt::format("encode {}: payload is {} bytes, above the {} byte limit", shown, payload.size(), limit));
  std::string pretty;
  pretty.reserve(payload.size() + payload.size() / 4);  // the JSON text runs a little longer than its CBOR
  json::write_pretty(pretty, envelope);
  // Tries the cheap plan first; if it cannot decide, the dry run continues to the full encoding
  // and byte comparison below.
  if (dry_run)
    if (auto planned = planned_update(file, payload, pretty)) return std::move(*planned);
  auto bytes = vxb::encode_container(vxb::ArtifactKind::ManagedRegistry, 1, vxb::kFlagsStructured, payload);
  if (!bytes.ok()) return Err("encode " + shown + ": " + bytes.error().message());
  // Leaves before the lock, because taking it would create the directory, which a dry run must not
  // do.
  if (dry_run) return prepare_registry_write(file, std::move(bytes).value(), pretty);

  fs::path parent = file.parent_path();
  // A bare file name has an empty parent, so the current directory is locked instead. Encoding is
  // already done, so this lock covers just the comparison and the replacement.
  auto lock = RegistryWriteLock::acquire(parent.empty() ? fs::path(".") : parent, true);
  if (!lock.ok()) return Err("write " + shown + ": " + lock.error().message);
  // Must run under the lock: the status decides whether anything is written, and a comparison made
  // earlier could be outdated by another writer.
  RegistryWritePreview preview = prepare_registry_write(file, std::move(bytes).value(), pretty);
  auto written = write_registry_file_atomic(file, preview);
  if (!written.ok()) return Err("write " + shown + ": " + written.error().message);
  return preview;
}

// ---------------------------------------------------------------------------------------------
// Check reports

std::string_view registry_check_state_json(RegistryCheckState state) {
  // Failed is the fallthrough result, so a value outside the enum reads as a failure and never as
  // a pass. The text prefix below follows the same rule.
  switch (state) {
    case RegistryCheckState::Ok: return "ok";
    case RegistryCheckState::Skipped: return "skipped";
    case RegistryCheckState::Failed: break;
  }
  return "failed";
}

std::string_view registry_check_state_prefix(RegistryCheckState state) {
  switch (state) {
    case RegistryCheckState::Ok: return "OK: ";
    case RegistryCheckState::Skipped: return "SKIPPED: ";
    case RegistryCheckState::Failed: break;
  }
  return "FAILED: ";
}

RegistryCheckReport skipped_registry_check_report(ManagedSurface surface) {
  RegistryCheckReport r;
  r.surface = std::string(surface_registry_name(surface));
  r.state = RegistryCheckState::Skipped;
  r.source = RegistrySource::none();
  // Names just the display path, although locate_registry_source may have tried two legacy paths.
  r.summary = fmt::format("skipped: no registry configured (neither {} nor {} present)", surface_managed_path(surface),
                          surface_legacy_display_path(surface));
  return r;
}

std::string render_registry_check_text(const RegistryCheckReport& report) {
  std::string title = report.surface + " check";
  std::string out = title + "\n";
  // The underline matches the title's length in bytes: "adr check" gets nine signs.
  out += std::string(title.size(), '=') + "\n";
  out += fmt::format("source: {}\n", report.source.kind_word());
  out += "\n";
  out += fmt::format("{}{}\n", registry_check_state_prefix(report.state), report.summary);
  // A skipped report ends after its summary, even if it carries notes. The JSON form has no such
  // rule and includes them.
  if (report.state == RegistryCheckState::Skipped) return out;
  // An empty list prints neither heading nor blank line; otherwise the heading shows the number of
  // items.
  auto block = [&](std::string_view heading, const std::vector<std::string>& items) {
    if (items.empty()) return;
    out += fmt::format("\n{} ({}):\n", heading, items.size());
    for (const auto& item : items) out += fmt::format("  - {}\n", item);
  };
  block("Findings", report.findings);
  block("Notes", report.notes);
  return out;
}

void write_registry_check_state_field_json(json::Object& object, RegistryCheckState state) {
  object.set("state", json::Value(registry_check_state_json(state)));
}

json::Value write_registry_check_report_json(const RegistryCheckReport& report) {
  auto strings = [](const std::vector<std::string>& items) {
    json::Array a;
    for (const auto& s : items) a.push_back(json::Value(s));
    return json::Value(std::move(a));
  };
  json::Object o;
  o.set("surface", json::Value(report.surface));
  // Set at this point to keep the member order, with the state between surface and source.
  write_registry_check_state_field_json(o, report.state);
  o.set("source", write_registry_source_json(report.source));
  if (!report.findings.empty()) o.set("findings", strings(report.findings));
  if (!report.notes.empty()) o.set("notes", strings(report.notes));
  o.set("summary", json::Value(report.summary));
  return json::Value(std::move(o));
}

// ---- The workspace's settings file ----

namespace {

constexpr std::string_view kConfigName = "vellix.toml";

// Every line handed out once per process, whoever asks.
void emit_once(const warnings::WarningSink& warn, const std::string& line) {
  // The mutex and the set are shared by the whole process, so a line given to one sink is not
  // repeated to another. The set keeps each distinct line until the process ends.
  static std::mutex mutex;
  static std::set<std::string> seen;
  {
    // The inner scope ends the lock before the sink is called, so a slow sink does not hold up
    // other threads and one that warns again cannot deadlock.
    std::lock_guard<std::mutex> lock(mutex);
    if (!seen.insert(line).second) return;
  }
  warnings::emit(warn, line);
}

}  // namespace

std::optional<std::string> read_workspace_config(const std::string& root, const warnings::WarningSink& warn) {
  const std::string path = os::join_path(root, kConfigName);
  auto text = os::read_file(path, kMaxWorkspaceConfigBytes);
  if (text) return std::move(*text);
  const os::Error& e = text.error();
  // A missing file (or a root that is no directory) is the common case: no configuration.
  if (e.kind == os::Error::Kind::Os && (e.code == ENOENT || e.code == ENOTDIR)) return std::nullopt;
  // The line names the file but not its root, so two workspaces with the same error warn once
  // between them, while a different error text warns again.
  emit_once(warn, fmt::format("warning: {}: {}; using defaults", kConfigName, e.message));
  return std::nullopt;
}

void warn_workspace_config_fallback(const warnings::WarningSink& warn, const toml::TomlReadError& e) {
  // Uses the same set of seen lines as read_workspace_config, so repeated loads of one broken file
  // warn a single time.
  emit_once(warn, toml::record::fallback_warning(kConfigName, e));
}

}  // namespace vellix::manage::registry_io
