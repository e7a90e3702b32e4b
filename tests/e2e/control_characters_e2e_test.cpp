// Control characters in names, titles and headings: the verbs that store a name shown one per line
// refuse them, and the line-oriented text outputs print stored or read ones escaped, so that one
// record stays one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace control_characters_e2e_test {

namespace fc = vellix::feature_catalog;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// A temporary workspace with shortcuts for running the program in it and reading its files back.
struct Workspace {
  TempDir dir;
  // Uses `dir`, so it must stay declared after it.
  std::string root = vellix::os::canonicalize(dir.path()).value_or(dir.path());
  ProgramRun vellix(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root); }
  std::string read(const std::string& rel) const {
    // A file that cannot be read gives a marker text instead of an error. Comparing two reads then
    // also shows that a refused verb did not create a registry that was not there before.
    return vellix::os::read_file(root + "/" + rel, 1 << 20).value_or("<absent>");
  }
};

// The refused characters that a command line can carry (NUL cannot: see the service test), and
// what each becomes in a text output.
struct Control {
  std::string raw;
  std::string escaped;
};
const std::vector<Control> kControls = {{"\n", "\\u000a"}, {"\r", "\\u000d"}, {"\x1b", "\\u001b"}, {"\x7f", "\\u007f"}};

// A verb storing a shown name: its words with "{}" for the name, what it needs first, and its
// registry file.
struct NameVerb {
  std::vector<std::vector<std::string>> setup;
  std::vector<std::string> words;
  std::string registry;
};

// Replaces only words that are exactly "{}". The list is taken by value, so one NameVerb can be
// filled in again for each character.
std::vector<std::string> with_value(std::vector<std::string> words, const std::string& value) {
  for (std::string& w : words)
    if (w == "{}") w = value;
  return words;
}

// The refusal must have the same exit status and the same wording around it as the error for an
// empty name, whichever verb is used.
TEST(ControlCharacters, VerbsRefuseThemBesideTheEmptyValueError) {
  const std::string features = ".vellix/registries/features.vx";
  const std::string adrs = ".vellix/registries/adr.vx";
  const std::string landmines = ".vellix/registries/landmines.vx";
  // The two update verbs need a record to change, which their setup adds first. The three add
  // verbs start from nothing.
  const std::vector<NameVerb> verbs = {
      {{}, {"feature-catalog", "add", "--tag", "p::one", "--name", "{}"}, features},
      {{{"feature-catalog", "add", "--tag", "p::one", "--name", "One"}},
       {"feature-catalog", "update", "--tag", "p::one", "--name", "{}"},
       features},
      {{}, {"adr", "add", "--title", "{}"}, adrs},
      {{}, {"landmines", "add", "--title", "{}", "--path", "a.rs"}, landmines},
      {{{"landmines", "add", "--title", "T", "--path", "a.rs"}},
       {"landmines", "update", "LM-0001", "--title", "{}"},
       landmines},
  };
  for (const NameVerb& verb : verbs) {
    SCOPED_TRACE(verb.words[0] + " " + verb.words[1]);
    // A new workspace for each verb, so that records of one cannot affect the next.
    Workspace ws;
    for (const auto& words : verb.setup) ASSERT_EQ(ws.vellix(words).status, 0);
    const std::string before = ws.read(verb.registry);
    // A name of blanks counts as empty. The error it gives serves as the pattern for the one
    // expected below.
    const ProgramRun empty = ws.vellix(with_value(verb.words, "  "));
    ASSERT_NE(empty.status, 0);
    const std::size_t at = empty.err.find("cannot be empty");
    ASSERT_NE(at, std::string::npos) << empty.err;
    // Swaps the 15 characters of "cannot be empty" for the other wording and keeps what stands
    // before and after. The test thus needs no list of each verb's own prefix.
    const std::string refusal =
        empty.err.substr(0, at) + "cannot contain control characters" + empty.err.substr(at + 15);
    for (const Control& c : kControls) {
      const ProgramRun run = ws.vellix(with_value(verb.words, "two" + c.raw + "lines"));
      EXPECT_EQ(run.status, empty.status) << c.escaped;
      EXPECT_EQ(run.err, refusal) << c.escaped;
      // The registry must be the same byte for byte, or still absent for an add verb.
      EXPECT_EQ(ws.read(verb.registry), before) << c.escaped;
    }
    // A tab is kept.
    EXPECT_EQ(ws.vellix(with_value(verb.words, "a\tb")).status, 0);
  }
}

// A command-line argument ends at its first NUL, so this character can be tested only by calling
// the functions directly.
TEST(ControlCharacters, ServicesRefuseNulAsWell) {
  Workspace ws;
  // The length is given because the literal alone would end at the NUL and leave just "a".
  const std::string nul("a\0b", 3);
  fc::DeclaredFeatureCatalog catalog;
  fc::DeclaredFeature feature;
  feature.tag = "p::one";
  feature.name = nul;
  auto added = fc::add_declared_feature(catalog, feature);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), "feature name cannot contain control characters");
  feature.name = "One";
  // Now with a proper name, so that the update below has a feature to work on.
  ASSERT_TRUE(fc::add_declared_feature(catalog, feature).ok());
  auto updated = fc::update_declared_feature(catalog, "p::one", nul, {}, {}, {}, {});
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error(), "feature name cannot contain control characters");

  // A fixed time is handed in instead of the clock.
  auto now = [] { return std::string("2026-01-01T00:00:00Z"); };
  auto adr = vellix::manage::adr::add_adr(ws.root, nul, "proposed", now, false);
  ASSERT_FALSE(adr.ok());
  EXPECT_EQ(adr.error(), "ADR title cannot contain control characters");

  // The other fields are filled in, so that the title is the one thing to object to.
  vellix::manage::landmines::NewLandmine landmine;
  landmine.title = nul;
  landmine.severity = "medium";
  landmine.status = "active";
  landmine.references.paths = {"a.rs"};
  auto mine = vellix::manage::landmines::add_landmine(ws.root, landmine, now, false);
  ASSERT_FALSE(mine.ok());
  EXPECT_EQ(mine.error(), "landmine title cannot contain control characters");
  // Neither refused call may have created even the directory.
  EXPECT_FALSE(vellix::os::exists(ws.root + "/.vellix"));
}

