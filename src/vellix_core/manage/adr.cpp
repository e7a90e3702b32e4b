/*
 * Describes the decision record and its registry as field tables, each binding a JSON key to a
 * struct member with its value type and its rule for absence. The registry's table nests the
 * record's through r::Rec, so a change to the record's fields also changes what a registry holds.
 */
#include "vellix_core/manage/adr.hpp"

namespace vellix::manage::adr {

namespace r = records::read;

const r::Table& record_table(const AdrRecord*) {
  using R = AdrRecord;
  // superseded_by and body are the two keys that may be missing. The first is left out when
  // absent, the second when empty, so an empty body and a missing one are not told apart once
  // written.
  static const r::Table t("AdrRecord",
                          {
                              r::required<&R::id, r::Str>("id"),
                              r::required<&R::title, r::Str>("title"),
                              r::required<&R::status, r::Str>("status"),
                              r::defaulted<&R::superseded_by, r::Opt<r::Str>>("superseded_by", r::Omit::WhenAbsent),
                              r::required<&R::created_at, r::Str>("created_at"),
                              r::defaulted<&R::body, r::Str>("body", r::Omit::WhenEmpty),
                          });
  return t;
}

const r::Table& record_table(const AdrRegistry*) {
  using R = AdrRegistry;
  static const r::Table t("AdrRegistry", {
                                             r::defaulted<&R::schema_version, r::U32>("schema_version"),
                                             r::defaulted<&R::adr, r::List<r::Rec<AdrRecord>>>("adr"),
                                         });
  return t;
}

}  // namespace vellix::manage::adr
