// The landmine registry: load and save with the legacy TOML file, validation, and the reader of
// the hand-written design/landmines.md.
#include "vellix_core/registries/manage/landmines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cbor.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/registries/manage/registry_fixture.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::landmines {
namespace landmines_test {

using registry_io::RegistryWriteStatus;
using testing::TempDir;

// Passes validation as it stands, thanks to its single path; tests clear or replace fields to
// reach the failing cases.
Landmine mine(std::string id, std::string title = "t") {
  Landmine l;
  l.id = std::move(id);
  l.title = std::move(title);
  l.severity = "high";
  l.status = "active";
  l.paths = {"src/a.rs"};
  l.created_at = "2024-05-01T09:30:00Z";
  return l;
}

// The title is part of the text so that a stable sort can be checked among records with the same
// id.
std::vector<std::string> ids(const LandmineRegistry& r) {
  std::vector<std::string> out;
  for (const auto& l : r.landmine) out.push_back(l.id + "/" + l.title);
  return out;
}

// The error text is only evaluated when the expectation fails, so a good result is not asked for
// its error. A missing registry also counts as a failure here.
LandmineRegistry loaded(const TempDir& ws) {
  auto r = load_landmine_registry(ws.path());
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.ok() && r->has_value());
  return r.ok() && r->has_value() ? **r : LandmineRegistry{};
}

// A workspace without a registry gives "<ok>" as well, since a missing file is not a load error.
std::string load_error(const TempDir& ws) {
  auto r = load_landmine_registry(ws.path());
  return r.ok() ? "<ok>" : r.error();
}

// Ends with a line break so that another [[landmine]] table can be appended directly.
constexpr std::string_view kTomlRecord =
    "[[landmine]]\nid = 'LM-0002'\ntitle = 'b'\nseverity = 'high'\n"
    "status = 'active'\npaths = ['x']\ncreated_at = '2024-01-01T00:00:00Z'\n";

// A load sorts by id and turns a schema version that is 0 or missing into 1, but keeps a higher
// one. A save writes 1 whatever was loaded.
TEST(LandmineStorage, NormalisesEveryLoadAndSave) {
  struct Case {
    const char* name;
    bool managed;
    std::string content;  // managed: envelope JSON; legacy: TOML text
    uint32_t version;
    std::vector<std::string> order;
  };
  // The fields after the id, shared by the records whose title does not matter.
  const std::string rec = R"("title": "t", "severity": "h", "status": "s", "created_at": "c")";
  // Ids are compared as texts, so LM-000 comes before LM-0001, of which it is a prefix. The two
  // LM-0001 records must keep their file order, first before second, which needs a stable sort.
  const Case cases[] = {
      {"managed schema 0, unsorted, equal ids keep order",
       true,
       R"({"registry": "landmines", "schema_version": 1, "payload": {"schema_version": 0, "landmine": [
            {"id": "LM-0003", )" +
           rec + R"(}, {"id": "LM-0001", "title": "first", "severity": "h", "status": "s", "created_at": "c"},
            {"id": "LM-0001", "title": "second", "severity": "h", "status": "s", "created_at": "c"},
            {"id": "LM-000", )" +
           rec + R"(}]}})",
       1,
       {"LM-000/t", "LM-0001/first", "LM-0001/second", "LM-0003/t"}},
      {"managed schema 7 stays",
       true,
       R"({"registry": "landmines", "schema_version": 1, "payload": {"schema_version": 7}})",
       7,
       {}},
      {"managed schema missing", true, R"({"registry": "landmines", "schema_version": 1, "payload": {}})", 1, {}},
      {"legacy schema 0, unsorted",
       false,
       "schema_version = 0\n[[landmine]]\nid = 'LM-0009'\ntitle = 't'\nseverity = 'h'\nstatus = 's'\n"
       "created_at = 'c'\n" +
           std::string(kTomlRecord),
       1,
       {"LM-0002/b", "LM-0009/t"}},
      {"legacy schema 7 stays", false, "schema_version = 7\n", 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir ws;
    if (c.managed)
      testing::put_managed_envelope(ws, "landmines", c.content);
    else
      ws.write(kLegacyTomlFile, c.content);
    LandmineRegistry r = loaded(ws);
    EXPECT_EQ(r.schema_version, c.version);
    EXPECT_EQ(ids(r), c.order);

    // A dry run returns the text it would have written, so the saved version can be examined
    // without touching the file.
    auto saved = save_landmine_registry(ws.path(), r, true);
    ASSERT_TRUE(saved.ok()) << saved.error();
    auto payload = json::parse(saved->new_json);
    ASSERT_TRUE(payload.ok());
    // Looks inside the envelope: the version compared is that of the inner payload and not the
    // envelope's own field of the same name. For the two schema 7 cases this shows 7 becoming 1.
    EXPECT_EQ(json::to_compact(*payload->as_object().find("payload")->find("schema_version")), "1");
  }
}

TEST(LandmineStorage, LoadErrors) {
  TempDir ws;
  ws.write(kLegacyTomlFile, "[[landmine]]\nid = 'a'\ntitle = 't'\nseverity = 'h'\nstatus = 's'\n");
  const std::string path = ws / kLegacyTomlFile;
  std::string e = load_error(ws);
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(e.rfind("parse " + path + ": TOML parse error at line 1, column 1\n", 0), 0u) << e;
  EXPECT_NE(e.find("missing field `created_at`"), std::string::npos) << e;

  ws.write(kLegacyTomlFile, "a = [");
  EXPECT_EQ(load_error(ws).rfind("parse " + path + ": TOML parse error", 0), 0u);
  // The byte 0xff cannot occur in UTF-8. The file is refused while being read, hence "read" and
  // not "parse" in the message.
  ws.write(kLegacyTomlFile, "title = '\xff'");
  EXPECT_EQ(load_error(ws), "read " + path + ": stream did not contain valid UTF-8");
  // One byte over the limit: 16777216 + 1 = 16777217. The content is one long TOML comment and
  // would parse, so the size alone causes the error.
  ws.write(kLegacyTomlFile, std::string(registry_io::kMaxLegacyFileBytes + 1, '#'));
  EXPECT_EQ(load_error(ws), "read " + path + ": file is 16777217 bytes, above the 16777216 byte limit");

  // The managed reader's text passes through unchanged, and hides the TOML file.
  testing::put_managed_envelope(ws, "landmines", R"({"registry": "adr", "schema_version": 1, "payload": {}})");
  const std::string managed = registry_io::managed_registry_path(ws.path(), "landmines").string();
  EXPECT_EQ(load_error(ws), "registry " + managed + " contains `adr`, expected `landmines`");
  // The envelope is correct this time, so the error comes from decoding the record and names the
  // same missing field as the TOML case.
  testing::put_managed_envelope(ws, "landmines", R"({"registry": "landmines", "schema_version": 1,
      "payload": {"landmine": [{"id": "a", "title": "t", "severity": "h", "status": "s"}]}})");
  EXPECT_EQ(load_error(ws), "read " + managed + ": payload decode failed: missing field `created_at`");
}

