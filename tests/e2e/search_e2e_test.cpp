// `vellix search` end to end over fixture workspaces whose search index and incremental manifest
// are written here: the order of the checks, the stale-data warning, the missing index, the text
// and JSON forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "base/gitignore.hpp"
#include "base/hash.hpp"
#include "base/json/read.hpp"
#include "base/text.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/search/build.hpp"
#include "vellix_core/search/search_fixture.hpp"
#include "vellix_core/store/incremental_manifest.hpp"

namespace vellix {
namespace {

using testing::run_vellix;
using testing::TempDir;

// The exact warning that write_stale_manifest() leads to: src/lib.rs matches its recorded
// fingerprint, and src/extra.rs has no entry in the manifest. It ends in a newline so that tests
// can put the next message straight after it.
const std::string kStale =
    "warning: vellix data may be stale: 0 modified, 0 deleted, 1 unindexed file(s); run `vellix --workspace . "
    "rebuild`.\n";

// An empty body gives a hit with no snippet line, which the quokka record relies on.
search::SearchRecord record(std::string kind, std::string id, std::string name, std::string file, uint64_t line,
                            std::string body = "") {
  search::SearchRecord r;
  r.kind = std::move(kind);
  r.id = std::move(id);
  r.name = std::move(name);
  r.file_path = std::move(file);
  r.line = line;
  r.body = std::move(body);
  return r;
}

// A long snippet line: "zebra " and 244 two-byte characters, 250 characters in all.
std::string long_line() {
  // Six one-byte characters and 244 two-byte ones make 494 bytes, so a cut counted in bytes and
  // one counted in characters give different results.
  std::string s = "zebra ";
  for (int i = 0; i < 244; ++i) s += "\u00e9";
  return s;
}

// Each test gets a new fixture object and so an empty workspace of its own. A test adds the index,
// the manifest, both or neither, and what it leaves out matters: with no manifest there is no
// stale-data warning.
class SearchCommand : public ::testing::Test {
 protected:
  TempDir t;

  // Copies each line, so the result stays valid when `text` is a temporary.
  std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::string_view l : vellix::text::lines(text)) out.emplace_back(l);
    return out;
  }

  // The records differ on purpose: zebra has an overlong snippet, quokka has none, and the two
  // widgets share name, file and body but not kind or id, which makes a search for them ambiguous.
  // The function returns void because the ASSERT macros need that; a failed one leaves only this
  // function, not the calling test.
  void write_index() {
    std::vector<fulltext::Document> docs;
    docs.push_back(
        search::search_index_document(record("Function", "app::zebra", "zebra", "src/lib.rs", 3, long_line())));
    docs.push_back(search::search_index_document(record("Struct", "app::quokka", "quokka", "src/q.rs", 9)));
    docs.push_back(search::search_index_document(record("Function", "app::widget", "widget", "src/w.rs", 1, "widget")));
    docs.push_back(search::search_index_document(record("Struct", "ui::widget", "widget", "src/w.rs", 2, "widget")));
    ASSERT_TRUE(os::create_dirs(t / ".vellix").ok());
    // The index is written under a working name in the workspace root, then moved to the path
    // where the program looks by default. The .vellix directory must exist before the rename.
    const std::string staged =
        search::testing::write_index_artifact(search::search_schema(), std::move(docs), t, "s.vx");
    ASSERT_TRUE(os::rename_file(staged, t / ".vellix/search.vx").ok());
  }

  // A manifest that records src/lib.rs as it is now, so one more source file is unindexed.
  void write_stale_manifest() {
    t.write("src/lib.rs", "fn zebra() {}");
    t.write("src/extra.rs", "fn extra() {}");
    incremental_manifest::IncrementalManifest m;
    m.schema_version = 1;
    incremental_manifest::IncrementalSlice s;
    s.path = "src/lib.rs";
    // This text must stay byte for byte what was written to src/lib.rs above; otherwise the file
    // counts as modified and kStale no longer matches.
    s.fingerprint = hash::fnv1a64_hex("fn zebra() {}");
    m.slices.push_back(s);
    ASSERT_TRUE(incremental_manifest::write_manifest(t.path(), m).ok());
  }

