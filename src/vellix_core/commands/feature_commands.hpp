// commands (feature commands): what the `feature-catalog` and `features` front ends share — the
// declared feature registry opened the way every registry verb needs it, the crate lists the
// verbs store, and the column helpers of their text reports (widths in Unicode scalar values).
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "vellix_core/commands/commands.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace vellix::commands {

// Byte order, no repeats: the crate list of `--crate` values.
using feature_catalog::sorted_unique_strings;

// The registry at `path` (`feature_catalog::load_declared_catalog`, the legacy fallback included).
// None writes "Feature registry not found at {path}", a read error
// "Error loading feature registry {path}: {error}"; both give kExitFailure.
Result<feature_catalog::DeclaredFeatureCatalog, ExitStatus> load_feature_registry_or_exit(
    const std::filesystem::path& path, std::ostream& err);

// The text unchanged when it has at most `max_chars` scalar values, else its first
// `max_chars - 3` followed by "..." (callers pass at least 6).
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars);

// The text followed by spaces up to `width` scalar values; a longer text is kept whole.
std::string pad_right(std::string_view text, std::size_t width);

}  // namespace vellix::commands
