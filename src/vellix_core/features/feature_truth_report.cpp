// feature_truth — the feature-truth report: its records, the build and the JSON writer (see
// feature_truth.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_set>

#include "base/json/write.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/stale_knowledge.hpp"
#include "vellix_core/features/feature_truth.hpp"

namespace vellix::feature_truth {

namespace r = records::read;
namespace gm = graph::model;

// ---------------------------------------------------------------------------------------------
// Record tables (the JSON key orders)

const r::Table& record_table(const FeatureTruthCounts*) {
  using R = FeatureTruthCounts;
  using r::required, r::U64;
  // The unnamed pointer parameter only selects the overload by its type and is never read. The
  // table is built on the first call and lives until the program ends, so returning a reference is
  // sound. The order of the entries is the order of the JSON keys.
  static const r::Table t("FeatureTruthCounts",
                          {
                              required<&R::features, U64>("features"),
                              required<&R::explicit_features, U64>("explicit_features"),
                              required<&R::inferred_features, U64>("inferred_features"),
                              required<&R::complete_features, U64>("complete_features"),
                              required<&R::implemented_features, U64>("implemented_features"),
                              required<&R::documented_only_features, U64>("documented_only_features"),
                              required<&R::contradictions, U64>("contradictions"),
                              required<&R::stale_evidence, U64>("stale_evidence"),
                              required<&R::stale_knowledge_findings, U64>("stale_knowledge_findings"),
                              required<&R::lifecycle_planned, U64>("lifecycle_planned"),
                              required<&R::lifecycle_active, U64>("lifecycle_active"),
                              required<&R::lifecycle_shipped, U64>("lifecycle_shipped"),
                              required<&R::lifecycle_deprecated, U64>("lifecycle_deprecated"),
                              required<&R::lifecycle_archived, U64>("lifecycle_archived"),
                              required<&R::lifecycle_removed, U64>("lifecycle_removed"),
                              required<&R::lifecycle_superseded, U64>("lifecycle_superseded"),
                          });
  return t;
}

const r::Table& record_table(const FeatureTruthFeature*) {
  using R = FeatureTruthFeature;
  using r::required, r::Str, r::U64, r::List, r::Opt;
  static const r::Table t("FeatureTruthFeature",
                          {
                              required<&R::entity_id, Str>("entity_id"),
                              required<&R::tag, Str>("tag"),
                              required<&R::display_name, Str>("display_name"),
                              required<&R::source, Str>("source"),
                              required<&R::declared_state, Str>("declared_state"),
                              required<&R::observed_state, Str>("observed_state"),
                              required<&R::reconciled_state, Str>("reconciled_state"),
                              required<&R::lifecycle, Str>("lifecycle"),
                              required<&R::code_links, List<Str>>("code_links"),
                              required<&R::doc_links, List<Str>>("doc_links"),
                              required<&R::crate_links, List<Str>>("crate_links"),
                              required<&R::evidence_sources, List<Str>>("evidence_sources"),
                              r::defaulted<&R::successor_feature, Opt<Str>>("successor_feature", r::Omit::WhenAbsent),
                              r::optional<&R::confidence, Opt<Str>>("confidence"),
                              required<&R::contradiction_count, U64>("contradiction_count"),
                              required<&R::stale_evidence_count, U64>("stale_evidence_count"),
                          });
  return t;
}

const r::Table& record_table(const FeatureTruthFinding*) {
  using R = FeatureTruthFinding;
  using r::required, r::Str;
  static const r::Table t("FeatureTruthFinding", {
                                                     required<&R::id, Str>("id"),
                                                     required<&R::severity, Str>("severity"),
                                                     required<&R::category, Str>("category"),
                                                     required<&R::feature_id, Str>("feature_id"),
                                                     required<&R::file_path, Str>("file_path"),
                                                     required<&R::message, Str>("message"),
                                                     required<&R::remediation, Str>("remediation"),
                                                 });
  return t;
}

const r::Table& record_table(const FeatureTruthReport*) {
  using R = FeatureTruthReport;
  using r::required, r::List, r::Rec;
  // The nested records are named by type through Rec, so the counts, features and findings take
  // their keys from their own tables above.
  static const r::Table t("FeatureTruthReport", {
                                                    required<&R::schema_version, r::U32>("schema_version"),
                                                    required<&R::strict, r::Bool>("strict"),
                                                    required<&R::clean, r::Bool>("clean"),
                                                    required<&R::caveat, r::Str>("caveat"),
                                                    required<&R::counts, Rec<FeatureTruthCounts>>("counts"),
                                                    required<&R::features, List<Rec<FeatureTruthFeature>>>("features"),
                                                    required<&R::findings, List<Rec<FeatureTruthFinding>>>("findings"),
                                                });
  return t;
}

// The report is turned into a JSON value first and then printed, so a field reaches the output
// only through its entry in the record tables.
void write_feature_truth_report_json(std::string& out, const FeatureTruthReport& report) {
  json::write_pretty(out, feature_truth_report_to_json_value(report));
}

// ---------------------------------------------------------------------------------------------
// Findings

FeatureTruthFinding new_feature_truth_finding(std::string_view severity, std::string_view category,
                                              std::string_view feature_id, std::string_view file_path,
                                              std::string_view message, std::string_view remediation) {
  FeatureTruthFinding f;
  // Only the surface, category and feature id go into the id. Rewording a message or changing a
  // severity leaves it alone, while two findings of one category for one feature would share it.
  f.id = gm::finding_id(kFeatureTruthSurface, {std::string(category), std::string(feature_id)});
  f.severity = std::string(severity);
  f.category = std::string(category);
  f.feature_id = std::string(feature_id);
  f.file_path = std::string(file_path);
  f.message = std::string(message);
  f.remediation = std::string(remediation);
  return f;
}

FeatureTruthFinding new_medium_feature_truth_finding(std::string_view category, std::string_view feature_id,
                                                     std::string_view file_path, std::string_view message,
                                                     std::string_view remediation) {
  return new_feature_truth_finding("medium", category, feature_id, file_path, message, remediation);
}

// An empty list is clean, and "medium" and "low" findings do not count against it.
bool feature_truth_findings_clean(const std::vector<FeatureTruthFinding>& findings) {
  return std::none_of(findings.begin(), findings.end(),
                      [](const FeatureTruthFinding& f) { return f.severity == "high"; });
}

// ---------------------------------------------------------------------------------------------
// The build

namespace {

// Marks nodes that are not Feature entities. Zero cannot serve, because it is the position of the
// first feature.
constexpr uint32_t kNotAFeature = UINT32_MAX;

// The category texts are part of what finding ids are computed from, so editing one changes the
// ids of its findings.
constexpr std::string_view kContradiction = "feature_truth_contradiction";
constexpr std::string_view kContradictionFix =
    "add/repair @feature links, update checklist completion, or remove stale evidence";
constexpr std::string_view kStaleEvidence = "stale_feature_evidence";
constexpr std::string_view kStaleEvidenceMessage =
    "inferred feature evidence appears stale or duplicates an explicit feature";
constexpr std::string_view kStaleEvidenceFix =
    "promote valid inferred evidence to the checklist or remove the stale tag/evidence";
constexpr std::string_view kRetiredTag = "retired_feature_tag";
constexpr std::string_view kRetiredTagMessage = "feature tag namespace indicates retired/deprecated/removed status";
constexpr std::string_view kRetiredTagFix =
    "move retired features out of active checklists or document the deprecation explicitly";
constexpr std::string_view kDuplicateInferred = "duplicate_inferred_explicit_feature";
constexpr std::string_view kDuplicateInferredMessage = "inferred feature duplicates an explicit checklist tag";
constexpr std::string_view kDuplicateInferredFix = "dedupe inferred evidence into the explicit feature record";
constexpr std::string_view kDuplicateName = "duplicate_feature_name";
constexpr std::string_view kDuplicateNameFix = "merge duplicate checklist entries or make feature names more specific";

// What FeatureTaggedBy and FeatureImplementedBy relations link to one feature: target ids, views
// into the graph, in relation order with repeats.
struct LinkSets {
  std::vector<std::string_view> code;
  std::vector<std::string_view> docs;
  std::vector<std::string_view> crates;
};

// One reported feature. The metadata is owned, but the path and description are views into the
// graph, which must stay alive and unchanged during the build. The `feature` position differs from
// the row's own position, since rows are sorted by id and leave out suggested features.
struct Row {
  gm::FeatureMetadata metadata;
  std::string_view file_path;
  std::string_view description;
  uint32_t feature = 0;  // position among the graph's Feature entities (its link sets)
};

bool is_explicit_source(std::string_view source) { return source == "explicit" || source == "catalog"; }

// Sorts the caller's vector in place, since std::unique drops only neighbouring repeats: {b, a, b}
// becomes {a, b}. The result holds copies, which lets the report outlive the graph.
std::vector<std::string> sorted_unique(std::vector<std::string_view>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return {ids.begin(), ids.end()};
}

// Without tasks nothing is declared, whatever `done` says. With 2 of 3 done the feature is
// incomplete; 3 of 3 is complete, and so is a done count above the total.
std::string_view declared_state_of(const gm::FeatureMetadata& m) {
  if (m.total == 0) return "unknown";
  return m.done < m.total ? "incomplete" : "complete";
}

// Reads the link lists of `f`, so they must be filled before the call. One code or crate link
// outweighs any number of documents, and evidence without links counts as documented.
std::string_view observed_state_of(const FeatureTruthFeature& f, uint64_t evidence_count) {
  if (!f.code_links.empty() || !f.crate_links.empty()) return "implemented";
  if (!f.doc_links.empty() || evidence_count != 0) return "documented";
  return "unobserved";
}

// The archive flag matters only for a complete feature without code: it gives "archived_complete"
// in place of "declared_complete_without_code". Documents do not change that case. An incomplete
// and an unknown declaration differ only when code is observed; otherwise both give the same two
// results.
std::string_view reconciled_state_of(std::string_view declared, std::string_view observed, bool archived) {
  const bool implemented = observed == "implemented";
  if (declared == "complete") {
    if (implemented) return "verified_complete";
    return archived ? "archived_complete" : "declared_complete_without_code";
  }
  if (declared == "incomplete") {
    if (implemented) return "implemented_but_declared_incomplete";
    return observed == "documented" ? "documented_without_code" : "unobserved";
  }
  if (implemented) return "observed_without_declared_state";
  return observed == "documented" ? "documented_without_code" : "unobserved";
}

// Matches whole segments, so "ui::retired::x" is true and "ui::retired_x" is false. The word list
// differs from that of classify_lifecycle: "retired" raises a finding here but sets no stage
// there, and "superseded" sets a stage there but raises nothing here.
bool has_retired_segment(std::string_view tag) {
  while (true) {
    const size_t sep = tag.find("::");
    const std::string_view segment = tag.substr(0, sep);
    if (segment == "retired" || segment == "removed" || segment == "deprecated") return true;
    if (sep == std::string_view::npos) return false;
    // Steps past the two colons. A tag that ends in "::" leaves an empty last segment, which
    // matches no word and ends the loop.
    tag.remove_prefix(sep + 2);
  }
}

// Returns a reference so that the caller can increment the counter in place. Superseded leaves the
// switch and shares the final return, so every path yields a counter.
uint64_t& stage_counter(FeatureTruthCounts& c, FeatureLifecycle stage) {
  switch (stage) {
    case FeatureLifecycle::Planned: return c.lifecycle_planned;
    case FeatureLifecycle::Active: return c.lifecycle_active;
    case FeatureLifecycle::Shipped: return c.lifecycle_shipped;
    case FeatureLifecycle::Deprecated: return c.lifecycle_deprecated;
    case FeatureLifecycle::Archived: return c.lifecycle_archived;
    case FeatureLifecycle::Removed: return c.lifecycle_removed;
    case FeatureLifecycle::Superseded: break;
  }
  return c.lifecycle_superseded;
}

}  // namespace

// The steps build on each other: link sets need the feature positions, the rows need the sorted
// nodes, and the per-feature step needs the complete set of explicit tags, because a duplicate may
// sort before the feature it duplicates. Findings follow that order too: those of each feature
// first, then the shared names.
FeatureTruthReport build_feature_truth_report(const graph::EntityGraph& graph, bool strict) {
  // A. Link sets, in one pass over the relations; each Feature entity is known by its position.
  std::vector<uint32_t> feature_of(graph.node_count(), kNotAFeature);
  // Positions are handed out in node order. For nodes of kind Feature, other, Feature the table
  // becomes 0, kNotAFeature, 1 and the count ends at 2.
  uint32_t feature_count = 0;
  for (uint64_t i = 0; i < graph.node_count(); ++i)
    if (graph.entity(static_cast<graph::NodeIndex>(i)).kind == gm::EntityKind::Feature) feature_of[i] = feature_count++;
  std::vector<LinkSets> links(feature_count);
  for (uint64_t i = 0; i < graph.edge_count(); ++i) {
    const auto edge = graph.edge(static_cast<graph::EdgeIndex>(i));
    // Only relations that start at a feature are used; one that merely points to a feature is
    // skipped.
    const uint32_t feature = feature_of[edge.source];
    if (feature == kNotAFeature) continue;
    const gm::Entity& target = graph.entity(edge.target);
    if (edge.kind == gm::RelationKind::FeatureTaggedBy) {
      // A tagged target of any other kind counts as code, and code makes the feature
      // "implemented". A new document kind must therefore be added here, or its links would be
      // taken for code.
      const bool document = target.kind == gm::EntityKind::DesignDoc || target.kind == gm::EntityKind::DocSection;
      (document ? links[feature].docs : links[feature].code).push_back(target.id);
    } else if (edge.kind == gm::RelationKind::FeatureImplementedBy) {
      links[feature].crates.push_back(target.id);
    }
  }

  // B, C. Rows of every feature but the suggested ones, by entity id (the ids are unique, so
  // sorting the entities first gives the stable order of the rows).
  std::vector<graph::NodeIndex> nodes;
  nodes.reserve(feature_count);
  for (uint64_t i = 0; i < graph.node_count(); ++i)
    if (feature_of[i] != kNotAFeature) nodes.push_back(static_cast<graph::NodeIndex>(i));
  std::sort(nodes.begin(), nodes.end(),
            [&](graph::NodeIndex a, graph::NodeIndex b) { return graph.entity(a).id < graph.entity(b).id; });
  std::vector<Row> rows;
  rows.reserve(feature_count);
  for (graph::NodeIndex node : nodes) {
    const gm::Entity& e = graph.entity(node);
    gm::FeatureMetadata metadata = gm::derive_feature_metadata(e.id, e.description);
    // Skipping here keeps suggested features out of everything that follows: tags, names, counts
    // and findings. Their link sets were collected but are never read.
    if (metadata.source == "suggested") continue;
    rows.push_back(Row{std::move(metadata), e.file_path, e.description, feature_of[node]});
  }

  // D. The explicit tags, and the explicit features by ASCII-lower-cased display name.
  std::unordered_set<std::string_view> explicit_tags;
  // An ordered map, so that the duplicate-name findings come out in the same order on each run.
  std::map<std::string, std::vector<uint32_t>> by_name;  // row positions, in row order
  for (uint32_t i = 0; i < rows.size(); ++i) {
    const gm::FeatureMetadata& m = rows[i].metadata;
    if (!is_explicit_source(m.source)) continue;
    // The set holds views of the tag strings inside `rows`. From here on `rows` must not grow or
    // be reordered, as that could leave the views dangling.
    explicit_tags.insert(m.tag);
    // "Export" and "export" fall under one key; only ASCII letters are folded. The key is a
    // separate string, so it survives the move of the display name below.
    by_name[text::ascii_lower(m.display_name)].push_back(i);
  }

  // E. Per feature.
  FeatureTruthReport report;
  report.strict = strict;
  FeatureTruthCounts& counts = report.counts;
  report.features.reserve(rows.size());
  // The rows are not const because strings are moved out of their metadata. The file path is a
  // view and stays usable for the duplicate-name findings after the loop.
  for (Row& row : rows) {
    gm::FeatureMetadata& m = row.metadata;
    LinkSets& sets = links[row.feature];
    FeatureTruthFeature f;
    // The links come first because the observed state is read from them.
    f.code_links = sorted_unique(sets.code);
    f.doc_links = sorted_unique(sets.docs);
    f.crate_links = sorted_unique(sets.crates);
    const std::string_view declared = declared_state_of(m);
    const std::string_view observed = observed_state_of(f, m.evidence_count);
    const bool archived = is_archived_feature_path(row.file_path);
    const bool complete = declared == "complete";
    const bool implemented = observed == "implemented";
    const bool inferred = m.source == "inferred";
    // Compares the original tag, not the feature's current one, and tests that it is present
    // before reading it. An inferred feature with original tag "ui::export" is a duplicate when an
    // explicit or catalog feature has the tag "ui::export".
    const bool duplicates_explicit = inferred && m.original_tag && explicit_tags.contains(*m.original_tag);

    // The bool becomes 0 or 1. With 3 of 3 tasks done and only documents linked, the result is 1,
    // or 0 in an archived folder. With 2 of 3 done and code linked it is 1 even when archived. An
    // unknown declaration never contradicts.
    f.contradiction_count = ((complete && !implemented && !archived) || (declared == "incomplete" && implemented));
    // A complete declaration without code is the only case in this build that raises "high", so it
    // alone can make the report unclean.
    if (f.contradiction_count != 0)
      report.findings.push_back(new_feature_truth_finding(
          complete ? "high" : "medium", kContradiction, m.entity_id, row.file_path,
          fmt::format("declared_state={} but observed_state={}", declared, observed), kContradictionFix));
    // An inferred feature with documents only that also repeats an explicit tag scores 2, yet
    // raises a single stale-evidence finding. Features from other sources stay at 0.
    if (inferred) f.stale_evidence_count = uint64_t{observed == "documented"} + uint64_t{duplicates_explicit};
    if (f.stale_evidence_count != 0)
      report.findings.push_back(new_medium_feature_truth_finding(kStaleEvidence, m.entity_id, row.file_path,
                                                                 kStaleEvidenceMessage, kStaleEvidenceFix));
    if (has_retired_segment(m.tag))
      report.findings.push_back(new_medium_feature_truth_finding(kRetiredTag, m.entity_id, row.file_path,
                                                                 kRetiredTagMessage, kRetiredTagFix));
    // Such a feature has already raised a stale-evidence finding above; the different category
    // gives this one its own id input.
    if (duplicates_explicit)
      report.findings.push_back(new_medium_feature_truth_finding(kDuplicateInferred, m.entity_id, row.file_path,
                                                                 kDuplicateInferredMessage, kDuplicateInferredFix));

    FeatureLifecycleInfo stage = classify_lifecycle(m, row.file_path, row.description, declared, observed);

    ++counts.features;
    // The source is read here, before it is moved into the record below. A source that is neither
    // explicit, catalog nor inferred adds to the total only.
    counts.explicit_features += is_explicit_source(m.source);
    counts.inferred_features += inferred;
    counts.complete_features += complete;
    counts.implemented_features += implemented;
    counts.documented_only_features += observed == "documented";
    counts.contradictions += f.contradiction_count;
    counts.stale_evidence += f.stale_evidence_count;
    // Each row raises exactly one stage counter, so the seven lifecycle counts add up to
    // `features`.
    ++stage_counter(counts, stage.lifecycle);

    f.entity_id = m.entity_id;
    f.tag = m.tag;  // the explicit tag set holds views of the tags
    // Moving is possible because nothing reads these fields of the row again.
    f.display_name = std::move(m.display_name);
    f.source = std::move(m.source);
    f.declared_state = std::string(declared);
    f.observed_state = std::string(observed);
    f.reconciled_state = std::string(reconciled_state_of(declared, observed, archived));
    f.lifecycle = std::string(lifecycle_name(stage.lifecycle));
    f.evidence_sources = std::move(m.evidence_sources);
    // Set only when a lifecycle marker named a successor; the stages taken from tag, path or
    // states carry none.
    f.successor_feature = std::move(stage.successor_feature);
    f.confidence = std::move(m.confidence);
    // One record is added per row without skipping, so report.features[i] and rows[i] describe the
    // same feature. The duplicate-name step relies on this.
    report.features.push_back(std::move(f));
  }

  // F. Display names shared by explicit features: one low finding per feature, by key bytes.
  for (const auto& [name, members] : by_name) {
    if (members.size() < 2) continue;
    const std::string message =
        fmt::format("feature display name `{}` appears in {} feature records", name, members.size());
    // Each member gets the same message under its own feature id: three features named "Export"
    // give three findings, each quoting `export` and the number 3.
    for (uint32_t i : members)
      report.findings.push_back(new_feature_truth_finding("low", kDuplicateName, report.features[i].entity_id,
                                                          rows[i].file_path, message, kDuplicateNameFix));
  }

  // G. Only the stale-knowledge totals enter the report.
  const auto stale = platform::stale_knowledge::scan_stale_knowledge(graph, std::nullopt);
  // These totals add no findings, so they raise the count without affecting `clean`.
  counts.stale_knowledge_findings =
      stale.doc_to_removed_symbol + stale.dead_rust_example + stale.stale_adr_link + stale.orphaned_feature_claim;

  // H.
  report.clean = feature_truth_findings_clean(report.findings);
  return report;
}

}  // namespace vellix::feature_truth
