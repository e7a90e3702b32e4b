// analyze::features: the feature analysis.
//
// So far: its settings (the records of the `[features]` / `[features.inference]` tables and the
// `[[feature_namespace]]` rules of `vellix.toml`, their TOML readers, the effective settings with
// their defaults and the loaders that read the file), the walk every feature walk uses, and the
// small text operations the checklist parser, the catalog, the tag check and the DocTree share:
// slugs, display names, checklist records, name indexes and the mention test. Everything but the
// loaders and the walk is a pure function of its arguments and accepts any text.
// It also reads the markers authors write into checklist documents, classifies checklist headings,
// forms feature ids and tags, links features to crates, finds likely tag typos and turns one
// checklist document into its feature records.
// The analyzer itself turns checklists, the declared registry and suggestions into Feature
// entities, attributes the `@feature` tags of comments and, in the inferred and hybrid modes,
// infers candidates from unknown tags, documents, interfaces and paths.
// (features_toml.cpp: the TOML readers; features_checklist.cpp: markers, ids, typo lookup and the
// checklist parser; features_tags.cpp: the tag scan; features_inference.cpp: the inferred
// candidates; features_analyzer.cpp: the analyzer; features.cpp: the rest.)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/os/fs.hpp"
#include "base/regex.hpp"
#include "base/toml/record.hpp"
#include "base/warnings.hpp"
#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::workspace_ignore {
class WorkspaceIgnore;
}

namespace vellix::analyze::file_memo {
class FileMemo;
}  // namespace vellix::analyze::file_memo

