// Profile names, aliases and the settings table.
#include "vellix_core/store/profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vellix::profile::Profile;
namespace profile = vellix::profile;

// Names are matched after trimming surrounding white space and lower-casing ASCII letters, so " CI
// " becomes "ci". Inner characters must match exactly: "local-dev" is known, while "local_dev" and
// "docs heavy" give no profile.
TEST(Profile, ParsesNamesAndAliases) {
  struct Case {
    const char* text;
    std::optional<Profile> expected;
  };
  // The last literal is split in two because a hex escape takes as many hex digits as follow it,
  // and the "c" of "ci" is one.
  const Case cases[] = {
      {"default", Profile::Default},
      {" CI ", Profile::Ci},
      {"Local", Profile::LocalDev},
      {"dev", Profile::LocalDev},
      {"local-dev", Profile::LocalDev},
      {"LOW-TOKEN", Profile::McpLowToken},
      {"docs", Profile::DocsHeavy},
      {"monorepo", Profile::LargeMonorepo},
      {"\xC2\xA0secure\xE2\x80\xA8", Profile::Secure},  // Unicode White_Space around the name
      {"local_dev", std::nullopt},
      {"mcp", std::nullopt},
      {"docs heavy", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"\xC3\x89"
       "ci",
       std::nullopt},  // a non-ASCII capital is not lower-cased
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(profile::parse_profile_name(c.text), c.expected);
  }
}

TEST(Profile, RebuildWarnsAboutAnUnknownName) {
  std::vector<std::string> warnings;
  // Copies each message into a string, so the list does not depend on how long the view passed to
  // the callback lives.
  auto warn = [&](std::string_view w) { warnings.emplace_back(w); };
  // An absent name gives the default silently; a warning is due just for a name that was given and
  // not recognised.
  EXPECT_EQ(profile::resolve_rebuild_profile(std::nullopt, warn), Profile::Default);
  EXPECT_EQ(profile::resolve_rebuild_profile(std::string(" Secure "), warn), Profile::Secure);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(profile::resolve_rebuild_profile(std::string("secur"), warn), Profile::Default);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Warning: unknown profile `secur`; using default");
}

// Guards the pairing of the two functions: a renamed canonical name, such as "mcp-low-token", must
// also be accepted by the parser.
TEST(Profile, CanonicalNamesParseBackToThemselves) {
  for (Profile p : profile::kAllProfiles) EXPECT_EQ(profile::parse_profile_name(profile::profile_name(p)), p);
}

TEST(Profile, SettingsOfLowTokenProfileInWrittenOrder) {
  vellix::json::Value v = profile::profile_settings_to_json_value(profile::settings_for_profile(Profile::McpLowToken));
  const auto& o = v.as_object();
  const char* keys[] = {
      "profile",     "mcp_max_structured_bytes", "mcp_max_text_bytes", "external_metadata_enabled", "redaction_strict",
      "ocr_enabled", "strict_quality_gates"};
  // Stops the test on a wrong size, since the loops below index seven entries.
  ASSERT_EQ(o.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(o.at_index(i).key, keys[i]);
  EXPECT_EQ(o.at_index(0).value, vellix::json::Value("mcp-low-token"));
  EXPECT_EQ(o.at_index(1).value, vellix::json::Value(65536));
  EXPECT_EQ(o.at_index(2).value, vellix::json::Value(8192));
  // Entries 3 to 6 are the four switches, all off for this profile.
  for (size_t i = 3; i < 7; ++i) EXPECT_EQ(o.at_index(i).value, vellix::json::Value(false));
}

// The four flags are positional, so a swapped pair still compiles. The loop runs over these rows
// and not over `kAllProfiles`, so a new profile is checked here once it has a row. Example: Ci
// keeps the sizes of Default, 524288 and 65536, and turns on strict redaction and strict gates.
TEST(Profile, SwitchTable) {
  struct Row {
    Profile p;
    uint64_t structured, text;
    bool external, strict_redaction, ocr, strict_gates;
  };
  const Row rows[] = {
      {Profile::Default, 524288, 65536, false, false, false, false},
      {Profile::Ci, 524288, 65536, false, true, false, true},
      {Profile::LocalDev, 1048576, 131072, true, false, false, false},
      {Profile::Secure, 262144, 32768, false, true, false, true},
      {Profile::DocsHeavy, 1048576, 262144, false, false, true, false},
      {Profile::LargeMonorepo, 1048576, 131072, false, false, false, false},
      {Profile::McpLowToken, 65536, 8192, false, false, false, false},
  };
  for (const Row& r : rows) {
    auto s = profile::settings_for_profile(r.p);
    SCOPED_TRACE(std::string(profile::profile_name(r.p)));
    EXPECT_EQ(s.mcp_max_structured_bytes, r.structured);
    EXPECT_EQ(s.mcp_max_text_bytes, r.text);
    EXPECT_EQ(s.external_metadata_enabled, r.external);
    EXPECT_EQ(s.redaction_strict, r.strict_redaction);
    EXPECT_EQ(s.ocr_enabled, r.ocr);
    EXPECT_EQ(s.strict_quality_gates, r.strict_gates);
  }
}

}  // namespace