TEST(LandmineStorage, WhereTheRegistryComesFrom) {
  TempDir ws;
  // design/landmines.md is never a load source.
  ws.write(kLegacyMarkdownFile, "### A\n- **fix:** x\n");
  // The load succeeds with an empty optional, which callers must tell apart from both an error and
  // a registry without records.
  auto none = load_landmine_registry(ws.path());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  ws.write(kLegacyTomlFile, kTomlRecord);
  EXPECT_EQ(ids(loaded(ws)), std::vector<std::string>{"LM-0002/b"});

  // A managed registry without records hides the TOML file.
  testing::put_managed_envelope(ws, "landmines", R"({"registry": "landmines", "schema_version": 1, "payload": {}})");
  EXPECT_TRUE(loaded(ws).landmine.empty());
}

TEST(LandmineStorage, FirstSaveMigratesTheTomlFileAndLeavesItAlone) {
  TempDir ws;
  ws.write(kLegacyTomlFile, kTomlRecord);
  const std::string toml = ws / kLegacyTomlFile;
  const std::string managed = registry_io::managed_registry_path(ws.path(), "landmines").string();
  LandmineRegistry r = loaded(ws);
  // Appended after LM-0002 on purpose; the save has to put it first.
  r.landmine.push_back(mine("LM-0001"));

  // The dry run reports Created, the status the real save will have, but must not create the
  // directory.
  auto dry = save_landmine_registry(ws.path(), r, true);
  ASSERT_TRUE(dry.ok()) << dry.error();
  EXPECT_EQ(dry->status, RegistryWriteStatus::Created);
  EXPECT_FALSE(os::exists(ws / ".vellix"));

  auto real = save_landmine_registry(ws.path(), r, false);
  ASSERT_TRUE(real.ok()) << real.error();
  EXPECT_EQ(real->status, RegistryWriteStatus::Created);
  EXPECT_EQ(testing::file_bytes(toml), std::string(kTomlRecord));
  EXPECT_EQ(ids(loaded(ws)), (std::vector<std::string>{"LM-0001/t", "LM-0002/b"}));

  // From now on the TOML file is not consulted.
  ws.write(kLegacyTomlFile, std::string(kTomlRecord) +
                                "[[landmine]]\nid = 'LM-0077'\ntitle = 'z'\n"
                                "severity = 'h'\nstatus = 's'\ncreated_at = 'c'\n");
  EXPECT_EQ(loaded(ws).landmine.size(), 2u);

  // Saving what was just loaded gives the same content, so the file must not be rewritten; the
  // stamp would reveal a rewrite that the status hides.
  const std::string before = testing::file_stamp(managed);
  auto again = save_landmine_registry(ws.path(), loaded(ws), false);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->status, RegistryWriteStatus::Unchanged);
  EXPECT_EQ(testing::file_stamp(managed), before);
}

