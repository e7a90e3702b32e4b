/*
 * Checks the workspace analysis pipeline from the outside: small source trees are written to
 * temporary directories, analysed, and the resulting entities and relations compared with fixed
 * lists or with the same result reached another way. Many tests follow that second pattern, so a
 * shortcut (one shared listing, a memo of an earlier run, notes left by the Rust pass, more
 * threads) must give exactly what the plain route gives. The glob expansion and dispatch tests
 * skip the disk and build entity lists by hand. Comparisons mostly go through the text dump, which
 * keeps output order, so a change of order fails a test just as a change of content does. Where a
 * memo is rebuilt from rendered bytes, the string holding those bytes is declared first and stays
 * alive as long as the memo.
 */
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/analyze/docs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "base/gitignore.hpp"
#include "base/os/access_log.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/analyze/adapters/adapters.hpp"
#include "vellix_core/analyze/analysis_dump.hpp"
#include "vellix_core/analyze/features.hpp"
#include "vellix_core/analyze/file_memo.hpp"
#include "vellix_core/analyze/interfaces.hpp"
#include "vellix_core/analyze/routes.hpp"
#include "vellix_core/analyze/schema_fields.hpp"

namespace vellix::analyze {
namespace {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using graph::model::Visibility;

// The golden file lies next to the fixture directory, not inside it, so it is never part of the
// tree being analysed.
const std::string kNetWs = std::string(VELLIX_FIXTURES_DIR) + "/pipeline/netws";

// One string comparison covers the whole analysis of the fixture: a field, an entity or a relation
// that moves, appears or vanishes changes the dump.
TEST(AnalyzeWorkspace, NetWorkspaceGolden) {
  WorkspaceAnalysis a = analyze_workspace(kNetWs);
  testing::expect_golden(testing::dump(a.entities, a.relations), kNetWs + ".golden");
}

// Only three of these files may come back. A `target` directory is skipped at the root and inside
// a crate, while `targets` is kept because the whole component has to match. The extension is
// case-sensitive, so `lib.RS` is out, and a file named just `.rs` has no stem and is out too.
TEST(RustSourceCollection, TargetDirsExtensionsAndRegularFilesOnly) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[package]\nname = \"app\"\n");
  ws.write("crates/a/Cargo.toml", "[package]\nname = \"a\"\n");
  ws.write("crates/a/src/lib.rs", "");
  ws.write("crates/a/target/debug/build/x.rs", "");
  ws.write("target/foo.rs", "");
  ws.write("src/lib.RS", "");
  ws.write("crates/a/targets/x.rs", "");
  ws.write("src/main.rs", "");
  ws.write(".rs", "");
  ASSERT_TRUE(os::create_dirs(ws / "src/dir.rs"));
  // A directory and a FIFO with an `.rs` name show that the file type is checked as well as the
  // name. Opening a FIFO for reading blocks until a writer comes, so collecting it would hang a
  // later read.
  ASSERT_EQ(::mkfifo((ws / "src/pipe.rs").c_str(), 0600), 0);
  auto ignore = cargo::load_ignore_quietly(ws.path());
  auto crates = cargo::discover_workspace_crates(ws.path(), ignore);
  std::vector<std::string> got;
  for (const RustSourceFile& f : collect_rust_source_files(ws.path(), crates, ignore))
    got.push_back(f.relative_path + "@" + f.crate_name);
  // Sorting takes the order of the walk out of this comparison; the test is about which files are
  // found and who owns them.
  std::sort(got.begin(), got.end());
  // The root package `app` does not swallow crates/a: the deepest crate owns each file.
  EXPECT_EQ(got, (std::vector<std::string>{"crates/a/src/lib.rs@a", "crates/a/targets/x.rs@a", "src/main.rs@app"}));
}

// Each file goes to the deepest crate directory holding it, whole components only; of two crates
// with one directory the first; files of one directory met apart get the same owner.
TEST(RustSourceCollection, DeepestCrateDirectoryOwnsEachFile) {
  // The directories are chosen to trip a plain text-prefix match: `/ws/ab` begins with `/ws/a`,
  // `b` and `b2` share one directory, and `s` is given with a trailing slash.
  const std::vector<cargo::WorkspaceCrate> crates = {
      {"root", "/ws", {}},  {"a", "/ws/a", {}},    {"ab", "/ws/ab", {}},
      {"b", "/ws/a/b", {}}, {"b2", "/ws/a/b", {}}, {"s", "/ws/s/", {}},
  };
  // An empty owner means that the file must be dropped. `/ws/a/bc/w.rs` belongs to `a`, since `bc`
  // is not the component `b`, and `/ws/abc.rs` falls back to `root`. `/ws/a/b/v.rs` comes long
  // after `/ws/a/b/y.rs`, with other directories between them, so an owner remembered from the
  // previous file's directory would be wrong here.
  const std::pair<const char*, const char*> cases[] = {
      {"/ws/x.rs", "root"}, {"/ws/a/x.rs", "a"},   {"/ws/a/b/y.rs", "b"},   {"/ws/a/b/c/d.rs", "b"},
      {"/ws/a/z.rs", "a"},  {"/ws/ab/z.rs", "ab"}, {"/ws/a/bc/w.rs", "a"},  {"/ws/abc.rs", "root"},
      {"/ws/s/q.rs", "s"},  {"/ws/a/b/v.rs", "b"}, {"/elsewhere/e.rs", ""}, {"/ws.rs", ""},
      {"/wsx/a/x.rs", ""},
  };
  WorkspaceFiles listing;
  // The same string serves as all three path forms of a listed file. Nothing has to exist on disk,
  // because this overload of the collector works from the listing alone.
  for (const auto& [path, owner] : cases) listing.files.push_back({path, path, path});
  std::map<std::string, std::string> got;
  for (const RustSourceFile& f : collect_rust_source_files(crates, listing)) got[f.path] = f.crate_name;
  for (const auto& [path, owner] : cases) {
    auto it = got.find(path);
    // A file missing from the result reads as an empty owner, which is how the dropped files in
    // the table are matched.
    EXPECT_EQ(it == got.end() ? "" : it->second, owner) << path;
  }
}

