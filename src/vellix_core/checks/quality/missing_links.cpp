/*
 * Finds entities in a code graph that lack an expected relation and turns them into a report, next
 * to the field tables that describe the report's records. A walk over the nodes matches each
 * entity's kind and edge kinds against fixed rules and drops light pending entries into one list
 * per category. A second pass counts each list, sorts it, cuts it to the limit and only then
 * builds full findings. Category numbers tie the two passes together: they index both the names
 * and the lists. The per-category summaries are computed later, from a finished report's
 * categories alone.
 */
#include "vellix_core/checks/quality/missing_links.hpp"

#include <algorithm>
#include <array>

#include "vellix_core/graph/reports.hpp"

namespace vellix::quality::missing_links {

namespace r = records::read;

// The pointer parameter is unnamed and never read; its type only selects the overload. The table
// is a function-local static, so it is built once, on the first call, and later calls return the
// same object. A field added to the struct needs its own row here.
const r::Table& record_table(const LinkFinding*) {
  using R = LinkFinding;
  static const r::Table t("LinkFinding", {
                                             r::required<&R::finding_id, r::Str>("finding_id"),
                                             r::required<&R::category, r::Str>("category"),
                                             r::required<&R::action_area, r::Str>("action_area"),
                                             r::required<&R::severity, r::Enum<Severity>>("severity"),
                                             r::required<&R::confidence, r::Enum<Severity>>("confidence"),
                                             r::required<&R::id, r::Str>("id"),
                                             r::required<&R::kind, r::Enum<graph::model::EntityKind>>("kind"),
                                             r::required<&R::file_path, r::Str>("file_path"),
                                             r::required<&R::line, r::U64>("line"),
                                             r::required<&R::detail, r::Str>("detail"),
                                             r::required<&R::suggestion, r::Str>("suggestion"),
                                         });
  return t;
}

// Unlike the full report's table this one has a confidence map, and its examples reuse the finding
// record, so a change to the finding's table also changes what is nested here.
const r::Table& record_table(const TrendCategorySummary*) {
  using R = TrendCategorySummary;
  static const r::Table t("TrendCategorySummary",
                          {
                              r::required<&R::category, r::Str>("category"),
                              r::required<&R::total, r::U64>("total"),
                              r::required<&R::shown, r::U64>("shown"),
                              r::required<&R::severity_summary, r::Map<r::U64>>("severity_summary"),
                              r::required<&R::confidence_summary, r::Map<r::U64>>("confidence_summary"),
                              r::required<&R::action_area_summary, r::Map<r::U64>>("action_area_summary"),
                              r::required<&R::examples, r::List<r::Rec<LinkFinding>>>("examples"),
                          });
  return t;
}

const r::Table& record_table(const MissingLinkCategory*) {
  using R = MissingLinkCategory;
  static const r::Table t("MissingLinkCategory",
                          {
                              r::required<&R::category, r::Str>("category"),
                              r::required<&R::total, r::U64>("total"),
                              r::required<&R::shown, r::U64>("shown"),
                              r::required<&R::findings, r::List<r::Rec<LinkFinding>>>("findings"),
                          });
  return t;
}

const r::Table& record_table(const MissingLinksReport*) {
  using R = MissingLinksReport;
  using Counts = r::Map<r::U64>;
  static const r::Table t("MissingLinksReport",
                          {
                              r::required<&R::caveat, r::Str>("caveat"),
                              r::required<&R::total_findings, r::U64>("total_findings"),
                              r::required<&R::strict_findings, r::U64>("strict_findings"),
                              r::required<&R::summary, Counts>("summary"),
                              r::required<&R::severity_summary, Counts>("severity_summary"),
                              r::required<&R::action_area_summary, Counts>("action_area_summary"),
                              r::required<&R::categories, r::List<r::Rec<MissingLinkCategory>>>("categories"),
                          });
  return t;
}

std::string write_missing_links_report_json(const MissingLinksReport& report) {
  return reports::to_pretty_json(report);
}

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be visible in this source file alone and other users of the header would fail to
// link.
const std::string_view kCaveat =
    "Absence of missing-link findings is necessary, not sufficient: it does not prove runtime wiring. Run "
    "index-check for artifact integrity and reachability for entry-point path coverage.";

namespace {

using graph::EntityGraph;
using graph::NodeIndex;
using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::RelationKind;
using graph::model::Visibility;

// The categories in byte order of their names, so that the report needs no map.
enum Category : uint8_t {
  // Values start at 0 and run without gaps because they index the name array and the collector's
  // lists. A new category goes at its sorted place, and the count stays last.
  kDocWithoutTarget,
  kEndpointWithoutHandler,
  kFeatureWithoutCodeTag,
  kFeatureWithoutCrateLink,
  kInterfaceWithoutDocs,
  kInterfaceWithoutImplementation,
  kPublicCodeWithoutFeatureTag,
  kTestWithoutCodeLink,
  kCategoryCount,
};
// Must follow the enum's order: kEndpointWithoutHandler is 1, so entry 1 is its name. One name too
// many fails to compile, but one too few would leave an empty last name without any error.
constexpr std::array<std::string_view, kCategoryCount> kCategoryNames = {
    "doc_without_target",
    "endpoint_without_handler",
    "feature_without_code_tag",
    "feature_without_crate_link",
    "interface_without_docs",
    "interface_without_implementation",
    "public_code_without_feature_tag",
    "test_without_code_link",
};

// The rules below are constants with static storage, which lets a pending finding keep a plain
// pointer to its rule and lets the text views refer to string literals.
struct Rule {
  Category category;
  // The default level. The collector passes a severity separately for each finding, so the one
  // reported can differ from this.
  Severity severity;
  Severity confidence;
  std::string_view action_area;
  std::string_view detail;
  std::string_view suggestion;
};

constexpr Rule kPublicCode{kPublicCodeWithoutFeatureTag,
                           Severity::Low,
                           Severity::Medium,
                           "feature_traceability",
                           "Public product code surface has no incoming feature tag relation.",
                           "Add an @feature tag when this is a product surface, or make internal code private."};
constexpr Rule kTestLink{kTestWithoutCodeLink,
                         Severity::Low,
                         Severity::Medium,
                         "analyzer_hint",
                         "Test has no Tests or Calls relation to implementation code.",
                         "Reference the exercised symbol directly or improve test-edge extraction."};
// The only rule with both severity and confidence High, so with the present rules the strict count
// equals the number of endpoints reported without a handler.
constexpr Rule kEndpointHandler{
    kEndpointWithoutHandler,
    Severity::High,
    Severity::High,
    "product_api",
    "Endpoint has no EndpointHandler relation.",
    "Link the route to its Rust handler or teach the endpoint analyzer the router pattern."};
// Shares its category with the next rule. Both must keep the same action area, because the report
// takes the area of a whole list from its first entry.
constexpr Rule kEndpointDocs{
    kInterfaceWithoutDocs,
    Severity::Medium,
    Severity::Medium,
    "docs",
    "Endpoint has no documentation relation.",
    "Mention the endpoint in docs/design with enough context for DocumentDescribes to resolve it."};
constexpr Rule kSurfaceDocs{kInterfaceWithoutDocs,
                            Severity::Medium,
                            Severity::Medium,
                            "docs",
                            "Interface surface has no documentation relation.",
                            "Document the surface or extend interface/doc linking patterns."};
constexpr Rule kSurfaceImplementation{kInterfaceWithoutImplementation,
                                      Severity::Medium,
                                      Severity::Medium,
                                      "product_api",
                                      "Configuration/CLI/env surface has no Configures relation.",
                                      "Link this surface to the implementation it controls."};
constexpr Rule kDocTarget{
    kDocWithoutTarget,
    Severity::Low,
    Severity::Low,
    "analyzer_hint",
    "Design/user doc does not describe any graph entity.",
    "Add resolvable symbols, feature tags, endpoints, config keys, or PellanQL clause references."};
// High confidence alone does not make a finding strict; the Medium severity keeps these out of
// that count.
constexpr Rule kFeatureTag{kFeatureWithoutCodeTag,
                           Severity::Medium,
                           Severity::High,
                           "feature_traceability",
                           "Feature registry item has no @feature tag relation.",
                           "Add @feature(phase-N::slug) to the implementation or update feature tag extraction."};
constexpr Rule kFeatureCrate{kFeatureWithoutCrateLink,
                             Severity::Low,
                             Severity::Medium,
                             "feature_traceability",
                             "Feature registry item is not linked to an implementing crate.",
                             "Mention the crate in the checklist or improve crate mention extraction."};

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Workspace product code: a crate source that is not test code.
bool is_product_code_path(std::string_view path) {
  // Expects paths relative to the workspace root: "crates/a/src/x.rs" passes, while
  // "./crates/a/src/x.rs" does not. The slashes around "tests" make it match a whole directory
  // name, not part of one.
  return path.starts_with("crates/") && !contains(path, "/tests/") && !path.ends_with("_test.rs") &&
         !path.ends_with("_tests.rs");
}

// Tooling, build output, tests and generated code: a missing doc link there matters less.
bool is_low_priority_surface_path(std::string_view path) {
  // The first two prefixes match only at the start of the path, whereas the directory names match
  // at any depth below the first component.
  return path.starts_with("tools/") || path.starts_with("target/") || contains(path, "/tests/") ||
         contains(path, "/generated/") || path.ends_with(".d.ts");
}

// The relation kinds of one node's edge lists, one bit per kind.
using KindMask = uint32_t;
// Shifting a 32-bit value by 32 or more is undefined, so a 33rd relation kind has to stop the
// build until the mask type is widened.
static_assert(graph::model::kRelationKindCount <= 32);
// The one being shifted is unsigned, so even the highest bit, 31, is well defined. A kind with
// value 3 gives 8.
constexpr KindMask bit(RelationKind k) { return KindMask{1} << static_cast<unsigned>(k); }

// Repeated kinds set the same bit again, so only presence is kept, not the number of edges. A node
// without edges gives 0, which makes each "relation is missing" test on it succeed.
KindMask kinds_of(const EntityGraph& g, EntityGraph::EdgeRange edges) {
  KindMask m = 0;
  for (graph::EdgeIndex e : edges) m |= bit(g.edge(e).kind);
  return m;
}

// A finding waiting for its category's sort and cut; its id and texts are made only for the
// findings that are kept.
struct Pending {
  std::string_view id;  // the entity's, held here so that the sort reads no entity
  NodeIndex node;
  Severity severity;
  const Rule* rule;
};

// Keeps references to the graph and the filter and views into entity ids, so both arguments must
// outlive it. The finder meets this by using it as a local variable.
class Collector {
 public:
  Collector(const EntityGraph& g, Severity min_severity, const std::optional<std::string>& filter)
      : graph_(g), min_severity_(min_severity), filter_(filter) {}

