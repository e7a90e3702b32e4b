// manage::registry_io: the managed registry files under .vellix/registries/.
//
// Every registry file is a VXB1 container (kind managed_registry, schema 1, DEFLATE) holding the
// CBOR form of an envelope: the registry's name, a schema version and the registry's own payload
// record. This module owns the registry table (names, file names, the six managed surfaces and
// their legacy sources), reading a registry file with its exact error texts, locating where a
// surface's data lives, writing a registry file atomically with a preview (pretty JSON, a status
// and a line diff against the old content) for dry runs, and the common registry check report.
//
// Registry verbs hold a RegistryWriteLock on the registry directory from their read to their
// write, so that two processes editing one registry cannot silently lose a change.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/os/error.hpp"
#include "base/records/cbor_source.hpp"
#include "base/records/read.hpp"
#include "base/result.hpp"
#include "base/toml/toml.hpp"
#include "base/warnings.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/graph/quality.hpp"
#include "vellix_core/registries/doc_symbols.hpp"
#include "vellix_core/registries/findings_baseline.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/landmines.hpp"

namespace vellix::manage {

// The time source of the verbs that stamp `created_at` or `accepted_at`: the current UTC time as
// RFC 3339 text with whole seconds and "Z" (command handlers pass time::now_rfc3339_z; tests pass
// fixed clocks).
using Clock = std::function<std::string()>;

// A verb's one reading of its clock, however often the locked verb is planned and run: the first
// call reads the source, later calls give the same text.
class OnceClock {
 public:
  explicit OnceClock(const Clock& source) : source_(source) {}
  const std::string& operator()() {
    if (!value_) value_ = source_();
    return *value_;
  }

 private:
  const Clock& source_;
  std::optional<std::string> value_;
};

}  // namespace vellix::manage

