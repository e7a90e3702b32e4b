// The landmine verbs: id allocation and sorted unique lists of `add`, link and unlink, update and
// remove, the import of design/landmines.md, the registry check, the overview count and the
// grouping by crate directory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registry_fixture.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::landmines {
namespace landmine_verbs_test {

using registry_io::RegistryCheckReport;
using registry_io::RegistryCheckState;
using registry_io::RegistryWriteStatus;
using testing::TempDir;

// A fixed time, so a test can compare created_at with an exact text instead of a moving clock.
const auto kClock = [] { return std::string("2025-01-31T08:00:00Z"); };
// Serves two callers: `add` returns this text bare, while the registry check puts the record id
// and a colon in front of it.
const std::string kNoReference = "landmine must reference at least one of: path, symbol, ADR, feature, invariant";
const std::string kNoRegistry = "no managed registry at .vellix/registries/landmines.vx";

std::string managed_file(const TempDir& ws) {
  return registry_io::managed_registry_path(ws.path(), "landmines").string();
}

// The defaults give one path, which satisfies the rule that a landmine needs a reference. A test
// that wants a broken record has to ask for it.
Landmine mine(std::string id, std::string title = "t", std::vector<std::string> paths = {"src/a.rs"}) {
  Landmine l;
  l.id = std::move(id);
  l.title = std::move(title);
  l.severity = "high";
  l.status = "active";
  l.paths = std::move(paths);
  l.created_at = "2024-05-01T09:30:00Z";
  return l;
}

// Saves straight through the registry writer and skips the checks of `add`, so tests can plant
// equal ids, blank titles and malformed ids. It returns void because ASSERT_TRUE leaves the
// function with a bare return; a failure therefore ends this helper and not the calling test.
void put(const TempDir& ws, std::vector<Landmine> records) {
  ASSERT_TRUE(save_landmine_registry(ws.path(), LandmineRegistry{1, std::move(records)}, false).ok());
}

// Uses EXPECT because a function with a return value cannot hold ASSERT. A failed or empty load is
// recorded as a failure and yields a registry without records.
LandmineRegistry loaded(const TempDir& ws) {
  auto r = load_landmine_registry(ws.path());
  EXPECT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "no registry" : r.error());
  return r.ok() && r->has_value() ? **r : LandmineRegistry{};
}

// Joins id and title, so one comparison covers the order and also tells apart records that share
// an id.
std::vector<std::string> ids(const LandmineRegistry& r) {
  std::vector<std::string> out;
  for (const auto& l : r.landmine) out.push_back(l.id + "/" + l.title);
  return out;
}

NewLandmine new_mine(std::string title, std::vector<std::string> paths) {
  NewLandmine n;
  n.title = std::move(title);
  n.severity = "high";
  n.status = "active";
  n.references.paths = std::move(paths);
  return n;
}

// An unexpected success comes back as "<ok LM-0001>" rather than an empty text, so the failing
// comparison shows which id was handed out.
std::string add_error(const TempDir& ws, const NewLandmine& n) {
  auto r = add_landmine(ws.path(), n, kClock, false);
  return r.ok() ? "<ok " + r->first + ">" : r.error();
}

TEST(LandmineAdd, AllocatesIdsAndCreatesTheRegistry) {
  TempDir ws;
  // The paths arrive unsorted and with b twice; the stored list must be a, b.
  auto first = add_landmine(ws.path(), new_mine("A", {"b", "a", "b"}), kClock, false);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->first, "LM-0001");
  EXPECT_EQ(first->second.status, RegistryWriteStatus::Created);
  LandmineRegistry r = loaded(ws);
  EXPECT_EQ(r.schema_version, 1u);
  ASSERT_EQ(r.landmine.size(), 1u);
  EXPECT_EQ(r.landmine[0].paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.landmine[0].created_at, "2025-01-31T08:00:00Z");

  // A later link of c and a gives a, b, c.
  LandmineReferences more;
  // Here a is already linked, so the merge has to drop it again and not just append the new paths.
  more.paths = {"c", "a"};
  ASSERT_TRUE(link_landmine(ws.path(), "LM-0001", more, false).ok());
  EXPECT_EQ(loaded(ws).landmine[0].paths, (std::vector<std::string>{"a", "b", "c"}));

  struct Case {
    std::vector<std::string> existing;
    std::string want;
  };
  // The next id is the largest number in use plus one, so gaps stay open: 1 and 7 give 8, not 2.
  // An id without a number, such as LM-x, does not count. Four digits are a minimum width, so 9999
  // is followed by 10000.
  const Case cases[] = {
      {{"LM-0001", "LM-0007", "LM-x"}, "LM-0008"},
      {{"LM-9999"}, "LM-10000"},
      {{"LM-x"}, "LM-0001"},
  };
  for (const Case& c : cases) {
    TempDir w;
    std::vector<Landmine> records;
    for (const auto& id : c.existing) records.push_back(mine(id));
    put(w, records);
    // The dry run still works out the id and the status. The status is Updated and not Created,
    // because put has already written the managed file.
    auto dry = add_landmine(w.path(), new_mine("N", {"p"}), kClock, true);
    ASSERT_TRUE(dry.ok()) << dry.error();
    EXPECT_EQ(dry->first, c.want);
    EXPECT_EQ(dry->second.status, RegistryWriteStatus::Updated);
    EXPECT_EQ(loaded(w).landmine.size(), c.existing.size());  // a dry run writes nothing
  }
}

