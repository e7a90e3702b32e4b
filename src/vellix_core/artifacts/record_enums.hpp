// record_enums: the small enumerations that several reports and records share, with the fixed
// texts they are written as and read from (namespace vellix::record_enums).
//
// Each enumeration lists its texts in declared order through enum_names(E), the hook by which
// the record-reading framework (records::read::Enum<E>) reads and writes any unit enumeration.
// to_text gives a variant's text; from_text compares exactly (case-sensitive) and fails with the
// framework's unknown-variant message ("unknown variant `x`, expected one of `a`, `b`, `c`").
//
// Not here, because their own modules own them: `SliceState` (incremental_manifest), the entity
// `Visibility` (graph model) and `ArtifactKind` with its names, display names and kind bytes
// (vxb, the artifact container).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/records/read.hpp"

namespace vellix::record_enums {

// `kind` of a slice in the partial-rebuild plan report; written only.
enum class PartialRebuildKind : uint8_t { Reused, Rebuilt, Invalidated, Deleted };
// Missing-links findings and the quality-trends report (also their `confidence`).
enum class Severity : uint8_t { Low, Medium, High };
// Test rationales, preflight entries, task briefs, recommended tests, remediations.
enum class Confidence : uint8_t { High, Medium, Low };
// `severity` of a change-summary risk.
enum class RiskSeverity : uint8_t { High, Medium, Low };
// `level` of a change plan's risk.
enum class RiskLevel : uint8_t { Low, Medium, High };
// `min_inferred_confidence` of the feature settings.
enum class InferenceConfidence : uint8_t { Low, Medium, High };
// `state` of a gate check and of a gate status.
enum class GateState : uint8_t { Passed, Warning, Failed, Skipped };
// `source` of an affected document in the change summary.
enum class AffectedDocSource : uint8_t { GraphPromise, ChangedFile };
// `stability` of a contract field.
enum class ContractStability : uint8_t { Stable, Experimental, Internal };
// `category` of an impact path in JSON; text output uses display_text.
enum class ImpactCategory : uint8_t { Direct, Likely, Broad };

std::span<const std::string_view> enum_names(PartialRebuildKind);
std::span<const std::string_view> enum_names(Severity);
std::span<const std::string_view> enum_names(Confidence);
std::span<const std::string_view> enum_names(RiskSeverity);
std::span<const std::string_view> enum_names(RiskLevel);
std::span<const std::string_view> enum_names(InferenceConfidence);
std::span<const std::string_view> enum_names(GateState);
std::span<const std::string_view> enum_names(AffectedDocSource);
std::span<const std::string_view> enum_names(ContractStability);
std::span<const std::string_view> enum_names(ImpactCategory);

template <typename E>
std::string_view to_text(E e) {
  return enum_names(e)[static_cast<size_t>(e)];
}

template <typename E>
records::read::ReadResult<E> from_text(std::string_view text) {
  auto names = enum_names(E{});
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return Err(records::read::ReadError{records::read::messages::unknown_variant(text, names)});
}

// "direct", "likely", "broad": the forms text reports show.
std::string_view display_text(ImpactCategory c);

}  // namespace vellix::record_enums