// The run's one listing of the tree gives each step the files its own walk would: the Rust files
// (rules asked about on-disk paths only), and the adapters' work list and the schema fields
// (text forms asked about too: a name with a backslash whose text form is ignored is left out).
TEST(AnalyzeWorkspace, OneListingGivesWhatEachStepsOwnWalkGives) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[package]\nname = \"app\"\n");
  // The rules name paths with slashes, such as `/src/odd/hidden.rs`, while the files written below
  // have a backslash in their names. On a POSIX system `odd\hidden.rs` is one file name inside
  // `src`, so the rule matches only once the backslash is read as a separator.
  ws.write(".gitignore", "/src/odd/hidden.rs\n/crate/tests/odd/hidden.rs\n/tools/odd/hidden.py\nskipped/\n");
  ws.write("src/lib.rs", "pub fn run() {}\n");
  ws.write("src/odd\\hidden.rs", "pub fn hidden() {}\n");
  ws.write("crate/tests/odd\\hidden.rs", "\"ALTER LABEL P ADD COMPUTED FIELD 'h' AS 1\"");
  ws.write("crate/tests/schema.rs", "\"ALTER LABEL P ADD COMPUTED FIELD 'f' AS 1\"");
  ws.write("tools/odd\\hidden.py", "def hidden():\n    pass\n");
  ws.write("tools/run.py", "def run():\n    pass\n");
  // A byte of 0xff cannot occur in UTF-8. The name has to turn up in the list of names that are
  // not UTF-8, by either route.
  ws.write("tools/bad\xff.py", "def bad():\n    pass\n");
  ws.write("skipped/x.rs", "");
  ASSERT_EQ(::mkfifo((ws / "tools/pipe.py").c_str(), 0600), 0);
  const auto ignore = cargo::load_ignore_quietly(ws.path());
  const auto crates = cargo::discover_workspace_crates(ws.path(), ignore);
  const WorkspaceFiles listing = list_workspace_files(ws.path(), ignore);

  // Path, relative path and owner are joined into one string per file, and the list is left
  // unsorted, so both routes must agree on the order as well.
  auto rust_paths = [](const std::vector<RustSourceFile>& files) {
    std::vector<std::string> out;
    for (const RustSourceFile& f : files) out.push_back(f.path + " " + f.relative_path + " " + f.crate_name);
    return out;
  };
  const std::vector<std::string> rust = rust_paths(collect_rust_source_files(ws.path(), crates, ignore));
  EXPECT_EQ(rust_paths(collect_rust_source_files(crates, listing)), rust);
  // The four are `src/lib.rs`, `src/odd\hidden.rs`, `crate/tests/odd\hidden.rs` and
  // `crate/tests/schema.rs`; `skipped/x.rs` is ignored. All belong to the root package.
  EXPECT_EQ(rust.size(), 4u);  // src/odd\hidden.rs among them: its on-disk path is not ignored

  std::vector<std::string> names_not_utf8;
  const std::vector<adapters::AdapterInput> work = adapters::collect_adapter_inputs(ws.path(), ignore, &names_not_utf8);
  EXPECT_EQ(adapters::collect_adapter_inputs(ignore, listing), work);
  EXPECT_EQ(listing.names_not_utf8, names_not_utf8);
  EXPECT_EQ(names_not_utf8, (std::vector<std::string>{"tools/bad\xff.py"}));
  // Unlike the Rust collection above, the adapters' work list must not contain
  // `tools/odd\hidden.py`, whose text form is ignored.
  for (const adapters::AdapterInput& input : work) EXPECT_EQ(input.relative_path.find("hidden"), std::string::npos);

  const WorkspaceAnalysis fields = schema_fields::analyze_schema_fields(ws.path(), ignore);
  const WorkspaceAnalysis from_listing = schema_fields::analyze_schema_fields(ignore, listing);
  EXPECT_TRUE(from_listing.entities == fields.entities);
  EXPECT_TRUE(from_listing.relations == fields.relations);
  // Only field `f` of `crate/tests/schema.rs` remains. Field `h` sits in the file whose text form
  // is ignored. The count also keeps the two equalities above from passing on empty results.
  EXPECT_EQ(fields.entities.size(), 1u);
}

// The Rust pass reads each member file once for the analyzers after it: the interface scans it
// makes and the notes it leaves on the listing must give those analyzers what reading the files
// themselves gives, for texts with and without their words, a file that is not UTF-8 (no note:
// read again and refused again), and a changed memo.
TEST(AnalyzeWorkspace, RustPassShareGivesWhatTheAnalyzersOwnReadsGive) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"crates/app\"]\n");
  ws.write("crates/app/Cargo.toml", "[package]\nname = \"app\"\n");
  ws.write("crates/app/src/lib.rs", "pub mod cli;\npub mod tagged;\npub fn run() {}\n");
  ws.write("crates/app/src/tagged.rs", "// @feature(app::search)\npub fn find() {}\n");
  ws.write("crates/app/src/cli.rs",
           "#[derive(Parser)]\npub struct Cli {\n    #[arg(long)]\n    pub verbose: bool,\n}\n"
           "pub fn home() -> String { std::env::var(\"APP_HOME\").unwrap() }\n"
           "pub const K: Option<&str> = option_env!(\"APP_KEY\");\n");
  // The feature tag and the schema statement in this file would both be found if its text were
  // accepted; the 0xff byte at the end makes the whole file be refused.
  ws.write("crates/app/src/bad.rs", "// @feature(app::bad)\n\"ALTER LABEL P ADD COMPUTED FIELD 'b' AS 1\" \xff\n");
  ws.write(
      "crates/app/tests/schema.rs",
      "const S: &str = \"ALTER LABEL Person ADD MATERIALIZED FIELD 'age' AS n.born ON WRITE TO EDGE [:KNOWS]\";\n");
  ws.write("crates/app/tests/plain.rs", "#[test]\nfn t() {}\n");
  // The comment holds `ALTERED`, which contains the word `ALTER` but is no statement, so a quick
  // search for the word and the real scan can differ on this file.
  ws.write("crates/app/tests/later.rs", "// ALTERED in a comment only\n");
  const auto ignore = cargo::load_ignore_quietly(ws.path());
  const auto crates = cargo::discover_workspace_crates(ws.path(), ignore);
  const std::vector<RustSourceFile> files = collect_rust_source_files(crates, list_workspace_files(ws.path(), ignore));
  ASSERT_EQ(files.size(), 7u);

  // The second round starts from a memo filled by a full run over the same tree, so results may
  // come from stored entries and not from parsing. The share must be just as complete then.
  for (const bool memoised : {false, true}) {
    SCOPED_TRACE(memoised ? "with a memo of an earlier run" : "without a memo");
    file_memo::FileMemo earlier("program");
    if (memoised) (void)analyze_workspace(ws.path(), earlier);
    // In the round without a memo this renders an empty one, so both rounds take the same path
    // from here on.
    const std::string stored = earlier.render();  // the memo reads its entries from these bytes
    file_memo::FileMemo memo("program", stored);
    RustPassShare share;
    WorkspaceAnalysis out;
    // This call fills `out`, the memo and the share. The share is indexed like `files`: slot i of
    // `text_notes` speaks of `files[i]`, so the same list, in the same order, has to be used when
    // the notes are read back.
    analyze_rust_sources(ws.path(), crates, files, out, 1, &memo, &share);
    // A fresh listing receives the notes, keyed by the file's path. A file without a note stays
    // absent from the map, which tells the later analyzers to read it themselves.
    WorkspaceFiles noted = list_workspace_files(ws.path(), ignore);
    std::size_t notes = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!share.text_notes[i]) continue;
      ++notes;
      noted.text_notes.emplace(files[i].path, *share.text_notes[i]);
    }
    EXPECT_EQ(notes, files.size() - 1);  // all but bad.rs

    EXPECT_EQ(features::scan_feature_tags(ws.path(), ignore, &noted), features::scan_feature_tags(ws.path(), ignore));
    // The one tag is `app::search` from `tagged.rs`; `app::bad` stands in the file that is
    // refused. This pins the count so that the comparison above cannot hold between two empty
    // scans.
    EXPECT_EQ(features::scan_feature_tags(ws.path(), ignore).size(), 1u);
    const WorkspaceAnalysis fields = schema_fields::analyze_schema_fields(ws.path(), ignore);
    const WorkspaceAnalysis fields_noted = schema_fields::analyze_schema_fields(ignore, noted);
    EXPECT_EQ(testing::dump(fields_noted.entities, fields_noted.relations),
              testing::dump(fields.entities, fields.relations));
    EXPECT_FALSE(fields.entities.empty());

    // `own` lets the interface analyzer read the files itself, while `shared` hands it the memo
    // and the scans made by the Rust pass. Both take `out.entities` from the same pass, so a
    // difference can only come from where the scans came from.
    const interfaces::InterfaceAnalysis own = interfaces::analyze_interfaces(ws.path(), out.entities, ignore, files);
    const interfaces::InterfaceAnalysis shared =
        interfaces::analyze_interfaces(ws.path(), out.entities, ignore, files, &memo, &share.interface_scans);
    EXPECT_EQ(testing::dump(shared.entities, shared.relations), testing::dump(own.entities, own.relations));
    EXPECT_GE(own.entities.size(), 3u);  // the flag and both environment variables
    // A slot list that does not fit the files is not used.
    interfaces::RustFileScans short_list(1);
    const interfaces::InterfaceAnalysis unfit =
        interfaces::analyze_interfaces(ws.path(), out.entities, ignore, files, nullptr, &short_list);
    EXPECT_EQ(testing::dump(unfit.entities, unfit.relations), testing::dump(own.entities, own.relations));
  }
}

