// Reading records straight from CBOR bytes must give what decoding to a tree and reading that gives.
#include "base/records/cbor_source.hpp"

#include "base/cbor.hpp"
#include "support/record_test_util.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/trends.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::records::cbor_source {
namespace {

template <class R>
std::string via_stream(std::string_view bytes) {
  auto r = from_cbor<R>(bytes);
  return r.ok() ? "<ok>" : r.error().message;
}
template <class R>
std::string via_tree(std::string_view bytes) {
  auto v = cbor::decode(bytes);
  if (!v) return v.error().message;
  auto r = read::from_value<R>(std::move(v).value());
  return r.ok() ? "<ok>" : r.error().message;
}

template <class R>
void expect_same(std::initializer_list<std::string_view> inputs) {
  // Encodes each JSON text once and feeds the same bytes to both routes. Equal messages do not
  // prove equal records, so when both succeed the records are compared as well.
  for (auto text : inputs) {
    std::string bytes = cbor::encode(testing::tree(text));
    EXPECT_EQ(via_stream<R>(bytes), via_tree<R>(bytes)) << text;
    auto streamed = from_cbor<R>(bytes);
    auto decoded = read::from_value<R>(cbor::decode(bytes).value());
    if (streamed.ok() && decoded.ok()) {
      EXPECT_TRUE(*streamed == *decoded) << text;
    }
  }
}

TEST(CborSource, AgreesWithTheTreeReader) {
  // Mixes keyed and positional records, both spellings of an enumeration, unknown keys and keys
  // out of order. The faulty inputs matter as much, since both routes must stop at the same
  // problem with the same words.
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
  expect_same<incremental_manifest::IncrementalTotals>({
      R"({"slices": 1, "reused_slices": 0, "rebuilt_slices": 1, "bytes": 12, "entities": 0, "edges": 0,
          "doc_tree_nodes": 0, "index_documents": 4, "search_records": 4})",
      R"([0, 0, 0, 0, 0, 0, 0, 0, 0])",
  });
}

// A CBOR map that names a key twice: built by hand, since a tree cannot hold it.
std::string text_item(std::string_view s) {
  return std::string(1, static_cast<char>(0x60 + s.size())) + std::string(s);
}
// Values 0 to 23 are their own head byte in CBOR. From 24 on the byte would announce an argument
// that follows, so callers must stay below that.
std::string uint_item(uint8_t n) { return std::string(1, static_cast<char>(n)); }

TEST(CborSource, RepeatedKeyLaterValueWins) {
  using platform::writer::CurrentPointer;
  // {"schema_version": "bad", "snapshot_id": "s", "schema_version": 3}
  std::string bytes = "\xA3" + text_item("schema_version") + text_item("bad") + text_item("snapshot_id") +
                      text_item("s") + text_item("schema_version") + uint_item(3);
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
  std::string order = "\xA3" + text_item("schema_version") + uint_item(1) + text_item("snapshot_id") + uint_item(5) +
                      text_item("schema_version") + text_item("y");
  EXPECT_EQ(via_stream<CurrentPointer>(order), "invalid type: string \"y\", expected u32");
  EXPECT_EQ(via_tree<CurrentPointer>(order), via_stream<CurrentPointer>(order));
  // A repeated provenance in a relation record, and a repeated map key.
  std::string rel = "\xA5" + text_item("from") + text_item("a") + text_item("to") + text_item("b") + text_item("kind") +
                    text_item("Calls") + text_item("provenance") + uint_item(1) + text_item("provenance") + "\x84" +
                    text_item("x") + text_item("") + uint_item(0) + text_item("c");
  auto rr = from_cbor<graph::model::RelationRecord>(rel);
  ASSERT_TRUE(rr.ok()) << rr.error().message;
  EXPECT_EQ(rr->provenance.analyzer, "x");
  EXPECT_EQ(via_tree<graph::model::RelationRecord>(rel), "<ok>");
}

