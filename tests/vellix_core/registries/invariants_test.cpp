// Invariant call sites, the declaration load, the legacy report and the record count.
#include "vellix_core/registries/invariants.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::invariants {
namespace {

using testing::TempDir;

// Runs the invariant code over temporary workspaces: the scan for debug_assert_invariant! calls in
// Rust sources, the loading of declarations, the report that joins the two, and the record count.
// The scan tests plant files and compare the ids and lines found. The declaration test is one long
// sequence in which each write changes what the next load sees, so its steps cannot be reordered.
// The report test first feeds hand-made lists to the pure builder, then repeats the join from
// files and an entity graph.
TEST(InvariantCallSites, FixtureWorkspace) {
  TempDir ws;
  ws.write("crates/a/src/lib.rs", "fn f() {\n    debug_assert_invariant!(\n        \"VX-INV-004\", x);\n}\n");
  // Build output under target is left out of the scan, so this id must not appear in the result.
  ws.write("crates/a/target/x.rs", "debug_assert_invariant!(\"VX-INV-009\")");
  ws.write("tools/t/main.rs", "debug_assert_invariant!(\"AB-7\");\n");
  EXPECT_EQ(scan_call_sites(ws.path()),
            (std::vector<CallSite>{{"VX-INV-004", "crates/a/src/lib.rs", 2}, {"AB-7", "tools/t/main.rs", 1}}));
}

TEST(InvariantCallSites, Pattern) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, uint64_t>> want;
  };
  // Blanks are allowed between the tokens of the call but not inside the quotes. An id needs
  // upper-case letters and single hyphens with something after each, which rules out INV1,
  // vx-inv-1, AB- and AB--1.
  const Case cases[] = {
      {"ids",
       "debug_assert_invariant!(\"VX-INV-001\");\ndebug_assert_invariant! ( \"AB-7\" , y);",
       {{"VX-INV-001", 1}, {"AB-7", 2}}},
      {"trailing space inside the quotes", "debug_assert_invariant!(\"VX-INV-1 \");", {}},
      {"raw string", "debug_assert_invariant!(r\"VX-INV-1\");", {}},
      {"not ids",
       "debug_assert_invariant!(\"INV1\"); debug_assert_invariant!(\"vx-inv-1\");"
       "debug_assert_invariant!(\"AB-\"); debug_assert_invariant!(\"AB--1\");",
       {}},
      {"same id twice",
       "debug_assert_invariant!(\"A-1\");\n\ndebug_assert_invariant!(\"A-1\");",
       {{"A-1", 1}, {"A-1", 3}}},
  };
  for (const Case& c : cases) {
    TempDir ws;
    ws.write("crates/x.rs", c.text);
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const CallSite& s : scan_call_sites(ws.path())) got.emplace_back(s.id, s.line);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(InvariantCallSites, SkippedFiles) {
  TempDir ws;
  const std::string call = "debug_assert_invariant!(\"A-1\");";
  // Each file below holds a call that would match, so an empty result shows that the file itself
  // was passed over. These first two are skipped by path.
  ws.write("crates/vellix_core/src/invariants.rs", call);
  ws.write("crates/qdb-core/src/invariants.rs", call);
  ws.write("crates/a.RS", call);
  // The stray byte makes the text invalid UTF-8, which drops the whole file even though the call
  // before it is intact.
  ws.write("crates/bad.rs", call + "\xff");
  // Opening a FIFO for reading blocks until a writer appears, so a scan that went by the .rs
  // suffix alone would hang here.
  ASSERT_EQ(::mkfifo((ws / "crates/x.rs").c_str(), 0600), 0);
  // Following this link would send the scan through the whole file system.
  ASSERT_EQ(::symlink("/", (ws / "tools").c_str()), 0);
  EXPECT_TRUE(scan_call_sites(ws.path()).empty());
}

