// manage::registry_io (feature registry header): the envelope of the declared-feature registry
// ("features") and its typed read and write. Apart from registry_io.hpp so that the registry
// plumbing does not depend on the feature catalog, whose declared registry is stored through it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vellix_core/registries/feature_catalog_records.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::registry_io {

using FeatureRegistryEnvelope = Envelope<feature_catalog::DeclaredFeatureCatalog>;  // "features"

VELLIX_ENVELOPE_POSITIONAL(feature_registry, FeatureRegistryEnvelope)
VELLIX_ENVELOPE_TO_JSON(feature_registry, feature_catalog::DeclaredFeatureCatalog)

// The feature registry's file is chosen by its caller.
inline Result<std::optional<feature_catalog::DeclaredFeatureCatalog>, std::string> read_managed_feature_registry(
    const std::filesystem::path& file) {
  return read_managed_registry_at<feature_catalog::DeclaredFeatureCatalog>(file, "features");
}

inline WriteRegistry write_managed_feature_registry(const std::filesystem::path& file,
                                                    const feature_catalog::DeclaredFeatureCatalog& p) {
  return write_managed_registry_at(file, "features", p, false);
}

}  // namespace vellix::manage::registry_io
