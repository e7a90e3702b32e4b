// The invariant registry: load and save with the legacy TOML file, the JSON forms, presence and
// the grouping by crate directory.
#include "vellix_core/registries/manage/invariants.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cbor.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/registries/manage/registry_fixture.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::invariants {
namespace {

using registry_io::RegistryWriteStatus;
using testing::TempDir;

// The optional fields and the other lists stay at their defaults, which the JSON tests rely on: a
// bare record must print only its id, statement, status and created_at. The fixed timestamp lets
// whole output strings be compared.
Invariant inv(std::string id, std::vector<std::string> sites = {}, std::string status = "active") {
  Invariant i;
  i.id = std::move(id);
  i.statement = "holds";
  i.status = std::move(status);
  i.sites = std::move(sites);
  i.created_at = "2024-05-01T09:30:00Z";
  return i;
}

// The extra text lands between status and created_at, so it must consist of complete lines, each
// with its own newline, or it would run into the created_at key.
std::string toml_record(std::string_view id, std::string_view extra = "") {
  return "[[invariant]]\nid = '" + std::string(id) + "'\nstatement = 's'\nstatus = 'active'\n" + std::string(extra) +
         "created_at = 'c'\n";
}

// A helper that returns a value cannot use the ASSERT macros, so a failed load is recorded with
// EXPECT and an empty registry is returned. The double dereference goes through the result and
// then the optional inside it.
InvariantRegistry loaded(const TempDir& ws) {
  auto r = load_invariant_registry(ws.path());
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.ok() && r->has_value());
  return r.ok() && r->has_value() ? **r : InvariantRegistry{};
}

// The ids keep the registry's order, so comparing them with a list also checks the sort.
std::vector<std::string> ids(const InvariantRegistry& r) {
  std::vector<std::string> out;
  for (const auto& i : r.invariant) out.push_back(i.id);
  return out;
}

TEST(InvariantStorage, NormalisesEveryLoad) {
  struct Case {
    const char* name;
    bool managed;
    std::string content;
    uint32_t version;
    std::vector<std::string> order;
  };
  // This is the tail that the JSON records share. Each case writes only the id in front of it, so
  // the records differ in nothing but their sort key.
  const std::string rec = R"("statement": "s", "status": "active", "created_at": "c")";
  // Ids sort as plain strings, not by number. VX-INV-00 is a prefix of VX-INV-002 and goes first,
  // and VX-INV-010 precedes VX-INV-2 because the character 0 is below 2. A schema version of 0 or
  // a missing one loads as 1, while 7 is kept.
  const Case cases[] = {
      {"managed, schema 0, prefix ids first",
       true,
       R"({"registry": "invariants", "schema_version": 1, "payload": {"schema_version": 0, "invariant": [
            {"id": "VX-INV-010", )" +
           rec + R"(}, {"id": "VX-INV-2", )" + rec + R"(}, {"id": "VX-INV-002", )" + rec + R"(},
            {"id": "VX-INV-00", )" +
           rec + R"(}]}})",
       1,
       {"VX-INV-00", "VX-INV-002", "VX-INV-010", "VX-INV-2"}},
      {"managed, schema key missing",
       true,
       R"({"registry": "invariants", "schema_version": 1, "payload": {"invariant": []}})",
       1,
       {}},
      {"managed, schema 7",
       true,
       R"({"registry": "invariants", "schema_version": 1, "payload": {"schema_version": 7}})",
       7,
       {}},
      {"legacy, no schema key",
       false,
       toml_record("VX-INV-2") + toml_record("VX-INV-010"),
       1,
       {"VX-INV-010", "VX-INV-2"}},
      {"legacy, schema 7", false, "schema_version = 7\n", 7, {}},
  };
  // Both storage forms go through the same checks, so a managed registry and a legacy TOML file
  // must come out of the load normalised alike.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir ws;
    if (c.managed)
      testing::put_managed_envelope(ws, "invariants", c.content);
    else
      ws.write(kLegacyTomlFile, c.content);
    InvariantRegistry r = loaded(ws);
    EXPECT_EQ(r.schema_version, c.version);
    EXPECT_EQ(ids(r), c.order);
    // The last argument asks for a dry run, which still fills new_json with the text that a real
    // save would store.
    auto saved = save_invariant_registry(ws.path(), r, true);
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The match includes the line break and indent, so schema_version has to be the first member
    // of the payload. It also shows that a save writes version 1 even when the loaded registry
    // carried 7.
    EXPECT_NE(saved->new_json.find("\"payload\": {\n    \"schema_version\": 1,"), std::string::npos) << saved->new_json;
  }
}

