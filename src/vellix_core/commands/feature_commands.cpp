// commands — what the feature front ends share (one file of the commands module; see
// feature_commands.hpp).
#include "vellix_core/commands/feature_commands.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace vellix::commands {

// Opens the declared catalog and turns both ways of having none into a message on `err` and
// kExitFailure, so a caller only passes the error on.
Result<feature_catalog::DeclaredFeatureCatalog, ExitStatus> load_feature_registry_or_exit(
    const std::filesystem::path& path, std::ostream& err) {
  auto loaded = feature_catalog::load_declared_catalog(path.string());
  if (!loaded.ok()) {
    err << fmt::format("Error loading feature registry {}: {}\n", path.string(), loaded.error().message);
    return Err(kExitFailure);
  }
  // The load can succeed and still hold no catalog, so this is tested only after the load error
  // has been ruled out.
  if (!loaded->has_value()) {
    err << fmt::format("Feature registry not found at {}\n", path.string());
    return Err(kExitFailure);
  }
  return std::move(**loaded);
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars) {
  if (text::scalar_count(text) <= max_chars) return std::string(text);
  // The dots count toward the limit: 9 scalar values with `max_chars` 7 keep 4 and gain 3 dots.
  // Below 3, the zero stops the unsigned subtraction from wrapping.
  const std::size_t keep = max_chars >= 3 ? max_chars - 3 : 0;
  return std::string(text::first_scalars(text, keep)) + "...";
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t n = text::scalar_count(text);
  // Without this test `width - n` would wrap to a huge count for a text longer than the column.
  if (n < width) out.append(width - n, ' ');
  return out;
}

}  // namespace vellix::commands
