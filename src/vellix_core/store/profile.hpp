// profile: the named rebuild profiles, their accepted spellings and the settings each one fixes.
//
// Three of the switches enter the build-inputs fingerprint of a rebuild; the whole settings
// record is stored in the quality dashboard. Nothing else reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/warnings.hpp"

namespace vellix::profile {

enum class Profile : uint8_t { Default, Ci, LocalDev, Secure, DocsHeavy, LargeMonorepo, McpLowToken };

inline constexpr Profile kAllProfiles[] = {Profile::Default,    Profile::Ci,        Profile::LocalDev,
                                           Profile::Secure,     Profile::DocsHeavy, Profile::LargeMonorepo,
                                           Profile::McpLowToken};

struct ProfileSettings {
  Profile profile = Profile::Default;
  uint64_t mcp_max_structured_bytes = 0;
  uint64_t mcp_max_text_bytes = 0;
  bool external_metadata_enabled = false;
  bool redaction_strict = false;
  bool ocr_enabled = false;
  bool strict_quality_gates = false;

  friend bool operator==(const ProfileSettings&, const ProfileSettings&) = default;
};

// "default", "ci", "local-dev", "secure", "docs-heavy", "large-monorepo", "mcp-low-token".
std::string_view profile_name(Profile profile);

// The profile named by `text` (White_Space trimmed, ASCII letters lower-cased, aliases accepted);
// nullopt for anything else.
std::optional<Profile> parse_profile_name(std::string_view text);

ProfileSettings settings_for_profile(Profile profile);

// The profile a rebuild runs under: the named one, or `default` when no name was given or the name
// is not known. An unknown name is reported on `warn` (standard error when unset) as
// "Warning: unknown profile `{name}`; using default" so that a misspelt `secure` cannot pass silently.
Profile resolve_rebuild_profile(const std::optional<std::string>& name, const warnings::WarningSink& warn);

json::Value profile_to_json_value(Profile profile);
json::Value profile_settings_to_json_value(const ProfileSettings& settings);

}  // namespace vellix::profile
