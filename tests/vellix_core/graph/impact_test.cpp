/*
 * Checks how selected test ids become cargo commands and report entries. The first test feeds ids
 * straight to the command builder. The second calls the entry builder with a limit and a callback
 * that records each id it is asked to explain, so both the entries and the callback's work can be
 * held against that limit. The callback also reads the path found for an id, or a null pointer
 * where there is none.
 */
#include "vellix_core/graph/impact.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace vellix::graph::impact {
namespace {

TEST(AffectedTests, CommandForId) {
  // The filter is what follows the last double colon, so a::b.c/d-e:f keeps its single colon and
  // an id that ends in :: leaves nothing after the space.
  const std::pair<const char*, const char*> cases[] = {
      {"crate::tests::parses_empty_input", "cargo test --workspace -- parses_empty_input"},
      {"smoke", "cargo test --workspace -- smoke"},
      {"crate::tests::", "cargo test --workspace -- "},
      {"a::b.c/d-e:f", "cargo test --workspace -- b.c/d-e:f"},
      // Anything a shell would act on is quoted.
      {"crate::x; rm -rf ~", "cargo test --workspace -- 'x; rm -rf ~'"},
      {"t::it's", "cargo test --workspace -- 'it'\\''s'"},
      {"t::$(id)", "cargo test --workspace -- '$(id)'"},
      {"t::ünïcode", "cargo test --workspace -- 'ünïcode'"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(test_command_for_id(id), want) << id;
}

// Stands in for the impact path record of the change-impact analysis.
struct Path {
  int distance;
};

TEST(AffectedTests, Entries) {
  EntityGraph graph;
  std::set<std::string> selected;
  // Numbers start at 10 so that every id has two digits and the set's byte order is also numeric
  // order; entry i is then t(10 + i).
  for (int i = 0; i < 30; ++i) selected.insert("crate::tests::t" + std::to_string(10 + i));
  const std::map<std::string, Path> paths = {{"crate::tests::t11", {2}}, {"t12", {9}}};
  std::vector<std::string> seen;
  auto rationale = [&](const EntityGraph& g, const std::string& id, const Path* path) {
    EXPECT_EQ(&g, &graph);
    seen.push_back(id);
    reports::TestRationale r;
    r.reason = path ? "path " + std::to_string(path->distance) : std::string("no path");
    return r;
  };

  const auto entries = affected_test_entries(graph, selected, paths, 20, rationale);
  ASSERT_EQ(entries.size(), 20u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].id, "crate::tests::t" + std::to_string(10 + i));
    EXPECT_EQ(entries[i].command, "cargo test --workspace -- t" + std::to_string(10 + i));
  }
  EXPECT_EQ(entries[0].rationale.reason, "no path");
  EXPECT_EQ(entries[1].rationale.reason, "path 2");
  EXPECT_EQ(entries[2].rationale.reason, "no path");  // paths are looked up by the exact id
  EXPECT_EQ(seen.size(), 20u);                        // no rationale is built past the limit

  EXPECT_TRUE(affected_test_entries(graph, selected, paths, 0, rationale).empty());
  EXPECT_EQ(affected_test_entries(graph, selected, paths, 100, rationale).size(), 30u);
}

}  // namespace
}  // namespace vellix::graph::impact