namespace vellix::analyze::features {

enum class FeatureRecognitionMode : uint8_t { Explicit, Inferred, Hybrid, Off };
enum class ChecklistDerivation : uint8_t { Off, Suggest, Marked, Legacy };
enum class ConfidenceLevel : uint8_t { Low, Medium, High };

std::span<const std::string_view> enum_names(FeatureRecognitionMode);
std::span<const std::string_view> enum_names(ChecklistDerivation);
std::span<const std::string_view> enum_names(ConfidenceLevel);

// Value name → value, or the unknown-variant error (without a place).
toml::record::ReadResult<FeatureRecognitionMode> feature_recognition_mode_from_str(std::string_view s);
toml::record::ReadResult<ChecklistDerivation> checklist_derivation_from_str(std::string_view s);
toml::record::ReadResult<ConfidenceLevel> confidence_level_from_str(std::string_view s);

// `[features.inference]`: every key optional; the effective defaults apply later.
struct FeatureInferenceConfigTable {
  std::optional<uint64_t> max_candidates;
  std::optional<uint64_t> min_evidence;
  std::optional<uint64_t> likely_typo_distance;
  std::optional<bool> include_low_confidence_in_doc_tree;
  friend bool operator==(const FeatureInferenceConfigTable&, const FeatureInferenceConfigTable&) = default;
};

// `[features]`: every key optional; the effective defaults apply later.
struct FeatureConfigTable {
  std::optional<FeatureRecognitionMode> recognition;
  std::optional<ChecklistDerivation> checklist_derivation;
  std::optional<std::vector<std::string>> process_step_headings;
  std::optional<ConfidenceLevel> min_inferred_confidence;
  std::optional<bool> infer_from_unknown_tags;
  std::optional<bool> infer_from_docs;
  std::optional<bool> infer_from_interfaces;
  std::optional<bool> infer_from_paths;
  std::optional<FeatureInferenceConfigTable> inference;
  friend bool operator==(const FeatureConfigTable&, const FeatureConfigTable&) = default;
};

// One `[[feature_namespace]]` rule; an absent condition is no condition.
struct FeatureNamespaceRule {
  std::string prefix;
  std::optional<std::string> path_contains;
  std::optional<std::string> filename_prefix;
  std::optional<std::string> filename;
  friend bool operator==(const FeatureNamespaceRule&, const FeatureNamespaceRule&) = default;
};

// The part of `vellix.toml` the feature analysis reads.
struct VellixFeatureConfig {
  std::vector<FeatureNamespaceRule> feature_namespace;
  std::optional<FeatureConfigTable> features;
  friend bool operator==(const VellixFeatureConfig&, const VellixFeatureConfig&) = default;
};

// The effective feature settings: what the table says, else the defaults.
struct FeatureConfig {
  std::vector<std::string> process_step_headings;
  uint64_t max_candidates = 200;
  uint64_t min_evidence = 2;
  uint64_t likely_typo_distance = 2;
  bool infer_from_unknown_tags = true;
  bool infer_from_docs = true;
  bool infer_from_interfaces = true;
  bool infer_from_paths = false;
  bool include_low_confidence_in_doc_tree = true;
  ConfidenceLevel min_inferred_confidence = ConfidenceLevel::Medium;
  FeatureRecognitionMode recognition = FeatureRecognitionMode::Explicit;
  ChecklistDerivation checklist_derivation = ChecklistDerivation::Suggest;
  friend bool operator==(const FeatureConfig&, const FeatureConfig&) = default;
};

// Applies the defaults to a read table (none: every default); a `max_candidates` or
// `min_evidence` of 0 counts as 1.
FeatureConfig feature_config_from_table(const std::optional<FeatureConfigTable>& table);

// Field positions in declaration order; the field count for a key of no field (skip).
size_t feature_config_table_field_index(std::string_view key);
size_t feature_inference_config_table_field_index(std::string_view key);
size_t feature_namespace_rule_field_index(std::string_view key);

const toml::record::Table& toml_record_table(const FeatureInferenceConfigTable*);
const toml::record::Table& toml_record_table(const FeatureConfigTable*);
const toml::record::Table& toml_record_table(const FeatureNamespaceRule*);
const toml::record::Table& toml_record_table(const VellixFeatureConfig*);

VELLIX_TOML_DOCUMENT_READER(VellixFeatureConfig, vellix_feature_config)
VELLIX_TOML_RECORD_READERS(VellixFeatureConfig, vellix_feature_config)
VELLIX_TOML_RECORD_READERS(FeatureConfigTable, feature_config_table)
VELLIX_TOML_RECORD_READERS(FeatureInferenceConfigTable, feature_inference_config_table)
VELLIX_TOML_RECORD_READERS(FeatureNamespaceRule, feature_namespace_rule)
VELLIX_TOML_RECORD_LIST_READER(FeatureNamespaceRule, feature_namespace_rule)

// The one-entry-table form of each enumeration.
toml::record::ReadResult<FeatureRecognitionMode> deserialize_feature_recognition_mode_from_toml_table(
    const toml::Node& n);
toml::record::ReadResult<ChecklistDerivation> deserialize_checklist_derivation_from_toml_table(const toml::Node& n);
toml::record::ReadResult<ConfidenceLevel> deserialize_confidence_level_from_toml_table(const toml::Node& n);
toml::record::ReadResult<uint64_t> deserialize_count_from_toml_value(const toml::Node& n);
toml::record::ReadResult<bool> deserialize_flag_from_toml_value(const toml::Node& n);

// ---------------------------------------------------------------------------------------------
// Settings loaders

// The names the rest of the analysis knows these by.
using FeatureSettings = FeatureConfig;
using InferenceConfidence = ConfidenceLevel;

// `vellix.toml` itself is read through manage::registry_io::read_workspace_config.

// The whole text read as VellixFeatureConfig and resolved (defaults, 0 → 1); the namespace list
// is dropped, but a malformed rule still fails the document.
toml::record::ReadResult<FeatureSettings> parse_feature_config(std::string_view text);
// The effective settings of `root`'s `vellix.toml`; the defaults when it is missing, unreadable
// or does not read (which warns once through `warn`; empty: standard error).
FeatureSettings load_feature_config(const std::string& root, const warnings::WarningSink& warn = {});
// The `[[feature_namespace]]` rules in file order; none when the file is missing, unreadable or
// does not read as a whole (the same warning).
std::vector<FeatureNamespaceRule> load_feature_namespace_rules(const std::string& root,
                                                               const warnings::WarningSink& warn = {});

// ---------------------------------------------------------------------------------------------
// Workspace paths and walks

struct FeatureWalkEntry {
  std::string path;  // as the walk built it: open the file through this
  std::string rel;   // workspace_relative_text of path
  std::string_view name;
  os::FileKind kind = os::FileKind::Other;
};

// The path as the feature analysis stores it: `root` stripped (the whole path when it does not
// lie below it), lossy UTF-8, every '\' as '/'.
std::string workspace_relative_text(std::string_view root, std::string_view path);

// Every entry below `dir` (a directory inside `root`): name-byte order, depth first, symbolic
// links listed but never followed, unlistable directories skipped, and no entry `ignore`
// rejects visited or entered (`dir` itself is never rejected).
void walk_feature_tree(const std::string& root, const std::string& dir, const workspace_ignore::WorkspaceIgnore& ignore,
                       const std::function<void(const FeatureWalkEntry&)>& visit);
// The same, entering only the directories `enter` accepts (each is still visited first).
void walk_feature_tree(const std::string& root, const std::string& dir, const workspace_ignore::WorkspaceIgnore& ignore,
                       const std::function<void(const FeatureWalkEntry&)>& visit,
                       const std::function<bool(const FeatureWalkEntry&)>& enter);

// ---------------------------------------------------------------------------------------------
// Text helpers

// The name a checklist document goes by: the file stem (a leading dot starts no extension), or
// for a stem of exactly "checklist" its directory's name ("checklist" when it has none).
std::string checklist_document_name(std::string_view path);
// Every complete "<!--" … "-->" span removed, leftmost first; an unclosed opener and what
// follows it are kept. The result is trimmed of white space.
std::string strip_html_comments(std::string_view text);
// Byte order, no repeats.
std::vector<std::string> sorted_unique_names(std::vector<std::string> names);
// The Unicode scalar values of s into `out` (its contents replaced), each maximal invalid
// subsequence as U+FFFD: the units edit distances count in.
void scalar_values(std::string_view s, std::u32string& out);
// Levenshtein distance in Unicode scalar values.
size_t edit_distance(std::string_view a, std::string_view b);
// "grpc-api" → "gRPC API": the slug's words, with ui, api, cli, mcp, wal, json upper-cased and the
// others given an upper-case first a–z letter, through normalize_feature_display_name.
std::string display_name_from_slug(std::string_view text);
// The names that never identify a feature or code item ("" included).
bool is_generic_path_token(std::string_view slug);
inline bool is_generic_name_segment(std::string_view slug) { return is_generic_path_token(slug); }

// ---------------------------------------------------------------------------------------------
// Names and checklist records

// The slug of a feature name: lower case, "(…)" groups removed, every run of bytes other than
// a–z, 0–9 and '-' turned into '-', runs of '-' collapsed and trimmed. May be empty.
std::string feature_slug(std::string_view name);
inline std::string slugify_feature_name(std::string_view name) { return feature_slug(name); }

// What a checklist heading is; the values keep their order.
enum class ChecklistHeadingClass : uint8_t { Feature, Suggested, NotAFeature };

// One feature found in a checklist section.
struct ChecklistFeature {
  std::string slug;  // never empty
  std::string display_name;
  std::string phase;
  std::vector<std::string> fr_numbers;
  std::vector<std::string> crates;  // sorted, no repeats
  std::string source_path;
  uint64_t line = 0;
  uint64_t done = 0;
  uint64_t total = 0;
  ChecklistHeadingClass classification = ChecklistHeadingClass::Feature;  // never NotAFeature
  friend bool operator==(const ChecklistFeature&, const ChecklistFeature&) = default;
};
using ChecklistFeatureItem = ChecklistFeature;

// The phase a heading names: "(Phase N" anywhere, "Phase N" at the start, or "Phase X" (a capital
// letter) at the start, which gives the letter-track label, '-' and the lower-case letter.
std::optional<std::string> phase_from_heading(std::string_view heading);

// Closes one checklist section: appends its record to `out` unless the section is no feature
// (an absent kind counts as none), has no task lines, or its name has an empty slug. The name
// may name crates ("store: Flush", "store", "Workspace: `store`", or containing a crate's name).
void finish_checklist_item(const std::vector<std::string>& crate_names, std::vector<ChecklistFeature>& out,
                           std::string_view section_name, std::optional<ChecklistHeadingClass> section_kind,
                           uint64_t line, uint64_t done, uint64_t total, std::string_view current_phase,
                           const std::vector<std::string>& fr_numbers, const std::vector<std::string>& mentioned_crates,
                           std::string_view document_path);
inline void push_checklist_feature(const std::vector<std::string>& crate_names, std::vector<ChecklistFeature>& out,
                                   std::string_view section_name, ChecklistHeadingClass classification, uint64_t line,
                                   uint64_t done, uint64_t total, std::string_view current_phase,
                                   const std::vector<std::string>& fr_numbers,
                                   const std::vector<std::string>& mentioned_crates, std::string_view document_path) {
  finish_checklist_item(crate_names, out, section_name, classification, line, done, total, current_phase, fr_numbers,
                        mentioned_crates, document_path);
}

using NameMap = std::unordered_map<std::string, std::string>;

// Each name's underscore form ('-' → '_') → the name; a later equal key replaces.
void build_crate_name_map(const std::vector<std::string>& names, NameMap& map);
inline void index_names_by_underscore_form(const std::vector<std::string>& names, NameMap& map) {
  build_crate_name_map(names, map);
}
// Each Feature entity's tag (its id without a leading "feature::") → "feature::" + tag; a later
// equal tag replaces.
void map_feature_entity_tags(const std::vector<graph::model::Entity>& entities, NameMap& map);
inline void index_feature_tags(const std::vector<graph::model::Entity>& entities, NameMap& map) {
  map_feature_entity_tags(entities, map);
}

// Whether the text names the entity as a whole word (ASCII case ignored): by its id, the id's
// last "::" segment, an endpoint's method and route or route alone, or its signature's name;
// names under 4 bytes or with a generic slug never count.
bool text_mentions_entity(std::string_view text, const graph::model::Entity& entity);

// text_mentions_entity over many entities at once: every word of a mentioned name is a whole
// word of the text, so each text only tests the entities whose longest name word it contains.
// Holds pointers into the entities it was built from.
class MentionIndex {
 public:
  explicit MentionIndex(std::vector<const graph::model::Entity*> entities);
  // The ids of the entities text_mentions_entity finds in `text`, in byte order, no repeats.
  std::vector<std::string> mentioned_ids(std::string_view text) const;