TEST(CborSource, TrailingBytesAndDepth) {
  // The extra zero byte is a complete CBOR integer by itself, so the bytes are refused for what
  // follows the record, not for a broken item. It is built by count because the literal "\0" would
  // convert to an empty string.
  std::string bytes = cbor::encode(testing::tree(R"([1, "s"])")) + std::string(1, '\0');
  EXPECT_NE(via_stream<platform::writer::CurrentPointer>(bytes), "<ok>");
  // Deep nesting inside an unknown key is bounded by the decoder.
  std::string deep = "\xA3" + text_item("schema_version") + uint_item(1) + text_item("snapshot_id") + text_item("s") +
                     text_item("x") + std::string(300, '\x81') + uint_item(0);
  EXPECT_NE(via_stream<platform::writer::CurrentPointer>(deep), "<ok>");
}

// ---- The unchecked fast path ---------------------------------------------------------------
// from_cbor reads by the fast path and falls back to the checked read where it gives up, so the
// fault to catch is a fast path that succeeds where the checked read fails, or that succeeds with
// another record. Each check also asks whether the fast path was taken at all, so a path that
// silently always gives up would show too.

template <class R>
bool fast_read(std::string_view bytes, R& out) {
  cbor::Decoder d(bytes);
  return read::read_record_cbor(d, read::table_of<R>(), &out) && d.at_end();
}

// True when the fast path took the input; fails the test if it took it wrongly.
template <class R>
bool fast_agrees(std::string_view bytes, const std::string& label) {
  R fast{};
  // Giving up is allowed for any input, so it is no failure here. Callers that expect the fast
  // path to be taken must check the returned value.
  if (!fast_read(bytes, fast)) return false;
  auto checked = from_cbor_checked<R>(bytes);
  EXPECT_TRUE(checked.ok()) << label
                            << ": the fast path read what the checked read refuses: " << checked.error().message;
  // The expectation above does not end the function, so the checked result is tested again before
  // it is dereferenced.
  if (checked.ok()) {
    EXPECT_TRUE(fast == *checked) << label << ": the fast path read another record";
  }
  return true;
}

// One input with the route it should take. A false `fast` says nothing about validity: a repeated
// key, for example, can still be read by the checked route.
struct FastCase {
  std::string label;
  std::string bytes;
  bool fast;  // the fast path is expected to take it
};

template <class R>
void expect_fast_cases(const std::vector<FastCase>& cases) {
  for (const FastCase& c : cases) {
    // Pins the route in both directions. An input that stops being taken fails here even though
    // `from_cbor` would still return the right record through its fallback.
    EXPECT_EQ(fast_agrees<R>(c.bytes, c.label), c.fast) << c.label;
    // Whichever way it went, from_cbor gives exactly what the checked read gives.
    auto a = from_cbor<R>(c.bytes);
    auto b = from_cbor_checked<R>(c.bytes);
    // Both branches below read the same side of the two results, so a mismatch must stop first.
    // The assertion leaves this helper, which skips the remaining cases of the list.
    ASSERT_EQ(a.ok(), b.ok()) << c.label;
    if (a.ok()) {
      EXPECT_TRUE(*a == *b) << c.label;
    } else {
      EXPECT_EQ(a.error().message, b.error().message) << c.label;
    }
  }
}

std::string enc(std::string_view json_text) { return cbor::encode(testing::tree(json_text)); }
// Head byte of a map with `n` pairs. Like `array_head`, it works up to 23 entries, the range in
// which CBOR keeps the count inside the head byte.
std::string map_head(uint8_t n) { return std::string(1, static_cast<char>(0xA0 + n)); }
std::string array_head(uint8_t n) { return std::string(1, static_cast<char>(0x80 + n)); }

// A bare member without surrounding braces, ready to be pasted into the object that `snapshot`
// builds.
constexpr std::string_view kStats =
    R"("stats": {"total_nodes": 1, "total_edges": 1, "nodes_by_kind": {"function": 1}, "edges_by_kind": {}})";
// Wraps JSON arrays of nodes and edges into a full snapshot and encodes it. Both arguments are
// pasted in unquoted, so each must be a complete JSON array.
std::string snapshot(std::string_view nodes, std::string_view edges) {
  return enc(std::string(R"({"schema_version": 4, "generated_at": "t", )") + std::string(kStats) + R"(, "nodes": )" +
             std::string(nodes) + R"(, "edges": )" + std::string(edges) + "}");
}
// The raw string needs the `j` delimiter because the signature "fn b()" contains a closing
// parenthesis followed by a quote, which would end a plain raw string.
constexpr std::string_view kNode =
    R"j({"id": "a::b", "kind": "Function", "file_path": "src/a.rs", "line": 3, "end_line": 9, "description": "d",
        "visibility": "Public", "signature": "fn b()", "spec_ids": ["x"], "stmt_fields": [{"name": "n"}], "read_fields": []})j";

