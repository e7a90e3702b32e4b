/*
 * Checks which Markdown files of a workspace count as documentation, which of them can be loaded,
 * and how a loaded file becomes entities. A document gives one entity for itself, followed by one
 * for each heading section, with containment relations between them. The tests build their own
 * temporary workspaces and share no state.
 */
#include "vellix_core/analyze/docs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analysis_dump.hpp"
#include "vellix_core/analyze/docs.hpp"

namespace vellix::analyze::docs {
namespace {

using analyze::testing::dump_entity;
using analyze::testing::dump_relation;

// At the root README.md counts but notes.md does not, and src/ is not searched. The two index
// files are left out directly under docs/, yet kept in design/ and docs/sub/. The extension is
// case-sensitive, so Guide.MD is dropped. The list is in byte order: README.md precedes design/
// because capitals sort first, and adr-index.md precedes adr/ because a hyphen sorts before a
// slash.
TEST(DocumentationFiles, Discovery) {
  vellix::testing::TempDir ws;
  for (const char* f : {"README.md", "docs/adr-index.md", "docs/feature-index.md", "design/adr-index.md",
                        "docs/sub/feature-index.md", "docs/Guide.MD", "docs/README.md", "src/README.md",
                        "docs/old.md/inner.txt", "design/adr/0001-storage.md", "notes.md"})
    ws.write(f, "# x\n");
  EXPECT_EQ(discover_documentation_files(ws.path()),
            (std::vector<std::string>{"README.md", "design/adr-index.md", "design/adr/0001-storage.md",
                                      "docs/README.md", "docs/old.md", "docs/sub/feature-index.md"}));
  // The directory docs/old.md is listed but cannot be loaded.
  auto loaded = load_documentation_files(ws.path(), {});
  std::vector<std::string> paths;
  for (const auto& f : loaded) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"README.md", "design/adr-index.md", "design/adr/0001-storage.md",
                                             "docs/README.md", "docs/sub/feature-index.md"}));
}

// All five names would pass discovery, but one file is loaded. The others are empty, not valid
// UTF-8, a named pipe, and a symbolic link that leads out of the workspace.
TEST(DocumentationFiles, LoadingReadsOnlyRegularFilesInsideTheWorkspace) {
  vellix::testing::TempDir outside;
  outside.write("secret.md", "# Secret\n");
  vellix::testing::TempDir ws;
  ws.write("docs/a.md", "# A\n");
  ws.write("docs/empty.md", "");
  ws.write("docs/latin1.md", "# caf\xe9\n");
  // An ordinary open of a pipe for reading waits for a writer, and none comes here, so a loader
  // that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((ws / "docs/pipe.md").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((outside / "secret.md").c_str(), (ws / "docs/link.md").c_str()), 0);
  std::vector<std::string> paths;
  for (const auto& f : load_documentation_files(ws.path(), {})) paths.push_back(f.path);
  EXPECT_EQ(paths, std::vector<std::string>{"docs/a.md"});
}

