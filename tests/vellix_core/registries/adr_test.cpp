// ADR documents, the summary rule, the citation scan and the link analysis.
#include "vellix_core/registries/adr.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::adr {
namespace {

using testing::TempDir;

// Runs ADR files from text to verdict: single documents are parsed, a directory of them is listed,
// source files are scanned for citations, and both lists are joined by the link analysis. The file
// tests build small workspaces in temporary directories, with links, pipes and broken text placed
// among ordinary files. A saved registry takes the place of the documents as the source of
// summaries. Want holds the fields expected from one parsed document.
struct Want {
  std::string id, title, status;
  // Absent and empty are different results: a null in the front matter leaves this unset, while
  // two quotes give an empty string.
  std::optional<std::string> superseded_by;
};

TEST(AdrDocuments, Grammar) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string text;
    // Unset means that the text must not be taken for an ADR at all.
    std::optional<Want> want;
  };
  // The id comes from the front matter, else from the first matching heading, else from the first
  // four digits of the file name, so 12345-x.md gives ADR-1234. Each field is looked up by itself:
  // in the first case the id is ADR-0002 while the title is still taken from the heading of
  // ADR-0009. The status comes out in lower case. Repeated front matter keys overwrite, but a null
  // does not erase an earlier replacement.
  const Case cases[] = {
      {"front matter id, heading title", "x.md", "---\nid: ADR-0002\n---\n# ADR-0009: Other\n",
       Want{"ADR-0002", "Other", "", std::nullopt}},
      {"front matter status beats a bullet", "x.md",
       "---\nid: ADR-0001\nstatus: Accepted\n---\n- **Status:** Superseded\n", Want{"ADR-0001", "", "accepted", {}}},
      {"bullet status and replacement with a dot", "x.md",
       "# ADR-0003 \u2014 Title here\n- **Status:** Superseded\n- **Superseded by:** ADR-0012.\n",
       Want{"ADR-0003", "Title here", "superseded", "ADR-0012"}},
      {"None leaves it absent, a later bullet sets it", "x.md",
       "# ADR-0003 - T\n**Superseded by:** None\n**superseded BY:** \"ADR-0007\"\n",
       Want{"ADR-0003", "T", "", "ADR-0007"}},
      {"front matter quoted replacement", "x.md", "---\nid: ADR-0001\nsuperseded_by: \"ADR-0012\"\n---\n",
       Want{"ADR-0001", "", "", "ADR-0012"}},
      {"front matter null, quoted null, empty quotes", "x.md", "---\nid: ADR-0001\nsuperseded_by: null\n---\n",
       Want{"ADR-0001", "", "", std::nullopt}},
      {"quoted null is the text null", "x.md", "---\nid: ADR-0001\nsuperseded_by: \"null\"\n---\n",
       Want{"ADR-0001", "", "", "null"}},
      {"two quotes are present and empty", "x.md", "---\nid: ADR-0001\nsuperseded_by: \"\"\n---\n",
       Want{"ADR-0001", "", "", ""}},
      {"a null line keeps the earlier value", "x.md",
       "---\nid: ADR-0001\nsuperseded_by: ADR-0002\nsuperseded_by: null\n---\n", Want{"ADR-0001", "", "", "ADR-0002"}},
      {"later front matter lines overwrite", "x.md",
       "---\nid: ADR-0001\ntitle: \"First\"\nid: ADR-0005\ntitle: Second\n---\n", Want{"ADR-0005", "Second", "", {}}},
      {"fence need not be line one; no closing fence", "x.md", "Intro\n ---  \nid: ADR-0004\nstatus: \"draft\"",
       Want{"ADR-0004", "", "draft", {}}},
      {"lines after the closing fence are no front matter", "0001-a.md", "---\n---\nid: ADR-0009\n",
       Want{"ADR-0001", "", "", {}}},
      {"indented key is no front matter key", "0001-a.md", "---\n id: ADR-0009\n---\n", Want{"ADR-0001", "", "", {}}},
      {"a title with an inner quote does not match", "x.md", "---\nid: ADR-0001\ntitle: a\"b\n---\n# ADR-0001: H\n",
       Want{"ADR-0001", "H", "", {}}},
      {"second-level heading does not match", "x.md", "## ADR-0001: No\n", std::nullopt},
      {"heading without title", "x.md", "#ADR-0006\n", Want{"ADR-0006", "", "", {}}},
      {"first heading wins", "x.md", "# ADR-0006: A\n# ADR-0007: B\n", Want{"ADR-0006", "A", "", {}}},
      {"README without id", "README.md", "# Decisions\n", std::nullopt},
      {"name fallback", "0123-notes.md", "Nothing here.\r\n", Want{"ADR-0123", "", "", {}}},
      {"five digits give four", "12345-x.md", "", Want{"ADR-1234", "", "", {}}},
      {"short name", "012.md", "", std::nullopt},
      {"CRLF lines", "x.md", "---\r\nid: ADR-0008\r\ntitle: T\r\n---\r\n", Want{"ADR-0008", "T", "", {}}},
  };
  for (const Case& c : cases) {
    auto got = parse_adr_document(c.text, c.file_name, "design/adr/" + c.file_name);
    // Must stop the test on a mismatch, since the lines below read c.want without checking it.
    // When both are unset there is nothing to compare and the loop goes on.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->id, c.want->id) << c.name;
    EXPECT_EQ(got->title, c.want->title) << c.name;
    EXPECT_EQ(got->status, c.want->status) << c.name;
    EXPECT_EQ(got->superseded_by, c.want->superseded_by) << c.name;
    EXPECT_EQ(got->file, "design/adr/" + c.file_name) << c.name;
  }
}

