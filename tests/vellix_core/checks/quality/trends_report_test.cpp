// The quality-trends report: the largest categories with their examples, the counts taken over
// from the finder, the recommendation rules and the one-line form of a count map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellix_core/checks/quality/trends.hpp"
#include "vellix_core/graph/graph_fixture.hpp"

namespace vellix {
namespace {

namespace qt = quality::trends;
using graph::model::Entity;
using graph::model::EntityKind;
using record_enums::Severity;

// `n` entities of `kind` named prefix0, prefix1, ... in `file`.
void add(std::vector<Entity>& out, const std::string& prefix, EntityKind kind, int n, const std::string& file) {
  // Ids count from 0, so the first one of a group, such as d0, can be named in an expectation. The
  // entities of a group share kind and file and therefore break the same rules.
  for (int i = 0; i < n; ++i) out.push_back(testing::graph_entity(prefix + std::to_string(i), kind, "", file));
}

// Keeps the order of category_summary, so the comparison below also checks the ranking.
std::vector<std::string> names(const qt::QualityTrendsReport& r) {
  std::vector<std::string> out;
  for (const auto& c : r.category_summary) out.push_back(c.category);
  return out;
}

TEST(QualityTrends, LargestCategoriesFirstWithTheirExamples) {
  // Three categories of sizes 5, 5 and 2: the two equal ones test the tie, the small one is there
  // to be dropped.
  std::vector<Entity> entities;
  add(entities, "t", EntityKind::TestFunction, 5, "crates/a/tests/it.rs");  // test_without_code_link
  add(entities, "d", EntityKind::DesignDoc, 5, "docs/a.md");                // doc_without_target
  add(entities, "f", EntityKind::Function, 2, "crates/a/src/lib.rs");       // public_code_without_feature_tag
  const graph::EntityGraph g = testing::make_graph(std::move(entities));
  // The 2 works twice: it limits the number of categories and the number of examples within each.
  const qt::QualityTrendsReport r = qt::build_quality_trends(g, 2, Severity::Low);
  // Both have five findings, so the name decides, and "doc_without_target" comes before
  // "test_without_code_link".
  EXPECT_EQ(names(r), (std::vector<std::string>{"doc_without_target", "test_without_code_link"}));
  for (const auto& c : r.category_summary) {
    EXPECT_EQ(c.total, 5u);
    EXPECT_EQ(c.shown, 2u);
    EXPECT_EQ(c.examples.size(), 2u);
    // Summing the severity counts must give 5, not 2, which shows that they cover the whole
    // category and not just its examples.
    uint64_t counted = 0;
    for (const auto& [k, n] : c.severity_summary) counted += n;
    EXPECT_EQ(counted, 5u);
  }
  EXPECT_EQ(r.category_summary[0].examples[0].id, "d0");
  // The report's own counts still cover the dropped category.
  EXPECT_EQ(r.total_findings, 12u);
  // 5 + 5 + 2, all of them low, with the two public functions still included.
  EXPECT_EQ(r.severity_summary, (qt::CountMap{{"low", 12}}));
  EXPECT_EQ(r.action_area_summary, (qt::CountMap{{"analyzer_hint", 10}, {"feature_traceability", 2}}));
  // With no strict finding the text names the area with the highest count. Here that is
  // analyzer_hint, to which the test and doc categories both belong: 5 + 5 = 10.
  EXPECT_EQ(r.recommendation,
            "Use this as an advisory trend report; start with the largest action area: analyzer_hint (10).");
  EXPECT_TRUE(r.non_blocking);
  EXPECT_EQ(r.min_severity, Severity::Low);

  // A maximum of 0 is a maximum of 1.
  EXPECT_EQ(qt::build_quality_trends(g, 0, Severity::Low), qt::build_quality_trends(g, 1, Severity::Low));
  // The equality above would also hold for two empty reports, so this checks that one category is
  // really there.
  EXPECT_EQ(qt::build_quality_trends(g, 0, Severity::Low).category_summary.size(), 1u);
  // The default minimum hides the low categories.
  EXPECT_EQ(qt::build_quality_trends(g, 10, Severity::Medium).total_findings, 0u);
}

// The rules apply in a fixed order: no findings, then a strict finding, then the largest action
// area.
TEST(QualityTrends, Recommendations) {
  struct Case {
    std::string name;
    std::vector<Entity> entities;
    Severity min;
    std::string expected;
  };
  const auto one = [](std::string id, EntityKind kind, std::string file) {
    return testing::graph_entity(std::move(id), kind, "", std::move(file));
  };
  // The text for no findings speaks of medium-or-higher even when the minimum is low. In the
  // strict row three docs make analyzer_hint the largest area, yet the endpoint without a handler
  // decides the sentence. Ties go to the first area by name. In the last row the feature's missing
  // crate link is low and drops out, leaving docs, feature_traceability and product_api with 1
  // each, so docs is named.
  const std::vector<Case> cases = {
      {"no findings", {}, Severity::Low, "No medium-or-higher missing-link trends detected."},
      {"no findings at low either",
       {one("c", EntityKind::Crate, "")},
       Severity::Low,
       "No medium-or-higher missing-link trends detected."},
      {"strict wins over a dominant area",
       {one("api", EntityKind::ApiEndpoint, "a.rs"), one("d0", EntityKind::DesignDoc, "a.md"),
        one("d1", EntityKind::DesignDoc, "b.md"), one("d2", EntityKind::DesignDoc, "c.md")},
       Severity::Low,
       "Investigate high-confidence high-severity findings first, then work down the largest action areas."},
      {"tied areas: the first name",
       {one("d", EntityKind::DesignDoc, "a.md"), one("f", EntityKind::Function, "crates/a/src/lib.rs")},
       Severity::Low,
       "Use this as an advisory trend report; start with the largest action area: analyzer_hint (1)."},
      {"tied areas at medium",
       {one("feat", EntityKind::Feature, "f.md"), one("cli", EntityKind::CliCommand, "crates/a/src/main.rs")},
       Severity::Medium,
       "Use this as an advisory trend report; start with the largest action area: docs (1)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const graph::EntityGraph g = testing::make_graph(c.entities);
    const qt::QualityTrendsReport r = qt::build_quality_trends(g, 10, c.min);
    EXPECT_EQ(r.recommendation, c.expected);
    // A report without findings must not carry categories with a zero total either.
    if (r.total_findings == 0) {
      EXPECT_TRUE(r.category_summary.empty());
    }
  }
}

TEST(QualityTrends, JoinCountEntries) {
  // An empty map gives an empty string, with no placeholder word.
  EXPECT_EQ(qt::join_count_entries({}), "");
  // The same name order and "name: count" form as format_count_entries, joined into one line with
  // the separator between entries only.
  EXPECT_EQ(qt::join_count_entries({{"low", 5}, {"high", 2}}), "high: 2, low: 5");
}

}  // namespace
}  // namespace vellix