namespace vellix::manage::registry_io {

template <class Payload>
struct Envelope {
  std::string registry;
  uint32_t schema_version = 0;
  Payload payload{};
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

template <class Payload>
const records::read::Table& record_table(const Envelope<Payload>*) {
  namespace r = records::read;
  using R = Envelope<Payload>;
  static const r::Table t("Envelope", {
                                          r::required<&R::registry, r::Str>("registry"),
                                          r::required<&R::schema_version, r::U32>("schema_version"),
                                          r::required<&R::payload, r::Rec<Payload>>("payload"),
                                      });
  return t;
}

template <class Payload>
records::read::ReadResult<Envelope<Payload>> deserialize_registry_envelope_from_json_object(json::Object o) {
  return records::read::keyed_from_value<Envelope<Payload>>(json::Value(std::move(o)));
}
template <class Payload>
records::read::ReadResult<Envelope<Payload>> registry_envelope_from_json_array(json::Array a) {
  return records::read::positional_from_value<Envelope<Payload>>(json::Value(std::move(a)));
}
template <class Payload>
records::read::ReadResult<Envelope<Payload>> deserialize_registry_envelope_from_json_value(json::Value v) {
  return records::read::from_value<Envelope<Payload>>(std::move(v));
}
template <class Payload>
json::Value registry_envelope_to_json_value(const Envelope<Payload>& e) {
  return records::read::write_record(records::read::table_of<Envelope<Payload>>(), &e);
}

// The registries, by the name each stores in `registry` (the feature registry's envelope is in
// registry_io_features.hpp, beside the feature catalog's records; the layer registry's is in the
// layer registry's own header, manage/layers.hpp).
using LandmineRegistryEnvelope = Envelope<landmines::LandmineRegistry>;                   // "landmines"
using InvariantRegistryEnvelope = Envelope<invariants::InvariantRegistry>;                // "invariants"
using FindingsBaselineEnvelope = Envelope<findings_baseline::CommittedFindingsBaseline>;  // "findings-baseline"
using DocSymbolRegistryEnvelope = Envelope<doc_symbols::DocSymbolRegistry>;               // "doc-symbols"
using AdrRegistryEnvelope = Envelope<adr::AdrRegistry>;                                   // "adr"
using QualityBaselineEnvelope = Envelope<graph::quality::CommittedBaseline>;              // "quality-baseline"

// The positional envelope reader of one registry, `<name>_envelope_from_json_array` (used in
// namespace manage::registry_io, here and by the registries whose envelopes live in their own
// headers).
#define VELLIX_ENVELOPE_POSITIONAL(name, Type)                                            \
  inline records::read::ReadResult<Type> name##_envelope_from_json_array(json::Array a) { \
    return registry_envelope_from_json_array<decltype(Type::payload)>(std::move(a));      \
  }
VELLIX_ENVELOPE_POSITIONAL(landmine_registry, LandmineRegistryEnvelope)
VELLIX_ENVELOPE_POSITIONAL(invariant_registry, InvariantRegistryEnvelope)
VELLIX_ENVELOPE_POSITIONAL(findings_baseline, FindingsBaselineEnvelope)
VELLIX_ENVELOPE_POSITIONAL(doc_symbol_registry, DocSymbolRegistryEnvelope)
VELLIX_ENVELOPE_POSITIONAL(adr_registry, AdrRegistryEnvelope)
VELLIX_ENVELOPE_POSITIONAL(quality_baseline, QualityBaselineEnvelope)

// ---------------------------------------------------------------------------------------------
// The registry table

inline constexpr std::string_view kRegistriesDir = ".vellix/registries";

// The six managed policy surfaces, numbered in table order.
enum class ManagedSurface : uint8_t {
  Adr = 0,
  Layers = 1,
  QualityBaseline = 2,
  Landmines = 3,
  Invariants = 4,
  DocSymbols = 5,
};
inline constexpr std::array<ManagedSurface, 6> kManagedSurfaces = {
    ManagedSurface::Adr,       ManagedSurface::Layers,     ManagedSurface::QualityBaseline,
    ManagedSurface::Landmines, ManagedSurface::Invariants, ManagedSurface::DocSymbols};

// "adr", "layers", "quality-baseline", "landmines", "invariants", "doc-symbols".
std::string_view surface_registry_name(ManagedSurface s);
// ".vellix/registries/<name>.vx".
std::string_view surface_managed_path(ManagedSurface s);
// The legacy paths tried, in order, relative to the workspace root.
std::span<const std::string_view> surface_legacy_paths(ManagedSurface s);
// The one legacy path shown in messages and in the overview.
std::string_view surface_legacy_display_path(ManagedSurface s);

// The workspace root joined with .vellix/registries and "<name>.vx"; the name is not checked.
std::filesystem::path managed_registry_path(const std::filesystem::path& root, std::string_view name);

// Where a surface's data lives. Paths are the table's relative texts, never joined to the root.
struct RegistrySource {
  enum class Kind : uint8_t { Managed, Legacy, None };
  Kind kind = Kind::None;
  std::string path;  // empty for None

  static RegistrySource managed(std::string p) { return {Kind::Managed, std::move(p)}; }
  static RegistrySource legacy(std::string p) { return {Kind::Legacy, std::move(p)}; }
  static RegistrySource none() { return {}; }
  // "managed", "legacy" or "none".
  std::string_view kind_word() const;
  friend bool operator==(const RegistrySource&, const RegistrySource&) = default;
};

// {"kind": ...} and, for managed and legacy, "path" after it.
json::Value write_registry_source_json(const RegistrySource& source);

// The managed file if its metadata can be read, else the first legacy path that exists (a
// directory counts), else none. Only existence is tested.
RegistrySource locate_registry_source(const std::filesystem::path& root, ManagedSurface surface);

// ---------------------------------------------------------------------------------------------
// Envelopes as JSON values

// {"registry": name, "schema_version": version, "payload": <payload>}, in that order.
template <class Payload>
json::Value envelope_to_json_value(std::string_view registry, uint32_t schema_version, const Payload& payload) {
  json::Object o;
  o.set("registry", json::Value(registry));
  o.set("schema_version", json::Value(schema_version));
  o.set("payload", records::read::write_record(records::read::table_of<Payload>(), &payload));
  return json::Value(std::move(o));
}

// The envelope writer of one registry, `<name>_envelope_to_json_value` (used as the one above).
#define VELLIX_ENVELOPE_TO_JSON(name, Payload)                                                         \
  inline json::Value name##_envelope_to_json_value(std::string_view registry, uint32_t schema_version, \
                                                   const Payload& payload) {                           \
    return envelope_to_json_value(registry, schema_version, payload);                                  \
  }