TEST(AdrDocuments, HostileDocumentsAreParsedOrSkipped) {
  std::string fences;
  // The heading behind a million fence lines must still be found, so the extra fences may neither
  // hide it nor exhaust the parser.
  for (int i = 0; i < 1000000; ++i) fences += "---\n";
  auto many = parse_adr_document(fences + "# ADR-0001: After the fences\n", "x.md", "f");
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->title, "After the fences");
  // The value is 8 MiB long, 8,388,608 characters, followed by two spaces. The size expected below
  // leaves those spaces out, so they must be trimmed.
  const std::string long_line = "superseded_by: " + std::string(8u << 20, 'x') + "  ";
  auto one_line =
      parse_adr_document("---\nid: ADR-0002\n" + long_line + "\n# " + std::string(8u << 20, '*'), "x.md", "f");
  ASSERT_TRUE(one_line.has_value());
  EXPECT_EQ(one_line->superseded_by->size(), size_t{8} << 20);
}

TEST(AdrDocuments, DirectoryEntries) {
  TempDir ws, outside;
  // The directory does not exist yet, and that gives an empty list rather than an error.
  EXPECT_TRUE(parse_adr_directory(ws.path()).empty());
  ws.write("design/adr/0000-template.md", "# ADR-0000: Template\n");
  ws.write("design/adr/0004-b.md", "# ADR-0004: B\n");
  ws.write("design/adr/0004-a.md", "# ADR-0004: A\n");
  ws.write("design/adr/0002-x.md", "# ADR-0002: X\n");
  // The extension is matched by case, so this file is passed over, and so is the one in the
  // subdirectory below, because the listing does not descend.
  ws.write("design/adr/0003-upper.MD", "# ADR-0003: upper\n");
  ws.write("design/adr/sub/0005-deep.md", "# ADR-0005: deep\n");
  // The byte \xff cannot occur in UTF-8, and the file is skipped without stopping the others.
  ws.write("design/adr/0006-bad.md", "# ADR-0006: \xff\n");
  ws.write("design/adr/.md", "# ADR-0007: hidden, no extension\n");
  ws.write("design/adr/linked.txt", "# ADR-0008: inside\n");
  // A link that stays within the workspace is followed. The name of the link decides, not that of
  // its .txt target, and the result is reported under the link's path.
  ASSERT_EQ(::symlink("linked.txt", (ws / "design/adr/0008-link.md").c_str()), 0);
  outside.write("o.md", "# ADR-0009: outside\n");
  ASSERT_EQ(::symlink((outside / "o.md").c_str(), (ws / "design/adr/0009-out.md").c_str()), 0);
  // Opening a pipe for reading normally waits for a writer, and there is none here, so it must be
  // passed over before a blocking open.
  ASSERT_EQ(::mkfifo((ws / "design/adr/0010-fifo.md").c_str(), 0600), 0);
  std::vector<std::string> got;
  for (const auto& s : parse_adr_directory(ws.path())) got.push_back(s.id + " " + s.title + " " + s.file);
  // The result is ordered although 0004-b was written before 0004-a. Both entries for ADR-0004 are
  // kept, as finding duplicates is left to the link analysis.
  EXPECT_EQ(got,
            (std::vector<std::string>{"ADR-0002 X design/adr/0002-x.md", "ADR-0004 A design/adr/0004-a.md",
                                      "ADR-0004 B design/adr/0004-b.md", "ADR-0008 inside design/adr/0008-link.md"}));
}