TEST(InvariantStorage, LegacyFileAndMigration) {
  TempDir ws;
  const std::string toml = ws / kLegacyTomlFile;
  ws.write(kLegacyTomlFile, toml_record("VX-INV-001"));
  const std::string original = *testing::file_bytes(toml);

  // The status describes the managed file, not the TOML one: the records came from an existing
  // legacy file, yet the result is Created. A dry run must not even leave the .vellix directory
  // behind.
  auto dry = save_invariant_registry(ws.path(), loaded(ws), true);
  ASSERT_TRUE(dry.ok()) << dry.error();
  EXPECT_EQ(dry->status, RegistryWriteStatus::Created);
  EXPECT_FALSE(os::exists(ws / ".vellix"));

  // The first real save performs the migration. It writes the legacy record and the new one to the
  // managed file and leaves the TOML file byte for byte as it was.
  InvariantRegistry r = loaded(ws);
  r.invariant.push_back(inv("VX-INV-002"));
  auto real = save_invariant_registry(ws.path(), r, false);
  ASSERT_TRUE(real.ok()) << real.error();
  EXPECT_EQ(testing::file_bytes(toml), original);

  // With both files the TOML-only record is invisible.
  ws.write(kLegacyTomlFile, original + toml_record("VX-INV-099"));
  EXPECT_EQ(ids(loaded(ws)), (std::vector<std::string>{"VX-INV-001", "VX-INV-002"}));

  const std::string managed = registry_io::managed_registry_path(ws.path(), "invariants").string();
  // The stamp is taken before the repeated save, so an equal stamp afterwards shows that an
  // Unchanged result left the file alone.
  const std::string stamp = testing::file_stamp(managed);
  auto again = save_invariant_registry(ws.path(), loaded(ws), false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, RegistryWriteStatus::Unchanged);
  EXPECT_EQ(testing::file_stamp(managed), stamp);
}