VELLIX_ENVELOPE_TO_JSON(adr_registry, adr::AdrRegistry)
VELLIX_ENVELOPE_TO_JSON(quality_baseline, graph::quality::CommittedBaseline)
VELLIX_ENVELOPE_TO_JSON(landmine_registry, landmines::LandmineRegistry)
VELLIX_ENVELOPE_TO_JSON(invariant_registry, invariants::InvariantRegistry)
VELLIX_ENVELOPE_TO_JSON(doc_symbol_registry, doc_symbols::DocSymbolRegistry)
VELLIX_ENVELOPE_TO_JSON(findings_baseline, findings_baseline::CommittedFindingsBaseline)

// ---------------------------------------------------------------------------------------------
// Reading

// A registry file's decoded payload (the CBOR of its envelope) with the bytes it may view.
struct RegistryPayload {
  std::unique_ptr<std::string> file;
  vxb::Payload payload;
};

// Steps shared by every payload type: the file's metadata (absent → nullopt), its bytes (bounded
// by the registry kind's decoded-size limit) and the container checks. Errors are the full
// "read {}: {}" texts.
Result<std::optional<RegistryPayload>, std::string> read_registry_payload(const std::filesystem::path& file);

// The same, decoded into a value tree (for callers that edit or show the envelope as it stands).
Result<std::optional<json::Value>, std::string> read_registry_envelope_value(const std::filesystem::path& file);

// The registry file at `file` read as an envelope of `Payload` named `name`: nullopt when the
// file does not exist, otherwise the payload or the error text. The envelope is read straight
// from the CBOR, so memory follows the records kept, not a value tree of the payload.
template <class Payload>
Result<std::optional<Payload>, std::string> read_managed_registry_at(const std::filesystem::path& file,
                                                                     std::string_view name) {
  auto bytes = read_registry_payload(file);
  if (!bytes.ok()) return Err(std::move(bytes).error());
  if (!bytes->has_value()) return std::optional<Payload>();
  RegistryPayload& read = **bytes;
  if (read.payload.owns_bytes()) read.file.reset();
  auto envelope = records::cbor_source::from_cbor<Envelope<Payload>>(read.payload.bytes);
  if (!envelope.ok()) return Err("read " + file.string() + ": payload decode failed: " + envelope.error().message);
  if (envelope->registry != name)
    return Err("registry " + file.string() + " contains `" + envelope->registry + "`, expected `" + std::string(name) +
               "`");
  return std::optional<Payload>(std::move(envelope->payload));
}

template <class Payload>
Result<std::optional<Payload>, std::string> read_managed_registry(const std::filesystem::path& root,
                                                                  std::string_view name) {
  return read_managed_registry_at<Payload>(managed_registry_path(root, name), name);
}