TEST(LandmineStorage, HostileLegacyFiles) {
  // The second directory lies outside the workspace root and holds the targets that links must not
  // reach.
  TempDir ws, outside;
  const std::string toml = ws / kLegacyTomlFile;
  // A FIFO must fail at once rather than block the command.
  testing::make_fifo(toml);
  EXPECT_EQ(load_error(ws), "read " + toml + ": not a regular file");
  EXPECT_TRUE(parse_legacy_landmines(ws.path()).empty());
  // Each case puts something new at the same path, so the previous entry has to go first.
  ASSERT_TRUE(os::remove_file(toml).ok());

  // Registry content never comes from outside the checkout.
  outside.write("l.toml", kTomlRecord);
  testing::make_symlink(outside / "l.toml", toml);
  // The target is a valid registry, so the refusal depends on where the link leads and not on the
  // content.
  EXPECT_EQ(load_error(ws), "read " + toml + ": path leads outside the root");
  ASSERT_TRUE(os::remove_file(toml).ok());
  ws.write("real.toml", kTomlRecord);
  // A relative target is resolved from the link's own directory and stays inside the workspace.
  // Links as such are allowed; only those leading out are refused.
  testing::make_symlink("real.toml", toml);
  EXPECT_EQ(loaded(ws).landmine.size(), 1u);
  // A dangling link is a file that does not exist.
  ASSERT_TRUE(os::remove_file(ws / "real.toml").ok());
  auto none = load_landmine_registry(ws.path());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  outside.write("l.md", "### A\n- **fix:** x\n");
  // Nothing has been written under design yet, and a link cannot be created in a directory that
  // does not exist.
  ASSERT_TRUE(os::create_dirs(ws / "design").ok());
  testing::make_symlink(outside / "l.md", ws / kLegacyMarkdownFile);
  // The Markdown reader has no error result, so a file it may not read looks the same as one
  // without sections.
  EXPECT_TRUE(parse_legacy_landmines(ws.path()).empty());
}

TEST(LandmineStorage, RecordsRoundTripThroughCborAndJson) {
  LandmineRegistry r;
  r.schema_version = 1;
  // One record fills every field and the other only the required ones, so the round trips cover
  // both written and omitted fields.
  Landmine full = mine("LM-0001");
  full.summary = "s";
  full.symbols = {"a::b"};
  full.related_adrs = {"ADR-0001"};
  full.related_features = {"f"};
  full.related_invariants = {"VX-INV-001"};
  full.owner = "me";
  Landmine bare = mine("LM-0002");
  bare.paths.clear();
  r.landmine = {full, bare};

  // Empty lists, an empty summary and an unset owner are left out of the JSON. Reading must
  // restore them to the same defaults, or the comparisons below would fail.
  EXPECT_EQ(json::to_compact(landmine_to_json_value(bare)),
            R"({"id":"LM-0002","title":"t","severity":"high","status":"active","created_at":"2024-05-01T09:30:00Z"})");
  auto from_json = deserialize_landmine_registry_from_json_value(
      json::parse(json::to_pretty(landmine_registry_to_json_value(r))).value());
  ASSERT_TRUE(from_json.ok());
  EXPECT_EQ(*from_json, r);
  // CBOR encodes the same value tree as JSON, so one pair of conversion functions serves both
  // formats.
  auto from_cbor = deserialize_landmine_registry_from_json_value(
      cbor::decode(cbor::encode(landmine_registry_to_json_value(r))).value());
  ASSERT_TRUE(from_cbor.ok());
  EXPECT_EQ(*from_cbor, r);

  TempDir ws;
  ASSERT_TRUE(save_landmine_registry(ws.path(), r, false).ok());
  // The records are already in id order and the version is 1, so neither the save nor the load
  // changes anything and the registries can be compared whole.
  EXPECT_EQ(loaded(ws), r);
}

