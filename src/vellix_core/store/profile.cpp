/*
 * Turns a profile name into a Profile value, and that value into a fixed set of limits and
 * switches that can be written as JSON. A requested name goes through resolve_rebuild_profile,
 * which relies on parse_profile_name and the alias table and falls back to the default profile.
 * The functions keep no state between calls; the tables are constant.
 */
#include "vellix_core/store/profile.hpp"

#include <string>

#include "base/text.hpp"

namespace vellix::profile {

namespace {

struct Alias {
  std::string_view text;
  Profile profile;
};

// Entries must be lower-case, because parse_profile_name compares them with lowered input. Every
// spelling returned by profile_name is listed too, so a written name can be parsed back.
constexpr Alias kAliases[] = {
    {"default", Profile::Default},
    {"ci", Profile::Ci},
    {"local-dev", Profile::LocalDev},
    {"dev", Profile::LocalDev},
    {"local", Profile::LocalDev},
    {"secure", Profile::Secure},
    {"docs-heavy", Profile::DocsHeavy},
    {"docs", Profile::DocsHeavy},
    {"large-monorepo", Profile::LargeMonorepo},
    {"monorepo", Profile::LargeMonorepo},
    {"mcp-low-token", Profile::McpLowToken},
    {"low-token", Profile::McpLowToken},
};

constexpr uint64_t KiB = 1024;

}  // namespace

std::string_view profile_name(Profile profile) {
  switch (profile) {
    case Profile::Default: return "default";
    case Profile::Ci: return "ci";
    case Profile::LocalDev: return "local-dev";
    case Profile::Secure: return "secure";
    case Profile::DocsHeavy: return "docs-heavy";
    case Profile::LargeMonorepo: return "large-monorepo";
    case Profile::McpLowToken: return "mcp-low-token";
  }
  return "default";
}

// For example, " Docs " is trimmed and lowered to "docs", which gives DocsHeavy. Blank text yields
// nullopt, just like an unknown name.
std::optional<Profile> parse_profile_name(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  const std::string lowered = text::ascii_lower(trimmed);
  for (const Alias& a : kAliases) {
    if (a.text == lowered) return a.profile;
  }
  return std::nullopt;
}

// Starts from the struct's defaults, so a case names only the switches it turns on. Both byte
// limits default to 0, so a new profile needs a case that sets them.
ProfileSettings settings_for_profile(Profile profile) {
  ProfileSettings s;
  s.profile = profile;
  switch (profile) {
    case Profile::Default:
      s.mcp_max_structured_bytes = 512 * KiB;
      s.mcp_max_text_bytes = 64 * KiB;
      break;
    case Profile::Ci:
      s.mcp_max_structured_bytes = 512 * KiB;
      s.mcp_max_text_bytes = 64 * KiB;
      s.redaction_strict = true;
      s.strict_quality_gates = true;
      break;
    case Profile::LocalDev:
      s.mcp_max_structured_bytes = 1024 * KiB;
      s.mcp_max_text_bytes = 128 * KiB;
      s.external_metadata_enabled = true;
      break;
    // The same switches as Ci with half its limits: 256 * 1024 = 262144 structured bytes and 32 *
    // 1024 = 32768 text bytes.
    case Profile::Secure:
      s.mcp_max_structured_bytes = 256 * KiB;
      s.mcp_max_text_bytes = 32 * KiB;
      s.redaction_strict = true;
      s.strict_quality_gates = true;
      break;
    case Profile::DocsHeavy:
      s.mcp_max_structured_bytes = 1024 * KiB;
      s.mcp_max_text_bytes = 256 * KiB;
      s.ocr_enabled = true;
      break;
    case Profile::LargeMonorepo:
      s.mcp_max_structured_bytes = 1024 * KiB;
      s.mcp_max_text_bytes = 128 * KiB;
      break;
    case Profile::McpLowToken:
      s.mcp_max_structured_bytes = 64 * KiB;
      s.mcp_max_text_bytes = 8 * KiB;
      break;
  }
  return s;
}

// An absent name is silent, but a present one that is empty or blank fails to parse and so
// triggers the warning.
Profile resolve_rebuild_profile(const std::optional<std::string>& name, const warnings::WarningSink& warn) {
  if (!name) return Profile::Default;
  if (auto p = parse_profile_name(*name)) return *p;
  warnings::emit(warn, "Warning: unknown profile `" + *name + "`; using default");
  return Profile::Default;
}

json::Value profile_to_json_value(Profile profile) { return json::Value(profile_name(profile)); }

// The profile is written under its main name, so one chosen as "dev" appears as "local-dev".
json::Value profile_settings_to_json_value(const ProfileSettings& s) {
  json::Object o;
  o.set("profile", profile_to_json_value(s.profile));
  o.set("mcp_max_structured_bytes", s.mcp_max_structured_bytes);
  o.set("mcp_max_text_bytes", s.mcp_max_text_bytes);
  o.set("external_metadata_enabled", s.external_metadata_enabled);
  o.set("redaction_strict", s.redaction_strict);
  o.set("ocr_enabled", s.ocr_enabled);
  o.set("strict_quality_gates", s.strict_quality_gates);
  return json::Value(std::move(o));
}

}  // namespace vellix::profile
