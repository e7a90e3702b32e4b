/*
 * Ties the two baseline records to their JSON keys, one field table each; the baseline's table
 * reaches the acceptance table through the values of its accepted map.
 */
#include "vellix_core/findings_baseline.hpp"

namespace vellix::findings_baseline {

namespace r = records::read;

// The unnamed pointer only selects the overload, so its value is never read.
const r::Table& record_table(const AcceptanceMeta*) {
  using R = AcceptanceMeta;
  static const r::Table t("AcceptanceMeta", {
                                                r::required<&R::accepted_at, r::Str>("accepted_at"),
                                                r::required<&R::accepted_by, r::Str>("accepted_by"),
                                                r::required<&R::reason, r::Str>("reason"),
                                            });
  return t;
}

const r::Table& record_table(const CommittedFindingsBaseline*) {
  using R = CommittedFindingsBaseline;
  // Built once, on the first call, and shared afterwards. Only schema_version is defaulted here;
  // its member starts at 0.
  static const r::Table t("CommittedFindingsBaseline",
                          {
                              r::defaulted<&R::schema_version, r::U32>("schema_version"),
                              r::required<&R::accepted_at, r::Str>("accepted_at"),
                              r::required<&R::accepted_by, r::Str>("accepted_by"),
                              r::required<&R::reason, r::Str>("reason"),
                              r::required<&R::accepted, r::Map<r::Rec<AcceptanceMeta>>>("accepted"),
                          });
  return t;
}

}  // namespace vellix::findings_baseline
