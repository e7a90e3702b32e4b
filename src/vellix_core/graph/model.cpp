// graph::model — kinds, records and their stored form (the readers are in records.cpp; see model.hpp).
#include "vellix_core/graph/model.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <unicode/uchar.h>

#include "base/hash.hpp"
#include "base/json/write.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

namespace vellix::graph::model {

namespace {

// ---- Private text helpers ----------------------------------------------------------------------

using text::split_whitespace;
using text::trim;
using text::trim_start;

// The word characters of Unicode regular expressions (what \b looks at): Alphabetic, marks,
// decimal digits, connector punctuation and the joiners.
bool is_word_char(char32_t c) {
  // Below 0x80 the cast to char loses nothing, so ASCII text is settled without a Unicode property
  // lookup. The underscore is added by hand because the alphanumeric test does not cover it.
  if (c < 0x80) return text::is_ascii_alphanumeric(static_cast<char>(c)) || c == '_';
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  if (U_GET_GC_MASK(cp) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) return true;
  return u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL);
}

// The character that ends right before `pos` (pos > 0); U+FFFD when the bytes there are invalid.
char32_t char_before(std::string_view s, std::size_t pos) {
  // Steps back over continuation bytes (10xxxxxx) to the byte that should lead the character,
  // looking at no more than four bytes. For "é" (C3 A9) with pos 2, start goes from 1 to 0 and the
  // decoded length 2 ends exactly at pos.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const text::Decoded d = text::decode_utf8(s, start);
  // A decoded character that ends before or after pos means the bytes in front of pos do not form
  // one whole character, for example a stray continuation byte behind an ASCII letter.
  return start + d.len == pos ? d.cp : text::kReplacementChar;
}

// The result is a view into `s`, so it must not outlive that text. A blank text gives an empty
// view, and callers use that as "no word".
std::string_view first_word(std::string_view s) {
  const auto words = split_whitespace(s);
  return words.empty() ? std::string_view{} : words.front();
}

// The lines of a text: pieces between line feeds, without a trailing carriage return; a final
// line feed does not start another line.
std::vector<std::string_view> text_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  // An empty text never enters the loop and has no lines, while "a\n\nb" has three, the middle one
  // empty. The lines are views into `s`, so the text must stay alive as long as they are used.
  while (pos < s.size()) {
    std::size_t nl = s.find('\n', pos);
    std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// The split list of a text at `sep`: trimmed pieces, empty ones dropped.
std::vector<std::string> split_list(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The loop runs once more after the last separator, so the final piece is taken too: "code +
  // tests+" at '+' gives "code" and "tests". Order and duplicates are kept.
  while (true) {
    const std::size_t next = s.find(sep, pos);
    const std::string_view piece =
        trim(s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (!piece.empty()) out.emplace_back(piece);
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

// '+'? followed by ASCII digits, at most the 64-bit maximum.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(ch - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With v
    // = 1844674407370955161 the digit 5 still fits and gives the 64-bit maximum, but for 6 the
    // limit drops to 1844674407370955160 and the number is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// True for an empty text, so a caller that needs at least one digit has to test for emptiness
// itself, as heading_level_of and id_number_after_prefix do.
bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// substr clamps its length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// ---- Stored-form helpers -----------------------------------------------------------------------

}  // namespace

// ---- Kinds -------------------------------------------------------------------------------------

namespace {
// Indexed by the enum's numeric value, so the order here must follow the order of the enumerators.
// These names are also what the stored JSON holds, so changing one changes what existing data is
// matched against when it is looked up by name.
constexpr std::array<std::string_view, kEntityKindCount> kEntityKindNames = {
    "Crate",           "Module",     "File",       "Trait",    "Struct",    "Enum",         "EnumVariant",
    "Function",        "TypeAlias",  "Constant",   "ReExport", "TraitImpl", "TestFunction", "ApiEndpoint",
    "FrontendSurface", "ConfigKey",  "CliCommand", "EnvVar",   "DesignDoc", "DocSection",   "PellanQLClause",
    "Feature",         "SchemaField"};
// Held to the same order rule as the entity names. parse_relation_kind_lenient drops '-' and '_'
// from its input but not from these names, so a name that contained either could not be matched
// there.
constexpr std::array<std::string_view, kRelationKindCount> kRelationKindNames = {"CrateDependsOn",
                                                                                 "FileDefines",
                                                                                 "ModuleContains",
                                                                                 "EnumContains",
                                                                                 "Implements",
                                                                                 "Uses",
                                                                                 "Calls",
                                                                                 "Tests",
                                                                                 "EndpointHandler",
                                                                                 "CallsEndpoint",
                                                                                 "Configures",
                                                                                 "DocumentDescribes",
                                                                                 "DocumentContains",
                                                                                 "ImplementsClause",
                                                                                 "DocumentsClause",
                                                                                 "HandlesClause",
                                                                                 "FeatureImplementedBy",
                                                                                 "FeatureTaggedBy",
                                                                                 "DispatchesTo",
                                                                                 "FieldDependsOn",
                                                                                 "DocumentReferencesDocument",
                                                                                 "DocumentDescribesCode",
                                                                                 "DocumentDescribesFeature",
                                                                                 "DocumentReferencesAdr",
                                                                                 "DocumentCitesContract",
                                                                                 "DocumentContainsExample"};
constexpr std::array<std::string_view, kVisibilityCount> kVisibilityNames = {"Public", "PublicCrate", "Private"};

// Turns the indexes 0 to N-1 into enumerators, which is right only while the enum is numbered from
// 0 without gaps and N is its count.
template <typename E, std::size_t N>
std::array<E, N> enumerate() {
  std::array<E, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<E>(i);
  return out;
}

// An exact, case-sensitive search; the position found is the enumerator's value, the reverse of
// the indexing done by the name functions. An unknown name gives no value instead of a default
// kind.
template <typename E, std::size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}
}  // namespace

// Built on the first call and kept for the rest of the program, so callers may hold on to the
// reference. The other two lists work the same way.
const std::array<EntityKind, kEntityKindCount>& all_entity_kinds() {
  static const auto kinds = enumerate<EntityKind, kEntityKindCount>();
  return kinds;
}
const std::array<RelationKind, kRelationKindCount>& all_relation_kinds() {
  static const auto kinds = enumerate<RelationKind, kRelationKindCount>();
  return kinds;
}
const std::array<Visibility, kVisibilityCount>& all_visibilities() {
  static const auto kinds = enumerate<Visibility, kVisibilityCount>();
  return kinds;
}

// The value is used as an index without a check, so it must be a declared enumerator and not an
// arbitrary integer cast to the type.
std::string_view entity_kind_name(EntityKind kind) { return kEntityKindNames[static_cast<std::size_t>(kind)]; }
std::string_view relation_kind_name(RelationKind kind) { return kRelationKindNames[static_cast<std::size_t>(kind)]; }
std::string_view visibility_name(Visibility visibility) {
  return kVisibilityNames[static_cast<std::size_t>(visibility)];
}

std::optional<EntityKind> entity_kind_from_name(std::string_view name) {
  return from_name<EntityKind>(kEntityKindNames, name);
}
std::optional<RelationKind> relation_kind_from_name(std::string_view name) {
  return from_name<RelationKind>(kRelationKindNames, name);
}
std::optional<Visibility> visibility_from_name(std::string_view name) {
  return from_name<Visibility>(kVisibilityNames, name);
}

// ---- Records -----------------------------------------------------------------------------------

RelationProvenance legacy_provenance() { return RelationProvenance{"legacy", "", 0, "derived", false, std::nullopt}; }

// Compares every field that legacy_provenance sets. The two must change together: the relation
// writer leaves provenance out when this is true, so a field forgotten here would be lost from the
// stored record without notice.
bool is_legacy_provenance(const RelationProvenance& p) {
  return p.analyzer == "legacy" && p.file_path.empty() && p.line == 0 && p.confidence == "derived" && !p.fallback &&
         !p.detail.has_value();
}

// ---- Stored form -------------------------------------------------------------------------------

json::Value to_json_value(EntityKind kind) { return json::Value(entity_kind_name(kind)); }
json::Value to_json_value(RelationKind kind) { return json::Value(relation_kind_name(kind)); }
json::Value to_json_value(Visibility visibility) { return json::Value(visibility_name(visibility)); }

json::Value to_json_value(const StmtField& field) {
  json::Object o;
  o.set("name", field.name);
  if (field.allow_unused_reason) o.set("allow_unused_reason", *field.allow_unused_reason);
  return json::Value(std::move(o));
}

// Absent optionals and empty lists are left out of the object, so a reader has to treat a missing
// key as "none". The metadata objects at the end are not stored in the entity; they are computed
// afresh from its other fields on each write.
json::Value to_json_value(const Entity& e) {
  json::Object o;
  o.set("id", e.id);
  o.set("kind", to_json_value(e.kind));
  o.set("file_path", e.file_path);
  o.set("line", e.line);
  if (e.end_line) o.set("end_line", *e.end_line);
  o.set("description", e.description);
  o.set("visibility", to_json_value(e.visibility));
  if (e.signature) o.set("signature", *e.signature);
  if (!e.spec_ids.empty()) o.set("spec_ids", json::string_array(e.spec_ids));
  if (!e.stmt_fields.empty()) {
    json::Array fields;
    fields.reserve(e.stmt_fields.size());
    for (const auto& f : e.stmt_fields) fields.push_back(to_json_value(f));
    o.set("stmt_fields", json::Value(std::move(fields)));
  }
  if (!e.read_fields.empty()) o.set("read_fields", json::string_array(e.read_fields));
  if (e.kind == EntityKind::Feature) {
    o.set("feature_metadata", to_json_value(derive_feature_metadata(e.id, e.description)));
  }
  // No kind test is needed here, because the derivation itself returns nothing for an entity that
  // is neither a DesignDoc nor a DocSection. For those two it parses the section's Markdown, which
  // makes them costlier to write than other entities.
  if (auto doc = derive_document_metadata(e)) o.set("document_metadata", to_json_value(*doc));
  return json::Value(std::move(o));
}

json::Value to_json_value(const RelationProvenance& p) {
  json::Object o;
  o.set("analyzer", p.analyzer);
  o.set("file_path", p.file_path);
  o.set("line", p.line);
  o.set("confidence", p.confidence);
  o.set("fallback", p.fallback);
  if (p.detail) o.set("detail", *p.detail);
  return json::Value(std::move(o));
}

json::Value to_json_value(const RelationRecord& r) {
  json::Object o;
  o.set("from", r.from);
  o.set("to", r.to);
  o.set("kind", to_json_value(r.kind));
  // A legacy provenance carries no information beyond its fixed values, so it is left out and a
  // missing key stands for it.
  if (!is_legacy_provenance(r.provenance)) o.set("provenance", to_json_value(r.provenance));
  return json::Value(std::move(o));
}

json::Value to_json_value(const FeatureMetadata& m) {
  json::Object o;
  o.set("entity_id", m.entity_id);
  o.set("tag", m.tag);
  o.set("phase", m.phase);
  o.set("display_name", m.display_name);
  if (!m.fr_numbers.empty()) o.set("fr_numbers", json::string_array(m.fr_numbers));
  o.set("done", m.done);
  o.set("total", m.total);
  o.set("source", m.source);
  if (m.confidence) o.set("confidence", *m.confidence);
  o.set("evidence_count", m.evidence_count);
  if (!m.evidence_sources.empty()) o.set("evidence_sources", json::string_array(m.evidence_sources));
  if (m.original_tag) o.set("original_tag", *m.original_tag);
  if (!m.evidence_summary.empty()) o.set("evidence_summary", m.evidence_summary);
  return json::Value(std::move(o));
}

json::Value to_json_value(const DocumentMetadata& m) {
  json::Object o;
  o.set("entity_id", m.entity_id);
  o.set("source_path", m.source_path);
  o.set("source_kind", m.source_kind);
  o.set("title", m.title);
  o.set("depth", m.depth);
  if (m.heading_level) o.set("heading_level", *m.heading_level);
  o.set("start_line", m.start_line);
  o.set("end_line", m.end_line);
  // Flags are written only when true and counts only when not zero, so an absent key means false
  // or 0. The title, depth and line range are written in any case.
  if (m.has_table) o.set("has_table", true);
  if (m.has_list) o.set("has_list", true);
  if (m.has_code) o.set("has_code", true);
  if (!m.code_languages.empty()) o.set("code_languages", json::string_array(m.code_languages));
  if (m.table_count != 0) o.set("table_count", m.table_count);
  if (m.list_count != 0) o.set("list_count", m.list_count);
  if (m.link_count != 0) o.set("link_count", m.link_count);
  if (!m.references.empty()) o.set("references", json::string_array(m.references));
  return json::Value(std::move(o));
}

std::string to_json_text(EntityKind kind) { return json::to_pretty(to_json_value(kind)); }
std::string to_json_text(RelationKind kind) { return json::to_pretty(to_json_value(kind)); }
std::string to_json_text(Visibility visibility) { return json::to_pretty(to_json_value(visibility)); }
std::string to_json_text(const StmtField& field) { return json::to_pretty(to_json_value(field)); }
std::string to_json_text(const Entity& entity) { return json::to_pretty(to_json_value(entity)); }
std::string to_json_text(const RelationProvenance& p) { return json::to_pretty(to_json_value(p)); }
std::string to_json_text(const RelationRecord& record) { return json::to_pretty(to_json_value(record)); }
std::string to_json_text(const FeatureMetadata& m) { return json::to_pretty(to_json_value(m)); }
std::string to_json_text(const DocumentMetadata& m) { return json::to_pretty(to_json_value(m)); }

// ---- Feature metadata --------------------------------------------------------------------------

FeatureMetadata derive_feature_metadata(std::string_view entity_id, std::string_view description) {
  FeatureMetadata m;
  m.entity_id = std::string(entity_id);
  // Drops the nine characters of "feature::" when present. The id "feature::p1::login" gives the
  // tag "p1::login" and the phase "p1"; a tag without "::" becomes its own phase, since find
  // returns npos and substr then takes the whole text.
  std::string_view tag = entity_id;
  if (starts_with(tag, "feature::")) tag.remove_prefix(9);
  m.tag = std::string(tag);
  m.phase = std::string(tag.substr(0, tag.find("::")));
  FeatureAnnotations a = parse_feature_annotations(description);
  m.display_name = std::move(a.display_name);
  m.fr_numbers = std::move(a.fr_numbers);
  m.done = a.done;
  m.total = a.total;
  m.source = std::move(a.source);
  m.confidence = std::move(a.confidence);
  m.evidence_count = a.evidence_count;
  m.evidence_sources = std::move(a.evidence_sources);
  m.original_tag = std::move(a.original_tag);
  m.evidence_summary = std::move(a.evidence_summary);
  return m;
}

std::optional<std::string> annotation_value(std::string_view key_text, std::string_view key) {
  // The '=' is part of the search text, so "tag" does not stop at "tags=" and "evidence" does not
  // stop at "evidence_count=". The first occurrence counts.
  std::string needle(key);
  needle += '=';
  const std::size_t at = key_text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = key_text.substr(at + needle.size());
  // Values end at the next ';', except evidence, which is free text and runs to the end. From
  // "tasks=3/5; evidence=a; b" the key tasks yields "3/5" and evidence yields "a; b", so keys
  // written after evidence become part of its value as well.
  if (key != "evidence") value = value.substr(0, value.find(';'));
  value = trim(value);
  // A key with a blank value counts as absent, so callers need only one fallback for both cases.
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

namespace {

struct Progress {
  uint64_t done = 0;
  uint64_t total = 0;
};

// Both numbers are used or neither: "3/5" gives 3 of 5, while "3/x", "3" and "3 / 5" give 0 of 0,
// because parse_unsigned accepts no spaces around the digits. Nothing requires done to stay at or
// below total.
Progress progress_from_tasks(std::string_view key_text) {
  const auto value = annotation_value(key_text, "tasks");
  if (!value) return {};
  const std::size_t slash = value->find('/');
  if (slash == std::string::npos) return {};
  const auto done = parse_unsigned(std::string_view(*value).substr(0, slash));
  const auto total = parse_unsigned(std::string_view(*value).substr(slash + 1));
  if (!done || !total) return {};
  return {*done, *total};
}

std::string display_name_of(std::string_view group1) {
  return std::string(trim(normalize_feature_display_name(group1)));
}

// The first three patterns capture the name lazily up to the bracketed marker and hand the text
// behind the bracket on as key=value annotations. The group numbers are used by position in
// parse_feature_annotations, so adding a group here means renumbering there.
struct FeaturePatterns {
  regex::Regex inferred = regex::Regex::must_compile(R"(^(.*?)\s+\[inferred:(low|medium|high):([^]]*)\](.*)$)");
  regex::Regex catalog = regex::Regex::must_compile(R"(^(.*?)\s+\[catalog:([A-Za-z0-9_-]+)\](.*)$)");
  regex::Regex suggested = regex::Regex::must_compile(R"(^(.*?)\s+\[suggested:([^]]+)\](.*)$)");
  // "Login (FR-1, FR-2) [3/5]" splits into "Login", "FR-1, FR-2", 3 and 5. In "Login (beta) [3/5]"
  // the parentheses hold no FR, so the optional group stays unmatched and the name is "Login
  // (beta)".
  regex::Regex checklist = regex::Regex::must_compile(R"(^(.*?)(?:\s*\(([^)]*FR[^)]*)\))?\s*\[(\d+)/(\d+)\]$)");
};

// Compiles the patterns on the first call only; the language makes that initialization happen once
// even when several threads arrive together.
const FeaturePatterns& feature_patterns() {
  static const FeaturePatterns patterns;
  return patterns;
}

}  // namespace

// Tries the forms in a fixed order (inferred, catalog, suggested, checklist) and returns at the
// first that matches. A marker whose full pattern fails, such as an unknown confidence word, falls
// through to the later forms and in the end to the plain name.
FeatureAnnotations parse_feature_annotations(std::string_view description) {
  const FeaturePatterns& p = feature_patterns();
  FeatureAnnotations a;

  // Each pattern needs its literal; testing for it first spares most descriptions three of the
  // four captures.
  const bool may_be_inferred = description.find("[inferred:") != std::string_view::npos;
  const bool may_be_catalog = description.find("[catalog:") != std::string_view::npos;
  const bool may_be_suggested = description.find("[suggested:") != std::string_view::npos;
  const bool may_be_checklist = description.ends_with(']');

  if (const auto g = may_be_inferred ? p.inferred.captures(description) : std::nullopt) {
    a.display_name = display_name_of(g->str(1));
    a.source = "inferred";
    a.confidence = std::string(g->str(2));
    a.evidence_sources = split_list(g->str(3), '+');
    const std::string_view keys = g->str(4);
    const Progress progress = progress_from_tasks(keys);
    a.done = progress.done;
    a.total = progress.total;
    a.original_tag = annotation_value(keys, "tag");
    const auto count = annotation_value(keys, "evidence_count");
    const auto parsed = count ? parse_unsigned(*count) : std::nullopt;
    // An explicit evidence_count wins, even over a differing number of sources. Without a readable
    // one the sources are counted, so "[inferred:high:code+tests]" has 2.
    a.evidence_count = parsed ? *parsed : a.evidence_sources.size();
    a.evidence_summary = annotation_value(keys, "evidence").value_or("");
    return a;
  }
  if (const auto g = may_be_catalog ? p.catalog.captures(description) : std::nullopt) {
    a.display_name = display_name_of(g->str(1));
    a.source = "catalog";
    const std::string_view keys = g->str(3);
    const Progress progress = progress_from_tasks(keys);
    a.done = progress.done;
    a.total = progress.total;
    // This form has no evidence key of its own; its tags serve as the summary, cut at the next ';'
    // like other short values.
    a.evidence_summary = annotation_value(keys, "tags").value_or("");
    return a;
  }
  if (const auto g = may_be_suggested ? p.suggested.captures(description) : std::nullopt) {
    a.display_name = display_name_of(g->str(1));
    a.source = "suggested";
    a.evidence_sources = split_list(g->str(2), '+');
    a.evidence_count = a.evidence_sources.size();
    const Progress progress = progress_from_tasks(g->str(3));
    a.done = progress.done;
    a.total = progress.total;
    return a;
  }
  if (const auto g = may_be_checklist ? p.checklist.captures(description) : std::nullopt) {
    a.display_name = display_name_of(g->str(1));
    a.source = "explicit";
    // get(2) tells an unmatched group from a matched one, so the list is filled only when
    // parentheses with FR were present.
    if (g->get(2)) a.fr_numbers = split_list(g->str(2), ',');
    // The pattern guarantees digits, so parsing can fail only on a number beyond 64 bits, which
    // becomes 0. Each side falls back by itself here, unlike in progress_from_tasks.
    a.done = parse_unsigned(g->str(3)).value_or(0);
    a.total = parse_unsigned(g->str(4)).value_or(0);
    return a;
  }
  a.display_name = normalize_feature_display_name(description);
  a.source = "explicit";
  return a;
}

namespace {

// The replacement is a view of a string literal in the rule table, which lives as long as the
// program, so the cached rules never dangle.
struct Replacement {
  regex::Regex core;  // the pattern without its surrounding word boundaries
  std::string_view replacement;
};

// The rules in the order they apply: a case-insensitive pattern and its replacement.
constexpr std::pair<std::string_view, std::string_view> kDisplayNameTable[] = {
    {R"(io\s+uring)", "io_uring"},
    {R"(i\s+o)", "I/O"},
    {"api", "API"},
    {"cli", "CLI"},
    {"gpu", "GPU"},
    {"grpc", "gRPC"},
    {"hnsw", "HNSW"},
    {"http", "HTTP"},
    {"io", "I/O"},
    {"json", "JSON"},
    {"mvcc", "MVCC"},
    {"pki", "PKI"},
    {"quic", "QUIC"},
    {"rbac", "RBAC"},
    {"sdk", "SDK"},
    {"simd", "SIMD"},
    {"ttl", "TTL"},
    {"tui", "TUI"},
    {"wal", "WAL"},
};

// RE2's \b only knows ASCII word characters, so the boundaries are checked here against the
// Unicode word class: "é" right before "api" keeps it from matching, as it would for \b.
const std::vector<Replacement>& display_name_rules() {
  // Keeps the table's order, which matters: "io uring" has to become "io_uring" before the plain
  // "io" rule runs, or it would turn into "I/O uring".
  static const std::vector<Replacement> rules = [] {
    std::vector<Replacement> out;
    for (const auto& [pattern, replacement] : kDisplayNameTable)
      out.push_back({regex::Regex::must_compile("(?i)" + std::string(pattern)), replacement});
    return out;
  }();
  return rules;
}

// Every rule's pattern as one alternation: it matches somewhere exactly when some rule does.
const regex::Regex& any_display_name_rule() {
  static const regex::Regex any = [] {
    std::string pattern = "(?i)";
    for (const auto& [core, replacement] : kDisplayNameTable) {
      // The flag prefix "(?i)" is four characters long, so a longer pattern already holds a rule
      // and needs a '|' before the next. Without this test the alternation would start with an
      // empty branch that matches every text.
      if (pattern.size() > 4) pattern += '|';
      pattern += core;
    }
    return regex::Regex::must_compile(pattern);
  }();
  return any;
}

// The start of the text, and for word_at its end, count as having no word character beside them,
// so a rule can match there. `pos` must be a character boundary, which the ends of a match are.
bool word_before(std::string_view s, std::size_t pos) { return pos > 0 && is_word_char(char_before(s, pos)); }
bool word_at(std::string_view s, std::size_t pos) {
  return pos < s.size() && is_word_char(text::decode_utf8(s, pos).cp);
}

// Every non-overlapping match whose ends sit on word boundaries, left to right. Every core
// pattern begins and ends with a word character, so \b there means "no word character beside";
// a candidate that fails it is skipped by one character, as the boundary would have made the
// engine do.
std::string replace_words(const std::string& s, const Replacement& rule) {
  std::string out;
  // `copied` marks how far `s` has been carried over to `out`, while `pos` is where the search
  // goes on. For "api apis" the first match is replaced and copied becomes 3; the second is
  // followed by 's', so only pos advances and the tail " apis" is appended unchanged, giving "API
  // apis".
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    const auto m = rule.core.find(s, pos);
    if (!m) break;
    if (!word_before(s, m->start()) && !word_at(s, m->end())) {
      out.append(s, copied, m->start() - copied);
      out += rule.replacement;
      copied = m->end();
      pos = m->end();
    } else {
      // Moves on by a whole character so that the next search does not begin inside one; the
      // minimum of 1 guarantees progress and so an end to the loop.
      pos = m->start() + std::max<std::size_t>(text::decode_utf8(s, m->start()).len, 1);
    }
  }
  // A match is never empty, so any replacement leaves copied above 0, and 0 means that the text is
  // unchanged.
  if (copied == 0) return s;
  out.append(s, copied, std::string::npos);
  return out;
}

}  // namespace

std::string normalize_feature_display_name(std::string_view text) {
  // Joins the words with single spaces, which trims the ends and shrinks inner runs: "  grpc   api
  // " becomes "grpc api" here and "gRPC API" after the rules.
  std::string s;
  for (const auto word : split_whitespace(text)) {
    if (!s.empty()) s += ' ';
    s += word;
  }
  // One scan for all the rules first: a name that none of them can match anywhere (most names)
  // is done, and its result is the same as running each rule in turn.
  if (!any_display_name_rule().is_match(s)) return s;
  // Each rule works on the output of those before it. "io_uring" made by the first rule is left
  // alone by the later "io" rule, because the underscore beside it is a word character.
  for (const auto& rule : display_name_rules()) s = replace_words(s, rule);
  return s;
}

// ---- Document metadata -------------------------------------------------------------------------

std::optional<DocumentMetadata> derive_document_metadata(const Entity& e) {
  if (e.kind != EntityKind::DesignDoc && e.kind != EntityKind::DocSection) return std::nullopt;
  // Splits the description as a breadcrumb at " > ". Even an empty description yields one (empty)
  // part, so taking back() below is valid.
  std::vector<std::string_view> parts;
  {
    std::string_view d = e.description;
    std::size_t pos = 0;
    while (true) {
      const std::size_t next = d.find(" > ", pos);
      parts.push_back(d.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
      if (next == std::string_view::npos) break;
      pos = next + 3;
    }
  }
  std::string_view title = parts.back();
  // Without a last breadcrumb part the title comes from the id: the text behind its last '#', or
  // the whole id when it has none.
  if (title.empty()) {
    const std::size_t hash = e.id.rfind('#');
    title = hash == std::string::npos ? std::string_view(e.id) : std::string_view(e.id).substr(hash + 1);
  }
  // A whole document is depth 0 whatever its description holds; a section's depth is its number of
  // breadcrumb parts, so "Guide > Setup > Linux" is 3 deep and titled "Linux".
  const uint64_t depth = e.kind == EntityKind::DesignDoc ? 0 : parts.size();
  const uint64_t start_line = e.line == 0 ? 1 : e.line;
  const uint64_t end_line = e.end_line && *e.end_line >= start_line ? *e.end_line : start_line;
  // The text to be analysed is held in the signature field; the description stands in when that is
  // absent or empty. Both are views into `e`, which outlives the call below.
  const std::string_view section_text =
      e.signature && !e.signature->empty() ? std::string_view(*e.signature) : std::string_view(e.description);
  return build_document_metadata(e.id, e.file_path, title, depth, start_line, end_line, section_text);
}

namespace {

std::string source_kind_of(std::string_view path) {
  // Without a dot the whole path is compared as if it were the extension. The comparison is
  // case-sensitive, so "notes.md" is markdown but "NOTES.MD" falls through to "document".
  const std::size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (ext == "md") return "markdown";
  if (ext == "txt" || ext == "rst" || ext == "log" || ext == "text" || ext == "adoc") return "text";
  if (ext == "pdf") return "pdf";
  if (ext == "doc" || ext == "docx") return "word";
  if (ext == "ipynb") return "notebook";
  return "document";
}

// The sets remove duplicates and keep byte order, so the lists built from them do not depend on
// where in the text something was found.
struct MarkdownFacts {
  uint64_t table_count = 0;
  uint64_t list_count = 0;
  uint64_t link_count = 0;
  std::set<std::string> languages;
  std::set<std::string> references;
};

// Registration acts on state shared by the whole process. call_once makes concurrent callers wait
// until it is complete, so none looks up an extension too early.
void ensure_extensions_registered() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

void add_reference(std::set<std::string>& refs, std::string_view text) {
  const std::string_view t = trim(text);
  if (!t.empty()) refs.emplace(t);
}

// The Markdown library's table extension pads every row to the header's width and spends time
// quadratic in that width on each header, so a few hundred kilobytes of hostile pipes can keep a
// rebuild busy for minutes and fill memory with empty cells. Before parsing, the cells it could
// create are bounded from above in one pass: a delimiter-like line with c cells, followed by r
// non-blank lines, makes at most c * (r + 1) cells. When that bound is out of proportion to the
// text (real tables spell out nearly every cell), or a table is wider than any document needs,
// the text is parsed without tables; the pipe-line rule still marks it as holding one.
constexpr uint64_t kTableCellAllowance = 16384;
// A text of 1000 bytes may hold up to 16384 + 4 * 1000 = 20384 estimated cells before its tables
// are given up.
constexpr uint64_t kTableCellsPerByte = 4;
constexpr uint64_t kMaxTableColumns = 256;

// Looser than the real delimiter syntax on purpose of an upper bound: any mix of dashes, pipes,
// colons and blanks with at least one dash and one pipe counts. A carriage return would fail the
// test, but text_lines has already removed it from the line's end.
bool is_delimiter_like(std::string_view line) {
  bool dash = false;
  bool pipe = false;
  for (const char c : line) {
    if (c == '-')
      dash = true;
    else if (c == '|')
      pipe = true;
    else if (c != ':' && c != ' ' && c != '\t')
      return false;
  }
  return dash && pipe;
}

bool tables_within_budget(std::string_view text, const std::vector<std::string_view>& lines) {
  const uint64_t budget = kTableCellAllowance + kTableCellsPerByte * text.size();
  uint64_t cells = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_delimiter_like(lines[i])) continue;
    // One more column than pipes, since the outer pipes are optional: "--|--" has one pipe and two
    // columns. For "|--|--|" this gives 4, more than the real 2, which is fine for an upper bound.
    const uint64_t columns = static_cast<uint64_t>(std::count(lines[i].begin(), lines[i].end(), '|')) + 1;
    if (columns > kMaxTableColumns) return false;
    std::size_t end = i + 1;
    while (end < lines.size() && !trim(lines[end]).empty()) ++end;
    // end - i covers the delimiter line and the rows behind it, and the extra 1 stands for the
    // header above. Four columns followed by three rows count as 4 * (4 + 1) = 20 cells.
    cells += columns * (end - i + 1);
    if (cells > budget) return false;
    // With the loop's own increment the scan resumes at the blank line that ended the run, so rows
    // are not counted again and the pass stays linear.
    i = end - 1;
  }
  return true;
}

// The library's inline parser keeps every unmatched "![" on its bracket stack until the end of
// the paragraph, and each link it closes walks back over all the image openers below it to
// deactivate earlier link openers, so a few hundred kilobytes of "![[]()" take minutes (and even
// where that walk stays short, bracket soup is the parser's slowest input). One pass bounds the
// walk from above: openers are stacked as the parser stacks them (a blank line ends the
// paragraph, "]" takes the latest opener, an escaped character opens nothing), and every "]"
// that closes a link opener adds the image openers still open below it. Past a budget in
// proportion to the text, the metadata comes from the block structure alone: the parser is
// handed the text with its brackets turned into letters (no block construct starts with a
// bracket, so lists, tables and code blocks stay as they are), and the links are the pass's own
// count of "](" that close an opener; destinations then come only from the reference patterns.
// Real documents stay far below the budget and are parsed as they are.
constexpr uint64_t kImageWalkAllowance = uint64_t{1} << 16;
constexpr uint64_t kImageWalkPerByte = 8;

struct BracketScan {
  bool within_budget = true;
  uint64_t inline_links = 0;  // "](" closing an opener
};

BracketScan scan_brackets(std::string_view text) {
  const uint64_t budget = kImageWalkAllowance + kImageWalkPerByte * text.size();
  BracketScan scan;
  std::vector<bool> openers;  // true: an image opener
  // Equals the number of true entries in `openers` at all times, so each push, pop and clear of an
  // image opener must adjust it too.
  uint64_t images = 0;
  uint64_t walk = 0;
  bool blank_line = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      // A line feed reached while blank_line is still set ends a line that held only blanks, and
      // with it the paragraph. Openers on an ordinary line survive into the next.
      if (blank_line) {
        openers.clear();
        images = 0;
      }
      blank_line = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    blank_line = false;
    if (c == '\\') {
      // Skips the escaped character so that a bracket behind a backslash is ignored. A line feed
      // is not skipped, because the line tracking above must see it.
      if (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '!' && i + 1 < text.size() && text[i + 1] == '[') {
      openers.push_back(true);
      ++images;
      ++i;
    } else if (c == '[') {
      openers.push_back(false);
    } else if (c == ']' && !openers.empty()) {
      const bool image = openers.back();
      openers.pop_back();
      // Counts for images as well as links, matching walk_markdown, which adds both node types to
      // link_count.
      if (i + 1 < text.size() && text[i + 1] == '(') ++scan.inline_links;
      if (image) {
        --images;
      } else {
        // In "![[]()" the "]" closes the link opener while one image opener lies below, so walk
        // grows by 1. Thousands of leading "![" make each such closing add thousands.
        walk += images;
        // The scan goes on after the budget is exceeded, because inline_links must cover the whole
        // text to replace the parser's count.
        if (walk > budget) scan.within_budget = false;
      }
    }
  }
  return scan;
}

// The text with every bracket turned into a letter (see scan_brackets).
std::string without_brackets(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '[' || c == ']') c = 'x';
  }
  return out;
}

MarkdownFacts walk_markdown(std::string_view text, bool with_tables) {
  ensure_extensions_registered();
  MarkdownFacts facts;
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES);
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (!with_tables && std::strcmp(name, "table") == 0) continue;
    // An extension that is not found is skipped, and the text is then parsed without that syntax.
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, ext);
    }
  }
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(parser);
  cmark_iter* iter = cmark_iter_new(doc);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_CODE) {  // a leaf: only an enter event
      const char* literal = cmark_node_get_literal(node);
      const std::string_view code = literal ? literal : "";
      const std::string_view t = trim(code);
      // Only inline code that looks like a path or a qualified name becomes a reference:
      // `src/main.cpp` and `a::b` do, `count` does not.
      if (t.find("::") != std::string_view::npos || t.find('/') != std::string_view::npos) {
        add_reference(facts.references, t);
      }
      continue;
    }
    // Container nodes are reported on entering and on leaving; looking only at the entry counts
    // each list, link and table once.
    if (ev != CMARK_EVENT_ENTER) continue;
    switch (type) {
      case CMARK_NODE_CODE_BLOCK: {
        int fence_length = 0, fence_offset = 0;
        char fence_char = 0;
        // False for an indented code block, which has no info string and so names no language. For
        // a fence the first word counts, in lower case: "CPP title=x" gives "cpp".
        if (cmark_node_get_fenced(node, &fence_length, &fence_offset, &fence_char)) {
          const char* info = cmark_node_get_fence_info(node);
          std::string lang(first_word(info ? info : ""));
          if (!lang.empty()) {
            for (char& c : lang) {
              if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            facts.languages.insert(std::move(lang));
          }
        }
        break;
      }
      case CMARK_NODE_LIST: ++facts.list_count; break;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE: {
        ++facts.link_count;
        const char* url = cmark_node_get_url(node);
        add_reference(facts.references, url ? url : "");
        break;
      }
      default: {
        // The table type gets its number at run time when the extension is registered, so it
        // cannot be a case label and is recognised by name. Rows and cells have other names and
        // are not counted.
        const char* name = cmark_node_get_type_string(node);
        if (name != nullptr && std::strcmp(name, "table") == 0) ++facts.table_count;
        break;
      }
    }
  }
  // The iterator goes before the tree it walks, and the tree returned by cmark_parser_finish
  // belongs to this function. Literals and URLs point into the nodes, which is why they were
  // copied into `facts` first.
  cmark_iter_free(iter);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return facts;
}

