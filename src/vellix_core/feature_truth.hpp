// feature_truth: where a feature stands in its lifecycle, from planned to superseded.
//
// The stage comes, in order of precedence, from a "lifecycle:" marker in the feature's text, from
// retirement words in its tag, from an archived design folder, and finally from its declared and
// observed states. The classification is a pure function of its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellix_core/graph/model.hpp"

namespace vellix::feature_truth {

enum class FeatureLifecycle : uint8_t { Planned, Active, Shipped, Deprecated, Archived, Removed, Superseded };

// "planned", "active", "shipped", "deprecated", "archived", "removed", "superseded".
std::string_view lifecycle_name(FeatureLifecycle stage);

struct FeatureLifecycleInfo {
  FeatureLifecycle lifecycle = FeatureLifecycle::Planned;
  std::optional<std::string> successor_feature;
  friend bool operator==(const FeatureLifecycleInfo&, const FeatureLifecycleInfo&) = default;
};

// One stage word: White_Space trimmed, ASCII letters lower-cased, compared exactly.
std::optional<FeatureLifecycle> parse_feature_lifecycle(std::string_view word);
// The first "lifecycle:" marker of a text, up to "-->" or the end; nullopt without a stage word.
std::optional<FeatureLifecycleInfo> parse_lifecycle_marker(std::string_view text);

FeatureLifecycleInfo classify_lifecycle(const graph::model::FeatureMetadata& metadata, std::string_view file_path,
                                        std::string_view description, std::string_view declared_state,
                                        std::string_view observed_state);

}  // namespace vellix::feature_truth
