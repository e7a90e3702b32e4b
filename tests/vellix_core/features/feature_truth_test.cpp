// Feature lifecycle classification: markers, tag words, archive folders and states.
#include "vellix_core/features/feature_truth.hpp"

#include <gtest/gtest.h>

namespace {

namespace ft = vellix::feature_truth;
using ft::FeatureLifecycle;
using L = FeatureLifecycle;

TEST(FeatureTruth, Markers) {
  // An expected value of nullopt means that no stage was found. That differs from a found stage
  // whose successor is nullopt, which is a valid marker without one.
  struct Case {
    const char* text;
    std::optional<ft::FeatureLifecycleInfo> expected;
  };
  // Reading starts after the first "lifecycle:" and ends at "-->". Stage words ignore case and the
  // last one wins, so "planned shipped" is Shipped; "lifecycle:" and "successor=" must be in small
  // letters. A successor without a stage gives nothing, and a second marker is not tried.
  // "successor=" with no value gives an empty string, not nullopt.
  const Case cases[] = {
      {"<!-- lifecycle: superseded successor=feature::search::next -->",
       ft::FeatureLifecycleInfo{L::Superseded, "feature::search::next"}},
      {"lifecycle: DEPRECATED", ft::FeatureLifecycleInfo{L::Deprecated, std::nullopt}},
      {"lifecycle: planned shipped", ft::FeatureLifecycleInfo{L::Shipped, std::nullopt}},
      {"lifecycle: Removed Successor=x", ft::FeatureLifecycleInfo{L::Removed, std::nullopt}},
      {"lifecycle:archived", ft::FeatureLifecycleInfo{L::Archived, std::nullopt}},
      {"lifecycle: successor=feature::x -->", std::nullopt},
      {"lifecycle: successor=a --> then lifecycle: removed", std::nullopt},
      {"lifecycle: --> shipped", std::nullopt},
      {"no marker here", std::nullopt},
      {"Lifecycle: shipped", std::nullopt},
      {"lifecycle: shipped successor=", ft::FeatureLifecycleInfo{L::Shipped, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ft::parse_lifecycle_marker(c.text), c.expected);
  }
}

TEST(FeatureTruth, Classification) {
  struct Case {
    const char* name;
    const char* tag;
    const char* file;
    const char* description;
    const char* summary;
    const char* declared;
    const char* observed;
    FeatureLifecycle expected;
  };
  // Rows run from the strongest source to the weakest: marker in the description, marker in the
  // summary, tag word, folder, states. In the second row the description's marker names no stage,
  // so the summary is asked. Folder prefixes must match exactly: a capital letter, a leading "./"
  // or backslashes leave the decision to the states, here complete and documented, hence Active.
  const Case cases[] = {
      {"marker beats tag", "core::deprecated", "", "lifecycle: shipped", "", "unknown", "unobserved", L::Shipped},
      {"summary marker", "", "", "lifecycle: successor=x", "lifecycle: removed", "unknown", "unobserved", L::Removed},
      {"tag word", "core::deprecated", "", "", "", "complete", "implemented", L::Deprecated},
      {"tag is case-sensitive", "search::Deprecated::old", "", "", "", "complete", "implemented", L::Shipped},
      {"retired is no tag word", "retired::x", "", "", "", "complete", "implemented", L::Shipped},
      {"first segment wins", "a::superseded::removed", "", "", "", "unknown", "unobserved", L::Superseded},
      {"archived folder", "", "design/archived/search.md", "", "", "complete", "implemented", L::Archived},
      {"completed folder", "", "design/.completed/search.md", "", "", "unknown", "unobserved", L::Archived},
      {"near-miss folder", "", "design/.complete/search.md", "", "", "unknown", "unobserved", L::Planned},
      {"capital folder", "", "Design/archived/x.md", "", "", "complete", "documented", L::Active},
      {"dotted folder", "", "./design/archived/x.md", "", "", "complete", "documented", L::Active},
      {"backslash folder", "", "design\\archived\\x.md", "", "", "complete", "documented", L::Active},
      {"complete documented", "", "", "", "", "complete", "documented", L::Active},
      {"complete unobserved", "", "", "", "", "complete", "unobserved", L::Planned},
      {"incomplete unobserved", "", "", "", "", "incomplete", "unobserved", L::Planned},
      {"incomplete implemented", "", "", "", "", "incomplete", "implemented", L::Active},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so no tag or summary is carried over; the other metadata fields keep
    // their defaults.
    vellix::graph::model::FeatureMetadata m;
    m.tag = c.tag;
    m.evidence_summary = c.summary;
    EXPECT_EQ(ft::classify_lifecycle(m, c.file, c.description, c.declared, c.observed).lifecycle, c.expected);
  }
}

TEST(FeatureTruth, StageWords) {
  // Surrounding blanks and letter case are ignored, but a shortened word is not accepted.
  EXPECT_EQ(ft::parse_feature_lifecycle("  Shipped\t"), L::Shipped);
  EXPECT_EQ(ft::parse_feature_lifecycle("ship"), std::nullopt);
  // Walks the stage values 0 to 6 and checks that each name parses back to its stage. A stage
  // added to the enum needs a higher limit here, or it goes unchecked.
  for (uint8_t i = 0; i < 7; ++i) {
    auto stage = static_cast<FeatureLifecycle>(i);
    EXPECT_EQ(ft::parse_feature_lifecycle(ft::lifecycle_name(stage)), stage);
  }
}

}  // namespace