// Applied twice: to the pattern matches alone, and again in build_document_metadata to the set
// merged with what the parser found.
constexpr std::size_t kMaxReferences = 24;

// Searches the raw text, so it also finds references the parser does not report as links, such as
// @feature(login) or a link written inside a code block. In each pattern group 1 is the reference
// itself.
void collect_pattern_references(std::string_view section, std::set<std::string>& refs) {
  static const regex::Regex patterns[] = {
      regex::Regex::must_compile(R"(@feature\(([^)]+)\))"),
      regex::Regex::must_compile(R"(\[[^\]]+\]\(([^)]+)\))"),
      regex::Regex::must_compile(R"(`([A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)+)`)"),
  };
  std::vector<std::string> found;
  for (const auto& re : patterns) {
    re.for_each_captures(section, [&](const regex::Captures& caps) {
      const std::string_view t = trim(caps.str(1));
      if (!t.empty()) found.emplace_back(t);
      return true;
    });
  }
  // Sorting and removing duplicates before the cut keeps the 24 smallest distinct references in
  // byte order, wherever they stand in the section.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.size() > kMaxReferences) found.resize(kMaxReferences);
  for (auto& f : found) refs.insert(std::move(f));
}

bool is_pipe_table_line(std::string_view line) {
  const std::string_view t = trim(line);
  // The count of two rejects a lone "|", whose single character is both the first and the last.
  return !t.empty() && t.front() == '|' && t.back() == '|' && std::count(t.begin(), t.end(), '|') >= 2;
}

