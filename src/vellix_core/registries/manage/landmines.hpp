// manage::landmines: the landmine registry: its stored records, where it is stored and how it
// is loaded and saved, the validation rule of one record, and the reader of the older
// hand-written `design/landmines.md`.
//
// The managed file `.vellix/registries/landmines.vx` is the registry; while it does not exist
// the read-only `vellix.landmines.toml` stands in for it, and the first save moves its content
// into the managed file (the TOML file is never written or deleted). Load and save take no
// lock: a verb holds registry_io::RegistryWriteLock from its load to its save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/read.hpp"
#include "base/result.hpp"
#include "base/toml/record.hpp"

// registry_io.hpp includes this header for the record types, so its types are only named here;
// callers of the verbs include registry_io.hpp.
namespace vellix::manage::registry_io {
struct RegistryWritePreview;
struct RegistryCheckReport;
}  // namespace vellix::manage::registry_io

namespace vellix::graph {
class EntityGraph;
}

namespace vellix::manage::landmines {

struct Landmine {
  std::string id;
  std::string title;
  std::string severity;
  std::string status;
  std::string summary;
  std::vector<std::string> paths;
  std::vector<std::string> symbols;
  std::vector<std::string> related_adrs;
  std::vector<std::string> related_features;
  std::vector<std::string> related_invariants;
  std::optional<std::string> owner;
  std::string created_at;
  friend bool operator==(const Landmine&, const Landmine&) = default;
};

struct LandmineRegistry {
  uint32_t schema_version = 0;
  std::vector<Landmine> landmine;
  friend bool operator==(const LandmineRegistry&, const LandmineRegistry&) = default;
};

// Position of a Landmine key in declared order (id 0 … created_at 11), 12 for any other text.
size_t landmine_field_index(std::string_view key);

const records::read::Table& record_table(const Landmine*);
const records::read::Table& record_table(const LandmineRegistry*);

VELLIX_RECORD_READERS(LandmineRegistry, landmine_registry)
VELLIX_RECORD_READERS(Landmine, landmine)
VELLIX_RECORD_LIST_READER(Landmine, landmine)

// TOML form `vellix.landmines.toml` (read while no managed registry exists); readers in
// landmines_toml.cpp.
const toml::record::Table& toml_record_table(const Landmine*);
const toml::record::Table& toml_record_table(const LandmineRegistry*);

VELLIX_TOML_DOCUMENT_READER(LandmineRegistry, landmine_registry)
VELLIX_TOML_RECORD_READERS(LandmineRegistry, landmine_registry)
VELLIX_TOML_RECORD_READERS(Landmine, landmine)
VELLIX_TOML_RECORD_LIST_READER(Landmine, landmine)

// ---------------------------------------------------------------------------------------------
// Storage

inline constexpr std::string_view kLegacyTomlFile = "vellix.landmines.toml";
inline constexpr std::string_view kLegacyMarkdownFile = "design/landmines.md";

// The managed registry, else `vellix.landmines.toml`, else none (`design/landmines.md` is never
// a load source). Errors: the managed reader's text unchanged, "read {}: {}", "parse {}: {}"
// (the joined path, then the reason). The result is normalised: schema_version 0 becomes 1
// (larger values stay) and the records are sorted by id (stable, byte order).
Result<std::optional<LandmineRegistry>, std::string> load_landmine_registry(const std::filesystem::path& root);

// Writes the registry (schema_version 1, sorted by id) to the managed file, or only plans it
// with `dry_run`; the writer's preview or error text.
Result<registry_io::RegistryWritePreview, std::string> save_landmine_registry(const std::filesystem::path& root,
                                                                              LandmineRegistry registry, bool dry_run);

// The first failure of: a title empty after trimming white space, a severity empty after
// trimming, no reference at all (every list empty; a list holding one empty text counts).
Status<std::string> validate_landmine(const Landmine& landmine);

// ---------------------------------------------------------------------------------------------
// The older hand-written `design/landmines.md`

// One "### " section of the file.
struct LegacyLandmine {
  std::string title;               // never empty
  std::vector<std::string> files;  // as met on the section's file lines, duplicates kept
  std::string summary;             // the first symptom or fix line with a value; may be empty
  friend bool operator==(const LegacyLandmine&, const LegacyLandmine&) = default;
};

// The sections of `design/landmines.md` in file order. Never fails: a missing or unreadable
// file, or one that is not UTF-8, gives no entries.
std::vector<LegacyLandmine> parse_legacy_landmines(const std::filesystem::path& root);
// The grammar alone, over the file's text; one pass.
std::vector<LegacyLandmine> parse_legacy_landmines_text(std::string_view text);

// ---------------------------------------------------------------------------------------------
// The verbs. Every list passed in is stored sorted unique (byte order, no repeats, entries
// unchanged); errors are the load, validation and writer texts, and nothing is written on an
// error or with `dry_run`.

// The five reference lists of a landmine, as the verbs take them.
struct LandmineReferences {
  std::vector<std::string> paths;
  std::vector<std::string> symbols;
  std::vector<std::string> related_adrs;
  std::vector<std::string> related_features;
  std::vector<std::string> related_invariants;
};

// The fields a new landmine is given; title, severity, status and summary are kept as passed.
struct NewLandmine {
  std::string title;
  std::string severity;
  std::string status;
  std::string summary;
  LandmineReferences references;
  std::optional<std::string> owner;
};

// The replacements of `update`; an absent value leaves its field alone, an owner passed empty
// makes the owner present and empty.
struct LandmineCorrection {
  std::optional<std::string> title;
  std::optional<std::string> severity;
  std::optional<std::string> summary;
  std::optional<std::string> owner;
};

// Appends a record with the next "LM-" id over the current records (an empty registry when there
// is none) and `created_at` from `now` (a manage::Clock), after validating it.
Result<std::pair<std::string, registry_io::RegistryWritePreview>, std::string> add_landmine(
    const std::filesystem::path& root, const NewLandmine& landmine, const std::function<std::string()>& now,
    bool dry_run);

// The verbs on one existing record (the first with exactly `id`). With no registry at all:
// "no managed registry at .vellix/registries/landmines.vx"; with no such record:
// "landmine `{id}` not found".
// link: each list becomes the sorted unique union with the given one; not re-validated.
Result<registry_io::RegistryWritePreview, std::string> link_landmine(const std::filesystem::path& root,
                                                                     const std::string& id,
                                                                     const LandmineReferences& add, bool dry_run);
// unlink: entries equal to a given one are dropped, the rest keep their order; not re-validated.
Result<registry_io::RegistryWritePreview, std::string> unlink_landmine(const std::filesystem::path& root,
                                                                       const std::string& id,
                                                                       const LandmineReferences& drop, bool dry_run);
// update: the passed fields replace theirs (the status is never changed), then the record is
// validated.
Result<registry_io::RegistryWritePreview, std::string> update_landmine(const std::filesystem::path& root,
                                                                       const std::string& id,
                                                                       const LandmineCorrection& correction,
                                                                       bool dry_run);
// remove: drops every record with exactly `id`.
Result<registry_io::RegistryWritePreview, std::string> remove_landmine(const std::filesystem::path& root,
                                                                       const std::string& id, bool dry_run);

// Imports the sections of `design/landmines.md` ("no legacy landmines found at design/landmines.md"
// when it has none): each whose title no record had before the import becomes a record "medium" /
// "active" with its files sorted unique, a fresh `now()` and the next id, in file order. Not
// validated; the registry is saved even when every section was skipped.
Result<registry_io::RegistryWritePreview, std::string> import_legacy_landmines(const std::filesystem::path& root,
                                                                               const std::function<std::string()>& now,
                                                                               bool dry_run);

// The registry check of surface "landmines": per record in id order its validation failure,
// a duplicate id, each path that does not exist inside the workspace (one that is absolute, holds
// "..", or leads out of the workspace is never looked up and counts as gone), each symbol that
// is no entity of `graph` (a note, and only when the graph has entities), and each related ADR
// that is not known (only when some ADR is known). Skipped without any source; only
// `design/landmines.md` gives an ok report with the import note; a load error fails it.
registry_io::RegistryCheckReport check_landmine_registry(const std::filesystem::path& root,
                                                         const graph::EntityGraph& graph);

// The record count of the `manage` overview: none without a source; the managed registry's
// records (0 when it does not load); for a legacy source the records of `vellix.landmines.toml`
// when that is the source and it loads, else the sections of `design/landmines.md`.
std::optional<uint64_t> count_landmine_records(const std::filesystem::path& root);

// Crate directory name (ascending bytes) to the lines "- {title}", one per path of a landmine
// that lies in the crate (manage::invariants::crate_dir_of), in registry order.
using LandmineLinesByCrate = std::map<std::string, std::vector<std::string>>;

// The grouping of the registry's landmines; none when no registry loads.
std::optional<LandmineLinesByCrate> landmines_by_crate_dir(const std::filesystem::path& root);

}  // namespace vellix::manage::landmines
