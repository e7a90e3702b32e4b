// Reading records straight from CBOR bytes must give what decoding to a tree and reading that gives.
#include "vellix_core/records/cbor_source.hpp"

#include "record_test_util.hpp"
#include "vellix_core/cbor.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/incremental_manifest.hpp"
#include "vellix_core/platform/writer.hpp"

namespace vellix::records::cbor_source {
namespace {

// Reduces the outcome of the direct reader to one string, "<ok>" or the error message, so that a
// plain string comparison with via_tree covers both success and the exact wording of a failure.
// The record itself is dropped.
template <class R>
std::string via_stream(std::string_view bytes) {
  auto r = from_cbor<R>(bytes);
  return r.ok() ? "<ok>" : r.error().message;
}
// The reference path, in two stages: bytes that do not decode end here with the decoder's message,
// and only a complete tree reaches the record reader.
template <class R>
std::string via_tree(std::string_view bytes) {
  auto v = cbor::decode(bytes);
  if (!v) return v.error().message;
  auto r = read::from_value<R>(std::move(v).value());
  return r.ok() ? "<ok>" : r.error().message;
}

// Each text is encoded once and both readers get the same bytes. Agreement is all that is checked,
// so an input that both refuse with the same message passes.
template <class R>
void expect_same(std::initializer_list<std::string_view> inputs) {
  for (auto text : inputs) {
    std::string bytes = cbor::encode(testing::tree(text));
    EXPECT_EQ(via_stream<R>(bytes), via_tree<R>(bytes)) << text;
    auto streamed = from_cbor<R>(bytes);
    auto decoded = read::from_value<R>(cbor::decode(bytes).value());
    // Values are compared only when both readers succeed; if just one did, the comparison of
    // outcomes above has already failed.
    if (streamed.ok() && decoded.ok()) {
      EXPECT_TRUE(*streamed == *decoded) << text;
    }
  }
}

TEST(CborSource, AgreesWithTheTreeReader) {
  // The first input mixes records written as arrays with records written as maps, and gives the
  // keys of the second edge in another order than the first. The later ones vary row lengths and
  // put wrong types at the top.
  expect_same<graph::GraphSnapshot>({
      R"({"generated_at": "t", "stats": [1, 1, {"b": 1, "a": 2}, {}], "extra": [1, {"x": null}],
          "nodes": [["a", "Crate", "f", 1, null, "d", "Public"],
                    {"id": "b", "kind": {"File": null}, "file_path": "", "line": 0, "description": "",
                     "visibility": "Private", "stmt_fields": [["n"]], "feature_metadata": {}}],
          "edges": [{"from": "a", "to": "b", "kind": {"Calls": {}}},
                    {"kind": "Uses", "to": "a", "from": "b", "provenance": ["x", "f", 3, "high", true, "d"]}]})",
      R"({"generated_at": "t", "stats": [0, 0, {}, {}], "nodes": [], "edges": [["a"]]})",
      R"({"generated_at": "t", "stats": [0, 0, {}, {}], "nodes": [["a", "Crate", "f", 1, null, "d", "Public", null, [], [], [], 1]], "edges": []})",
      R"({"generated_at": 1.5})",
      R"([])",
      R"("x")",
  });
  expect_same<platform::writer::SnapshotManifest>({
      R"({"schema_version": 1, "snapshot_id": "s", "created_at": "c", "vellix_version": "v",
          "workspace_fingerprint": "w", "artifacts": {"z": ["p", "d", 1], "a": {"path": "p", "sha256": "x", "schema_version": 2}}})",
      R"({"schema_version": 1, "artifacts": {"z": ["p", "d", -1]}})",
  });
  // The same nine totals by name and then by position.
  expect_same<incremental_manifest::IncrementalTotals>({
      R"({"slices": 1, "reused_slices": 0, "rebuilt_slices": 1, "bytes": 12, "entities": 0, "edges": 0,
          "doc_tree_nodes": 0, "index_documents": 4, "search_records": 4})",
      R"([0, 0, 0, 0, 0, 0, 0, 0, 0])",
  });
}