  // The second insert goes in front of the first, so {"zebra"} becomes --workspace, the path,
  // search, zebra. Options that belong before the subcommand, such as --no-stale-warning, cannot
  // be passed this way; tests that need them call run_vellix directly.
  testing::ProgramRun search(std::vector<std::string> words) {
    words.insert(words.begin(), "search");
    words.insert(words.begin(), {"--workspace", t.path()});
    return run_vellix(words, t.path());
  }
};

TEST_F(SearchCommand, TheFormatIsCheckedBeforeTheWarningAndTheIntentAfterIt) {
  write_stale_manifest();
  // The expected text has no kStale although the manifest is stale, which shows that the format is
  // rejected before the workspace is compared with the manifest.
  auto r = search({"--format", "xml", "zebra"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: unknown output format `xml`\nValid formats: text, json\n");

  r = search({"--intent", "bogus"});  // no terms either: the intent is checked first
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kStale +
                       "search: unknown intent `bogus`\n"
                       "Valid intents: general, implementation, tests, docs, feature, endpoint, config\n");

  r = search({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kStale + "search: query is empty\nusage: vellix search <terms...> [--limit N] [--intent general]\n");

  // The switch removes the warning alone; the complaint about the empty query stays.
  r = run_vellix({"--workspace", t.path(), "--no-stale-warning", "search"}, t.path());
  EXPECT_EQ(r.err, "search: query is empty\nusage: vellix search <terms...> [--limit N] [--intent general]\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(SearchCommand, AWorkspaceNeverRebuiltHasNoIndex) {
  const auto r = search({"zebra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "search: index not found at " + (t / ".vellix/search.vx") + " \u2014 run `vellix rebuild` first.\n");
  // The option takes the path of the index file itself. A relative path is expected under the
  // workspace, which is also the working directory of the run.
  const auto given = search({"--index-dir", "elsewhere/s.vx", "zebra"});
  EXPECT_EQ(given.err,
            "search: index not found at " + (t / "elsewhere/s.vx") + " \u2014 run `vellix rebuild` first.\n");
}

// An ignore file that cannot be read costs its rules, not the check.
TEST_F(SearchCommand, AnUnreadableIgnoreFileIsTheLoadersWarning) {
  write_stale_manifest();
  // Were the src/ rule applied, src/extra.rs would be ignored and nothing would be unindexed.
  // Seeing kStale below therefore proves that the whole file was dropped, not just the part beyond
  // the cap.
  t.write(".gitignore", "src/\n" + std::string(gitignore::Builder::kMaxFileBytes, '#'));  // over the reader's cap
  const auto r = search({"zebra"});
  EXPECT_EQ(r.status, 1);  // no index
  const auto err = lines(r.err);
  // The three lines are the ignore file's warning, the stale-data warning and the missing index,
  // in that order.
  ASSERT_EQ(err.size(), 3u) << r.err;
  EXPECT_NE(err[0].find(".gitignore"), std::string::npos) << err[0];
  EXPECT_EQ(err[1] + "\n", kStale);
}

TEST_F(SearchCommand, ADamagedIndexIsTheEnginesError) {
  t.write(".vellix/search.vx", "not an index");
  const auto r = search({"zebra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Only the prefix and the single line are fixed here, since the rest of the wording comes from
  // the engine.
  EXPECT_EQ(r.err.rfind("search: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Finding nothing is a success with status 0, unlike a missing index. Several terms are joined by
// one space in the JSON query.
TEST_F(SearchCommand, NoMatchesInAnExistingIndex) {
  write_index();
  auto r = search({"nothingmatches"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No matches for: nothingmatches\n");
  EXPECT_EQ(r.err, "");
  r = search({"--format", "json", "nothing", "matches"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\n"
            "  \"query\": \"nothing matches\",\n"
            "  \"expanded_query\": \"nothing matches\",\n"
            "  \"hits\": []\n"
            "}\n");
}

TEST_F(SearchCommand, HitsInTextForm) {
  write_index();
  const auto r = search({"quokka"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;  // no expanded-query line, and an empty snippet adds none
  EXPECT_EQ(out[0], "# 1 hit(s) for: quokka");
  EXPECT_TRUE(std::regex_match(out[1], std::regex(R"(1\. \[ *\d+\.\d\d\] \[Struct\] app::quokka)"))) << out[1];
  EXPECT_EQ(out[2], "   src/q.rs:9");

  // The text score is printf's two decimals of the JSON score.
  const auto json = search({"--format", "json", "quokka"});
  auto doc = json::parse(json.out);
  ASSERT_TRUE(doc.ok());
  const json::Value& hit = doc->as_object().find("hits")->as_array().at(0);
  char buf[32];
  // The score is narrowed to float before formatting because rounding can differ between the
  // types: 1.115 prints as 1.11 from a double but as 1.12 from the nearest float. The width of 5
  // pads a score below 10 with a space, which the pattern above allows for.
  std::snprintf(buf, sizeof buf, "%5.2f",
                static_cast<double>(static_cast<float>(*hit.as_object().find("score")->to_f64())));
  EXPECT_EQ(out[1], "1. [" + std::string(buf) + "] [Struct] app::quokka");
}

TEST_F(SearchCommand, SnippetsAreCutToTwoHundredCharacters) {
  write_index();
  const auto r = search({"zebra"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[2], "   src/lib.rs:3");
  ASSERT_EQ(out[3].rfind("   zebra ", 0), 0u);
  const std::string snippet = out[3].substr(3);
  // The 200 characters are "zebra " and 194 two-byte characters, 394 bytes in all. A cut at 200
  // bytes would leave only 103 characters.
  EXPECT_EQ(vellix::text::scalar_count(snippet), 200u);
  EXPECT_EQ(snippet, std::string(vellix::text::first_scalars(long_line(), 200)));
}

TEST_F(SearchCommand, AmbiguityPrecedesTheCountAndExpansionFollowsIt) {
  write_index();
  const auto r = search({"--intent", "tests", "widget"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Scores are the engine's; the layout around them is the command's.
  EXPECT_EQ(std::regex_replace(r.out, std::regex(R"(\d+\.\d\d)"), "S"),
            "# ambiguous: 2 alternative(s) within 1.5 score points\n"
            "#   - [Function] app::widget (score=S)\n"
            "#   - [Struct] ui::widget (score=S)\n"
            "# suggested follow-up queries:\n"
            "#   - widget kind:function\n"
            "#   - widget kind:struct\n"
            "#   - widget path:src/\n"
            "#   - widget path:docs/\n"
            "# 2 hit(s) for: widget\n"
            "# expanded query: widget test tests smoke fixture expected cargo nextest\n"
            "1. [S] [Function] app::widget\n"
            "   src/w.rs:1\n"
            "   widget\n"
            "2. [S] [Struct] ui::widget\n"
            "   src/w.rs:2\n"
            "   widget\n");
  const auto json = search({"--format", "json", "--intent", "tests", "widget"});
  auto doc = json::parse(json.out);
  ASSERT_TRUE(doc.ok());
  // The JSON keeps the query as typed, without the words that the intent adds.
  EXPECT_EQ(*doc->as_object().find("query"), json::Value("widget"));
  ASSERT_NE(doc->as_object().find("ambiguity"), nullptr);
  EXPECT_EQ(*doc->as_object().find("ambiguity")->as_object().find("query"), json::Value("widget"));
}

TEST_F(SearchCommand, ExplainChangesOnlyTheJson) {
  write_index();
  EXPECT_EQ(search({"--explain", "zebra"}).out, search({"zebra"}).out);
  const auto plain = search({"--format", "json", "zebra"});
  const auto explained = search({"--format", "json", "--explain", "zebra"});
  EXPECT_EQ(plain.out.find("\"explanation\""), std::string::npos);
  EXPECT_NE(explained.out.find("\"explanation\""), std::string::npos);
  auto doc = json::parse(explained.out);
  ASSERT_TRUE(doc.ok());
  std::vector<std::string> keys;
  for (const auto& m : doc->as_object()) keys.push_back(m.key);
  // The top-level keys and their order are unchanged, so the explanation sits deeper, not beside
  // the hits. A zebra search has one hit and thus no ambiguity key.
  EXPECT_EQ(keys, (std::vector<std::string>{"query", "expanded_query", "hits"}));
}

TEST_F(SearchCommand, TheWarningPrecedesTheResultUnlessSilenced) {
  write_index();
  write_stale_manifest();
  auto r = search({"quokka"});
  EXPECT_EQ(r.status, 0);
  // Stale data does not stop the search. src/q.rs is not on disk, yet 0 files count as deleted,
  // because the comparison uses the manifest and not the index.
  EXPECT_EQ(r.err, kStale);
  r = run_vellix({"--workspace", t.path(), "--no-stale-warning", "search", "quokka"}, t.path());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out).at(0), "# 1 hit(s) for: quokka");
}

// After a real rebuild nothing is stale; editing the crate's source and adding src/new.RS is.
TEST(SearchAfterRebuild, StaleLineFollowsTheWorkspace) {
  TempDir t;
  t.write("Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  t.write("src/lib.rs", "/// Parses input.\npub fn parse() {}\n");
  t.write("docs/guide.md", "# Guide\n\nHow to parse.\n");
  const auto rebuilt = run_vellix({"--workspace", t.path(), "rebuild"}, t.path());
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  auto r = run_vellix({"--workspace", t.path(), "search", "parse"}, t.path());
  EXPECT_EQ(r.err.find("warning: vellix data may be stale"), std::string::npos) << r.err;
  t.write("src/lib.rs", "/// Parses input.\npub fn parse() { changed(); }\n");
  // The upper-case extension still counts as a source file, hence the 1 unindexed below.
  t.write("src/new.RS", "x");
  r = run_vellix({"--workspace", t.path(), "search", "parse"}, t.path());
  // Only the first line is compared. If there were no newline, npos + 1 would wrap to 0 and the
  // empty result would fail the comparison.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "warning: vellix data may be stale: 1 modified, 0 deleted, 1 unindexed file(s); run `vellix --workspace . "
            "rebuild`.\n");
}

// The same through a manifest built by the manifest builder for a graph of that workspace.
TEST(SearchAfterRebuild, StaleLineFromABuiltManifest) {
  TempDir t;
  t.write("src/lib.rs", "pub fn parse() {}\n");
  t.write("docs/guide.md", "# Guide\n");
  graph::EntityGraph g;
  ASSERT_TRUE(g.add_node(search::testing::entity("demo::parse", graph::EntityKind::Function, "src/lib.rs", 1)).ok());
  ASSERT_TRUE(g.add_node(search::testing::entity("doc::guide", graph::EntityKind::DesignDoc, "docs/guide.md", 1)).ok());
  // The manifest has to be built after both files are written and before the edits below, so that
  // it describes them as they first stood.
  ASSERT_TRUE(
      incremental_manifest::write_manifest(t.path(), incremental_manifest::build_manifest(t.path(), g, nullptr, false))
          .ok());
  auto r = run_vellix({"--workspace", t.path(), "search", "parse"}, t.path());
  // The search itself fails in this test, but the staleness check comes before the index is
  // opened, so its warning can still be observed.
  EXPECT_EQ(r.status, 1);  // no index here
  EXPECT_EQ(r.err.find("warning:"), std::string::npos) << r.err;
  t.write("src/lib.rs", "pub fn parse() { changed(); }\n");
  t.write("src/new.RS", "x");
  r = run_vellix({"--workspace", t.path(), "search", "parse"}, t.path());
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "warning: vellix data may be stale: 1 modified, 0 deleted, 1 unindexed file(s); run `vellix --workspace . "
            "rebuild`.\n");
}

}  // namespace
}  // namespace vellix