bool is_plain_list_line(std::string_view line) {
  const std::string_view t = trim_start(line);
  if (starts_with(t, "- ") || starts_with(t, "* ") || starts_with(t, "+ ")) return true;
  const std::size_t dot = t.find('.');
  // An ordered item needs digits before the first dot and something after it, so "1. Install"
  // counts and "12." alone does not.
  return dot != std::string_view::npos && dot + 1 != t.size() && all_ascii_digits(t.substr(0, dot));
}

// Judges the first non-blank line only, trying '#' marks, then the words Page, Chapter and
// Section, then a leading section number. Without such a line, or when no rule fits, there is no
// level.
std::optional<uint64_t> heading_level_of(const std::vector<std::string_view>& lines) {
  std::string_view line;
  bool found = false;
  for (const auto l : lines) {
    line = trim(l);
    if (!line.empty()) {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;

  // find_first_not_of returns npos for a line of nothing but '#', so the result is clamped to the
  // line's length.
  const std::size_t hashes = std::min(line.find_first_not_of('#'), line.size());
  if (hashes >= 1 && hashes <= 6) {
    // Closing marks are removed before the test for a title: "## Setup ##" is level 2, while a
    // bare "###" has no title left and falls through to the rules below.
    std::string_view rest = trim(line.substr(hashes));
    while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
    if (!trim(rest).empty()) return hashes;
  }
  if (line.size() > 4 && starts_with(line, "Page ")) return 1;
  if (line.size() > 7 && starts_with(line, "Chapter ")) return 1;
  // The fixed level applies whatever number follows: "Section 4.1.2 Scope" is 2, while "4.1.2
  // Scope" reaches the counting below and is 3.
  if (line.size() > 7 && starts_with(line, "Section ")) return 2;

  std::string_view word = first_word(line);
  while (!word.empty() && (word.back() == '.' || word.back() == ')')) word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  // The level is the number of dotted pieces, each of which must be digits. "2.3. Goals" loses its
  // last dot and gives 2, "1..2" is refused for its empty piece, and seven pieces are capped at 6.
  uint64_t pieces = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = word.find('.', pos);
    const std::string_view piece = word.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (piece.empty() || !all_ascii_digits(piece)) return std::nullopt;
    ++pieces;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return std::min<uint64_t>(pieces, 6);
}

bool has_code_lines(const std::vector<std::string_view>& lines) {
  for (const auto line : lines) {
    // Fences may be indented, so they are tested on the trimmed line; the four-space and tab tests
    // need the untouched one.
    const std::string_view t = trim_start(line);
    if (starts_with(t, "```") || starts_with(t, "~~~")) return true;
    if (starts_with(line, "    ") || starts_with(line, "\t")) return true;
  }
  return false;
}

}  // namespace

DocumentMetadata build_document_metadata(std::string_view entity_id, std::string_view source_path,
                                         std::string_view title, uint64_t depth, uint64_t start_line, uint64_t end_line,
                                         std::string_view section_text) {
  DocumentMetadata m;
  m.entity_id = std::string(entity_id);
  m.source_path = std::string(source_path);
  m.source_kind = source_kind_of(source_path);
  m.title = std::string(title);
  m.depth = depth;
  m.start_line = start_line;
  m.end_line = std::max(start_line, end_line);

  // The lines and both budgets are computed before the parser sees the text, because they decide
  // how it may be parsed. `lines` points into section_text and is used again further down.
  const auto lines = text_lines(section_text);
  const bool with_tables = tables_within_budget(section_text, lines);
  const BracketScan brackets = scan_brackets(section_text);
  MarkdownFacts facts;
  if (brackets.within_budget) {
    facts = walk_markdown(section_text, with_tables);
  } else {
    // The bracket-free copy is a temporary that lasts until the call returns; that is enough,
    // because MarkdownFacts owns its strings. No link or image nodes arise from this copy, so the
    // scan's count is not added on top of the same links.
    facts = walk_markdown(without_brackets(section_text), with_tables);
    facts.link_count += brackets.inline_links;
  }
  // Runs on the original text, so link destinations are still found after a parse without
  // brackets.
  collect_pattern_references(section_text, facts.references);

  if (std::any_of(lines.begin(), lines.end(), is_pipe_table_line)) {
    // Raises the count to at least one instead of adding, so a table the parser has already
    // counted is not counted twice. The list rule below does the same.
    facts.table_count = std::max<uint64_t>(facts.table_count, 1);
  }
  if (std::any_of(lines.begin(), lines.end(), is_plain_list_line)) {
    facts.list_count = std::max<uint64_t>(facts.list_count, 1);
  }
  m.heading_level = heading_level_of(lines);
  // The language set adds fences that the line test cannot see, such as "> ```cpp" in a quote; the
  // line test adds code that names no language.
  m.has_code = !facts.languages.empty() || has_code_lines(lines);
  m.has_table = facts.table_count > 0;
  m.has_list = facts.list_count > 0;
  m.table_count = facts.table_count;
  m.list_count = facts.list_count;
  m.link_count = facts.link_count;
  m.code_languages.assign(facts.languages.begin(), facts.languages.end());
  // The set is in byte order, so when there are more than 24 references the smallest are kept and
  // the result is the same on every run.
  for (auto& ref : facts.references) {
    if (m.references.size() == kMaxReferences) break;
    m.references.push_back(ref);
  }
  return m;
}

// ---- Identifiers -------------------------------------------------------------------------------

std::optional<RelationKind> parse_relation_kind_lenient(std::string_view text) {
  // Drops '-' and '_' and lowers ASCII letters, so "calls-endpoint", "CALLS_ENDPOINT" and
  // "CallsEndpoint" all become "callsendpoint". Spaces are kept and prevent a match; an input of
  // separators alone ends up empty and is refused.
  std::string folded;
  for (char c : text) {
    if (c == '-' || c == '_') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    folded += c;
  }
  if (folded.empty()) return std::nullopt;
  for (const RelationKind kind : all_relation_kinds()) {
    const std::string_view name = relation_kind_name(kind);
    if (name.size() != folded.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < name.size() && equal; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      equal = c == folded[i];
    }
    if (equal) return kind;
  }
  return std::nullopt;
}

std::string finding_id(std::string_view check_name, const std::vector<std::string>& parts) {
  hash::Sha256 sha;
  // The explicit length is needed, because a view made from the literal alone would stop at the
  // zero byte and be empty.
  const std::string_view zero("\0", 1);
  sha.update(check_name);
  sha.update(zero);
  for (const auto& part : parts) {
    sha.update(part);
    // A zero byte closes each part, so where the parts are divided matters: "ab", "c" and "a",
    // "bc" give different ids. The order of the parts counts too, and callers must keep it fixed
    // to get the same id again.
    sha.update(zero);
  }
  const hash::Sha256Digest digest = sha.finish();
  return "finding-" + hash::to_hex(digest.data(), 8);
}

std::optional<std::string> id_number_after_prefix(std::string_view full_prefix, std::string_view id) {
  if (!starts_with(id, full_prefix)) return std::nullopt;
  std::string_view rest = id.substr(full_prefix.size());
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty() || !all_ascii_digits(rest)) return std::nullopt;
  // Removes leading zeros, giving the form decimal_less relies on: with the prefix "ADR-",
  // "ADR-007" gives "7", "ADR-000" gives "0" and "ADR-7a" gives nothing. The number stays text, so
  // its length is not limited by an integer type.
  const std::size_t first = rest.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(rest.substr(first));
}

