// Artifact repair: the five artifacts of a workspace diagnosed with the real readers (and with a
// fake one for failures a test cannot provoke), what is deleted, kept or only reported, and the
// guard around every deletion.
#include "vellix_core/checks/artifact_repair.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/checks/index_check_fixture.hpp"
#include "vellix_core/search/artifact.hpp"
#include "vellix_core/store/writer.hpp"

namespace artifact_repair_test {

namespace ar = vellix::artifact_repair;
namespace os = vellix::os;
using ar::ArtifactRepairReport;
using ar::ReadFailure;
using ar::RepairArtifact;
using vellix::index_check::testing::Workspace;
using vellix::testing::TempDir;

// The order is that of the report: actions[i] describes kFiles[i], and the digits of kept() follow
// it too.
const std::vector<std::string> kFiles = {"graph.vx", "doc_tree.vx", "feature-catalog.vx", "doc_tree-cache.vx",
                                         "search.vx"};

// The real readers, except for one artifact whose read fails as configured.
class FailingReader final : public ar::ArtifactReaders {
 public:
  FailingReader(RepairArtifact artifact, ReadFailure failure) : artifact_(artifact), failure_(std::move(failure)) {}
  vellix::Status<ReadFailure> read(RepairArtifact artifact, const std::string& path) const override {
    // Fails without touching the disk, so the file itself stays healthy and a deletion could not
    // be excused by its content.
    if (artifact == artifact_) return vellix::Err(failure_);
    return ar::system_readers().read(artifact, path);
  }