// The search for manifests and the run's listing share one set of directory listings. Each
// workspace of the table, before and after its change, must give with them what two walks of
// their own give: the same dependency rules, the same listing, the same record of what was
// asked of the file system; and an analysis with the previous run's memo equals a fresh one.
TEST(AnalyzeWorkspace, SharedListingsGiveWhatSeparateWalksGive) {
  using Tree = vellix::testing::TempDir;
  // `make` builds the tree, a memo is filled from it, and then `change` edits it before the
  // comparisons. An empty `change` leaves the tree alone, so the memo is then tested against
  // unchanged files.
  struct Case {
    const char* name;
    std::function<void(const Tree&)> make;
    std::function<void(const Tree&)> change;
    std::vector<std::string> listed, not_listed;  // after the change
  };
  const auto members = [](const Tree& ws) {
    ws.write("Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n");
    ws.write("crates/a/Cargo.toml", "[package]\nname = \"a\"\n");
    ws.write("crates/a/src/lib.rs", "pub fn a() {}\n");
  };
  const std::string deep = "d1/d2/d3/d4/d5/d6/d7/d8";  // a manifest below it lies at depth 9
  // The target of a symbolic link made in one of the cases below. It must outlive the loop over
  // the cases, because the link points into it and the case captures it by reference.
  Tree outside;
  outside.write("Cargo.toml", "[package]\nname = \"outside\"\n");
  const Case cases[] = {
      {"manifests above and below the search depth",
       [&](const Tree& ws) {
         members(ws);
         ws.write(".gitignore", "skipped/\n");
         // A dependency declared in a manifest that the search reaches makes `vendor/<name>`
         // ignored. This one lies shallow enough, so `vendor/shallowdep/x.rs` disappears from the
         // listing, while the manifest under `deep` is beyond the search and `vendor/deepdep/y.rs`
         // stays.
         ws.write("d1/d2/package.json", R"({"dependencies": {"shallowdep": "1"}})");
         ws.write(deep + "/package.json", R"({"dependencies": {"deepdep": "1"}})");
         ws.write(deep + "/d9/d10/src/deep.rs", "pub fn deep() {}\n");
         ws.write("vendor/shallowdep/x.rs", "");
         ws.write("vendor/deepdep/y.rs", "");
         // This manifest is in an ignored directory, so its dependency `hidden` is not collected
         // and `vendor/hidden/z.rs` stays listed.
         ws.write("skipped/package.json", R"({"dependencies": {"hidden": "1"}})");
         ws.write("vendor/hidden/z.rs", "");
         // Rules in a nested `.gitignore` do not apply to this listing: `sub/kept.rs` is expected
         // although `*.rs` matches it.
         ws.write("sub/.gitignore", "*.rs\n");
         ws.write("sub/kept.rs", "");
       },
       {},
       {"vendor/deepdep/y.rs", "vendor/hidden/z.rs", "sub/kept.rs", "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/src/deep.rs"},
       {"vendor/shallowdep/x.rs", "skipped/package.json"}},
      {"links, loops and FIFOs",
       [&](const Tree& ws) {
         members(ws);
         ws.write("crates/a/src/m.rs", "");
         // `up` leads back to `crates` and `here` to its own directory, so a walk that followed
         // them would go round in circles. The link to the outside tree and the link to a file
         // must not be followed or listed either.
         ASSERT_EQ(::symlink("..", (ws / "crates/a/up").c_str()), 0);
         ASSERT_EQ(::symlink(".", (ws / "crates/a/src/here").c_str()), 0);
         ASSERT_EQ(::symlink(outside.path().c_str(), (ws / "crates/out").c_str()), 0);
         ASSERT_EQ(::symlink("m.rs", (ws / "crates/a/src/link.rs").c_str()), 0);
         ASSERT_EQ(::mkfifo((ws / "crates/a/src/pipe.rs").c_str(), 0600), 0);
         ws.write("pipes/keep.rs", "");
         // A FIFO named like a manifest. The search for manifests must not open it, as the read
         // would wait for a writer; the file beside it is still listed.
         ASSERT_EQ(::mkfifo((ws / "pipes/Cargo.toml").c_str(), 0600), 0);
       },
       {},
       {"crates/a/src/m.rs", "pipes/keep.rs"},
       {"crates/a/src/link.rs", "crates/a/src/pipe.rs", "crates/out/Cargo.toml", "pipes/Cargo.toml"}},
      {"names that are not UTF-8, pruned and cache directories",
       [&](const Tree& ws) {
         members(ws);
         // Here the directory name, not the file name, is invalid UTF-8, and a manifest lies below
         // it. Both routes have to treat its dependency `foo` alike, whatever they make of it.
         ws.write("odd\xFE/Cargo.toml", "[package]\nname = \"odd\"\n[dependencies]\nfoo = \"1\"\n");
         ws.write("crates/a/src/bad\xFF.rs", "");
         ws.write("target/debug/x.rs", "");
         // The manifest is listed as a file, but the search does not take dependencies from
         // `dist`, so `vendor/distdep/d.rs` remains. The general listing also keeps `target`,
         // which the Rust collection leaves out; `node_modules` and `.vellix/cache` are pruned
         // from both.
         ws.write("dist/Cargo.toml", "[dependencies]\ndistdep = \"1\"\n");
         ws.write("vendor/distdep/d.rs", "");
         ws.write("node_modules/m/index.js", "");
         ws.write(".vellix/cache/x.bin", "");
       },
       {},
       {"target/debug/x.rs", "dist/Cargo.toml", "vendor/distdep/d.rs"},
       {"node_modules/m/index.js", ".vellix/cache/x.bin", "crates/a/src/bad\xFF.rs"}},
      {"a directory that cannot be listed",
       [&](const Tree& ws) {
         members(ws);
         ws.write("locked/Cargo.toml", "[dependencies]\nlockeddep = \"1\"\n");
         ws.write("vendor/lockeddep/l.rs", "");
         // Root lists it all the same; any other user cannot.
         ASSERT_EQ(::chmod((ws / "locked").c_str(), 0), 0);
       },
       {},
       {"crates/a/src/lib.rs"},
       {}},
      {"a member added",
       members,
       [](const Tree& ws) {
         // The new crate is not in the memo, which was filled before the change. The run with the
         // memo must still find it.
         ws.write("crates/b/Cargo.toml", "[package]\nname = \"b\"\n");
         ws.write("crates/b/src/lib.rs", "pub fn b() { }\n");
       },
       {"crates/b/src/lib.rs"},
       {}},
      {"a member removed",
       [&](const Tree& ws) {
         members(ws);
         ws.write("crates/b/Cargo.toml", "[package]\nname = \"b\"\n");
         ws.write("crates/b/src/lib.rs", "pub fn b() {}\n");
       },
       [](const Tree& ws) { ASSERT_TRUE(os::remove_tree(ws / "crates/b").ok()); },
       {"crates/a/src/lib.rs"},
       {"crates/b/src/lib.rs"}},
      {"a manifest edited",
       [&](const Tree& ws) {
         members(ws);
         ws.write("vendor/serde/lib.rs", "");
       },
       [](const Tree& ws) {
         // Only a manifest changes, yet `vendor/serde/lib.rs` must vanish from the listing,
         // because `serde` is now a declared dependency. The effect of an edit can thus reach
         // files that did not change.
         ws.write("crates/a/Cargo.toml", "[package]\nname = \"a\"\n[dependencies]\nserde = \"1\"\n");
       },
       {"crates/a/src/lib.rs"},
       {"vendor/serde/lib.rs"}},
  };
  // What was asked and answered, whenever in the second it was read.
  auto asked = [](os::access_log::Log log) {
    // The two recordings are made one after the other, so their read times may differ without
    // meaning anything.
    for (os::access_log::Access& a : log.accesses) a.read_at = 0;
    auto key = [](const os::access_log::Access& a) {
      return std::tie(a.subject, a.query, a.follow, a.error, a.length, a.digest, a.inode);
    };
    // Sharing listings may change the order of the questions and how often one is repeated,
    // neither of which matters here. Sorting brings equal accesses together, which `std::unique`
    // needs, since it only drops neighbours. What is left compares as a set.
    std::sort(log.accesses.begin(), log.accesses.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    log.accesses.erase(std::unique(log.accesses.begin(), log.accesses.end()), log.accesses.end());
    return std::pair{log.accesses, log.complete};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree ws;
    c.make(ws);
    // The memo is filled from the tree before the change, and the entries it stores are what the
    // end of the loop tests for staleness.
    file_memo::FileMemo memo("shared-listings-test");
    (void)analyze_workspace(ws.path(), memo);
    if (c.change) c.change(ws);

    // Recording starts before the ignore rules are loaded, so the manifest search is covered as
    // well as the listing. Elements in braces are evaluated from left to right, so `finish()` runs
    // after everything else in the tuple.
    auto separate = [&] {
      os::access_log::Recording recording;
      const auto ignore = cargo::load_ignore_quietly(ws.path());
      WorkspaceFiles listing = list_workspace_files(ws.path(), ignore);
      return std::tuple{ignore.dependency_rules().names(), ignore.dependency_rules().vendor_dirs(), listing.files,
                        listing.names_not_utf8, asked(recording.finish())};
    };
    // The same steps as `separate`, except that one `DirectoryListings` object goes first to the
    // loading of the rules and then to the listing. The callback that takes warnings does nothing
    // here.
    auto shared = [&] {
      os::access_log::Recording recording;
      os::DirectoryListings listings;
      const auto ignore = workspace_ignore::WorkspaceIgnore::load(
          ws.path(), [](std::string_view) {}, listings);
      WorkspaceFiles listing = list_workspace_files(ws.path(), ignore, listings);
      return std::tuple{ignore.dependency_rules().names(), ignore.dependency_rules().vendor_dirs(), listing.files,
                        listing.names_not_utf8, asked(recording.finish())};
    };
    const auto expected = separate();
    const auto got = shared();
    EXPECT_EQ(std::get<0>(got), std::get<0>(expected));
    EXPECT_EQ(std::get<1>(got), std::get<1>(expected));
    EXPECT_EQ(std::get<2>(got), std::get<2>(expected));
    EXPECT_EQ(std::get<3>(got), std::get<3>(expected));
    EXPECT_TRUE(std::get<4>(got) == std::get<4>(expected));
    // Checking the shared result is enough for both routes, as the two file lists have just been
    // compared. `disk_rel` keeps the on-disk bytes, so names that are not UTF-8 can be looked up
    // too.
    std::set<std::string> listed;
    for (const os::WalkedFile& f : std::get<2>(got)) listed.insert(f.disk_rel);
    for (const std::string& rel : c.listed) EXPECT_TRUE(listed.contains(rel)) << rel;
    for (const std::string& rel : c.not_listed) EXPECT_FALSE(listed.contains(rel)) << rel;

    // These bytes describe the tree before `change`. An entry reused although its inputs changed
    // would make the run with the memo differ from the fresh one, which uses none.
    const std::string stored = memo.render();
    file_memo::FileMemo again("shared-listings-test", stored);
    const WorkspaceAnalysis with_memo = analyze_workspace(ws.path(), again);
    const WorkspaceAnalysis fresh = analyze_workspace(ws.path());
    EXPECT_EQ(testing::dump(with_memo.entities, with_memo.relations), testing::dump(fresh.entities, fresh.relations));
    EXPECT_EQ(with_memo.names_not_utf8, fresh.names_not_utf8);
    (void)::chmod((ws / "locked").c_str(), 0755);
  }
}

TEST(AnalyzeWorkspace, LaterStepsRunInOrderWithTheDesignDocAnalyzer) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[package]\nname = \"app\"\n");
  ws.write("src/lib.rs", "pub fn run() {}\n");
  ws.write("tests/schema.rs",
           "const Q: &str = \"ALTER LABEL Person ADD COMPUTED FIELD full_name AS n.first + n.last\";\n");
  // Taken before the design document exists, so the growth between the two runs can be compared
  // with exactly what the document analyzer gives by itself.
  const WorkspaceAnalysis plain = analyze_workspace(ws.path());
  ws.write("docs/guide.md", "# Guide\n\nText.\n");
  const WorkspaceAnalysis a = analyze_workspace(ws.path());
  auto has = [&](std::string_view id) {
    return std::any_of(a.entities.begin(), a.entities.end(), [&](const auto& e) { return e.id == id; });
  };
  EXPECT_TRUE(has("app::run"));
  // The design-document step runs inside the pipeline: the document and its section appear.
  const WorkspaceAnalysis docs = docs::analyze_design_docs(ws.path());
  ASSERT_FALSE(docs.entities.empty());
  for (const auto& e : docs.entities) EXPECT_TRUE(has(e.id)) << e.id;
  // A sum that is too large would mean entities added twice, and one too small would mean that the
  // document step displaced or merged something.
  EXPECT_EQ(plain.entities.size() + docs.entities.size(), a.entities.size());
}

