// Stored records of the managed registries and their envelope.
#include "support/record_test_util.hpp"
#include "vellix_core/checks/manage/layers.hpp"
#include "vellix_core/registries/doc_symbols.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/registries/manage/registry_io_features.hpp"

namespace vellix::manage {
namespace {

using records::testing::expect_errors;
using records::testing::read_ok;

// Each registry's records are read in two JSON forms: an object keyed by field name and an array
// in field order. `read_ok` returns the parsed value, while `expect_errors` takes pairs of input
// and exact message, with "<ok>" standing for input that must parse.
TEST(AdrLayerDocSymbolRecords, FieldAndPositionalForms) {
  using adr::AdrRecord;
  using adr::AdrRegistry;
  auto reg = read_ok<AdrRegistry>(R"({"schema_version": 3})");
  EXPECT_EQ(reg.schema_version, 3u);
  EXPECT_TRUE(reg.adr.empty());
  // Both fields of the registry have defaults, so an empty object and an empty array read as the
  // same value.
  EXPECT_EQ(read_ok<AdrRegistry>("{}"), read_ok<AdrRegistry>("[]"));
  // `status` and `created_at` are kept as free text, so reading a record does not check that
  // either makes sense.
  auto rec = read_ok<AdrRecord>(R"({"id": "1", "title": "t", "status": "whatever", "created_at": "not a date",
                                    "superseded_by": null})");
  EXPECT_EQ(rec.body, "");
  EXPECT_FALSE(rec.superseded_by);
  // The length in a positional error is the index of the first required slot left empty, not the
  // size of the array. With ["1", "t", "s"], slot 3 is optional and is passed over, then
  // `created_at` at slot 4 is missing, hence "length 4". Five elements are enough because the last
  // slot, `body`, has a default; a default covers an absent value but not an explicit null.
  expect_errors<AdrRecord>({
      {R"({"id": "1", "title": "t", "status": "s", "created_at": "c", "body": null})",
       "invalid type: null, expected a string"},
      {R"({"id": "1", "status": "s"})", "missing field `title`"},
      {R"(["1", "t", "s"])", "invalid length 4, expected struct AdrRecord with 6 elements"},
      {R"(["1", "t", "s", null])", "invalid length 4, expected struct AdrRecord with 6 elements"},
      {R"(["1", "t", "s", null, "c"])", "<ok>"},
  });
  // The list mixes a positional record with keyed ones, and both forms are accepted side by side.
  // The first two entries are valid, so the error comes from the third.
  expect_errors<AdrRegistry>({
      {R"({"adr": null})", "invalid type: null, expected a sequence"},
      {R"({"adr": [["1","t","s",null,"c"], {"id": "2", "title": "t", "status": "s", "created_at": "c"},
                   {"id": "3", "title": "t", "status": "s"}]})",
       "missing field `created_at`"},
  });

  using layers::LayerSpec;
  // `level` is a signed 64-bit integer, so -3 is fine and 9223372036854775808, one above the
  // maximum, is refused. A number of the right type but out of range gives "invalid value"; a
  // wrong JSON type gives "invalid type".
  expect_errors<LayerSpec>({
      {R"({"name": "n", "level": -3, "crates": [], "allowed_deps": []})", "<ok>"},
      {R"({"name": "n", "level": 2.5, "crates": [], "allowed_deps": []})",
       "invalid type: floating point `2.5`, expected i64"},
      {R"({"name": "n", "level": "1", "crates": [], "allowed_deps": []})", "invalid type: string \"1\", expected i64"},
      {R"({"name": "n", "level": 9223372036854775808, "crates": [], "allowed_deps": []})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name": "n", "level": 1, "allowed_deps": []})", "missing field `crates`"},
      {R"({"name": "n", "level": 1, "crates": ["a", 2], "allowed_deps": []})",
       "invalid type: integer `2`, expected a string"},
      {R"(["n", 1, []])", "invalid length 3, expected struct LayerSpec with 4 elements"},
      {R"(["n", 1, [], []])", "<ok>"},
  });
  EXPECT_EQ(read_ok<layers::LayerRegistry>("[]").schema_version, 0u);

  using doc_symbols::AllowEntry;
  auto allow = read_ok<AllowEntry>(R"({"symbol": "s", "reason": "r", "created_at": "c", "owner": null,
                                       "expires_at": "whenever"})");
  EXPECT_TRUE(allow.paths.empty());
  EXPECT_FALSE(allow.owner);
  EXPECT_EQ(allow.expires_at, "whenever");
  // `paths` at slot 2 and `owner` at slot 3 may be left out, so two elements already fail at slot
  // 4, the required `created_at`. That is why the inputs with two and with four elements give the
  // same message.
  expect_errors<AllowEntry>({
      {R"({"symbol": "s", "reason": "r", "created_at": "c", "paths": null})",
       "invalid type: null, expected a sequence"},
      {R"(["s", "r"])", "invalid length 4, expected struct AllowEntry with 6 elements"},
      {R"(["s", "r", [], null])", "invalid length 4, expected struct AllowEntry with 6 elements"},
      {R"(["s", "r", [], null, "c"])", "<ok>"},
  });
  // Too many elements produce a different message from too few: it gives the real array length and
  // does not name the struct.
  expect_errors<doc_symbols::DocSymbolRegistry>({
      {"[2]", "<ok>"},
      {"[2, [], 3]", "invalid length 3, expected fewer elements in array"},
  });
}

