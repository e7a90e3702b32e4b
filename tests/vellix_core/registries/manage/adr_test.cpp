// The ADR registry's managed file: load, normalisation and save.
#include "vellix_core/registries/manage/adr.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/cbor.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/registries/manage/registry_fixture.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::adr {
namespace {

using registry_io::RegistryWriteStatus;
using testing::TempDir;

// Takes the ADR registry through its managed file and back. Loading sorts the records by id and
// turns schema version 0 into 1; saving normalises as well and reports whether the stored content
// changed. The tests follow one registry through load, save and repeated save, then check that
// reader errors arrive unaltered, and finally that records survive both JSON and CBOR. Optional
// fields are the delicate part, since they are left out when written and must read back as equal.
TEST(AdrStorage, LoadNormalisesAndSaveWritesVersionOne) {
  TempDir ws;
  // A missing file is a success without a value, which callers can tell apart from a registry that
  // fails to load.
  auto none = load_adr_registry(ws.path());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // The envelope and the payload each carry a schema version; the 0 in the payload is the one
  // normalised below. The records are stored out of order, and the first has no body.
  testing::put_managed_envelope(ws, "adr", R"({"registry": "adr", "schema_version": 1, "payload": {
      "schema_version": 0, "adr": [
        {"id": "ADR-0003", "title": "c", "status": "accepted", "created_at": "", "superseded_by": null},
        {"id": "ADR-0001", "title": "a", "status": "superseded", "created_at": "2024", "superseded_by": "ADR-0003",
         "body": "# A\n"}]}})");
  auto r = load_adr_registry(ws.path());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  const AdrRegistry& reg = **r;
  EXPECT_EQ(reg.schema_version, 1u);
  ASSERT_EQ(reg.adr.size(), 2u);
  EXPECT_EQ(reg.adr[0].id, "ADR-0001");
  EXPECT_EQ(reg.adr[0].superseded_by, "ADR-0003");
  EXPECT_FALSE(reg.adr[1].superseded_by.has_value());
  EXPECT_EQ(reg.adr[1].body, "");
  // Absent superseded_by and empty body are left out; created_at is always written.
  EXPECT_EQ(json::to_compact(adr_record_to_json_value(reg.adr[1])),
            R"({"id":"ADR-0003","title":"c","status":"accepted","created_at":""})");

  const std::string managed = registry_io::managed_registry_path(ws.path(), "adr").string();
  auto first = save_adr_registry(ws.path(), reg, false);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->status, RegistryWriteStatus::Updated);  // the stored payload said version 0
  // Status alone would not show a needless rewrite, so the file's stamp is compared before and
  // after the second save.
  const std::string stamp = testing::file_stamp(managed);
  auto again = save_adr_registry(ws.path(), **load_adr_registry(ws.path()), false);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->status, RegistryWriteStatus::Unchanged);
  EXPECT_EQ(testing::file_stamp(managed), stamp);

  AdrRegistry seven = reg;
  seven.schema_version = 7;
  seven.adr = {reg.adr[1], reg.adr[0]};
  // This lower-level write skips the normalisation, which is how version 7 and the reversed order
  // get onto disk. Loading then keeps the 7, as only saving brings it back to 1.
  ASSERT_TRUE(registry_io::write_managed_adr_registry(ws.path(), seven, false).ok());
  EXPECT_EQ((*load_adr_registry(ws.path()))->schema_version, 7u);
  auto saved = save_adr_registry(ws.path(), seven, true);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->status, RegistryWriteStatus::Updated);
  // What a save writes is the normalised registry: the planned file then equals the first save.
  EXPECT_EQ(saved->new_json, first->new_json);
}

TEST(AdrStorage, ReaderErrorsPassUnchanged) {
  TempDir ws;
  const std::string managed = registry_io::managed_registry_path(ws.path(), "adr").string();
  struct Case {
    const char* envelope;
    std::string want;
  };
  // The first record lacks created_at, which is required even though an empty string is accepted.
  // The second envelope names another registry, and that mismatch is reported rather than anything
  // about its empty payload.
  const Case cases[] = {
      {R"({"registry": "adr", "schema_version": 1, "payload": {"adr": [{"id": "ADR-0001", "title": "t",
          "status": "accepted"}]}})",
       "read " + managed + ": payload decode failed: missing field `created_at`"},
      {R"({"registry": "layers", "schema_version": 1, "payload": {}})",
       "registry " + managed + " contains `layers`, expected `adr`"},
  };
  for (const Case& c : cases) {
    testing::put_managed_envelope(ws, "adr", c.envelope);
    // Taken after the envelope is written, so a changed stamp can come only from the load.
    const std::string stamp = testing::file_stamp(managed);
    auto r = load_adr_registry(ws.path());
    EXPECT_EQ(r.ok() ? "<ok>" : r.error(), c.want);
    EXPECT_EQ(testing::file_stamp(managed), stamp);
  }
  ws.write(".vellix/registries/adr.vx", "VXB1 but truncated");
  auto truncated = load_adr_registry(ws.path());
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().rfind("read " + managed + ": ", 0), 0u) << truncated.error();
}

TEST(AdrStorage, RecordsRoundTripThroughCborAndJson) {
  AdrRegistry r;
  r.schema_version = 1;
  r.adr.push_back({"ADR-0001", "a", "superseded", "ADR-0002", "2024-05-01T09:30:00Z", "# A\n\nBody."});
  // With no successor and an empty body, this record is written without either field and must
  // still compare equal after decoding.
  r.adr.push_back({"ADR-0002", "b", "accepted", std::nullopt, "", ""});
  auto value = adr_registry_to_json_value(r);
  auto from_json = deserialize_adr_registry_from_json_value(json::parse(json::to_pretty(value)).value());
  ASSERT_TRUE(from_json.ok());
  EXPECT_EQ(*from_json, r);
  auto from_cbor = deserialize_adr_registry_from_json_value(cbor::decode(cbor::encode(value)).value());
  ASSERT_TRUE(from_cbor.ok());
  EXPECT_EQ(*from_cbor, r);
  TempDir ws;
  // Equality holds after a save because r already has version 1 and sorted ids, leaving
  // normalisation nothing to change.
  ASSERT_TRUE(save_adr_registry(ws.path(), r, false).ok());
  EXPECT_EQ(**load_adr_registry(ws.path()), r);
}

}  // namespace
}  // namespace vellix::manage::adr
