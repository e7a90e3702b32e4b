// feature_catalog: the feature catalog artifact's records and the declared-feature registry records,
// and the one phase order and phase naming of every feature listing.
//
// The catalog builder (feature analysis) fills these records; this header owns their shapes and
// their one field table each, which the readers and writers share (see records/read.hpp). The
// track table (default phases from document names, the lettered and second tracks), the phase
// order key, the phase display name and the export settings of `[feature_index]` live here too
// (feature_catalog_phases.cpp), as do the declared registry's load, save, edits and check
// (feature_catalog_registry.cpp) and the catalog build and registry bootstrap
// (feature_catalog_build.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/error.hpp"
#include "base/records/read.hpp"
#include "base/result.hpp"
#include "base/toml/record.hpp"
#include "base/warnings.hpp"
#include "vellix_core/registries/feature_catalog_records.hpp"

namespace vellix::graph {
class EntityGraph;
}

namespace vellix::feature_catalog {

struct FeatureCatalogPhase {
  std::string phase;
  std::string name;
  uint64_t feature_count = 0;
  uint64_t explicit_feature_count = 0;
  uint64_t inferred_feature_count = 0;
  uint64_t tag_count = 0;
  uint64_t tag_usage_count = 0;
  friend bool operator==(const FeatureCatalogPhase&, const FeatureCatalogPhase&) = default;
};

struct FeatureCatalogFeature {
  std::string id;
  std::string tag;
  std::string display_name;
  std::string phase;
  std::string phase_name;
  std::string source;
  bool authoritative = false;
  bool declared = false;
  std::string status;
  std::optional<std::string> confidence;
  std::optional<std::string> original_tag;
  std::string file_path;
  uint64_t line = 0;
  uint64_t done = 0;
  uint64_t total = 0;
  std::vector<std::string> crates;
  std::vector<std::string> catalog_tags;
  uint64_t tag_usage_count = 0;
  uint64_t evidence_count = 0;
  std::vector<std::string> evidence_sources;
  std::string evidence_summary;
  friend bool operator==(const FeatureCatalogFeature&, const FeatureCatalogFeature&) = default;
};

struct FeatureCatalogTag {
  std::string tag;
  std::string feature_id;
  std::string display_name;
  std::string phase;
  std::string phase_name;
  std::string source;
  bool authoritative = false;
  std::string status;
  uint64_t usage_count = 0;
  friend bool operator==(const FeatureCatalogTag&, const FeatureCatalogTag&) = default;
};

struct FeatureCatalog {
  uint32_t schema_version = 0;
  std::string generated_at;
  std::string source;
  std::optional<std::string> declared_catalog_path;
  uint64_t declared_feature_count = 0;
  uint64_t feature_count = 0;
  uint64_t explicit_feature_count = 0;
  uint64_t inferred_feature_count = 0;
  uint64_t tag_count = 0;
  uint64_t tag_usage_count = 0;
  std::vector<std::string> valid_tags;
  std::vector<std::string> inferred_tag_candidates;
  std::vector<FeatureCatalogPhase> phases;
  std::vector<FeatureCatalogFeature> features;
  std::vector<FeatureCatalogTag> tags;
  friend bool operator==(const FeatureCatalog&, const FeatureCatalog&) = default;
};

const records::read::Table& record_table(const FeatureCatalogPhase*);
const records::read::Table& record_table(const FeatureCatalogFeature*);
const records::read::Table& record_table(const FeatureCatalogTag*);
const records::read::Table& record_table(const FeatureCatalog*);

VELLIX_RECORD_READERS(FeatureCatalog, feature_catalog)
VELLIX_RECORD_READERS(FeatureCatalogPhase, feature_catalog_phase)
VELLIX_RECORD_READERS(FeatureCatalogFeature, feature_catalog_feature)
VELLIX_RECORD_READERS(FeatureCatalogTag, feature_catalog_tag)
VELLIX_RECORD_LIST_READER(FeatureCatalogPhase, feature_catalog_phase)
VELLIX_RECORD_LIST_READER(FeatureCatalogFeature, feature_catalog_feature)
VELLIX_RECORD_LIST_READER(FeatureCatalogTag, feature_catalog_tag)

// ---------------------------------------------------------------------------------------------
// TOML forms: `vellix.features.toml` (the declared catalog before a managed registry exists) and
// the `[feature_index]` export settings of `vellix.toml`. Readers in feature_catalog_toml.cpp.

// `[feature_index]`: absent keys stay absent (the loader keeps its defaults).
struct FeatureIndexTable {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::map<std::string, std::string> phase_names;
  friend bool operator==(const FeatureIndexTable&, const FeatureIndexTable&) = default;
};

// The part of `vellix.toml` the feature-index export reads.
struct VellixExportConfig {
  std::optional<FeatureIndexTable> feature_index;
  friend bool operator==(const VellixExportConfig&, const VellixExportConfig&) = default;
};

const toml::record::Table& toml_record_table(const FeatureIndexTable*);
const toml::record::Table& toml_record_table(const VellixExportConfig*);

VELLIX_TOML_DOCUMENT_READER(VellixExportConfig, vellix_export_config)
VELLIX_TOML_RECORD_READERS(VellixExportConfig, vellix_export_config)
VELLIX_TOML_RECORD_READERS(FeatureIndexTable, feature_index_table)
toml::record::ReadResult<std::map<std::string, std::string>> deserialize_phase_names_from_toml_table(
    const toml::Node& n);

// ---------------------------------------------------------------------------------------------
// Phases: the track table, the order key, display names and the export settings.

// Default phases from document names, and the labels of the two named tracks. Tried in order:
// a name containing a substring word gets, for the first, the letter-track label, for the second,
// the second-track label, for the third "phase-" and the word; a name starting with a prefix word
// gets that word; a name "phase-{w}" or "phase-{w}-…" with a pattern word gets "phase-{w}".
struct TrackTable {
  std::string_view letter_track_label;  // lettered phases: "{label}-{letter}", ranked from 100
  std::string_view second_track_label;  // ranked 200
  std::array<std::string_view, 3> substring_words;
  std::array<std::string_view, 6> prefix_words;
  std::array<std::string_view, 8> pattern_words;
};

inline constexpr TrackTable kTrackTable{
    "track",
    "backlog",
    {"lettered", "backlog", "hardening"},
    {"security", "performance", "reliability", "tooling", "ops", "research"},
    {"mvp", "alpha", "beta", "rc", "ga", "stable", "lts", "sunset"},
};

// The default phase the track table gives a document name, if any.
std::optional<std::string> track_table_phase(std::string_view document_name);

// The rank of a phase: its number (after one leading "phase-", an optional "+", u32), 100 and up
// for "{letter-track}-{c}", 200 for the second track, 999 for anything else.
uint32_t phase_order_key(std::string_view phase);

// The resolved `[feature_index]` settings.
struct ExportConfig {
  std::string title;
  std::string description;
  std::map<std::string, std::string> phase_names;
  friend bool operator==(const ExportConfig&, const ExportConfig&) = default;
};

ExportConfig default_export_config();
// `vellix.toml`'s `[feature_index]` over the defaults; a configured title or description counts
// when it holds a non-white-space character and is kept untrimmed. A file that exists but cannot
// be read or does not read gives the defaults and warns once through `warn`.
ExportConfig load_export_config(const std::string& root, const warnings::WarningSink& warn = {});
// The configured name of the phase (or of "phase-{phase}"), else "Phase N", "Unscoped", or the
// phase's "-"/"_" pieces as words.
std::string phase_display_name(std::string_view phase, const ExportConfig& config);

// The catalog's phase rows, in key order; each row's `phase` is its key.
std::vector<FeatureCatalogPhase> collect_catalog_phase_rows(std::map<std::string, FeatureCatalogPhase> rows);

// ---------------------------------------------------------------------------------------------
// Pretty JSON: the value forms above written with two-space indents (appended to `out`).

void write_feature_catalog_json(std::string& out, const FeatureCatalog& c);
void write_feature_catalog_feature_json(std::string& out, const FeatureCatalogFeature& f);
void write_feature_catalog_phase_json(std::string& out, const FeatureCatalogPhase& p);
void write_feature_catalog_tag_json(std::string& out, const FeatureCatalogTag& t);
void write_declared_feature_catalog_json(std::string& out, const DeclaredFeatureCatalog& c);
void write_declared_feature_json(std::string& out, const DeclaredFeature& f);

// ---------------------------------------------------------------------------------------------
// The declared feature registry (`.vellix/registries/features.vx`, or the legacy
// `vellix.features.toml`).

inline constexpr uint32_t kDeclaredCatalogSchemaVersion = 1;
inline constexpr std::string_view kDefaultRegistryPath = ".vellix/registries/features.vx";
// The legacy file is read only as a regular file of at most this size.
inline constexpr size_t kMaxLegacyRegistryBytes = 16u << 20;

// Byte order, no repeats.
std::vector<std::string> sorted_unique_strings(std::vector<std::string> texts);
// The tag and every alias, sorted and unique (so the primary tag is not necessarily first).
std::vector<std::string> declared_feature_tags(const DeclaredFeature& f);
// `phase`, else the tag's text before its first "::", else the whole tag.
std::string declared_feature_phase(const DeclaredFeature& f);
// Lossy UTF-8, every '\' as '/'.
std::string forward_slash_path(std::string_view path);
// `prefix::slug`, both parts non-empty ASCII letters, digits and '-'.
Status<std::string> validate_feature_tag(std::string_view tag);

// The registry at `path`: a `.vx` file as the managed registry "features", any other existing
// file as the legacy TOML form. A missing `.vellix/registries/features.vx` falls back to
// `vellix.features.toml` beside `.vellix`; any other missing path gives none. A stored
// schema_version 0 reads as 1.
Result<std::optional<DeclaredFeatureCatalog>, os::Error> load_declared_catalog(const std::string& path);
// The file load_declared_catalog reads for `path` (the legacy file when it falls back to it), so
// that an error names the file that failed.
std::string declared_catalog_source(const std::string& path);
// The legacy reader: read errors unchanged, TOML and shape errors as InvalidData.
Result<DeclaredFeatureCatalog, os::Error> read_declared_catalog_toml(const std::string& path);
// Writes the managed registry; a path whose extension is not exactly "vx" is refused
// (InvalidInput) and nothing is written.
Status<os::Error> save_declared_catalog(const std::string& path, const DeclaredFeatureCatalog& catalog);

// The edits; each changes the catalog only when it succeeds, and otherwise says why.
Status<std::string> add_declared_feature(DeclaredFeatureCatalog& catalog, DeclaredFeature feature);
Status<std::string> update_declared_feature(DeclaredFeatureCatalog& catalog, std::string_view tag,
                                            std::optional<std::string> name, std::optional<std::string> phase,
                                            std::optional<std::string> status, std::optional<std::string> description,
                                            const std::vector<std::string>& crates);
Status<std::string> tag_feature(DeclaredFeatureCatalog& catalog, std::string_view feature_tag, std::string_view alias);
Status<std::string> untag_feature(DeclaredFeatureCatalog& catalog, std::string_view feature_tag,
                                  std::string_view alias);
// The problems of a registry, in order; empty when it is clean.
std::vector<std::string> check_declared_catalog(const DeclaredFeatureCatalog& catalog);

// ---------------------------------------------------------------------------------------------
// The catalog build and the registry bootstrap

// The graph's Feature entities reconciled with the declared registry (when given), with phase
// and tag summaries. Reads both and changes neither; never fails.
FeatureCatalog build_feature_catalog(const graph::EntityGraph& graph, std::string_view generated_at,
                                     const ExportConfig& config, const std::optional<DeclaredFeatureCatalog>& declared,
                                     const std::optional<std::string>& declared_path);
// A registry made from the graph's features: authoritative ones when `keep_graph`, suggested
// checklist ones when `keep_checklist`.
DeclaredFeatureCatalog bootstrap_declared_catalog(const graph::EntityGraph& graph, const ExportConfig& config,
                                                  bool keep_graph, bool keep_checklist);
// "/checklist.md" at the end or "/checklist/" inside.
bool is_checklist_path(std::string_view path);

}  // namespace vellix::feature_catalog
