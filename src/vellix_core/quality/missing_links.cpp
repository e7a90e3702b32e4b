/*
 * Builds the static field tables that tie the members of the missing-links records to their JSON
 * keys, and prints a report through them. The tables nest: the report's table reaches the category
 * table through a list of records, and the category's table reaches the finding table in the same
 * way. A key or member changed in the finding table therefore changes each report that embeds
 * findings.
 */
#include "vellix_core/quality/missing_links.hpp"

#include "vellix_core/reports.hpp"

namespace vellix::quality::missing_links {

namespace r = records::read;

// The parameter is unnamed and never read; its pointer type only selects the overload. The table
// is a function-local static, built on the first call, so the returned reference stays valid for
// later callers.
const r::Table& record_table(const LinkFinding*) {
  using R = LinkFinding;
  // confidence is mapped with the Severity enum, so both fields share one set of texts. The key
  // finding_id is also on the redaction exempt list, which compares keys exactly; renaming it here
  // alone would open the value to redaction rules.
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

const r::Table& record_table(const MissingLinkCategory*) {
  using R = MissingLinkCategory;
  // total and shown are plain numbers here: nothing in the table ties shown to the length of
  // findings, so whoever fills the record keeps them in step.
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

}  // namespace vellix::quality::missing_links