// What the routes and the design documents give follows what the glob expansion adds, routes
// first, in entities and in relations alike.
TEST(AnalyzeWorkspace, RoutesAndDesignDocumentsFollowTheGlobExpansion) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"crates/qdb-server\"]\n");
  ws.write("crates/qdb-server/Cargo.toml", "[package]\nname = \"qdb-server\"\n");
  // `pub use inner::*` makes the expansion add entries for `helper` and `Thing`, which mark the
  // place in the output; the `/items` route and the guide supply what must come after them.
  ws.write("crates/qdb-server/src/lib.rs",
           "pub mod inner {\n    pub fn helper() {}\n    pub struct Thing;\n}\npub use inner::*;\n"
           "pub fn app() -> Router {\n    Router::new().route(\"/items\", get(list))\n}\npub fn list() {}\n");
  ws.write("docs/guide.md", "# Guide\n\n## Setup\n\nText.\n");
  const WorkspaceAnalysis a = analyze_workspace(ws.path());
  const WorkspaceAnalysis routes_found = routes::analyze_routes(ws.path());
  const WorkspaceAnalysis docs_found = docs::analyze_design_docs(ws.path());
  ASSERT_FALSE(routes_found.entities.empty());
  ASSERT_FALSE(docs_found.entities.empty());

  // Entities added by the expansion are recognised by how their description begins, so a change to
  // that text must be made here too.
  auto is_glob_added = [](const Entity& e) { return e.description.starts_with("Glob re-export of `"); };
  const auto last_glob = std::find_if(a.entities.rbegin(), a.entities.rend(), is_glob_added);
  ASSERT_NE(last_glob, a.entities.rend());
  // Turns the reverse iterator into the index just past the last added entity. With 10 entities
  // and the last match at index 6, `last_glob` is 3 steps from `rbegin()`, and `rend() -
  // last_glob` is 7.
  const std::size_t after_globs = static_cast<std::size_t>(a.entities.rend() - last_glob);
  std::vector<std::string> expected, got;
  for (const WorkspaceAnalysis* found : {&routes_found, &docs_found})
    for (const Entity& e : found->entities) expected.push_back(e.id);
  // Takes no more entries than expected, so later steps may append further entities without
  // breaking the test, but nothing may come between the globs and the routes.
  for (std::size_t i = after_globs; i < a.entities.size() && got.size() < expected.size(); ++i)
    got.push_back(a.entities[i].id);
  EXPECT_EQ(got, expected);

  // Relations carry no description, so the last one from the expansion is found through its
  // source: a `Uses` relation whose `from` is an entity that the expansion added.
  const auto last_glob_use = std::find_if(a.relations.rbegin(), a.relations.rend(), [&](const Relation& r) {
    return r.kind == RelationKind::Uses && std::any_of(a.entities.begin(), a.entities.end(), [&](const Entity& e) {
             return e.id == r.from && is_glob_added(e);
           });
  });
  ASSERT_NE(last_glob_use, a.relations.rend());
  const std::size_t after_uses = static_cast<std::size_t>(a.relations.rend() - last_glob_use);
  std::vector<Relation> expected_relations;
  for (const WorkspaceAnalysis* found : {&routes_found, &docs_found})
    expected_relations.insert(expected_relations.end(), found->relations.begin(), found->relations.end());
  // The three-iterator `std::equal` does not check the end of the second range, so this has to
  // stop the test when too few relations follow.
  ASSERT_LE(after_uses + expected_relations.size(), a.relations.size());
  EXPECT_TRUE(std::equal(expected_relations.begin(), expected_relations.end(), a.relations.begin() + after_uses));
}