TEST(LandmineInvariantRecords, FieldForm) {
  using landmines::Landmine;
  auto lm = read_ok<Landmine>(
      R"({"id": "L1", "title": "t", "severity": "HiGh", "status": "s", "created_at": "c", "owner": null})");
  // The severity keeps the spelling of the input; reading does not fold its case.
  EXPECT_EQ(lm.severity, "HiGh");
  EXPECT_TRUE(lm.paths.empty() && lm.related_invariants.empty());
  EXPECT_FALSE(lm.owner);
  // A wrong type is reported as soon as it is met, before absent fields are looked for: the row
  // with severity 3 also lacks `status` and `created_at`. When several required fields are absent,
  // only one is named, here `title` although `created_at` is missing too.
  expect_errors<Landmine>({
      {R"({"id": "L1", "title": "t", "severity": "h", "status": "s", "created_at": "c", "summary": null})",
       "invalid type: null, expected a string"},
      {R"({"id": "L1", "title": "t", "severity": "h", "status": "s", "created_at": "c", "paths": null})",
       "invalid type: null, expected a sequence"},
      {R"({"id": "L1", "title": "t", "severity": "h", "status": "s", "created_at": "c", "paths": ["a", 1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id": "L1", "title": "t", "severity": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"id": "L1", "severity": "h", "status": "s"})", "missing field `title`"},
  });
  // The version must fit 32 unsigned bits, so 4294967296 is one too large. 1.0 is refused as well,
  // since a number written with a fraction is not taken as an integer.
  expect_errors<landmines::LandmineRegistry>({
      {R"({"schema_version": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema_version": 1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"landmine": ["x"]})", "invalid type: string \"x\", expected struct Landmine"},
  });
  // An unknown key is skipped without checking its content. The numeric id inside would be a type
  // error if the list were read as landmines.
  auto wrong_key = read_ok<landmines::LandmineRegistry>(R"({"landmines": [{"id": 1}]})");
  EXPECT_TRUE(wrong_key.landmine.empty());
  auto seven = read_ok<landmines::LandmineRegistry>("[7]");
  EXPECT_EQ(seven.schema_version, 7u);

  using invariants::Invariant;
  auto inv = read_ok<Invariant>(R"({"id": "I", "statement": "s", "status": "active", "created_at": "c",
                                    "module": null})");
  EXPECT_FALSE(inv.module);
  expect_errors<Invariant>({{R"({"id": "I", "status": "s", "created_at": "c"})", "missing field `statement`"}});
  // The lookup returns the position of a field, or the number of fields when the name is unknown:
  // 12 for a landmine and 10 for an invariant. Matching is case-sensitive, so "ID" is unknown.
  EXPECT_EQ(landmines::landmine_field_index("created_at"), 11u);
  EXPECT_EQ(landmines::landmine_field_index("ID"), 12u);
  EXPECT_EQ(invariants::invariant_field_index("site"), 10u);
  EXPECT_EQ(invariants::invariant_field_index(""), 10u);
  EXPECT_EQ(invariants::invariant_field_index("owner"), 8u);
}

