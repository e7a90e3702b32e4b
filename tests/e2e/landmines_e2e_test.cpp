// The built `vellix` program's `landmines` and `manage` commands on small workspaces: exact
// output, exit statuses and what lands in the registry file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace landmines_e2e_test {

namespace lm = vellix::manage::landmines;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// A private directory in which the built program is run again and again. Registry state passes
// from one run to the next through files under the root, so the order of calls in a test matters.
// The exact-text checks build their expected paths from `root_`, which has to be spelled as the
// program prints it.
class Workspace {
 public:
  // The resolved path is used because the temporary directory may be reached through a symbolic
  // link, and then the unresolved spelling would not match the output. If resolving fails, the
  // plain path is kept.
  Workspace() { root_ = vellix::os::canonicalize(dir_.path()).value_or(dir_.path()); }
  const std::string& root() const { return root_; }
  std::string registry() const { return root_ + "/.vellix/registries/landmines.vx"; }
  // Any failure of `stat` counts as absent, not just a missing file.
  bool has(const std::string& rel) const { return vellix::os::stat(root_ + "/" + rel).ok(); }
  void write(const std::string& rel, const std::string& text) const { dir_.write(rel, text); }
  ProgramRun vellix(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }

 private:
  TempDir dir_;
  std::string root_;
};

// Expected after a dry-run import that changes nothing as well as after a real one.
const std::string kLeftInPlace =
    "note: the legacy design/landmines.md is left in place; remove it once migration is verified\n";