TEST(CborFastPath, GraphSnapshotCases) {
  const std::string node(kNode);
  // The text "d" of the node's description, then the same value with a byte that is not UTF-8.
  std::string bad_utf8 = snapshot("[" + node + "]", "[]");
  // Searching for key and value together finds the description's "d" and not some other "d" in the
  // payload.
  const std::string desc = text_item("description") + text_item("d");
  // Without this check a failed search would yield `npos`, and the replacements below would hit a
  // meaningless offset. It covers `long_head` too, which starts from the same bytes.
  ASSERT_NE(bad_utf8.find(desc), std::string::npos);
  // The last byte of the match is the letter itself. Head and length stay as they were, so the
  // content of the text is the one thing that changes.
  bad_utf8.replace(bad_utf8.find(desc) + desc.size() - 1, 1, "\xFF");
  // A non-shortest head (a one-byte length argument for "d") reads the same either way.
  std::string long_head = snapshot("[" + node + "]", "[]");
  // The second byte from the end of the match is the head 0x61. It becomes 0x78 0x01, a text with
  // its length of 1 in a separate byte. The payload grows by one byte, which no enclosing head
  // notices, since CBOR containers count items and not bytes.
  long_head.replace(long_head.find(desc) + desc.size() - 2, 1, "\x78\x01");

  // Each case changes one aspect, so a wrong route points at one rule. The limits come in pairs:
  // `schema_version` 4294967295 fits a u32 and is taken, while 4294967296 is not. `{}` as a unit
  // value is taken for relation kinds but not for the node kind "Crate".
  expect_fast_cases<graph::GraphSnapshot>({
      {"writer's form", snapshot("[" + node + "]", R"([{"from": "a::b", "to": "a::b", "kind": "Calls",
          "provenance": {"analyzer": "x", "file_path": "f", "line": 2, "confidence": "high", "fallback": true, "detail": "why"}}])"),
       true},
      {"legacy provenance left out", snapshot("[]", R"([{"from": "a", "to": "b", "kind": "Uses"}])"), true},
      {"keys out of declared order, defaults filled",
       snapshot(
           R"([{"visibility": "Private", "line": 1, "description": "", "id": "x", "file_path": "", "kind": "Crate"}])",
           "[]"),
       true},
      {"unknown keys, also sharing a prefix with a field",
       snapshot(
           R"([{"id": "x", "i": 1, "idx": [1, {"a": null}], "kind": "Crate", "kinds": "no", "file_path": "", "line": 1,
                     "description": "", "visibility": "Public", "lin": {"x": [2.5]}}])",
           "[]"),
       true},
      {"enumerations as one-key objects",
       snapshot(R"([{"id": "x", "kind": {"Crate": null}, "file_path": "", "line": 1,
          "description": "", "visibility": {"Public": null}}])",
                R"([{"from": "a", "to": "b", "kind": {"Calls": {}}},
          {"from": "a", "to": "b", "kind": {"Calls": null}}])"),
       true},
      {"null optional fields",
       snapshot(R"([{"id": "x", "kind": "Crate", "file_path": "", "line": 1, "end_line": null,
          "description": "", "visibility": "Public", "signature": null}])",
                "[]"),
       true},
      {"positional records",
       snapshot(R"([["a", "Crate", "f", 1, null, "d", "Public"]])",
                R"([{"from": "a", "to": "b", "kind": "Uses", "provenance": ["x", "f", 3, "high"]}])"),
       true},
      {"non-shortest head", long_head, true},
      {"invalid UTF-8 in a value", bad_utf8, false},
      {"a field through a wrong kind", snapshot(R"([{"id": 1}])", "[]"), false},
      {"missing required field", snapshot(R"([{"id": "x"}])", "[]"), false},
      {"unknown variant", snapshot("[]", R"([{"from": "a", "to": "b", "kind": "calls"}])"), false},
      {"wrong case variant in an object",
       snapshot(R"([{"id": "x", "kind": {"crate": null}, "file_path": "", "line": 1,
          "description": "", "visibility": "Public"}])",
                "[]"),
       false},
      {"{} for a unit outside relation kinds",
       snapshot(R"([{"id": "x", "kind": {"Crate": {}}, "file_path": "", "line": 1,
          "description": "", "visibility": "Public"}])",
                "[]"),
       false},
      {"unit value not null", snapshot("[]", R"([{"from": "a", "to": "b", "kind": {"Calls": 1}}])"), false},
      {"relation without kind", snapshot("[]", R"([{"from": "a", "to": "b"}])"), false},
      {"relation in positional form", snapshot("[]", R"([["a", "b", "Calls"]])"), false},
      {"negative line", snapshot(R"([["a", "Crate", "f", -1, null, "d", "Public"]])", "[]"), false},
      {"float line", snapshot(R"([["a", "Crate", "f", 1.0, null, "d", "Public"]])", "[]"), false},
      {"positional too short", snapshot(R"([["a", "Crate", "f", 1]])", "[]"), false},
      {"positional too long", snapshot(R"([["a", "Crate", "f", 1, null, "d", "Public", null, [], [], [], 1]])", "[]"),
       false},
      {"schema_version over u32",
       enc(R"({"schema_version": 4294967296, "generated_at": "t", "stats": [0, 0, {}, {}], "nodes": [], "edges": []})"),
       false},
      {"schema_version at the u32 maximum",
       enc(R"({"schema_version": 4294967295, "generated_at": "t", "stats": [0, 0, {}, {}], "nodes": [], "edges": []})"),
       true},
      {"not a record", enc(R"("x")"), false},
      {"trailing byte", snapshot("[]", "[]") + std::string(1, '\0'), false},
  });
}