 private:
  std::vector<const graph::model::Entity*> entities_;
  std::unordered_map<std::string, std::vector<uint32_t>> by_key_word_;
  std::vector<uint32_t> wordless_;  // names without a word: tested against every text
};

// ---------------------------------------------------------------------------------------------
// Checklist markers and heading classes

// What a document says about its checklists. A single line gives FeatureList, NotFeatureList or
// None; a document without a marker in its window is Unmarked.
enum class ChecklistMarker : uint8_t { Unmarked, FeatureList, NotFeatureList, None };
// What a heading says about itself.
enum class HeadingMarker : uint8_t { Feature, NotAFeature, None };

// "vellix_checklist", "vellix-checklist", "checklist_derivation" or "checklist-derivation", then
// ":" or "=", then feature(s)/product(s) or off/task(s)/ignore(d)/process (ASCII case ignored);
// leading "<!--" openers are optional.
ChecklistMarker parse_checklist_marker_line(std::string_view line);
// "feature_prefix", "vellix_feature_prefix", "tag_prefix" or "vellix-feature-prefix", then ":" or
// "=" and a non-empty value, case kept.
std::optional<std::string> parse_feature_prefix_line(std::string_view line);
// The first marker of the document's marker window: up to 32 front-matter lines after a leading
// "---" line, then the first 20 lines. Unmarked when none says anything.
ChecklistMarker find_checklist_marker(std::string_view text);
std::optional<std::string> find_feature_prefix_marker(std::string_view text);

// Not-a-feature markers ("not-a-feature", "vellix: process", …) win over feature markers
// ("vellix: feature", …); ASCII case ignored.
HeadingMarker heading_feature_marker(std::string_view text);
// The pattern of numbered process headings ("1. Install", "12a. Build").
const regex::Regex& numbered_heading_pattern();
// A heading's class: its own marker, then the process-step list (trimmed, ASCII case ignored),
// then the numbered pattern, then the document marker and the derivation mode.
ChecklistHeadingClass classify_checklist_heading(std::string_view raw_heading, ChecklistMarker document_marker,
                                                 ChecklistDerivation mode, const regex::Regex& numbered_heading,
                                                 const std::vector<std::string>& process_step_headings);

// ---------------------------------------------------------------------------------------------
// Feature ids, tags and crate links

// "feature::{slug}" without a phase, "feature::phase-{phase}::{slug}" for a phase that starts
// with an ASCII digit, is all A–Z or starts with the letter-track label and '-', else
// "feature::{phase}::{slug}".
std::string feature_entity_id(std::string_view slug, std::string_view phase);
inline std::string feature_entity_id(const ChecklistFeature& record) {
  return feature_entity_id(record.slug, record.phase);
}
// The entity id without its "feature::".
std::string feature_record_tag(const ChecklistFeature& record);

using FeatureCrateSet = std::set<std::pair<std::string, std::string>>;
// Appends (feature id → "crate::{crate}", FeatureImplementedBy) unless the pair was linked before.
void add_feature_crate_relation(std::vector<graph::model::Relation>& out, FeatureCrateSet& linked,
                                std::string_view feature_id, std::string_view crate);

// Slug of each record's normalised display name → its feature id; a later record replaces.
NameMap explicit_feature_slug_index(const std::vector<ChecklistFeature>& records);
void index_checklist_items_by_slug(const std::vector<ChecklistFeature>& records, NameMap& map);

// ---------------------------------------------------------------------------------------------
// Tag typo lookup and fences

// Tags longer than this take part in the typo lookup only when equal (whole or name part).
inline constexpr size_t kMaxTypoTagBytes = 256;

// The known "ns::name" tag the tag most likely misspells: the smallest distance (whole tags or
// name parts, whichever is smaller) within `max_distance`, ties to the smaller tag; none for a
// tag without "::". Distances are bounded: never more than a band of 2k+1 per row.
std::optional<std::string> closest_known_tag(std::string_view tag, const std::set<std::string>& known_tags,
                                             uint64_t max_distance);
// The edit distance of two whole tags in scalar values when it is at most `max_distance`, else
// none. A tag longer than kMaxTypoTagBytes is within any distance only of an equal tag.
std::optional<size_t> bounded_tag_distance(std::string_view a, std::string_view b, uint64_t max_distance);
// Whether the line, after leading white space, opens or closes a fence (``` or ~~~).
bool code_fence_marker(std::string_view line);

// ---------------------------------------------------------------------------------------------
// Checklist documents

// The feature records of one checklist document, in the order their sections close. The default
// phase comes from the document name (or its prefix marker, or the first namespace rule that
// applies); "## " headings set the FR numbers and phase, "### " headings open sections below them,
// and "- [x]" / "- [ ]" lines count. Nothing for mode off.
std::vector<ChecklistFeature> derive_checklist_features(std::string_view text, std::string_view document_name,
                                                        std::string_view document_path,
                                                        const std::vector<std::string>& crate_names,
                                                        const std::vector<FeatureNamespaceRule>& namespace_rules,
                                                        ChecklistDerivation mode,
                                                        const std::vector<std::string>& process_step_headings);

// ---------------------------------------------------------------------------------------------
// The `@feature` tag scan

// One `@feature(ns::name)` found in a comment line.
struct FeatureTagOccurrence {
  std::string tag;   // "ns::name"
  std::string path;  // workspace-relative, '/'
  uint64_t line = 0;
  bool file_level = false;  // a "//!" line within the first 10 lines: the tag names the whole file
  friend bool operator==(const FeatureTagOccurrence&, const FeatureTagOccurrence&) = default;
};

// The largest file the tag scan reads; a bigger one counts as unreadable.
inline constexpr size_t kMaxTagScanFileBytes = 32u << 20;

// Whether `line` of the file at `path` is a comment line that may carry a tag: it contains
// "@feature(" and, after leading white space, opens with a comment opener of the file's
// extension (none for json and every extension without a comment family). A Markdown line
// counts only as a one-line "<!-- … -->" comment outside a code fence (`in_fence`).
bool is_tag_comment_line(std::string_view path, std::string_view line, bool in_fence);
// The paths the tag scan never reads: build output, dependency trees, the two generated index
// documents and every path the source chunker excludes.
bool is_excluded_from_tag_scan(std::string_view path);
// Every tag of one comment line, left to right, not overlapping.
void find_line_tags(std::string_view line, std::vector<std::string>& out);

// The tag occurrences of every Markdown and source file below `root` that `ignore` keeps, in
// walk order (name bytes, depth first), then line order, then left to right.
std::vector<FeatureTagOccurrence> scan_feature_tags(const std::string& root,
                                                    const workspace_ignore::WorkspaceIgnore& ignore);
// The same, the files picked from the run's listing of `root` under the same rules instead of a
// walk of their own when that listing left out no name for not being UTF-8 (the tag scan reads
// such files, the listing cannot give them); otherwise it walks as above.
std::vector<FeatureTagOccurrence> scan_feature_tags(const std::string& root,
                                                    const workspace_ignore::WorkspaceIgnore& ignore,
                                                    const WorkspaceFiles* listing);
// The same taking each unchanged file's occurrences from `memo` by the file's status, without
// reading it, and keeping every settled read's occurrences there (file_memo::find_by_status).
std::vector<FeatureTagOccurrence> scan_feature_tags(const std::string& root,
                                                    const workspace_ignore::WorkspaceIgnore& ignore,
                                                    const WorkspaceFiles* listing, file_memo::FileMemo* memo);
// The stored form of one file's occurrences, and back; false for bytes that are not a whole one.
std::string encode_tag_occurrences(const std::vector<FeatureTagOccurrence>& occurrences);
bool decode_tag_occurrences(std::string_view bytes, std::vector<FeatureTagOccurrence>& out);
// Whether a text can hold a tag at all: without the opener it gives no occurrence.
bool text_may_hold_tags(std::string_view text);
// The occurrences of one file's text (`path` decides the comment family and the fence rule).
void scan_text_for_tags(std::string_view path, std::string_view text, std::vector<FeatureTagOccurrence>& out);

// The input entities a tag may land on, by file path: each file's taggable entities in input
// order. Built once per analyzer call.
class TagTargetIndex {
 public:
  explicit TagTargetIndex(const std::vector<graph::model::Entity>& entities);
  const std::vector<const graph::model::Entity*>* of_file(std::string_view path) const;

