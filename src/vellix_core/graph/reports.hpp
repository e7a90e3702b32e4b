// reports: the report shapes that several commands share, written field by field through the
// record tables of records::read (so each shape also reads back, which the tests use):
//   LimitedList (capped lists that keep `total` visible), GateStatus / GateCheck, AffectedTest /
//   TestRationale / SelectionKind, EntitySummary, RecommendedAction.
//
// Items whose records belong to subsystems not written yet (search hits, impact paths,
// staleness, public surfaces, changed-file statuses) are carried in their written form, a
// json::Value built by their owner's writer; the report writers insert them unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "vellix_core/artifacts/record_enums.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/graph/records.hpp"

namespace vellix::reports {

using record_enums::Confidence;
using record_enums::GateState;

// ---- LimitedList ------------------------------------------------------------------------------

template <class T>
struct LimitedList {
  uint64_t total = 0;
  uint64_t shown = 0;
  std::vector<T> items;
  friend bool operator==(const LimitedList&, const LimitedList&) = default;
};

// The list cut to its first `limit` entries (a limit of 0 counts as 1).
template <class T>
LimitedList<T> make_limited_list(std::vector<T> items, size_t limit) {
  if (limit == 0) limit = 1;
  LimitedList<T> out;
  out.total = items.size();
  if (items.size() > limit) items.resize(limit);
  out.shown = items.size();
  out.items = std::move(items);
  return out;
}

// The codec of a list item: records through their table, text and written values as they are.
template <class T>
struct ItemCodec {
  using type = records::read::Rec<T>;
};
template <>
struct ItemCodec<std::string> {
  using type = records::read::Str;
};
template <>
struct ItemCodec<json::Value> {
  using type = records::read::AnyValue;
};

template <class T>
const records::read::Table& record_table(const LimitedList<T>*) {
  namespace r = records::read;
  using R = LimitedList<T>;
  static const r::Table t("LimitedList", {
                                             r::required<&R::total, r::U64>("total"),
                                             r::required<&R::shown, r::U64>("shown"),
                                             r::required<&R::items, r::List<typename ItemCodec<T>::type>>("items"),
                                         });
  return t;
}

template <class T>
json::Value limited_list_to_json_value(const LimitedList<T>& l) {
  return records::read::write_record(records::read::table_of<LimitedList<T>>(), &l);
}

// ---- Gate -------------------------------------------------------------------------------------

struct GateCheck {
  std::string name;
  GateState state = GateState::Passed;
  std::optional<std::string> rerun_command;
  std::optional<std::string> detail;
  friend bool operator==(const GateCheck&, const GateCheck&) = default;
};

struct GateStatus {
  GateState state = GateState::Passed;
  bool strict = false;
  uint64_t blocking_findings = 0;
  uint64_t warnings = 0;
  std::vector<GateCheck> checks;
  friend bool operator==(const GateStatus&, const GateStatus&) = default;
};

const records::read::Table& record_table(const GateCheck*);
const records::read::Table& record_table(const GateStatus*);
VELLIX_RECORD_READERS(GateStatus, gate_status)
VELLIX_RECORD_READERS(GateCheck, gate_check)
std::string write_gate_status_json(const GateStatus& g);

// ---- Affected tests ---------------------------------------------------------------------------

enum class SelectionKind : uint8_t { DirectTestEdge, ImpactPath, SurfaceContract, CrateFallback, DocsFallback };
std::span<const std::string_view> enum_names(SelectionKind);
json::Value selection_kind_to_json_value(SelectionKind k);

struct TestRationale {
  std::string reason;
  Confidence confidence = Confidence::High;
  SelectionKind selection_kind = SelectionKind::DirectTestEdge;
  std::vector<std::string> impact_path;
  std::optional<graph::model::RelationProvenance> evidence_edge;
  friend bool operator==(const TestRationale&, const TestRationale&) = default;
};

struct AffectedTest {
  std::string id;
  std::string command;
  TestRationale rationale;
  friend bool operator==(const AffectedTest&, const AffectedTest&) = default;
};

const records::read::Table& record_table(const TestRationale*);
const records::read::Table& record_table(const AffectedTest*);
VELLIX_RECORD_READERS(AffectedTest, affected_test)
VELLIX_RECORD_READERS(TestRationale, test_rationale)
std::string write_affected_test_json(const AffectedTest& t);
// The top-level array of `affected-tests` (and the task brief's expected tests): `[]` when empty.
json::Value affected_test_list_to_json_value(const std::vector<AffectedTest>& tests);
std::string write_affected_test_list_json(const std::vector<AffectedTest>& tests);

// `confidence` members: the string "high", "medium" or "low".
json::Value confidence_to_json_value(Confidence c);

// ---- Entities and actions ---------------------------------------------------------------------

struct EntitySummary {
  std::string id;
  graph::model::EntityKind kind = graph::model::EntityKind::Crate;
  std::string file_path;
  uint64_t line = 0;
  std::string description;  // left out when empty
  friend bool operator==(const EntitySummary&, const EntitySummary&) = default;
};
const records::read::Table& record_table(const EntitySummary*);
VELLIX_RECORD_READERS(EntitySummary, entity_summary)

struct RecommendedAction {
  std::string tool;
  json::Value arguments;  // written unchanged
  std::string reason;
  Confidence confidence = Confidence::High;
  friend bool operator==(const RecommendedAction&, const RecommendedAction&) = default;
};
const records::read::Table& record_table(const RecommendedAction*);
VELLIX_RECORD_READERS(RecommendedAction, recommended_action)

// The pretty JSON text of any record with a table.
template <class R>
std::string to_pretty_json(const R& r);

}  // namespace vellix::reports

#include "base/json/write.hpp"

template <class R>
std::string vellix::reports::to_pretty_json(const R& r) {
  return json::to_pretty(records::read::write_record(records::read::table_of<R>(), &r));
}