inline Result<std::optional<adr::AdrRegistry>, std::string> read_managed_adr_registry(
    const std::filesystem::path& root) {
  return read_managed_registry<adr::AdrRegistry>(root, "adr");
}
inline Result<std::optional<graph::quality::CommittedBaseline>, std::string> read_managed_quality_baseline(
    const std::filesystem::path& root) {
  return read_managed_registry<graph::quality::CommittedBaseline>(root, "quality-baseline");
}
inline Result<std::optional<landmines::LandmineRegistry>, std::string> read_managed_landmine_registry(
    const std::filesystem::path& root) {
  return read_managed_registry<landmines::LandmineRegistry>(root, "landmines");
}
inline Result<std::optional<invariants::InvariantRegistry>, std::string> read_managed_invariant_registry(
    const std::filesystem::path& root) {
  return read_managed_registry<invariants::InvariantRegistry>(root, "invariants");
}
inline Result<std::optional<doc_symbols::DocSymbolRegistry>, std::string> read_managed_doc_symbol_registry(
    const std::filesystem::path& root) {
  return read_managed_registry<doc_symbols::DocSymbolRegistry>(root, "doc-symbols");
}
inline Result<std::optional<findings_baseline::CommittedFindingsBaseline>, std::string> read_managed_findings_baseline(
    const std::filesystem::path& root) {
  return read_managed_registry<findings_baseline::CommittedFindingsBaseline>(root, "findings-baseline");
}

// ---------------------------------------------------------------------------------------------
// Legacy workspace files and the normalisation of loaded registries

// Legacy registry files are part of the checkout, so they are read as outside input: a regular
// file only (a FIFO at the name must not block a command), at most this many bytes, and through
// a symbolic link only when its canonical target lies inside the workspace.
inline constexpr size_t kMaxLegacyFileBytes = size_t{16} << 20;

// The text of the workspace file `rel` (a relative path without ".."): none when its metadata
// cannot be read (it does not exist, or it is a dangling link); otherwise its text, or why it
// cannot be read: "path leads outside the root", "not a regular file", the size cap's text, the
// system's text, or "stream did not contain valid UTF-8". The error never names the path.
Result<std::optional<std::string>, os::Error> read_legacy_text(const std::filesystem::path& root, std::string_view rel);

// The workspace's settings file `vellix.toml`, which the analysis, the feature listings, the
// redaction rules and the layer policy read. The largest one the loaders read; a bigger one counts as unreadable.
inline constexpr size_t kMaxWorkspaceConfigBytes = 4u << 20;

// The text of `vellix.toml` in `root`, or none. A missing file is silent; one that exists but
// cannot be read as a regular file of at most kMaxWorkspaceConfigBytes warns once
// ("warning: vellix.toml: {error}; using defaults").
std::optional<std::string> read_workspace_config(const std::string& root, const warnings::WarningSink& warn = {});
// Hands the fallback line of a read error to `warn` unless this process has printed that very
// line before (thread-safe): the analyzer, the tag check and the MCP server read the file often.
void warn_workspace_config_fallback(const warnings::WarningSink& warn, const toml::TomlReadError& e);

