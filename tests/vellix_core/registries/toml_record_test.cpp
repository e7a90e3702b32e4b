// The shared reading rules, shown through real document readers: keyed and positional forms,
// date-times, enumerations, value texts, error places and the fallback warning line.
#include "base/toml/record.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/record_test_support.hpp"
#include "vellix_core/analyze/features.hpp"
#include "vellix_core/registries/manage/landmines.hpp"

namespace record_test {

namespace toml = vellix::toml;
namespace features = vellix::analyze::features;
namespace landmines = vellix::manage::landmines;
using toml::testing::outcome;

struct Case {
  const char* doc;
  const char* want;  // "ok" or outcome()
};

TEST(TomlRecord, RulesOfValuesPlacesAndKeyPaths) {
  const Case cases[] = {
      // Unknown keys are skipped whatever they hold; the empty document takes every default.
      {"", "ok"},
      {"[features]\ninfer_from_doc = { any = [1, 'x'] }\n[other]\nx = 1979-05-27", "ok"},
      // A count outside its range, a float, a quoted number.
      {"[features.inference]\nmax_candidates = -1",
       "invalid value: integer `-1`, expected u64 | features.inference.max_candidates | -1"},
      {"[features.inference]\nmin_evidence = 1.0",
       "invalid type: floating point `1.0`, expected u64 | features.inference.min_evidence | 1.0"},
      {"[features.inference]\nmin_evidence = \"5\"",
       "invalid type: string \"5\", expected u64 | features.inference.min_evidence | \"5\""},
      // Strings in messages are escaped.
      {"[features]\ninfer_from_docs = 'a\"b\\c'",
       "invalid type: string \"a\\\"b\\\\c\", expected a boolean | features.infer_from_docs | 'a\"b\\c'"},
      {"features = { process_step_headings = \"Steps\" }",
       "invalid type: string \"Steps\", expected a sequence | features.process_step_headings | \"Steps\""},
      // A list element fails at its own place; positions add nothing to the path.
      {"[features]\nprocess_step_headings = ['a', 2]",
       "invalid type: integer `2`, expected a string | features.process_step_headings | 2"},
      // A date-time is a map where a scalar is expected, and a table without keys for a record.
      {"[features]\ninfer_from_paths = 07:00:00",
       "invalid type: map, expected a boolean | features.infer_from_paths | 07:00:00"},
      {"features = 1979-05-27", "ok"},
      {"features = 'x'", "invalid type: string \"x\", expected struct FeatureConfigTable | features | 'x'"},
      // Positional form: extra values are ignored, unread.
      {"features = [\"off\", \"marked\", [], \"low\", true, true, true, true, [1, 2], \"ignored\", 3]", "ok"},
      {"features = [\"off\", 3]", "wanted string or table | features | 3"},
      // A missing field takes the place of its table.
      {"[[feature_namespace]]\npath_contains = 'x'",
       "missing field `prefix` | feature_namespace | [[feature_namespace]]"},
      {"feature_namespace = [[]]",
       "invalid length 0, expected struct FeatureNamespaceRule with 4 elements | feature_namespace | []"},
      {"feature_namespace = [1979-05-27]", "missing field `prefix` | feature_namespace | 1979-05-27"},
      {"[feature_namespace]\nprefix = 'x'",
       "invalid type: map, expected a sequence | feature_namespace | [feature_namespace]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(features::deserialize_vellix_feature_config_from_toml_str(c.doc)), c.want) << c.doc;
  }
}

TEST(TomlRecord, EnumerationForms) {
  const Case cases[] = {
      {"recognition = 'hybrid'", "ok"},
      {"recognition = { hybrid = {} }", "ok"},
      {"recognition = { hybrid = [] }", "ok"},
      {"[features.recognition.off]", "ok"},
      {"recognition = 'Explicit'",
       "unknown variant `Explicit`, expected one of `explicit`, `inferred`, `hybrid`, `off` | "
       "features.recognition | 'Explicit'"},
      {"recognition = {}", "wanted exactly 1 element, found 0 elements | features.recognition | {}"},
      {"recognition = { off = {}, hybrid = {} }",
       "wanted exactly 1 element, more than 1 element | features.recognition | { off = {}, hybrid = {} }"},
      {"recognition = { hybrid = 1 }", "expected table, found integer | features.recognition | 1"},
      {"recognition = { hybrid = { a = 1 } }", "expected empty table | features.recognition | { a = 1 }"},
      {"recognition = { hybrid = [1] }", "expected empty array | features.recognition | [1]"},
      {"recognition = { Off = {} }",
       "unknown variant `Off`, expected one of `explicit`, `inferred`, `hybrid`, `off` | "
       "features.recognition | Off"},
      {"recognition = 3", "wanted string or table | features.recognition | 3"},
      {"recognition = 1979-05-27", "wanted string or table | features.recognition | 1979-05-27"},
      {"min_inferred_confidence = 'none'",
       "unknown variant `none`, expected one of `low`, `medium`, `high` | "
       "features.min_inferred_confidence | 'none'"},
  };
  for (const Case& c : cases) {
    std::string doc = std::string("[features]\n") + c.doc;
    if (c.doc[0] == '[') doc = c.doc;
    EXPECT_EQ(outcome(features::deserialize_vellix_feature_config_from_toml_str(doc)), c.want) << doc;
  }
  // An empty section is a table, not an inline table, and says so.
  EXPECT_EQ(outcome(features::deserialize_vellix_feature_config_from_toml_str("[features.recognition]")),
            "expected table with exactly 1 entry, found empty table | features.recognition | "
            "[features.recognition]");
}

TEST(TomlRecord, ErrorTextShowsTheFaultyValue) {
  auto r = landmines::deserialize_landmine_registry_from_toml_str(
      "schema_version = 1\n\n[[landmine]]\nid = \"LM-1\"\ntitle = \"t\"\nseverity = 3\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "TOML parse error at line 6, column 12\n  |\n6 | severity = 3\n  |            ^\n"
            "invalid type: integer `3`, expected a string\n");
  // Without a place (a missing field at the top of a directly read table) the path is named.
  toml::TomlReadError e = toml::record::error("missing field `id`");
  e.keys = {"landmine"};
  EXPECT_EQ(e.to_string(), "missing field `id`\nin `landmine`\n");
}

TEST(TomlRecord, FallbackWarningIsOneLineNamingFileAndError) {
  auto r = features::deserialize_vellix_feature_config_from_toml_str("[features]\nrecognition = 'Explicit'\n");
  ASSERT_FALSE(r.ok());
  std::ostringstream err;
  toml::record::warn_fallback(err, "vellix.toml", r.error());
  EXPECT_EQ(err.str(),
            "warning: vellix.toml: unknown variant `Explicit`, expected one of `explicit`, `inferred`, "
            "`hybrid`, `off` (line 2, column 15); using defaults\n");
  auto syntax = features::deserialize_vellix_feature_config_from_toml_str("[features\n");
  ASSERT_FALSE(syntax.ok());
  std::string line = toml::record::fallback_warning("vellix.toml", syntax.error());
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(line, "warning: vellix.toml: invalid table header; expected `.`, `]` (line 1, column 10); using defaults");
}

}  // namespace record_test