  // Which edge list is read matters as much as the kind: a FeatureTaggedBy edge runs from the
  // feature to the code, so code looks for it among incoming edges and a feature among outgoing
  // ones.
  void visit(NodeIndex n) {
    const Entity& e = graph_.entity(n);
    switch (e.kind) {
      case EntityKind::Trait:
      case EntityKind::Struct:
      case EntityKind::Enum:
      case EntityKind::Function:
        // Every visibility other than Private counts as public surface. The two cheap tests come
        // first, so edges are scanned only for product code that could be reported.
        if (e.visibility != Visibility::Private && is_product_code_path(e.file_path) &&
            !(kinds_of(graph_, graph_.incoming(n)) & bit(RelationKind::FeatureTaggedBy)))
          add(n, kPublicCode, kPublicCode.severity);
        break;
      case EntityKind::TestFunction:
        // Either relation is enough, so a test that merely calls some code is not reported.
        if (!(kinds_of(graph_, graph_.outgoing(n)) & (bit(RelationKind::Tests) | bit(RelationKind::Calls))))
          add(n, kTestLink, kTestLink.severity);
        break;
      case EntityKind::ApiEndpoint:
        // The two endpoint checks are independent: an endpoint with neither relation yields two
        // findings, in different categories.
        if (!(kinds_of(graph_, graph_.outgoing(n)) & bit(RelationKind::EndpointHandler)))
          add(n, kEndpointHandler, kEndpointHandler.severity);
        if (!(kinds_of(graph_, graph_.incoming(n)) & bit(RelationKind::DocumentDescribes)))
          add(n, kEndpointDocs, kEndpointDocs.severity);
        break;
      case EntityKind::FrontendSurface:
      case EntityKind::ConfigKey:
      case EntityKind::CliCommand:
      case EntityKind::EnvVar:
        // Only the severity drops for tooling and generated paths, not the finding itself. An
        // undocumented EnvVar under "tools/" becomes Low and then disappears if the minimum is
        // Medium.
        if (!(kinds_of(graph_, graph_.incoming(n)) & bit(RelationKind::DocumentDescribes)))
          add(n, kSurfaceDocs, is_low_priority_surface_path(e.file_path) ? Severity::Low : kSurfaceDocs.severity);
        // Frontend surfaces share the documentation check above but are exempt from needing a
        // Configures relation.
        if (e.kind != EntityKind::FrontendSurface &&
            !(kinds_of(graph_, graph_.outgoing(n)) & bit(RelationKind::Configures)))
          add(n, kSurfaceImplementation, kSurfaceImplementation.severity);
        break;
      case EntityKind::DesignDoc:
        if (!(kinds_of(graph_, graph_.outgoing(n)) &
              (bit(RelationKind::DocumentDescribes) | bit(RelationKind::DocumentsClause))))
          add(n, kDocTarget, kDocTarget.severity);
        break;
      case EntityKind::Feature: {
        // Both feature checks read outgoing edges, so the mask is built once for the two of them.
        const KindMask out = kinds_of(graph_, graph_.outgoing(n));
        if (!(out & bit(RelationKind::FeatureTaggedBy))) add(n, kFeatureTag, kFeatureTag.severity);
        if (!(out & bit(RelationKind::FeatureImplementedBy))) add(n, kFeatureCrate, kFeatureCrate.severity);
        break;
      }
      default: break;  // no rule for the other kinds
    }
  }