TEST(LandmineAdd, KeepsTextsAsGivenAndValidatesInOrder) {
  TempDir ws;
  // The spaces around the title and the summary must survive: blank texts are rejected, but
  // accepted ones are not trimmed.
  NewLandmine n = new_mine("  A  ", {"p"});
  n.summary = " s ";
  n.owner = "";
  n.references.symbols = {"z", "", "z"};
  ASSERT_TRUE(add_landmine(ws.path(), n, kClock, false).ok());
  const Landmine l = loaded(ws).landmine.at(0);
  EXPECT_EQ(l.title, "  A  ");
  EXPECT_EQ(l.summary, " s ");
  // An empty owner is stored as a present, empty value, which differs from no owner at all.
  EXPECT_EQ(l.owner, std::optional<std::string>(""));
  // The empty symbol is kept. The list is only sorted and cleared of duplicates, so z, "", z
  // becomes "", z.
  EXPECT_EQ(l.symbols, (std::vector<std::string>{"", "z"}));

  // All three records lack references, so the differing errors show the order: title first, then
  // severity, then references. The summary does not count as a reference.
  TempDir empty;
  NewLandmine summary_only = new_mine("T", {});
  summary_only.summary = "only a summary";
  NewLandmine blank = new_mine("   ", {});
  NewLandmine no_severity = new_mine("T", {});
  no_severity.severity = " ";
  EXPECT_EQ(add_error(empty, summary_only), kNoReference);
  EXPECT_EQ(add_error(empty, blank), "landmine title cannot be empty");
  EXPECT_EQ(add_error(empty, no_severity), "landmine severity is required");
  // A rejected `add` must not leave even an empty directory behind.
  EXPECT_FALSE(os::exists(empty / ".vellix"));
}

TEST(LandmineEdit, NeedsARegistryAndTheRecord) {
  TempDir none;
  // The lists are filled by position: paths come first and symbols second, so a reordered struct
  // would change what this test links.
  const LandmineReferences refs{{"x"}, {}, {}, {}, {}};
  // Unlike `add`, these verbs do not create a registry. The missing file is reported before the id
  // or the arguments matter, even for an update that changes nothing.
  EXPECT_EQ(link_landmine(none.path(), "LM-0001", refs, false).error(), kNoRegistry);
  EXPECT_EQ(unlink_landmine(none.path(), "LM-0001", refs, false).error(), kNoRegistry);
  EXPECT_EQ(update_landmine(none.path(), "LM-0001", {}, false).error(), kNoRegistry);
  EXPECT_EQ(remove_landmine(none.path(), "LM-0001", false).error(), kNoRegistry);
  EXPECT_FALSE(os::exists(none / ".vellix"));

  TempDir ws;
  put(ws, {mine("LM-0001")});
  // With a registry present, the four verbs share one message for an unknown id.
  const std::string missing = "landmine `LM-0002` not found";
  EXPECT_EQ(link_landmine(ws.path(), "LM-0002", refs, false).error(), missing);
  EXPECT_EQ(unlink_landmine(ws.path(), "LM-0002", refs, false).error(), missing);
  EXPECT_EQ(update_landmine(ws.path(), "LM-0002", {}, false).error(), missing);
  EXPECT_EQ(remove_landmine(ws.path(), "LM-0002", false).error(), missing);

  // A corrupt managed file is the load error for every verb.
  TempDir bad;
  bad.write(".vellix/registries/landmines.vx", "not a registry");
  auto err = link_landmine(bad.path(), "LM-0001", refs, false);
  ASSERT_FALSE(err.ok());
  // Only the start is compared, because the path and the decoder's reason follow it.
  EXPECT_TRUE(err.error().starts_with("read ")) << err.error();
  // The failed verb must leave the damaged bytes as they were and not replace them with a new
  // registry.
  EXPECT_EQ(testing::file_bytes(bad / ".vellix/registries/landmines.vx"), std::string("not a registry"));
}

