// The built `vellix` program's `check-doc-symbols` and `doc-symbols` commands on the doc_symbols
// fixture workspace and on empty ones: exact reports, exit statuses, dry runs, the allowlist
// sources and the `manage status` row of the surface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace doc_symbols_e2e_test {

namespace fs = std::filesystem;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// Each test builds its own temporary workspace, runs the program in it one command at a time, and
// compares stdout, stderr and the exit status with literal text. State passes between commands
// only through files in that workspace, so the order of writes and runs inside a test matters: a
// registry made by one command is what the next one lists, updates or counts. The constants hold
// report text that several tests share, while the workspace class supplies the fixture copy, the
// graph artifact and the paths that appear in messages. In the checks here, a finding gives status
// 1, and a refused argument or request gives 2.
const std::string kFormatError = "Error: unknown output format `yaml`\nValid formats: text, json\n";
// Must stay above kClean and kFixtureReport, which are built from it: strings like these are
// initialized at startup in the order they are defined in the file.
const std::string kHeader = "Docs Symbol Linter\n==================\n\n";
const std::string kClean = kHeader + "All backtick-wrapped Rust paths in docs/ resolve.\n";
const std::string kAdvice =
    "Fix by updating the doc to the current symbol name, or \u2014 if the reference is intentionally "
    "forward-looking \u2014 adding it to docs/.symbol-allowlist.txt with a comment explaining why.\n";
// Holds only while the graph artifact exists. The first reference has a known crate but no such
// symbol in it, the second has a crate that the graph does not know at all; without the graph the
// report is longer.
const std::string kFixtureReport = kHeader +
                                   "2 unresolved reference(s):\n"
                                   "  docs/guide.md:3  `vellix::graph::Missing`  [unknown-leaf(vellix::Missing)]\n"
                                   "  docs/guide.md:4  `qdb_gone::Thing`  [unknown-crate(qdb_gone)]\n\n" +
                                   kAdvice;

// A temporary copy of tests/fixtures/registries/doc_symbols (or an empty workspace), with the
// graph artifact that knows vellix::graph::EntityGraph.
class Workspace {
 public:
  // With `false` the directory stays empty, which gives a workspace with no docs, no allowlist and
  // no graph. The fixture is copied rather than used in place because tests overwrite its files.
  explicit Workspace(bool fixture = true) {
    if (fixture)
      fs::copy(std::string(VELLIX_FIXTURES_DIR) + "/registries/doc_symbols", dir_.path(), fs::copy_options::recursive);
    // The canonical spelling is kept because expected messages contain absolute paths built from
    // root_; a temporary directory reached through a symlink would otherwise be spelled
    // differently. If it cannot be resolved, the plain path is used.
    root_ = vellix::os::canonicalize(dir_.path()).value_or(dir_.path());
  }
  const std::string& root() const { return root_; }
  // The absolute form, as printed by messages such as "created" and "updated". Other messages name
  // the same file relative to the workspace, and those tests spell it out.
  std::string registry() const { return root_ + "/.vellix/registries/doc-symbols.vx"; }
  // Lets a test prove that a dry run or a refused command left nothing on disk.
  bool has(const std::string& rel) const { return vellix::os::exists(root_ + "/" + rel); }
  void write(const std::string& rel, const std::string& text) const { dir_.write(rel, text); }
  ProgramRun vellix(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }
  // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, so
  // the calling test carries on, already marked as failed, without a usable graph.
  void write_graph() const {
    namespace g = vellix::graph;
    g::EntityGraph graph;
    g::model::Entity e;
    // The only symbol the graph knows. Any other path under `vellix::` therefore has a known crate
    // and an unknown leaf.
    e.id = "vellix::graph::EntityGraph";
    e.kind = g::model::EntityKind::Struct;
    e.file_path = "crates/vellix/src/graph.rs";
    ASSERT_TRUE(graph.add_node(e).ok());
    // The directory has to exist before the artifact is written into it; an empty workspace has no
    // .vellix.
    ASSERT_TRUE(vellix::os::create_dirs(root_ + "/.vellix").ok());
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(root_ + "/.vellix/graph.vx", graph.to_snapshot()).ok());
  }

 private:
  // Owns the directory on disk, so the files live as long as the Workspace object. root_ is only a
  // path to it.
  TempDir dir_;
  std::string root_;
};

