/*
 * Exercises Cargo workspace analysis: which manifests count as packages, what entities they
 * become, which dependencies and targets they declare, and which package owns a source file. The
 * first two tests run on a fixture directory; most others write manifests into a temporary
 * workspace, run discovery on it and compare the results as paths relative to its root. Discovery
 * starts from workspace members and a scan of conventional directories, then grows through path
 * dependencies and packages nested inside those already found. Exclusions, ignore rules and
 * symlinks leading out of the workspace bound that growth, so many workspaces hold valid manifests
 * whose absence from the result is the point.
 */
#include "vellix_core/analyze/cargo.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/analysis_dump.hpp"

namespace vellix::analyze::cargo {
namespace {

// Names the fixture directory, and is also the stem of the golden file: appending ".cargo.golden"
// gives a sibling of the directory, not a file inside it.
const std::string kNetWs = std::string(VELLIX_FIXTURES_DIR) + "/pipeline/netws";

// Keeps the input order, so comparisons made through this helper check sorting as well as
// membership.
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
  // Seven manifests give six crates because crates/noname yields none. The root package's
  // directory relative to the workspace is empty, hence "app@". Order follows the manifest path
  // rather than the name, which is why a-core comes after kept.
  std::vector<WorkspaceCrate> crates = discover_workspace_crates(kNetWs);
  std::vector<std::string> names;
  for (const auto& c : crates) names.push_back(c.name + "@" + relative_path_text(c.dir, kNetWs));
  EXPECT_EQ(names, (std::vector<std::string>{"app@", "legacy@crates/legacy", "net-core@crates/net-core",
                                             "kept@extras/kept", "a-core@libs/a/core", "store@tools/store"}));
}

TEST(CargoDiscovery, CrateEntitiesAndDependencies) {
  // Entities and relations are dumped together, so a change to either one shows up as a golden
  // mismatch.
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
  // Listing crates/b twice must not produce two crates, and the non-string member 7 is skipped
  // without spoiling the rest of the list.
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"crates/b\", \"crates/b\", \"other/b\", 7]\n");
  ws.write("crates/b/Cargo.toml", "[package]\nname = \"dup\"\ndescription = \"first\"\n");
  ws.write("other/b/Cargo.toml", "[package]\nname = \"dup\"\ndescription = \"second\"\n");
  // The broken manifest here and the non-string name below sit in conventionally scanned
  // directories, so discovery does meet them; each must be dropped without failing the whole run.
  ws.write("apps/bad/Cargo.toml", "[package\nname = ");
  ws.write("tools/nonstr/Cargo.toml", "[package]\nname = 3\n");
  vellix::testing::TempDir outside;
  outside.write("pkg/Cargo.toml", "[package]\nname = \"outside\"\n");
  // The link sits inside crates/, where the scan looks, but resolves to a package outside the
  // workspace, so it must not become a third crate.
  ASSERT_EQ(::symlink((outside / "pkg").c_str(), (ws / "crates/link").c_str()), 0);
  auto crates = discover_workspace_crates(ws.path());
  ASSERT_EQ(crates.size(), 2u);  // both packages named dup stay in the list
  EXPECT_EQ(relative_path_text(crates[0].dir, ws.path()), "crates/b");
  EXPECT_EQ(relative_path_text(crates[1].dir, ws.path()), "other/b");
  // Entities are identified by package name, so the two crates called dup collapse into one here
  // although the crate list keeps both.
  CargoAnalysis a = analyze_cargo_workspace(ws.path());
  ASSERT_EQ(a.entities.size(), 1u);  // the manifest that sorts last wins
  EXPECT_EQ(a.entities[0].description, "second");
  EXPECT_EQ(a.entities[0].file_path, "other/b/Cargo.toml");
  // The winning manifest has three lines: the table header, the name and the description. Its
  // final newline doesn't start a fourth.
  EXPECT_EQ(a.entities[0].end_line, 3u);
}

TEST(CargoHelpers, LineCountsAndPathOrder) {
  // A newline ends a line rather than opening another, so "a\n" is 1 and "a\n\n" is 2. Empty text
  // still counts as 1, which keeps an end line valid for an empty file.
  struct Case {
    const char* text;
    uint64_t lines;
  } cases[] = {{"", 1}, {"\n", 1}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\n\n", 2}};
  for (const Case& c : cases) EXPECT_EQ(line_count_at_least_one(c.text), c.lines) << c.text;
  EXPECT_TRUE(path_less("/w/Cargo.toml", "/w/crates/a/Cargo.toml"));  // "C" < "c"
  // Compared as plain text, '-' sorts before '/', which would put a-b first. By component, "a" is
  // a prefix of "a-b" and so comes first.
  EXPECT_TRUE(path_less("/w/a/Cargo.toml", "/w/a-b/Cargo.toml"));     // component-wise, not "/" vs "-"
  EXPECT_EQ(relative_path_text("/w/x/y.rs", "/w"), "x/y.rs");
  // The root must match whole components: "/wx" merely starts with the same letters as "/w", so
  // the path comes back unchanged.
  EXPECT_EQ(relative_path_text("/wx/y.rs", "/w"), "/wx/y.rs");
}

}  // namespace
}  // namespace vellix::analyze::cargo