  // Returned as a mutable reference because the finder sorts each list in place and frees it when
  // done.
  std::array<std::vector<Pending>, kCategoryCount>& lists() { return lists_; }

 private:
  // Filtering here, before anything is stored, keeps memory to the findings that are reported.
  void add(NodeIndex n, const Rule& rule, Severity severity) {
    // Compares the severity passed in, not the rule's default, and relies on the Severity values
    // rising from least to most severe, as does the sort.
    if (severity < min_severity_) return;
    // No filter lets everything through. A filter naming an action area can keep several
    // categories: "product_api" matches both endpoint_without_handler and
    // interface_without_implementation.
    if (filter_ && *filter_ != kCategoryNames[rule.category] && *filter_ != rule.action_area) return;
    lists_[rule.category].push_back(Pending{graph_.entity(n).id, n, severity, &rule});
  }

  const EntityGraph& graph_;
  Severity min_severity_;
  const std::optional<std::string>& filter_;
  std::array<std::vector<Pending>, kCategoryCount> lists_;
};

LinkFinding make_finding(const Entity& e, const Pending& p) {
  LinkFinding f;
  f.category = std::string(kCategoryNames[p.rule->category]);
  // Formed from the check name, category and entity id only, so a moved line or a changed severity
  // leaves the id as it was. The category has to be assigned before this line.
  f.finding_id = graph::model::finding_id(kFindingSurface, {f.category, e.id});
  f.action_area = std::string(p.rule->action_area);
  // Taken from the pending entry so that a lowered severity shows in the output; the confidence
  // always comes from the rule.
  f.severity = p.severity;
  f.confidence = p.rule->confidence;
  f.id = e.id;
  f.kind = e.kind;
  f.file_path = e.file_path;
  f.line = e.line;
  f.detail = std::string(p.rule->detail);
  f.suggestion = std::string(p.rule->suggestion);
  return f;
}

// Counts by severity (or confidence) level, added to a map only for the levels that occur.
using LevelCounts = std::array<uint64_t, 3>;
// Adds to what the map already holds, which lets the finder call it once per category on the same
// map. Counts of {5, 0, 2} touch two entries and create none for the middle level.
void add_levels(CountMap& map, const LevelCounts& counts) {
  for (size_t i = 0; i < counts.size(); ++i)
    if (counts[i] != 0) map[std::string(record_enums::to_text(static_cast<Severity>(i)))] += counts[i];
}
size_t level(Severity s) { return static_cast<size_t>(s); }

}  // namespace

// Totals and summaries are taken from the full lists before the cut, but after the severity and
// name filters. With 7 matching findings and a limit of 5, a category has total 7 and shown 5, and
// the report's total grows by 7.
MissingLinksReport find_missing_links(const graph::EntityGraph& graph, uint64_t limit, Severity min_severity,
                                      const std::optional<std::string>& filter) {
  if (limit == 0) limit = 1;
  Collector collector(graph, min_severity, filter);
  const uint64_t nodes = graph.node_count();
  for (uint64_t n = 0; n < nodes; ++n) collector.visit(static_cast<NodeIndex>(n));

  MissingLinksReport report;
  report.caveat = std::string(kCaveat);
  for (size_t c = 0; c < kCategoryCount; ++c) {
    std::vector<Pending>& list = collector.lists()[c];
    // Besides leaving empty categories out of the report, this guards the front() call below,
    // which needs at least one entry.
    if (list.empty()) continue;
    const std::string_view name = kCategoryNames[c];
    report.total_findings += list.size();
    // A category comes up once, so emplace is enough here. Action areas repeat, so theirs must
    // accumulate: three categories name "feature_traceability".
    report.summary.emplace(std::string(name), list.size());
    // Every rule of a category names the category's one action area.
    report.action_area_summary[std::string(list.front().rule->action_area)] += list.size();
    LevelCounts severities{};
    for (const Pending& p : list) {
      if (p.severity == Severity::High && p.rule->confidence == Severity::High) ++report.strict_findings;
      ++severities[level(p.severity)];
    }
    add_levels(report.severity_summary, severities);
    // Ids are unique in a graph and an entity gives one finding per category, so no two
    // findings compare equal and an unstable sort gives the stable order.
    std::sort(list.begin(), list.end(), [](const Pending& a, const Pending& b) {
      if (a.severity != b.severity) return a.severity > b.severity;
      // Decides nothing with the present rules, since the only two that share a category both have
      // Medium confidence. It starts to matter once a category mixes confidences.
      if (a.rule->confidence != b.rule->confidence) return a.rule->confidence > b.rule->confidence;
      return a.id < b.id;
    });
    MissingLinkCategory entry;
    entry.category = std::string(name);
    entry.total = list.size();
    // The minimum is taken in 64 bits before narrowing, so the largest limit, meaning no cap,
    // cannot be truncated; the result never exceeds the list's size.
    const size_t kept = static_cast<size_t>(std::min<uint64_t>(limit, list.size()));
    entry.findings.reserve(kept);
    for (size_t i = 0; i < kept; ++i) entry.findings.push_back(make_finding(graph.entity(list[i].node), list[i]));
    entry.shown = entry.findings.size();
    // Swapping with an empty temporary releases the list's memory, which clear() would not do, so
    // pending entries and built findings of finished categories do not pile up together. The list
    // must not be read after this.
    std::vector<Pending>().swap(list);
    report.categories.push_back(std::move(entry));
  }
  return report;
}

// Sees only the findings still present in each entry. If an entry was cut from 7 to 5, its total
// stays 7 while each map adds up to 5, so maps that cover the whole category need a report built
// without a cap.
std::vector<TrendCategorySummary> summarize_categories(const std::vector<MissingLinkCategory>& categories,
                                                       uint64_t limit) {
  std::vector<TrendCategorySummary> out;
  out.reserve(categories.size());
  for (const MissingLinkCategory& entry : categories) {
    TrendCategorySummary s;
    s.category = entry.category;
    s.total = entry.total;
    LevelCounts severities{}, confidences{};
    for (const LinkFinding& f : entry.findings) {
      ++severities[level(f.severity)];
      ++confidences[level(f.confidence)];
      // One action area per category in practice, so this finds one entry.
      auto hint = s.action_area_summary.find(f.action_area);
      if (hint == s.action_area_summary.end()) hint = s.action_area_summary.emplace(f.action_area, 0).first;
      ++hint->second;
    }
    add_levels(s.severity_summary, severities);
    add_levels(s.confidence_summary, confidences);
    // A limit of 0 is not raised to 1 here, unlike in the finder: it gives no examples and a shown
    // count of 0, while the maps are still filled.
    const size_t kept = static_cast<size_t>(std::min<uint64_t>(limit, entry.findings.size()));
    // Copies the leading findings, since the input is const. They are already in report order, so
    // the examples are the most severe ones without sorting again.
    s.examples.assign(entry.findings.begin(), entry.findings.begin() + static_cast<std::ptrdiff_t>(kept));
    s.shown = s.examples.size();
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vellix::quality::missing_links

namespace vellix::commands {

// The sorted order comes from iterating the map itself. It is byte order of the keys, not order of
// severity, so "high" and "low" come before "medium". An empty map gives no lines.
std::vector<std::string> format_count_entries(const quality::missing_links::CountMap& counts) {
  std::vector<std::string> lines;
  lines.reserve(counts.size());
  for (const auto& [key, n] : counts) lines.push_back(key + ": " + std::to_string(n));
  return lines;
}

}  // namespace vellix::commands
