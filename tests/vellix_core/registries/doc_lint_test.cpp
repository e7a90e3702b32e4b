// The documentation symbol lint: fence masking and matching on one document, the walk of docs/
// with the files it must not read, the allowlist sources, and the report's JSON and text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/doc_lint.hpp"
#include "vellix_core/registries/doc_symbols.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::doc_lint {
namespace {

using testing::TempDir;

// An index knowing vellix::graph::EntityGraph only.
const doc_symbols::DocSymbolIndex& index() {
  // The lambda runs on the first call and the result stays for the life of the test program, so
  // the tests share one read-only index. A rejected node would be reported in whichever test asks
  // first.
  static const doc_symbols::DocSymbolIndex built = [] {
    graph::EntityGraph g;
    graph::model::Entity e;
    e.id = "vellix::graph::EntityGraph";
    e.kind = graph::model::EntityKind::Struct;
    EXPECT_TRUE(g.add_node(e).ok());
    return doc_symbols::build_symbol_index(g);
  }();
  return built;
}

// "{line} {reference} {kind}" per violation of one document.
std::vector<std::string> lint_text(std::string_view text, const doc_symbols::SymbolSet& allowed = {}) {
  // lint_markdown appends to the vector it is given. Its order is kept below, so the tests also
  // pin the order in which violations are found.
  std::vector<DocLintViolation> found;
  lint_markdown("docs/a.md", text, allowed, index(), found);
  std::vector<std::string> out;
  for (const DocLintViolation& v : found) {
    EXPECT_EQ(v.file, "docs/a.md");
    out.push_back(std::to_string(v.line) + " " + v.reference + " " + v.kind);
  }
  return out;
}

// Walks docs/ under the workspace and gives "file:line reference" per violation, leaving out the
// kind. Order is kept here too, so the expected lists below pin the order of the walk.
std::vector<std::string> lint_files(const TempDir& ws) {
  std::vector<std::string> out;
  for (const DocLintViolation& v : lint_doc_symbols(ws.path(), index()))
    out.push_back(v.file + ":" + std::to_string(v.line) + " " + v.reference);
  return out;
}

using Lines = std::vector<std::string>;

// "vellix" is a crate of the index, so a name it lacks is an unknown leaf. "qdb_gone" has a
// workspace prefix but is not in the index, so the crate itself is what gets named.
TEST(DocLintMarkdown, KindsAndWhatIsNotReported) {
  EXPECT_EQ(lint_text("See `vellix::Missing` and `qdb_gone::Thing`.\n"),
            (Lines{"1 vellix::Missing unknown-leaf(vellix::Missing)", "1 qdb_gone::Thing unknown-crate(qdb_gone)"}));
  // Outside the workspace's crates, resolving, a single identifier, generics and calls (which the
  // pattern does not take), non-ASCII identifiers.
  EXPECT_EQ(lint_text("`std::fmt::Display` `other_lib::spawn` `vellix::graph::EntityGraph` `Missing` "
                      "`vellix::Missing<T>` `vellix::Missing()` `vellix::Mißing` `vellix::`\n"),
            Lines{});
}

TEST(DocLintMarkdown, EveryOccurrenceCountsAndMatchesDoNotOverlap) {
  // A repeated reference is not collapsed, even on the same line.
  EXPECT_EQ(lint_text("`qdb_a::X` and `qdb_a::X`\n"),
            (Lines{"1 qdb_a::X unknown-crate(qdb_a)", "1 qdb_a::X unknown-crate(qdb_a)"}));
  // The closing backtick of one match is not the opening one of the next.
  EXPECT_EQ(lint_text("`qdb_a::X`qdb_b::Y`\n"), (Lines{"1 qdb_a::X unknown-crate(qdb_a)"}));
  // The first backtick is followed by another backtick, not by a path, so the match starts at the
  // second one and the inner pair is enough.
  EXPECT_EQ(lint_text("``qdb_a::X``\n"), (Lines{"1 qdb_a::X unknown-crate(qdb_a)"}));
}

TEST(DocLintMarkdown, FencesAreMaskedAndLineNumbersKept) {
  struct Case {
    const char* name;
    std::string text;
    Lines want;
  };
  const Case cases[] = {
      {"fenced block with an info string",
       "`qdb_a::X`\n```rust\n`qdb_b::Y`\n```\n`qdb_c::Z`\n",
       {"1 qdb_a::X unknown-crate(qdb_a)", "5 qdb_c::Z unknown-crate(qdb_c)"}},
      {"indented fence", "  ```\n`qdb_b::Y`\n\t```\n`qdb_c::Z`\n", {"4 qdb_c::Z unknown-crate(qdb_c)"}},
      {"CRLF line ends", "a\r\n```\r\n`qdb_b::Y`\r\n```\r\n`qdb_c::Z`\r\n", {"5 qdb_c::Z unknown-crate(qdb_c)"}},
      {"tilde fences are text", "~~~\n`qdb_b::Y`\n~~~\n", {"2 qdb_b::Y unknown-crate(qdb_b)"}},
      {"an unterminated fence hides the rest",
       "`qdb_a::X`\n```\n`qdb_b::Y`\n\n`qdb_c::Z`",
       {"1 qdb_a::X unknown-crate(qdb_a)"}},
      {"a fence line itself is blank", "```qdb_a `qdb_a::X`\n```\n", {}},
      {"two backticks do not fence", "``\n`qdb_b::Y`\n", {"2 qdb_b::Y unknown-crate(qdb_b)"}},
      {"a final line without a line end", "x\n`qdb_b::Y`", {"2 qdb_b::Y unknown-crate(qdb_b)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lint_text(c.text), c.want) << c.name;
}

TEST(DocLintMarkdown, AnAllowedReferenceIsIgnoredOnlyWhenExact) {
  // The set is matched against the whole reference. Allowing qdb_a::X excuses neither the crate
  // qdb_a nor its other names, so qdb_a::Y is still reported.
  const doc_symbols::SymbolSet allowed = {"qdb_a::X"};
  EXPECT_EQ(lint_text("`qdb_a::X` `qdb_a::Y`\n", allowed), (Lines{"1 qdb_a::Y unknown-crate(qdb_a)"}));
}

TEST(DocLintWalk, WhichFilesAreRead) {
  TempDir ws;
  EXPECT_TRUE(lint_files(ws).empty());  // no docs/
  // The same violating text goes into nearly all the files below, so the list of violations shows
  // which files were read.
  const std::string bad = "`qdb_a::X`\n";
  ws.write("docs/guide.md", bad);
  // The name feature-index.md is passed over directly under docs/, while the copy in docs/sub/ is
  // linted like other documents.
  ws.write("docs/feature-index.md", bad);
  ws.write("docs/sub/feature-index.md", bad);
  ws.write("docs/notes.txt", bad);
  // The extension is compared with case, so .MD does not count, and the next file, a bare ".md"
  // with no stem, is not taken as a document either.
  ws.write("docs/UPPER.MD", bad);
  ws.write("docs/.md", bad);
  // This file does hold a matching reference after the two bad bytes. Its absence from the result
  // shows that a document that is not UTF-8 is skipped whole.
  ws.write("docs/bad-utf8.md", "\xff\xfe`qdb_a::X`\n");
  ws.write("elsewhere.md", bad);
  // Opening a FIFO for reading blocks until a writer appears, so a walk that opened it by its name
  // alone would hang here. It has to be passed over as not being a regular file.
  ASSERT_EQ(mkfifo((ws / "docs/fifo.md").c_str(), 0600), 0);
  // The target lies beside the workspace directory, which is why it is unlinked by hand at the
  // end. The process id keeps the name apart from that of another test process running at the same
  // time.
  ws.write("../outside-" + std::to_string(getpid()) + ".md", bad);
  const std::string outside = ws / ("../outside-" + std::to_string(getpid()) + ".md");
  ASSERT_EQ(symlink(outside.c_str(), (ws / "docs/out-link.md").c_str()), 0);
  // A link whose target stays inside the workspace is followed, and its violation is reported
  // under the path of the link, not of the target. The link made just above leads outside and
  // gives nothing.
  ASSERT_EQ(symlink((ws / "docs/guide.md").c_str(), (ws / "docs/in-link.md").c_str()), 0);
  EXPECT_EQ(lint_files(ws),
            (Lines{"docs/guide.md:1 qdb_a::X", "docs/in-link.md:1 qdb_a::X", "docs/sub/feature-index.md:1 qdb_a::X"}));
  (void)unlink(outside.c_str());
}

TEST(DocLintWalk, AFileAboveTheCapIsNamedNotRead) {
  TempDir ws;
  ws.write("docs/big.md", "`qdb_a::X`\n");
  ws.write("docs/small.md", "`qdb_b::Y`\n");
  // truncate lengthens the file with zero bytes to one byte above the cap, 16777216 + 1 =
  // 16777217. The reference at its start survives, so reading the file would add a second
  // violation.
  ASSERT_EQ(truncate((ws / "docs/big.md").c_str(), static_cast<off_t>(kMaxDocFileBytes) + 1), 0);
  const DocLintRun run = run_doc_lint(ws.path(), index());
  // The oversized file does not stop the run: the small one is still linted, and the big one is
  // listed apart from the violations.
  ASSERT_EQ(run.violations.size(), 1u);
  EXPECT_EQ(run.violations[0].file, "docs/small.md");
  EXPECT_EQ(run.oversized_files,
            std::vector<std::string>{"docs/big.md: file is 16777217 bytes, above the 16777216 byte limit"});
}

TEST(DocLintWalk, ADocsLinkLeadingOutOfTheWorkspaceIsNotWalked) {
  TempDir ws, other;
  other.write("guide.md", "`qdb_a::X`\n");
  // Here docs itself is the link, and its target is another temporary directory.
  ASSERT_EQ(symlink(other.path().c_str(), (ws / "docs").c_str()), 0);
  EXPECT_TRUE(lint_files(ws).empty());
  TempDir inside;
  inside.write("real/guide.md", "`qdb_a::X`\n");
  // A docs link to a directory of the same workspace is walked, and the files are named through
  // docs/, not through real/.
  ASSERT_EQ(symlink((inside / "real").c_str(), (inside / "docs").c_str()), 0);
  EXPECT_EQ(lint_files(inside), Lines{"docs/guide.md:1 qdb_a::X"});
}

TEST(DocLintWalk, TheAllowlistSources) {
  TempDir ws;
  ws.write("docs/a.md", "`qdb_a::X` `qdb_b::Y`\n");
  ws.write("docs/.symbol-allowlist.txt", "qdb_a::X # forward reference\n");
  EXPECT_EQ(lint_files(ws), Lines{"docs/a.md:1 qdb_b::Y"});
  EXPECT_FALSE(run_doc_lint(ws.path(), index()).allowlist_error);

  // A registry, even an empty one, replaces the text file.
  ASSERT_TRUE(doc_symbols::save_doc_symbol_registry(ws.path(), {1, {}}, false).ok());
  // Both references are reported because the text file, which still lists qdb_a::X, is no longer
  // consulted.
  EXPECT_EQ(lint_files(ws), (Lines{"docs/a.md:1 qdb_a::X", "docs/a.md:1 qdb_b::Y"}));
  ASSERT_TRUE(
      doc_symbols::save_doc_symbol_registry(ws.path(), {1, {{"qdb_b::Y", "r", {}, {}, "c", "2000-01-01"}}}, false)
          .ok());
  EXPECT_EQ(lint_files(ws), Lines{"docs/a.md:1 qdb_a::X"});  // expired entries still excuse

  // A corrupt registry falls back to the text file, and the run says why.
  ws.write(".vellix/registries/doc-symbols.vx", "junk");
  // With the registry unreadable, qdb_a::X is excused by the text file again and qdb_b::Y is not,
  // the reverse of the result just before.
  const DocLintRun run = run_doc_lint(ws.path(), index());
  ASSERT_EQ(run.violations.size(), 1u);
  EXPECT_EQ(run.violations[0].reference, "qdb_b::Y");
  ASSERT_TRUE(run.allowlist_error.has_value());
  EXPECT_NE(run.allowlist_error->find("doc-symbols.vx"), std::string::npos) << *run.allowlist_error;
}

TEST(DocLintReport, JsonAndText) {
  // The fields are file, reference, kind and line, in that order, unlike the printed forms, which
  // put the line right after the file.
  const std::vector<DocLintViolation> violations = {
      {"docs/a.md", "vellix::Missing", "unknown-leaf(vellix::Missing)", 3},
      {"docs/b/c.md", "qdb_gone::Thing", "unknown-crate(qdb_gone)", 1},
  };
  const DocLintReport report = build_doc_lint_report(violations);
  EXPECT_FALSE(report.clean);
  EXPECT_EQ(report.total, 2u);
  ASSERT_EQ(report.violations.size(), 2u);
  EXPECT_EQ(report.violations[1].remediation_block.likely_files, std::vector<std::string>{"docs/b/c.md"});
  // The compact form is compared as one string, so the order of the keys and the wording of the
  // remediation are part of what the test holds fixed.
  EXPECT_EQ(json::to_compact(doc_lint_report_to_json_value(build_doc_lint_report({violations[0]}))),
            R"j({"clean":false,"total":1,"violations":[{"file":"docs/a.md","line":3,"reference":"vellix::Missing",)j"
            R"j("kind":"unknown-leaf(vellix::Missing)","remediation_block":{"rule":"doc_symbol_unresolved",)j"
            R"j("likely_files":["docs/a.md"],"example_fix":"Update the doc reference to a real symbol, or add it to )j"
            R"j(docs/.symbol-allowlist.txt if it is an intentional forward-reference.","rerun_command":"vellix )j"
            R"j(--workspace . check-doc-symbols --format json","confidence":"high"}}]})j");
  // The indented writer puts an empty list on one line as [] and ends without a newline.
  EXPECT_EQ(write_doc_lint_report_json(build_doc_lint_report({})),
            "{\n  \"clean\": true,\n  \"total\": 0,\n  \"violations\": []\n}");

  EXPECT_EQ(render_doc_lint_text({}),
            "Docs Symbol Linter\n==================\n\nAll backtick-wrapped Rust paths in docs/ resolve.\n");
  // The text report counts the violations first, then gives one indented line for each, and closes
  // with the advice, which the report without violations leaves out.
  EXPECT_EQ(render_doc_lint_text(violations),
            "Docs Symbol Linter\n==================\n\n2 unresolved reference(s):\n"
            "  docs/a.md:3  `vellix::Missing`  [unknown-leaf(vellix::Missing)]\n"
            "  docs/b/c.md:1  `qdb_gone::Thing`  [unknown-crate(qdb_gone)]\n\n"
            "Fix by updating the doc to the current symbol name, or \u2014 if the reference is intentionally "
            "forward-looking \u2014 adding it to docs/.symbol-allowlist.txt with a comment explaining why.\n");
}

}  // namespace
}  // namespace vellix::doc_lint