// No raw control byte but the line feeds that end lines.
bool one_record_per_line(const std::string& text) {
  for (const char ch : text) {
    // Where `char` is signed, the bytes of UTF-8 text are negative and would count as below 0x20
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    // A line feed inside a name passes here, as it cannot be told from the end of a line. That
    // case is covered by the exact comparison in StoredTitlesPrintEscaped.
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The registry is written directly, because the `adr add` verb would refuse these titles.
TEST(ControlCharacters, StoredTitlesPrintEscaped) {
  Workspace ws;
  vellix::manage::adr::AdrRegistry registry;
  registry.schema_version = 1;
  std::string expected;
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    vellix::manage::adr::AdrRecord r;
    // Gives ADR-0001 to ADR-0004; the fixed zeros hold up to nine entries.
    r.id = "ADR-000" + std::to_string(i + 1);
    r.title = "two" + kControls[i].raw + "lines\ttab";
    r.status = "proposed";
    r.created_at = "2026-01-01";
    registry.adr.push_back(r);
    // The control character is expected escaped, but the tab as it is.
    expected += r.id + "  [proposed]  two" + kControls[i].escaped + "lines\ttab\n";
  }
  ASSERT_TRUE(vellix::manage::registry_io::write_managed_adr_registry(ws.root, registry, false).ok());
  const ProgramRun list = ws.vellix({"adr", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, expected);
  // JSON output keeps the title as stored.
  const ProgramRun json = ws.vellix({"adr", "list", "--format", "json"});
  // The `\n` and `\t` here are the usual JSON escapes, so a JSON reader gets the stored title
  // back.
  EXPECT_NE(json.out.find("two\\nlines\\ttab"), std::string::npos) << json.out;
}

// These names come from files of the workspace, where no verb could refuse them, so the output has
// to do the escaping.
TEST(ControlCharacters, HeadingsAndNamesFromTheWorkspacePrintEscaped) {
  Workspace ws;
  // The NUL is appended as a single character, since inside a literal it would cut off the rest.
  const std::string heading = std::string("Nul ") + '\0' + " esc \x1b del \x7f tab \t heading";
  // The heading is repeated in the body next to "zebra", so that search results, too, have the raw
  // characters to deal with.
  ws.dir.write("docs/guide.md", "# Guide\n\n## " + heading + "\n\nBody about the zebra " + heading + ".\n");
  ws.dir.write("Cargo.toml", "[package]\nname = \"w\"\n");
  ws.dir.write("src/lib.rs", "pub fn f() {}\n");
  fc::DeclaredFeatureCatalog catalog;
  catalog.schema_version = 1;
  fc::DeclaredFeature feature;
  feature.tag = "p::one";
  feature.name = "two\x1blines";
  // Put into the list directly, past the check that add_declared_feature makes.
  catalog.features.push_back(feature);
  ASSERT_TRUE(fc::save_declared_catalog(ws.root + "/.vellix/registries/features.vx", catalog).ok());
  ASSERT_EQ(ws.vellix({"rebuild"}).status, 0);

  const std::string escaped = "Nul \\u0000 esc \\u001b del \\u007f tab \t heading";
  // Every one of these must keep its records to one line each; three are searched for the escaped
  // text as well.
  const std::vector<std::vector<std::string>> outputs = {{"doc_tree", "outline"},
                                                         {"doc_tree", "search", "zebra"},
                                                         {"search", "zebra"},
                                                         {"list", "--kind", "section"},
                                                         {"features"}};
  for (const auto& words : outputs) {
    const ProgramRun run = ws.vellix(words);
    EXPECT_EQ(run.status, 0) << words[0] << " " << run.err;
    EXPECT_TRUE(one_record_per_line(run.out)) << words[0] << "\n" << run.out;
  }
  EXPECT_NE(ws.vellix({"doc_tree", "outline"}).out.find(escaped), std::string::npos);
  EXPECT_NE(ws.vellix({"doc_tree", "search", "zebra"}).out.find(escaped), std::string::npos);
  EXPECT_NE(ws.vellix({"features"}).out.find("two\\u001blines"), std::string::npos);
  // The node of the heading: its title and summary lines, the body text as it is.
  const std::string outline = ws.vellix({"doc_tree", "outline"}).out;
  const std::size_t at = outline.find(escaped);
  ASSERT_NE(at, std::string::npos);
  // Looks backwards from the title for the id in brackets before it. From `[node-7]` the two
  // positions cut out `node-7`, without the brackets.
  const std::size_t open = outline.rfind("[node-", at);
  const std::string node_id = outline.substr(open + 1, outline.find(']', open) - open - 1);
  const ProgramRun node = ws.vellix({"doc_tree", "node", node_id});
  EXPECT_EQ(node.status, 0) << node.err;
  // The text after the marker is the body, which may hold the raw characters, so only the part
  // before it is checked.
  const std::string head = node.out.substr(0, node.out.find("Text:\n"));
  EXPECT_TRUE(one_record_per_line(head)) << node.out;
  EXPECT_NE(head.find("] " + escaped), std::string::npos) << node.out;
}

}  // namespace control_characters_e2e_test
