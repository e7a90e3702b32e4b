/*
 * Checks how the feature catalog records are read from JSON, both as objects with keys and as
 * arrays whose elements follow the declared field order. Accepted input goes through `read_ok`,
 * which hands back the record for field checks; tables for `expect_errors` pair an input with its
 * exact message, or with `<ok>` where it must be accepted. The cases separate a key that is
 * absent, which may have a default, from one that is null, which only optional fields take. Rules
 * between fields and tag syntax are not enforced at this level.
 */
#include "vellix_core/registries/feature_catalog.hpp"

#include "support/record_test_util.hpp"

namespace vellix::feature_catalog {
namespace {

using records::testing::expect_errors;
using records::testing::read_ok;

// Holds the required keys and leaves out the ones that have defaults. Done 3 of total 2 is
// deliberate, as the reader must accept it. The text has to end in `}`, because `feature_row_with`
// removes the last character.
constexpr std::string_view kFeatureRow =
    R"({"id": "feature::a", "tag": "a", "display_name": "A", "phase": "1", "phase_name": "One",
        "source": "never_written_source", "authoritative": true, "declared": false, "status": "done",
        "file_path": "f.md", "line": 0, "done": 3, "total": 2, "crates": ["c"],
        "tag_usage_count": 1, "evidence_count": 0})";

// Reopens the row by dropping its closing brace and appends `extra`, which must be complete key
// and value text. It may repeat a key already in the row, as the `authoritative` and `crates`
// cases do; the expected error then comes from the appended value.
std::string feature_row_with(std::string_view extra) {
  std::string row(kFeatureRow);
  row.pop_back();
  row += ", ";
  row += extra;
  row += "}";
  return row;
}

TEST(FeatureCatalogRecords, FeatureRowDefaultsAndOptionals) {
  auto f = read_ok<FeatureCatalogFeature>(kFeatureRow);
  EXPECT_TRUE(f.catalog_tags.empty());
  EXPECT_TRUE(f.evidence_sources.empty());
  EXPECT_EQ(f.evidence_summary, "");
  EXPECT_FALSE(f.confidence);
  EXPECT_EQ(f.source, "never_written_source");
  EXPECT_EQ(f.done, 3u);  // no cross-field checks
  auto with_null = read_ok<FeatureCatalogFeature>(feature_row_with(R"("confidence": null)"));
  EXPECT_FALSE(with_null.confidence);
}

TEST(FeatureCatalogRecords, Errors) {
  // Null is refused for `catalog_tags` although the key may be left out: the default applies only
  // to an absent key. When several required keys are absent, the first in declared order is named,
  // so the third object reports `file_path` even though later keys are absent too.
  expect_errors<FeatureCatalogFeature>({
      {feature_row_with(R"("catalog_tags": null)"), "invalid type: null, expected a sequence"},
      {feature_row_with(R"("confidence": 3)"), "invalid type: integer `3`, expected a string"},
      {feature_row_with(R"("authoritative": "true")"), "invalid type: string \"true\", expected a boolean"},
      {feature_row_with(R"("crates": ["a", null])"), "invalid type: null, expected a string"},
      {R"({"id": "x"})", "missing field `tag`"},
      {R"({"id": "x", "tag": "t", "display_name": "", "phase": "", "phase_name": "", "source": "",
          "authoritative": true, "declared": true, "status": "", "done": 1})",
       "missing field `file_path`"},
      {"7", "invalid type: integer `7`, expected struct FeatureCatalogFeature"},
  });
  // A negative count has the right type but is out of range, hence `invalid value` and not
  // `invalid type`. The unknown key `x` is skipped along with its nested content.
  expect_errors<FeatureCatalogTag>({
      {R"({"tag": "t", "feature_id": "f", "display_name": "d", "phase": "p", "phase_name": "n",
          "source": "s", "authoritative": false, "status": "s", "usage_count": -1})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"tag": "t", "feature_id": "f", "display_name": "d", "phase": "p", "phase_name": "n",
          "source": "s", "authoritative": false, "status": "s", "usage_count": 1, "x": {"y": []}})",
       "<ok>"},
  });
}

TEST(FeatureCatalogRecords, CatalogErrorsPassUpUnchanged) {
  // These pairs have no braces, so each case can put its own keys before or after them.
  const std::string base =
      R"("generated_at": "t", "source": "s", "declared_feature_count": 0, "feature_count": 0,
         "explicit_feature_count": 0, "inferred_feature_count": 0, "tag_usage_count": 0,
         "valid_tags": [], "inferred_tag_candidates": [], "tags": [])";
  // 4294967296 is one more than the largest u32, 4294967295. That first case also lacks
  // `tag_count`, `phases` and `features`, yet the bad value is what gets reported, because absent
  // keys are only noticed once the object has been read. 2.0 is refused for a count even though it
  // is a whole number.
  expect_errors<FeatureCatalog>({
      {"{\"schema_version\": 4294967296, " + base + "}", "invalid value: integer `4294967296`, expected u32"},
      {"{\"schema_version\": 1, \"tag_count\": 2.0, " + base + "}",
       "invalid type: floating point `2.0`, expected usize"},
      {"{\"schema_version\": 1, \"tag_count\": 2, \"phases\": [], \"features\": {}, " + base + "}",
       "invalid type: map, expected a sequence"},
      // The second phase row lacks `name`; the message names only the key.
      {"{\"schema_version\": 1, \"tag_count\": 0, \"features\": [], \"phases\": [[\"p\", \"n\", 0, 0, 0, 0, 0], "
       "{\"phase\": \"q\", \"feature_count\": 0}], " +
           base + "}",
       "missing field `name`"},
      {"{\"schema_version\": 1, \"tag_count\": 0, \"features\": [], \"phases\": [], " + base +
           ", \"declared_catalog_path\": null}",
       "<ok>"},
      {"{\"schema_version\": 1, \"tag_count\": 0, \"features\": [], " + base + "}", "missing field `phases`"},
  });
}

