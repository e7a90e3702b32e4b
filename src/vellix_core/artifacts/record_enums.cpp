/*
 * Supplies the fixed texts of the shared enumerations: overload resolution picks an array by the
 * argument's type, and its value is ignored. The header's to_text indexes the returned span by the
 * enumerator's number and from_text casts a matching position back, so each array must keep its
 * enumeration's order and length.
 */
#include "vellix_core/artifacts/record_enums.hpp"

namespace vellix::record_enums {

namespace {
// The span points into `a` itself, so `a` must outlive it; the constexpr arrays below have static
// storage.
template <size_t N>
std::span<const std::string_view> names(const std::array<std::string_view, N>& a) {
  return std::span<const std::string_view>(a.data(), a.size());
}

constexpr std::array<std::string_view, 4> kPartialRebuildKind{"reused", "rebuilt", "invalidated", "deleted"};
constexpr std::array<std::string_view, 3> kLowMediumHigh{"low", "medium", "high"};
// Confidence::High and RiskSeverity::High are 0, so "high" comes first; through kLowMediumHigh
// they would be written as "low".
constexpr std::array<std::string_view, 3> kHighMediumLow{"high", "medium", "low"};
constexpr std::array<std::string_view, 4> kGateState{"passed", "warning", "failed", "skipped"};
constexpr std::array<std::string_view, 2> kAffectedDocSource{"graph_promise", "changed_file"};
constexpr std::array<std::string_view, 3> kContractStability{"stable", "experimental", "internal"};
// Capitalised, and from_text compares exactly: "direct" is not read as ImpactCategory::Direct.
constexpr std::array<std::string_view, 3> kImpactCategory{"Direct", "Likely", "Broad"};
constexpr std::array<std::string_view, 3> kImpactCategoryDisplay{"direct", "likely", "broad"};
}  // namespace

std::span<const std::string_view> enum_names(PartialRebuildKind) { return names(kPartialRebuildKind); }
std::span<const std::string_view> enum_names(Severity) { return names(kLowMediumHigh); }
std::span<const std::string_view> enum_names(Confidence) { return names(kHighMediumLow); }
std::span<const std::string_view> enum_names(RiskSeverity) { return names(kHighMediumLow); }
std::span<const std::string_view> enum_names(RiskLevel) { return names(kLowMediumHigh); }
std::span<const std::string_view> enum_names(InferenceConfidence) { return names(kLowMediumHigh); }
std::span<const std::string_view> enum_names(GateState) { return names(kGateState); }
std::span<const std::string_view> enum_names(AffectedDocSource) { return names(kAffectedDocSource); }
std::span<const std::string_view> enum_names(ContractStability) { return names(kContractStability); }
std::span<const std::string_view> enum_names(ImpactCategory) { return names(kImpactCategory); }

// Likely is 1 and gives "likely"; `c` must be a declared enumerator, as the index is unchecked.
std::string_view display_text(ImpactCategory c) { return kImpactCategoryDisplay[static_cast<size_t>(c)]; }

}  // namespace vellix::record_enums
