// The two views of `design/invariants.toml`: the invariants view here, and where the crate-context
// view of the same text differs.
#include <gtest/gtest.h>

#include "support/record_test_support.hpp"
#include "vellix_core/features/crate_context.hpp"
#include "vellix_core/registries/invariants.hpp"

namespace invariants_toml_test {

namespace inv = vellix::invariants;
namespace cc = vellix::crate_context;
using vellix::toml::testing::outcome;

// Feeds the same TOML text to two deserializers and compares what each makes of it. The invariants
// view reads id, module, statement, sites and tests, while the crate-context view reads id,
// statement and sites, so a document can be valid for one and not for the other. Each table row
// holds the expected outcome per view, either "ok" or the message, the key path and the offending
// text joined by bars. The second test checks the values of documents that load.
struct Case {
  const char* doc;
  const char* decl;    // invariants view
  const char* record;  // crate-context view
};

TEST(InvariantDeclarations, BothViews) {
  // Unknown keys and tables are ignored, so a bad module or tests value fails in the view that
  // reads it and passes in the other. Arrays are filled by position, which shifts the meaning:
  // ['i', 'm', 's'] gives module m and statement s in one view, but statement m and a string where
  // sites belongs in the other. With ['i', 's'] it is the invariants view that fails, as s becomes
  // the module and no statement is left. A surplus sixth element is ignored.
  const Case cases[] = {
      {"", "ok", "ok"},
      {"[[invariants]]\nid = 1", "ok", "ok"},
      {"[invariant]\nid = 'a'", "invalid type: map, expected a sequence | invariant | [invariant]",
       "invalid type: map, expected a sequence | invariant | [invariant]"},
      {"[[invariant]]\nid = 'a'\nstatement = ''\nsite = ['x']", "ok", "ok"},
      {"[[invariant]]\nmodule = 'm'", "missing field `id` | invariant | [[invariant]]",
       "missing field `id` | invariant | [[invariant]]"},
      {"[[invariant]]\nid = 'a'", "missing field `statement` | invariant | [[invariant]]",
       "missing field `statement` | invariant | [[invariant]]"},
      {"[[invariant]]\nid = 'a'\nstatement = 's'\nmodule = 1",
       "invalid type: integer `1`, expected a string | invariant.module | 1", "ok"},
      {"[[invariant]]\nid = 'a'\nstatement = 's'\ntests = 't'",
       "invalid type: string \"t\", expected a sequence | invariant.tests | 't'", "ok"},
      {"[[invariant]]\nid = 'a'\nstatement = 's'\nsites = 'x'",
       "invalid type: string \"x\", expected a sequence | invariant.sites | 'x'",
       "invalid type: string \"x\", expected a sequence | invariant.sites | 'x'"},
      {"invariant = [['i', 'm', 's']]", "ok", "invalid type: string \"s\", expected a sequence | invariant | 's'"},
      {"invariant = [['i', 's']]",
       "invalid length 2, expected struct InvariantDecl with 5 elements | invariant | ['i', 's']", "ok"},
      {"invariant = [['i']]", "invalid length 1, expected struct InvariantDecl with 5 elements | invariant | ['i']",
       "invalid length 1, expected struct InvariantRecord with 3 elements | invariant | ['i']"},
      {"invariant = [['i', 'm', 's', [], [], 6]]", "ok",
       "invalid type: string \"s\", expected a sequence | invariant | 's'"},
      {"invariant = ['i']", "invalid type: string \"i\", expected struct InvariantDecl | invariant | 'i'",
       "invalid type: string \"i\", expected struct InvariantRecord | invariant | 'i'"},
      {"invariant = [1979-05-27T07:32:00Z]", "missing field `id` | invariant | 1979-05-27T07:32:00Z",
       "missing field `id` | invariant | 1979-05-27T07:32:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(inv::deserialize_registry_file_from_toml_str(c.doc)), c.decl) << c.doc;
    EXPECT_EQ(outcome(cc::deserialize_registry_from_toml_str(c.doc)), c.record) << c.doc;
  }
}

TEST(InvariantDeclarations, ValuesAsWritten) {
  // Nothing is cleaned up on loading: the empty id, the repeated id I-1 and the repeated site must
  // all survive.
  const char* doc =
      "[[invariant]]\nid = ''\nstatement = '''multi\nline'''\n"
      "[[invariant]]\nid = 'I-1'\nmodule = ''\nstatement = 's'\nsites = ['a.rs', 'a.rs']\ntests = ['t']\n"
      "[[invariant]]\nid = 'I-1'\nstatement = 'again'\n";
  auto decl = inv::deserialize_registry_file_from_toml_str(doc);
  ASSERT_TRUE(decl.ok());
  ASSERT_EQ(decl->invariant.size(), 3u);
  // An absent module is nullopt, while the next record's module = '' stays an empty string; the
  // two must not be merged.
  EXPECT_EQ(decl->invariant[0], (inv::InvariantDecl{"", std::nullopt, "multi\nline", {}, {}}));
  EXPECT_EQ(decl->invariant[1], (inv::InvariantDecl{"I-1", "", "s", {"a.rs", "a.rs"}, {"t"}}));
  auto rec = cc::deserialize_registry_from_toml_str(doc);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->invariant[1], (cc::InvariantRecord{"I-1", "s", {"a.rs", "a.rs"}}));
  EXPECT_EQ(rec->invariant[2].statement, "again");
  auto positional = inv::deserialize_registry_file_from_toml_str("invariant = [['i', 'm', 's']]");
  EXPECT_EQ(positional->invariant[0], (inv::InvariantDecl{"i", "m", "s", {}, {}}));
  // The index is the declared position from 0, and 5, one past the last field, stands for a name
  // that is not a field.
  EXPECT_EQ(inv::invariant_decl_field_index("tests"), 4u);
  EXPECT_EQ(inv::invariant_decl_field_index("site"), 5u);
}

}  // namespace invariants_toml_test