namespace vellix::analyze::cargo {
namespace {

TEST(CargoDependencies, DeclaredNamesOfEveryDependencyTable) {
  vellix::testing::TempDir ws;
  // The key on the left is what counts, so alias is expected and real-name is not. serde appears
  // in two tables but is listed once, and the entry under [features] is no dependency.
  ws.write("a/Cargo.toml",
           "[package]\nname = \"a\"\n[dependencies]\nserde = \"1\"\nmy-dep = { path = \"../x\" }\n"
           "alias = { package = \"real-name\", version = \"1\" }\n[dev-dependencies]\nexpect-test = \"1\"\n"
           "[build-dependencies]\ncc = \"1\"\n[target.'cfg(windows)'.dependencies]\nwinapi = \"0.3\"\n"
           "[target.x86_64-unknown-linux-gnu.dev-dependencies]\nserde = \"1\"\n[features]\nextra = []\n");
  // The argument is the package directory, not its manifest. Names come back sorted, whatever
  // table they came from.
  EXPECT_EQ(declared_dependency_names(ws.path() + "/a"),
            (std::vector<std::string>{"alias", "cc", "expect-test", "my-dep", "serde", "winapi"}));
  ws.write("b/Cargo.toml", "[package\n");
  // A manifest that doesn't parse and a directory that doesn't exist both give an empty list
  // rather than an error.
  EXPECT_TRUE(declared_dependency_names(ws.path() + "/b").empty());
  EXPECT_TRUE(declared_dependency_names(ws.path() + "/none").empty());
}

}  // namespace
}  // namespace vellix::analyze::cargo

namespace vellix::analyze::cargo {
namespace {

// Builds manifest text. `rest` lands directly below the name line, so keys at its start still
// belong to [package] until it opens another table; the build-key tests rely on this.
std::string package(std::string_view name, std::string_view rest = "") {
  return "[package]\nname = \"" + std::string(name) + "\"\n" + std::string(rest);
}

TEST(CargoPathDependencies, PackagesInsideTheWorkspaceJoinIt) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"app\"]\nexclude = [\"vendor\", \"build\"]\n");
  ws.write("app/Cargo.toml",
           package("app",
                   "[dependencies]\ncore = { path = \"../lib/core\" }\n"
                   "serde = \"1\"\n"
                   "vendored = { path = \"../vendor/x\" }\n"
                   "outside = { path = \"../../elsewhere\" }\n"
                   "absolute = { path = \"/etc\" }\n"
                   "build2 = { path = \"../build2\" }\n"        // not `build`: whole components
                   "generated = { path = \"../build/out\" }\n"  // below `build`: excluded
                   "hidden = { path = \"../hidden/pkg\" }\n"
                   "a-file = { path = \"../lib/core/src/lib.rs\" }\n"
                   "the-root = { path = \"..\" }\n"
                   "missing = { path = \"../nowhere\" }\n"
                   "linked = { path = \"../link\" }\n"
                   "[dependencies.spelled]\npath = \"../lib/spelled\"\n"
                   "[dev-dependencies]\nhelper = { path = \"../lib/helper\" }\n"
                   "[build-dependencies]\ngen = { path = \"../gen\" }\n"
                   "[target.'cfg(unix)'.dependencies]\nsys = { path = \"../lib/sys\" }\n"
                   "[target.'cfg(unix)'.dev-dependencies]\nsys-test = { path = \"../lib/sys-test\" }\n"
                   "[patch.crates-io]\npatched = { path = \"../lib/patched\" }\n"));
  // A cycle back to the member, a diamond through the conventional directory, a chain onward.
  ws.write("lib/core/Cargo.toml", package("core",
                                          "[dependencies]\napp = { path = \"../../app\" }\n"
                                          "chained = { path = \"../chained\" }\n"));
  // Makes the a-file dependency point at an existing file, so it is turned down for not being a
  // package directory rather than for being missing.
  ws.write("lib/core/src/lib.rs", "");
  ws.write("lib/chained/Cargo.toml", package("chained", "[dependencies]\ncore = { path = \"../core\" }\n"));
  ws.write("crates/x/Cargo.toml", package("x", "[dependencies]\ncore = { path = \"../../lib/core\" }\n"));
  // patched gets a valid manifest too, so its absence from the result shows that paths under
  // [patch] are not followed.
  for (const char* name : {"spelled", "helper", "sys", "sys-test", "patched"})
    ws.write(std::string("lib/") + name + "/Cargo.toml", package(name));
  ws.write("gen/Cargo.toml", package("gen"));
  ws.write("build2/Cargo.toml", package("build2"));
  ws.write("build/out/Cargo.toml", package("generated"));
  ws.write("vendor/x/Cargo.toml", package("vendored"));
  ws.write("hidden/pkg/Cargo.toml", package("hidden"));
  // hidden/pkg is a valid package that a dependency names, yet the ignore rule keeps it out, and
  // it isn't counted among those left out either.
  ws.write(".gitignore", "hidden/\n");
  vellix::testing::TempDir outside;
  outside.write("Cargo.toml", package("linked-outside"));
  ASSERT_EQ(::symlink(outside.path().c_str(), (ws / "link").c_str()), 0);

