// Baseline payloads: the findings baseline and the committed quality baseline.
#include "vellix_core/registries/findings_baseline.hpp"

#include "support/record_test_util.hpp"
#include "vellix_core/graph/quality.hpp"

namespace vellix {
namespace {

using findings_baseline::AcceptanceMeta;
using findings_baseline::CommittedFindingsBaseline;
using graph::quality::CommittedBaseline;
using graph::quality::QualityBaseline;
using records::testing::expect_errors;
using records::testing::read_ok;

// Decodes the baseline records from JSON and checks both the values and the exact error text.
// Failures are compared as strings, with "<ok>" standing for a successful read, so one table can
// hold good and bad rows. Records are accepted as objects keyed by field name or as arrays in
// declared field order, and the length tables pin down the second form. The last test goes through
// the text entry points, whose messages also carry a line and column.
TEST(BaselineRecords, FindingsBaseline) {
  // The entry for z is an array and the entry for a is an object, so one map mixes both record
  // forms. schema_version is left out and must come back as 0.
  auto b = read_ok<CommittedFindingsBaseline>(
      R"({"accepted_at": "a", "accepted_by": "b", "reason": "",
          "accepted": {"z": ["1", "2", "3"], "a": {"accepted_at": "x", "accepted_by": "y", "reason": "r"}}})");
  EXPECT_EQ(b.schema_version, 0u);
  ASSERT_EQ(b.accepted.size(), 2u);
  EXPECT_EQ(b.accepted.begin()->first, "a");
  EXPECT_EQ(b.accepted.at("z"), (AcceptanceMeta{"1", "2", "3"}));
  // Missing fields are reported in declared order: the row lacking both accepted_at and accepted
  // names accepted_at. The empty array reports length 1, not 0, because schema_version in front
  // falls back to its default, and index 1 is the first element that is really missing.
  expect_errors<CommittedFindingsBaseline>({
      {R"({"accepted_at": "a", "accepted_by": "b", "reason": "r", "accepted": null})",
       "invalid type: null, expected a map"},
      {R"({"accepted_by": "b", "reason": "r"})", "missing field `accepted_at`"},
      {R"({"accepted_at": "a", "accepted_by": "b", "reason": "r"})", "missing field `accepted`"},
      // Of two malformed entries the one stored first is reported.
      {R"({"accepted_at": "a", "accepted_by": "b", "reason": "r",
           "accepted": {"z": {"accepted_at": "x"}, "a": ["only"]}})",
       "missing field `accepted_by`"},
      {R"({"accepted_at": "a", "accepted_by": "b", "reason": "r", "accepted": {"f": {"accepted_at": "x", "accepted_by": "y"}}})",
       "missing field `reason`"},
      {"[]", "invalid length 1, expected struct CommittedFindingsBaseline with 5 elements"},
      {"[0]", "invalid length 1, expected struct CommittedFindingsBaseline with 5 elements"},
      {R"([0, "a", "b"])", "invalid length 3, expected struct CommittedFindingsBaseline with 5 elements"},
      {R"([0, "a", "b", "r", {}])", "<ok>"},
  });
  expect_errors<AcceptanceMeta>({
      {R"(["a", "b"])", "invalid length 2, expected struct AcceptanceMeta with 3 elements"},
  });
}

TEST(BaselineRecords, QualityBaselineFromTree) {
  // 18446744073709551615 is 2^64 - 1; a reader that went through a signed integer or a double
  // could not keep it exact.
  auto q = read_ok<QualityBaseline>(
      R"({"min_nodes_by_kind": {"Unknown": 18446744073709551615, "Crate": 1}, "min_edges_by_kind": {}})");
  EXPECT_EQ(q.min_nodes_by_kind.begin()->first, "Crate");
  EXPECT_EQ(q.min_nodes_by_kind.at("Unknown"), UINT64_MAX);
  // Counts are not coerced: a quoted number and a fraction fail on their type, while -1 is an
  // integer and fails on its value.
  expect_errors<QualityBaseline>({
      {R"({})", "missing field `min_nodes_by_kind`"},
      {R"({"min_nodes_by_kind": {}})", "missing field `min_edges_by_kind`"},
      {R"({"min_nodes_by_kind": {"a": "3"}, "min_edges_by_kind": {}})", "invalid type: string \"3\", expected usize"},
      {R"({"min_nodes_by_kind": {"a": -1}, "min_edges_by_kind": {}})", "invalid value: integer `-1`, expected usize"},
      {R"({"min_nodes_by_kind": {"a": 2.5}, "min_edges_by_kind": {}})",
       "invalid type: floating point `2.5`, expected usize"},
      {R"([{}])", "invalid length 1, expected struct QualityBaseline with 2 elements"},
  });
  // The nested baseline may be positional too: the first map holds the node counts, the second the
  // edge counts. A null is refused instead of being read as an empty baseline.
  expect_errors<CommittedBaseline>({
      {R"({"accepted_at": "a", "accepted_by": "b", "reason": "", "baseline": [{}, {"x": 1}]})", "<ok>"},
      {R"({"accepted_at": "a", "accepted_by": "b", "reason": "r", "baseline": null})",
       "invalid type: null, expected struct QualityBaseline"},
      {"[]", "invalid length 1, expected struct CommittedBaseline with 5 elements"},
  });
}