// A CBOR map that names a key twice: built by hand, since a tree cannot hold it.
std::string text_item(std::string_view s) { return std::string(1, static_cast<char>(0x60 + s.size())) + std::string(s); }
// Holds for 0 to 23 only, where a CBOR unsigned integer is its own single byte; 24 would announce
// a further byte. text_item has the same limit on its length: "schema_version" has 14 characters,
// so its head is 0x60 + 14 = 0x6E.
std::string uint_item(uint8_t n) { return std::string(1, static_cast<char>(n)); }

TEST(CborSource, RepeatedKeyLaterValueWins) {
  using platform::writer::CurrentPointer;
  // {"schema_version": "bad", "snapshot_id": "s", "schema_version": 3}
  std::string bytes = "\xA3" + text_item("schema_version") + text_item("bad") + text_item("snapshot_id") +
                      text_item("s") + text_item("schema_version") + uint_item(3);
  // The head 0xA3 announces three pairs, the repeated key counted twice. A reader that failed as
  // soon as it met "bad" would never reach the 3.
  auto r = from_cbor<CurrentPointer>(bytes);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->schema_version, 3u);
  EXPECT_EQ(via_tree<CurrentPointer>(bytes), "<ok>");
  // The later value is the one that counts, also when it is the faulty one.
  std::string later_bad = "\xA3" + text_item("schema_version") + uint_item(3) + text_item("snapshot_id") +
                          text_item("s") + text_item("schema_version") + text_item("x");
  EXPECT_EQ(via_stream<CurrentPointer>(later_bad), "invalid type: string \"x\", expected u32");
  EXPECT_EQ(via_tree<CurrentPointer>(later_bad), via_stream<CurrentPointer>(later_bad));
  // A repeated key keeps its first position: its error comes before that of a later key.
  std::string order = "\xA3" + text_item("schema_version") + uint_item(1) + text_item("snapshot_id") +
                      uint_item(5) + text_item("schema_version") + text_item("y");
  // Both snapshot_id (5) and the second schema_version ("y") are faulty. The 5 comes first in the
  // bytes, yet the error about "y" must be reported, so stopping at the first fault met would give
  // the wrong message.
  EXPECT_EQ(via_stream<CurrentPointer>(order), "invalid type: string \"y\", expected u32");
  EXPECT_EQ(via_tree<CurrentPointer>(order), via_stream<CurrentPointer>(order));
  // A repeated provenance in a relation record, and a repeated map key.
  std::string rel = "\xA5" + text_item("from") + text_item("a") + text_item("to") + text_item("b") +
                    text_item("kind") + text_item("Calls") + text_item("provenance") + uint_item(1) +
                    text_item("provenance") + "\x84" + text_item("x") + text_item("") + uint_item(0) + text_item("c");
  auto rr = from_cbor<graph::model::RelationRecord>(rel);
  ASSERT_TRUE(rr.ok()) << rr.error().message;
  // The first provenance is the bare integer 1; the analyzer "x" can only come from the
  // four-element array that follows it.
  EXPECT_EQ(rr->provenance.analyzer, "x");
  EXPECT_EQ(via_tree<graph::model::RelationRecord>(rel), "<ok>");
}

TEST(CborSource, TrailingBytesAndDepth) {
  // The added zero byte is a complete CBOR item, the integer 0, so the input is a whole array
  // followed by a second item, not a truncated one.
  std::string bytes = cbor::encode(testing::tree(R"([1, "s"])")) + std::string(1, '\0');
  EXPECT_NE(via_stream<platform::writer::CurrentPointer>(bytes), "<ok>");
  // Deep nesting inside an unknown key is bounded by the decoder.
  std::string deep = "\xA3" + text_item("schema_version") + uint_item(1) + text_item("snapshot_id") + text_item("s") +
                     text_item("x") + std::string(300, '\x81') + uint_item(0);
  // The 300 bytes 0x81 each open a one-element array around the final 0, so the input is well
  // formed and only its depth is unusual. The message is left open here.
  EXPECT_NE(via_stream<platform::writer::CurrentPointer>(deep), "<ok>");
}

}  // namespace
}  // namespace vellix::records::cbor_source
