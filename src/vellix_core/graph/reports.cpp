/*
 * Maps the shared report structs to JSON through one field table per struct, pairing each member
 * with its key and codec. The write functions pass a struct through its table to get a value tree
 * or pretty text, and the readers declared in the header use the same shapes for reading back.
 * Tables nest: a record codec inside one table refers to another struct, so a gate status carries
 * its checks and an affected test its rationale. Changing a key or codec here therefore changes
 * the stored form of every report that embeds the struct.
 */
#include "vellix_core/graph/reports.hpp"

namespace vellix::reports {

namespace r = records::read;
using r::Omit;

// The pointer parameter is unnamed and never read; its type alone selects the overload.
const r::Table& record_table(const GateCheck*) {
  using R = GateCheck;
  // A function-local static is built once, on the first call, so the returned reference stays
  // valid for later callers.
  static const r::Table t("GateCheck",
                          {
                              r::required<&R::name, r::Str>("name"),
                              r::required<&R::state, r::Enum<GateState>>("state"),
                              r::defaulted<&R::rerun_command, r::Opt<r::Str>>("rerun_command", Omit::WhenAbsent),
                              r::defaulted<&R::detail, r::Opt<r::Str>>("detail", Omit::WhenAbsent),
                          });
  return t;
}

const r::Table& record_table(const GateStatus*) {
  using R = GateStatus;
  // `checks` has no omission rule, unlike the optional texts of a single check, so a gate without
  // checks still has the member, as an empty list.
  static const r::Table t("GateStatus", {
                                            r::required<&R::state, r::Enum<GateState>>("state"),
                                            r::required<&R::strict, r::Bool>("strict"),
                                            r::required<&R::blocking_findings, r::U64>("blocking_findings"),
                                            r::required<&R::warnings, r::U64>("warnings"),
                                            r::required<&R::checks, r::List<r::Rec<GateCheck>>>("checks"),
                                        });
  return t;
}

std::string write_gate_status_json(const GateStatus& g) { return to_pretty_json(g); }

// Names stand in enumerator order: `CrateFallback` has value 3 and "crate_fallback" is at index 3.
// A new enumerator needs its name at the same position. The array is static because the returned
// span only points at it.
std::span<const std::string_view> enum_names(SelectionKind) {
  static constexpr std::string_view names[] = {"direct_test_edge", "impact_path", "surface_contract", "crate_fallback",
                                               "docs_fallback"};
  return names;
}
json::Value selection_kind_to_json_value(SelectionKind k) { return r::Enum<SelectionKind>::write(k); }
json::Value confidence_to_json_value(Confidence c) { return r::Enum<Confidence>::write(c); }

const r::Table& record_table(const TestRationale*) {
  using R = TestRationale;
  // With an empty `impact_path` and no `evidence_edge`, just `reason`, `confidence` and
  // `selection_kind` are written.
  static const r::Table t("TestRationale",
                          {
                              r::required<&R::reason, r::Str>("reason"),
                              r::required<&R::confidence, r::Enum<Confidence>>("confidence"),
                              r::required<&R::selection_kind, r::Enum<SelectionKind>>("selection_kind"),
                              r::defaulted<&R::impact_path, r::List<r::Str>>("impact_path", Omit::WhenEmpty),
                              r::defaulted<&R::evidence_edge, r::Opt<r::Rec<graph::model::RelationProvenance>>>(
                                  "evidence_edge", Omit::WhenAbsent),
                          });
  return t;
}

const r::Table& record_table(const AffectedTest*) {
  using R = AffectedTest;
  static const r::Table t("AffectedTest", {
                                              r::required<&R::id, r::Str>("id"),
                                              r::required<&R::command, r::Str>("command"),
                                              r::required<&R::rationale, r::Rec<TestRationale>>("rationale"),
                                          });
  return t;
}

std::string write_affected_test_json(const AffectedTest& t) { return to_pretty_json(t); }
json::Value affected_test_list_to_json_value(const std::vector<AffectedTest>& tests) {
  return r::List<r::Rec<AffectedTest>>::write(tests);
}
// A bare vector has no field table, so the array is built by the list codec first and then
// printed, instead of going through `to_pretty_json`.
std::string write_affected_test_list_json(const std::vector<AffectedTest>& tests) {
  return json::to_pretty(affected_test_list_to_json_value(tests));
}

const r::Table& record_table(const EntitySummary*) {
  using R = EntitySummary;
  // `description` is a plain string, so empty text doubles as the absent state: a record holding
  // "" is written without the key. `line` has no such rule, and a 0 is written.
  static const r::Table t("EntitySummary", {
                                               r::required<&R::id, r::Str>("id"),
                                               r::required<&R::kind, r::Enum<graph::model::EntityKind>>("kind"),
                                               r::required<&R::file_path, r::Str>("file_path"),
                                               r::required<&R::line, r::U64>("line"),
                                               r::defaulted<&R::description, r::Str>("description", Omit::WhenEmpty),
                                           });
  return t;
}

const r::Table& record_table(const RecommendedAction*) {
  using R = RecommendedAction;
  static const r::Table t("RecommendedAction", {
                                                   r::required<&R::tool, r::Str>("tool"),
                                                   r::required<&R::arguments, r::AnyValue>("arguments"),
                                                   r::required<&R::reason, r::Str>("reason"),
                                                   r::required<&R::confidence, r::Enum<Confidence>>("confidence"),
                                               });
  return t;
}

}  // namespace vellix::reports
