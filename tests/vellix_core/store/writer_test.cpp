// Snapshot bookkeeping records: the snapshot manifest, its artifact entries, the current pointer.
#include "vellix_core/store/writer.hpp"

#include "support/record_test_util.hpp"

namespace vellix::platform::writer {
namespace {

using records::testing::expect_errors;
using records::testing::read_ok;

// The tests read snapshot manifests and pointers from JSON text, as objects and as plain arrays,
// and compare values or exact error messages. `manifest` joins these required fields with whatever
// a case adds. "artifacts" is left out on purpose, so that each case can supply it, break it or
// omit it.
constexpr std::string_view kRequired =
    R"("schema_version": 1, "snapshot_id": "s", "created_at": "c", "vellix_version": "v",
       "workspace_fingerprint": "w")";

// The comma is added only when there is something to follow it, so an empty `extra` still gives
// valid JSON.
std::string manifest(std::string_view extra) {
  return "{" + std::string(kRequired) + (extra.empty() ? "" : ", ") + std::string(extra) + "}";
}

TEST(SnapshotBookkeepingRecords, ManifestFieldForm) {
  // Absent optional fields read as empty strings or no value, and the extra "profile" key does not
  // stop the read.
  auto m = read_ok<SnapshotManifest>(manifest(R"("artifacts": {}, "profile": {"x": [1]})"));
  EXPECT_EQ(m.built_at, "");
  EXPECT_EQ(m.redaction_policy_version, "");
  EXPECT_FALSE(m.parent_snapshot_id);
  // An artifact entry may be an array or an object, and both forms can be mixed in one map. A null
  // parent is the same as none.
  auto ordered = read_ok<SnapshotManifest>(manifest(
      R"("artifacts": {"graph": ["g.vx", "1", 4], "cache": {"path": "c", "sha256": "x", "schema_version": 1},
                       "doc_tree": ["d", "2", 1]}, "parent_snapshot_id": null)"));
  std::vector<std::string> names;
  for (const auto& [k, v] : ordered.artifacts) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"cache", "doc_tree", "graph"}));
  EXPECT_EQ(ordered.artifacts.at("graph"), (ArtifactEntry{"g.vx", "1", 4}));
  // A default covers an absent field, not a null one: "redaction_policy_version" may be left out
  // but not set to null. When several fields are missing, the first is named.
  expect_errors<SnapshotManifest>({
      {manifest(R"("artifacts": {}, "redaction_policy_version": null)"), "invalid type: null, expected a string"},
      {manifest(R"("artifacts": null)"), "invalid type: null, expected a map"},
      {manifest(R"("artifacts": [])"), "invalid type: sequence, expected a map"},
      {manifest(""), "missing field `artifacts`"},
      {manifest(R"("artifacts": {"a": "x"})"), "invalid type: string \"x\", expected struct ArtifactEntry"},
      {manifest(R"("artifacts": {"a": ["p", "d", -1]})"), "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version": 1, "created_at": "c"})", "missing field `snapshot_id`"},
  });
}

TEST(SnapshotBookkeepingRecords, PositionalForms) {
  // These are the first ten of eleven elements; the last, the parent, may be left out.
  const std::string base = R"(1, "s", "c", "", "v", "w", "", "", "", {})";
  // Three elements are reported as length 4 because the fourth, the build time, has a default, so
  // reading first fails at the fifth. With nine elements it fails at the artifacts, which have
  // none.
  expect_errors<SnapshotManifest>({
      {R"([1, "s", "c"])", "invalid length 4, expected struct SnapshotManifest with 11 elements"},
      {R"([1, "s", "c", "", "v", "w", "", "", ""])",
       "invalid length 9, expected struct SnapshotManifest with 11 elements"},
      {"[" + base + "]", "<ok>"},
      {"[" + base + ", null]", "<ok>"},
      {"[" + base + ", \"p\", 1]", "invalid length 12, expected fewer elements in array"},
      {R"([1, "s", "c", null])", "invalid type: null, expected a string"},
  });
  // Both pointer fields are required, so an array of one fails at the second element and reports
  // length 1.
  expect_errors<CurrentPointer>({
      {R"({"snapshot_id": "s"})", "missing field `schema_version`"},
      {R"([1, "s"])", "<ok>"},
      {R"([1])", "invalid length 1, expected struct CurrentPointer with 2 elements"},
      {R"("s")", "invalid type: string \"s\", expected struct CurrentPointer"},
  });
}

}  // namespace
}  // namespace vellix::platform::writer