TEST(InvariantStorage, LoadErrorsAndPresence) {
  TempDir ws;
  EXPECT_FALSE(managed_registry_present(ws.path()));
  EXPECT_FALSE(invariants_by_crate_dir(ws.path()).has_value());
  const std::string toml = ws / kLegacyTomlFile;

  // The record lacks created_at, which the legacy registry file requires.
  ws.write(kLegacyTomlFile, "[[invariant]]\nid = 'a'\nstatement = 's'\nstatus = 'x'\n");
  auto r = load_invariant_registry(ws.path());
  ASSERT_FALSE(r.ok());
  // A reverse find limited to position 0 is a prefix test. The parser's own details come after the
  // prefix, so the missing field is looked for separately.
  EXPECT_EQ(r.error().rfind("parse " + toml + ": TOML parse error", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("missing field `created_at`"), std::string::npos) << r.error();
  // Presence is about the managed file only, so a legacy file does not count. The grouping has no
  // error channel and turns the failed load into an empty optional.
  EXPECT_FALSE(managed_registry_present(ws.path()));
  EXPECT_FALSE(invariants_by_crate_dir(ws.path()).has_value());
  // The name must be free before a FIFO can be created there.
  ASSERT_TRUE(os::remove_file(toml).ok());

  // A FIFO at the name fails the load at once (a blocking read would hang the test).
  testing::make_fifo(toml);
  auto fifo = load_invariant_registry(ws.path());
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error(), "read " + toml + ": not a regular file");
  EXPECT_FALSE(managed_registry_present(ws.path()));

  // A managed registry without records is present, and hides the FIFO.
  testing::put_managed_envelope(ws, "invariants", R"({"registry": "invariants", "schema_version": 1,
      "payload": {}})");
  EXPECT_TRUE(managed_registry_present(ws.path()));
  // An empty map means that a registry was loaded and had nothing to group. It must stay distinct
  // from the empty optional returned above.
  auto empty = invariants_by_crate_dir(ws.path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(InvariantQueries, GroupsSitesByCrateDirectory) {
  InvariantRegistry r;
  // Sites are trimmed, lose their leading slashes and then have backslashes turned into slashes.
  // That order matters: \crates\foo\lib.rs still starts with a slash after the conversion and is
  // dropped, whereas //crates/foo/y.rs lands in foo. A leading ./, a bare crates and a capitalised
  // Crates do not match either, while crates/ gives the empty directory name. The status is not a
  // filter, since the deprecated record still appears under that name.
  r.invariant = {
      inv("VX-INV-001", {" tools/bar/src/main.rs ", "apps\\web\\src\\x.ts", "/crates/foo/x.rs", "//crates/foo/y.rs"}),
      inv("VX-INV-002", {"./crates/foo/x.rs", "src/lib.rs", "crates", "\\crates\\foo\\lib.rs", "crates/", "Crates/a/b"},
          "deprecated"),
      inv("VX-INV-003", {"crates/foo/a.rs", "crates/foo/b.rs"}, "draft"),
  };
  r.invariant[2].statement = "two sites";
  const std::string one = "- `VX-INV-001` \u2014 holds";
  const std::string three = "- `VX-INV-003` \u2014 two sites";
  // There is one line per matching site, not per record, so VX-INV-003 with two sites in foo is
  // listed twice. Lines follow the order of the records.
  InvariantLinesByCrate want = {
      {"", {"- `VX-INV-002` \u2014 holds"}},
      {"bar", {one}},
      {"foo", {one, one, three, three}},
      {"web", {one}},
  };
  EXPECT_EQ(group_invariants_by_crate_dir(r), want);

  TempDir ws;
  // The same grouping after a save and load shows that the unusual site spellings survive storage.
  ASSERT_TRUE(save_invariant_registry(ws.path(), r, false).ok());
  EXPECT_EQ(invariants_by_crate_dir(ws.path()), want);
}

TEST(InvariantJson, FormsShareOneShape) {
  Invariant bare = inv("VX-INV-001");
  std::string out;
  // The writer appends to the string it is given, which is why the test clears it between forms.
  write_invariants_json({out}, std::vector<Invariant>{});
  EXPECT_EQ(out, "[]");
  out.clear();
  write_invariants_json({out, false}, std::vector<Invariant>{bare});
  EXPECT_EQ(out, R"([{"id":"VX-INV-001","statement":"holds","status":"active","created_at":"2024-05-01T09:30:00Z"}])");
  out.clear();
  // The third member is the nesting depth at which the array starts. At depth 1 the closing
  // bracket is indented by two spaces, but the opening one is not, because the caller has already
  // placed the cursor there.
  write_invariants_json({out, true, 1}, std::vector<Invariant>{bare});
  EXPECT_EQ(out,
            "[\n    {\n      \"id\": \"VX-INV-001\",\n      \"statement\": \"holds\",\n      \"status\": \"active\",\n"
            "      \"created_at\": \"2024-05-01T09:30:00Z\"\n    }\n  ]");

  InvariantRegistry empty;
  empty.schema_version = 1;
  // The payload writer emits only the key and its value, so the surrounding braces, line breaks
  // and first indent are the caller's job.
  out = "{\n  ";
  write_payload_json({out}, "payload", empty);
  out += "\n}";
  EXPECT_EQ(out, "{\n  \"payload\": {\n    \"schema_version\": 1,\n    \"invariant\": []\n  }\n}");
  out.clear();
  write_payload_json({out, false}, "payload", empty);
  EXPECT_EQ(out, R"("payload":{"schema_version":1,"invariant":[]})");

  json::Object o;
  o.set("registry", json::Value("invariants"));
  payload_to_json_value(o, "payload", empty);
  EXPECT_EQ(json::to_compact(json::Value(std::move(o))),
            R"({"registry":"invariants","payload":{"schema_version":1,"invariant":[]}})");

  // A record may also be an array with its ten fields in declaration order. The two nulls stand
  // for the absent module and owner, and created_at comes last.
  auto positional =
      invariant_from_json_value(json::parse(R"(["VX-INV-1", "s", null, "active", [], [], [], [], null, "c"])").value());
  ASSERT_TRUE(positional.ok()) << positional.error().message;
  EXPECT_EQ(positional->created_at, "c");
  auto bad_record = invariant_from_json_value(json::Value("x"));
  ASSERT_FALSE(bad_record.ok());
  EXPECT_EQ(bad_record.error().message, "invalid type: string \"x\", expected struct Invariant");
  auto bad_registry = registry_from_json_value(json::Value(true));
  ASSERT_FALSE(bad_registry.ok());
  EXPECT_EQ(bad_registry.error().message, "invalid type: boolean `true`, expected struct InvariantRegistry");
}

TEST(InvariantStorage, RecordsRoundTripThroughCborAndJson) {
  InvariantRegistry r;
  // A loaded registry has its version normalised to 1, so this one must start with 1 to compare
  // equal after the trip through the file.
  r.schema_version = 1;
  Invariant full = inv("VX-INV-001", {"crates/a/src/lib.rs"});
  full.module = "m";
  full.symbols = {"a::b"};
  full.tests = {"t_"};
  full.related_adrs = {"ADR-0001"};
  full.owner = "me";
  // One record fills the optional fields and lists and the other leaves them empty, so both
  // present and omitted members are covered. They are already in id order, since the load sorts
  // them.
  r.invariant = {full, inv("VX-INV-002")};
  auto value = invariant_registry_to_json_value(r);
  // The value goes through text and back rather than straight into the reader, so printing and
  // parsing are part of the check.
  auto from_json = registry_from_json_value(json::parse(json::to_pretty(value)).value());
  ASSERT_TRUE(from_json.ok());
  EXPECT_EQ(*from_json, r);
  auto from_cbor = registry_from_json_value(cbor::decode(cbor::encode(value)).value());
  ASSERT_TRUE(from_cbor.ok());
  EXPECT_EQ(*from_cbor, r);
  TempDir ws;
  ASSERT_TRUE(save_invariant_registry(ws.path(), r, false).ok());
  EXPECT_EQ(loaded(ws), r);
}

}  // namespace
}  // namespace vellix::manage::invariants
