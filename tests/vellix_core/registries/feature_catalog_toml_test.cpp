// `vellix.features.toml` and the `[feature_index]` settings of `vellix.toml`.
#include <gtest/gtest.h>

#include "support/record_test_support.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace feature_catalog_toml_test {

namespace fc = vellix::feature_catalog;
using vellix::toml::testing::outcome;

// `want` joins three parts with ` | `: the message, the dotted key path and the piece of source
// text the error points at.
struct Case {
  const char* doc;
  const char* want;
};

TEST(DeclaredFeaturesToml, Documents) {
  auto empty = fc::deserialize_declared_feature_catalog_from_toml_str("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->schema_version, 1u);
  EXPECT_TRUE(empty->features.empty());

  // Unknown names are skipped, both the `[meta]` table and `Tag`, which differs from `tag` in
  // case. Nothing is tidied either: the tag `c` has no `::`, the empty status does not become
  // `planned`, and the repeated alias stays.
  auto r = fc::deserialize_declared_feature_catalog_from_toml_str(
      "schema_version = 0\n[meta]\nx = 1\n"
      "[[features]]\ntag = 'a::b'\nname = 'B'\nTag = 1\n"
      "[[features]]\ntag = 'c'\nname = 'C'\nphase = '3'\nstatus = ''\naliases = ['x', 'x']\n");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->schema_version, 0u);
  ASSERT_EQ(r->features.size(), 2u);
  EXPECT_EQ(r->features[0], (fc::DeclaredFeature{"a::b", "B", std::nullopt, "planned", "", {}, {}}));
  EXPECT_EQ(r->features[1], (fc::DeclaredFeature{"c", "C", "3", "", "", {"x", "x"}, {}}));

  // Elements past the seventh, here 8 and 9, are ignored in TOML, whereas the JSON reader refuses
  // an array that is too long.
  auto positional = fc::deserialize_declared_feature_catalog_from_toml_str(
      "features = [['t', 'n'], ['t', 'n', 'p', 's', 'd', ['a'], ['c'], 8, 9]]");
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->features[0], (fc::DeclaredFeature{"t", "n", std::nullopt, "planned", "", {}, {}}));
  EXPECT_EQ(positional->features[1], (fc::DeclaredFeature{"t", "n", "p", "s", "d", {"a"}, {"c"}}));
}

TEST(DeclaredFeaturesToml, Failures) {
  // The key path has no element index, so an error in any feature is placed at `features` or
  // `features.phase`. A date inside the list is read as a record without known keys, which is why
  // it lacks `tag` and is not a type error.
  const Case cases[] = {
      {"schema_version = -1", "invalid value: integer `-1`, expected u32 | schema_version | -1"},
      {"schema_version = 4294967296",
       "invalid value: integer `4294967296`, expected u32 | schema_version | 4294967296"},
      {"schema_version = '1'", "invalid type: string \"1\", expected u32 | schema_version | '1'"},
      {"[[features]]\nname = 'x'", "missing field `tag` | features | [[features]]"},
      {"[[features]]\nTag = 'x'", "missing field `tag` | features | [[features]]"},
      {"[[features]]\ntag = 'x'", "missing field `name` | features | [[features]]"},
      {"[[features]]\ntag = 't'\nname = 'n'\nphase = 3",
       "invalid type: integer `3`, expected a string | features.phase | 3"},
      {"features = [['t']]", "invalid length 1, expected struct DeclaredFeature with 7 elements | features | ['t']"},
      {"features = [[]]", "invalid length 0, expected struct DeclaredFeature with 7 elements | features | []"},
      {"features = ['t']", "invalid type: string \"t\", expected struct DeclaredFeature | features | 't'"},
      {"features = [2024-01-01]", "missing field `tag` | features | 2024-01-01"},
      {"[features]\ntag = 't'", "invalid type: map, expected a sequence | features | [features]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(fc::deserialize_declared_feature_catalog_from_toml_str(c.doc)), c.want) << c.doc;
}

TEST(FeatureIndexToml, Settings) {
  // `[features]` is a different table, so `feature_index` stays unset and is not filled with
  // defaults.
  auto none = fc::deserialize_vellix_export_config_from_toml_str("[features]\nrecognition = 1\n");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->feature_index.has_value());

  // The title keeps its surrounding spaces and an empty phase name is kept. The map orders keys by
  // bytes: `phase 2` precedes `phase-1` because a space sorts before a hyphen.
  auto r = fc::deserialize_vellix_export_config_from_toml_str(
      "[feature_index]\ntitle = '  Roadmap  '\nTitle = 'x'\n[feature_index.phase_names]\n"
      "phase-1 = 'Foundations'\n\"phase 2\" = ''\n");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->feature_index->title, "  Roadmap  ");
  EXPECT_FALSE(r->feature_index->description.has_value());
  EXPECT_EQ(r->feature_index->phase_names,
            (std::map<std::string, std::string>{{"phase 2", ""}, {"phase-1", "Foundations"}}));

  auto inline_form = fc::deserialize_vellix_export_config_from_toml_str(
      "feature_index = { title = \"Roadmap\", phase_names = { phase-2 = \"Search\" } }");
  ASSERT_TRUE(inline_form.ok());
  EXPECT_EQ(inline_form->feature_index->phase_names.at("phase-2"), "Search");

  // The positional form follows title, description, phase names; the surplus 4 and 5 are ignored.
  auto positional = fc::deserialize_vellix_export_config_from_toml_str("feature_index = ['R', 'D', {}, 4, 5]");
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->feature_index->description, "D");
  // An empty array, a date and a bare table header all give a table that is present with default
  // values. Comparing the optional with a value would fail if it were unset, so this differs from
  // the case without the key.
  for (const char* doc : {"feature_index = []", "feature_index = 2024-01-01", "[feature_index]"}) {
    auto e = fc::deserialize_vellix_export_config_from_toml_str(doc);
    ASSERT_TRUE(e.ok()) << doc;
    EXPECT_EQ(e->feature_index, fc::FeatureIndexTable{}) << doc;
  }

  // An unquoted `phase.3` is a dotted key: it makes a table `phase` holding `3`, so a map turns up
  // where a name is expected. `[[feature_index]]` makes an array with one table, which is read by
  // position, so that table lands in the title and fails as a non-string.
  const Case cases[] = {
      {"[feature_index]\ndescription = 3",
       "invalid type: integer `3`, expected a string | feature_index.description | 3"},
      {"[feature_index.phase_names]\nphase-1 = 1",
       "invalid type: integer `1`, expected a string | feature_index.phase_names.phase-1 | 1"},
      {"[feature_index.phase_names]\nphase.3 = 'Search'",
       "invalid type: map, expected a string | feature_index.phase_names.phase | phase"},
      {"[feature_index]\nphase_names = 'x'",
       "invalid type: string \"x\", expected a map | feature_index.phase_names | 'x'"},
      {"feature_index = 'Roadmap'",
       "invalid type: string \"Roadmap\", expected struct FeatureIndexTable | feature_index | 'Roadmap'"},
      {"[[feature_index]]\ntitle = 'x'", "invalid type: map, expected a string | feature_index | [[feature_index]]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(fc::deserialize_vellix_export_config_from_toml_str(c.doc)), c.want) << c.doc;
}

}  // namespace feature_catalog_toml_test