TEST(CheckDocSymbolsCommand, TheFixtureFailsWithItsTwoReferences) {
  const Workspace ws;
  ws.write_graph();
  const ProgramRun text = ws.vellix({"check-doc-symbols"});
  EXPECT_EQ(text.out, kFixtureReport);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 1);

  const ProgramRun json = ws.vellix({"check-doc-symbols", "--format", "json"});
  EXPECT_EQ(json.status, 1);
  auto parsed = vellix::json::parse(json.out);
  ASSERT_TRUE(parsed.ok()) << json.out;
  // The 34 characters are 2 for the brace line, 18 for the "clean" line and 14 for the "total"
  // line, newlines included. A new field placed before these would fail here, while later ones
  // would not.
  EXPECT_EQ(json.out.substr(0, 34), "{\n  \"clean\": false,\n  \"total\": 2,\n");
  EXPECT_EQ(json.out.back(), '\n');
  EXPECT_NE(json.out.find("\"kind\": \"unknown-crate(qdb_gone)\""), std::string::npos) << json.out;

  // The format is checked before anything is read, even with a graph path that does not exist.
  const ProgramRun yaml = ws.vellix({"check-doc-symbols", "--format", "yaml", "--graph", "missing.vx"});
  // Status 2 sets a bad argument apart from the status 1 of unresolved references, and the missing
  // graph path is not mentioned.
  EXPECT_EQ(yaml.err, kFormatError);
  EXPECT_EQ(yaml.out, "");
  EXPECT_EQ(yaml.status, 2);
}

