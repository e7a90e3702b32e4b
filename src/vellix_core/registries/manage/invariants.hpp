// manage::invariants: the invariant registry: its stored records and their JSON forms, where it
// is stored and how it is loaded and saved, and two read-only queries (whether a registry
// exists, and its invariants grouped by crate directory).
//
// The managed file `.vellix/registries/invariants.vx` is the registry; while it does not exist
// the read-only `vellix.invariants.toml` stands in for it, and the first save moves its content
// into the managed file (the TOML file is never written or deleted). Load and save take no
// lock: a verb holds registry_io::RegistryWriteLock from its load to its save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "base/result.hpp"
#include "base/toml/record.hpp"

namespace vellix::manage::registry_io {
struct RegistryWritePreview;  // registry_io.hpp, which includes this header for the record types
struct RegistryCheckReport;
}  // namespace vellix::manage::registry_io

namespace vellix::graph {
class EntityGraph;
}

namespace vellix::invariants {
struct CallSite;  // invariants.hpp
}

namespace vellix::manage::invariants {

struct Invariant {
  std::string id;
  std::string statement;
  std::optional<std::string> module;
  std::string status;
  std::vector<std::string> sites;
  std::vector<std::string> symbols;
  std::vector<std::string> tests;
  std::vector<std::string> related_adrs;
  std::optional<std::string> owner;
  std::string created_at;
  friend bool operator==(const Invariant&, const Invariant&) = default;
};

struct InvariantRegistry {
  uint32_t schema_version = 0;
  std::vector<Invariant> invariant;
  friend bool operator==(const InvariantRegistry&, const InvariantRegistry&) = default;
};

// Position of an Invariant key in declared order (id 0 … created_at 9), 10 for any other text.
size_t invariant_field_index(std::string_view key);

const records::read::Table& record_table(const Invariant*);
const records::read::Table& record_table(const InvariantRegistry*);

VELLIX_RECORD_READERS(InvariantRegistry, invariant_registry)
VELLIX_RECORD_READERS(Invariant, invariant)
VELLIX_RECORD_LIST_READER(Invariant, invariant)

// TOML form `vellix.invariants.toml` (read while no managed registry exists); readers in
// invariants_toml.cpp.
const toml::record::Table& toml_record_table(const Invariant*);
const toml::record::Table& toml_record_table(const InvariantRegistry*);

VELLIX_TOML_DOCUMENT_READER(InvariantRegistry, invariant_registry)
VELLIX_TOML_RECORD_READERS(InvariantRegistry, invariant_registry)
VELLIX_TOML_RECORD_READERS(Invariant, invariant)
VELLIX_TOML_RECORD_LIST_READER(Invariant, invariant)

// ---------------------------------------------------------------------------------------------
// JSON forms: thin names over the record writers and readers above, so every form has one shape
// (keys in declaration order; module and owner left out when none, the four lists when empty;
// the registry always writes `invariant`, also when empty).

// A caller's JSON text writer: compact, or pretty (two spaces per level) as if the written value
// stood `depth` containers deep, so that it fits into output the caller lays out itself.
struct JsonTextWriter {
  std::string& out;
  bool pretty = true;
  size_t depth = 0;
};

// Appends the list as a JSON array ("[]" when empty).
void write_invariants_json(const JsonTextWriter& writer, std::span<const Invariant> records);
// Appends the member `"key": registry` of an object the writer is producing (its depth is the
// object's own); the caller writes the separators and the indentation before the key.
void write_payload_json(const JsonTextWriter& writer, std::string_view key, const InvariantRegistry& registry);
// Adds the member `key` with the registry as its value to an object under construction.
void payload_to_json_value(json::Object& object, std::string_view key, const InvariantRegistry& registry);
// Object or array form; the readers' errors ("struct InvariantRegistry", "struct Invariant").
records::read::ReadResult<InvariantRegistry> registry_from_json_value(json::Value value);
records::read::ReadResult<Invariant> invariant_from_json_value(json::Value value);

// ---------------------------------------------------------------------------------------------
// Storage

inline constexpr std::string_view kLegacyTomlFile = "vellix.invariants.toml";

// The managed registry, else `vellix.invariants.toml`, else none. Errors: the managed reader's
// text unchanged, "read {}: {}", "parse {}: {}" (the joined path, then the reason). The result
// is normalised: schema_version 0 or absent becomes 1 (larger values stay) and the records are
// sorted by id (stable, byte order).
Result<std::optional<InvariantRegistry>, std::string> load_invariant_registry(const std::filesystem::path& root);

// Writes the registry (schema_version 1, sorted by id) to the managed file, or only plans it
// with `dry_run`; the writer's preview or error text.
Result<registry_io::RegistryWritePreview, std::string> save_invariant_registry(const std::filesystem::path& root,
                                                                               InvariantRegistry registry,
                                                                               bool dry_run);

// ---------------------------------------------------------------------------------------------
// Queries (a failed load counts as no registry; its error is dropped)

// True when a registry loads from either file, with records or without.
bool managed_registry_present(const std::filesystem::path& root);

// Crate directory name (ascending bytes) to the lines "- `{id}` — {statement}" of the
// invariants that have a site in it, in registry order, one line per site.
using InvariantLinesByCrate = std::map<std::string, std::vector<std::string>>;

// The crate directory of a workspace path, the one rule of every crate grouping (invariant
// sites, landmine paths, the per-crate context files): trimmed of white space, stripped of leading
// "/", with "\" read as "/", a path "crates/<d>/...", "tools/<d>/..." or "apps/<d>/..." lies in
// <d> (which may be empty); any other path in none.
std::optional<std::string> crate_dir_of(std::string_view path);

// Every record's sites (all statuses) by crate_dir_of; a site in no crate is skipped. None when
// no registry loads.
std::optional<InvariantLinesByCrate> invariants_by_crate_dir(const std::filesystem::path& root);
// The same grouping over a loaded registry.
InvariantLinesByCrate group_invariants_by_crate_dir(const InvariantRegistry& registry);

// ---------------------------------------------------------------------------------------------
// The verbs (invariants_verbs.cpp). Each runs under registry_io::run_locked_registry_verb from its
// load to its save and returns the save's preview; on an error nothing is written. Ids are
// compared byte for byte. The verbs that need a record fail without any registry with
// "no managed registry at .vellix/registries/invariants.vx" and without the id with
// "invariant `{id}` not found" (the first record with the id is the one changed).

using Preview = registry_io::RegistryWritePreview;
using InvariantClock = std::function<std::string()>;  // manage::Clock

// A copy sorted ascending by bytes, exact duplicates removed; nothing trimmed.
std::vector<std::string> sorted_unique(std::vector<std::string> values);

struct NewInvariant {
  std::optional<std::string> id;  // used unchanged; none allocates the next VX-INV-NNN
  std::string statement;
  std::optional<std::string> module;
  std::string status;
  std::vector<std::string> sites;
  std::vector<std::string> tests;
  std::vector<std::string> symbols;
  std::vector<std::string> related_adrs;
};

// Appends a record built from `fields` (lists sorted_unique, no owner, created_at from one clock
// reading). A statement that is blank after trimming is "invariant statement cannot be empty",
// before anything is read; an id a record has is "invariant `{id}` already exists".
Result<std::pair<std::string, Preview>, std::string> add_invariant(const std::filesystem::path& root,
                                                                   const NewInvariant& fields,
                                                                   const InvariantClock& now, bool dry_run);

// Both lists of the record become sorted_unique of the existing entries and the given ones.
Result<Preview, std::string> link_invariant(const std::filesystem::path& root, const std::string& id,
                                            const std::vector<std::string>& sites,
                                            const std::vector<std::string>& tests, bool dry_run);
// Drops the given entries; the rest keep their order; absent values are ignored.
Result<Preview, std::string> unlink_invariant(const std::filesystem::path& root, const std::string& id,
                                              const std::vector<std::string>& sites,
                                              const std::vector<std::string>& tests, bool dry_run);
// Sets what is given (a blank statement fails once the record was found); saves also when
// nothing is given. Module and owner cannot be cleared.
Result<Preview, std::string> update_invariant(const std::filesystem::path& root, const std::string& id,
                                              const std::optional<std::string>& statement,
                                              const std::optional<std::string>& module,
                                              const std::optional<std::string>& owner, bool dry_run);
// Sets the status from any status.
Result<Preview, std::string> set_invariant_status(const std::filesystem::path& root, const std::string& id,
                                                  const std::string& status, bool dry_run);
// Removes every record with the id.
Result<Preview, std::string> remove_invariant(const std::filesystem::path& root, const std::string& id, bool dry_run);
// Records ("active") for the declarations of invariants::load_invariant_decls whose id the
// registry did not have and no earlier declaration of this import had; none at all is
// "no legacy invariants found at design/invariants.toml".
Result<Preview, std::string> import_legacy_invariants(const std::filesystem::path& root, const InvariantClock& now,
                                                      bool dry_run);
// A "draft" record for every call-site id the registry lacks, ascending, its sites the distinct
// files; saves also when nothing is new.
Result<Preview, std::string> import_from_call_sites(const std::filesystem::path& root, const InvariantClock& now,
                                                    bool dry_run);

// ---------------------------------------------------------------------------------------------
// The registry check of surface "invariants" (invariants_verbs.cpp); writes nothing, never fails.

// `["a", "b"]` with each entry quoted and escaped as a debug rendering does (\", \\, \n, \r,
// \t, \0, \u{hex} for other unprintable characters; bytes that are not UTF-8 read as U+FFFD).
std::string debug_list(std::span<const std::string> values);

// The check of the registry as it loads: a load error fails it ("registry is invalid"), no registry
// skips it or, with `design/invariants.toml`, notes the legacy declarations; a registry is held
// against the call sites the scan finds, by check_invariant_records.
registry_io::RegistryCheckReport check_invariant_registry(const std::filesystem::path& root,
                                                          const graph::EntityGraph& graph);

// The findings, the note, the summary and the state of loaded records against given call sites
// and the graph's TestFunction ids; site paths are probed confined to `root`.
void check_invariant_records(registry_io::RegistryCheckReport& report, const std::filesystem::path& root,
                             std::span<const Invariant> records,
                             std::span<const ::vellix::invariants::CallSite> call_sites,
                             const graph::EntityGraph& graph);

}  // namespace vellix::manage::invariants