TEST(BaselineRecords, PositionalLengthTables) {
  auto msg = [](std::string_view record, size_t fields, size_t n) {
    return "invalid length " + std::to_string(n) + ", expected struct " + std::string(record) + " with " +
           std::to_string(fields) + " elements";
  };
  // Elements of the right kinds, in declared order.
  const char* quality[] = {"{}", "{}"};
  // Joins the first n elements into a JSON array. n must not exceed the length of the table passed
  // in, hence the upper bounds of the loops below.
  auto array = [](const char* const* elems, size_t n) {
    std::string out = "[";
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(elems[i]);
    return out + "]";
  };
  // The first of the five fields has a default, so n = 0 and n = 1 both report length 1, 2 to 4
  // report n, and 5 succeeds. At 6 the record is complete and the surplus element gives a
  // different message.
  for (size_t n = 0; n <= 6; ++n) {
    std::string expected = n <= 1   ? msg("CommittedFindingsBaseline", 5, 1)
                           : n <= 4 ? msg("CommittedFindingsBaseline", 5, n)
                           : n == 5 ? "<ok>"
                                    : "invalid length 6, expected fewer elements in array";
    const char* six[] = {"0", "\"a\"", "\"b\"", "\"r\"", "{}", "1"};
    EXPECT_EQ(records::testing::read_error<CommittedFindingsBaseline>(array(six, n)), expected) << n;
    // The same lengths for the committed quality baseline, whose last element is a QualityBaseline.
    const char* q6[] = {"0", "\"a\"", "\"b\"", "\"r\"", "[{}, {}]", "1"};
    std::string qexpected = n <= 1   ? msg("CommittedBaseline", 5, 1)
                            : n <= 4 ? msg("CommittedBaseline", 5, n)
                            : n == 5 ? "<ok>"
                                     : "invalid length 6, expected fewer elements in array";
    EXPECT_EQ(records::testing::read_error<CommittedBaseline>(array(q6, n)), qexpected) << n;
  }
  for (size_t n = 0; n <= 3; ++n) {
    const char* meta[] = {"\"a\"", "\"b\"", "\"r\""};
    EXPECT_EQ(records::testing::read_error<AcceptanceMeta>(array(meta, n)),
              n == 3 ? "<ok>" : msg("AcceptanceMeta", 3, n))
        << n;
  }
  for (size_t n = 0; n <= 2; ++n) {
    EXPECT_EQ(records::testing::read_error<QualityBaseline>(array(quality, n)),
              n == 2 ? "<ok>" : msg("QualityBaseline", 2, n))
        << n;
  }
}

struct TextCase {
  std::string_view text;
  std::string_view error;
};

// Folds success and failure into one string, so a row that unexpectedly parses shows up as "<ok>"
// in the mismatch.
std::string text_error(std::string_view text) {
  auto r = graph::quality::committed_baseline_from_json(text);
  return r.ok() ? "<ok>" : r.error().message;
}

TEST(BaselineRecords, CommittedBaselineFromText) {
  auto r = graph::quality::committed_baseline_from_json(
      "{\"accepted_at\": \"a\", \"accepted_by\": \"b\", \"reason\": \"r\",\n"
      " \"baseline\": {\"min_nodes_by_kind\": {\"Crate\": 3, \"Crate\": 5}, \"min_edges_by_kind\": {}}}\n");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->schema_version, 0u);
  EXPECT_EQ(r->baseline.min_nodes_by_kind.at("Crate"), 5u);  // a repeated map key keeps its last value
  EXPECT_TRUE(r->baseline.min_edges_by_kind.empty());

  // Columns count from 1. A value of the wrong type is reported where it starts, such as column 91
  // for the opening bracket of the list. A missing field is reported at the closing brace, column
  // 40 in the last row, since its absence is not known earlier. Trailing text is reported at its
  // first non-blank character, column 79.
  const TextCase cases[] = {
      {R"({"schema_version": null})", "invalid type: null, expected u32 at line 1 column 20"},
      {R"([])", "invalid length 1, expected struct CommittedBaseline with 5 elements at line 1 column 2"},
      {R"({"reason": "a", "reason": "b"})", "duplicate field `reason` at line 1 column 25"},
      {R"({"accepted_at": "a", "accepted_by": "b", "reason": "r", "baseline": {"min_nodes_by_kind": []}})",
       "invalid type: sequence, expected a map at line 1 column 91"},
      {R"({"accepted_at": "a", "accepted_by": "b", "reason": "r", "baseline": [{}, {}]} {})",
       "trailing characters at line 1 column 79"},
      {R"({"accepted_at": "a", "accepted_by": "b"})", "missing field `reason` at line 1 column 40"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(c.text), c.error) << c.text;
  auto q = graph::quality::quality_baseline_from_json(R"({"min_nodes_by_kind": {}})");
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().message, "missing field `min_edges_by_kind` at line 1 column 25");
}

}  // namespace
}  // namespace vellix
