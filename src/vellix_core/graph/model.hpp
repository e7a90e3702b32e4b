// graph::model: the vocabulary every analyzer, stored graph and query speaks.
//
// Owns the node record `Entity`, the edge record `RelationRecord` with its `RelationProvenance`,
// the three kind enumerations and their stored names, and the writers of their stored form (an
// insertion-ordered json::Value tree; JSON text is the same tree pretty-printed). It also owns the
// metadata computed for feature and document entities on every write (never kept with the entity)
// and the small identifier helpers: lenient relation-kind parsing, stable finding ids and the id
// allocators of the managed registries. Everything here is a pure function of its arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/value.hpp"

namespace vellix::graph::model {

// ---- Kinds -------------------------------------------------------------------------------------

// Declaration order is part of the stored format's history; the stored form is always the name.
enum class EntityKind : uint8_t {
  Crate,
  Module,
  File,
  Trait,
  Struct,
  Enum,
  EnumVariant,
  Function,
  TypeAlias,
  Constant,
  ReExport,
  TraitImpl,
  TestFunction,
  ApiEndpoint,
  FrontendSurface,
  ConfigKey,
  CliCommand,
  EnvVar,
  DesignDoc,
  DocSection,
  PellanQLClause,
  Feature,
  SchemaField,
};
inline constexpr std::size_t kEntityKindCount = 23;

enum class RelationKind : uint8_t {
  CrateDependsOn,
  FileDefines,
  ModuleContains,
  EnumContains,
  Implements,
  Uses,
  Calls,
  Tests,
  EndpointHandler,
  CallsEndpoint,
  Configures,
  DocumentDescribes,
  DocumentContains,
  ImplementsClause,
  DocumentsClause,
  HandlesClause,
  FeatureImplementedBy,
  FeatureTaggedBy,
  DispatchesTo,
  FieldDependsOn,
  DocumentReferencesDocument,
  DocumentDescribesCode,
  DocumentDescribesFeature,
  DocumentReferencesAdr,
  DocumentCitesContract,
  DocumentContainsExample,
};
inline constexpr std::size_t kRelationKindCount = 26;

enum class Visibility : uint8_t { Public, PublicCrate, Private };
inline constexpr std::size_t kVisibilityCount = 3;

// Every variant in declaration order.
const std::array<EntityKind, kEntityKindCount>& all_entity_kinds();
const std::array<RelationKind, kRelationKindCount>& all_relation_kinds();
const std::array<Visibility, kVisibilityCount>& all_visibilities();

// Stored names ("Crate", "CrateDependsOn", "PublicCrate", ...).
std::string_view entity_kind_name(EntityKind kind);
std::string_view relation_kind_name(RelationKind kind);
std::string_view visibility_name(Visibility visibility);

// Exact (case-sensitive) inverse of the name functions; nullopt for any other text.
std::optional<EntityKind> entity_kind_from_name(std::string_view name);
std::optional<RelationKind> relation_kind_from_name(std::string_view name);
std::optional<Visibility> visibility_from_name(std::string_view name);

// ---- Records -----------------------------------------------------------------------------------

struct StmtField {
  std::string name;
  std::optional<std::string> allow_unused_reason;

  friend bool operator==(const StmtField&, const StmtField&) = default;
};

struct Entity {
  std::string id;  // "::"-separated path, unique in a graph
  EntityKind kind = EntityKind::Crate;
  std::string file_path;
  uint64_t line = 0;
  std::optional<uint64_t> end_line;
  std::string description;
  Visibility visibility = Visibility::Public;
  std::optional<std::string> signature;
  std::vector<std::string> spec_ids;
  std::vector<StmtField> stmt_fields;
  std::vector<std::string> read_fields;

  friend bool operator==(const Entity&, const Entity&) = default;
};

struct Relation {
  std::string from;
  std::string to;
  RelationKind kind = RelationKind::CrateDependsOn;

  friend bool operator==(const Relation&, const Relation&) = default;
};

struct RelationProvenance {
  std::string analyzer;
  std::string file_path;
  uint64_t line = 0;
  std::string confidence;
  bool fallback = false;
  std::optional<std::string> detail;

  friend bool operator==(const RelationProvenance&, const RelationProvenance&) = default;
};

// "No provenance recorded": what a stored relation without provenance reads as, and the only
// provenance the writers leave out.
RelationProvenance legacy_provenance();
bool is_legacy_provenance(const RelationProvenance& provenance);

struct RelationRecord {
  std::string from;
  std::string to;
  RelationKind kind = RelationKind::CrateDependsOn;
  RelationProvenance provenance;

  friend bool operator==(const RelationRecord&, const RelationRecord&) = default;
};

struct FeatureMetadata {
  std::string entity_id;
  std::string tag;
  std::string phase;
  std::string display_name;
  std::vector<std::string> fr_numbers;
  uint64_t done = 0;
  uint64_t total = 0;
  std::string source;
  std::optional<std::string> confidence;
  uint64_t evidence_count = 0;
  std::vector<std::string> evidence_sources;
  std::optional<std::string> original_tag;
  std::string evidence_summary;