// The ignore rules are loaded once per run and reach every step that walks for files: here the
// adapters and the clause pages; an ignore file that cannot be read is reported once.
TEST(AnalyzeWorkspace, OneLoadOfTheIgnoreRulesServesEveryStep) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[package]\nname = \"app\"\n");
  ws.write("src/lib.rs", "pub fn run() {}\n");
  ws.write(".gitignore", "notes/\ndocs/pellan-ql/99-hidden.md\n");
  // One byte over the size limit makes this ignore file fail to load, which gives the test a
  // warning to count. The rules in `.gitignore` must still apply.
  ws.write(".vellixignore", std::string(gitignore::Builder::kMaxFileBytes + 1, '#'));
  ws.write("notes/tool.py", "def hidden_helper():\n    return 1\n");
  ws.write("tools/tool.py", "def helper():\n    return 1\n");
  ws.write("docs/pellan-ql/06-match.md", "# MATCH\n\nPatterns.\n");
  ws.write("docs/pellan-ql/99-hidden.md", "# HIDDEN\n\nNot a page.\n");
  ::testing::internal::CaptureStderr();
  const WorkspaceAnalysis a = analyze_workspace(ws.path());
  const std::string err = ::testing::internal::GetCapturedStderr();
  auto in_file = [&](std::string_view path) {
    return std::count_if(a.entities.begin(), a.entities.end(), [&](const auto& e) { return e.file_path == path; });
  };
  auto has = [&](std::string_view id) {
    return std::any_of(a.entities.begin(), a.entities.end(), [&](const auto& e) { return e.id == id; });
  };
  EXPECT_GT(in_file("tools/tool.py"), 0);
  EXPECT_EQ(in_file("notes/tool.py"), 0);
  EXPECT_TRUE(has("pellanql::MATCH"));
  EXPECT_FALSE(has("pellanql::HIDDEN"));
  size_t warnings = 0;
  // Counts occurrences by searching again one character past the last hit. A step that loaded the
  // rules for itself would print the warning a second time.
  for (size_t at = err.find("failed to read"); at != std::string::npos; at = err.find("failed to read", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << err;
}

// There is no manifest at the root, so no crate directory holds `scripts/x.rs`.
TEST(RustSourceCollection, FilesOutsideEveryCrateAreDropped) {
  vellix::testing::TempDir ws;
  ws.write("crates/a/Cargo.toml", "[package]\nname = \"a\"\n");
  ws.write("crates/a/src/lib.rs", "pub struct S;\n");
  ws.write("scripts/x.rs", "pub struct Loose;\n");
  WorkspaceAnalysis a = analyze_workspace(ws.path());
  for (const Entity& e : a.entities) EXPECT_NE(e.file_path, "scripts/x.rs");
}

TEST(RustSourceCollection, NoPackagesMeansNoRustAnalysis) {
  vellix::testing::TempDir ws;
  ws.write("src/lib.rs", "pub struct S;\n");
  WorkspaceAnalysis a = analyze_workspace(ws.path());
  EXPECT_TRUE(a.entities.empty());
  EXPECT_TRUE(a.relations.empty());
}

// Builds an entity for the tests that need no disk. The fixed file `f.rs` differs from the file of
// the globs, so a test can tell where an added entity got its location from.
Entity entity(std::string id, EntityKind kind, Visibility vis = Visibility::Public,
              std::optional<std::string> signature = std::nullopt) {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.visibility = vis;
  e.signature = std::move(signature);
  e.file_path = "f.rs";
  return e;
}

// The marker entity that the expansion works from: `glob("m", "k::x")` has the id `m::*::k::x` and
// the signature `glob-reexport k::x`. File and line are set because the added entities take over
// the position of the glob.
Entity glob(std::string module, std::string source, std::string file = "g.rs") {
  Entity e = entity(module + "::*::" + source, EntityKind::ReExport, Visibility::Public, "glob-reexport " + source);
  e.file_path = std::move(file);
  e.line = 3;
  e.end_line = 3;
  return e;
}

// New entities are appended, so passing the number of entities put in yields just the added ones,
// in order.
std::vector<std::string> ids_after(const WorkspaceAnalysis& a, size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < a.entities.size(); ++i) out.push_back(a.entities[i].id);
  return out;
}
std::vector<std::string> uses(const WorkspaceAnalysis& a) {
  std::vector<std::string> out;
  for (const Relation& r : a.relations)
    if (r.kind == RelationKind::Uses) out.push_back(r.from + ">" + r.to);
  return out;
}

