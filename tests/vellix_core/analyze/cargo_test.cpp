#include "vellix_core/analyze/cargo.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analysis_dump.hpp"

namespace vellix::analyze::cargo {
namespace {

const std::string kNetWs = std::string(VELLIX_FIXTURES_DIR) + "/pipeline/netws";

std::vector<std::string> relative(const std::vector<std::string>& paths, const std::string& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(relative_path_text(p, root));
  return out;
}

TEST(CargoDiscovery, MembersExclusionsAndConventionalScan) {
  auto ignore = load_ignore_quietly(kNetWs);
  // crates/legacy is excluded as a member but comes back through the scan of "crates";
  // extras/old stays excluded; libs/b has no core manifest; the literal and multi-star patterns
  // match nothing; crates/noname is listed (it is a manifest) but yields no crate.
  EXPECT_EQ(relative(workspace_member_manifests(kNetWs, ignore), kNetWs),
            (std::vector<std::string>{"Cargo.toml", "crates/legacy/Cargo.toml", "crates/net-core/Cargo.toml",
                                      "crates/noname/Cargo.toml", "extras/kept/Cargo.toml", "libs/a/core/Cargo.toml",
                                      "tools/store/Cargo.toml"}));
  std::vector<WorkspaceCrate> crates = discover_workspace_crates(kNetWs);
  std::vector<std::string> names;
  for (const auto& c : crates) names.push_back(c.name + "@" + relative_path_text(c.dir, kNetWs));
  EXPECT_EQ(names, (std::vector<std::string>{"app@", "legacy@crates/legacy", "net-core@crates/net-core",
                                             "kept@extras/kept", "a-core@libs/a/core", "store@tools/store"}));
}

TEST(CargoDiscovery, CrateEntitiesAndDependencies) {
  CargoAnalysis a = analyze_cargo_workspace(kNetWs);
  testing::expect_golden(testing::dump(a.entities, a.relations), kNetWs + ".cargo.golden");
}

TEST(CargoDiscovery, MemberPatternExpansion) {
  vellix::testing::TempDir ws;
  ws.write("libs/a/core/Cargo.toml", "");
  ws.write("libs/b/readme", "");
  ws.write("libs/file", "");
  vellix::testing::TempDir outside;
  outside.write("pkg/Cargo.toml", "[package]\nname = \"outside\"\n");
  ASSERT_EQ(::symlink(outside.path().c_str(), (ws / "out").c_str()), 0);
  struct Case {
    const char* pattern;
    std::vector<std::string> expected;
  } cases[] = {
      {"libs/*/core", {"libs/a/core/Cargo.toml", "libs/b/core/Cargo.toml"}},  // existence checked later
      {"libs\\*\\core", {"libs/a/core/Cargo.toml", "libs/b/core/Cargo.toml"}},
      {"crates/foo-*", {"crates/foo-*/Cargo.toml"}},  // literal
      {"libs/*/sub*", {}},
      {"*/*", {}},
      {"missing/*", {}},
      {"one", {"one/Cargo.toml"}},
      // Candidates outside the workspace are refused.
      {"../elsewhere", {}},
      {"/etc", {}},
      {"libs/../../x/*", {}},
      {"out/*", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(relative(expand_member_pattern(ws.path(), c.pattern), ws.path()), c.expected) << c.pattern;
}

TEST(CargoDiscovery, VirtualRootAndDuplicateNames) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"crates/b\", \"crates/b\", \"other/b\", 7]\n");
  ws.write("crates/b/Cargo.toml", "[package]\nname = \"dup\"\ndescription = \"first\"\n");
  ws.write("other/b/Cargo.toml", "[package]\nname = \"dup\"\ndescription = \"second\"\n");
  ws.write("apps/bad/Cargo.toml", "[package\nname = ");
  ws.write("tools/nonstr/Cargo.toml", "[package]\nname = 3\n");
  vellix::testing::TempDir outside;
  outside.write("pkg/Cargo.toml", "[package]\nname = \"outside\"\n");
  ASSERT_EQ(::symlink((outside / "pkg").c_str(), (ws / "crates/link").c_str()), 0);
  auto crates = discover_workspace_crates(ws.path());
  ASSERT_EQ(crates.size(), 2u);  // both packages named dup stay in the list
  EXPECT_EQ(relative_path_text(crates[0].dir, ws.path()), "crates/b");
  EXPECT_EQ(relative_path_text(crates[1].dir, ws.path()), "other/b");
  CargoAnalysis a = analyze_cargo_workspace(ws.path());
  ASSERT_EQ(a.entities.size(), 1u);  // the manifest that sorts last wins
  EXPECT_EQ(a.entities[0].description, "second");
  EXPECT_EQ(a.entities[0].file_path, "other/b/Cargo.toml");
  EXPECT_EQ(a.entities[0].end_line, 3u);
}

TEST(CargoHelpers, LineCountsAndPathOrder) {
  struct Case {
    const char* text;
    uint64_t lines;
  } cases[] = {{"", 1}, {"\n", 1}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\n\n", 2}};
  for (const Case& c : cases) EXPECT_EQ(line_count_at_least_one(c.text), c.lines) << c.text;
  EXPECT_TRUE(path_less("/w/Cargo.toml", "/w/crates/a/Cargo.toml"));  // "C" < "c"
  EXPECT_TRUE(path_less("/w/a/Cargo.toml", "/w/a-b/Cargo.toml"));     // component-wise, not "/" vs "-"
  EXPECT_EQ(relative_path_text("/w/x/y.rs", "/w"), "x/y.rs");
  EXPECT_EQ(relative_path_text("/wx/y.rs", "/w"), "/wx/y.rs");
}

}  // namespace
}  // namespace vellix::analyze::cargo

namespace vellix::analyze::cargo {
namespace {

TEST(CargoDependencies, DeclaredNamesOfEveryDependencyTable) {
  vellix::testing::TempDir ws;
  ws.write("a/Cargo.toml",
           "[package]\nname = \"a\"\n[dependencies]\nserde = \"1\"\nmy-dep = { path = \"../x\" }\n"
           "alias = { package = \"real-name\", version = \"1\" }\n[dev-dependencies]\nexpect-test = \"1\"\n"
           "[build-dependencies]\ncc = \"1\"\n[target.'cfg(windows)'.dependencies]\nwinapi = \"0.3\"\n"
           "[target.x86_64-unknown-linux-gnu.dev-dependencies]\nserde = \"1\"\n[features]\nextra = []\n");
  EXPECT_EQ(declared_dependency_names(ws.path() + "/a"),
            (std::vector<std::string>{"alias", "cc", "expect-test", "my-dep", "serde", "winapi"}));
  ws.write("b/Cargo.toml", "[package\n");
  EXPECT_TRUE(declared_dependency_names(ws.path() + "/b").empty());
  EXPECT_TRUE(declared_dependency_names(ws.path() + "/none").empty());
}

}  // namespace
}  // namespace vellix::analyze::cargo