TEST(CborFastPath, RepeatedKeysAndAliasesGoToTheCheckedRead) {
  using incremental_manifest::IncrementalTotals;
  // Builds a totals map by hand, with one letter per final key: 's' writes `search_records`, any
  // other letter `index_documents`. For "si" the head announces 7 + 2 = 9 pairs. Bytes are needed
  // because the tree cannot hold "ii".
  auto totals = [](std::string_view search_keys) {
    std::string b = map_head(static_cast<uint8_t>(7 + search_keys.size()));
    for (auto k : {"slices", "reused_slices", "rebuilt_slices", "bytes", "entities", "edges", "doc_tree_nodes"}) {
      b += text_item(k) + uint_item(1);
    }
    for (char c : search_keys) b += text_item(c == 's' ? "search_records" : "index_documents") + uint_item(2);
    return b;
  };
  // Both spellings fill one field, so either alone is taken, while a second occurrence under
  // either name is left to the checked read.
  expect_fast_cases<IncrementalTotals>({
      {"key", totals("s"), true},
      {"alias", totals("i"), true},
      {"key and alias", totals("si"), false},
      {"alias twice", totals("ii"), false},
      {"neither", totals(""), false},
  });
  // {"schema_version": "bad", "snapshot_id": "s", "schema_version": 3}: the later value wins.
  using platform::writer::CurrentPointer;
  // A repeat matters just for keys the record knows. The two values of `x` are skipped, so the
  // fast path may carry on; a second `schema_version` would need the rule that the later value
  // wins.
  expect_fast_cases<CurrentPointer>({
      {"repeated key",
       map_head(3) + text_item("schema_version") + text_item("bad") + text_item("snapshot_id") + text_item("s") +
           text_item("schema_version") + uint_item(3),
       false},
      {"repeated unknown key",
       map_head(4) + text_item("schema_version") + uint_item(1) + text_item("x") + uint_item(1) +
           text_item("snapshot_id") + text_item("s") + text_item("x") + text_item("y"),
       true},
  });
  // A relation record naming `provenance` twice, and a map naming a key twice.
  std::string rel = map_head(5) + text_item("from") + text_item("a") + text_item("to") + text_item("b") +
                    text_item("kind") + text_item("Calls") + text_item("provenance") + uint_item(1) +
                    text_item("provenance") + array_head(4) + text_item("x") + text_item("") + uint_item(0) +
                    text_item("c");
  expect_fast_cases<graph::model::RelationRecord>({{"repeated provenance", rel, false}});
  // The inner map announces two pairs, both named "a", with the values 1 and 2. Repeats inside a
  // free-form map are passed on just like repeated record fields.
  std::string stats = map_head(4) + text_item("total_nodes") + uint_item(1) + text_item("total_edges") + uint_item(1) +
                      text_item("nodes_by_kind") + map_head(2) + text_item("a") + uint_item(1) + text_item("a") +
                      uint_item(2) + text_item("edges_by_kind") + map_head(0);
  expect_fast_cases<graph::GraphStats>({{"repeated map key", stats, false}});
}