// Of the seven candidates, `f` is private, `E::V` and `inner::T` lie one level too deep, `inner`
// is a module, and `k::xy::Z` only shares leading text with `k::x`. Crate-wide visibility is
// enough for `E`.
TEST(GlobReexports, OnlyNonPrivateDirectMembersOfTheSevenKinds) {
  WorkspaceAnalysis a;
  a.entities = {glob("m", "k::x"),
                entity("k::x::S", EntityKind::Struct),
                entity("k::x::E", EntityKind::Enum, Visibility::PublicCrate),
                entity("k::x::f", EntityKind::Function, Visibility::Private),
                entity("k::x::E::V", EntityKind::EnumVariant),
                entity("k::x::inner::T", EntityKind::Struct),
                entity("k::x::inner", EntityKind::Module),
                entity("k::xy::Z", EntityKind::Struct)};
  // The result counts rounds, not additions: the first round adds both members and the second
  // finds nothing new, which ends the loop.
  EXPECT_EQ(expand_glob_reexports(a), 2);
  EXPECT_EQ(ids_after(a, 8), (std::vector<std::string>{"m::S", "m::E"}));
  EXPECT_EQ(uses(a), (std::vector<std::string>{"m::S>k::x::S", "m::E>k::x::E"}));
  const Entity& s = a.entities[8];
  EXPECT_EQ(s.kind, EntityKind::ReExport);
  EXPECT_EQ(s.description, "Glob re-export of `k::x::S`");
  EXPECT_EQ(s.file_path, "g.rs");
  EXPECT_EQ(s.line, 3u);
  EXPECT_FALSE(s.signature);
}

TEST(GlobReexports, SelfGlobDuplicatesAndChains) {
  {  // a glob of its own module adds nothing
    WorkspaceAnalysis a;
    a.entities = {glob("k", "k"), entity("k::S", EntityKind::Struct)};
    EXPECT_EQ(expand_glob_reexports(a), 1);
    EXPECT_EQ(a.entities.size(), 2u);
  }
  {  // two globs yielding one id: one entity (from the first glob), one relation per pair
    WorkspaceAnalysis a;
    a.entities = {glob("m", "k", "first.rs"), glob("m", "k", "second.rs"), entity("k::S", EntityKind::Struct)};
    expand_glob_reexports(a);
    EXPECT_EQ(ids_after(a, 3), (std::vector<std::string>{"m::S"}));
    EXPECT_EQ(a.entities[3].file_path, "first.rs");
    EXPECT_EQ(uses(a), (std::vector<std::string>{"m::S>k::S"}));
  }
  {  // a re-exports b, b re-exports c: two productive iterations, the third stops
    WorkspaceAnalysis a;
    a.entities = {glob("a", "b"), glob("b", "c"), entity("c::S", EntityKind::Struct)};
    // Round one adds `b::S` from `c`, round two adds `a::S` from the new `b::S`, and round three
    // adds nothing. An added re-export is therefore itself a member that another glob can pick up.
    EXPECT_EQ(expand_glob_reexports(a), 3);
    EXPECT_EQ(ids_after(a, 3), (std::vector<std::string>{"b::S", "a::S"}));
    EXPECT_EQ(uses(a), (std::vector<std::string>{"b::S>c::S", "a::S>b::S"}));
  }
  {  // an existing Uses relation is not repeated; an existing id gets no second entity
    WorkspaceAnalysis a;
    a.entities = {glob("m", "k"), entity("k::S", EntityKind::Struct), entity("m::S", EntityKind::Struct)};
    a.relations = {{"m::S", "k::S", RelationKind::Uses}};
    // One round only: both the entity `m::S` and its relation are already there, so nothing is
    // added and no second round is needed.
    EXPECT_EQ(expand_glob_reexports(a), 1);
    EXPECT_EQ(a.entities.size(), 3u);
    EXPECT_EQ(a.relations.size(), 1u);
  }
}

