/*
 * Condenses a preflight report into a shorter change summary: what behavior may change, which
 * documents and features are touched, which risks stand out and which commands to run next. The
 * builder first reads the public surfaces back into typed form, and the sentences, documents,
 * features and risks are then derived from that copy together with the report. Recommended
 * commands come from the report and the change source instead. Helpers that collect ids or
 * commands drop repeats and keep the first, so the order in which they add their sources decides
 * what is shown.
 */
#include "vellix_core/graph/change_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>
#include <utility>

#include "base/json/write.hpp"
#include "base/text.hpp"

namespace vellix::change_summary {

namespace r = records::read;
using platform::public_surface::PublicSurfaceKind;
using reports::GateState;

namespace {

// These are the written names of RiskCategory, handed out by enum_names, so their order has to
// stay in step with the enumerators.
constexpr std::array<std::string_view, 5> kRiskCategory{"low_confidence_surface", "staleness", "gate_warning",
                                                        "gate_failure", "deleted_surface"};

// One sentence per surface kind, in the kinds' declared order.
constexpr std::array<std::string_view, 13> kKindSentence{
    "HTTP API route behavior may change",
    "CLI command help may change",
    "CLI human-readable output may change",
    "CLI JSON output may change",
    "MCP tool catalog or input schema may change",
    "MCP workflow-guide recipes or topics may change",
    "A configuration key may change",
    "An environment variable may change",
    "A schema field may change",
    "User-facing documentation changed",
    "A feature-level promise may change",
    "Website copy may change",
    "Published package contents or install behavior may change",
};

// The kept surfaces of the report, read back from their written form. The report built them, so
// every item reads; one that does not is left out of the copy rather than guessed at.
LimitedList<PublicSurface> copy_surfaces(const commands::PreflightReport& report) {
  // A report without surfaces yields the list in its default state.
  LimitedList<PublicSurface> out;
  if (!report.affected_public_surfaces) return out;
  const auto& written = *report.affected_public_surfaces;
  // total is taken over unchanged, because it counts what the report found and not what it kept.
  out.total = written.total;
  out.items.reserve(written.items.size());
  for (const json::Value& item : written.items) {
    auto surface = platform::public_surface::deserialize_public_surface_from_json_value(item);
    if (surface.ok()) out.items.push_back(std::move(*surface));
  }
  // The written shown holds only if every item was read back. With 5 written items of which 4
  // read, shown becomes 4, matching the items really present.
  out.shown = out.items.size() == written.items.size() ? written.shown : out.items.size();
  return out;
}

// Gives one sentence per surface kind, in the order the kinds first appear. Two routes and one
// environment variable give two sentences, not three; with a limit of 1 only the route sentence
// stays.
std::vector<std::string> behavior_sentences(const std::vector<PublicSurface>& surfaces, uint64_t contracts,
                                            std::size_t limit) {
  std::vector<std::string> out;
  // Sized from the sentence table, so the bound check below also covers the lookup: a kind with no
  // sentence is skipped instead of reading past the end.
  std::array<bool, kKindSentence.size()> seen{};
  for (const PublicSurface& surface : surfaces) {
    const auto kind = static_cast<std::size_t>(surface.kind);
    if (kind >= seen.size() || seen[kind]) continue;
    seen[kind] = true;
    out.emplace_back(kKindSentence[kind]);
  }
  // With no sentence from any surface, one fallback line is added, so the result is empty only for
  // a limit of 0. The builder passes at least 1.
  if (out.empty()) {
    if (contracts > 0)
      out.push_back(fmt::format("Internal public code contracts touched ({}); review downstream callers.", contracts));
    else
      out.emplace_back("No user-facing surfaces detected for this change set.");
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

// A member of a written record as text, or nullptr.
const std::string* string_member(const json::Value& value, std::string_view key) {
  // The returned pointer refers into the value and lasts only as long as that value stays alive
  // and unchanged. A missing member and one that is not a string look the same to the caller.
  const json::Value* member = value.find(key);
  return member && member->is_string() ? &member->as_string() : nullptr;
}

bool ends_with_md(std::string_view path) {
  // The length test must come first: for a shorter path the unsigned size() - 3 would wrap around
  // and substr would throw. The comparison ignores ASCII case, so "README.MD" counts.
  return path.size() >= 3 && text::ascii_lower(path.substr(path.size() - 3)) == ".md";
}

// Merges three sources: document ids from the report, document surfaces, and changed Markdown
// files. The limit is applied last, after repeats are gone, so a repeated id takes no place in it.
LimitedList<AffectedDoc> affected_docs(const commands::PreflightReport& report,
                                       const std::vector<PublicSurface>& surfaces, std::size_t limit) {
  std::vector<AffectedDoc> docs;
  std::unordered_set<std::string> taken;
  auto add = [&](AffectedDoc doc) {
    // The set stores its own copy of the id, which is why the document can be moved afterwards.
    if (taken.insert(doc.id).second) docs.push_back(std::move(doc));
  };
  // These go first and carry no path. If a surface below has the same id, this entry wins and the
  // path of the surface is not added.
  for (const std::string& id : report.affected_docs.items) add(AffectedDoc{id, AffectedDocSource::GraphPromise, {}});
  for (const PublicSurface& surface : surfaces)
    if (surface.kind == PublicSurfaceKind::DocPromise)
      add(AffectedDoc{surface.id, AffectedDocSource::GraphPromise, surface.path});
  for (const json::Value& file : report.changed_file_statuses) {
    const std::string* path = string_member(file, "path");
    // The prefix keeps file ids apart from graph ids: docs/a.md becomes "changed_file::docs/a.md".
    // A document known to the graph can therefore appear a second time as a changed file.
    if (path && ends_with_md(*path)) add(AffectedDoc{"changed_file::" + *path, AffectedDocSource::ChangedFile, *path});
  }
  return reports::make_limited_list(std::move(docs), limit);
}

// Ids listed by the report come before those found only as feature surfaces, so they are the first
// to fit under the limit.
LimitedList<std::string> affected_features(const commands::PreflightReport& report,
                                           const std::vector<PublicSurface>& surfaces, std::size_t limit) {
  std::vector<std::string> features;
  std::unordered_set<std::string> taken;
  auto add = [&](const std::string& id) {
    if (taken.insert(id).second) features.push_back(id);
  };
  for (const std::string& id : report.affected_features.items) add(id);
  for (const PublicSurface& surface : surfaces)
    if (surface.kind == PublicSurfaceKind::FeaturePromise) add(surface.id);
  return reports::make_limited_list(std::move(features), limit);
}

// Only an is_stale member that is the boolean true counts. No staleness value, a missing member or
// one of another type all read as not stale.
bool staleness_is_stale(const std::optional<json::Value>& staleness) {
  if (!staleness) return false;
  const json::Value* stale = staleness->find("is_stale");
  return stale && stale->is_bool() && stale->as_bool();
}

// Each check adds at most one entry, with counts folded into its text. The gate has a single
// state, so a warning and a failure cannot both appear. No limit applies here.
std::vector<Risk> risks(const commands::PreflightReport& report, const std::vector<PublicSurface>& surfaces) {
  std::vector<Risk> out;
  if (report.gate_status && report.gate_status->state == GateState::Warning)
    out.push_back(Risk{RiskSeverity::Medium, RiskCategory::GateWarning,
                       fmt::format("preflight gate warned ({} warning(s))", report.gate_status->warnings)});
  if (report.gate_status && report.gate_status->state == GateState::Failed)
    out.push_back(
        Risk{RiskSeverity::High, RiskCategory::GateFailure,
             fmt::format("preflight gate failed ({} blocking finding(s))", report.gate_status->blocking_findings)});
  if (staleness_is_stale(report.staleness))
    out.push_back(Risk{RiskSeverity::Medium, RiskCategory::Staleness,
                       "generated graph data is stale; rebuild before relying on impact analysis"});
  // An entry without a textual status is not counted; the comparison with "deleted" is exact.
  const auto deleted = std::count_if(report.changed_file_statuses.begin(), report.changed_file_statuses.end(),
                                     [](const json::Value& file) {
                                       const std::string* status = string_member(file, "status");
                                       return status && *status == "deleted";
                                     });
  if (deleted > 0)
    out.push_back(Risk{RiskSeverity::Medium, RiskCategory::DeletedSurface,
                       fmt::format("{} file(s) deleted; downstream references may break", deleted)});
  const auto low = std::count_if(surfaces.begin(), surfaces.end(),
                                 [](const PublicSurface& s) { return s.confidence == Confidence::Low; });
  if (low > 0)
    out.push_back(Risk{RiskSeverity::Low, RiskCategory::LowConfidenceSurface,
                       fmt::format("{} low-confidence surface guess(es); verify before acting", low)});
  // Orders by the numeric value of the severity, smallest first. The sort must be stable so that
  // equal severities keep the order of the checks above: a gate warning, then staleness, then
  // deleted files, all Medium.
  std::stable_sort(out.begin(), out.end(), [](const Risk& a, const Risk& b) { return a.severity < b.severity; });
  return out;
}

// Lists the rebuild first, then the focused tests, then the gate, so stale data is refreshed
// before the later commands are run. A command with identical text is listed once, with the reason
// given first.
std::vector<RecommendedCommand> commands_to_run(const commands::PreflightReport& report,
                                                const git_changes::ChangeSource& source) {
  std::vector<RecommendedCommand> out;
  std::set<std::string> taken;
  auto add = [&](std::string command, std::string_view why) {
    if (taken.insert(command).second) out.push_back(RecommendedCommand{std::move(command), std::string(why)});
  };
  if (staleness_is_stale(report.staleness)) {
    // The dereference relies on the check above, which is true only when staleness holds a value.
    // Stale data without a recommended command adds nothing.
    const std::string* command = string_member(*report.staleness, "recommended_command");
    if (command) add(*command, "generated data is stale; rebuild before relying on this summary");
  }
  if (report.cargo_test_command)
    add(*report.cargo_test_command, "focused tests covering the changed files (recommended; not yet run)");
  // Added whatever the report says, so the list is never empty.
  add(preflight_gate_command(source), "run the pre-commit gate on this change set");
  return out;
}

// Tells whether an argument can stand unquoted in a shell line. "src/a.rs" can; "HEAD~1" cannot,
// because "~" is not in the list. Empty text is refused as well, since unquoted it would vanish
// from the command.
bool is_plain_argument(std::string_view arg) {
  return !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
    return text::is_ascii_alphanumeric(c) || std::string_view("_./:,=@+-").find(c) != std::string_view::npos;
  });
}

// Shorthand for a nested limited list, used by the ChangeSummary table.
template <class T>
using LL = r::Rec<LimitedList<T>>;

}  // namespace

std::span<const std::string_view> enum_names(RiskCategory) { return kRiskCategory; }

const r::Table& record_table(const AffectedDoc*) {
  using R = AffectedDoc;
  // Only path may be absent, and it is then left out; documents known just by a graph id have
  // none.
  static const r::Table t("AffectedDoc", {
                                             r::required<&R::id, r::Str>("id"),
                                             r::required<&R::source, r::Enum<AffectedDocSource>>("source"),
                                             r::defaulted<&R::path, r::Opt<r::Str>>("path", r::Omit::WhenAbsent),
                                         });
  return t;
}

const r::Table& record_table(const RecommendedTest*) {
  using R = RecommendedTest;
  static const r::Table t("RecommendedTest", {
                                                 r::required<&R::id, r::Str>("id"),
                                                 r::required<&R::command, r::Str>("command"),
                                                 r::required<&R::rationale, r::Str>("rationale"),
                                                 r::required<&R::confidence, r::Enum<Confidence>>("confidence"),
                                             });
  return t;
}

const r::Table& record_table(const RecommendedCommand*) {
  using R = RecommendedCommand;
  static const r::Table t("RecommendedCommand", {
                                                    r::required<&R::command, r::Str>("command"),
                                                    r::required<&R::why, r::Str>("why"),
                                                });
  return t;
}

const r::Table& record_table(const Risk*) {
  using R = Risk;
  static const r::Table t("Risk", {
                                      r::required<&R::severity, r::Enum<RiskSeverity>>("severity"),
                                      r::required<&R::category, r::Enum<RiskCategory>>("category"),
                                      r::required<&R::detail, r::Str>("detail"),
                                  });
  return t;
}

const r::Table& record_table(const ChangeSummary*) {
  using R = ChangeSummary;
  // staleness is carried as a free JSON value, so its shape is not fixed here, while gate_status
  // has a record of its own.
  static const r::Table t(
      "ChangeSummary",
      {
          r::required<&R::behavior_change, r::List<r::Str>>("behavior_change"),
          r::required<&R::affected_public_surfaces, LL<PublicSurface>>("affected_public_surfaces"),
          r::required<&R::affected_docs, LL<AffectedDoc>>("affected_docs"),
          r::required<&R::affected_features, LL<std::string>>("affected_features"),
          r::required<&R::recommended_tests, LL<RecommendedTest>>("recommended_tests"),
          r::optional<&R::staleness, r::Opt<r::AnyValue>>("staleness"),
          r::optional<&R::gate_status, r::Opt<r::Rec<reports::GateStatus>>>("gate_status"),
          r::required<&R::risks, r::List<r::Rec<Risk>>>("risks"),
          r::required<&R::recommended_commands, r::List<r::Rec<RecommendedCommand>>>("recommended_commands"),
          r::required<&R::schema_version, r::U32>("schema_version"),
      });
  return t;
}

const r::Table& record_table(const ChangeSummaryEnvelope*) {
  using R = ChangeSummaryEnvelope;
  // The envelope adds one outer object whose single key, "summary", holds the whole summary.
  static const r::Table t("ChangeSummaryEnvelope", {r::required<&R::summary, r::Rec<ChangeSummary>>("summary")});
  return t;
}

std::string ChangeSummaryEnvelope::write_json() const { return reports::to_pretty_json(*this); }

// Builds text meant to be pasted into a shell, so each argument is quoted unless it is plain.
// Arguments a and "b c" give: vellix preflight a 'b c' --gate --format json.
std::string preflight_gate_command(const git_changes::ChangeSource& source) {
  std::string args;
  for (const std::string& arg : git_changes::change_source_cli_args(source)) {
    if (!args.empty()) args += ' ';
    args += is_plain_argument(arg) ? arg : text::shell_single_quote(arg);
  }
  return fmt::format("vellix preflight {} --gate --format json", args);
}

// The limit caps sentences, documents and features only. Surfaces and tests keep the selection the
// report already made, and risks and commands are not cut.
ChangeSummary build_change_summary(const commands::PreflightReport& report, uint64_t limit,
                                   const git_changes::ChangeSource& source) {
  // A limit of 0 is raised to 1, so the capped lists can still show something; 5 stays 5.
  const std::size_t cap = static_cast<std::size_t>(std::max<uint64_t>(limit, 1));
  ChangeSummary summary;
  summary.affected_public_surfaces = copy_surfaces(report);
  // A reference into the summary itself, so the surfaces must be filled before this line and left
  // alone while the helpers below read them.
  const std::vector<PublicSurface>& surfaces = summary.affected_public_surfaces.items;
  summary.behavior_change = behavior_sentences(surfaces, report.affected_contracts.total, cap);
  summary.affected_docs = affected_docs(report, surfaces, cap);
  summary.affected_features = affected_features(report, surfaces, cap);

  // total comes from the report while shown counts the copied items, so a reader can tell when the
  // report held back some tests.
  summary.recommended_tests.total = report.affected_test_details.total;
  for (const reports::AffectedTest& test : report.affected_test_details.items)
    summary.recommended_tests.items.push_back(
        RecommendedTest{test.id, test.command, test.rationale.reason, test.rationale.confidence});
  summary.recommended_tests.shown = summary.recommended_tests.items.size();

  summary.risks = risks(report, surfaces);
  summary.recommended_commands = commands_to_run(report, source);
  summary.staleness = report.staleness;
  summary.gate_status = report.gate_status;
  summary.schema_version = kSchemaVersion;
  return summary;
}

}  // namespace vellix::change_summary