TEST(InvariantDecls, RegistryOrDesignFile) {
  TempDir ws;
  // Having no source of declarations is a success with an empty list, not an error.
  auto none = load_invariant_decls(ws.path());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  const std::string design = ws / kDesignFile;
  ws.write(kDesignFile, "title = 'no invariant table'\n");
  EXPECT_TRUE(load_invariant_decls(ws.path())->empty());
  ws.write(kDesignFile, "[[invariant]]\nid = 'A-1'\n");
  auto bad = load_invariant_decls(ws.path());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("parsing " + design + ": TOML parse error", 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find("missing field `statement`"), std::string::npos);
  ws.write(kDesignFile,
           "[[invariant]]\nid = 'A-2'\nstatement = 's'\nsites = ['x']\n[[invariant]]\nid = 'A-1'\n"
           "statement = 't'\n");
  auto design_decls = load_invariant_decls(ws.path());
  ASSERT_TRUE(design_decls.ok());
  ASSERT_EQ(design_decls->size(), 2u);
  EXPECT_EQ((*design_decls)[0].id, "A-2");  // file order
  EXPECT_EQ(manage::invariants::count_invariant_records(ws.path()), 2u);

  manage::invariants::InvariantRegistry reg;
  // The ids follow the position: 001 is deprecated, 002 is Deprecated and 003 is active. The two
  // spellings show that the status is compared with its case.
  for (const char* status : {"deprecated", "Deprecated", "active"}) {
    manage::invariants::Invariant i;
    i.id = std::string("VX-INV-00") + std::to_string(reg.invariant.size() + 1);
    i.statement = "s";
    i.status = status;
    i.sites = {"crates/a/x.rs"};
    i.tests = {"t"};
    i.created_at = "c";
    reg.invariant.push_back(i);
  }
  ws.write(manage::invariants::kLegacyTomlFile,
           "[[invariant]]\nid = 'VX-INV-001'\nstatement = 's'\nstatus = 'deprecated'\ncreated_at = 'c'\n"
           "[[invariant]]\nid = 'VX-INV-002'\nstatement = 's'\nstatus = 'Deprecated'\ncreated_at = 'c'\n"
           "[[invariant]]\nid = 'VX-INV-003'\nstatement = 's'\nstatus = 'active'\ncreated_at = 'c'\n");
  // Three records are in the file, but the one marked deprecated in lower case is not counted.
  EXPECT_EQ(manage::invariants::count_invariant_records(ws.path()), 2u);
  ASSERT_TRUE(manage::invariants::save_invariant_registry(ws.path(), reg, false).ok());
  auto decls = load_invariant_decls(ws.path());
  ASSERT_TRUE(decls.ok());
  // Loading from the managed registry drops 001 and keeps 002, whose capitalised status is no
  // match. The count further down still gives 3, because for the managed registry it includes
  // deprecated records.
  ASSERT_EQ(decls->size(), 2u);
  EXPECT_EQ((*decls)[0], (InvariantDecl{"VX-INV-002", std::nullopt, "s", {"crates/a/x.rs"}, {"t"}}));
  EXPECT_EQ(manage::invariants::count_invariant_records(ws.path()), 3u);

  // A managed registry that fails to load counts none, as does a TOML file that fails to parse.
  ws.write(".vellix/registries/invariants.vx", "broken");
  EXPECT_FALSE(load_invariant_decls(ws.path()).ok());
  EXPECT_EQ(manage::invariants::count_invariant_records(ws.path()), std::nullopt);
  // The managed file has to go first, or its failure would hide the result for the TOML file.
  ASSERT_TRUE(os::remove_file(ws / ".vellix/registries/invariants.vx").ok());
  ws.write(manage::invariants::kLegacyTomlFile, "[[invariant]]\nid = 1\n");
  EXPECT_EQ(manage::invariants::count_invariant_records(ws.path()), std::nullopt);
  TempDir empty;
  EXPECT_EQ(manage::invariants::count_invariant_records(empty.path()), std::nullopt);
}

TEST(InvariantsReport, Lists) {
  // A-1 names a site but has no call, so it is uninstrumented. A-2 names neither sites nor tests
  // and therefore lands in no list.
  std::vector<InvariantDecl> decls = {
      {"A-1", std::nullopt, "s", {"crates/a.rs"}, {"parse_"}},
      {"A-2", std::nullopt, "s", {}, {}},
      {"A-3", std::nullopt, "s", {"crates/b.rs"}, {"nothing", ""}},
  };
  std::vector<CallSite> sites = {{"A-3", "crates/b.rs", 1}, {"Z-9", "crates/c.rs", 1}, {"Z-9", "crates/c.rs", 5}};
  const std::string_view tests[] = {"crate::tests::parse_ok"};
  auto r = build_invariants_report(decls, sites, tests);
  EXPECT_EQ(r.registered, decls);
  EXPECT_EQ(r.call_sites, sites);
  ASSERT_EQ(r.uninstrumented.size(), 1u);
  EXPECT_EQ(r.uninstrumented[0].id, "A-1");
  EXPECT_TRUE(r.untested.empty());  // A-3's empty entry matches once a test exists
  EXPECT_EQ(r.orphaned, (std::vector<CallSite>{{"Z-9", "crates/c.rs", 1}, {"Z-9", "crates/c.rs", 5}}));

  // With no tests at all even the empty entry of A-3 matches nothing, so A-1 and A-3 are both
  // untested.
  auto no_tests = build_invariants_report(decls, sites, {});
  ASSERT_EQ(no_tests.untested.size(), 2u);
  EXPECT_EQ(no_tests.untested[1].id, "A-3");

  TempDir ws;
  ws.write(kDesignFile, "[[invariant]]\nid = 'A-1'\nstatement = 's'\ntests = ['parse_']\n");
  ws.write("crates/a.rs", "debug_assert_invariant!(\"A-1\");");
  graph::EntityGraph g;
  // The test names come from the graph: the id of a TestFunction entity is matched against the
  // declared fragment parse_.
  graph::model::Entity t;
  t.id = "a::tests::parse_one";
  t.kind = graph::model::EntityKind::TestFunction;
  ASSERT_TRUE(g.add_node(t).ok());
  auto built = invariants_report(ws.path(), g);
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_TRUE(built->untested.empty() && built->orphaned.empty() && built->uninstrumented.empty());
  EXPECT_EQ(built->call_sites.size(), 1u);
  ws.write(kDesignFile, "[[invariant]]\n");
  EXPECT_FALSE(invariants_report(ws.path(), g).ok());
}

}  // namespace
}  // namespace vellix::invariants