TEST(LandmineEdit, UnlinkKeepsOrderAndTheCheckReportsTheEmptyRecord) {
  TempDir ws;
  // The paths are unsorted on purpose: saving sorts records by id but leaves the lists inside a
  // record alone.
  Landmine l = mine("LM-0001", "t", {"c", "a", "b"});
  l.symbols = {"s"};
  put(ws, {l});
  LandmineReferences drop;
  // A reference that is not linked, here nope, is ignored without an error. Taking a out of c, a,
  // b leaves c, b in the old order, whereas `add` and link sort their lists.
  drop.paths = {"a", "nope"};
  ASSERT_TRUE(unlink_landmine(ws.path(), "LM-0001", drop, false).ok());
  EXPECT_EQ(loaded(ws).landmine[0].paths, (std::vector<std::string>{"c", "b"}));

  // This removes the last references. Unlink accepts that without validating the record, so it is
  // the registry check that reports it.
  drop = {{"c", "b"}, {"s"}, {}, {}, {}};
  ASSERT_TRUE(unlink_landmine(ws.path(), "LM-0001", drop, false).ok());
  const RegistryCheckReport report = check_landmine_registry(ws.path(), graph::EntityGraph{});
  EXPECT_EQ(report.state, RegistryCheckState::Failed);
  EXPECT_EQ(report.findings, (std::vector<std::string>{"LM-0001: " + kNoReference}));
}

TEST(LandmineEdit, UpdateAndRemove) {
  TempDir ws;
  Landmine l = mine("LM-0001");
  l.summary = "s";
  // Two records share LM-0002 so that the remove at the end can show what happens to duplicates.
  put(ws, {l, mine("LM-0002", "second"), mine("LM-0002", "twin")});
  const std::string before = *testing::file_bytes(managed_file(ws));

  // A field set to an empty text is a change and gets validated; a field left unset keeps its
  // stored value. The failed update must leave the file identical byte for byte.
  LandmineCorrection empty_severity;
  empty_severity.severity = "";
  EXPECT_EQ(update_landmine(ws.path(), "LM-0001", empty_severity, false).error(), "landmine severity is required");
  EXPECT_EQ(testing::file_bytes(managed_file(ws)), before);

  LandmineCorrection owner_only;
  owner_only.owner = "";
  ASSERT_TRUE(update_landmine(ws.path(), "LM-0001", owner_only, false).ok());
  // Comparing the whole record shows that setting the owner touched no other field, and that an
  // empty owner is a legal value.
  Landmine want = l;
  want.owner = "";
  EXPECT_EQ(loaded(ws).landmine[0], want);

  // Filled by position as title, severity, summary and owner. There is no status among them, so
  // the status must still be active afterwards.
  LandmineCorrection all{"T2", "low", "s2", "me"};
  ASSERT_TRUE(update_landmine(ws.path(), "LM-0001", all, false).ok());
  const Landmine got = loaded(ws).landmine[0];
  EXPECT_EQ(got.title, "T2");
  EXPECT_EQ(got.severity, "low");
  EXPECT_EQ(got.summary, "s2");
  EXPECT_EQ(got.owner, std::optional<std::string>("me"));
  EXPECT_EQ(got.status, "active");

  // Remove drops every record with the id, so both second and twin go and only LM-0001 remains.
  ASSERT_TRUE(remove_landmine(ws.path(), "LM-0002", false).ok());
  EXPECT_EQ(ids(loaded(ws)), (std::vector<std::string>{"LM-0001/T2"}));
}