TEST(CborFastPath, NumbersAndOtherCodecs) {
  // Signed and float fields, with the float widths CBOR allows.
  const std::string metrics_tail = R"(, "relevance_top3": 0.5, "relevance_top10": 1, "relevance_mrr": -2,
      "anti_result_violations": 0, "parser_fallback_rate": 0.25, "rebuild_seconds": 1e300, "peak_memory_mb": 1,
      "graph_artifact_bytes": 1, "doc_tree_artifact_bytes": 1, "search_artifact_bytes": 1, "mcp_truncations": 18446744073709551615})";
  auto trend = [&](std::string_view score, std::string_view top1) {
    return enc(
        std::string(
            R"({"snapshot_id": "s", "timestamp": "t", "redaction_policy_version": "v", "metrics": {"chunk_health_score": )") +
        std::string(score) + R"(, "relevance_top1": )" + std::string(top1) + metrics_tail + "}");
  };
  // The score is tested at both ends of i32 and one step beyond each. Integers are accepted for
  // the floating-point field, as with 3 and -3, but a floating-point 1.0 is not accepted for the
  // integer score.
  expect_fast_cases<trends::TrendRecord>({
      {"plain", trend("-5", "0.1"), true},
      {"i32 bounds", trend("-2147483648", "3"), true},
      {"i32 upper bound", trend("2147483647", "-3"), true},
      {"below i32", trend("-2147483649", "0.1"), false},
      {"above i32", trend("2147483648", "0.1"), false},
      {"float for i32", trend("1.0", "0.1"), false},
      {"string for f64", trend("1", R"("0.1")"), false},
      {"null for f64", trend("1", "null"), false},
  });
}

TEST(CborFastPath, ListGrowth) {
  struct Case {
    size_t size;
    uint64_t claimed;
    size_t consumed, remaining;
    size_t expected;
  };
  // Third row traced: 4 elements took 400 bytes, 100 each, so half the average is 50; the
  // remaining 1000 bytes could hold 20 more, and 4 + 20 = 24. In the fourth row 100 bytes give
  // room for 2 more, only 6, so doubling to 8 decides. In the last row doubling would wrap around
  // to 0, so the result must stop at SIZE_MAX.
  const Case cases[] = {
      {0, 10, 0, 100, 1},                       // nothing read yet: one slot
      {4, 10, 40, 1000, 10},                    // never past the announced count
      {4, 1000, 400, 1000, 24},                 // room for what the rest can hold at half the average (100/2)
      {4, 1000, 400, 100, 8},                   // at least double
      {1000, 1000000, 1000, 1000000, 1000000},  // 1-byte elements: every remaining byte could be one
      {SIZE_MAX / 2 + 1, UINT64_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX},  // no overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read::list_growth(c.size, c.claimed, c.consumed, c.remaining), c.expected)
        << c.size << " " << c.claimed << " " << c.consumed << " " << c.remaining;
  }
  // A list well past its up-front room reads whole through the fast path.
  std::string nodes = "[";
  // Numbered ids make each node distinct, and the small `spec_ids` lists put growing lists inside
  // a growing list. A lost or misplaced element would show in the final comparison.
  for (int i = 0; i < 6000; ++i) {
    nodes +=
        (i ? "," : "") + std::string(R"({"id": "n)") + std::to_string(i) +
        R"(", "kind": "Crate", "file_path": "", "line": 1, "description": "", "visibility": "Public", "spec_ids": ["a", "b"]})";
  }
  nodes += "]";
  const std::string bytes = snapshot(nodes, "[]");
  graph::GraphSnapshot fast{};
  // Calls the fast path directly, since `from_cbor` would hide a refusal behind its fallback.
  ASSERT_TRUE(fast_read(bytes, fast));
  ASSERT_EQ(fast.nodes.size(), 6000u);
  EXPECT_EQ(fast.nodes.back().id, "n5999");
  EXPECT_TRUE(fast == from_cbor_checked<graph::GraphSnapshot>(bytes).value());
}