  PackageDiscovery d = discover_packages(ws.path(), load_ignore_quietly(ws.path()));
  EXPECT_EQ(relative(d.manifests, ws.path()),
            (std::vector<std::string>{"app/Cargo.toml", "build2/Cargo.toml", "crates/x/Cargo.toml", "gen/Cargo.toml",
                                      "lib/chained/Cargo.toml", "lib/core/Cargo.toml", "lib/helper/Cargo.toml",
                                      "lib/spelled/Cargo.toml", "lib/sys/Cargo.toml", "lib/sys-test/Cargo.toml"}));
  // Left out: vendor/x, build/out (excluded), ../../elsewhere, /etc and the link (outside).
  EXPECT_EQ(d.counts, (PackageCounts{1, 1, 8, 5}));
  // The 8 are core, chained, spelled, helper, gen, build2, sys and sys-test. The 5 left out are
  // vendored, outside, absolute, generated and linked. Entries that simply lead to no package,
  // such as missing, a-file and the-root, are in neither number. With no nested packages the line
  // omits that part.
  EXPECT_EQ(package_count_line(d.counts),
            "Cargo packages: 10 (1 members, 1 from crates/tools/apps, 8 path dependencies; 5 left out: outside the "
            "workspace or excluded)");
  EXPECT_EQ(d.manifests_read, 11u);  // the ten packages and the root manifest, each once
  EXPECT_EQ(d.crates.size(), 10u);
  // The plain manifest listing must agree with full discovery, path dependencies included, and not
  // just list the declared members.
  EXPECT_EQ(workspace_member_manifests(ws.path(), load_ignore_quietly(ws.path())), d.manifests);

  // The path dependencies are crates: `CrateDependsOn` from the member now reaches them.
  CargoAnalysis a = analyze_cargo_workspace(ws.path());
  // All ten names differ, so no entities merge and the count equals the number of packages.
  EXPECT_EQ(a.entities.size(), 10u);
}

TEST(CargoPathDependencies, ALongChainIsFollowedToItsEnd) {
  vellix::testing::TempDir ws;
  // Deep enough that a search with a small depth limit would miss the tail of the chain.
  constexpr int kDepth = 1000;
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"p0\"]\n");
  for (int i = 0; i < kDepth; ++i) {
    // Package i depends on package i + 1, and the last one, p999, points back to p0, so the walk
    // must also notice that it has come full circle.
    std::string next = i + 1 < kDepth ? "[dependencies]\nnext = { path = \"../p" + std::to_string(i + 1) + "\" }\n"
                                      : "[dependencies]\nfirst = { path = \"../p0\" }\n";
    ws.write("p" + std::to_string(i) + "/Cargo.toml", package("p" + std::to_string(i), next));
  }
  PackageDiscovery d = discover_packages(ws.path(), load_ignore_quietly(ws.path()));
  EXPECT_EQ(d.crates.size(), static_cast<size_t>(kDepth));
  EXPECT_EQ(d.counts, (PackageCounts{1, 0, kDepth - 1, 0}));
  // 1000 packages plus the root manifest make 1001 reads; the link from p999 back to p0 must not
  // cause another.
  EXPECT_EQ(d.manifests_read, static_cast<uint64_t>(kDepth) + 1);
}