 private:
  std::unordered_map<std::string_view, std::vector<const graph::model::Entity*>> by_file_;
};

// Whether a line tag may attach to an entity of this kind.
bool is_taggable_kind(graph::model::EntityKind kind);
// The ids an occurrence attaches to, in order; never empty. A file-level tag takes every taggable
// entity of its file; a Markdown tag its document; a line tag the nearest taggable entity that
// starts within 5 (Rust) or 10 lines below it (there a FrontendSurface comes first); else the
// "file::" id of its file.
std::vector<std::string> tag_targets(const FeatureTagOccurrence& occurrence, const TagTargetIndex& index);
std::vector<std::string> tag_targets(const FeatureTagOccurrence& occurrence,
                                     const std::vector<graph::model::Entity>& entities);

using KnownIdSet = std::unordered_set<std::string>;
// (from, to, kind) triples already emitted.
class RelationTripleSet {
 public:
  bool insert(std::string_view from, std::string_view to, graph::model::RelationKind kind);

 private:
  std::unordered_set<std::string> keys_;
};

// The input entities by id (the first of an id).
using EntityIndex = std::unordered_map<std::string_view, const graph::model::Entity*>;
EntityIndex index_entities_by_id(const std::vector<graph::model::Entity>& entities);

// Appends a File entity for a "file::" target that neither the input nor the known ids hold.
void ensure_file_entity(std::string_view target, const EntityIndex& input, std::vector<graph::model::Entity>& out,
                        KnownIdSet& known_ids);
void push_relation_once(std::vector<graph::model::Relation>& relations, RelationTripleSet& seen, std::string_view from,
                        std::string_view to, graph::model::RelationKind kind);
// The package an entity belongs to: its id's first "::" segment in module-path form, else the
// crate its file path names.
std::optional<std::string> crate_of_entity(const graph::model::Entity& entity, const NameMap& crate_name_map);
// The second segment of a path under "crates/", "apps/" or "tools/".
std::optional<std::string> crate_from_path(std::string_view path);

// What the analyzer hands each tag-scan and inference step.
struct FeatureOutput {
  std::vector<graph::model::Entity> entities;
  std::vector<graph::model::Relation> relations;
  KnownIdSet known_ids;
  RelationTripleSet relation_triples;
  FeatureCrateSet feature_crates;
};

// Attributes each occurrence whose tag `tags` maps to a feature (FeatureTaggedBy to each target,
// File entities for bare files, FeatureImplementedBy to the target's crate); returns the rest,
// the unknown occurrences, in order.
std::vector<FeatureTagOccurrence> attribute_feature_tags(const std::vector<FeatureTagOccurrence>& occurrences,
                                                         const NameMap& tags, const TagTargetIndex& targets,
                                                         const EntityIndex& input, const NameMap& crate_name_map,
                                                         FeatureOutput& out);

// ---------------------------------------------------------------------------------------------
// Inferred feature candidates

enum class EvidenceKind : uint8_t {
  UnknownTag,
  MarkdownHeading,
  MarkdownTaskList,
  MarkdownSymbolMention,
  EndpointGroup,
  InterfaceSurface,
  PathCluster,
};
std::string_view evidence_kind_name(EvidenceKind kind);

struct CandidateEvidence {
  std::string file;
  std::string text;
  uint64_t line = 0;
  EvidenceKind kind = EvidenceKind::UnknownTag;
  friend bool operator==(const CandidateEvidence&, const CandidateEvidence&) = default;
};

struct InferredFeatureCandidate {
  std::string key;
  std::string name;
  std::vector<CandidateEvidence> evidence;
  std::vector<std::string> members;
  std::vector<std::string> documents;
  std::vector<std::string> crates;
  std::string file;
  std::optional<std::string> tag;
  uint64_t line = 0;
  uint64_t done = 0;
  uint64_t total = 0;
  InferenceConfidence confidence = InferenceConfidence::Low;
  friend bool operator==(const InferredFeatureCandidate&, const InferredFeatureCandidate&) = default;
};

// Candidates by key, iterated in byte order of the keys.
using CandidateMap = std::map<std::string, InferredFeatureCandidate>;

// Whether the text (ASCII lower-cased) contains feature, roadmap, capability, workflow,
// requirement, status or milestone.
bool has_feature_heading_word(std::string_view text);
// Evidence sorted (kind, file, line, text) without repeats; the name lists sorted and unique.
void normalize_candidate(InferredFeatureCandidate& candidate);
// The key of the first candidate (key order) whose own slug is `slug` or whose name's slug is
// the slug of `name`.
std::optional<std::string> find_candidate_key(const CandidateMap& map, std::string_view slug, std::string_view name);
// Merges into the candidate of the same slug (keeping its key, name, file, line and tag) or
// inserts under the candidate's own key.
void merge_candidate(CandidateMap& map, InferredFeatureCandidate candidate);
// Whether the candidate restates a known feature: its tag is known or a likely typo of a known
// tag, or its name's slug is in the slug index.
bool duplicates_known_feature(const InferredFeatureCandidate& candidate, const std::set<std::string>& known_tags,
                              const NameMap& known_slug_index, uint64_t typo_distance);

// The description of an emitted candidate.
std::string inferred_feature_description(const InferredFeatureCandidate& candidate);

struct InferenceInputs {
  const std::string& root;
  const std::vector<graph::model::Entity>& entities;
  const EntityIndex& entity_index;
  const TagTargetIndex& targets;
  const std::vector<ChecklistFeature>& feature_records;
  const std::vector<FeatureTagOccurrence>& unknown_occurrences;
  const std::vector<std::string>& crate_names;
  const NameMap& crate_name_map;
  const FeatureSettings& settings;
};

// Builds the candidate map of the five sources the settings switch on (before reconciliation).
CandidateMap build_feature_candidates(const InferenceInputs& in);
// Guesses features nobody declared and appends the eligible ones (key order, up to
// `max_candidates`) with their relations to `out`.
void infer_feature_candidates(const InferenceInputs& in, FeatureOutput& out);

// ---------------------------------------------------------------------------------------------
// The analyzer

// The features of the workspace at `root` as entities and relations, given what the earlier
// analyzers found. Never fails: whatever cannot be read is skipped.
WorkspaceAnalysis analyze_features(const std::string& root, const std::vector<graph::model::Entity>& entities);
// The same with the ignore rules and the workspace crates already found.
WorkspaceAnalysis analyze_features(const std::string& root, const std::vector<graph::model::Entity>& entities,
                                   const workspace_ignore::WorkspaceIgnore& ignore,
                                   const std::vector<cargo::WorkspaceCrate>& crates);
// The same taking the tag scan's files from the run's listing (scan_feature_tags above).
WorkspaceAnalysis analyze_features(const std::string& root, const std::vector<graph::model::Entity>& entities,
                                   const workspace_ignore::WorkspaceIgnore& ignore,
                                   const std::vector<cargo::WorkspaceCrate>& crates, const WorkspaceFiles& listing,
                                   file_memo::FileMemo* memo = nullptr);
// The same with the settings given instead of read from `vellix.toml` (the namespace rules are
// still read from it).
WorkspaceAnalysis analyze_features(const std::string& root, const std::vector<graph::model::Entity>& entities,
                                   const FeatureSettings& settings);

}  // namespace vellix::analyze::features