TEST(DesignDocs, SectionsBreadcrumbsAndCrates) {
  vellix::testing::TempDir ws;
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n");
  ws.write("crates/core/Cargo.toml", "[package]\nname = \"core\"\nversion = \"0.1.0\"\n");
  ws.write("crates/net-core/Cargo.toml", "[package]\nname = \"net-core\"\nversion = \"0.1.0\"\n");
  ws.write("docs/guide.md", "\n# A\nUses net-core.\n## B\n### C\n## D\ntext\n");
  WorkspaceAnalysis a = analyze_design_docs(ws.path());
  ASSERT_EQ(a.entities.size(), 5u);
  EXPECT_EQ(dump_entity(a.entities[0]), "E doc::docs/guide.md | DesignDoc | docs/guide.md:1-7 | Public | desc=A");
  std::vector<std::string> crumbs, ranges;
  for (std::size_t i = 1; i < a.entities.size(); ++i) {
    crumbs.push_back(a.entities[i].description);
    ranges.push_back(std::to_string(a.entities[i].line) + "-" + std::to_string(*a.entities[i].end_line));
    // The rest of the id after node- is left open, so the relations below are built from the ids
    // found.
    EXPECT_TRUE(a.entities[i].id.starts_with("doc-section::docs/guide.md#node-")) << a.entities[i].id;
  }
  // A heading closes open sections of its own or a deeper level: D closes C and B and hangs under
  // A.
  EXPECT_EQ(crumbs, (std::vector<std::string>{"A", "A > B", "A > B > C", "A > D"}));
  // A section ends before the next heading of any level, so A covers 2-3 and leaves out its
  // subsections.
  EXPECT_EQ(ranges, (std::vector<std::string>{"2-3", "4-4", "5-5", "6-7"}));
  const std::string& A = a.entities[1].id;
  const std::string& B = a.entities[2].id;
  const std::string& C = a.entities[3].id;
  const std::string& D = a.entities[4].id;
  const std::string doc = "doc::docs/guide.md";
  std::vector<std::string> rels;
  for (const auto& r : a.relations) rels.push_back(dump_relation(r));
  // Each section gets an edge from the document and then, if nested, one from its parent section.
  // Crate edges come last; core is expected too, although the text holds that name only inside
  // net-core.
  EXPECT_EQ(rels, (std::vector<std::string>{
                      "R " + doc + " -DocumentContains-> " + A, "R " + doc + " -DocumentContains-> " + B,
                      "R " + A + " -DocumentContains-> " + B, "R " + doc + " -DocumentContains-> " + C,
                      "R " + B + " -DocumentContains-> " + C, "R " + doc + " -DocumentContains-> " + D,
                      "R " + A + " -DocumentContains-> " + D, "R " + doc + " -DocumentDescribes-> crate::core",
                      "R " + doc + " -DocumentDescribes-> crate::net-core"}));
}

TEST(DesignDocs, TitlesAndLineCounts) {
  struct Case {
    std::string text;
    std::string title;
    uint64_t end_line;
  };
  // Closing hashes stay in the title, a bare ### gives an empty one, and a final newline adds no
  // line. In the last case the two-byte é would fill bytes 256 and 257, so the title stops at 255.
  const std::vector<Case> cases = {
      {"\n## Setup ##\n", "Setup ##", 2},
      {"\n\n   \n", "blank", 3},
      {"\n", "blank", 1},
      {"###\nbody\n", "", 2},
      {"plain first line\r\n# H\r\n", "plain first line", 2},
      // A huge first line is cut like a heading title, at a character boundary.
      {"# " + std::string(255, 't') + "\xc3\xa9" + std::string(100000, 'u') + "\n", std::string(255, 't'), 1},
  };
  for (const Case& c : cases) {
    vellix::testing::TempDir ws;
    ws.write("docs/blank.md", c.text);
    WorkspaceAnalysis a = analyze_design_docs(ws.path());
    // The next lines read the first entity, so an empty result has to end the test here.
    ASSERT_FALSE(a.entities.empty()) << c.text;
    EXPECT_EQ(a.entities[0].description, c.title) << c.text;
    EXPECT_EQ(a.entities[0].end_line, c.end_line) << c.text;
  }
  vellix::testing::TempDir ws;
  // A file of zero bytes gives no document at all, whereas a single newline above gives one of one
  // line.
  ws.write("docs/zero.md", "");
  EXPECT_TRUE(analyze_design_docs(ws.path()).entities.empty());
}

TEST(DesignDocs, NoHeadingsNoSections) {
  vellix::testing::TempDir ws;
  ws.write("docs/plain.md", "Just text.\n\nMore text.\n");
  ws.write("docs/titled.md", "# Document\n");
  WorkspaceAnalysis a = analyze_design_docs(ws.path());
  std::vector<std::string> ids;
  for (const auto& e : a.entities) ids.push_back(e.description);
  // plain.md gives a document and no section. titled.md gives a document and a section with the
  // same description, hence the repeated entry.
  EXPECT_EQ(ids, (std::vector<std::string>{"Just text.", "Document", "Document"}));
}

TEST(DesignDocs, RepeatedHeadingsGetDistinctIds) {
  vellix::testing::TempDir ws;
  ws.write("docs/a.md", "# Same\n# Same\n");
  WorkspaceAnalysis a = analyze_design_docs(ws.path());
  ASSERT_EQ(a.entities.size(), 3u);
  // Both sections agree in file, title and breadcrumb, so the id has to rest on something more.
  EXPECT_NE(a.entities[1].id, a.entities[2].id);
}

}  // namespace
}  // namespace vellix::analyze::docs
