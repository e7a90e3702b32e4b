// manage::invariants — the registry records, readers and writers (first file of the module; see invariants.hpp).
#include "vellix_core/manage/invariants.hpp"

namespace vellix::manage::invariants {

namespace r = records::read;

// The pointer only selects the overload and is never read, which is why callers can pass a typed
// null. The table is a function-local static, built on the first call and shared by later ones, so
// the returned reference stays valid.
const r::Table& record_table(const Invariant*) {
  using R = Invariant;
  using Strings = r::List<r::Str>;
  // The order of the entries matters: invariant_field_index reports positions in this list, so
  // inserting or moving a key shifts the numbers its callers get. Four keys are required: id,
  // statement, status and created_at.
  static const r::Table t("Invariant", {
                                           r::required<&R::id, r::Str>("id"),
                                           r::required<&R::statement, r::Str>("statement"),
                                           r::defaulted<&R::module, r::Opt<r::Str>>("module", r::Omit::WhenAbsent),
                                           r::required<&R::status, r::Str>("status"),
                                           r::defaulted<&R::sites, Strings>("sites", r::Omit::WhenEmpty),
                                           r::defaulted<&R::symbols, Strings>("symbols", r::Omit::WhenEmpty),
                                           r::defaulted<&R::tests, Strings>("tests", r::Omit::WhenEmpty),
                                           r::defaulted<&R::related_adrs, Strings>("related_adrs", r::Omit::WhenEmpty),
                                           r::defaulted<&R::owner, r::Opt<r::Str>>("owner", r::Omit::WhenAbsent),
                                           r::required<&R::created_at, r::Str>("created_at"),
                                       });
  return t;
}

const r::Table& record_table(const InvariantRegistry*) {
  using R = InvariantRegistry;
  static const r::Table t("InvariantRegistry", {
                                                   r::defaulted<&R::schema_version, r::U32>("schema_version"),
                                                   r::defaulted<&R::invariant, r::List<r::Rec<Invariant>>>("invariant"),
                                               });
  return t;
}

// Takes its answer from the record table, so the positions follow the field list without a second
// list to maintain. For example, "module" gives 2 and "owner" gives 8.
size_t invariant_field_index(std::string_view key) {
  const auto& t = record_table(static_cast<const Invariant*>(nullptr));
  int i = t.index_of(key, -1);
  // The negative fallback marks an unknown key and is turned into the field count, one past the
  // last valid position. With ten fields, "title" gives 10, so a caller must check the result
  // before using it as an index.
  return i < 0 ? t.fields.size() : static_cast<size_t>(i);
}

}  // namespace vellix::manage::invariants
