/*
 * Checks the overview that reports, for each managed surface, where its registry lives and how
 * many records it holds. Each test fills a temporary workspace with files, then calls
 * build_surfaces_overview either with the full surface table, through overview_of, or with its own
 * list. The rows come back in the order of the surfaces passed in, so the tests address them by
 * index. The JSON form is checked against the same overview value, both as exact text and by
 * looking up a member.
 */
#include "vellix_core/registries/manage/registries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"

namespace vellix::manage::registries {
namespace {

using vellix::testing::TempDir;

// An empty counters list is allowed: the rows then carry no record count, which the JSON shows as
// null.
SurfacesOverview overview_of(const TempDir& ws, std::vector<RecordCounter> counters = {}) {
  return build_surfaces_overview(ws.path(), registry_io::kManagedSurfaces, counters);
}

TEST(SurfacesOverview, EmptyWorkspace) {
  TempDir ws;
  auto o = overview_of(ws);
  ASSERT_EQ(o.surfaces.size(), 6u);
  EXPECT_EQ(o.configured, 0u);
  EXPECT_EQ(o.total, 6u);
  for (const auto& row : o.surfaces) EXPECT_EQ(row.source, RegistrySource::none()) << row.surface;
  std::string json = json::to_pretty(write_registry_surfaces_json(o));
  const std::string head =
      "{\n"
      "  \"surfaces\": [\n"
      "    {\n"
      "      \"surface\": \"adr\",\n"
      "      \"managed_path\": \".vellix/registries/adr.vx\",\n"
      "      \"legacy_path\": \"design/adr\",\n"
      "      \"source\": {\n"
      "        \"kind\": \"none\"\n"
      "      },\n"
      "      \"records\": null,\n"
      "      \"verbs\": [\n"
      "        \"init\",\n";
  EXPECT_EQ(json.substr(0, head.size()), head);
  const std::string tail = "  ],\n  \"configured\": 0,\n  \"total\": 6\n}";
  ASSERT_GE(json.size(), tail.size());
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
}

TEST(SurfacesOverview, SourcesAndCounts) {
  TempDir ws;
  ASSERT_TRUE(os::create_dirs(ws / "design/adr").ok());
  auto only_adr = overview_of(ws);
  // The bare directory is enough to make the adr surface configured, with no record in it.
  EXPECT_EQ(only_adr.configured, 1u);
  EXPECT_EQ(only_adr.surfaces[0].source, RegistrySource::legacy("design/adr"));

  ws.write(".vellix/registries/adr.vx", "damaged");
  ws.write("vellix.toml", "");
  // Counters pair with surfaces by index. Only slot 0 is filled; the other five stay empty
  // std::function objects, which must be skipped rather than called, as calling one throws.
  std::vector<RecordCounter> counters(6);
  counters[0] = [](const std::filesystem::path&) { return std::optional<uint64_t>(3); };
  auto o = overview_of(ws, counters);
  EXPECT_EQ(o.configured, 2u);
  // The managed file wins over design/adr, which still exists, and its damaged content does not
  // matter for locating it.
  EXPECT_EQ(o.surfaces[0].source, RegistrySource::managed(".vellix/registries/adr.vx"));
  EXPECT_EQ(o.surfaces[1].source, RegistrySource::legacy("vellix.toml"));
  EXPECT_EQ(o.surfaces[0].records, std::optional<uint64_t>(3));
  EXPECT_FALSE(o.surfaces[1].records.has_value());
  EXPECT_EQ(write_registry_surfaces_json(o).find("surfaces")->as_array()[0].find("records")->as_u64(), 3u);
}

TEST(SurfacesOverview, RowsInTheOrderAsked) {
  TempDir ws;
  // Two surfaces in an order of the test's own choosing: rows and total follow this list, not the
  // full table.
  const ManagedSurface asked[] = {ManagedSurface::DocSymbols, ManagedSurface::Layers};
  auto o = build_surfaces_overview(ws.path(), asked, {});
  ASSERT_EQ(o.surfaces.size(), 2u);
  EXPECT_EQ(o.surfaces[0].surface, "doc-symbols");
  EXPECT_EQ(o.surfaces[0].verbs, (std::vector<std::string>{"allow", "update", "remove", "list", "check", "import"}));
  EXPECT_EQ(o.surfaces[1].verbs.size(), 10u);
  EXPECT_EQ(o.total, 2u);
}

}  // namespace
}  // namespace vellix::manage::registries