// The steps build on each other: the refused add and the dry run must leave no registry behind, or
// the first real add would print "updated" or take a later id.
TEST(LandminesCommand, AddListAndTheirErrors) {
  const Workspace ws;
  const ProgramRun bare = ws.vellix({"landmines", "add", "--title", "T"});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, "Error: landmine must reference at least one of: path, symbol, ADR, feature, invariant\n");
  // Not even the directory may appear, so the reference check has to come before any write.
  EXPECT_FALSE(ws.has(".vellix"));

  const ProgramRun dry = ws.vellix({"landmines", "add", "--title", "T", "--path", "src/ab.rs", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  // `rfind(text, 0) == 0` is a starts-with test. The preview that follows these two lines is left
  // open.
  EXPECT_EQ(dry.out.rfind("Allocated LM-0001\nlandmines add: would create " + ws.registry() + "\n", 0), 0u) << dry.out;
  EXPECT_FALSE(ws.has(".vellix"));

  const ProgramRun add = ws.vellix({"landmines", "add", "--title", "T", "--path", "src/ab.rs"});
  EXPECT_EQ(add.status, 0) << add.err;
  // LM-0001 comes up again, which shows that the dry run used up no id.
  EXPECT_EQ(add.out, "Allocated LM-0001\nlandmines add: created " + ws.registry() + "\n");
  const ProgramRun other = ws.vellix({"landmines", "add", "--title", "U", "--path", "lib/a.rs", "--severity", "high"});
  EXPECT_EQ(other.out, "Allocated LM-0002\nlandmines add: updated " + ws.registry() + "\n");

  const ProgramRun all = ws.vellix({"landmines", "list"});
  EXPECT_EQ(all.out, "LM-0001  [medium/active]  T\nLM-0002  [high/active]  U\n");
  // The filter compares leading characters, not whole path components: `src/a` selects
  // `src/ab.rs`, while `lib/a.rs` is left out.
  const ProgramRun prefix = ws.vellix({"landmines", "list", "--path", "src/a"});
  EXPECT_EQ(prefix.status, 0);
  EXPECT_EQ(prefix.out, "LM-0001  [medium/active]  T\n");
  // A filter that matches nothing is a success, with its own line of text instead of empty output.
  const ProgramRun nothing = ws.vellix({"landmines", "list", "--path", "zzz"});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.out, "No landmines.\n");

  const ProgramRun json = ws.vellix({"landmines", "list", "--path", "src", "--format", "json"});
  EXPECT_EQ(json.status, 0);
  auto parsed = vellix::json::parse(json.out);
  ASSERT_TRUE(parsed.ok()) << json.out;
  ASSERT_TRUE(parsed->is_array());
  // This has to be fatal, since the loop below indexes element 0.
  ASSERT_EQ(parsed->as_array().size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed->as_array()[0].as_object()) keys.push_back(key);
  // Comparing vectors pins the order of the keys as well as their presence. Reference kinds that
  // were not given, such as symbols, have no key at all. `created_at` is checked by name alone
  // because its value changes from run to run.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "severity", "status", "paths", "created_at"}));

  const ProgramRun yaml = ws.vellix({"landmines", "list", "--format", "yaml"});
  EXPECT_EQ(yaml.status, 2);
  EXPECT_EQ(yaml.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");
}

TEST(LandminesCommand, EditVerbs) {
  // A separate workspace without a registry, because the edits further down need one that exists.
  const Workspace fresh;
  const ProgramRun link = fresh.vellix({"landmines", "link", "LM-0001", "--path", "x"});
  EXPECT_EQ(link.status, 2);
  EXPECT_EQ(link.err, "Error: no managed registry at .vellix/registries/landmines.vx\n");

  const Workspace ws;
  ASSERT_EQ(ws.vellix({"landmines", "add", "--title", "T", "--path", "a"}).status, 0);
  // The symbol is linked and then unlinked while path `a` stays, so the landmine keeps at least
  // one reference throughout.
  EXPECT_EQ(ws.vellix({"landmines", "link", "LM-0001", "--symbol", "s"}).out,
            "landmines link: updated " + ws.registry() + "\n");
  EXPECT_EQ(ws.vellix({"landmines", "unlink", "LM-0001", "--symbol", "s"}).out,
            "landmines unlink: updated " + ws.registry() + "\n");
  EXPECT_EQ(ws.vellix({"landmines", "update", "LM-0001", "--owner", "me"}).out,
            "landmines update: updated " + ws.registry() + "\n");
  // This runs while LM-0001 is still present, so the error is about the unknown id and not about
  // an empty registry.
  const ProgramRun missing = ws.vellix({"landmines", "remove", "LM-0009"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "Error: landmine `LM-0009` not found\n");
  EXPECT_EQ(ws.vellix({"landmines", "remove", "LM-0001"}).out, "landmines remove: updated " + ws.registry() + "\n");
  // A registry emptied by removal lists with the same text as a filter without matches.
  EXPECT_EQ(ws.vellix({"landmines", "list"}).out, "No landmines.\n");

  // A corrupt registry: every verb reports the read error; the check fails.
  const Workspace bad;
  bad.write(".vellix/registries/landmines.vx", "garbage");
  // The id `X` does not exist either, yet the read error is what gets reported: the registry is
  // read before the id is looked up.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"landmines", "list"}, {"landmines", "add", "--title", "T", "--path", "a"}, {"landmines", "remove", "X"}}) {
    const ProgramRun r = bad.vellix(words);
    EXPECT_EQ(r.status, 2) << words[1];
    EXPECT_EQ(r.err.rfind("Error: read ", 0), 0u) << r.err;
  }
  // Here the unreadable registry is a finding, printed on standard output with status 1. The other
  // verbs treat it as an error on standard error with status 2.
  const ProgramRun check = bad.vellix({"landmines", "check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("registry is invalid"), std::string::npos) << check.out;
}

TEST(LandminesCommand, ImportAndCheck) {
  const Workspace ws;
  // Two entries, numbered in file order on import: A becomes LM-0001 with a path, B becomes
  // LM-0002 with nothing but a fix.
  ws.write("design/landmines.md", "# Landmines\n\n### A\n**file:** `src/a.rs`\n\n### B\n**fix:** f\n");
  const ProgramRun legacy = ws.vellix({"landmines", "check"});
  // Before the import the check just counts the entries and passes, although the same two entries
  // fail it once they are managed.
  EXPECT_EQ(legacy.status, 0) << legacy.out << legacy.err;
  EXPECT_NE(legacy.out.find("2 legacy landmine(s) in design/landmines.md; run `landmines import` to manage them"),
            std::string::npos)
      << legacy.out;

  // `other.md` is never created. The import succeeds because it reads the canonical path and
  // mentions the argument in a note.
  const ProgramRun other = ws.vellix({"landmines", "import", "other.md"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.err, "note: FP1 imports from the canonical legacy path `design/landmines.md`; ignoring `other.md`\n");
  EXPECT_EQ(other.out, "landmines import: created " + ws.registry() + "\n" + kLeftInPlace);

  // A repeated import finds nothing to add, so even the dry run says "unchanged" instead of "would
  // update". The note about the argument is gone because none was passed.
  const ProgramRun again = ws.vellix({"landmines", "import", "--dry-run"});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, "landmines import: unchanged " + ws.registry() + "\n" + kLeftInPlace);

  // B has no references and src/a.rs does not exist.
  const ProgramRun check = ws.vellix({"landmines", "check"});
  // The import took B although `add` refuses a landmine without references, so it is the check
  // that reports such entries.
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("LM-0001: path `src/a.rs` no longer exists"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("LM-0002: landmine must reference"), std::string::npos) << check.out;
  // A bad option gives 2, which keeps it apart from the 1 of a failed check.
  EXPECT_EQ(ws.vellix({"landmines", "check", "--format", "yaml"}).status, 2);

  // With neither registry nor legacy file there is nothing to check, which passes, but also
  // nothing to import, which is an error.
  const Workspace empty;
  EXPECT_EQ(empty.vellix({"landmines", "check"}).status, 0);
  const ProgramRun headless = empty.vellix({"landmines", "import"});
  EXPECT_EQ(headless.status, 2);
  EXPECT_EQ(headless.err, "Error: no legacy landmines found at design/landmines.md\n");
}

// Compared whole, so a new surface, verb or path has to be entered here. The six surfaces come in
// the same order as the status rows below, and their number is repeated there as `0/6` and
// `"total": 6`.
const std::string kCatalogue =
    "Managed Surfaces\n"
    "================\n"
    "\n"
    "Flat top-level commands (parallel to `vellix feature`); `manage` is a read-only aggregator.\n"
    "\n"
    "  vellix adr\n"
    "    registry: .vellix/registries/adr.vx\n"
    "    legacy:   design/adr\n"
    "    verbs:    init, add, list, check, accept, reject, deprecate, supersede\n"
    "  vellix layers\n"
    "    registry: .vellix/registries/layers.vx\n"
    "    legacy:   vellix.toml\n"
    "    verbs:    init, list, add, move, allow, disallow, unassign, remove, sync, check\n"
    "  vellix quality-baseline\n"
    "    registry: .vellix/registries/quality-baseline.vx\n"
    "    legacy:   .vellix/quality-baseline.json\n"
    "    verbs:    status, diff, accept, reset, import\n"
    "  vellix landmines\n"
    "    registry: .vellix/registries/landmines.vx\n"
    "    legacy:   design/landmines.md\n"
    "    verbs:    add, link, unlink, update, remove, list, check, import\n"
    "  vellix invariants\n"
    "    registry: .vellix/registries/invariants.vx\n"
    "    legacy:   design/invariants.toml\n"
    "    verbs:    add, link, unlink, update, deprecate, reactivate, remove, list, check, import\n"
    "  vellix doc-symbols\n"
    "    registry: .vellix/registries/doc-symbols.vx\n"
    "    legacy:   docs/.symbol-allowlist.txt\n"
    "    verbs:    allow, update, remove, list, check, import\n";

TEST(ManageCommand, ListAndStatus) {
  const Workspace ws;
  const ProgramRun list = ws.vellix({"manage", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, kCatalogue);

  const ProgramRun status = ws.vellix({"manage", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out,
            "Managed Surface Status\n"
            "======================\n"
            "0/6 surface(s) configured\n"
            "\n"
            "  adr                  - record(s)  [not configured]\n"
            "  layers               - record(s)  [not configured]\n"
            "  quality-baseline     - record(s)  [not configured]\n"
            "  landmines            - record(s)  [not configured]\n"
            "  invariants           - record(s)  [not configured]\n"
            "  doc-symbols          - record(s)  [not configured]\n");
  // Neither `list` nor `status` may create anything in the workspace.
  EXPECT_FALSE(ws.has(".vellix"));

  ws.write("design/adr/0001-a.md", "---\nid: ADR-0001\ntitle: \"A\"\nstatus: accepted\n---\n");
  ws.write("design/adr/0002-b.md", "---\nid: ADR-0002\ntitle: \"B\"\nstatus: accepted\n---\n");
  ASSERT_EQ(ws.vellix({"landmines", "add", "--title", "T", "--path", "a"}).status, 0);
  // Landmines now exist in both places, one entry in each. The row must say "managed" with 1
  // record: the registry wins and the legacy entry is not added to make 2.
  ws.write("design/landmines.md", "### A\n");
  const ProgramRun some = ws.vellix({"manage", "status"});
  // The two are adr, found through its legacy directory, and landmines, found through its
  // registry. Legacy data counts as configured.
  EXPECT_NE(some.out.find("2/6 surface(s) configured\n"), std::string::npos) << some.out;
  EXPECT_NE(some.out.find("  adr                  2 record(s)  [legacy (design/adr)]\n"), std::string::npos)
      << some.out;
  EXPECT_NE(some.out.find("  landmines            1 record(s)  [managed (.vellix/registries/landmines.vx)]\n"),
            std::string::npos)
      << some.out;

  const ProgramRun json = ws.vellix({"manage", "status", "--format", "json"});
  EXPECT_EQ(json.status, 0);
  auto parsed = vellix::json::parse(json.out);
  ASSERT_TRUE(parsed.ok()) << json.out;
  const auto& o = parsed->as_object();
  std::vector<std::string> keys;
  for (const auto& [key, value] : o) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"surfaces", "configured", "total"}));
  EXPECT_NE(json.out.find("\"total\": 6"), std::string::npos);
  EXPECT_NE(json.out.find("\"configured\": 2"), std::string::npos);

  const ProgramRun yaml = ws.vellix({"manage", "status", "--format", "yaml"});
  EXPECT_EQ(yaml.status, 2);
  EXPECT_EQ(yaml.out, "");
}

}  // namespace landmines_e2e_test