TEST(LandmineEdit, LinkOnATomlRegistryWritesTheManagedFile) {
  TempDir ws;
  const std::string toml =
      "[[landmine]]\nid = 'LM-0002'\ntitle = 'b'\nseverity = 'high'\n"
      "status = 'active'\npaths = ['x']\ncreated_at = '2024-01-01T00:00:00Z'\n";
  ws.write(kLegacyTomlFile, toml);
  LandmineReferences refs;
  refs.symbols = {"s"};
  // The record is read from the TOML file, but the result goes to the managed file. That file did
  // not exist yet, hence Created and not Updated, and the TOML bytes stay as they were.
  auto linked = link_landmine(ws.path(), "LM-0002", refs, false);
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(linked->status, RegistryWriteStatus::Created);
  EXPECT_TRUE(os::exists(managed_file(ws)));
  EXPECT_EQ(testing::file_bytes(ws / kLegacyTomlFile), toml);
  EXPECT_EQ(loaded(ws).landmine[0].symbols, (std::vector<std::string>{"s"}));
}

TEST(LandmineImport, ImportsNewTitlesOnce) {
  // Section B has no file line, so it becomes a record without references, which `add` would
  // refuse.
  const std::string legacy = "# Landmines\n\n### A\n**file:** b, a, b\n**symptom:** sa\n\n### B\n**fix:** fb\n";
  TempDir ws;
  ws.write(kLegacyMarkdownFile, legacy);
  int tick = 0;
  // Each call returns a new text, so the differing created_at values below prove that the clock is
  // read again for the second record.
  const auto clock = [&] { return "t" + std::to_string(++tick); };
  auto first = import_legacy_landmines(ws.path(), clock, false);
  ASSERT_TRUE(first.ok()) << first.error();
  LandmineRegistry r = loaded(ws);
  EXPECT_EQ(ids(r), (std::vector<std::string>{"LM-0001/A", "LM-0002/B"}));
  // The Markdown sections carry neither severity nor status, so the import fills in these fixed
  // values.
  for (const Landmine& l : r.landmine) {
    EXPECT_EQ(l.severity, "medium");
    EXPECT_EQ(l.status, "active");
  }
  EXPECT_EQ(r.landmine[0].paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.landmine[0].summary, "sa");
  EXPECT_NE(r.landmine[0].created_at, r.landmine[1].created_at);
  EXPECT_TRUE(r.landmine[1].paths.empty());  // not validated

  // Titles already in the registry are skipped, which makes a repeated import harmless: nothing is
  // left to add and the status is Unchanged.
  auto again = import_legacy_landmines(ws.path(), clock, false);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->status, RegistryWriteStatus::Unchanged);
  EXPECT_EQ(loaded(ws).landmine.size(), 2u);

  // Ids run on after the largest; two equal titles in the file are both imported.
  TempDir more;
  // Section A matches the stored title and is skipped. The second C is compared with the registry
  // as it was before the import, not with the first C, so it gets 7 after 6.
  put(more, {mine("LM-0005", "A")});
  more.write(kLegacyMarkdownFile, "### A\n### C\n### C\n");
  ASSERT_TRUE(import_legacy_landmines(more.path(), kClock, false).ok());
  EXPECT_EQ(ids(loaded(more)), (std::vector<std::string>{"LM-0005/A", "LM-0006/C", "LM-0007/C"}));

  TempDir headless;
  // A heading with two hashes opens no section. Finding no section is an error and not an empty
  // import, and no directory is created.
  headless.write(kLegacyMarkdownFile, "## A\n**file:** a\n**symptom:** s\n");
  EXPECT_EQ(import_legacy_landmines(headless.path(), kClock, false).error(),
            "no legacy landmines found at design/landmines.md");
  EXPECT_FALSE(os::exists(headless / ".vellix"));
}

// Many sections: the ids run on exactly, one per section, past the four-digit width.
TEST(LandmineImport, ManySections) {
  TempDir ws;
  std::string text;
  constexpr int kSections = 12000;
  // The backslash in the path must come through the import as written; it is not turned into a
  // slash.
  for (int i = 0; i < kSections; ++i)
    text += "### s" + std::to_string(i) + "\n**file:** f\\" + std::to_string(i) + "\n";
  ws.write(kLegacyMarkdownFile, text);
  auto dry = import_legacy_landmines(ws.path(), kClock, true);
  ASSERT_TRUE(dry.ok()) << dry.error();
  ASSERT_TRUE(import_legacy_landmines(ws.path(), kClock, false).ok());
  const LandmineRegistry r = loaded(ws);
  ASSERT_EQ(r.landmine.size(), size_t{kSections});
  EXPECT_EQ(r.landmine.front().id, "LM-0001");
  EXPECT_EQ(r.landmine.back().id, "LM-9999");  // byte order: LM-10000 … LM-12000 sort before LM-2…
  bool found = false;
  // Sections count from 0 and ids from 1, so the last section, s11999, must own LM-12000.
  for (const Landmine& l : r.landmine)
    if (l.id == "LM-12000") found = l.title == "s11999" && l.paths == std::vector<std::string>{"f\\11999"};
  EXPECT_TRUE(found);
}