  friend bool operator==(const FeatureMetadata&, const FeatureMetadata&) = default;
};

struct DocumentMetadata {
  std::string entity_id;
  std::string source_path;
  std::string source_kind;  // "document", "markdown", "text", "word", "notebook" or "pdf"
  std::string title;
  uint64_t depth = 0;
  std::optional<uint64_t> heading_level;  // 1 to 6
  uint64_t start_line = 0;
  uint64_t end_line = 0;  // never below start_line
  bool has_table = false;
  bool has_list = false;
  bool has_code = false;
  std::vector<std::string> code_languages;  // byte order
  uint64_t table_count = 0;
  uint64_t list_count = 0;
  uint64_t link_count = 0;
  std::vector<std::string> references;  // byte order, at most 24

  friend bool operator==(const DocumentMetadata&, const DocumentMetadata&) = default;
};

// ---- Stored form -------------------------------------------------------------------------------
//
// Value trees with the exact key order and omission rules of the stored graph. An entity's tree
// carries its feature or document metadata, derived from its fields at the time of writing.

json::Value to_json_value(EntityKind kind);
json::Value to_json_value(RelationKind kind);
json::Value to_json_value(Visibility visibility);
json::Value to_json_value(const StmtField& field);
json::Value to_json_value(const Entity& entity);
json::Value to_json_value(const RelationProvenance& provenance);
// The provenance key is left out when it equals the legacy provenance field for field.
json::Value to_json_value(const RelationRecord& record);
json::Value to_json_value(const FeatureMetadata& metadata);
json::Value to_json_value(const DocumentMetadata& metadata);

// The same trees as pretty-printed JSON text (two-space indent), as the commands print them.
std::string to_json_text(EntityKind kind);
std::string to_json_text(RelationKind kind);
std::string to_json_text(Visibility visibility);
std::string to_json_text(const StmtField& field);
std::string to_json_text(const Entity& entity);
std::string to_json_text(const RelationProvenance& provenance);
std::string to_json_text(const RelationRecord& record);
std::string to_json_text(const FeatureMetadata& metadata);
std::string to_json_text(const DocumentMetadata& metadata);

// ---- Feature and document metadata -------------------------------------------------------------

// What a feature description's annotations say; the FeatureMetadata fields from display_name on.
struct FeatureAnnotations {
  std::string display_name;
  std::vector<std::string> fr_numbers;
  std::string source;
  std::vector<std::string> evidence_sources;
  std::string evidence_summary;
  std::optional<std::string> confidence;
  std::optional<std::string> original_tag;
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t evidence_count = 0;

  friend bool operator==(const FeatureAnnotations&, const FeatureAnnotations&) = default;
};

FeatureMetadata derive_feature_metadata(std::string_view entity_id, std::string_view description);
FeatureAnnotations parse_feature_annotations(std::string_view description);
// The value of `key` in an annotation's key text ("k=v; k2=v2"); "evidence" runs to the end.
std::optional<std::string> annotation_value(std::string_view key_text, std::string_view key);
std::string normalize_feature_display_name(std::string_view text);

// Metadata for DesignDoc and DocSection entities; nullopt for every other kind.
std::optional<DocumentMetadata> derive_document_metadata(const Entity& entity);
DocumentMetadata build_document_metadata(std::string_view entity_id, std::string_view source_path,
                                         std::string_view title, uint64_t depth, uint64_t start_line, uint64_t end_line,
                                         std::string_view section_text);

// ---- Identifiers -------------------------------------------------------------------------------

// A relation kind as a user may type it: '-' and '_' ignored, ASCII case ignored.
std::optional<RelationKind> parse_relation_kind_lenient(std::string_view text);

// "finding-" + 16 hex digits of SHA-256 over the check name and each part, each ended by a 0 byte.
std::string finding_id(std::string_view check_name, const std::vector<std::string>& parts);

// The number after `full_prefix` (the registry prefix and "-") as canonical decimal text (no sign,
// no leading zeros), or nullopt when the rest is not '+'? followed by ASCII digits. The text form
// has no upper bound, so an allocator never hands out an id it has handed out before.
std::optional<std::string> id_number_after_prefix(std::string_view full_prefix, std::string_view id);

// Registry prefix, "-", and one more than the largest number among `ids` (1 when none has one),
// zero-padded to `width` digits.
std::string next_prefixed_id(std::string_view registry_prefix, std::size_t width,
                             const std::vector<std::string_view>& ids);

namespace detail {
template <typename R>
std::string_view record_id(const R& record) {
  if constexpr (std::is_convertible_v<const R&, std::string_view>) {
    return record;
  } else {
    return record.id;
  }
}
template <typename Records>
std::string next_id_of(std::string_view prefix, std::size_t width, const Records& records) {
  std::vector<std::string_view> ids;
  for (const auto& r : records) ids.push_back(record_id(r));
  return next_prefixed_id(prefix, width, ids);
}
}  // namespace detail

// The allocators take the registry's records (anything with an `id` text member) or plain ids.
template <typename Records>
std::string next_adr_id(const Records& records) {
  return detail::next_id_of("ADR", 4, records);
}
template <typename Records>
std::string next_landmine_id(const Records& records) {
  return detail::next_id_of("LM", 4, records);
}
template <typename Records>
std::string next_invariant_id(const Records& records) {
  return detail::next_id_of("VX-INV", 3, records);
}

}  // namespace vellix::graph::model