// Every single-byte change and every truncation of a small payload: wherever the fast path still
// reads it, the checked read must read the same record.
template <class R>
void mutate_and_compare(const std::string& base, int& fast_taken) {
  // The unchanged payload must take the fast path; otherwise nearly all changed forms might be
  // refused as well and the loops would prove little.
  ASSERT_TRUE(fast_agrees<R>(base, "unchanged"));
  static constexpr uint8_t kBytes[] = {0x00, 0x01, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1F, 0x20, 0x37, 0x38,
                                       0x3B, 0x40, 0x5F, 0x60, 0x61, 0x78, 0x7F, 0x80, 0x81, 0x9F, 0xA0, 0xA1,
                                       0xBF, 0xC0, 0xE0, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFF};
  // For each position, tries the replacement bytes and then the prefix that ends before it,
  // starting with the empty one. The result for a prefix is dropped because refusal is expected;
  // the expectations inside `fast_agrees` still report a wrong acceptance.
  for (size_t pos = 0; pos < base.size(); ++pos) {
    const uint8_t was = static_cast<uint8_t>(base[pos]);
    std::vector<uint8_t> repl(std::begin(kBytes), std::end(kBytes));
    // Adds values near the present byte to the fixed list. The top three bits of a CBOR head give
    // the kind, so flipping 0x20 turns a text head 0x61 into 0x41, a byte string. Sums wrap within
    // eight bits.
    for (uint8_t delta : {1, 2, 0x20, 0x40, 0x80}) {
      repl.push_back(static_cast<uint8_t>(was ^ delta));
      repl.push_back(static_cast<uint8_t>(was + delta));
    }
    for (uint8_t b : repl) {
      // The list may contain the present byte, which would be no change. Other repeats are simply
      // run again, so `fast_taken` counts attempts and not distinct payloads.
      if (b == was) continue;
      std::string m = base;
      m[pos] = static_cast<char>(b);
      if (fast_agrees<R>(m, "byte " + std::to_string(pos) + " -> " + std::to_string(b))) ++fast_taken;
    }
    (void)fast_agrees<R>(base.substr(0, pos), "cut at " + std::to_string(pos));
  }
}

TEST(CborFastPath, MutatedPayloads) {
  int fast_taken = 0;
  mutate_and_compare<graph::GraphSnapshot>(
      snapshot(R"([["a", "Crate", "f", 1, 2, "d", "Public", "s", ["x"], [["n", null]], []],
                   {"id": "b", "kind": {"Function": null}, "file_path": "é", "line": 70000, "description": "",
                    "visibility": "Private", "x": [1, -1, 1.5, true, null, {"k": "v"}]}])",
               R"([{"from": "a", "to": "b", "kind": {"Calls": {}}, "provenance": {"analyzer": "x", "file_path": "f",
                    "line": 300, "confidence": "high", "fallback": false, "detail": null}},
                   {"kind": "Uses", "to": "a", "from": "b", "extra": "e"}])"),
      fast_taken);
  // A second record type brings in an alias key, a state enumeration and lists of strings. The
  // counter is passed on and adds up over both payloads.
  mutate_and_compare<incremental_manifest::IncrementalManifest>(
      enc(R"({"schema_version": 1, "generated_at": "g", "workspace": "w",
              "totals": {"slices": 1, "reused_slices": 0, "rebuilt_slices": 1, "bytes": 12, "entities": 0, "edges": 0,
                         "doc_tree_nodes": 0, "index_documents": 4},
              "slices": [{"path": "p", "fingerprint": "f", "bytes": 1, "state": "rebuilt", "reason": "r",
                          "parser_version": "1", "adapter_version": "2", "graph_entities": ["a"], "graph_edges": [],
                          "doc_tree_nodes": [], "search_records": ["s"]}]})"),
      fast_taken);
  // Many changes (to unknown keys, string contents, numbers) keep the payload readable.
  EXPECT_GT(fast_taken, 0);
}

}  // namespace
}  // namespace vellix::records::cbor_source
