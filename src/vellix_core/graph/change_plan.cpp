/*
 * Turns a change request and an entity graph into a plan report, and ties the plan records to
 * their JSON keys. The builder looks up the target, walks its incoming edges once, sorts each
 * dependent into lists by entity kind and gathers evidence along the way. The risk is then rated
 * from the finished lists alone, while the migration steps depend only on the kind of change. No
 * state is shared between calls except constant text and the field tables.
 */
#include "vellix_core/graph/change_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "vellix_core/graph/reports.hpp"

namespace vellix::platform::change_plan {

namespace r = records::read;
using graph::model::EntityKind;

namespace {

// Indexed by the numeric value of ChangeKind, so the order here has to match the enumerators:
// RemoveSymbol is 1 and finds "remove_symbol". A new kind needs its name at the same position.
constexpr std::array<std::string_view, 5> kKindNames = {"edit_file", "remove_symbol", "rename_symbol", "add_field",
                                                        "remove_field"};
constexpr std::array<std::string_view, 1> kEditFileSteps = {"Re-run the affected tests"};
constexpr std::array<std::string_view, 3> kRemoveSymbolSteps = {"Update or delete dependent code",
                                                                "Remove docs that describe the symbol",
                                                                "Bump major version for any user-facing contract"};
constexpr std::array<std::string_view, 2> kRenameSymbolSteps = {"Mechanical rename across affected files",
                                                                "Add a deprecation alias for one minor version"};
constexpr std::array<std::string_view, 1> kAddFieldSteps = {"Default-initialize the field for downstream consumers"};
constexpr std::array<std::string_view, 2> kRemoveFieldSteps = {"Confirm no downstream consumer reads the field",
                                                               "Bump schema_version on affected artifact contract"};

}  // namespace

std::span<const std::string_view> enum_names(ChangeKind) { return kKindNames; }

// There is no bounds check: the kind must be one of the five enumerators.
std::string_view change_kind_name(ChangeKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

// Tries each name in both spellings and casts the matching index back to the enum. "rename-symbol"
// equals the hyphenated form of entry 2 and gives RenameSymbol; "Rename_Symbol" and empty text
// match nothing and give nullopt.
std::optional<ChangeKind> parse_change_kind(std::string_view text) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    std::string hyphenated(kKindNames[i]);
    std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
    if (text == kKindNames[i] || text == hyphenated) return static_cast<ChangeKind>(i);
  }
  return std::nullopt;
}

// The spans point at constants with static storage, so a caller may keep them as long as it likes.
std::span<const std::string_view> migration_steps_for(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::EditFile: return kEditFileSteps;
    case ChangeKind::RemoveSymbol: return kRemoveSymbolSteps;
    case ChangeKind::RenameSymbol: return kRenameSymbolSteps;
    case ChangeKind::AddField: return kAddFieldSteps;
    case ChangeKind::RemoveField: return kRemoveFieldSteps;
  }
  // Reached only by a value outside the enumerators, which gets no steps.
  return {};
}

const r::Table& record_table(const ChangeRequest*) {
  using R = ChangeRequest;
  // hint is the one field that may be missing, and it is left out when empty; kind and target are
  // required.
  static const r::Table t("ChangeRequest", {
                                               r::required<&R::kind, r::Enum<ChangeKind>>("kind"),
                                               r::required<&R::target, r::Str>("target"),
                                               r::defaulted<&R::hint, r::Str>("hint", r::Omit::WhenEmpty),
                                           });
  return t;
}

const r::Table& record_table(const PlanAffected*) {
  using R = PlanAffected;
  using Texts = r::List<r::Str>;
  static const r::Table t("PlanAffected", {
                                              r::required<&R::files, Texts>("files"),
                                              r::required<&R::tests, Texts>("tests"),
                                              r::required<&R::docs, Texts>("docs"),
                                              r::required<&R::features, Texts>("features"),
                                              r::required<&R::contracts, Texts>("contracts"),
                                              r::required<&R::endpoints, Texts>("endpoints"),
                                          });
  return t;
}

const r::Table& record_table(const PlanEvidence*) {
  using R = PlanEvidence;
  static const r::Table t("PlanEvidence", {
                                              r::required<&R::from, r::Str>("from"),
                                              r::required<&R::to, r::Str>("to"),
                                              r::required<&R::kind, r::Str>("kind"),
                                              r::required<&R::provenance_analyzer, r::Str>("provenance_analyzer"),
                                              r::required<&R::confidence, r::Str>("confidence"),
                                          });
  return t;
}

const r::Table& record_table(const PlanRisk*) {
  using R = PlanRisk;
  static const r::Table t("PlanRisk", {
                                          r::required<&R::level, r::Enum<RiskLevel>>("level"),
                                          r::required<&R::rationale, r::Str>("rationale"),
                                      });
  return t;
}

const r::Table& record_table(const ChangePlanReport*) {
  using R = ChangePlanReport;
  static const r::Table t("ChangePlanReport", {
                                                  r::required<&R::schema_version, r::U32>("schema_version"),
                                                  r::required<&R::change, r::Rec<ChangeRequest>>("change"),
                                                  r::required<&R::affected, r::Rec<PlanAffected>>("affected"),
                                                  r::required<&R::evidence, r::List<r::Rec<PlanEvidence>>>("evidence"),
                                                  r::required<&R::risk, r::Rec<PlanRisk>>("risk"),
                                                  r::required<&R::migration_steps, r::List<r::Str>>("migration_steps"),
                                              });
  return t;
}