TEST(CheckDocSymbolsCommand, WithoutAGraphEveryVellixPathIsAnUnknownCrate) {
  const Workspace ws;
  const ProgramRun run = ws.vellix({"check-doc-symbols"});
  EXPECT_EQ(run.status, 1);
  // One more than with the graph: the path that the graph's single entity resolves now fails as
  // well. A missing graph is no error in itself, so standard error stays empty.
  EXPECT_NE(run.out.find("3 unresolved reference(s):\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(CheckDocSymbolsCommand, CleanTreesAndTheAllowlist) {
  const Workspace empty(false);
  const ProgramRun none = empty.vellix({"check-doc-symbols"});
  EXPECT_EQ(none.out, kClean);
  EXPECT_EQ(none.status, 0);
  const ProgramRun json = empty.vellix({"check-doc-symbols", "--format", "json"});
  // With no violations nothing in the JSON varies, so the whole text can be compared.
  EXPECT_EQ(json.out, "{\n  \"clean\": true,\n  \"total\": 0,\n  \"violations\": []\n}\n");
  EXPECT_EQ(json.status, 0);

  const Workspace ws;
  ws.write_graph();
  // Both unresolved references of the fixture are listed, so the count drops from 2 to 0. The
  // first line also shows that text after `#` is not part of the symbol.
  ws.write("docs/.symbol-allowlist.txt", "vellix::graph::Missing  # renamed in the next release\nqdb_gone::Thing\n");
  const ProgramRun allowed = ws.vellix({"check-doc-symbols"});
  EXPECT_EQ(allowed.out, kClean);
  EXPECT_EQ(allowed.status, 0);

  // A broken registry: the text list still decides, and the gate says so.
  ws.write(".vellix/registries/doc-symbols.vx", "junk");
  const ProgramRun broken = ws.vellix({"check-doc-symbols"});
  EXPECT_EQ(broken.out, kClean);
  EXPECT_EQ(broken.status, 0);
  // Only the start and end of the warning are pinned, the registry path and the fallback; the
  // reason in between is left open.
  EXPECT_TRUE(broken.err.starts_with("warning: read " + ws.registry() + ": ")) << broken.err;
  EXPECT_TRUE(broken.err.ends_with("; using docs/.symbol-allowlist.txt\n")) << broken.err;

  // A document too large to read is named on standard error.
  const Workspace big(false);
  big.write("docs/big.md", "x");
  // truncate extends the one-byte file to 17 * 1048576 = 17825792 bytes without writing them, one
  // MiB over the 16 MiB limit named in the warning. The off_t operand keeps the shift in the type
  // that truncate takes.
  ASSERT_EQ(truncate((big.root() + "/docs/big.md").c_str(), off_t{17} << 20), 0);
  const ProgramRun unread = big.vellix({"check-doc-symbols"});
  EXPECT_EQ(unread.out, kClean);
  EXPECT_EQ(unread.err, "warning: docs/big.md: file is 17825792 bytes, above the 16777216 byte limit; not checked\n");
}

TEST(DocSymbolsCommand, AllowPlansCreatesAndLists) {
  const Workspace ws(false);
  const ProgramRun planned = ws.vellix({"doc-symbols", "allow", "app::Foo", "--reason", "r", "--dry-run"});
  EXPECT_EQ(planned.status, 0) << planned.err;
  const std::string first = "doc-symbols allow: would create " + ws.registry() + "\n";
  ASSERT_TRUE(planned.out.starts_with(first)) << planned.out;
  std::istringstream rest(planned.out.substr(first.size()));
  int lines = 0;
  // The rest of a dry run is a diff against a file that does not exist, so it can hold only added
  // lines. The count checked below keeps this loop from passing on no output.
  for (std::string line; std::getline(rest, line); ++lines) EXPECT_TRUE(line.starts_with("+ ")) << line;
  EXPECT_GT(lines, 0);
  // Not even the parent directory may appear during a dry run.
  EXPECT_FALSE(ws.has(".vellix"));

  const ProgramRun update = ws.vellix({"doc-symbols", "update", "app::Foo", "--owner", "x"});
  // Unlike `allow`, `update` does not create the registry.
  EXPECT_EQ(update.err, "Error: no managed registry at .vellix/registries/doc-symbols.vx\n");
  EXPECT_EQ(update.status, 2);
  // Three spaces count as an empty reason.
  const ProgramRun blank = ws.vellix({"doc-symbols", "allow", "app::Foo", "--reason", "   "});
  EXPECT_EQ(blank.err, "Error: doc-symbols allow requires a non-empty --reason\n");
  EXPECT_EQ(blank.status, 2);
  EXPECT_FALSE(ws.has(".vellix"));

  EXPECT_EQ(ws.vellix({"doc-symbols", "list"}).out, "No allowlist entries.\n");
  EXPECT_EQ(ws.vellix({"doc-symbols", "list", "--format", "json"}).out, "[]\n");
  // Added before app::Foo on purpose: the listing further down shows app::Foo first, so entries
  // are ordered by symbol and not by insertion.
  const ProgramRun made = ws.vellix({"doc-symbols", "allow", "z::Last", "--reason", "later"});
  EXPECT_EQ(made.out, "doc-symbols allow: created " + ws.registry() + "\n");
  ASSERT_EQ(ws.vellix({"doc-symbols", "allow", "app::Foo", "--reason", "r", "--owner", "me"}).status, 0);
  EXPECT_EQ(ws.vellix({"doc-symbols", "list"}).out, "app::Foo  (r)\nz::Last  (later)\n");
  const ProgramRun json = ws.vellix({"doc-symbols", "list", "--format", "json"});
  // The comparison stops at the opening quote of created_at because its value changes from run to
  // run.
  EXPECT_TRUE(
      json.out.starts_with("[\n  {\n    \"symbol\": \"app::Foo\",\n    \"reason\": \"r\",\n    \"owner\": "
                           "\"me\",\n    \"created_at\": \""))
      << json.out;
  // Format names are case-sensitive: `json` works and `JSON` is refused.
  const ProgramRun upper = ws.vellix({"doc-symbols", "list", "--format", "JSON"});
  EXPECT_EQ(upper.err, "Error: unknown output format `JSON`\nValid formats: text, json\n");
  EXPECT_EQ(upper.status, 2);

  const ProgramRun updated = ws.vellix({"doc-symbols", "update", "app::Foo", "--owner", "x"});
  EXPECT_EQ(updated.out, "doc-symbols update: updated " + ws.registry() + "\n");
  const ProgramRun missing = ws.vellix({"doc-symbols", "remove", "app::Bar"});
  EXPECT_EQ(missing.err, "Error: symbol `app::Bar` is not in the allowlist\n");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(ws.vellix({"doc-symbols", "remove", "app::Foo"}).out,
            "doc-symbols remove: updated " + ws.registry() + "\n");
  EXPECT_EQ(ws.vellix({"doc-symbols", "list"}).out, "z::Last  (later)\n");
}

TEST(DocSymbolsCommand, ImportReadsOnlyTheCanonicalFile) {
  const Workspace ws(false);
  ws.write("other.txt", "other::Sym\n");
  const ProgramRun nothing = ws.vellix({"doc-symbols", "import", "other.txt"});
  // other.txt exists and holds an entry, yet the import fails, which proves that the argument is
  // not read.
  EXPECT_EQ(nothing.err,
            "note: FP1 imports from the canonical legacy path `docs/.symbol-allowlist.txt`; ignoring `other.txt`\n"
            "Error: no legacy allowlist entries at docs/.symbol-allowlist.txt\n");
  EXPECT_EQ(nothing.status, 2);

  ws.write("docs/.symbol-allowlist.txt", "b::B # why\na::A\n");
  const ProgramRun import = ws.vellix({"doc-symbols", "import", "other.txt"});
  EXPECT_EQ(import.status, 0) << import.err;
  EXPECT_EQ(import.out, "doc-symbols import: created " + ws.registry() + "\n");
  // The `# why` comment in the text file is not taken over as the reason; each imported entry gets
  // this placeholder instead.
  const std::string reason = "(imported from docs/.symbol-allowlist.txt; needs a real reason on review)";
  EXPECT_EQ(ws.vellix({"doc-symbols", "list"}).out, "a::A  " + reason + "\nb::B  " + reason + "\n");
  // Naming the canonical path gives no note, and importing the same entries again changes nothing.
  const ProgramRun canonical = ws.vellix({"doc-symbols", "import", "docs/.symbol-allowlist.txt", "--dry-run"});
  EXPECT_EQ(canonical.err, "");
  EXPECT_EQ(canonical.out, "doc-symbols import: unchanged " + ws.registry() + "\n");
}

TEST(DocSymbolsCommand, CheckFailsOnAMissingReasonOnly) {
  const Workspace ws;
  ws.write_graph();
  // Replaces the fixture's guide with one reference that the graph resolves, so the unresolved
  // count is 0 and only the allowlist entries can affect the result.
  ws.write("docs/guide.md", "Only `vellix::graph::EntityGraph` here.\n");
  // Expired and resolving entries are notes.
  ws.write("vellix.doc-symbols.toml",
           "[[allow]]\nsymbol = 'vellix::graph::EntityGraph'\nreason = 'r'\ncreated_at = 'c'\n"
           "[[allow]]\nsymbol = 'qdb_x::Old'\nreason = 'r'\ncreated_at = 'c'\nexpires_at = '2000-01-01'\n");
  const ProgramRun notes = ws.vellix({"doc-symbols", "check"});
  EXPECT_EQ(notes.status, 0) << notes.out;
  EXPECT_NE(notes.out.find("OK: 2 allowlist entry(ies), 0 unresolved doc reference(s)\n"), std::string::npos)
      << notes.out;
  EXPECT_NE(notes.out.find("allowlist entry `qdb_x::Old` expired at 2000-01-01 \u2014 remove it"), std::string::npos);
  EXPECT_NE(notes.out.find("allowlist entry `vellix::graph::EntityGraph` now resolves"), std::string::npos);

  // Overwrites both earlier entries. The reason is a single space, which counts as missing and
  // turns status 0 into 1.
  ws.write("vellix.doc-symbols.toml", "[[allow]]\nsymbol = 'qdb_x::Y'\nreason = ' '\ncreated_at = 'c'\n");
  const ProgramRun failed = ws.vellix({"doc-symbols", "check", "--format", "json"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("\"allowlist entry `qdb_x::Y` has no reason\""), std::string::npos) << failed.out;
  // The check runs before its format is refused.
  const ProgramRun xml = ws.vellix({"doc-symbols", "check", "--format", "xml"});
  // The blank reason is still in place and would give status 1, but the refused format decides the
  // status and suppresses the report.
  EXPECT_EQ(xml.status, 2);
  EXPECT_EQ(xml.out, "");
  EXPECT_EQ(xml.err, "Error: unknown output format `xml`\nValid formats: text, json\n");

  const Workspace nothing(false);
  const ProgramRun skipped = nothing.vellix({"doc-symbols", "check"});
  EXPECT_EQ(skipped.status, 0);
  // With nothing to check the command says so and succeeds instead of failing.
  EXPECT_NE(skipped.out.find("SKIPPED: "), std::string::npos) << skipped.out;
}

TEST(DocSymbolsCommand, ManageStatusCountsTheEntries) {
  const Workspace ws(false);
  const std::string none = "  doc-symbols          - record(s)  [not configured]\n";
  EXPECT_NE(ws.vellix({"manage", "status"}).out.find(none), std::string::npos);
  // Three lines but two records, since the repeated a::A counts once.
  ws.write("docs/.symbol-allowlist.txt", "a::A\nb::B\na::A\n");
  EXPECT_NE(ws.vellix({"manage", "status"})
                .out.find("  doc-symbols          2 record(s)  [legacy (docs/.symbol-allowlist.txt)]\n"),
            std::string::npos);
  // Once a managed registry exists it is the one counted: the result is 1, not 3, so the text
  // file's entries are neither merged nor imported by `allow`.
  ASSERT_EQ(ws.vellix({"doc-symbols", "allow", "c::C", "--reason", "r"}).status, 0);
  EXPECT_NE(ws.vellix({"manage", "status"})
                .out.find("  doc-symbols          1 record(s)  [managed (.vellix/registries/doc-symbols.vx)]\n"),
            std::string::npos);
  // An unreadable registry still counts as managed, with 0 records. The status row does not fall
  // back to the text file, although `check-doc-symbols` does.
  ws.write(".vellix/registries/doc-symbols.vx", "junk");
  EXPECT_NE(ws.vellix({"manage", "status"})
                .out.find("  doc-symbols          0 record(s)  [managed (.vellix/registries/doc-symbols.vx)]\n"),
            std::string::npos);
}

}  // namespace doc_symbols_e2e_test
