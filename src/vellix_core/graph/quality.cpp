#include "vellix_core/graph/quality.hpp"

#include "base/records/text.hpp"

namespace vellix::graph::quality {

namespace r = records::read;

const r::Table& record_table(const QualityBaseline*) {
  using R = QualityBaseline;
  static const r::Table t("QualityBaseline",
                          {
                              r::required<&R::min_nodes_by_kind, r::Map<r::Usize>>("min_nodes_by_kind"),
                              r::required<&R::min_edges_by_kind, r::Map<r::Usize>>("min_edges_by_kind"),
                          });
  return t;
}

const r::Table& record_table(const CommittedBaseline*) {
  using R = CommittedBaseline;
  static const r::Table t("CommittedBaseline", {
                                                   r::defaulted<&R::schema_version, r::U32>("schema_version"),
                                                   r::required<&R::accepted_at, r::Str>("accepted_at"),
                                                   r::required<&R::accepted_by, r::Str>("accepted_by"),
                                                   r::required<&R::reason, r::Str>("reason"),
                                                   r::required<&R::baseline, r::Rec<QualityBaseline>>("baseline"),
                                               });
  return t;
}

r::ReadResult<QualityBaseline> quality_baseline_from_json(std::string_view text) {
  return records::text::from_json_text<QualityBaseline>(text);
}
r::ReadResult<CommittedBaseline> committed_baseline_from_json(std::string_view text) {
  return records::text::from_json_text<CommittedBaseline>(text);
}

}  // namespace vellix::graph::quality
