// The `[[layer]]` definitions of `vellix.toml` and `design/crate-standards-map.toml`.
#include <gtest/gtest.h>

#include "support/record_test_support.hpp"
#include "vellix_core/features/crate_context.hpp"

namespace crate_context_toml_test {

namespace cc = vellix::crate_context;
using vellix::toml::testing::outcome;

// Checks how two TOML readers turn layer definitions and a standards map into structs, and how
// they report input they reject. Accepted documents are compared with the decoded values. Rejected
// ones go through outcome, whose expected text joins the message, the dotted key path and the
// offending source text with " | ". Both readers accept a struct written as a table or as a
// positional array, so many cases come in both forms.
struct Case {
  const char* doc;
  const char* want;
};

TEST(LayerDefinitions, Reading) {
  // Unknown tables and keys are skipped, a missing crates list reads as no crates, and repeated
  // crate names are kept.
  auto r = cc::deserialize_layers_file_from_toml_str(
      "[features]\nrecognition = 5\n[[layer]]\nname = 'core'\nlevel = 'x'\n"
      "[[layer]]\nname = ''\ncrates = ['a', 'a']\n");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->layer, (std::vector<cc::LayerDef>{{"core", {}}, {"", {"a", "a"}}}));
  // In the positional form the first element is the name and the second the crates. The second may
  // be left out, and extra elements such as the 3 are ignored.
  auto forms =
      cc::deserialize_layers_file_from_toml_str("layer = [{ name = 'a', crates = ['x'] }, ['b'], ['c', ['y'], 3]]");
  ASSERT_TRUE(forms.ok());
  EXPECT_EQ(forms->layer, (std::vector<cc::LayerDef>{{"a", {"x"}}, {"b", {}}, {"c", {"y"}}}));

  // Keys are case-sensitive, so "Name" does not supply name. A date is treated like a table
  // without the wanted key, hence a missing field and not a type error. Key paths carry no array
  // index.
  const Case cases[] = {
      {"[[layer]]\ncrates = []", "missing field `name` | layer | [[layer]]"},
      {"[[layer]]\nName = 'x'", "missing field `name` | layer | [[layer]]"},
      {"[[layer]]\nname = 'x'\ncrates = 'a'", "invalid type: string \"a\", expected a sequence | layer.crates | 'a'"},
      {"[[layer]]\nname = 'x'\ncrates = [1]", "invalid type: integer `1`, expected a string | layer.crates | 1"},
      {"layer = [[]]", "invalid length 0, expected struct LayerDef with 2 elements | layer | []"},
      {"layer = ['core']", "invalid type: string \"core\", expected struct LayerDef | layer | 'core'"},
      {"layer = [2024-01-01]", "missing field `name` | layer | 2024-01-01"},
      {"[layer]\nname = 'x'", "invalid type: map, expected a sequence | layer | [layer]"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(cc::deserialize_layers_file_from_toml_str(c.doc)), c.want) << c.doc;
  // A syntax fault inside a table this reader skips still fails the read.
  auto syntax = cc::deserialize_layers_file_from_toml_str("[[layer]]\nname = 'a'\n[other]\nx = [1 2]\n");
  ASSERT_FALSE(syntax.ok());
  // Lines count from 1: the faulty array is on the fourth line of the string.
  EXPECT_EQ(syntax.error().place()->line, 4u);
}

TEST(StandardsMap, Reading) {
  struct Ok {
    const char* doc;
    std::vector<std::string> defaults;
    std::vector<cc::LayerEntry> layers;
  };
  // Everything in this map is optional, so a misspelled "standard" key or a date as default simply
  // yields no standards. In the array form only the first element is read: [['a.md'], ['b.md']]
  // gives a.md alone. Layers with equal names stay separate and in order.
  const Ok oks[] = {
      {"", {}, {}},
      {"[meta]\nx = 1", {}, {}},
      {"[default]\nstandard = ['a.md']", {}, {}},
      {"[default]\nstandard = ['a.md']\nstandards = ['b.md']", {"b.md"}, {}},
      {"default = []", {}, {}},
      {"default = [['a.md', 'b.md']]", {"a.md", "b.md"}, {}},
      {"default = [['a.md'], ['b.md']]", {"a.md"}, {}},
      {"default = 1979-05-27", {}, {}},
      {"[[layer]]\nname = 'core'\ndescription = 1", {}, {{"core", {}}}},
      {"[[layer]]\nname = ''\nstandards = ['a.md', 'a.md']\n[[layer]]\nname = ''",
       {},
       {{"", {"a.md", "a.md"}}, {"", {}}}},
      {"layer = [{ name = 'core', standards = ['a.md'] }, ['x'], ['y', ['b.md'], 'z']]",
       {},
       {{"core", {"a.md"}}, {"x", {}}, {"y", {"b.md"}}}},
  };
  for (const Ok& c : oks) {
    auto r = cc::deserialize_standards_map_from_toml_str(c.doc);
    ASSERT_TRUE(r.ok()) << c.doc << "\n" << r.error().to_string();
    // The trailing underscore is needed because default is a C++ keyword.
    EXPECT_EQ(r->default_.standards, c.defaults) << c.doc;
    EXPECT_EQ(r->layer, c.layers) << c.doc;
  }
  // A single table is not promoted to a one-element list, so [layer] fails. [[default]] fails the
  // other way round: it makes default an array, whose first element should be the standards list
  // but is a table. An empty array is fine for default yet too short for a layer, which needs a
  // name.
  const Case cases[] = {
      {"[[layer]]\nName = 'core'", "missing field `name` | layer | [[layer]]"},
      {"[layer]\nname = 'core'", "invalid type: map, expected a sequence | layer | [layer]"},
      {"layer = { name = 'core' }", "invalid type: map, expected a sequence | layer | { name = 'core' }"},
      {"[[layer]]\nname = 'c'\nstandards = 'a.md'",
       "invalid type: string \"a.md\", expected a sequence | layer.standards | 'a.md'"},
      {"[[layer]]\nname = 'c'\nstandards = ['a.md', 1]",
       "invalid type: integer `1`, expected a string | layer.standards | 1"},
      {"[[default]]\nstandards = []", "invalid type: map, expected a sequence | default | [[default]]"},
      {"default = 'a.md'", "invalid type: string \"a.md\", expected struct LayerStandards | default | 'a.md'"},
      {"layer = [1979-05-27]", "missing field `name` | layer | 1979-05-27"},
      {"layer = [[]]", "invalid length 0, expected struct LayerEntry with 2 elements | layer | []"},
      {"layer = ['core']", "invalid type: string \"core\", expected struct LayerEntry | layer | 'core'"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(cc::deserialize_standards_map_from_toml_str(c.doc)), c.want) << c.doc;
}

}  // namespace crate_context_toml_test