TEST(CargoPathDependencies, TheManifestPlacesTheTargets) {
  vellix::testing::TempDir ws;
  // No root manifest is written: the scan of crates/ alone finds both packages. The build and
  // autotests keys come before [lib] so that they stay in [package].
  ws.write("crates/b/Cargo.toml",
           package("b",
                   "build = \"tools/build.rs\"\nautotests = false\n"
                   "[lib]\npath = \"lib.rs\"\n"
                   "[[bin]]\nname = \"tool\"\npath = \"bin/main.rs\"\n[[bin]]\nname = \"nopath\"\n"
                   "[[test]]\nname = \"suite\"\npath = \"tests/lib.rs\"\n"
                   "[[bench]]\nname = \"perf\"\npath = \"benches/perf.rs\"\n"
                   "[[example]]\nname = \"demo\"\npath = \"examples/demo.rs\"\n"));
  ws.write("crates/plain/Cargo.toml", package("plain"));
  using Kind = syntax::CrateTarget::Kind;
  std::vector<WorkspaceCrate> crates = discover_workspace_crates(ws.path());
  ASSERT_EQ(crates.size(), 2u);
  // The nopath binary is missing because a target without a path places nothing. The build script
  // is expected last although its key comes first in the manifest; it and the library carry no
  // name.
  syntax::CrateLayout expected{{{Kind::Lib, "", "lib.rs"},
                                {Kind::Bin, "tool", "bin/main.rs"},
                                {Kind::Test, "suite", "tests/lib.rs"},
                                {Kind::Bench, "perf", "benches/perf.rs"},
                                {Kind::Example, "demo", "examples/demo.rs"},
                                {Kind::Build, "", "tools/build.rs"}}};
  expected.auto_tests = false;
  EXPECT_EQ(crates[0].layout, expected);
  // A manifest that says nothing about targets leaves the layout at its defaults.
  EXPECT_EQ(crates[1].layout, syntax::CrateLayout{});
}

}  // namespace
}  // namespace vellix::analyze::cargo

namespace vellix::analyze::cargo {
namespace {

// A package inside another's directory is a package of its own, at any depth, whether or not the
// workspace names it; a file belongs to the nearest package that holds it.
TEST(CargoNestedPackages, AFileBelongsToTheNearestPackage) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"tool\"]\nexclude = [\"tool/vendor\"]\n");
  ws.write("tool/Cargo.toml", package("tool"));
  ws.write("tool/dummy/Cargo.toml", package("tool_dummy", "build = 'build.rs'\n"));
  // shared lies outside tool and no member names it, so this nested package's dependency is the
  // only way to reach it.
  ws.write("tool/check/Cargo.toml", package("check", "[dependencies]\nshared = { path = \"../../shared\" }\n"));
  ws.write("tool/tests/ui/pass/Cargo.toml", package("pass"));
  ws.write("tool/tests/ui/virtual/Cargo.toml", "[workspace]\nmembers = []\n");  // no package
  ws.write("tool/target/package/tool-0.1.0/Cargo.toml", package("tool"));       // build output
  ws.write("tool/ignored/Cargo.toml", package("ignored"));
  ws.write("tool/vendor/x/Cargo.toml", package("vendored"));  // excluded
  ws.write("shared/Cargo.toml", package("shared"));           // reached from a nested package
  ws.write("shared/inner/Cargo.toml", package("inner"));      // nested in that one in turn
  ws.write("other/Cargo.toml", package("other"));             // in no package: not found
  ws.write(".gitignore", "tool/ignored/\n");
  vellix::testing::TempDir outside;
  outside.write("Cargo.toml", package("linked"));
  // The link sits within tool and leads to a real package outside the workspace, which the search
  // for nested packages must not pick up.
  ASSERT_EQ(::symlink(outside.path().c_str(), (ws / "tool/linked").c_str()), 0);
  // The files are empty because ownership depends only on where they lie.
  for (const char* file : {"tool/src/main.rs", "tool/src/lint/mod.rs", "tool/dummy/build.rs", "tool/check/src/main.rs",
                           "tool/tests/ui/pass/src/main.rs", "tool/tests/ui/virtual/src/lib.rs", "tool/tests/it.rs",
                           "shared/inner/src/lib.rs", "other/src/lib.rs"})
    ws.write(file, "");

