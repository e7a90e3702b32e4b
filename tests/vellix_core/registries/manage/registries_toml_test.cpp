// The TOML forms of the invariants and landmines registries.
#include <gtest/gtest.h>

#include "support/record_test_support.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/landmines.hpp"

namespace registries_toml_test {

namespace mi = vellix::manage::invariants;
namespace ml = vellix::manage::landmines;
using vellix::toml::testing::outcome;

// A TOML document and the expected outcome text, which joins the message, the key path and the
// offending source text with " | ".
struct Case {
  const char* doc;
  const char* want;
};

TEST(InvariantsRegistryToml, Reading) {
  // An empty document is a valid registry: a missing schema_version reads as 0 instead of failing.
  auto empty = mi::deserialize_invariant_registry_from_toml_str("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->schema_version, 0u);
  // Unknown names are skipped without checking their values: the table `invariants` may hold an
  // integer id, and the key `site` leaves sites empty. Empty strings are accepted for required
  // fields, and an empty owner stays distinct from an absent one.
  auto r = mi::deserialize_invariant_registry_from_toml_str(
      "schema_version = 4294967295\n[[invariants]]\nid = 1\n"
      "[[invariant]]\nid = ''\nstatement = 's'\nstatus = 'whatever'\ncreated_at = '2024-05-01T10:00:00Z'\nsite = "
      "['x']\n"
      "[[invariant]]\nid = ''\nstatement = 't'\nstatus = ''\ncreated_at = ''\nowner = ''\n");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->schema_version, 4294967295u);
  ASSERT_EQ(r->invariant.size(), 2u);
  EXPECT_EQ(r->invariant[0].created_at, "2024-05-01T10:00:00Z");
  EXPECT_TRUE(r->invariant[0].sites.empty());
  EXPECT_FALSE(r->invariant[0].module.has_value());
  EXPECT_EQ(r->invariant[1].owner, "");
  // A record may also be an array, with its fields taken by position. Ten elements fill the
  // record, and the eleventh, 'extra', is ignored.
  auto full = mi::deserialize_invariant_registry_from_toml_str(
      "invariant = [['i', 's', 'm', 'st', ['a'], [], [], [], 'o', 'c', 'extra']]");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->invariant[0].module, "m");
  EXPECT_EQ(full->invariant[0].sites, std::vector<std::string>{"a"});
  EXPECT_EQ(full->invariant[0].created_at, "c");

  // For a short positional record the reported length is the index of the first required field
  // that is absent, not the number of elements given. ['i', 's'] fills indexes 0 and 1, module at
  // index 2 is optional, so status at index 3 gives "invalid length 3". An unquoted TOML date-time
  // is reported as a map, hence the type error for created_at.
  const Case cases[] = {
      {"schema_version = -1", "invalid value: integer `-1`, expected u32 | schema_version | -1"},
      {"[[invariant]]\nid = 'i'\nstatement = 's'\nstatus = 'a'\ncreated_at = 2024-05-01T10:00:00Z",
       "invalid type: map, expected a string | invariant.created_at | 2024-05-01T10:00:00Z"},
      {"[[invariant]]\nid = 'i'\nstatement = 's'\nstatus = 'a'\ncreated_at = 'c'\nsites = 'x'",
       "invalid type: string \"x\", expected a sequence | invariant.sites | 'x'"},
      {"invariant = [['i', 's']]",
       "invalid length 3, expected struct Invariant with 10 elements | invariant | ['i', 's']"},
      {"invariant = ['i']", "invalid type: string \"i\", expected struct Invariant | invariant | 'i'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(mi::deserialize_invariant_registry_from_toml_str(c.doc)), c.want) << c.doc;
}

TEST(LandminesRegistryToml, Reading) {
  // The line `landmine2 = 1` follows the table header, so TOML makes it an unknown key of that
  // record, and it is ignored. Severity and status are kept as written, with no check against a
  // set of words and no change of case.
  auto r = ml::deserialize_landmine_registry_from_toml_str(
      "[[landmine]]\nid = 'a'\ntitle = 't'\nseverity = 'HIGH'\nstatus = 'x'\ncreated_at = 'c'\n"
      "landmine2 = 1\n");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const ml::Landmine& l = r->landmine[0];
  EXPECT_EQ(l.severity, "HIGH");
  EXPECT_EQ(l.summary, "");
  EXPECT_FALSE(l.owner.has_value());
  // Owner sits at index 10 and created_at at index 11; the two elements after them are surplus and
  // have no effect, even as integers.
  auto positional = ml::deserialize_landmine_registry_from_toml_str(
      "landmine = [['a', 't', 'high', 'active', '', [], [], [], [], [], 'me', 'c', 13, 14]]");
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->landmine[0].owner, "me");
  EXPECT_EQ(positional->landmine[0].created_at, "c");

  // The two short arrays show where defaults apply. With four elements, everything from summary to
  // owner may be absent, so the first gap is created_at at index 11; with two, severity at index 2
  // is already missing. A bare date in the array is read as a map, so it fails for lack of `id`
  // rather than for its type.
  const Case cases[] = {
      {"[[landmine]]\nid = 'a'\ntitle = 't'\nseverity = 3",
       "invalid type: integer `3`, expected a string | landmine.severity | 3"},
      {"[[landmine]]\nid = 'a'\ntitle = 't'\nseverity = 'h'\nstatus = 's'\ncreated_at = 2024-05-01T10:00:00Z",
       "invalid type: map, expected a string | landmine.created_at | 2024-05-01T10:00:00Z"},
      {"[[landmine]]\nid = 'a'\ntitle = 't'\nseverity = 'h'\nstatus = 's'",
       "missing field `created_at` | landmine | [[landmine]]"},
      {"landmine = [[\"a\",\"t\",\"high\",\"active\"]]",
       "invalid length 11, expected struct Landmine with 12 elements | landmine | [\"a\",\"t\",\"high\",\"active\"]"},
      {"landmine = [['a', 't']]",
       "invalid length 2, expected struct Landmine with 12 elements | landmine | ['a', 't']"},
      {"landmine = ['a']", "invalid type: string \"a\", expected struct Landmine | landmine | 'a'"},
      {"landmine = [2024-05-01]", "missing field `id` | landmine | 2024-05-01"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(ml::deserialize_landmine_registry_from_toml_str(c.doc)), c.want) << c.doc;
}

}  // namespace registries_toml_test