// Records sorted by their `id` bytes (an id that is a prefix of another comes first); records
// with equal ids keep their order.
// Records are large, so an unsorted list is ordered through a permutation and each record is
// moved once.
template <class Rec>
void stable_sort_by_id(std::vector<Rec>& records) {
  auto by_id = [](const Rec& a, const Rec& b) { return a.id < b.id; };
  if (std::is_sorted(records.begin(), records.end(), by_id)) return;
  std::vector<size_t> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return records[a].id < records[b].id; });
  std::vector<Rec> sorted;
  sorted.reserve(records.size());
  for (size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

// The normalisation of every loaded registry (schema_version 0 becomes 1, larger values stay)
// and of every saved one (schema_version 1); both sort the records by id.
template <class Registry, class Rec>
void normalise_registry(Registry& registry, std::vector<Rec> Registry::*records, bool for_save) {
  if (for_save || registry.schema_version == 0) registry.schema_version = 1;
  stable_sort_by_id(registry.*records);
}

// The load rule of the registries with a legacy TOML file: the managed file `name` when it
// exists (its reader's error text unchanged; even a registry without records hides the TOML
// file), else the TOML document `legacy_rel` read by `parse`: none when its metadata cannot be
// read, "read {path}: {reason}" when it cannot be read, "parse {path}: {parser's text}" when it
// does not parse. {path} is the root joined with `legacy_rel`. Nothing is normalised here.
template <class Payload>
Result<std::optional<Payload>, std::string> read_managed_or_legacy_toml(
    const std::filesystem::path& root, std::string_view name, std::string_view legacy_rel,
    toml::record::ReadResult<Payload> (*parse)(std::string_view text)) {
  auto managed = read_managed_registry<Payload>(root, name);
  if (!managed.ok() || managed->has_value()) return managed;
  const std::string shown = (root / legacy_rel).string();
  auto text = read_legacy_text(root, legacy_rel);
  if (!text.ok()) return Err("read " + shown + ": " + text.error().message);
  if (!text->has_value()) return std::optional<Payload>();
  auto parsed = parse(**text);
  if (!parsed.ok()) return Err("parse " + shown + ": " + parsed.error().to_string());
  return std::optional<Payload>(std::move(parsed).value());
}

// ---------------------------------------------------------------------------------------------
// Writing and previews

enum class RegistryWriteStatus : uint8_t {
  Unchanged = 0,  // the current file holds exactly the new bytes
  Created = 1,    // there is no current file that can be read
  Updated = 2,    // the current file's bytes differ
};

// The plan word of a status: "unchanged"; "would create" / "created"; "would update" / "updated".
std::string_view registry_write_status_word(RegistryWriteStatus status, bool dry_run);

inline constexpr std::string_view kPreviousNotContainer = "(previous non-VXB registry content omitted)\n";
inline constexpr std::string_view kPreviousNotRenderable = "(previous binary registry could not be rendered)\n";

struct RegistryWritePreview {
  std::string display_path;                  // forward slashes
  std::string new_json;                      // pretty JSON ending in exactly one line feed
  std::string new_bytes;                     // the new container file; empty for a dry run's update
  std::optional<std::string> previous_json;  // absent when created
  RegistryWriteStatus status = RegistryWriteStatus::Created;
};

// Compares the new bytes with the file at `file` and renders what it held before. Never fails.
RegistryWritePreview prepare_registry_write(const std::filesystem::path& file, std::string new_bytes,
                                            std::string_view new_json);

// Writes the preview's bytes unless its status is unchanged: a new ".tmp" + 6 letters or digits
// file beside the target, created exclusively, written, flushed to disk and renamed over the
// target; the directory is flushed too. True when written. On failure nothing is left behind.
Result<bool, os::Error> write_registry_file_atomic(const std::filesystem::path& file,
                                                   const RegistryWritePreview& preview);

// What a registry command prints for one written (or, on a dry run, planned) file:
// "{command}: {status word} {display path}\n", then on a dry run that changes something the
// line diff from the previous JSON (empty when there is none) to the new JSON.
std::string render_registry_write_plan(std::string_view command, const RegistryWritePreview& preview, bool dry_run);

// The path as text for messages: lossy UTF-8, forward slashes, no extended-length prefix.
std::string display_registry_path(const std::filesystem::path& file);

// One changed region between the common head and tail, "- " and "+ " lines, with the counts of
// unchanged lines above and below; "(no changes)\n" for equal texts.
std::string unified_line_diff(std::string_view old_text, std::string_view new_text);

// An exclusive advisory lock on a registry directory, held by registry verbs from their read to
// their rename. Taking it again on the same thread while held is allowed (the write path takes
// it for its own compare-and-rename span). Released when the object goes away; never left behind
// by a crash, since the operating system drops it with the process.
class RegistryWriteLock {
 public:
  // Locks the directory `dir`, creating it when `create` is set; waits for other holders. A
  // missing directory without `create` gives a lock that holds nothing (there is nothing to
  // protect yet; a writer creates the directory and locks it before replacing a file).
  static Result<RegistryWriteLock, os::Error> acquire(const std::filesystem::path& dir, bool create);
  // The lock of a workspace's .vellix/registries/.
  static Result<RegistryWriteLock, os::Error> acquire_for_workspace(const std::filesystem::path& root, bool create);
  RegistryWriteLock(RegistryWriteLock&& other) noexcept;
  RegistryWriteLock& operator=(RegistryWriteLock&& other) noexcept;
  RegistryWriteLock(const RegistryWriteLock&) = delete;
  RegistryWriteLock& operator=(const RegistryWriteLock&) = delete;
  ~RegistryWriteLock();
  // False for the empty lock of a directory that did not exist.
  bool holds() const { return active_; }

 private:
  RegistryWriteLock() = default;
  void release();
  bool active_ = false;
  uint64_t dev_ = 0;  // device and inode of the locked directory
  uint64_t ino_ = 0;
};

// The lock rule of every mutating registry verb. `verb(dry_run)` does the verb's whole work — load,
// change, save — and returns a Result whose error is text; its argument-only preconditions (a
// blank title, ...) are tested by the caller before this is called. The verb runs while the
// workspace's RegistryWriteLock is held, so the load and the save see no other writer between
// them (the save's own lock nests). Failing to take the lock is the verb's error
// "lock {path}: {error}" ({path} the registries directory).
//
// Nothing is created for a dry run or a failing verb, not even .vellix/registries/. So while that
// directory is missing there is nothing to lock: a real run then first plans the verb (a dry run,
// which writes nothing and returns the verb's error if it fails), then creates the directory,
// locks it, and runs the verb again from a fresh load, so that a writer who came first is seen.
std::string registry_lock_error(const std::filesystem::path& root, const os::Error& error);

// "no managed registry at {path}": what a verb on existing records says when the surface has no
// registry yet.
std::string no_managed_registry(ManagedSurface surface);

// What a registry loader read, as the registry a verb works on: the loaded one; when there is
// none, `empty` for the verbs that may start one, else the no_managed_registry error.
template <class Registry>
Result<Registry, std::string> loaded_registry(Result<std::optional<Registry>, std::string> loaded,
                                              ManagedSurface surface, std::optional<Registry> empty = std::nullopt) {
  if (!loaded.ok()) return Err(std::move(loaded).error());
  if (loaded->has_value()) return std::move(**loaded);
  if (empty) return std::move(*empty);
  return Err(no_managed_registry(surface));
}

// A mutating verb's whole run under the lock rule: `load(root)` gives the registry (a Result with
// text errors), `change(registry)` tests the verb's preconditions and edits it (a Status), and
// `save(root, registry, dry_run)` writes it or, in a dry run, only plans the write.
template <class Load, class Change, class Save>
auto edit_registry_locked(const std::filesystem::path& root, bool dry_run, Load&& load, Change&& change, Save&& save)
    -> decltype(save(root, std::move(load(root)).value(), dry_run)) {
  using Saved = decltype(save(root, std::move(load(root)).value(), dry_run));
  return run_locked_registry_verb(root, dry_run, [&](bool dry) -> Saved {
    auto registry = load(root);
    if (!registry.ok()) return Err(std::move(registry).error());
    if (auto changed = change(*registry); !changed.ok()) return Err(std::move(changed).error());
    return save(root, std::move(registry).value(), dry);
  });
}

template <class Verb>
auto run_locked_registry_verb(const std::filesystem::path& root, bool dry_run, Verb&& verb) -> decltype(verb(dry_run)) {
  auto lock = RegistryWriteLock::acquire_for_workspace(root, /*create=*/false);
  if (!lock.ok()) return Err(registry_lock_error(root, lock.error()));
  if (dry_run || lock->holds()) return verb(dry_run);
  {
    auto planned = verb(/*dry_run=*/true);
    if (!planned.ok()) return planned;
  }
  auto created = RegistryWriteLock::acquire_for_workspace(root, /*create=*/true);
  if (!created.ok()) return Err(registry_lock_error(root, created.error()));
  return verb(/*dry_run=*/false);
}

// The steps after the envelope value exists: CBOR, container, pretty JSON, preview and (unless a
// dry run) the atomic write under the registry directory's lock. Errors: "encode {}: {}",
// "render {}: {}", "write {}: {}".
Result<RegistryWritePreview, std::string> write_registry_envelope_value(const std::filesystem::path& file,
                                                                        const json::Value& envelope, bool dry_run);

template <class Payload>
Result<RegistryWritePreview, std::string> write_managed_registry_at(const std::filesystem::path& file,
                                                                    std::string_view name, const Payload& payload,
                                                                    bool dry_run) {
  return write_registry_envelope_value(file, envelope_to_json_value(name, 1, payload), dry_run);
}

template <class Payload>
Result<RegistryWritePreview, std::string> write_managed_registry(const std::filesystem::path& root,
                                                                 std::string_view name, const Payload& payload,
                                                                 bool dry_run) {
  return write_managed_registry_at(managed_registry_path(root, name), name, payload, dry_run);
}

using WriteRegistry = Result<RegistryWritePreview, std::string>;
inline WriteRegistry write_managed_adr_registry(const std::filesystem::path& root, const adr::AdrRegistry& p,
                                                bool dry_run) {
  return write_managed_registry(root, "adr", p, dry_run);
}
inline WriteRegistry write_managed_quality_baseline(const std::filesystem::path& root,
                                                    const graph::quality::CommittedBaseline& p, bool dry_run) {
  return write_managed_registry(root, "quality-baseline", p, dry_run);
}
inline WriteRegistry write_managed_landmine_registry(const std::filesystem::path& root,
                                                     const landmines::LandmineRegistry& p, bool dry_run) {
  return write_managed_registry(root, "landmines", p, dry_run);
}
inline WriteRegistry write_managed_invariant_registry(const std::filesystem::path& root,
                                                      const invariants::InvariantRegistry& p, bool dry_run) {
  return write_managed_registry(root, "invariants", p, dry_run);
}
inline WriteRegistry write_managed_doc_symbol_registry(const std::filesystem::path& root,
                                                       const doc_symbols::DocSymbolRegistry& p, bool dry_run) {
  return write_managed_registry(root, "doc-symbols", p, dry_run);
}
inline WriteRegistry write_managed_findings_baseline(const std::filesystem::path& root,
                                                     const findings_baseline::CommittedFindingsBaseline& p,
                                                     bool dry_run) {
  return write_managed_registry(root, "findings-baseline", p, dry_run);
}
// The feature registry always writes; its file is chosen by its caller.

// ---------------------------------------------------------------------------------------------
// The check report of every registry check

enum class RegistryCheckState : uint8_t { Ok = 0, Skipped = 1, Failed = 2 };

// "ok", "skipped", "failed".
std::string_view registry_check_state_json(RegistryCheckState state);
// "OK: ", "SKIPPED: ", "FAILED: ".
std::string_view registry_check_state_prefix(RegistryCheckState state);

struct RegistryCheckReport {
  std::string surface;
  RegistryCheckState state = RegistryCheckState::Ok;
  RegistrySource source;
  std::vector<std::string> findings;
  std::vector<std::string> notes;
  std::string summary;
};

// The report of a surface with no data: skipped, source none, and the summary
// "skipped: no registry configured (neither {managed} nor {legacy} present)".
RegistryCheckReport skipped_registry_check_report(ManagedSurface surface);

// The text form; every line ends in a line feed.
std::string render_registry_check_text(const RegistryCheckReport& report);

// Sets the "state" member of a report object.
void write_registry_check_state_field_json(json::Object& object, RegistryCheckState state);
// The JSON form: surface, state, source, findings (left out when empty), notes (left out when
// empty), summary.
json::Value write_registry_check_report_json(const RegistryCheckReport& report);

}  // namespace vellix::manage::registry_io
