// commands — the `@feature` tag scan (one file of the commands module; see tag_check.hpp).
#include "vellix_core/commands/tag_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vellix_core/analyze/features.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace vellix::commands {

namespace gm = graph::model;
namespace af = analyze::features;

// Compares the feature tags written in workspace files with those known from graph entities and
// the declared registry, and turns mismatches into a sorted, counted report.
// build_check_tags_report gathers three tag sets, classifies each distinct scanned tag once, adds
// graph features that no tagging edge leaves from, then sorts and recounts. The JSON writer copies
// counts and clean as they stand, so code that changes the findings must call recount_tag_findings
// before writing.
const std::string_view kTagCheckCaveat =
    "A clean check-tags report is necessary, not sufficient: it proves tag references match known feature records, "
    "but not that the tagged code is exercised or deployed.";

namespace {

// The largest whole-tag distance an unknown tag's suggestion may name, whatever the settings say.
constexpr uint64_t kUnknownSuggestionDistance = 3;

// The result is a view into the caller's string and lives no longer than it. "feature::login"
// gives "login", the prefix being 9 characters; an id without the prefix comes back whole.
std::string_view feature_tag_of(std::string_view id) {
  if (id.starts_with("feature::")) id.remove_prefix(9);
  return id;
}

std::string did_you_mean(std::string_view tag) { return fmt::format("did you mean \"{}\"?", tag); }

// One tag may be in several sets; the order of the tests in classify decides which one counts.
struct TagSets {
  std::set<std::string> known;  // ordered: equally close candidates resolve to the smaller tag
  std::unordered_set<std::string> inferred;
  std::unordered_set<std::string> suggested;
};

// The classification of one distinct tag; findings differ only by place.
struct Classified {
  // kind and detail are views of string literals, so they stay valid however long an entry is
  // kept; suggestion and id are built at run time and have to be owned.
  std::string_view kind;  // empty: known
  std::string_view detail;
  std::string suggestion;
  std::string id;
};

Classified classify(const std::string& tag, const TagSets& sets, uint64_t typo_distance) {
  Classified c;
  if (sets.known.contains(tag)) return c;
  // This test comes before the inferred and suggested lookups, so a tag close enough to a known
  // one is reported as a typo even when a candidate carries exactly that tag.
  if (auto close = af::closest_known_tag(tag, sets.known, typo_distance)) {
    c.kind = "likely_typo";
    c.detail = "tag looks like a typo for an explicit feature tag";
    c.suggestion = did_you_mean(*close);
  } else if (sets.inferred.contains(tag)) {
    c.kind = "inferred_tag";
    c.detail = "tag references an inferred feature candidate";
    c.suggestion = "promote valid inferred evidence to the feature registry";
  } else if (sets.suggested.contains(tag)) {
    c.kind = "suggested_tag";
    c.detail = "tag references a suggested checklist candidate";
    c.suggestion = "promote the candidate to the registry to make it valid";
  } else {
    // Reached only when closest_known_tag found nothing for the configured distance. The search
    // below may still name a known tag, which changes the suggestion but not the kind.
    c.kind = "unknown_tag";
    c.detail = "tag references no valid, inferred, or suggested feature";
    const std::string* best = nullptr;
    // Starting one above the limit lets a distance of exactly 3 be accepted, while the strict
    // comparison keeps the first of equals: known tags at distances 3, 2 and 2 give the second
    // one.
    size_t best_distance = kUnknownSuggestionDistance + 1;
    for (const std::string& known : sets.known) {
      const auto d = af::bounded_tag_distance(tag, known, kUnknownSuggestionDistance);
      if (d && *d < best_distance) {
        best = &known;
        best_distance = *d;
      }
    }
    c.suggestion = best ? did_you_mean(*best) : "create or correct the feature registry entry";
  }
  c.id = gm::finding_id("check-tags", {std::string(c.kind), tag});
  return c;
}

// Absent sorts before present.
template <typename T>
bool optional_less(const std::optional<T>& a, const std::optional<T>& b) {
  // With a value missing, the result is true only if a alone is absent. Two absent values are
  // therefore equal, as the strict ordering used by the sort requires.
  if (!a || !b) return !a && b;
  return *a < *b;
}

}  // namespace

