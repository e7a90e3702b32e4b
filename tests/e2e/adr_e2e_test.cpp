// The built `vellix` program's `adr` and `check-adr-links` commands on fixture workspaces: exact
// output, exit statuses, what lands in the registry file, and concurrent writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace adr_e2e_test {

namespace fs = std::filesystem;
namespace adr = vellix::manage::adr;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

const std::string kNotFound9 = "Error: ADR `ADR-0009` not found\n";
const std::string kFormatError = "Error: unknown output format `yaml`\nValid formats: text, json\n";
// The row of 14 equals signs matches the 14 characters of the title above it. Link checks in three
// tests build their exact expected output on this header.
const std::string kLinkHeader = "ADR Link Check\n==============\n\n";

// A temporary copy of a fixture workspace under tests/fixtures/registries/ (empty for "").
class Workspace {
 public:
  // With a fixture name, its tree is copied first, so runs of the program change only the copy.
  // Without one, the workspace starts as a bare temporary directory.
  explicit Workspace(const std::string& fixture = "") {
    if (!fixture.empty())
      fs::copy(std::string(VELLIX_FIXTURES_DIR) + "/registries/" + fixture, dir_.path(), fs::copy_options::recursive);
    // The program prints canonical paths. If the temporary directory is reached through a symbolic
    // link, comparing output with the raw path would fail, so root_ holds the resolved form, or
    // the raw one when resolving fails.
    root_ = vellix::os::canonicalize(dir_.path()).value_or(dir_.path());
  }
  // The workspace as `vellix` names it: its canonical path.
  const std::string& root() const { return root_; }
  std::string registry() const { return root_ + "/.vellix/registries/adr.vx"; }
  // True for a file or a directory; a stat error of whatever kind counts as absent.
  bool has(const std::string& rel) const { return vellix::os::stat(root_ + "/" + rel).ok(); }
  void write(const std::string& rel, const std::string& text) const { dir_.write(rel, text); }
  // The member shares its name with the namespace. Lookup of a name before `::` ignores functions,
  // so `vellix::testing` still means the namespace here.
  ProgramRun vellix(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }
  // Reads the registry through the library's own loader instead of parsing program output, so the
  // file is checked independently of `adr list`. A failed load or an absent registry is recorded
  // as a non-fatal failure and gives an empty registry, so a size assertion must come before
  // indexing into it.
  adr::AdrRegistry stored() const {
    auto r = adr::load_adr_registry(root_);
    EXPECT_TRUE(r.ok() && r->has_value());
    return r.ok() && r->has_value() ? **r : adr::AdrRegistry{};
  }

 private:
  TempDir dir_;
  std::string root_;
};