TEST(FeatureCatalogRecords, PositionalLengths) {
  // `n` must not exceed 21, the number of entries in the table.
  auto row = [](int n) {
    // Elements of a feature row in declared order; 16 = through `crates`.
    const char* elems[] = {"\"id\"", "\"t\"",  "\"d\"", "\"p\"", "\"n\"", "\"s\"", "true",
                           "false",  "\"st\"", "null",  "null",  "\"f\"", "1",     "0",
                           "0",      "[]",     "[]",    "0",     "0",     "[]",    "\"\""};
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(elems[i]);
    return out + "]";
  };
  // The reported length is the position of the first element that can't be left out. With 16
  // elements, the list after `crates` takes its default and the count after it fails at 17, the
  // same as with 17 elements. With 19, only defaulted elements remain. With 9, the next element
  // may be null but still has to be present.
  expect_errors<FeatureCatalogFeature>({
      {row(9), "invalid length 9, expected struct FeatureCatalogFeature with 21 elements"},
      {row(16), "invalid length 17, expected struct FeatureCatalogFeature with 21 elements"},
      {row(17), "invalid length 17, expected struct FeatureCatalogFeature with 21 elements"},
      {row(19), "<ok>"},
      {row(21), "<ok>"},
  });
  expect_errors<FeatureCatalogPhase>({
      {R"(["p", "n", 0, 0, 0, 0, 0])", "<ok>"},
      {R"(["p", "n", 0, 0, 0, 0])", "invalid length 6, expected struct FeatureCatalogPhase with 7 elements"},
      {R"(["p", "n", 0, 0, 0, 0, 0, 0])", "invalid length 8, expected fewer elements in array"},
  });
  // The short row stops before the fourth element, which accepts null but can't be omitted. The
  // last row has empty lists and null there, and is accepted.
  expect_errors<FeatureCatalog>({
      {R"([1, "t", "s"])", "invalid length 3, expected struct FeatureCatalog with 15 elements"},
      {R"([1, "t", "s", null, 0, 0, 0, 0, 0, 0, [], [], [], [], []])", "<ok>"},
  });
}

TEST(DeclaredFeatureRecords, DefaultsAndErrors) {
  auto empty = read_ok<DeclaredFeatureCatalog>("{}");
  EXPECT_EQ(empty.schema_version, 1u);
  EXPECT_EQ(read_ok<DeclaredFeatureCatalog>("[]"), empty);
  // The record reader keeps a stored 0; reading it as 1 is done by `load_declared_catalog`, not
  // here.
  EXPECT_EQ(read_ok<DeclaredFeatureCatalog>(R"({"schema_version": 0})").schema_version, 0u);
  auto f = read_ok<DeclaredFeature>(R"({"tag": "t", "name": "n"})");
  EXPECT_EQ(f.status, "planned");
  EXPECT_FALSE(f.phase);
  EXPECT_EQ(read_ok<DeclaredFeature>(R"(["t", "n"])"), f);
  // In the array with two nulls, the first fills `phase` and is accepted, so the error comes from
  // the second, which fills `status`. Trailing elements may be left out, but an eighth is refused.
  expect_errors<DeclaredFeature>({
      {R"({"tag": "t", "name": "n", "status": null})", "invalid type: null, expected a string"},
      {R"({"tag": "t", "name": "n", "phase": null})", "<ok>"},
      {R"({"tag": "t"})", "missing field `name`"},
      {R"({})", "missing field `tag`"},
      {R"({"tag": "t", "name": "n", "aliases": [3]})", "invalid type: integer `3`, expected a string"},
      {R"({"tag": "t", "name": "n", "crates": null})", "invalid type: null, expected a sequence"},
      {R"(["t"])", "invalid length 1, expected struct DeclaredFeature with 7 elements"},
      {R"(["t", "n", null, null])", "invalid type: null, expected a string"},
      {R"(["t", "n", null, "s", "", [], [], 1])", "invalid length 8, expected fewer elements in array"},
  });
  expect_errors<DeclaredFeatureCatalog>({
      {R"({"features": [{"tag": "a", "name": "b"}, {"name": "c"}]})", "missing field `tag`"},
      {R"({"features": [], "x": [1, 2]})", "<ok>"},
  });
  // The index counts from zero in declared order. The lookup is case-sensitive, and a name it
  // doesn't know gives 7, one past the last field.
  EXPECT_EQ(declared_feature_field_index("crates"), 6u);
  EXPECT_EQ(declared_feature_field_index("Tag"), 7u);
}

}  // namespace
}  // namespace vellix::feature_catalog