TEST(AdrDocuments, LinkedDirectoryOutsideIsNotRead) {
  TempDir ws, outside;
  outside.write("adr/0001-a.md", "# ADR-0001: A\n");
  ws.write("design/.keep", "");
  // Here the directory itself leads out of the workspace, so even its ordinary files are not read.
  ASSERT_EQ(::symlink((outside / "adr").c_str(), (ws / "design/adr").c_str()), 0);
  EXPECT_TRUE(parse_adr_directory(ws.path()).empty());
}

TEST(AdrSummaries, RegistryFirstDocumentsOtherwise) {
  TempDir ws;
  ws.write("design/adr/0001-a.md", "# ADR-0001: From the document\n");
  ws.write("crates/a/src/lib.rs", "// ADR-0001: why\n");
  auto docs = current_adr_summaries(ws.path());
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].file, "design/adr/0001-a.md");
  EXPECT_TRUE(check_adr_links(ws.path()).clean());

  // An unreadable registry falls back to the documents.
  ws.write(".vellix/registries/adr.vx", "garbage");
  EXPECT_EQ(current_adr_summaries(ws.path()), docs);

  // An empty registry hides the documents: every citation is unknown.
  manage::adr::AdrRegistry reg;
  // A registry that can be read counts even with no entries, whereas the garbage above did not.
  // The document still exists, but its id is no longer known.
  ASSERT_TRUE(manage::adr::save_adr_registry(ws.path(), reg, false).ok());
  EXPECT_TRUE(current_adr_summaries(ws.path()).empty());
  auto report = check_adr_links(ws.path());
  EXPECT_EQ(report.unknown_citations, (std::vector<AdrCitation>{{"ADR-0001", "crates/a/src/lib.rs", 1}}));
  EXPECT_FALSE(report.clean());

  // Stored out of order to show that summaries come back sorted by id. Their file is the registry
  // path with the id after a hash sign.
  reg.adr.push_back({"ADR-0002", "Two", "superseded", "ADR-0001", "c", "body"});
  reg.adr.push_back({"ADR-0001", "One", "accepted", std::nullopt, "c", ""});
  ASSERT_TRUE(manage::adr::save_adr_registry(ws.path(), reg, false).ok());
  EXPECT_EQ(
      current_adr_summaries(ws.path()),
      (std::vector<AdrSummary>{{"ADR-0001", "One", "accepted", std::nullopt, ".vellix/registries/adr.vx#ADR-0001"},
                               {"ADR-0002", "Two", "superseded", "ADR-0001", ".vellix/registries/adr.vx#ADR-0002"}}));
}

TEST(AdrCitations, Scan) {
  TempDir ws, outside;
  ws.write("crates/a/src/lib.rs",
           "//ADR-0003 :\n/// ADR-0003: doc\n//! ADR-0003: inner\nlet x = 1; // ADR-0001: a // ADR-0002: b\n");
  ws.write("crates/a/src/UP.RS", "// ADR-0001: upper\n");
  // Build output under target is left out, as is the source file written next, whose path is
  // excluded.
  ws.write("crates/a/target/debug/x.rs", "// ADR-0001: built\n");
  ws.write("crates/vellix_core/src/adr.rs", "// ADR-0001: the pattern\n");
  ws.write("crates/b/bad.rs", "// ADR-0001: \xff\n");
  ws.write("tools/t/main.rs", "\r\n// ADR-0004: tool\r\n");
  ws.write("crates/z.rs", "// ADR-0005: last of crates\n");
  ASSERT_EQ(::mkfifo((ws / "crates/fifo.rs").c_str(), 0600), 0);
  outside.write("o.rs", "// ADR-0009: outside\n");
  ASSERT_EQ(::symlink((outside / "o.rs").c_str(), (ws / "crates/out.rs").c_str()), 0);
  // A link inside the workspace is read as a file of its own, so the one citation in z.rs is
  // listed twice, under each path.
  ASSERT_EQ(::symlink("z.rs", (ws / "crates/y.rs").c_str()), 0);
  // The order follows the files, crates before tools, then path and line. It is not sorted by id,
  // since ADR-0005 stands before ADR-0004.
  std::vector<AdrCitation> want = {
      {"ADR-0003", "crates/a/src/lib.rs", 1}, {"ADR-0003", "crates/a/src/lib.rs", 2},
      {"ADR-0001", "crates/a/src/lib.rs", 4}, {"ADR-0002", "crates/a/src/lib.rs", 4},
      {"ADR-0005", "crates/y.rs", 1},         {"ADR-0005", "crates/z.rs", 1},
      {"ADR-0004", "tools/t/main.rs", 2},
  };
  EXPECT_EQ(scan_adr_citations(ws.path()), want);
}

