// commands — the preflight report shape (one file of the commands module; see preflight_report.hpp).
#include "vellix_core/graph/preflight_report.hpp"

namespace vellix::commands {

namespace r = records::read;
using r::Omit;

namespace {
// LimitedList is itself read and written as a nested record, so a capped list goes through Rec
// rather than List; plain vectors in these tables use List instead.
template <class T>
using LL = r::Rec<LimitedList<T>>;
}  // namespace

const r::Table& record_table(const ChangedFileImpact*) {
  using R = ChangedFileImpact;
  // Built on the first call and then shared, so the returned reference stays valid for later
  // callers; the language makes that first initialization thread-safe. Each row binds a member to
  // its JSON key: renaming the member leaves the key alone, while editing the string changes the
  // report format.
  static const r::Table t("ChangedFileImpact",
                          {
                              r::required<&R::file, r::Str>("file"),
                              r::required<&R::defined_entities, LL<reports::EntitySummary>>("defined_entities"),
                              r::required<&R::total_affected, r::U64>("total_affected"),
                          });
  return t;
}

// The pointer parameter is unnamed because only its type matters: it selects the overload for this
// record, and the value is never read.
const r::Table& record_table(const PreflightQuality*) {
  using R = PreflightQuality;
  static const r::Table t("PreflightQuality",
                          {
                              r::required<&R::endpoints_without_handlers, r::U64>("endpoints_without_handlers"),
                              r::required<&R::calls_without_endpoint, r::U64>("calls_without_endpoint"),
                          });
  return t;
}

const r::Table& record_table(const PreflightReport*) {
  using R = PreflightReport;
  using Texts = LL<std::string>;
  // The row kinds decide what a missing value looks like. The defaulted rows drop their key
  // through Omit::WhenAbsent, whereas cargo_test_command keeps its key. For
  // affected_public_surfaces the test is on the optional, so a present but empty list is not
  // treated as absent. A new report field needs both a struct member and a row here.
  static const r::Table t(
      "PreflightReport",
      {
          r::required<&R::change_source, r::Str>("change_source"),
          r::required<&R::changed_files, r::List<r::Rec<ChangedFileImpact>>>("changed_files"),
          r::required<&R::changed_file_statuses, r::List<r::AnyValue>>("changed_file_statuses"),
          r::required<&R::affected_crates, Texts>("affected_crates"),
          r::required<&R::affected_tests, Texts>("affected_tests"),
          r::required<&R::affected_endpoints, Texts>("affected_endpoints"),
          r::required<&R::affected_features, Texts>("affected_features"),
          r::required<&R::affected_docs, Texts>("affected_docs"),
          r::required<&R::affected_interfaces, Texts>("affected_interfaces"),
          r::required<&R::affected_contracts, Texts>("affected_contracts"),
          r::required<&R::contract_deltas, r::List<r::Str>>("contract_deltas"),
          r::required<&R::impact_paths, LL<json::Value>>("impact_paths"),
          r::optional<&R::cargo_test_command, r::Opt<r::Str>>("cargo_test_command"),
          r::required<&R::affected_test_details, LL<reports::AffectedTest>>("affected_test_details"),
          r::required<&R::quality, r::Rec<PreflightQuality>>("quality"),
          r::defaulted<&R::staleness, r::Opt<r::AnyValue>>("staleness", Omit::WhenAbsent),
          r::defaulted<&R::gate_status, r::Opt<r::Rec<reports::GateStatus>>>("gate_status", Omit::WhenAbsent),
          r::defaulted<&R::affected_public_surfaces, r::Opt<LL<json::Value>>>("affected_public_surfaces",
                                                                              Omit::WhenAbsent),
          r::defaulted<&R::next_recommended_action, r::Opt<r::Rec<reports::RecommendedAction>>>(
              "next_recommended_action", Omit::WhenAbsent),
      });
  return t;
}

// The layout lives in the record tables above, so a format change belongs there and not in this
// function.
std::string write_preflight_report_json(const PreflightReport& report) { return reports::to_pretty_json(report); }

}  // namespace vellix::commands
