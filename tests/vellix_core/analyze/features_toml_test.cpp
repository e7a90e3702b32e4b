// The feature settings and namespace rules of `vellix.toml`, with their effective defaults.
#include <gtest/gtest.h>

#include "support/record_test_support.hpp"
#include "vellix_core/analyze/features.hpp"

namespace {

namespace f = vellix::analyze::features;
using vellix::toml::testing::outcome;

// Reads the text, then resolves the optional `features` table into full settings. A failed read
// and an absent table both end as `nullopt`, so a result equal to the defaults doesn't tell which
// happened; tests that care check `ok()` themselves.
f::FeatureConfig effective(const char* doc) {
  auto r = f::deserialize_vellix_feature_config_from_toml_str(doc);
  // A failed read gives the defaults, as the settings loader does.
  return f::feature_config_from_table(r.ok() ? r->features : std::nullopt);
}

TEST(FeatureSettings, EffectiveValues) {
  f::FeatureConfig defaults;
  EXPECT_EQ(effective(""), defaults);
  EXPECT_EQ(effective("[features]\n"), defaults);
  EXPECT_EQ(effective("features = 1979-05-27"), defaults);
  EXPECT_EQ(effective("features = []"), defaults);
  EXPECT_EQ(effective("[features]\ninfer_from_doc = false"), defaults);  // misspelt: skipped
  EXPECT_EQ(defaults.max_candidates, 200u);
  EXPECT_EQ(defaults.recognition, f::FeatureRecognitionMode::Explicit);
  EXPECT_EQ(defaults.checklist_derivation, f::ChecklistDerivation::Suggest);
  EXPECT_FALSE(defaults.infer_from_paths);

  // The two counts have a floor of 1, whereas a typo distance of 0 is kept.
  f::FeatureConfig zeros =
      effective("[features.inference]\nmax_candidates = 0\nmin_evidence = 0\nlikely_typo_distance = 0");
  EXPECT_EQ(zeros.max_candidates, 1u);
  EXPECT_EQ(zeros.min_evidence, 1u);
  EXPECT_EQ(zeros.likely_typo_distance, 0u);

  // An array fills the inference fields by position: 10 and 3 go to the first two, and the third
  // keeps its default of 2.
  f::FeatureConfig pos = effective("[features]\ninference = [10, 3]");
  EXPECT_EQ(pos.max_candidates, 10u);
  EXPECT_EQ(pos.min_evidence, 3u);
  EXPECT_EQ(pos.likely_typo_distance, 2u);
  EXPECT_EQ(effective("[features]\ninference = 1979-05-27").max_candidates, 200u);

  // The switch set in the `inference` subtable lands in the same flat `FeatureConfig` as the
  // values of `features`.
  f::FeatureConfig set = effective(
      "[features]\nrecognition = 'off'\nchecklist_derivation = 'legacy'\n"
      "process_step_headings = ['Steps', 'Plan']\nmin_inferred_confidence = 'high'\ninfer_from_paths = true\n"
      "[features.inference]\ninclude_low_confidence_in_doc_tree = false\n");
  EXPECT_EQ(set.recognition, f::FeatureRecognitionMode::Off);
  EXPECT_EQ(set.checklist_derivation, f::ChecklistDerivation::Legacy);
  EXPECT_EQ(set.process_step_headings, (std::vector<std::string>{"Steps", "Plan"}));
  EXPECT_EQ(set.min_inferred_confidence, f::ConfidenceLevel::High);
  EXPECT_TRUE(set.infer_from_paths);
  EXPECT_FALSE(set.include_low_confidence_in_doc_tree);
}

TEST(FeatureSettings, OneBadValueFailsTheWholeDocument) {
  // Variant names are case-sensitive and a lone string isn't taken as a list. In the last two rows
  // `hybrid` is valid, but a rule without a prefix or a repeated key still discards it.
  const char* bad[] = {
      "[features.inference]\nmax_candidates = -1",
      "[features]\nrecognition = 'Explicit'",
      "[features]\ninfer_from_docs = 'yes'",
      "[features]\nprocess_step_headings = 'Steps'",
      "[features]\nrecognition = 'hybrid'\n[[feature_namespace]]\nfilename = 'x'",
      "[features]\nrecognition = 'hybrid'\nrecognition = 'off'",
  };
  for (const char* doc : bad) {
    EXPECT_FALSE(f::deserialize_vellix_feature_config_from_toml_str(doc).ok()) << doc;
    EXPECT_EQ(effective(doc), f::FeatureConfig{}) << doc;
  }
  // `a` is no known setting and would be skipped on its own, yet repeating it is an error:
  // duplicates are refused for unknown keys as well.
  EXPECT_EQ(outcome(f::deserialize_vellix_feature_config_from_toml_str("[features]\na = 1\na = 2")),
            "duplicate key `a` in table `features` |  | a");
}

TEST(FeatureNamespaceRules, ReadInFileOrderWithAbsentConditions) {
  // `Filename` differs from the field by its capital, so it is skipped and its integer value
  // raises no type error.
  auto r = f::deserialize_vellix_feature_config_from_toml_str(
      "[[feature_namespace]]\nprefix = ' core '\npath_contains = ''\n"
      "[[feature_namespace]]\nprefix = 'b'\nfilename = 'roadmap'\nFilename = 1\n"
      "[feature_index]\ntitle = 3\n");  // other tables are not examined
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  ASSERT_EQ(r->feature_namespace.size(), 2u);
  // An empty `path_contains` is present, not absent, and the spaces around the prefix are kept.
  // Code that uses rules has to expect both.
  EXPECT_EQ(r->feature_namespace[0], (f::FeatureNamespaceRule{" core ", "", std::nullopt, std::nullopt}));
  EXPECT_EQ(r->feature_namespace[1], (f::FeatureNamespaceRule{"b", std::nullopt, std::nullopt, "roadmap"}));
  EXPECT_FALSE(r->features.has_value());

  // A rule may be a table or an array. The array fills prefix, path, filename prefix and filename
  // in that order, and a fifth element is ignored. A plain string is neither form and fails.
  auto inline_form = f::deserialize_vellix_feature_config_from_toml_str(
      "feature_namespace = [{ prefix = 'a', filename_prefix = 'x' }, ['b', 'p', 'q', 'r', 'extra']]");
  ASSERT_TRUE(inline_form.ok());
  EXPECT_EQ(inline_form->feature_namespace[1], (f::FeatureNamespaceRule{"b", "p", "q", "r"}));
  EXPECT_EQ(outcome(f::deserialize_vellix_feature_config_from_toml_str("feature_namespace = ['a']")),
            "invalid type: string \"a\", expected struct FeatureNamespaceRule | feature_namespace | 'a'");
  // Indexes follow that same field order, so 3 is the last field and 4 stands for an unknown key.
  EXPECT_EQ(f::feature_namespace_rule_field_index("filename"), 3u);
  EXPECT_EQ(f::feature_namespace_rule_field_index("Filename"), 4u);
}

}  // namespace