  PackageDiscovery d = discover_packages(ws.path(), load_ignore_quietly(ws.path()));
  EXPECT_EQ(
      relative(d.manifests, ws.path()),
      (std::vector<std::string>{"shared/Cargo.toml", "shared/inner/Cargo.toml", "tool/Cargo.toml",
                                "tool/check/Cargo.toml", "tool/dummy/Cargo.toml", "tool/tests/ui/pass/Cargo.toml"}));
  EXPECT_EQ(d.counts, (PackageCounts{1, 0, 1, 0, 4}));
  // tool is the member and shared the path dependency; check, tool_dummy, pass and inner are the
  // four nested ones. The excluded tool/vendor/x doesn't raise the left-out number, unlike an
  // excluded directory that a path dependency names.
  EXPECT_EQ(package_count_line(d.counts),
            "Cargo packages: 6 (1 members, 0 from crates/tools/apps, 1 path dependencies, 4 inside other packages; 0 "
            "left out: outside the workspace or excluded)");
  // The virtual manifest has to be read to learn that it declares no package. The ignored,
  // excluded and build output manifests add nothing to the count.
  EXPECT_EQ(d.manifests_read, 8u);  // the six packages, the root manifest and the virtual one

  std::vector<std::string> owners;
  for (const RustSourceFile& f : collect_rust_source_files(ws.path(), d.crates, load_ignore_quietly(ws.path())))
    owners.push_back(f.relative_path + " " + f.crate_name);
  std::sort(owners.begin(), owners.end());
  // Eight of the nine files have an owner: other/src/lib.rs lies in no discovered package and
  // drops out. The file under tests/ui/virtual goes to tool, since a manifest without a package
  // can't own anything.
  EXPECT_EQ(owners,
            (std::vector<std::string>{"shared/inner/src/lib.rs inner", "tool/check/src/main.rs check",
                                      "tool/dummy/build.rs tool_dummy", "tool/src/lint/mod.rs tool",
                                      "tool/src/main.rs tool", "tool/tests/it.rs tool",
                                      "tool/tests/ui/pass/src/main.rs pass", "tool/tests/ui/virtual/src/lib.rs tool"}));

  // Nested packages, and path dependencies reached only through them, are not crates the rest of
  // the workspace builds against.
  std::vector<std::string> nested;
  for (const WorkspaceCrate& c : d.crates)
    if (c.nested) nested.push_back(c.name);
  std::sort(nested.begin(), nested.end());
  // shared is counted as a path dependency above but is still marked nested, because only check
  // leads to it. That leaves tool as the one crate not marked.
  EXPECT_EQ(nested, (std::vector<std::string>{"check", "inner", "pass", "shared", "tool_dummy"}));
}

TEST(CargoNestedPackages, NeverTakeTheCrateOfAMember) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"tool\", \"alib\"]\n");
  // The directory and package names differ on purpose: alib sorts before tool/tests/fixture, so if
  // the last manifest simply won, the fixture would take over crate::zlib.
  ws.write("alib/Cargo.toml", package("zlib"));
  ws.write("tool/Cargo.toml", package("tool"));
  ws.write("tool/tests/fixture/Cargo.toml", package("zlib"));  // a test fixture named like a member, found last
  CargoAnalysis a = analyze_cargo_workspace(ws.path(), load_ignore_quietly(ws.path()));
  std::map<std::string, std::string> files;
  for (const auto& e : a.entities) files[e.id] = e.file_path;
  // The id is built from the package name, not the directory, and the member keeps it although the
  // fixture comes later.
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"crate::tool", "tool/Cargo.toml"},
                                                       {"crate::zlib", "alib/Cargo.toml"}}));
}

// Separates "not stated" from "switched off": no key, or true, adds no target and leaves the
// default in force, while false adds a Build target with an empty path. A value of the wrong type,
// such as 3, is treated as if the key were absent.
TEST(CargoPackageLayout, TheBuildKey) {
  using Kind = syntax::CrateTarget::Kind;
  struct Case {
    const char* build;  // the `[package]` line; empty: none
    std::vector<syntax::CrateTarget> targets;
  } cases[] = {
      {"", {}},
      {"build = true\n", {}},  // the default, "build.rs"
      {"build = false\n", {{Kind::Build, "", ""}}},
      {"build = \"tools/gen.rs\"\n", {{Kind::Build, "", "tools/gen.rs"}}},
      {"build = 3\n", {}},
  };
  for (const Case& c : cases) {
    // A fresh workspace for each case keeps one case's manifest from affecting the next.
    vellix::testing::TempDir ws;
    ws.write("crates/p/Cargo.toml", package("p", c.build));
    std::vector<WorkspaceCrate> crates = discover_workspace_crates(ws.path());
    ASSERT_EQ(crates.size(), 1u) << c.build;
    EXPECT_EQ(crates[0].layout.targets, c.targets) << c.build;
  }
}

}  // namespace
}  // namespace vellix::analyze::cargo