namespace {
// Canonical decimal texts: the longer is larger, equal lengths compare digit by digit.
bool decimal_less(const std::string& a, const std::string& b) {
  // Comparing lengths first puts "9" before "10", which plain text order would reverse. This holds
  // only without leading zeros.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string decimal_increment(std::string n) {
  // Carries from the right: "199" becomes "200". When all digits were nines they are now zeros and
  // a leading 1 is added, so "99" becomes "100".
  for (std::size_t i = n.size(); i-- > 0;) {
    if (n[i] != '9') {
      ++n[i];
      return n;
    }
    n[i] = '0';
  }
  return "1" + n;
}
}  // namespace

std::string next_prefixed_id(std::string_view registry_prefix, std::size_t width,
                             const std::vector<std::string_view>& ids) {
  std::string full_prefix(registry_prefix);
  full_prefix += '-';
  std::optional<std::string> largest;
  // Ids with another prefix or a non-numeric rest are passed over. For "ADR-007", "ADR-12" and
  // "NOTE-40" with the prefix "ADR" the largest is "12"; gaps below it are not reused.
  for (const auto id : ids) {
    auto n = id_number_after_prefix(full_prefix, id);
    if (n && (!largest || decimal_less(*largest, *n))) largest = std::move(n);
  }
  std::string next = largest ? decimal_increment(std::move(*largest)) : std::string("1");
  // Pads with zeros up to the width but never shortens: 13 at width 4 becomes "0013", while a
  // number longer than the width is kept whole.
  if (next.size() < width) next.insert(0, width - next.size(), '0');
  return full_prefix + next;
}

}  // namespace vellix::graph::model