 private:
  RepairArtifact artifact_;
  ReadFailure failure_;
};

// "status/action" of each artifact, in report order, separated by spaces.
std::string outcomes(const ArtifactRepairReport& r) {
  std::string out;
  for (const auto& a : r.actions) out += (out.empty() ? "" : " ") + a.status + "/" + a.action;
  return out;
}

// One digit per entry of kFiles, so "10111" means that doc_tree.vx alone is gone. It tests
// existence, not health: a damaged file or a directory in its place still counts as 1.
std::string kept(const Workspace& w) {
  std::string out;
  for (const std::string& f : kFiles) out += os::exists(w.path(".vellix/" + f)) ? '1' : '0';
  return out;
}

// The text lacks the container magic, so the real readers reject the file by content while it
// remains an ordinary, readable file.
void damage(const Workspace& w, const std::string& file) {
  w.write(".vellix/" + file, "plain text, certainly not an artifact\n");
}

TEST(ArtifactRepair, FixtureTable) {
  // The table stores the address of this reader, so it has to be declared before the table and
  // outlive the loop.
  const FailingReader eio(RepairArtifact::DocTree, ReadFailure{ReadFailure::Kind::System, "Input/output error"});
  struct Case {
    std::string name;
    bool write_all;
    std::function<void(const Workspace&)> prepare;
    bool dry_run;
    // Null selects the overload without a reader argument.
    const ar::ArtifactReaders* readers;
    std::string outcomes;
    std::string kept;
    // True once a real run has deleted something or asked for a rebuild, so a corrupt graph counts
    // although all five files remain. A dry run, or a finding with action none, leaves it false.
    bool repaired;
  };
  // The graph and the feature catalog are never deleted, just marked for a rebuild, and a dry run
  // reports them in the same words. The DocTree, its cache and the search artifact are deleted, or
  // marked would_delete in a dry run. A directory, an oversized file and a failed read count as
  // corrupt but get no action, because none of them shows that the content is bad.
  const std::vector<Case> cases = {
      {"never rebuilt", false, nullptr, false, nullptr,
       "missing/none missing/none missing/none missing/none missing/none", "00000", false},
      {"healthy", true, nullptr, false, nullptr, "ok/none ok/none ok/none ok/none ok/none", "11111", false},
      {"corrupt graph", true, [](const Workspace& w) { damage(w, "graph.vx"); }, false, nullptr,
       "corrupt/rebuild_required ok/none ok/none ok/none ok/none", "11111", true},
      {"corrupt graph, dry run", true, [](const Workspace& w) { damage(w, "graph.vx"); }, true, nullptr,
       "corrupt/rebuild_required ok/none ok/none ok/none ok/none", "11111", false},
      {"corrupt feature catalog", true, [](const Workspace& w) { damage(w, "feature-catalog.vx"); }, false, nullptr,
       "ok/none ok/none corrupt/rebuild_required ok/none ok/none", "11111", true},
      {"corrupt search, dry run", true, [](const Workspace& w) { damage(w, "search.vx"); }, true, nullptr,
       "ok/none ok/none ok/none ok/none corrupt/would_delete", "11111", false},
      {"corrupt DocTree", true, [](const Workspace& w) { damage(w, "doc_tree.vx"); }, false, nullptr,
       "ok/none corrupt/deleted ok/none ok/none ok/none", "10111", true},
      {"everything derived corrupt", true,
       [](const Workspace& w) {
         for (const char* f : {"doc_tree.vx", "doc_tree-cache.vx", "search.vx"}) damage(w, f);
       },
       false, nullptr, "ok/none corrupt/deleted ok/none corrupt/deleted corrupt/deleted", "10100", true},
      {"directory at doc_tree.vx", true,
       [](const Workspace& w) {
         ASSERT_TRUE(os::remove_file(w.path(".vellix/doc_tree.vx")).ok());
         ASSERT_TRUE(os::create_dir(w.path(".vellix/doc_tree.vx")).ok());
       },
       false, nullptr, "ok/none corrupt/none ok/none ok/none ok/none", "11111", false},
      {"4 GB DocTree, above the read limit", true,
       [](const Workspace& w) { ASSERT_EQ(::truncate(w.path(".vellix/doc_tree.vx").c_str(), off_t{4} << 30), 0); },
       false, nullptr, "ok/none corrupt/none ok/none ok/none ok/none", "11111", false},
      {"read fails with EIO", true, nullptr, false, &eio, "ok/none corrupt/none ok/none ok/none ok/none", "11111",
       false},
  };
  for (const Case& c : cases) {
    // A new workspace for each row, as a real run deletes files that the next row expects to find.
    Workspace w;
    // Without this call none of the five files exists, which gives the missing/none row.
    if (c.write_all) w.write_all();
    if (c.prepare) c.prepare(w);
    const ArtifactRepairReport r =
        c.readers ? ar::repair_artifacts(w.root(), c.dry_run, *c.readers) : ar::repair_artifacts(w.root(), c.dry_run);
    EXPECT_EQ(outcomes(r), c.outcomes) << c.name;
    EXPECT_EQ(kept(w), c.kept) << c.name;
    EXPECT_EQ(r.repaired, c.repaired) << c.name;
    EXPECT_EQ(r.dry_run, c.dry_run) << c.name;
    EXPECT_EQ(r.schema_version, 1u);
    // An ASSERT, because the loop below indexes five actions.
    ASSERT_EQ(r.actions.size(), 5u) << c.name;
    // The path is reported for every artifact, including those that are missing.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(r.actions[i].path, w.path(".vellix/" + kFiles[i])) << c.name;
  }
}

// Puts a different condition on each artifact in one workspace, so a single report shows the
// wording for a corrupt graph, a directory, a readable file, an absent one and a corrupt search
// artifact.
TEST(ArtifactRepair, Reasons) {
  Workspace w;
  w.write_all();
  damage(w, "graph.vx");
  damage(w, "search.vx");
  ASSERT_TRUE(os::remove_file(w.path(".vellix/doc_tree-cache.vx")).ok());
  ASSERT_TRUE(os::remove_file(w.path(".vellix/doc_tree.vx")).ok());
  ASSERT_TRUE(os::create_dir(w.path(".vellix/doc_tree.vx")).ok());
  // Taken straight from the search loader, which must fail here because the file was damaged
  // above. The report is expected to repeat this message unchanged.
  const std::string search_cause = vellix::search::load_search_artifact(w.path(".vellix/search.vx")).error().message();
  // A dry run is enough, since the reasons are compared and not the deletions.
  const ArtifactRepairReport r = ar::repair_artifacts(w.root(), true);
  EXPECT_EQ(r.actions[0].reason,
            "not a vellix binary container (bad magic); graph is authoritative input and is not deleted automatically");
  EXPECT_EQ(r.actions[1].reason, "not a regular file");
  EXPECT_EQ(r.actions[2].reason, "artifact is readable");
  EXPECT_EQ(r.actions[3].reason, "artifact is absent");
  EXPECT_EQ(r.actions[4].reason, search_cause);
  // Pins the literal text as well. The comparison above would still hold if the loader and the
  // report changed together.
  EXPECT_EQ(search_cause, "System error.'search artifact: not a vellix binary container (bad magic)'");
  // Checks the names and their order in one string. They differ from the file names:
  // feature_catalog has an underscore where the file has a hyphen.
  EXPECT_EQ(r.actions[0].artifact + r.actions[1].artifact + r.actions[2].artifact + r.actions[3].artifact +
                r.actions[4].artifact,
            "graphdoc_treefeature_catalogdoc_tree-cachesearch");
}

// A snapshot directory that is a link out of the workspace: its damaged DocTree is reported, never
// deleted, and a run whose only problem failed to delete repairs nothing.
TEST(ArtifactRepair, LinkedSnapshotOutsideTheWorkspace) {
  TempDir ws, outside;
  outside.write("doc_tree.vx", "plain text, certainly not an artifact\n");
  // Creates the parent alone, because the link below takes the name s1 itself.
  ASSERT_TRUE(os::create_dirs(ws / ".vellix/snapshots").ok());
  ASSERT_EQ(::symlink(outside.path().c_str(), (ws / ".vellix/snapshots/s1").c_str()), 0);
  // The pointer makes s1 the current snapshot, so the repair looks for the artifacts there and
  // reaches the outside directory through the link.
  ASSERT_TRUE(vellix::platform::writer::write_current_pointer(ws.path(), "s1").ok());
  // Must be a real run, as a dry run would stop at would_delete and not reach the guard.
  const ArtifactRepairReport r = ar::repair_artifacts(ws.path(), false);
  const std::string path = ws / ".vellix/snapshots/s1/doc_tree.vx";
  // The outside directory holds just the DocTree, so the other four are missing.
  EXPECT_EQ(outcomes(r), "missing/none corrupt/delete_failed missing/none missing/none missing/none");
  // The report names the path through the link, not the place it resolves to.
  EXPECT_EQ(r.actions[1].path, path);
  EXPECT_EQ(r.actions[1].reason, "refusing to delete non-.vellix artifact path " + path);
  EXPECT_FALSE(r.repaired);
  EXPECT_TRUE(os::exists(outside / "doc_tree.vx"));
}

TEST(ArtifactRepair, DeletionGuard) {
  TempDir t, outside;
  for (const char* f : {".Vellix/a.vx", ".vellix-old/a.vx", "data/a.vx", ".vellix/a.vx", ".vellix/sub/b.vx"})
    t.write(f, "x");
  outside.write("a.vx", "x");
  // Makes the outside file reachable by a path that has .vellix in it, so a guard that looked at
  // the text of the path alone would let it through.
  ASSERT_EQ(::symlink(outside.path().c_str(), (t / ".vellix/link").c_str()), 0);
  ASSERT_TRUE(os::create_dir(t / ".vellix/dir.vx").ok());
  // The message repeats the path as it was passed in, with any ".." or link left unresolved.
  const auto refused = [](const std::string& p) { return "refusing to delete non-.vellix artifact path " + p; };
  struct Case {
    std::string path;
    std::optional<std::string> error;  // nullopt: deleted
    std::string survivor;              // a file that must still exist afterwards
  };
  // The directory name has to match exactly, including its case, and the resolved location counts:
  // ".vellix/../data/a.vx" is refused although the name occurs in it. The rows for dir.vx and
  // none.vx pass the guard and fail in the deletion itself, so they carry the system's error text
  // instead.
  const std::vector<Case> cases = {
      {t / ".Vellix/a.vx", refused(t / ".Vellix/a.vx"), t / ".Vellix/a.vx"},
      {t / ".vellix-old/a.vx", refused(t / ".vellix-old/a.vx"), t / ".vellix-old/a.vx"},
      {t / "data/a.vx", refused(t / "data/a.vx"), t / "data/a.vx"},
      {t / ".vellix/../data/a.vx", refused(t / ".vellix/../data/a.vx"), t / "data/a.vx"},
      {t / ".vellix/link/a.vx", refused(t / ".vellix/link/a.vx"), outside / "a.vx"},
      {t / ".vellix/dir.vx", "failed to delete " + (t / ".vellix/dir.vx") + ": Is a directory", t / ".vellix/dir.vx"},
      {t / ".vellix/none.vx", "failed to delete " + (t / ".vellix/none.vx") + ": No such file or directory", ""},
      {t / ".vellix/sub/b.vx", std::nullopt, ""},
      {t / ".vellix/a.vx", std::nullopt, ""},
  };
  // The rows share one directory tree. Refused rows must leave their files alone, and the two
  // deletions come last.
  for (const Case& c : cases) {
    auto deleted = ar::delete_artifact_file(c.path);
    if (c.error) {
      ASSERT_FALSE(deleted.ok()) << c.path;
      EXPECT_EQ(deleted.error(), *c.error);
    } else {
      EXPECT_TRUE(deleted.ok()) << c.path << ": " << (deleted.ok() ? "" : deleted.error());
      EXPECT_FALSE(os::exists(c.path)) << c.path;
    }
    // A refusal must also leave the target in place, so the file is checked and not just the
    // error. For a path through the link this is the outside file.
    if (!c.survivor.empty()) {
      EXPECT_TRUE(os::exists(c.survivor)) << c.path;
    }
  }
}

TEST(ArtifactRepair, ReportJson) {
  // schema_version and repaired are not set in this test, so the 1 and false in the expected text
  // come from the defaults of the report.
  ArtifactRepairReport r;
  r.dry_run = true;
  // The initialisers are in the order of the fields: artifact, path, status, action, reason. The
  // JSON prints them in the same order.
  r.actions = {{"graph", "/w/.vellix/graph.vx", "missing", "none", "artifact is absent"}};
  // An exact comparison, so key order, two-space indentation and the absence of a final newline
  // are all fixed. A new field in the report has to be added here.
  EXPECT_EQ(ar::write_repair_report_json(r),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"dry_run\": true,\n"
            "  \"actions\": [\n"
            "    {\n"
            "      \"artifact\": \"graph\",\n"
            "      \"path\": \"/w/.vellix/graph.vx\",\n"
            "      \"status\": \"missing\",\n"
            "      \"action\": \"none\",\n"
            "      \"reason\": \"artifact is absent\"\n"
            "    }\n"
            "  ],\n"
            "  \"repaired\": false\n"
            "}");
}

}  // namespace artifact_repair_test