namespace {

// The views sorted ascending without repeats, as owned texts.
std::vector<std::string> sorted_unique(std::vector<std::string_view> views) {
  // std::unique drops only neighbouring repeats, so the sort has to come first: b, a, b becomes a,
  // b, b and then a, b. The texts are copied only after that, once per distinct value.
  std::sort(views.begin(), views.end());
  views.erase(std::unique(views.begin(), views.end()), views.end());
  return std::vector<std::string>(views.begin(), views.end());
}

// The first matching rule wins, from the most exposed surface down. Files and documents do not
// affect the rating. An endpoint dependent sits in both lists, so a single one reads as "touches 1
// contract surface(s) and 1 endpoint(s)".
PlanRisk decide_risk(const PlanAffected& affected) {
  if (!affected.contracts.empty() || !affected.endpoints.empty())
    return {RiskLevel::High,
            fmt::format("touches {} contract surface(s) and {} endpoint(s); user-facing stability at risk",
                        affected.contracts.size(), affected.endpoints.size())};
  if (!affected.features.empty())
    return {RiskLevel::Medium,
            fmt::format("touches {} feature claim(s); update feature truth", affected.features.size())};
  if (!affected.tests.empty())
    return {RiskLevel::Low, fmt::format("{} test(s) cover the affected entity", affected.tests.size())};
  // Having no test rates higher than having some: three test dependents and nothing else give Low,
  // none at all gives Medium.
  return {RiskLevel::Medium, "no test exercises the affected entity; add coverage before merging"};
}

}  // namespace

// A missing target leaves every affected list and the evidence empty. The risk then falls through
// to the Medium "no test" case, and the steps of the change kind still follow the not-found step.
ChangePlanReport build_change_plan(const graph::EntityGraph& graph, const ChangeRequest& request) {
  ChangePlanReport report;
  report.change = request;
  const std::optional<graph::NodeIndex> target = graph.node_index(request.target);
  if (!target) {
    report.migration_steps.push_back(
        fmt::format("target `{}` not found in active graph; verify the entity ID before acting", request.target));
  } else {
    const graph::model::Entity& entity = graph.entity(*target);
    // These views borrow text from the graph's entities; sorted_unique makes the owned copies
    // before the function returns. files starts with the target's own file, so it has an entry
    // even when nothing depends on the target.
    std::vector<std::string_view> files{entity.file_path}, tests, docs, features, contracts, endpoints;
    // The loop runs once per relation, not per dependent. An entity with two relations to the
    // target is pushed twice and merged later by sorted_unique, while its evidence entries stay
    // separate.
    for (const graph::EdgeIndex e : graph.incoming(*target)) {
      const graph::EntityGraph::EdgeView edge = graph.edge(e);
      const graph::model::Entity& dependent = graph.entity(edge.source);
      files.push_back(dependent.file_path);
      switch (dependent.kind) {
        case EntityKind::TestFunction: tests.push_back(dependent.id); break;
        // An endpoint is also a contract surface, so its id goes into both lists.
        case EntityKind::ApiEndpoint:
          endpoints.push_back(dependent.id);
          contracts.push_back(dependent.id);
          break;
        case EntityKind::ConfigKey:
        case EntityKind::CliCommand:
        case EntityKind::EnvVar:
        case EntityKind::SchemaField: contracts.push_back(dependent.id); break;
        case EntityKind::DesignDoc:
        case EntityKind::DocSection: docs.push_back(dependent.id); break;
        case EntityKind::Feature: features.push_back(dependent.id); break;
        // Other kinds still count through their file, pushed above, and through any evidence
        // below.
        default: break;
      }
      // A relation without stored provenance adds no evidence, so evidence can be shorter than the
      // list of relations. The ids run from the dependent to the target.
      if (auto provenance = graph.relation_provenance(dependent.id, entity.id, edge.kind))
        report.evidence.push_back(PlanEvidence{dependent.id, entity.id,
                                               std::string(graph::model::relation_kind_name(edge.kind)),
                                               std::move(provenance->analyzer), std::move(provenance->confidence)});
    }
    // Filled by position: the order must follow the fields of PlanAffected. All six have the same
    // type, so swapping two would still compile and put ids under the wrong heading.
    report.affected = PlanAffected{sorted_unique(std::move(files)),     sorted_unique(std::move(tests)),
                                   sorted_unique(std::move(docs)),      sorted_unique(std::move(features)),
                                   sorted_unique(std::move(contracts)), sorted_unique(std::move(endpoints))};
  }
  // Appended after a possible not-found step, which therefore stays first.
  for (const std::string_view step : migration_steps_for(request.kind)) report.migration_steps.emplace_back(step);
  // Must run after affected is filled, since the rating reads nothing else.
  report.risk = decide_risk(report.affected);
  return report;
}

std::string write_change_plan_json(const ChangePlanReport& report) { return reports::to_pretty_json(report); }

}  // namespace vellix::platform::change_plan
