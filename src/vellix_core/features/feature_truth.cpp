// feature_truth — the lifecycle classification (see feature_truth.hpp).
#include "vellix_core/features/feature_truth.hpp"

#include "base/text.hpp"

namespace vellix::feature_truth {

namespace {
// Indexed by the numeric value of FeatureLifecycle, so the order must match the enum: index 2 is
// "shipped" and Shipped. A new stage also needs the loop bound in parse_feature_lifecycle raised.
constexpr std::string_view kNames[] = {"planned",  "active",  "shipped",   "deprecated",
                                       "archived", "removed", "superseded"};
}

std::string_view lifecycle_name(FeatureLifecycle stage) { return kNames[static_cast<uint8_t>(stage)]; }

std::optional<FeatureLifecycle> parse_feature_lifecycle(std::string_view word) {
  const std::string lowered = text::ascii_lower(text::trim(word));
  for (uint8_t i = 0; i < 7; ++i) {
    if (kNames[i] == lowered) return static_cast<FeatureLifecycle>(i);
  }
  return std::nullopt;
}

std::optional<FeatureLifecycleInfo> parse_lifecycle_marker(std::string_view text) {
  constexpr std::string_view kMarker = "lifecycle:";
  const size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view body = text.substr(at + kMarker.size());
  if (size_t end = body.find("-->"); end != std::string_view::npos) body = body.substr(0, end);
  std::optional<FeatureLifecycle> stage;
  std::optional<std::string> successor;
  // Unknown words are skipped and a later stage word replaces an earlier one, so "active shipped"
  // gives Shipped. Word order is free: "successor=x deprecated" reads the same as "deprecated
  // successor=x".
  for (std::string_view word : text::split_whitespace(body)) {
    if (auto s = parse_feature_lifecycle(word)) {
      stage = s;
    } else if (word.rfind("successor=", 0) == 0) {
      // 10 is the length of "successor="; the rest keeps its case, and a bare "successor=" gives a
      // present but empty successor.
      successor = std::string(word.substr(10));
    }
  }
  if (!stage) return std::nullopt;
  return FeatureLifecycleInfo{*stage, std::move(successor)};
}

bool is_archived_feature_path(std::string_view file_path) {
  return file_path.starts_with("design/.completed/") || file_path.starts_with("design/archived/");
}

FeatureLifecycleInfo classify_lifecycle(const graph::model::FeatureMetadata& metadata, std::string_view file_path,
                                        std::string_view description, std::string_view declared_state,
                                        std::string_view observed_state) {
  if (auto m = parse_lifecycle_marker(description)) return *m;
  if (auto m = parse_lifecycle_marker(metadata.evidence_summary)) return *m;
  std::string_view tag = metadata.tag;
  // Whole "::" segments are tested from the left, so the first retirement word decides:
  // "ui::deprecated::removed" is Deprecated, while "ui::deprecated_api" matches nothing.
  while (true) {
    const size_t sep = tag.find("::");
    std::string_view segment = tag.substr(0, sep);
    if (segment == "removed") return {FeatureLifecycle::Removed, std::nullopt};
    if (segment == "deprecated") return {FeatureLifecycle::Deprecated, std::nullopt};
    if (segment == "superseded") return {FeatureLifecycle::Superseded, std::nullopt};
    if (sep == std::string_view::npos) break;
    tag = tag.substr(sep + 2);
  }
  if (is_archived_feature_path(file_path)) return {FeatureLifecycle::Archived, std::nullopt};
  // The order matters: an unknown declaration is Planned even when code is observed. Complete with
  // only documents falls through to Active, as does incomplete with code; complete but unobserved
  // is Planned.
  if (declared_state == "unknown") return {FeatureLifecycle::Planned, std::nullopt};
  if (declared_state == "complete" && observed_state == "implemented") return {FeatureLifecycle::Shipped, std::nullopt};
  if (observed_state == "unobserved") return {FeatureLifecycle::Planned, std::nullopt};
  return {FeatureLifecycle::Active, std::nullopt};
}

}  // namespace vellix::feature_truth
