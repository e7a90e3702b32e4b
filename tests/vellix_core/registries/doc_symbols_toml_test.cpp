// The TOML form of the documentation-symbol allowlist.
#include <gtest/gtest.h>

#include "support/record_test_support.hpp"
#include "vellix_core/registries/doc_symbols.hpp"

namespace {

namespace ds = vellix::doc_symbols;
using vellix::toml::testing::outcome;

// Reads the documentation-symbol allowlist from TOML, given as tables or as positional arrays, and
// checks which fields may be absent and the exact error text for entries of the wrong shape.
TEST(DocSymbolsToml, Reading) {
  auto r = ds::deserialize_doc_symbol_registry_from_toml_str(
      "schema_version = 2\n[[allow]]\nsymbol = 'a::B'\nreason = ''\ncreated_at = '2024-01-01'\nowner = ''\n"
      "expires_at = ''\n[[allow]]\nsymbol = 'a::B'\nreason = 'r'\npaths = ['x']\ncreated_at = 'c'\n");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->schema_version, 2u);
  ASSERT_EQ(r->allow.size(), 2u);
  // An empty string stays present and differs from an absent key. The repeated symbol is no error:
  // both entries are kept in file order.
  EXPECT_EQ(r->allow[0].owner, "");
  EXPECT_EQ(r->allow[0].expires_at, "");
  EXPECT_FALSE(r->allow[1].owner.has_value());
  EXPECT_FALSE(r->allow[1].expires_at.has_value());

  auto five = ds::deserialize_doc_symbol_registry_from_toml_str("allow = [['s', 'r', [], 'o', 'c']]");
  ASSERT_TRUE(five.ok());
  EXPECT_EQ(five->allow[0].owner, "o");
  EXPECT_FALSE(five->allow[0].expires_at.has_value());

  struct Case {
    const char* doc;
    const char* want;
  };
  // Array order is symbol, reason, paths, owner, created_at, expires_at. The reported length is
  // the index of the first required element that is missing, so ['s', 'r'] gives 4: paths and
  // owner may be left out, created_at may not.
  const Case cases[] = {
      {"[[allow]]\nsymbol = 's'\nreason = 'r'\ncreated_at = 2024-01-01",
       "invalid type: map, expected a string | allow.created_at | 2024-01-01"},
      {"allow = [[]]", "invalid length 0, expected struct AllowEntry with 6 elements | allow | []"},
      {"allow = [['s']]", "invalid length 1, expected struct AllowEntry with 6 elements | allow | ['s']"},
      {"allow = [['s', 'r']]", "invalid length 4, expected struct AllowEntry with 6 elements | allow | ['s', 'r']"},
      {"allow = ['s']", "invalid type: string \"s\", expected struct AllowEntry | allow | 's'"},
      {"allow = [2024-01-01]", "missing field `symbol` | allow | 2024-01-01"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(ds::deserialize_doc_symbol_registry_from_toml_str(c.doc)), c.want) << c.doc;
  EXPECT_EQ(ds::allow_entry_field_index("expires_at"), 5u);
  // Matching is case-sensitive, and an unknown name gives 6, one past the last field index.
  EXPECT_EQ(ds::allow_entry_field_index("Symbol"), 6u);
}

}  // namespace