TEST(LandmineCheck, SourcesAndLoadErrors) {
  const graph::EntityGraph empty;
  TempDir none;
  // With no source at all the check is Skipped, which callers can tell apart from an Ok result.
  const RegistryCheckReport skipped = check_landmine_registry(none.path(), empty);
  EXPECT_EQ(skipped.state, RegistryCheckState::Skipped);

  TempDir legacy;
  // These sections have no references, yet the check stays Ok: Markdown entries are counted in a
  // note and not validated as records.
  legacy.write(kLegacyMarkdownFile, "### A\n### B\n");
  const RegistryCheckReport l = check_landmine_registry(legacy.path(), empty);
  EXPECT_EQ(l.state, RegistryCheckState::Ok);
  EXPECT_TRUE(l.findings.empty());
  EXPECT_EQ(
      l.notes,
      (std::vector<std::string>{"2 legacy landmine(s) in design/landmines.md; run `landmines import` to manage them"}));
  EXPECT_EQ(l.summary, "legacy landmines present");

  TempDir bad;
  bad.write(".vellix/registries/landmines.vx", "garbage");
  // A load error becomes the single finding of a report; the check itself does not fail with an
  // error.
  const RegistryCheckReport b = check_landmine_registry(bad.path(), empty);
  EXPECT_EQ(b.state, RegistryCheckState::Failed);
  EXPECT_EQ(b.summary, "registry is invalid");
  ASSERT_EQ(b.findings.size(), 1u);
  EXPECT_TRUE(b.findings[0].starts_with("read ")) << b.findings[0];
}

TEST(LandmineCheck, FindingsAndNotesInOrder) {
  TempDir ws;
  ws.write("src/here.rs", "");
  TempDir outside;
  outside.write("secret", "");
  // The target exists but lies outside the workspace, so following the link would wrongly make the
  // path look present.
  testing::make_symlink(outside / "secret", ws / "src/out");
  // The explicit length of 13 covers 11 characters of path, the NUL and the x. Cut at the NUL, the
  // text would name src/here.rs, which exists, and the finding would be lost.
  const std::string with_nul("src/here.rs\0x", 13);
  // Only the first path is acceptable. The absolute path and the one with `..` inside name files
  // that exist and are still reported, so existence alone is not enough.
  Landmine a =
      mine("LM-0001", "a",
           {"src/here.rs", "src/gone.rs", outside / "secret", "../x", "src/../src/here.rs", "src/out", with_nul});
  a.symbols = {"crate::known", "crate::unknown"};
  a.related_adrs = {"ADR-0001", "ADR-0009"};
  // Its path is good, so this record adds just the blank title and the repeated id to the
  // findings.
  Landmine dup = mine("LM-0001", "", {"src/here.rs"});
  put(ws, {a, dup});

  // No graph entities and no known ADR: neither is tested.
  RegistryCheckReport r = check_landmine_registry(ws.path(), graph::EntityGraph{});
  const std::vector<std::string> base = {
      "LM-0001: path `src/gone.rs` no longer exists", "LM-0001: path `" + outside / "secret" + "` no longer exists",
      "LM-0001: path `../x` no longer exists",        "LM-0001: path `src/../src/here.rs` no longer exists",
      "LM-0001: path `src/out` no longer exists",     "LM-0001: path `" + with_nul + "` no longer exists",
      "LM-0001: landmine title cannot be empty",      "duplicate landmine ID `LM-0001`",
  };
  EXPECT_EQ(r.findings, base);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.summary, "2 landmine(s)");
  EXPECT_EQ(r.state, RegistryCheckState::Failed);

  // An empty ADR registry knows no ids either.
  ASSERT_TRUE(adr::save_adr_registry(ws.path(), adr::AdrRegistry{1, {}}, false).ok());
  EXPECT_EQ(check_landmine_registry(ws.path(), graph::EntityGraph{}).findings, base);

  // The check also learns ADR ids from Markdown files. The empty managed ADR registry is removed
  // next, leaving this file as the source of known ids.
  ws.write("design/adr/0001-a.md", "---\nid: ADR-0001\ntitle: \"A\"\nstatus: accepted\n---\n");
  ASSERT_TRUE(os::remove_file(ws / ".vellix/registries/adr.vx").ok());
  const graph::EntityGraph g =
      testing::make_graph({testing::graph_entity("crate::known", graph::model::EntityKind::Struct)});
  r = check_landmine_registry(ws.path(), g);
  std::vector<std::string> want = base;
  // Index 6 lies after the six path findings of the first record and before the title finding of
  // the second: a record's ADR findings follow its paths.
  want.insert(want.begin() + 6, "LM-0001: related ADR `ADR-0009` not found");
  EXPECT_EQ(r.findings, want);
  // An unresolved symbol is a note and not a finding, so it cannot fail the check.
  EXPECT_EQ(r.notes,
            (std::vector<std::string>{"LM-0001: symbol `crate::unknown` does not resolve in the current graph"}));

  // Notes alone keep the check ok.
  TempDir quiet;
  quiet.write("p", "");
  Landmine s = mine("LM-0001", "s", {"p"});
  s.symbols = {"nowhere"};
  put(quiet, {s});
  r = check_landmine_registry(quiet.path(), g);
  EXPECT_EQ(r.state, RegistryCheckState::Ok);
  EXPECT_EQ(r.notes.size(), 1u);
}