TEST(LandmineInvariantRecords, PositionalLengthTables) {
  const std::string lm = "invalid length {}, expected struct Landmine with 12 elements";
  // Puts the number in place of the first "{}", so a template without that mark cannot be used
  // here.
  auto msg = [](std::string_view tmpl, int n) {
    std::string s(tmpl);
    s.replace(s.find("{}"), 2, std::to_string(n));
    return s;
  };
  // Slots 0 to 3 and slot 11 are required, and those between have defaults. With n = 2 the first
  // gap is slot 2, but with n = 4 the reader passes over slots 4 to 10 and stops at 11. Changing
  // which fields are required moves these bounds.
  for (int n = 0; n <= 13; ++n) {
    std::string expected = n <= 3    ? msg(lm, n)
                           : n <= 11 ? msg(lm, 11)
                           : n == 12 ? "<ok>"
                                     : "invalid length 13, expected fewer elements in array";
    // Positions 5..9 are lists and 10 is optional: give them values of their own type.
    std::string arr = "[";
    for (int i = 0; i < n; ++i) {
      arr += i ? ", " : "";
      arr += (i >= 5 && i <= 9) ? "[]" : i == 10 ? "null" : "\"v\"";
    }
    arr += "]";
    EXPECT_EQ(records::testing::read_error<landmines::Landmine>(arr), expected) << n;
  }
  const std::string inv = "invalid length {}, expected struct Invariant with 10 elements";
  // The required slots are 0, 1, 3 and 9. With n = 2, the optional slot 2 is passed over and the
  // message says 3; from n = 4 on, the first gap is slot 9.
  for (int n = 0; n <= 11; ++n) {
    std::string expected = n <= 1    ? msg(inv, n)
                           : n <= 3  ? msg(inv, 3)
                           : n <= 9  ? msg(inv, 9)
                           : n == 10 ? "<ok>"
                                     : "invalid length 11, expected fewer elements in array";
    std::string arr = "[";
    for (int i = 0; i < n; ++i) {
      arr += i ? ", " : "";
      // Slots 4 to 7 are lists, and 2 and 8 are optional. A value of the wrong type would fail
      // first and hide the length error under test.
      arr += (i >= 4 && i <= 7) ? "[]" : (i == 2 || i == 8) ? "null" : "\"v\"";
    }
    arr += "]";
    EXPECT_EQ(records::testing::read_error<invariants::Invariant>(arr), expected) << n;
  }
}

TEST(RegistryEnvelope, AcceptsAnyNameAndChecksForms) {
  using registry_io::AdrRegistryEnvelope;
  using registry_io::LayerRegistryEnvelope;
  // A layers envelope that stores "adr" passes: the name check belongs to the registry file read.
  auto env = read_ok<LayerRegistryEnvelope>(
      R"({"registry": "adr", "schema_version": 4294967295, "payload": {}, "extra": [{"x": 1}]})");
  // The unknown key "extra" is skipped with its nested content, and the largest 32-bit version is
  // kept exactly.
  EXPECT_EQ(env.registry, "adr");
  EXPECT_EQ(env.schema_version, 4294967295u);
  // All three envelope fields are required. An empty object is a valid payload because the
  // registry inside has defaults, but an absent or null payload is not.
  expect_errors<AdrRegistryEnvelope>({
      {R"({"registry": "adr", "schema_version": 0})", "missing field `payload`"},
      {R"({"schema_version": 0})", "missing field `registry`"},
      {R"({"registry": "adr", "schema_version": 0, "payload": null})",
       "invalid type: null, expected struct AdrRegistry"},
      {R"({"registry": "adr", "schema_version": -1, "payload": {}})", "invalid value: integer `-1`, expected u32"},
      {R"({"registry": "adr", "schema_version": 4294967296, "payload": {}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"registry": "adr", "schema_version": "1", "payload": {}})", "invalid type: string \"1\", expected u32"},
      {R"(["adr", 1, {"adr": []}])", "<ok>"},
      {R"(["adr", 1])", "invalid length 2, expected struct Envelope with 3 elements"},
      {R"(["adr", 1, {}, 4])", "invalid length 4, expected fewer elements in array"},
      {R"("adr")", "invalid type: string \"adr\", expected struct Envelope"},
      {R"(1)", "invalid type: integer `1`, expected struct Envelope"},
  });
  // The payload's own errors pass up unchanged.
  expect_errors<registry_io::InvariantRegistryEnvelope>(
      {{R"(["invariants", 1, {"invariant": [{"id": "x"}]}])", "missing field `statement`"}});
  // Positional form works at every level here: envelope, registry and feature. The feature gives
  // only its first two slots, so its status must come from the default.
  auto positional = registry_io::feature_registry_envelope_from_json_array(
      records::testing::tree(R"(["features", 1, [1, [["t", "n"]]]])").as_array());
  ASSERT_TRUE(positional.ok()) << positional.error().message;
  EXPECT_EQ(positional->payload.features.at(0).status, "planned");
}

}  // namespace
}  // namespace vellix::manage
