/*
 * Turns an UpdateError into its display message by picking the format of its variant and filling
 * in the stored fields.
 */
#include "vellix_core/self_update/update_error.hpp"

#include <fmt/format.h>

namespace vellix::self_update {

std::string UpdateError::message() const {
  switch (variant) {
    case Variant::NoPrebuiltRelease: return fmt::format("no prebuilt vellix release is available for {}", first);
    case Variant::CurrentExe: return fmt::format("cannot locate current executable: {}", first);
    case Variant::NoParentDir: return fmt::format("current executable has no parent directory: {}", first);
    // Here first is the action: `write`, a path and `disk full` give `write {path}: disk full`.
    case Variant::Io: return fmt::format("{} {}: {}", first, second, third);
    case Variant::Download: return fmt::format("download failed: {}: {}", first, second);
    case Variant::InvalidJson: return fmt::format("invalid JSON from {}: {}", first, second);
    case Variant::MissingTag: return fmt::format("could not resolve latest release tag from {}", first);
    case Variant::ChecksumMissing: return fmt::format("{} is not listed in SHA256SUMS", first);
    case Variant::ChecksumMismatch:
      return fmt::format("SHA256 mismatch for {}\n  expected: {}\n  actual:   {}", first, second, third);
    case Variant::Archive: return fmt::format("{}: {}", first, second);
    case Variant::LaunchHelper: return fmt::format("failed to launch update helper: {}", first);
  }
  // Reached only if variant holds a value outside the enumeration. Without a default case,
  // compilers can warn when a new variant has no message.
  return {};
}

}  // namespace vellix::self_update