TEST(LandmineCount, BySource) {
  TempDir none;
  // No source gives nullopt, while a source that is present but unreadable gives 0, as the corrupt
  // file below shows.
  EXPECT_EQ(count_landmine_records(none.path()), std::nullopt);

  TempDir managed;
  put(managed, {mine("LM-0001"), mine("LM-0002")});
  EXPECT_EQ(count_landmine_records(managed.path()), 2u);

  TempDir corrupt;
  corrupt.write(".vellix/registries/landmines.vx", "x");
  EXPECT_EQ(count_landmine_records(corrupt.path()), 0u);

  TempDir markdown;
  markdown.write(kLegacyMarkdownFile, "### A\n### B\n### C\n");
  EXPECT_EQ(count_landmine_records(markdown.path()), 3u);

  // A TOML registry that loads is counted by its records; a broken one falls back to the
  // Markdown sections.
  TempDir toml;
  toml.write(kLegacyTomlFile,
             "[[landmine]]\nid = 'LM-0002'\ntitle = 'b'\nseverity = 'high'\n"
             "status = 'active'\npaths = ['x']\ncreated_at = 'c'\n");
  EXPECT_EQ(count_landmine_records(toml.path()), 1u);
  // The broken file replaces the good one. There is no Markdown to fall back to, so the count is 0
  // and not nullopt.
  toml.write(kLegacyTomlFile, "[[landmine\n");
  EXPECT_EQ(count_landmine_records(toml.path()), 0u);
}

TEST(LandmineCrates, GroupsPathsByCrateDirectory) {
  TempDir none;
  EXPECT_EQ(landmines_by_crate_dir(none.path()), std::nullopt);

  TempDir ws;
  // A path is trimmed, one leading slash is tolerated and inner backslashes act as separators, so
  // ` tools\bar\main.rs ` lands in bar. A leading backslash matches nothing, and neither do
  // `crates` alone or src/x.rs, while `crates/` yields an empty name. A landmine is listed once
  // per matching path, so foo holds one twice.
  put(ws, {mine("LM-0001", "one", {"crates/foo/src/lib.rs", "/crates/foo", "crates", "\\crates\\bar\\x.rs"}),
           mine("LM-0002", "two", {" tools\\bar\\main.rs ", "apps/baz", "src/x.rs", "crates/"})});
  const LandmineLinesByCrate want = {
      {"", {"- two"}},
      {"bar", {"- two"}},
      {"baz", {"- two"}},
      {"foo", {"- one", "- one"}},
  };
  EXPECT_EQ(landmines_by_crate_dir(ws.path()), want);
}

}  // namespace landmine_verbs_test
}  // namespace vellix::manage::landmines