// Splits at line feeds and drops them. A final line feed adds no empty last element: "a\nb\n"
// gives two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fixture holds three ADR documents and no registry. The first add has to import those three
// before it allocates, which is why the new id is ADR-0004 and the stored registry has four
// records.
TEST(AdrCommand, AddCreatesTheRegistryFromTheDocuments) {
  const Workspace ws("adr");
  const ProgramRun add = ws.vellix({"adr", "add", "--title", "Use Y"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "Allocated ADR-0004\nadr add: created " + ws.registry() + "\n");
  EXPECT_EQ(add.err, "");
  const adr::AdrRegistry reg = ws.stored();
  ASSERT_EQ(reg.adr.size(), 4u);
  // The dates do not rise with the ids (2024, then 2023 twice), so a registry ordered by date
  // would fail here. They are plain dates, unlike the timestamp given to an added record.
  const std::vector<std::pair<std::string, std::string>> seeded = {
      {"ADR-0001", "2024-02-03"}, {"ADR-0002", "2023-05-06"}, {"ADR-0003", "2023-11-20"}};
  for (size_t i = 0; i < seeded.size(); ++i) {
    EXPECT_EQ(reg.adr[i].id, seeded[i].first);
    EXPECT_EQ(reg.adr[i].status, "accepted");
    EXPECT_EQ(reg.adr[i].created_at, seeded[i].second) << seeded[i].first;
  }
  const adr::AdrRecord& added = reg.adr[3];
  EXPECT_EQ(added.id, "ADR-0004");
  EXPECT_EQ(added.title, "Use Y");
  EXPECT_EQ(added.status, "proposed");
  EXPECT_FALSE(added.superseded_by.has_value());
  // The time depends on the clock, so only its form is pinned. regex_match must cover the whole
  // string, so extra text around the timestamp fails.
  EXPECT_TRUE(std::regex_match(added.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << added.created_at;
  // Building the expected body around the record's own created_at keeps the comparison exact, and
  // also requires the front matter and the record to carry the same time.
  EXPECT_EQ(added.body, "---\nid: ADR-0004\ntitle: \"Use Y\"\nstatus: proposed\nsuperseded_by: null\ncreated_at: \"" +
                            added.created_at +
                            "\"\n---\n\n# ADR-0004: Use Y\n\n## Context\n\n## Decision\n\n## Consequences\n");
  // The body lives in the registry alone; add writes no Markdown file beside the older documents.
  EXPECT_FALSE(ws.has("design/adr/0004-use-y.md"));

  // With the registry now on disk, the next id continues from it and the message changes from
  // "created" to "updated".
  const ProgramRun next = ws.vellix({"adr", "add", "--title", "Use Z"});
  EXPECT_EQ(next.out, "Allocated ADR-0005\nadr add: updated " + ws.registry() + "\n");
}

TEST(AdrCommand, DryRunAddAllocatesTheSameIdAndCreatesNothing) {
  const Workspace ws("adr");
  // The second round would show ADR-0005 or "would update" if the first had saved anything.
  for (int round = 0; round < 2; ++round) {
    const ProgramRun r = ws.vellix({"adr", "add", "--title", "Use Y", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Allocated ADR-0004");
    EXPECT_EQ(lines[1], "adr add: would create " + ws.registry());
    // rfind with position 0 tests for a prefix. No registry exists yet, so the preview consists
    // entirely of added lines.
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("+ ", 0), 0u) << lines[i];
    EXPECT_NE(r.out.find("+         \"id\": \"ADR-0004\",\n"), std::string::npos);
    EXPECT_FALSE(ws.has(".vellix"));
  }
}

// The steps share one workspace and build on each other: later expectations rely on the registry,
// ids and statuses left by earlier commands, so they cannot be reordered freely.
TEST(AdrCommand, TransitionsAndTheirErrors) {
  const Workspace ws("adr");
  // An unknown id is refused before anything is written, although accepting a known id in the same
  // state creates the registry, as the next step shows.
  const ProgramRun missing = ws.vellix({"adr", "accept", "ADR-0009"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, kNotFound9);
  EXPECT_FALSE(ws.has(".vellix"));

  // ADR-0001 is already accepted in its document, yet this run still reports "created" because the
  // registry file itself is new. Repeating it changes nothing and still exits with 0.
  const ProgramRun first = ws.vellix({"adr", "accept", "ADR-0001"});
  EXPECT_EQ(first.out, "adr accept: created " + ws.registry() + "\n");
  const ProgramRun second = ws.vellix({"adr", "accept", "ADR-0001"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "adr accept: unchanged " + ws.registry() + "\n");
  const ProgramRun dry = ws.vellix({"adr", "deprecate", "ADR-0001", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out.rfind("adr deprecate: would update " + ws.registry() + "\n  @@ ", 0), 0u) << dry.out;
  EXPECT_NE(dry.out.find("\n-         \"status\": \"accepted\",\n+         \"status\": \"deprecated\",\n"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(ws.stored().adr[0].status, "accepted");

  // Neither id exists. The message names ADR-0009, which pins that the superseding record is
  // looked up first.
  const ProgramRun neither = ws.vellix({"adr", "supersede", "ADR-0007", "--by", "ADR-0009"});
  EXPECT_EQ(neither.status, 2);
  EXPECT_EQ(neither.err, "Error: superseding ADR `ADR-0009` not found \u2014 create it first with `adr add`\n");

  // These adds take ADR-0004 and ADR-0005, the ids that the supersede and reject steps name, so
  // the test stops if one fails.
  ASSERT_EQ(ws.vellix({"adr", "add", "--title", "Four"}).status, 0);
  ASSERT_EQ(ws.vellix({"adr", "add", "--title", "Five"}).status, 0);
  const ProgramRun superseded = ws.vellix({"adr", "supersede", "ADR-0002", "--by", "ADR-0005"});
  EXPECT_EQ(superseded.out, "adr supersede: updated " + ws.registry() + "\n");
  const ProgramRun rejected = ws.vellix({"adr", "reject", "ADR-0004"});
  EXPECT_EQ(rejected.out, "adr reject: updated " + ws.registry() + "\n");
  const ProgramRun list = ws.vellix({"adr", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "ADR-0001  [accepted]  Use X for storage\n"
            "ADR-0002  [superseded] -> ADR-0005  Keep a cache layer\n"
            "ADR-0003  [accepted]  Split the crates\n"
            "ADR-0004  [rejected]  Four\n"
            "ADR-0005  [proposed]  Five\n");
  const ProgramRun json = ws.vellix({"adr", "list", "--format", "json"});
  EXPECT_NE(json.out.find("    \"id\": \"ADR-0002\",\n    \"title\": \"Keep a cache layer\",\n    \"status\": "
                          "\"superseded\",\n    \"superseded_by\": \"ADR-0005\",\n    \"file\": "
                          "\".vellix/registries/adr.vx#ADR-0002\"\n"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"superseded_by\": null,\n    \"file\": \".vellix/registries/adr.vx#ADR-0001\""),
            std::string::npos);

  // init on an existing registry keeps its records and does not seed it again from the documents.
  const ProgramRun init = ws.vellix({"adr", "init"});
  EXPECT_EQ(init.out, "adr init: unchanged " + ws.registry() + "\n");
}

// The cases run in turn in one workspace, so each relies on the earlier ones having written
// nothing.
TEST(AdrCommand, EmptyWorkspace) {
  const Workspace ws;
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;
  };
  // Having nothing to check counts as success, with status 0, while an unknown format or a title
  // of blanks alone is refused with status 2 and leaves standard output empty.
  const std::vector<Case> cases = {
      {{"adr", "list"}, 0, "No managed ADR records.\n", ""},
      {{"adr", "list", "--format", "json"}, 0, "[]\n", ""},
      {{"adr", "list", "--format", "yaml"}, 2, "", kFormatError},
      {{"adr", "check"},
       0,
       "adr check\n=========\nsource: none\n\nSKIPPED: skipped: no registry configured (neither "
       ".vellix/registries/adr.vx nor design/adr present)\n",
       ""},
      {{"adr", "check", "--format", "yaml"}, 2, "", kFormatError},
      {{"check-adr-links"},
       0,
       kLinkHeader + "ADRs    : 0\nCitations: 0\n\nAll ADR citations resolve to accepted records.\n",
       ""},
      {{"adr", "add", "--title", "  "}, 2, "", "Error: ADR title cannot be empty\n"},
      {{"adr", "init", "--dry-run"},
       0,
       "adr init: would create " + ws.registry() +
           "\n+ {\n+   \"registry\": \"adr\",\n+   \"schema_version\": 1,\n+   \"payload\": {\n+     "
           "\"schema_version\": 1,\n+     \"adr\": []\n+   }\n+ }\n",
       ""},
  };
  for (const Case& c : cases) {
    const ProgramRun r = ws.vellix(c.words);
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    EXPECT_EQ(r.status, c.status) << line;
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
  }
  // Covers the whole table at once: neither the refused add nor the init preview may leave even
  // the directory behind.
  EXPECT_FALSE(ws.has(".vellix"));
}

TEST(AdrCommand, CitationOfAnUnknownAdrFailsBothChecks) {
  const Workspace ws("adr");
  std::string lib;
  for (int i = 1; i < 12; ++i) lib += "// line " + std::to_string(i) + "\n";
  ws.write("crates/a/src/lib.rs", lib + "// ADR-0099: x\n// ADR-0001: fine\n");
  const ProgramRun links = ws.vellix({"check-adr-links"});
  EXPECT_EQ(links.status, 1);
  EXPECT_EQ(links.out,
            kLinkHeader +
                "ADRs    : 3\nCitations: 2\n\nCitations to unknown ADRs:\n  ADR-0099  (crates/a/src/lib.rs:12)\n\n");
  EXPECT_EQ(links.err, "");

  const ProgramRun check = ws.vellix({"adr", "check", "--format", "json"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out,
            "{\n  \"surface\": \"adr\",\n  \"state\": \"failed\",\n  \"source\": {\n    \"kind\": \"legacy\",\n    "
            "\"path\": \"design/adr\"\n  },\n  \"findings\": [\n    \"citation to unknown ADR `ADR-0099` at "
            "crates/a/src/lib.rs:12\"\n  ],\n  \"summary\": \"3 ADR(s), 2 citation(s)\"\n}\n");
  // The check has run before the format is refused.
  const ProgramRun yaml = ws.vellix({"adr", "check", "--format", "yaml"});
  // The findings alone would give status 1; the refused format turns it into 2 and suppresses the
  // report.
  EXPECT_EQ(yaml.status, 2);
  EXPECT_EQ(yaml.out, "");
  EXPECT_EQ(yaml.err, kFormatError);
}

// A damaged registry is handled in three ways: check fails with 1, the reading commands warn and
// fall back to the documents, and the commands that would write stop with 2.
TEST(AdrCommand, CorruptRegistryIsReportedNotPassedOver) {
  const Workspace ws("adr");
  ws.write(".vellix/registries/adr.vx", "VXB1 truncated");
  // Only the start of the message is fixed; the loader's reason after the path is left open.
  const std::string read_error = "read " + ws.registry() + ": ";

  const ProgramRun check = ws.vellix({"adr", "check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("FAILED: registry is invalid\n\nFindings (1):\n  - " + read_error), std::string::npos)
      << check.out;

  const ProgramRun list = ws.vellix({"adr", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out.rfind("ADR-0001  [accepted]  Use X for storage\n", 0), 0u) << list.out;
  EXPECT_EQ(list.err.rfind("warning: " + read_error, 0), 0u) << list.err;
  EXPECT_TRUE(list.err.ends_with("; using design/adr\n")) << list.err;

  const ProgramRun links = ws.vellix({"check-adr-links"});
  EXPECT_EQ(links.status, 0);
  EXPECT_EQ(links.out, kLinkHeader + "ADRs    : 3\nCitations: 0\n\nAll ADR citations resolve to accepted records.\n");
  EXPECT_EQ(links.err, list.err);

  // Writers must not fall back to the documents as list does, because saving from there would
  // replace the unreadable registry.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"adr", "add", "--title", "T"}, {"adr", "init"}, {"adr", "accept", "ADR-0001"}}) {
    const ProgramRun r = ws.vellix(words);
    EXPECT_EQ(r.status, 2) << words[1];
    EXPECT_EQ(r.out, "") << words[1];
    EXPECT_EQ(r.err.rfind("Error: " + read_error, 0), 0u) << r.err;
  }
}

// Sixteen processes race to create and extend one registry. A lost update would show as a missing
// record, a shared id or a missing title.
TEST(AdrCommand, ConcurrentAddsKeepEveryRecord) {
  const Workspace ws;
  constexpr int kWriters = 16;
  // Sized before the threads start, so each one assigns its own element and the vector never
  // reallocates. The results are read only after the joins.
  std::vector<ProgramRun> runs(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] { runs[i] = ws.vellix({"adr", "add", "--title", "T" + std::to_string(i)}); });
  for (std::thread& t : threads) t.join();
  // A set exposes duplicates: if two runs both printed "Allocated ADR-0003", it would hold 15
  // lines instead of 16. A run without output adds nothing and also leaves it short.
  std::set<std::string> allocated;
  for (const ProgramRun& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    if (!lines.empty()) allocated.insert(lines[0]);
  }
  EXPECT_EQ(allocated.size(), size_t{kWriters});
  const adr::AdrRegistry reg = ws.stored();
  ASSERT_EQ(reg.adr.size(), size_t{kWriters});
  // Which writer gets which id depends on timing, so ids are compared by position but titles only
  // by how many distinct ones were kept.
  std::set<std::string> titles;
  for (int i = 0; i < kWriters; ++i) {
    char id[16];
    // Ids count from 1: i = 0 gives ADR-0001 and i = 15 gives ADR-0016, eight characters that fit
    // the buffer with their terminator.
    std::snprintf(id, sizeof id, "ADR-%04d", i + 1);
    EXPECT_EQ(reg.adr[i].id, id);
    EXPECT_TRUE(allocated.contains(std::string("Allocated ") + id)) << id;
    titles.insert(reg.adr[i].title);
  }
  EXPECT_EQ(titles.size(), size_t{kWriters});
}

}  // namespace adr_e2e_test
