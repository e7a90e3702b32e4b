// Shared enumerations: every text reads back to its variant, in declared order; other texts give
// the unknown-variant message; the record framework reads and writes them through enum_names.
#include "vellix_core/artifacts/record_enums.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellix::record_enums {
namespace {

using Texts = std::vector<std::string>;

// Casts each index below the number of names to E, so the values must run from 0 without gaps, in
// the order of the names. The texts are returned because a round trip alone would not show a
// changed order.
template <typename E>
Texts round_trip_texts() {
  Texts out;
  for (size_t i = 0; i < enum_names(E{}).size(); ++i) {
    E e = static_cast<E>(i);
    auto back = from_text<E>(to_text(e));
    // The ok() test comes first so that a failed read is reported without dereferencing it.
    EXPECT_TRUE(back.ok() && *back == e) << to_text(e);
    out.emplace_back(to_text(e));
  }
  return out;
}

TEST(RecordEnums, TextsInDeclaredOrder) {
  EXPECT_EQ(round_trip_texts<PartialRebuildKind>(), (Texts{"reused", "rebuilt", "invalidated", "deleted"}));
  EXPECT_EQ(round_trip_texts<Severity>(), (Texts{"low", "medium", "high"}));
  EXPECT_EQ(round_trip_texts<Confidence>(), (Texts{"high", "medium", "low"}));
  EXPECT_EQ(round_trip_texts<RiskSeverity>(), (Texts{"high", "medium", "low"}));
  EXPECT_EQ(round_trip_texts<RiskLevel>(), (Texts{"low", "medium", "high"}));
  EXPECT_EQ(round_trip_texts<InferenceConfidence>(), (Texts{"low", "medium", "high"}));
  EXPECT_EQ(round_trip_texts<GateState>(), (Texts{"passed", "warning", "failed", "skipped"}));
  EXPECT_EQ(round_trip_texts<AffectedDocSource>(), (Texts{"graph_promise", "changed_file"}));
  EXPECT_EQ(round_trip_texts<ContractStability>(), (Texts{"stable", "experimental", "internal"}));
  EXPECT_EQ(round_trip_texts<ImpactCategory>(), (Texts{"Direct", "Likely", "Broad"}));
  // The display form is lower case while the stored text is `Likely`; the two are not
  // interchangeable, as from_text refuses `direct` below.
  EXPECT_EQ(display_text(ImpactCategory::Likely), "likely");
  // Confidence and RiskSeverity run high to low: the declared order, not the texts, gives 0
  EXPECT_EQ(*from_text<Confidence>("high"), Confidence::High);
  // `high` is the third name of Severity, hence 2, where the same text gives 0 for Confidence.
  EXPECT_EQ(static_cast<int>(*from_text<Severity>("high")), 2);
}

TEST(RecordEnums, UnknownVariantMessages) {
  // Matching is case-sensitive.
  EXPECT_EQ(from_text<Severity>("High").error().message,
            "unknown variant `High`, expected one of `low`, `medium`, `high`");
  // With exactly two variants the message joins them with "or"; the longer lists use "one of".
  EXPECT_EQ(from_text<AffectedDocSource>("graph-promise").error().message,
            "unknown variant `graph-promise`, expected `graph_promise` or `changed_file`");
  EXPECT_EQ(from_text<ImpactCategory>("direct").error().message,
            "unknown variant `direct`, expected one of `Direct`, `Likely`, `Broad`");
  // An empty text gets the same message as other unknown ones, with nothing between the backticks.
  EXPECT_EQ(from_text<GateState>("").error().message,
            "unknown variant ``, expected one of `passed`, `warning`, `failed`, `skipped`");
}

TEST(RecordEnums, ReadThroughTheRecordFramework) {
  namespace r = records::read;
  auto ok = r::value_with<r::Enum<GateState>>(json::Value("warning"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, GateState::Warning);
  json::Object one;
  // A map whose single key names the variant, with a null value, reads like the plain string.
  one.set("skipped", json::Value());
  EXPECT_EQ(*r::value_with<r::Enum<GateState>>(json::Value(one)), GateState::Skipped);
  // 3 is the index of `skipped`, yet numbers are refused by type: only texts identify a variant in
  // a record.
  EXPECT_EQ(r::value_with<r::Enum<GateState>>(json::Value(3)).error().message,
            "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(r::Enum<RiskLevel>::write(RiskLevel::Medium), json::Value("medium"));
}

}  // namespace
}  // namespace vellix::record_enums