TEST(GlobReexports, MembersExistingIdsAndUsesFarApartInALongList) {
  // The lists are scanned in blocks: members, an existing id and an existing `Uses` pair many
  // thousands of entries apart must still be met in list order.
  WorkspaceAnalysis a;
  a.entities.push_back(glob("m", "k"));
  for (int i = 0; i < 40000; ++i) a.entities.push_back(entity("pad::p" + std::to_string(i), EntityKind::Module));
  // Four padding entries are overwritten at distant positions. `k::B`, `k::A` and `k::C` are the
  // members to find, in that order, and `m::C` is an id that already exists.
  a.entities[5] = entity("k::B", EntityKind::Struct);
  a.entities[20000] = entity("k::A", EntityKind::Function);
  a.entities[30000] = entity("m::C", EntityKind::Struct);
  a.entities[39000] = entity("k::C", EntityKind::Enum);
  // The padding relations are `Calls`, so `uses` leaves them out and the expected list stays
  // short.
  for (int i = 0; i < 40000; ++i) a.relations.push_back({"pad::p" + std::to_string(i), "k::A", RelationKind::Calls});
  a.relations[30000] = {"m::B", "k::B", RelationKind::Uses};
  EXPECT_EQ(expand_glob_reexports(a), 2);
  EXPECT_EQ(ids_after(a, 40001), (std::vector<std::string>{"m::B", "m::A"}));
  // The parts are handled separately. `m::B` is added as an entity although its relation was
  // already there, and `m::C` gets the missing relation although its entity was already there. The
  // first pair is the old one from position 30000.
  EXPECT_EQ(uses(a), (std::vector<std::string>{"m::B>k::B", "m::A>k::A", "m::C>k::C"}));
}

TEST(GlobReexports, StopsAfterEightIterations) {
  // A cycle of globs keeps producing new ids (m::a::..., growing) only through chains; a long chain
  // of nine modules needs more than eight rounds.
  WorkspaceAnalysis a;
  // Each module re-exports the next, and the struct sits at the far end. Every round carries it
  // one module back: round 1 gives `c9::S`, round 2 `c8::S`, and round 8 `c2::S`.
  for (int i = 0; i < 10; ++i) a.entities.push_back(glob("c" + std::to_string(i), "c" + std::to_string(i + 1)));
  a.entities.push_back(entity("c10::S", EntityKind::Struct));
  EXPECT_EQ(expand_glob_reexports(a), kMaxGlobExpansionIterations);
  EXPECT_EQ(a.entities.back().id, "c2::S");  // c1::S and c0::S would need rounds nine and ten
}

// The values sit on both sides of each limit. No arms at all gives no warning, and neither does
// 90, the lowest expected count.
TEST(Dispatch, WarningOnlyForOneToEightyNineArms) {
  struct Case {
    uint64_t arms;
    bool warns;
  } cases[] = {{0, false}, {1, true}, {89, true}, {90, false}, {400, false}};
  for (const Case& c : cases) EXPECT_EQ(dispatch_warning(c.arms).has_value(), c.warns) << c.arms;
  EXPECT_EQ(*dispatch_warning(7),
            "warning: dispatch analyzer found only 7 Statement arms (expected >=90); something in "
            "executor/mod.rs may have moved.");
}