TEST(AdrCitations, RootLinkOutsideContributesNothing) {
  TempDir ws;
  ws.write("crates/a.rs", "// ADR-0001: x\n");
  // Following this link would walk the whole file system, so a root that leads outside must be
  // dropped before the walk begins.
  ASSERT_EQ(::symlink("/", (ws / "tools").c_str()), 0);
  EXPECT_EQ(scan_adr_citations(ws.path()), (std::vector<AdrCitation>{{"ADR-0001", "crates/a.rs", 1}}));
}

TEST(AdrLinks, Analysis) {
  // ADR-0005 names no replacement and ADR-0007 names one that is not in the list, so both are
  // reported as lacking one. ADR-0008 names itself, which is enough as the id exists. ADR-0009 is
  // not reported because the status is compared exactly, in lower case.
  std::vector<AdrSummary> adrs = {
      {"ADR-0001", "", "accepted", {}, "a"},           {"ADR-0004", "", "proposed", {}, "b"},
      {"ADR-0004", "", "proposed", {}, "c"},           {"ADR-0005", "", "superseded", {}, "d"},
      {"ADR-0006", "", "superseded", "ADR-0001", "e"}, {"ADR-0007", "", "superseded", "ADR-0099", "f"},
      {"ADR-0008", "", "superseded", "ADR-0008", "g"}, {"ADR-0009", "", "Superseded", {}, "h"},
  };
  std::vector<AdrCitation> cites = {
      {"ADR-0005", "x.rs", 1}, {"ADR-0006", "x.rs", 2}, {"ADR-0077", "x.rs", 3}, {"ADR-0007", "x.rs", 4}};
  auto r = analyze_adr_links(adrs, cites);
  // The id is reported once, however the two entries for it are spread over files.
  EXPECT_EQ(r.duplicate_ids, std::vector<std::string>{"ADR-0004"});
  std::vector<std::string> without;
  for (const auto& s : r.superseded_without_replacement) without.push_back(s.id);
  EXPECT_EQ(without, (std::vector<std::string>{"ADR-0005", "ADR-0007"}));
  EXPECT_EQ(r.unknown_citations, (std::vector<AdrCitation>{{"ADR-0077", "x.rs", 3}}));
  // ADR-0005 is superseded and cited too, but is missing here because it names no replacement. For
  // ADR-0007 a named one is enough, even though it is unknown.
  EXPECT_EQ(r.superseded_citations, (std::vector<AdrCitation>{{"ADR-0006", "x.rs", 2}, {"ADR-0007", "x.rs", 4}}));
  EXPECT_EQ(r.adrs, adrs);
  EXPECT_EQ(r.citations, cites);
  EXPECT_FALSE(r.clean());
  EXPECT_TRUE(analyze_adr_links({adrs[0]}, {{"ADR-0001", "x.rs", 1}}).clean());

  // With an empty set of ids every record lies outside and none inside, so the two filters split
  // the list between them.
  const std::set<std::string, std::less<>> none;
  EXPECT_EQ(records_with_id_outside<AdrCitation>(cites, none), cites);
  EXPECT_TRUE(records_with_id_inside<AdrCitation>(cites, none).empty());
}

}  // namespace
}  // namespace vellix::adr