Result<TagCheckReport, ExitStatus> build_check_tags_report(const std::string& root, const graph::EntityGraph& graph,
                                                           std::ostream& err) {
  TagCheckReport report;
  const af::FeatureSettings settings = af::load_feature_config(root);
  // Returning ahead of the registry load means an unreadable registry is no error in this mode.
  if (settings.recognition == af::FeatureRecognitionMode::Off) return report;

  TagSets sets;
  for (const gm::Entity& e : graph.entities()) {
    if (e.kind != gm::EntityKind::Feature) continue;
    const gm::FeatureAnnotations a = gm::parse_feature_annotations(e.description);
    if (a.source == "explicit" || a.source == "catalog") {
      sets.known.emplace(feature_tag_of(e.id));
    } else if (a.source == "inferred") {
      // An inferred feature is matched by its recorded original tag, not by its id; one without
      // that tag adds nothing.
      if (a.original_tag) sets.inferred.insert(*a.original_tag);
    } else if (a.source == "suggested") {
      sets.suggested.emplace(feature_tag_of(e.id));
    }
  }
  const std::string registry = (std::filesystem::path(root) / feature_catalog::kDefaultRegistryPath).string();
  auto declared = feature_catalog::load_declared_catalog(registry);
  if (!declared.ok()) {
    err << fmt::format("Error loading feature registry {}: {}\n", registry, declared.error().message);
    return Err(kExitFailure);
  }
  // A successful load may still hold no catalog, and then the known tags come from the graph
  // alone.
  if (declared->has_value())
    for (const feature_catalog::DeclaredFeature& f : (*declared)->features)
      for (std::string& t : feature_catalog::declared_feature_tags(f)) sets.known.insert(std::move(t));
  // No untagged_feature finding is lost by this return, since any explicit or catalog entity has
  // already put its tag into known.
  if (sets.known.empty() && sets.inferred.empty() && sets.suggested.empty()) return report;

  std::unordered_set<graph::NodeIndex> tagged;
  for (uint64_t i = 0; i < graph.edge_count(); ++i) {
    const auto edge = graph.edge(static_cast<graph::EdgeIndex>(i));
    if (edge.kind == gm::RelationKind::FeatureTaggedBy) tagged.insert(edge.source);
  }
  std::unordered_set<std::string_view> tagged_tags;
  // The source end of a tagging edge is the feature. Reducing nodes to tags lets one tagged node
  // also cover another feature entity whose id reduces to the same tag.
  for (graph::NodeIndex n : tagged) tagged_tags.insert(feature_tag_of(graph.entity(n).id));

  const workspace_ignore::WorkspaceIgnore ignore = workspace_ignore::WorkspaceIgnore::load(root);
  // An unknown tag is measured against the whole known set, so the result is kept per tag and
  // reused for its other occurrences.
  std::unordered_map<std::string, Classified> memo;
  for (af::FeatureTagOccurrence& o : af::scan_feature_tags(root, ignore)) {
    auto it = memo.find(o.tag);
    if (it == memo.end()) it = memo.emplace(o.tag, classify(o.tag, sets, settings.likely_typo_distance)).first;
    const Classified& c = it->second;
    if (c.kind.empty()) continue;
    // Tag and path can be moved because the memo has its own copy of the key; id and suggestion
    // are copied because later occurrences of the tag need them again.
    report.findings.push_back(
        {c.id, std::string(c.kind), std::move(o.tag), std::move(o.path), o.line, std::string(c.detail), c.suggestion});
  }

  // This pass goes by the graph's edges, not by the tags just scanned: a tag found in a file but
  // without an edge leaves its feature untagged. Features declared only in the registry are not
  // looked at here.
  for (const gm::Entity& e : graph.entities()) {
    if (e.kind != gm::EntityKind::Feature) continue;
    const std::string_view tag = feature_tag_of(e.id);
    if (tagged_tags.contains(tag)) continue;
    const gm::FeatureAnnotations a = gm::parse_feature_annotations(e.description);
    if (a.source != "explicit" && a.source != "catalog") continue;
    TagFinding f;
    f.kind = "untagged_feature";
    f.tag = std::string(tag);
    f.id = gm::finding_id("check-tags", {f.kind, f.tag});
    // An entity without a file has no place to show.
    if (!e.file_path.empty()) {
      f.file_path = e.file_path;
      f.line = e.line;
    }
    f.detail = "explicit feature has no @feature tags in code";
    f.suggestion = "add @feature tags to implementation code or update the feature record";
    report.findings.push_back(std::move(f));
  }

  // Stability matters when one tag occurs twice on the same line: all four keys are equal and the
  // scan order is kept.
  std::stable_sort(report.findings.begin(), report.findings.end(), [](const TagFinding& a, const TagFinding& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.tag != b.tag) return a.tag < b.tag;
    if (a.file_path != b.file_path) return optional_less(a.file_path, b.file_path);
    return optional_less(a.line, b.line);
  });
  recount_tag_findings(report);
  return report;
}

void recount_tag_findings(TagCheckReport& report) {
  // Starting from zero makes the call repeatable after findings were removed or added.
  report.counts = {};
  for (const TagFinding& f : report.findings) {
    if (f.kind == "unknown_tag")
      ++report.counts.unknown_tags;
    else if (f.kind == "likely_typo")
      ++report.counts.likely_typos;
    else if (f.kind == "inferred_tag")
      ++report.counts.inferred_tags;
    else if (f.kind == "suggested_tag")
      ++report.counts.suggested_tags;
    else if (f.kind == "untagged_feature")
      ++report.counts.untagged_explicit_features;
  }
  // The other three kinds are only informative: two inferred tags and one untagged feature still
  // give a clean report, while a single likely typo does not.
  report.clean = report.counts.unknown_tags == 0 && report.counts.likely_typos == 0;
}

json::Value tag_check_report_to_json(const TagCheckReport& report) {
  json::Object counts;
  counts.set("unknown_tags", report.counts.unknown_tags);
  counts.set("likely_typos", report.counts.likely_typos);
  counts.set("inferred_tags", report.counts.inferred_tags);
  counts.set("suggested_tags", report.counts.suggested_tags);
  counts.set("untagged_explicit_features", report.counts.untagged_explicit_features);
  json::Array findings;
  findings.reserve(report.findings.size());
  for (const TagFinding& f : report.findings) {
    json::Object o;
    // Seven is the number of keys when both file path and line are present.
    o.reserve(7);
    o.set("id", f.id);
    o.set("kind", f.kind);
    o.set("tag", f.tag);
    if (f.file_path) o.set("file_path", *f.file_path);
    if (f.line) o.set("line", *f.line);
    o.set("detail", f.detail);
    o.set("suggestion", f.suggestion);
    findings.emplace_back(std::move(o));
  }
  json::Object out;
  out.set("schema_version", report.schema_version);
  out.set("clean", report.clean);
  out.set("caveat", report.caveat);
  out.set("counts", std::move(counts));
  out.set("findings", std::move(findings));
  return json::Value(std::move(out));
}

}  // namespace vellix::commands