TEST(LandmineValidation, FirstFailureWins) {
  struct Case {
    const char* name;
    std::string title, severity;
    std::vector<std::string> paths;
    const char* want;
  };
  // The first case breaks all three rules and must report the title. U+3000 is a space outside
  // ASCII, so the blank test has to know Unicode white space. A reference is counted and not
  // inspected, which is why one empty path passes.
  const Case cases[] = {
      {"blank title before empty severity", "   ", "", {}, "landmine title cannot be empty"},
      {"white-space severity", "t", "\u3000\t", {"p"}, "landmine severity is required"},
      {"only a summary",
       "t",
       "h",
       {},
       "landmine must reference at least one of: path, symbol, ADR, feature, "
       "invariant"},
      {"one empty path passes", "t", "h", {""}, "<ok>"},
      {"title with inner text", " x ", "h", {"p"}, "<ok>"},
  };
  for (const Case& c : cases) {
    Landmine l = mine("LM-0001", c.title);
    l.severity = c.severity;
    // Set for each case, so the missing reference error also shows that a summary does not replace
    // a reference.
    l.summary = "something";
    l.paths = c.paths;
    auto st = validate_landmine(l);
    EXPECT_EQ(st.ok() ? std::string("<ok>") : st.error(), c.want) << c.name;
  }
  // The paths are cleared in the loop, so each of these four lists must satisfy the reference rule
  // by itself. Pointers to members let one body cover them all.
  for (auto field :
       {&Landmine::symbols, &Landmine::related_adrs, &Landmine::related_features, &Landmine::related_invariants}) {
    Landmine l = mine("LM-0001");
    l.paths.clear();
    (l.*field).push_back("x");
    EXPECT_TRUE(validate_landmine(l).ok());
  }
}

TEST(LegacyLandmines, Grammar) {
  using L = LegacyLandmine;
  struct Case {
    const char* name;
    std::string text;
    std::vector<L> want;
  };
  // The summary is the first symptom or fix with a text, taken after the last `**` of its line: `a
  // **bold** end` gives end. Spaces and colons in front are dropped, so `:: x` gives x. A file
  // line works the other way and stops at the next `**`, so `a`, b is kept and c is lost. A
  // heading without a title drops its whole section, and its fix does not pass to B.
  const Case cases[] = {
      {"two sections",
       "# Landmines\n\n### A\n- **file:** `src/a.rs`, `src/b.rs`\n- **symptom:** it breaks\n\n### B\n"
       "- **fix:** do this\n",
       {{"A", {"src/a.rs", "src/b.rs"}, "it breaks"}, {"B", {}, "do this"}}},
      {"empty symptom, then a fix", "### A\n**symptom:**   \n**fix:** later\n", {{"A", {}, "later"}}},
      {"symptom and fix: the first wins", "### A\n**symptom:** one\n**fix:** two\n", {{"A", {}, "one"}}},
      {"value holding **", "### A\n- **symptom:** a **bold** end\n", {{"A", {}, "end"}}},
      {"leading colons dropped", "### A\n- **fix**:: **fix:** :: x\n", {{"A", {}, "x"}}},
      {"blank file piece skipped", "### A\n**file:** a, , `b` ,\n", {{"A", {"a", "b"}, ""}}},
      {"file line up to a second key", "### A\n**file:** `a`, b **file:** c\n", {{"A", {"a", "b"}, ""}}},
      {"file lines accumulate, also after the summary",
       "### A\n**file:** a\n**fix:** f\n**file:** a\n",
       {{"A", {"a", "a"}, "f"}}},
      {"CRLF", "### A\r\n**file:** `a`\r\n**fix:** f\r\n", {{"A", {"a"}, "f"}}},
      {"no final line break", "### A\n**fix:** f", {{"A", {}, "f"}}},
      {"no ### heading", "## A\n**fix:** f\n#### B\n", {}},
      {"white-space heading", "###    \n**fix:** f\n### B\n", {{"B", {}, ""}}},
      {"lines before the first heading are lost", "**file:** a\n**fix:** f\n### A\n", {{"A", {}, ""}}},
      {"markers are case-sensitive", "### A\n**Fix:** f\n**File:** a\n**other:** x\n", {{"A", {}, ""}}},
      {"heading needs the space", "###A\n### B \n", {{"B", {}, ""}}},
      {"untrimmed line: indented heading is ordinary", "### A\n  ### B\n", {{"A", {}, ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_legacy_landmines_text(c.text), c.want) << c.name;
}

TEST(LegacyLandmines, ReadsTheWorkspaceFile) {
  TempDir ws;
  // A missing file gives an empty list and not an error.
  EXPECT_TRUE(parse_legacy_landmines(ws.path()).empty());
  ws.write(kLegacyMarkdownFile, "### A\n**fix:** f\n");
  EXPECT_EQ(parse_legacy_landmines(ws.path()), (std::vector<LegacyLandmine>{{"A", {}, "f"}}));
  // Text that is not UTF-8 discards the whole file, including the readable heading A. The TOML
  // loader reports an error in the same situation.
  ws.write(kLegacyMarkdownFile, "### A\n**fix:** \xff\n");
  EXPECT_TRUE(parse_legacy_landmines(ws.path()).empty());
}

}  // namespace landmines_test
}  // namespace vellix::manage::landmines