// The new list holds `table` again and drops `old`, so a merge would show. A function the analysis
// says nothing about keeps its fields, and with 95 arms the warning callback must not be called.
TEST(Dispatch, ReadFieldsAreReplacedNotMerged) {
  WorkspaceAnalysis a;
  a.entities = {entity("q::exec", EntityKind::Function), entity("q::other", EntityKind::Function)};
  a.entities[0].read_fields = {"old", "table"};
  a.entities[1].read_fields = {"kept"};
  DispatchAnalysis d;
  d.read_fields_by_function["q::exec"] = {"table", "alias"};
  d.relations = {{"q::run", "q::exec", RelationKind::DispatchesTo}};
  d.statement_arm_count = 95;
  std::vector<std::string> warnings;
  apply_dispatch_analysis(d, a, [&](std::string_view w) { warnings.emplace_back(w); });
  EXPECT_EQ(a.entities[0].read_fields, (std::vector<std::string>{"table", "alias"}));
  EXPECT_EQ(a.entities[1].read_fields, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(a.relations, d.relations);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace vellix::analyze

namespace vellix::analyze {
namespace {

// Runs both Rust passes over the workspace at `threads` workers and dumps the result.
std::string rust_passes_dump(const std::string& root, std::size_t threads, RustParseSummary* summary = nullptr) {
  // Goes through the same steps as a real run (rules, crates, files, passes) but without a memo,
  // so each call parses the files anew.
  auto ignore = cargo::load_ignore_quietly(root);
  auto crates = cargo::discover_workspace_crates(root, ignore);
  WorkspaceAnalysis out;
  analyze_rust_sources(root, crates, collect_rust_source_files(root, crates, ignore), out, threads);
  if (summary) *summary = out.rust_parse;
  return testing::dump(out.entities, out.relations);
}

// Every file the passes parse leaves its declaration lines for the corpus, under its relative
// path with its text's length and digest, as parsing it again would find them; a file taken from
// the memo leaves none.
TEST(RustPasses, ParsedFilesLeaveTheirDeclarationLines) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[package]\nname = \"w\"\n");
  const std::string lib = "/// doc\npub fn f() {}\n\nmod m {\n    pub struct S;\n}\n";
  const std::string broken = "fn g( {\n";
  ws.write("src/lib.rs", lib);
  ws.write("src/broken.rs", broken);
  auto ignore = cargo::load_ignore_quietly(ws.path());
  auto crates = cargo::discover_workspace_crates(ws.path(), ignore);
  const auto files = collect_rust_source_files(ws.path(), crates, ignore);
  file_memo::FileMemo first("program");
  WorkspaceAnalysis out;
  analyze_rust_sources(ws.path(), crates, files, out, 1, &first);
  // The broken file counts too: text that does not parse cleanly still leaves its declaration
  // lines.
  ASSERT_EQ(out.rust_declaration_lines.size(), 2u);
  for (const auto& [path, text] : {std::pair<std::string, std::string>{"src/lib.rs", lib}, {"src/broken.rs", broken}}) {
    const syntax::KnownDeclarationLines* found = syntax::find_declaration_lines(out.rust_declaration_lines, path, text);
    ASSERT_NE(found, nullptr) << path;
    EXPECT_EQ(found->lines, syntax::text_declaration_lines(text)) << path;
  }
  // Same path but one more space at the end. The lookup must miss, as lines kept for one text are
  // wrong for another.
  EXPECT_EQ(syntax::find_declaration_lines(out.rust_declaration_lines, "src/lib.rs", lib + " "), nullptr);

  const std::string stored = first.render();
  file_memo::FileMemo second("program", stored);
  WorkspaceAnalysis again;
  analyze_rust_sources(ws.path(), crates, files, again, 1, &second);
  EXPECT_GT(second.reused(), 0u);
  // A file is either parsed, and leaves its lines, or taken from the memo, and leaves none, so the
  // two counts add up to the two files.
  EXPECT_EQ(again.rust_declaration_lines.size(), 2u - second.reused());
}

TEST(RustPasses, DeclaredDependenciesAreExternalCrates) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n");
  // Each dependency tests another way of declaring one. Cargo turns the hyphen of `small-vec` into
  // an underscore in code, `renamed` is known by its key and not by its package name, and the last
  // two stand in the dev table and in a target's build table.
  ws.write("crates/lexer/Cargo.toml",
           "[package]\nname = \"lexer\"\n[dependencies]\nsmall-vec = \"1\"\nrenamed = { package = \"other\" }\n"
           "[dev-dependencies]\nexpect_test = \"1\"\n[target.'cfg(unix)'.build-dependencies]\ncc = \"1\"\n");
  ws.write("crates/lexer/src/lib.rs",
           "pub use small_vec::SmallVec;\npub use renamed::Thing;\npub use cc::Build;\npub use unknown::Other;\n"
           "#[cfg(test)]\nmod tests { use expect_test::expect; }\n");
  // Another crate's dependencies do not count here.
  ws.write("crates/plain/Cargo.toml", "[package]\nname = \"plain\"\n");
  ws.write("crates/plain/src/lib.rs", "pub use small_vec::SmallVec;\n");
  std::string got = rust_passes_dump(ws.path(), 1);
  // These are the ids that would appear if a declared dependency were taken for a module of the
  // crate itself.
  for (const char* bogus : {"lexer::small_vec::", "lexer::renamed::", "lexer::cc::", "lexer::tests::expect_test"})
    EXPECT_EQ(got.find(bogus), std::string::npos) << bogus << "\n" << got;
  EXPECT_NE(got.find("desc=Re-export of `small_vec::SmallVec`"), std::string::npos) << got;
  // Undeclared crates stay paths inside the current module, as before.
  EXPECT_NE(got.find("lexer::unknown::Other"), std::string::npos) << got;
  EXPECT_NE(got.find("plain::small_vec::SmallVec"), std::string::npos) << got;
}

TEST(RustParseReport, NothingWhenAllParsedElseTheCountsAndTheFirstFiles) {
  EXPECT_TRUE(rust_parse_report_lines({}).empty());
  RustParseSummary s;
  s.items_left_out = 3;
  s.files_partly_analysed = 2;
  // The file list is empty here, so only the line with the counts appears, and it names the zero
  // as well.
  EXPECT_EQ(rust_parse_report_lines(s),
            (std::vector<std::string>{"Rust parser: 2 files partly analysed (3 items left out), 0 files "
                                      "without their module"}));
  s.files_not_parsed = 3;
  s.not_parsed = {{"a.rs", "does not parse"}, {"b.rs", "x"}, {"c.rs", "y"}};
  // The second argument limits the files named, not the count: the first line still says 3, while
  // `c.rs` is left out.
  EXPECT_EQ(
      rust_parse_report_lines(s, 2),
      (std::vector<std::string>{"Rust parser: 2 files partly analysed (3 items left out), 3 files without their module",
                                "  without module: a.rs: does not parse", "  without module: b.rs: x"}));
}

TEST(RustPasses, SameOutputAtOneAndEightThreads) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n");
  for (int c = 0; c < 3; ++c) {
    std::string dir = "crates/c" + std::to_string(c);
    ws.write(dir + "/Cargo.toml", "[package]\nname = \"c" + std::to_string(c) + "\"\n");
    std::string lib;
    for (int m = 0; m < 12; ++m) lib += "pub mod m" + std::to_string(m) + ";\n";
    ws.write(dir + "/src/lib.rs", lib + "pub fn root() { m0::f0(); }\n");
    for (int m = 0; m < 12; ++m) {
      // Each module calls a function of the next one, and module 11 wraps round to module 0, so
      // resolving the calls needs results from other files, which several workers may finish in
      // any order.
      std::string next = "crate::m" + std::to_string((m + 1) % 12) + "::f" + std::to_string((m + 1) % 12);
      std::string body = "pub fn f" + std::to_string(m) + "() { " + next + "(); }\n";
      // In each crate this hits modules 1, 5 and 9, and the next line hits 2 and 7, so no file is
      // broken in both ways.
      if (m % 4 == 1) body += "fn broken() where (): Send {}\n";                // partly analysed files too
      if (m % 5 == 2) body += "\xff";                                           // and some that are not UTF-8
      if (m % 3 == 2) body += "// " + std::string(4000 * (m + 1), 'x') + "\n";  // the largest are taken first
      ws.write(dir + "/src/m" + std::to_string(m) + ".rs",
               body + "#[test]\nfn t() { f" + std::to_string(m) + "(); }\n");
    }
  }
  RustParseSummary one, eight;
  std::string serial = rust_passes_dump(ws.path(), 1, &one);
  EXPECT_EQ(rust_passes_dump(ws.path(), 8, &eight), serial);
  EXPECT_NE(serial.find("R c1::m3::f3 -Calls-> c1::m4::f4"), std::string::npos) << serial;
  // Three crates with three partly analysed files each make 9, with one item left out per file,
  // and three crates with two files that are not UTF-8 make 6.
  EXPECT_EQ(one.files_partly_analysed, 9u);
  EXPECT_EQ(one.items_left_out, 9u);
  EXPECT_EQ(one.files_not_parsed, 6u);
  // The list of files is compared in order, so it must not depend on which worker finished first.
  EXPECT_EQ(eight.not_parsed, one.not_parsed);
}

}  // namespace
}  // namespace vellix::analyze
